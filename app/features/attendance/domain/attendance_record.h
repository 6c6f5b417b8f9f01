#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltra::attendance {

enum class AttendanceStatus { present, absent, late, halfDay, leave };

QString attendanceStatusName(AttendanceStatus status);
// Throws std::invalid_argument for any text but the five names.
AttendanceStatus attendanceStatusFromName(const QString &name);

// The mark of one person (a student, a teacher or a staff member) for one day.
struct AttendanceRecord
{
    QString id; // empty: not assigned yet
    QString schoolId;
    QString targetId;
    QString targetType; // "student", "teacher" or "staff"
    QDateTime date; // the day marked; the time of day is not significant
    AttendanceStatus status = AttendanceStatus::present;
    std::optional<QString> classId;
    std::optional<QString> sectionId;
    std::optional<QString> notes;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    bool operator==(const AttendanceRecord &) const = default;

    // "AttendanceRecord(id: ..., schoolId: ..., ...)".
    QString toString() const;
    // All eleven keys in declaration order, absent values as null, date-times as ISO-8601 text.
    Json toJson() const;
    // Throws std::invalid_argument when a required key is missing or of the wrong kind.
    static AttendanceRecord fromJson(const Json &json);
    // "yyyy-MM-dd" of the date in the zone it carries.
    QString dateKey() const;
    // The id of the record of this person and day: "att_<school>_<target type>_<person>_<yyyy-MM-dd>". Every
    // desktop that marks the person for the day writes that one record, online or offline (the marking day
    // is the period: a person has one mark per day).
    QString dayRecordId() const;
};

// The records a read asks for. `startDate` and `endDate` are carried but no read applies them.
struct AttendanceQueryParams
{
    std::optional<QString> schoolId;
    QString targetType;
    std::optional<QString> classId;
    std::optional<QString> sectionId;
    std::optional<QDateTime> date;
    std::optional<QDateTime> startDate;
    std::optional<QDateTime> endDate;
    std::optional<QString> targetId;

    bool operator==(const AttendanceQueryParams &) const = default;
    bool operator<(const AttendanceQueryParams &other) const { return toString() < other.toString(); }
    QString toString() const;
    // The school, target type, class, section, target and day the query keeps: equal keys, equal answers.
    QString cacheKey() const;
    // Whether the record is one the query asks for (school not looked at).
    bool matches(const AttendanceRecord &record) const;
};

} // namespace veltra::attendance
