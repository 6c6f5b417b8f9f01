// The ERP profile behind an identity account: reading the users document, the checks of the school and
// its tenant that refuse or heal a session, and the Google account's profile.
#include "core/session/detail/auth_profile_resolution.h"

#include "core/session/document_id.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"
#include "veltra/platform/identity.h"

#include <nlohmann/json.hpp>

#include <QDebug>

namespace veltra::auth::detail {

using platform::IdentityUser;

namespace {

void profileLog(const QString &line)
{
    qDebug().noquote() << line;
}

// A document value as text: text is itself, null or absent is empty, anything else its JSON form.
QString profileValueText(const Json &data, const char *key)
{
    if (!data.is_object()) {
        return {};
    }
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) {
        return {};
    }
    // A string is taken directly because dump() would wrap it in quotes; a number 42 becomes "42"
    // and a boolean becomes "true".
    return it->is_string() ? QString::fromStdString(it->get<std::string>())
                           : QString::fromStdString(it->dump());
}

// Works on its own copy and sets the three approval fields together, so a verdict never carries
// the reason of an earlier one. Passing std::nullopt clears the reason; role, school and tenant
// stay as they were.
AppUser profileWithApproval(AppUser user, bool approved, const QString &status, std::optional<QString> reason)
{
    user.approved = approved;
    user.approvalStatus = status;
    user.rejectionReason = std::move(reason);
    return user;
}

// A document that exists but holds an empty object counts as having no profile, just like a
// missing one.
bool profileHasData(const platform::DocumentSnapshot &snapshot)
{
    return snapshot.exists && snapshot.data.is_object() && !snapshot.data.empty();
}

// Last step of checkSchoolAndTenant, reached only once the school is active and the tenant is not
// suspended, deleted or rejected. It moves a waiting school administrator to approved both in the
// "users" document and in the returned session; a user it does not apply to comes back unchanged.
QCoro::Task<AppUser> healSchoolAdminAfterTenantApprove(Deps deps, AppUser user, QString tenantId,
                                                       QString tenantStatus)
{
    const bool healableRole = user.role == UserRole::schoolAdmin || user.role == UserRole::campusAdmin
        || user.role == UserRole::principal;
    if (user.approvalStatus != QLatin1String(approval_status::kPendingTenant) || !healableRole) {
        co_return user;
    }
    // The caller has lowered the status to lower case. "pending_review", for example, contains
    // "pending" and keeps the user waiting, as does "draft". An empty status does not block: there
    // was no tenant id, no tenant document or no status in it.
    if (!tenantStatus.isEmpty() && tenantStatus != QLatin1String("active")
        && (tenantStatus.contains(QLatin1String("pending")) || tenantStatus == QLatin1String("draft"))) {
        co_return user;
    }
    Json patch = AuthApproval::approvedUserPatch();
    patch["approvedAt"] = platform::cloud::serverTimestamp();
    patch["approvalHealedAt"] = platform::cloud::serverTimestamp();
    patch["approvalHealedReason"] = "school_active_pending_tenant";
    // The id may come from the school record rather than from the user, so it is written back to
    // the user's document here and copied to the session below.
    if (!tenantId.isEmpty()) {
        patch["tenantId"] = tenantId.toStdString();
    }
    // With merge, only the fields of the patch change; without it the rest of the profile would be
    // replaced.
    const auto written = co_await deps.documents->set(QStringLiteral("users/") + user.uid, std::move(patch),
                                                      platform::SetOptions {.merge = true});
    // The outcome of the write decides only what is logged: the session below is approved either
    // way. While the document still says pending, the next validation comes through here again.
    if (written) {
        profileLog(QStringLiteral("[Auth] healed school-admin uid=") + user.uid
                + QStringLiteral(" pending_tenant → approved (school active)"));
    } else {
        profileLog(QStringLiteral("[Auth] school-admin heal write warn: ") + written.error().toString());
    }
    // `user` is moved from here on, so the path and the log lines above must use its uid first.
    AppUser healed
        = profileWithApproval(std::move(user), true, QString::fromLatin1(approval_status::kApproved), std::nullopt);
    if (!tenantId.isEmpty()) {
        healed.tenantId = tenantId;
    }
    co_return healed;
}

// The school and tenant checks of a session whose user has a school; any error keeps `mapped`. An applicant the
// school has not approved yet reads nothing of the school (its records are its approved members' and its
// owner's): the session stays as unapproved as it is.
QCoro::Task<AppUser> checkSchoolAndTenant(Deps deps, AppUser mapped)
{
    // Precondition: schoolId holds a value, which validateSession checks before calling. The copy
    // stays usable after `mapped` has been moved into a result.
    const QString schoolId = *mapped.schoolId;
    // An id that is not one path segment never reaches a path: the session is refused.
    if (!isDocumentIdSegment(schoolId)) {
        profileLog(QStringLiteral("[Auth] session refused: school id is not a document id uid=") + mapped.uid);
        co_return profileWithApproval(std::move(mapped), false, QString::fromLatin1(approval_status::kRejected),
                               QStringLiteral("School record not found."));
    }
    // Only approved users and those waiting for the tenant go on to the reads. A rejected user,
    // for example, returns here with status and reason untouched, while a pending-tenant user must
    // continue because the heal at the end depends on the school and tenant records.
    if (!mapped.approved && mapped.approvalStatus != QLatin1String(approval_status::kPendingTenant)) {
        co_return mapped;
    }
    const auto school = co_await deps.documents->get(QStringLiteral("schools/") + schoolId);
    // A failed read is no verdict and leaves the session as it is; a read that succeeds and finds
    // no document, handled next, is a verdict and rejects the user.
    if (!school) {
        profileLog(QStringLiteral("[Auth] session school/tenant check warn: ") + school.error().toString());
        co_return mapped;
    }
    if (!school->exists) {
        co_return profileWithApproval(std::move(mapped), false, QString::fromLatin1(approval_status::kRejected),
                               QStringLiteral("School record not found."));
    }
    const Json &schoolData = school->data;
    // Only a JSON boolean true makes the school active. A missing field, the text "true" or the
    // number 1 all count as inactive.
    const bool active = schoolData.is_object() && schoolData.contains("active")
        && schoolData["active"].is_boolean() && schoolData["active"].get<bool>();
    // The tenant id in the user's own profile wins; the one in the school record is used only when
    // that is absent or empty.
    QString tenantId = mapped.tenantId.value_or(QString());
    if (tenantId.isEmpty()) {
        tenantId = profileValueText(schoolData, "tenantId");
    }
    QString tenantStatus;
    // The id becomes part of a path below, so it passes the same test as the school id. An empty
    // id is not refused: the tenant read is simply skipped.
    if (!tenantId.isEmpty() && !isDocumentIdSegment(tenantId)) {
        profileLog(QStringLiteral("[Auth] session refused: tenant id is not a document id uid=") + mapped.uid);
        co_return profileWithApproval(std::move(mapped), false, QString::fromLatin1(approval_status::kRejected),
                               QStringLiteral("Tenant record not found."));
    }
    if (!tenantId.isEmpty()) {
        const auto tenant = co_await deps.documents->get(QStringLiteral("saas_tenants/") + tenantId);
        if (!tenant) {
            profileLog(QStringLiteral("[Auth] session school/tenant check warn: ") + tenant.error().toString());
            co_return mapped;
        }
        // A tenant document that does not exist refuses nobody; tenantStatus then stays empty,
        // which the heal accepts.
        if (tenant->exists) {
            // Lower case makes "Suspended" and "suspended" the same here and in the comparisons of
            // the heal, which receives this text.
            tenantStatus = profileValueText(tenant->data, "status").toLower();
            if (tenantStatus == QLatin1String("suspended") || tenantStatus == QLatin1String("deleted")
                || tenantStatus == QLatin1String("rejected")) {
                co_return profileWithApproval(std::move(mapped), false,
                                       QString::fromLatin1(approval_status::kRejected),
                                       QStringLiteral("Tenant status: ") + tenantStatus);
            }
        }
    }
    // This comes after the tenant check, so a blocked tenant is the reason given even when the
    // school is inactive too. A user waiting for the tenant keeps waiting for the school to become
    // active; anyone else who got this far is rejected.
    if (!active) {
        if (mapped.approvalStatus == QLatin1String(approval_status::kPendingTenant)) {
            co_return mapped;
        }
        co_return profileWithApproval(std::move(mapped), false, QString::fromLatin1(approval_status::kRejected),
                               QStringLiteral("School is inactive or suspended."));
    }
    // A user whose status is not pending-tenant passes through the heal unchanged, so this is also
    // the normal exit for an approved account.
    co_return co_await healSchoolAdminAfterTenantApprove(deps, std::move(mapped), tenantId, tenantStatus);
}

// The session rules. A failure to read or map the "users" document is passed on.

} // namespace

// Reads the "users" document afresh and judges that, not the user passed in, of which only uid,
// role and email are used. A super admin is approved at once without a read. The checks then run
// from the profile itself to its school link and on to the school and tenant records.
QCoro::Task<Result<AppUser>> validateSession(Deps deps, AppUser user)
{
    if (user.role == UserRole::superAdmin) {
        user.approved = true;
        user.approvalStatus = QString::fromLatin1(approval_status::kApproved);
        co_return user;
    }
    const auto document = co_await deps.documents->get(QStringLiteral("users/") + user.uid);
    if (!document) {
        co_return fail(UnknownFailure(document.error().toString()));
    }
    // A missing or empty profile is a valid result and not a failure: the caller gets the user
    // back, unapproved and with a reason to show.
    if (!profileHasData(*document)) {
        co_return profileWithApproval(std::move(user), false,
                               QString::fromLatin1(approval_status::kPendingSchoolApproval),
                               QStringLiteral("User profile not found in ERP."));
    }
    // From here on the document replaces the user passed in, so changes to role, school or
    // approval since the last read take effect.
    auto mapped = AppUser::fromUsersDocument(user.uid, document->data, user.email);
    if (!mapped) {
        co_return fail(mapped.error());
    }
    if (!mapped->schoolId || mapped->schoolId->isEmpty()) {
        if (mapped->role == UserRole::superAdmin) {
            co_return *mapped;
        }
        // Approval cannot stand without a school, so "approved" is turned back into pending school
        // approval. Other statuses, such as rejected, are kept, and so is a reason already stored.
        const QString status = mapped->approvalStatus == QLatin1String(approval_status::kApproved)
            ? QString::fromLatin1(approval_status::kPendingSchoolApproval)
            : mapped->approvalStatus;
        const QString reason
            = mapped->rejectionReason.value_or(QStringLiteral("No school linked to account."));
        co_return profileWithApproval(*mapped, false, status, reason);
    }
    co_return co_await checkSchoolAndTenant(deps, *mapped);
}

// The user of an identity account: its mapped and validated "users" document, or the minimal pending user.
// With `unreadable`, a "users" document that cannot be read gives nothing instead of the minimal user.
QCoro::Task<std::optional<AppUser>> fullUserOrUnreadable(Deps deps, IdentityUser account, bool unreadable)
{
    // `unreadable` matters at two points: this read and the validation further down, which reads
    // the document again. A missing, empty or unmappable document gives the minimal pending user
    // in both modes.
    const auto document = co_await deps.documents->get(QStringLiteral("users/") + account.uid);
    if (!document && unreadable) {
        co_return std::nullopt;
    }
    if (!document || !profileHasData(*document)) {
        co_return AuthRepositoryImpl::minimalPendingUser(account);
    }
    const auto mapped = AppUser::fromUsersDocument(
        account.uid, document->data, account.email,
        account.photoUrl.isEmpty() ? std::nullopt : std::optional<QString>(account.photoUrl));
    if (!mapped) {
        co_return AuthRepositoryImpl::minimalPendingUser(account);
    }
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
    // With `false`, every path of the called coroutine returns a user, so the optional can be
    // dereferenced without a check. Another path returning nothing would break this line.
    co_return *(co_await fullUserOrUnreadable(std::move(deps), std::move(account), false));
}

// Looks first under the account's uid, then by email. The second value of the result is true when
// a read or the mapping failed; signInWithGoogle uses it to tell "no profile" from "could not find
// out" before it undoes the sign-in.
QCoro::Task<GoogleProfileLookup> resolveErpProfile(Deps deps, IdentityUser account)
{
    const std::optional<QString> photo
        = account.photoUrl.isEmpty() ? std::nullopt : std::optional<QString>(account.photoUrl);
    const auto own = co_await deps.documents->get(QStringLiteral("users/") + account.uid);
    if (!own) {
        co_return GoogleProfileLookup {std::nullopt, true};
    }
    // A document with data settles the lookup even if it cannot be mapped: the result is then
    // marked unreadable and the email search is not tried.
    if (profileHasData(*own)) {
        const auto mapped = AppUser::fromUsersDocument(account.uid, own->data, account.email, photo);
        co_return GoogleProfileLookup {mapped ? std::optional<AppUser>(*mapped) : std::nullopt, !mapped};
    }
    const QString email = account.email.trimmed().toLower();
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
    // A shared email is not enough to take over a profile. If account u1 finds its email in
    // document u2, the result holds no profile and only the log mentions the other id.
    if (profile.id != account.uid) {
        profileLog(QStringLiteral("[Auth] Google uid=") + account.uid + QStringLiteral(" email profile under ")
                + profile.id);
        co_return GoogleProfileLookup {};
    }
    const auto mapped = AppUser::fromUsersDocument(account.uid, profile.data, email, photo);
    co_return GoogleProfileLookup {mapped ? std::optional<AppUser>(*mapped) : std::nullopt, !mapped};
}

// Records the Google link on a profile already found, so signInWithGoogle calls it after
// resolveErpProfile; otherwise the merge write could create a document for an account without a
// profile. A failed write is logged and noted but does not stop the sign-in.
QCoro::Task<void> tryMarkGoogleLinked(Deps deps, IdentityUser account)
{
    if (!account.providerIds.contains(QLatin1String(platform::kGoogleProviderId))) {
        co_return;
    }
    // The whole provider list is written each time, so the stored list follows the account's
    // present providers instead of growing.
    Json providers = Json::array();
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
        const QString unwritten = QStringLiteral("[Auth] google link mark warn: ") + written.error().toString();
        platform::noteWatchedFailure(unwritten);
        profileLog(unwritten);
    }
}

} // namespace veltra::auth::detail
