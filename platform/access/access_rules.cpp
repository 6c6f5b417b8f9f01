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

#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::platform::rules {

namespace {

// ---------------------------------------------------------------------------------------------------------
// users/{uid}: a user reads and writes their own document, except the fields below, which only that
// school's administrators (never making anyone an operator) or the operator change; "isActive" and
// "isDeleted" mirror what an administrator did to the account. Sign-up creates the
// caller's own document unapproved; the owner of a school that the operator has activated approves
// their own pending document once.
const std::initializer_list<const char *> kProtectedUserFields {
    "role", "approved", "approvalStatus", "schoolId", "tenantId", "mustChangePassword", "permissions", "isActive",
    "isDeleted"};

bool usersGrantsOperator(const Json *doc)
{
    const QString role = text(doc, "role").toLower().remove(QLatin1Char('_'));
    if (role == QLatin1String("superadmin")) {
        return true;
    }
    if (const Json *permissions = field(doc, "permissions"); permissions && permissions->is_array()) {
        for (const Json &entry : *permissions) {
            if (entry.is_string() && entry.get<std::string>() == "platformManage") {
                return true;
            }
        }
    }
    return false;
}

// A school administrator's profile: the roles that leave notices go to.
bool usersIsSchoolAdministrator(const Json *doc)
{
    const QString role = text(doc, "role").toLower().remove(QLatin1Char('_'));
    return role == QLatin1String("schooladmin") || role == QLatin1String("principal")
        || role == QLatin1String("viceprincipal") || role == QLatin1String("superadmin");
}

bool usersIsUnapprovedSignup(const Json *doc)
{
    const Json *approved = field(doc, "approved");
    const QString status = text(doc, "approvalStatus");
    const Json *mustChange = field(doc, "mustChangePassword");
    return approved && approved->is_boolean() && !approved->get<bool>()
        && (status == QLatin1String("pending_tenant") || status == QLatin1String("pending_school_approval"))
        && !usersGrantsOperator(doc) && !field(doc, "permissions")
        && (!mustChange || (mustChange->is_boolean() && !mustChange->get<bool>()));
}

// The owner of a school the operator has activated, approving their own pending document.
bool usersIsOwnerHeal(const AccessRequest &r)
{
    const QString role = r.storedText("role").toLower();
    if (r.storedText("approvalStatus") != QLatin1String("pending_tenant")
        || !(role == QLatin1String("schooladmin") || role == QLatin1String("campusadmin")
             || role == QLatin1String("principal"))) {
        return false;
    }
    if (!sameFields(r.stored, r.incoming,
                    {"role", "schoolId", "permissions", "mustChangePassword", "isActive", "isDeleted"})) {
        return false;
    }
    const Json *approved = field(r.incoming, "approved");
    const Json *active = field(r.related, "active");
    return approved && approved->is_boolean() && approved->get<bool>()
        && r.incomingText("approvalStatus") == QLatin1String("approved") && active && active->is_boolean()
        && active->get<bool>() && text(r.related, "ownerUid") == r.subject.uid
        && (r.incomingText("tenantId") == r.storedText("tenantId")
            || r.incomingText("tenantId") == text(r.related, "tenantId"));
}

// An applicant waiting for approval finds who decides on it, so that the sign-up notices reach them: the
// administrators of the school it applied to, or, for a school owner, the operator's accounts.
bool usersIsDeciderOfApplicant(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.hasProfile || s.approved || !r.stored) {
        return false;
    }
    if (s.approvalStatus == QLatin1String("pending_school_approval")) {
        const QString role = r.storedText("role").toLower();
        const bool admin = role == QLatin1String("schooladmin") || role == QLatin1String("campusadmin")
            || role == QLatin1String("principal") || role == QLatin1String("viceprincipal");
        return admin && !s.schoolId.isEmpty() && r.storedText("schoolId") == s.schoolId;
    }
    if (s.approvalStatus == QLatin1String("pending_tenant")) {
        return usersGrantsOperator(r.stored);
    }
    return false;
}

bool usersRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (r.documentId() == s.uid || s.isOperator()) {
        return true;
    }
    if (!r.stored) {
        return s.isSchoolAdmin();
    }
    // A profile kept under the caller's own e-mail (sign-in looks one up by e-mail).
    if (!s.email.isEmpty() && r.storedText("email").toLower() == s.email) {
        return true;
    }
    // The school's staff find its administrators (a new leave request notifies them).
    if (usersIsSchoolAdministrator(r.stored) && s.actsFor(r.storedText("schoolId"))
        && !s.hasAnyRole(QStringLiteral("parent student"))) {
        return true;
    }
    if (usersIsDeciderOfApplicant(r)) {
        return true;
    }
    return s.isSchoolAdmin() && s.actsFor(r.storedText("schoolId"));
}

bool usersWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.isOperator()) {
        return true;
    }
    const bool own = r.documentId() == s.uid;
    if (r.op == AccessOp::remove) {
        // A sign-up that failed half-way removes the unapproved document it had just written.
        if (own) {
            return r.stored && usersIsUnapprovedSignup(r.stored);
        }
        return r.stored && s.isSchoolAdmin() && s.actsFor(r.storedText("schoolId"))
            && !usersGrantsOperator(r.stored);
    }
    if (own) {
        if (r.stored && sameFields(r.stored, r.incoming, kProtectedUserFields)) {
            return true;
        }
        if (!r.stored) {
            return usersIsUnapprovedSignup(r.incoming);
        }
        // The forced password change ends when the user has changed it.
        const Json *mustChange = field(r.incoming, "mustChangePassword");
        if (mustChange && mustChange->is_boolean() && !mustChange->get<bool>()
            && sameFields(r.stored, r.incoming,
                          {"role", "approved", "approvalStatus", "schoolId", "tenantId", "permissions",
                           "isActive", "isDeleted"})) {
            return true;
        }
        return usersIsOwnerHeal(r);
    }
    // A school administrator manages the accounts of their own school.
    return s.isSchoolAdmin() && (!r.stored || s.actsFor(r.storedText("schoolId")))
        && s.actsFor(r.incomingText("schoolId")) && !usersGrantsOperator(r.incoming)
        && !usersGrantsOperator(r.stored);
}

QString usersRelated(const AccessRequest &r)
{
    if (r.isWrite() && r.documentId() == r.subject.uid && r.storedText("approvalStatus") == QLatin1String("pending_tenant")) {
        const QString school = r.incomingText("schoolId");
        return school.isEmpty() || school.contains(QLatin1Char('/')) ? QString() : QStringLiteral("schools/") + school;
    }
    return {};
}

// Documents of the caller's own account kept below it ("users/{uid}/tokens/{token}").
bool usersOwnChild(const AccessRequest &r)
{
    return r.subject.signedIn() && (r.segment(1) == r.subject.uid || r.subject.isOperator());
}

// ---------------------------------------------------------------------------------------------------------
// schools/{schoolId} and saas_tenants/{tenantId}: the operator's records of a school. The school's own
// accounts read them (also while waiting for approval); sign-up creates a pending pair for the caller and
// marks it rejected when the sign-up fails half-way; everything else is the operator's.
bool schoolsRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.signedIn()
        && (!r.stored || s.isOperator() || r.documentId() == s.schoolId || r.documentId() == s.effectiveSchool()
            || r.storedText("ownerUid") == s.uid);
}

bool schoolsWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.isOperator()) {
        return true;
    }
    const Json *active = field(r.incoming, "active");
    const bool inactive = active && active->is_boolean() && !active->get<bool>();
    if (r.op == AccessOp::create) {
        return !s.hasProfile && r.incomingText("ownerUid") == s.uid && inactive
            && r.incomingText("tenantStatus") == QLatin1String("pendingVerification");
    }
    if (r.op == AccessOp::update && r.storedText("ownerUid") == s.uid && !s.approved && inactive
        && sameFields(r.stored, r.incoming, {"ownerUid", "schoolCode", "tenantId"})
        && (r.incomingText("tenantStatus") == QLatin1String("rejected")
            || sameFields(r.stored, r.incoming, {"tenantStatus"}))) {
        return true;
    }
    return false;
}

bool tenantsRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.signedIn()
        && (!r.stored || s.isOperator() || (!s.schoolId.isEmpty() && r.storedText("schoolId") == s.schoolId)
            || r.storedText("schoolId") == s.effectiveSchool() || r.storedText("ownerUid") == s.uid);
}

bool tenantsWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.isOperator()) {
        return true;
    }
    if (r.op == AccessOp::create) {
        return !s.hasProfile && r.incomingText("ownerUid") == s.uid
            && r.incomingText("status") == QLatin1String("pendingVerification")
            && r.incomingText("createdBy") == QLatin1String("signup");
    }
    return r.op == AccessOp::update && r.storedText("ownerUid") == s.uid && !s.approved
        && r.incomingText("status") == QLatin1String("rejected")
        && sameFields(r.stored, r.incoming, {"ownerUid", "schoolCode", "schoolId"});
}

// school_codes/{CODE}: the register that keeps school codes unique; sign-up claims a free code.
bool schoolCodesWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.isOperator()
        || (r.op == AccessOp::create && s.signedIn() && !s.hasProfile && r.incomingText("ownerUid") == s.uid);
}

// The operator's per-tenant records (branches, branding, domains, usage): read by the tenant's school.
bool tenantRecordRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.signedIn()
        && (!r.stored || s.isOperator() || s.actsFor(r.storedText("schoolId"))
            || (s.approved && !s.tenantId.isEmpty() && r.storedText("tenantId") == s.tenantId));
}

// user_approvals/{uid}: the applicant creates their own pending request; the school's administrators read
// and decide it.
bool approvalsRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.signedIn()
        && (r.documentId() == s.uid || s.isOperator() || (!r.stored && s.isSchoolAdmin())
            || (s.isSchoolAdmin() && s.actsFor(r.storedText("schoolId"))));
}

bool approvalsWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.isOperator()) {
        return true;
    }
    if (r.op == AccessOp::create && r.documentId() == s.uid) {
        return r.incomingText("userId") == s.uid && r.incomingText("status") == QLatin1String("pending");
    }
    // A sign-up that failed half-way removes its own request while it is still pending.
    if (r.op == AccessOp::remove && r.documentId() == s.uid) {
        return r.stored && r.storedText("status") == QLatin1String("pending") && !s.approved;
    }
    return r.op == AccessOp::update && s.isSchoolAdmin() && s.actsFor(r.storedText("schoolId"))
        && s.actsFor(r.incomingText("schoolId"));
}

// audit_logs: appended by the school's members under their own uid; read by its administrators.
bool auditRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.isOperator() || (r.stored && s.isSchoolAdmin() && s.actsFor(r.storedText("schoolId")));
}

bool auditList(const AccessRequest &r)
{
    return r.subject.isOperator() || (r.subject.isSchoolAdmin() && filtersOwnSchool()(r));
}

bool auditWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    return s.isOperator()
        || (r.op == AccessOp::create && r.incomingText("userId") == s.uid && s.actsFor(r.incomingText("schoolId")));
}

// chatRooms/{room} and its messages: the room's participants.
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
    return s.signedIn() && (s.isOperator() || !r.stored || chatParticipant(r.stored, s.uid));
}

bool chatRoomWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (s.isOperator()) {
        return true;
    }
    return s.signedIn() && s.approved && (!r.stored || chatParticipant(r.stored, s.uid))
        && (!r.incoming || chatParticipant(r.incoming, s.uid));
}

bool chatMessageAccess(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (s.isOperator()) {
        return true;
    }
    // A message may reach the back end before its room: then only its sender touches it.
    return s.signedIn() && s.approved && (r.related ? chatParticipant(r.related, s.uid) : true);
}

QString chatMessageRoom(const AccessRequest &r)
{
    return QStringLiteral("chatRooms/") + r.segment(1);
}

// notifications/{id}: in-app notifications. One addressed to a user ("userId") is that user's alone: only
// they read, query, change and delete it; the school's administrators may read (never change) the
// addressed notifications of their school, which the school's notification centre lists. One addressed by
// e-mail only ("email", no "userId") is the account with that e-mail's. One addressed to neither is a
// notice to its school ("schoolId"): the school's members read it and mark it read. Any signed-in account
// adds notifications for anybody (sign-up notices, leave decisions, pushes); the operator passes everywhere.
bool notificationsIsSchoolNotice(const Json *doc)
{
    return !field(doc, "userId") && !field(doc, "email");
}

bool notificationsIsOwn(const AccessSubject &s, const Json *doc)
{
    if (const Json *user = field(doc, "userId")) {
        return user->is_string() && QString::fromStdString(user->get<std::string>()) == s.uid;
    }
    return !s.email.isEmpty() && text(doc, "email").toLower() == s.email.toLower();
}

bool notificationsRead(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.isOperator() || !r.stored || notificationsIsOwn(s, r.stored)) {
        return true;
    }
    const QString school = r.storedText("schoolId");
    if (notificationsIsSchoolNotice(r.stored)) {
        return s.actsFor(school);
    }
    return s.isSchoolAdmin() && s.actsFor(school) && field(r.stored, "userId");
}

// A query for the caller's own notifications, or one kept to the caller's school (every returned document
// is then checked on its own).
bool notificationsList(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!r.query || !s.signedIn()) {
        return false;
    }
    if (s.isOperator() && !s.previewSchoolId) {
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

bool notificationsOnlyReadFlagsChange(const Json *before, const Json *after)
{
    if (!before || !after || !before->is_object() || !after->is_object()) {
        return false;
    }
    Json a = *before;
    Json b = *after;
    for (const char *flag : {"isRead", "read"}) {
        a.erase(flag);
        b.erase(flag);
    }
    return a == b;
}

bool notificationsWrite(const AccessRequest &r)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.isOperator()) {
        return true;
    }
    switch (r.op) {
    case AccessOp::create:
        return true;
    case AccessOp::update:
        if (!r.stored) {
            return false;
        }
        if (notificationsIsOwn(s, r.stored)) {
            return notificationsIsOwn(s, r.incoming) && sameFields(r.stored, r.incoming, {"userId", "email"});
        }
        return notificationsIsSchoolNotice(r.stored) && s.actsFor(r.storedText("schoolId"))
            && notificationsOnlyReadFlagsChange(r.stored, r.incoming);
    case AccessOp::remove:
        return r.stored && notificationsIsOwn(s, r.stored);
    default:
        return false;
    }
}

// communication_config/{school id}, and "global", the platform-wide configuration: every signed-in account
// reads the global document (push set-up and the fallback of a school without its own); only the operator
// writes it.
bool communicationConfigRead(const AccessRequest &r)
{
    if (r.documentId() == QLatin1String("global")) {
        return r.subject.signedIn();
    }
    return schoolKeyed()(r);
}

bool communicationConfigWrite(const AccessRequest &r)
{
    if (r.documentId() == QLatin1String("global")) {
        return r.subject.isOperator();
    }
    return schoolKeyed(QStringLiteral("admins"))(r);
}

// The general ledger: the school's administrators and accountants keep it; the HR manager and the librarian
// post their own module's entries (payroll runs, library fines) through the posting service, which reads the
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
    return {};
}

bool ledgerKeeper(const AccessRequest &r)
{
    return schoolMember(QStringLiteral("admins accountant"))(r);
}

bool ledgerPoster(const AccessRequest &r)
{
    return schoolMember(QStringLiteral("hrmanager librarian"))(r);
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
        && (r.subject.isOperator() || r.subject.hasAnyRole(QStringLiteral("admins accountant hrmanager librarian")));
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

bool hrLeaveWrite(const AccessRequest &r)
{
    if (hrKeeperWrite(r)) {
        return true;
    }
    return r.op == AccessOp::create && hrOwnRecord(r) && r.incomingText("status") == QLatin1String("pending");
}

bool hrBalanceAllows(const AccessRequest &r, const QString &roles, bool own)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (s.isOperator() && !s.previewSchoolId) {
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

// sections/{id}: a section carries no school id; it belongs to the school of its class ("classId"), which
// the rule reads. A write keeps the section in its class (the rule sees one class only).
QString sectionsClass(const AccessRequest &r)
{
    const QString id = r.stored ? r.storedText("classId") : r.incomingText("classId");
    return id.isEmpty() || id.contains(QLatin1Char('/')) ? QString() : QStringLiteral("classes/") + id;
}

AccessPredicate sectionsOfClassSchool(const QString &roles)
{
    return [roles](const AccessRequest &r) {
        const AccessSubject &s = r.subject;
        if (!r.stored && !r.incoming) {
            return s.isOperator() || (s.approved && !s.effectiveSchool().isEmpty());
        }
        return (s.isOperator() || s.hasAnyRole(roles)) && s.actsFor(text(r.related, "schoolId"))
            && (!r.stored || !r.incoming || r.storedText("classId") == r.incomingText("classId"));
    };
}

std::vector<AccessRule> collectionRules()
{
    return {
        // collection                    read               list (query)        write            related
        {QStringLiteral("users"),        usersRead,         {},                 usersWrite,      usersRelated},
        {QStringLiteral("users/*/tokens"), usersOwnChild,   usersOwnChild,      usersOwnChild,   {}},
        {QStringLiteral("user_approvals"), approvalsRead,   {},                 approvalsWrite,  {}},
        {QStringLiteral("schools"),      schoolsRead,       {},                 schoolsWrite,    {}},
        {QStringLiteral("saas_tenants"), tenantsRead,       {},                 tenantsWrite,    {}},
        {QStringLiteral("school_codes"), signedIn(),        operatorOnly(),     schoolCodesWrite, {}},
        {QStringLiteral("school_directory"), anyone(),      anyone(),           operatorOnly(),  {}},
        {QStringLiteral("saas_branches"), tenantRecordRead, {},                 operatorOnly(),  {}},
        {QStringLiteral("saas_branding"), tenantRecordRead, {},                 operatorOnly(),  {}},
        {QStringLiteral("saas_domains"), tenantRecordRead,  {},                 operatorOnly(),  {}},
        {QStringLiteral("saas_usage_events"), tenantRecordRead, {},             operatorOnly(),  {}},
        {QStringLiteral("audit_logs"),   auditRead,         auditList,          auditWrite,      {}},
        {QStringLiteral("chatRooms"),    chatRoomRead,      {},                 chatRoomWrite,   {}},
        {QStringLiteral("chatRooms/*/messages"), chatMessageAccess, {},         chatMessageAccess, chatMessageRoom},
        {QStringLiteral("notifications"), notificationsRead, notificationsList, notificationsWrite, {}},
        {QStringLiteral("communication_config"), communicationConfigRead, {}, communicationConfigWrite, {}},
        {QStringLiteral("fin_accounts"), ledgerChartRead,   ledgerEntryList,    ledgerChartWrite, {}},
        {QStringLiteral("fin_journal_entries"), ledgerEntryRead, ledgerEntryList, ledgerEntryWrite, {}},
        {QStringLiteral("fin_journal_sources"), ledgerEntryRead, ledgerEntryList, ledgerEntryWrite, {}},
        {QStringLiteral("hr_employees"), hrPeopleRead,      hrPeopleList,       hrKeeperWrite,   {}},
        {QStringLiteral("hr_leave_requests"), hrPeopleRead, hrPeopleList,       hrLeaveWrite,    {}},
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
        {QStringLiteral("salary_records"), payrollPayRead,  filtersOwnSchool(), operatorOnly(),  payrollRelatedEmployee},

        // School-owned data:  collection          who writes (any approved member of the school reads)
        schoolOwned(QStringLiteral("settings"),            QStringLiteral("admins")),
        schoolDocument(QStringLiteral("school_profile"),   QStringLiteral("admins")),
        schoolOwned(QStringLiteral("students"),            QStringLiteral("admins")),
        schoolOwned(QStringLiteral("teachers"),            QStringLiteral("admins")),
        schoolOwned(QStringLiteral("substitute_assignments"), QStringLiteral("admins")),
        schoolOwned(QStringLiteral("staff"),               QStringLiteral("admins hrmanager")),
        schoolOwned(QStringLiteral("parents"),             QStringLiteral("admins")),
        schoolOwned(QStringLiteral("attendance"),          QStringLiteral("admins teacher classteacher")),
        schoolOwned(QStringLiteral("homeworks"),           QStringLiteral("admins teacher classteacher")),
        schoolOwned(QStringLiteral("examinations"),        QStringLiteral("admins")),
        schoolOwned(QStringLiteral("student_marks"),       QStringLiteral("admins teacher classteacher")),
        schoolOwned(QStringLiteral("fee_structures"),      QStringLiteral("admins accountant")),
        schoolOwned(QStringLiteral("fee_ledgers"),         QStringLiteral("admins accountant")),
        schoolOwned(QStringLiteral("fee_payments"),        QStringLiteral("admins accountant")),
        schoolOwned(QStringLiteral("academic_years"),      QStringLiteral("admins")),
        schoolOwned(QStringLiteral("classes"),             QStringLiteral("admins")),
        schoolOwned(QStringLiteral("subjects"),            QStringLiteral("admins")),
        schoolOwned(QStringLiteral("entity_custom_fields"), QStringLiteral("admins")),
        schoolOwned(QStringLiteral("student_custom_fields"), QStringLiteral("admins")),
        schoolOwned(QStringLiteral("import_history"),      QStringLiteral("admins")),
        schoolOwned(QStringLiteral("admissions"),          QStringLiteral("admins receptionist")),
        schoolOwned(QStringLiteral("admission_history"),   QStringLiteral("admins receptionist")),
        schoolOwned(QStringLiteral("academic_session_state"), QStringLiteral("admins")),
        schoolOwned(QStringLiteral("student_promotion_runs"), QStringLiteral("admins")),
        schoolOwned(QStringLiteral("student_transfers"),   QStringLiteral("admins")),
        schoolOwned(QStringLiteral("student_status_history"), QStringLiteral("admins")),
        schoolOwned(QStringLiteral("student_profile_extensions"), QStringLiteral("admins")),
        schoolOwned(QStringLiteral("teacher_assignments"), QStringLiteral("admins")),
        schoolOwned(QStringLiteral("communication_logs"),  QStringLiteral("members")),
        schoolOwned(QStringLiteral("communication_queue"), QStringLiteral("members")),
        schoolOwned(QStringLiteral("hr_departments"),      QStringLiteral("admins hrmanager")),
        schoolOwned(QStringLiteral("hr_designations"),     QStringLiteral("admins hrmanager")),
        schoolOwned(QStringLiteral("hr_holidays"),         QStringLiteral("admins hrmanager")),
        schoolOwned(QStringLiteral("terms"),               QStringLiteral("admins")),
        schoolOwned(QStringLiteral("exams"),               QStringLiteral("admins")),
        schoolOwned(QStringLiteral("events"),              QStringLiteral("admins")),
        schoolOwned(QStringLiteral("academic_events"),     QStringLiteral("admins")),
        schoolOwned(QStringLiteral("timetable_periods"),   QStringLiteral("admins")),
        // Sections are read by the ids of their classes; every returned section is checked.
        {QStringLiteral("sections"), sectionsOfClassSchool(QStringLiteral("members")), {},
         sectionsOfClassSchool(QStringLiteral("admins")), sectionsClass},
    };
}

std::vector<StorageRule> storageRules()
{
    return {
        // area                                   readers                             writers
        {QStringLiteral("attachments"),          QStringLiteral("members"),          QStringLiteral("members")},
        {QStringLiteral("hr"),                   QStringLiteral("admins hrmanager"), QStringLiteral("admins hrmanager")},
        {QStringLiteral("homework_attachments"), QStringLiteral("members"),          QStringLiteral("admins teacher classteacher")},
        {QStringLiteral("homework_submissions"), QStringLiteral("members"),          QStringLiteral("members")},
        {QStringLiteral("schools"),              QStringLiteral("members"),          QStringLiteral("admins")},
    };
}

} // namespace

} // namespace veltra::platform::rules

namespace veltra::platform {

const AccessRules &AccessRules::standard()
{
    static const AccessRules table(rules::collectionRules(), rules::storageRules());
    return table;
}

} // namespace veltra::platform
