/*
 * Renders events and notifications as text that names each field beside its value.
 */
#include "features/events_calendar/domain/events_records.h"

namespace veltra::events_calendar {

namespace {

QString eventsRecordDate(const QDateTime &value)
{
    // An invalid date would otherwise come out as an empty string, which reads like a missing
    // argument.
    return value.isValid() ? value.toString(Qt::ISODateWithMs) : QStringLiteral("null");
}

} // namespace

QString SchoolEvent::toString() const
{
    // The multi-argument arg() fills all places in one pass, so a "%1" inside a title stays as
    // typed.
    return QStringLiteral("SchoolEvent(id: %1, title: %2, type: %3, startDate: %4, endDate: %5, description: %6)")
        .arg(id, title, type, eventsRecordDate(startDate), eventsRecordDate(endDate), description);
}

QString NotificationMessage::toString() const
{
    return QStringLiteral("NotificationMessage(id: %1, title: %2, body: %3, type: %4, timestamp: %5, isRead: %6)")
        .arg(id, title, body, type, eventsRecordDate(timestamp), isRead ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace veltra::events_calendar
