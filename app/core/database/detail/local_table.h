#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace veltra::database::detail {

struct RowFields;

// The bytes of a table file that rows loaded from it keep pointing into, followed by simdjson's padding:
// the file mapped read-only (the page cache itself, nothing copied). Table files are only ever replaced
// by renaming a new file over them, never changed in place, so the mapping keeps the bytes as they were.
class RowSource
{
public:
    RowSource(const RowSource &) = delete;
    RowSource &operator=(const RowSource &) = delete;
    ~RowSource();

    // Maps the file; none (with the reason in `error`) when it cannot be read.
    static std::shared_ptr<const RowSource> map(const QString &path, QString &error);

    const char *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    RowSource() = default;

    char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0;
};

// One stored row: either a JSON object (a row written in this run) or, for a row loaded from a table file,
// its compact JSON text inside the file's bytes, parsed whenever it is read. Rows never change in place: a
// write stores a new row, so a snapshot taken for a background file write stays valid while the table
// changes (a write may take the object of a row nothing else holds as it replaces it: LocalTable::soleRow).
struct StoredRow
{
    std::string id;
    Json row; // null when the row is held as text
    std::string_view text; // not empty for a row held as text (see StoredRowBlock)
    bool deleted = false; // has a non-null "deletedAt"
    // For a row loaded from a table file whose kept keys file matched it (see row_keys.h): the row's kept
    // keys and the form they were made in, both inside the keys file's bytes; empty otherwise.
    std::string_view keys = {};
    std::string_view keysForm = {};
    // An object every value of which is in the form EntityJsonCodec::normalizeInPlace gives (so it leaves
    // them as they are): set by the writer that made the row so; false where that is not known.
    bool normal = false;
    // For a row held as an object: once its text is in the table's files, the table holds the row as that
    // text instead (LocalTable::holdAsText), as it holds the rows loaded at start. For rows that are stored
    // to be read rather than changed again soon (a download's), so that a large write does not keep every
    // row as an object as well as its text.
    bool textOnceWritten = false;

    bool isText() const { return !text.empty(); }
    // The row's kept keys when they were made in `form`, else none (empty).
    std::string_view keptKeys(std::string_view form) const
    {
        return !keys.empty() && keysForm == form ? keys : std::string_view();
    }
    // The row as a JSON object (a copy).
    Json json() const;
    // The row as a JSON object without a copy where it is held as one: the stored object itself, or the
    // text parsed into `scratch`.
    const Json &jsonView(Json &scratch) const;
    // jsonView for a reader of only some fields: a row held as text gives only those (rowTextProjection)
    // in `scratch`; a row held as an object gives itself, all fields.
    const Json &fieldsView(Json &scratch, const RowFields &fields) const;
    // Appends the row's compact JSON text.
    void appendTo(std::string &out) const;
};

using RowPtr = std::shared_ptr<const StoredRow>;

// The rows loaded from one table file, in one allocation: each row's RowPtr shares the block, which keeps
// the file's bytes that the rows' texts point into.
struct StoredRowBlock
{
    std::shared_ptr<const RowSource> source;
    std::vector<StoredRow> rows;
    // The kept keys file's bytes that the rows' keys point into (none when no keys were attached).
    std::shared_ptr<const RowSource> keysSource;
};

struct RowKeys;

// A secondary index of a table: its rows by a key made from some of their fields. Declared once (a static
// constant) and handed to LocalTable::lookup, which builds the table's index on its first use.
struct RowLookup
{
    // What `keyOf` reads of a row held as text (the row's fieldsView).
    const RowFields *fields = nullptr;
    // The row's key from its fieldsView; an empty key leaves the row out of the index.
    std::function<std::string(const Json &view)> keyOf;
    // The table's kept keys (row_keys.h), when they hold this index's keys: a row loaded with kept keys in
    // their form gives its key from them instead of being parsed. Each kept key is "+" followed by the
    // row's key, or "-" for a row that the index leaves out.
    const RowKeys *kept = nullptr;
};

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

    RowPtr findRow(const std::string &id) const;
    bool contains(const std::string &id) const { return m_index.count(id) > 0; }
    // Stores `row` under `id`; `normal` and `textOnceWritten` as StoredRow's.
    void set(std::string id, Json row, bool normal = false, bool textOnceWritten = false);
    // The row stored under `id`, open to change, when it is held as an object and nothing but the table
    // holds it (no reader, snapshot or file write): a writer that replaces it may move its object out
    // instead of copying it, and must then store the replacement with setRow before anyone can look. None
    // otherwise. A moved-from row must never be left in the table.
    StoredRow *soleRow(const std::string &id);
    // Stores a row made by the caller under `id` (its id and flags set as set() sets them).
    void setRow(std::string id, RowPtr row) { store(std::move(id), std::move(row)); }
    // Stores every row of the block in order, as set does (a repeated id keeps its first place).
    void setBlock(const std::shared_ptr<StoredRowBlock> &block);
    bool remove(const std::string &id);
    // A file write has encoded the rows of `written` (each with its text, which `owner` keeps, followed by
    // kRowTextPadding readable bytes): each that asks for it (StoredRow::textOnceWritten) and that the table
    // still holds, not a newer row of its id, is held as that text from now on. The rows read the same, so
    // this is not a change: nothing is recorded and the generation stays. Answers how many were replaced.
    size_t holdAsText(const std::vector<std::pair<RowPtr, std::string_view>> &written,
                      const std::shared_ptr<const void> &owner);
    void clear();
    size_t size() const { return m_index.size(); }
    void reserve(size_t rows);
    // Grows with every change of the rows (set, remove, clear, adopt): equal values mean unchanged rows.
    quint64 generation() const { return m_generation; }
    // The form of the kept keys that the rows loaded from the table file came with (empty: none). Rows
    // written since have none; a reader checks each row (StoredRow::keptKeys).
    const std::string &keptKeysForm() const { return m_keysForm; }

    // The rows in table order.
    template<typename F> void forEach(F &&f) const
    {
        for (const auto &slot : m_slots) {
            if (slot) {
                f(*slot);
            }
        }
    }

    // The rows in table order, as shared pointers.
    template<typename F> void forEachShared(F &&f) const
    {
        for (const auto &slot : m_slots) {
            if (slot) {
                f(slot);
            }
        }
    }

    // The current rows in table order, sharing their storage.
    std::vector<RowPtr> snapshot() const;

    // The rows whose key under `lookup` is `key` (soft-deleted rows included), in table order. The index
    // is built from every row on its first use and then kept with each set and remove; a change of many
    // rows at once (a load, adopt, clear) drops it until its next use.
    std::vector<RowPtr> lookup(const RowLookup &lookup, const std::string &key);

    // Takes over the rows of `loaded`: a loaded row replaces a row with the same id, other rows stay.
    // Not recorded as changes.
    void adopt(LocalTable &&loaded);

    // Records the id of every later set and remove, for a writer that stores only what changed.
    void trackChanges() { m_tracking = true; }
    bool hasChanges() const { return !m_changes.empty(); }
    size_t changeCount() const { return m_changes.size(); }
    std::vector<Change> takeChanges() { return std::exchange(m_changes, {}); }
    // Puts changes taken for a write that failed back in front of the newer ones.
    void restoreChanges(std::vector<Change> changes);

private:
    struct LookupIndex
    {
        std::unordered_map<std::string, std::vector<std::string>> ids; // key -> ids
        std::unordered_map<std::string, std::string> keys; // id -> key, for the rows that have one
    };
    void lookupsForget(const std::string &id);
    void lookupsAdd(const StoredRow &row);
    static void lookupAdd(const RowLookup &lookup, LookupIndex &index, const StoredRow &row);

    void store(std::string id, RowPtr stored);
    void compactIfSparse();

    std::vector<RowPtr> m_slots; // removed rows leave an empty slot until the next compaction
    std::unordered_map<std::string, size_t> m_index;
    std::vector<Change> m_changes;
    std::unordered_map<const RowLookup *, LookupIndex> m_lookups;
    std::string m_keysForm;
    bool m_tracking = false;
    quint64 m_generation = 0;
};

} // namespace veltra::database::detail
