#pragma once

#include "core/database/detail/local_table.h"
#include "core/sync/sync_queue_item_model.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace veltra::sync::detail {

// What the index read of one stored row: the queue item without its payload, and the text the store orders
// its rows by ("updatedAt").
struct SyncQueueHeader
{
    SyncQueueItemModel item;
    std::string updatedAt;
};

// One item of the write queue as the index holds it: the item without its payload, read from `row`, the
// `position`-th row of the table.
struct SyncQueueIndexed
{
    database::detail::RowPtr row;
    std::shared_ptr<const SyncQueueHeader> header;
    size_t position = 0;

    const SyncQueueItemModel &head() const { return header->item; }
    // The whole item, payload included: what SyncQueueItemModel::fromMap(row, readAt) gives.
    SyncQueueItemModel item(Timestamp readAt) const;
    // Whether this item comes before `other` where SyncQueueStore::allItems lists them (newest "updatedAt"
    // first, then table order).
    bool listedBefore(const SyncQueueIndexed &other) const;
};

// An index of the syncQueue table: for each stored row, the queue item it holds without its payload and
// the row's "updatedAt", read once per stored row. Stored rows are never changed in place (a write stores a
// new row), so an entry holds while its row is the one stored; a row written since, by the queue or by
// anyone else, is read again at the next look, and at the first look after the store opens every row is.
// Looking at the queue thus costs a walk over the rows plus a reading of the rows written since the last
// look, never a decoding of every payload. Safe from any thread; one look at a time.
class SyncQueueIndex
{
public:
    enum class Order {
        // As SyncQueueStore::allItems lists them.
        listed,
        // Any order (the table's, unless the table holds more rows than allItems lists): for a reader that
        // orders or counts what it picks itself.
        any,
    };
    // The items of `rows` (the table's rows, rowSnapshot) that SyncQueueStore::allItems reads: no deleted
    // row, at most the 100,000 with the newest "updatedAt"; `readAt` is the time of reading (the createdAt
    // of an item without a readable one). Throws what reading the first unreadable row among them throws.
    std::vector<SyncQueueIndexed> items(const std::vector<database::detail::RowPtr> &rows, Timestamp readAt,
                                        Order order);

    // What the index read of a row that a mark is about to replace (none: the next look reads the
    // replacement).
    struct Carried
    {
        std::shared_ptr<const SyncQueueHeader> header;
        bool createdAtRead = true;
    };
    // Takes what the index read of each of `rows`, the rows a mark is about to replace with rows holding
    // the same fields but those that the row keys `keys` name, out of the index, for carryOver to give to
    // their replacements; the caller lets go of `rows` before storing those, so that the store may reuse
    // them (LocalTable::soleRow). A row held as text, a row the index has not read or read with a failure
    // gives none. All none when a key names no field the index takes over.
    std::vector<Carried> takeOut(const std::vector<database::detail::RowPtr> &rows,
                                 const std::vector<std::string> &keys);
    // Gives each row of `after` (the replacement of the row at the same place in takeOut's `rows`) what
    // takeOut took, with the fields of the item that `keys` name set as `changed` holds them, so that the
    // next look does not read it again. Only for a replacement held as an object (a mark merged into it);
    // the others are left for the next look to read.
    void carryOver(std::vector<Carried> carried, const std::vector<database::detail::RowPtr> &after,
                   const std::vector<std::string> &keys, const SyncQueueItemModel &changed);

private:
    struct Entry
    {
        std::weak_ptr<const database::detail::StoredRow> row;
        std::shared_ptr<const SyncQueueHeader> header;
        bool createdAtRead = true;
        // The row is not one that the store's queries return (a text that is not an object).
        bool skipped = false;
        std::exception_ptr failure;
    };
    static Entry read(const database::detail::RowPtr &row, Timestamp readAt);

    std::mutex m_mutex;
    std::unordered_map<const database::detail::StoredRow *, Entry> m_entries;
};

} // namespace veltra::sync::detail
