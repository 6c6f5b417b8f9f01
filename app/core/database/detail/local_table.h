#pragma once

#include "veltra/foundation/json.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <unordered_map>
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
    const Json *find(const std::string &id) const;
    bool contains(const std::string &id) const { return m_index.count(id) > 0; }
    void set(std::string id, Json row);
    bool remove(const std::string &id);
    void clear();
    size_t size() const { return m_index.size(); }

    // The rows in table order.
    template<typename F>
    void forEach(F &&f) const
    {
        for (const auto &slot : m_slots) {
            if (slot) {
                f(*slot);
            }
        }
    }

    // The current rows in table order, sharing their storage.
    std::vector<RowPtr> snapshot() const;

private:
    void compactIfSparse();

    std::vector<RowPtr> m_slots; // removed rows leave an empty slot until the next compaction
    std::unordered_map<std::string, size_t> m_index;
};

} // namespace veltra::database::detail
