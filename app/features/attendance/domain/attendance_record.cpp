/*
 * Turns attendance records to and from JSON, and derives the keys by which records and queries are
 * recognised. Status names are the stored form of the status, so writing and reading both go
 * through the same name function. A record yields a day key and an id built on it, which lets
 * separate saves of one person's day meet in one record. A query yields a cache key and a filter,
 * and both treat an absent class, section or person like an empty one.
 */
#include "features/attendance/domain/attendance_record.h"

#include "core/services/hybrid/record_json.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::attendance {

namespace rj = hybrid::record_json;

namespace {

QString attendanceShow(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}

QString attendanceShow(const std::optional<QDateTime> &date)
{
    return date ? rj::isoText(*date) : QStringLiteral("null");
}

bool attendanceGiven(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

QString attendanceStatusName(AttendanceStatus status)
{
    switch (status) {
    case AttendanceStatus::present:
        return QStringLiteral("present");
    case AttendanceStatus::absent:
        return QStringLiteral("absent");
    case AttendanceStatus::late:
        return QStringLiteral("late");
    case AttendanceStatus::halfDay:
        return QStringLiteral("halfDay");
    case AttendanceStatus::leave:
        return QStringLiteral("leave");
    }
    // Reached only by a value outside the enumerators. A new status needs its case above and a
    // place in the list of attendanceStatusFromName, or its name cannot be read back.
    return QStringLiteral("present");
}

// Compares the text with the name of each status, so it stays the inverse of attendanceStatusName.
// The match is exact: "halfDay" is found, "halfday" throws.
AttendanceStatus attendanceStatusFromName(const QString &name)
{
    for (const auto status : {AttendanceStatus::present, AttendanceStatus::absent, AttendanceStatus::late,
                              AttendanceStatus::halfDay, AttendanceStatus::leave}) {
        if (attendanceStatusName(status) == name) {
            return status;
        }
    }
    throw std::invalid_argument("Invalid attendance status: " + name.toStdString());
}

QString AttendanceRecord::toString() const
{
    return QStringLiteral("AttendanceRecord(id: %1, schoolId: %2, targetId: %3, targetType: %4, date: %5, "
                          "status: %6, classId: %7, sectionId: %8, notes: %9, createdAt: %10, updatedAt: %11)")
        .arg(id, schoolId, targetId, targetType, rj::isoText(date), attendanceStatusName(status),
             attendanceShow(classId), attendanceShow(sectionId), attendanceShow(notes))
        .arg(attendanceShow(createdAt), attendanceShow(updatedAt));
}

Json AttendanceRecord::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["schoolId"] = schoolId.toStdString();
    json["targetId"] = targetId.toStdString();
    json["targetType"] = targetType.toStdString();
    json["date"] = rj::isoText(date).toStdString();
    json["status"] = attendanceStatusName(status).toStdString();
    json["classId"] = rj::textValue(classId);
    json["sectionId"] = rj::textValue(sectionId);
    json["notes"] = rj::textValue(notes);
    json["createdAt"] = rj::isoValue(createdAt);
    json["updatedAt"] = rj::isoValue(updatedAt);
    return json;
}

// Reads the keys toJson writes. An unknown status throws out of here instead of becoming a
// default, so callers must be ready to catch it, as HybridAttendanceRepository::localRecords does.
AttendanceRecord AttendanceRecord::fromJson(const Json &json)
{
    AttendanceRecord record;
    record.id = rj::requiredText(json, "id");
    record.schoolId = rj::requiredText(json, "schoolId");
    record.targetId = rj::requiredText(json, "targetId");
    record.targetType = rj::requiredText(json, "targetType");
    record.date = rj::requiredDateTime(json, "date");
    record.status = attendanceStatusFromName(rj::requiredText(json, "status"));
    record.classId = rj::optionalText(json, "classId");
    record.sectionId = rj::optionalText(json, "sectionId");
    record.notes = rj::optionalText(json, "notes");
    record.createdAt = rj::optionalDateTime(json, "createdAt");
    record.updatedAt = rj::optionalDateTime(json, "updatedAt");
    return record;
}

QString AttendanceRecord::dateKey() const
{
    return rj::dateKey(date);
}

// Built only from school, kind, person and day, so two devices marking the same day offline arrive
// at the same id: school s1, teacher t9 gives "att_s1_teacher_t9_" followed by the day key.
// Changing the parts or their order would give later marks a different id from stored ones.
QString AttendanceRecord::dayRecordId() const
{
    return QStringList {QStringLiteral("att"), schoolId, targetType, targetId, dateKey()}.join(QLatin1Char('_'));
}

QString AttendanceQueryParams::toString() const
{
    return QStringLiteral("AttendanceQueryParams(schoolId: %1, targetType: %2, classId: %3, sectionId: %4, date: %5, "
                          "startDate: %6, endDate: %7, targetId: %8)")
        .arg(attendanceShow(schoolId), targetType, attendanceShow(classId), attendanceShow(sectionId),
             attendanceShow(date), attendanceShow(startDate), attendanceShow(endDate), attendanceShow(targetId));
}

// Six fields in fixed positions; an unset one stays as an empty field, so a class c1 and a section
// c1 give different keys. The time of day drops out through dateKey, and the school is trimmed
// just as localRecords trims it.
QString AttendanceQueryParams::cacheKey() const
{
    const QChar separator(0x1f);
    return QStringList {schoolId.value_or(QString()).trimmed(), targetType, classId.value_or(QString()),
                        sectionId.value_or(QString()), targetId.value_or(QString()),
                        date ? rj::dateKey(*date) : QString()}
        .join(separator);
}

// An empty filter lets everything through, while a given class or section also rejects records
// that have none. The school is not compared here, so callers select by it beforehand.
bool AttendanceQueryParams::matches(const AttendanceRecord &record) const
{
    if (!targetType.isEmpty() && record.targetType != targetType) {
        return false;
    }
    if (attendanceGiven(classId) && record.classId != classId) {
        return false;
    }
    if (attendanceGiven(sectionId) && record.sectionId != sectionId) {
        return false;
    }
    if (attendanceGiven(targetId) && record.targetId != *targetId) {
        return false;
    }
    return !date || record.date.date() == date->date();
}

} // namespace veltra::attendance
