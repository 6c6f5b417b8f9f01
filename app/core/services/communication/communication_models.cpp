#include "core/services/communication/communication_models.h"

#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <tuple>

namespace veltra::communication {

namespace {

Json commsText(const QString &text)
{
    return Json(text.toStdString());
}

QString commsValueText(const Json &value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_null()) {
        return QStringLiteral("null");
    }
    return QString::fromStdString(value.dump());
}

std::optional<QString> commsOptionalText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    return commsValueText(*it);
}

QString commsTextOr(const Json &object, const char *key, const QString &fallback = {})
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    return commsValueText(*it);
}

int commsTruncatedInt(const Json &object, const char *key, int fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return fallback;
    }
    if (it->is_number_float()) {
        return int(it->get<double>());
    }
    return int(it->get<qint64>());
}

void commsPutOptional(Json &json, const char *key, const std::optional<QString> &value)
{
    if (value) {
        json[key] = commsText(*value);
    }
}

Timestamp commsNow()
{
    return Timestamp::fromMicros(Clock::instance().nowMicros());
}

Json commsObjectOrEmpty(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : Json::object();
}

} // namespace

std::optional<Timestamp> readDate(const Json &value)
{
    if (value.is_null()) {
        return std::nullopt;
    }
    if (const auto stamp = platform::cloud::asTimestamp(value)) {
        return stamp;
    }
    return Timestamp::parseIso(commsValueText(value));
}

Json OutboundMessage::toJson() const
{
    Json json = Json::object();
    commsPutOptional(json, "id", id);
    json["channel"] = commsText(channelName(channel));
    json["category"] = commsText(categoryName(category));
    json["title"] = commsText(title);
    json["body"] = commsText(body);
    commsPutOptional(json, "schoolId", schoolId);
    commsPutOptional(json, "userId", userId);
    commsPutOptional(json, "recipientAddress", recipientAddress);
    commsPutOptional(json, "recipientName", recipientName);
    if (audience) {
        json["audience"] = commsText(audienceName(*audience));
    }
    commsPutOptional(json, "templateId", templateId);
    json["variables"] = variables.is_object() ? variables : Json::object();
    json["data"] = data.is_object() ? data : Json::object();
    json["priority"] = priority;
    json["maxRetries"] = maxRetries;
    return json;
}

OutboundMessage OutboundMessage::fromJson(const Json &json)
{
    const Json source = json.is_object() ? json : Json::object();
    OutboundMessage message;
    message.id = commsOptionalText(source, "id");
    message.channel
        = channelFromName(commsTextOr(source, "channel", QStringLiteral("fcm"))).value_or(CommunicationChannel::fcm);
    message.category = CommunicationCategoryX::fromString(commsTextOr(source, "category", QStringLiteral("general")));
    message.title = commsTextOr(source, "title");
    message.body = commsTextOr(source, "body");
    message.schoolId = commsOptionalText(source, "schoolId");
    message.userId = commsOptionalText(source, "userId");
    message.recipientAddress = commsOptionalText(source, "recipientAddress");
    message.recipientName = commsOptionalText(source, "recipientName");
    if (const auto audience = commsOptionalText(source, "audience")) {
        message.audience = CommunicationAudienceX::fromString(*audience);
    }
    message.templateId = commsOptionalText(source, "templateId");
    message.variables = Json::object();
    const Json variables = commsObjectOrEmpty(source, "variables");
    for (const auto &[key, value] : variables.items()) {
        message.variables[key] = commsText(commsValueText(value));
    }
    message.data = commsObjectOrEmpty(source, "data");
    message.priority = commsTruncatedInt(source, "priority", 0);
    message.maxRetries = commsTruncatedInt(source, "maxRetries", 3);
    return message;
}

Json QueuedMessage::toFirestore() const
{
    Json json = Json::object();
    json["message"] = message.toJson();
    json["status"] = commsText(statusName(status));
    json["createdAt"] = platform::cloud::timestampValue(createdAt);
    json["attempts"] = attempts;
    commsPutOptional(json, "lastError", lastError);
    if (nextRetryAt) {
        json["nextRetryAt"] = platform::cloud::timestampValue(*nextRetryAt);
    }
    if (sentAt) {
        json["sentAt"] = platform::cloud::timestampValue(*sentAt);
    }
    commsPutOptional(json, "providerMessageId", providerMessageId);
    commsPutOptional(json, "schoolId", message.schoolId);
    commsPutOptional(json, "createdBy", createdBy);
    json["channel"] = commsText(channelName(message.channel));
    json["category"] = commsText(categoryName(message.category));
    return json;
}

QueuedMessage QueuedMessage::fromFirestore(const platform::DocumentSnapshot &document)
{
    const Json data = document.data.is_object() ? document.data : Json::object();
    QueuedMessage queued;
    queued.id = document.id;
    Json messageJson = commsObjectOrEmpty(data, "message");
    messageJson["id"] = commsText(document.id);
    queued.message = OutboundMessage::fromJson(messageJson);
    queued.status = statusFromName(commsTextOr(data, "status")).value_or(DeliveryStatus::queued);
    const auto created = data.find("createdAt");
    queued.createdAt = (created != data.end() ? readDate(*created) : std::nullopt).value_or(commsNow());
    queued.attempts = commsTruncatedInt(data, "attempts", 0);
    queued.lastError = commsOptionalText(data, "lastError");
    if (const auto it = data.find("nextRetryAt"); it != data.end()) {
        queued.nextRetryAt = readDate(*it);
    }
    if (const auto it = data.find("sentAt"); it != data.end()) {
        queued.sentAt = readDate(*it);
    }
    queued.providerMessageId = commsOptionalText(data, "providerMessageId");
    queued.createdBy = commsOptionalText(data, "createdBy");
    return queued;
}

Json CommunicationLog::toFirestore() const
{
    Json json = Json::object();
    json["channel"] = commsText(channelName(channel));
    json["category"] = commsText(categoryName(category));
    json["status"] = commsText(statusName(status));
    json["title"] = commsText(title);
    json["body"] = commsText(body);
    json["createdAt"] = platform::cloud::timestampValue(createdAt);
    commsPutOptional(json, "schoolId", schoolId);
    commsPutOptional(json, "userId", userId);
    commsPutOptional(json, "recipientAddress", recipientAddress);
    commsPutOptional(json, "recipientName", recipientName);
    commsPutOptional(json, "providerMessageId", providerMessageId);
    commsPutOptional(json, "error", error);
    json["attempts"] = attempts;
    json["metadata"] = metadata.is_object() ? metadata : Json::object();
    commsPutOptional(json, "createdBy", createdBy);
    return json;
}

CommunicationLog CommunicationLog::fromFirestore(const platform::DocumentSnapshot &document)
{
    const Json data = document.data.is_object() ? document.data : Json::object();
    CommunicationLog log;
    log.id = document.id;
    log.channel = channelFromName(commsTextOr(data, "channel")).value_or(CommunicationChannel::fcm);
    log.category = CommunicationCategoryX::fromString(commsTextOr(data, "category", QStringLiteral("general")));
    log.status = statusFromName(commsTextOr(data, "status")).value_or(DeliveryStatus::sent);
    log.title = commsTextOr(data, "title");
    log.body = commsTextOr(data, "body");
    const auto created = data.find("createdAt");
    log.createdAt = (created != data.end() ? readDate(*created) : std::nullopt).value_or(commsNow());
    log.schoolId = commsOptionalText(data, "schoolId");
    log.userId = commsOptionalText(data, "userId");
    log.recipientAddress = commsOptionalText(data, "recipientAddress");
    log.recipientName = commsOptionalText(data, "recipientName");
    log.providerMessageId = commsOptionalText(data, "providerMessageId");
    log.error = commsOptionalText(data, "error");
    log.attempts = commsTruncatedInt(data, "attempts", 1);
    log.metadata = commsObjectOrEmpty(data, "metadata");
    log.createdBy = commsOptionalText(data, "createdBy");
    return log;
}

bool CommunicationLogFilter::operator<(const CommunicationLogFilter &other) const
{
    return std::tie(channel, status, schoolId, search, limit)
        < std::tie(other.channel, other.status, other.schoolId, other.search, other.limit);
}

bool CommunicationLogFilter::matches(const CommunicationLog &log) const
{
    if (channel && log.channel != *channel) {
        return false;
    }
    if (status && log.status != *status) {
        return false;
    }
    const QString needle = search.value_or(QString()).trimmed().toLower();
    if (needle.isEmpty()) {
        return true;
    }
    return log.title.toLower().contains(needle) || log.body.toLower().contains(needle)
        || log.recipientAddress.value_or(QString()).toLower().contains(needle);
}

} // namespace veltra::communication
