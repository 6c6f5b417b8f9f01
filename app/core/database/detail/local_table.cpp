/*
 * Holds rows in slots, with an index from id to slot. Removal only empties a slot and later
 * compaction closes the gaps, so rows keep their order. A row is either parsed JSON or a view of
 * text that is parsed on demand. Lookup indexes are built on first use, then updated by store and
 * remove or thrown away by bulk changes. The generation rises with changes of content, and store
 * and remove also log them while tracking is on.
 */
#include "core/database/detail/local_table.h"

#include "core/database/detail/row_keys.h"
#include "core/database/detail/row_text.h"

#include "veltra/foundation/json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

namespace veltra::database::detail {

namespace {

// A missing deletedAt and a null one both mean the row is not deleted.
bool localTableIsDeleted(const Json &row)
{
    const auto it = row.find("deletedAt");
    return it != row.end() && !it->is_null();
}

} // namespace

Json StoredRow::json() const
{
    return isText() ? rowTextToJson(text) : row;
}

// The result refers either to the row itself or to scratch, so both must outlive its use.
const Json &StoredRow::jsonView(Json &scratch) const
{
    if (!isText()) {
        return row;
    }
    scratch = rowTextToJson(text);
    return scratch;
}

// Only a text row is cut down to the fields; a parsed row comes back whole, so callers must not
// rely on other fields being absent.
const Json &StoredRow::fieldsView(Json &scratch, const RowFields &fields) const
{
    if (!isText()) {
        return row;
    }
    scratch = rowTextProjection(text, fields);
    return scratch;
}

void StoredRow::appendTo(std::string &out) const
{
    if (isText()) {
        out.append(text);
        return;
    }
    // As row.dump() appended: nothing is left of a row that cannot be written.
    json::appendText(out, row);
}

RowPtr LocalTable::findRow(const std::string &id) const
{
    const auto it = m_index.find(id);
    return it == m_index.end() ? nullptr : m_slots[it->second];
}

void LocalTable::set(std::string id, Json row, bool normal, bool textOnceWritten)
{
    // Not a const object: soleRow may hand it out for its replacement to be moved from.
    auto stored = std::make_shared<StoredRow>();
    stored->id = id;
    // Read before the row is moved away below.
    stored->deleted = localTableIsDeleted(row);
    stored->normal = normal;
    stored->textOnceWritten = textOnceWritten;
    stored->row = std::move(row);
    store(std::move(id), std::move(stored));
}

// Gives null when the id is unknown, when someone else still holds the row, or when it is text or
// not an object.
StoredRow *LocalTable::soleRow(const std::string &id)
{
    const auto it = m_index.find(id);
    if (it == m_index.end()) {
        return nullptr;
    }
    const RowPtr &slot = m_slots[it->second];
    // Rows are only handed out from this table, on this thread, so a count of one stays one. The fence
    // orders this thread's later writes after whatever the last other holder did with the row before it
    // let go (its release of the count).
    if (slot.use_count() != 1) {
        return nullptr;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot->isText() || !slot->row.is_object()) {
        return nullptr;
    }
    // Every row held alone as an object was made by set() (a row of a loaded block shares the block's
    // count), or is a block's own element; neither is a const object.
    return const_cast<StoredRow *>(slot.get());
}

void LocalTable::setBlock(const std::shared_ptr<StoredRowBlock> &block)
{
    // Dropping the lookups first spares store from updating them row by row; the next lookup
    // builds them anew.
    m_lookups.clear();
    if (!block->rows.empty() && !block->rows.front().keysForm.empty()) {
        m_keysForm.assign(block->rows.front().keysForm);
    }
    reserve(m_index.size() + block->rows.size());
    for (const StoredRow &row : block->rows) {
        // Shares ownership of the whole block while pointing at one row, so a single row still
        // held keeps the entire block in memory.
        store(row.id, RowPtr(block, &row));
    }
}

void LocalTable::reserve(size_t rows)
{
    m_slots.reserve(rows);
    m_index.reserve(rows);
}

void LocalTable::store(std::string id, RowPtr stored)
{
    ++m_generation;
    if (!m_lookups.empty()) {
        // The old key is forgotten before the new one is added, or a row whose key changed would
        // be found under both.
        lookupsForget(id);
        lookupsAdd(*stored);
    }
    if (m_tracking) {
        m_changes.push_back(Change {id, false});
    }
    const auto it = m_index.find(id);
    if (it != m_index.end()) {
        // A replaced row keeps its slot and therefore its place in the order.
        m_slots[it->second] = std::move(stored);
        return;
    }
    // The current size is the position that the push below fills.
    m_index.emplace(std::move(id), m_slots.size());
    m_slots.push_back(std::move(stored));
}

bool LocalTable::remove(const std::string &id)
{
    const auto it = m_index.find(id);
    if (it == m_index.end()) {
        return false;
    }
    if (m_tracking) {
        m_changes.push_back(Change {id, true});
    }
    ++m_generation;
    if (!m_lookups.empty()) {
        lookupsForget(id);
    }
    // The slot stays as a gap, because erasing it would shift the positions stored in the index.
    m_slots[it->second].reset();
    m_index.erase(it);
    compactIfSparse();
    return true;
}

namespace {

// Rows held as texts that one file write encoded, in one allocation with the buffer that holds the texts.
struct LocalTableWrittenRows
{
    // Keeps the buffer alive while a row of the block is held, since the rows' texts only view it.
    std::shared_ptr<const void> owner;
    std::vector<StoredRow> rows;
};

} // namespace

// First picks the rows that may change form, then builds their text versions in one block and
// swaps them in. Answers how many places were swapped.
size_t LocalTable::holdAsText(const std::vector<std::pair<RowPtr, std::string_view>> &written,
                              const std::shared_ptr<const void> &owner)
{
    std::vector<std::pair<size_t, std::string_view>> places;
    for (const auto &[row, text] : written) {
        if (!row || !row->textOnceWritten || row->isText() || text.empty()) {
            continue;
        }
        const auto it = m_index.find(row->id);
        // Compares the pointer, not just the id: a row replaced since the write must not be
        // overwritten by its older text.
        if (it != m_index.end() && m_slots[it->second] == row) {
            places.emplace_back(it->second, text);
        }
    }
    if (places.empty()) {
        return 0;
    }
    auto block = std::make_shared<LocalTableWrittenRows>();
    block->owner = owner;
    // Sized before pointers to elements are handed out, since later growth would move the rows.
    block->rows.resize(places.size());
    for (size_t i = 0; i < places.size(); ++i) {
        const StoredRow &before = *m_slots[places[i].first];
        StoredRow &after = block->rows[i];
        after.id = before.id;
        after.text = places[i].second;
        after.deleted = before.deleted;
    }
    // The lookups keep ids and keys only, which stay as they are.
    for (size_t i = 0; i < places.size(); ++i) {
        // The parsed row is freed unless someone still holds it. The generation stays, as only the
        // form changes.
        m_slots[places[i].first] = RowPtr(block, &block->rows[i]);
    }
    return places.size();
}

// Logs no removals and leaves the changes recorded so far in place.
void LocalTable::clear()
{
    ++m_generation;
    m_lookups.clear();
    m_slots.clear();
    m_index.clear();
    m_keysForm.clear();
}

// Copies pointers, not rows: a later set puts a new row in the slot while the snapshot keeps the
// old one. Holding it also makes soleRow refuse these rows.
std::vector<RowPtr> LocalTable::snapshot() const
{
    std::vector<RowPtr> rows;
    rows.reserve(m_index.size());
    for (const auto &slot : m_slots) {
        if (slot) {
            rows.push_back(slot);
        }
    }
    return rows;
}

// Loaded rows win over rows with the same id but take their slots: [a, b] adopting a newer b and c
// gives [a, new b, c]. None of this is logged as a change.
void LocalTable::adopt(LocalTable &&loaded)
{
    ++m_generation;
    m_lookups.clear();
    if (m_index.empty() || !loaded.m_keysForm.empty()) {
        m_keysForm = std::move(loaded.m_keysForm);
    }
    if (m_index.empty()) {
        m_slots = std::move(loaded.m_slots);
        m_index = std::move(loaded.m_index);
        loaded.clear();
        return;
    }
    for (auto &slot : loaded.m_slots) {
        if (!slot) {
            continue;
        }
        const auto it = m_index.find(slot->id);
        if (it != m_index.end()) {
            m_slots[it->second] = std::move(slot);
        } else {
            m_index.emplace(slot->id, m_slots.size());
            m_slots.push_back(std::move(slot));
        }
    }
    loaded.clear();
}

// Indexes are keyed by the address of the RowLookup, which later updates dereference, so that
// object must live as long as its index.
std::vector<RowPtr> LocalTable::lookup(const RowLookup &lookup, const std::string &key)
{
    auto built = m_lookups.find(&lookup);
    if (built == m_lookups.end()) {
        LookupIndex index;
        index.ids.reserve(m_index.size());
        index.keys.reserve(m_index.size());
        for (const auto &slot : m_slots) {
            if (slot) {
                lookupAdd(lookup, index, *slot);
            }
        }
        built = m_lookups.emplace(&lookup, std::move(index)).first;
    }
    std::vector<RowPtr> rows;
    const auto found = built->second.ids.find(key);
    if (found == built->second.ids.end()) {
        return rows;
    }
    std::vector<std::pair<size_t, RowPtr>> placed;
    for (const std::string &id : found->second) {
        if (const auto it = m_index.find(id); it != m_index.end()) {
            placed.emplace_back(it->second, m_slots[it->second]);
        }
    }
    // Buckets follow the order of adding, not of slots. If a and b share a key and a is stored
    // again, the bucket reads b, a; sorting by slot restores a, b.
    std::sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    rows.reserve(placed.size());
    for (auto &[slot, row] : placed) {
        rows.push_back(std::move(row));
    }
    return rows;
}

void LocalTable::lookupAdd(const RowLookup &lookup, LookupIndex &index, const StoredRow &row)
{
    std::string key;
    // Keys kept with the row avoid parsing it: "+s1" means the key "s1", and any other first
    // character means no key.
    if (const std::string_view kept = lookup.kept ? row.keptKeys(lookup.kept->form) : std::string_view();
        !kept.empty()) {
        if (kept.front() != '+') {
            return;
        }
        key.assign(kept.substr(1));
    } else {
        Json scratch;
        try {
            key = lookup.keyOf(row.fieldsView(scratch, *lookup.fields));
        } catch (const std::exception &) {
            return; // a row that cannot be read has no key; readers meet it as unreadable elsewhere
        }
    }
    // Rows with an empty key are not indexed, so looking up an empty key finds nothing.
    if (key.empty()) {
        return;
    }
    index.ids[key].push_back(row.id);
    index.keys.emplace(row.id, std::move(key));
}

void LocalTable::lookupsAdd(const StoredRow &row)
{
    for (auto &[lookup, index] : m_lookups) {
        lookupAdd(*lookup, index, row);
    }
}

void LocalTable::lookupsForget(const std::string &id)
{
    for (auto &[lookup, index] : m_lookups) {
        // The key comes from the index's own record, so the old row need not be read again.
        const auto known = index.keys.find(id);
        if (known == index.keys.end()) {
            continue;
        }
        const auto bucket = index.ids.find(known->second);
        if (bucket != index.ids.end()) {
            std::erase(bucket->second, id);
            if (bucket->second.empty()) {
                index.ids.erase(bucket);
            }
        }
        index.keys.erase(known);
    }
}

void LocalTable::restoreChanges(std::vector<Change> changes)
{
    // Restored changes go ahead of those logged since, which keeps the log in order: a restored
    // removal of a row followed by a newer set still ends with the set.
    changes.insert(changes.end(), std::make_move_iterator(m_changes.begin()),
                   std::make_move_iterator(m_changes.end()));
    m_changes = std::move(changes);
}

void LocalTable::compactIfSparse()
{
    const size_t empty = m_slots.size() - m_index.size();
    // Waits for at least 64 gaps and no fewer gaps than rows. With 36 rows and 64 gaps it
    // compacts; with 200 rows and 64 gaps it does not.
    if (empty < 64 || empty < m_index.size()) {
        return;
    }
    std::vector<RowPtr> kept;
    kept.reserve(m_index.size());
    for (auto &slot : m_slots) {
        if (slot) {
            // The id is read before the slot is moved from. Lookups need no update, as they store
            // ids and not positions.
            m_index[slot->id] = kept.size();
            kept.push_back(std::move(slot));
        }
    }
    m_slots = std::move(kept);
}

} // namespace veltra::database::detail
