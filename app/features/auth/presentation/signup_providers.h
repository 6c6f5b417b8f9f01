#pragma once

#include "core/providers/provider.h"

#include <memory>

namespace veltra::auth {

class SignupService;
class UserApprovalService;

// The sign-up service of the default cloud app: its identity service, its checked document store, and the
// notices through the relay to the operator inbox of the deployment settings.
extern const providers::Provider<std::shared_ptr<SignupService>> signupServiceProvider;
// The approval service on the default cloud app's checked document store.
extern const providers::Provider<std::shared_ptr<UserApprovalService>> userApprovalServiceProvider;

} // namespace veltra::auth
