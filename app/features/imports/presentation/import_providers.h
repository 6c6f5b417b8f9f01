#pragma once

#include "core/providers/provider.h"
#include "veltra/foundation/failure.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace veltra::hybrid {
class HybridOfflineBootstrap;
}
namespace veltra::platform {
class DocumentStore;
} // namespace veltra::platform
namespace veltra::providers {
class ProviderContainer;
}
namespace veltra::desktop {
class EnterpriseImportEngine;
}

// What the import screens stand on: who imports into which school, the local-first layer, the cloud, the
// folder downloads go to; and the refresh of a module's lists after an import.
namespace veltra::imports {

// The signed-in user's id ("unknown_admin" when there is none) and school (empty when none).
struct ImportSession
{
    QString userId;
    QString schoolId;
    bool operator==(const ImportSession &) const = default;
};
extern const providers::Provider<ImportSession> importSessionProvider;
// The local-first layer (the process-wide one unless overridden).
extern const providers::Provider<hybrid::HybridOfflineBootstrap *> importOfflineBootstrapProvider;
// The cloud documents the engine writes history to and the uploaded records are checked in.
extern const providers::Provider<std::shared_ptr<platform::DocumentStore>> importCloudProvider;
// Where downloads are saved; empty: the user's downloads folder.
extern const providers::Provider<QString> importDownloadsFolderProvider;

// The engine over the local-first layer, once it runs. Throws what bringing the layer up throws.
QCoro::Task<std::shared_ptr<desktop::EnterpriseImportEngine>> importMakeEngine(hybrid::HybridOfflineBootstrap *bootstrap,
                                                                               std::shared_ptr<platform::DocumentStore> cloud);

// The stored source file of a batch of the school as base64 text, or none; a failure of the engine as a value.
QCoro::Task<Result<std::optional<QString>>> importOriginalFile(hybrid::HybridOfflineBootstrap *bootstrap,
                                                              std::shared_ptr<platform::DocumentStore> cloud,
                                                              QString batchId, QString schoolId);

// Drops the list providers of the module whose records were imported ("teacher", "staff", "parent"; any other
// module: the student list and its columns); for "student" also reads the new list once (a failure is logged).
QCoro::Task<> refreshImportedLists(providers::ProviderContainer *container, QString moduleKey);

} // namespace veltra::imports
