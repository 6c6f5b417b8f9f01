/*
 * Carries a school tenant from its pending sign-up through its changes of status, and serves the
 * operator's work on its branches, users and administrator password. A change of status has two
 * phases: one transaction updates tenant, school and audit record, then the school's users are
 * blocked or given back in batches outside it. Blocking stores each user's former approval in a
 * hold under the tenant, and activation reads those holds, so both sides must agree on path and
 * keys. Activation also starts the sign-up provisioning in the background. When the second phase
 * fails, the status stays changed, and the same call made again finishes the users.
 */
#include "features/saas/data/tenant_lifecycle_service.h"

#include "features/saas/data/batch_writer.h"
#include "features/saas/data/school_signup_provisioner.h"
#include "features/saas/data/secondary_auth_service.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>
#include <QSet>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>

namespace veltra::saas {

namespace cloud = platform::cloud;

namespace {

// The code is the id of the claim document, so its uniqueness rests on the one read made here
// inside the transaction. `taken` lets the caller tell this refusal from other reasons for a
// failed commit.
QCoro::Task<platform::PlatformResult<void>> claimSchoolCode(platform::Transaction &tx, QString codePath,
                                                            QString schoolPath, QString tenantPath, Json school,
                                                            Json tenant, Json claim, std::shared_ptr<bool> taken)
{
    *taken = false;
    // The flag was cleared first because the transaction may run this again: an earlier attempt
    // could have found a claim that the last one does not.
    const auto existing = co_await tx.get(codePath);
    if (!existing) {
        co_return std::unexpected(existing.error());
    }
    if (existing->exists) {
        *taken = true;
        co_return platform::platformError(QStringLiteral("already-exists"), QStringLiteral("School code already registered"));
    }
    // The school first: its tenant and the code's claim name it, and the rules check them against it as this
    // commit leaves it.
    tx.set(schoolPath, std::move(school));
    tx.set(tenantPath, std::move(tenant));
    tx.set(codePath, std::move(claim));
    co_return platform::PlatformResult<void> {};
}

} // namespace

// When no signup provisioner is given, one is built from the member m_documents, because the
// parameter has been moved from by then. m_documents must therefore be initialised before
// m_signup.
TenantLifecycleService::TenantLifecycleService(std::shared_ptr<platform::DocumentStore> documents,
                                               std::shared_ptr<SchoolProvisioner> provisioner,
                                               TenantCredentialFactory credentials,
                                               std::shared_ptr<SecondaryAuthService> accounts,
                                               std::shared_ptr<SchoolSignupProvisioner> signup)
    : m_documents(std::move(documents))
    , m_provisioner(std::move(provisioner))
    , m_credentials(credentials)
    , m_accounts(std::move(accounts))
    , m_signup(signup ? std::move(signup) : std::make_shared<SchoolSignupProvisioner>(m_documents))
{
}

// The provisioner is optional, and its absence is answered as a failure. The local copy keeps it
// alive during the wait.
QCoro::Task<Result<TenantProvisionResult>> TenantLifecycleService::provisionSchool(TenantProvisionRequest request)
{
    const auto provisioner = m_provisioner;
    if (!provisioner) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: school provisioning is not set up")));
    }
    auto result = co_await provisioner->provision(std::move(request));
    co_return result;
}

// Creates a school, its tenant and the claim on its code in one transaction and answers both new
// ids. Nothing is active yet: setTenantLifecycle with the active status opens the school and
// starts its provisioning.
QCoro::Task<Result<QString>> TenantLifecycleService::createPendingSchoolTenant(PendingSchoolSignup signup)
{
    const std::shared_ptr<platform::DocumentStore> documents = m_documents;
    // One spelling for each code: " ab12 " becomes "AB12", so a different case or stray spaces
    // meet the same claim.
    const QString code = signup.schoolCode.trimmed().toUpper();
    // The code becomes the last part of a document path, where a slash would make it name another
    // place.
    if (code.isEmpty() || code.contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(QStringLiteral("Invalid school code")));
    }
    // The demo school's code is the operator's.
    if (code == QLatin1String("DEMO")) {
        co_return fail(ServerFailure(QStringLiteral("School code already registered")));
    }
    // Both paths are made before anything is written, because the school and the tenant name each
    // other by id.
    const QString schoolPath = documents->newDocumentPath(QStringLiteral("schools"));
    const QString tenantPath = documents->newDocumentPath(QStringLiteral("saas_tenants"));
    const QString schoolId = platform::documentpath::documentId(schoolPath);
    const QString tenantId = platform::documentpath::documentId(tenantPath);
    const std::string name = signup.schoolName.trimmed().toStdString();
    const std::string email = signup.adminEmail.trimmed().toStdString();

    Json school = Json::object();
    school["schoolName"] = name;
    school["name"] = name;
    school["schoolCode"] = code.toStdString();
    // The school starts closed; lifecycleAttempt sets this to true only for the active status.
    school["active"] = false;
    school["tenantStatus"] = "pendingVerification";
    school["tenantId"] = tenantId.toStdString();
    school["primaryEmail"] = email;
    school["principalName"] = signup.adminName.trimmed().toStdString();
    if (signup.mobile) {
        school["phone"] = signup.mobile->toStdString();
    }
    // The activation later reads this uid from the school to know which account to approve, so the
    // field is left out rather than stored empty.
    if (!signup.ownerUid.isEmpty()) {
        school["ownerUid"] = signup.ownerUid.toStdString();
    }
    // The starting state for the signup provisioner: "pending" is not "completed", and with no
    // steps recorded its first run goes through all of them.
    school["provisionStatus"] = "pending";
    school["provisionProgress"] = 0;
    school["provisionStepsDone"] = Json::array();
    school["createdAt"] = cloud::serverTimestamp();
    school["updatedAt"] = cloud::serverTimestamp();
    school["source"] = "public_signup";

    Json tenant = Json::object();
    tenant["schoolId"] = schoolId.toStdString();
    tenant["schoolCode"] = code.toStdString();
    tenant["displayName"] = name;
    tenant["status"] = "pendingVerification";
    tenant["primaryEmail"] = email;
    // The tenant stores an explicit null for a missing phone, while the school has no such field
    // then.
    tenant["primaryPhone"] = signup.mobile ? Json(signup.mobile->toStdString()) : Json(nullptr);
    tenant["createdBy"] = "signup";
    if (!signup.ownerUid.isEmpty()) {
        tenant["ownerUid"] = signup.ownerUid.toStdString();
    }
    tenant["createdAt"] = cloud::serverTimestamp();
    tenant["updatedAt"] = cloud::serverTimestamp();

    // The code is claimed in the register of school codes in the same transaction that creates the school
    // and its tenant, so two sign-ups with one code cannot both pass the check.
    Json claim = Json::object();
    claim["schoolId"] = schoolId.toStdString();
    claim["tenantId"] = tenantId.toStdString();
    if (!signup.ownerUid.isEmpty()) {
        claim["ownerUid"] = signup.ownerUid.toStdString();
    }
    claim["createdAt"] = cloud::serverTimestamp();
    const QString codePath = QStringLiteral("school_codes/") + code;
    auto taken = std::make_shared<bool>(false);
    // The handler keeps its own copies of the documents and passes new ones on each attempt, since
    // claimSchoolCode moves them into the transaction.
    platform::TransactionHandler handler = [codePath, schoolPath, tenantPath, school, tenant, claim,
                                            taken](platform::Transaction &tx) {
        return claimSchoolCode(tx, codePath, schoolPath, tenantPath, school, tenant, claim, taken);
    };
    const auto committed = co_await documents->runTransaction(std::move(handler));
    // Checked before the commit's own error, because a refused code also makes the commit fail;
    // this way the caller gets the plain message.
    if (*taken) {
        co_return fail(ServerFailure(QStringLiteral("School code already registered")));
    }
    if (!committed) {
        co_return fail(ServerFailure(committed.error().toString()));
    }
    // The tenant comes first: tenant "t1" with school "s1" gives "t1|s1". Callers that split the
    // text depend on this order.
    co_return tenantId + QLatin1Char('|') + schoolId;
}

// Frees a code for a new sign-up, but only when the school that claimed it no longer exists. Only
// the claim is removed.
QCoro::Task<Result<void>> TenantLifecycleService::releaseSchoolCode(QString schoolCode)
{
    const std::shared_ptr<platform::DocumentStore> documents = m_documents;
    // Must normalise just as the sign-up does, or the claim would be looked for under another id.
    const QString code = schoolCode.trimmed().toUpper();
    if (code.isEmpty() || code.contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(QStringLiteral("Invalid school code")));
    }
    const QString codePath = QStringLiteral("school_codes/") + code;
    const auto claim = co_await documents->get(codePath);
    if (!claim) {
        co_return fail(ServerFailure(claim.error().toString()));
    }
    if (!claim->exists) {
        co_return fail(ServerFailure(QStringLiteral("School code is not registered")));
    }
    const QString schoolId = json::getString(claim->data, "schoolId").trimmed();
    // A claim whose school id is blank or holds a slash cannot point to a school document, so it
    // is removed without this check.
    if (!schoolId.isEmpty() && !schoolId.contains(QLatin1Char('/'))) {
        const auto school = co_await documents->get(QStringLiteral("schools/") + schoolId);
        // A failed read keeps the claim: not knowing whether the school exists is treated as a
        // reason to stop.
        if (!school) {
            co_return fail(ServerFailure(school.error().toString()));
        }
        if (school->exists) {
            co_return fail(ServerFailure(QStringLiteral("School code is in use by an existing school")));
        }
    }
    if (const auto removed = co_await documents->remove(codePath); !removed) {
        co_return fail(ServerFailure(removed.error().toString()));
    }
    co_return Result<void> {};
}

// The counterpart of resetAdminPassword, which sets "mustChangePassword" to true. The merge leaves
// the rest of the profile as it is.
QCoro::Task<Result<void>> TenantLifecycleService::markPasswordChanged(QString uid)
{
    const std::shared_ptr<platform::DocumentStore> documents = m_documents;
    Json patch = Json::object();
    patch["mustChangePassword"] = false;
    patch["passwordChangedAt"] = cloud::serverTimestamp();
    const auto written = co_await documents->set(QStringLiteral("users/") + uid, std::move(patch),
                                                 platform::SetOptions {.merge = true});
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_return Result<void> {};
}

} // namespace veltra::saas

namespace veltra::saas {

namespace {

// What a user's approval was before a lifecycle block is kept in an operator-only record of the tenant, one
// per user ("saas_tenants/<tenant>/lifecycle_holds/<uid>"): a reactivation gives back what that record says
// and no more. The mark that earlier versions kept in the user's own profile (which its user could write) is
// believed only as far as records that the user cannot write vouch for it.
constexpr const char *kLegacyEarlierApproval = "approvalBeforeLifecycle";
// blockUsers saves these fields in the hold and approveWaitingUsers puts the same ones back. A
// field added here is covered by both; one that a block changes but this list lacks would not be
// restored.
const char *const kApprovalKeys[] = {"approved", "approvalStatus", "rejectionReason"};

// Each hold's document id is the uid of its user, so the two can be matched without reading a
// field.
QString holdsPath(const QString &tenantId)
{
    return QStringLiteral("saas_tenants/") + tenantId + QStringLiteral("/lifecycle_holds");
}

QString lowerText(const Json &data, const char *key)
{
    return json::getString(data, key).trimmed().toLower();
}

// Tells whether a profile still waits for the operator's decision. "pending_tenant" says so for
// any role, and the three decided states rule it out; with another status or none, the role and
// the approval flag decide.
bool isWaitingAdministrator(const Json &user)
{
    const QString status = json::getString(user, "approvalStatus").trimmed();
    if (status == QLatin1String("pending_tenant")) {
        return true;
    }
    if (status == QLatin1String("rejected") || status == QLatin1String("changes_requested")
        || status == QLatin1String("approved")) {
        return false;
    }
    // For example, a "Principal" with no status and no "approved" field is waiting, while a
    // "teacher" in the same state is not.
    const QString role = lowerText(user, "role");
    return !json::getBool(user, "approved", false)
        && (role == QLatin1String("schooladmin") || role == QLatin1String("campusadmin")
            || role == QLatin1String("principal"));
}

// "superAdmin" and "super_admin" both reduce to "superadmin". Such profiles are neither blocked,
// restored nor approved by a lifecycle change.
bool isOperatorProfile(const Json &user)
{
    return lowerText(user, "role").remove(QLatin1Char('_')) == QLatin1String("superadmin");
}

// Whether the profile is in the state a lifecycle block leaves (whoever wrote its mark).
bool lifecycleBlocked(const Json &user)
{
    // Both marks are needed: a profile that is only "rejected" may have been turned down by its
    // own school, and a reactivation must not undo that.
    return !json::getString(user, "tenantLifecycleStatus").isEmpty()
        && json::getString(user, "approvalStatus") == QLatin1String("rejected");
}

// The text ends up as the user's "rejectionReason", in place of the one saved in the hold.
QString blockReason(TenantStatus status)
{
    switch (status) {
    case TenantStatus::suspended:
        return QStringLiteral("School tenant suspended.");
    case TenantStatus::rejected:
        return QStringLiteral("School registration rejected.");
    case TenantStatus::deleted:
        return QStringLiteral("School tenant deleted.");
    default:
        return QStringLiteral("School access revoked.");
    }
}

using UserMap = std::map<QString, Json>;

// Adds the query's users to `into` (each once); a failing query is logged with `warn` and skipped.
QCoro::Task<void> collectUsers(std::shared_ptr<platform::DocumentStore> documents, platform::Query query,
                               QString warn, std::shared_ptr<UserMap> into)
{
    const auto found = co_await documents->runQuery(query);
    if (!found) {
        qWarning().noquote() << warn + found.error().toString();
        co_return;
    }
    for (const auto &doc : found->docs) {
        // emplace keeps the entry that is already there, so a user found twice stays as first
        // read.
        into->emplace(doc.id, doc.data);
    }
}

// The operator's holds of the tenant, by uid.
QCoro::Task<Result<UserMap>> readHolds(std::shared_ptr<platform::DocumentStore> documents, QString tenantId)
{
    // Unlike a failed user query, a failed read of the holds stops the whole operation: without
    // them a restore would take held users for users with no record of their earlier approval.
    const auto found = co_await documents->runQuery(platform::Query(holdsPath(tenantId)));
    if (!found) {
        co_return fail(ServerFailure(found.error().toString()));
    }
    UserMap holds;
    for (const auto &doc : found->docs) {
        holds.emplace(doc.id, doc.data);
    }
    co_return holds;
}

// A pair of writes (a hold and its user) goes into one batch: the batch is committed first when the pair
// would not fit.
QCoro::Task<platform::PlatformResult<void>> makeRoomForPair(BatchWriter &writer)
{
    // With kLimit - 1 writes waiting, the sum is one over the limit and the batch goes out first;
    // with kLimit - 2 the pair just fits. Kept together, neither write can land without the other.
    if (writer.pending() + 2 > BatchWriter::kLimit) {
        co_return co_await writer.flush();
    }
    co_return platform::PlatformResult<void> {};
}

// Whether the school's administrators recorded this user's approval (its request, which only they decide).
QCoro::Task<bool> approvalRecorded(std::shared_ptr<platform::DocumentStore> documents, QString uid, QString schoolId)
{
    const auto read = co_await documents->get(QStringLiteral("user_approvals/") + uid);
    // A failed read counts as no approval. The school must match as well, so an approval recorded
    // for another school does not vouch here.
    co_return read && read->exists && json::getString(read->data, "schoolId") == schoolId
        && json::getString(read->data, "status") == QLatin1String("approved");
}

// Gathers profiles from the operator's records, the holds and two queries, works out a patch for
// each and writes it together with the removal of the hold. The answer counts the profiles
// written, including those restored to an unapproved state or left rejected. Batches already
// committed stay when a later one fails; a new run finds those users no longer blocked and their
// holds gone.
QCoro::Task<Result<int>> approveWaitingUsers(std::shared_ptr<platform::DocumentStore> documents, QString tenantId,
                                             QString schoolId, std::optional<QString> actorUid)
{
    // Approval goes only to the accounts that the operator's own records name: the owner of the school
    // ("ownerUid", the account that signed it up) and the administrator and principal that provisioning
    // created (the tenant bootstrap). Every other profile of the school only gets back what the operator's
    // hold of it says; one waiting as an administrator stays waiting for the operator to decide on it alone.
    auto users = std::make_shared<UserMap>();
    QSet<QString> named;
    // The uid becomes part of a document path below, so an empty one or one with a slash is left
    // out.
    const auto addNamed = [&](const Json &record, const char *key) {
        const QString uid = json::getString(record, key).trimmed();
        if (!uid.isEmpty() && !uid.contains(QLatin1Char('/'))) {
            named.insert(uid);
        }
    };
    const auto holdsRead = co_await readHolds(documents, tenantId);
    if (!holdsRead) {
        co_return fail(holdsRead.error());
    }
    const UserMap &holds = *holdsRead;
    // A failed read here or of the bootstrap only leaves `named` smaller, which means fewer
    // accounts are approved, not more.
    const auto schoolRead = co_await documents->get(QStringLiteral("schools/") + schoolId);
    if (!schoolRead) {
        qWarning().noquote() << QStringLiteral("[Lifecycle] ownerUid resolve warn: ") + schoolRead.error().toString();
    } else if (schoolRead->exists) {
        addNamed(schoolRead->data, "ownerUid");
    }
    // The bootstrap's accounts count only when it names this same school; one that belongs to
    // another school adds nobody.
    const auto bootstrap = co_await documents->get(QStringLiteral("saas_tenant_bootstrap/") + tenantId);
    if (!bootstrap) {
        qWarning().noquote() << QStringLiteral("[Lifecycle] bootstrap read warn: ") + bootstrap.error().toString();
    } else if (bootstrap->exists && json::getString(bootstrap->data, "schoolId") == schoolId) {
        addNamed(bootstrap->data, "adminUid");
        addNamed(bootstrap->data, "principalUid");
    }
    // These users are read by uid, because the queries below miss a profile whose school and
    // tenant fields no longer match.
    QSet<QString> direct = named;
    for (const auto &[uid, hold] : holds) {
        direct.insert(uid);
    }
    for (const QString &uid : std::as_const(direct)) {
        if (uid.contains(QLatin1Char('/'))) {
            continue;
        }
        const auto read = co_await documents->get(QStringLiteral("users/") + uid);
        if (!read) {
            qWarning().noquote() << QStringLiteral("[Lifecycle] named user read warn: ") + read.error().toString();
        } else if (read->exists) {
            // Entered before the queries run, so this copy is the one that stays when a query
            // finds the same user.
            users->emplace(uid, read->data);
        }
    }
    const platform::Query usersQuery(QStringLiteral("users"));
    // Two queries, as a profile may carry only the school or only the tenant.
    co_await collectUsers(documents, usersQuery.whereEqualTo(QStringLiteral("schoolId"), json::fromQString(schoolId)),
                          QStringLiteral("[Lifecycle] users-by-schoolId warn: "), users);
    co_await collectUsers(documents, usersQuery.whereEqualTo(QStringLiteral("tenantId"), json::fromQString(tenantId)),
                          QStringLiteral("[Lifecycle] users-by-tenantId warn: "), users);

    // Laid over the patch of each named account that is waiting. Without an actor the field
    // "approvedBy" is left out.
    Json approval = Json::object();
    approval["approved"] = true;
    approval["approvalStatus"] = "approved";
    if (actorUid) {
        approval["approvedBy"] = actorUid->toStdString();
    }
    approval["approvedAt"] = cloud::serverTimestamp();

    BatchWriter writer(documents);
    QStringList written;
    QStringList undecided;
    QStringList unvouched;
    for (const auto &[uid, stored] : *users) {
        // A working copy: what is restored goes into it as well as into the patch, so the waiting
        // check below judges the profile as it will be after the restore.
        Json user = stored;
        Json patch = Json::object();
        const auto hold = holds.find(uid);
        const bool held = hold != holds.end();
        // A held user whose profile is no longer in the blocked state skips this part and keeps
        // the profile as it stands; the hold is still removed below.
        if (!isOperatorProfile(user) && lifecycleBlocked(user)) {
            // What comes back: the hold's record of the approval before the block; without a hold, the
            // profile's own mark of an earlier version only where a record its user cannot write vouches for
            // it (the operator's records name the account, or the school's administrators approved it).
            std::optional<Json> earlier;
            // A hold outweighs the profile's mark. Its record counts even when empty: a user who
            // had no approval fields before the block then loses all three again.
            if (held) {
                earlier = json::getObject(hold->second, "earlier");
            } else {
                const Json mark = json::getObject(user, kLegacyEarlierApproval);
                // The extra read below is made only for a mark that claims an approval. A mark
                // that claims none is used only for an account the operator's records name.
                const bool claimsApproval = json::getBool(mark, "approved", false)
                    || json::getString(mark, "approvalStatus") == QLatin1String("approved");
                bool vouched = named.contains(uid);
                if (!vouched && claimsApproval) {
                    vouched = co_await approvalRecorded(documents, uid, schoolId);
                }
                if (!mark.empty() && vouched) {
                    earlier = mark;
                }
            }
            if (earlier) {
                // A field missing from the record is deleted instead of keeping its blocked value.
                // A record with only "approved" true thus sets that field and removes
                // "approvalStatus" and "rejectionReason".
                for (const char *key : kApprovalKeys) {
                    if (earlier->contains(key)) {
                        patch[key] = (*earlier)[key];
                        user[key] = (*earlier)[key];
                    } else {
                        patch[key] = cloud::deleteField();
                        user.erase(key);
                    }
                }
            } else {
                // Left rejected for the school's administrators to approve again, one by one.
                patch["rejectionReason"] = "School access restored; the school's administrator approves this account again.";
                unvouched.append(uid);
            }
            // The lifecycle marks go whether or not an earlier approval was found, so a later
            // block sees an unblocked profile and records a new hold for it.
            patch["tenantLifecycleStatus"] = cloud::deleteField();
            patch["lifecycleBlockedBy"] = cloud::deleteField();
            patch[kLegacyEarlierApproval] = cloud::deleteField();
            patch["updatedAt"] = cloud::serverTimestamp();
        }
        // Judged after the restore: a hold that gives back "pending_tenant" makes the user waiting
        // again. For a named account the update then overwrites the restored fields, so it ends as
        // "approved".
        if (isWaitingAdministrator(user) && !isOperatorProfile(user)) {
            if (named.contains(uid)) {
                patch.update(approval);
            } else {
                undecided.append(uid);
            }
        }
        if (const auto room = co_await makeRoomForPair(writer); !room) {
            co_return fail(ServerFailure(room.error().toString()));
        }
        // The patch stays empty for a user who is neither blocked nor waiting to be approved here;
        // such a profile is not touched or counted.
        if (!patch.empty()) {
            if (const auto done = co_await writer.set(QStringLiteral("users/") + uid, std::move(patch), true); !done) {
                co_return fail(ServerFailure(done.error().toString()));
            }
            written.append(uid);
        }
        // The hold is spent with the user's restore (in the same batch).
        if (held) {
            if (const auto done = co_await writer.remove(holdsPath(tenantId) + QLatin1Char('/') + uid); !done) {
                co_return fail(ServerFailure(done.error().toString()));
            }
        }
    }
    // Holds of users that no longer exist.
    for (const auto &[uid, hold] : holds) {
        if (!users->contains(uid)) {
            if (const auto done = co_await writer.remove(holdsPath(tenantId) + QLatin1Char('/') + uid); !done) {
                co_return fail(ServerFailure(done.error().toString()));
            }
        }
    }
    // Writes still pending in the writer land only with this flush, so it has to come before the
    // results are reported.
    if (const auto done = co_await writer.flush(); !done) {
        co_return fail(ServerFailure(done.error().toString()));
    }
    if (!undecided.isEmpty()) {
        // Left for the operator, one by one, on the school's accounts list.
        qInfo().noquote() << QStringLiteral("[Lifecycle] left waiting (not named by the school's records) school=")
                + schoolId + QStringLiteral(" uids=") + undecided.join(QLatin1Char(','));
    }
    if (!unvouched.isEmpty()) {
        qInfo().noquote() << QStringLiteral("[Lifecycle] left rejected (no operator hold) school=") + schoolId
                + QStringLiteral(" uids=") + unvouched.join(QLatin1Char(','));
    }
    if (written.isEmpty()) {
        qInfo().noquote() << QStringLiteral("[Lifecycle] no pending_tenant users found for school=") + schoolId
                + QStringLiteral(" tenant=") + tenantId + QStringLiteral(" (may already be approved)");
        co_return 0;
    }
    qInfo().noquote() << QStringLiteral("[Lifecycle] wrote approvalStatus=approved for ") + QString::number(written.size())
            + QStringLiteral(" user(s) uids=") + written.join(QLatin1Char(','));
    co_return int(written.size());
}

// Rejects the users found by school or tenant and answers how many profiles it wrote. Each former
// approval is saved in a hold first, for approveWaitingUsers to give back. It can be run again
// after a failure: users already done are skipped and an existing hold is not replaced.
QCoro::Task<Result<int>> blockUsers(std::shared_ptr<platform::DocumentStore> documents, QString tenantId,
                                    QString schoolId, TenantStatus status, std::optional<QString> actorUid)
{
    const auto holdsRead = co_await readHolds(documents, tenantId);
    if (!holdsRead) {
        co_return fail(holdsRead.error());
    }
    const UserMap &holds = *holdsRead;
    auto users = std::make_shared<UserMap>();
    const platform::Query usersQuery(QStringLiteral("users"));
    co_await collectUsers(documents, usersQuery.whereEqualTo(QStringLiteral("schoolId"), json::fromQString(schoolId)),
                          QStringLiteral("[Lifecycle] block users-by-school warn: "), users);
    co_await collectUsers(documents, usersQuery.whereEqualTo(QStringLiteral("tenantId"), json::fromQString(tenantId)),
                          QStringLiteral("[Lifecycle] block users-by-tenant warn: "), users);
    const QString statusName = TenantStatusX::name(status);
    const std::string reason = blockReason(status).toStdString();
    BatchWriter writer(documents);
    int count = 0;
    for (const auto &[uid, user] : *users) {
        if (isOperatorProfile(user) || uid.contains(QLatin1Char('/'))) {
            continue;
        }
        const bool held = holds.contains(uid);
        // Already blocked for this status (an earlier run that stopped half-way): nothing left to do.
        if (held && lifecycleBlocked(user) && json::getString(user, "tenantLifecycleStatus") == statusName) {
            continue;
        }
        if (const auto room = co_await makeRoomForPair(writer); !room) {
            co_return fail(ServerFailure(room.error().toString()));
        }
        // The first block records what it takes, in the operator's hold, before the user's profile changes. A
        // profile already in a blocked state without a hold (blocked by an earlier version) gets none: its
        // earlier approval is unknown.
        if (!held && !lifecycleBlocked(user)) {
            Json earlier = Json::object();
            for (const char *key : kApprovalKeys) {
                // Only fields that exist are copied, because their absence has a meaning too: the
                // restore deletes what the hold does not list.
                if (user.contains(key)) {
                    earlier[key] = user[key];
                }
            }
            Json hold = Json::object();
            hold["uid"] = uid.toStdString();
            hold["tenantId"] = tenantId.toStdString();
            hold["schoolId"] = schoolId.toStdString();
            hold["status"] = statusName.toStdString();
            hold["earlier"] = std::move(earlier);
            hold["heldAt"] = cloud::serverTimestamp();
            if (actorUid) {
                hold["heldBy"] = actorUid->toStdString();
            }
            if (const auto done = co_await writer.set(holdsPath(tenantId) + QLatin1Char('/') + uid, std::move(hold));
                !done) {
                co_return fail(ServerFailure(done.error().toString()));
            }
        }
        // Written with merge, so the profile's other fields stay. "tenantLifecycleStatus" together
        // with "rejected" is what lifecycleBlocked looks for later.
        Json patch = Json::object();
        patch["approved"] = false;
        patch["approvalStatus"] = "rejected";
        patch["rejectionReason"] = reason;
        patch["tenantLifecycleStatus"] = statusName.toStdString();
        patch["updatedAt"] = cloud::serverTimestamp();
        if (actorUid) {
            patch["lifecycleBlockedBy"] = actorUid->toStdString();
        }
        if (const auto done = co_await writer.set(QStringLiteral("users/") + uid, std::move(patch), true); !done) {
            co_return fail(ServerFailure(done.error().toString()));
        }
        ++count;
    }
    // Sends the last, partly filled batch; until then its users are not blocked.
    if (const auto done = co_await writer.flush(); !done) {
        co_return fail(ServerFailure(done.error().toString()));
    }
    qInfo().noquote() << QStringLiteral("[Lifecycle] blocked ") + QString::number(count)
            + QStringLiteral(" user(s) for school=") + schoolId + QStringLiteral(" status=") + statusName;
    co_return count;
}

// Runs with nobody waiting for its answer, so it owns its arguments and only logs a failure.
QCoro::Task<void> provisionInBackground(std::shared_ptr<SchoolSignupProvisioner> signup, QString schoolId,
                                        QString name, QString code)
{
    const auto done = co_await signup->runOrResume(schoolId, name, code);
    if (!done) {
        qWarning().noquote() << QStringLiteral("[Lifecycle] background provision: ") + done.error().message();
    }
}

// One lifecycle step of a tenant, as a transaction runs it.
struct LifecycleStep
{
    QString tenantPath;
    QString tenantId;
    TenantStatus status;
    std::optional<QString> actorUid;
    // Goes into the audit record as it is, such as "reactivate_school".
    QString action;
    // Text that is blank after trimming is treated like no reason at all.
    std::optional<QString> reason;
};

// What the last run of the step's transaction read: the tenant (none: missing) and the school it acts on.
struct LifecycleOutcome
{
    bool missing = false;
    // The data as read before this step's changes; the display name and the school code for the
    // provisioning come from here.
    Json tenant;
    // Empty when the tenant names no school, or one that does not name the tenant back; the users
    // are left alone then.
    QString schoolId;
};

// One attempt of the transaction: it reads the tenant and its school, then sets the tenant, the
// school when it belongs to the tenant, and the audit record. They land together, so no status
// change goes without its audit entry.
QCoro::Task<platform::PlatformResult<void>> lifecycleAttempt(platform::Transaction &tx, LifecycleStep step,
                                                             QString auditPath, std::shared_ptr<LifecycleOutcome> outcome)
{
    *outcome = LifecycleOutcome {};
    // The outcome was reset just before, as an attempt may follow one that did not commit and must
    // not leave its findings behind.
    const auto tenantRead = co_await tx.get(step.tenantPath);
    if (!tenantRead) {
        co_return std::unexpected(tenantRead.error());
    }
    if (!tenantRead->exists) {
        // Answered as a success with nothing set, so the caller can report the missing tenant
        // itself and not as an error of the store.
        outcome->missing = true;
        co_return platform::PlatformResult<void> {};
    }
    outcome->tenant = tenantRead->data;
    QString schoolId = json::getString(tenantRead->data, "schoolId").trimmed();
    const QString statusName = TenantStatusX::name(step.status);
    const TenantStatus status = step.status;
    const std::optional<QString> &reason = step.reason;
    const std::optional<QString> &actorUid = step.actorUid;
    // The lifecycle acts on a school only when the school names this tenant as its own: a tenant that names a
    // school of another tenant (or none that exists) changes nothing of that school or its users.
    if (!schoolId.isEmpty() && !schoolId.contains(QLatin1Char('/'))) {
        const auto schoolRead = co_await tx.get(QStringLiteral("schools/") + schoolId);
        if (!schoolRead) {
            co_return std::unexpected(schoolRead.error());
        }
        if (!schoolRead->exists || json::getString(schoolRead->data, "tenantId").trimmed() != step.tenantId) {
            qWarning().noquote() << QStringLiteral("[Lifecycle] school=") + schoolId
                    + QStringLiteral(" is not of tenant=") + step.tenantId + QStringLiteral("; the school is left as it is");
            // Only the school drops out. The tenant still changes its status, and the audit record
            // is written with a null school.
            schoolId.clear();
        }
    } else {
        schoolId.clear();
    }
    outcome->schoolId = schoolId;

    Json tenantPatch = Json::object();
    tenantPatch["status"] = statusName.toStdString();
    tenantPatch["updatedAt"] = cloud::serverTimestamp();
    if (reason && !reason->trimmed().isEmpty()) {
        tenantPatch["lifecycleReason"] = reason->toStdString();
    }
    tenantPatch["lifecycleUpdatedAt"] = cloud::serverTimestamp();
    // An activation clears the mark of an earlier suspension. The deleted status has no field of
    // its own here and shows only in "status" and the general time fields.
    if (status == TenantStatus::active) {
        tenantPatch["suspendedAt"] = cloud::deleteField();
        tenantPatch["activatedAt"] = cloud::serverTimestamp();
        tenantPatch["approvedAt"] = cloud::serverTimestamp();
        if (actorUid) {
            tenantPatch["approvedBy"] = actorUid->toStdString();
        }
    } else if (status == TenantStatus::suspended) {
        tenantPatch["suspendedAt"] = cloud::serverTimestamp();
    } else if (status == TenantStatus::rejected) {
        tenantPatch["rejectedAt"] = cloud::serverTimestamp();
        if (actorUid) {
            tenantPatch["rejectedBy"] = actorUid->toStdString();
        }
    }
    tx.set(step.tenantPath, std::move(tenantPatch), platform::SetOptions {.merge = true});
    const bool hasSchool = !schoolId.isEmpty();
    if (hasSchool) {
        Json schoolPatch = Json::object();
        // True for the active status alone; each other status closes the school.
        schoolPatch["active"] = status == TenantStatus::active;
        schoolPatch["tenantStatus"] = statusName.toStdString();
        schoolPatch["tenantId"] = step.tenantId.toStdString();
        schoolPatch["updatedAt"] = cloud::serverTimestamp();
        tx.set(QStringLiteral("schools/") + schoolId, std::move(schoolPatch), platform::SetOptions {.merge = true});
    }
    Json audit = Json::object();
    audit["module"] = "saas_tenants";
    audit["action"] = step.action.toStdString();
    audit["tenantId"] = step.tenantId.toStdString();
    audit["schoolId"] = hasSchool ? Json(schoolId.toStdString()) : Json(nullptr);
    audit["status"] = statusName.toStdString();
    if (reason && !reason->trimmed().isEmpty()) {
        audit["reason"] = reason->toStdString();
    }
    if (actorUid) {
        audit["actorUid"] = actorUid->toStdString();
    }
    audit["createdAt"] = cloud::serverTimestamp();
    // The path was chosen outside the transaction, so repeated attempts write one and the same
    // audit document.
    tx.set(auditPath, std::move(audit));
    co_return platform::PlatformResult<void> {};
}

} // namespace

// Changes the tenant's status in a transaction, then brings the users in line with it. The second
// part is not covered by the first: its errors come back with the new status already stored.
QCoro::Task<Result<void>> TenantLifecycleService::setTenantLifecycle(QString tenantId, TenantStatus status,
                                                                     std::optional<QString> actorUid, QString action,
                                                                     std::optional<QString> reason)
{
    const auto documents = m_documents;
    const auto signup = m_signup;
    // The id becomes part of document paths, so one that is blank or holds a slash is answered
    // like a tenant that does not exist.
    if (tenantId.trimmed().isEmpty() || tenantId.contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(QStringLiteral("Tenant not found")));
    }
    // The tenant and its school are read and changed in one transaction, which holds each write to the version
    // read: a change another console makes in between is read again, never written over.
    auto outcome = std::make_shared<LifecycleOutcome>();
    LifecycleStep step {QStringLiteral("saas_tenants/") + tenantId, tenantId, status, actorUid, action, reason};
    // The audit path is made once, when the handler is built, and not on each attempt.
    platform::TransactionHandler handler = [step, outcome,
                                            audits = documents->newDocumentPath(QStringLiteral("audit_logs"))](
                                               platform::Transaction &tx) {
        return lifecycleAttempt(tx, step, audits, outcome);
    };
    if (const auto committed = co_await documents->runTransaction(std::move(handler)); !committed) {
        co_return fail(ServerFailure(committed.error().toString()));
    }
    if (outcome->missing) {
        co_return fail(ServerFailure(QStringLiteral("Tenant not found")));
    }
    const Json tenant = outcome->tenant;
    const QString schoolId = outcome->schoolId;
    const QString statusName = TenantStatusX::name(status);
    const bool hasSchool = !schoolId.isEmpty();
    // The tenant's own change is complete at this point; without a school of its own there are no
    // users to treat and nothing to provision.
    if (!hasSchool) {
        co_return Result<void> {};
    }

    // Statuses named in neither branch change only the documents of the transaction and leave the
    // users as they are.
    if (status == TenantStatus::active) {
        const auto approved = co_await approveWaitingUsers(documents, tenantId, schoolId, actorUid);
        if (!approved) {
            // The message opens with the new status because that part has been committed and is
            // not taken back.
            co_return fail(ServerFailure(QStringLiteral("Status changed to ") + statusName
                                         + QStringLiteral("; approving users failed: ") + approved.error().message()));
        }
        qInfo().noquote() << QStringLiteral("[Lifecycle] approve_school tenant=") + tenantId + QStringLiteral(" school=")
                + schoolId + QStringLiteral(" usersApproved=") + QString::number(*approved);
        // A tenant without a display name passes its school's id on as the name, which would then
        // also appear in the headquarters branch.
        QString name = json::getString(tenant, "displayName");
        if (name.isEmpty()) {
            name = schoolId;
        }
        // Not awaited: the activation answers while the steps may still be running, and their
        // state is found on the school document. For a school completed earlier the run ends at
        // once, so a reactivation may start it again.
        fireAndForget(provisionInBackground(signup, schoolId, name, json::getString(tenant, "schoolCode")),
                      QStringLiteral("Lifecycle"));
    } else if (status == TenantStatus::suspended || status == TenantStatus::rejected
               || status == TenantStatus::deleted) {
        const auto blocked = co_await blockUsers(documents, tenantId, schoolId, status, actorUid);
        if (!blocked) {
            co_return fail(ServerFailure(QStringLiteral("Status changed to ") + statusName
                                         + QStringLiteral("; blocking users failed: ") + blocked.error().message()));
        }
    }
    co_return Result<void> {};
}

// Removes no document: the tenant gets the deleted status, the school is closed and its users are
// blocked. reactivateTenant can open it again, as the holds keep the earlier approvals.
QCoro::Task<Result<void>> TenantLifecycleService::softDeleteTenant(QString tenantId, std::optional<QString> actorUid)
{
    auto done = co_await setTenantLifecycle(tenantId, TenantStatus::deleted, actorUid,
                                            QStringLiteral("soft_delete_school"),
                                            QStringLiteral("Soft-deleted by Super Admin"));
    co_return done;
}

// Takes the same path as a first approval; only the audit action sets it apart. Waiting accounts
// that the operator's records name are therefore approved here too.
QCoro::Task<Result<void>> TenantLifecycleService::reactivateTenant(QString tenantId, std::optional<QString> actorUid)
{
    auto done = co_await setTenantLifecycle(tenantId, TenantStatus::active, actorUid,
                                            QStringLiteral("reactivate_school"));
    co_return done;
}

// The given reason is stored with the tenant and in the audit record. The users see the fixed text
// of blockReason instead.
QCoro::Task<Result<void>> TenantLifecycleService::rejectSchool(QString tenantId, std::optional<QString> actorUid,
                                                               QString reason)
{
    auto done = co_await setTenantLifecycle(tenantId, TenantStatus::rejected, actorUid,
                                            QStringLiteral("reject_school"), reason);
    co_return done;
}

// Each call makes a new id, so calling it twice adds two branches, unlike the headquarters branch
// with its derived id. The answer is the id of the new document.
QCoro::Task<Result<QString>> TenantLifecycleService::createBranch(BranchRequest request)
{
    const auto documents = m_documents;
    const QString path = documents->newDocumentPath(QStringLiteral("saas_branches"));
    Json branch = Json::object();
    branch["tenantId"] = request.tenantId.toStdString();
    branch["schoolId"] = request.schoolId.toStdString();
    branch["code"] = request.code.toStdString();
    branch["name"] = request.name.toStdString();
    branch["active"] = true;
    branch["isHeadquarters"] = false;
    branch["academicSession"] = request.academicSession.toStdString();
    branch["studentCount"] = 0;
    branch["teacherCount"] = 0;
    branch["createdAt"] = cloud::serverTimestamp();
    if (const auto written = co_await documents->set(path, std::move(branch)); !written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_return platform::documentpath::documentId(path);
}

// Finds branches by their school, so the headquarters branch written by the provisioning is among
// them. The order is whatever the query gives.
QCoro::Task<Result<std::vector<SaasBranch>>> TenantLifecycleService::listTenantBranches(QString schoolId)
{
    const auto documents = m_documents;
    const auto found = co_await documents->runQuery(
        platform::Query(QStringLiteral("saas_branches")).whereEqualTo(QStringLiteral("schoolId"), json::fromQString(schoolId)));
    if (!found) {
        co_return fail(ServerFailure(found.error().toString()));
    }
    std::vector<SaasBranch> branches;
    for (const auto &doc : found->docs) {
        branches.push_back(SaasBranch::fromFirestore(doc));
    }
    co_return branches;
}

// Answers at most 100 users and gives no sign when the school has more.
QCoro::Task<Result<std::vector<Json>>> TenantLifecycleService::listTenantUsers(QString schoolId)
{
    const auto documents = m_documents;
    const auto found = co_await documents->runQuery(platform::Query(QStringLiteral("users"))
                                                         .whereEqualTo(QStringLiteral("schoolId"), json::fromQString(schoolId))
                                                         .limit(100));
    if (!found) {
        co_return fail(ServerFailure(found.error().toString()));
    }
    std::vector<Json> users;
    for (const auto &doc : found->docs) {
        // Data that is not an object is replaced by an empty one, since setting a key on a list or
        // a text would throw. The document's id then overwrites any "id" the data had.
        Json user = doc.data.is_object() ? doc.data : Json::object();
        user["id"] = doc.id.toStdString();
        users.push_back(std::move(user));
    }
    co_return users;
}

// An unusable id and a missing record both give an empty map; only a failed read is an error.
QCoro::Task<Result<SaasMap>> TenantLifecycleService::getBootstrap(QString tenantId)
{
    const auto documents = m_documents;
    if (tenantId.trimmed().isEmpty() || tenantId.contains(QLatin1Char('/'))) {
        co_return SaasMap {};
    }
    const auto read = co_await documents->get(QStringLiteral("saas_tenant_bootstrap/") + tenantId);
    if (!read) {
        co_return fail(ServerFailure(read.error().toString()));
    }
    if (!read->exists) {
        co_return SaasMap {};
    }
    Json data = read->data.is_object() ? read->data : Json::object();
    data["id"] = read->id.toStdString();
    co_return SaasMap {data};
}

// Finds the administrator's account, sets a new temporary password on it, then records the reset
// in the bootstrap and the profile. The account comes first because it may refuse: nothing is
// recorded for a password that was not changed.
QCoro::Task<Result<QString>> TenantLifecycleService::resetAdminPassword(QString tenantId)
{
    const auto documents = m_documents;
    const auto accounts = m_accounts;
    const TenantCredentialFactory credentials = m_credentials;
    if (tenantId.trimmed().isEmpty() || tenantId.contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(QStringLiteral("Bootstrap credentials missing")));
    }
    const QString bootstrapPath = QStringLiteral("saas_tenant_bootstrap/") + tenantId;
    const auto read = co_await documents->get(bootstrapPath);
    if (!read) {
        co_return fail(ServerFailure(read.error().toString()));
    }
    if (!read->exists) {
        co_return fail(ServerFailure(QStringLiteral("Bootstrap credentials missing")));
    }
    const QString adminEmail = json::getString(read->data, "adminEmail").trimmed();
    if (adminEmail.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Admin email missing")));
    }
    // The uid stored by the provisioning is used directly; the lookup by address is only for a
    // bootstrap without one.
    QString adminUid = json::getString(read->data, "adminUid").trimmed();
    if (adminUid.isEmpty() && accounts) {
        // A profile's e-mail is written by the account and the school's administrators: the administrator is
        // the account whose identity proved the bootstrap's address, and whose profile (role and tenant, which
        // only administrators and the operator write) makes it this tenant's school administrator.
        const auto proved = co_await accounts->provedAccount(adminEmail.toLower());
        // Each failed check leaves the uid empty, so a failed lookup, an address nobody proved and
        // a profile of another tenant all end as "Admin account missing".
        if (proved && *proved && !(*proved)->contains(QLatin1Char('/'))) {
            const auto profile = co_await documents->get(QStringLiteral("users/") + **proved);
            // The role is compared without case or underscores, so "school_admin" and
            // "schoolAdmin" both match.
            if (profile && profile->exists
                && json::getString(profile->data, "role").trimmed().toLower().remove(QLatin1Char('_')) == QLatin1String("schooladmin")
                && json::getString(profile->data, "tenantId") == tenantId) {
                adminUid = **proved;
            }
        }
    }
    if (adminUid.isEmpty() || adminUid.contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(QStringLiteral("Admin account missing")));
    }
    if (!accounts) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: account management is not set up")));
    }
    const QString password = credentials.temporaryPassword(TenantCredentialFactory::PasswordTag::reset);
    const auto changed = co_await accounts->setUserPassword(adminUid, password);
    if (!changed) {
        co_return fail(ServerFailure(QStringLiteral("Password reset failed: ") + changed.error().toString()));
    }
    // The password goes to the operator once; the bootstrap keeps only when it was reset (an earlier
    // temporary password no longer works and is removed).
    Json bootstrapPatch = Json::object();
    bootstrapPatch["passwordResetAt"] = cloud::serverTimestamp();
    bootstrapPatch["adminTempPassword"] = cloud::deleteField();
    Json userPatch = Json::object();
    // Stays set until markPasswordChanged clears it.
    userPatch["mustChangePassword"] = true;
    // Every temporary password lapses from its own issue, never an earlier one's (nor never).
    userPatch["temporaryPasswordIssuedAt"] = cloud::serverTimestamp();
    userPatch["updatedAt"] = cloud::serverTimestamp();
    // One batch for both documents, so the bootstrap cannot show a reset that the profile lacks.
    platform::WriteBatch batch;
    batch.set(bootstrapPath, std::move(bootstrapPatch), platform::SetOptions {.merge = true});
    batch.set(QStringLiteral("users/") + adminUid, std::move(userPatch), platform::SetOptions {.merge = true});
    // The account already has the new password when this fails, and the failure does not carry it.
    // Running the reset again issues another one.
    if (const auto committed = co_await documents->commit(std::move(batch)); !committed) {
        co_return fail(ServerFailure(QStringLiteral("Password changed; marking the forced change failed: ")
                                     + committed.error().toString()));
    }
    co_return password;
}

} // namespace veltra::saas
