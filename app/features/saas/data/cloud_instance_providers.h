#pragma once

#include "core/providers/provider.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
class IdentityService;
} // namespace veltra::platform

namespace veltra::saas {

// The document database of the default cloud app. Fails ("unavailable") while the back end is not
// initialised.
extern const providers::Provider<std::shared_ptr<platform::DocumentStore>> firebaseFirestoreInstanceProvider;
// The identity service of the default cloud app.
extern const providers::Provider<std::shared_ptr<platform::IdentityService>> firebaseAuthInstanceProvider;

} // namespace veltra::saas
