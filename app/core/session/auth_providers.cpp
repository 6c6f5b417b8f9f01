/*
 * Wires the session layer together as providers, from the preferences and environment hooks
 * through the repository to the sign-in state, the tenant session and the school in effect. A
 * change of sign-in state schedules a sync of the tenant session, and the effective school is
 * worked out from both. Working out that school also passes the previewed school to the back end's
 * access rules, so that provider has an effect beyond its value. The environment carries a hook
 * that binds the local store to the account and drops cached figures of its school.
 */
#include "core/session/auth_providers.h"

#include "core/services/communication/fcm_service_provider.h"
#include "core/session/auth_repository_impl.h"
#include "core/cloud/cloud_instance_providers.h"
#include "core/session/tenant_resolver.h"
#include "core/session/document_id.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/app_lifecycle.h"
#include "veltra/platform/preferences.h"

#include "core/cache/app_cache.h"
#include "core/database/local_database.h"
#include "core/database/local_database_io.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "veltra/foundation/async_utils.h"

#include <QPointer>

namespace veltra::auth {

using providers::Ref;

namespace {

// The local store holds the records of the signed-in account only, and the cached module figures of a
// school are dropped when another account of it signs in on this computer.
void keepLocalStoreForAccount(const std::optional<QString> &uid, const std::optional<QString> &schoolId)
{
    // Before the hybrid layer is initialised, the database singleton is used, so the store can be
    // bound to the account in either case.
    auto &hybrid = hybrid::HybridOfflineBootstrap::instance();
    const auto db = hybrid.isInitialized() ? hybrid.localDb() : database::LocalDatabase::instance();
    // Only a store of this concrete type can be bound to an account; any other store, or no
    // database, is passed over. An empty uid is handed on as well.
    if (auto *files = db ? dynamic_cast<database::LocalDatabaseIo *>(&db->store()) : nullptr) {
        files->useAccount(uid);
    }
    if (hybrid.isInitialized() && hybrid.cache() && schoolId && !schoolId->isEmpty()) {
        // The invalidation runs on its own, so the account change does not wait for it.
        fireAndForget(hybrid.cache()->invalidateModuleCaches(*schoolId), QStringLiteral("Cache"));
    }
}

} // namespace

const providers::Provider<std::shared_ptr<platform::Preferences>> authPreferencesProvider {
    "authPreferencesProvider", [](Ref &) { return std::shared_ptr<platform::Preferences>(); }};

const providers::Provider<AuthEnvironment> authEnvironmentProvider {
    "authEnvironmentProvider", [](Ref &ref) {
        AuthEnvironment environment;
        environment.fcm = ref.watch(communication::fcmServiceProvider);
        environment.lifecycle = &platform::AppLifecycle::shared();
        environment.accountChanged = keepLocalStoreForAccount;
        return environment;
    }};

const providers::Provider<std::shared_ptr<AuthRepository>> authRepositoryProvider {
    "authRepositoryProvider", [](Ref &ref) -> std::shared_ptr<AuthRepository> {
        return std::make_shared<AuthRepositoryImpl>(ref.watch(saas::firebaseAuthInstanceProvider),
                                                    ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                    qEnvironmentVariable("VELTRA_GOOGLE_CLIENT_ID"));
    }};

namespace {
// The returned function shares ownership of the preferences, so they live as long as a session
// store that holds it. An empty pointer is passed on as it is.
LocalAuthSessionStore::PreferencesSource preferencesSource(std::shared_ptr<platform::Preferences> preferences)
{
    return [preferences] { return preferences; };
}
} // namespace

const providers::StateNotifierProvider<AuthNotifier, AuthState> authProvider {
    "authProvider", [](Ref &ref) {
        auto notifier = std::make_unique<AuthNotifier>(
            ref.watch(authRepositoryProvider), ref.watch(saas::firebaseFirestoreInstanceProvider),
            std::make_unique<LocalAuthSessionStore>(preferencesSource(ref.watch(authPreferencesProvider))),
            ref.watch(authEnvironmentProvider));
        // Started before it is handed out, so whoever obtains the notifier gets one that is
        // already running.
        notifier->start();
        return notifier;
    }};

const providers::StateNotifierProvider<TenantContextNotifier, TenantSession> tenantContextProvider {
    "tenantContextProvider", [](Ref &ref) {
        const auto preferences = ref.watch(authPreferencesProvider);
        const AuthEnvironment environment = ref.watch(authEnvironmentProvider);
        TenantContextNotifier::Dependencies deps;
        // Reads the sign-in state at the time of each call instead of watching it: watching would
        // tie this provider to every change of that state, which the listener below already
        // handles. If the providers are being torn down, the snapshot is empty instead of an
        // exception escaping.
        deps.readAuth = [ref]() -> TenantContextNotifier::AuthSnapshot {
            try {
                AuthNotifier &auth = ref.read(authProvider.notifier());
                return {auth.state(), auth.sessionSource()};
            } catch (const providers::ProviderDisposedError &) {
                return {};
            }
        };
        deps.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        // Each call makes a new session store over the same preferences.
        deps.makeStore = [preferences] {
            return std::make_unique<LocalAuthSessionStore>(preferencesSource(preferences));
        };
        deps.isOnline = environment.isOnline;
        auto notifier = std::make_unique<TenantContextNotifier>(std::move(deps));
        // The unique_ptr keeps ownership; the QPointer only observes and turns null once the
        // notifier is destroyed, so a late change of sign-in state does nothing.
        QPointer<TenantContextNotifier> target(notifier.get());
        ref.listen(authProvider, [target](const std::optional<AuthState> &, const AuthState &) {
            if (target) {
                target->scheduleSync();
            }
        });
        // The first sync is requested here, without waiting for a change of sign-in state.
        notifier->scheduleSync();
        return notifier;
    }};

const providers::Provider<bool> demoSchoolProvider {
    "demoSchoolProvider", [](Ref &ref) {
        const TenantSession session = ref.watch(tenantContextProvider);
        // Spaces around the code and its case do not matter: " demo " matches. A session without a
        // code compares as empty text and gives false.
        return session.schoolCode.value_or(QString()).trimmed().compare(QStringLiteral("DEMO"), Qt::CaseInsensitive) == 0;
    }};

const providers::Provider<std::optional<QString>> effectiveSchoolIdProvider {
    "effectiveSchoolIdProvider", [](Ref &ref) {
        const TenantSession session = ref.watch(tenantContextProvider);
        const AuthState auth = ref.watch(authProvider);
        const AppUser *user = auth.userOrNull();
        // Only the operator's preview counts; a school id that cannot name a document is no school.
        const bool preview = session.isPreview && user && user->hasPermission(AppPermission::platformManage);
        auto school = saas::TenantResolver::resolveSchoolId(user ? user->schoolId : std::nullopt, preview,
                                                            session.schoolId);
        // This must come before the access rules are set, so that an unusable id reaches neither
        // them nor the readers of this provider.
        if (school && !isDocumentIdSegment(*school)) {
            school.reset();
        }
        // The back end's access rules follow the operator's preview too.
        if (const auto access = ref.read(saas::cloudAccessControlProvider)) {
            // Outside a preview this passes nothing, which clears the school of an earlier
            // preview.
            access->setPreviewSchool(preview ? school : std::nullopt);
        }
        return school;
    }};

} // namespace veltra::auth
