#include "core/database/local_database_base.h"

#include "core/database/detail/row_text.h"
#include "core/database/detail/value_text.h"
#include "core/database/entity_json_codec.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

namespace veltra::database {

namespace {

// Timestamp::now().toLocalIso(). The local date and time of a second are formatted once: turning an
// instant into local time asks the C library for the time zone each time, which rereads the zone file
// when TZ is not set; a change of TZ is noticed at once.
std::string nowText()
{
    const Timestamp now = Timestamp::now();
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local std::string cachedZone;
    thread_local std::string cachedPrefix; // "yyyy-MM-ddTHH:mm:ss."
    const char *zoneVariable = std::getenv("TZ");
    const std::string_view zone = zoneVariable ? std::string_view(zoneVariable) : std::string_view("\n");
    if (now.seconds() != cachedSecond || zone != cachedZone) {
        const std::string text = now.toLocalIso().toStdString();
        cachedPrefix = text.substr(0, text.find('.') + 1);
        cachedSecond = now.seconds();
        cachedZone.assign(zone);
    }
    std::string text;
    text.reserve(cachedPrefix.size() + 6);
    text.append(cachedPrefix);
    detail::appendIsoFraction(text, now.nanoseconds());
    return text;
}

bool isSet(const Json &row, std::string_view field)
{
    // By view: a key of another length is passed over without comparing its text.
    const auto it = row.find(field);
    return it != row.end() && !it->is_null();
}

// The fields withTimestamps may add, as bits of what it added.
constexpr std::array<const char *, 5> kStampedFields {"updatedAt", "createdAt", "syncStatus", "dirty", "version"};

// The merged row with the store's own fields filled in. The clock is read only when a field needs it, unless
// the time is given; `added` receives the kStampedFields that were missing or null and are set now, `wereNull`
// those of them that were null.
Json withTimestamps(Json row, bool isNew, bool normalized, const std::string *givenNow = nullptr,
                    std::uint8_t *added = nullptr, std::uint8_t *wereNull = nullptr)
{
    if (!normalized) {
        EntityJsonCodec::normalizeInPlace(row);
    }
    std::optional<std::string> now;
    const auto stamp = [&now, givenNow]() -> const std::string & {
        if (givenNow) {
            return *givenNow;
        }
        if (!now) {
            now = nowText();
        }
        return *now;
    };
    std::uint8_t set = 0;
    if (wereNull) {
        *wereNull = 0;
        for (size_t bit = 0; bit < kStampedFields.size(); ++bit) {
            const auto it = row.find(std::string_view(kStampedFields[bit]));
            *wereNull |= it != row.end() && it->is_null() ? std::uint8_t(1u << bit) : 0;
        }
    }
    if (!isSet(row, "updatedAt")) {
        row["updatedAt"] = stamp();
        set |= 1;
    }
    if (isNew) {
        if (!isSet(row, "createdAt")) {
            row["createdAt"] = stamp();
            set |= 2;
        }
        if (!isSet(row, "syncStatus")) {
            row["syncStatus"] = "pending";
            set |= 4;
        }
    }
    if (!isSet(row, "dirty")) {
        row["dirty"] = false;
        set |= 8;
    }
    if (!isSet(row, "version")) {
        row["version"] = 1;
        set |= 16;
    }
    if (added) {
        *added = set;
    }
    return row;
}

// How mergeIntoSoleRow merges.
enum class SoleMerge {
    // As storeRow's copying merge of a tagged-form row: the incoming values normalised, the store's own
    // fields stamped where unset.
    tagged,
    // The incoming values as they are, nothing stamped (a change of a row's own state, as markClean's).
    verbatim,
};

// The merge of `row` (its id checked) into the row stored under `id`, done on the stored object itself
// when nothing else holds it: the incoming values are swapped into the stored fields instead of the whole
// row being copied (and, for a tagged merge, normalised again: the stored row must be normal already,
// StoredRow::normal, so that only the incoming values need it). Only where that gives what the copying
// merge gives: every incoming key is a field of the stored row (the fields keep their order), the stored
// row names no cloud type (a tagged row normalises as one value, not field by field), and a tagged merge
// leaves none of the store's own fields to stamp. Otherwise false, with the stored row as it was and `row`
// holding the same values (normalised, for a tagged merge).
bool mergeIntoSoleRow(detail::LocalTable &rows, const std::string &id, Json &row, SoleMerge how)
{
    constexpr size_t kMostFields = 32;
    detail::StoredRow *sole = rows.soleRow(id);
    if (!sole || (how == SoleMerge::tagged && !sole->normal) || !row.is_object() || row.size() > kMostFields
        || sole->row.empty() || sole->row.contains(platform::cloud::kCloudTypeKey)) {
        return false;
    }
    auto &incoming = row.get_ref<Json::object_t &>();
    const auto &fields = sole->row.get_ref<const Json::object_t &>();
    std::array<size_t, kMostFields> at {};
    size_t next = 0;
    for (size_t i = 0; i < incoming.size(); ++i) {
        // Fields usually come in the stored order: the search starts after the last one found.
        const std::string &key = incoming.data()[i].first;
        size_t found = fields.size();
        for (size_t k = 0; k < fields.size(); ++k) {
            const size_t candidate = (next + k) % fields.size();
            if (fields.data()[candidate].first == key) {
                found = candidate;
                break;
            }
        }
        if (found == fields.size()) {
            return false;
        }
        at[i] = found;
        next = found + 1;
    }
    // A verbatim merge keeps a normal row normal only with values that need no normalising.
    bool normal = how == SoleMerge::tagged || sole->normal;
    for (auto &field : incoming) {
        if (how == SoleMerge::tagged) {
            EntityJsonCodec::normalizeInPlace(field.second);
        } else {
            normal = normal && !field.second.is_structured();
        }
    }
    // Everything that may throw before the stored object is taken apart.
    auto fresh = std::make_shared<detail::StoredRow>();
    fresh->id = id;
    fresh->normal = normal;
    fresh->textOnceWritten = sole->textOnceWritten;
    std::string key = id;

    Json merged = std::move(sole->row);
    auto &mergedFields = merged.get_ref<Json::object_t &>();
    const auto swapFields = [&] {
        for (size_t i = 0; i < incoming.size(); ++i) {
            std::swap(mergedFields.data()[at[i]].second, incoming.data()[i].second);
        }
    };
    // Swapping twice puts every value back.
    const auto putBack = [&] {
        swapFields();
        sole->row = std::move(merged);
    };
    swapFields();
    // The store's own fields, as withTimestamps and the table read them, in one pass.
    bool updatedAt = false;
    bool dirty = false;
    bool version = false;
    bool deleted = false;
    for (const auto &[name, value] : mergedFields) {
        if (value.is_null()) {
            continue;
        }
        const std::string_view field = name;
        updatedAt = updatedAt || field == "updatedAt";
        dirty = dirty || field == "dirty";
        version = version || field == "version";
        deleted = deleted || field == "deletedAt";
    }
    if (how == SoleMerge::tagged && (!updatedAt || !dirty || !version)) {
        putBack();
        return false;
    }
    fresh->deleted = deleted;
    fresh->row = std::move(merged);
    try {
        rows.setRow(std::move(key), fresh);
    } catch (...) {
        merged = std::move(fresh->row);
        putBack();
        throw;
    }
    return true;
}

// The fields markClean sets (built here: GCC 12 rejects braced JSON literals inside a coroutine body).
Json cleanRowFields()
{
    return Json {{"dirty", false}, {"syncStatus", "synced"}};
}

std::string lowerText(const QString &text)
{
    return text.toLower().toStdString();
}

} // namespace

LocalDatabaseBase::LocalDatabaseBase() = default;
LocalDatabaseBase::~LocalDatabaseBase() = default;

QCoro::Task<> LocalDatabaseBase::initialize()
{
    if (m_ready) {
        co_return;
    }
    if (m_initializing) {
        QFuture<void> running = *m_initializing;
        co_await running;
        co_return;
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_initializing = promise->future();
    try {
        co_await initializeBackend();
    } catch (...) {
        m_ready = true;
        m_initializing.reset();
        promise->finish();
        throw;
    }
    m_ready = true;
    m_initializing.reset();
    promise->finish();
}

bool LocalDatabaseBase::storeRow(LocalEntityType type, Json &&row, bool requireId, RowForm form, bool textOnceWritten)
{
    const auto idIt = row.is_object() ? row.find("id") : row.end();
    const bool hasTextId = idIt != row.end() && idIt->is_string();
    if (requireId) {
        if (!hasTextId || idIt->get_ref<const std::string &>().empty()) {
            throw std::invalid_argument("Local entity requires id");
        }
    } else if (!hasTextId) {
        return false;
    }
    std::string id = idIt->get<std::string>();
    auto &rows = table(type);
    if (form == RowForm::tagged && mergeIntoSoleRow(rows, id, row, SoleMerge::tagged)) {
        return true;
    }
    const detail::RowPtr stored = rows.findRow(id);
    Json merged;
    if (stored) {
        merged = stored->json();
        if (form == RowForm::plain) {
            // A plain row merged into a stored row that an older version may have written with tagged cloud
            // values: the fields the stored row keeps are read back as plain values.
            for (auto it = merged.begin(); it != merged.end(); ++it) {
                if (!row.contains(it.key())) {
                    EntityJsonCodec::normalizeInPlace(it.value());
                }
            }
        }
        for (auto it = row.begin(); it != row.end(); ++it) {
            merged[it.key()] = std::move(it.value());
        }
    } else {
        // A new row: its own fields in their order.
        merged = std::move(row);
    }
    merged["id"] = id;
    // A stored row is normal (every row goes through this), so the merge of a normal row with it is too.
    // The tagged form's whole merged row is normalised here: it is known normal.
    rows.set(std::move(id), withTimestamps(std::move(merged), stored == nullptr, form == RowForm::plain),
             form == RowForm::tagged, textOnceWritten);
    return true;
}

QCoro::Task<> LocalDatabaseBase::put(LocalEntityType type, Json row)
{
    storeRow(type, std::move(row), true);
    co_await persist(type);
}

QCoro::Task<> LocalDatabaseBase::putNormalized(LocalEntityType type, Json row)
{
    storeRow(type, std::move(row), true, RowForm::plain);
    co_await persist(type);
}

QCoro::Task<> LocalDatabaseBase::putAll(LocalEntityType type, std::vector<Json> rows)
{
    for (auto &row : rows) {
        storeRow(type, std::move(row), false);
    }
    co_await persist(type);
}

QCoro::Task<> LocalDatabaseBase::putAllNormalized(LocalEntityType type, std::vector<Json> rows)
{
    for (auto &row : rows) {
        storeRow(type, std::move(row), false, RowForm::plain);
    }
    co_await persist(type);
}

QCoro::Task<> LocalDatabaseBase::putAllDownloaded(LocalEntityType type, std::vector<Json> rows)
{
    for (auto &row : rows) {
        storeRow(type, std::move(row), false, RowForm::plain, true);
    }
    co_await persist(type);
}

std::string LocalDatabaseBase::stampNow()
{
    return nowText();
}

std::shared_ptr<const PreparedDownload> LocalDatabaseBase::prepareDownloaded(std::vector<Json> rows, const std::string &now)
{
    auto prepared = std::make_shared<PreparedDownload>();
    prepared->rows.resize(rows.size());
    prepared->added.resize(rows.size());
    prepared->wereNull.resize(rows.size());
    std::vector<std::pair<size_t, size_t>> places(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        Json &row = rows[i];
        const auto idIt = row.is_object() ? row.find("id") : row.end();
        if (idIt == row.end() || !idIt->is_string()) {
            continue; // left out, as putAll leaves it
        }
        detail::StoredRow &stored = prepared->rows[i];
        stored.id = idIt->get<std::string>();
        // As a new row is stored: stamped, then held as its text.
        row = withTimestamps(std::move(row), true, true, &now, &prepared->added[i], &prepared->wereNull[i]);
        const auto deleted = row.find("deletedAt");
        stored.deleted = deleted != row.end() && !deleted->is_null();
        const size_t start = prepared->texts.size();
        if (i == 1) {
            // The first row tells about how large the others are.
            prepared->texts.reserve(start * rows.size() + start / 2 + detail::kRowTextPadding);
        }
        veltra::json::appendText(prepared->texts, row);
        places[i] = {start, prepared->texts.size() - start};
        Json().swap(row); // freed here, on the thread that made it
    }
    // Readable bytes after the last text, for reading the rows where they are.
    prepared->texts.reserve(prepared->texts.size() + detail::kRowTextPadding);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (places[i].second > 0) {
            prepared->rows[i].text = std::string_view(prepared->texts.data() + places[i].first, places[i].second);
        }
    }
    return prepared;
}

QCoro::Task<> LocalDatabaseBase::putPreparedDownloaded(LocalEntityType type,
                                                       std::shared_ptr<const PreparedDownload> prepared,
                                                       std::vector<bool> left, std::vector<Json> more)
{
    auto &rows = table(type);
    for (size_t i = 0; i < prepared->rows.size(); ++i) {
        const detail::StoredRow &row = prepared->rows[i];
        if (row.id.empty() || row.text.empty() || (i < left.size() && left[i])) {
            continue;
        }
        if (rows.contains(row.id)) {
            // A stored row takes what came as storeRow merges it: without the fields given to a new row (a
            // field that came as null passes its null on).
            Json merging = row.json();
            for (size_t bit = 0; bit < kStampedFields.size(); ++bit) {
                if ((prepared->added[i] & (1u << bit)) == 0) {
                    continue;
                }
                if (prepared->wereNull[i] & (1u << bit)) {
                    merging[kStampedFields[bit]] = nullptr;
                } else {
                    merging.erase(kStampedFields[bit]);
                }
            }
            storeRow(type, std::move(merging), false, RowForm::plain, true);
            continue;
        }
        rows.setRow(row.id, detail::RowPtr(prepared, &row));
    }
    for (auto &row : more) {
        storeRow(type, std::move(row), false, RowForm::plain, true);
    }
    co_await persist(type);
}

detail::RowPtr LocalDatabaseBase::storedRowNow(LocalEntityType type, const QString &id) const
{
    return table(type).findRow(id.toStdString());
}

std::optional<Json> LocalDatabaseBase::rowNow(LocalEntityType type, const QString &id) const
{
    const detail::RowPtr row = table(type).findRow(id.toStdString());
    if (!row) {
        return std::nullopt;
    }
    return row->json();
}

QCoro::Task<std::optional<Json>> LocalDatabaseBase::getById(LocalEntityType type, QString id)
{
    co_return rowNow(type, id);
}

QCoro::Task<std::vector<Json>> LocalDatabaseBase::getAll(LocalEntityType type, std::optional<QString> schoolId)
{
    LocalQuery q;
    q.schoolId = std::move(schoolId);
    q.limit = 100000;
    co_return queryNow(type, q);
}

QCoro::Task<std::vector<Json>> LocalDatabaseBase::query(LocalEntityType type, LocalQuery query)
{
    co_return queryNow(type, query);
}

std::vector<Json> LocalDatabaseBase::queryNow(LocalEntityType type, const LocalQuery &query) const
{
    const std::vector<detail::RowPtr> rows = queryRowsNow(type, query);
    std::vector<Json> result;
    result.reserve(rows.size());
    for (const detail::RowPtr &row : rows) {
        result.push_back(row->json());
    }
    return result;
}

namespace {

// Rows held as text are read this many at a time by the visiting read below, in parallel.
constexpr size_t kVisitBlockRows = 1024;
constexpr size_t kVisitChunkRows = 128;

// The rows of `forEachRow` that match `prepared`, in order, each handed to `matched` with its "updatedAt"
// text and, for a row held as text, its projection on `fields`. Reading a row held as text (parsing it
// for the filters and the projection) is most of the work of a read that visits every row, such as the
// first sorted page of a session on a store opened on its files: blocks of rows are read on workers in
// parallel, and handed over in order on the calling thread. A row whose text cannot be read stops the
// visit there with its error, as a plain reading in order does.
template<typename ForEachRow, typename Matched>
void visitMatchingRows(const ForEachRow &forEachRow, const detail::RowQuery &prepared, const detail::RowFields &fields,
                       const Matched &matched)
{
    std::vector<const detail::RowPtr *> rows;
    forEachRow([&](const detail::RowPtr &stored) {
        if (!stored->deleted) {
            rows.push_back(&stored);
        }
    });
    struct Read
    {
        bool matches = false;
        std::string updatedAt;
        Json projection;
        std::exception_ptr error;
    };
    const auto readRow = [&](const detail::RowPtr &stored, Read &read) {
        read.matches = false;
        read.updatedAt.clear();
        read.error = nullptr;
        try {
            read.matches = detail::rowMatches(*stored, prepared, read.updatedAt, fields, read.projection);
        } catch (...) {
            read.error = std::current_exception();
        }
    };
    // One block's reads serve every block: a projection that is an object already is refilled in place.
    std::vector<Read> block(std::min(rows.size(), kVisitBlockRows));
    for (size_t start = 0; start < rows.size(); start += kVisitBlockRows) {
        const size_t end = std::min(rows.size(), start + kVisitBlockRows);
        if (end - start > kVisitChunkRows) {
            std::vector<size_t> chunks;
            for (size_t chunk = start; chunk < end; chunk += kVisitChunkRows) {
                chunks.push_back(chunk);
            }
            // Rows and their texts do not change meanwhile: the store is the calling thread's, which waits.
            QtConcurrent::blockingMap(chunks, [&](size_t chunk) {
                for (size_t i = chunk; i < std::min(end, chunk + kVisitChunkRows); ++i) {
                    readRow(*rows[i], block[i - start]);
                }
            });
        } else {
            for (size_t i = start; i < end; ++i) {
                readRow(*rows[i], block[i - start]);
            }
        }
        for (size_t i = start; i < end; ++i) {
            Read &read = block[i - start];
            if (read.error) {
                std::rethrow_exception(read.error);
            }
            if (read.matches) {
                const detail::RowPtr &stored = *rows[i];
                matched(stored, std::move(read.updatedAt), stored->isText() ? &read.projection : nullptr);
            }
        }
    }
}

// The rows that `forEachRow` visits (each a detail::RowPtr that stays alive meanwhile), filtered, ordered and
// sliced as query orders.
template<typename ForEachRow>
std::vector<detail::RowPtr> localQuerySelect(const ForEachRow &forEachRow, const LocalQuery &query,
                                             const detail::RowFields *fields = nullptr,
                                             const LocalDatabaseBase::RowVisitor *visit = nullptr)
{
    detail::RowQuery prepared;
    if (query.schoolId) {
        prepared.school = query.schoolId->toStdString();
    }
    prepared.filters.reserve(query.filters.size());
    for (const auto &[field, value] : query.filters) {
        prepared.filters.emplace_back(field.toStdString(), &value);
    }
    if (query.search && !query.search->trimmed().isEmpty()) {
        prepared.needle = lowerText(query.search->trimmed());
        for (const auto &field : query.searchFields) {
            prepared.searchFields.push_back(field.toStdString());
        }
    }

    struct Match
    {
        std::string updatedAt;
        const detail::RowPtr *row;
    };
    std::vector<Match> matches;
    std::string updatedAt;
    Json projection;
    if (fields && visit) {
        visitMatchingRows(forEachRow, prepared, *fields, [&](const detail::RowPtr &stored, std::string &&at,
                                                             const Json *rowProjection) {
            (*visit)(stored, rowProjection);
            matches.push_back(Match {std::move(at), &stored});
        });
    } else {
        forEachRow([&](const detail::RowPtr &stored) {
            if (stored->deleted) {
                return;
            }
            if (fields ? detail::rowMatches(*stored, prepared, updatedAt, *fields, projection)
                       : detail::rowMatches(*stored, prepared, updatedAt)) {
                matches.push_back(Match {std::move(updatedAt), &stored});
            }
        });
    }

    std::stable_sort(matches.begin(), matches.end(),
        [](const Match &a, const Match &b) { return a.updatedAt > b.updatedAt; });

    const size_t n = matches.size();
    const size_t start = std::min(size_t(std::max(query.offset, 0)), n);
    const size_t end = std::min(start + size_t(std::max(query.limit, 0)), n);
    std::vector<detail::RowPtr> result;
    result.reserve(end - start);
    for (size_t i = start; i < end; ++i) {
        result.push_back(*matches[i].row);
    }
    return result;
}

} // namespace

std::vector<detail::RowPtr> LocalDatabaseBase::queryRowsNow(LocalEntityType type, const LocalQuery &query) const
{
    return localQuerySelect([this, type](const auto &visit) { table(type).forEachShared(visit); }, query);
}

std::vector<detail::RowPtr> LocalDatabaseBase::queryRowsNow(LocalEntityType type, const LocalQuery &query,
                                                            const detail::RowFields &fields,
                                                            const RowVisitor &visit) const
{
    return localQuerySelect([this, type](const auto &each) { table(type).forEachShared(each); }, query, &fields,
                            &visit);
}

std::vector<detail::RowPtr> LocalDatabaseBase::queryRowsOf(const std::vector<detail::RowPtr> &rows,
                                                           const LocalQuery &query)
{
    return localQuerySelect(
        [&rows](const auto &visit) {
            for (const detail::RowPtr &row : rows) {
                visit(row);
            }
        },
        query);
}

int LocalDatabaseBase::count(LocalEntityType type) const
{
    int n = 0;
    table(type).forEach([&n](const detail::StoredRow &stored) {
        if (!stored.deleted) {
            ++n;
        }
    });
    return n;
}

QCoro::Task<> LocalDatabaseBase::softDelete(LocalEntityType type, QString id)
{
    const std::string key = id.toStdString();
    const detail::RowPtr stored = table(type).findRow(key);
    if (!stored) {
        co_return;
    }
    Json row = stored->json();
    row["deletedAt"] = nowText();
    row["dirty"] = true;
    row["syncStatus"] = "pending";
    row["updatedAt"] = nowText();
    table(type).set(key, std::move(row));
    co_await persist(type);
}

QCoro::Task<> LocalDatabaseBase::hardDelete(LocalEntityType type, QString id)
{
    table(type).remove(id.toStdString());
    co_await persist(type);
}

QCoro::Task<> LocalDatabaseBase::markClean(LocalEntityType type, QString id)
{
    const std::string key = id.toStdString();
    Json fields = cleanRowFields();
    if (mergeIntoSoleRow(table(type), key, fields, SoleMerge::verbatim)) {
        co_await persist(type);
        co_return;
    }
    const detail::RowPtr stored = table(type).findRow(key);
    if (!stored) {
        co_return;
    }
    Json row = stored->json();
    row["dirty"] = false;
    row["syncStatus"] = "synced";
    table(type).set(key, std::move(row));
    co_await persist(type);
}

QCoro::Task<> LocalDatabaseBase::flush()
{
    co_return;
}

void LocalDatabaseBase::normalizeTable(LocalEntityType type)
{
    auto &rows = table(type);
    for (const auto &stored : rows.snapshot()) {
        rows.set(stored->id, EntityJsonCodec::normalize(stored->json()));
    }
}

} // namespace veltra::database
