#pragma once

#include "core/services/communication/communication_enums.h"
#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace veltra::platform {
struct DocumentSnapshot;
}

namespace veltra::communication {

// The date rule of the outbound records: absent or null reads as absent; a cloud time stamp as its time;
// any other value as text parsed as ISO-8601 (absent when it does not parse).
std::optional<Timestamp> readDate(const Json &value);

// One message to deliver on one channel.
struct OutboundMessage
{
    std::optional<QString> id;
    CommunicationChannel channel = CommunicationChannel::fcm;
    CommunicationCategory category = CommunicationCategory::general;
    QString title;
    QString body;
    std::optional<QString> schoolId;
    std::optional<QString> userId;
    std::optional<QString> recipientAddress;
    std::optional<QString> recipientName;
    std::optional<CommunicationAudience> audience;
    std::optional<QString> templateId;
    // Template variables: an object of texts.
    Json variables = Json::object();
    // Extra payload: an object of any values.
    Json data = Json::object();
    int priority = 0;
    int maxRetries = 3;

    Json toJson() const;
    static OutboundMessage fromJson(const Json &json);

    bool operator==(const OutboundMessage &) const = default;
};

// One document of the collection "communication_queue".
struct QueuedMessage
{
    QString id;
    OutboundMessage message;
    DeliveryStatus status = DeliveryStatus::queued;
    Timestamp createdAt;
    int attempts = 0;
    std::optional<QString> lastError;
    std::optional<Timestamp> nextRetryAt;
    std::optional<Timestamp> sentAt;
    std::optional<QString> providerMessageId;
    // The account that queued it ("createdBy"): the processor sends only items whose creator manages the
    // school's messages.
    std::optional<QString> createdBy;

    Json toFirestore() const;
    static QueuedMessage fromFirestore(const platform::DocumentSnapshot &document);
};

// One document of the collection "communication_logs".
struct CommunicationLog
{
    QString id;
    CommunicationChannel channel = CommunicationChannel::fcm;
    CommunicationCategory category = CommunicationCategory::general;
    DeliveryStatus status = DeliveryStatus::sent;
    QString title;
    QString body;
    Timestamp createdAt;
    std::optional<QString> schoolId;
    std::optional<QString> userId;
    std::optional<QString> recipientAddress;
    std::optional<QString> recipientName;
    std::optional<QString> providerMessageId;
    std::optional<QString> error;
    int attempts = 1;
    Json metadata = Json::object();
    // The account that delivered it and wrote the entry ("createdBy").
    std::optional<QString> createdBy;

    Json toFirestore() const;
    static CommunicationLog fromFirestore(const platform::DocumentSnapshot &document);
};

// The outcome of one send on one channel. Channel services never throw: every outcome is one of these.
struct SendResult
{
    bool success = false;
    std::optional<QString> providerMessageId;
    std::optional<QString> error;
    bool simulated = false;

    static SendResult ok(std::optional<QString> providerMessageId = std::nullopt, bool simulated = false)
    {
        return SendResult {true, std::move(providerMessageId), std::nullopt, simulated};
    }
    static SendResult fail(QString error) { return SendResult {false, std::nullopt, std::move(error), false}; }
};

// What a delivery-log view asks for.
struct CommunicationLogFilter
{
    std::optional<CommunicationChannel> channel;
    std::optional<DeliveryStatus> status;
    std::optional<QString> schoolId;
    std::optional<QString> search;
    int limit = 100;

    bool operator==(const CommunicationLogFilter &) const = default;
    bool operator<(const CommunicationLogFilter &other) const;
    // Whether an entry passes the channel, status and search parts of the filter.
    bool matches(const CommunicationLog &log) const;
};

} // namespace veltra::communication
