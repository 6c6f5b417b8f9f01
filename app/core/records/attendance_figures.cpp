/*
 * Builds the attendance queries by stacking filters: school and student first, then an optional
 * day range or the attended statuses. Nothing is run here; the caller gets a query.
 */
#include "core/records/attendance_figures.h"

#include "veltra/platform/document_store.h"
#include "veltra/platform/record_catalogue.h"

#include <nlohmann/json.hpp>

namespace veltra::attendance_figures {

namespace {

const QString kAttendanceCollection = QStringLiteral("attendance");

} // namespace

const Json &attendedStatuses()
{
    // The filter gets exactly these spellings, so a status outside the list, such as "late", does
    // not count as attended.
    static const Json statuses = Json::array({"present", "Present", "PRESENT", "p", "P"});
    return statuses;
}

platform::Query studentAttendance(const QString &schoolId)
{
    return platform::Query(kAttendanceCollection)
        .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
        .whereEqualTo(QStringLiteral("targetType"), "student");
}

platform::Query studentAttendance(const QString &schoolId, const QDate &first, const QDate &end)
{
    // Starts from the other overload, so a day range keeps the school and student filters.
    return platform::RecordCatalogue::standard().withinDays(studentAttendance(schoolId), QStringLiteral("date"), first,
                                                            end);
}

platform::Query attendedOnly(const platform::Query &query)
{
    return query.where(QStringLiteral("status"), platform::FilterOp::In, attendedStatuses());
}

} // namespace veltra::attendance_figures
