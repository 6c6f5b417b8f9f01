#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

// One cover of an absent teacher by a substitute over a span of days.
namespace veltra::teachers {

// The collection of cover documents.
inline constexpr auto kSubstituteAssignmentsCollection = "substitute_assignments";

struct TeacherSubstituteAssignment
{
    QString id;
    QString schoolId;
    // The teacher being covered.
    QString primaryTeacherId;
    // "Absent", "On Leave", "Covered", "Present", ...
    QString currentStatus;
    // The covering teacher; never the empty text.
    std::optional<QString> substituteTeacherId;
    QDateTime fromDate;
    // The last day of cover, inclusive.
    QDateTime toDate;
    std::optional<QString> reason;
    std::optional<QString> approvedBy;

    // A substitute is named and the status is "absent", "on leave", "covered" or "approved" (any case).
    bool isActiveCover() const;
    // The day of `day` (local calendar) lies between the days of fromDate and toDate, both included.
    bool covers(const QDateTime &day) const;

    bool operator==(const TeacherSubstituteAssignment &) const = default;
};

// The stored "status" of the older document shape for a current status: "present" gives "cancelled",
// "covered" or "approved" give "approved", anything else "pending" (compared lower-cased).
QString substituteLegacyStatus(const QString &currentStatus);

// The message of a cover whose last day lies before its first.
inline const QString kSubstituteCoverEndsBeforeStart = QStringLiteral("To Date cannot be before From Date.");

// Without a school no cover is written.
inline const QString kSubstituteNoSchool = QStringLiteral("School context required");

} // namespace veltra::teachers
