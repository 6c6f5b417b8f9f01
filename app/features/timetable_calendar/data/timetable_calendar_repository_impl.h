#pragma once

#include "features/timetable_calendar/domain/timetable_records.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::timetable_calendar {

// The timetable periods and academic events of one school. With an empty school id every call fails.
class TimetableCalendarRepositoryImpl : public TimetableCalendarRepository
{
public:
    TimetableCalendarRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    QCoro::Task<Result<std::vector<AcademicEvent>>> getEvents() override;
    QCoro::Task<Result<std::vector<TimetablePeriod>>> getClassTimetable(QString classId, QString sectionId) override;
    QCoro::Task<Result<std::vector<TimetablePeriod>>> getTeacherTimetable(QString teacherId) override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

// What one generation of a teacher's week did.
struct TimetableWeekResult
{
    int created = 0;
    // "Monday P1 — teacher already allocated", in slot order.
    QStringList conflicts;
};

// What the builder generates: a teacher's week (six days, six periods) for one class section.
struct TimetableWeekRequest
{
    QString schoolId;
    QString classId;
    QString sectionId;
    QString teacherId;
    // Trimmed by the generator; an empty subject becomes "Period " and the number.
    QString subject;
    QString room;
};

// Writes, in one batch, a period for every slot of the week that neither the teacher nor the class section
// holds yet, each with the builder's keys ("day", "period", "subject", "room", "createdAt") and the nine
// period keys (empty times); commits only when at least one period was added.
QCoro::Task<Result<TimetableWeekResult>> generateTimetableWeek(std::shared_ptr<platform::DocumentStore> documents,
                                                               TimetableWeekRequest request);

} // namespace veltra::timetable_calendar
