#include "features/events_calendar/data/events_calendar_dtos.h"

#include "features/academics/data/academic_dtos.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

namespace veltra::events_calendar {

namespace {

Result<QDateTime> eventsDtoDate(const Json &json, const char *key)
{
    const auto found = json.find(key);
    const auto parsed = found == json.end() ? std::nullopt : academics::academicParseIso(*found);
    if (!parsed) {
        return fail(academics::academicDtoError(key, "is missing or not an ISO-8601 date"));
    }
    return *parsed;
}

// The first of the keys that holds a value (not null).
const Json *eventsDtoFirst(const Json &json, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto found = json.find(key);
        if (found != json.end() && !found->is_null()) {
            return &*found;
        }
    }
    return nullptr;
}

QString eventsDtoLooseText(const Json &json, std::initializer_list<const char *> keys, const QString &fallback)
{
    const Json *value = eventsDtoFirst(json, keys);
    if (!value) {
        return fallback;
    }
    if (value->is_string()) {
        return QString::fromStdString(value->get<std::string>());
    }
    if (value->is_number() || value->is_boolean()) {
        return QString::fromStdString(value->dump());
    }
    return fallback;
}

QDateTime eventsDtoLooseDate(const Json &json, std::initializer_list<const char *> keys)
{
    const Json *value = eventsDtoFirst(json, keys);
    if (value) {
        if (const auto stamp = platform::cloud::asTimestamp(*value)) {
            return stamp->toDateTime();
        }
        if (const auto parsed = academics::academicParseIso(*value)) {
            return *parsed;
        }
        if (value->is_number_integer()) {
            const qint64 number = value->get<qint64>();
            // Milliseconds or seconds since the epoch.
            return number > 1000000000000LL ? QDateTime::fromMSecsSinceEpoch(number)
                                             : QDateTime::fromSecsSinceEpoch(number);
        }
    }
    return QDateTime::fromMSecsSinceEpoch(0);
}

} // namespace

Result<SchoolEventDto> SchoolEventDto::fromJson(const Json &json)
{
    if (!json.is_object()) {
        return fail(ServerFailure(QStringLiteral("FormatException: an event is not a map")));
    }
    auto id = academics::academicDtoText(json, "id");
    auto title = academics::academicDtoText(json, "title");
    auto type = academics::academicDtoText(json, "type");
    auto start = eventsDtoDate(json, "startDate");
    auto end = eventsDtoDate(json, "endDate");
    auto description = academics::academicDtoText(json, "description");
    for (const Failure *error : {id ? nullptr : &id.error(), title ? nullptr : &title.error(),
                                 type ? nullptr : &type.error(), start ? nullptr : &start.error(),
                                 end ? nullptr : &end.error(), description ? nullptr : &description.error()}) {
        if (error) {
            return fail(*error);
        }
    }
    return SchoolEventDto {SchoolEvent {*id, *title, *type, *start, *end, *description}};
}

Result<NotificationMessageDto> NotificationMessageDto::fromJson(const Json &json)
{
    if (!json.is_object()) {
        return fail(ServerFailure(QStringLiteral("FormatException: a notification is not a map")));
    }
    NotificationMessage message;
    message.id = eventsDtoLooseText(json, {"id"}, QString());
    message.title = eventsDtoLooseText(json, {"title"}, QString());
    message.body = eventsDtoLooseText(json, {"body", "message"}, QString());
    message.type = eventsDtoLooseText(json, {"type", "notificationType"}, QStringLiteral("Info"));
    message.timestamp = eventsDtoLooseDate(json, {"timestamp", "createdAt"});
    const Json *read = eventsDtoFirst(json, {"isRead", "read"});
    message.isRead = read && read->is_boolean() && read->get<bool>();
    return NotificationMessageDto {message};
}

} // namespace veltra::events_calendar
