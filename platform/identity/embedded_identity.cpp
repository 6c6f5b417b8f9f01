/*
 * Runs accounts, sessions and signed id tokens against an account store opened inside the process.
 * A sign-in checks a password or a Google credential and goes on to startSession, which writes the
 * account, opens a session in the store, fills m_session, saves the session file and queues a
 * state change for the listeners. Later calls read m_session, and a refusal by the store ends it
 * through endSession. Password hashing runs on worker threads, so the methods that need it are
 * coroutines, and m_session may have changed when they resume. The detail functions at the end
 * read and write the session file.
 */
#include "veltra/platform/embedded_identity.h"

#include "identity_tokens.h"

#include "veltra/platform/account_store.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/google_sign_in.h"
#include "veltra/platform/mail_setting.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace veltra::platform {

namespace {

// Factor from seconds to microseconds. Being a qint64, it also widens the products: 3600 * kMicros
// is 3,600,000,000, which a 32-bit int (at most 2,147,483,647) could not hold.
constexpr qint64 kMicros = 1000000;

qint64 nowMicros()
{
    return Clock::instance().nowMicros();
}

// Returns std::unexpected rather than a finished result, so one call fits methods with different
// PlatformResult types; code that needs the bare PlatformError takes .error() of it. Both texts
// are read as Latin-1 and must stay within that range.
std::unexpected<PlatformError> identityError(const char *code, const char *message)
{
    return platformError(QString::fromLatin1(code), QString::fromLatin1(message));
}

const char *kResetAttempt = "password-reset";

// Hashing takes a noticeable time at the standard cost: it runs on a worker while the UI goes on.
QFuture<PlatformResult<QByteArray>> hashOnWorker(const PasswordHashing &hashing, const QString &password)
{
    // The lambda keeps copies, because the references belong to the caller, which may be suspended
    // or gone while the worker still reads them.
    return QtConcurrent::run([hashing, password] { return detail::passwordHash(hashing, password); });
}

// A hash of no account's password: verified for an unknown e-mail, so that its sign-in costs what a known
// one's does (made once, with the first service's settings).
QByteArray unknownAccountHash(const PasswordHashing &hashing)
{
    static const QByteArray hash = hashing.hash(QStringLiteral("no account has this password"));
    return hash;
}

QFuture<bool> verifyOnWorker(const QByteArray &hash, const QString &password)
{
    return QtConcurrent::run([hash, password] { return PasswordHashing::verify(hash, password); });
}

// Turns a bare PlatformError back into a failure that converts to different PlatformResult types,
// for callers that hold a refusal in an optional rather than in a result.
std::unexpected<PlatformError> identityRefusal(const PlatformError &error)
{
    return std::unexpected(error);
}

// A new account's e-mail (normalised in place) and password as sign-up and an office's account take them: the
// refusal, none when both are fit.
std::optional<PlatformError> newAccountRefusal(QString &email, const QString &password)
{
    // The caller's string is rewritten even when the answer is a refusal. Normalising comes first
    // because the checks here, and the lookup and insert that follow in the callers, must see the
    // same spelling.
    email = detail::normalizedEmail(email);
    if (email.isEmpty()) {
        return identityError("missing-email", "An email address must be provided.").error();
    }
    if (!detail::isValidEmail(email)) {
        return identityError("invalid-email", "The email address is badly formatted.").error();
    }
    return PasswordPolicy::check(password);
}

// The back end's side of a password change: the account's "users" profile no longer asks for a new
// password and forgets its temporary one. The forced change of a temporary password ends here, with the
// change itself, never by a write of the user's own. A back end without that profile has nothing to end.
QCoro::Task<PlatformResult<void>> identityEndForcedPasswordChange(QString databasePath, QString uid)
{
    // The parameters are taken by value: the coroutine keeps them in its own frame across the
    // co_await below, where references could outlive what they refer to.
    auto backend = EmbeddedBackend::open(databasePath);
    if (!backend) {
        co_return std::unexpected(backend.error());
    }
    const auto documents = std::make_shared<EmbeddedDocumentStore>(*backend);
    Json fields = Json::object();
    fields["mustChangePassword"] = false;
    fields["passwordChangedAt"] = platform::cloud::serverTimestamp();
    fields["temporaryPasswordIssuedAt"] = platform::cloud::deleteField();
    auto updated = co_await documents->update(QStringLiteral("users/") + uid, std::move(fields));
    // A missing profile is the one failure that counts as success. Others go back to
    // updatePassword, which logs them and lets the new password stand.
    if (!updated && updated.error().is("not-found")) {
        co_return PlatformResult<void>();
    }
    co_return updated;
}

} // namespace

// Settles the options before it touches the disk: the database path has to be filled in first,
// because restorePersistedSession may open the store through it. When construction ends,
// currentUser may already name a user without a state change having been emitted.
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

// Opens the account store on first use and keeps it in m_store, so later calls return the same
// pointer, which the caller only borrows. An injected store wins over the database file. A failed
// open leaves m_store empty, so the next call tries again; it is reported as
// network-request-failed, with the opener's own message.
PlatformResult<AccountStore *> EmbeddedIdentityService::store()
{
    if (!m_store) {
        if (m_options.accounts) {
            m_store = m_options.accounts;
        } else {
            auto opened = openSqliteAccountStore(m_options.databasePath);
            if (!opened) {
                return platformError(QStringLiteral("network-request-failed"), opened.error().message);
            }
            m_store = *opened;
        }
    }
    return m_store.get();
}

QString EmbeddedIdentityService::sessionFilePath() const
{
    return m_options.sessionFile.isEmpty() ? BackendFolders::identityFolder() + QStringLiteral("/session.json")
                                           : m_options.sessionFile;
}

// Settles the saved session in one of three ways. If the store confirms session and account,
// m_session is rebuilt from the current record. If the store cannot be opened or asked for the
// session, the saved user is taken over unchecked. If the session is no longer accepted, the file
// is deleted. No state change is emitted, since this runs in the constructor, before a listener
// can register.
void EmbeddedIdentityService::restorePersistedSession()
{
    if (!m_options.persistSession) {
        return;
    }
    QFile file(sessionFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    // A damaged file parses to an empty object, so its token is empty and it counts as no session.
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString token = saved.value(QStringLiteral("sessionToken")).toString();
    if (token.isEmpty()) {
        return;
    }
    // A back end that does not answer is no verdict: the session stays as this machine knew it, and the
    // next token refresh checks it.
    const auto keepUnchecked = [&](const QString &why) {
        const IdentityUser known = detail::sessionUserOf(saved.value(QStringLiteral("user")).toObject());
        qWarning().noquote() << "[Identity] stored session not checked:" << why;
        if (!known.uid.isEmpty()) {
            // The empty id token and the zero expiry make the next getIdToken go to the store,
            // whatever its forceRefresh says; that is where an unchecked session gets its verdict.
            m_session = Session {known, token, qint64(saved.value(QStringLiteral("authenticatedAt")).toDouble()),
                                 {}, 0, GoogleEffect::none};
        }
    };
    auto accounts = store();
    if (!accounts) {
        keepUnchecked(accounts.error().code);
        return;
    }
    auto session = (*accounts)->findSession(token);
    if (!session) {
        keepUnchecked(session.error().code);
        return;
    }
    std::optional<AccountRecord> account;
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
    // What the session's Google sign-in did, so that it can still be undone by another instance (the shared
    // server answers each call with an instance of its own).
    const QString effect = saved.value(QStringLiteral("googleEffect")).toString();
    const GoogleEffect googleEffect = effect == QLatin1String("created") ? GoogleEffect::createdAccount
        : effect == QLatin1String("linked")                             ? GoogleEffect::linkedAccount
        : effect == QLatin1String("claimed")                            ? GoogleEffect::claimedAccount
                                                                        : GoogleEffect::none;
    // User and sign-in time come from the store here, not from the file, so a changed record shows
    // at once. Because the original authenticatedAt is kept, restarting the program does not count
    // as a recent login.
    m_session = Session {userOf(*account), token, (*session)->authenticatedAt, {}, 0, googleEffect};
    (void)(*accounts)->touchSession(token, nowMicros());
    // Brings the file up to date with the store's record, which is what a later start would show
    // if the store did not answer then.
    persistSession();
}

// Mirrors m_session to the session file. Without a session, saved stays empty and keepSessionFile
// deletes the file, so the same call serves sign-in and sign-out; it has to come after the change
// to m_session.
void EmbeddedIdentityService::persistSession()
{
    if (!m_options.persistSession) {
        return;
    }
    std::optional<QJsonObject> saved;
    if (m_session) {
        saved = detail::sessionFileJson(m_session->token, m_session->user);
        saved->insert(QStringLiteral("uid"), m_session->user.uid);
        // JSON numbers are kept here as doubles, which hold whole numbers exactly up to 2^53,
        // about 9.0e15. A microsecond count such as 1.8e15 therefore survives the round trip.
        saved->insert(QStringLiteral("authenticatedAt"), double(m_session->authenticatedAt));
        // The words written below must match those that restorePersistedSession compares with. No
        // effect is expressed by leaving the key out, and an unknown word is read as no effect
        // too.
        if (m_session->googleEffect != GoogleEffect::none) {
            saved->insert(QStringLiteral("googleEffect"),
                          m_session->googleEffect == GoogleEffect::createdAccount   ? QStringLiteral("created")
                              : m_session->googleEffect == GoogleEffect::claimedAccount ? QStringLiteral("claimed")
                                                                                        : QStringLiteral("linked"));
        }
    }
    detail::keepSessionFile(sessionFilePath(), saved);
}

// Gives the origin under which sign-in, sign-up and code limits are counted. It is looked for in
// the options, then in the file, and otherwise drawn at random and written to the file. The result
// is cached in m_options, so it stays the same for this instance even when the file could not be
// written.
QString EmbeddedIdentityService::installationId()
{
    if (!m_options.installationId.isEmpty()) {
        return m_options.installationId;
    }
    const QString path = BackendFolders::identityFolder() + QStringLiteral("/installation.id");
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        m_options.installationId = QString::fromLatin1(file.readAll()).trimmed();
    }
    if (m_options.installationId.isEmpty()) {
        m_options.installationId = detail::randomToken();
        if (!detail::writePrivateFile(path, m_options.installationId.toLatin1())) {
            qWarning().noquote() << "[Identity] installation id not saved";
        }
    }
    return m_options.installationId;
}

// Hands out a digest instead of the session token, so that the token itself does not leave the
// service through this call.
std::optional<QString> EmbeddedIdentityService::sessionBinding() const
{
    if (!m_session) {
        return std::nullopt;
    }
    return detail::sessionBindingDigest(m_session->token);
}

std::optional<IdentityUser> EmbeddedIdentityService::currentUser() const
{
    if (!m_session) {
        return std::nullopt;
    }
    return m_session->user;
}

// Registers the listener and queues a first call with the state as it is now, so a subscriber need
// not ask for it separately. The map owns the listener, while queued calls hold weak pointers: a
// call still waiting in the event queue does nothing once the subscription has erased the entry.
// The subscription's closure uses this, so it has to run while the service exists.
ServiceSubscription EmbeddedIdentityService::listenAuthStateChanges(AuthStateChangeListener listener)
{
    const int id = m_nextListener++;
    auto shared = std::make_shared<AuthStateChangeListener>(std::move(listener));
    m_listeners[id] = shared;
    std::weak_ptr<AuthStateChangeListener> weak = shared;
    QMetaObject::invokeMethod(
        &m_context,
        [weak, change = IdentityStateChange {currentUser(), std::nullopt, {}}] {
            if (auto alive = weak.lock()) {
                (*alive)(change);
            }
        },
        Qt::QueuedConnection);
    return ServiceSubscription([this, id] { m_listeners.erase(id); });
}

// Takes one snapshot of the state and queues it separately for each listener on m_context.
// Listeners thus run later, from the event loop, and may sign out or unsubscribe without
// disturbing this loop or the method that changed m_session. Two quick changes arrive as two calls
// in that order, each with the user of its own moment.
void EmbeddedIdentityService::emitState(std::optional<PlatformError> refusedBy, QString endedUid)
{
    const IdentityStateChange change {currentUser(), std::move(refusedBy), std::move(endedUid)};
    for (const auto &[id, listener] : m_listeners) {
        std::weak_ptr<AuthStateChangeListener> weak = listener;
        QMetaObject::invokeMethod(
            &m_context,
            [weak, change] {
                if (auto alive = weak.lock()) {
                    (*alive)(change);
                }
            },
            Qt::QueuedConnection);
    }
}

// Builds the user that a session carries. The store keeps the verified mark by uid and address, so
// it is asked for on each call; if the store cannot answer, the value from toUser stays.
IdentityUser EmbeddedIdentityService::userOf(const AccountRecord &account)
{
    IdentityUser user = account.toUser();
    if (auto accounts = store()) {
        if (auto verified = (*accounts)->emailVerified(account.uid, account.email); verified) {
            user.emailVerified = *verified;
        }
    }
    return user;
}

// Common end of sign-up, password and Google sign-in. The record is written as the caller passes
// it, so changes made to it beforehand, such as a stronger hash or a filled-in display name, are
// saved here. The previous session is removed only when the new token exists, so a failure before
// that leaves the user signed in as before.
PlatformResult<IdentityUser> EmbeddedIdentityService::startSession(AccountRecord account,
                                                                   qint64 authenticatedAt, GoogleEffect googleEffect)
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
    m_session = Session {userOf(account), *token, authenticatedAt, {}, 0, googleEffect};
    persistSession();
    emitState();
    return m_session->user;
}

// Signs this instance out; refusedBy is set when the back end refused the session and empty when
// the sign-out was asked for. The store's session goes first, because its removal needs the token
// that reset() discards, and a failure there does not stop the local sign-out. Without a session
// nothing happens, so a second call emits no second change.
void EmbeddedIdentityService::endSession(std::optional<PlatformError> refusedBy)
{
    if (!m_session) {
        return;
    }
    if (auto accounts = store()) {
        (void)(*accounts)->removeSession(m_session->token);
    }
    const QString uid = m_session->user.uid;
    m_session.reset();
    persistSession();
    if (refusedBy) {
        qWarning().noquote() << "[Identity] session ended by the back end:" << refusedBy->code;
    }
    // Has to be worked out before refusedBy is moved away in the next line. Listeners get the
    // ended uid only together with a refusal.
    const QString endedUid = refusedBy ? uid : QString();
    emitState(std::move(refusedBy), endedUid);
}

// The checks run from cheap to costly: address and password, the limit per origin, the lookup, and
// the hash last, on a worker. Success ends in startSession, so the new account is signed in at
// once and takes the place of the session this instance had.
QCoro::Task<PlatformResult<IdentityUser>>
EmbeddedIdentityService::createUserWithEmailAndPassword(QString email, QString password)
{
    if (const auto refused = newAccountRefusal(email, password)) {
        co_return identityRefusal(*refused);
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    // Each sign-up costs a password hash and rows: counted per origin, with a growing delay past the free ones.
    if (m_options.limitSignUps) {
        auto admitted = (*accounts)->admitOriginAttempt(QStringLiteral("sign-up"), installationId(), nowMicros(),
                                                        kFreeSignUpsPerOrigin, kOriginWindowSeconds * kMicros);
        if (!admitted) {
            co_return std::unexpected(admitted.error());
        }
        // Two answers are nested here: the outer result fails when the store could not count the
        // attempt, while an inner false means that it counted and the origin is over its limit.
        if (!*admitted) {
            co_return identityError("too-many-requests", "Too many sign-ups from here. Try again later.");
        }
    }
    if (auto existing = (*accounts)->findByEmail(email); !existing) {
        co_return std::unexpected(existing.error());
    } else if (existing->has_value()) {
        // An address nobody has proved (a sign-up that never entered its code, past the code's lifetime, with
        // no profile) is not taken: that account goes, so no one can hold an address they do not receive.
        auto unclaimed = (*accounts)->isUnclaimed(**existing, nowMicros() - kEmailCodeLifetimeSeconds * kMicros);
        // The cut-off passed above lies one code lifetime back. If that were 900 seconds, it would
        // be 15 minutes ago, so a sign-up whose code can still be entered keeps its address.
        if (!unclaimed) {
            co_return std::unexpected(unclaimed.error());
        }
        if (!*unclaimed) {
            co_return identityError("email-already-in-use", "The email address is already in use by another account.");
        }
        // The old account has to go before the insert below, which brings a new record with the
        // same address.
        if (auto removed = (*accounts)->remove((*existing)->uid); !removed) {
            co_return std::unexpected(removed.error());
        }
    }
    auto hashing = hashOnWorker(m_options.hashing, password);
    const auto hash = co_await hashing;
    if (!hash) {
        co_return std::unexpected(hash.error());
    }
    const AccountRecord account = detail::passwordAccount(email, *hash);
    if (auto inserted = (*accounts)->insert(account); !inserted) {
        co_return std::unexpected(inserted.error());
    }
    (void)(*accounts)->recordPasswordSet(account.uid, false);
    co_return startSession(account, nowMicros());
}

// Works in three stages: the store's gate admits or refuses the attempt, a worker checks the
// password, and closeSignInAttempt reports the outcome. An admitted attempt has to be closed with
// what came of it, since the store makes later attempts wait for those still being checked.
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
    // Only a checked wrong password is a failure. While earlier attempts of this origin are still being
    // checked and could use up its free failures, this one waits for them to be decided.
    SignInLimits limits;
    limits.maxEmailFailures = kMaxFailedSignIns;
    limits.windowMicros = kThrottleWindowSeconds * kMicros;
    limits.installationFreeFailures = kInstallationFreeFailures;
    limits.pairFreeFailures = kPairFreeFailures;
    const QString origin = installationId();
    QElapsedTimer waited;
    waited.start();
    auto gate = (*accounts)->openSignInAttempt(email, origin, nowMicros(), limits);
    // Asked again after 20-40 ms, then after twice as long each time (at most about half a second): an attempt
    // that waits long costs the accounts a few dozen transactions, not one every few milliseconds.
    int pauseMs = 20;
    while (gate && gate->waiting && waited.elapsed() < kInFlightWaitMs) {
        // bounded(n) excludes n, so the first pause is 20 ms plus 0 to 10, the next 40 to 60, then
        // 80 to 120, 160 to 240 and 320 to 480. From there on it is 400 to 600, because min(640,
        // 400) is 400. The random part keeps attempts that started together from asking again
        // together.
        co_await QCoro::sleepFor(std::chrono::milliseconds(pauseMs + QRandomGenerator::global()->bounded(pauseMs / 2 + 1)));
        pauseMs = std::min(pauseMs * 2, 400);
        accounts = store();
        if (!accounts) {
            co_return std::unexpected(accounts.error());
        }
        gate = (*accounts)->openSignInAttempt(email, origin, nowMicros(), limits);
    }
    if (!gate) {
        co_return std::unexpected(gate.error());
    }
    if (!gate->allowed) {
        co_return identityError("too-many-requests",
                                "Access to this account has been temporarily disabled due to many failed login "
                                "attempts. Try again later.");
    }
    const SignInGate opened = *gate;
    auto found = (*accounts)->findByEmail(email);
    // No password was checked on this path, so the attempt is closed as undecided and not as a
    // wrong password.
    if (!found) {
        (void)(*accounts)->closeSignInAttempt(email, origin, opened, AccountStore::SignInOutcome::undecided, nowMicros());
        co_return std::unexpected(found.error());
    }
    // An unknown e-mail is answered as a wrong password, after the same work, so that sign-in does not tell
    // which addresses have accounts.
    AccountRecord account = found->has_value() ? **found : AccountRecord {};
    bool matches = false;
    {
        // An account without a password hash, such as one made through Google, takes the same
        // substitute as an unknown address.
        const QByteArray hash = !account.passwordHash.isEmpty() ? account.passwordHash : unknownAccountHash(m_options.hashing);
        auto verifying = verifyOnWorker(hash, password);
        // The await must stay first in the && chain: operands run from left to right, so the hash
        // is verified in full before the other two conditions can cut the expression short. Those
        // two keep a match with the substitute hash from counting. If someone types its very text
        // for an unknown address, the chain is true && false, and matches stays false.
        matches = co_await verifying && found->has_value() && !account.passwordHash.isEmpty();
    }
    accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    (void)(*accounts)->closeSignInAttempt(email, origin, opened,
                                          matches ? AccountStore::SignInOutcome::rightPassword
                                                  : AccountStore::SignInOutcome::wrongPassword,
                                          nowMicros());
    if (!matches) {
        co_return identityError("wrong-password", "The e-mail address or the password is not right.");
    }
    // Asked only after the password has matched, so someone without the password is told
    // wrong-password for a disabled account as well.
    if (account.disabled) {
        co_return identityError("user-disabled", "The user account has been disabled by an administrator.");
    }
    // The plain password is at hand here and known to be right, so a hash that needsRehash turns
    // down can be replaced. If the new hash fails, the sign-in goes on with the old one; if it
    // succeeds, startSession writes it with the record.
    if (m_options.hashing.needsRehash(account.passwordHash)) {
        auto rehashing = hashOnWorker(m_options.hashing, password);
        if (const auto stronger = co_await rehashing; stronger) {
            account.passwordHash = *stronger;
        }
    }
    co_return startSession(account, nowMicros());
}

// A failed authorisation returns its error and leaves the current session alone, since m_session
// changes only after a credential has arrived.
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

// Turns a credential into a session without suspending. The record called fresh is only a
// proposal: claimForGoogle decides what becomes of it, and the code goes on with the account that
// comes back. What the store did is kept in the session as the effect, so that undoGoogleSignIn
// knows what to take back.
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
    AccountRecord fresh;
    fresh.uid = IdGenerator::instance().cloudId();
    fresh.email = email;
    fresh.providerIds = QStringList {QString::fromLatin1(kGoogleProviderId)};
    fresh.googleSubject = credential.subject;
    fresh.createdAt = nowMicros();
    // Google's word lands only where the address was proved; the rule and its writes are the store's one step.
    auto claimed = (*accounts)->claimForGoogle(credential.subject, email, credential.emailVerified, fresh);
    if (!claimed) {
        return std::unexpected(claimed.error());
    }
    AccountRecord account = claimed->account;
    const GoogleEffect effect = claimed->claim == AccountStore::GoogleClaim::created ? GoogleEffect::createdAccount
        : claimed->claim == AccountStore::GoogleClaim::linked                        ? GoogleEffect::linkedAccount
        : claimed->claim == AccountStore::GoogleClaim::claimed                       ? GoogleEffect::claimedAccount
                                                                                     : GoogleEffect::none;
    if (account.disabled) {
        return identityError("user-disabled", "The user account has been disabled by an administrator.");
    }
    // Google's name and photo only fill gaps; values the account already has win. startSession
    // saves them with the record.
    if (account.displayName.isEmpty()) {
        account.displayName = credential.displayName;
    }
    if (account.photoUrl.isEmpty()) {
        account.photoUrl = credential.photoUrl;
    }
    return startSession(account, nowMicros(), effect);
}

// Takes back what the Google sign-in did, going by the effect kept in the session: a created
// account is deleted if the caller asks for it, and a link or claim is withdrawn. With nothing to
// take back, undone keeps its initial success. Once the store is open, the user ends up signed out
// on each path; if the undoing failed, its error is returned after the sign-out.
QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::undoGoogleSignIn(bool deleteCreatedAccount)
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    const GoogleEffect effect = m_session->googleEffect;
    const QString uid = m_session->user.uid;
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    PlatformResult<void> undone;
    if (effect == GoogleEffect::createdAccount && deleteCreatedAccount) {
        undone = (*accounts)->remove(uid);
        if (undone) {
            m_session.reset();
            persistSession();
            emitState();
            co_return undone;
        }
    } else if (effect == GoogleEffect::linkedAccount || effect == GoogleEffect::claimedAccount) {
        // The link goes, and with a claim the verified mark it set.
        undone = (*accounts)->undoGoogleClaim(uid, effect == GoogleEffect::claimedAccount ? AccountStore::GoogleClaim::claimed
                                                                                          : AccountStore::GoogleClaim::linked);
    }
    endSession();
    co_return undone;
}

QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::signOut()
{
    endSession();
    co_return PlatformResult<void>();
}

// Returns the kept token while it has more than five minutes left; otherwise the store must
// confirm account and session before a new one is signed. With 301 seconds left the kept token is
// returned, while at exactly 300 the comparison is no longer greater and a new one is made. A
// running program thus learns here of a revoked session or a disabled account. A store error is
// passed on and leaves the session in place.
QCoro::Task<PlatformResult<QString>> EmbeddedIdentityService::getIdToken(bool forceRefresh)
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    const qint64 now = nowMicros();
    if (!forceRefresh && !m_session->idToken.isEmpty() && m_session->idTokenExpiresAt - 5 * 60 * kMicros > now) {
        co_return QString(m_session->idToken); // a copy: the kept token stays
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
    // The back end no longer accepts this session: this instance is signed out, and says why.
    std::optional<PlatformError> refused;
    // The account is judged before the session, so a deleted account is reported as user-not-found
    // even if its session is gone as well. The session's uid is read only after the test that
    // there is a session.
    if (!account->has_value()) {
        refused = PlatformError {QStringLiteral("user-not-found"),
                                 QStringLiteral("There is no user record corresponding to this identifier.")};
    } else if ((*account)->disabled) {
        refused = PlatformError {QStringLiteral("user-disabled"),
                                 QStringLiteral("The user account has been disabled by an administrator.")};
    } else if (!session->has_value() || (*session)->uid != m_session->user.uid) {
        refused = PlatformError {QStringLiteral("user-token-expired"),
                                 QStringLiteral("The user's credential is no longer valid.")};
    }
    if (refused) {
        // endSession takes its argument by value and moves from its own copy, so refused still
        // holds the error for the next line.
        endSession(refused);
        co_return identityRefusal(*refused);
    }
    auto secret = (*accounts)->signingSecret();
    if (!secret) {
        co_return std::unexpected(secret.error());
    }
    const IdentityUser fresh = userOf(**account);
    // A change made elsewhere, such as a newly proved address, reaches the session and the
    // listeners with this refresh.
    if (fresh != m_session->user) {
        m_session->user = fresh;
        emitState();
    }
    const qint64 expires = now + kIdTokenLifetimeSeconds * kMicros;
    // The token's times are whole seconds, and the division drops the rest: 1,700,000,000,999,999
    // microseconds become 1,700,000,000. The session enters the token as a digest, not as the
    // session token itself.
    m_session->idToken = detail::signIdToken(*secret, fresh.uid, fresh.email, now / kMicros, expires / kMicros,
                                             m_session->authenticatedAt / kMicros,
                                             detail::tokenDigest(m_session->token));
    m_session->idTokenExpiresAt = expires;
    (void)(*accounts)->touchSession(m_session->token, now);
    co_return QString(m_session->idToken);
}

// Files a reset request in the store and sends no message itself. The attempt is counted before
// the account is looked up, so known and unknown addresses reach the hourly limit alike.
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
    // The window slides: it covers the 3600 seconds before now, not the current clock hour. If the
    // limit were 3, a request with two on record would pass, and the one after it, with three on
    // record, would be refused.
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
    // The same answer whether or not the address has an account (or a usable one): nothing is requested
    // for an unknown or disabled one.
    if (!found->has_value() || (*found)->disabled) {
        co_return PlatformResult<void>();
    }
    if (auto added = (*accounts)->addResetRequest(email, (*found)->uid, now); !added) {
        co_return std::unexpected(added.error());
    }
    co_return PlatformResult<void>();
}

// The arg() calls fill the lowest marker left each time, so the code has to come before the
// minutes. The minutes are a whole division: a lifetime of 900 seconds would read as 15.
IdentityMail EmbeddedIdentityService::verificationMail(const QString &email, const QString &code)
{
    return IdentityMail {email, QStringLiteral("Your Veltra verification code"),
                         QStringLiteral("Your verification code is %1.\n\nEnter it on the sign-up screen to confirm "
                                        "this e-mail address. It expires in %2 minutes. If you did not sign up, "
                                        "ignore this message.\n")
                             .arg(code)
                             .arg(kEmailCodeLifetimeSeconds / 60)};
}

// The folder lies beside the database file: /data/cloud/cloud.sqlite gives /data/cloud/outbox. A
// relative path is made absolute first.
QString EmbeddedIdentityService::outboxFolderOf(const QString &databasePath)
{
    return QFileInfo(databasePath).absoluteDir().filePath(QStringLiteral("outbox"));
}

// Gives the injected profile store if there is one, and otherwise a new store object over the
// database file named in the options. Callers hold it by shared pointer, so it lasts across their
// co_await.
PlatformResult<std::shared_ptr<DocumentStore>> EmbeddedIdentityService::documents()
{
    if (m_options.profiles) {
        return m_options.profiles;
    }
    auto backend = EmbeddedBackend::open(m_options.databasePath);
    if (!backend) {
        return std::unexpected(backend.error());
    }
    return std::make_shared<EmbeddedDocumentStore>(*backend);
}

// Takes the first channel there is: the mailer from the options, then the platform's SMTP setting,
// then a file in a local folder. A mailer that fails is reported as an error and does not fall
// back to the folder, so the caller learns that the message was not sent. The mailer chosen from
// the setting stays local to this call, so the setting is read again for the next message.
QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::deliver(IdentityMail mail)
{
    IdentityMailer mailer = m_options.mailer;
    if (!mailer && m_options.platformMail && platformMailHost()) {
        // This is the document store; the local name hides the method store(), which gives the
        // accounts.
        auto store = documents();
        if (!store) {
            co_return std::unexpected(store.error());
        }
        if (const auto setting = co_await platformMailSetting(*store)) {
            mailer = smtpIdentityMailer(*setting);
        } else {
            qInfo().noquote() << QStringLiteral("[Identity] the platform's e-mail settings do not name the host the "
                                                "SMTP password is bound to; the code goes to the local mail folder");
        }
    }
    if (mailer) {
        const auto sent = co_await mailer(std::move(mail));
        if (!sent) {
            // Never the message (it holds the code) nor the address.
            qWarning().noquote() << QStringLiteral("[Identity] a verification code was not sent: ") + sent.error().toString();
            co_return identityError("verification-code-not-sent",
                                    "The verification code could not be sent. Try again in a few minutes.");
        }
        co_return PlatformResult<void>();
    }
    // No mail channel: the local mail folder, one file per message, readable by this machine's user only.
    const QString folder = m_options.outboxFolder.isEmpty() ? outboxFolderOf(m_options.databasePath) : m_options.outboxFolder;
    // UTC time down to the millisecond comes first, so sorting by name sorts by time. The six
    // random digits make it unlikely that two messages of the same millisecond get the same name,
    // in which case the later would replace the earlier.
    const QString name = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QLatin1Char('-')
        + detail::randomDigits(6) + QStringLiteral(".eml");
    const QByteArray text = (QStringLiteral("To: ") + mail.to + QStringLiteral("\nSubject: ") + mail.subject
                             + QStringLiteral("\n\n") + mail.body)
                                .toUtf8();
    if (!detail::writePrivateFile(QDir(folder).filePath(name), text)) {
        co_return identityError("unavailable", "The message could not be written to the mail folder.");
    }
    co_return PlatformResult<void>();
}

// An address already proved is answered with success and no message. Otherwise both limits are
// checked, the attempt is recorded, the code is kept, and the message goes out last. A failed
// delivery therefore still counts towards the hourly limit, and a code that arrives can be entered
// at once, because the store already has it.
QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::sendEmailVerification()
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    auto account = (*accounts)->findByUid(m_session->user.uid);
    if (!account) {
        co_return std::unexpected(account.error());
    }
    if (!account->has_value() || (*account)->email.isEmpty()) {
        co_return identityError("user-not-found", "There is no user record corresponding to this identifier.");
    }
    const AccountRecord record = **account;
    auto verified = (*accounts)->emailVerified(record.uid, record.email);
    if (!verified) {
        co_return std::unexpected(verified.error());
    }
    if (*verified) {
        co_return PlatformResult<void>();
    }
    static const QString kSent = QStringLiteral("email-code-sent");
    const qint64 now = nowMicros();
    auto recent = (*accounts)->attemptsSince(record.email, kSent, now - 3600 * kMicros);
    if (!recent) {
        co_return std::unexpected(recent.error());
    }
    if (*recent >= kMaxEmailCodesPerHour) {
        co_return identityError("too-many-requests", "Too many codes were sent to this address. Try again later.");
    }
    // Codes to any address from one origin are counted too.
    if (m_options.limitSignUps) {
        auto admitted = (*accounts)->admitOriginAttempt(QStringLiteral("email-code"), installationId(), now,
                                                        kFreeEmailCodesPerOrigin, kOriginWindowSeconds * kMicros);
        if (!admitted) {
            co_return std::unexpected(admitted.error());
        }
        if (!*admitted) {
            co_return identityError("too-many-requests", "Too many codes were sent from here. Try again later.");
        }
    }
    // A failure to record stops the method, since a code sent without being counted would escape
    // the hourly limit.
    if (auto counted = (*accounts)->recordAttempt(record.email, kSent, now); !counted) {
        co_return counted;
    }
    const QString code = detail::randomDigits(kEmailCodeDigits);
    if (auto kept = (*accounts)->keepEmailCode(record.uid, record.email, code, now + kEmailCodeLifetimeSeconds * kMicros);
        !kept) {
        co_return kept;
    }
    auto sent = co_await deliver(verificationMail(record.email, code));
    co_return sent;
}

// Hands the code to the store together with the address now on record, not the session's copy of
// it. On success userOf asks the store for the verified mark again, and only a user that differs
// from the session's is saved and announced.
QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::verifyEmail(QString code)
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    const QString uid = m_session->user.uid;
    auto account = (*accounts)->findByUid(uid);
    if (!account) {
        co_return std::unexpected(account.error());
    }
    if (!account->has_value()) {
        co_return identityError("user-not-found", "There is no user record corresponding to this identifier.");
    }
    auto taken = (*accounts)->takeEmailCode(uid, (*account)->email, code, nowMicros(), kMaxWrongEmailCodes,
                                            kThrottleWindowSeconds * kMicros);
    if (!taken) {
        co_return taken;
    }
    if (m_session && m_session->user.uid == uid) {
        const IdentityUser fresh = userOf(**account);
        if (fresh != m_session->user) {
            // Emptying the id token below makes getIdToken sign a new one, however long the old
            // one would have lasted.
            m_session->user = fresh;
            // The next id token says so.
            m_session->idToken.clear();
            persistSession();
            emitState();
        }
    }
    co_return PlatformResult<void>();
}

// Finds who can decide on a user's sign-up, going by that user's own profile. The status
// pending_school_approval together with a school asks for that school's people in four roles, and
// pending_tenant asks for superadmins. Other cases give an empty list, among them a pending school
// approval that names no school. A failed read is an error, not an empty list.
QCoro::Task<PlatformResult<QStringList>> EmbeddedIdentityService::decidersOf(std::shared_ptr<DocumentStore> documents,
                                                                             QString uid)
{
    auto own = co_await documents->get(QStringLiteral("users/") + uid);
    if (!own) {
        co_return std::unexpected(own.error());
    }
    // A field that is absent or not a string reads as empty. Without the type test, get() would
    // throw on a profile that holds, say, a number there.
    const auto textOf = [](const Json &doc, const char *name) {
        const auto it = doc.find(name);
        return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    const Json profile = own->exists ? own->data : Json::object();
    const auto approved = profile.find("approved");
    // Only a boolean true counts as approved; the text "true" does not, and such a profile goes on
    // to the status check.
    if (!own->exists || (approved != profile.end() && approved->is_boolean() && approved->get<bool>())) {
        co_return QStringList {};
    }
    const QString status = textOf(profile, "approvalStatus");
    Query query(QStringLiteral("users"));
    if (status == QLatin1String("pending_school_approval") && !textOf(profile, "schoolId").isEmpty()) {
        query = std::move(query)
                    .whereEqualTo(QStringLiteral("schoolId"), textOf(profile, "schoolId").toStdString())
                    .where(QStringLiteral("role"), FilterOp::In,
                           Json::array({"schooladmin", "campusadmin", "principal", "viceprincipal"}))
                    .limit(20);
    } else if (status == QLatin1String("pending_tenant")) {
        query = std::move(query).whereEqualTo(QStringLiteral("role"), "superadmin").limit(20);
    } else {
        co_return QStringList {};
    }
    auto found = co_await documents->runQuery(query);
    if (!found) {
        co_return std::unexpected(found.error());
    }
    QStringList uids;
    for (const auto &doc : found->docs) {
        // The limit of 20 applies before this filter, so if the user is among 20 hits, 19 are
        // returned.
        if (doc.id != uid) {
            uids << doc.id;
        }
    }
    co_return uids;
}

// While the address is unproved the answer is an empty list, not an error, and no profile is read.
// The mark comes from the session's copy of the user, which verifyEmail and getIdToken bring up to
// date.
QCoro::Task<PlatformResult<QStringList>> EmbeddedIdentityService::signupDeciders()
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    if (!m_session->user.emailVerified) {
        co_return QStringList {};
    }
    auto store = documents();
    if (!store) {
        co_return std::unexpected(store.error());
    }
    auto deciders = co_await decidersOf(*store, m_session->user.uid);
    co_return deciders;
}

// Needs a session: m_session is read without a test, so callers check it first. The age counts
// from the sign-in itself, and neither a token refresh nor a restart renews it. An age of exactly
// kRecentLoginSeconds still passes.
PlatformResult<void> EmbeddedIdentityService::checkRecentLogin() const
{
    if (nowMicros() - m_session->authenticatedAt > kRecentLoginSeconds * kMicros) {
        return identityError("requires-recent-login",
                             "This operation is sensitive and requires recent authentication. Log in again "
                             "before retrying this request.");
    }
    return {};
}

// Stores the new hash, then clears what hung on the old password: other sessions, open reset
// requests and the profile's demand for a new password. Failures in those later steps do not fail
// the call, because the password has already changed by then.
QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::updatePassword(QString newPassword)
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    if (const auto weak = PasswordPolicy::check(newPassword)) {
        co_return identityRefusal(*weak);
    }
    if (auto recent = checkRecentLogin(); !recent) {
        co_return recent;
    }
    const QString uid = m_session->user.uid;
    auto hashing = hashOnWorker(m_options.hashing, newPassword);
    const auto hash = co_await hashing;
    if (!hash) {
        co_return std::unexpected(hash.error());
    }
    // The event loop went on while the worker hashed, so the user may have signed out or someone
    // else may have signed in. The uid taken before the wait shows both.
    if (!m_session || m_session->user.uid != uid) {
        co_return identityError("no-current-user", "The user signed out while the password was changing.");
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    // The record is read after the hash and not before it, so that the update below does not write
    // back fields as they stood before the wait.
    auto account = (*accounts)->findByUid(uid);
    if (!account) {
        co_return std::unexpected(account.error());
    }
    if (!account->has_value()) {
        const PlatformError gone {QStringLiteral("user-not-found"),
                                  QStringLiteral("There is no user record corresponding to this identifier.")};
        endSession(gone);
        co_return identityRefusal(gone);
    }
    AccountRecord changed = **account;
    detail::setPassword(changed, *hash);
    if (auto updated = (*accounts)->update(changed); !updated) {
        co_return updated;
    }
    (void)(*accounts)->recordPasswordSet(uid, true);
    // Other machines signed in with the old password have to sign in again.
    (void)(*accounts)->removeSessionsOf(uid, m_session->token);
    (void)(*accounts)->closeResetRequests(uid, nowMicros());
    // Kept to notice another session after the next co_await; the uid alone would not show that
    // the same user had signed in anew.
    const QString sessionToken = m_session->token;
    PlatformResult<void> ended;
    // With an injected account store this step is skipped, and ended keeps its initial success.
    if (!m_options.accounts) {
        ended = co_await identityEndForcedPasswordChange(m_options.databasePath, uid);
    }
    if (!ended) {
        // The password has changed: the account is asked again at its next sign-in, and that change ends it.
        qWarning().noquote() << QStringLiteral("[Identity] forced password change not ended for ") + uid
                + QStringLiteral(": ") + ended.error().toString();
    }
    if (!m_session || m_session->token != sessionToken) {
        co_return PlatformResult<void>();
    }
    if (userOf(changed) != m_session->user) {
        m_session->user = userOf(changed);
        emitState();
    }
    co_return PlatformResult<void>();
}

QCoro::Task<PlatformResult<SessionStanding>> EmbeddedIdentityService::sessionStanding()
{
    // Being signed out is an answer here, not an error.
    if (!m_session) {
        co_return SessionStanding {false, 0, false};
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    auto standing = (*accounts)->sessionStanding(m_session->token);
    if (!standing) {
        co_return std::unexpected(standing.error());
    }
    co_return **standing;
}

// Needs a recent sign-in. The session is forgotten only once the account is removed, so a failure
// leaves the user signed in. Listeners see a plain sign-out, with neither a refusal nor an ended
// uid.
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

// The store gets the caller's session token along with the target's uid, so it can judge who asks
// in the same call that makes the change.
QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::setAccountDisabled(QString uid, bool disabled)
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    auto done = (*accounts)->administerDisabled(m_session->token, uid.trimmed(), disabled);
    // These two codes are taken as a verdict on the caller's session, not on the target account,
    // so this instance signs out. Other errors leave the session in place. endSession works on a
    // copy of the error, so done can still be returned.
    if (!done && (done.error().code == QLatin1String("user-token-expired")
                  || done.error().code == QLatin1String("user-disabled"))) {
        // The back end no longer accepts this instance's own session.
        endSession(done.error());
    }
    co_return done;
}

QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::deleteAccount(QString uid)
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    // The uid is trimmed, so one pasted with surrounding spaces still names the account.
    auto done = (*accounts)->administerDeletion(m_session->token, uid.trimmed());
    if (!done && (done.error().code == QLatin1String("user-token-expired")
                  || done.error().code == QLatin1String("user-disabled"))) {
        // The back end no longer accepts this instance's own session.
        endSession(done.error());
    }
    co_return done;
}

QCoro::Task<PlatformResult<std::map<QString, QString>>> EmbeddedIdentityService::provedEmails(QStringList uids)
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    auto proved = (*accounts)->administeredProvedEmails(m_session->token, uids);
    // The same rule as in setAccountDisabled: these codes concern the caller, and they end the
    // session here even though the call only reads.
    if (!proved && (proved.error().code == QLatin1String("user-token-expired")
                    || proved.error().code == QLatin1String("user-disabled"))) {
        endSession(proved.error());
    }
    co_return proved;
}

QCoro::Task<PlatformResult<std::optional<QString>>> EmbeddedIdentityService::provedAccount(QString email)
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    // The address is normalised as at sign-up, so a different spelling of it leads to the same
    // account.
    auto found = (*accounts)->administeredProvedAccount(m_session->token, detail::normalizedEmail(email));
    if (!found && (found.error().code == QLatin1String("user-token-expired")
                   || found.error().code == QLatin1String("user-disabled"))) {
        endSession(found.error());
    }
    co_return found;
}

// Makes an account for someone else. Unlike sign-up it does not call startSession, so the caller
// stays signed in and the new account gets no session here. The uid comes from the caller and is
// returned trimmed.
QCoro::Task<PlatformResult<QString>> EmbeddedIdentityService::createSchoolAccount(QString email, QString password,
                                                                                 QString schoolId, QString uid)
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    if (const auto refused = newAccountRefusal(email, password)) {
        co_return identityRefusal(*refused);
    }
    uid = uid.trimmed();
    // A uid is used as the last part of a document path, "users/" plus the uid, where a slash
    // would begin a further level. A length of 128 passes, 129 does not.
    if (uid.isEmpty() || uid.contains(QLatin1Char('/')) || uid.size() > 128) {
        co_return identityError("invalid-argument", "The account's uid is not valid.");
    }
    schoolId = schoolId.trimmed();
    const auto refusedCaller = [this](const PlatformError &error) -> PlatformResult<QString> {
        // Both places where the store judges the caller go through this lambda, so they end the
        // session on the same codes and pass the error on unchanged.
        if (error.code == QLatin1String("user-token-expired") || error.code == QLatin1String("user-disabled")) {
            endSession(error);
        }
        return std::unexpected(error);
    };
    // Who asks is decided before the hash is paid for; the creation decides again, with the write.
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    if (auto allowed = (*accounts)->checkAccountCreation(m_session->token, schoolId); !allowed) {
        co_return refusedCaller(allowed.error());
    }
    const QString sessionToken = m_session->token;
    auto hashing = hashOnWorker(m_options.hashing, password);
    const auto hash = co_await hashing;
    if (!hash) {
        co_return std::unexpected(hash.error());
    }
    // The token is compared, not just the presence of a session: if someone signed in anew during
    // the hash, the account must not be made on the strength of the earlier check.
    if (!m_session || m_session->token != sessionToken) {
        co_return identityError("no-current-user", "The user signed out while the account was being made.");
    }
    accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    AccountRecord account = detail::passwordAccount(email, *hash);
    // Replaces whatever uid passwordAccount gave the record, so the account carries the one the
    // caller chose.
    account.uid = uid;
    // The last argument is the same cut-off that sign-up passes to isUnclaimed, one code lifetime
    // before now.
    auto done = (*accounts)->administerAccountCreation(sessionToken, account, schoolId,
                                                       nowMicros() - kEmailCodeLifetimeSeconds * kMicros);
    if (!done) {
        co_return refusedCaller(done.error());
    }
    co_return account.uid;
}

// Sets another account's password under the same policy as a user's own. Only the finished hash
// goes to the store, never the plain password.
QCoro::Task<PlatformResult<void>> EmbeddedIdentityService::setAccountPassword(QString uid, QString newPassword)
{
    if (!m_session) {
        co_return identityError("no-current-user", "No user is signed in.");
    }
    if (const auto weak = PasswordPolicy::check(newPassword)) {
        co_return identityRefusal(*weak);
    }
    // Who asks is decided before the hash is paid for; the change decides again, with the write.
    auto accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    if (auto allowed = (*accounts)->checkPasswordAdministration(m_session->token, uid.trimmed()); !allowed) {
        if (allowed.error().code == QLatin1String("user-token-expired")
            || allowed.error().code == QLatin1String("user-disabled")) {
            endSession(allowed.error());
        }
        co_return allowed;
    }
    auto hashing = hashOnWorker(m_options.hashing, newPassword);
    const auto hash = co_await hashing;
    if (!hash) {
        co_return std::unexpected(hash.error());
    }
    // Tested again because the session may have ended during the hash, and its token is read
    // below.
    if (!m_session) {
        co_return identityError("no-current-user", "The user signed out while the password was changing.");
    }
    accounts = store();
    if (!accounts) {
        co_return std::unexpected(accounts.error());
    }
    auto done = (*accounts)->administerPassword(m_session->token, uid.trimmed(), *hash);
    if (!done && (done.error().code == QLatin1String("user-token-expired")
                  || done.error().code == QLatin1String("user-disabled"))) {
        // The back end no longer accepts this instance's own session.
        endSession(done.error());
    }
    co_return done;
}

// Makes one service per name on first request and returns the same one afterwards. It copies the
// options but has a session of its own, so a sign-in or sign-up there does not replace the session
// here. Persistence has to be off: otherwise its constructor would load the saved session, and its
// own sign-in or sign-out would overwrite or delete that file.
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

namespace veltra::platform::detail {

// The keys must match those in sessionUserOf. Provider ids are joined with commas, so that a and b
// become "a,b"; an id must therefore not contain a comma.
QJsonObject sessionUserJson(const IdentityUser &user)
{
    QJsonObject json;
    json.insert(QStringLiteral("uid"), user.uid);
    json.insert(QStringLiteral("email"), user.email);
    json.insert(QStringLiteral("displayName"), user.displayName);
    json.insert(QStringLiteral("photoUrl"), user.photoUrl);
    json.insert(QStringLiteral("providerIds"), user.providerIds.join(QLatin1Char(',')));
    json.insert(QStringLiteral("emailVerified"), user.emailVerified);
    return json;
}

// Missing keys turn into empty strings and false, not into errors. restorePersistedSession relies
// on this and reads an empty uid as no saved user.
IdentityUser sessionUserOf(const QJsonObject &json)
{
    IdentityUser user;
    user.uid = json.value(QStringLiteral("uid")).toString();
    user.email = json.value(QStringLiteral("email")).toString();
    user.displayName = json.value(QStringLiteral("displayName")).toString();
    user.photoUrl = json.value(QStringLiteral("photoUrl")).toString();
    // Without SkipEmptyParts an empty text would split into one empty id, and a user without
    // providers would come back with one.
    user.providerIds = json.value(QStringLiteral("providerIds")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    user.emailVerified = json.value(QStringLiteral("emailVerified")).toBool();
    return user;
}

// Replaces the file in one step: QSaveFile writes to a temporary file and commit() moves it into
// place, so a failed write leaves the earlier contents as they were. commit() also fails when the
// write before it failed, so its result covers both. Missing folders are made first.
bool writePrivateFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Set before the bytes are written, so the contents are limited to the owner from the start,
    // and set again on the final path once the file is in place.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes);
    if (!file.commit()) {
        return false;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// Holds what an unchecked restore needs to know the user, the token and the profile;
// persistSession adds the uid, the sign-in time and the Google effect.
QJsonObject sessionFileJson(const QString &token, const IdentityUser &user)
{
    QJsonObject saved;
    saved.insert(QStringLiteral("sessionToken"), token);
    saved.insert(QStringLiteral("user"), sessionUserJson(user));
    return saved;
}

// An empty saved means signed out, and the file is removed. A failed write is only logged: the
// session goes on in memory, and what suffers is its restoring at the next start.
void keepSessionFile(const QString &path, const std::optional<QJsonObject> &saved)
{
    if (!saved) {
        QFile::remove(path);
        return;
    }
    if (!writePrivateFile(path, QJsonDocument(*saved).toJson(QJsonDocument::Compact))) {
        qWarning().noquote() << "[Identity] session not saved: cannot write the session file";
    }
}

} // namespace veltra::platform::detail
