#pragma once

#include "core/providers/provider.h"

#include <memory>

namespace veltra::platform {
class AccessControl;
class DocumentStore;
class IdentityService;
} // namespace veltra::platform

namespace veltra::saas {

// The identity service of the default cloud app.
extern const providers::Provider<std::shared_ptr<platform::IdentityService>> firebaseAuthInstanceProvider;
// The access rules bound to that identity service's signed-in user.
extern const providers::Provider<std::shared_ptr<platform::AccessControl>> cloudAccessControlProvider;
// The document database of the default cloud app, every call checked by the access rules for the
// signed-in user. Fails ("unavailable") while the back end is not initialised.
extern const providers::Provider<std::shared_ptr<platform::DocumentStore>> firebaseFirestoreInstanceProvider;

} // namespace veltra::saas
