#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace veltra::database {
class LocalDatabase;
}

namespace veltra::sync {

enum class SyncLogLevel { debug, info, warning, error };

QString syncLogLevelName(SyncLogLevel level);

// One logged synchronisation event.
struct SyncLogEntry
{
    QString id;
    Timestamp timestamp;
    SyncLogLevel level = SyncLogLevel::info;
    QString event;
    QString message;
    QString schoolId;
    std::optional<QString> entityType;
    std::optional<QString> entityId;
    std::optional<qint64> durationMs;
    Json details = Json::object();

    // The row kept in the syncMeta table.
    Json toMap() const;
    // Throws std::invalid_argument when the row has no text "id".
    static SyncLogEntry fromMap(const Json &row);
};

struct SyncLogAppend
{
    SyncLogLevel level = SyncLogLevel::info;
    QString schoolId;
    std::optional<QString> entityType;
    std::optional<QString> entityId;
    std::optional<qint64> durationMs;
    Json details = Json::object();
};

// The bounded log of synchronisation events in the syncMeta table; the newest 500 entries are kept.
class SyncLogStore
{
public:
    static constexpr int kMaxEntries = 500;

    explicit SyncLogStore(std::shared_ptr<database::LocalDatabase> db, int maxEntries = kMaxEntries);

    QCoro::Task<> append(QString event, QString message, SyncLogAppend options = {});
    // Every kept entry, oldest first.
    QCoro::Task<std::vector<SyncLogEntry>> entries();

private:
    std::shared_ptr<database::LocalDatabase> m_db;
    int m_maxEntries;
};

} // namespace veltra::sync
