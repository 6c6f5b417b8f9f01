#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "features/timetable_calendar/domain/timetable_records.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltra::timetable_calendar {

// The repository of the signed-in user's own school.
extern const providers::Provider<std::shared_ptr<TimetableCalendarRepository>> timetableCalendarRepositoryProvider;
// The school the builder writes for: the effective school (a super administrator's preview), else the user's.
extern const providers::Provider<std::optional<QString>> timetableBuilderSchoolIdProvider;

extern const providers::FutureProvider<std::vector<AcademicEvent>> academicEventsProvider;
// Keyed by (class id, section id).
extern const providers::ProviderFamily<providers::FutureProvider<std::vector<TimetablePeriod>>, std::pair<QString, QString>>
    classTimetableProvider;
// Keyed by teacher id.
extern const providers::ProviderFamily<providers::FutureProvider<std::vector<TimetablePeriod>>, QString>
    teacherTimetableProvider;
// The periods of the signed-in teacher: those naming her teacher record (the record her account names, else
// the one under her account's id), whoever made the record first.
extern const providers::FutureProvider<std::vector<TimetablePeriod>> signedInTeacherTimetableProvider;

} // namespace veltra::timetable_calendar
