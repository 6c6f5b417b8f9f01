/*
 * Turns a campaign into the JSON fields of a stored document and back. Writing and reading use the
 * same keys, and enum values travel as names, not numbers. The small helpers at the top treat a
 * missing key or a value of the wrong type as absent, so reading falls back to a default instead
 * of throwing on it. The campaign's id is not among the written fields; it is taken from the
 * document itself when reading.
 */
#include "core/services/communication/campaign_models.h"

#include "core/services/communication/communication_models.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <array>

namespace veltra::communication {

namespace {

// Indexed by the numeric value of CampaignStatus in both directions, so the order must follow the
// enumerators. These names are also what stored documents hold, so renaming one makes older
// documents read as draft.
constexpr std::array<const char *, 6> kCampaignStatusNames {"draft", "scheduled", "sending", "sent", "failed", "cancelled"};

// The fallback covers a missing key, a null and any non-string value, but not an empty string: a
// stored priority of "" stays "" and does not become "Normal".
QString campaignText(const Json &json, const char *key, const QString &fallback = {})
{
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

std::optional<QString> campaignOptionalText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? std::optional(QString::fromStdString(it->get<std::string>()))
                                               : std::nullopt;
}

// Entries that are not strings are kept as their JSON text, so the number 12 becomes "12". A value
// that is not an array, even a single string, gives an empty list.
QStringList campaignList(const Json &json, const char *key)
{
    QStringList list;
    const auto it = json.find(key);
    if (it != json.end() && it->is_array()) {
        for (const Json &entry : *it) {
            list.append(entry.is_string() ? QString::fromStdString(entry.get<std::string>())
                                          : QString::fromStdString(entry.dump()));
        }
    }
    return list;
}

Json campaignListJson(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &entry : list) {
        array.push_back(entry.toStdString());
    }
    return array;
}

// Nothing is returned both for a missing key and for a value that readDate cannot turn into a
// date.
std::optional<QDateTime> campaignDate(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end()) {
        return std::nullopt;
    }
    const auto stamp = readDate(*it);
    return stamp ? std::optional(stamp->toDateTime()) : std::nullopt;
}

} // namespace

QString campaignStatusName(CampaignStatus status)
{
    return QString::fromLatin1(kCampaignStatusNames[size_t(status)]);
}

// The comparison is exact and case-sensitive. Unknown or empty text, "Sent" included, gives draft.
CampaignStatus campaignStatusFromName(const QString &name)
{
    for (size_t i = 0; i < kCampaignStatusNames.size(); ++i) {
        if (name == QLatin1String(kCampaignStatusNames[i])) {
            return CampaignStatus(i);
        }
    }
    return CampaignStatus::draft;
}

Json CommunicationCampaign::toFirestore() const
{
    Json json = Json::object();
    json["title"] = title.toStdString();
    json["body"] = body.toStdString();
    json["category"] = categoryName(category).toStdString();
    Json names = Json::array();
    for (const CommunicationChannel channel : channels) {
        names.push_back(channelName(channel).toStdString());
    }
    json["channels"] = names;
    json["status"] = campaignStatusName(status).toStdString();
    json["createdAt"] = platform::cloud::timestampValue(Timestamp::fromDateTime(createdAt));
    // Optional fields are left out when unset, not written as null; reading maps the missing key
    // back to an unset value.
    if (schoolId) {
        json["schoolId"] = schoolId->toStdString();
    }
    json["priority"] = priority.toStdString();
    json["audienceRoles"] = campaignListJson(audienceRoles);
    json["departmentIds"] = campaignListJson(departmentIds);
    json["classIds"] = campaignListJson(classIds);
    json["sectionIds"] = campaignListJson(sectionIds);
    json["userIds"] = campaignListJson(userIds);
    if (scheduledAt) {
        json["scheduledAt"] = platform::cloud::timestampValue(Timestamp::fromDateTime(*scheduledAt));
    }
    if (recurringCron) {
        json["recurringCron"] = recurringCron->toStdString();
    }
    json["attachmentUrls"] = campaignListJson(attachmentUrls);
    if (createdBy) {
        json["createdBy"] = createdBy->toStdString();
    }
    if (sentAt) {
        json["sentAt"] = platform::cloud::timestampValue(Timestamp::fromDateTime(*sentAt));
    }
    // Anything but an object is replaced by an empty one, here and when reading, so both sides can
    // rely on stats being an object.
    json["stats"] = stats.is_object() ? stats : Json::object();
    return json;
}

CommunicationCampaign CommunicationCampaign::fromFirestore(const platform::DocumentSnapshot &document)
{
    // Data that is not an object is read as an empty one, which lets the lookups below take their
    // fallbacks.
    const Json data = document.data.is_object() ? document.data : Json::object();
    CommunicationCampaign c;
    c.id = document.id;
    c.title = campaignText(data, "title");
    c.body = campaignText(data, "body");
    c.category = CommunicationCategoryX::fromString(campaignText(data, "category", QStringLiteral("general")));
    for (const QString &name : campaignList(data, "channels")) {
        // A name without a matching channel is turned into fcm and not dropped, so the list keeps
        // its length; two such names give fcm twice.
        c.channels.append(channelFromName(name).value_or(CommunicationChannel::fcm));
    }
    c.status = campaignStatusFromName(campaignText(data, "status"));
    // Without a usable stored date the current time is used, so reading the same document again
    // later gives a different createdAt.
    c.createdAt = campaignDate(data, "createdAt").value_or(Clock::instance().now());
    c.schoolId = campaignOptionalText(data, "schoolId");
    c.priority = campaignText(data, "priority", QStringLiteral("Normal"));
    c.audienceRoles = campaignList(data, "audienceRoles");
    c.departmentIds = campaignList(data, "departmentIds");
    c.classIds = campaignList(data, "classIds");
    c.sectionIds = campaignList(data, "sectionIds");
    c.userIds = campaignList(data, "userIds");
    c.scheduledAt = campaignDate(data, "scheduledAt");
    c.recurringCron = campaignOptionalText(data, "recurringCron");
    c.attachmentUrls = campaignList(data, "attachmentUrls");
    c.createdBy = campaignOptionalText(data, "createdBy");
    c.sentAt = campaignDate(data, "sentAt");
    const auto stats = data.find("stats");
    c.stats = stats != data.end() && stats->is_object() ? *stats : Json::object();
    return c;
}

} // namespace veltra::communication
