#pragma once

#include "core/session/auth_repository_impl.h"
#include "core/session/local_auth_session_store.h"
#include "core/session/auth_notifier.h"

#include "core/services/communication/fcm_service.h"
#include "support/test_env.h"
#include "veltra/platform/app_lifecycle.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/platform/google_sign_in.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/preferences.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUuid>

namespace veltra::test {

// The fault-injecting document store with one more fault: single-document reads of chosen paths fail.
class PathFaultyDocumentStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    // Reads of the paths for which this holds fail "unavailable"; empty: none.
    std::function<bool(const QString &path)> failGet;

    QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString documentPath) override;
};

// Push service double that records what sign-out asked of it.
class RecordingFcmService : public communication::FcmService
{
public:
    std::optional<QString> currentDeviceToken() const override;
    QCoro::Task<void> saveTokenToDatabase(QString token, std::optional<QString> role,
                                          std::optional<QString> schoolId, std::optional<QString>) override;
    QCoro::Task<void> subscribeForUser(QString role, std::optional<QString> schoolId) override;
    QCoro::Task<void> unsubscribeForUser(QString role, std::optional<QString> schoolId) override;
    QCoro::Task<void> clearCurrentDeviceToken() override;
    QStringList calls;
};

// The embedded identity service whose Google sign-in answers a credential chosen by the test instead of
// running the browser flow.
class GoogleScriptedIdentity : public platform::IdentityService
{
public:
    explicit GoogleScriptedIdentity(std::shared_ptr<platform::EmbeddedIdentityService> inner);
    ~GoogleScriptedIdentity() override;
    platform::GoogleCredential credential;

    std::optional<platform::IdentityUser> currentUser() const override;
    platform::ServiceSubscription listenAuthStateChanges(AuthStateChangeListener listener) override;
    std::optional<QString> sessionBinding() const override;
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> createUserWithEmailAndPassword(QString e,
                                                                                                QString p) override;
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> signInWithEmailAndPassword(QString e,
                                                                                            QString p) override;
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> signInWithGoogle() override;
    QCoro::Task<platform::PlatformResult<void>> signOut() override;
    QCoro::Task<platform::PlatformResult<QString>> getIdToken(bool force) override;
    QCoro::Task<platform::PlatformResult<void>> sendPasswordResetEmail(QString e) override;
    QCoro::Task<platform::PlatformResult<void>> updatePassword(QString p) override;
    QCoro::Task<platform::PlatformResult<void>> deleteCurrentUser() override;
    QCoro::Task<platform::PlatformResult<void>> undoGoogleSignIn(bool deleteCreatedAccount) override;
    std::shared_ptr<platform::IdentityService> secondaryInstance(const QString &name) override;

private:
    std::shared_ptr<platform::EmbeddedIdentityService> m_inner;
};

// The embedded back end of this test (documents and accounts in one file in a folder of its own), an
// identity service over it, and the preferences that keep the stored session.
class AuthBackendTest : public ::testing::Test
{
protected:
    AuthBackendTest();
    ~AuthBackendTest() override;
    void SetUp() override;

    // The identity service of this installation, as a new start of the program would open it, over the
    // back end at `path` (empty: the test's own).
    std::shared_ptr<platform::EmbeddedIdentityService> makeIdentity(QString path = {});
    // An identity service whose back end cannot be opened, as with no network.
    std::shared_ptr<platform::EmbeddedIdentityService> unreachableIdentity();
    std::unique_ptr<auth::LocalAuthSessionStore> makeStore();
    std::unique_ptr<auth::AuthNotifier> makeNotifier(std::shared_ptr<platform::IdentityService> service = nullptr,
                                                     std::shared_ptr<auth::AuthRepository> repository = nullptr);
    static void waitRestored(const auth::AuthNotifier &notifier);

    // An account with its "users" document.
    QString account(const QString &email, const char *usersDocument);
    void put(const QString &path, const char *json);
    // A school "S1" (code "AB12") with an active tenant "T1".
    void activeSchool(const char *tenantStatus = "active");
    // A stored session of the account, as a previous run would have left it: bound to the identity
    // service's current session.
    void storeSession(const QString &uid, auth::UserRole role, const char *approval = "approved", qint64 ageDays = 1);

    QString folder;
    QString databasePath;
    QString sessionFile;
    bool online = true;
    // The accounts the notifier asked the local store to hold, in order ("nobody" when signed out), each
    // with whether the state already named it when asked.
    QStringList accountChanges;
    auth::AuthNotifier *notifierForChanges = nullptr;
    QString installationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::chrono::milliseconds tokenRefreshInterval {0};
    platform::AppLifecycle lifecycle;
    std::shared_ptr<platform::DocumentStore> embeddedStore;
    std::shared_ptr<PathFaultyDocumentStore> documents;
    std::shared_ptr<platform::EmbeddedIdentityService> identity;
    std::unique_ptr<platform::IdentityAdmin> admin;
    std::shared_ptr<platform::MemoryPreferences> preferences;
    std::shared_ptr<RecordingFcmService> fcm;
};

} // namespace veltra::test
