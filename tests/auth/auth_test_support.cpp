#include "auth_test_support.h"

namespace veltra::test {

QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> PathFaultyDocumentStore::get(QString documentPath)
{
    if (failGet && failGet(documentPath)) {
        co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("read failed"));
    }
    auto result = co_await FaultyDocumentStore::get(documentPath);
    co_return result;
}

std::optional<QString> RecordingFcmService::currentDeviceToken() const
{
    return QStringLiteral("device-token");
}

QCoro::Task<void> RecordingFcmService::saveTokenToDatabase(QString token, std::optional<QString> role,
                                                           std::optional<QString> schoolId, std::optional<QString>)
{
    calls << QStringLiteral("save:") + token + QLatin1Char(':') + role.value_or(QString())
            + QLatin1Char(':') + schoolId.value_or(QString());
    co_return;
}

QCoro::Task<void> RecordingFcmService::subscribeForUser(QString role, std::optional<QString> schoolId)
{
    calls << QStringLiteral("subscribe:") + role + QLatin1Char(':') + schoolId.value_or(QString());
    co_return;
}

QCoro::Task<void> RecordingFcmService::unsubscribeForUser(QString role, std::optional<QString> schoolId)
{
    calls << QStringLiteral("unsubscribe:") + role + QLatin1Char(':') + schoolId.value_or(QString());
    co_return;
}

QCoro::Task<void> RecordingFcmService::clearCurrentDeviceToken()
{
    calls << QStringLiteral("clearToken");
    co_return;
}

GoogleScriptedIdentity::GoogleScriptedIdentity(std::shared_ptr<platform::EmbeddedIdentityService> inner)
    : m_inner(std::move(inner))
{
}

GoogleScriptedIdentity::~GoogleScriptedIdentity() = default;

std::optional<platform::IdentityUser> GoogleScriptedIdentity::currentUser() const
{
    return m_inner->currentUser();
}

platform::ServiceSubscription GoogleScriptedIdentity::listenAuthStateChanges(AuthStateChangeListener listener)
{
    return m_inner->listenAuthStateChanges(std::move(listener));
}

std::optional<QString> GoogleScriptedIdentity::sessionBinding() const
{
    return m_inner->sessionBinding();
}

QCoro::Task<platform::PlatformResult<platform::IdentityUser>>
GoogleScriptedIdentity::createUserWithEmailAndPassword(QString e, QString p)
{
    return m_inner->createUserWithEmailAndPassword(e, p);
}

QCoro::Task<platform::PlatformResult<platform::IdentityUser>>
GoogleScriptedIdentity::signInWithEmailAndPassword(QString e, QString p)
{
    return m_inner->signInWithEmailAndPassword(e, p);
}

QCoro::Task<platform::PlatformResult<platform::IdentityUser>> GoogleScriptedIdentity::signInWithGoogle()
{
    co_return m_inner->signInWithGoogleCredential(credential);
}

QCoro::Task<platform::PlatformResult<void>> GoogleScriptedIdentity::signOut()
{
    return m_inner->signOut();
}

QCoro::Task<platform::PlatformResult<QString>> GoogleScriptedIdentity::getIdToken(bool force)
{
    return m_inner->getIdToken(force);
}

QCoro::Task<platform::PlatformResult<void>> GoogleScriptedIdentity::sendPasswordResetEmail(QString e)
{
    return m_inner->sendPasswordResetEmail(e);
}

QCoro::Task<platform::PlatformResult<void>> GoogleScriptedIdentity::updatePassword(QString p)
{
    return m_inner->updatePassword(p);
}

QCoro::Task<platform::PlatformResult<void>> GoogleScriptedIdentity::deleteCurrentUser()
{
    return m_inner->deleteCurrentUser();
}

QCoro::Task<platform::PlatformResult<void>> GoogleScriptedIdentity::undoGoogleSignIn(bool deleteCreatedAccount)
{
    return m_inner->undoGoogleSignIn(deleteCreatedAccount);
}

std::shared_ptr<platform::IdentityService> GoogleScriptedIdentity::secondaryInstance(const QString &name)
{
    return m_inner->secondaryInstance(name);
}

AuthBackendTest::AuthBackendTest() = default;
AuthBackendTest::~AuthBackendTest() = default;

void AuthBackendTest::SetUp()
{
    // A back end of the test's own, and its own file for the signed-in session of "this machine".
    folder = QDir(veltraHome()).filePath(
        QStringLiteral("auth-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    databasePath = QDir(folder).filePath(QStringLiteral("cloud.sqlite"));
    sessionFile = QDir(folder).filePath(QStringLiteral("identity/session.json"));
    auto opened = platform::EmbeddedBackend::open(databasePath);
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
    embedded->setPollInterval(10);
    embeddedStore = embedded;
    documents = std::make_shared<PathFaultyDocumentStore>(embedded);
    identity = makeIdentity();
    admin = std::make_unique<platform::IdentityAdmin>(databasePath, platform::PasswordHashing::cheapest());
    preferences = std::make_shared<platform::MemoryPreferences>();
    fcm = std::make_shared<RecordingFcmService>();
}

std::shared_ptr<platform::EmbeddedIdentityService> AuthBackendTest::makeIdentity(QString path)
{
    platform::EmbeddedIdentityOptions options;
    options.hashing = platform::PasswordHashing::cheapest();
    options.databasePath = path.isEmpty() ? databasePath : std::move(path);
    options.sessionFile = sessionFile;
    options.installationId = installationId;
    return std::make_shared<platform::EmbeddedIdentityService>(options);
}

std::shared_ptr<platform::EmbeddedIdentityService> AuthBackendTest::unreachableIdentity()
{
    const QString blocker = QDir(folder).filePath(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    file.open(QIODevice::WriteOnly);
    file.close();
    return makeIdentity(blocker + QStringLiteral("/cloud.sqlite"));
}

std::unique_ptr<auth::LocalAuthSessionStore> AuthBackendTest::makeStore()
{
    return std::make_unique<auth::LocalAuthSessionStore>([prefs = preferences] { return prefs; });
}

std::unique_ptr<auth::AuthNotifier> AuthBackendTest::makeNotifier(std::shared_ptr<platform::IdentityService> service,
                                                                  std::shared_ptr<auth::AuthRepository> repository)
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
    environment.accountChanged = [this](const std::optional<QString> &uid, const std::optional<QString> &) {
        const auth::AppUser *shown = notifierForChanges ? notifierForChanges->state().userOrNull() : nullptr;
        const bool shownAlready = uid ? (shown && shown->uid == *uid)
                                      : (notifierForChanges && notifierForChanges->state().isUnauthenticated());
        accountChanges << uid.value_or(QStringLiteral("nobody")) + (shownAlready ? QStringLiteral(" (late)") : QString());
    };
    auto notifier = std::make_unique<auth::AuthNotifier>(repository, documents, makeStore(), environment);
    notifierForChanges = notifier.get();
    notifier->start();
    return notifier;
}

void AuthBackendTest::waitRestored(const auth::AuthNotifier &notifier)
{
    ASSERT_TRUE(waitUntil([&] { return notifier.restoreCompleted() && !notifier.state().isInitial(); }, 8000))
        << "the restore did not end";
}

QString AuthBackendTest::account(const QString &email, const char *usersDocument)
{
    auto created = admin->createAccount(email, QStringLiteral("secret-pass"));
    EXPECT_TRUE(created.has_value());
    const QString uid = created->user.uid;
    Json doc = Json::parse(usersDocument);
    doc["email"] = email.toStdString();
    EXPECT_TRUE(QCoro::waitFor(embeddedStore->set(QStringLiteral("users/") + uid, doc)).has_value());
    return uid;
}

void AuthBackendTest::put(const QString &path, const char *json)
{
    // Laid down as another program writes it: a record already there is replaced by the seeding writer.
    platform::WriteBatch batch;
    batch.replace(path, Json::parse(json), QStringLiteral("seeding"));
    ASSERT_TRUE(QCoro::waitFor(embeddedStore->commit(std::move(batch))).has_value());
}

void AuthBackendTest::activeSchool(const char *tenantStatus)
{
    put(QStringLiteral("schools/S1"),
        R"({"name":"Green Valley","schoolCode":"AB12","active":true,"tenantId":"T1"})");
    const std::string tenant
        = std::string(R"({"schoolId":"S1","schoolCode":"AB12","status":")") + tenantStatus + "\"}";
    put(QStringLiteral("saas_tenants/T1"), tenant.c_str());
}

// A stored session of the account, as a previous run would have left it: bound to the identity
void AuthBackendTest::storeSession(const QString &uid, auth::UserRole role, const char *approval, qint64 ageDays)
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

} // namespace veltra::test
