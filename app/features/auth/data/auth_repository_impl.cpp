/*
 * Turns accounts of the identity service into AppUser sessions with an approval verdict. A
 * sign-in, a session restore or an identity state change yields an IdentityUser. Its "users"
 * document is mapped to an AppUser, and the session rules then check that user against the
 * "schools" and "saas_tenants" documents. The verdict travels in the user's approval fields, while
 * Result failures carry sign-in errors, ended accounts and profiles that could not be read. State
 * changes go through a queue shared between the listener and a single draining coroutine, so users
 * are delivered in arrival order although each one needs several reads.
 */
#include "features/auth/data/auth_repository_impl.h"

#include "features/auth/domain/document_id.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <nlohmann/json.hpp>

#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>

#include <deque>

namespace veltra::auth {

namespace {

using Deps = AuthRepositoryImpl::Deps;
using platform::IdentityUser;
using platform::PlatformError;

void repositoryLog(const QString &line)
{
    // Without noquote, QDebug would put the QString in quotes and escape the non-ASCII arrow used
    // in one of the log lines.
    qDebug().noquote() << line;
}

QString repositoryBoolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A document value as text: text is itself, null or absent is empty, anything else its JSON form.
QString valueText(const Json &data, const char *key)
{
    if (!data.is_object()) {
        return {};
    }
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) {
        return {};
    }
    // A numeric id 42 becomes "42" and a boolean becomes "true", so an id or status stored with
    // another type still compares as text.
    return it->is_string() ? QString::fromStdString(it->get<std::string>())
                           : QString::fromStdString(it->dump());
}

QString emailLocalPart(const QString &email)
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    // Covers both a text without '@' (index -1) and one that starts with it (index 0). Cutting the
    // latter would give an empty name, so the whole text is returned. With '@' at index 3 the
    // first three characters remain.
    return at <= 0 ? email : email.left(at);
}

// Sets the three approval fields together, so that a new status never keeps the reason of an older
// one; std::nullopt clears the reason.
AppUser withApproval(AppUser user, bool approved, const QString &status, std::optional<QString> reason)
{
    user.approved = approved;
    user.approvalStatus = status;
    user.rejectionReason = std::move(reason);
    return user;
}

// An existing document with an empty object counts as having no data, so callers treat it like a
// missing profile.
bool hasData(const platform::DocumentSnapshot &snapshot)
{
    return snapshot.exists && snapshot.data.is_object() && !snapshot.data.empty();
}

// Approves a school's leading user who was waiting for the tenant. The caller must have found the
// school active first, as this is not checked again here. The approval is written to the "users"
// document and also set on the returned user.
QCoro::Task<AppUser> healSchoolAdminAfterTenantApprove(Deps deps, AppUser user, QString tenantId,
                                                       QString tenantStatus)
{
    const bool healableRole = user.role == UserRole::schoolAdmin || user.role == UserRole::campusAdmin
        || user.role == UserRole::principal;
    // Users with any other status or role pass through unchanged, so a rejected user is not lifted
    // to approved here.
    if (user.approvalStatus != QLatin1String(approval_status::kPendingTenant) || !healableRole) {
        co_return user;
    }
    // The status arrives in lower case. An empty one (no tenant id, no tenant document or no
    // status field) does not hold the approval back, and neither does an unlisted one such as
    // "trial". A status like "pending_review" does, because it contains "pending".
    if (!tenantStatus.isEmpty() && tenantStatus != QLatin1String("active")
        && (tenantStatus.contains(QLatin1String("pending")) || tenantStatus == QLatin1String("draft"))) {
        co_return user;
    }
    Json patch = AuthApproval::approvedUserPatch();
    patch["approvedAt"] = platform::cloud::serverTimestamp();
    patch["approvalHealedAt"] = platform::cloud::serverTimestamp();
    patch["approvalHealedReason"] = "school_active_pending_tenant";
    if (!tenantId.isEmpty()) {
        patch["tenantId"] = tenantId.toStdString();
    }
    // Merging leaves the other fields of the user's document alone; a plain set would replace the
    // profile with this patch.
    const auto written = co_await deps.documents->set(QStringLiteral("users/") + user.uid, std::move(patch),
                                                      platform::SetOptions {.merge = true});
    if (written) {
        repositoryLog(QStringLiteral("[Auth] healed school-admin uid=") + user.uid
                + QStringLiteral(" pending_tenant → approved (school active)"));
    } else {
        // A failed write is logged and the user still counts as approved for this session. The
        // stored status then stays pending, so the next validation tries the write again.
        repositoryLog(QStringLiteral("[Auth] school-admin heal write warn: ") + written.error().toString());
    }
    // The user is moved from here, so this has to come after the log lines that read its uid.
    AppUser healed
        = withApproval(std::move(user), true, QString::fromLatin1(approval_status::kApproved), std::nullopt);
    if (!tenantId.isEmpty()) {
        // The id may have come from the school's document rather than the user's, so the returned
        // user gets the same value that was written.
        healed.tenantId = tenantId;
    }
    co_return healed;
}

// The school and tenant checks of a session whose user has a school; any error keeps `mapped`.
QCoro::Task<AppUser> checkSchoolAndTenant(Deps deps, AppUser mapped)
{
    // Needs a user with a school id: validateSession calls this after ruling out an absent or
    // empty one, and dereferencing an empty optional would be undefined.
    const QString schoolId = *mapped.schoolId;
    // An id that is not one path segment never reaches a path: the session is refused.
    if (!isDocumentIdSegment(schoolId)) {
        repositoryLog(QStringLiteral("[Auth] session refused: school id is not a document id uid=") + mapped.uid);
        co_return withApproval(std::move(mapped), false, QString::fromLatin1(approval_status::kRejected),
                               QStringLiteral("School record not found."));
    }
    const auto school = co_await deps.documents->get(QStringLiteral("schools/") + schoolId);
    if (!school) {
        // A read error is no verdict on the school, so the user keeps the approval found in the
        // profile. A read that succeeds and finds no school does reject the session.
        repositoryLog(QStringLiteral("[Auth] session school/tenant check warn: ") + school.error().toString());
        co_return mapped;
    }
    if (!school->exists) {
        co_return withApproval(std::move(mapped), false, QString::fromLatin1(approval_status::kRejected),
                               QStringLiteral("School record not found."));
    }
    const Json &schoolData = school->data;
    // Only a stored boolean true counts as active: a missing field, the text "true" or the number
    // 1 reads as inactive. The type test has to come before get<bool>, which throws on another
    // type.
    const bool active = schoolData.is_object() && schoolData.contains("active")
        && schoolData["active"].is_boolean() && schoolData["active"].get<bool>();
    QString tenantId = mapped.tenantId.value_or(QString());
    // The user's own tenant id wins; the school's is a fallback for profiles without one.
    if (tenantId.isEmpty()) {
        tenantId = valueText(schoolData, "tenantId");
    }
    QString tenantStatus;
    // An empty id is let through, because a school without a tenant skips the tenant check. A
    // non-empty id must be a single path segment before it is joined to the path below.
    if (!tenantId.isEmpty() && !isDocumentIdSegment(tenantId)) {
        repositoryLog(QStringLiteral("[Auth] session refused: tenant id is not a document id uid=") + mapped.uid);
        co_return withApproval(std::move(mapped), false, QString::fromLatin1(approval_status::kRejected),
                               QStringLiteral("Tenant record not found."));
    }
    if (!tenantId.isEmpty()) {
        const auto tenant = co_await deps.documents->get(QStringLiteral("saas_tenants/") + tenantId);
        if (!tenant) {
            repositoryLog(QStringLiteral("[Auth] session school/tenant check warn: ") + tenant.error().toString());
            co_return mapped;
        }
        if (tenant->exists) {
            // Lower-cased so that "Suspended" and "suspended" give the same answer here and in the
            // healing step.
            tenantStatus = valueText(tenant->data, "status").toLower();
            // This comes before the school's own active check, so when both fail the user is given
            // the tenant's status as the reason.
            if (tenantStatus == QLatin1String("suspended") || tenantStatus == QLatin1String("deleted")
                || tenantStatus == QLatin1String("rejected")) {
                co_return withApproval(std::move(mapped), false,
                                       QString::fromLatin1(approval_status::kRejected),
                                       QStringLiteral("Tenant status: ") + tenantStatus);
            }
        }
    }
    if (!active) {
        // A user still waiting for the tenant keeps waiting while the school is inactive instead
        // of being rejected. An approved user of the same school is rejected just below.
        if (mapped.approvalStatus == QLatin1String(approval_status::kPendingTenant)) {
            co_return mapped;
        }
        co_return withApproval(std::move(mapped), false, QString::fromLatin1(approval_status::kRejected),
                               QStringLiteral("School is inactive or suspended."));
    }
    // Reached with an active school and a tenant that is not blocked, which is what the healing
    // step relies on.
    co_return co_await healSchoolAdminAfterTenantApprove(deps, std::move(mapped), tenantId, tenantStatus);
}

// The session rules. A failure to read or map the "users" document is passed on.
QCoro::Task<Result<AppUser>> validateSession(Deps deps, AppUser user)
{
    // Decided on the role passed in, without any read. The placeholder from minimalPendingUser has
    // another role and so cannot take this way.
    if (user.role == UserRole::superAdmin) {
        user.approved = true;
        user.approvalStatus = QString::fromLatin1(approval_status::kApproved);
        co_return user;
    }
    const auto document = co_await deps.documents->get(QStringLiteral("users/") + user.uid);
    if (!document) {
        co_return fail(UnknownFailure(document.error().toString()));
    }
    // A missing profile is an answer, not a failure: the passed user comes back unapproved, with
    // the reason to show.
    if (!hasData(*document)) {
        co_return withApproval(std::move(user), false,
                               QString::fromLatin1(approval_status::kPendingSchoolApproval),
                               QStringLiteral("User profile not found in ERP."));
    }
    // From here on the result is built from this fresh read. The passed user contributes the uid
    // and the email, so a status changed since the earlier read takes effect.
    auto mapped = AppUser::fromUsersDocument(user.uid, document->data, user.email);
    if (!mapped) {
        co_return fail(mapped.error());
    }
    if (!mapped->schoolId || mapped->schoolId->isEmpty()) {
        // Looks at the role just read, which may differ from the one tested at the top. Such a
        // user needs no school and keeps the approval fields of the document.
        if (mapped->role == UserRole::superAdmin) {
            co_return *mapped;
        }
        // An approved status cannot stand without a school and drops back to pending school
        // approval; any other, such as a rejection, is kept. The document's own reason goes before
        // the default text.
        const QString status = mapped->approvalStatus == QLatin1String(approval_status::kApproved)
            ? QString::fromLatin1(approval_status::kPendingSchoolApproval)
            : mapped->approvalStatus;
        const QString reason
            = mapped->rejectionReason.value_or(QStringLiteral("No school linked to account."));
        co_return withApproval(*mapped, false, status, reason);
    }
    co_return co_await checkSchoolAndTenant(deps, *mapped);
}

// The user of an identity account: its mapped and validated "users" document, or the minimal pending user.
// With `unreadable`, a "users" document that cannot be read gives nothing instead of the minimal user.
QCoro::Task<std::optional<AppUser>> fullUserOrUnreadable(Deps deps, IdentityUser account, bool unreadable)
{
    const auto document = co_await deps.documents->get(QStringLiteral("users/") + account.uid);
    // The state listener asks for this, since it can skip an event. The sign-in paths accept the
    // placeholder here and learn of the failed read from their own validateSession call.
    if (!document && unreadable) {
        co_return std::nullopt;
    }
    if (!document || !hasData(*document)) {
        co_return AuthRepositoryImpl::minimalPendingUser(account);
    }
    const auto mapped = AppUser::fromUsersDocument(
        account.uid, document->data, account.email,
        account.photoUrl.isEmpty() ? std::nullopt : std::optional<QString>(account.photoUrl));
    // The read itself succeeded here, so a document that cannot be mapped gives the placeholder
    // whatever `unreadable` says.
    if (!mapped) {
        co_return AuthRepositoryImpl::minimalPendingUser(account);
    }
    // Validation reads the document a second time, so it can fail even though the read above
    // succeeded.
    auto validated = co_await validateSession(deps, *mapped);
    if (!validated) {
        if (unreadable) {
            co_return std::nullopt;
        }
        co_return AuthRepositoryImpl::minimalPendingUser(account);
    }
    co_return *validated;
}

QCoro::Task<AppUser> fullUserFromIdentity(Deps deps, IdentityUser account)
{
    // Dereferencing is valid because with `unreadable` false every path of fullUserOrUnreadable
    // returns a user.
    co_return *(co_await fullUserOrUnreadable(std::move(deps), std::move(account), false));
}

// The ERP profile of a Google account; never creates one, never adopts one of another uid. `profile` is
// set when found; `unreadable` when a read failed, which says nothing about whether a profile exists.
struct GoogleProfileLookup
{
    std::optional<AppUser> profile;
    bool unreadable = false;
};

// Looks under the account's uid first and falls back to a query by email. The result has three
// forms: a profile, a failed read, or neither, meaning that no usable profile exists. The caller
// treats the last two differently when it undoes the sign-in.
QCoro::Task<GoogleProfileLookup> resolveErpProfile(Deps deps, IdentityUser account)
{
    const std::optional<QString> photo
        = account.photoUrl.isEmpty() ? std::nullopt : std::optional<QString>(account.photoUrl);
    const auto own = co_await deps.documents->get(QStringLiteral("users/") + account.uid);
    if (!own) {
        co_return GoogleProfileLookup {std::nullopt, true};
    }
    if (hasData(*own)) {
        const auto mapped = AppUser::fromUsersDocument(account.uid, own->data, account.email, photo);
        // A document that exists but cannot be mapped is reported as unreadable, so the caller
        // does not take the account for one without a profile.
        co_return GoogleProfileLookup {mapped ? std::optional<AppUser>(*mapped) : std::nullopt, !mapped};
    }
    const QString email = account.email.trimmed().toLower();
    // An empty email could match unrelated profiles that store none, so the lookup ends as not
    // found.
    if (email.isEmpty()) {
        co_return GoogleProfileLookup {};
    }
    const auto found
        = co_await deps.documents->runQuery(platform::Query(QStringLiteral("users"))
                                                .whereEqualTo(QStringLiteral("email"), email.toStdString())
                                                .limit(1));
    if (!found) {
        co_return GoogleProfileLookup {std::nullopt, true};
    }
    if (found->empty()) {
        co_return GoogleProfileLookup {};
    }
    const platform::DocumentSnapshot &profile = found->docs.front();
    // A profile with the same email under another uid is logged and then treated as no profile at
    // all, so signing in with Google does not open it.
    if (profile.id != account.uid) {
        repositoryLog(QStringLiteral("[Auth] Google uid=") + account.uid + QStringLiteral(" email profile under ")
                + profile.id);
        co_return GoogleProfileLookup {};
    }
    const auto mapped = AppUser::fromUsersDocument(account.uid, profile.data, email, photo);
    co_return GoogleProfileLookup {mapped ? std::optional<AppUser>(*mapped) : std::nullopt, !mapped};
}

// Records the Google link on the profile as a side task: a failed write is logged and the sign-in
// goes on. It must run after a profile was found, as a merging write for an account without one
// could create a document.
QCoro::Task<void> tryMarkGoogleLinked(Deps deps, IdentityUser account)
{
    if (!account.providerIds.contains(QLatin1String(platform::kGoogleProviderId))) {
        co_return;
    }
    Json providers = Json::array();
    // The stored list holds every provider id of the account, not just Google's.
    for (const QString &id : account.providerIds) {
        providers.push_back(id.toStdString());
    }
    Json patch = Json::object();
    patch["authProviders"] = std::move(providers);
    patch["googleLinked"] = true;
    patch["googleLinkedAt"] = platform::cloud::serverTimestamp();
    const auto written = co_await deps.documents->set(QStringLiteral("users/") + account.uid,
                                                      std::move(patch), platform::SetOptions {.merge = true});
    if (!written) {
        repositoryLog(QStringLiteral("[Auth] google link mark warn: ") + written.error().toString());
    }
}

// The codes that are a verdict on the account itself. Others, such as a network error, say nothing
// about it and must not end a session.
bool isAccountGone(const PlatformError &error)
{
    return error.is("user-disabled") || error.is("user-not-found") || error.is("user-token-expired");
}

// A disabled account has a failure type of its own. Any code other than the two tested here,
// "user-token-expired" included, gets the text about the session being no longer valid.
Failure accountGoneFailure(const PlatformError &error)
{
    if (error.is("user-disabled")) {
        return UserDisabledFailure();
    }
    return NotFoundFailure(error.is("user-not-found")
                               ? QStringLiteral("Account not found.")
                               : QStringLiteral("The sign-in session is no longer valid."));
}

// Delivers the mapped user of every identity state change, one after the other in arrival order.
struct AuthStateRelay
{
    Deps deps;
    AuthRepository::UserListener onUser;
    AuthRepository::ErrorListener onError;
    AuthRepository::SessionEndedListener onSessionEnded;
    // Changes wait here while an earlier one is still reading its profile.
    std::deque<platform::IdentityStateChange> pending;
    // True while a drainRelay coroutine is running, also while it is suspended. It keeps a second
    // one from starting and overtaking the first.
    bool draining = false;
    // Looked at after each suspension and after the session-ended callback, since the subscriber
    // may have cancelled in the meantime.
    bool cancelled = false;
    platform::ServiceSubscription identitySubscription;
};

// Takes the shared pointer by value, so the relay outlives a suspension even when the subscription
// is dropped during it.
QCoro::Task<void> drainRelay(std::shared_ptr<AuthStateRelay> relay)
{
    relay->draining = true;
    while (!relay->cancelled && !relay->pending.empty()) {
        // Copied before the pop, which destroys the queued element. `next` refers into this copy,
        // which lives in the coroutine's frame across the read below.
        const platform::IdentityStateChange change = relay->pending.front();
        relay->pending.pop_front();
        const std::optional<IdentityUser> &next = change.user;
        // The end of a session is told before the user that follows it, so the subscriber has the
        // reason before it sees the sign-out.
        if (change.endedBy && relay->onSessionEnded) {
            relay->onSessionEnded(change.endedUid, accountGoneFailure(*change.endedBy));
            if (relay->cancelled) {
                break;
            }
        }
        // Stays empty when the change carries no account, and is delivered that way to announce
        // that nobody is signed in.
        std::optional<AppUser> user;
        if (next) {
            // A profile that cannot be read (no network) says nothing about the account: the event is
            // passed over rather than replacing the session with a placeholder user.
            user = co_await fullUserOrUnreadable(relay->deps, *next, true);
            if (!user) {
                repositoryLog(QStringLiteral("[Auth] identity event skipped: profile unreadable uid=") + next->uid);
                continue;
            }
        }
        // The subscription may have been cancelled while the profile was being read; its listener
        // must not be called any more.
        if (relay->cancelled) {
            break;
        }
        if (relay->onUser) {
            relay->onUser(user);
        }
    }
    // Nothing suspends between the last look at the queue and this line, so a change cannot be
    // queued in between and left without a drain.
    relay->draining = false;
}

} // namespace

AuthRepositoryImpl::AuthRepositoryImpl(std::shared_ptr<platform::IdentityService> identity,
                                       std::shared_ptr<platform::DocumentStore> documents,
                                       QString googleWebClientId)
    : m_deps {std::move(identity), std::move(documents), std::move(googleWebClientId)}
{
}

// Builds the placeholder for an account whose profile is missing or unusable. It carries a role
// but no approval, so callers have to look at the approval fields and not at the role alone.
AppUser AuthRepositoryImpl::minimalPendingUser(const IdentityUser &account)
{
    AppUser user;
    user.uid = account.uid;
    user.email = account.email;
    // "Ann Maria Lee" gives first name "Ann" and last name "Maria Lee". An empty display name
    // splits into one empty word, so the first name comes from the email instead; a leading space
    // has the same effect and leaves the whole name as last name.
    const QStringList words = account.displayName.split(QLatin1Char(' '));
    user.firstName = words.value(0);
    if (user.firstName.isEmpty()) {
        user.firstName = emailLocalPart(account.email);
    }
    user.lastName = words.mid(1).join(QLatin1Char(' '));
    user.role = UserRole::schoolAdmin;
    if (!account.photoUrl.isEmpty()) {
        user.profileImageUrl = account.photoUrl;
    }
    user.approved = false;
    user.approvalStatus = QString::fromLatin1(approval_status::kPendingSchoolApproval);
    return user;
}

platform::ServiceSubscription AuthRepositoryImpl::listenAuthStateChanges(UserListener onUser,
                                                                         ErrorListener onError,
                                                                         SessionEndedListener onSessionEnded)
{
    auto relay = std::make_shared<AuthStateRelay>();
    relay->deps = m_deps;
    relay->onUser = std::move(onUser);
    relay->onError = std::move(onError);
    relay->onSessionEnded = std::move(onSessionEnded);
    // The relay owns the identity subscription, whose callback would own the relay if it captured
    // the shared pointer. The weak pointer avoids that cycle.
    std::weak_ptr<AuthStateRelay> weak = relay;
    relay->identitySubscription
        = m_deps.identity->listenAuthStateChanges([weak](const platform::IdentityStateChange &change) {
              const auto relay = weak.lock();
              if (!relay || relay->cancelled) {
                  return;
              }
              relay->pending.push_back(change);
              // A running drain picks up the queued change by itself. Otherwise one is started;
              // QCoro tasks begin at the call and go on after the returned task is dropped, so it
              // needs no await.
              if (!relay->draining) {
                  drainRelay(relay);
              }
          });
    return platform::ServiceSubscription([relay] {
        // Set first, so a drain that is suspended in a read stops when it resumes instead of
        // calling the listener.
        relay->cancelled = true;
        relay->pending.clear();
        relay->identitySubscription.cancel();
    });
}

QCoro::Task<Result<AppUser>> AuthRepositoryImpl::signInWithEmailAndPassword(QString email, QString password)
{
    // The copy lives in the coroutine's frame and holds the shared services across the
    // suspensions. Reading m_deps after a co_await would need the repository to be still alive.
    const Deps deps = m_deps;
    QElapsedTimer stopwatch;
    stopwatch.start();
    // The email is trimmed but the password is passed as typed, since spaces may belong to it.
    const auto signedIn = co_await deps.identity->signInWithEmailAndPassword(email.trimmed(), password);
    if (!signedIn) {
        co_return fail(mapSignInError(signedIn.error()));
    }
    if (signedIn->uid.isEmpty()) {
        co_return fail(UnknownFailure(QStringLiteral("Sign-in succeeded but no user was returned.")));
    }
    // Forces a new token before the documents are read. Its result is not looked at, so a failed
    // refresh does not stop the sign-in by itself.
    co_await deps.identity->getIdToken(true);
    const AppUser full = co_await fullUserFromIdentity(deps, *signedIn);
    // Not a mere repeat: when the profile could not be read, the line above yields the placeholder
    // user, and this call turns a read that fails again into a failure.
    auto user = co_await validateSession(deps, full);
    if (!user) {
        co_return fail(UnknownFailure(user.error().message()));
    }
    repositoryLog(QStringLiteral("[Auth] email login ") + QString::number(stopwatch.elapsed())
            + QStringLiteral("ms status=") + user->approvalStatus + QStringLiteral(" approved=")
            + repositoryBoolText(user->approved));
    // Success means that the account was identified and its profile checked. The user may still be
    // pending or rejected, which the caller sees from the approval fields.
    co_return *user;
}

QCoro::Task<Result<AppUser>> AuthRepositoryImpl::signInWithGoogle()
{
    const Deps deps = m_deps;
    QElapsedTimer stopwatch;
    stopwatch.start();
    const auto signedIn = co_await deps.identity->signInWithGoogle();
    if (!signedIn) {
        const PlatformError &error = signedIn.error();
        if (error.is("account-exists-with-different-credential") || error.is("credential-already-in-use")) {
            // The service's message is taken as the email when it contains '@'. Otherwise the
            // general text below is used, which names no address.
            const QString email
                = error.message.contains(QLatin1Char('@')) ? error.message.trimmed() : QString();
            if (!email.isEmpty()) {
                co_return fail(ServerFailure(
                    QStringLiteral("An account already exists for ") + email
                    + QStringLiteral(
                        " with email/password. Sign in with email and password first. Google will "
                        "link to that account when both use the same email.")));
            }
            co_return fail(ServerFailure(QStringLiteral(
                "An account already exists with a different sign-in method. Use email/password, then link "
                "Google from your profile.")));
        }
        // Handled here because mapSignInError has no row for "web-context-cancelled" and would
        // show the service's own message for it.
        if (error.is("popup-closed-by-user") || error.is("cancelled-popup-request")
            || error.is("web-context-cancelled")) {
            co_return fail(ServerFailure(QStringLiteral("Google sign-in was cancelled.")));
        }
        co_return fail(mapSignInError(error));
    }
    if (signedIn->uid.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Google sign-in returned no user.")));
    }
    co_await deps.identity->getIdToken(true);
    const GoogleProfileLookup lookup = co_await resolveErpProfile(deps, *signedIn);
    if (!lookup.profile) {
        // Only an account that this very sign-in created is deleted, and never because a read failed; a
        // Google link that it added to an existing account is taken back. Then the service is signed out.
        const auto undone = co_await deps.identity->undoGoogleSignIn(!lookup.unreadable);
        // When the undo fails, its sign-out cannot be counted on, so the account is signed out
        // here; otherwise it could stay signed in without a profile.
        if (!undone) {
            repositoryLog(QStringLiteral("[Auth] google sign-in undo warn: ") + undone.error().toString());
            co_await deps.identity->signOut();
        }
        co_return fail(ServerFailure(
            QStringLiteral("No ERP account for this Google email. Complete School / Student / Teacher / "
                           "Staff / Parent signup "
                           "first. Google sign-in never creates dashboard access without approval.")));
    }
    co_await tryMarkGoogleLinked(deps, *signedIn);
    auto user = co_await validateSession(deps, *lookup.profile);
    if (!user) {
        co_return fail(UnknownFailure(user.error().message()));
    }
    repositoryLog(QStringLiteral("[Auth] google login ") + QString::number(stopwatch.elapsed())
            + QStringLiteral("ms status=") + user->approvalStatus + QStringLiteral(" webClient=")
            + deps.googleWebClientId);
    co_return *user;
}

QCoro::Task<Result<void>> AuthRepositoryImpl::sendPasswordResetEmail(QString email)
{
    const Deps deps = m_deps;
    const auto sent = co_await deps.identity->sendPasswordResetEmail(email.trimmed());
    if (!sent) {
        co_return fail(mapPasswordResetError(sent.error()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> AuthRepositoryImpl::signOut()
{
    const Deps deps = m_deps;
    const auto done = co_await deps.identity->signOut();
    if (!done) {
        co_return fail(mapSignInError(done.error()));
    }
    co_return Result<void> {};
}

// An empty optional is a success and means that nobody is signed in. A failure means that the
// account is gone or that its profile could not be read or mapped.
QCoro::Task<Result<std::optional<AppUser>>> AuthRepositoryImpl::getCurrentUser()
{
    const Deps deps = m_deps;
    const std::optional<IdentityUser> account = deps.identity->currentUser();
    if (!account) {
        co_return std::optional<AppUser> {};
    }
    const auto token = co_await deps.identity->getIdToken(true);
    // An unreachable identity service is no verdict; an account that the service reports disabled,
    // deleted or revoked is.
    if (!token && isAccountGone(token.error())) {
        co_return fail(accountGoneFailure(token.error()));
    }
    const AppUser full = co_await fullUserFromIdentity(deps, *account);
    auto user = co_await validateSession(deps, full);
    if (!user) {
        co_return fail(UnknownFailure(user.error().message()));
    }
    co_return std::optional<AppUser>(*user);
}

QCoro::Task<Result<void>> AuthRepositoryImpl::refreshIdToken()
{
    const Deps deps = m_deps;
    // Unlike getCurrentUser, this reports any failed refresh, a network error included, because
    // the token itself is what the caller asked for.
    const auto token = co_await deps.identity->getIdToken(true);
    if (!token) {
        co_return fail(isAccountGone(token.error()) ? accountGoneFailure(token.error())
                                                    : mapSignInError(token.error()));
    }
    co_return Result<void> {};
}

std::optional<QString> AuthRepositoryImpl::currentIdentityUid() const
{
    const auto account = m_deps.identity->currentUser();
    return account ? std::optional<QString>(account->uid) : std::nullopt;
}

std::optional<QString> AuthRepositoryImpl::sessionBinding() const
{
    return m_deps.identity->sessionBinding();
}

// Looks the code up in a table of texts for the user. A code without a row shows the service's own
// message, or a general text when that message is blank.
Failure AuthRepositoryImpl::mapSignInError(const PlatformError &error)
{
    struct Row
    {
        const char *code;
        const char *message;
    };
    static constexpr Row kRows[] = {
        {"user-not-found", "Account not found."},
        {"wrong-password", "Incorrect password."},
        {"invalid-credential", "Incorrect email or password."},
        {"invalid-email", "Invalid email address."},
        {"too-many-requests", "Too many attempts. Please try again later."},
        {"operation-not-allowed", "This sign-in method is not enabled. Contact support."},
        {"network-request-failed", "Network unavailable."},
        {"email-already-in-use", "An account already exists with this email address."},
        {"weak-password", "Password must contain at least 8 characters."},
        {"popup-closed-by-user", "Google sign-in was cancelled."},
        {"cancelled-popup-request", "Google sign-in was cancelled."},
    };
    // Tested before the table because it needs its own failure type, which lets callers tell a
    // disabled account from other errors.
    if (error.is("user-disabled")) {
        return UserDisabledFailure();
    }
    for (const Row &row : kRows) {
        if (error.is(row.code)) {
            return ServerFailure(QString::fromUtf8(row.message));
        }
    }
    return ServerFailure(error.message.trimmed().isEmpty()
                             ? QStringLiteral("Sign-in failed. Please try again later.")
                             : error.message);
}

// Works like mapSignInError with texts for a reset. Here "user-disabled" is an ordinary row and
// gives a ServerFailure, not a UserDisabledFailure.
Failure AuthRepositoryImpl::mapPasswordResetError(const PlatformError &error)
{
    struct Row
    {
        const char *code;
        const char *message;
    };
    static constexpr Row kRows[] = {
        {"user-not-found", "Account not found."},
        {"invalid-email", "Invalid email address."},
        {"user-disabled", "This account has been disabled."},
        {"too-many-requests", "Too many attempts. Please try again later."},
        {"operation-not-allowed", "Password reset is not enabled. Contact support."},
        {"network-request-failed", "Network unavailable."},
        {"missing-email", "Email address is required."},
    };
    for (const Row &row : kRows) {
        if (error.is(row.code)) {
            return ServerFailure(QString::fromUtf8(row.message));
        }
    }
    return ServerFailure(error.message.trimmed().isEmpty()
                             ? QStringLiteral("Could not send reset email. Please try again later.")
                             : error.message);
}

} // namespace veltra::auth
