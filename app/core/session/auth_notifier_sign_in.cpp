// The sign-in half of the authentication notifier: signing in by password or Google, the checks that refuse
// a signed-in account, the local session it persists, and signing out.
#include "core/session/auth_notifier.h"

#include "core/services/communication/fcm_service.h"
#include "core/session/auth_use_cases.h"
#include "core/session/temporary_password.h"
#include "core/session/detail/auth_notifier_support.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/deployment_settings.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QPointer>

#include <chrono>

namespace veltra::auth {

using namespace detail;
using std::chrono::milliseconds;

namespace {

// Binds this device's push token and the user's topics; nothing while the device has no token. The topics of
// a role and a school are its approved members': an applicant the school has not approved yet has none.
QCoro::Task<void> bindPushMessages(std::shared_ptr<communication::FcmService> fcm, AppUser user)
{
    const QString role = UserRoleX::storedText(user.role);
    if (const auto token = fcm->currentDeviceToken()) {
        co_await fcm->saveTokenToDatabase(*token, role, user.schoolId, user.tenantId);
    }
    // signOut() unsubscribes with the same pair, the stored text of the role and the school, so
    // both calls have to keep deriving them the same way or topics stay subscribed after a
    // sign-out.
    if (user.approved) {
        co_await fcm->subscribeForUser(role, user.schoolId);
    }
}

} // namespace

// Checks the credentials first and leaves every decision about the account to finishSignIn(),
// which it shares with the Google sign-in. The remember-me value passed on is present even when it
// is false, and that presence is how finishSignIn() recognises a password sign-in.
QCoro::Task<std::optional<QString>> AuthNotifier::signIn(QString email, QString password,
                                                         std::optional<LoginRole> expectedLoginRole,
                                                         bool rememberMe,
                                                         std::optional<QString> schoolCodeOrTenantId)
{
    // The notifier can be destroyed while a co_await is suspended. The guarded pointer turns null
    // then, so after each await it is tested before a member is touched; the by-value parameters
    // live in the coroutine frame and stay usable.
    QPointer<AuthNotifier> self(this);
    // Raised before the first await and lowered only after finishSignIn() has accepted or refused
    // the account, so the whole decision is covered. It is a counter and not a flag because
    // sign-ins can overlap: with two under way it goes 1, 2, 1, 0, and the first to finish does
    // not end the cover of the second.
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
    // A failed sign-in leaves the state and the stored session as they were; only its message goes
    // back to the form.
    if (!result) {
        co_return result.error().message();
    }
    const AppUser user = *result;
    const QString code = codeOrTenant.value_or(QString()).trimmed();
    std::optional<QString> refused = co_await refusal(user, expected, code);
    if (!self) {
        co_return std::nullopt;
    }
    // A password sign-in with a temporary password past its time: the administrator issues a new one.
    if (!refused && rememberMe) {
        // The test above asks whether a remember-me value is present, not whether it is true, so a
        // password sign-in with remember-me switched off is checked as well. The check is skipped
        // once refusal() has found a reason, which keeps the first message.
        const bool expired = co_await temporaryPasswordExpired(user.uid);
        if (!self) {
            co_return std::nullopt;
        }
        if (expired) {
            refused = TemporaryPassword::expiredMessage();
        }
    }
    if (refused) {
        // By now the identity service has already signed the account in, so returning the message
        // is not enough: refuse() has to undo that sign-in before the form shows it.
        co_await refuse(user.uid);
        co_return refused;
    }

    if (rememberMe) {
        authLog(QStringLiteral("[WIN_SESSION] signIn SUCCESS uid=") + user.uid
                + QStringLiteral(" rememberMe=") + boolText(*rememberMe) + QStringLiteral(" schoolId=")
                + user.schoolId.value_or(QString()) + QStringLiteral(" → persist"));
    }
    // Awaited before the state changes, so whatever reacts to the authenticated state starts after
    // the token refresh has finished. Its outcome does not decide the sign-in.
    co_await m_repository->refreshIdToken();
    if (!self) {
        co_return std::nullopt;
    }
    // Takes back the mark an earlier signOut() left, before the new session is announced.
    m_signOutRequested = false;
    m_restoreCompleted = true;
    setAuthState(AuthState::authenticated(user), AuthSessionSource::online);
    if (m_environment.fcm) {
        // Not awaited, so slow push registration does not hold up the sign-in. The coroutine has
        // its own copies of the service pointer and the user and does not depend on the notifier
        // staying alive.
        fireAndForget(bindPushMessages(m_environment.fcm, user), QStringLiteral("FCM"));
    }

    // Absent (Google) and true both lead to a save; only an explicit false takes the other branch
    // and wipes the store.
    if (rememberMe.value_or(true)) {
        if (rememberMe) {
            authLog(QStringLiteral("[WIN_SESSION] signIn calling _persistLocalSession"));
        }
        // An empty code is passed as absent, so that the save can fall back to the code stored
        // earlier or the one in the profile instead of recording an empty one. A failed save is
        // only logged: the user stays signed in for this run.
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
        // Bumped before the store is cleared, so a save still waiting on the network cannot write
        // the session back afterwards: one that started at generation 4 finds 5 when it resumes
        // and is dropped.
        ++m_persistGeneration;
        m_store->clearAllIncludingRememberMe();
    }
    co_return std::nullopt;
}

// Returns the message of the first check that fails, or nothing when the account may enter. The
// order matters: the role is compared before the super admin exemption, so a super admin who
// picked a role that does not match is still turned away.
QCoro::Task<std::optional<QString>> AuthNotifier::refusal(AppUser user, std::optional<LoginRole> expected,
                                                          QString code)
{
    QPointer<AuthNotifier> self(this);
    if (expected && !LoginRoleX::matches(*expected, user.role)) {
        const QString label = UserRoleX::label(user.role);
        co_return QStringLiteral("This account is ") + label + QStringLiteral(". Select ") + label
            + QStringLiteral(" (or the matching role) and try again.");
    }
    // Super admins skip both the school code and the suspension check.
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

// A profile that cannot be read or does not exist counts as not expired, so this check alone does
// not block a sign-in when the read fails.
QCoro::Task<bool> AuthNotifier::temporaryPasswordExpired(QString uid)
{
    // A local copy of the shared pointer keeps the document store alive across the await even if
    // the notifier is destroyed meanwhile. The other lookups below do the same.
    const auto documents = m_documents;
    const auto profile = co_await documents->get(QStringLiteral("users/") + uid);
    if (!profile || !profile->exists) {
        co_return false;
    }
    co_return TemporaryPassword::hasExpired(profile->data, Timestamp::now(), DeploymentSettings::temporaryPasswordDays());
}

QCoro::Task<void> AuthNotifier::refuse(QString uid)
{
    QPointer<AuthNotifier> self(this);
    // No session of a refused account may restore later: saves under way are dropped and a stored session
    // of that account is removed.
    ++m_persistGeneration;
    // The stored session may belong to a different account from the one refused; that record is
    // left in place.
    if (const auto stored = m_store->load(); stored && stored->uid == uid) {
        m_store->clear();
    }
    co_await m_repository->signOut();
    if (!self) {
        co_return;
    }
    setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
}

// Without a probe, or when the probe throws, the device counts as online. The callers then make
// the real request, and its own failure decides the outcome.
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

// Whether the code typed in the form names the account's own school. refusal() calls this only
// with a trimmed, non-empty code, so an absent school code, which becomes an empty text in the
// offline comparison, cannot match. School codes are compared in upper case, tenant and school ids
// exactly: "abc1" matches the school code "Abc1" but not the tenant id "ABC1".
QCoro::Task<bool> AuthNotifier::userMatchesTenantScope(QString uid, QString code)
{
    QPointer<AuthNotifier> self(this);
    const QString upper = code.toUpper();
    const bool online = co_await isOnline();
    if (!self) {
        co_return false;
    }
    if (!online) {
        // Offline, the stored session is the only evidence, and it counts only when it was saved
        // for this same account.
        const auto session = m_store->load();
        if (!session || session->uid != uid) {
            co_return false;
        }
        co_return session->schoolCode.value_or(QString()).toUpper() == upper || session->tenantId == code
            || session->schoolId == code;
    }
    const auto documents = m_documents;
    const auto userDoc = co_await documents->get(QStringLiteral("users/") + uid);
    if (!userDoc) {
        co_return false;
    }
    // A missing profile becomes an empty object: its fields read as absent, nothing matches, and
    // the empty school ends the check with false.
    const Json data = userDoc->exists ? userDoc->data : Json::object();
    const auto schoolCode = documentText(data, "schoolCode");
    const auto tenantId = documentText(data, "tenantId");
    const auto schoolId = documentText(data, "schoolId");
    // Each field has two layers: a failed read, tested here and answered with a refusal, and a
    // value that is merely absent, which goes on to the comparisons.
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
    // The profile did not match directly, so the code is resolved to a school. The filter is an
    // exact match on the upper-case form, so only documents that store the code in upper case are
    // found.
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
    // Last attempt, through the tenant record that carries the code. With "north1" typed, the
    // query looks for "NORTH1"; if that tenant's schoolId is "s7" and the profile's is "s7" too,
    // the account belongs.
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

// Online, a failed query or an unreadable status counts as suspended, so the sign-in is refused
// when the answer is unknown. A school with no tenant record, or a record with no status, is not
// suspended.
QCoro::Task<bool> AuthNotifier::isTenantSuspended(QString schoolId)
{
    QPointer<AuthNotifier> self(this);
    const bool online = co_await isOnline();
    if (!self) {
        co_return true;
    }
    if (!online) {
        // Offline, the answer comes from the flag saved with the session, and only if that session
        // is for the same school; otherwise the school counts as not suspended.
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
    if (tenants->empty()) {
        co_return false;
    }
    const auto status = documentText(tenants->docs.front().data, "status");
    if (!status) {
        co_return true;
    }
    co_return *status == QStringLiteral("suspended") || *status == QStringLiteral("deleted");
}

QCoro::Task<Result<void>>
AuthNotifier::persistLocalSession(AppUser user, std::optional<QString> schoolCodeHint, PersistMode mode)
{
    QPointer<AuthNotifier> self(this);
    // Taken before the first await, so that a withdrawal at any later point of this save shows up
    // as a different number just before the write.
    const quint64 generation = m_persistGeneration;
    authLog(QStringLiteral("[WIN_SESSION] _persistLocalSession ENTER uid=") + user.uid
            + QStringLiteral(" rememberMe=true"));

    std::optional<QString> schoolCode = schoolCodeHint;
    std::optional<QString> tenantId;
    bool suspended = false;
    bool mustChangePassword = false;
    // An earlier record of the same account supplies the starting values, so a save made offline
    // or after a failed profile read does not lose them. The school code is taken from the hint
    // first, then from this record, then from the profile. The suspension flag is only carried
    // over here; the profile read below does not update it.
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
        // The profile only enriches the record, so the wait is limited to 2000 ms. The outer layer
        // is empty when the time ran out, the inner one holds a read that failed; in both cases
        // the save goes on with the values known so far.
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
            if (!docTenant || !docCode) {
                authLog(QStringLiteral("[WIN_SESSION] enrich users doc skipped: ")
                        + (!docTenant ? docTenant.error() : docCode.error()).message());
            } else {
                if (*docTenant) {
                    tenantId = *docTenant;
                }
                if (!schoolCode) {
                    schoolCode = *docCode;
                }
                // The type is checked before the value is taken, because get<bool>() throws on
                // anything that is not a boolean. A missing field or the text "true" gives false,
                // which also replaces a true from the earlier record.
                const auto must = data.is_object() ? data.find("mustChangePassword") : data.end();
                mustChangePassword = must != data.end() && must->is_boolean() && must->get<bool>();
            }
        }
    }

    LocalAuthSession session = LocalAuthSession::fromAppUser(user, schoolCode, tenantId, suspended);
    session.mustChangePassword = mustChangePassword;
    // Bound to the identity service's session of this account: without one there is nothing to restore.
    const auto binding = m_repository->sessionBinding();
    // The identity service may have moved on to another account during the awaits above, so the
    // uid is compared again here; otherwise this user's record would be bound to someone else's
    // session.
    if (!binding || m_repository->currentIdentityUid() != std::optional<QString>(user.uid)) {
        authLog(QStringLiteral("[WIN_SESSION] _persistLocalSession skipped: no sign-in session of uid=")
                + user.uid);
        co_return fail(GenericFailure(QStringLiteral("no sign-in session to bind the stored session to")));
    }
    session.identitySession = *binding;
    // There is no await from here to the save, so nothing resumed on this thread can withdraw the
    // session between the check and the write. Keep it that way when adding steps. A dropped save
    // is reported as success, since the withdrawal was intended.
    if (generation != m_persistGeneration) {
        authLog(QStringLiteral("[WIN_SESSION] _persistLocalSession dropped: session withdrawn meanwhile"));
        co_return Result<void> {};
    }
    // Read only at this late point so that a choice made during the awaits counts. An explicit
    // choice skips the test, because it is the newer decision.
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

QCoro::Task<void> AuthNotifier::signOut()
{
    QPointer<AuthNotifier> self(this);
    m_signOutRequested = true;
    m_signedOutNotice.reset();
    ++m_persistGeneration;
    // Copied now because the state may change during the awaits below, while the topics and caches
    // to clean up are those of the user who asked to leave.
    const std::optional<AppUser> user = state().user();
    const std::optional<QString> schoolId = user ? user->schoolId : std::nullopt;
    const std::optional<QString> role
        = user ? std::optional<QString>(UserRoleX::storedText(user->role)) : std::nullopt;

    // Push clean-up runs while the account is still signed in with the identity service. The
    // device token is cleared even when no user is known, and an exception is logged without
    // stopping the sign-out.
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
    // Cleared before the cache and identity calls, so that a slow or failing one does not leave a
    // session behind for the next start.
    m_store->clearAllIncludingRememberMe();
    if (schoolId && !schoolId->isEmpty() && m_environment.invalidateModuleCaches) {
        // Dropping the school's caches is optional for a sign-out, so any exception from it is
        // swallowed.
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
    if (!signedOut) {
        authLog(QStringLiteral("Firebase signOut: ") + signedOut.error().toString());
    }
    // Reached even when the identity service reported a failure: on this device the user is signed
    // out either way.
    setAuthState(AuthState::unauthenticated(), AuthSessionSource::loggedOut);
}

} // namespace veltra::auth
