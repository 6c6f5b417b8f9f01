/*
 * Handles a school's sign-up requests: it lists the pending ones, tells the office which stored
 * records an applicant's proved e-mail address matches, and writes an approval, a rejection or a
 * request for changes. Each decision starts with approvalLoad, which reads the request and checks
 * the decider, then gathers its writes in one batch that approvalCommit sends as the last step.
 * linkCandidate and parentQuestion just read; what they showed comes back to approve as
 * linkRecordId and childIds, and approve looks the match up again and refuses when it differs. The
 * joins of family and student records are held to the revision that was read, so a change in
 * between fails the commit.
 */
#include "features/auth/data/user_approval_service.h"

#include "features/users/data/person_account_link.h"

#include "core/services/hybrid/record_json.h"
#include "core/session/app_user.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QHash>

namespace veltra::auth {

namespace cloud = platform::cloud;

namespace {

using hybrid::record_json::fieldText;

const QString kApprovalNotFound = QStringLiteral("Bad state: Approval request not found");
const QString kApprovalNotPending = QStringLiteral("Bad state: Request is not pending");
// Also the answer when the decider's own "users" document cannot be read, because
// approvalMayDecide reports a plain no without a cause.
const QString kApprovalNotAllowed = QStringLiteral("Bad state: Only an administrator of the request's school can decide it.");
const QString kApprovalAccountGone = QStringLiteral("Bad state: The applicant's account has been deleted.");
const QString kApprovalAccountInactive = QStringLiteral("Bad state: The applicant's account is deactivated.");
const QString kApprovalOtherSchool = QStringLiteral("Bad state: The applicant's account belongs to another school.");
const QString kApprovalRoleRefused = QStringLiteral("Bad state: This role cannot be requested through sign-up.");
// %1 takes the name of the matched record. approve answers with this whenever a match exists and
// the id handed in is another one or empty, so a caller that skipped linkCandidate learns here
// that there is something to confirm.
const QString kApprovalLinkUnconfirmed
    = QStringLiteral("Bad state: The applicant's verified e-mail matches the record of %1. Confirm the link to approve.");
// Covers both ends of a lost match: approve was given a record id but finds no match now, or
// approvalStudentJoin finds the matched student record deleted or already naming an account.
const QString kApprovalLinkGone
    = QStringLiteral("Bad state: The record to link no longer matches the applicant's verified e-mail.");
const QString kApprovalFamilyChanged
    = QStringLiteral("Bad state: The school's family records have changed since this application was opened. "
                     "Open it again to see what approving does now.");

// Json keeps its texts as std::string, so a QString goes through this UTF-8 conversion before it
// is stored or used as a query value.
std::string approvalStd(const QString &text)
{
    return text.toStdString();
}

// Missing and null count alike as absent, while an empty text counts as present. The contains test
// has to come before the lookup, since operator[] on a const Json must not be used with a key that
// is not there.
bool approvalHas(const Json &doc, const char *key)
{
    return doc.is_object() && doc.contains(key) && !doc[key].is_null();
}

// First name and the rest of a name split on runs of white space.
std::pair<QString, QString> approvalSplitName(const QString &name)
{
    // Static, so the pattern is compiled once. Skipping empty parts drops leading, trailing and
    // doubled blanks: "  Asha  Devi Rao " gives "Asha" and "Devi Rao".
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = name.split(blanks, Qt::SkipEmptyParts);
    // A blank name has no words, and first() on an empty list is not allowed, so this case returns
    // before it.
    if (words.isEmpty()) {
        return {QString(), QString()};
    }
    return {words.first(), words.mid(1).join(QLatin1Char(' '))};
}

// For the fields that hold a date as local ISO text (joiningDate, admissionDate); createdAt and
// updatedAt take cloud::serverTimestamp() instead.
QString approvalNowIso()
{
    return toLocalIsoString(Clock::instance().now());
}

// The first of January of the year as local ISO text. approvalStudentRecord passes 2012, so each
// new student record starts with that date of birth.
QString approvalFixedDateIso(int year)
{
    return toLocalIsoString(localDateTime(QDate(year, 1, 1), 0));
}

// The fields shared by the staff and teacher records up to "pincode".
Json approvalPersonHead(const Json &request, const QString &schoolId, const QString &uid, const QString &prefix,
                        const QString &defaultName)
{
    // The default name is taken when "fullName" is missing or null. A name that is there but empty
    // is kept and leaves both name fields empty.
    const QString name = approvalHas(request, "fullName") ? fieldText(request, "fullName") : defaultName;
    const auto names = approvalSplitName(name);
    Json r = Json::object();
    r["id"] = approvalStd(uid);
    r["schoolId"] = approvalStd(schoolId);
    // The number is built from the account: for the uid "k3x9Qa7b" and the prefix "T-" it is
    // "T-K3X9QA". Six characters of the uid do not prove uniqueness, so the record is identified
    // by "id", not by this.
    r["employeeId"] = approvalStd(prefix + uid.left(6).toUpper());
    r["firstName"] = approvalStd(names.first);
    r["lastName"] = approvalStd(names.second);
    r["email"] = approvalStd(fieldText(request, "email"));
    r["mobile"] = approvalStd(fieldText(request, "mobile"));
    r["gender"] = "Not Specified";
    // Nobody has given the date of birth yet: the office fills it in, no made-up day stands for it.
    r["dateOfBirth"] = nullptr;
    r["address"] = "";
    r["city"] = "";
    r["state"] = "";
    r["country"] = "India";
    r["pincode"] = "";
    return r;
}

// "userId" ties the record to its account: approvalStudentJoin refuses a student record in which
// it is filled. It is set here together with the flags that show the record as active and not
// archived.
void approvalPersonTail(Json &r, const QString &uid)
{
    r["active"] = true;
    r["archived"] = false;
    r["userId"] = approvalStd(uid);
    r["createdAt"] = cloud::serverTimestamp();
    r["updatedAt"] = cloud::serverTimestamp();
}

// The part that teachers and staff have in common and students lack. Joining counts from the
// moment of the approval, not from the day of the application.
void approvalEmploymentFields(Json &r)
{
    r["qualification"] = "";
    r["experienceYears"] = 0;
    r["joiningDate"] = approvalStd(approvalNowIso());
    r["employmentStatus"] = "Full-Time";
    r["emergencyContactName"] = "";
    r["emergencyContactNumber"] = "";
    r["emergencyContactRelation"] = "";
}

// The "email" copied here from the request is what the applicant typed; approve replaces it with
// the proved address before it uses the record.
Json approvalStaffRecord(const Json &request, const QString &schoolId, const QString &uid)
{
    Json r = approvalPersonHead(request, schoolId, uid, QStringLiteral("S-"), QStringLiteral("Staff"));
    approvalEmploymentFields(r);
    r["role"] = "Office Staff";
    approvalPersonTail(r, uid);
    return r;
}

// The two id lists start as empty arrays rather than being left out, so the new record has them in
// their final shape. As with the staff record, approve overwrites "email" with the proved address.
Json approvalTeacherRecord(const Json &request, const QString &schoolId, const QString &uid)
{
    Json r = approvalPersonHead(request, schoolId, uid, QStringLiteral("T-"), QStringLiteral("Teacher"));
    r["department"] = "";
    r["designation"] = "Teacher";
    approvalEmploymentFields(r);
    r["assignedSubjectIds"] = Json::array();
    r["assignedClassIds"] = Json::array();
    approvalPersonTail(r, uid);
    return r;
}

Json approvalStudentRecord(const Json &request, const Json &extra, const QString &schoolId, const QString &uid)
{
    const QString name = approvalHas(request, "fullName") ? fieldText(request, "fullName") : QStringLiteral("Student");
    const auto names = approvalSplitName(name);
    Json r = Json::object();
    r["id"] = approvalStd(uid);
    r["schoolId"] = approvalStd(schoolId);
    // Without a number in the application one is built from the uid, as "ADM-K3X9QA" for
    // "k3x9Qa7b". A typed number is provisional: approvalNewStudent swaps it for the built one
    // when another student of the school holds it.
    r["admissionNumber"] = approvalStd(approvalHas(extra, "admissionNumber") ? fieldText(extra, "admissionNumber")
                                                                               : QStringLiteral("ADM-") + uid.left(6).toUpper());
    r["firstName"] = approvalStd(names.first);
    r["lastName"] = approvalStd(names.second);
    // Copied as the stored value and null when missing, unlike "mobile", which goes through
    // fieldText and is written as a text.
    r["email"] = approvalHas(request, "email") ? request["email"] : Json(nullptr);
    r["mobile"] = approvalStd(fieldText(request, "mobile"));
    r["gender"] = "Not Specified";
    r["dateOfBirth"] = approvalStd(approvalFixedDateIso(2012));
    for (const char *key : {"fatherName", "motherName", "address", "city", "state"}) {
        r[key] = "";
    }
    r["country"] = "India";
    for (const char *key : {"pincode", "classId", "sectionId", "academicYearId"}) {
        r[key] = "";
    }
    r["admissionDate"] = approvalStd(approvalNowIso());
    approvalPersonTail(r, uid);
    return r;
}

// Puts both sides of a name comparison into one form: "  Asha   RAO" and "asha rao" become equal.
// It does not reorder words, so "Rao Asha" stays different.
QString approvalNormalName(const QString &name)
{
    return name.simplified().toLower();
}

// Just a stored boolean true counts. A missing key, null, or a text such as "true" reads as not
// set, so a record without an "archived" field is treated as current.
bool approvalFlagSet(const Json &doc, const char *key)
{
    return doc.is_object() && doc.contains(key) && doc[key].is_boolean() && doc[key].get<bool>();
}

// What a parent's application says of the child. It only picks the students the office is shown beside the
// application: nothing of it links the applicant to a child. Every comparison needs both sides non-empty; the
// name must match whole.
struct ApprovalNamedChild
{
    QString studentId;
    QString admissionNumber;
    QString familyId;
    QString studentName;

    // The ids and the admission number are merely trimmed and later compared with case; the name
    // alone is normalised, because names() builds the student's side the same way.
    static ApprovalNamedChild of(const Json &extra)
    {
        ApprovalNamedChild named;
        named.studentId = fieldText(extra, "studentId").trimmed();
        named.admissionNumber = fieldText(extra, "admissionNumber").trimmed();
        named.familyId = fieldText(extra, "familyId").trimmed();
        named.studentName = approvalNormalName(fieldText(extra, "studentName"));
        return named;
    }

    // One agreement out of the four is enough, so a single application can name several students,
    // for example all the children who share the given family id.
    bool names(const platform::DocumentSnapshot &student) const
    {
        const Json &d = student.data;
        QString admission = fieldText(d, "admissionNumber");
        // Student records hold the number under one of two field names; the second is looked at
        // when the first is empty.
        if (admission.isEmpty()) {
            admission = fieldText(d, "admissionNo");
        }
        const QString nameOf
            = approvalNormalName(fieldText(d, "firstName") + QLatin1Char(' ') + fieldText(d, "lastName"));
        // Without the test for empty texts, an application that leaves out the family id would
        // match every student who has none.
        const auto same = [](const QString &a, const QString &b) { return !a.isEmpty() && !b.isEmpty() && a == b; };
        return same(studentId, student.id) || same(admissionNumber, admission.trimmed())
            || same(familyId, fieldText(d, "familyId").trimmed()) || same(studentName, nameOf);
    }
};

// Every document of the school in a collection, page by page; a failing page fails the reading.
QCoro::Task<Result<std::vector<platform::DocumentSnapshot>>> approvalSchoolDocs(std::shared_ptr<platform::DocumentStore> documents,
                                                                                QString collection, QString schoolId)
{
    std::vector<platform::DocumentSnapshot> found;
    std::optional<QString> after;
    for (;;) {
        // Ordering by document id gives the pages a fixed sequence, and the id of the last
        // document read is then enough to say where the next page begins.
        platform::Query query = platform::Query(collection)
                                    .whereEqualTo(QStringLiteral("schoolId"), approvalStd(schoolId))
                                    .orderByDocumentId()
                                    .limit(UserApprovalService::kStudentPageSize);
        if (after) {
            query = query.startAfter(Json::array({approvalStd(*after)}));
        }
        const auto page = co_await documents->runQuery(query);
        if (!page) {
            co_return fail(ServerFailure(page.error().toString()));
        }
        for (const auto &doc : page->docs) {
            found.push_back(doc);
        }
        // A page that is not full is the last one. When the count is an exact multiple of the page
        // size, one more query brings an empty page and ends the loop here, before back() is
        // called on its empty list.
        if (page->size() < UserApprovalService::kStudentPageSize) {
            break;
        }
        after = page->docs.back().id;
    }
    co_return found;
}

// The school's family records that hold the address the applicant's identity proved, as father or mother (case
// aside, archived ones left out): the one the account joins (the one naming it already, else the first naming
// no account) and the first one that names another account, which is never taken over.
struct ApprovalFamilyRecords
{
    std::optional<platform::DocumentSnapshot> join;
    std::optional<platform::DocumentSnapshot> taken;
};

// `proved` has to be lower-cased already, as approvalProvedEmail returns it, because just the
// record's side is converted here. The first unclaimed record wins, so the choice depends on the
// order of `parents`; approvalSchoolDocs delivers them by document id, which lets parentQuestion
// and approve pick the same one from the same data.
ApprovalFamilyRecords approvalFamilyOf(const std::vector<platform::DocumentSnapshot> &parents, const QString &uid,
                                       const QString &proved)
{
    ApprovalFamilyRecords found;
    // Without this return an applicant with no proved address would match each record whose father
    // or mother e-mail is empty.
    if (proved.isEmpty()) {
        return found;
    }
    std::optional<platform::DocumentSnapshot> unclaimed;
    for (const auto &record : parents) {
        const Json &d = record.data;
        if (approvalFlagSet(d, "archived")) {
            continue;
        }
        const bool holds = fieldText(d, "fatherEmail").trimmed().toLower() == proved
            || fieldText(d, "motherEmail").trimmed().toLower() == proved;
        if (!holds) {
            continue;
        }
        const QString owner = fieldText(d, "userId").trimmed();
        // The scan goes on after a hit because a record of another account may follow. With three
        // holding records, A without an owner, B of this uid and C of somebody else, the result is
        // B to join and C as taken; A is passed over.
        if (owner == uid) {
            found.join = record;
        } else if (owner.isEmpty()) {
            if (!unclaimed) {
                unclaimed = record;
            }
        } else if (!found.taken) {
            found.taken = record;
        }
    }
    // The unclaimed record is kept aside until the end, since a later one may already name this
    // account and has precedence.
    if (!found.join) {
        found.join = unclaimed;
    }
    return found;
}

// A family record by its people: "Rohit Sharma & Neha Sharma", else the primary contact.
QString approvalFamilyName(const Json &record)
{
    QStringList names;
    for (const char *key : {"fatherName", "motherName"}) {
        const QString name = fieldText(record, key).simplified();
        if (!name.isEmpty()) {
            names << name;
        }
    }
    if (names.isEmpty()) {
        const QString contact = fieldText(record, "primaryContactName").simplified();
        return contact.isEmpty() ? QStringLiteral("a family without names") : contact;
    }
    return names.join(QStringLiteral(" & "));
}

// simplified() removes the blank that is left over when one of the two names is empty.
QString approvalStudentName(const Json &student)
{
    return (fieldText(student, "firstName") + QLatin1Char(' ') + fieldText(student, "lastName")).simplified();
}

// The ids a family record lists, in their order.
QStringList approvalLinkedIds(const Json &record)
{
    // Entries that are not texts are skipped and repeats dropped: ["s1", 7, "s1", "s2"] gives s1,
    // s2. A record without the list, or with something other than an array there, gives an empty
    // result rather than a failure.
    QStringList ids;
    const auto it = record.is_object() ? record.find("linkedStudentIds") : record.end();
    if (record.is_object() && it != record.end() && it->is_array()) {
        for (const Json &id : *it) {
            if (id.is_string() && !ids.contains(QString::fromStdString(id.get<std::string>()))) {
                ids << QString::fromStdString(id.get<std::string>());
            }
        }
    }
    return ids;
}

// Checks the decider: an approved administrator of the request's school, or the operator.
QCoro::Task<bool> approvalMayDecide(std::shared_ptr<platform::DocumentStore> documents, QString actorUid, QString schoolId)
{
    // An empty uid would leave the path "users/" without a document name, so it is refused before
    // the read.
    if (actorUid.isEmpty()) {
        co_return false;
    }
    const auto snapshot = co_await documents->get(QStringLiteral("users/") + actorUid);
    if (!snapshot || !snapshot->exists) {
        co_return false;
    }
    // All three must hold: the document yields a user, the user has admin access, and the user may
    // open the dashboard. The super administrator below has to pass them as well.
    const auto actor = AppUser::fromUsersDocument(actorUid, snapshot->data, QString());
    if (!actor || !actor->hasAdminAccess() || !actor->canAccessDashboard()) {
        co_return false;
    }
    // The operator belongs to no particular school, so the comparison of schools is left out for
    // this role.
    if (actor->role == UserRole::superAdmin) {
        co_return true;
    }
    // A request without a school matches no administrator, even one whose own school is empty;
    // such a request can be decided by the super administrator alone.
    co_return !schoolId.isEmpty() && actor->schoolId.value_or(QString()).trimmed() == schoolId;
}

// What a decision needs after the checks: the request as stored, the account it concerns and the
// school it was sent to. approvalLoad returns it only when the decider is allowed.
struct ApprovalLoaded
{
    Json request;
    QString uid;
    QString schoolId;
};

// Reads the request and checks the decider; `needPending` refuses a request that is not pending.
QCoro::Task<Result<ApprovalLoaded>> approvalLoad(std::shared_ptr<platform::DocumentStore> documents, QString requestId,
                                                 QString actorUid, bool needPending)
{
    const auto snapshot = co_await documents->get(QStringLiteral("user_approvals/") + requestId);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    if (!snapshot->exists) {
        co_return fail(GenericFailure(kApprovalNotFound));
    }
    ApprovalLoaded loaded;
    loaded.request = snapshot->data;
    // approve asks for this check so that a request is not approved twice. reject and
    // requestChanges pass false and may change an earlier decision.
    if (needPending && fieldText(loaded.request, "status") != QLatin1String("pending")) {
        co_return fail(GenericFailure(kApprovalNotPending));
    }
    loaded.uid = fieldText(loaded.request, "userId");
    // A request without "userId" is taken to lie under the applicant's uid, so its own document id
    // names the account. approvalAsked uses the same rule, which keeps the questions and the
    // decision on one account.
    if (loaded.uid.isEmpty()) {
        loaded.uid = requestId;
    }
    loaded.schoolId = fieldText(loaded.request, "schoolId");
    // The check has to follow the reading, because the school that the decider must administer is
    // known from the request alone.
    const bool allowed = co_await approvalMayDecide(documents, actorUid, loaded.schoolId);
    if (!allowed) {
        co_return fail(GenericFailure(kApprovalNotAllowed));
    }
    co_return loaded;
}

// The precondition that holds a write to the version `doc` was read at.
platform::WritePrecondition approvalVersionHeld(const Json &doc)
{
    // The leading true asks for an existing document, in contrast to the {false} used for one that
    // was not there; the field and the value read follow. A record without a revision text is held
    // with null as the expected value. Pass the very data the decision was based on, since a
    // fresher copy would accept changes nobody looked at.
    const auto it = doc.is_object() ? doc.find(platform::documentsemantics::kSyncRevisionField) : doc.end();
    return platform::WritePrecondition {true, QString::fromLatin1(platform::documentsemantics::kSyncRevisionField),
                                        it != doc.end() && it->is_string() ? *it : Json(nullptr)};
}

// The batch is moved through to the store and must not be used by the caller afterwards. A refused
// precondition comes back as a ServerFailure like any other commit error.
QCoro::Task<Result<void>> approvalCommit(std::shared_ptr<platform::DocumentStore> documents, platform::WriteBatch batch)
{
    const auto committed = co_await documents->commit(std::move(batch));
    if (!committed) {
        co_return fail(ServerFailure(committed.error().toString()));
    }
    co_return Result<void> {};
}

// The role an approval grants: the one the approval card shows ("signupType", else "requestedRole", else
// "role"), as the sign-up form maps it; a request without one asks for a teacher's account. Only the
// sign-up roles are granted here: none for any other.
std::optional<QString> approvalGrantedRole(const Json &request)
{
    QString kind;
    // The first filled field decides and the others are not consulted: with "signupType" "parent"
    // and "role" "teacher" the request asks for a parent's account.
    for (const char *key : {"signupType", "requestedRole", "role"}) {
        kind = fieldText(request, key).trimmed().toLower();
        if (!kind.isEmpty()) {
            break;
        }
    }
    if (kind.isEmpty() || kind == QLatin1String("teacher")) {
        return QStringLiteral("teacher");
    }
    // The sign-up word "staff" and the stored role "receptionist" lead to the same role, so a
    // request may carry either.
    if (kind == QLatin1String("staff") || kind == QLatin1String("receptionist")) {
        return QStringLiteral("receptionist");
    }
    if (kind == QLatin1String("parent") || kind == QLatin1String("student")) {
        return kind;
    }
    // A request for "admin", for instance, ends here; approve then fails with kApprovalRoleRefused
    // before anything is written.
    return std::nullopt;
}

// A request of the approval list as the office's questions about it read it: the applicant's account, the school
// and the role the request would grant.
struct ApprovalAsked
{
    Json request;
    QString uid;
    QString schoolId;
    std::optional<QString> granted;
};

// Serves linkCandidate and parentQuestion. An unknown role is not an error at this point:
// `granted` stays empty, and the two methods then answer that there is nothing to ask.
QCoro::Task<Result<ApprovalAsked>> approvalAsked(std::shared_ptr<platform::DocumentStore> documents, QString requestId)
{
    const auto read = co_await documents->get(QStringLiteral("user_approvals/") + requestId);
    if (!read) {
        co_return fail(ServerFailure(read.error().toString()));
    }
    if (!read->exists) {
        co_return fail(GenericFailure(kApprovalNotFound));
    }
    const Json &request = read->data;
    const QString uid = fieldText(request, "userId").isEmpty() ? requestId : fieldText(request, "userId");
    co_return ApprovalAsked {request, uid, fieldText(request, "schoolId"), approvalGrantedRole(request)};
}

// The applicant's account as it stands: refused when it was deleted or deactivated meanwhile, or belongs
// to another school than the request.
QCoro::Task<std::optional<QString>> approvalProfileRefusal(std::shared_ptr<platform::DocumentStore> documents,
                                                           QString uid, QString schoolId)
{
    // An empty answer means the approval may go on. A failed read is returned as a refusal text
    // too, so an account whose state is unknown is not approved.
    const auto profile = co_await documents->get(QStringLiteral("users/") + uid);
    if (!profile) {
        co_return profile.error().toString();
    }
    if (!profile->exists || !profile->data.is_object()) {
        co_return kApprovalAccountGone;
    }
    const Json &data = profile->data;
    // Gives three answers: true, false, or none for a missing or non-boolean field. None equals
    // neither true nor false in the tests below, so a profile without "isActive" passes as active.
    const auto flag = [&data](const char *key) -> std::optional<bool> {
        const auto it = data.find(key);
        return it != data.end() && it->is_boolean() ? std::optional<bool>(it->get<bool>()) : std::nullopt;
    };
    // For "deletedAt" the presence of the key is enough, whatever value it holds.
    if (flag("isDeleted") == true || data.contains("deletedAt")) {
        co_return kApprovalAccountGone;
    }
    if (flag("isActive") == false) {
        co_return kApprovalAccountInactive;
    }
    // A profile that names no school yet passes; the comparison applies once there is one.
    const QString profileSchool = fieldText(data, "schoolId").trimmed();
    if (!profileSchool.isEmpty() && profileSchool != schoolId.trimmed()) {
        co_return kApprovalOtherSchool;
    }
    co_return std::nullopt;
}

// The address the applicant's identity proved, as the identity service answers it (lower-cased; empty when it
// proved none): never its profile's e-mail or the request's text, which the applicant wrote.
QCoro::Task<Result<QString>> approvalProvedEmail(std::shared_ptr<platform::DocumentStore> documents, QString uid)
{
    // The profile is read just to tell a deleted account from one that exists without a proved
    // address; the first is a failure, the second an empty text.
    const auto profile = co_await documents->get(QStringLiteral("users/") + uid);
    if (!profile) {
        co_return fail(ServerFailure(profile.error().toString()));
    }
    if (!profile->exists) {
        co_return fail(GenericFailure(kApprovalAccountGone));
    }
    QStringList asked;
    asked << uid;
    const auto proved = co_await users::PersonAccountLink::provedEmails(documents, asked);
    if (!proved) {
        co_return fail(proved.error());
    }
    // provedEmails answers by uid, and an account without an entry has proved nothing. The empty
    // text returned for it must not be matched against records, which is why approvalFamilyOf
    // stops on it.
    const auto it = proved->find(uid);
    co_return it == proved->end() ? QString() : it->second;
}

// The kind of record a granted role has: teachers and staff have one.
std::optional<users::PersonAccountLink::Kind> approvalRecordKind(const QString &role)
{
    if (role == QLatin1String("teacher")) {
        return users::PersonAccountLink::Kind::teacher;
    }
    if (role == QLatin1String("receptionist")) {
        return users::PersonAccountLink::Kind::staff;
    }
    return std::nullopt;
}

// Null and the empty text count as not filled in. A number, a boolean or a text of blanks counts
// as content and is kept by approvalParentWrites.
bool approvalIsEmptyValue(const Json &value)
{
    return value.is_null() || (value.is_string() && value.get<std::string>().empty());
}

// One text for a student who does not exist, belongs to another school or may not be read.
const QString kApprovalChildUnknown = QStringLiteral("Bad state: A student to link is not one of the school's students.");

// The parent's record and its links, added to the approval's batch; answers the record's id. The applicant's
// own text (mobile, the child's name or admission number) is contact detail on a new record at most: the family
// record is the one with the verified e-mail that names no other account, the children the stored ones of that
// record and the ones the office ticked.
QCoro::Task<Result<QString>> approvalParentWrites(std::shared_ptr<platform::DocumentStore> documents, Json request,
                                                  QString schoolId, QString uid, QString shownRecordId,
                                                  QStringList childIds, platform::WriteBatch &batch)
{
    // Every read and check comes before the single write into `batch`, so a failure leaves the
    // batch as it was.
    const auto proved = co_await approvalProvedEmail(documents, uid);
    if (!proved) {
        co_return fail(proved.error());
    }
    QStringList ticked;
    for (const QString &raw : childIds) {
        const QString id = raw.trimmed();
        // Blank and repeated ids are passed over, not refused: [" s1", "s1", ""] leaves s1. An id
        // with a slash would address a path below the collection and is skipped as well.
        if (id.isEmpty() || id.contains(QLatin1Char('/')) || ticked.contains(id)) {
            continue;
        }
        const auto student = co_await documents->get(QStringLiteral("students/") + id);
        if (!student && student.error().is("permission-denied")) {
            // Another school's student, which the office cannot even read.
            co_return fail(GenericFailure(kApprovalChildUnknown));
        }
        if (!student) {
            co_return fail(ServerFailure(student.error().toString()));
        }
        // The ids come from the caller, so each one is read and checked against the request's
        // school before it can enter a family record.
        if (!student->exists || fieldText(student->data, "schoolId").trimmed() != schoolId) {
            co_return fail(GenericFailure(kApprovalChildUnknown));
        }
        ticked << id;
    }
    const auto parents = co_await approvalSchoolDocs(documents, QStringLiteral("parents"), schoolId);
    if (!parents) {
        co_return fail(parents.error());
    }
    // Chosen by the same function as in parentQuestion. An empty shownRecordId stands for "no
    // record to join", so the comparison below refuses when a fitting record has appeared since,
    // just as when the shown one is gone or another has taken its place.
    const ApprovalFamilyRecords family = approvalFamilyOf(*parents, uid, *proved);
    // The office decided on the record it was shown: approving does nothing else.
    if ((family.join ? family.join->id : QString()) != shownRecordId.trimmed()) {
        co_return fail(GenericFailure(kApprovalFamilyChanged));
    }

    const QString mobile = fieldText(request, "mobile").trimmed();
    const QString fullName = fieldText(request, "fullName").simplified();
    Json parent = Json::object();
    parent["schoolId"] = approvalStd(schoolId);
    // A joined record without a "parentId" gets its own document id; a new one gets the first
    // eight characters of the uid. The loop further down removes this value again when the stored
    // record has one.
    parent["parentId"] = approvalStd(family.join ? family.join->id : uid.left(8));
    parent["fatherName"] = approvalStd(fullName);
    parent["fatherMobile"] = approvalStd(mobile);
    parent["fatherEmail"] = approvalStd(*proved);
    parent["motherName"] = "";
    parent["primaryContactName"] = approvalStd(fullName);
    parent["primaryContactNumber"] = approvalStd(mobile);
    parent["address"] = "";
    parent["city"] = "";
    parent["state"] = "";
    parent["country"] = "India";
    parent["pincode"] = "";
    // "userId", the two flags and "updatedAt" are missing from the list of the loop below on
    // purpose of the join: they are written to an existing record too, which claims it for this
    // account and makes it active.
    parent["userId"] = approvalStd(uid);
    parent["active"] = true;
    parent["archived"] = false;
    parent["updatedAt"] = cloud::serverTimestamp();
    QStringList linked;
    QString recordId;
    std::optional<platform::WritePrecondition> unchangedRecord;
    if (family.join) {
        // The family's record keeps what the office wrote (the applicant's details only fill empty fields) and
        // its children. It is joined only while it names no other account: the write holds to the owner read.
        const Json &stored = family.join->data;
        // The write merges, so a key erased here keeps its stored value. With "fatherName" stored
        // as "Rohit Sharma" and "fatherMobile" stored empty, the name is erased from the patch and
        // the mobile number stays in it to fill the gap.
        for (const char *key : {"parentId", "fatherName", "fatherMobile", "fatherEmail", "motherName", "primaryContactName",
                                "primaryContactNumber", "address", "city", "state", "country", "pincode"}) {
            if (stored.is_object() && stored.contains(key) && !approvalIsEmptyValue(stored[key])) {
                parent.erase(key);
            }
        }
        // "linkedStudentIds" is written as a complete list, so the children already stored have to
        // be its beginning or they would be lost.
        linked = approvalLinkedIds(stored);
        recordId = family.join->id;
        // The write holds to the version read, and with it to the owner and the children read: a child the office
        // linked meanwhile, or another account joining, fails the commit rather than being written over.
        unchangedRecord = approvalVersionHeld(stored);
    } else {
        // With the uid as document id the path is known before the commit, and the same batch can
        // put that id into the profile as "parentRecordId".
        recordId = uid;
        parent["id"] = approvalStd(uid);
        parent["createdAt"] = cloud::serverTimestamp();
    }
    // Ticked children are appended to the stored ones without repeats: stored s1, s2 and ticked
    // s2, s3 give s1, s2, s3. Clearing a tick therefore does not remove a stored child.
    for (const QString &id : ticked) {
        if (!linked.contains(id)) {
            linked << id;
        }
    }
    Json ids = Json::array();
    for (const QString &id : linked) {
        ids.push_back(approvalStd(id));
    }
    parent["linkedStudentIds"] = std::move(ids);
    platform::WriteOperation write;
    write.kind = platform::WriteOperation::Kind::Set;
    write.path = QStringLiteral("parents/") + recordId;
    write.data = std::move(parent);
    // Needed for the erased keys above, and it leaves fields of the family record that are not
    // named here as they are.
    write.merge = true;
    write.precondition = unchangedRecord;
    batch.write(std::move(write));
    // approve stores this id in the profile, so it has to be the id of the document written,
    // whether joined or new.
    co_return recordId;
}

// The account's half of the office's student record: its "userId", written only while the record still names no
// account and holds the address that was matched (each a precondition of the commit).
QCoro::Task<Result<void>> approvalStudentJoin(std::shared_ptr<platform::DocumentStore> documents, QString recordId,
                                              QString uid, platform::WriteBatch &batch)
{
    const QString path = QStringLiteral("students/") + recordId;
    // The match brought an id and a name; the document itself is read here because its revision is
    // needed for the precondition.
    const auto read = co_await documents->get(path);
    if (!read) {
        co_return fail(ServerFailure(read.error().toString()));
    }
    if (!read->exists) {
        co_return fail(GenericFailure(kApprovalLinkGone));
    }
    // The record was claimed between the match and this read. Writing now would take it away from
    // the other account, so the approval stops.
    if (!fieldText(read->data, "userId").isEmpty()) {
        co_return fail(GenericFailure(kApprovalLinkGone));
    }
    // Held to the version read, and with it to the address and the empty "userId" read.
    platform::WriteOperation join;
    // An update with two fields: everything the office entered about the student stays, and
    // nothing from the application is copied over it.
    join.kind = platform::WriteOperation::Kind::Update;
    join.path = path;
    join.data = Json {{"userId", approvalStd(uid)}, {"updatedAt", cloud::serverTimestamp()}};
    join.precondition = approvalVersionHeld(read->data);
    batch.write(std::move(join));
    co_return Result<void> {};
}

// A student record of the account's own, under its uid.
QCoro::Task<Result<void>> approvalNewStudent(std::shared_ptr<platform::DocumentStore> documents, Json request, Json extra,
                                             QString schoolId, QString uid, platform::WriteBatch &batch)
{
    Json student = approvalStudentRecord(request, extra, schoolId, uid);
    // The admission number the applicant typed names the record only while no other student of the school
    // holds it, under either field name (an identity card or a search by the number finds one student).
    const QString typed = fieldText(student, "admissionNumber").trimmed();
    // A number may be stored under either name, so both are searched. `typed` keeps the original
    // text, which means the second pass still looks for it after the first has replaced the
    // record's number.
    for (const char *key : {"admissionNumber", "admissionNo"}) {
        // Without a number there is nothing to compare, and without a school the query would have
        // no school to search in; the record then keeps what approvalStudentRecord gave it.
        if (typed.isEmpty() || schoolId.isEmpty()) {
            break;
        }
        // Two hits are enough: one may be the applicant's own record from before, and a second
        // document is then sure to be somebody else's.
        const platform::Query holders = platform::Query(QStringLiteral("students"))
                                            .whereEqualTo(QStringLiteral("schoolId"), approvalStd(schoolId))
                                            .whereEqualTo(QString::fromLatin1(key), approvalStd(typed))
                                            .limit(2);
        const auto held = co_await documents->runQuery(holders);
        if (!held) {
            co_return fail(ServerFailure(held.error().toString()));
        }
        for (const auto &doc : held->docs) {
            // Finding her own record does not count as a clash. If another student holds "1024",
            // the new record gets "ADM-K3X9QA" for the uid "k3x9Qa7b" instead.
            if (doc.id != uid) {
                student["admissionNumber"] = approvalStd(QStringLiteral("ADM-") + uid.left(6).toUpper());
            }
        }
    }
    // A record of hers under the uid already (an earlier approval's) is written held to the version read.
    const auto own = co_await documents->get(QStringLiteral("students/") + uid);
    if (!own) {
        co_return fail(ServerFailure(own.error().toString()));
    }
    // The precondition follows the read above: an existing record must still have the revision
    // read, and a missing one must still be missing. A record that turns up under this uid in the
    // meantime thus fails the commit instead of being merged into.
    platform::WriteOperation write;
    write.kind = platform::WriteOperation::Kind::Set;
    write.path = QStringLiteral("students/") + uid;
    write.data = std::move(student);
    write.merge = true;
    write.precondition = own->exists ? approvalVersionHeld(own->data) : platform::WritePrecondition {false};
    batch.write(std::move(write));
    co_return Result<void> {};
}

} // namespace

// The service shares ownership of the store and holds no other state here; what the methods know
// about a request they read again on each call.
UserApprovalService::UserApprovalService(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

// For display and grouping: the stored word in lower case, without the mapping of
// approvalGrantedRole. "Staff" reads "staff" here, while the role granted for it is
// "receptionist".
QString UserApprovalService::kindText(const Json &request)
{
    QString kind = fieldText(request, "signupType");
    if (kind.isEmpty()) {
        kind = fieldText(request, "role");
    }
    return kind.toLower();
}

void UserApprovalService::sortNewestFirst(Requests &requests)
{
    // Insertion sort: the order is only partial (entries without a time stamp compare equal to all).
    for (std::size_t i = 1; i < requests.size(); ++i) {
        // Moves entry i towards the front past each older neighbour. What lies before i has been
        // placed already, so the first neighbour that is not older ends the walk.
        std::size_t j = i;
        while (j > 0) {
            // value() needs a Json object and throws on other kinds; watchPending makes sure that
            // every entry is one before it sorts.
            const auto newer = cloud::asTimestamp(requests[j].value("createdAt", Json()));
            const auto older = cloud::asTimestamp(requests[j - 1].value("createdAt", Json()));
            // A missing time on either side stops the move, and so does an equal time, which keeps
            // such entries in the order they came. The times 10:00, none, 12:00 stay as they are,
            // since 12:00 cannot pass the entry without a time; 10:00, 12:00 become 12:00, 10:00.
            if (!newer || !older || !(*newer > *older)) {
                break;
            }
            std::swap(requests[j], requests[j - 1]);
            --j;
        }
    }
}

std::unique_ptr<platform::ListenerRegistration> UserApprovalService::watchPending(const QString &schoolId,
                                                                                  PendingListener listener)
{
    // Without a school there is nothing to listen to. The listener is called at once, before this
    // method returns, and the caller gets an empty registration, so it can treat both cases alike.
    if (schoolId.trimmed().isEmpty()) {
        listener(Requests {});
        return std::make_unique<platform::ListenerRegistration>();
    }
    const platform::Query query = platform::Query(QStringLiteral("user_approvals"))
                                      .whereEqualTo(QStringLiteral("schoolId"), approvalStd(schoolId))
                                      .whereEqualTo(QStringLiteral("status"), "pending");
    // The callback holds a copy of the listener and not the service, so it does not depend on how
    // long the service lives. Each snapshot is turned into a complete new list, not into changes
    // to the last one.
    auto registration = m_documents->listenQuery(query, [listener](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
        // A failed snapshot is passed on as a failure rather than as an empty list, which the
        // office would read as "no requests".
        if (!snapshot) {
            listener(fail(ServerFailure(snapshot.error().toString())));
            return;
        }
        Requests requests;
        for (const auto &doc : snapshot->docs) {
            // A document whose data is not an object becomes an empty one, so that the id can be
            // added and the sorting can read it.
            Json entry = doc.data.is_object() ? doc.data : Json::object();
            // Overwrites a stored "id" field, if there is one: the decisions build the path
            // "user_approvals/" + id, so it must be the document's own id.
            entry["id"] = approvalStd(doc.id);
            requests.push_back(std::move(entry));
        }
        sortNewestFirst(requests);
        listener(requests);
    });
    return std::make_unique<platform::ListenerRegistration>(std::move(registration));
}

QCoro::Task<Result<std::optional<ApprovalLinkCandidate>>> UserApprovalService::linkCandidate(QString requestId)
{
    // A local copy lives in the coroutine's frame and keeps the store alive over each co_await,
    // even if the service is destroyed while the coroutine is suspended. The other coroutines of
    // the class do the same.
    const auto documents = m_documents;
    const auto asked = co_await approvalAsked(documents, requestId);
    if (!asked) {
        co_return fail(asked.error());
    }
    // These names refer into `asked`, which stays in the coroutine's frame until the end, so they
    // remain valid after the awaits below.
    const auto &[request, uid, schoolId, granted] = *asked;
    const auto kind = granted ? approvalRecordKind(*granted) : std::nullopt;
    const bool student = granted && *granted == QLatin1String("student");
    // Parents are left to parentQuestion, and a request without a school has no records to compare
    // with. Both give a successful answer without a candidate, not a failure.
    if ((!kind && !student) || schoolId.isEmpty()) {
        co_return std::optional<ApprovalLinkCandidate> {};
    }
    const auto email = co_await approvalProvedEmail(documents, uid);
    if (!email) {
        co_return fail(email.error());
    }
    users::PersonAccountLink link(documents);
    Result<std::optional<users::PersonAccountLink::Match>> match = std::optional<users::PersonAccountLink::Match> {};
    // The same lookups as in approve, with the same arguments. They have to stay alike: approve
    // compares its own match with the id shown from here, and a difference would refuse approvals
    // that the office confirmed correctly.
    if (student) {
        match = co_await link.studentEmailMatch(schoolId, uid, *email);
    } else {
        match = co_await link.emailMatch(schoolId, uid, *email, *kind);
    }
    if (!match) {
        co_return fail(match.error());
    }
    // Two layers to tell apart: the outer result says that the search worked, the inner optional
    // whether it found a record.
    if (!*match) {
        co_return std::optional<ApprovalLinkCandidate> {};
    }
    using Kind = ApprovalLinkCandidate::Kind;
    // `kind` is read in the second half of the expression alone, where it is set: for a student it
    // is empty, and the return above has dealt with the case that both are missing.
    const Kind shown = student ? Kind::student : *kind == users::PersonAccountLink::Kind::teacher ? Kind::teacher : Kind::staff;
    co_return std::optional<ApprovalLinkCandidate>(ApprovalLinkCandidate {*email, (*match)->id, (*match)->name, shown});
}

QCoro::Task<Result<std::optional<ApprovalParentQuestion>>> UserApprovalService::parentQuestion(QString requestId)
{
    const auto documents = m_documents;
    const auto asked = co_await approvalAsked(documents, requestId);
    if (!asked) {
        co_return fail(asked.error());
    }
    const auto &[request, uid, schoolId, granted] = *asked;
    // The counterpart of the test in linkCandidate: for any role but a parent's there is no
    // question about families.
    if (!granted || *granted != QLatin1String("parent") || schoolId.isEmpty()) {
        co_return std::optional<ApprovalParentQuestion> {};
    }
    const auto proved = co_await approvalProvedEmail(documents, uid);
    if (!proved) {
        co_return fail(proved.error());
    }
    ApprovalParentQuestion question;
    // May be empty. No family record is then found, but the students named in the application are
    // still listed for the office.
    question.email = *proved;
    const auto parentsRead = co_await approvalSchoolDocs(documents, QStringLiteral("parents"), schoolId);
    if (!parentsRead) {
        co_return fail(parentsRead.error());
    }
    const auto studentsRead = co_await approvalSchoolDocs(documents, QStringLiteral("students"), schoolId);
    if (!studentsRead) {
        co_return fail(studentsRead.error());
    }
    const auto &parents = *parentsRead;
    const auto &students = *studentsRead;
    // Names by student id, used to turn the ids in a family record into names. Archived students
    // are included, since the record may still list them.
    QHash<QString, QString> studentNames;
    for (const auto &student : students) {
        studentNames.insert(student.id, approvalStudentName(student.data));
    }
    const ApprovalFamilyRecords family = approvalFamilyOf(parents, uid, *proved);
    if (family.join) {
        question.joinRecordId = family.join->id;
        question.joinRecordName = approvalFamilyName(family.join->data);
        for (const QString &id : approvalLinkedIds(family.join->data)) {
            // An id in the family record that is not among the school's students has no name to
            // show and is left out of the list; the stored link itself is not touched.
            if (studentNames.contains(id)) {
                question.joinRecordChildren << studentNames.value(id);
            }
        }
    } else if (family.taken) {
        // Told only when there is no record to join. It explains why the applicant will get a new
        // record although the address is known to the school.
        question.takenRecordName = approvalFamilyName(family.taken->data);
        const QString owner = fieldText(family.taken->data, "userId");
        const auto account = co_await documents->get(QStringLiteral("users/") + owner);
        QString whose;
        // A failed or empty read of the owner's account does not fail the question; the text falls
        // back to "another account". With a name and an e-mail the text is the name followed by
        // the e-mail in brackets, with one of them it is that one.
        if (account && account->exists) {
            whose = (fieldText(account->data, "firstName") + QLatin1Char(' ') + fieldText(account->data, "lastName")).simplified();
            const QString email = fieldText(account->data, "email").trimmed();
            if (!email.isEmpty()) {
                whose = whose.isEmpty() ? email : whose + QStringLiteral(" (") + email + QLatin1Char(')');
            }
        }
        question.takenByAccount = whose.isEmpty() ? QStringLiteral("another account") : whose;
    }

    // The students the application names, each with what the office knows of the child's family.
    const ApprovalNamedChild named = ApprovalNamedChild::of(request.value("extra", Json::object()));
    // Contact text by student id, collected once from all family records so that the loop over the
    // students needs no search. Where several records list a student, the first in document order
    // supplies the text.
    QHash<QString, QString> familyOfStudent;
    for (const auto &record : parents) {
        if (approvalFlagSet(record.data, "archived")) {
            continue;
        }
        QString contact = fieldText(record.data, "primaryContactName").simplified();
        if (contact.isEmpty()) {
            contact = approvalFamilyName(record.data);
        }
        QString number = fieldText(record.data, "primaryContactNumber").trimmed();
        if (number.isEmpty()) {
            number = fieldText(record.data, "fatherMobile").trimmed();
        }
        // "Rohit Sharma" with the number 12345 gives "Rohit Sharma, 12345"; without a number the
        // name stands alone and no comma is left hanging.
        const QString text = number.isEmpty() ? contact : contact + QStringLiteral(", ") + number;
        for (const QString &id : approvalLinkedIds(record.data)) {
            if (!familyOfStudent.contains(id)) {
                familyOfStudent.insert(id, text);
            }
        }
    }
    QHash<QString, QString> classNames;
    QHash<QString, QString> sectionNames;
    // The captures stay in the lambda object and the arguments are references, so the coroutine
    // frame owns neither. Await each call within the same expression, as below: a task kept for
    // later would refer to an id that no longer exists.
    const auto nameOf = [&](const char *collection, QHash<QString, QString> &names, const QString &id) -> QCoro::Task<QString> {
        if (id.isEmpty() || id.contains(QLatin1Char('/'))) {
            co_return QString();
        }
        // Answers are kept by id, also the empty one for a record that is missing or unreadable,
        // so thirty students of one class cost one read.
        if (!names.contains(id)) {
            const auto doc = co_await documents->get(QString::fromLatin1(collection) + QLatin1Char('/') + id);
            names.insert(id, doc && doc->exists ? fieldText(doc->data, "name").simplified() : QString());
        }
        co_return names.value(id);
    };
    for (const auto &student : students) {
        // An archived student is not offered even when the application names her exactly.
        if (approvalFlagSet(student.data, "archived") || !named.names(student)) {
            continue;
        }
        const Json &d = student.data;
        ApprovalChildCandidate child;
        child.studentId = student.id;
        child.name = approvalStudentName(d);
        QString className = fieldText(d, "className").simplified();
        // A name stored on the student saves the read; the class record is asked when there is
        // none.
        if (className.isEmpty()) {
            className = co_await nameOf("classes", classNames, fieldText(d, "classId").trimmed());
        }
        QString section = fieldText(d, "sectionName").simplified();
        if (section.isEmpty()) {
            section = co_await nameOf("sections", sectionNames, fieldText(d, "sectionId").trimmed());
        }
        if (section.isEmpty()) {
            // A section stored by its letter rather than a record.
            const QString letter = fieldText(d, "sectionId").trimmed();
            // Up to three characters are shown as a section's name, such as "B" or "A1". A longer
            // text is taken for a document id that led nowhere, and nothing is shown for it.
            section = letter.size() <= 3 ? letter : QString();
        }
        // "Class 5" and "B" become "Class 5 B". When one part is empty, simplified() removes the
        // blank that join leaves behind.
        child.classSection = QStringList {className, section}.join(QLatin1Char(' ')).simplified();
        child.admissionNumber = fieldText(d, "admissionNumber").trimmed();
        if (child.admissionNumber.isEmpty()) {
            child.admissionNumber = fieldText(d, "admissionNo").trimmed();
        }
        child.familyContact = familyOfStudent.value(student.id);
        // No current family record lists this student, so the details on the student's own record
        // have to serve.
        if (child.familyContact.isEmpty()) {
            const QString father = fieldText(d, "fatherName").simplified();
            const QString mobile = fieldText(d, "mobile").trimmed();
            child.familyContact = QStringList {father, mobile}.join(QStringLiteral(", "));
            // join would leave a stray ", " when a part is missing. At most one of the two is
            // filled here, so putting them together gives that one, or an empty text.
            if (father.isEmpty() || mobile.isEmpty()) {
                child.familyContact = father + mobile;
            }
        }
        question.students.push_back(std::move(child));
    }
    co_return question;
}

// linkRecordId is the record the office confirmed, empty when it was shown none; childIds are the
// ticked students and matter for a parent alone. The order is fixed: load and check the request,
// settle the role, check the profile, prepare the records for that role, then commit everything at
// once.
QCoro::Task<Result<void>> UserApprovalService::approve(QString requestId, QString actorName, QString actorUid,
                                                       QString linkRecordId, QStringList childIds)
{
    const auto documents = m_documents;
    // true asks for a pending request, so approving a second time fails here.
    const auto loaded = co_await approvalLoad(documents, requestId, actorUid, true);
    if (!loaded) {
        co_return fail(loaded.error());
    }
    const Json request = loaded->request;
    const QString uid = loaded->uid;
    const QString schoolId = loaded->schoolId;
    // The account gets the role the administrator saw on the request, whatever its own profile says.
    const std::optional<QString> granted = approvalGrantedRole(request);
    if (!granted) {
        co_return fail(GenericFailure(kApprovalRoleRefused));
    }
    const QString role = *granted;
    const std::optional<QString> refusedProfile = co_await approvalProfileRefusal(documents, uid, schoolId);
    if (refusedProfile) {
        co_return fail(GenericFailure(*refusedProfile));
    }
    // Anything but an object under "extra" is replaced by an empty one, so the student's record
    // can look up its fields without a further check.
    const Json extra = request.contains("extra") && request["extra"].is_object() ? request["extra"] : Json::object();

    // The general approval fields come first and the role and time are set on top, so these two
    // win if the patch already has them.
    Json userPatch = AuthApproval::approvedUserPatch(ApprovalActor {actorUid, actorName});
    userPatch["role"] = approvalStd(role);
    userPatch["approvedAt"] = cloud::serverTimestamp();
    Json requestPatch = Json::object();
    requestPatch["status"] = "approved";
    requestPatch["resolvedAt"] = cloud::serverTimestamp();
    requestPatch["resolvedBy"] = approvalStd(actorUid);
    requestPatch["resolvedByName"] = approvalStd(actorName);

    // Nothing reaches the store before the commit at the end. Each failure return from here on
    // therefore leaves the request pending and the stored records unchanged.
    platform::WriteBatch batch;
    const auto is = [&role](const char *kind) { return role == QLatin1String(kind); };
    if (is("parent")) {
        // Without a school there are no families to search, so the account is approved without a
        // parent record and without "parentRecordId".
        if (!schoolId.isEmpty()) {
            const auto written
                = co_await approvalParentWrites(documents, request, schoolId, uid, linkRecordId, childIds, batch);
            if (!written) {
                co_return fail(written.error());
            }
            userPatch["parentRecordId"] = approvalStd(*written);
        }
    } else if (is("student")) {
        // The office may have enrolled the student before she signed up: her account joins that record (one
        // student) once the office has confirmed the record her proved address matches; without one she gets a
        // record under her uid.
        std::optional<users::PersonAccountLink::Match> match;
        if (!schoolId.isEmpty()) {
            const auto proved = co_await approvalProvedEmail(documents, uid);
            if (!proved) {
                co_return fail(proved.error());
            }
            auto found = co_await users::PersonAccountLink(documents).studentEmailMatch(schoolId, uid, *proved);
            if (!found) {
                co_return fail(found.error());
            }
            match = *found;
            // Four cases, with "s7" as the matched record: "s7" confirmed joins it; "s7" matched
            // but nothing or another id confirmed asks for confirmation; no match but an id given
            // reports the link as gone; no match and no id goes on to a new record.
            if ((match ? match->id : QString()) != linkRecordId) {
                co_return fail(GenericFailure(match ? kApprovalLinkUnconfirmed.arg(match->name) : kApprovalLinkGone));
            }
        }
        if (match) {
            const auto joined = co_await approvalStudentJoin(documents, match->id, uid, batch);
            if (!joined) {
                co_return fail(joined.error());
            }
            // The profile points to the office's record, whose id is not the uid; in the other
            // branch the record lies under the uid itself.
            userPatch["studentRecordId"] = approvalStd(match->id);
        } else {
            const auto made = co_await approvalNewStudent(documents, request, extra, schoolId, uid, batch);
            if (!made) {
                co_return fail(made.error());
            }
            userPatch["studentRecordId"] = approvalStd(uid);
        }
    } else if (is("teacher") || is("receptionist")) {
        // The office may have made the teacher's (or staff member's) record and HR employee before the sign-up:
        // the account is linked to them (one person); without a record it gets one under its uid, and an HR
        // employee, which leave applications and payslips name and which the applicant cannot make.
        // The account is the person of a record only through the address its identity proved, and only once the
        // office has confirmed the record that address matches.
        const auto kind = is("teacher") ? users::PersonAccountLink::Kind::teacher : users::PersonAccountLink::Kind::staff;
        const auto names = approvalSplitName(fieldText(request, "fullName"));
        const auto proved = co_await approvalProvedEmail(documents, uid);
        if (!proved) {
            co_return fail(proved.error());
        }
        // Name and mobile number are the applicant's own words, while the address is the proved
        // one.
        const users::PersonAccountLink::Account account {uid, *proved, names.first, names.second,
                                                          fieldText(request, "mobile")};
        Json stub = is("teacher") ? approvalTeacherRecord(request, schoolId, uid) : approvalStaffRecord(request, schoolId, uid);
        // Replaces the address typed in the application, so the record does not carry one that
        // nobody has proved.
        stub["email"] = approvalStd(*proved);
        users::PersonAccountLink link(documents);
        if (!schoolId.isEmpty()) {
            const auto match = co_await link.emailMatch(schoolId, uid, *proved, kind);
            if (!match) {
                co_return fail(match.error());
            }
            const QString matched = *match ? (*match)->id : QString();
            // The same rule as for students: the ids must agree, and two empty ones agree as well,
            // meaning no match was shown and none is found now.
            if (matched != linkRecordId) {
                co_return fail(GenericFailure(matched.isEmpty() ? kApprovalLinkGone
                                                                : kApprovalLinkUnconfirmed.arg((*match)->name)));
            }
        }
        // The link to a stored person is searched within a school. Without one the account just
        // gets the record under its uid, and no link field is added to the profile.
        if (schoolId.isEmpty()) {
            // A record under the uid already (an earlier approval's) is written held to the version read.
            const QString path = users::PersonAccountLink::collectionOf(kind) + QLatin1Char('/') + uid;
            const auto own = co_await documents->get(path);
            if (!own) {
                co_return fail(ServerFailure(own.error().toString()));
            }
            platform::WriteOperation write;
            write.kind = platform::WriteOperation::Kind::Set;
            write.path = path;
            write.data = stub;
            write.merge = true;
            write.precondition = own->exists ? approvalVersionHeld(own->data) : platform::WritePrecondition {false};
            batch.write(std::move(write));
        } else {
            // The plan is a list of writes, not yet carried out; it joins this approval's batch so
            // that the record and the approval go out together.
            auto plan = co_await link.forAccount(schoolId, account, kind, stub, true);
            if (!plan) {
                co_return fail(plan.error());
            }
            // The profile's half of the link goes with the approval's own write of it.
            std::erase_if(plan->writes, [&uid](const auto &write) { return write.path == QStringLiteral("users/") + uid; });
            // Has to follow the removal above, otherwise the batch would hold two writes for the
            // same profile.
            plan->addTo(batch);
            if (plan->recordId) {
                // The field's name depends on the kind of record, so it is asked for rather than
                // spelled out here.
                userPatch[users::PersonAccountLink::accountLinkOf(kind)] = approvalStd(*plan->recordId);
            }
        }
    }
    // Added last, because the branches above still put their record ids into userPatch. Merging
    // keeps the profile's other fields, such as the names the applicant entered.
    batch.set(QStringLiteral("users/") + uid, userPatch, platform::SetOptions {.merge = true});
    batch.set(QStringLiteral("user_approvals/") + requestId, requestPatch, platform::SetOptions {.merge = true});
    co_return co_await approvalCommit(documents, std::move(batch));
}

// Unlike approve it accepts a request in any state and does not look at the profile, so an
// application can be turned down after an earlier answer too. Records of students, staff or
// families are not touched.
QCoro::Task<Result<void>> UserApprovalService::reject(QString requestId, QString actorName, QString actorUid,
                                                      QString reason)
{
    const auto documents = m_documents;
    const auto loaded = co_await approvalLoad(documents, requestId, actorUid, false);
    if (!loaded) {
        co_return fail(loaded.error());
    }
    // The outcome is written twice, to the profile and to the request, each with the reason, so
    // either can be read without the other.
    Json userPatch = Json::object();
    userPatch["approved"] = false;
    userPatch["approvalStatus"] = "rejected";
    userPatch["rejectedAt"] = cloud::serverTimestamp();
    userPatch["rejectedBy"] = approvalStd(actorUid);
    userPatch["rejectionReason"] = approvalStd(reason);
    Json requestPatch = Json::object();
    requestPatch["status"] = "rejected";
    requestPatch["resolvedAt"] = cloud::serverTimestamp();
    requestPatch["resolvedBy"] = approvalStd(actorUid);
    requestPatch["resolvedByName"] = approvalStd(actorName);
    requestPatch["rejectionReason"] = approvalStd(reason);
    platform::WriteBatch batch;
    // loaded->uid and requestId may differ: the first names the account, the second the request's
    // document. Both writes share one commit.
    batch.set(QStringLiteral("users/") + loaded->uid, userPatch, platform::SetOptions {.merge = true});
    batch.set(QStringLiteral("user_approvals/") + requestId, requestPatch, platform::SetOptions {.merge = true});
    co_return co_await approvalCommit(documents, std::move(batch));
}

// Sends the application back with a note. The request leaves the state "pending", so it drops out
// of watchPending and approve refuses it until its status is "pending" again.
QCoro::Task<Result<void>> UserApprovalService::requestChanges(QString requestId, QString actorUid, QString note)
{
    const auto documents = m_documents;
    const auto loaded = co_await approvalLoad(documents, requestId, actorUid, false);
    if (!loaded) {
        co_return fail(loaded.error());
    }
    Json userPatch = Json::object();
    userPatch["approved"] = false;
    userPatch["approvalStatus"] = "changes_requested";
    userPatch["changeRequestNote"] = approvalStd(note);
    // The note also goes into the field that reject fills, so a reader of "rejectionReason" finds
    // the latest answer there whichever decision was made.
    userPatch["rejectionReason"] = approvalStd(note);
    Json requestPatch = Json::object();
    requestPatch["status"] = "changes_requested";
    requestPatch["changeRequestNote"] = approvalStd(note);
    // A request for changes has its own time and author fields; "resolvedAt" and "resolvedBy" are
    // left to approve and reject, since the application is not settled yet.
    requestPatch["changeRequestedAt"] = cloud::serverTimestamp();
    requestPatch["changeRequestedBy"] = approvalStd(actorUid);
    platform::WriteBatch batch;
    batch.set(QStringLiteral("users/") + loaded->uid, userPatch, platform::SetOptions {.merge = true});
    batch.set(QStringLiteral("user_approvals/") + requestId, requestPatch, platform::SetOptions {.merge = true});
    co_return co_await approvalCommit(documents, std::move(batch));
}

} // namespace veltra::auth
