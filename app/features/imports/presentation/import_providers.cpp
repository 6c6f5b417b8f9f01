/*
 * Supplies what the import screens need before they can work: the current user and school, the
 * offline layer, the cloud store and an engine built from them. The screens read these providers
 * and pass the values into the coroutines here, which take their arguments by value because a
 * coroutine may resume after its caller has returned. Once an import is done, refreshImportedLists
 * drops the cached lists so that the new records show up.
 */
#include "features/imports/presentation/import_providers.h"

#include "core/desktop/import/enterprise_import_engine.h"
#include "core/providers/provider_container.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/session/auth_providers.h"
#include "features/parents/presentation/parent_providers.h"
#include "features/staff/presentation/staff_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/presentation/student_providers.h"
#include "features/teachers/presentation/teacher_providers.h"

#include <QDebug>


namespace veltra::imports {

using providers::Ref;

const providers::Provider<ImportSession> importSessionProvider {
    "importSessionProvider", [](Ref &ref) -> ImportSession {
        // Starts from the fallback, so a missing user or an exception still yields a usable value.
        // A user with an empty uid and school " S1 " gives "unknown_admin" and "S1"; an empty
        // school is what makes runImport refuse to start.
        ImportSession session {QStringLiteral("unknown_admin"), {}};
        try {
            const auto state = ref.watch(auth::authProvider);
            if (const auth::AppUser *user = state.userOrNull()) {
                if (!user->uid.isEmpty()) {
                    session.userId = user->uid;
                }
                session.schoolId = user->schoolId.value_or(QString()).trimmed();
            }
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[Import] sign-in state unreadable: ") + QString::fromUtf8(error.what());
        }
        return session;
    }};

const providers::Provider<hybrid::HybridOfflineBootstrap *> importOfflineBootstrapProvider {
    "importOfflineBootstrapProvider", [](Ref &) { return &hybrid::HybridOfflineBootstrap::instance(); }};

const providers::Provider<std::shared_ptr<platform::DocumentStore>> importCloudProvider {
    "importCloudProvider", [](Ref &ref) { return ref.watch(saas::firebaseFirestoreInstanceProvider); }};

const providers::Provider<QString> importDownloadsFolderProvider {"importDownloadsFolderProvider",
                                                                 [](Ref &) { return QString(); }};

QCoro::Task<std::shared_ptr<desktop::EnterpriseImportEngine>> importMakeEngine(hybrid::HybridOfflineBootstrap *bootstrap,
                                                                               std::shared_ptr<platform::DocumentStore> cloud)
{
    // Has to finish before localDb() is called for the engine. The engine also receives the raw
    // bootstrap pointer, so the bootstrap must outlive it.
    co_await bootstrap->ensureInitialized();
    co_return std::make_shared<desktop::EnterpriseImportEngine>(bootstrap->localDb(), desktop::MasterDataResolver {},
                                                                std::move(cloud), bootstrap);
}

QCoro::Task<Result<std::optional<QString>>> importOriginalFile(hybrid::HybridOfflineBootstrap *bootstrap,
                                                              std::shared_ptr<platform::DocumentStore> cloud,
                                                              QString batchId, QString schoolId)
{
    try {
        const auto engine = co_await importMakeEngine(bootstrap, std::move(cloud));
        co_return co_await engine->getImportedFileBase64(batchId, schoolId);
    } catch (const std::exception &error) {
        // Turns an exception from the start of the offline layer or from the engine into a failure
        // value, so the caller has one error path to handle.
        co_return std::unexpected(GenericFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<> refreshImportedLists(providers::ProviderContainer *container, QString moduleKey)
{
    if (moduleKey == QLatin1String("teacher")) {
        container->invalidate(teachers::teacherListProvider);
        co_return;
    }
    if (moduleKey == QLatin1String("staff")) {
        container->invalidate(staff::staffListProvider);
        co_return;
    }
    if (moduleKey == QLatin1String("parent")) {
        container->invalidate(parents::parentListProvider);
        co_return;
    }
    // Reached by "student" and by any key not matched above, since the three earlier branches
    // return.
    students::invalidateStudentReads(*container);
    container->invalidate(students::studentColumnPrefsProvider);
    if (moduleKey == QLatin1String("student")) {
        try {
            // Loads the list now instead of at its next use. An exception is logged and goes no
            // further, because runImport awaits this task inside its own try block and would
            // otherwise report a finished import as failed.
            auto list = container->read(students::studentListProvider.future());
            const auto loaded = co_await std::move(list);
            qDebug().noquote() << QStringLiteral("[E2E] student list reloaded: %1 rows").arg(loaded.size());
        } catch (const std::exception &error) {
            qDebug().noquote() << QStringLiteral("[E2E] student list reload failed: ") + QString::fromUtf8(error.what());
        }
    }
}

} // namespace veltra::imports
