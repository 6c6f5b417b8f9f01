/*
 * Wires the events feature to the provider container. The repository is built for the current
 * school and user, and both lists watch it, so a change of either rebuilds the repository and then
 * reloads the lists. The query parameters live in a notifier of their own, which only the event
 * list watches.
 */
#include "features/events_calendar/presentation/events_calendar_providers.h"

#include "core/session/app_user.h"
#include "features/events_calendar/data/events_calendar_repository_impl.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/presentation/structure_providers.h"

namespace veltra::events_calendar {

using providers::Ref;
using providers::valueOrThrow;

const providers::Provider<std::shared_ptr<EventsCalendarRepository>> eventsCalendarRepositoryProvider {
    "eventsCalendarRepositoryProvider", [](Ref &ref) -> std::shared_ptr<EventsCalendarRepository> {
        const auto user = ref.watch(structure::structureSignedInUserProvider);
        // A missing school or user becomes an empty id, so a repository exists even while nobody
        // is signed in.
        return std::make_shared<EventsCalendarRepositoryImpl>(
            ref.watch(saas::firebaseFirestoreInstanceProvider),
            ref.watch(structure::structureSchoolIdProvider).value_or(QString()), user ? user->uid : QString());
    }};

const providers::StateNotifierProvider<EventQueryParamsNotifier, EventQueryParams> eventQueryParamsProvider {
    "eventQueryParamsProvider", [](Ref &) { return std::make_unique<EventQueryParamsNotifier>(); }};

const providers::FutureProvider<std::vector<SchoolEvent>> eventListProvider {
    "eventListProvider", [](Ref ref) -> QCoro::Task<std::vector<SchoolEvent>> {
        const auto repository = ref.watch(eventsCalendarRepositoryProvider);
        // Watched, not just read, so a change of the parameters starts a new load.
        const EventQueryParams params = ref.watch(eventQueryParamsProvider);
        // A Failure leaves the coroutine as an exception, which is how the provider comes to its
        // error state.
        co_return valueOrThrow(co_await repository->getEvents(params));
    }};

const providers::FutureProvider<std::vector<NotificationMessage>> notificationListProvider {
    "notificationListProvider", [](Ref ref) -> QCoro::Task<std::vector<NotificationMessage>> {
        const auto repository = ref.watch(eventsCalendarRepositoryProvider);
        co_return valueOrThrow(co_await repository->getNotifications());
    }};

} // namespace veltra::events_calendar
