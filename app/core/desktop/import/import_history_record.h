#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <optional>

// The history entry of one committed import.
namespace veltra::desktop {

struct ImportHistoryRecord
{
    // The status of a rollback whose removals from the cloud still wait in the write queue.
    static constexpr const char *kRollbackPending = "Rollback pending upload";
    static constexpr const char *kRolledBack = "Rolled Back";

    QString batchId;
    QString fileName;
    QString module;
    QString schoolId;
    QString importedBy;
    QString importedAt;
    int totalRows = 0;
    int importedRows = 0;
    int failedRows = 0;
    int duplicateRows = 0;
    QString status = QStringLiteral("Success");
    std::optional<QString> rollbackAt;
    std::optional<QString> rollbackBy;
    std::optional<QString> rollbackReason;
    QString failedDataJson = QStringLiteral("[]");
    QString duplicateDataJson = QStringLiteral("[]");

    // All sixteen keys in field order, absent rollback fields as null.
    Json toMap() const;
    // The JSON text of toMap.
    QString toJson() const;
    // Reads a map with the defaults of a missing key ("Unknown File", "Unknown", "System", now, 0,
    // "Success", "[]"); throws std::invalid_argument for a value of the wrong kind.
    static ImportHistoryRecord fromMap(const Json &map);

    // A copy marked "Rolled Back" at the given time by the given user, reason "Manual Rollback by User".
    ImportHistoryRecord copyWith(const QString &rollbackAtValue, const QString &rollbackByValue) const;

    bool operator==(const ImportHistoryRecord &) const = default;
};

} // namespace veltra::desktop
