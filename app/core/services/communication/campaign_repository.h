#pragma once

#include "core/providers/stream.h"
#include "core/services/communication/campaign_models.h"
#include "veltra/foundation/failure.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::communication {

class CommunicationQueueService;

// Who dispatches: campaigns go out only for a caller who manages the school's communications.
struct CampaignActor
{
    QString uid;
    QString schoolId;
    bool canManage = false;
    bool reachesEverySchool = false;
};
using CampaignActorResolver = std::function<std::optional<CampaignActor>()>;

// One person a campaign reaches.
struct CampaignRecipient
{
    QString userId;
    QString name;
    QString email;
    QString phone;
};

// The school's campaigns ("communication_campaigns") and their dispatch into the outbound queue.
class CampaignRepository
{
public:
    static constexpr const char *kCollection = "communication_campaigns";

    CampaignRepository(std::shared_ptr<platform::DocumentStore> documents,
                       std::shared_ptr<CommunicationQueueService> queue, CampaignActorResolver actor);

    providers::Stream<QList<CommunicationCampaign>> watch(std::optional<QString> schoolId);
    // A campaign without id, or whose id is not stored, is created; a stored one takes the fields that differ
    // from it, held to the version read.
    QCoro::Task<Result<QString>> save(CommunicationCampaign campaign);
    // Claims a draft (draft -> "sending" in a transaction; a campaign no longer a draft is refused), then
    // resolves the recipients and queues one item per recipient and channel (push by user, e-mail and SMS or
    // WhatsApp by the user's address; a recipient without one is skipped). "sent" with the counts when an
    // item was queued, else "failed" with "No recipients". Does not process the queue.
    QCoro::Task<Result<void>> dispatch(CommunicationCampaign campaign);
    // Dispatches the school's scheduled campaigns whose time has come, each claimed first so that it goes
    // out once. Answers how many were dispatched.
    QCoro::Task<Result<int>> dispatchDue(QString schoolId);
    // The school's users the campaign names: by role and id; for class or section ids, those students and
    // their parents. Without any of these, every user of the school.
    QCoro::Task<Result<QList<CampaignRecipient>>> resolveRecipients(CommunicationCampaign campaign);

private:
    std::optional<Failure> refused(const CommunicationCampaign &campaign) const;
    // Sends a campaign this caller has claimed (its "claimId"): the outcome is written only while the claim holds.
    QCoro::Task<Result<void>> sendClaimed(CommunicationCampaign campaign, QString claimId);

    std::shared_ptr<platform::DocumentStore> m_documents;
    std::shared_ptr<CommunicationQueueService> m_queue;
    CampaignActorResolver m_actor;
};

} // namespace veltra::communication
