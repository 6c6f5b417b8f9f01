/*
 * Wires the documents feature into the provider graph. The repository is rebuilt from the
 * signed-in user's school, the reports store and a backend file storage wrapped with access
 * control. The list provider then asks that repository for documents with the current query
 * parameters. Both of its inputs are watched before the first await, and a failed result is turned
 * into an exception.
 */
#include "features/documents/data/document_providers.h"

#include "core/providers/async_value.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "features/documents/data/document_repository.h"
#include "features/reports/presentation/report_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/remote_file_storage.h"

namespace veltra::documents {

const providers::Provider<std::shared_ptr<DocumentRepository>> documentRepositoryProvider {
    "documentRepositoryProvider", [](providers::Ref &ref) {
        QString schoolId;
        try {
            // The state is held in a local because the user pointer comes from it. A missing user,
            // a user without a school and an exception all end in an empty school id, with which
            // the repository still exists but refuses to touch the stores.
            const auto state = ref.watch(auth::authProvider);
            if (const auth::AppUser *user = state.userOrNull()) {
                schoolId = user->schoolId.value_or(QString()).trimmed();
            }
        } catch (const std::exception &) {
            schoolId.clear();
        }
        auto files = std::make_shared<platform::AuthorizedFileStorage>(platform::backendFileStorage(),
                                                                       ref.watch(saas::cloudAccessControlProvider));
        return std::make_shared<DocumentRepository>(ref.watch(reports::reportsCloudProvider), std::move(files), schoolId);
    }};

// The header only forward-declares DocumentQueryParams, so code that creates or copies a value
// needs document_repository.h as well.
const providers::StateProvider<DocumentQueryParams> documentQueryParamsProvider {
    "documentQueryParamsProvider", [](providers::Ref &) { return DocumentQueryParams {}; }};

// The ref is taken by value, unlike in the providers above: this is a coroutine, and a reference
// could dangle once it suspends. The local repository pointer likewise keeps the object alive
// until getDocuments has finished.
const providers::FutureProvider<QList<DocumentFile>> documentListProvider {
    "documentListProvider", [](providers::Ref ref) -> QCoro::Task<QList<DocumentFile>> {
        const auto repository = ref.watch(documentRepositoryProvider);
        const DocumentQueryParams params = ref.watch(documentQueryParamsProvider);
        co_return providers::valueOrThrow(co_await repository->getDocuments(params));
    }};

} // namespace veltra::documents
