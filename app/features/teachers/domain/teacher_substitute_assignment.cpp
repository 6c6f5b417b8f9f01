/*
 * Decides whether a cover is active and whether it spans a given day, and derives the older stored
 * status from the current one.
 */
#include "features/teachers/domain/teacher_substitute_assignment.h"

namespace veltra::teachers {

bool TeacherSubstituteAssignment::isActiveCover() const
{
    if (!substituteTeacherId || substituteTeacherId->isEmpty()) {
        return false;
    }
    const QString status = currentStatus.toLower();
    return status == QLatin1String("absent") || status == QLatin1String("on leave")
        || status == QLatin1String("covered") || status == QLatin1String("approved");
}

bool TeacherSubstituteAssignment::covers(const QDateTime &day) const
{
    // Whole local dates are compared, so the time of day drops out: a cover ending on the 5th at
    // 00:00 still covers the 5th at 15:00.
    const QDate date = day.toLocalTime().date();
    return date >= fromDate.toLocalTime().date() && date <= toDate.toLocalTime().date();
}

QString substituteLegacyStatus(const QString &currentStatus)
{
    const QString status = currentStatus.toLower();
    if (status == QLatin1String("present")) {
        return QStringLiteral("cancelled");
    }
    if (status == QLatin1String("covered") || status == QLatin1String("approved")) {
        return QStringLiteral("approved");
    }
    return QStringLiteral("pending");
}

} // namespace veltra::teachers
