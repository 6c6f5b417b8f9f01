#include "core/database/local_database_base.h"

#include "core/database/detail/value_text.h"
#include "core/database/entity_json_codec.h"
#include "veltra/foundation/timestamp.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

#include <algorithm>
#include <deque>
#include <string_view>

namespace veltra::database {

namespace {

std::string nowText()
{
    return Timestamp::now().toLocalIso().toStdString();
}

bool isSet(const Json &row, const char *field)
{
    const auto it = row.find(field);
    return it != row.end() && !it->is_null();
}

bool isDeleted(const Json &row)
{
    return isSet(row, "deletedAt");
}

// The merged row with the store's own fields filled in.
Json withTimestamps(const Json &merged, bool isNew)
{
    Json row = EntityJsonCodec::normalize(merged);
    const std::string now = nowText();
    if (!isSet(row, "updatedAt")) {
        row["updatedAt"] = now;
    }
    if (isNew) {
        if (!isSet(row, "createdAt")) {
            row["createdAt"] = now;
        }
        if (!isSet(row, "syncStatus")) {
            row["syncStatus"] = "pending";
        }
    }
    if (!isSet(row, "dirty")) {
        row["dirty"] = false;
    }
    if (!isSet(row, "version")) {
        row["version"] = 1;
    }
    return row;
}

std::string lowerText(const QString &text)
{
    return text.toLower().toStdString();
}

// Whether the lower-cased text form of the value contains the (lower-cased) needle.
bool containsLower(const Json &value, const std::string &needle)
{
    if (value.is_string()) {
        const auto &text = value.get_ref<const std::string &>();
        const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
        if (ascii) {
            const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b; });
            return found != text.end() || needle.empty();
        }
        return lowerText(QString::fromStdString(text)).find(needle) != std::string::npos;
    }
    if (value.is_null()) {
        return needle.empty();
    }
    return lowerText(detail::valueText(value)).find(needle) != std::string::npos;
}

std::string_view updatedAtKey(const Json &row, std::string &scratch)
{
    const auto it = row.find("updatedAt");
    if (it == row.end() || it->is_null()) {
        return {};
    }
    if (it->is_string()) {
        return it->get_ref<const std::string &>();
    }
    scratch = detail::valueText(*it).toStdString();
    return scratch;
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

bool LocalDatabaseBase::storeRow(LocalEntityType type, const Json &row, bool requireId)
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
    const Json *stored = rows.find(id);
    Json merged = stored ? *stored : Json::object();
    for (auto it = row.begin(); it != row.end(); ++it) {
        merged[it.key()] = it.value();
    }
    merged["id"] = id;
    rows.set(std::move(id), withTimestamps(merged, stored == nullptr));
    return true;
}

QCoro::Task<> LocalDatabaseBase::put(LocalEntityType type, Json row)
{
    storeRow(type, row, true);
    co_await persist(type);
}

QCoro::Task<> LocalDatabaseBase::putAll(LocalEntityType type, std::vector<Json> rows)
{
    for (const auto &row : rows) {
        storeRow(type, row, false);
    }
    co_await persist(type);
}

std::optional<Json> LocalDatabaseBase::rowNow(LocalEntityType type, const QString &id) const
{
    const Json *row = table(type).find(id.toStdString());
    if (!row) {
        return std::nullopt;
    }
    return *row;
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
    const std::optional<std::string> school =
        query.schoolId ? std::optional<std::string>(query.schoolId->toStdString()) : std::nullopt;
    std::vector<std::pair<std::string, const Json *>> filters;
    filters.reserve(query.filters.size());
    for (const auto &[field, value] : query.filters) {
        filters.emplace_back(field.toStdString(), &value);
    }
    std::optional<std::string> needle;
    std::vector<std::string> searchFields;
    if (query.search && !query.search->trimmed().isEmpty()) {
        needle = lowerText(query.search->trimmed());
        for (const auto &field : query.searchFields) {
            searchFields.push_back(field.toStdString());
        }
    }

    struct Match
    {
        std::string_view updatedAt;
        const Json *row;
    };
    std::vector<Match> matches;
    std::deque<std::string> scratch; // text forms of non-text updatedAt values; stable addresses
    table(type).forEach([&](const detail::StoredRow &stored) {
        const Json &row = stored.row;
        if (school) {
            const auto it = row.find("schoolId");
            if (it == row.end() || !it->is_string() || it->get_ref<const std::string &>() != *school) {
                return;
            }
        }
        if (isDeleted(row)) {
            return;
        }
        for (const auto &[field, value] : filters) {
            const auto it = row.find(field);
            const bool equal = it == row.end() ? value->is_null() : *it == *value;
            if (!equal) {
                return;
            }
        }
        if (needle) {
            const auto payload = row.find("payload");
            const bool payloadIsObject = payload != row.end() && payload->is_object();
            bool found = false;
            for (const auto &field : searchFields) {
                const auto top = row.find(field);
                found = top == row.end() ? needle->empty() : containsLower(*top, *needle);
                if (!found && payloadIsObject) {
                    const auto inner = payload->find(field);
                    found = inner == payload->end() ? needle->empty() : containsLower(*inner, *needle);
                }
                if (found) {
                    break;
                }
            }
            if (!found) {
                return;
            }
        }
        std::string text;
        std::string_view key = updatedAtKey(row, text);
        if (!text.empty()) {
            scratch.push_back(std::move(text));
            key = std::string_view(scratch.back());
        }
        matches.push_back(Match {key, &row});
    });

    std::stable_sort(matches.begin(), matches.end(),
        [](const Match &a, const Match &b) { return a.updatedAt > b.updatedAt; });

    const size_t n = matches.size();
    const size_t start = std::min(size_t(std::max(query.offset, 0)), n);
    const size_t end = std::min(start + size_t(std::max(query.limit, 0)), n);
    std::vector<Json> result;
    result.reserve(end - start);
    for (size_t i = start; i < end; ++i) {
        result.push_back(*matches[i].row);
    }
    return result;
}

int LocalDatabaseBase::count(LocalEntityType type) const
{
    int n = 0;
    table(type).forEach([&n](const detail::StoredRow &stored) {
        if (!isDeleted(stored.row)) {
            ++n;
        }
    });
    return n;
}

QCoro::Task<> LocalDatabaseBase::softDelete(LocalEntityType type, QString id)
{
    const std::string key = id.toStdString();
    const Json *stored = table(type).find(key);
    if (!stored) {
        co_return;
    }
    Json row = *stored;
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
    const Json *stored = table(type).find(key);
    if (!stored) {
        co_return;
    }
    Json row = *stored;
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
        rows.set(stored->id, EntityJsonCodec::normalize(stored->row));
    }
}

} // namespace veltra::database
