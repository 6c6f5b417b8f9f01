#include "core/session/auth_notifier.h"

#include "core/session/detail/auth_notifier_support.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/app_lifecycle.h"

#include <nlohmann/json.hpp>

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace veltra::auth {

using std::chrono::milliseconds;

namespace detail {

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

Result<std::optional<QString>> documentText(const Json &data, const char *key)
{
    if (!data.is_object()) {
        return std::optional<QString> {};
    }
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) {
        return std::optional<QString> {};
    }
    if (!it->is_string()) {
        return fail(GenericFailure(QStringLiteral("\"%1\" is not text").arg(QString::fromLatin1(key))));
    }
    return std::optional<QString>(QString::fromStdString(it->get<std::string>()));
}

bool isAccountGoneFailure(const Failure &failure)
{
    return failure.is<UserDisabledFailure>() || failure.is<NotFoundFailure>();
}

QString signedOutNoticeFor(const Failure &failure)
{
    if (failure.is<UserDisabledFailure>()) {
        return QStringLiteral("You were signed out because your account was disabled. Ask the school office.");
    }
    if (failure.message() == QStringLiteral("Account not found.")) {
        return QStringLiteral("You were signed out because your account was removed. Ask the school office.");
    }
    return QStringLiteral("You were signed out because your password was changed or your session was ended "
                          "elsewhere. Sign in again.");
}

} // namespace detail

using namespace detail;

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
    QTimer::singleShot(0, this, [this] { fireAndForget(restoreSession(), QStringLiteral("Auth")); });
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

QCoro::Task<void> AuthNotifier::refreshSession()
{
    QPointer<AuthNotifier> self(this);
    const AppUser *current = state().userOrNull();
    if (!m_restoreCompleted || !current || m_refreshing) {
        co_return;
    }
    const QString uid = current->uid;
    m_refreshing = true;
    if (m_sessionSource == AuthSessionSource::offlineRestored) {
        co_await tryUpgradeToCloudSession();
    } else {
        // The verdict is about the session that asked: one that ended meanwhile (and perhaps a new session of
        // the same account that began since) is not ended by it.
        const quint64 session = m_sessionNumber;
        const auto refreshed = co_await m_repository->refreshIdToken();
        if (self && session == m_sessionNumber && !refreshed && isAccountGoneFailure(refreshed.error())) {
            endSessionForGoneAccount(uid, refreshed.error());
        }
    }
    if (self) {
        m_refreshing = false;
    }
}

void AuthNotifier::setAuthState(AuthState next, AuthSessionSource source)
{
    m_sessionSource = source;
    if (next.isAuthenticated()) {
        m_signedOutNotice.reset();
    }
    const AppUser *shown = state().userOrNull();
    const AppUser *coming = next.userOrNull();
    if (next.isUnauthenticated() || (shown && coming && shown->uid != coming->uid)) {
        ++m_sessionNumber;
    }
    if (m_environment.accountChanged && (next.isAuthenticated() || next.isUnauthenticated())) {
        const AppUser *user = next.userOrNull();
        std::optional<QString> account = user ? std::optional<QString>(user->uid) : std::nullopt;
        if (account != m_storeAccount) {
            m_storeAccount = account;
            m_environment.accountChanged(account, user ? user->schoolId : std::nullopt);
        }
    }
    setState(std::move(next));
}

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
        m_signOutRequested = false;
        setAuthState(AuthState::authenticated(*user), AuthSessionSource::online);
        fireAndForget(persistLocalSession(*user, std::nullopt, PersistMode::background),
                      QStringLiteral("WIN_SESSION"));
        return;
    }
    if (!m_restoreCompleted) {
        return;
    }
    if (m_sessionSource == AuthSessionSource::offlineRestored && !m_signOutRequested) {
        return;
    }
    if (m_signOutRequested) {
        setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
        return;
    }
    if (m_sessionSource == AuthSessionSource::online) {
        applyLocalSessionOrUnauth();
    }
}

void AuthNotifier::onCloudError()
{
    if (state().isInitial()) {
        fireAndForget(completeRestoreFallback(), QStringLiteral("Auth"));
    }
}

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

std::optional<LocalAuthSession> AuthNotifier::boundStoredSession(const std::optional<LocalAuthSession> &session)
{
    if (!session || !session->isValidForRestore()) {
        return std::nullopt;
    }
    if (session->identitySession.isEmpty()
        || m_repository->sessionBinding() != std::optional<QString>(session->identitySession)
        || m_repository->currentIdentityUid() != std::optional<QString>(session->uid)) {
        // The record belongs to a sign-in session that has ended (signed out, revoked, or another sign-in
        // since): it is not a key to this account.
        authLog(QStringLiteral("[WIN_SESSION] RESTORE stored session refused: its sign-in session has ended"));
        m_store->clear();
        return std::nullopt;
    }
    return session;
}

void AuthNotifier::applyLocalSessionOrUnauth()
{
    const std::optional<bool> flag = m_store->loadRememberMeFlag();
    const std::optional<LocalAuthSession> session = flag == false ? std::nullopt : boundStoredSession(m_store->load());
    if (!session) {
        setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
        return;
    }
    setAuthState(AuthState::authenticated(session->toAppUser()), AuthSessionSource::offlineRestored);
}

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
    if (fallBack && !m_restoreCompleted && state().isInitial()) {
        applyLocalSessionOrUnauth();
    }
    m_restoreCompleted = true;
    if (state().isInitial()) {
        setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
    }
}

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

    bool restorable = boundStoredSession(session).has_value();
    if (restorable) {
        // The back end's session table decides whether that session still holds; when the back end does not
        // answer, the stored session restores as it is.
        const auto checked = co_await withTimeLimit(m_repository->refreshIdToken(),
                                                    milliseconds(kRestoreLookupLimitMs), QStringLiteral("Auth"));
        if (!self) {
            co_return;
        }
        if (checked && !*checked && isAccountGoneFailure(checked->error())) {
            authLog(QStringLiteral("[WIN_SESSION] RESTORE stored session refused: ")
                    + checked->error().message());
            ++m_persistGeneration;
            m_store->clear();
            m_signedOutNotice = signedOutNoticeFor(checked->error());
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
        if (!self || m_restoreCompleted) {
            co_return;
        }
        if (!answer) {
            authLog(QStringLiteral("[WIN_SESSION] getCurrentUser optional fail: deadline-exceeded"));
        } else if (!answer->has_value()) {
            authLog(QStringLiteral("[WIN_SESSION] getCurrentUser optional fail: ")
                    + answer->error().toString());
        } else {
            user = answer->value();
        }
        if (user) {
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

QCoro::Task<void> AuthNotifier::tryUpgradeToCloudSession()
{
    QPointer<AuthNotifier> self(this);
    const std::optional<QString> restoredUid
        = state().user() ? std::optional<QString>(state().user()->uid) : std::nullopt;
    const quint64 session = m_sessionNumber;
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
        if (isAccountGoneFailure(answer->error()) && restoredUid && session == m_sessionNumber) {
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
    if (m_environment.startSyncAll) {
        try {
            m_environment.startSyncAll(user.schoolId);
        } catch (...) {
        }
    }
}

void AuthNotifier::endSessionForGoneAccount(const QString &uid, const Failure &failure)
{
    const AppUser *current = state().userOrNull();
    if (!current || current->uid != uid) {
        return;
    }
    authLog(QStringLiteral("[WIN_SESSION] stored session ended, the identity service reports: ")
            + failure.message());
    ++m_persistGeneration;
    if (const auto stored = m_store->load(); stored && stored->uid == uid) {
        m_store->clear();
    }
    m_signedOutNotice = signedOutNoticeFor(failure);
    setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
}

} // namespace veltra::auth
