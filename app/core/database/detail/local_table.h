#pragma once

#include "veltra/foundation/json.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace veltra::database::detail {

// One stored row. Rows are never changed in place: a write stores a new row, so a snapshot taken for a
// background file write stays valid while the table changes.
struct StoredRow
{
    std::string id;
    Json row;
};

using RowPtr = std::shared_ptr<const StoredRow>;

// A table of the local store: rows by id in insertion order, with constant-time lookup. A new id goes to
// the end; replacing an id keeps its place.
class LocalTable
{
public:
    // A change since the changes were last taken (only recorded while tracking is on).
    struct Change
    {
        std::string id;
        bool removed = false;
    };

    const Json *find(const std::string &id) const;
    RowPtr findRow(const std::string &id) const;
    bool contains(const std::string &id) const { return m_index.count(id) > 0; }
    void set(std::string id, Json row);
    bool remove(const std::string &id);
    void clear();
    size_t size() const { return m_index.size(); }

    // The rows in table order.
    template<typename F> void forEach(F &&f) const
    {
        for (const auto &slot : m_slots) {
            if (slot) {
                f(*slot);
            }
        }
    }

    // The current rows in table order, sharing their storage.
    std::vector<RowPtr> snapshot() const;

    // Takes over the rows of `loaded`: a loaded row replaces a row with the same id, other rows stay.
    // Not recorded as changes.
    void adopt(LocalTable &&loaded);

    // Records the id of every later set and remove, for a writer that stores only what changed.
    void trackChanges() { m_tracking = true; }
    bool hasChanges() const { return !m_changes.empty(); }
    std::vector<Change> takeChanges() { return std::exchange(m_changes, {}); }
    // Puts changes taken for a write that failed back in front of the newer ones.
    void restoreChanges(std::vector<Change> changes);

private:
    void compactIfSparse();

    std::vector<RowPtr> m_slots; // removed rows leave an empty slot until the next compaction
    std::unordered_map<std::string, size_t> m_index;
    std::vector<Change> m_changes;
    bool m_tracking = false;
};

} // namespace veltra::database::detail
