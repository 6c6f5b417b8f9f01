// THE ACCESS RULES OF THE BACK END: every read, query, write and delete that the application makes goes
// through AuthorizedDocumentStore, AuthorizedFileStorage or AuthorizedPushMessaging, which look the
// request up here. A collection that is not in this table is refused with
// "permission-denied: no access rule for <collection>", so a new collection is noticed at once.
//
// Adding a collection is one line in `collectionRules` below:
//   - school-owned data (documents carry "schoolId"):  rules::schoolOwned("<collection>", "<writers>"),
//     where <writers> is a space-separated list of role texts; "admins" stands for schooladmin,
//     campusadmin, principal and viceprincipal, "members" for every approved member of the school. Any
//     approved member of the school reads; queries must filter "schoolId" to the caller's school; the
//     operator (superadmin) passes everywhere, and during an operator's preview only in that school.
//   - documents whose id is the school id:  rules::schoolDocument("<collection>", "<writers>").
//   - anything else: a full AccessRule {collection, read, list, write, related} with predicates of
//     access_rules.h; sub-collections are written with "*" for the parent document ("chatRooms/*/messages").
// Storage areas are one line in `storageRules` ("<area>/<school id>/..."). Push topics are decided by
// AccessRules::maySubscribe.
#include "veltra/platform/access_rules.h"

#include "veltra/platform/cloud_values.h"
#include "veltra/platform/recurring_tasks.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QDateTime>

#include <algorithm>
#include <set>

namespace veltra::platform::rules {

namespace {

// ---------------------------------------------------------------------------------------------------------
// Who reaches beyond the caller's own school: AccessSubject::reachesEverySchool (the operator outside a
// preview) is the one answer, and every rule below asks it. During a preview the operator acts as an
// administrator of the previewed school only.
bool adminOf(const AccessSubject &s, const QString &school)
{
    return (s.isSchoolAdmin() || s.isOperator()) && s.actsFor(school);
}

// The operator outside a preview, or during one when the document is of the previewed school.
bool operatorReaches(const AccessSubject &s, const Json *doc)
{
    return s.reachesEverySchool() || (s.isOperator() && s.actsFor(text(doc, "schoolId")));
}

// The role text of a document as the access layer reads it (lower-cased, "_" removed, "staff" is
// "receptionist").
QString usersRoleText(const Json *doc)
{
    const QString role = text(doc, "role").toLower().remove(QLatin1Char('_'));
    return role == QLatin1String("staff") ? QStringLiteral("receptionist") : role;
}

// The role a sign-up request asks for, as its card shows it: "signupType", else "requestedRole", else "role".
QString approvalRequestRole(const Json *request)
{
    for (const char *key : {"signupType", "requestedRole", "role"}) {
        const QString role = text(request, key).toLower().remove(QLatin1Char('_'));
        if (!role.isEmpty()) {
            return role == QLatin1String("staff") ? QStringLiteral("receptionist") : role;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------------
// users/{uid}: a user reads and writes their own document, except the fields below, which only that
// school's administrators (never making anyone an operator) or the operator change; "isActive" and
// "isDeleted" mirror what an administrator did to the account. A transform (array union, increment...) on
// one of them is refused: the rules decide on values. "tenantId" stays the stored one or the school's own.
// Sign-up creates the caller's own document unapproved, in a role that sign-up offers; the owner of a school
// that the operator has activated approves their own pending document once. The forced password change
// ("mustChangePassword") ends only after the account has changed its password itself. The records a profile
// names and its e-mail are the person-account link's (usersKeepsOwnLinks).
const std::initializer_list<const char *> kProtectedUserFields {
    "role", "approved", "approvalStatus", "schoolId", "tenantId", "mustChangePassword", "permissions", "isActive",
    "isDeleted"};

bool usersGrantsOperator(const Json *doc)
{
    if (usersRoleText(doc) == QLatin1String("superadmin")) {
        return true;
    }
    if (const Json *permissions = field(doc, "permissions")) {
        if (!permissions->is_array()) {
            // Anything but a plain list is read as the worst it could become.
            return !permissions->is_null();
        }
        for (const Json &entry : *permissions) {
            if (entry.is_string() && entry.get<std::string>() == "platformManage") {
                return true;
            }
        }
    }
    return false;
}

bool usersTransformsProtected(const Json *doc)
{
    for (const char *name : kProtectedUserFields) {
        if (const Json *value = field(doc, name); value && cloud::isTransform(*value)) {
            return true;
        }
    }
    return false;
}

bool usersFlag(const Json *doc, const char *name, bool value)
{
    const Json *flag = field(doc, name);
    return flag && flag->is_boolean() && flag->get<bool>() == value;
}

// A deactivated or deleted profile is never approved (deactivating an approved one is fine: it loses its
// access all the same).
bool usersApprovesWithdrawn(const Json *before, const Json *after)
{
    return usersFlag(after, "approved", true) && !usersFlag(before, "approved", true)
        && (usersFlag(after, "isActive", false) || usersFlag(after, "isDeleted", true));
}

// A school administrator's profile: the roles that leave notices go to.
bool usersIsSchoolAdministrator(const Json *doc)
{
    const QString role = usersRoleText(doc);
    return role == QLatin1String("schooladmin") || role == QLatin1String("principal")
        || role == QLatin1String("viceprincipal") || role == QLatin1String("superadmin");
}

// The roles that sign-up writes: a role applying to a school, or the owner of a new school.
bool usersIsSignupRole(const QString &status, const QString &role)
{
    if (status == QLatin1String("pending_school_approval")) {
        return role == QLatin1String("student") || role == QLatin1String("teacher") || role == QLatin1String("parent")
            || role == QLatin1String("receptionist");
    }
    return status == QLatin1String("pending_tenant") && role == QLatin1String("schooladmin");
}

bool usersIsUnapprovedSignup(const Json *doc)
{
    const QString status = text(doc, "approvalStatus");
    return usersFlag(doc, "approved", false) && usersIsSignupRole(status, usersRoleText(doc))
        && !usersGrantsOperator(doc) && !field(doc, "permissions") && !usersFlag(doc, "mustChangePassword", true);
}

// "tenantId" of the new document: absent, the stored one, or the tenant of the school it names (the related
// "schools" document); an administrator may also give their own tenant, which is their school's.
bool usersKeepsTenant(const AccessRequest &r)
{
    const QString tenant = r.incomingText("tenantId");
    const Json *value = field(r.incoming, "tenantId");
    if (!value || value->is_null() || sameFields(r.stored, r.incoming, {"tenantId"})) {
        return true;
    }
    if (tenant.isEmpty() && value->is_string()) {
        return true;
    }
    return !tenant.isEmpty()
        && (tenant == text(r.related, "tenantId")
            || (r.subject.isSchoolAdmin() && tenant == r.subject.tenantId
                && r.incomingText("schoolId") == r.subject.schoolId));
}

// A school owner's own sign-up names only a school it owns (the related "schools" document names the caller
// as "ownerUid"), or no school: approving or reactivating a school never approves a stranger who named it.
bool usersNamesOwnedSchool(const AccessRequest &r)
{
    if (r.incomingText("approvalStatus") != QLatin1String("pending_tenant")) {
        return true;
    }
    const Json *school = field(r.incoming, "schoolId");
    if (!school || school->is_null() || (school->is_string() && school->get<std::string>().empty())) {
        return true;
    }
    return r.related && text(r.related, "ownerUid") == r.subject.uid;
}

// The owner of a school the operator has activated, approving their own pending document.
bool usersIsOwnerHeal(const AccessRequest &r)
{
    if (r.storedText("approvalStatus") != QLatin1String("pending_tenant")
        || usersRoleText(r.stored) != QLatin1String("schooladmin")) {
        return false;
    }
    if (!sameFields(r.stored, r.incoming,
                    {"role", "schoolId", "permissions", "mustChangePassword", "isActive", "isDeleted"})) {
        return false;
    }
    return usersFlag(r.incoming, "approved", true) && r.incomingText("approvalStatus") == QLatin1String("approved")
        && usersFlag(r.related, "active", true) && text(r.related, "ownerUid") == r.subject.uid
        && (r.incomingText("tenantId") == r.storedText("tenantId")
            || r.incomingText("tenantId") == text(r.related, "tenantId"));
}

// The fields the person-account link reads (an account is a teacher's, staff member's or student's record, a
// family's parent record, an HR employee, payslips, only through them): the records a profile names are written by the school's
// administrators and the link, never by the account itself, and the account's own e-mail is the stored one or
// the address its identity proved (a sign-up writes exactly that one).
bool usersKeepsOwnLinks(const AccessRequest &r)
{
    if (!sameFields(r.stored, r.incoming, {"teacherRecordId", "staffRecordId", "parentRecordId", "studentRecordId"})) {
        return false;
    }
    if (r.stored && sameFields(r.stored, r.incoming, {"email"})) {
        return true;
    }
    const Json *email = field(r.incoming, "email");
    if (!email) {
        return !field(r.stored, "email");
    }
    const AccessSubject &s = r.subject;
    return s.emailVerified && !s.email.isEmpty() && email->is_string()
        && QString::fromStdString(email->get<std::string>()).trimmed().toLower() == s.email;
}

bool usersRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (r.documentId() == s.uid || s.reachesEverySchool()) {
        return true;
    }
    if (!r.stored) {
        return s.isSchoolAdmin() || s.isOperator();
    }
    // A profile kept under the caller's own e-mail (sign-in looks one up by e-mail), once the identity has
    // shown that the address is its own.
    if (s.emailVerified && !s.email.isEmpty() && r.storedText("email").toLower() == s.email) {
        return true;
    }
    // The school's staff find its administrators (a new leave request notifies them).
    if (usersIsSchoolAdministrator(r.stored) && !usersGrantsOperator(r.stored) && s.actsFor(r.storedText("schoolId"))
        && !s.hasAnyRole(QStringLiteral("parent student"))) {
        return true;
    }
    return adminOf(s, r.storedText("schoolId"));
}

// Queries of profiles: every returned profile is checked; a school owner waiting for the operator asks only
// by its own e-mail or its own school. Applicants never read who decides on them: the identity service names
// the deciders by uid (signupDeciders).
bool usersList(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!r.query || !s.signedIn()) {
        return false;
    }
    if (s.hasProfile && !s.approved && s.approvalStatus == QLatin1String("pending_tenant")) {
        for (const FieldFilter &filter : r.query->filters()) {
            if ((filter.field == QLatin1String("email") && filter.op == FilterOp::Equal && filter.value.is_string()
                 && QString::fromStdString(filter.value.get<std::string>()).toLower() == s.email)
                || (filter.field == QLatin1String("schoolId") && filter.op == FilterOp::Equal
                    && filter.value.is_string() && filter.value.get<std::string>() == s.schoolId.toStdString())) {
                return true;
            }
        }
        return false;
    }
    return true;
}

bool usersWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.reachesEverySchool()) {
        return true;
    }
    if (r.incoming && (usersTransformsProtected(r.incoming) || usersApprovesWithdrawn(r.stored, r.incoming))) {
        return false;
    }
    const bool own = r.documentId() == s.uid;
    if (r.op == AccessOp::remove) {
        // A sign-up that failed half-way removes the unapproved document it had just written.
        if (own) {
            return r.stored && usersIsUnapprovedSignup(r.stored);
        }
        return r.stored && adminOf(s, r.storedText("schoolId")) && !usersGrantsOperator(r.stored);
    }
    if (own && !s.isOperator()) {
        if (!usersKeepsOwnLinks(r)) {
            return false;
        }
        if (r.stored && sameFields(r.stored, r.incoming, kProtectedUserFields)) {
            return true;
        }
        if (!r.stored) {
            // Sign-up writes its profile only once the identity has verified its e-mail.
            return s.emailVerified && usersIsUnapprovedSignup(r.incoming) && usersKeepsTenant(r)
                && usersNamesOwnedSchool(r);
        }
        // The forced password change ends once the account has set its own password.
        if (usersFlag(r.incoming, "mustChangePassword", false)
            && (!usersFlag(r.stored, "mustChangePassword", true) || s.passwordChangedByUser)
            && sameFields(r.stored, r.incoming,
                          {"role", "approved", "approvalStatus", "schoolId", "tenantId", "permissions", "isActive",
                           "isDeleted"})) {
            return true;
        }
        return usersIsOwnerHeal(r);
    }
    // A school administrator manages the accounts of their own school; approving an applicant keeps the role
    // it applied for (the related request, when the profile is one waiting for the school).
    if (!adminOf(s, r.incomingText("schoolId")) || (r.stored && !adminOf(s, r.storedText("schoolId")))
        || usersGrantsOperator(r.incoming) || usersGrantsOperator(r.stored)) {
        return false;
    }
    if (r.stored && r.storedText("approvalStatus") == QLatin1String("pending_school_approval")
        && usersFlag(r.incoming, "approved", true)) {
        // A profile without a role stays the least trusted one (read as a student).
        const QString applied = approvalRequestRole(r.related);
        const QString role = usersRoleText(r.incoming);
        return (role.isEmpty() || usersIsSignupRole(QStringLiteral("pending_school_approval"), role))
            && sameFields(r.stored, r.incoming, {"tenantId"}) && (applied.isEmpty() || role.isEmpty() || applied == role);
    }
    return usersKeepsTenant(r);
}

QString usersRelated(const AccessRequest &r)
{
    if (!r.isWrite() || !r.incoming) {
        return {};
    }
    // An administrator approving an applicant: the request it applied with.
    if (r.documentId() != r.subject.uid && r.storedText("approvalStatus") == QLatin1String("pending_school_approval")
        && usersFlag(r.incoming, "approved", true)) {
        const QString id = r.documentId();
        return id.isEmpty() ? QString() : QStringLiteral("user_approvals/") + id;
    }
    // Otherwise the school the document names: its tenant and, for an owner's approval, its activation. An
    // applicant to a school names the tenant the public directory lists for it.
    const QString school = r.incomingText("schoolId");
    if (school.isEmpty() || school.contains(QLatin1Char('/'))) {
        return {};
    }
    if (!r.stored && r.documentId() == r.subject.uid
        && r.incomingText("approvalStatus") == QLatin1String("pending_school_approval")) {
        return QStringLiteral("school_directory/") + school;
    }
    return QStringLiteral("schools/") + school;
}

// Documents of the caller's own account kept below it ("users/{uid}/tokens/{token}").
bool usersOwnChild(const AccessRequest &r)
{
    return r.subject.signedIn() && (r.segment(1) == r.subject.uid || r.subject.reachesEverySchool());
}

// ---------------------------------------------------------------------------------------------------------
// schools/{schoolId} and saas_tenants/{tenantId}: the operator's records of a school. The school's approved
// accounts read them, and the owner of a school while it waits for the operator; an applicant to a school
// sees only the public directory. Sign-up creates a pending pair for the caller and marks it rejected when
// the sign-up fails half-way; everything else is the operator's.
bool schoolsRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.signedIn()
        && (!r.stored || s.reachesEverySchool() || s.actsFor(r.documentId()) || r.storedText("ownerUid") == s.uid);
}

// A code that sign-up may not give its school: the one the operator keeps for the demo school.
bool signupCodeReserved(const QString &code)
{
    return code.compare(QLatin1String("DEMO"), Qt::CaseInsensitive) == 0;
}

// The school a sign-up creates in the same commit as the record being written (the related "schools"
// document, created by an earlier write of the commit), owned by the caller.
bool signupSchoolOfCommit(const AccessRequest &r)
{
    return r.related && r.relatedIsNew && text(r.related, "ownerUid") == r.subject.uid
        && text(r.related, "source") == QLatin1String("public_signup");
}

// The fields of a school document that its profile screen edits, with the time and version of the edit.
bool onlyProfileFieldsChanged(const Json *stored, const Json *incoming)
{
    static const std::set<std::string> kProfileFields {"name", "address", "contactEmail", "contactPhone",
                                                   "registrationNumber", "updatedAt", "syncRevision"};
    if (!stored || !incoming || !stored->is_object() || !incoming->is_object()) {
        return false;
    }
    for (const Json *side : {stored, incoming}) {
        for (auto it = side->begin(); it != side->end(); ++it) {
            if (kProfileFields.count(it.key()) > 0) {
                continue;
            }
            const auto before = stored->find(it.key());
            const auto after = incoming->find(it.key());
            if (before == stored->end() || after == incoming->end() || *before != *after) {
                return false;
            }
        }
    }
    return true;
}

bool schoolsWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.reachesEverySchool()) {
        return true;
    }
    const Json *active = field(r.incoming, "active");
    const bool inactive = active && active->is_boolean() && !active->get<bool>();
    if (r.op == AccessOp::create) {
        // A sign-up's school is no demo, and names only its own new tenant (the related "saas_tenants"
        // document, absent or naming this school and the caller): the operator's clean-up and approval never
        // follow a stranger's school to a real tenant.
        for (const char *operatorField : {"isDemo", "demoBatchId", "demoMarker"}) {
            if (field(r.incoming, operatorField)) {
                return false;
            }
        }
        const bool ownTenant = !field(r.incoming, "tenantId")
            || (!r.incomingText("tenantId").isEmpty()
                && (!r.related
                    || (text(r.related, "schoolId") == r.documentId() && text(r.related, "ownerUid") == s.uid)));
        // Its id has the strict form (push topics join school ids with "_"), and its code is no reserved one.
        return !s.hasProfile && s.emailVerified && r.incomingText("ownerUid") == s.uid && inactive && ownTenant
            && r.incomingText("tenantStatus") == QLatin1String("pendingVerification")
            && AccessRules::isStrictSchoolId(r.documentId()) && !signupCodeReserved(r.incomingText("schoolCode"));
    }
    if (r.op == AccessOp::update && r.storedText("ownerUid") == s.uid && !s.approved && inactive
        && sameFields(r.stored, r.incoming, {"ownerUid", "schoolCode", "tenantId"})
        && (r.incomingText("tenantStatus") == QLatin1String("rejected")
            || sameFields(r.stored, r.incoming, {"tenantStatus"}))) {
        return true;
    }
    // The school's administrators keep its profile: an update of their own school's document that changes
    // nothing but the profile fields.
    if (r.op == AccessOp::update && adminOf(s, r.documentId()) && onlyProfileFieldsChanged(r.stored, r.incoming)) {
        return true;
    }
    return false;
}

// The tenant a school being created names (its sign-up checks that it is its own).
QString schoolsRelated(const AccessRequest &r)
{
    const QString tenant = r.op == AccessOp::create ? r.incomingText("tenantId") : QString();
    return tenant.isEmpty() || tenant.contains(QLatin1Char('/')) ? QString() : QStringLiteral("saas_tenants/") + tenant;
}

// The owner of a school waiting for the operator reads its tenant through the school it owns (the related
// "schools" document names the owner and this tenant).
bool tenantsRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.signedIn()
        && (!r.stored || s.reachesEverySchool() || s.actsFor(r.storedText("schoolId"))
            || r.storedText("ownerUid") == s.uid
            || (r.related && text(r.related, "ownerUid") == s.uid && text(r.related, "tenantId") == r.documentId()));
}

// The school of a tenant: the stored one for reads, the one a sign-up's new tenant names for its creation.
QString tenantsSchool(const AccessRequest &r)
{
    const QString school = r.op == AccessOp::create ? r.incomingText("schoolId")
        : r.isWrite()                              ? QString()
                                                   : r.storedText("schoolId");
    return school.isEmpty() || school.contains(QLatin1Char('/')) ? QString() : QStringLiteral("schools/") + school;
}

bool tenantsWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.reachesEverySchool()) {
        return true;
    }
    if (r.op == AccessOp::create) {
        // A sign-up's tenant names only the school the same caller creates with it, in the same commit, as
        // that school names itself (its id, code and name) and this tenant: the operator's lifecycle never
        // follows a stranger's tenant to an existing school.
        const QString name = text(r.related, "schoolName");
        return !s.hasProfile && s.emailVerified && r.incomingText("ownerUid") == s.uid
            && r.incomingText("status") == QLatin1String("pendingVerification")
            && r.incomingText("createdBy") == QLatin1String("signup") && signupSchoolOfCommit(r)
            && text(r.related, "tenantId") == r.documentId() && !r.incomingText("schoolCode").isEmpty()
            && text(r.related, "schoolCode") == r.incomingText("schoolCode") && !name.isEmpty()
            && name == r.incomingText("displayName");
    }
    return r.op == AccessOp::update && r.storedText("ownerUid") == s.uid && !s.approved
        && r.incomingText("status") == QLatin1String("rejected")
        && sameFields(r.stored, r.incoming, {"ownerUid", "schoolCode", "schoolId", "displayName", "createdBy"});
}

// school_codes/{CODE}: the register that keeps school codes unique. Sign-up claims a free code only for the
// school it creates in the same commit, under that school's code and tenant; only the operator frees a claim.
bool schoolCodesWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (s.reachesEverySchool()) {
        return true;
    }
    return r.op == AccessOp::create && s.signedIn() && !s.hasProfile && s.emailVerified
        && r.incomingText("ownerUid") == s.uid && signupSchoolOfCommit(r)
        && text(r.related, "schoolCode") == r.documentId() && text(r.related, "tenantId") == r.incomingText("tenantId")
        && !r.incomingText("tenantId").isEmpty() && !signupCodeReserved(r.documentId());
}

QString schoolCodesSchool(const AccessRequest &r)
{
    const QString school = r.op == AccessOp::create ? r.incomingText("schoolId") : QString();
    return school.isEmpty() || school.contains(QLatin1Char('/')) ? QString() : QStringLiteral("schools/") + school;
}

// The operator's per-tenant records (branches, branding, domains, usage): read by the tenant's school.
bool tenantRecordRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.signedIn()
        && (!r.stored || s.reachesEverySchool() || s.actsFor(r.storedText("schoolId"))
            || (s.approved && !s.isOperator() && !s.tenantId.isEmpty() && r.storedText("tenantId") == s.tenantId));
}

// user_approvals/{uid}: the applicant creates their own pending request, under the address its identity
// proved (the card shows it to the office); the school's administrators read and decide it.
bool approvalsRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.signedIn()
        && (r.documentId() == s.uid || s.reachesEverySchool() || (!r.stored && (s.isSchoolAdmin() || s.isOperator()))
            || adminOf(s, r.storedText("schoolId")));
}

bool approvalsWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.reachesEverySchool()) {
        return true;
    }
    if (r.op == AccessOp::create && r.documentId() == s.uid) {
        const Json *email = field(r.incoming, "email");
        return s.emailVerified && r.incomingText("userId") == s.uid
            && r.incomingText("status") == QLatin1String("pending")
            && (!email || (email->is_string() && r.incomingText("email").toLower() == s.email));
    }
    // A sign-up that failed half-way removes its own request while it is still pending.
    if (r.op == AccessOp::remove && r.documentId() == s.uid) {
        return r.stored && r.storedText("status") == QLatin1String("pending") && !s.approved;
    }
    return r.op == AccessOp::update && adminOf(s, r.storedText("schoolId")) && adminOf(s, r.incomingText("schoolId"));
}

// audit_logs: appended by the school's members under their own uid and role; read by its administrators.
bool auditRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.reachesEverySchool() || (r.stored && adminOf(s, r.storedText("schoolId")));
}

bool auditList(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.reachesEverySchool() || ((s.isSchoolAdmin() || s.isOperator()) && filtersOwnSchool()(r));
}

// The trail is appended only, never edited or removed, the operator's entries included. An entry names the
// caller's own role ("role", as the access layer reads roles); a family (parent, student) appends only the
// entries of the module it acts in, the payments of its fees. The operator's entries (a tenant's lifecycle)
// name no one but the operator (`writers`; `writer` names the caller in a school's entry).
bool auditTrailCreate(const AccessRequest &r, std::initializer_list<const char *> writers, const char *writer)
{
    const AccessSubject &s = r.subject;
    if (r.op != AccessOp::create || !s.signedIn()) {
        return false;
    }
    if (s.reachesEverySchool()) {
        return std::ranges::all_of(writers, [&](const char *name) {
            const Json *named = field(r.incoming, name);
            return !named || named->is_null() || r.incomingText(name) == s.uid;
        });
    }
    if (r.incomingText(writer) != s.uid || !s.actsFor(r.incomingText("schoolId"))) {
        return false;
    }
    if (usersRoleText(r.incoming) != s.role) {
        return false;
    }
    return !s.hasAnyRole(QStringLiteral("parent student")) || r.incomingText("module") == QLatin1String("payments");
}

bool auditWrite(const AccessRequest &r)
{
    return auditTrailCreate(r, {"userId", "actorUid"}, "userId");
}

// activities: the school's side of the audit trail, which its overview lists under "Recent Activity". Each is
// created with its audit entry, in the same commit and on the same terms, naming its writer ("actorUid"); its
// administrators read them (what was collected, refunded or paid is not every member's to read), and they alone
// write one again (a restore of the school's backup).
AccessRule activitiesRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("activities"), QStringLiteral("admins"), QStringLiteral("admins"));
    rule.write = [admins = rule.write](const AccessRequest &r) {
        return (r.op == AccessOp::create && auditTrailCreate(r, {"actorUid"}, "actorUid")) || admins(r);
    };
    return rule;
}

// chatRooms/{room} and its messages: the room's participants. A message whose room does not exist is no
// one's but the operator's.
bool chatParticipant(const Json *room, const QString &uid)
{
    const Json *ids = field(room, "participantIds");
    if (!ids || !ids->is_array()) {
        return false;
    }
    const std::string wanted = uid.toStdString();
    for (const Json &id : *ids) {
        if (id.is_string() && id.get<std::string>() == wanted) {
            return true;
        }
    }
    return false;
}

bool chatRoomRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.signedIn() && (!r.stored || operatorReaches(s, r.stored) || chatParticipant(r.stored, s.uid));
}

// A new room's other participant (the related document of a create): a known, approved user of the caller's
// school. A room of the caller alone is no one's.
QString chatRoomPeer(const AccessRequest &r)
{
    if (r.op != AccessOp::create || !r.incoming) {
        return {};
    }
    const Json *ids = field(r.incoming, "participantIds");
    if (!ids || !ids->is_array()) {
        return {};
    }
    for (const Json &id : *ids) {
        if (id.is_string() && QString::fromStdString(id.get<std::string>()) != r.subject.uid
            && !id.get<std::string>().empty() && id.get<std::string>().find('/') == std::string::npos) {
            return QStringLiteral("users/") + QString::fromStdString(id.get<std::string>());
        }
    }
    return {};
}

// A room is the caller and one other person: exactly two distinct participants.
bool chatIsPair(const Json *room)
{
    const Json *ids = field(room, "participantIds");
    return ids && ids->is_array() && ids->size() == 2 && (*ids)[0].is_string() && (*ids)[1].is_string()
        && (*ids)[0] != (*ids)[1];
}

// A room is created by one of its two participants with the other an approved member of the caller's
// school (the related profile); its participants never change afterwards.
bool chatRoomWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (s.reachesEverySchool()) {
        return true;
    }
    if (r.op == AccessOp::create
        && (!chatIsPair(r.incoming) || !r.related || usersFlag(r.related, "approved", false)
            || (field(r.related, "approvalStatus") && text(r.related, "approvalStatus") != QLatin1String("approved"))
            || usersFlag(r.related, "isActive", false) || usersFlag(r.related, "isDeleted", true)
            || !s.actsFor(text(r.related, "schoolId")))) {
        return false;
    }
    if (r.op == AccessOp::update && !sameFields(r.stored, r.incoming, {"participantIds"})) {
        return false;
    }
    return s.signedIn() && s.approved && (!r.stored || chatParticipant(r.stored, s.uid))
        && (!r.incoming || chatParticipant(r.incoming, s.uid));
}

// A room's messages: its participants read them; a message is posted under the caller's own name
// ("senderId"), which never changes.
bool chatMessageAccess(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (s.reachesEverySchool()) {
        return true;
    }
    if (r.op == AccessOp::create && r.incomingText("senderId") != s.uid) {
        return false;
    }
    if (r.op == AccessOp::update && !sameFields(r.stored, r.incoming, {"senderId"})) {
        return false;
    }
    return s.signedIn() && s.approved && r.related
        && (chatParticipant(r.related, s.uid) || operatorReaches(s, r.related));
}

QString chatMessageRoom(const AccessRequest &r)
{
    return QStringLiteral("chatRooms/") + r.segment(1);
}

// helpdesk_complaints, helpdesk_suggestions, helpdesk_service_requests and support_tickets: an approved member
// files entries of their own ("userId" the caller, "schoolId" their school); the school's administrators
// read and update every entry of the school (never moving it to another school or submitter); a submitter
// reads their own. Nobody but the operator deletes.
bool deskEntryRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (!r.stored) {
        return true;
    }
    const QString school = r.storedText("schoolId");
    return operatorReaches(s, r.stored) || adminOf(s, school)
        || (s.approved && s.actsFor(school) && r.storedText("userId") == s.uid);
}

bool deskEntryWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (s.reachesEverySchool()) {
        return true;
    }
    if (!s.signedIn() || !s.approved) {
        return false;
    }
    if (r.op == AccessOp::create) {
        return r.incomingText("userId") == s.uid && s.actsFor(r.incomingText("schoolId"));
    }
    if (r.op == AccessOp::update) {
        return adminOf(s, r.storedText("schoolId")) && sameFields(r.stored, r.incoming, {"schoolId", "userId"});
    }
    return false;
}

// platform_activities: what members did that the operator follows; created by the member, read by the
// operator only.
bool platformActivityWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.reachesEverySchool()
        || (r.op == AccessOp::create && s.signedIn() && s.approved && r.incomingText("userId") == s.uid
            && s.actsFor(r.incomingText("schoolId")));
}

// mail/{id}: the cloud mail queue. A member adds mail of their school ("fromUserId" the caller) that is not
// delivered yet; the school's administrators and the operator read it and record its delivery, which is the
// only thing they change.
bool mailPending(const Json *doc)
{
    const Json *delivery = field(doc, "delivery");
    if (!delivery) {
        return true;
    }
    const Json *attempts = field(delivery, "attempts");
    return text(delivery, "state") == QLatin1String("PENDING")
        && (!attempts || (attempts->is_number_integer() && attempts->get<qint64>() == 0));
}

bool mailRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.signedIn() && (!r.stored || operatorReaches(s, r.stored) || adminOf(s, r.storedText("schoolId")));
}

bool mailWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (s.reachesEverySchool()) {
        return true;
    }
    if (!s.signedIn() || !s.approved) {
        return false;
    }
    if (r.op == AccessOp::create) {
        return r.incomingText("fromUserId") == s.uid && s.actsFor(r.incomingText("schoolId"))
            && mailPending(r.incoming);
    }
    if (r.op == AccessOp::update) {
        return adminOf(s, r.storedText("schoolId"))
            && sameFields(r.stored, r.incoming, {"to", "message", "attachments", "schoolId", "tenantId", "fromUserId",
                                                 "ticketId", "type", "createdAt"});
    }
    return false;
}

// notifications/{id}: in-app notifications. One addressed to a user ("userId") is that user's alone: only
// they read, query, change and delete it; the school's administrators may read (never change) the
// addressed notifications of their school, which the school's notification centre lists. One addressed by
// e-mail only ("email", no "userId") is the account's that verified that e-mail. One addressed to neither is a
// notice to its school ("schoolId"): the school's members read it and mark it read.
// Who adds one: a school notice only the school's administrators; an addressed one a member of the
// addressee's school (the addressee's profile is the related document), plus the one crossing that sign-up
// needs: an applicant (with its profile) notifying the administrators of the school it applied to, or the
// operator's accounts; by e-mail alone only the owner of a school signing up (the operator's inbox). A
// "senderId" is always the caller.
bool notificationsIsSchoolNotice(const Json *doc)
{
    return !field(doc, "userId") && !field(doc, "email");
}

bool notificationsIsOwn(const AccessSubject &s, const Json *doc)
{
    if (const Json *user = field(doc, "userId")) {
        return user->is_string() && QString::fromStdString(user->get<std::string>()) == s.uid;
    }
    // By e-mail alone: the account whose identity proved that address with its code.
    return s.emailVerified && !s.email.isEmpty() && text(doc, "email").toLower() == s.email.toLower();
}

bool notificationsRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.reachesEverySchool() || !r.stored || notificationsIsOwn(s, r.stored)) {
        return true;
    }
    const QString school = r.storedText("schoolId");
    if (notificationsIsSchoolNotice(r.stored)) {
        return s.actsFor(school);
    }
    return adminOf(s, school) && field(r.stored, "userId");
}

// A query for the caller's own notifications, or one kept to the caller's school (every returned document
// is then checked on its own).
bool notificationsList(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!r.query || !s.signedIn()) {
        return false;
    }
    if (s.reachesEverySchool()) {
        return true;
    }
    const std::string uid = s.uid.toStdString();
    for (const FieldFilter &filter : r.query->filters()) {
        if (filter.field == QLatin1String("userId") && filter.op == FilterOp::Equal && filter.value.is_string()
            && filter.value.get<std::string>() == uid) {
            return true;
        }
    }
    return filtersOwnSchool()(r);
}

// A member marks a school notice read or archived for themselves only: the update adds or removes the
// caller's own id in "readBy" or "archivedBy" and changes nothing else (no shared "isRead").
bool notificationsOnlyOwnMarks(const AccessRequest &r)
{
    if (!r.stored || !r.incoming || !r.stored->is_object() || !r.incoming->is_object()) {
        return false;
    }
    Json before = *r.stored;
    Json after = *r.incoming;
    const std::string uid = r.subject.uid.toStdString();
    for (const char *list : {"readBy", "archivedBy"}) {
        const Json *changed = field(r.incoming, list);
        const Json *was = field(r.stored, list);
        if (changed && cloud::isTransform(*changed)) {
            const auto kind = cloud::kindOf(*changed);
            const auto elements = changed->find("elements");
            if ((kind != cloud::ValueKind::ArrayUnion && kind != cloud::ValueKind::ArrayRemove)
                || elements == changed->end() || !elements->is_array()) {
                return false;
            }
            for (const Json &entry : *elements) {
                if (!entry.is_string() || entry.get<std::string>() != uid) {
                    return false;
                }
            }
        } else if ((changed ? *changed : Json()) != (was ? *was : Json())) {
            return false;
        }
        before.erase(list);
        after.erase(list);
    }
    return before == after;
}

bool notificationsMayAdd(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    const Json *sender = field(r.incoming, "senderId");
    if (sender && !(sender->is_string() && QString::fromStdString(sender->get<std::string>()) == s.uid)) {
        return false;
    }
    const QString school = r.incomingText("schoolId");
    if (notificationsIsSchoolNotice(r.incoming)) {
        return adminOf(s, school);
    }
    if (!field(r.incoming, "userId")) {
        // Addressed by e-mail only: the operator's inbox from a school owner's sign-up (the caller's own
        // school, not yet approved, whose "ownerUid" is the caller: the related document). No member of a
        // school addresses anyone by e-mail alone: an account of another school would read it.
        return s.hasProfile && !s.approved && s.emailVerified && !school.isEmpty() && school == s.schoolId
            && r.related && text(r.related, "ownerUid") == s.uid;
    }
    // The addressee's profile is the related document.
    if (!r.related) {
        return false;
    }
    const QString addresseeSchool = text(r.related, "schoolId");
    if (s.approved && s.actsFor(school) && addresseeSchool == school) {
        return true;
    }
    if (usersGrantsOperator(r.related)) {
        // The operator's accounts hear from the schools, and from the owner of a school signing up.
        return (s.approved && s.actsFor(school))
            || (s.hasProfile && !s.approved && s.emailVerified && (school.isEmpty() || school == s.schoolId));
    }
    // An applicant notifying the administrators of the school it applied to.
    return s.hasProfile && !s.approved && s.emailVerified
        && s.approvalStatus == QLatin1String("pending_school_approval") && !s.schoolId.isEmpty()
        && school == s.schoolId && addresseeSchool == s.schoolId
        && usersIsSchoolAdministrator(r.related);
}

bool notificationsWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.reachesEverySchool()) {
        return true;
    }
    switch (r.op) {
    case AccessOp::create:
        return notificationsMayAdd(r);
    case AccessOp::update:
        if (!r.stored) {
            return false;
        }
        if (notificationsIsOwn(s, r.stored)) {
            return notificationsIsOwn(s, r.incoming) && sameFields(r.stored, r.incoming, {"userId", "email"});
        }
        return notificationsIsSchoolNotice(r.stored) && s.actsFor(r.storedText("schoolId"))
            && notificationsOnlyOwnMarks(r);
    case AccessOp::remove:
        return r.stored && notificationsIsOwn(s, r.stored);
    default:
        return false;
    }
}

QString notificationsAddressee(const AccessRequest &r)
{
    if (r.op != AccessOp::create) {
        return {};
    }
    const QString user = r.incomingText("userId");
    if (!field(r.incoming, "userId") && field(r.incoming, "email")) {
        // Addressed by e-mail only: the school the caller signs up with.
        const QString school = r.incomingText("schoolId");
        return school.isEmpty() || school.contains(QLatin1Char('/')) ? QString() : QStringLiteral("schools/") + school;
    }
    return user.isEmpty() || user.contains(QLatin1Char('/')) ? QString() : QStringLiteral("users/") + user;
}

// communication_config/{school id}, and "global", the platform-wide configuration: every signed-in account
// reads the global document (push set-up and the fallback of a school without its own); only the operator
// writes it. A school's own configuration (its channels and their credentials) is its administrators'.
bool communicationConfigRead(const AccessRequest &r)
{
    if (r.documentId() == QLatin1String("global")) {
        return r.subject.signedIn();
    }
    // That the school has none of its own (so the global one applies) any member may learn.
    return schoolKeyed(r.stored ? QStringLiteral("admins") : QStringLiteral("members"))(r);
}

bool communicationConfigWrite(const AccessRequest &r)
{
    if (r.documentId() == QLatin1String("global")) {
        // The platform's own: not while the operator works in one school's preview.
        return r.subject.reachesEverySchool();
    }
    return schoolKeyed(QStringLiteral("admins"))(r);
}

// ai_settings/{school id}, and "global" for callers without a school: the school's members read their
// school's assistant settings, its administrators write them; every signed-in account reads the global
// document and only the operator writes it. The documents hold references to keys, never keys.
bool aiSettingsRead(const AccessRequest &r)
{
    if (r.documentId() == QLatin1String("global")) {
        return r.subject.signedIn();
    }
    return schoolKeyed(QStringLiteral("members"))(r);
}

bool aiSettingsWrite(const AccessRequest &r)
{
    if (r.documentId() == QLatin1String("global")) {
        return r.subject.reachesEverySchool();
    }
    return schoolKeyed(QStringLiteral("admins"))(r);
}

// notices/{id} and notice_lifecycle/{notice id}: the school's members read them; its administrators write
// them, and so do the keepers whose workflows publish a notice with its lifecycle (librarian, transport and
// inventory managers). Any member marks a notice read: an update that changes nothing but the caller's own
// entry in "readReceipts".
const QString kNoticeWriters = QStringLiteral("admins librarian transportmanager inventorymanager");

QStringList noticesReceipts(const Json *doc)
{
    QStringList list;
    if (const Json *receipts = field(doc, "readReceipts"); receipts && receipts->is_array()) {
        for (const Json &entry : *receipts) {
            list.append(entry.is_string() ? QString::fromStdString(entry.get<std::string>()) : QStringLiteral("\n"));
        }
    }
    return list;
}

bool noticesOwnReceiptOnly(const AccessRequest &r)
{
    if (r.op != AccessOp::update || !r.stored || !r.incoming || !r.stored->is_object() || !r.incoming->is_object()
        || !schoolMember(QStringLiteral("members"))(r)) {
        return false;
    }
    Json before = *r.stored;
    Json after = *r.incoming;
    before.erase("readReceipts");
    after.erase("readReceipts");
    if (before != after) {
        return false;
    }
    const Json *receipts = field(r.incoming, "readReceipts");
    const std::string uid = r.subject.uid.toStdString();
    if (receipts && cloud::isTransform(*receipts)) {
        // An array union or removal of the caller's own id, and nothing else.
        const auto kind = cloud::kindOf(*receipts);
        const auto elements = receipts->find("elements");
        if (kind != cloud::ValueKind::ArrayUnion && kind != cloud::ValueKind::ArrayRemove) {
            return false;
        }
        if (elements == receipts->end() || !elements->is_array()) {
            return false;
        }
        for (const Json &entry : *elements) {
            if (!entry.is_string() || entry.get<std::string>() != uid) {
                return false;
            }
        }
        return true;
    }
    const QStringList was = noticesReceipts(r.stored);
    const QStringList now = noticesReceipts(r.incoming);
    for (const QString &entry : now) {
        if (!was.contains(entry) && entry != r.subject.uid) {
            return false;
        }
    }
    for (const QString &entry : was) {
        if (!now.contains(entry) && entry != r.subject.uid) {
            return false;
        }
    }
    return true;
}

// message_templates/{id}: a school's templates ("schoolId") are its administrators'; those of no school are
// the platform-wide ("global") set, which only the operator reads and writes.
AccessRule messageTemplatesRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("message_templates"), QStringLiteral("admins"), QStringLiteral("admins"));
    const auto globalOrSchool = [](AccessPredicate school) {
        return [school](const AccessRequest &r) {
            const bool global = (r.stored && text(r.stored, "schoolId").isEmpty())
                || (r.incoming && text(r.incoming, "schoolId").isEmpty());
            return global ? r.subject.reachesEverySchool() : school(r);
        };
    };
    rule.read = globalOrSchool(rule.read);
    rule.write = globalOrSchool(rule.write);
    return rule;
}

// A family (parent, student) reads only the notices meant for it: an audience of everyone ("all" or none),
// of its role ("Parents", "Students & Parents", ...), once published: the notice's lifecycle
// ("notice_lifecycle/<id>", of the same school) says "published", or it has none (a notice from before
// lifecycles). Drafts, notices waiting for approval, scheduled, archived and staff-only notices, and their
// lifecycles, stay with the staff.
bool noticesIsFamily(const AccessSubject &s)
{
    return s.hasAnyRole(QStringLiteral("parent student"));
}

bool noticesAudienceHolds(const QString &audienceText, const AccessSubject &s)
{
    const QString audience = audienceText.trimmed().toLower();
    if (audience.isEmpty() || audience == QLatin1String("all") || audience == s.role) {
        return true;
    }
    return (s.hasRole(QStringLiteral("parent")) && audience.contains(QLatin1String("parent")))
        || (s.hasRole(QStringLiteral("student")) && audience.contains(QLatin1String("student")));
}

bool noticesFamilySees(const AccessSubject &s, const Json *notice, const Json *lifecycle)
{
    const QString school = text(notice, "schoolId");
    if (!notice || !s.approved || school.isEmpty() || !s.actsFor(school)
        || !noticesAudienceHolds(text(notice, "audience"), s)) {
        return false;
    }
    return !lifecycle
        || (text(lifecycle, "schoolId") == school && text(lifecycle, "status") == QLatin1String("published"));
}

// The staff of the school read every notice and lifecycle of it; a family what noticesFamilySees allows.
AccessPredicate noticesStaffRead()
{
    const AccessPredicate members = schoolMember(QStringLiteral("members"));
    return [members](const AccessRequest &r) { return members(r) && !noticesIsFamily(r.subject); };
}

// A staff member's query of its own school reads every notice (and lifecycle) it returns.
AccessPredicate noticesStaffLists()
{
    const AccessPredicate ownSchool = filtersOwnSchool();
    return [ownSchool](const AccessRequest &r) {
        const AccessSubject &s = r.subject;
        return ownSchool(r) && (s.isOperator() || (s.hasAnyRole(QStringLiteral("members")) && !noticesIsFamily(s)));
    };
}

// The other half of a notice for a family's read: the notice's lifecycle, or the lifecycle's notice.
std::function<QString(const AccessRequest &)> noticesOtherHalf(const QString &collection)
{
    return [collection](const AccessRequest &r) -> QString {
        const QString id = r.documentId();
        if (r.isWrite() || !r.stored || !noticesIsFamily(r.subject) || id.isEmpty()) {
            return {};
        }
        return collection + QLatin1Char('/') + id;
    };
}

AccessRule noticesRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("notices"), QStringLiteral("members"), kNoticeWriters);
    const AccessPredicate writers = rule.write;
    const AccessPredicate staff = noticesStaffRead();
    rule.read = [staff](const AccessRequest &r) {
        return staff(r) || (noticesIsFamily(r.subject) && noticesFamilySees(r.subject, r.stored, r.related));
    };
    // A member marks a notice read only when it may read it.
    rule.write = [writers, staff](const AccessRequest &r) {
        return writers(r)
            || (noticesOwnReceiptOnly(r)
                && (staff(r) || noticesFamilySees(r.subject, r.stored, r.related)));
    };
    rule.related = [](const AccessRequest &r) -> QString {
        const QString id = r.documentId();
        if (!r.stored || !noticesIsFamily(r.subject) || id.isEmpty()) {
            return {};
        }
        return QStringLiteral("notice_lifecycle/") + id;
    };
    rule.listsOnlyReadable = noticesStaffLists();
    return rule;
}

AccessRule noticeLifecycleRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("notice_lifecycle"), QStringLiteral("members"), kNoticeWriters);
    const AccessPredicate staff = noticesStaffRead();
    rule.read = [staff](const AccessRequest &r) {
        return staff(r) || (noticesIsFamily(r.subject) && r.related && noticesFamilySees(r.subject, r.related, r.stored));
    };
    rule.related = noticesOtherHalf(QStringLiteral("notices"));
    rule.listsOnlyReadable = noticesStaffLists();
    return rule;
}

// ai_prompts: the records of one school (with "schoolId") and the platform-wide ones (without). Approved
// members read their school's and the platform-wide records; the school's administrators write their
// school's, the operator every one.
bool aiPromptsIsGlobal(const Json *doc)
{
    return text(doc, "schoolId").isEmpty();
}

bool aiPromptsRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!r.stored || aiPromptsIsGlobal(r.stored)) {
        return s.reachesEverySchool() || (s.approved && !s.effectiveSchool().isEmpty());
    }
    return s.actsFor(r.storedText("schoolId"));
}

bool aiPromptsWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (s.reachesEverySchool()) {
        return true;
    }
    const Json *after = r.op == AccessOp::remove ? r.stored : r.incoming;
    if (aiPromptsIsGlobal(after)) {
        return false;
    }
    return adminOf(s, text(after, "schoolId")) && (!r.stored || adminOf(s, r.storedText("schoolId")));
}

// campus_sage_conversations: private to their owner ("userId"); nobody else reads, lists or changes them,
// the operator included. Queries must filter "userId" to the caller.
bool conversationsOwn(const AccessSubject &s, const Json *doc)
{
    return s.signedIn() && !s.uid.isEmpty() && text(doc, "userId") == s.uid;
}

bool conversationsRead(const AccessRequest &r)
{
    return r.stored ? conversationsOwn(r.subject, r.stored) : r.subject.signedIn();
}

bool conversationsList(const AccessRequest &r)
{
    if (!r.query || !r.subject.signedIn()) {
        return false;
    }
    const std::string uid = r.subject.uid.toStdString();
    for (const FieldFilter &filter : r.query->filters()) {
        if (filter.field == QLatin1String("userId") && filter.op == FilterOp::Equal && filter.value.is_string()
            && filter.value.get<std::string>() == uid) {
            return true;
        }
    }
    return false;
}

bool conversationsWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (r.stored && !conversationsOwn(s, r.stored)) {
        return false;
    }
    return r.op == AccessOp::remove ? r.stored != nullptr : conversationsOwn(s, r.incoming);
}

// ai_conversations: the first assistant chat, each user's own conversation in their school ("userId",
// "schoolId"); nobody else reads, lists or changes it, the operator included. Queries filter "userId" to the
// caller and "schoolId" to their school.
bool assistantChatOwn(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    for (const Json *doc : {r.stored, r.incoming}) {
        if (doc && (!conversationsOwn(s, doc) || !s.actsFor(text(doc, "schoolId")))) {
            return false;
        }
    }
    return true;
}

bool assistantChatRead(const AccessRequest &r)
{
    return r.stored ? assistantChatOwn(r) : schoolMember(QStringLiteral("members"))(r);
}

bool assistantChatList(const AccessRequest &r)
{
    return conversationsList(r) && filtersOwnSchool()(r);
}

bool assistantChatWrite(const AccessRequest &r)
{
    if (r.op == AccessOp::remove) {
        return r.stored && assistantChatOwn(r);
    }
    return r.incoming && assistantChatOwn(r);
}

// ai_usage_events: an approved member adds their own events of their school; the school's administrators
// read them; only the operator changes or removes them.
bool usageEventsRead(const AccessRequest &r)
{
    return r.subject.reachesEverySchool() || (r.stored && adminOf(r.subject, r.storedText("schoolId")));
}

bool usageEventsWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (s.reachesEverySchool()) {
        return true;
    }
    return r.op == AccessOp::create && r.incomingText("userId") == s.uid && s.actsFor(r.incomingText("schoolId"));
}

// The general ledger: the school's administrators and accountants keep it; the HR manager and the librarian
// post their own module's entries (payroll runs, library fines), and the shared server's webhook service the
// fee entries of the payments it collects, through the posting service, which reads the
// chart, may create a missing standard account, and keeps one entry per source with a key document in
// "fin_journal_sources". Parents, students and the other roles do not see it.
QString ledgerPosterModule(const AccessSubject &s)
{
    if (s.hasRole(QStringLiteral("hrmanager"))) {
        return QStringLiteral("payroll");
    }
    if (s.hasRole(QStringLiteral("librarian"))) {
        return QStringLiteral("library");
    }
    if (s.hasRole(QString::fromLatin1(AccessSubject::kPaymentWebhookRole))) {
        return QStringLiteral("fees");
    }
    return {};
}

bool ledgerKeeper(const AccessRequest &r)
{
    return schoolMember(QStringLiteral("admins accountant"))(r);
}

bool ledgerPoster(const AccessRequest &r)
{
    return schoolMember(QStringLiteral("hrmanager librarian ") + QString::fromLatin1(AccessSubject::kPaymentWebhookRole))(r);
}

bool ledgerChartRead(const AccessRequest &r)
{
    return ledgerKeeper(r) || ledgerPoster(r);
}

bool ledgerChartWrite(const AccessRequest &r)
{
    if (ledgerKeeper(r)) {
        return true;
    }
    // A standard account of the school that does not exist yet ("<school>_<code>", marked system).
    const Json *system = field(r.incoming, "isSystem");
    return r.op == AccessOp::create && ledgerPoster(r) && system && system->is_boolean() && system->get<bool>()
        && r.documentId() == r.incomingText("schoolId") + QLatin1Char('_') + r.incomingText("code");
}

// Entries and source keys: a poster reaches only those of its own module.
bool ledgerOwnModule(const AccessRequest &r)
{
    const QString module = ledgerPosterModule(r.subject);
    if (module.isEmpty() || !ledgerPoster(r)) {
        return false;
    }
    for (const Json *doc : {r.stored, r.incoming}) {
        if (doc && text(doc, "sourceModule") != module) {
            return false;
        }
    }
    return true;
}

bool ledgerEntryRead(const AccessRequest &r)
{
    return ledgerKeeper(r) || ledgerOwnModule(r);
}

bool ledgerEntryList(const AccessRequest &r)
{
    return filtersOwnSchool()(r)
        && (r.subject.isOperator()
            || r.subject.hasAnyRole(QStringLiteral("admins accountant hrmanager librarian ")
                                    + QString::fromLatin1(AccessSubject::kPaymentWebhookRole)));
}

bool ledgerEntryWrite(const AccessRequest &r)
{
    return ledgerKeeper(r) || (r.op == AccessOp::create && ledgerOwnModule(r));
}

// HR records. The school's administrators and HR manager keep them; the accountant reads employees and
// leave (payroll). A member of the school reads their own employee record and leave requests (the ones
// whose "userId" is theirs) and applies for their own leave, as pending. Leave balances carry no school:
// they follow the employee record of the same id.
bool hrOwnRecord(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn() || !s.approved) {
        return false;
    }
    for (const Json *doc : {r.stored, r.incoming}) {
        if (doc && (text(doc, "userId") != s.uid || !s.actsFor(text(doc, "schoolId")))) {
            return false;
        }
    }
    return r.stored || r.incoming;
}

bool hrPeopleRead(const AccessRequest &r)
{
    return schoolMember(QStringLiteral("admins hrmanager accountant"))(r) || hrOwnRecord(r);
}

// A query kept to the caller's school, or one for the caller's own records ("userId" == the caller).
bool hrPeopleList(const AccessRequest &r)
{
    if (filtersOwnSchool()(r)) {
        return true;
    }
    if (!r.query || !r.subject.signedIn()) {
        return false;
    }
    const std::string uid = r.subject.uid.toStdString();
    for (const FieldFilter &filter : r.query->filters()) {
        if (filter.field == QLatin1String("userId") && filter.op == FilterOp::Equal && filter.value.is_string()
            && filter.value.get<std::string>() == uid) {
            return true;
        }
    }
    return false;
}

bool hrKeeperWrite(const AccessRequest &r)
{
    return schoolMember(QStringLiteral("admins hrmanager"))(r);
}

// A member's own leave application is for the member's HR employee (the related "hr_employees" document of its
// "employeeId"): the one that names the member, or one that names no account and holds the address the
// member's identity proved. The days are charged to that employee's balance and pay.
bool hrLeaveWrite(const AccessRequest &r)
{
    if (hrKeeperWrite(r)) {
        return true;
    }
    const AccessSubject &s = r.subject;
    const bool ownEmployee = r.related && text(r.related, "schoolId") == r.incomingText("schoolId")
        && (text(r.related, "userId") == s.uid
            || (text(r.related, "userId").isEmpty() && s.emailVerified && !s.email.isEmpty()
                && text(r.related, "email").trimmed().toLower() == s.email));
    return r.op == AccessOp::create && hrOwnRecord(r) && r.incomingText("status") == QLatin1String("pending")
        && ownEmployee;
}

QString hrLeaveEmployee(const AccessRequest &r)
{
    if (r.op != AccessOp::create || !r.incoming) {
        return {};
    }
    const QString id = r.incomingText("employeeId");
    return id.isEmpty() || id.contains(QLatin1Char('/')) ? QString() : QStringLiteral("hr_employees/") + id;
}

bool hrBalanceAllows(const AccessRequest &r, const QString &roles, bool own)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.reachesEverySchool()) {
        return true;
    }
    if (!r.related || !s.actsFor(text(r.related, "schoolId"))) {
        return false;
    }
    return s.isOperator() || s.hasAnyRole(roles) || (own && text(r.related, "userId") == s.uid);
}

bool hrBalanceRead(const AccessRequest &r)
{
    return hrBalanceAllows(r, QStringLiteral("admins hrmanager accountant"), true);
}

bool hrBalanceWrite(const AccessRequest &r)
{
    return hrBalanceAllows(r, QStringLiteral("admins hrmanager"), false);
}

QString hrBalanceEmployee(const AccessRequest &r)
{
    const QString id = r.documentId();
    return id.isEmpty() ? QString() : QStringLiteral("hr_employees/") + id;
}

bool hrKeeperRead(const AccessRequest &r)
{
    return schoolMember(QStringLiteral("admins hrmanager"))(r);
}

// Payroll: the holders of the payroll and salary rights (administrators, HR managers, accountants) read
// and write the school's structures, payslips, runs and period locks. An employee also reads the payslips
// and salary records of the HR employee record linked to the user (the related "hr_employees" document).
bool payrollKeeper(const AccessRequest &r)
{
    return schoolMember(QStringLiteral("admins hrmanager accountant"))(r);
}

QString payrollRelatedEmployee(const AccessRequest &r)
{
    if (r.isWrite() || !r.stored || payrollKeeper(r)) {
        return {};
    }
    const QString employeeId = text(r.stored, "employeeId");
    return employeeId.isEmpty() || employeeId.contains(QLatin1Char('/')) ? QString()
                                                                         : QStringLiteral("hr_employees/") + employeeId;
}

bool payrollPayRead(const AccessRequest &r)
{
    if (payrollKeeper(r)) {
        return true;
    }
    const AccessSubject &s = r.subject;
    return s.signedIn() && s.approved && r.stored && r.related && text(r.related, "userId") == s.uid
        && s.actsFor(text(r.stored, "schoolId")) && text(r.related, "schoolId") == text(r.stored, "schoolId");
}

// A leave request is the employee's own as well when its HR employee record ("employeeId", the related document)
// names the caller: the office files leave for the employee, whoever's account was linked to it then.
// A read of a request that does not exist (a member's own application checked before it is written) says
// only that nothing is there: an approved member of a school may make it.
bool hrLeaveRead(const AccessRequest &r)
{
    if (!r.stored && r.op == AccessOp::get) {
        const AccessSubject &s = r.subject;
        return s.signedIn() && (s.reachesEverySchool() || (s.approved && !s.effectiveSchool().isEmpty()));
    }
    return hrPeopleRead(r) || payrollPayRead(r);
}

// The HR employee a leave request is checked against: the one it is filed for when a member applies, the one it
// names when it is read.
QString hrLeaveRelatedEmployee(const AccessRequest &r)
{
    return r.isWrite() ? hrLeaveEmployee(r) : payrollRelatedEmployee(r);
}

// sections/{id}: a section is of the school of its class ("classId", the related "classes" document); a
// write that moves a section to another class is refused (only one class is looked at).
bool sectionsOfSchool(const AccessRequest &r, const QString &roles)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn() || (!s.isOperator() && !s.hasAnyRole(roles))) {
        return false;
    }
    if (!r.stored && !r.incoming) {
        return s.reachesEverySchool() || (s.approved && !s.effectiveSchool().isEmpty());
    }
    if (r.stored && r.incoming && !sameFields(r.stored, r.incoming, {"classId"})) {
        return false;
    }
    return s.reachesEverySchool() || (r.related && s.actsFor(text(r.related, "schoolId")));
}

bool sectionsRead(const AccessRequest &r)
{
    return sectionsOfSchool(r, QStringLiteral("members"));
}

bool sectionsWrite(const AccessRequest &r)
{
    return sectionsOfSchool(r, QStringLiteral("admins"));
}

QString sectionsClass(const AccessRequest &r)
{
    const QString classId = r.incoming ? r.incomingText("classId") : r.storedText("classId");
    return classId.isEmpty() || classId.contains(QLatin1Char('/')) ? QString() : QStringLiteral("classes/") + classId;
}

// homework_submissions/{homeworkId}_{studentId}: a student creates and changes only the submission of their
// own student record (the submission's "studentId" is their uid, or names the student record whose "userId"
// is), under the id of the homework and that record, and never grades it; teachers, class teachers and
// administrators of the school grade submissions, a teacher reading those of the students of their own
// classes; a parent reads the children's, as for marks.
bool submissionsStudentWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn() || !s.approved || !s.hasRole(QStringLiteral("student")) || r.op == AccessOp::remove
        || !r.incoming) {
        return false;
    }
    const QString school = r.incomingText("schoolId");
    const QString student = r.incomingText("studentId");
    if (school.isEmpty() || student.isEmpty() || !s.actsFor(school)
        || r.documentId() != r.incomingText("homeworkId") + QLatin1Char('_') + student) {
        return false;
    }
    if (r.stored && (r.storedText("schoolId") != school || r.storedText("studentId") != student)) {
        return false;
    }
    // The grade and the teacher's part are the teachers'.
    const auto given = [&r](const char *name) {
        const Json *value = field(r.incoming, name);
        return value && !value->is_null() && !(value->is_array() && value->empty());
    };
    if (given("grade") || given("teacherRemarks") || given("teacherAttachments")
        || r.incomingText("status") == QLatin1String("graded")) {
        return false;
    }
    return student == s.uid
        || (r.related && text(r.related, "userId") == s.uid && text(r.related, "schoolId") == school);
}

AccessRule submissionsRule(const QString &teachers)
{
    AccessRule rule = schoolOwned(QStringLiteral("homework_submissions"), teachers, teachers, FamilyLink::studentField,
                                  ClassLink::studentClass);
    const AccessPredicate teachersWrite = rule.write;
    rule.write = [teachersWrite](const AccessRequest &r) { return teachersWrite(r) || submissionsStudentWrite(r); };
    const auto familyRelatedDoc = rule.related;
    rule.related = [familyRelatedDoc](const AccessRequest &r) -> QString {
        if (r.isWrite() && r.incoming && r.subject.hasRole(QStringLiteral("student"))) {
            const QString student = r.incomingText("studentId");
            return student.isEmpty() || student == r.subject.uid || student.contains(QLatin1Char('/'))
                ? QString()
                : QStringLiteral("students/") + student;
        }
        return familyRelatedDoc ? familyRelatedDoc(r) : QString();
    };
    return rule;
}

// schools/{schoolId}/inventory_* and purchase_entries: a school's inventory lies under the school's
// document, so the school is the path's; a document that names another school is refused. Named-list
// entries (units, warehouses) carry no school of their own.
AccessPredicate inventoryUnderSchool(const QString &roles)
{
    return [roles](const AccessRequest &r) {
        const AccessSubject &s = r.subject;
        if (!s.signedIn() || (!s.isOperator() && !s.hasAnyRole(roles))) {
            return false;
        }
        const QString school = r.segment(1);
        if (!s.actsFor(school)) {
            return false;
        }
        for (const Json *doc : {r.stored, r.incoming}) {
            const QString named = text(doc, "schoolId");
            if (doc && !named.isEmpty() && named != school) {
                return false;
            }
        }
        return true;
    };
}

AccessRule inventoryCollection(const char *name, const QString &roles)
{
    const AccessPredicate allowed = inventoryUnderSchool(roles);
    return AccessRule {QStringLiteral("schools/*/") + QLatin1String(name), allowed, allowed, allowed, {}};
}

// Who reads school records, by the screens that show them. A family (parent, student) reads its own
// records besides, through FamilyLink; a teacher reads the students, attendance and marks of the classes
// on their own teacher record only (ClassLink).
const QString kStudentReaders = QStringLiteral("admins teacher classteacher accountant receptionist librarian transportmanager");
const QString kClassWork = QStringLiteral("admins teacher classteacher");
// Attendance also feeds payroll.
const QString kAttendanceReaders = QStringLiteral("admins teacher classteacher hrmanager accountant");
const QString kFeeKeepers = QStringLiteral("admins accountant");
// The shared server's gateway webhooks (`AccessSubject::kPaymentWebhookRole`) act for one school: they read its
// gateway settings, complete its payment transactions and collect them into the ledger (ledger, payment,
// receipt, the day's receipt sequence), with the event in "payment_webhook_events" in the same commit; they
// settle or undo the refunds the gateway reports ("fee_refunds"), and find the parents to tell of a payment
// as the desk does (a parent record is read on the server only, never handed to anyone).
const QString kPaymentWebhook = QString::fromLatin1(AccessSubject::kPaymentWebhookRole);
const QString kFeeCollectors = kFeeKeepers + QLatin1Char(' ') + kPaymentWebhook;
const QString kStaffReaders = QStringLiteral("admins hrmanager accountant receptionist");
// The holders of the library's management right, and the visitor desk.
const QString kLibraryKeepers = QStringLiteral("admins librarian");
const QString kVisitorDesk = QStringLiteral("admins receptionist");
const QString kInventoryKeepers = QStringLiteral("admins inventorymanager");
const QString kTransportKeepers = QStringLiteral("admins transportmanager");

// ai_usage_counters: the school's daily assistant reservations. Any member of the school takes one request
// at a time: creates the day's counter (its id the school and the day) or raises "reserved" by exactly 1
// together with its own count in "byUser" (its uid: the requests it reserved that day), changing nothing
// else; a member's own count stays
// within its share of the school's daily limit (the related "ai_settings", `aiUsageMemberShare`), so no member
// exhausts the school's budget with reservations alone. Only the administrators set it otherwise or remove it.
// The school's daily request limit as its assistant settings store it (200 when unset, as the settings read).
qint64 settingsLimitOf(const Json *settings)
{
    const Json *limit = field(settings, "dailyRequestLimit");
    return limit && limit->is_number() ? qint64(limit->get<double>()) : 200;
}

qint64 aiUsageMemberShare(qint64 limit)
{
    return AccessRules::assistantMemberShare(limit);
}

qint64 aiUsageCounterInt(const Json *doc, const char *name)
{
    const Json *value = field(doc, name);
    return value && value->is_number_integer() ? value->get<qint64>() : -1;
}

qint64 aiUsageOwnCount(const Json *counter, const std::string &uid)
{
    const Json *byUser = field(counter, "byUser");
    if (!byUser) {
        return 0;
    }
    if (!byUser->is_object()) {
        return -1;
    }
    const auto it = byUser->find(uid);
    return it == byUser->end() ? 0 : (it->is_number_integer() ? it->get<qint64>() : -1);
}

// Whether the written counter's id is its school and day ("<schoolId>_<day>", the day a date "yyyy-MM-dd").
bool aiUsageCounterKeyed(const AccessRequest &r)
{
    const QString school = r.incomingText("schoolId");
    const QString day = r.incomingText("day");
    return !school.isEmpty() && QDate::fromString(day, QStringLiteral("yyyy-MM-dd")).isValid()
        && r.documentId() == school + QLatin1Char('_') + day;
}

AccessRule aiUsageCountersRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("ai_usage_counters"), QStringLiteral("members"),
                                  QStringLiteral("admins"));
    const AccessPredicate keepers = rule.write;
    const AccessPredicate members = schoolMember(QStringLiteral("members"));
    rule.write = [keepers, members](const AccessRequest &r) {
        // The counter of a school and day is "<school>_<yyyy-MM-dd>", which the check reads for that school:
        // nobody writes one under another school's or another day's key.
        if (r.op != AccessOp::remove && !aiUsageCounterKeyed(r)) {
            return false;
        }
        if (keepers(r)) {
            return true;
        }
        if (r.op == AccessOp::remove || !members(r) || !r.incoming || !r.incoming->is_object()) {
            return false;
        }
        const std::string uid = r.subject.uid.toStdString();
        const qint64 next = aiUsageCounterInt(r.incoming, "reserved");
        const qint64 before = r.stored ? aiUsageCounterInt(r.stored, "reserved") : 0;
        const qint64 ownBefore = r.stored ? aiUsageOwnCount(r.stored, uid) : 0;
        const qint64 ownNext = aiUsageOwnCount(r.incoming, uid);
        if (before < 0 || ownBefore < 0 || next != before + 1 || ownNext != ownBefore + 1) {
            return false;
        }
        if (ownNext > aiUsageMemberShare(settingsLimitOf(r.related))) {
            return false;
        }
        // Nothing but the two counts changes: the other fields, and every other user's count.
        const Json *byUserAfter = field(r.incoming, "byUser");
        const Json *byUserBefore = field(r.stored, "byUser");
        for (const Json *side : {byUserBefore, byUserAfter}) {
            if (!side || !side->is_object()) {
                continue;
            }
            for (auto it = side->begin(); it != side->end(); ++it) {
                if (it.key() != uid && !sameFields(byUserBefore, byUserAfter, {it.key().c_str()})) {
                    return false;
                }
            }
        }
        if (r.op == AccessOp::create) {
            for (auto it = r.incoming->begin(); it != r.incoming->end(); ++it) {
                if (it.key() != "reserved" && it.key() != "byUser" && it.key() != "schoolId" && it.key() != "day") {
                    return false;
                }
            }
            return true;
        }
        for (const Json *side : {r.stored, r.incoming}) {
            for (auto it = side->begin(); it != side->end(); ++it) {
                if (it.key() != "reserved" && it.key() != "byUser"
                    && !sameFields(r.stored, r.incoming, {it.key().c_str()})) {
                    return false;
                }
            }
        }
        return true;
    };
    // The school's assistant settings, with its daily limit.
    rule.related = [](const AccessRequest &r) {
        const QString school = r.isWrite() ? r.incomingText("schoolId") : QString();
        return school.isEmpty() || school.contains(QLatin1Char('/')) ? QString() : QStringLiteral("ai_settings/") + school;
    };
    return rule;
}

// payment_transactions: the fee keepers' records; once a gateway holds the order ("providerOrderId"), its
// "amount" and "currency" stay as the gateway was asked for, whoever writes.
AccessRule paymentTransactionsRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("payment_transactions"), kFeeCollectors, kFeeCollectors,
                                  FamilyLink::studentField);
    const AccessPredicate writers = rule.write;
    rule.write = [writers](const AccessRequest &r) {
        const bool ordered = !r.storedText("providerOrderId").isEmpty();
        return writers(r) && (!ordered || !r.incoming || sameFields(r.stored, r.incoming, {"amount", "currency"}));
    };
    return rule;
}

// payment_webhook_events: the gateway events the shared server applied (id "<school>_<gateway>_<event id>"),
// created by the webhook service in the commit that applies them and never changed or removed, so that a
// replayed event is refused however late it comes. The fee keepers read them.
AccessRule paymentWebhookEventsRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("payment_webhook_events"), kFeeCollectors, kPaymentWebhook);
    const AccessPredicate writers = rule.write;
    rule.write = [writers](const AccessRequest &r) { return r.op == AccessOp::create && writers(r); };
    return rule;
}

// Examination results. report_cards: written by the holders of examManage (the administrators); the
// administrators read them, teachers those of their own classes; a student reads their own cards and a
// parent their children's, once "Published".
// student_marks: a write whose examination and subject are locked ("exam_marks_locks/<examId>__<subject>"
// of the same school holding "locked" true) is refused, so a mark queued offline for a locked subject is
// refused at upload.
const QString kSchoolStaff = QStringLiteral("admins teacher classteacher accountant librarian receptionist "
                                            "transportmanager inventorymanager hrmanager");

AccessRule reportCardsRule()
{
    // A teacher reads the cards of the classes on their teacher record (the card's "classId").
    AccessRule rule = schoolOwned(QStringLiteral("report_cards"), kClassWork, QStringLiteral("admins"),
                                  FamilyLink::studentField, ClassLink::documentClass);
    const AccessPredicate scoped = rule.read;
    const AccessPredicate classWork = schoolMember(kClassWork);
    rule.read = [scoped, classWork](const AccessRequest &r) {
        return scoped(r) && (classWork(r) || r.storedText("status") == QLatin1String("Published"));
    };
    return rule;
}

// The lock document of the mark being written (the new one; the stored one for a delete).
QString marksLockPath(const AccessRequest &r)
{
    const Json *doc = r.incoming ? r.incoming : r.stored;
    const QString exam = text(doc, "examId");
    const QString subject = text(doc, "subject");
    if (exam.isEmpty() || subject.isEmpty() || exam.contains(QLatin1Char('/')) || subject.contains(QLatin1Char('/'))) {
        return {};
    }
    return QStringLiteral("exam_marks_locks/") + exam + QStringLiteral("__") + subject;
}

AccessRule marksRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("student_marks"), kClassWork, kClassWork, FamilyLink::studentField,
                                  ClassLink::studentClass);
    const AccessPredicate write = rule.write;
    rule.write = [write](const AccessRequest &r) {
        if (!write(r)) {
            return false;
        }
        const Json *doc = r.incoming ? r.incoming : r.stored;
        const Json *locked = field(r.related, "locked");
        return !(r.related && text(r.related, "schoolId") == text(doc, "schoolId") && locked && locked->is_boolean()
                 && locked->get<bool>());
    };
    const auto related = rule.related;
    rule.related = [related](const AccessRequest &r) -> QString {
        if (r.isWrite()) {
            return marksLockPath(r);
        }
        return related ? related(r) : QString();
    };
    return rule;
}

// Attendance: the readers and the families of the students it is about; besides, each member of the school's
// staff reads its own days (a teacher's or staff member's records whose target is the caller's account, or the
// teacher or staff record the caller's profile names while that record names the caller back), as her own
// pages list them. Such a member's query is answered with the records it may read.
// A teacher reads the records of her own classes, and those of the students in her classes now (a student
// moved from another class brings the marks taken there, which her register shows). The attendance of
// teachers and staff (any target but a student) decides pay: the administrators and the HR manager write it,
// nobody else. A teacher writes the records of her own classes' students only: the record's class, before and
// after, is one of hers, a new record is of a student in one of her classes, and a record keeps its person.
const QString kStaffAttendanceWriters = QStringLiteral("admins hrmanager");

bool attendanceIsStudents(const Json *doc)
{
    return text(doc, "targetType") == QLatin1String("student");
}

bool attendanceClassScoped(const AccessSubject &s)
{
    return s.hasAnyRole(QStringLiteral("teacher classteacher")) && !s.reachesEverySchool();
}

// Whether the caller's own teacher record (of the document's school, naming her back) lists that class.
bool attendanceTeacherHasClass(const AccessRequest &r, const Json *doc, const QString &classId)
{
    const Json *own = r.callerRecord;
    const Json *classes = field(own, "assignedClassIds");
    if (!own || classId.isEmpty() || text(own, "userId") != r.subject.uid
        || text(own, "schoolId") != text(doc, "schoolId") || !classes || !classes->is_array()) {
        return false;
    }
    const std::string wanted = classId.toStdString();
    return std::any_of(classes->begin(), classes->end(),
                       [&wanted](const Json &entry) { return entry.is_string() && entry.get<std::string>() == wanted; });
}

// The student record a teacher's request names (`related`), when it is of the document's school.
QString attendanceStudentClass(const AccessRequest &r, const Json *doc)
{
    if (!r.related || text(r.related, "schoolId") != text(doc, "schoolId")) {
        return {};
    }
    return text(r.related, "classId");
}

bool attendanceTeacherWrite(const AccessRequest &r)
{
    const Json *before = r.stored;
    const Json *after = r.incoming;
    if (before && !attendanceTeacherHasClass(r, before, text(before, "classId"))) {
        return false;
    }
    if (!after) {
        return true;
    }
    if (!attendanceTeacherHasClass(r, after, text(after, "classId"))) {
        return false;
    }
    if (before) {
        return sameFields(before, after, {"targetId", "targetType", "schoolId"});
    }
    // A new record: of a student in one of her classes.
    return r.related && text(r.related, "schoolId") == text(after, "schoolId")
        && attendanceTeacherHasClass(r, after, attendanceStudentClass(r, after));
}

// The record of the caller's own that a teacher's ("teacher") or staff member's ("staff") day would name: the
// one the profile names (the uid when it names none); empty for any other kind.
QString attendanceOwnRecordId(const AccessSubject &s, const QString &targetType)
{
    if (targetType == QLatin1String("teacher")) {
        return s.teacherRecordId.isEmpty() ? s.uid : s.teacherRecordId;
    }
    if (targetType == QLatin1String("staff")) {
        return s.staffRecordId.isEmpty() ? s.uid : s.staffRecordId;
    }
    return {};
}

AccessRule attendanceRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("attendance"), kAttendanceReaders, kClassWork,
                                  FamilyLink::studentTarget, ClassLink::documentClass);
    const AccessPredicate staffMember = schoolMember(kSchoolStaff);
    const AccessPredicate classReaders = schoolMember(kClassWork);
    const AccessPredicate read = rule.read;
    rule.read = [read, staffMember, classReaders](const AccessRequest &r) {
        if (read(r)) {
            return true;
        }
        const AccessSubject &s = r.subject;
        if (r.stored && attendanceClassScoped(s) && attendanceIsStudents(r.stored) && classReaders(r)
            && attendanceTeacherHasClass(r, r.stored, attendanceStudentClass(r, r.stored))) {
            return true;
        }
        // A teacher's or staff member's own days: marked under her uid (records an earlier release made), or
        // under the record her profile names while that record names her back (the office marks the record).
        if (!r.stored || !s.approved || s.uid.isEmpty() || !staffMember(r)) {
            return false;
        }
        const QString type = r.storedText("targetType");
        const QString target = r.storedText("targetId");
        if (type != QLatin1String("teacher") && type != QLatin1String("staff")) {
            return false;
        }
        if (target == s.uid) {
            return true;
        }
        const Json *own = r.callerRecord;
        return !target.isEmpty() && target == attendanceOwnRecordId(s, type) && own
            && text(own, "userId") == s.uid && text(own, "schoolId") == r.storedText("schoolId");
    };
    const AccessPredicate list = rule.list;
    const AccessPredicate ownSchool = filtersOwnSchool();
    rule.list = [list, ownSchool, staffMember](const AccessRequest &r) {
        return list(r) || (ownSchool(r) && r.subject.approved && staffMember(r));
    };
    const AccessPredicate classWriters = rule.write;
    const AccessPredicate staffWriters = schoolMember(kStaffAttendanceWriters);
    rule.write = [classWriters, staffWriters](const AccessRequest &r) {
        const bool students = (!r.stored || attendanceIsStudents(r.stored)) && (!r.incoming || attendanceIsStudents(r.incoming));
        if (!students) {
            return staffWriters(r);
        }
        return classWriters(r) && (!attendanceClassScoped(r.subject) || attendanceTeacherWrite(r));
    };
    // A teacher's request names the student record (her reach through the student's class now), a family's
    // its own records; the teacher's own record is read for writes as well.
    const auto family = rule.related;
    rule.related = [family](const AccessRequest &r) -> QString {
        if (attendanceClassScoped(r.subject)) {
            const Json *doc = r.incoming ? r.incoming : r.stored;
            const QString student = text(doc, "targetId");
            if ((r.op == AccessOp::get || r.op == AccessOp::create) && attendanceIsStudents(doc) && !student.isEmpty()
                && !student.contains(QLatin1Char('/'))) {
                return QStringLiteral("students/") + student;
            }
            return {};
        }
        return family ? family(r) : QString();
    };
    const auto ownRecord = rule.callerRecord;
    rule.callerRecord = [ownRecord](const AccessRequest &r) -> QString {
        const AccessSubject &s = r.subject;
        if (!r.isWrite() && r.stored && !attendanceIsStudents(r.stored)) {
            // A teacher's or staff member's day: the caller's own record of that kind, when the day names it.
            const QString type = r.storedText("targetType");
            const QString record = attendanceOwnRecordId(s, type);
            if (record.isEmpty() || record.contains(QLatin1Char('/')) || r.storedText("targetId") != record) {
                return ownRecord ? ownRecord(r) : QString();
            }
            return (type == QLatin1String("teacher") ? QStringLiteral("teachers/") : QStringLiteral("staff/")) + record;
        }
        if (!r.isWrite() || !attendanceClassScoped(s)) {
            return ownRecord ? ownRecord(r) : QString();
        }
        const QString record = s.teacherRecordId.isEmpty() || s.teacherRecordId.contains(QLatin1Char('/'))
            ? s.uid
            : s.teacherRecordId;
        return record.isEmpty() || record.contains(QLatin1Char('/')) ? QString() : QStringLiteral("teachers/") + record;
    };
    return rule;
}

// Tasks and compliance. daily_tasks: the holders of tasksView read (queries kept to the caller's school),
// the holders of tasksManage write; an assignee (the caller's uid in the stored "assigneeIds") who reads tasks
// may change only the progress of a task assigned to them: status, progress, remarks, the timeline entry
// that records it and the completion time. compliance_items and compliance_history: complianceView reads,
// complianceManage writes. The rights follow the roles' default permissions.
const QString kTaskViewers = QStringLiteral("admins teacher classteacher accountant librarian receptionist "
                                            "transportmanager hrmanager");
const QString kTaskManagers = QStringLiteral("admins hrmanager");
const QString kComplianceViewers = QStringLiteral("admins teacher classteacher");
const QString kComplianceManagers = QStringLiteral("admins");

bool taskAssignedTo(const Json *task, const QString &uid)
{
    const Json *assignees = field(task, "assigneeIds");
    const std::string id = uid.toStdString();
    return assignees && assignees->is_array()
        && std::any_of(assignees->begin(), assignees->end(),
                       [&id](const Json &entry) { return entry.is_string() && entry.get<std::string>() == id; });
}

bool taskAssigneeProgress(const AccessRequest &r)
{
    if (r.op != AccessOp::update || !r.stored || !r.incoming || !r.stored->is_object() || !r.incoming->is_object()) {
        return false;
    }
    const AccessSubject &s = r.subject;
    if (!s.approved || !s.hasAnyRole(kTaskViewers) || !s.actsFor(r.storedText("schoolId"))) {
        return false;
    }
    if (!taskAssignedTo(r.stored, s.uid)) {
        return false;
    }
    Json before = *r.stored;
    Json after = *r.incoming;
    for (const char *mutable_ : {"status", "progressPercent", "remarks", "timeline", "completedAt", "updatedAt", "syncRevision"}) {
        before.erase(mutable_);
        after.erase(mutable_);
    }
    return before == after;
}

// The next occurrence of a recurring task that an assignee completes: created in the commit that completes
// the task (stored not completed before it, completed by an earlier write of it and still completed when the
// commit ends), under the one id of that
// task's next occurrence, a copy of the task's standing fields (nothing the assignee could not change on the
// task itself), pending, at no progress, due after the completed one, and nothing else.
bool taskAssigneeNextOccurrence(const AccessRequest &r)
{
    if (r.op != AccessOp::create || !r.incoming || !r.incoming->is_object() || !r.related || !r.related->is_object()
        || !r.relatedStored || !r.relatedStored->is_object()) {
        return false;
    }
    const AccessSubject &s = r.subject;
    const QString parent = r.incomingText("parentTaskId");
    if (!s.approved || !s.hasAnyRole(kTaskViewers) || parent.isEmpty()
        || r.documentId() != recurringTaskNextId(parent) || !s.actsFor(text(r.related, "schoolId"))
        || !taskAssignedTo(r.related, s.uid)) {
        return false;
    }
    const QLatin1String completed("completed");
    if (text(r.related, "status") != completed || text(r.relatedStored, "status") == completed
        || !r.relatedAtEnd || text(r.relatedAtEnd, "status") != completed
        || !sameFields(r.relatedStored, r.related, {"recurrence", "customRecurrenceDays", "dueDate", "assigneeIds"})
        || !sameFields(r.relatedStored, r.relatedAtEnd, {"recurrence", "customRecurrenceDays", "dueDate", "assigneeIds"})) {
        return false;
    }
    const QString recurrence = text(r.related, "recurrence");
    if (recurrence.isEmpty() || recurrence == QLatin1String("none")) {
        return false;
    }
    static const std::initializer_list<const char *> kept {
        "schoolId", "title", "description", "priority", "category", "customCategory", "department", "branchId",
        "assigneeIds", "assigneeNames", "assignToSchool", "recurrence", "customRecurrenceDays", "createdBy",
        "createdByName"};
    static const std::initializer_list<const char *> own {"status", "progressPercent", "remarks", "dueDate",
                                                          "parentTaskId", "archived", "isDemo", "timeline",
                                                          "createdAt", "updatedAt"};
    for (auto it = r.incoming->begin(); it != r.incoming->end(); ++it) {
        const auto named = [&it](const char *name) { return it.key() == name; };
        if (std::none_of(kept.begin(), kept.end(), named) && std::none_of(own.begin(), own.end(), named)) {
            return false;
        }
    }
    // An absent value, null, empty text and an empty list are one "nothing".
    const auto blank = [](const Json *value) {
        return !value || value->is_null() || (value->is_string() && value->get<std::string>().empty())
            || (value->is_array() && value->empty());
    };
    for (const char *name : kept) {
        const Json *before = field(r.related, name);
        const Json *after = field(r.incoming, name);
        if (blank(before) != blank(after) || (!blank(before) && *before != *after)) {
            return false;
        }
    }
    const Json *progress = field(r.incoming, "progressPercent");
    const Json *archived = field(r.incoming, "archived");
    const Json *demo = field(r.incoming, "isDemo");
    const Json *timeline = field(r.incoming, "timeline");
    if (r.incomingText("status") != QLatin1String("pending") || !progress || !progress->is_number() || *progress != 0
        || (archived && *archived != Json(false)) || (demo && *demo != Json(false))
        || !blank(field(r.incoming, "remarks")) || (timeline && (!timeline->is_array() || timeline->size() > 1))) {
        return false;
    }
    const QDateTime previous = QDateTime::fromString(text(r.related, "dueDate"), Qt::ISODateWithMs);
    const QDateTime next = QDateTime::fromString(r.incomingText("dueDate"), Qt::ISODateWithMs);
    return next.isValid() && (!previous.isValid() || next > previous);
}

AccessRule dailyTasksRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("daily_tasks"), kTaskViewers, kTaskManagers);
    const AccessPredicate managers = rule.write;
    rule.write = [managers](const AccessRequest &r) {
        return managers(r) || taskAssigneeProgress(r) || taskAssigneeNextOccurrence(r);
    };
    // A next occurrence is judged against the task it follows.
    rule.related = [](const AccessRequest &r) -> QString {
        if (r.op != AccessOp::create) {
            return {};
        }
        const QString parent = r.incomingText("parentTaskId");
        return parent.isEmpty() || parent.contains(QLatin1Char('/')) ? QString() : QStringLiteral("daily_tasks/") + parent;
    };
    return rule;
}

// documents: the school's members read their school's catalogue; administrators write any entry, a
// member creates entries under their own uid and changes or deletes only those ("uploadedBy"). An entry a member
// files about a student ("ownerId") names a student of the school: a parent's one of the children of the parent
// record the profile names, a student's their own record; the related document is that parent record or student.
QString documentOwnerRelated(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    const QString owner = r.incomingText("ownerId");
    if (!r.isWrite() || !r.incoming || owner.isEmpty() || owner.contains(QLatin1Char('/'))) {
        return {};
    }
    if (s.hasRole(QStringLiteral("parent"))) {
        return s.parentRecordId.isEmpty() || s.parentRecordId.contains(QLatin1Char('/'))
            ? QString()
            : QStringLiteral("parents/") + s.parentRecordId;
    }
    return QStringLiteral("students/") + owner;
}

bool documentOwnerFits(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    const Json *owner = field(r.incoming, "ownerId");
    if (!owner || owner->is_null()) {
        return true;
    }
    const QString student = r.incomingText("ownerId");
    const QString school = r.incomingText("schoolId");
    if (student.isEmpty() || !r.related || text(r.related, "schoolId") != school) {
        return false;
    }
    if (s.hasRole(QStringLiteral("parent"))) {
        const Json *children = field(r.related, "linkedStudentIds");
        return text(r.related, "userId") == s.uid && children && children->is_array()
            && std::find(children->begin(), children->end(), Json(student.toStdString())) != children->end();
    }
    if (s.hasRole(QStringLiteral("student"))) {
        return student == s.uid || text(r.related, "userId") == s.uid;
    }
    return true;
}

bool documentUploaderWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.approved || s.uid.isEmpty()) {
        return false;
    }
    switch (r.op) {
    case AccessOp::create:
        return r.incomingText("uploadedBy") == s.uid && documentOwnerFits(r);
    case AccessOp::update:
        return r.storedText("uploadedBy") == s.uid && r.incomingText("uploadedBy") == s.uid && documentOwnerFits(r);
    case AccessOp::remove:
        return r.storedText("uploadedBy") == s.uid;
    default:
        return false;
    }
}

// communication_queue: the school's outbound messages, sent from its address, numbers and push topics. Only
// the holders of the messages' management (AccessRules::mayManageCommunications) create, change or delete
// an item; a new item names its creator ("createdBy" is the caller), which never changes afterwards, and the
// processor re-checks that creator before each send. Other members reach people through notifications.
AccessRule communicationQueueRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("communication_queue"), QStringLiteral("admins"),
                                  QStringLiteral("admins"));
    rule.write = [](const AccessRequest &r) {
        const AccessSubject &s = r.subject;
        if ((r.stored && !AccessRules::mayManageCommunications(s, r.storedText("schoolId")))
            || (r.incoming && !AccessRules::mayManageCommunications(s, r.incomingText("schoolId")))) {
            return false;
        }
        if (r.op == AccessOp::create) {
            return r.incomingText("createdBy") == s.uid;
        }
        return r.op == AccessOp::remove || sameFields(r.stored, r.incoming, {"createdBy"});
    };
    return rule;
}

// communication_logs: one entry per delivery, written by whoever delivered it. A member of the school creates
// an entry only under its own uid ("createdBy"); the school's administrators change or delete entries.
AccessRule communicationLogsRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("communication_logs"), QStringLiteral("admins"),
                                  QStringLiteral("admins"));
    const AccessPredicate keepers = rule.write;
    const AccessPredicate members = schoolMember(QStringLiteral("members"));
    rule.write = [keepers, members](const AccessRequest &r) {
        if (r.op == AccessOp::create) {
            return r.incomingText("createdBy") == r.subject.uid
                && (members(r) || keepers(r)
                    || (r.subject.reachesEverySchool() && r.incomingText("schoolId").isEmpty()));
        }
        return keepers(r);
    };
    return rule;
}

AccessRule documentsRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("documents"), QStringLiteral("members"), QStringLiteral("admins"));
    const AccessPredicate admins = rule.write;
    const AccessPredicate members = schoolMember(QStringLiteral("members"));
    rule.write = [admins, members](const AccessRequest &r) {
        return admins(r) || (members(r) && documentUploaderWrite(r));
    };
    const auto family = rule.related;
    rule.related = [family](const AccessRequest &r) -> QString {
        if (r.isWrite()) {
            return documentOwnerRelated(r);
        }
        return family ? family(r) : QString();
    };
    return rule;
}

// staff: the staff readers; besides, each member of the school's staff reads her own record (the one whose
// "userId" is her account), which her own pages follow to the days the office marked for it.
AccessRule staffRule()
{
    AccessRule rule = schoolOwned(QStringLiteral("staff"), kStaffReaders, QStringLiteral("admins hrmanager"));
    const AccessPredicate read = rule.read;
    const AccessPredicate staffMember = schoolMember(kSchoolStaff);
    rule.read = [read, staffMember](const AccessRequest &r) {
        return read(r)
            || (r.stored && r.subject.approved && !r.subject.uid.isEmpty() && staffMember(r)
                && r.storedText("userId") == r.subject.uid);
    };
    return rule;
}

// The teachers' own records (date of birth, address, contacts) are read by the school's staff; families read
// the public directory ("teacher_directory": name, subjects, classes), written with every teacher write.
const QString kTeacherRecordReaders = QStringLiteral("admins teacher classteacher accountant librarian receptionist "
                                                     "transportmanager inventorymanager hrmanager");

std::vector<AccessRule> collectionRules()
{
    using enum FamilyLink;
    const QString admins = QStringLiteral("admins");
    const QString members = QStringLiteral("members");
    return {
        // collection                    read               list (query)        write            related
        {QStringLiteral("users"),        usersRead,         usersList,          usersWrite,      usersRelated},
        {QStringLiteral("users/*/tokens"), usersOwnChild,   usersOwnChild,      usersOwnChild,   {}},
        {QStringLiteral("user_approvals"), approvalsRead,   {},                 approvalsWrite,  {}},
        {QStringLiteral("schools"),      schoolsRead,       {},                 schoolsWrite,    schoolsRelated},
        {QStringLiteral("saas_tenants"), tenantsRead,       {},                 tenantsWrite,    tenantsSchool},
        {QStringLiteral("school_codes"), signedIn(),        operatorOnly(),     schoolCodesWrite, schoolCodesSchool},
        // What a lifecycle block took from each user of a tenant ("saas_tenants/<tenant>/lifecycle_holds/<uid>"):
        // written and read by the operator alone, and the only record a reactivation gives approvals back from.
        {QStringLiteral("saas_tenants/*/lifecycle_holds"), operatorOnly(), operatorOnly(), operatorOnly(), {}},
        {QStringLiteral("school_directory"), anyone(),      anyone(),           operatorOnly(),  {}},
        {QStringLiteral("saas_branches"), tenantRecordRead, {},                 operatorOnly(),  {}},
        {QStringLiteral("saas_branding"), tenantRecordRead, {},                 operatorOnly(),  {}},
        {QStringLiteral("saas_domains"), tenantRecordRead,  {},                 operatorOnly(),  {}},
        {QStringLiteral("saas_usage_events"), tenantRecordRead, {},             operatorOnly(),  {}},
        {QStringLiteral("audit_logs"),   auditRead,         auditList,          auditWrite,      {}},
        {QStringLiteral("chatRooms"),    chatRoomRead,      {},                 chatRoomWrite,   chatRoomPeer},
        {QStringLiteral("chatRooms/*/messages"), chatMessageAccess, {},         chatMessageAccess, chatMessageRoom},
        {QStringLiteral("notifications"), notificationsRead, notificationsList, notificationsWrite, notificationsAddressee},
        // Helpdesk, support and the cloud mail queue.
        {QStringLiteral("helpdesk_complaints"), deskEntryRead, filtersOwnSchool(), deskEntryWrite, {}},
        {QStringLiteral("helpdesk_suggestions"), deskEntryRead, filtersOwnSchool(), deskEntryWrite, {}},
        {QStringLiteral("helpdesk_service_requests"), deskEntryRead, filtersOwnSchool(), deskEntryWrite, {}},
        {QStringLiteral("support_tickets"), deskEntryRead, filtersOwnSchool(), deskEntryWrite, {}},
        {QStringLiteral("platform_activities"), operatorOnly(), operatorOnly(), platformActivityWrite, {}},
        {QStringLiteral("mail"),         mailRead,          filtersOwnSchool(), mailWrite,       {}},
        schoolOwned(QStringLiteral("faqs"), members, admins),

        {QStringLiteral("communication_config"), communicationConfigRead, {}, communicationConfigWrite, {}},
        {QStringLiteral("fin_accounts"), ledgerChartRead,   ledgerEntryList,    ledgerChartWrite, {}},
        {QStringLiteral("fin_journal_entries"), ledgerEntryRead, ledgerEntryList, ledgerEntryWrite, {}},
        {QStringLiteral("fin_journal_sources"), ledgerEntryRead, ledgerEntryList, ledgerEntryWrite, {}},
        // Balances are written by the ledger's keepers only; a poster's entries reach them at the keepers' catch-up.
        {QStringLiteral("fin_account_balances"), ledgerChartRead, ledgerEntryList, ledgerKeeper, {}},
        {QStringLiteral("hr_employees"), hrPeopleRead,      hrPeopleList,       hrKeeperWrite,   {}},
        {QStringLiteral("hr_leave_requests"), hrLeaveRead,  hrPeopleList,       hrLeaveWrite,    hrLeaveRelatedEmployee},
        {QStringLiteral("hr_leave_balances"), hrBalanceRead, operatorOnly(),    hrBalanceWrite,  hrBalanceEmployee},
        {QStringLiteral("hr_documents"), hrKeeperRead,      filtersOwnSchool(), hrKeeperWrite,   {}},
        {QStringLiteral("hr_crm_leads"), hrKeeperRead,      filtersOwnSchool(), hrKeeperWrite,   {}},
        {QStringLiteral("hr_performance_reviews"), hrKeeperRead, filtersOwnSchool(), hrKeeperWrite, {}},
        {QStringLiteral("hr_job_openings"), hrKeeperRead,   filtersOwnSchool(), hrKeeperWrite,   {}},
        {QStringLiteral("hr_applications"), hrKeeperRead,   filtersOwnSchool(), hrKeeperWrite,   {}},
        {QStringLiteral("hr_salary_structures"), payrollKeeper, filtersOwnSchool(), payrollKeeper, {}},
        {QStringLiteral("hr_payslips"),  payrollPayRead,    filtersOwnSchool(), payrollKeeper,   payrollRelatedEmployee},
        {QStringLiteral("hr_payroll_runs"), payrollKeeper,  filtersOwnSchool(), payrollKeeper,   {}},
        {QStringLiteral("hr_payroll_locks"), payrollKeeper, operatorOnly(),     payrollKeeper,   {}},
        {QStringLiteral("salary_records"), payrollPayRead,  filtersOwnSchool(), payrollKeeper,   payrollRelatedEmployee},
        // Tenancy: the assistant settings of a school (or "global"); provisioning's records of the operator.
        {QStringLiteral("ai_settings"),  aiSettingsRead,    {},                 aiSettingsWrite, {}},
        // The assistant: prompt records, private conversations, usage events and the daily request counters.
        {QStringLiteral("ai_prompts"),   aiPromptsRead,     signedIn(),         aiPromptsWrite,  {}},
        {QStringLiteral("campus_sage_conversations"), conversationsRead, conversationsList, conversationsWrite, {}},
        {QStringLiteral("ai_usage_events"), usageEventsRead, filtersOwnSchool(), usageEventsWrite, {}},
        aiUsageCountersRule(),
        // The first assistant chat: each user's own conversation, read and appended to by its owner alone.
        {QStringLiteral("ai_conversations"), assistantChatRead, assistantChatList, assistantChatWrite, {}},
        {QStringLiteral("saas_tenant_bootstrap"), operatorOnly(), operatorOnly(), operatorOnly(), {}},
        {QStringLiteral("saas_onboarding"), operatorOnly(), operatorOnly(),     operatorOnly(),  {}},

        // School-owned data:  collection                      readers          writers          family
        schoolDocument(QStringLiteral("school_profile"),         members,         admins),
        schoolOwned(QStringLiteral("settings"),                  members,         admins),
        schoolOwned(QStringLiteral("students"),                  kStudentReaders, admins,          studentRecord,
                    ClassLink::documentClass),
        // Medical notes, siblings and status changes: the administrators, and teachers for the students of
        // their own classes.
        schoolOwned(QStringLiteral("student_profile_extensions"), kClassWork,     admins,          none,
                    ClassLink::studentClass),
        schoolOwned(QStringLiteral("student_status_history"),    kClassWork,      admins,          none,
                    ClassLink::studentClass),
        schoolOwned(QStringLiteral("student_transfers"),         admins,          admins),
        schoolOwned(QStringLiteral("student_promotion_runs"),    admins,          admins),
        schoolOwned(QStringLiteral("parents"),                   kFeeCollectors,  admins,          parentRecord),
        schoolOwned(QStringLiteral("teachers"),                  kTeacherRecordReaders, admins),
        schoolOwned(QStringLiteral("teacher_directory"),         members,         admins),
        schoolOwned(QStringLiteral("teacher_assignments"),       members,         admins),
        schoolOwned(QStringLiteral("substitute_assignments"),    members,         admins),
        staffRule(),
        attendanceRule(),
        marksRule(),
        schoolOwned(QStringLiteral("homeworks"),                 members,         kClassWork),
        schoolOwned(QStringLiteral("examinations"),              members,         admins),
        schoolOwned(QStringLiteral("exam_schedules"),            members,         admins),
        reportCardsRule(),
        schoolOwned(QStringLiteral("exam_marks_locks"),          members,         admins),
        schoolOwned(QStringLiteral("result_processing_claims"),  admins,          admins),
        submissionsRule(kClassWork),
        schoolOwned(QStringLiteral("fee_structures"),            members,         kFeeKeepers),
        schoolOwned(QStringLiteral("fee_ledgers"),               kFeeCollectors,  kFeeCollectors,  studentField),
        schoolOwned(QStringLiteral("fee_payments"),              kFeeCollectors,  kFeeCollectors,  studentField),
        // The fee desk's receipts, day sequences, concessions and late-fee charges; online payments.
        schoolOwned(QStringLiteral("fee_receipts"),              kFeeCollectors,  kFeeCollectors,  studentField),
        schoolOwned(QStringLiteral("fee_receipt_sequences"),     kFeeCollectors,  kFeeCollectors),
        schoolOwned(QStringLiteral("fee_concessions"),           kFeeKeepers,     kFeeKeepers,     studentField),
        schoolOwned(QStringLiteral("fee_late_fees"),             kFeeKeepers,     kFeeKeepers,     studentField),
        // Refunds of collected payments: the reversal of each, with its refund note.
        schoolOwned(QStringLiteral("fee_refunds"),               kFeeCollectors,  kFeeCollectors,  studentField),
        paymentTransactionsRule(),
        paymentWebhookEventsRule(),
        // The gateway settings hold references to secrets, never a secret: the fee desk reads them to take
        // orders, the webhook service to find the school's webhook secret.
        schoolDocument(QStringLiteral("payment_config"),         kFeeCollectors,  admins),
        schoolOwned(QStringLiteral("academic_years"),            members,         admins),
        schoolOwned(QStringLiteral("academic_session_state"),    members,         admins),
        schoolOwned(QStringLiteral("classes"),                   members,         admins),
        schoolOwned(QStringLiteral("subjects"),                  members,         admins),
        schoolOwned(QStringLiteral("terms"),                     members,         admins),
        schoolOwned(QStringLiteral("exams"),                     members,         admins),
        schoolOwned(QStringLiteral("events"),                    members,         admins),
        schoolOwned(QStringLiteral("academic_events"),           members,         admins),
        schoolOwned(QStringLiteral("timetable_periods"),         members,         admins),
        schoolOwned(QStringLiteral("entity_custom_fields"),      members,         admins),
        schoolOwned(QStringLiteral("student_custom_fields"),     members,         admins),
        schoolOwned(QStringLiteral("import_history"),            admins,          admins),
        schoolOwned(QStringLiteral("admissions"),                QStringLiteral("admins receptionist"), QStringLiteral("admins receptionist")),
        schoolOwned(QStringLiteral("admission_history"),         QStringLiteral("admins receptionist"), QStringLiteral("admins receptionist")),
        communicationLogsRule(),
        communicationQueueRule(),
        noticesRule(),
        noticeLifecycleRule(),
        // Templates of a school, and those without a school ("global"), which only the operator writes.
        messageTemplatesRule(),
        schoolOwned(QStringLiteral("communication_campaigns"),   admins,          admins),
        schoolOwned(QStringLiteral("hr_departments"),            members,         QStringLiteral("admins hrmanager")),
        schoolOwned(QStringLiteral("hr_designations"),           members,         QStringLiteral("admins hrmanager")),
        schoolOwned(QStringLiteral("hr_holidays"),               members,         QStringLiteral("admins hrmanager")),
        schoolDocument(QStringLiteral("school_settings"),        members,         admins),
        schoolOwned(QStringLiteral("saas_role_templates"),       members,         admins),
        // Summaries of generated reports, listed on the reports screens.
        schoolOwned(QStringLiteral("reports"),                   members,         admins),
        // The library: the catalogue for every member; loans, renewals, reservations and the members' open
        // loans for its keepers, and a family reads the loans and reservations whose member is its own.
        schoolOwned(QStringLiteral("library_books"),             members,         kLibraryKeepers),
        schoolOwned(QStringLiteral("library_transactions"),      kLibraryKeepers, kLibraryKeepers, memberField),
        schoolOwned(QStringLiteral("library_renewals"),          kLibraryKeepers, kLibraryKeepers),
        schoolOwned(QStringLiteral("library_reservations"),      kLibraryKeepers, kLibraryKeepers, memberField),
        schoolOwned(QStringLiteral("library_member_loans"),      kLibraryKeepers, kLibraryKeepers),
        // The visitor desk's registers.
        schoolOwned(QStringLiteral("visitor_entries"),           kVisitorDesk,    kVisitorDesk),
        schoolOwned(QStringLiteral("visitor_gatepasses"),        kVisitorDesk,    kVisitorDesk),
        schoolOwned(QStringLiteral("visitor_staffexits"),        kVisitorDesk,    kVisitorDesk),
        // Inventory (members with the inventory view read, the inventory manager and administrators write)
        // and transport (a family reads its own child's assignments and their history).
        inventoryCollection("inventory_items",                   kInventoryKeepers),
        inventoryCollection("inventory_categories",              kInventoryKeepers),
        inventoryCollection("inventory_vendors",                 kInventoryKeepers),
        inventoryCollection("inventory_transactions",            kInventoryKeepers),
        inventoryCollection("inventory_units",                   kInventoryKeepers),
        inventoryCollection("inventory_warehouses",              kInventoryKeepers),
        inventoryCollection("purchase_entries",                  kInventoryKeepers),
        schoolOwned(QStringLiteral("inventory_fixed_assets"),    kInventoryKeepers, kInventoryKeepers),
        schoolOwned(QStringLiteral("transport_routes"),          members,         kTransportKeepers),
        schoolOwned(QStringLiteral("transport_vehicles"),        members,         kTransportKeepers),
        // A driver's licence, address and emergency contact are the transport keepers'; every member reads the
        // public projection (name, mobile, photo, status).
        schoolOwned(QStringLiteral("transport_drivers"),         kTransportKeepers, kTransportKeepers),
        schoolOwned(QStringLiteral("transport_driver_profiles"), members,         kTransportKeepers),
        schoolOwned(QStringLiteral("transport_assignments"),     kTransportKeepers, kTransportKeepers, studentField),
        schoolOwned(QStringLiteral("transport_assignment_history"), kTransportKeepers, kTransportKeepers, studentField),
        schoolOwned(QStringLiteral("transport_trip_logs"),       kTransportKeepers, kTransportKeepers),
        // The facilities overview: hostel rooms for the transport and hostel keepers, the visitor log (its exit
        // times) for the visitor desk.
        schoolOwned(QStringLiteral("hostel_rooms"),              kTransportKeepers, admins),
        schoolOwned(QStringLiteral("visitor_logs"),              kVisitorDesk,    kVisitorDesk),
        // Dashboard statistics and activity feeds: the platform's for the operator; a school's statistics for its
        // members to read, written by the statistics service as the caller (the operator or the school's
        // administrators); its activities for its administrators, created with the audit trail.
        {QStringLiteral("platform_stats"), operatorOnly(),  operatorOnly(),     operatorOnly(),  {}},
        {QStringLiteral("platform_activities"), operatorOnly(), operatorOnly(), operatorOnly(),  {}},
        schoolDocument(QStringLiteral("school_stats"),           members,         admins),
        activitiesRule(),
        // Sections carry no school: they belong to the school of their class (the related document).
        {QStringLiteral("sections"),     sectionsRead,      {},                 sectionsWrite,   sectionsClass},
        // The simple income and expense records kept beside the ledger: the school's money keepers.
        schoolOwned(QStringLiteral("accounting_transactions"),   QStringLiteral("admins accountant"),
                    QStringLiteral("admins accountant")),
        // Tasks and compliance.
        dailyTasksRule(),
        schoolOwned(QStringLiteral("compliance_items"),          kComplianceViewers, kComplianceManagers),
        schoolOwned(QStringLiteral("compliance_history"),        kComplianceViewers, kComplianceManagers),
        // The school's document catalogue.
        documentsRule(),
        // The links the first start after an upgrade left to the school's administrators to keep or undo.
        schoolOwned(QStringLiteral("link_reviews"),              QStringLiteral("admins"), QStringLiteral("admins")),
    };
}

// Files decided through the record they belong to. The operator and the school's administrators pass (they
// keep every record of their school); anyone else only as the record's own rule decides on the record as it is
// stored: reading a file as reading its record, writing one as writing its record unchanged. A rule that needs
// more than the record (a family's link, a teacher's classes) refuses, and so does a record that is missing,
// unreadable, or of another school.
bool fileThroughRecord(const StorageRequest &r, const QString &recordPath)
{
    if (!r.recordRead || !r.record || recordPath.isEmpty()
        || text(r.record, "schoolId") != r.path.section(QLatin1Char('/'), 1, 1)) {
        return false;
    }
    const AccessRule *rule = AccessRules::standard().find(recordPath);
    if (!rule) {
        return false;
    }
    AccessRequest request;
    request.op = r.write ? AccessOp::update : AccessOp::get;
    request.path = recordPath;
    request.subject = r.subject;
    request.stored = r.record;
    request.incoming = r.write ? r.record : nullptr;
    const AccessPredicate &decide = r.write ? rule->write : rule->read;
    return decide && decide(request);
}

bool fileKeeper(const StorageRequest &r)
{
    return r.subject.isOperator() || r.subject.hasAnyRole(QStringLiteral("admins"));
}

// "attachments/<school>/<entity type>/<record id>/<name>": the files of a record (a fee payment's receipt, a
// student's report); the record is "<entity type>/<id>", or "<entity type>s/<id>" when the table has no rule of
// the entity type's own name ("fee_payment": "fee_payments").
QString attachmentRecord(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() < 5 || segments[2].isEmpty() || segments[3].isEmpty()) {
        return {};
    }
    const QString &type = segments[2];
    const QString collection = AccessRules::standard().find(type + QStringLiteral("/x")) ? type : type + QLatin1Char('s');
    return collection + QLatin1Char('/') + segments[3];
}

bool attachmentDecide(const StorageRequest &r)
{
    return fileKeeper(r) || fileThroughRecord(r, attachmentRecord(r.path));
}

// "homework_attachments/<school>/<homework id>/<name>": a homework's files, read by whoever reads the homework
// and written by the teacher who set it (its "teacherId") or, before the homework is first saved, by the
// teachers who may set one (the homework's own rule then decides its creation). Files stored before their path
// named the homework ("homework_attachments/<school>/<name>") stay readable by the school's members.
QString homeworkFileRecord(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    return segments.size() < 4 || segments[2].isEmpty() ? QString() : QStringLiteral("homeworks/") + segments[2];
}

bool homeworkFileDecide(const StorageRequest &r)
{
    if (fileKeeper(r)) {
        return true;
    }
    const QString record = homeworkFileRecord(r.path);
    if (record.isEmpty()) {
        return !r.write;
    }
    if (r.recordRead && !r.record) {
        return r.subject.hasAnyRole(kClassWork);
    }
    if (r.write) {
        return r.recordRead && text(r.record, "teacherId") == r.subject.uid && !r.subject.uid.isEmpty()
            && text(r.record, "schoolId") == r.path.section(QLatin1Char('/'), 1, 1);
    }
    return fileThroughRecord(r, record);
}

// "homework_submissions/<school>/<uploader uid>/<homework id>/<name>": a student's files of their submission
// of that homework, written only by the uploader into their own folder; read by the uploader, the school's
// administrators and the teacher who set the homework. Files stored before their path named the homework
// ("homework_submissions/<school>/<uid>/<name>") are read by the uploader and the administrators.
QString submissionFileRecord(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    return segments.size() < 5 || segments[3].isEmpty() ? QString() : QStringLiteral("homeworks/") + segments[3];
}

bool submissionFileDecide(const StorageRequest &r)
{
    const QString owner = r.path.section(QLatin1Char('/'), 2, 2);
    const bool own = !r.subject.uid.isEmpty() && owner == r.subject.uid && r.path.count(QLatin1Char('/')) >= 3;
    if (own || (r.subject.isOperator() && !r.write)) {
        return true;
    }
    if (r.write) {
        return r.subject.isOperator();
    }
    if (r.subject.hasAnyRole(QStringLiteral("admins"))) {
        return true;
    }
    return r.subject.hasAnyRole(kClassWork) && r.recordRead && r.record && !r.subject.uid.isEmpty()
        && text(r.record, "teacherId") == r.subject.uid
        && text(r.record, "schoolId") == r.path.section(QLatin1Char('/'), 1, 1);
}

// "documents/<school>/<entry id>/<name>": a catalogued file is written and deleted as its "documents" entry is:
// by the school's administrators, or by the member who uploaded it (the entry's "uploadedBy"). A file whose
// entry does not exist yet is the upload of a new entry (the entry's rule then requires the caller as its
// uploader); an entry that cannot be read decides nothing for a member.
QString documentFileEntry(const QString &path)
{
    const QString id = path.section(QLatin1Char('/'), 2, 2);
    return id.isEmpty() ? QString() : QStringLiteral("documents/") + id;
}

bool documentFileDecide(const StorageRequest &r)
{
    if (!r.write || r.subject.isOperator() || r.subject.hasAnyRole(QStringLiteral("admins"))) {
        return true;
    }
    if (!r.recordRead || r.path.count(QLatin1Char('/')) < 3) {
        return false;
    }
    if (!r.record) {
        return true;
    }
    return text(r.record, "uploadedBy") == r.subject.uid && !r.subject.uid.isEmpty()
        && text(r.record, "schoolId") == r.path.section(QLatin1Char('/'), 1, 1);
}

std::vector<StorageRule> storageRules()
{
    return {
        // area                                   readers                             writers
        // A record's files ("attachments/<school id>/<entity type>/<record id>/<name>"), decided through it.
        {QStringLiteral("attachments"),          QStringLiteral("members"),          QStringLiteral("members"),
         attachmentRecord,                        attachmentDecide},
        {QStringLiteral("hr"),                   QStringLiteral("admins hrmanager"), QStringLiteral("admins hrmanager")},
        // A homework's files ("homework_attachments/<school id>/<homework id>/<name>").
        {QStringLiteral("homework_attachments"), QStringLiteral("members"),          QStringLiteral("admins teacher classteacher"),
         homeworkFileRecord,                      homeworkFileDecide},
        // A student's files of a submission ("homework_submissions/<school id>/<uid>/<homework id>/<name>").
        {QStringLiteral("homework_submissions"), QStringLiteral("members"),          QStringLiteral("members"),
         submissionFileRecord,                    submissionFileDecide},
        // Compliance evidence ("schools/<school id>/compliance/<item>/v<n>/<name>") before the rest of "schools".
        {QStringLiteral("schools/*/compliance"), kComplianceViewers,                 kComplianceManagers},
        {QStringLiteral("schools"),              QStringLiteral("members"),          QStringLiteral("admins")},
        // Catalogued documents ("documents/<school id>/<entry>/<safe name>").
        {QStringLiteral("documents"),            QStringLiteral("members"),          QStringLiteral("members"),
         documentFileEntry,                       documentFileDecide},
    };
}

} // namespace

QString recurringTaskNextId(const QString &taskId)
{
    return QStringLiteral("next_")
        + QString::fromLatin1(QCryptographicHash::hash(taskId.toUtf8(), QCryptographicHash::Sha1).toHex().left(24));
}

} // namespace veltra::platform::rules

namespace veltra::platform {

const AccessRules &AccessRules::standard()
{
    static const AccessRules table(rules::collectionRules(), rules::storageRules());
    return table;
}

} // namespace veltra::platform
