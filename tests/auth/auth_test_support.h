#pragma once

#include "features/auth/data/auth_repository_impl.h"
#include "features/auth/data/local_auth_session_store.h"
#include "features/auth/presentation/auth_notifier.h"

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

    QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString documentPath) override
    {
        if (failGet && failGet(documentPath)) {
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("read failed"));
        }
        auto result = co_await FaultyDocumentStore::get(documentPath);
        co_return result;
    }
};

// Push service double that records what sign-out asked of it.
class RecordingFcmService : public communication::FcmService
{
public:
    std::optional<QString> currentDeviceToken() const override { return QStringLiteral("device-token"); }
    QCoro::Task<void> saveTokenToDatabase(QString token, std::optional<QString> role,
                                          std::optional<QString> schoolId, std::optional<QString>) override
    {
        calls << QStringLiteral("save:") + token + QLatin1Char(':') + role.value_or(QString())
                + QLatin1Char(':') + schoolId.value_or(QString());
        co_return;
    }
    QCoro::Task<void> subscribeForUser(QString role, std::optional<QString> schoolId) override
    {
        calls << QStringLiteral("subscribe:") + role + QLatin1Char(':') + schoolId.value_or(QString());
        co_return;
    }
    QCoro::Task<void> unsubscribeForUser(QString role, std::optional<QString> schoolId) override
    {
        calls << QStringLiteral("unsubscribe:") + role + QLatin1Char(':') + schoolId.value_or(QString());
        co_return;
    }
    QCoro::Task<void> clearCurrentDeviceToken() override
    {
        calls << QStringLiteral("clearToken");
        co_return;
    }
    QStringList calls;
};

// The embedded identity service whose Google sign-in answers a credential chosen by the test instead of
// running the browser flow.
class GoogleScriptedIdentity : public platform::IdentityService
{
public:
    explicit GoogleScriptedIdentity(std::shared_ptr<platform::EmbeddedIdentityService> inner)
        : m_inner(std::move(inner))
    {
    }
    platform::GoogleCredential credential;

    std::optional<platform::IdentityUser> currentUser() const override { return m_inner->currentUser(); }
    platform::ServiceSubscription listenAuthStateChanges(AuthStateChangeListener listener) override
    {
        return m_inner->listenAuthStateChanges(std::move(listener));
    }
    std::optional<QString> sessionBinding() const override { return m_inner->sessionBinding(); }
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>>
    createUserWithEmailAndPassword(QString e, QString p) override
    {
        return m_inner->createUserWithEmailAndPassword(e, p);
    }
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>>
    signInWithEmailAndPassword(QString e, QString p) override
    {
        return m_inner->signInWithEmailAndPassword(e, p);
    }
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> signInWithGoogle() override
    {
        co_return m_inner->signInWithGoogleCredential(credential);
    }
    QCoro::Task<platform::PlatformResult<void>> signOut() override { return m_inner->signOut(); }
    QCoro::Task<platform::PlatformResult<QString>> getIdToken(bool force) override
    {
        return m_inner->getIdToken(force);
    }
    QCoro::Task<platform::PlatformResult<void>> sendPasswordResetEmail(QString e) override
    {
        return m_inner->sendPasswordResetEmail(e);
    }
    QCoro::Task<platform::PlatformResult<void>> updatePassword(QString p) override
    {
        return m_inner->updatePassword(p);
    }
    QCoro::Task<platform::PlatformResult<void>> deleteCurrentUser() override
    {
        return m_inner->deleteCurrentUser();
    }
    QCoro::Task<platform::PlatformResult<void>> undoGoogleSignIn(bool deleteCreatedAccount) override
    {
        return m_inner->undoGoogleSignIn(deleteCreatedAccount);
    }
    std::shared_ptr<platform::IdentityService> secondaryInstance(const QString &name) override
    {
        return m_inner->secondaryInstance(name);
    }

private:
    std::shared_ptr<platform::EmbeddedIdentityService> m_inner;
};

// The embedded back end of this test process (documents and accounts in one file), an identity service
// over it, and the preferences that keep the stored session.
class AuthBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto opened = platform::EmbeddedBackend::open(platform::EmbeddedBackend::defaultDatabasePath());
        ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
        auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
        embedded->setPollInterval(10);
        embeddedStore = embedded;
        documents = std::make_shared<PathFaultyDocumentStore>(embedded);
        identity = makeIdentity();
        admin = std::make_unique<platform::IdentityAdmin>(QString(), platform::PasswordHashing::cheapest());
        preferences = std::make_shared<platform::MemoryPreferences>();
        fcm = std::make_shared<RecordingFcmService>();
    }

    // The identity service of this installation, as a new start of the program would open it.
    std::shared_ptr<platform::EmbeddedIdentityService> makeIdentity(QString databasePath = {})
    {
        platform::EmbeddedIdentityOptions options;
        options.hashing = platform::PasswordHashing::cheapest();
        options.databasePath = std::move(databasePath);
        options.installationId = installationId;
        return std::make_shared<platform::EmbeddedIdentityService>(options);
    }

    // An identity service whose back end cannot be opened, as with no network.
    std::shared_ptr<platform::EmbeddedIdentityService> unreachableIdentity()
    {
        const QString blocker = QDir(veltraHome()).filePath(QStringLiteral("not-a-folder"));
        QFile file(blocker);
        file.open(QIODevice::WriteOnly);
        file.close();
        return makeIdentity(blocker + QStringLiteral("/cloud.sqlite"));
    }

    std::unique_ptr<auth::LocalAuthSessionStore> makeStore()
    {
        return std::make_unique<auth::LocalAuthSessionStore>([prefs = preferences] { return prefs; });
    }

    std::unique_ptr<auth::AuthNotifier>
    makeNotifier(std::shared_ptr<platform::IdentityService> service = nullptr,
                 std::shared_ptr<auth::AuthRepository> repository = nullptr)
    {
        if (!service) {
            service = identity;
        }
        if (!repository) {
            repository = std::make_shared<auth::AuthRepositoryImpl>(service, documents);
        }
        auth::AuthEnvironment environment;
        environment.isOnline = [this]() -> QCoro::Task<bool> { co_return online; };
        environment.fcm = fcm;
        environment.tokenRefreshInterval = tokenRefreshInterval;
        environment.lifecycle = &lifecycle;
        auto notifier = std::make_unique<auth::AuthNotifier>(repository, documents, makeStore(), environment);
        notifier->start();
        return notifier;
    }

    static void waitRestored(const auth::AuthNotifier &notifier)
    {
        ASSERT_TRUE(waitUntil([&] { return notifier.restoreCompleted() && !notifier.state().isInitial(); }, 8000))
            << "the restore did not end";
    }

    // An account with its "users" document.
    QString account(const QString &email, const char *usersDocument)
    {
        auto created = admin->createAccount(email, QStringLiteral("secret-pass"));
        EXPECT_TRUE(created.has_value());
        const QString uid = created->user.uid;
        Json doc = Json::parse(usersDocument);
        doc["email"] = email.toStdString();
        EXPECT_TRUE(QCoro::waitFor(embeddedStore->set(QStringLiteral("users/") + uid, doc)).has_value());
        return uid;
    }

    void put(const QString &path, const char *json)
    {
        ASSERT_TRUE(QCoro::waitFor(embeddedStore->set(path, Json::parse(json))).has_value());
    }

    // A school "S1" (code "AB12") with an active tenant "T1".
    void activeSchool(const char *tenantStatus = "active")
    {
        put(QStringLiteral("schools/S1"),
            R"({"name":"Green Valley","schoolCode":"AB12","active":true,"tenantId":"T1"})");
        const std::string tenant
            = std::string(R"({"schoolId":"S1","schoolCode":"AB12","status":")") + tenantStatus + "\"}";
        put(QStringLiteral("saas_tenants/T1"), tenant.c_str());
    }

    // A stored session of the account, as a previous run would have left it: bound to the identity
    // service's current session.
    void storeSession(const QString &uid, auth::UserRole role, const char *approval = "approved",
                      qint64 ageDays = 1)
    {
        auth::AppUser user;
        user.uid = uid;
        user.email = QStringLiteral("stored@school.in");
        user.firstName = QStringLiteral("Stored");
        user.role = role;
        user.schoolId = QStringLiteral("S1");
        user.approved = QLatin1String(approval) == QLatin1String("approved");
        user.approvalStatus = QString::fromLatin1(approval);
        auto session
            = auth::LocalAuthSession::fromAppUser(user, QStringLiteral("AB12"), QStringLiteral("T1"), false);
        session.lastLogin = QDateTime::currentDateTime().addDays(-ageDays);
        session.identitySession = identity->sessionBinding().value_or(QString());
        ASSERT_TRUE(makeStore()->save(session).has_value());
    }

    bool online = true;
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
