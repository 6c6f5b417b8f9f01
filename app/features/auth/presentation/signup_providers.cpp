/*
 * Builds the sign-up and approval services on demand from cloud instances and settings. Each
 * factory watches its dependencies through the ref instead of creating them, so the services share
 * the store that other providers see, and callers receive a shared pointer.
 */
#include "features/auth/presentation/signup_providers.h"

#include "core/services/communication/communication_providers.h"
#include "features/auth/data/signup_notification_service.h"
#include "features/auth/data/signup_service.h"
#include "features/auth/data/user_approval_service.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/deployment_settings.h"

namespace veltra::auth {

const providers::Provider<std::shared_ptr<SignupService>> signupServiceProvider {
    "signupServiceProvider", [](providers::Ref &ref) {
        // Watched once and handed to both the notification service and the sign-up service, so the
        // two work on the same document store.
        const auto documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        auto notifications = std::make_shared<SignupNotificationService>(
            documents, ref.watch(communication::notificationBackendClientProvider), DeploymentSettings::operatorInbox());
        return std::make_shared<SignupService>(ref.watch(saas::firebaseAuthInstanceProvider), documents,
                                               std::move(notifications));
    }};

const providers::Provider<std::shared_ptr<UserApprovalService>> userApprovalServiceProvider {
    "userApprovalServiceProvider",
    [](providers::Ref &ref) { return std::make_shared<UserApprovalService>(ref.watch(saas::firebaseFirestoreInstanceProvider)); }};

} // namespace veltra::auth
