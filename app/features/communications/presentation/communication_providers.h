#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_provider.h"
#include "features/communications/domain/notice_lifecycle.h"

#include <QList>

#include <memory>
#include <optional>

namespace veltra::auth {
class AuthState;
}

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

} // namespace veltra::communications
