/*
 * Turns the record of one import into a JSON map or text and reads it back. Reading goes through
 * small helpers that treat a missing key and a null alike but throw for a value of the wrong kind,
 * so a damaged entry fails as a whole instead of loading half right. Writing puts out all fields,
 * which lets a written record be read back equal. A rollback does not change a record but yields a
 * marked copy.
 */
#include "core/desktop/import/import_history_record.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace veltra::desktop {

namespace {

// An absent value is written as null rather than left out, and historyOptional turns that null
// back into an absent value.
Json historyOptionalText(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

QString historyText(const Json &map, const char *key, const QString &fallback)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return fallback;
    }
    if (!it->is_string()) {
        throw std::invalid_argument(std::string("ImportHistoryRecord: \"") + key + "\" is not a text");
    }
    return QString::fromStdString(it->get<std::string>());
}

// Tells absent from empty: a missing key or null gives no value, while "" gives an empty text that
// counts as set.
std::optional<QString> historyOptional(const Json &map, const char *key)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return std::nullopt;
    }
    return historyText(map, key, {});
}

// Takes 3 and also 3.0 as 3, but throws for 3.5 or the text "3". A missing key or null counts as
// 0.
int historyInt(const Json &map, const char *key)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return int(it->get<qint64>());
    }
    // Cloud documents may hand a whole number back as a floating-point value.
    if (it->is_number_float() && std::trunc(it->get<double>()) == it->get<double>()) {
        return int(it->get<double>());
    }
    throw std::invalid_argument(std::string("ImportHistoryRecord: \"") + key + "\" is not an integer");
}

} // namespace

Json ImportHistoryRecord::toMap() const
{
    Json map = Json::object();
    map["batchId"] = batchId.toStdString();
    map["fileName"] = fileName.toStdString();
    map["module"] = module.toStdString();
    map["schoolId"] = schoolId.toStdString();
    map["importedBy"] = importedBy.toStdString();
    map["importedAt"] = importedAt.toStdString();
    map["totalRows"] = totalRows;
    map["importedRows"] = importedRows;
    map["failedRows"] = failedRows;
    map["duplicateRows"] = duplicateRows;
    map["status"] = status.toStdString();
    map["rollbackAt"] = historyOptionalText(rollbackAt);
    map["rollbackBy"] = historyOptionalText(rollbackBy);
    map["rollbackReason"] = historyOptionalText(rollbackReason);
    map["failedDataJson"] = failedDataJson.toStdString();
    map["duplicateDataJson"] = duplicateDataJson.toStdString();
    return map;
}

QString ImportHistoryRecord::toJson() const
{
    return QString::fromStdString(toMap().dump());
}

ImportHistoryRecord ImportHistoryRecord::fromMap(const Json &map)
{
    if (!map.is_object()) {
        throw std::invalid_argument("ImportHistoryRecord: not a map");
    }
    ImportHistoryRecord r;
    r.batchId = historyText(map, "batchId", {});
    r.fileName = historyText(map, "fileName", QStringLiteral("Unknown File"));
    r.module = historyText(map, "module", QStringLiteral("Unknown"));
    r.schoolId = historyText(map, "schoolId", {});
    r.importedBy = historyText(map, "importedBy", QStringLiteral("System"));
    r.importedAt = historyText(map, "importedAt", QString());
    // The clock stands in just for a missing or null time; a stored empty text stays empty. The
    // test for the key comes first because indexing a const map with a missing key is not allowed.
    if (!map.contains("importedAt") || map["importedAt"].is_null()) {
        r.importedAt = toLocalIsoString(Clock::instance().now());
    }
    r.totalRows = historyInt(map, "totalRows");
    r.importedRows = historyInt(map, "importedRows");
    r.failedRows = historyInt(map, "failedRows");
    r.duplicateRows = historyInt(map, "duplicateRows");
    r.status = historyText(map, "status", QStringLiteral("Success"));
    r.rollbackAt = historyOptional(map, "rollbackAt");
    r.rollbackBy = historyOptional(map, "rollbackBy");
    r.rollbackReason = historyOptional(map, "rollbackReason");
    r.failedDataJson = historyText(map, "failedDataJson", QStringLiteral("[]"));
    r.duplicateDataJson = historyText(map, "duplicateDataJson", QStringLiteral("[]"));
    return r;
}

// The counts, file name and kept row data carry over unchanged. The caller has to store the copy,
// since this record stays as it was.
ImportHistoryRecord ImportHistoryRecord::copyWith(const QString &rollbackAtValue, const QString &rollbackByValue) const
{
    ImportHistoryRecord copy = *this;
    copy.status = QStringLiteral("Rolled Back");
    copy.rollbackAt = rollbackAtValue;
    copy.rollbackBy = rollbackByValue;
    copy.rollbackReason = QStringLiteral("Manual Rollback by User");
    return copy;
}

} // namespace veltra::desktop
