#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_notifier_provider.h"
#include "features/events_calendar/domain/events_records.h"

#include <memory>
#include <vector>

namespace veltra::events_calendar {

// The repository of the signed-in user's own school and of that user.
extern const providers::Provider<std::shared_ptr<EventsCalendarRepository>> eventsCalendarRepositoryProvider;

class EventQueryParamsNotifier : public providers::StateNotifier<EventQueryParams>
{
public:
    EventQueryParamsNotifier()
        : StateNotifier(EventQueryParams {})
    {
    }
};
extern const providers::StateNotifierProvider<EventQueryParamsNotifier, EventQueryParams> eventQueryParamsProvider;

// The school's events; a Failure is the error.
extern const providers::FutureProvider<std::vector<SchoolEvent>> eventListProvider;
// The user's and the school-wide notifications; a Failure is the error.
extern const providers::FutureProvider<std::vector<NotificationMessage>> notificationListProvider;

} // namespace veltra::events_calendar
