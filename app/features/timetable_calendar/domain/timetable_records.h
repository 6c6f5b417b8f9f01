#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <vector>

// The weekly timetable of classes and teachers and the school's academic calendar.
namespace veltra::timetable_calendar {

namespace collections {
inline constexpr auto kTimetablePeriods = "timetable_periods";
inline constexpr auto kAcademicEvents = "academic_events";
} // namespace collections

struct TimetablePeriod
{
    QString id;
    QString classId;
    QString sectionId;
    QString subjectId;
    QString teacherId;
    QString roomNumber;
    // An English weekday name ("Monday").
    QString dayOfWeek;
    QString startTime;
    QString endTime;

    bool operator==(const TimetablePeriod &) const = default;
    QString toString() const;
};

struct AcademicEvent
{
    QString id;
    QString title;
    QString type;
    QDateTime startDate;
    QDateTime endDate;
    QString description;
    QStringList applicableClasses;

    bool operator==(const AcademicEvent &) const = default;
    QString toString() const;
};

// The days and periods of the builder's week.
inline constexpr const char *kTimetableDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
inline constexpr int kTimetablePeriodsPerDay = 6;

// The weekday name of a stored day: a name as it is, a number 1 (Monday) to 7 (Sunday) as its name; empty
// for anything else.
QString timetableDayName(const Json &value);

// Reads a stored period in any of the shapes written to "timetable_periods": the nine period keys as texts,
// the builder's "day" / "period" / "subject" / "room", and the demo shape with a numeric "dayOfWeek" and
// "periodNumber". The id is the document id; a missing text reads as empty. Never fails.
TimetablePeriod timetablePeriodFromDocument(const QString &documentId, const Json &data);
// The slot key of a stored period, "<day>_<period number>" ("Monday_1"); empty when it names no slot.
QString timetableSlotKey(const Json &data);

// Reads, failing on anything else, an academic event: "id", "title", "type", "description" texts,
// "startDate" / "endDate" ISO-8601 texts and the optional "applicableClasses" list of texts.
Result<AcademicEvent> academicEventFromJson(const Json &json);

struct TimetableUnit
{
    bool operator==(const TimetableUnit &) const = default;
};

// Reads of one school's timetable and calendar; every call answers a Failure or the value.
class TimetableCalendarRepository
{
public:
    virtual ~TimetableCalendarRepository() = default;
    virtual QCoro::Task<Result<std::vector<AcademicEvent>>> getEvents() = 0;
    virtual QCoro::Task<Result<std::vector<TimetablePeriod>>> getClassTimetable(QString classId, QString sectionId) = 0;
    virtual QCoro::Task<Result<std::vector<TimetablePeriod>>> getTeacherTimetable(QString teacherId) = 0;
};

} // namespace veltra::timetable_calendar
