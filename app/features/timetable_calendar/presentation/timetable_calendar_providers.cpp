/*
 * Joins the timetable repository to the providers that the timetable screens read. The event,
 * class and teacher queries watch the repository provider, which in turn watches the document
 * store and the school id, so a change of either reaches the queries. Each query awaits the
 * repository and unwraps its result with valueOrThrow, which turns a failure into the provider's
 * error.
 */
#include "features/timetable_calendar/presentation/timetable_calendar_providers.h"

#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/timetable_calendar/data/timetable_calendar_repository_impl.h"
#include "features/users/data/person_account_link.h"

#include <QDebug>

namespace veltra::timetable_calendar {

using providers::Ref;
using providers::valueOrThrow;

const providers::Provider<std::shared_ptr<TimetableCalendarRepository>> timetableCalendarRepositoryProvider {
    "timetableCalendarRepositoryProvider", [](Ref &ref) -> std::shared_ptr<TimetableCalendarRepository> {
        // Without a known school the repository is still built, with an empty school id.
        return std::make_shared<TimetableCalendarRepositoryImpl>(
            ref.watch(saas::firebaseFirestoreInstanceProvider),
            ref.watch(structure::structureSchoolIdProvider).value_or(QString()));
    }};

// Turns an exception from the school lookup into a logged warning and no value. generateWeek then
// reports that no school is selected instead of having to catch the error itself.
const providers::Provider<std::optional<QString>> timetableBuilderSchoolIdProvider {
    "timetableBuilderSchoolIdProvider", [](Ref &ref) -> std::optional<QString> {
        try {
            return ref.watch(auth::effectiveSchoolIdProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[timetableBuilderSchoolId] ") + QString::fromUtf8(error.what());
            return std::nullopt;
        }
    }};

const providers::FutureProvider<std::vector<AcademicEvent>> academicEventsProvider {
    "academicEventsProvider", [](Ref ref) -> QCoro::Task<std::vector<AcademicEvent>> {
        const auto repository = ref.watch(timetableCalendarRepositoryProvider);
        co_return valueOrThrow(co_await repository->getEvents());
    }};

// The key's order is class first, section second. Both are QStrings, so the compiler will not
// notice a swap.
const providers::ProviderFamily<providers::FutureProvider<std::vector<TimetablePeriod>>, std::pair<QString, QString>>
    classTimetableProvider = providers::FutureProvider<std::vector<TimetablePeriod>>::family<std::pair<QString, QString>>(
        "classTimetableProvider",
        [](Ref ref, std::pair<QString, QString> key) -> QCoro::Task<std::vector<TimetablePeriod>> {
            const auto repository = ref.watch(timetableCalendarRepositoryProvider);
            co_return valueOrThrow(co_await repository->getClassTimetable(key.first, key.second));
        });

const providers::ProviderFamily<providers::FutureProvider<std::vector<TimetablePeriod>>, QString> teacherTimetableProvider =
    providers::FutureProvider<std::vector<TimetablePeriod>>::family<QString>(
        "teacherTimetableProvider", [](Ref ref, QString teacherId) -> QCoro::Task<std::vector<TimetablePeriod>> {
            const auto repository = ref.watch(timetableCalendarRepositoryProvider);
            co_return valueOrThrow(co_await repository->getTeacherTimetable(teacherId));
        });

const providers::FutureProvider<std::vector<TimetablePeriod>> signedInTeacherTimetableProvider
    = providers::FutureProvider<std::vector<TimetablePeriod>>::autoDispose(
        "signedInTeacherTimetableProvider", [](Ref ref) -> QCoro::Task<std::vector<TimetablePeriod>> {
            // The three watches stand before the early return and the first co_await, so the same
            // dependencies are registered with or without a signed-in user.
            const auto user = ref.watch(structure::structureSignedInUserProvider);
            const auto repository = ref.watch(timetableCalendarRepositoryProvider);
            const auto documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
            // No user means an empty timetable and not an error.
            if (!user || user->uid.isEmpty()) {
                co_return std::vector<TimetablePeriod> {};
            }
            // Periods name a teacher record, which may have another id than the account, so the
            // uid is first resolved to that record and the timetable is then asked for by the
            // record's id.
            const QString teacherId = co_await users::PersonAccountLink(documents).recordOfAccount(
                user->uid, users::PersonAccountLink::Kind::teacher);
            co_return valueOrThrow(co_await repository->getTeacherTimetable(teacherId));
        });

} // namespace veltra::timetable_calendar
