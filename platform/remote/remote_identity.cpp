/*
 * Keeps one signed-in session against the back end's identity service and tells listeners when it
 * changes. A sign-in or sign-up yields a long-lived session token, which is saved to disk where
 * persistence is on, and a short-lived id token, which stays in memory and is renewed with the
 * session token. Changes to the session follow a fixed order: set m_session, save it, then notify,
 * so that listeners see the new state. Since the session can change while a coroutine waits for
 * the server, code that needs it after an await checks it again.
 */
#include "veltra/platform/remote_identity.h"

#include "../identity/identity_tokens.h"

#include "veltra/foundation/json_text.h"
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/google_sign_in.h"
#include "veltra/platform/remote_backend.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace veltra::platform {

namespace {

// A cached id token is used until this long before it expires (the server's last one hour).
constexpr qint64 kTokenLifetimeMs = 55LL * 60 * 1000;

// A body that is not an object, a missing key and a value that is not a string all read as an
// empty string. Callers test for emptiness where a field is required.
QString remoteText(const Json &body, const char *key)
{
    const auto it = body.is_object() ? body.find(key) : body.end();
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Fields of the wrong type are skipped, so a half-formed answer still gives a user. Callers treat
// an empty uid as the sign that there is no usable account in it.
IdentityUser remoteUserOf(const Json &json)
{
    IdentityUser user;
    user.uid = remoteText(json, "uid");
    user.email = remoteText(json, "email");
    user.displayName = remoteText(json, "displayName");
    user.photoUrl = remoteText(json, "photoUrl");
    if (const auto it = json.find("emailVerified"); it != json.end() && it->is_boolean()) {
        user.emailVerified = it->get<bool>();
    }
    if (const auto it = json.find("providerIds"); it != json.end() && it->is_array()) {
        for (const auto &p : *it) {
            if (p.is_string()) {
                user.providerIds.append(QString::fromStdString(p.get<std::string>()));
            }
        }
    }
    return user;
}

// The answers by which the server says the session is over (rather than that it could not be asked).
bool remoteEndsSession(const PlatformError &error)
{
    return error.is("user-token-expired") || error.is("user-disabled") || error.is("user-not-found");
}

qint64 remoteIdentityNowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A call to the back end's identity service; a back end that cannot be reached reads "network-request-failed".
QCoro::Task<PlatformResult<RemoteAnswer>> identityCall(std::shared_ptr<RemoteBackend> backend, QString call,
                                                       Json request, bool withToken = false)
{
    auto reply = co_await backend->call(std::move(call), std::move(request), withToken);
    // Only this one code is translated; other errors keep theirs, so a refusal by the server can
    // still be told from a lost connection.
    if (!reply && reply.error().is("unavailable")) {
        co_return platformError(QStringLiteral("network-request-failed"), reply.error().message);
    }
    co_return reply;
}

} // namespace

// The saved session is loaded during construction, before anyone can listen, so restoring notifies
// nobody. Listeners learn of it from the first call that listenAuthStateChanges schedules for
// them.
RemoteIdentityService::RemoteIdentityService(std::shared_ptr<RemoteBackend> backend, QString sessionFile, bool persist)
    : m_backend(std::move(backend))
    , m_sessionFile(std::move(sessionFile))
    , m_persist(persist)
{
    restore();
}

RemoteIdentityService::~RemoteIdentityService() = default;

QString RemoteIdentityService::sessionFilePath() const
{
    return m_sessionFile.isEmpty() ? BackendFolders::identityFolder() + QStringLiteral("/remote_session.json")
                                   : m_sessionFile;
}

void RemoteIdentityService::restore()
{
    if (!m_persist) {
        return;
    }
    QFile file(sessionFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    // Unreadable JSON gives an empty object here, so a damaged file fails the test below and
    // counts as not being signed in.
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    const QString token = saved.value(QStringLiteral("sessionToken")).toString();
    const QJsonObject user = saved.value(QStringLiteral("user")).toObject();
    if (token.isEmpty() || user.value(QStringLiteral("uid")).toString().isEmpty()) {
        return;
    }
    // Offline first: the session stands as this machine knew it until the server says otherwise.
    m_session = Session {detail::sessionUserOf(user), token, {}, 0};
}

// Only the session token and the user are written. The id token and googleEffect are lost on a
// restart. Without a session, nullopt is handed over in place of the content.
void RemoteIdentityService::persist()
{
    if (!m_persist) {
        return;
    }
    detail::keepSessionFile(sessionFilePath(), m_session ? std::optional(detail::sessionFileJson(m_session->token, m_session->user))
                                                         : std::nullopt);
}

std::optional<IdentityUser> RemoteIdentityService::currentUser() const
{
    return m_session ? std::optional(m_session->user) : std::nullopt;
}

// The listener gets the current state once from the event loop, not from inside this call, so the
// caller already holds its subscription when the first notification arrives. Cancelling before
// then removes the id, and the scheduled call does nothing.
ServiceSubscription RemoteIdentityService::listenAuthStateChanges(AuthStateChangeListener listener)
{
    const int id = m_nextListener++;
    auto shared = std::make_shared<AuthStateChangeListener>(std::move(listener));
    m_listeners.emplace(id, shared);
    // m_context is a member, so this pointer turns null when the service is destroyed. Both
    // lambdas test it before using the captured this, which allows a subscription to outlive the
    // service.
    QPointer<QObject> context(&m_context);
    QTimer::singleShot(0, &m_context, [this, context, shared, id] {
        if (context && m_listeners.count(id)) {
            (*shared)(IdentityStateChange {currentUser(), std::nullopt, {}});
        }
    });
    return ServiceSubscription([this, context, id] {
        if (context) {
            m_listeners.erase(id);
        }
    });
}

// refusedBy and endedUid are filled only when the server ended the session; for ordinary sign-ins,
// sign-outs and account changes they stay empty.
void RemoteIdentityService::emitState(std::optional<PlatformError> refusedBy, QString endedUid)
{
    const IdentityStateChange change {currentUser(), std::move(refusedBy), std::move(endedUid)};
    // The loop runs over a copy because a listener may subscribe or cancel while it is being
    // called, which would change the map under the iteration. A listener cancelled during a round
    // can still be called once in that round.
    auto listeners = m_listeners;
    for (const auto &[id, listener] : listeners) {
        (*listener)(change);
    }
}

// The result is a SHA-256 hex string that stays the same as long as the session token does and
// changes with a new sign-in's token. The fixed prefix makes it differ from a plain hash of the
// token.
std::optional<QString> RemoteIdentityService::sessionBinding() const
{
    if (!m_session) {
        return std::nullopt;
    }
    return QString::fromLatin1(QCryptographicHash::hash("veltra-session-binding\n" + m_session->token.toUtf8(),
                                                        QCryptographicHash::Sha256)
                                   .toHex());
}

void RemoteIdentityService::endSession(std::optional<PlatformError> refusedBy)
{
    // The uid has to be read before the reset, as afterwards nothing here knows whose session it
    // was. It is passed on only with a refusal, so a listener can tell a session the server ended
    // from one the user closed.
    const QString uid = m_session ? m_session->user.uid : QString();
    m_session.reset();
    persist();
    emitState(refusedBy, refusedBy ? uid : QString());
}

// Shared by sign-up and sign-in, which differ only in the call's name and in whether the current
// member's token goes along. A session that already exists is replaced, but only once the new
// answer has proved usable.
QCoro::Task<PlatformResult<IdentityUser>> RemoteIdentityService::startSession(QString call, QString email, QString password)
{
    const auto backend = m_backend;
    const Json request = Json {{"email", email.toStdString()}, {"password", password.toStdString()}};
    // A sign-up made by a signed-in member (an administrator making a colleague's account) carries the
    // member's token: the server counts anonymous sign-ups per address, not a school's own.
    auto reply = co_await identityCall(backend, call, request, call == QLatin1String("/v1/identity/signUp"));
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    // Built aside and checked first, so a malformed answer leaves m_session and the saved file as
    // they were.
    Session session;
    session.user = remoteUserOf(reply->json.value("user", Json::object()));
    session.token = remoteText(reply->json, "sessionToken");
    session.idToken = remoteText(reply->json, "idToken");
    // Counted from this machine's clock when the answer arrives: a token received at 12:00 is used
    // until 12:55. The server's own expiry time is not read, so a wrong time zone or clock offset
    // between the two does not matter.
    session.idTokenExpiresAtMs = remoteIdentityNowMs() + kTokenLifetimeMs;
    if (session.user.uid.isEmpty() || session.token.isEmpty()) {
        co_return platformError(QStringLiteral("network-request-failed"), QStringLiteral("The server's answer is malformed"));
    }
    m_session = session;
    persist();
    emitState();
    // The local copy is returned because a listener called by emitState may already have ended or
    // replaced m_session.
    co_return session.user;
}

QCoro::Task<PlatformResult<IdentityUser>> RemoteIdentityService::createUserWithEmailAndPassword(QString email, QString password)
{
    co_return co_await startSession(QStringLiteral("/v1/identity/signUp"), email, password);
}

QCoro::Task<PlatformResult<IdentityUser>> RemoteIdentityService::signInWithEmailAndPassword(QString email, QString password)
{
    co_return co_await startSession(QStringLiteral("/v1/identity/signIn"), email, password);
}

QCoro::Task<PlatformResult<IdentityUser>> RemoteIdentityService::signInWithGoogle()
{
    // The local copy keeps the Google helper alive while the user is busy with the sign-in, which
    // may take long.
    const auto google = m_google;
    if (!google || !google->isConfigured()) {
        co_return platformError(QStringLiteral("operation-not-allowed"),
                                QStringLiteral("Google sign-in is not enabled: no OAuth client id is configured."));
    }
    // A cancelled or failed authorization returns here, before the back end is asked, and the
    // current session stays as it is.
    auto token = co_await google->authorizeIdToken();
    if (!token) {
        co_return std::unexpected(token.error());
    }
    const auto backend = m_backend;
    const Json request {{"idToken", token->idToken.toStdString()}, {"nonce", token->nonce.toStdString()}};
    auto reply = co_await identityCall(backend, QStringLiteral("/v1/identity/google"), request);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    co_return adoptSession(reply->json);
}

// Takes over the session from a Google sign-in answer, with the same check and order as
// startSession. It also keeps googleEffect, which undoGoogleSignIn later sends back to the server;
// for password sessions and restored ones that text is empty.
PlatformResult<IdentityUser> RemoteIdentityService::adoptSession(const Json &reply)
{
    Session session;
    session.user = remoteUserOf(reply.value("user", Json::object()));
    session.token = remoteText(reply, "sessionToken");
    session.idToken = remoteText(reply, "idToken");
    session.idTokenExpiresAtMs = remoteIdentityNowMs() + kTokenLifetimeMs;
    session.googleEffect = remoteText(reply, "googleEffect");
    if (session.user.uid.isEmpty() || session.token.isEmpty()) {
        return platformError(QStringLiteral("network-request-failed"), QStringLiteral("The server's answer is malformed"));
    }
    m_session = session;
    persist();
    emitState();
    return session.user;
}

QCoro::Task<PlatformResult<void>> RemoteIdentityService::signOut()
{
    if (m_session) {
        // Best effort: the server forgets the session; this machine forgets it whatever the answer.
        const auto backend = m_backend;
        const Json request = Json {{"sessionToken", m_session->token.toStdString()}};
        (void)co_await backend->call(QStringLiteral("/v1/identity/signOut"), request, false);
    }
    // The session may have ended during the wait, for example through a token refresh the server
    // refused. Ending it again would notify the listeners a second time.
    if (m_session) {
        endSession();
    }
    co_return PlatformResult<void> {};
}

// Answers from memory while the kept id token is fresh and otherwise trades the session token for
// a new one. This is also where a refusal by the server ends the local session and where changed
// account data reaches the listeners.
QCoro::Task<PlatformResult<QString>> RemoteIdentityService::getIdToken(bool forceRefresh)
{
    if (!m_session) {
        co_return platformError(QStringLiteral("no-current-user"), QStringLiteral("Nobody is signed in"));
    }
    if (!forceRefresh && !m_session->idToken.isEmpty() && m_session->idTokenExpiresAtMs > remoteIdentityNowMs()) {
        // A copy: `co_return` of a member moves out of it, which would empty the kept token.
        co_return QString(m_session->idToken);
    }
    // Kept to recognise the session after the wait, since m_session may by then be gone or belong
    // to someone else.
    const QString token = m_session->token;
    const auto backend = m_backend;
    const Json request = Json {{"sessionToken", token.toStdString()}};
    auto reply = co_await backend->call(QStringLiteral("/v1/identity/token"), request,
                                        false);
    // If one user signs out and another signs in during the call, the answer belongs to the first.
    // Storing it would give the second user's session a foreign id token, and a refusal would end
    // the wrong session.
    if (!m_session || m_session->token != token) {
        co_return platformError(QStringLiteral("no-current-user"), QStringLiteral("The session changed meanwhile"));
    }
    if (!reply) {
        // Only the three codes that say the session is over sign the user out. With any other
        // error, such as an unreachable server, the session stays and the user can go on offline.
        if (remoteEndsSession(reply.error())) {
            endSession(reply.error());
            co_return std::unexpected(reply.error());
        }
        co_return platformError(QStringLiteral("network-request-failed"), reply.error().message);
    }
    m_session->idToken = remoteText(reply->json, "idToken");
    // The expiry is set anew with each token, so a forced refresh also restarts the 55 minutes.
    m_session->idTokenExpiresAtMs = remoteIdentityNowMs() + kTokenLifetimeMs;
    if (const auto user = reply->json.find("user"); user != reply->json.end()) {
        const IdentityUser fresh = remoteUserOf(*user);
        // Saving and notifying happen only when the account really differs; otherwise each refresh
        // would write the file and wake the listeners. A user without a uid is ignored, so an
        // incomplete answer cannot overwrite the known account.
        if (!fresh.uid.isEmpty() && !(fresh == m_session->user)) {
            m_session->user = fresh;
            persist();
            emitState();
        }
    }
    co_return QString(m_session->idToken);
}

// Asks how the server sees the session without changing it here: even when the server says it is
// over, m_session stays and listeners are not told. A result that is not accepted means there is
// no valid session, whereas an error means the question could not be answered.
QCoro::Task<PlatformResult<SessionStanding>> RemoteIdentityService::sessionStanding()
{
    if (!m_session) {
        co_return SessionStanding {false, 0, false};
    }
    const auto backend = m_backend;
    const Json request = Json {{"sessionToken", m_session->token.toStdString()}};
    auto reply = co_await backend->call(QStringLiteral("/v1/identity/standing"), request, false);
    if (!reply) {
        if (remoteEndsSession(reply.error())) {
            co_return SessionStanding {false, 0, false};
        }
        co_return platformError(QStringLiteral("network-request-failed"), reply.error().message);
    }
    SessionStanding standing;
    // Fields left out of the answer count as not accepted, 0 and not set by the user, so an
    // incomplete answer never reads as an accepted session.
    standing.accepted = reply->json.value("accepted", false);
    standing.passwordSetAt = reply->json.value("passwordSetAt", qint64(0));
    standing.passwordSetByUser = reply->json.value("passwordSetByUser", false);
    co_return standing;
}

// Common path for calls made in the name of the signed-in user. The session token is added to the
// body here, so callers pass only their own fields, and the answer's content is dropped because
// they need just success or failure.
QCoro::Task<PlatformResult<void>> RemoteIdentityService::sessionCall(QString call, Json body)
{
    if (!m_session) {
        co_return platformError(QStringLiteral("no-current-user"), QStringLiteral("Nobody is signed in"));
    }
    body["sessionToken"] = m_session->token.toStdString();
    const auto backend = m_backend;
    auto reply = co_await identityCall(backend, call, body);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    co_return PlatformResult<void> {};
}

// Needs no session, as the people who use it usually cannot sign in; the request carries nothing
// but the email address.
QCoro::Task<PlatformResult<void>> RemoteIdentityService::sendPasswordResetEmail(QString email)
{
    const auto backend = m_backend;
    const Json request = Json {{"email", email.toStdString()}};
    auto reply = co_await backend->call(QStringLiteral("/v1/identity/reset"), request, false);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    co_return PlatformResult<void> {};
}

QCoro::Task<PlatformResult<void>> RemoteIdentityService::sendEmailVerification()
{
    co_return co_await sessionCall(QStringLiteral("/v1/identity/sendVerification"), Json::object());
}

// Takes two calls: one hands in the code, the other forces a token refresh, through which the
// changed account is saved and announced to the listeners.
QCoro::Task<PlatformResult<void>> RemoteIdentityService::verifyEmail(QString code)
{
    const Json request = Json {{"code", code.trimmed().toStdString()}};
    auto done = co_await sessionCall(QStringLiteral("/v1/identity/verifyEmail"), request);
    if (!done) {
        co_return done;
    }
    // The fresh token and account say the address is verified.
    auto refreshed = co_await getIdToken(true);
    // The server has accepted the code by now. A failure here means only that this machine's copy
    // of the account was not renewed.
    if (!refreshed) {
        co_return std::unexpected(refreshed.error());
    }
    co_return PlatformResult<void> {};
}

QCoro::Task<PlatformResult<QStringList>> RemoteIdentityService::signupDeciders()
{
    if (!m_session) {
        co_return platformError(QStringLiteral("no-current-user"), QStringLiteral("Nobody is signed in"));
    }
    const auto backend = m_backend;
    const Json request = Json {{"sessionToken", m_session->token.toStdString()}};
    auto reply = co_await backend->call(QStringLiteral("/v1/identity/deciders"), request, false);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    QStringList uids;
    // A missing or malformed list gives an empty result rather than an error, and entries that are
    // not strings are skipped.
    if (const auto it = reply->json.find("uids"); it != reply->json.end() && it->is_array()) {
        for (const auto &uid : *it) {
            if (uid.is_string()) {
                uids << QString::fromStdString(uid.get<std::string>());
            }
        }
    }
    co_return uids;
}

// The password is sent exactly as typed, without trimming, because spaces can be part of it. The
// local session and its token are left unchanged.
QCoro::Task<PlatformResult<void>> RemoteIdentityService::updatePassword(QString newPassword)
{
    const Json request = Json {{"newPassword", newPassword.toStdString()}};
    co_return co_await sessionCall(QStringLiteral("/v1/identity/password"), request);
}

QCoro::Task<PlatformResult<void>> RemoteIdentityService::deleteCurrentUser()
{
    const Json request = Json::object();
    auto done = co_await sessionCall(QStringLiteral("/v1/identity/delete"), request);
    // The session is dropped only after the server has confirmed the deletion; on failure the user
    // stays signed in and can try again. The second test covers a session that ended during the
    // wait.
    if (done && m_session) {
        endSession();
    }
    co_return done;
}

// Unlike deleteCurrentUser, this ends the local session even when the server reports an error, and
// the caller still gets that error afterwards.
QCoro::Task<PlatformResult<void>> RemoteIdentityService::undoGoogleSignIn(bool deleteCreatedAccount)
{
    if (!m_session) {
        co_return platformError(QStringLiteral("no-current-user"), QStringLiteral("Nobody is signed in"));
    }
    // The server undoes what it knows the sign-in did; this machine forgets the session whatever the answer.
    const auto backend = m_backend;
    // The request is complete before the wait begins, since endSession later discards both the
    // token and googleEffect.
    const Json request {{"sessionToken", m_session->token.toStdString()},
                        {"googleEffect", m_session->googleEffect.toStdString()},
                        {"deleteCreatedAccount", deleteCreatedAccount}};
    auto reply = co_await backend->call(QStringLiteral("/v1/identity/undoGoogle"), request, false);
    if (m_session) {
        endSession();
    }
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    co_return PlatformResult<void> {};
}

// Acts on the account named by uid under the signed-in member's session token; whether that member
// may do so is for the server to decide. The local session is not touched.
QCoro::Task<PlatformResult<void>> RemoteIdentityService::setAccountDisabled(QString uid, bool disabled)
{
    const Json request = Json {{"uid", uid.trimmed().toStdString()}, {"disabled", disabled}};
    co_return co_await sessionCall(QStringLiteral("/v1/identity/disable"), request);
}

// In contrast to deleteCurrentUser, no local session is ended here, whichever uid is given.
QCoro::Task<PlatformResult<void>> RemoteIdentityService::deleteAccount(QString uid)
{
    const Json request = Json {{"uid", uid.trimmed().toStdString()}};
    co_return co_await sessionCall(QStringLiteral("/v1/identity/deleteAccount"), request);
}

// The result maps uid to email and holds only what the server returned. A uid that was asked for
// but is absent from the map has no entry in the answer, so callers must look it up rather than
// expect one entry per uid.
QCoro::Task<PlatformResult<std::map<QString, QString>>> RemoteIdentityService::provedEmails(QStringList uids)
{
    if (!m_session) {
        co_return platformError(QStringLiteral("no-current-user"), QStringLiteral("Nobody is signed in"));
    }
    // Started as an array so that an empty list is sent as [] and not as null.
    Json list = Json::array();
    for (const QString &uid : uids) {
        list.push_back(uid.trimmed().toStdString());
    }
    const auto backend = m_backend;
    const Json request = Json {{"sessionToken", m_session->token.toStdString()}, {"uids", std::move(list)}};
    auto reply = co_await identityCall(backend, QStringLiteral("/v1/identity/provedEmails"), request);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    std::map<QString, QString> proved;
    if (const auto it = reply->json.find("emails"); it != reply->json.end() && it->is_object()) {
        for (auto entry = it->begin(); entry != it->end(); ++entry) {
            if (entry.value().is_string()) {
                proved[QString::fromStdString(entry.key())] = QString::fromStdString(entry.value().get<std::string>());
            }
        }
    }
    co_return proved;
}

// Sends a request whose answer names one account. An answer without a uid gives an empty string,
// not an error, and each caller decides what that means. The session token is not added here, so
// the request must already contain it.
QCoro::Task<PlatformResult<QString>> RemoteIdentityService::uidCall(QString call, Json request)
{
    const auto backend = m_backend;
    auto reply = co_await identityCall(backend, call, request);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    const auto it = reply->json.find("uid");
    co_return it != reply->json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QCoro::Task<PlatformResult<std::optional<QString>>> RemoteIdentityService::provedAccount(QString email)
{
    if (!m_session) {
        co_return platformError(QStringLiteral("no-current-user"), QStringLiteral("Nobody is signed in"));
    }
    const QString call = QStringLiteral("/v1/identity/provedAccount");
    Json request = Json {{"sessionToken", m_session->token.toStdString()}, {"email", email.trimmed().toStdString()}};
    auto uid = co_await uidCall(call, std::move(request));
    if (!uid) {
        co_return std::unexpected(uid.error());
    }
    // An empty uid means that no account was found, which is a valid answer and is kept apart from
    // a failed call.
    co_return uid->isEmpty() ? std::optional<QString>() : std::optional<QString>(*uid);
}

// Creates an account for someone else while the member stays signed in: the answer holds only a
// uid, and m_session is not replaced as it would be by a sign-up. All texts but the password are
// trimmed.
QCoro::Task<PlatformResult<QString>> RemoteIdentityService::createSchoolAccount(QString email, QString password,
                                                                               QString schoolId, QString uid)
{
    if (!m_session) {
        co_return platformError(QStringLiteral("no-current-user"), QStringLiteral("Nobody is signed in"));
    }
    const QString call = QStringLiteral("/v1/identity/createAccount");
    Json request = Json {{"sessionToken", m_session->token.toStdString()},
                         {"email", email.trimmed().toStdString()},
                         {"password", password.toStdString()},
                         {"schoolId", schoolId.trimmed().toStdString()},
                         {"uid", uid.trimmed().toStdString()}};
    auto made = co_await uidCall(call, std::move(request));
    // Here an empty uid is an error, unlike in provedAccount, because a creation that succeeded
    // has to name the account.
    if (made && made->isEmpty()) {
        co_return platformError(QStringLiteral("internal-error"), QStringLiteral("The server named no account"));
    }
    co_return made;
}

// Returns the same instance for the same name, created on first use and held by this service. It
// shares the backend but has a session of its own, so signing in through it leaves the main
// session alone.
std::shared_ptr<IdentityService> RemoteIdentityService::secondaryInstance(const QString &name)
{
    auto &instance = m_secondaries[name];
    if (!instance) {
        // With persistence off, the empty file name is never used: the instance neither loads nor
        // overwrites the main session's file, and its session ends with the object.
        instance = std::make_shared<RemoteIdentityService>(m_backend, QString(), false);
    }
    return instance;
}

} // namespace veltra::platform

