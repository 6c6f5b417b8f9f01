/*
 * Stores a school's campaigns and turns a campaign into items of the outbound queue. A send starts
 * with a claim: a transaction moves the document from "draft" or "scheduled" to "sending" and
 * stamps it with a fresh claimId. sendClaimed then works out the recipients, queues the items and
 * writes "sent" or "failed" back, provided the stored claimId is still its own. dispatch runs this
 * path for one draft, dispatchDue for the scheduled campaigns that are due. The claim has to come
 * before the first enqueue, because it is what keeps two senders from queueing the same campaign.
 */
#include "core/services/communication/campaign_repository.h"

#include "core/services/communication/communication_models.h"
#include "core/services/communication/communication_queue_service.h"
#include "core/services/communication/newest_records_stream.h"
#include "core/sync/field_change.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <set>

namespace veltra::communication {

namespace {

const QString kCampaignUnavailable = QStringLiteral("unavailable: the cloud back end is not initialised");
// The most ids put into one In or ArrayContainsAny filter. Longer lists are cut into several
// queries: 65 ids make three, with 30, 30 and 5.
constexpr int kCampaignInBatch = 30;

QString campaignPath(const QString &id)
{
    return QString::fromLatin1(CampaignRepository::kCollection) + QLatin1Char('/') + id;
}

// Gives the first key, in the order listed, that holds a non-empty string. A missing key, an empty
// text or a value of another type moves on to the next key, and an empty QString means that none
// matched. With "phone" empty and "mobile" set, the mobile number is returned.
QString campaignDocText(const Json &data, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto it = data.find(key);
        if (it != data.end() && it->is_string() && !it->get<std::string>().empty()) {
            return QString::fromStdString(it->get<std::string>());
        }
    }
    return {};
}

// Role texts compared as the access layer keeps them: lower-cased, without "_".
QString campaignRoleKey(const QString &role)
{
    // Both sides of a comparison must pass through here: "School_Admin" and "schoolAdmin" both
    // become "schooladmin".
    return role.toLower().remove(QLatin1Char('_'));
}

Json campaignIds(const QStringList &ids)
{
    Json array = Json::array();
    for (const QString &id : ids) {
        array.push_back(id.toStdString());
    }
    return array;
}

// Carries the claim's result out of the transaction handler, whose own return value only tells
// whether the transaction worked. It is shared between the handler and the caller that reads it
// afterwards.
struct CampaignClaimState
{
    bool claimed = false;
};

// Claims the campaign for one sender: from `from` to "sending", or nothing when it is no longer `from`.
QCoro::Task<platform::PlatformResult<void>> campaignClaimAttempt(platform::Transaction &tx,
                                                                  std::shared_ptr<CampaignClaimState> state,
                                                                  QString path, QString claimId, QString from)
{
    // Reset first, so that a claim noted by an earlier run of the handler does not survive into a
    // run that finds the campaign taken.
    state->claimed = false;
    auto snapshot = co_await tx.get(path);
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    if (!snapshot->exists || !snapshot->data.is_object()
        || campaignDocText(snapshot->data, {"status"}) != from) {
        // Losing the claim is no error: the transaction ends well with nothing written, and the
        // caller sees claimed still false. A missing document ends the same way.
        co_return platform::PlatformResult<void> {};
    }
    Json fields = Json::object();
    fields["status"] = "sending";
    // The status alone would not tell two senders apart; this id lets writeCampaignOutcome
    // recognise the sender that made the claim.
    fields["claimId"] = claimId.toStdString();
    tx.update(path, fields);
    state->claimed = true;
    co_return platform::PlatformResult<void> {};
}

// Writes the outcome of a send over the campaign read now, held to its version, while it is still the claim
// `claimId` made: a campaign another sender holds is left as it is.
QCoro::Task<Result<sync::StoredRecord>> writeCampaignOutcome(std::shared_ptr<platform::DocumentStore> documents,
                                                             QString path, QString claimId, Json fields)
{
    sync::StoredChange change;
    change.documents = std::move(documents);
    change.path = std::move(path);
    change.what = QStringLiteral("campaign");
    // Runs against the stored document, so the claim is compared with what is there at the time of
    // the write and not with what the sender remembers. Returning a failure instead of fields
    // refuses the write.
    change.fieldsOf = [claimId, fields](const Json &stored) -> Result<Json> {
        if (campaignDocText(stored, {"claimId"}) != claimId) {
            return fail(ServerFailure(QStringLiteral("This campaign is being sent by another desk")));
        }
        return fields;
    };
    co_return co_await sync::writeStoredChange(std::move(change));
}

} // namespace

CampaignRepository::CampaignRepository(std::shared_ptr<platform::DocumentStore> documents,
                                       std::shared_ptr<CommunicationQueueService> queue, CampaignActorResolver actor)
    : m_documents(std::move(documents))
    , m_queue(std::move(queue))
    , m_actor(std::move(actor))
{
}

providers::Stream<QList<CommunicationCampaign>> CampaignRepository::watch(std::optional<QString> schoolId)
{
    return watchNewestRecords<CommunicationCampaign>(m_documents, kCollection, schoolId, 50, kCampaignUnavailable);
}

QCoro::Task<Result<QString>> CampaignRepository::save(CommunicationCampaign campaign)
{
    // A local copy keeps the store alive while the coroutine is suspended, without going back to
    // the member.
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(ServerFailure(kCampaignUnavailable));
    }
    // The path is fixed before anything is written, so a new campaign's id can be read from it at
    // the end without another query.
    const QString path = campaign.id.isEmpty() ? documents->newDocumentPath(QString::fromLatin1(kCollection))
                                               : campaignPath(campaign.id);
    // Stays false for a campaign without id, and for one whose id has no document yet; both take
    // the create path below.
    bool stored = false;
    if (!campaign.id.isEmpty()) {
        const auto read = co_await documents->get(path);
        if (!read) {
            co_return fail(ServerFailure(read.error().toString()));
        }
        stored = read->exists;
    }
    if (stored) {
        // A stored campaign takes the fields that differ from it, held to the version read.
        sync::OnlineFieldChange change;
        change.documents = documents;
        change.path = path;
        change.what = QStringLiteral("campaign");
        change.edited = campaign.toFirestore();
        const auto changed = co_await sync::writeFieldChange(std::move(change));
        if (!changed) {
            co_return fail(changed.error());
        }
        co_return platform::documentpath::documentId(path);
    }
    // With merge, fields that toFirestore leaves out are not removed if a document has appeared at
    // this path since the read.
    const platform::SetOptions merge {true};
    auto written = co_await documents->set(path, campaign.toFirestore(), merge);
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_return platform::documentpath::documentId(path);
}

// Loads all users of the school, collects the user ids reached through classes and sections, then
// filters the loaded users by role or id. Because the result is built only from that one query, an
// id in userIds that belongs to another school adds nobody, and a user matched in several ways
// appears once. The first query that fails ends the whole resolution, so a partial list is never
// returned.
QCoro::Task<Result<QList<CampaignRecipient>>> CampaignRepository::resolveRecipients(CommunicationCampaign campaign)
{
    const auto documents = m_documents;
    const QString school = campaign.schoolId.value_or(QString());
    // Without a school there is nothing to limit the queries to, so the answer is an empty list.
    // sendClaimed turns that into "No recipients".
    if (school.isEmpty()) {
        co_return QList<CampaignRecipient> {};
    }
    const Json schoolValue(school.toStdString());
    auto users = co_await documents->runQuery(
        platform::Query(QStringLiteral("users")).whereEqualTo(QStringLiteral("schoolId"), schoolValue));
    if (!users) {
        co_return fail(ServerFailure(users.error().toString()));
    }
    std::set<QString> roles;
    for (const QString &role : campaign.audienceRoles) {
        roles.insert(campaignRoleKey(role));
    }
    // Starts with the users named directly; students and parents found below are added to the same
    // set, which absorbs duplicates.
    std::set<QString> wanted(campaign.userIds.begin(), campaign.userIds.end());

    // The students of the classes and sections, and their parents.
    QStringList studentIds;
    // Fills studentIds and wanted by reference. That holds across the suspensions because each
    // call is awaited at once, while this frame and the campaign's lists are still alive. An empty
    // id list runs no query.
    const auto collectStudents = [&](const char *field, const QStringList &ids) -> QCoro::Task<Result<void>> {
        for (qsizetype start = 0; start < ids.size(); start += kCampaignInBatch) {
            const platform::Query query = platform::Query(QStringLiteral("students"))
                                              .whereEqualTo(QStringLiteral("schoolId"), schoolValue)
                                              .where(QString::fromLatin1(field), platform::FilterOp::In,
                                                     campaignIds(ids.mid(start, kCampaignInBatch)));
            auto students = co_await documents->runQuery(query);
            if (!students) {
                co_return fail(ServerFailure(students.error().toString()));
            }
            for (const auto &student : students->docs) {
                // The student is kept even without a user account, since the parents are looked up
                // by student id.
                studentIds.append(student.id);
                const QString user = campaignDocText(student.data, {"userId"});
                if (!user.isEmpty()) {
                    wanted.insert(user);
                }
            }
        }
        co_return Result<void> {};
    };
    if (auto done = co_await collectStudents("classId", campaign.classIds); !done) {
        co_return fail(done.error());
    }
    if (auto done = co_await collectStudents("sectionId", campaign.sectionIds); !done) {
        co_return fail(done.error());
    }
    // A student found by both class and section would otherwise be asked for twice and take up
    // room in the batches.
    studentIds.removeDuplicates();
    for (qsizetype start = 0; start < studentIds.size(); start += kCampaignInBatch) {
        const platform::Query query = platform::Query(QStringLiteral("parents"))
                                          .whereEqualTo(QStringLiteral("schoolId"), schoolValue)
                                          .where(QStringLiteral("linkedStudentIds"), platform::FilterOp::ArrayContainsAny,
                                                 campaignIds(studentIds.mid(start, kCampaignInBatch)));
        auto parents = co_await documents->runQuery(query);
        if (!parents) {
            co_return fail(ServerFailure(parents.error().toString()));
        }
        for (const auto &parent : parents->docs) {
            const QString user = campaignDocText(parent.data, {"userId"});
            if (!user.isEmpty()) {
                // A parent with children in two batches comes back from both queries; the set
                // keeps one entry.
                wanted.insert(user);
            }
        }
    }

    // Looks at the campaign's own lists and not at what they matched: a class without students
    // yields nobody, rather than falling back to the whole school.
    const bool everyone = campaign.audienceRoles.isEmpty() && campaign.userIds.isEmpty() && campaign.classIds.isEmpty()
        && campaign.sectionIds.isEmpty();
    QList<CampaignRecipient> recipients;
    for (const auto &user : users->docs) {
        const QString role = campaignRoleKey(campaignDocText(user.data, {"role"}));
        if (!everyone && !roles.contains(role) && !wanted.contains(user.id)) {
            continue;
        }
        CampaignRecipient recipient;
        recipient.userId = user.id;
        // Trimming removes the joining space when one name is missing, and leaves an empty text
        // when both are.
        recipient.name = (campaignDocText(user.data, {"firstName"}) + QLatin1Char(' ')
                          + campaignDocText(user.data, {"lastName"}))
                             .trimmed();
        recipient.email = campaignDocText(user.data, {"email"});
        recipient.phone = campaignDocText(user.data, {"phone", "phoneNumber", "mobile"});
        recipients.append(recipient);
    }
    co_return recipients;
}

// Gives the reason a campaign may not be sent, or nullopt when it may. The store and queue are
// checked first, so code after a nullopt can use both without testing them again. With no
// resolver, or a resolver that names no actor, the answer is a refusal.
std::optional<Failure> CampaignRepository::refused(const CommunicationCampaign &campaign) const
{
    if (!m_documents || !m_queue) {
        return ServerFailure(kCampaignUnavailable);
    }
    const std::optional<CampaignActor> actor = m_actor ? m_actor() : std::nullopt;
    // An empty school matches no actor's school, not even an empty one; such a campaign passes
    // only for an actor who reaches every school.
    const QString school = campaign.schoolId.value_or(QString());
    if (!actor || !actor->canManage || !(actor->reachesEverySchool || (!school.isEmpty() && actor->schoolId == school))) {
        return ServerFailure(
            QStringLiteral("permission-denied: dispatching a campaign needs communicationsManage in its school"));
    }
    return std::nullopt;
}

QCoro::Task<Result<void>> CampaignRepository::dispatch(CommunicationCampaign campaign)
{
    // Checked before the claim, so that a refused call leaves the draft untouched.
    if (auto no = refused(campaign)) {
        co_return fail(*no);
    }
    // Claimed from "draft" in a transaction, so that two presses (or two desks) send it once.
    auto state = std::make_shared<CampaignClaimState>();
    const QString path = campaignPath(campaign.id);
    // A new id for each attempt, so that an outcome written late by one sender cannot pass for
    // that of another.
    const QString claimId = IdGenerator::instance().uuidV4();
    const platform::TransactionHandler handler = [state, path, claimId](platform::Transaction &tx) {
        return campaignClaimAttempt(tx, state, path, claimId, QStringLiteral("draft"));
    };
    auto claimed = co_await m_documents->runTransaction(handler);
    if (!claimed) {
        co_return fail(ServerFailure(claimed.error().toString()));
    }
    // The transaction worked but found another status, or no document; nothing was changed and
    // nothing is queued.
    if (!state->claimed) {
        co_return fail(ServerFailure(QStringLiteral("This campaign is no longer a draft: it is being sent or was sent")));
    }
    co_return co_await sendClaimed(campaign, claimId);
}

QCoro::Task<Result<void>> CampaignRepository::sendClaimed(CommunicationCampaign campaign, QString claimId)
{
    if (auto no = refused(campaign)) {
        co_return fail(*no);
    }
    const auto documents = m_documents;
    const auto queue = m_queue;
    const QString path = campaignPath(campaign.id);
    // Records why the send stopped. The result of this write is dropped, so the caller gets the
    // error that caused the stop and not one from the bookkeeping.
    const auto markFailed = [documents, path, claimId](QString error) -> QCoro::Task<void> {
        Json fields = Json::object();
        fields["status"] = "failed";
        fields["lastError"] = error.toStdString();
        (void)co_await writeCampaignOutcome(documents, path, claimId, std::move(fields));
    };
    auto recipients = co_await resolveRecipients(campaign);
    if (!recipients) {
        co_await markFailed(recipients.error().message());
        co_return fail(recipients.error());
    }
    // Both count pairs of channel and recipient, not people. Three users on e-mail and SMS, one of
    // them without a phone, give queued 5 and skipped 1.
    int queued = 0;
    int skipped = 0;
    for (const CommunicationChannel channel : campaign.channels) {
        for (const CampaignRecipient &recipient : *recipients) {
            OutboundMessage message;
            message.channel = channel;
            message.category = campaign.category;
            message.title = campaign.title;
            message.body = campaign.body;
            message.schoolId = campaign.schoolId;
            // Set for each channel; a push message carries no address and relies on this id alone.
            message.userId = recipient.userId;
            if (!recipient.name.isEmpty()) {
                message.recipientName = recipient.name;
            }
            if (channel == CommunicationChannel::email) {
                if (recipient.email.isEmpty()) {
                    ++skipped;
                    continue;
                }
                message.recipientAddress = recipient.email;
            } else if (channel != CommunicationChannel::fcm) {
                if (recipient.phone.isEmpty()) {
                    ++skipped;
                    continue;
                }
                message.recipientAddress = recipient.phone;
            }
            message.data = Json {{"campaignId", campaign.id.toStdString()},
                                 {"priority", campaign.priority.toStdString()}};
            message.maxRetries = 3;
            // The first item the queue rejects ends the send. The counts are written only when the
            // loops run to the end, so a campaign failed here gets lastError but no new stats.
            auto id = co_await queue->enqueue(message);
            if (!id) {
                co_await markFailed(id.error().message());
                co_return fail(id.error());
            }
            ++queued;
        }
    }
    Json fields = Json::object();
    fields["stats"] = Json {{"queued", queued}, {"skipped", skipped}};
    // One queued item is enough for "sent", however many were skipped. The status speaks of
    // queueing, not of delivery.
    if (queued > 0) {
        fields["status"] = "sent";
        fields["sentAt"] = platform::cloud::serverTimestamp();
    } else {
        fields["status"] = "failed";
        fields["lastError"] = "No recipients";
    }
    auto finished = co_await writeCampaignOutcome(documents, path, claimId, std::move(fields));
    // A failure here concerns the campaign document only; by now the items counted in queued are
    // already in the queue.
    if (!finished) {
        co_return fail(finished.error());
    }
    // The document already says "failed"; the error is returned as well, so that dispatchDue does
    // not count this campaign.
    if (queued == 0) {
        co_return fail(ServerFailure(QStringLiteral("No recipients")));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<int>> CampaignRepository::dispatchDue(QString schoolId)
{
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(ServerFailure(kCampaignUnavailable));
    }
    // Asks by status only. The time is compared in the loop, which also lets through campaigns
    // that have no scheduledAt.
    const platform::Query query = platform::Query(QString::fromLatin1(kCollection))
                                      .whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()))
                                      .whereEqualTo(QStringLiteral("status"), Json("scheduled"));
    auto snapshot = co_await documents->runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    // Read once, so that all campaigns of this run are measured against the same moment however
    // long the sends take.
    const QDateTime now = Clock::instance().now();
    int dispatched = 0;
    for (const auto &document : snapshot->docs) {
        const CommunicationCampaign campaign = CommunicationCampaign::fromFirestore(document);
        // Due means at or before now: at 10:00 a campaign set for 10:00 goes out and one for 10:01
        // waits.
        if (campaign.scheduledAt && *campaign.scheduledAt > now) {
            continue;
        }
        // A fresh state and claimId per campaign keep one campaign's claim from being read as
        // another's.
        auto state = std::make_shared<CampaignClaimState>();
        const QString path = campaignPath(campaign.id);
        const QString claimId = IdGenerator::instance().uuidV4();
        const platform::TransactionHandler handler = [state, path, claimId](platform::Transaction &tx) {
            return campaignClaimAttempt(tx, state, path, claimId, QStringLiteral("scheduled"));
        };
        auto claimed = co_await documents->runTransaction(handler);
        // Unlike a lost claim, a failed transaction ends the run. Campaigns sent earlier in the
        // loop keep their outcome, but their count is not returned.
        if (!claimed) {
            co_return fail(ServerFailure(claimed.error().toString()));
        }
        // Another run took it, or its status changed, between the query and the transaction; that
        // is normal and not an error.
        if (!state->claimed) {
            continue;
        }
        // A failed dispatch marks its campaign failed; the others still go out.
        if (co_await sendClaimed(campaign, claimId)) {
            ++dispatched;
        }
    }
    co_return dispatched;
}

} // namespace veltra::communication
