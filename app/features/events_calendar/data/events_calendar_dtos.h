#pragma once

#include "features/events_calendar/domain/events_records.h"
#include "veltra/foundation/json.h"

namespace veltra::events_calendar {

// An event: "id", "title", "type", "description" texts and "startDate", "endDate" as ISO-8601 text (read
// strictly); anything missing or of another kind fails the conversion.
struct SchoolEventDto
{
    SchoolEvent value;

    static Result<SchoolEventDto> fromJson(const Json &json);
    SchoolEvent toDomain() const { return value; }
};

// A notification as any writer of the shared collection stores it: each field under either key of its pair
// ("body"/"message", "type"/"notificationType", "timestamp"/"createdAt", "isRead"/"read"); a time as ISO-8601
// text or a cloud time stamp. A missing text reads as empty (the type as "Info"), a missing time as the
// epoch, a missing flag as unread: no stored notification fails the list.
struct NotificationMessageDto
{
    NotificationMessage value;

    static Result<NotificationMessageDto> fromJson(const Json &json);
    NotificationMessage toDomain() const { return value; }
};

} // namespace veltra::events_calendar
