#include "core/sync/sync_queue_index.h"

#include "core/database/detail/row_text.h"
#include "core/database/detail/value_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

namespace veltra::sync::detail {

using database::detail::RowPtr;

SyncQueueItemModel SyncQueueIndexed::item(Timestamp readAt) const
{
    if (!row->isText()) {
        // The header was read from this very object: only the payload is left to copy.
        SyncQueueItemModel whole = header->item;
        const auto payload = row->row.find("payload");
        if (payload != row->row.end() && payload->is_object()) {
            whole.payload = *payload;
        }
        return whole;
    }
    Json scratch;
    return SyncQueueItemModel::fromMap(row->jsonView(scratch), readAt);
}

bool SyncQueueIndexed::listedBefore(const SyncQueueIndexed &other) const
{
    if (header->updatedAt != other.header->updatedAt) {
        return header->updatedAt > other.header->updatedAt;
    }
    return position < other.position;
}

namespace {

// As the store's queries order rows: the text of "updatedAt", or the text form of another value.
std::string syncQueueUpdatedAtText(const Json &map)
{
    if (!map.is_object()) {
        return {};
    }
    // From the end: the store adds its own fields after the item's.
    const auto &fields = map.get_ref<const Json::object_t &>();
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
        if (it->first != std::string_view("updatedAt")) {
            continue;
        }
        const Json &stamp = it->second;
        if (stamp.is_null()) {
            return {};
        }
        return stamp.is_string() ? stamp.get_ref<const std::string &>()
                                 : database::detail::valueText(stamp).toStdString();
    }
    return {};
}

// Sets the field of `item` that the row key `key` holds as `from` has it; false for a key that names none of
// the fields a mark changes.
bool syncQueueTakeField(SyncQueueItemModel &item, const SyncQueueItemModel &from, const std::string &key)
{
    if (key == "status") {
        item.status = from.status;
    } else if (key == "completedAt") {
        item.completedAt = from.completedAt;
    } else if (key == "lastError") {
        item.lastError = from.lastError;
    } else if (key == "nextRetryAt") {
        item.nextRetryAt = from.nextRetryAt;
    } else if (key == "failureKind") {
        item.failureKind = from.failureKind;
    } else if (key == "retryCount") {
        item.retryCount = from.retryCount;
    } else if (key == "maxRetries") {
        item.maxRetries = from.maxRetries;
    } else if (key == "conflictId") {
        item.conflictId = from.conflictId;
    } else if (key == "pausedAt") {
        item.pausedAt = from.pausedAt;
    } else {
        return false;
    }
    return true;
}

} // namespace

std::vector<SyncQueueIndex::Carried> SyncQueueIndex::takeOut(const std::vector<RowPtr> &rows,
                                                              const std::vector<std::string> &keys)
{
    std::vector<Carried> carried(rows.size());
    SyncQueueItemModel probe;
    for (const std::string &key : keys) {
        if (!syncQueueTakeField(probe, probe, key)) {
            return carried;
        }
    }
    const std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < rows.size(); ++i) {
        // A row held as text may hold values in a form that the merge normalises: it is read again.
        const RowPtr &row = rows[i];
        if (!row || row->isText()) {
            continue;
        }
        const auto found = m_entries.find(row.get());
        if (found == m_entries.end() || found->second.row.lock() != row || found->second.skipped
            || found->second.failure || !found->second.header) {
            continue;
        }
        carried[i] = Carried {std::move(found->second.header), found->second.createdAtRead};
        // The replaced row's entry goes at once (a look at an older snapshot that still holds the row
        // reads it again).
        m_entries.erase(found);
    }
    return carried;
}

void SyncQueueIndex::carryOver(std::vector<Carried> carried, const std::vector<RowPtr> &after,
                               const std::vector<std::string> &keys, const SyncQueueItemModel &changed)
{
    const std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < carried.size() && i < after.size(); ++i) {
        const RowPtr &row = after[i];
        if (!carried[i].header || !row || row->isText() || !row->row.is_object()) {
            continue;
        }
        auto header = std::make_shared<SyncQueueHeader>(*carried[i].header);
        for (const std::string &key : keys) {
            syncQueueTakeField(header->item, changed, key);
        }
        header->updatedAt = syncQueueUpdatedAtText(row->row);
        Entry entry;
        entry.row = row;
        entry.header = std::move(header);
        entry.createdAtRead = carried[i].createdAtRead;
        m_entries.insert_or_assign(row.get(), std::move(entry));
    }
}

SyncQueueIndex::Entry SyncQueueIndex::read(const RowPtr &row, Timestamp readAt)
{
    static const database::detail::RowFields everyFieldButThePayload {true, {}, {}};
    Entry entry;
    entry.row = row;
    Json scratch;
    const Json *map = nullptr;
    try {
        map = &row->fieldsView(scratch, everyFieldButThePayload);
    } catch (const std::exception &) {
        // A text the store's queries cannot parse is not among their rows.
        entry.skipped = true;
        return entry;
    }
    if (row->isText() && !map->is_object()) {
        entry.skipped = true;
        return entry;
    }
    auto header = std::make_shared<SyncQueueHeader>();
    header->updatedAt = syncQueueUpdatedAtText(*map);
    try {
        header->item = SyncQueueItemModel::fromMapWithoutPayload(*map, readAt, entry.createdAtRead);
    } catch (...) {
        entry.failure = std::current_exception();
    }
    entry.header = std::move(header);
    return entry;
}

std::vector<SyncQueueIndexed> SyncQueueIndex::items(const std::vector<RowPtr> &rows, Timestamp readAt, Order order)
{
    constexpr size_t kListedAtMost = 100000;
    const std::lock_guard lock(m_mutex);
    std::vector<SyncQueueIndexed> out;
    out.reserve(rows.size());
    bool failed = false;
    for (size_t position = 0; position < rows.size(); ++position) {
        const RowPtr &row = rows[position];
        if (row->deleted) {
            continue;
        }
        auto found = m_entries.find(row.get());
        if (found == m_entries.end() || found->second.row.lock() != row) {
            found = m_entries.insert_or_assign(row.get(), read(row, readAt)).first;
        }
        const Entry &entry = found->second;
        if (entry.skipped) {
            continue;
        }
        failed = failed || entry.failure;
        std::shared_ptr<const SyncQueueHeader> header = entry.header;
        if (!entry.createdAtRead && !(header->item.createdAt.instant == readAt)) {
            // An item without a readable createdAt is as old as the reading.
            auto now = std::make_shared<SyncQueueHeader>(*header);
            now->item.createdAt = DateTimeValue {readAt, false};
            header = std::move(now);
        }
        out.push_back(SyncQueueIndexed {row, std::move(header), position});
    }
    // Entries of rows no longer stored go once they outnumber the rows.
    if (m_entries.size() > 2 * rows.size() + 1024) {
        std::erase_if(m_entries, [](const auto &item) { return item.second.row.expired(); });
    }
    if (order == Order::listed || failed || out.size() > kListedAtMost) {
        std::stable_sort(out.begin(), out.end(),
                         [](const SyncQueueIndexed &a, const SyncQueueIndexed &b) { return a.listedBefore(b); });
        if (out.size() > kListedAtMost) {
            out.resize(kListedAtMost);
        }
    }
    if (failed) {
        for (const SyncQueueIndexed &indexed : out) {
            const auto entry = m_entries.find(indexed.row.get());
            if (entry != m_entries.end() && entry->second.failure) {
                std::rethrow_exception(entry->second.failure);
            }
        }
    }
    return out;
}

} // namespace veltra::sync::detail
