#pragma once

#include "core/providers/stream.h"
#include "core/services/communication/communication_models.h"
#include "veltra/foundation/failure.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::communication {

class CommunicationConfigRepository;
class CommunicationLogRepository;
class FcmService;
class WhatsAppService;
class EmailService;
class SmsService;
class PushTopicSender;

struct CommunicationQueueDeps
{
    std::shared_ptr<platform::DocumentStore> documents;
    std::shared_ptr<CommunicationConfigRepository> config;
    std::shared_ptr<CommunicationLogRepository> logs;
    std::shared_ptr<FcmService> fcm;
    std::shared_ptr<WhatsAppService> whatsapp;
    std::shared_ptr<EmailService> email;
    std::shared_ptr<SmsService> sms;
    // Delivers push messages without a user to the school's topic; without it they fail.
    std::shared_ptr<PushTopicSender> topics;
    // The signed-in account, written as the creator ("createdBy") of every item this program queues.
    std::function<QString()> caller;
};

// The durable outbound queue ("communication_queue"): one document per message, processed on request.
// Processing claims an item in a transaction first, so that two callers (in this program or another
// sharing the back end) never send one item twice; a claim left for kStaleClaim is taken over, and a
// processor whose claim was taken over leaves the item's outcome to the new holder. Before a send the
// processor re-reads the item's creator: an item whose creator does not manage the school's messages
// (AccessRules::mayManageCommunications) is cancelled with kCreatorRefused, never sent.
class CommunicationQueueService
{
public:
    static constexpr const char *kCollection = "communication_queue";
    static constexpr int kDueBatch = 20;
    static constexpr int kWatchLimit = 50;
    static constexpr std::chrono::minutes kStaleClaim {5};
    static constexpr const char *kCreatorRefused =
        "Cancelled: the account that queued it does not manage this school's messages";
    static constexpr const char *kRetryRefused = "Only a failed or retrying message is sent again; this one is %1";

    explicit CommunicationQueueService(CommunicationQueueDeps deps);

    QCoro::Task<Result<QString>> enqueue(OutboundMessage message);
    // The 50 newest items of the school; of every school without one.
    providers::Stream<QList<QueuedMessage>> watchQueue(std::optional<QString> schoolId);
    // Claims and sends one item (in any state but a live claim of another caller, which answers
    // "processing" untouched). "Queue item not found" for a missing one.
    QCoro::Task<Result<DeliveryStatus>> process(QString queueId);
    // Claims and sends the 20 oldest due items ("queued" or "retrying" whose retry time has come, or a
    // stale claim) of the school, one after another; without a school (the operator's program) only the
    // platform's own items, those of no school. Answers how many were processed; an error stops the run.
    QCoro::Task<Result<int>> processDue(std::optional<QString> schoolId);
    // Sends a queued, retrying or failed item again at once; an item another program is sending is left to
    // it; one already sent, delivered or cancelled is refused with `kRetryRefused` (its status filled in).
    QCoro::Task<Result<void>> retryNow(QString queueId);
    // One item as stored (its status and last error after a send); "Queue item not found" for a missing one.
    QCoro::Task<Result<QueuedMessage>> item(QString queueId);

private:
    enum class ClaimMode { due, any, retry };
    struct Claim;
    QCoro::Task<Result<Claim>> claim(QString queueId, ClaimMode mode);
    QCoro::Task<Result<DeliveryStatus>> runItem(QueuedMessage item, QString claimId);
    // The reason to cancel the item instead of sending it (its creator may not send the school's messages),
    // or none.
    QCoro::Task<Result<std::optional<QString>>> creatorRefusal(const QueuedMessage &item);
    // Writes the outcome of a send when the item still carries this program's claim; answers whether it did.
    QCoro::Task<Result<bool>> finish(QString path, QString claimId, Json fields);
    QCoro::Task<SendResult> send(OutboundMessage message, QString queueId);

    CommunicationQueueDeps m_deps;
};

// The topic of a push message without a user: "<prefix>_<school>", or "<prefix>_<school>_<role>" when the
// audience is one role. None without a school.
std::optional<QString> broadcastTopic(const QString &prefix, const std::optional<QString> &schoolId,
                                      const std::optional<CommunicationAudience> &audience);

} // namespace veltra::communication
