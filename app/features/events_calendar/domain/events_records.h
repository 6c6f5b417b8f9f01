#pragma once

#include "veltra/foundation/failure.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

// The school's events (read only here) and the notification centre's view of the school's in-app
// notifications.
namespace veltra::events_calendar {

namespace collections {
inline constexpr auto kEvents = "events";
inline constexpr auto kNotifications = "notifications";
} // namespace collections

struct SchoolEvent
{
    QString id;
    QString title;
    QString type;
    QDateTime startDate;
    QDateTime endDate;
    QString description;

    bool operator==(const SchoolEvent &) const = default;
    QString toString() const;
};

struct NotificationMessage
{
    QString id;
    QString title;
    QString body;
    QString type;
    QDateTime timestamp;
    bool isRead = false;

    bool operator==(const NotificationMessage &) const = default;
    QString toString() const;
};

// The event list's query; the repository does not apply it.
struct EventQueryParams
{
    std::optional<QString> searchQuery;
    int offset = 0;
    int limit = 20;

    bool operator==(const EventQueryParams &) const = default;
};

struct EventsUnit
{
    bool operator==(const EventsUnit &) const = default;
};

// Every call answers a Failure or the value; none throws.
class EventsCalendarRepository
{
public:
    virtual ~EventsCalendarRepository() = default;
    virtual QCoro::Task<Result<std::vector<SchoolEvent>>> getEvents(EventQueryParams params) = 0;
    // The school's notifications addressed to the signed-in user or to nobody (school-wide notices).
    virtual QCoro::Task<Result<std::vector<NotificationMessage>>> getNotifications() = 0;
    // Marks one of the user's own notifications read; any other is refused.
    virtual QCoro::Task<Result<EventsUnit>> markNotificationAsRead(QString id) = 0;
};

} // namespace veltra::events_calendar
