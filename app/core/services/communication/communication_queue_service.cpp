/*
 * Stores outbound messages as documents of a queue collection and delivers them over push,
 * WhatsApp, email or SMS. enqueue writes an item as queued; process, processDue and retryNow first
 * take an item through claim, which marks it processing under a fresh claim id in a store
 * transaction, and hand it to runItem when the claim is won. runItem checks the item's creator and
 * the channel's switch, calls send, and stores the outcome through finish, which writes only while
 * the document still holds that claim id. The queue document is the shared state: concurrent
 * processors coordinate through its status, claimId and claimedAt fields.
 */
#include "core/services/communication/communication_queue_service.h"

#include "core/services/communication/channel_services.h"
#include "core/services/communication/communication_config.h"
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/communication_log_repository.h"
#include "core/services/communication/fcm_service.h"
#include "core/services/communication/fcm_service_impl.h"
#include "core/services/communication/newest_records_stream.h"
#include "core/services/communication/push_topic_sender.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <exception>

namespace veltra::communication {

namespace {

// Failure text of the entry points when no document store was supplied; watchQueue hands it to its
// stream helper too.
const QString kQueueUnavailable = QStringLiteral("unavailable: the cloud back end is not initialised");

QString queuePath(const QString &id)
{
    return QString::fromLatin1(CommunicationQueueService::kCollection) + QLatin1Char('/') + id;
}

// Carries the result of a claim out of the transaction handler, which itself can only return
// success or an error. Neither flag set means the document is missing or not an object; found
// without claimed means the claim was refused and status tells why; item is filled only when
// claimed is set.
struct QueueClaimState
{
    bool found = false;
    bool claimed = false;
    // The stored status when the item was not claimed.
    QString status;
    // The item as it was read before the claim was written, so its attempts field does not yet
    // count the send about to happen.
    QueuedMessage item;
};

// The outcome of a send written only while the item still carries the claim it was sent under: a claim
// taken over as stale belongs to its new holder, whose outcome stands.
struct QueueFinishState
{
    // Stays false when the document is gone or holds another claim id, which lets the caller tell
    // a lost claim from a store error.
    bool written = false;
};

// Reads the claim id and writes the outcome in one transaction, so no takeover can slip in between
// the comparison and the update. A mismatch is not an error: the transaction succeeds without a
// write and only the written flag shows it. The flag is cleared first so that a rerun of the
// handler does not keep the result of an earlier pass.
QCoro::Task<platform::PlatformResult<void>> queueFinishAttempt(platform::Transaction &tx,
                                                                std::shared_ptr<QueueFinishState> state, QString path,
                                                                QString claimId, Json fields)
{
    state->written = false;
    auto snapshot = co_await tx.get(path);
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    if (!snapshot->exists || !snapshot->data.is_object()) {
        co_return platform::PlatformResult<void> {};
    }
    const auto held = snapshot->data.find("claimId");
    if (held == snapshot->data.end() || !held->is_string() || held->get<std::string>() != claimId.toStdString()) {
        co_return platform::PlatformResult<void> {};
    }
    tx.update(path, fields);
    state->written = true;
    co_return platform::PlatformResult<void> {};
}

// A status that is missing or not a string counts as queued, so such an item can be claimed in
// each of the modes.
QString queueStatusName(const Json &data)
{
    const auto status = data.find("status");
    return status != data.end() && status->is_string() ? QString::fromStdString(status->get<std::string>())
                                                       : QStringLiteral("queued");
}

// `anyState`: any item but a live claim; `retry`: an item waiting to be sent or whose send failed, never
// one already sent, delivered or cancelled; otherwise only due items.
bool queueClaimable(const Json &data, bool anyState, bool retry, const Timestamp &now)
{
    // The processing case is decided before the mode flags are looked at, so that not even
    // anyState can take an item from a caller who is still sending it.
    const QString name = queueStatusName(data);
    if (name == QLatin1String("processing")) {
        const auto claimedAt = data.find("claimedAt");
        const std::optional<Timestamp> at = claimedAt != data.end() ? readDate(*claimedAt) : std::nullopt;
        const qint64 staleMicros = qint64(std::chrono::duration_cast<std::chrono::microseconds>(
                                              CommunicationQueueService::kStaleClaim)
                                              .count());
        // A claim without a readable time counts as stale; otherwise the item would stay locked
        // for good. The bound is inclusive: with a stale limit of ten minutes, a claim made at
        // 12:00:00 can be taken over from 12:10:00 on.
        return !at || at->toMicros() + staleMicros <= now.toMicros();
    }
    if (anyState) {
        return true;
    }
    if (retry && name == QLatin1String("failed")) {
        return true;
    }
    return name == QLatin1String("queued") || name == QLatin1String("retrying");
}

// Decides and marks the claim inside one transaction, so of two callers reading the same queued
// item only one gets it. The shared state is reset at the start because the handler may be run
// again, and found or claimed from an earlier pass must not survive into the next one.
QCoro::Task<platform::PlatformResult<void>> queueClaimAttempt(platform::Transaction &tx,
                                                               std::shared_ptr<QueueClaimState> state, QString path,
                                                               bool anyState, bool retry, QString claimId,
                                                               Timestamp now)
{
    *state = QueueClaimState {};
    auto snapshot = co_await tx.get(path);
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    if (!snapshot->exists || !snapshot->data.is_object()) {
        co_return platform::PlatformResult<void> {};
    }
    state->found = true;
    state->status = queueStatusName(snapshot->data);
    if (!queueClaimable(snapshot->data, anyState, retry, now)) {
        co_return platform::PlatformResult<void> {};
    }
    QueuedMessage item = QueuedMessage::fromFirestore(*snapshot);
    // Only the due mode respects the retry time. An item whose nextRetryAt still lies ahead is
    // reported as found but not claimed; process and retryNow send it without waiting.
    if (!anyState && !retry && item.nextRetryAt && *item.nextRetryAt > now) {
        co_return platform::PlatformResult<void> {};
    }
    Json fields = Json::object();
    fields["status"] = "processing";
    // The attempt is counted when the claim is taken, not when the send ends, so a processor that
    // stops midway has still used one up. The item passed on keeps the old number, and runItem
    // adds the same one to it: stored 1 becomes 2 here, and runItem works with 1 + 1 = 2.
    fields["attempts"] = item.attempts + 1;
    // Overwrites the id of a stale claim. From here on, the former holder's finish finds a
    // different id and writes nothing.
    fields["claimId"] = claimId.toStdString();
    fields["claimedAt"] = platform::cloud::timestampValue(now);
    tx.update(path, fields);
    state->claimed = true;
    state->item = std::move(item);
    co_return platform::PlatformResult<void> {};
}

bool queueChannelEnabled(const CommunicationConfig &config, CommunicationChannel channel)
{
    switch (channel) {
    case CommunicationChannel::fcm:
        return config.fcm.enabled;
    case CommunicationChannel::whatsapp:
        return config.whatsapp.enabled;
    case CommunicationChannel::email:
        return config.email.enabled;
    case CommunicationChannel::sms:
        return config.sms.enabled;
    }
    // Reached only for a value outside the enumerators. Letting it through leads to send, which
    // reports it as an unknown channel, instead of cancelling the item as disabled.
    return true;
}

// The text ends up as lastError of the cancelled item, so it is what a reader of the queue sees as
// the cause.
QString queueDisabledReason(CommunicationChannel channel)
{
    switch (channel) {
    case CommunicationChannel::fcm:
        return QStringLiteral("Push channel disabled");
    case CommunicationChannel::whatsapp:
        return QStringLiteral("WhatsApp channel disabled");
    case CommunicationChannel::email:
        return QStringLiteral("Email channel disabled");
    case CommunicationChannel::sms:
        return QStringLiteral("SMS channel disabled");
    }
    return QStringLiteral("Channel disabled");
}

} // namespace

// What claim returns to the processing methods. The claimId has to travel with the item into
// runItem, since finish compares it with the stored one before writing.
struct CommunicationQueueService::Claim
{
    bool found = false;
    bool claimed = false;
    QueuedMessage item;
    QString claimId;
    QString status;
};

// Builds the topic for a push without a single recipient. With a school prefix of "school" and the
// id "s1", teachers get "school_s1_teacher", while a missing audience or the audience all gives
// the bare "school_s1". Without a school id there is no topic, and send turns that into a failed
// result. The role suffixes are not always the audience's name: staff maps to "receptionist".
std::optional<QString> broadcastTopic(const QString &prefix, const std::optional<QString> &schoolId,
                                      const std::optional<CommunicationAudience> &audience)
{
    if (!schoolId || schoolId->isEmpty()) {
        return std::nullopt;
    }
    const QString base = FcmServiceImpl::schoolTopicPrefix(prefix, *schoolId) + QLatin1Char('_') + *schoolId;
    QString role;
    switch (audience.value_or(CommunicationAudience::all)) {
    case CommunicationAudience::all:
        return base;
    case CommunicationAudience::student:
        role = QStringLiteral("student");
        break;
    case CommunicationAudience::parent:
        role = QStringLiteral("parent");
        break;
    case CommunicationAudience::teacher:
        role = QStringLiteral("teacher");
        break;
    case CommunicationAudience::staff:
        role = QStringLiteral("receptionist");
        break;
    case CommunicationAudience::admin:
        role = QStringLiteral("schooladmin");
        break;
    case CommunicationAudience::superAdmin:
        role = QStringLiteral("superadmin");
        break;
    }
    return base + QLatin1Char('_') + role;
}

CommunicationQueueService::CommunicationQueueService(CommunicationQueueDeps deps)
    : m_deps(std::move(deps))
{
}

QCoro::Task<Result<QString>> CommunicationQueueService::enqueue(OutboundMessage message)
{
    const auto documents = m_deps.documents;
    if (!documents) {
        co_return fail(ServerFailure(kQueueUnavailable));
    }
    try {
        const QString path = documents->newDocumentPath(QString::fromLatin1(kCollection));
        QueuedMessage queued;
        // The id comes from the freshly made document path and replaces whatever id the message
        // came with, so the document, the queue item and the message share one id. runItem later
        // rebuilds the path from it.
        queued.id = platform::documentpath::documentId(path);
        queued.message = message;
        queued.message.id = queued.id;
        queued.status = DeliveryStatus::queued;
        queued.createdAt = Timestamp::now();
        queued.attempts = 0;
        // The creator is fixed at the time of queueing. When nobody is signed in, createdBy stays
        // unset, and creatorRefusal will then have the item cancelled instead of sent.
        if (m_deps.caller) {
            const QString creator = m_deps.caller();
            if (!creator.isEmpty()) {
                queued.createdBy = creator;
            }
        }
        auto written = co_await documents->set(path, queued.toFirestore());
        if (!written) {
            co_return fail(ServerFailure(written.error().toString()));
        }
        co_return QString(queued.id);
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

providers::Stream<QList<QueuedMessage>> CommunicationQueueService::watchQueue(std::optional<QString> schoolId)
{
    return watchNewestRecords<QueuedMessage>(m_deps.documents, kCollection, schoolId, kWatchLimit, kQueueUnavailable);
}

// Runs the claim transaction and returns its verdict; a refused claim is a successful result with
// claimed false, and only a store error is a failure. The document store must be present: the
// callers check it before they come here.
QCoro::Task<Result<CommunicationQueueService::Claim>> CommunicationQueueService::claim(QString queueId, ClaimMode mode)
{
    const auto documents = m_deps.documents;
    auto state = std::make_shared<QueueClaimState>();
    const QString path = queuePath(queueId);
    // The id and the time are made once, outside the handler, so that a rerun of the transaction
    // writes the same values and the id returned below is the one that was stored.
    const QString claimId = IdGenerator::instance().uuidV4();
    const Timestamp now = Timestamp::now();
    const bool anyState = mode == ClaimMode::any;
    const bool retry = mode == ClaimMode::retry;
    // The lambda is not a coroutine itself; it passes its captures by value into
    // queueClaimAttempt, whose frame keeps its own copies across suspensions.
    const platform::TransactionHandler handler = [state, path, anyState, retry, claimId,
                                                  now](platform::Transaction &tx) {
        return queueClaimAttempt(tx, state, path, anyState, retry, claimId, now);
    };
    auto committed = co_await documents->runTransaction(handler);
    if (!committed) {
        co_return fail(ServerFailure(committed.error().toString()));
    }
    co_return Claim {state->found, state->claimed, state->item, claimId, state->status};
}

// Sends one item on request, whatever its state, unless a live claim is held on it: an item
// already sent or cancelled is sent again, and a pending retry time is ignored. An exception
// during the run becomes a ServerFailure.
QCoro::Task<Result<DeliveryStatus>> CommunicationQueueService::process(QString queueId)
{
    if (!m_deps.documents) {
        co_return fail(ServerFailure(kQueueUnavailable));
    }
    try {
        auto claimed = co_await claim(queueId, ClaimMode::any);
        if (!claimed) {
            co_return fail(claimed.error());
        }
        if (!claimed->found) {
            co_return fail(NotFoundFailure(QStringLiteral("Queue item not found")));
        }
        if (!claimed->claimed) {
            // Another caller holds a live claim and is sending it.
            co_return DeliveryStatus::processing;
        }
        co_return co_await runItem(claimed->item, claimed->claimId);
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

// Works through one batch of waiting items, one after the other, and returns how many were run,
// whether they ended as sent, retrying, failed or cancelled. The first store failure ends the
// batch; items handled before it keep their outcomes, but the count is not returned.
QCoro::Task<Result<int>> CommunicationQueueService::processDue(std::optional<QString> schoolId)
{
    const auto documents = m_deps.documents;
    if (!documents) {
        co_return fail(ServerFailure(kQueueUnavailable));
    }
    platform::Query query(QString::fromLatin1(kCollection));
    if (schoolId && !schoolId->isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), Json(schoolId->toStdString()));
    }
    // Items in processing are fetched as well, so that those left behind by a stopped processor
    // are found again; claim turns down the ones whose claim is still live.
    query = query.where(QStringLiteral("status"), platform::FilterOp::In, Json::array({"queued", "retrying", "processing"}))
                .orderBy(QStringLiteral("createdAt"))
                .limit(kDueBatch);
    auto snapshot = co_await documents->runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    // An empty school id is treated like none, here as in the query filter above.
    const bool platformOnly = !schoolId || schoolId->isEmpty();
    int processed = 0;
    for (const auto &document : snapshot->docs) {
        // Without a school this is the operator's program: it sends the platform's own items and leaves every
        // school's to that school's programs.
        if (platformOnly && !json::getString(document.data, "schoolId").trimmed().isEmpty()) {
            continue;
        }
        auto claimed = co_await claim(document.id, ClaimMode::due);
        if (!claimed) {
            co_return fail(claimed.error());
        }
        // The query result may be out of date by the time an item's turn comes. One that was
        // taken, sent or deleted meanwhile, or whose retry time has not come, is skipped and not
        // counted.
        if (!claimed->claimed) {
            continue;
        }
        auto status = co_await runItem(claimed->item, claimed->claimId);
        if (!status) {
            co_return fail(status.error());
        }
        ++processed;
        // Lets the event loop run between items: a back end that answers at once never holds it for a batch.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    co_return processed;
}

// Success means that the item was run or is already being sent by another caller, not that the
// message was delivered: a send that ends as retrying or failed is visible in the item's stored
// status only.
QCoro::Task<Result<void>> CommunicationQueueService::retryNow(QString queueId)
{
    if (!m_deps.documents) {
        co_return fail(ServerFailure(kQueueUnavailable));
    }
    // The claim decides, in one store transaction: a queued, retrying or failed item is taken and sent again
    // at once; a live claim of another caller is left to it; a message already sent, delivered or cancelled
    // is never sent a second time.
    try {
        auto claimed = co_await claim(queueId, ClaimMode::retry);
        if (!claimed) {
            co_return fail(claimed.error());
        }
        if (!claimed->found) {
            co_return fail(NotFoundFailure(QStringLiteral("Queue item not found")));
        }
        if (!claimed->claimed) {
            if (claimed->status == QLatin1String("processing")) {
                co_return Result<void> {};
            }
            // The stored status fills the placeholder of the refusal text, so the user learns
            // whether the message was, for example, sent or cancelled.
            co_return fail(GenericFailure(QString::fromLatin1(kRetryRefused).arg(claimed->status)));
        }
        auto sent = co_await runItem(claimed->item, claimed->claimId);
        if (!sent) {
            co_return fail(sent.error());
        }
        co_return Result<void> {};
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

QCoro::Task<Result<QueuedMessage>> CommunicationQueueService::item(QString queueId)
{
    const auto documents = m_deps.documents;
    if (!documents) {
        co_return fail(ServerFailure(kQueueUnavailable));
    }
    try {
        auto snapshot = co_await documents->get(queuePath(queueId));
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        if (!snapshot->exists) {
            co_return fail(NotFoundFailure(QStringLiteral("Queue item not found")));
        }
        co_return QueuedMessage::fromFirestore(*snapshot);
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

// Makes a single delivery attempt and touches no queue document; runItem turns the result into a
// status. Missing recipients and missing services come back as failed results, so they go through
// the same retry counting as a provider's refusal.
QCoro::Task<SendResult> CommunicationQueueService::send(OutboundMessage message, QString queueId)
{
    const CommunicationQueueDeps deps = m_deps;
    ChannelRecipient recipient {message.schoolId, message.userId, message.recipientName, message.templateId};
    switch (message.channel) {
    case CommunicationChannel::fcm: {
        // A user id selects a push to that one user; without it the message goes to a topic of the
        // school, chosen by the audience.
        if (message.userId) {
            if (!deps.fcm) {
                co_return SendResult::fail(QStringLiteral("Push messaging is not available"));
            }
            co_return co_await deps.fcm->sendToUser(*message.userId, message.title, message.body, message.category,
                                                    message.schoolId, message.data);
        }
        // The configuration is needed here for the topic prefix alone. If there is no repository
        // or the read returns an error, the default prefix is used.
        CommunicationConfig config = CommunicationConfig::defaults();
        if (deps.config) {
            if (auto read = co_await deps.config->getConfig(message.schoolId)) {
                config = *read;
            }
        }
        const auto topic = broadcastTopic(config.fcm.topicPrefix, message.schoolId, message.audience);
        if (!topic) {
            co_return SendResult::fail(QStringLiteral("Missing school for a push broadcast"));
        }
        if (!deps.topics) {
            co_return SendResult::fail(QStringLiteral("Push messaging is not available"));
        }
        // Data that is not an object is replaced by an empty one, because the keys below can only
        // be set on an object. A category or queueId supplied with the message is overwritten.
        Json data = message.data.is_object() ? message.data : Json::object();
        data["category"] = categoryName(message.category).toStdString();
        data["queueId"] = queueId.toStdString();
        // The school id can be dereferenced here because broadcastTopic returns a topic only when
        // it is set and not empty.
        auto sent = co_await deps.topics->sendToTopic(*message.schoolId, *topic, message.title, message.body, data);
        if (!sent) {
            co_return SendResult::fail(sent.error().message());
        }
        co_return SendResult::ok(*sent);
    }
    case CommunicationChannel::whatsapp:
        if (!message.recipientAddress) {
            co_return SendResult::fail(QStringLiteral("Missing WhatsApp phone"));
        }
        if (!deps.whatsapp) {
            co_return SendResult::fail(QStringLiteral("Notify backend not configured"));
        }
        co_return co_await deps.whatsapp->send(*message.recipientAddress, message.body, message.category, message.title,
                                               recipient, message.variables);
    case CommunicationChannel::email:
        if (!message.recipientAddress) {
            co_return SendResult::fail(QStringLiteral("Missing email address"));
        }
        if (!deps.email) {
            co_return SendResult::fail(QStringLiteral("Notify backend not configured"));
        }
        co_return co_await deps.email->send(*message.recipientAddress, message.title, message.body, message.category,
                                            recipient);
    case CommunicationChannel::sms:
        if (!message.recipientAddress) {
            co_return SendResult::fail(QStringLiteral("Missing phone number"));
        }
        if (!deps.sms) {
            co_return SendResult::fail(QStringLiteral("Notify backend not configured"));
        }
        co_return co_await deps.sms->send(*message.recipientAddress, message.body, message.category, recipient);
    }
    co_return SendResult::fail(QStringLiteral("unknown channel"));
}

// Has three outcomes: a reason text when the creator may not send for the item's school, an empty
// optional when they may, and a failure when this could not be found out. The check uses the
// profile as it stands at sending time, so a creator who lost the role after queueing is refused.
QCoro::Task<Result<std::optional<QString>>> CommunicationQueueService::creatorRefusal(const QueuedMessage &item)
{
    const QString refused = QString::fromLatin1(kCreatorRefused);
    // The id becomes part of a document path below. One containing a slash would address a
    // different document than a user's profile, so it is refused like a missing id.
    if (!item.createdBy || item.createdBy->isEmpty() || item.createdBy->contains(QLatin1Char('/'))) {
        co_return std::optional<QString>(refused);
    }
    auto profile = co_await m_deps.documents->get(QStringLiteral("users/") + *item.createdBy);
    if (!profile) {
        // A profile this program may not read is no administrator of a school it sends for.
        if (profile.error().is("permission-denied")) {
            co_return std::optional<QString>(refused);
        }
        // Other read errors are not treated as a refusal, since that would cancel the message for
        // good over, say, a lost connection. runItem returns the failure and the item stays in
        // processing until its claim grows stale.
        co_return fail(ServerFailure(profile.error().toString()));
    }
    const platform::AccessSubject creator = platform::accessSubjectOfProfile(
        *item.createdBy, profile->exists ? profile->data : Json());
    if (!platform::AccessRules::mayManageCommunications(creator, item.message.schoolId.value_or(QString()))) {
        co_return std::optional<QString>(refused);
    }
    co_return std::optional<QString>();
}

// Returns true when the outcome was stored and false when the claim now belongs to someone else or
// the document is gone; a failure means the transaction itself did not succeed.
QCoro::Task<Result<bool>> CommunicationQueueService::finish(QString path, QString claimId, Json fields)
{
    auto state = std::make_shared<QueueFinishState>();
    const platform::TransactionHandler handler = [state, path, claimId, fields](platform::Transaction &tx) {
        return queueFinishAttempt(tx, state, path, claimId, fields);
    };
    auto committed = co_await m_deps.documents->runTransaction(handler);
    if (!committed) {
        co_return fail(ServerFailure(committed.error().toString()));
    }
    co_return state->written;
}

// Expects an item just won through claim, together with its claim id. A returned status of
// processing means that the outcome was not written because the claim was lost in the meantime.
QCoro::Task<Result<DeliveryStatus>> CommunicationQueueService::runItem(QueuedMessage item, QString claimId)
{
    const CommunicationQueueDeps deps = m_deps;
    const QString path = queuePath(item.id);
    // Defaults stand in when there is no repository, the read returns an error or it throws, so an
    // unreadable configuration does not stop the queue; channel switches and retry limits then
    // come from the defaults.
    CommunicationConfig config = CommunicationConfig::defaults();
    if (deps.config) {
        try {
            if (auto read = co_await deps.config->getConfig(item.message.schoolId)) {
                config = *read;
            }
        } catch (...) {
            config = CommunicationConfig::defaults();
        }
    }
    const int maxRetries = config.rateLimits.maxRetries;
    const int backoff = config.rateLimits.retryBackoffSeconds;
    // Number of this send, counting from 1. With maxRetries at 3, failures 1 and 2 lead to a retry
    // and failure 3 is final. The count is not reset by retryNow: a failed item with 3 attempts
    // runs as attempt 4 and, if it fails again, goes straight back to failed.
    const int attempt = item.attempts + 1;

    // Must come before send, as nothing can be taken back afterwards. It also precedes the channel
    // check, so a refused creator is the reason recorded when both apply.
    auto refusal = co_await creatorRefusal(item);
    if (!refusal) {
        co_return fail(refusal.error());
    }
    std::optional<QString> cancelled = *refusal;
    if (!cancelled && !queueChannelEnabled(config, item.message.channel)) {
        cancelled = queueDisabledReason(item.message.channel);
    }
    if (cancelled) {
        Json fields = Json::object();
        fields["status"] = "cancelled";
        fields["lastError"] = cancelled->toStdString();
        // Removing the claim id together with the status change ends the claim. claimedAt may stay
        // behind, because it is read only while the status is processing.
        fields["claimId"] = platform::cloud::deleteField();
        auto updated = co_await finish(path, claimId, fields);
        if (!updated) {
            co_return fail(updated.error());
        }
        co_return *updated ? DeliveryStatus::cancelled : DeliveryStatus::processing;
    }

    const SendResult result = co_await send(item.message, item.id);
    Json fields = Json::object();
    DeliveryStatus status;
    if (result.success) {
        fields["status"] = "sent";
        fields["sentAt"] = platform::cloud::serverTimestamp();
        // Stored as an explicit null when the provider gave no id, so a value from an earlier send
        // of the same item does not remain.
        fields["providerMessageId"] = result.providerMessageId ? Json(result.providerMessageId->toStdString()) : Json();
        fields["lastError"] = platform::cloud::deleteField();
        fields["nextRetryAt"] = platform::cloud::deleteField();
        status = DeliveryStatus::sent;
    } else if (attempt >= maxRetries) {
        fields["status"] = "failed";
        fields["nextRetryAt"] = platform::cloud::deleteField();
        fields["lastError"] = result.error.value_or(QStringLiteral("unknown")).toStdString();
        status = DeliveryStatus::failed;
    } else {
        // The wait grows linearly with the attempt number: with a backoff of 30 seconds, the first
        // failure waits 30 seconds and the second 60. The cast makes the whole product 64-bit; in
        // microseconds it would soon exceed an int.
        const Timestamp next = Timestamp::fromMicros(Timestamp::now().toMicros() + qint64(backoff) * attempt * 1000000);
        fields["status"] = "retrying";
        fields["lastError"] = result.error.value_or(QStringLiteral("unknown")).toStdString();
        fields["nextRetryAt"] = platform::cloud::timestampValue(next);
        qDebug().noquote() << QStringLiteral("[Queue] retry ") + item.id + QStringLiteral(" attempt=")
                + QString::number(attempt) + QStringLiteral(" next=") + next.toIsoUtc() + QStringLiteral(" err=")
                + result.error.value_or(QStringLiteral("null"));
        status = DeliveryStatus::retrying;
    }
    fields["claimId"] = platform::cloud::deleteField();
    auto updated = co_await finish(path, claimId, fields);
    if (!updated) {
        co_return fail(updated.error());
    }
    if (!*updated) {
        // Another processor took the claim over as stale: its outcome stands.
        co_return DeliveryStatus::processing;
    }
    // Only a final failure is logged here, and only after finish has stored it, so a processor
    // that lost its claim adds no entry.
    if (status == DeliveryStatus::failed && deps.logs) {
        CommunicationLog log;
        log.channel = item.message.channel;
        log.category = item.message.category;
        log.title = item.message.title;
        log.body = item.message.body;
        log.status = DeliveryStatus::failed;
        log.createdAt = Timestamp::now();
        log.schoolId = item.message.schoolId;
        log.userId = item.message.userId;
        log.recipientAddress = item.message.recipientAddress;
        log.error = result.error;
        log.attempts = attempt;
        // The item's status is already stored at this point. An exception from the log is
        // swallowed so that it does not make the caller report a failure for an item that was
        // fully processed.
        try {
            co_await deps.logs->writeLog(std::move(log));
        } catch (...) {
        }
    }
    co_return status;
}

} // namespace veltra::communication
