/*
 * Converts log entries to JSON rows and back, and keeps a bounded log of them in the syncMeta
 * table. That table holds other rows too, such as download checkpoints, so the "kind" value
 * "sync_log" written by toMap is what entries() selects by. append() stores the new row first,
 * then reads the log back through entries() and deletes from its old end whatever exceeds the
 * limit.
 */
#include "core/sync/sync_log_store.h"

#include "core/database/local_database.h"
#include "veltra/foundation/id_generator.h"

#include <algorithm>
#include <stdexcept>

namespace veltra::sync {

using database::LocalEntityType;

QString syncLogLevelName(SyncLogLevel level)
{
    switch (level) {
    case SyncLogLevel::debug:
        return QStringLiteral("debug");
    case SyncLogLevel::info:
        return QStringLiteral("info");
    case SyncLogLevel::warning:
        return QStringLiteral("warning");
    case SyncLogLevel::error:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the four enumerators; the switch has no default, so
    // compilers can warn when a new level is not handled.
    return {};
}

namespace {

Json syncLogOptionalText(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json();
}

QString textOr(const Json &row, const char *key)
{
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::optional<QString> optionalTextOf(const Json &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

Json SyncLogEntry::toMap() const
{
    const std::string stamp = timestamp.toLocalIso().toStdString();
    // Unset optional fields are written as null, not left out, and "timestamp" and "updatedAt"
    // share one stamp. "kind" must stay as it is, or entries() would no longer find the row and
    // append() would no longer trim it.
    return Json {{"id", id.toStdString()},
                 {"kind", "sync_log"},
                 {"timestamp", stamp},
                 {"level", syncLogLevelName(level).toStdString()},
                 {"event", event.toStdString()},
                 {"message", message.toStdString()},
                 {"schoolId", schoolId.toStdString()},
                 {"entityType", syncLogOptionalText(entityType)},
                 {"entityId", syncLogOptionalText(entityId)},
                 {"durationMs", durationMs ? Json(*durationMs) : Json()},
                 {"details", details},
                 {"updatedAt", stamp},
                 {"dirty", false},
                 {"version", 1}};
}

// Only a missing text id is refused; other gaps get defaults. An unknown level reads as info, and
// an unreadable timestamp becomes the time of reading, which sorts the entry among the newest.
SyncLogEntry SyncLogEntry::fromMap(const Json &row)
{
    if (!row.is_object() || !row.contains("id") || !row["id"].is_string()) {
        throw std::invalid_argument("type error: sync log row without a text id");
    }
    SyncLogEntry entry;
    entry.id = QString::fromStdString(row["id"].get<std::string>());
    const auto stamp = Timestamp::parseIso(textOr(row, "timestamp"));
    entry.timestamp = stamp ? *stamp : Timestamp::now();
    const QString level = textOr(row, "level");
    entry.level = level == QLatin1String("debug") ? SyncLogLevel::debug
        : level == QLatin1String("warning")       ? SyncLogLevel::warning
        : level == QLatin1String("error")         ? SyncLogLevel::error
                                                  : SyncLogLevel::info;
    entry.event = textOr(row, "event");
    entry.message = textOr(row, "message");
    entry.schoolId = textOr(row, "schoolId");
    entry.entityType = optionalTextOf(row, "entityType");
    entry.entityId = optionalTextOf(row, "entityId");
    // A duration stored as a fraction, such as 12.5, is not an integer in JSON and leaves the
    // field unset.
    if (row.contains("durationMs") && row["durationMs"].is_number_integer()) {
        entry.durationMs = row["durationMs"].get<qint64>();
    }
    entry.details = row.contains("details") && row["details"].is_object() ? row["details"] : Json::object();
    return entry;
}

SyncLogStore::SyncLogStore(std::shared_ptr<database::LocalDatabase> db, int maxEntries)
    : m_db(std::move(db))
    , m_maxEntries(maxEntries)
{
}

QCoro::Task<> SyncLogStore::append(QString event, QString message, SyncLogAppend options)
{
    SyncLogEntry entry;
    // A new UUID for each entry gives it a row id of its own, which the trimming below deletes by.
    entry.id = QStringLiteral("log_") + IdGenerator::instance().uuidV4();
    entry.timestamp = Timestamp::now();
    entry.level = options.level;
    entry.event = std::move(event);
    entry.message = std::move(message);
    entry.schoolId = std::move(options.schoolId);
    entry.entityType = std::move(options.entityType);
    entry.entityId = std::move(options.entityId);
    entry.durationMs = options.durationMs;
    // Details that are not an object are replaced by an empty one, matching what fromMap does on
    // reading.
    entry.details = options.details.is_object() ? std::move(options.details) : Json::object();
    auto db = m_db;
    const int maxEntries = m_maxEntries;
    co_await db->put(LocalEntityType::syncMeta, entry.toMap());

    auto kept = co_await entries();
    // Returning here also keeps the unsigned subtraction below from wrapping when the log is under
    // its limit.
    if (qsizetype(kept.size()) <= maxEntries) {
        co_return;
    }
    // With 503 entries and a limit of 500 the excess is 3, so indexes 0 to 2 go; they are the
    // oldest because entries() sorts by time.
    const size_t excess = kept.size() - size_t(maxEntries);
    for (size_t i = 0; i < excess; ++i) {
        co_await db->hardDelete(LocalEntityType::syncMeta, kept[i].id);
    }
}

QCoro::Task<std::vector<SyncLogEntry>> SyncLogStore::entries()
{
    auto db = m_db;
    const auto rows = co_await db->getAll(LocalEntityType::syncMeta);
    std::vector<SyncLogEntry> result;
    for (const Json &row : rows) {
        // A row without "kind" yields null, which does not equal the text, so it is skipped before
        // fromMap could throw on it.
        if (row.value("kind", Json()) == "sync_log") {
            result.push_back(SyncLogEntry::fromMap(row));
        }
    }
    // The stable sort leaves entries with equal timestamps in the order the database returned
    // them.
    std::stable_sort(result.begin(), result.end(),
                     [](const SyncLogEntry &a, const SyncLogEntry &b) { return a.timestamp < b.timestamp; });
    co_return result;
}

} // namespace veltra::sync
