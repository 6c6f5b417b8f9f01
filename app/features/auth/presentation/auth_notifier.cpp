/*
 * Decides who is signed in and keeps that state, the stored session and the identity service in
 * step. start() subscribes to identity events and queues a restore; a usable stored session is
 * applied first and then upgraded from the cloud, otherwise the current cloud user is looked up.
 * Sign-ins pass through finishSignIn, which checks role and school before the state changes.
 * m_sessionSource, m_restoreCompleted, m_signOutRequested and m_signInsInProgress tell overlapping
 * work which outcome wins, and raising m_persistGeneration drops saves still under way. The object
 * may be destroyed during an await, so coroutines test a QPointer before they touch members again.
 */
#include "features/auth/presentation/auth_notifier.h"

#include "core/services/communication/fcm_service.h"
#include "veltra/foundation/async_utils.h"
#include "features/auth/domain/auth_use_cases.h"
#include "veltra/platform/app_lifecycle.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace veltra::auth {

namespace {

using std::chrono::milliseconds;

// noquote() is needed because qDebug otherwise puts a QString in quotes and escapes special
// characters.
void authLog(const QString &line)
{
    qDebug().noquote() << line;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString flagText(const std::optional<bool> &flag)
{
    return flag ? boolText(*flag) : QStringLiteral("null");
}

// The text under `key` of a document's data; nothing when absent; a value of another type is an error.
Result<std::optional<QString>> documentText(const Json &data, const char *key)
{
    if (!data.is_object()) {
        return std::optional<QString> {};
    }
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) {
        return std::optional<QString> {};
    }
    // A number under "schoolCode", for example, is a failure and not an absent value, so callers
    // can tell a malformed document from one without the field: the tenant check refuses the
    // sign-in, the saving of a session skips the document.
    if (!it->is_string()) {
        return fail(GenericFailure(QStringLiteral("\"%1\" is not text").arg(QString::fromLatin1(key))));
    }
    return std::optional<QString>(QString::fromStdString(it->get<std::string>()));
}

// The two failures that end a session. Any other failure, such as a lookup that could not be
// carried out, leaves a signed-in user in place.
bool isAccountGoneFailure(const Failure &failure)
{
    return failure.is<UserDisabledFailure>() || failure.is<NotFoundFailure>();
}

// Binds this device's push token and the user's topics; nothing while the device has no token.
QCoro::Task<void> bindPushMessages(std::shared_ptr<communication::FcmService> fcm, AppUser user)
{
    // The service and the user are parameters by value because the caller does not wait:
    // references into the sign-in coroutine could dangle once that has finished.
    const QString role = UserRoleX::storedText(user.role);
    if (const auto token = fcm->currentDeviceToken()) {
        co_await fcm->saveTokenToDatabase(*token, role, user.schoolId, user.tenantId);
    }
    // Runs with or without a token; only the save above depends on one.
    co_await fcm->subscribeForUser(role, user.schoolId);
}

} // namespace

// Begins in the initial state and starts nothing: events, restore and timer wait for start().
AuthNotifier::AuthNotifier(std::shared_ptr<AuthRepository> repository,
                           std::shared_ptr<platform::DocumentStore> documents,
                           std::unique_ptr<LocalAuthSessionStore> store, AuthEnvironment environment)
    : StateNotifier(AuthState::initial())
    , m_repository(std::move(repository))
    , m_documents(std::move(documents))
    , m_store(std::move(store))
    , m_environment(std::move(environment))
{
}

AuthNotifier::~AuthNotifier() = default;

// Subscribes before the restore is queued, so identity events can arrive while the restore is
// still undecided; their handlers look at m_restoreCompleted or the initial state for that reason.
// The callbacks hold a QPointer, which turns a call after this object's destruction into a no-op.
void AuthNotifier::start()
{
    QPointer<AuthNotifier> self(this);
    m_subscription = m_repository->listenAuthStateChanges(
        [self](const std::optional<AppUser> &user) {
            if (self) {
                self->onCloudUser(user);
            }
        },
        [self](const Failure &) {
            if (self) {
                self->onCloudError();
            }
        },
        [self](const QString &uid, const Failure &reason) {
            if (self) {
                self->endSessionForGoneAccount(uid, reason);
            }
        });
    // Runs from the event loop once start() has returned. With `this` as context the call is
    // dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this] { fireAndForget(restoreSession(), QStringLiteral("Auth")); });
    // An interval of zero turns the periodic refresh off; the refresh on resume below does not
    // depend on it.
    if (m_environment.tokenRefreshInterval.count() > 0) {
        m_refreshTimer.setInterval(m_environment.tokenRefreshInterval);
        connect(&m_refreshTimer, &QTimer::timeout, this,
                [this] { fireAndForget(refreshSession(), QStringLiteral("Auth")); });
        m_refreshTimer.start();
    }
    if (m_environment.lifecycle) {
        connect(m_environment.lifecycle, &platform::AppLifecycle::stateChanged, this,
                [this](platform::AppLifecycleState lifecycleState) {
                    if (lifecycleState == platform::AppLifecycleState::resumed) {
                        fireAndForget(refreshSession(), QStringLiteral("Auth"));
                    }
                });
    }
}

// Called by the timer and whenever the application resumes; m_refreshing keeps the two from
// overlapping. An offline-restored session tries to become an online one, while any other only
// renews its token and ends if the account is gone. Before the restore has finished, or with
// nobody signed in, it does nothing.
QCoro::Task<void> AuthNotifier::refreshSession()
{
    QPointer<AuthNotifier> self(this);
    const AppUser *current = state().userOrNull();
    if (!m_restoreCompleted || !current || m_refreshing) {
        co_return;
    }
    // Copied before the await: `current` points into the state, which a sign-in or sign-out may
    // replace meanwhile.
    const QString uid = current->uid;
    m_refreshing = true;
    if (m_sessionSource == AuthSessionSource::offlineRestored) {
        co_await tryUpgradeToCloudSession();
    } else {
        const auto refreshed = co_await m_repository->refreshIdToken();
        if (self && !refreshed && isAccountGoneFailure(refreshed.error())) {
            endSessionForGoneAccount(uid, refreshed.error());
        }
    }
    if (self) {
        m_refreshing = false;
    }
}

// The source is set first, so whatever setState sets off already reads the source that belongs to
// the new state. Changing the state through here keeps the two paired.
void AuthNotifier::setAuthState(AuthState next, AuthSessionSource source)
{
    m_sessionSource = source;
    setState(std::move(next));
}

// Weighs an identity event against the work under way. An event with a user signs that user in
// unless one of the checks below holds it back; an event without one counts only after the
// restore. The remember-me flag is optional, and an absent flag is not equal to false, so only a
// stored "no" blocks the event during the restore.
void AuthNotifier::onCloudUser(const std::optional<AppUser> &user)
{
    // Without remember-me the identity service's own session of a previous run must not sign anyone in
    // while the restore still decides (it signs that user out).
    if (!m_restoreCompleted && m_store->loadRememberMeFlag() == false) {
        return;
    }
    if (user) {
        // A sign-in under way decides itself; an event about an account that the identity service no longer
        // holds (a refused sign-in that was signed out again) is stale.
        if (m_signInsInProgress > 0 || m_repository->currentIdentityUid() != user->uid) {
            return;
        }
        // A new identity user overrides an earlier logout; left set, the flag would make
        // tryUpgradeToCloudSession give up after its lookup.
        m_signOutRequested = false;
        setAuthState(AuthState::authenticated(*user), AuthSessionSource::online);
        fireAndForget(persistLocalSession(*user, std::nullopt, PersistMode::background),
                      QStringLiteral("WIN_SESSION"));
        return;
    }
    if (!m_restoreCompleted) {
        return;
    }
    // An offline-restored session did not come from this event stream, so the absence of a cloud
    // user does not end it; a requested logout does.
    if (m_sessionSource == AuthSessionSource::offlineRestored && !m_signOutRequested) {
        return;
    }
    if (m_signOutRequested) {
        setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
        return;
    }
    // The identity session of an online user ended without a logout from here: a remembered
    // session that is still valid carries on as offlineRestored, otherwise the user becomes
    // unauthenticated.
    if (m_sessionSource == AuthSessionSource::online) {
        applyLocalSessionOrUnauth();
    }
}

// Matters only while nothing has been decided. Once a state is set, an error of the event stream
// does not change it.
void AuthNotifier::onCloudError()
{
    if (state().isInitial()) {
        fireAndForget(completeRestoreFallback(), QStringLiteral("Auth"));
    }
}

// Settles the restore from the local store alone. Setting m_restoreCompleted makes a queued
// restoreSession return at once, and one that is waiting for the current user discard its answer.
QCoro::Task<void> AuthNotifier::completeRestoreFallback()
{
    if (!m_restoreCompleted) {
        applyLocalSessionOrUnauth();
        m_restoreCompleted = true;
        if (state().isInitial()) {
            setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
        }
    }
    co_return;
}

// Uses only local data. A stored "no" to remember-me, a missing record or one no longer valid
// leads to unauthenticated; an absent flag does not block. The result is marked offlineRestored,
// which makes refreshSession try to upgrade it later.
void AuthNotifier::applyLocalSessionOrUnauth()
{
    const std::optional<bool> flag = m_store->loadRememberMeFlag();
    const std::optional<LocalAuthSession> session = m_store->load();
    if (flag == false || !session || !session->isValidForRestore()) {
        setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
        return;
    }
    setAuthState(AuthState::authenticated(session->toAppUser()), AuthSessionSource::offlineRestored);
}

// Runs restoreSessionBody under a time limit and ends with a decided state: after a timeout or an
// exception the local store decides, and if the state is still initial after that, it becomes
// unauthenticated. m_restoreCompleted is set on each path on which the object survives, since
// onCloudUser ignores events without a user until then.
QCoro::Task<void> AuthNotifier::restoreSession()
{
    if (m_restoreCompleted) {
        co_return;
    }
    QPointer<AuthNotifier> self(this);
    m_sessionSource = AuthSessionSource::restoring;
    bool fallBack = false;
    try {
        const bool finished = co_await withTimeLimit(restoreSessionBody(), milliseconds(kRestoreLimitMs),
                                                     QStringLiteral("Auth"));
        if (!self) {
            co_return;
        }
        if (!finished) {
            authLog(QStringLiteral("Auth restore timed out — local-only path"));
            fallBack = true;
        }
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        authLog(QStringLiteral("Auth restore error: ") + QString::fromUtf8(error.what()));
        fallBack = true;
    }
    // Falls back only while the state is undecided. A body that ran out of time while upgrading a
    // user it had already restored keeps that user.
    if (fallBack && !m_restoreCompleted && state().isInitial()) {
        applyLocalSessionOrUnauth();
    }
    m_restoreCompleted = true;
    if (state().isInitial()) {
        setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
    }
}

// Tries the sources in order: the stored session, checked against the identity service; then,
// unless remember-me was refused, the service's current user; then unauthenticated. Each path that
// settles the matter sets the state itself and returns.
QCoro::Task<void> AuthNotifier::restoreSessionBody()
{
    QPointer<AuthNotifier> self(this);
    const std::optional<LocalAuthSession> session = m_store->load();
    const std::optional<bool> flag = m_store->loadRememberMeFlag();
    authLog(QStringLiteral("[WIN_SESSION] RESTORE local=")
            + (session ? QStringLiteral("uid=") + session->uid + QStringLiteral(" valid=")
                       + boolText(session->isValidForRestore())
                       : QStringLiteral("NULL"))
            + QStringLiteral(" rememberFlag=") + flagText(flag));

    bool restorable = session && session->isValidForRestore();
    // All three must hold: the record names a sign-in session, it is the one now open, and it
    // belongs to the same uid. A record bound to session A is refused once session B is open, even
    // for the same account.
    if (restorable && (session->identitySession.isEmpty()
                       || m_repository->sessionBinding() != std::optional<QString>(session->identitySession)
                       || m_repository->currentIdentityUid() != std::optional<QString>(session->uid))) {
        // The record belongs to a sign-in session that has ended (signed out, revoked, or another sign-in
        // since): it is not a key to this account.
        authLog(QStringLiteral("[WIN_SESSION] RESTORE stored session refused: its sign-in session has ended"));
        m_store->clear();
        restorable = false;
    }
    if (restorable) {
        // The back end's session table decides whether that session still holds; when the back end does not
        // answer, the stored session restores as it is.
        const auto checked = co_await withTimeLimit(m_repository->refreshIdToken(),
                                                    milliseconds(kRestoreLookupLimitMs), QStringLiteral("Auth"));
        if (!self) {
            co_return;
        }
        // Two layers: the outer value is empty when the time limit passed, the inner one holds the
        // failure. Only an answer that says the account is gone refuses the session; a timeout or
        // another failure lets it restore.
        if (checked && !*checked && isAccountGoneFailure(checked->error())) {
            authLog(QStringLiteral("[WIN_SESSION] RESTORE stored session refused: ")
                    + checked->error().message());
            // Raised so that a save begun earlier cannot write the record back after the clear.
            ++m_persistGeneration;
            m_store->clear();
            setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
            co_return;
        }
    }
    if (restorable) {
        const AppUser user = session->toAppUser();
        setAuthState(AuthState::authenticated(user), AuthSessionSource::offlineRestored);
        authLog(QStringLiteral("[WIN_SESSION] LOCAL-FIRST RESTORE SUCCESS uid=") + user.uid
                + QStringLiteral(" schoolId=") + user.schoolId.value_or(QString()) + QStringLiteral(" role=")
                + UserRoleX::storedText(user.role) + QStringLiteral(" approval=") + user.approvalStatus);
        // A user who may enter the dashboards goes on at once and is upgraded in the background.
        // Anyone else waits for the cloud answer, so an approval given since the last run takes
        // effect before the restore finishes.
        if (user.canAccessDashboard()) {
            fireAndForget(tryUpgradeToCloudSession(), QStringLiteral("Auth"));
        } else {
            co_await tryUpgradeToCloudSession();
        }
        co_return;
    }
    if (session && session->isExpired()) {
        authLog(QStringLiteral("[WIN_SESSION] RESTORE expired session cleared"));
        m_store->clear();
    }
    // Reached with no restorable record. False is a stored refusal; an absent flag goes on to the
    // lookup of the current user below.
    if (flag == false) {
        authLog(QStringLiteral("[WIN_SESSION] RESTORE remember_me=false → login"));
        // The identity service kept its own session of that user: it ends here, or the next identity event
        // would sign the user in after all.
        if (m_repository->currentIdentityUid()) {
            authLog(QStringLiteral("BEFORE await FirebaseAuth.signOut (remember_me=false)"));
            const auto signedOut = co_await withTimeLimit(
                m_repository->signOut(), milliseconds(kRememberMeSignOutLimitMs), QStringLiteral("Auth"));
            if (!self) {
                co_return;
            }
            authLog(signedOut ? QStringLiteral("AFTER await FirebaseAuth.signOut")
                              : QStringLiteral("Remember-me / auth session check skipped: deadline-exceeded"));
        }
        setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
        co_return;
    }
    if (m_restoreCompleted) {
        co_return;
    }

    std::optional<AppUser> user;
    try {
        const auto answer = co_await withTimeLimit(
            m_repository->getCurrentUser(), milliseconds(kRestoreLookupLimitMs), QStringLiteral("Auth"));
        // A sign-in or the fallback after a stream error may have finished the restore during the
        // lookup; its result wins over this answer.
        if (!self || m_restoreCompleted) {
            co_return;
        }
        // Three outcomes: no answer in time, a failure, or an answer that may still hold no user.
        // Only the last can fill `user`; without one the code runs on to the unauthenticated state
        // at the end.
        if (!answer) {
            authLog(QStringLiteral("[WIN_SESSION] getCurrentUser optional fail: deadline-exceeded"));
        } else if (!answer->has_value()) {
            authLog(QStringLiteral("[WIN_SESSION] getCurrentUser optional fail: ")
                    + answer->error().toString());
        } else {
            user = answer->value();
        }
        if (user) {
            // The state is set before the save, so the user does not wait for the store and stays
            // signed in if saving fails.
            setAuthState(AuthState::authenticated(*user), AuthSessionSource::online);
            const auto persisted = co_await persistLocalSession(*user, std::nullopt, PersistMode::background);
            if (!self) {
                co_return;
            }
            if (!persisted) {
                authLog(QStringLiteral("[WIN_SESSION] getCurrentUser optional fail: ")
                        + persisted.error().toString());
            }
            authLog(QStringLiteral("[WIN_SESSION] RESTORE via Firebase currentUser uid=") + user->uid);
            co_return;
        }
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        authLog(QStringLiteral("[WIN_SESSION] getCurrentUser optional fail: ")
                + QString::fromUtf8(error.what()));
    }
    authLog(QStringLiteral("[WIN_SESSION] RESTORE → unauthenticated (no local, no Firebase)"));
    setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
}

// Replaces an offline-restored user by the one the cloud returns now, with current role and
// approval. A timeout or a failure keeps the restored session, except when the account is gone.
// After the await everything is checked again, because a logout or another sign-in may have
// happened meanwhile.
QCoro::Task<void> AuthNotifier::tryUpgradeToCloudSession()
{
    QPointer<AuthNotifier> self(this);
    // Remembered before the lookup, so a failure that reports the account gone ends the session of
    // that uid and not one that began during the await.
    const std::optional<QString> restoredUid
        = state().user() ? std::optional<QString>(state().user()->uid) : std::nullopt;
    const auto answer = co_await withTimeLimit(m_repository->getCurrentUser(), milliseconds(kUpgradeLimitMs),
                                               QStringLiteral("Auth"));
    if (!self) {
        co_return;
    }
    if (!answer) {
        authLog(QStringLiteral("Background Firebase upgrade skipped: deadline-exceeded"));
        co_return;
    }
    if (!answer->has_value()) {
        if (isAccountGoneFailure(answer->error()) && restoredUid) {
            endSessionForGoneAccount(*restoredUid, answer->error());
        }
        co_return;
    }
    if (!answer->value()) {
        // No identity session (it was ended meanwhile, and its end was announced if the back end forced
        // it): the stored session stays as it is.
        co_return;
    }
    const AppUser user = *answer->value();
    // A logout started during the lookup must not be undone by its answer.
    if (m_signOutRequested) {
        co_return;
    }
    // Only the session that was restored is upgraded; a sign-in of someone else meanwhile wins.
    const AppUser *current = state().userOrNull();
    if (!current || current->uid != user.uid) {
        co_return;
    }
    setAuthState(AuthState::authenticated(user), AuthSessionSource::online);
    const auto persisted = co_await persistLocalSession(user, std::nullopt, PersistMode::background);
    if (!self) {
        co_return;
    }
    if (!persisted) {
        authLog(QStringLiteral("Background Firebase upgrade skipped: ") + persisted.error().toString());
        co_return;
    }
    authLog(QStringLiteral("Session upgraded to Firebase online uid=") + user.uid);
    // Sync starts only after the upgrade has been saved, and an exception from starting it is
    // swallowed so that it cannot undo the sign-in.
    if (m_environment.startSyncAll) {
        try {
            m_environment.startSyncAll(user.schoolId);
        } catch (...) {
        }
    }
}

// Ends the session only if `uid` is still the user signed in; a late report about an earlier
// account changes nothing. The stored record is checked separately, since it may belong to someone
// else and then stays.
void AuthNotifier::endSessionForGoneAccount(const QString &uid, const Failure &failure)
{
    const AppUser *current = state().userOrNull();
    if (!current || current->uid != uid) {
        return;
    }
    authLog(QStringLiteral("[WIN_SESSION] stored session ended, the identity service reports: ")
            + failure.message());
    // Saves that wait for a read compare this number before writing, so raising it keeps them from
    // storing the ended session again.
    ++m_persistGeneration;
    if (const auto stored = m_store->load(); stored && stored->uid == uid) {
        m_store->clear();
    }
    setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
}

// Answers the message to show, or nothing on success. It also answers nothing when the notifier
// was destroyed meanwhile, so an empty answer alone does not prove a sign-in.
QCoro::Task<std::optional<QString>> AuthNotifier::signIn(QString email, QString password,
                                                         std::optional<LoginRole> expectedLoginRole,
                                                         bool rememberMe,
                                                         std::optional<QString> schoolCodeOrTenantId)
{
    QPointer<AuthNotifier> self(this);
    // Stays raised until finishSignIn is done. Otherwise the identity event set off by the sign-in
    // would authenticate the account in onCloudUser before role and school were checked. A counter
    // and not a flag, since an email and a Google sign-in can overlap.
    ++m_signInsInProgress;
    auto result = co_await SignInUseCase(m_repository)(email, password);
    if (!self) {
        co_return std::nullopt;
    }
    auto message
        = co_await finishSignIn(std::move(result), expectedLoginRole, schoolCodeOrTenantId, rememberMe);
    if (self) {
        --m_signInsInProgress;
    }
    co_return message;
}

// Follows the same path as signIn, but passes no remember-me choice, which finishSignIn takes as
// "remember".
QCoro::Task<std::optional<QString>>
AuthNotifier::signInWithGoogle(std::optional<LoginRole> expectedLoginRole,
                               std::optional<QString> schoolCodeOrTenantId)
{
    QPointer<AuthNotifier> self(this);
    ++m_signInsInProgress;
    auto result = co_await SignInWithGoogleUseCase(m_repository)();
    if (!self) {
        co_return std::nullopt;
    }
    auto message
        = co_await finishSignIn(std::move(result), expectedLoginRole, schoolCodeOrTenantId, std::nullopt);
    if (self) {
        --m_signInsInProgress;
    }
    co_return message;
}

// `rememberMe` absent: a Google sign-in, which is always remembered.
QCoro::Task<std::optional<QString>> AuthNotifier::finishSignIn(Result<AppUser> result,
                                                               std::optional<LoginRole> expected,
                                                               std::optional<QString> codeOrTenant,
                                                               std::optional<bool> rememberMe)
{
    QPointer<AuthNotifier> self(this);
    // The identity service turned the sign-in down: only the message goes back, and the state and
    // the stored session stay as they were.
    if (!result) {
        co_return result.error().message();
    }
    const AppUser user = *result;
    const QString code = codeOrTenant.value_or(QString()).trimmed();
    // Everything that can refuse the account runs before the state changes, so a refused user is
    // not shown as authenticated on the way.
    const std::optional<QString> refused = co_await refusal(user, expected, code);
    if (!self) {
        co_return std::nullopt;
    }
    if (refused) {
        co_await refuse(user.uid);
        co_return refused;
    }

    if (rememberMe) {
        authLog(QStringLiteral("[WIN_SESSION] signIn SUCCESS uid=") + user.uid
                + QStringLiteral(" rememberMe=") + boolText(*rememberMe) + QStringLiteral(" schoolId=")
                + user.schoolId.value_or(QString()) + QStringLiteral(" → persist"));
    }
    co_await m_repository->refreshIdToken();
    if (!self) {
        co_return std::nullopt;
    }
    // Clears an earlier logout so it cannot affect this session, and ends the restore: one still
    // queued returns at once, and one waiting for the current user drops its answer.
    m_signOutRequested = false;
    m_restoreCompleted = true;
    setAuthState(AuthState::authenticated(user), AuthSessionSource::online);
    // Not awaited: the sign-in does not depend on push messages being set up.
    if (m_environment.fcm) {
        fireAndForget(bindPushMessages(m_environment.fcm, user), QStringLiteral("FCM"));
    }

    // An absent choice counts as true, so a Google sign-in is saved as well.
    if (rememberMe.value_or(true)) {
        if (rememberMe) {
            authLog(QStringLiteral("[WIN_SESSION] signIn calling _persistLocalSession"));
        }
        // explicitChoice saves even where a "no" is stored from an earlier sign-in; a background
        // save would be skipped there. A failed save is only logged, because the user is already
        // online.
        const auto persisted = co_await persistLocalSession(
            user, code.isEmpty() ? std::nullopt : std::optional<QString>(code), PersistMode::explicitChoice);
        if (!self) {
            co_return std::nullopt;
        }
        if (persisted) {
            authLog(QStringLiteral("[WIN_SESSION] signIn _persistLocalSession DONE approval=")
                    + user.approvalStatus + QStringLiteral(" approved=") + boolText(user.approved));
        } else {
            authLog(QStringLiteral("[WIN_SESSION] signIn PERSIST FAILED (user still online): ")
                    + persisted.error().toString());
        }
    } else {
        authLog(QStringLiteral("[WIN_SESSION] signIn rememberMe=false → clearAll"));
        // The identity event of this sign-in may have started a background save; raising the
        // number drops it, so it cannot restore what is cleared next.
        ++m_persistGeneration;
        m_store->clearAllIncludingRememberMe();
    }
    co_return std::nullopt;
}

// Answers why an accepted identity may not enter, or nothing if it may. The role is compared first
// because that needs no lookup; then come the school code the user typed and the suspension of the
// school.
QCoro::Task<std::optional<QString>> AuthNotifier::refusal(AppUser user, std::optional<LoginRole> expected,
                                                          QString code)
{
    QPointer<AuthNotifier> self(this);
    if (expected && !LoginRoleX::matches(*expected, user.role)) {
        const QString label = UserRoleX::label(user.role);
        co_return QStringLiteral("This account is ") + label + QStringLiteral(". Select ") + label
            + QStringLiteral(" (or the matching role) and try again.");
    }
    // A superAdmin is not tied to one school, so neither the code nor a suspension applies. The
    // role check above still does.
    if (user.role == UserRole::superAdmin) {
        co_return std::nullopt;
    }
    if (!code.isEmpty()) {
        const bool matches = co_await userMatchesTenantScope(user.uid, code);
        if (!self) {
            co_return std::nullopt;
        }
        if (!matches) {
            co_return QStringLiteral("This account does not belong to school/tenant \"") + code
                + QStringLiteral("\".");
        }
    }
    // An account without a school has no tenant to look up and passes.
    if (user.schoolId) {
        const bool suspended = co_await isTenantSuspended(*user.schoolId);
        if (!self) {
            co_return std::nullopt;
        }
        if (suspended) {
            co_return QStringLiteral("This school tenant is suspended. Contact SuperAdmin.");
        }
    }
    co_return std::nullopt;
}

QCoro::Task<void> AuthNotifier::refuse(QString uid)
{
    QPointer<AuthNotifier> self(this);
    // No session of a refused account may restore later: saves under way are dropped and a stored session
    // of that account is removed.
    ++m_persistGeneration;
    if (const auto stored = m_store->load(); stored && stored->uid == uid) {
        m_store->clear();
    }
    // The identity service did accept this account, so its own session has to end too; otherwise a
    // later restore would find it as the current user.
    co_await m_repository->signOut();
    if (!self) {
        co_return;
    }
    setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
}

// Without a probe, or when the probe throws, the answer is "online", so the checks ask the
// documents and do not rely on the stored session.
QCoro::Task<bool> AuthNotifier::isOnline()
{
    if (!m_environment.isOnline) {
        co_return true;
    }
    try {
        co_return co_await m_environment.isOnline();
    } catch (...) {
        co_return true;
    }
}

// Tells whether the typed code names the user's school or tenant. School codes are compared in
// upper case, ids exactly as typed: "abc1" matches the school code "ABC1" but not the id "ABC1".
// Any read that fails answers false, which refuses the sign-in.
QCoro::Task<bool> AuthNotifier::userMatchesTenantScope(QString uid, QString code)
{
    QPointer<AuthNotifier> self(this);
    const QString upper = code.toUpper();
    const bool online = co_await isOnline();
    if (!self) {
        co_return false;
    }
    if (!online) {
        // Offline, only the record of the same uid can vouch for the code; a first sign-in on this
        // device has none and is refused.
        const auto session = m_store->load();
        if (!session || session->uid != uid) {
            co_return false;
        }
        co_return session->schoolCode.value_or(QString()).toUpper() == upper || session->tenantId == code
            || session->schoolId == code;
    }
    // A copy of the shared pointer: the reads below no longer touch members, so they need no
    // further check that the notifier is alive.
    const auto documents = m_documents;
    const auto userDoc = co_await documents->get(QStringLiteral("users/") + uid);
    if (!userDoc) {
        co_return false;
    }
    // A missing user document becomes an empty object: all three fields are then absent, nothing
    // matches, and the empty school id below answers false.
    const Json data = userDoc->exists ? userDoc->data : Json::object();
    const auto schoolCode = documentText(data, "schoolCode");
    const auto tenantId = documentText(data, "tenantId");
    const auto schoolId = documentText(data, "schoolId");
    if (!schoolCode || !tenantId || !schoolId) {
        co_return false;
    }
    if ((*schoolCode && (*schoolCode)->toUpper() == upper) || *tenantId == code || *schoolId == code) {
        co_return true;
    }
    const QString ownSchool = schoolId->value_or(QString());
    if (ownSchool.isEmpty()) {
        co_return false;
    }
    // The user document may lack the code, so it is looked up from the school's side. With "abc1"
    // typed and own school "s7", the entry found under "ABC1" must have the id "s7"; another
    // school's code does not pass.
    const auto schools
        = co_await documents->runQuery(platform::Query(QStringLiteral("schools"))
                                           .whereEqualTo(QStringLiteral("schoolCode"), upper.toStdString())
                                           .limit(1));
    if (!schools) {
        co_return false;
    }
    if (!schools->empty() && schools->docs.front().id == ownSchool) {
        co_return true;
    }
    // Last resort: the tenant entry that carries the code has to point to the user's own school
    // through its schoolId.
    const auto tenants
        = co_await documents->runQuery(platform::Query(QStringLiteral("saas_tenants"))
                                           .whereEqualTo(QStringLiteral("schoolCode"), upper.toStdString())
                                           .limit(1));
    if (!tenants || tenants->empty()) {
        co_return false;
    }
    const auto tenantSchool = documentText(tenants->docs.front().data, "schoolId");
    co_return tenantSchool &&*tenantSchool == ownSchool;
}

// Leans towards refusal: a failed read or a status that is not text counts as suspended. Offline,
// the mark in the stored session decides, provided it is for the same school.
QCoro::Task<bool> AuthNotifier::isTenantSuspended(QString schoolId)
{
    QPointer<AuthNotifier> self(this);
    const bool online = co_await isOnline();
    if (!self) {
        co_return true;
    }
    if (!online) {
        const auto session = m_store->load();
        co_return session && session->schoolId == schoolId && session->tenantSuspended;
    }
    const auto documents = m_documents;
    const auto tenants
        = co_await documents->runQuery(platform::Query(QStringLiteral("saas_tenants"))
                                           .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                                           .limit(1));
    if (!tenants) {
        co_return true;
    }
    // A school without a tenant entry, like an entry without a status, counts as active.
    if (tenants->empty()) {
        co_return false;
    }
    const auto status = documentText(tenants->docs.front().data, "status");
    if (!status) {
        co_return true;
    }
    co_return *status == QStringLiteral("suspended") || *status == QStringLiteral("deleted");
}

// Builds the record that a later start restores from and saves it. Values of an earlier record of
// the same uid are the base, and the user document refines them when it can be read in time;
// failing to read it does not stop the save. The record is tied to the open identity session, and
// without one nothing is stored.
QCoro::Task<Result<void>>
AuthNotifier::persistLocalSession(AppUser user, std::optional<QString> schoolCodeHint, PersistMode mode)
{
    QPointer<AuthNotifier> self(this);
    // Taken before the first await; the comparison further down shows whether the session was
    // withdrawn in between.
    const quint64 generation = m_persistGeneration;
    authLog(QStringLiteral("[WIN_SESSION] _persistLocalSession ENTER uid=") + user.uid
            + QStringLiteral(" rememberMe=true"));

    std::optional<QString> schoolCode = schoolCodeHint;
    std::optional<QString> tenantId;
    bool suspended = false;
    bool mustChangePassword = false;
    if (const auto previous = m_store->load(); previous && previous->uid == user.uid) {
        if (!schoolCode) {
            schoolCode = previous->schoolCode;
        }
        tenantId = previous->tenantId;
        suspended = previous->tenantSuspended;
        mustChangePassword = previous->mustChangePassword;
    }

    const bool online = co_await isOnline();
    if (!self) {
        co_return fail(GenericFailure(QStringLiteral("sign-in state closed")));
    }
    if (online) {
        const auto read
            = co_await withTimeLimit(m_documents->get(QStringLiteral("users/") + user.uid),
                                     milliseconds(kPersistReadLimitMs), QStringLiteral("WIN_SESSION"));
        if (!self) {
            co_return fail(GenericFailure(QStringLiteral("sign-in state closed")));
        }
        if (!read) {
            authLog(QStringLiteral("[WIN_SESSION] enrich users doc skipped: deadline-exceeded"));
        } else if (!*read) {
            authLog(QStringLiteral("[WIN_SESSION] enrich users doc skipped: ") + read->error().toString());
        } else {
            const Json data = (*read)->exists ? (*read)->data : Json::object();
            const auto docTenant = documentText(data, "tenantId");
            const auto docCode = documentText(data, "schoolCode");
            // If either text is malformed the whole document is passed over, and the values of the
            // earlier record stay.
            if (!docTenant || !docCode) {
                authLog(QStringLiteral("[WIN_SESSION] enrich users doc skipped: ")
                        + (!docTenant ? docTenant.error() : docCode.error()).message());
            } else {
                // The two fields differ in rank: the document's tenantId replaces the earlier one,
                // while its schoolCode only fills a gap, after the typed code and the earlier
                // record. With "AB1" typed and "XY2" in the document, "AB1" is stored.
                if (*docTenant) {
                    tenantId = *docTenant;
                }
                if (!schoolCode) {
                    schoolCode = *docCode;
                }
                const auto must = data.is_object() ? data.find("mustChangePassword") : data.end();
                // Once the document has been read it decides alone: an absent flag, or one that is
                // not a boolean, becomes false even if the earlier record said true.
                mustChangePassword = must != data.end() && must->is_boolean() && must->get<bool>();
            }
        }
    }

    LocalAuthSession session = LocalAuthSession::fromAppUser(user, schoolCode, tenantId, suspended);
    session.mustChangePassword = mustChangePassword;
    // Bound to the identity service's session of this account: without one there is nothing to restore.
    const auto binding = m_repository->sessionBinding();
    if (!binding || m_repository->currentIdentityUid() != std::optional<QString>(user.uid)) {
        authLog(QStringLiteral("[WIN_SESSION] _persistLocalSession skipped: no sign-in session of uid=")
                + user.uid);
        co_return fail(GenericFailure(QStringLiteral("no sign-in session to bind the stored session to")));
    }
    session.identitySession = *binding;
    // No await lies between this comparison and the save, so a withdrawal cannot slip in between
    // within this coroutine. Entered at 4 and now at 5 after a logout, the save is dropped; that
    // is reported as success, because nothing went wrong.
    if (generation != m_persistGeneration) {
        authLog(QStringLiteral("[WIN_SESSION] _persistLocalSession dropped: session withdrawn meanwhile"));
        co_return Result<void> {};
    }
    // A background save must not override the user's refusal to be remembered; an absent flag lets
    // it through.
    if (mode == PersistMode::background && m_store->loadRememberMeFlag() == false) {
        authLog(QStringLiteral("[WIN_SESSION] _persistLocalSession skipped: remember_me=false"));
        co_return Result<void> {};
    }
    authLog(QStringLiteral("[WIN_SESSION] _persistLocalSession calling store.save"));
    const auto saved = m_store->save(session);
    if (!saved) {
        authLog(QStringLiteral("[WIN_SESSION] _persistLocalSession FAILURE: ") + saved.error().toString());
        co_return saved;
    }
    authLog(QStringLiteral("[WIN_SESSION] _persistLocalSession SUCCESS"));
    co_return Result<void> {};
}

// Withdraws the session step by step. The request flag and the number come first, so events and
// saves during the awaits below already see the logout. Push cleanup runs before the identity
// session ends, and the state changes last. Failures on the way are logged or swallowed, so the
// user still ends up unauthenticated.
QCoro::Task<void> AuthNotifier::signOut()
{
    QPointer<AuthNotifier> self(this);
    m_signOutRequested = true;
    ++m_persistGeneration;
    // Copied now, since an identity event during the awaits may already replace the state, and
    // role and school are needed for the cleanup.
    const std::optional<AppUser> user = state().user();
    const std::optional<QString> schoolId = user ? user->schoolId : std::nullopt;
    const std::optional<QString> role
        = user ? std::optional<QString>(UserRoleX::storedText(user->role)) : std::nullopt;

    if (const auto fcm = m_environment.fcm) {
        try {
            if (role) {
                co_await fcm->unsubscribeForUser(*role, schoolId);
            }
            co_await fcm->clearCurrentDeviceToken();
        } catch (const std::exception &error) {
            authLog(QStringLiteral("[Auth] FCM logout cleanup: ") + QString::fromUtf8(error.what()));
        }
        if (!self) {
            co_return;
        }
    }
    // Cleared before the identity sign-out, so an event without a user finds no stored session to
    // fall back to.
    m_store->clearAllIncludingRememberMe();
    if (schoolId && !schoolId->isEmpty() && m_environment.invalidateModuleCaches) {
        try {
            co_await m_environment.invalidateModuleCaches(*schoolId);
        } catch (...) {
        }
        if (!self) {
            co_return;
        }
    }
    const auto signedOut = co_await SignOutUseCase(m_repository)();
    if (!self) {
        co_return;
    }
    // Only logged: the local session is already gone, and the user leaves even when the service
    // reports a failure.
    if (!signedOut) {
        authLog(QStringLiteral("Firebase signOut: ") + signedOut.error().toString());
    }
    setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
}

} // namespace veltra::auth
