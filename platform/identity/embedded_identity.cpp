#include "veltra/platform/embedded_identity.h"

#include "account_store.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/google_sign_in.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace veltra::platform {

namespace {

constexpr qint64 kMicros = 1000000;

qint64 nowMicros()
{
    return Clock::instance().nowMicros();
}

std::unexpected<PlatformError> identityError(const char *code, const char *message)
{
    return platformError(QString::fromLatin1(code), QString::fromLatin1(message));
}

const char *kSignInAttempt = "sign-in";
const char *kResetAttempt = "password-reset";

// Hashing takes a noticeable time at the standard cost: it runs on a worker while the UI goes on.
QFuture<QByteArray> hashOnWorker(const PasswordHashing &hashing, const QString &password)
{
    return QtConcurrent::run([hashing, password] { return hashing.hash(password); });
}

QFuture<bool> verifyOnWorker(const QByteArray &hash, const QString &password)
{
    return QtConcurrent::run([hash, password] { return PasswordHashing::verify(hash, password); });
}

} // namespace

EmbeddedIdentityService::EmbeddedIdentityService(EmbeddedIdentityOptions options)
    : m_options(std::move(options))
{
    m_options.hashing = m_options.hashing.clamped();
    if (m_options.databasePath.isEmpty()) {
        m_options.databasePath = BackendFolders::cloudDatabase();
    }
    restorePersistedSession();
}

EmbeddedIdentityService::~EmbeddedIdentityService() = default;

PlatformResult<detail::AccountStore *> EmbeddedIdentityService::store()
{
    if (!m_store) {
        auto store = std::make_unique<detail::AccountStore>();
        if (auto opened = store->open(m_options.databasePath); !opened) {
            return platformError(QStringLiteral("network-request-failed"), opened.error().message);
        }
        m_store = std::move(store);
    }
    return m_store.get();
}

QString EmbeddedIdentityService::sessionFilePath() const
{
    return m_options.sessionFile.isEmpty() ? BackendFolders::identityFolder() + QStringLiteral("/session.json")
                                           : m_options.sessionFile;
}

void EmbeddedIdentityService::restorePersistedSession()
{
    if (!m_options.persistSession) {
        return;
    }
    QFile file(sessionFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString token = saved.value(QStringLiteral("sessionToken")).toString();
    auto accounts = store();
    if (token.isEmpty() || !accounts) {
        return;
    }
    auto session = (*accounts)->findSession(token);
    if (!session) {
        qWarning().noquote() << "[Identity] stored session not checked:" << session.error().code;
        return;
    }
    std::optional<detail::AccountRecord> account;
    if (session->has_value()) {
        if (auto found = (*accounts)->findByUid((*session)->uid); found) {
            account = *found;
        }
    }
    if (!account || account->disabled) {
        // Revoked session, deleted or disabled account: this machine is signed out.
        if (session->has_value()) {
            (void)(*accounts)->removeSession(token);
        }
        QFile::remove(sessionFilePath());
        return;
    }
    m_session = Session {account->toUser(), token, (*session)->authenticatedAt, {}, 0};
    (void)(*accounts)->touchSession(token, nowMicros());
}

void EmbeddedIdentityService::persistSession()
{
    if (!m_options.persistSession) {
        return;
    }
    const QString path = sessionFilePath();
    if (!m_session) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QJsonObject saved;
    saved.insert(QStringLiteral("uid"), m_session->user.uid);
    saved.insert(QStringLiteral("sessionToken"), m_session->token);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "[Identity] session not saved: cannot write the session file";
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(saved).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        qWarning().noquote() << "[Identity] session not saved: cannot write the session file";
        return;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

std::optional<IdentityUser> EmbeddedIdentityService::currentUser() const
{
    if (!m_session) {
        return std::nullopt;
    }
    return m_session->user;
}

ServiceSubscription EmbeddedIdentityService::listenAuthState(AuthStateListener listener)
{
    const int id = m_nextListener++;
    auto shared = std::make_shared<AuthStateListener>(std::move(listener));
    m_listeners[id] = shared;
    std::weak_ptr<AuthStateListener> weak = shared;
    QMetaObject::invokeMethod(
        &m_context,
        [weak, state = currentUser()] {
            if (auto alive = weak.lock()) {
                (*alive)(state);
            }
        },
        Qt::QueuedConnection);
    return ServiceSubscription([this, id] { m_listeners.erase(id); });
}

void EmbeddedIdentityService::emitState()
{
    const auto state = currentUser();
    for (const auto &[id, listener] : m_listeners) {
        std::weak_ptr<AuthStateListener> weak = listener;
        QMetaObject::invokeMethod(
            &m_context,
            [weak, state] {
                if (auto alive = weak.lock()) {
                    (*alive)(state);
                }
            },
            Qt::QueuedConnection);
    }
}

PlatformResult<IdentityUser> EmbeddedIdentityService::startSession(detail::AccountRecord account,
                                                                   qint64 authenticatedAt)
{
    auto accounts = store();
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    account.lastSignInAt = authenticatedAt;
    if (auto updated = (*accounts)->update(account); !updated) {
        return std::unexpected(updated.error());
    }
    auto token = (*accounts)->createSession(account.uid, authenticatedAt);
    if (!token) {
        return std::unexpected(token.error());
    }
    if (m_session) {
        (void)(*accounts)->removeSession(m_session->token);
    }
    m_session = Session {account.toUser(), *token, authenticatedAt, {}, 0};
    persistSession();
    emitState();
    return m_session->user;
}

void EmbeddedIdentityService::endSession()
{
    if (!m_session) {
        return;
    }
    if (auto accounts = store()) {
        (void)(*accounts)->removeSession(m_session->token);
    }
    m_session.reset();
    persistSession();
    emitState();
}

QCoro::Task<PlatformResult<IdentityUser>>
EmbeddedIdentityService::createUserWithEmailAndPassword(QString email, QString password)
{
    email = detail::normalizedEmail(email);
    if (email.isEmpty()) {
        co_return identityError("missing-email", "An email address must be provided.");
    }
    if (!detail::isValidEmail(email)) {
        co_return identityError("invalid-email", "The email address is badly formatted.");
    }
    if (password.size() < kMinPasswordLength) {
        co_return identityError("weak-password", "Password should be at least 6 characters.");
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    if (auto existing = (*accounts)->findByEmail(email); !existing) {
        co_return std::unexpected(existing.error());
    } else if (existing->has_value()) {
        co_return identityError("email-already-in-use", "The email address is already in use by another account.");
    }
    auto hashing = hashOnWorker(m_options.hashing, password);
    const QByteArray hash = co_await hashing;
    if (hash.isEmpty()) {
        co_return identityError("internal-error", "The password could not be hashed.");
    }
    detail::AccountRecord account;
    account.uid = IdGenerator::instance().cloudId();
    account.email = email;
    account.passwordHash = hash;
    account.providerIds = QStringList {QString::fromLatin1(kPasswordProviderId)};
    account.createdAt = nowMicros();
    if (auto inserted = (*accounts)->insert(account); !inserted) {
        co_return std::unexpected(inserted.error());
    }
    co_return startSession(account, nowMicros());
}

QCoro::Task<PlatformResult<IdentityUser>> EmbeddedIdentityService::signInWithEmailAndPassword(QString email,
                                                                                            QString password)
{
    email = detail::normalizedEmail(email);
    if (email.isEmpty()) {
        co_return identityError("missing-email", "An email address must be provided.");
    }
    if (!detail::isValidEmail(email)) {
        co_return identityError("invalid-email", "The email address is badly formatted.");
    }
    if (password.isEmpty()) {
        co_return identityError("missing-password", "A password must be provided.");
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    const qint64 now = nowMicros();
    auto failures =
        (*accounts)->attemptsSince(email, QString::fromLatin1(kSignInAttempt), now - kThrottleWindowSeconds * kMicros);
    if (!failures) {
        co_return std::unexpected(failures.error());
    }
    if (*failures >= kMaxFailedSignIns) {
        co_return identityError("too-many-requests",
                                "Access to this account has been temporarily disabled due to many failed login "
                                "attempts. Try again later.");
    }
    auto found = (*accounts)->findByEmail(email);
    if (!found) {
        co_return std::unexpected(found.error());
    }
    if (!found->has_value()) {
        (void)(*accounts)->recordAttempt(email, QString::fromLatin1(kSignInAttempt), now);
        co_return identityError("user-not-found", "There is no user record corresponding to this identifier.");
    }
    detail::AccountRecord account = **found;
    bool matches = false;
    if (!account.passwordHash.isEmpty()) {
        auto verifying = verifyOnWorker(account.passwordHash, password);
        matches = co_await verifying;
    }
    accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    if (!matches) {
        (void)(*accounts)->recordAttempt(email, QString::fromLatin1(kSignInAttempt), nowMicros());
        co_return identityError("wrong-password", "The password is invalid or the user does not have a password.");
    }
    if (account.disabled) {
        co_return identityError("user-disabled", "The user account has been disabled by an administrator.");
    }
    (void)(*accounts)->clearAttempts(email, QString::fromLatin1(kSignInAttempt));
    if (m_options.hashing.needsRehash(account.passwordHash)) {
        auto rehashing = hashOnWorker(m_options.hashing, password);
        if (const QByteArray stronger = co_await rehashing; !stronger.isEmpty()) {
            account.passwordHash = stronger;
        }
    }
    co_return startSession(account, nowMicros());
}

QCoro::Task<PlatformResult<IdentityUser>> EmbeddedIdentityService::signInWithGoogle()
{
    if (!m_options.google || !m_options.google->isConfigured()) {
        co_return identityError("operation-not-allowed",
                                "Google sign-in is not enabled: no OAuth client id is configured.");
    }
    auto credential = co_await m_options.google->authorize();
    if (!credential) {
        co_return std::unexpected(credential.error());
    }
    co_return signInWithGoogleCredential(*credential);
}

PlatformResult<IdentityUser> EmbeddedIdentityService::signInWithGoogleCredential(const GoogleCredential &credential)
{
    if (credential.subject.isEmpty()) {
        return identityError("invalid-credential", "The Google credential names no account.");
    }
    auto accounts = store();
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    const QString email = detail::normalizedEmail(credential.email);
    auto bySubject = (*accounts)->findByGoogleSubject(credential.subject);
    if (!bySubject) {
        return std::unexpected(bySubject.error());
    }
    std::optional<detail::AccountRecord> account = *bySubject;
    if (!account && !email.isEmpty()) {
        auto byEmail = (*accounts)->findByEmail(email);
        if (!byEmail) {
            return std::unexpected(byEmail.error());
        }
        if (byEmail->has_value()) {
            if (!credential.emailVerified || !(*byEmail)->googleSubject.isEmpty()) {
                return platformError(QStringLiteral("account-exists-with-different-credential"), email);
            }
            // Google vouches for the e-mail: the existing account gains Google as a sign-in method.
            account = **byEmail;
            account->googleSubject = credential.subject;
            account->providerIds.append(QString::fromLatin1(kGoogleProviderId));
        }
    }
    if (!account) {
        detail::AccountRecord created;
        created.uid = IdGenerator::instance().cloudId();
        created.email = email;
        created.providerIds = QStringList {QString::fromLatin1(kGoogleProviderId)};
        created.googleSubject = credential.subject;
        created.createdAt = nowMicros();
        if (auto inserted = (*accounts)->insert(created); !inserted) {
            return std::unexpected(inserted.error());
        }
        account = created;
    }
    if (account->disabled) {
        return identityError("user-disabled", "The user account has been disabled by an administrator.");
    }
    if (account->displayName.isEmpty()) {
        account->displayName = credential.displayName;
    }
    if (account->photoUrl.isEmpty()) {
        account->photoUrl = credential.photoUrl;
    }
    return startSession(*account, nowMicros());
}

QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::signOut()
{
    endSession();
    co_return PlatformResult<void>();
}

QCoro::Task<PlatformResult<QString>> EmbeddedIdentityService::getIdToken(bool forceRefresh)
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    const qint64 now = nowMicros();
    if (!forceRefresh && !m_session->idToken.isEmpty() && m_session->idTokenExpiresAt - 5 * 60 * kMicros > now) {
        co_return m_session->idToken;
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    auto session = (*accounts)->findSession(m_session->token);
    if (!session) {
        co_return std::unexpected(session.error());
    }
    auto account = (*accounts)->findByUid(m_session->user.uid);
    if (!account) {
        co_return std::unexpected(account.error());
    }
    // The back end no longer accepts this session: this instance is signed out.
    if (!account->has_value()) {
        endSession();
        co_return identityError("user-not-found", "There is no user record corresponding to this identifier.");
    }
    if ((*account)->disabled) {
        endSession();
        co_return identityError("user-disabled", "The user account has been disabled by an administrator.");
    }
    if (!session->has_value()) {
        endSession();
        co_return identityError("user-token-expired", "The user's credential is no longer valid.");
    }
    auto secret = (*accounts)->signingSecret();
    if (!secret) {
        co_return std::unexpected(secret.error());
    }
    const IdentityUser fresh = (*account)->toUser();
    if (fresh != m_session->user) {
        m_session->user = fresh;
        emitState();
    }
    const qint64 expires = now + kIdTokenLifetimeSeconds * kMicros;
    m_session->idToken = detail::signIdToken(*secret, fresh.uid, fresh.email, now / kMicros, expires / kMicros,
                                             m_session->authenticatedAt / kMicros);
    m_session->idTokenExpiresAt = expires;
    (void)(*accounts)->touchSession(m_session->token, now);
    co_return m_session->idToken;
}

QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::sendPasswordResetEmail(QString email)
{
    email = detail::normalizedEmail(email);
    if (email.isEmpty()) {
        co_return identityError("missing-email", "An email address must be provided.");
    }
    if (!detail::isValidEmail(email)) {
        co_return identityError("invalid-email", "The email address is badly formatted.");
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    const qint64 now = nowMicros();
    auto recent = (*accounts)->attemptsSince(email, QString::fromLatin1(kResetAttempt), now - 3600 * kMicros);
    if (!recent) {
        co_return std::unexpected(recent.error());
    }
    if (*recent >= kMaxResetRequestsPerHour) {
        co_return identityError("too-many-requests", "Too many password reset requests. Try again later.");
    }
    (void)(*accounts)->recordAttempt(email, QString::fromLatin1(kResetAttempt), now);
    auto found = (*accounts)->findByEmail(email);
    if (!found) {
        co_return std::unexpected(found.error());
    }
    if (!found->has_value()) {
        co_return identityError("user-not-found", "There is no user record corresponding to this identifier.");
    }
    if ((*found)->disabled) {
        co_return identityError("user-disabled", "The user account has been disabled by an administrator.");
    }
    if (auto added = (*accounts)->addResetRequest(email, (*found)->uid, now); !added) {
        co_return std::unexpected(added.error());
    }
    co_return PlatformResult<void>();
}

PlatformResult<void> EmbeddedIdentityService::checkRecentLogin() const
{
    if (nowMicros() - m_session->authenticatedAt > kRecentLoginSeconds * kMicros) {
        return identityError("requires-recent-login",
                             "This operation is sensitive and requires recent authentication. Log in again "
                             "before retrying this request.");
    }
    return {};
}

QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::updatePassword(QString newPassword)
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    if (newPassword.size() < kMinPasswordLength) {
        co_return identityError("weak-password", "Password should be at least 6 characters.");
    }
    if (auto recent = checkRecentLogin(); !recent) {
        co_return recent;
    }
    const QString uid = m_session->user.uid;
    auto hashing = hashOnWorker(m_options.hashing, newPassword);
    const QByteArray hash = co_await hashing;
    if (hash.isEmpty()) {
        co_return identityError("internal-error", "The password could not be hashed.");
    }
    if (!m_session || m_session->user.uid != uid) {
        co_return identityError("no-current-user", "The user signed out while the password was changing.");
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    auto account = (*accounts)->findByUid(uid);
    if (!account) {
        co_return std::unexpected(account.error());
    }
    if (!account->has_value()) {
        endSession();
        co_return identityError("user-not-found", "There is no user record corresponding to this identifier.");
    }
    detail::AccountRecord changed = **account;
    changed.passwordHash = hash;
    if (!changed.providerIds.contains(QString::fromLatin1(kPasswordProviderId))) {
        changed.providerIds.append(QString::fromLatin1(kPasswordProviderId));
    }
    if (auto updated = (*accounts)->update(changed); !updated) {
        co_return updated;
    }
    // Other machines signed in with the old password have to sign in again.
    (void)(*accounts)->removeSessionsOf(uid, m_session->token);
    (void)(*accounts)->closeResetRequests(uid, nowMicros());
    if (changed.toUser() != m_session->user) {
        m_session->user = changed.toUser();
        emitState();
    }
    co_return PlatformResult<void>();
}

QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::deleteCurrentUser()
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    if (auto recent = checkRecentLogin(); !recent) {
        co_return recent;
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    if (auto removed = (*accounts)->remove(m_session->user.uid); !removed) {
        co_return removed;
    }
    m_session.reset();
    persistSession();
    emitState();
    co_return PlatformResult<void>();
}

std::shared_ptr<IdentityService> EmbeddedIdentityService::secondaryInstance(const QString &name)
{
    auto &instance = m_secondaries[name];
    if (!instance) {
        EmbeddedIdentityOptions options = m_options;
        options.persistSession = false;
        options.sessionFile.clear();
        instance = std::make_shared<EmbeddedIdentityService>(std::move(options));
    }
    return instance;
}

} // namespace veltra::platform
