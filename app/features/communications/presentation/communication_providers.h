#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_provider.h"
#include "core/providers/stream_provider.h"
#include "core/services/communication/campaign_models.h"
#include "core/services/communication/communication_config.h"
#include "core/services/communication/communication_models.h"
#include "core/services/communication/message_templates.h"
#include "features/communications/domain/notice_lifecycle.h"

#include <QList>

#include <memory>
#include <optional>

namespace veltra::auth {
class AuthState;
}

namespace veltra::communication {
class CampaignRepository;
class SmartNotificationService;
} // namespace veltra::communication

namespace veltra::communications {

class CommunicationRepository;
class CommunicationPlatformService;

// The signed-in user as the notice services see it, working on the effective school; none without a user.
std::optional<CommunicationActor> resolveCommunicationActor(const auth::AuthState &state,
                                                            const std::optional<QString> &effectiveSchoolId);

// The notices repository of the signed-in user's effective school (rebuilt on sign-in and sign-out).
extern const providers::Provider<std::shared_ptr<CommunicationRepository>> communicationRepositoryProvider;
extern const providers::StateProvider<CommunicationQueryParams> communicationQueryParamsProvider;
// getNotices with the current parameters; a failure is the provider's error.
extern const providers::FutureProvider<QList<Notice>> noticeListProvider;
extern const providers::Provider<std::shared_ptr<CommunicationPlatformService>> communicationPlatformServiceProvider;

// The outbound stores for the effective school (all schools when there is none).
extern const providers::StreamProvider<QList<communication::QueuedMessage>> communicationQueueProvider;
extern const providers::StreamProvider<communication::CommunicationConfig> communicationConfigProvider;
// The stored templates of the effective school; the built-in ones when the read fails.
extern const providers::FutureProvider<QList<communication::MessageTemplate>> messageTemplatesProvider;
// Campaigns, dispatched for a signed-in user who manages the school's communications.
extern const providers::Provider<std::shared_ptr<communication::CampaignRepository>> campaignRepositoryProvider;
extern const providers::Provider<std::shared_ptr<communication::SmartNotificationService>> smartNotificationServiceProvider;

// The live campaigns of the school (the effective one, else the user's; newest first, at most 50).
extern const providers::StreamProvider<QList<communication::CommunicationCampaign>> communicationCampaignsProvider;

// The notices the signed-in user's role may see now (listVisibleNotices): the notice board's list. Drafts,
// notices pending approval, scheduled ones not yet due, archived and expired ones never appear.
extern const providers::FutureProvider<QList<Notice>> visibleNoticeListProvider;

} // namespace veltra::communications
