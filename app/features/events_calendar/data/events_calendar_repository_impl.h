#pragma once

#include "features/events_calendar/domain/events_records.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::events_calendar {

// Events ("events") and notifications ("notifications") of one school, for one signed-in user. With an
// empty school id every call fails. Notifications listed are the school's ones addressed to the user
// ("userId") or to nobody (neither "userId" nor "email"); only the user's own can be marked read.
class EventsCalendarRepositoryImpl : public EventsCalendarRepository
{
public:
    EventsCalendarRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId, QString userId);

    QCoro::Task<Result<std::vector<SchoolEvent>>> getEvents(EventQueryParams params) override;
    QCoro::Task<Result<std::vector<NotificationMessage>>> getNotifications() override;
    QCoro::Task<Result<EventsUnit>> markNotificationAsRead(QString id) override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
    QString m_userId;
};

} // namespace veltra::events_calendar
