/*
 * Works out which account, teacher or staff record and HR employee are one person, and ties them
 * by id. forAccount, forRecord and forEmployee each start from one of the three, read the school's
 * documents and return a Plan of writes, possibly empty, without writing. apply() commits a plan,
 * while addTo() puts its writes into a caller's batch, with the version read as a precondition
 * where a write is held to one. An id stored already goes before an e-mail address. forRecord and
 * forEmployee compare with the addresses from provedEmails, forAccount with the address it is
 * given.
 */
#include "features/users/data/person_account_link.h"

#include "core/services/hybrid/record_json.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/platform/identity.h"

#include <nlohmann/json.hpp>

#include <QDebug>

namespace veltra::users {

namespace {

using hybrid::record_json::fieldText;
namespace cloud = platform::cloud;

std::string linkStd(const QString &text)
{
    return text.toStdString();
}

Failure linkFailure(const platform::PlatformError &error)
{
    return ServerFailure(error.message.isEmpty() ? error.code : error.message);
}

// Ids are joined into paths, where "a/b" under "teachers" would address something deeper than a
// record. Trimming serves the test alone: the id is used as it stands.
bool linkUsableId(const QString &id)
{
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/'));
}

// Trimmed and in lower case, as the addresses it is compared with are; an address from elsewhere
// must be brought to the same form first.
QString linkEmail(const Json &doc, const char *key = "email")
{
    return fieldText(doc, key).trimmed().toLower();
}

// The role of an account as the access layer reads it.
QString linkRole(const Json &user)
{
    // "class_teacher" becomes "classteacher" and "Super_Admin" becomes "superadmin", the spellings
    // linkRoleFits compares with.
    const QString role = fieldText(user, "role").toLower().remove(QLatin1Char('_'));
    return role == QLatin1String("staff") ? QStringLiteral("receptionist") : role;
}

// Expects a role as linkRole gives it. Staff is told by exclusion: "accountant" fits, and so does
// a role unknown here, so a new role that is not a staff member's has to be excluded below. An
// empty role fits neither kind.
bool linkRoleFits(const QString &role, PersonAccountLink::Kind kind)
{
    const bool teaches = role == QLatin1String("teacher") || role == QLatin1String("classteacher");
    if (kind == PersonAccountLink::Kind::teacher) {
        return teaches;
    }
    return !teaches && !role.isEmpty() && role != QLatin1String("parent") && role != QLatin1String("student")
        && role != QLatin1String("superadmin");
}

// A value that is not a boolean, such as the text "true" or the number 1, counts as missing and
// gives the fallback.
bool linkFlag(const Json &doc, const char *key, bool fallback)
{
    const auto it = doc.find(key);
    return it != doc.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// An approved account as the access layer reads it, not deactivated or deleted: an applicant waiting for the
// school is linked when the office approves it, never before.
bool linkApproved(const Json &user)
{
    // An account without these fields counts as active and not deleted.
    if (!linkFlag(user, "isActive", true) || linkFlag(user, "isDeleted", false)) {
        return false;
    }
    // An account that carries neither approval field counts as approved. As soon as one of them is
    // present, the test below applies.
    if (!user.contains("approved") && !user.contains("approvalStatus")) {
        return true;
    }
    const QString status = fieldText(user, "approvalStatus");
    // Both have to agree: approved true with the status "pending" is not enough, nor is the status
    // "approved" without the flag.
    return linkFlag(user, "approved", false) && (status.isEmpty() || status == QLatin1String("approved"));
}

bool linkArchived(const Json &record)
{
    return linkFlag(record, "archived", false);
}

// Whether the record's address is still the one it took from an admission (students' "admissionEmail", typed at
// the admission desk): such an address links nobody until the office writes the record's address itself.
bool linkAddressFromAdmission(const Json &record)
{
    // Both addresses are in linkEmail's form, so a difference in case or outer spaces does not
    // make the record's address look rewritten. A record without an admission address is not held
    // back.
    const QString typed = linkEmail(record, "admissionEmail");
    return !typed.isEmpty() && typed == linkEmail(record);
}

// The record of the school an account is: the one that names it already, else the one with its e-mail that
// names nobody. Archived records are nobody's; a mobile number alone links nothing, and neither does an address
// copied from an admission.
const platform::DocumentSnapshot *linkPickRecord(const std::vector<platform::DocumentSnapshot> &records, const QString &uid,
                                                 const QString &email, bool *byEmail = nullptr)
{
    // This pass runs over the whole list before addresses are looked at, so a record naming the
    // account wins over an earlier one that merely shares its address. The pointer returned points
    // into `records`, which must outlive it.
    for (const auto &doc : records) {
        if (fieldText(doc.data, "userId") == uid && !linkArchived(doc.data)) {
            if (byEmail) {
                *byEmail = false;
            }
            return &doc;
        }
    }
    for (const auto &doc : records) {
        // `email` must be trimmed and in lower case already. The test for an empty one keeps an
        // account without an address from matching a record without one. Of several matches the
        // first in the list is taken.
        if (!email.isEmpty() && linkEmail(doc.data) == email && fieldText(doc.data, "userId").isEmpty()
            && !linkArchived(doc.data) && !linkAddressFromAdmission(doc.data)) {
            if (byEmail) {
                *byEmail = true;
            }
            return &doc;
        }
    }
    return nullptr;
}

// The version a document was read at: its "syncRevision", null when it has none.
Json linkVersionOf(const Json &doc)
{
    const auto it = doc.is_object() ? doc.find(platform::documentsemantics::kSyncRevisionField) : doc.end();
    return it != doc.end() && it->is_string() ? *it : Json(nullptr);
}

// A write held to the version `doc` was read at.
PersonAccountLink::Plan::Write linkHeldWrite(QString path, Json data, const Json &doc, bool merge = true)
{
    PersonAccountLink::Plan::Write write {std::move(path), std::move(data), merge};
    // addTo() turns the hold and the version into the precondition of the batch's write.
    write.hold = PersonAccountLink::Plan::Write::Hold::version;
    write.version = linkVersionOf(doc);
    return write;
}

// A write of a new document under `id`, or held to the version of the school's document of that id in `docs`
// when there is one (a record or employee made under the uid before).
PersonAccountLink::Plan::Write linkNewWrite(QString path, Json data, const std::vector<platform::DocumentSnapshot> &docs,
                                            const QString &id, bool merge)
{
    // `docs` holds one school's documents. A document of this id that belongs to another school is
    // not among them, so the write is then held to the id being absent.
    for (const auto &doc : docs) {
        if (doc.id == id) {
            return linkHeldWrite(std::move(path), std::move(data), doc.data, merge);
        }
    }
    PersonAccountLink::Plan::Write write {std::move(path), std::move(data), merge};
    write.hold = PersonAccountLink::Plan::Write::Hold::absent;
    return write;
}

// The name with the employee code behind it when there is one, as in "First Last (T-12)".
QString linkRecordName(const Json &record)
{
    const QString name = (fieldText(record, "firstName") + QLatin1Char(' ') + fieldText(record, "lastName")).trimmed();
    const QString code = fieldText(record, "employeeId").trimmed();
    return code.isEmpty() ? name : name + QStringLiteral(" (") + code + QLatin1Char(')');
}

// The parameters are taken by value because the coroutine goes on after a suspension, when a
// caller's temporary may be gone. Archived documents are in the result; callers sort them out.
QCoro::Task<Result<std::vector<platform::DocumentSnapshot>>> linkSchoolDocs(std::shared_ptr<platform::DocumentStore> documents,
                                                                             QString collection, QString schoolId)
{
    const auto found = co_await documents->runQuery(
        platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), linkStd(schoolId)));
    if (!found) {
        co_return fail(linkFailure(found.error()));
    }
    co_return found->docs;
}

// The school's record of `collection` that the account's proved address picks (see linkPickRecord), or none;
// a record picked otherwise than by the address is none too.
QCoro::Task<Result<std::optional<platform::DocumentSnapshot>>>
linkRecordByEmail(std::shared_ptr<platform::DocumentStore> documents, QString collection, QString schoolId, QString uid,
                  QString email)
{
    // An empty optional means no match; a failure is kept for errors of the store.
    if (schoolId.trimmed().isEmpty() || !linkUsableId(uid)) {
        co_return std::optional<platform::DocumentSnapshot> {};
    }
    const auto records = co_await linkSchoolDocs(documents, collection, schoolId);
    if (!records) {
        co_return fail(records.error());
    }
    bool byEmail = false;
    const platform::DocumentSnapshot *record = linkPickRecord(*records, uid, email.trimmed().toLower(), &byEmail);
    // linkPickRecord prefers a record that names the account already and then leaves byEmail
    // false. An account linked before therefore gets no match here, even if another record has its
    // address.
    if (!record || !byEmail) {
        co_return std::optional<platform::DocumentSnapshot> {};
    }
    // A copy, since the pointer leads into the list that ends with this coroutine.
    co_return std::optional<platform::DocumentSnapshot>(*record);
}

// The HR employee of a person who has none, from the record (or the account): active, tied to both.
Json linkNewEmployee(const Json &record, const PersonAccountLink::Account &account, PersonAccountLink::Kind kind,
                     const QString &schoolId, const std::optional<QString> &recordId)
{
    // The record's own value wins unless it is blank.
    const auto pick = [&](const char *key, const QString &fallback) {
        const QString stored = fieldText(record, key).trimmed();
        return stored.isEmpty() ? fallback : stored;
    };
    const bool teacher = kind == PersonAccountLink::Kind::teacher;
    Json r = Json::object();
    r["schoolId"] = linkStd(schoolId);
    // Without a stored code, one is made from the uid: a teacher's "a1b2c3d4" gives "T-A1B2C3".
    r["employeeCode"] = linkStd(pick("employeeId", (teacher ? QStringLiteral("T-") : QStringLiteral("S-"))
                                                       + account.uid.left(6).toUpper()));
    r["firstName"] = linkStd(pick("firstName", account.firstName));
    r["lastName"] = linkStd(pick("lastName", account.lastName));
    r["email"] = linkStd(pick("email", account.email));
    r["phone"] = linkStd(pick("mobile", account.phone));
    // The record's own department ("Science"), else the kind's.
    r["department"] = linkStd(pick("department", teacher ? QStringLiteral("Academics") : QStringLiteral("Administration")));
    // A teacher's title is read from "designation", a staff member's from the record's "role".
    r["designation"] = linkStd(teacher ? pick("designation", QStringLiteral("Teacher")) : pick("role", QStringLiteral("Office Staff")));
    r["joiningDate"] = cloud::serverTimestamp();
    r["status"] = "active";
    r["experienceYears"] = 0;
    r["education"] = Json::array();
    r["documentUrls"] = Json::array();
    r["contractType"] = "Permanent";
    r["employmentType"] = "permanent";
    r["customEmploymentLabel"] = "";
    r["userId"] = linkStd(account.uid);
    // Without a record the employee is tied to the account alone.
    if (recordId) {
        r[PersonAccountLink::employeeLinkOf(kind)] = linkStd(*recordId);
    }
    // The joining date above is merely the time of the write, so it is stored as not verified.
    r["joiningVerified"] = false;
    r["relievingApproved"] = false;
    r["updatedAt"] = cloud::serverTimestamp();
    return r;
}

// The writes that tie the account, the record (when there is one) and the person's HR employee.
QCoro::Task<Result<PersonAccountLink::Plan>> linkPlan(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                                                      PersonAccountLink::Account account, PersonAccountLink::Kind kind,
                                                      platform::DocumentSnapshot record, Json stub, bool ensureEmployee,
                                                      std::vector<platform::DocumentSnapshot> records = {})
{
    PersonAccountLink::Plan plan;
    plan.uid = account.uid;
    const QString collection = PersonAccountLink::collectionOf(kind);
    Json recordData = Json::object();
    // An empty id means there is no record. A stub that is an object then becomes a new record;
    // with neither, plan.recordId stays unset and the profile gets no link.
    if (!record.id.isEmpty()) {
        plan.recordId = record.id;
        recordData = record.data;
        // A record that names the account already is not written again.
        if (fieldText(record.data, "userId") != account.uid) {
            plan.writes.push_back(linkHeldWrite(collection + QLatin1Char('/') + record.id,
                                                Json {{"userId", linkStd(account.uid)}, {"updatedAt", cloud::serverTimestamp()}},
                                                record.data));
        }
    } else if (stub.is_object()) {
        // The new record takes the uid as its id, which is also the id linkNamedRecord falls back
        // to when a profile names no record.
        plan.recordId = account.uid;
        recordData = stub;
        plan.writes.push_back(linkNewWrite(collection + QLatin1Char('/') + account.uid, stub, records, account.uid, true));
    }
    if (plan.recordId) {
        // Queued whenever there is a record, even if the profile names it already, so a plan with
        // a record is not empty.
        plan.writes.push_back({QStringLiteral("users/") + account.uid,
                               Json {{PersonAccountLink::accountLinkOf(kind), linkStd(*plan.recordId)}}});
    }

    // The person's HR employee: the one naming the account, else the record, else one with the e-mail that
    // names no other account or record.
    const auto employees = co_await linkSchoolDocs(documents, QStringLiteral("hr_employees"), schoolId);
    // Without the employees the whole plan fails; the writes gathered so far are not handed out
    // alone.
    if (!employees) {
        co_return fail(employees.error());
    }
    const char *link = PersonAccountLink::employeeLinkOf(kind);
    const QString email = account.email.trimmed().toLower();
    const platform::DocumentSnapshot *chosen = nullptr;
    // Three passes, from the strongest tie to the weakest, instead of one loop: if the first
    // employee has the address and the third names the account, the third is chosen.
    for (const auto &employee : *employees) {
        if (fieldText(employee.data, "userId") == account.uid) {
            chosen = &employee;
            break;
        }
    }
    // An employee tied to the record but naming another account is passed over.
    for (const auto &employee : *employees) {
        if (!chosen && plan.recordId && fieldText(employee.data, link) == *plan.recordId
            && fieldText(employee.data, "userId").isEmpty()) {
            chosen = &employee;
        }
    }
    for (const auto &employee : *employees) {
        const QString linkedRecord = fieldText(employee.data, link);
        // An employee with the right address that is tied to a different record is another
        // person's. With no record in the plan, one tied to any record is passed over.
        if (!chosen && !email.isEmpty() && linkEmail(employee.data) == email && fieldText(employee.data, "userId").isEmpty()
            && (linkedRecord.isEmpty() || (plan.recordId && linkedRecord == *plan.recordId))) {
            chosen = &employee;
        }
    }
    if (chosen) {
        plan.employeeId = chosen->id;
        Json patch = Json::object();
        if (fieldText(chosen->data, "userId") != account.uid) {
            patch["userId"] = linkStd(account.uid);
        }
        // A tie to a record that is there already is not overwritten.
        if (plan.recordId && fieldText(chosen->data, link).isEmpty()) {
            patch[link] = linkStd(*plan.recordId);
        }
        // An employee that has both ties needs no write; the plan still reports its id.
        if (!patch.empty()) {
            patch["updatedAt"] = cloud::serverTimestamp();
            plan.writes.push_back(linkHeldWrite(QStringLiteral("hr_employees/") + chosen->id, std::move(patch), chosen->data));
        }
    } else if (ensureEmployee && !schoolId.isEmpty()) {
        // The new employee takes the uid as its id. It is set whole, not merged: a document of the
        // school under that id is replaced, held to the version it was read at.
        plan.employeeId = account.uid;
        plan.writes.push_back(linkNewWrite(QStringLiteral("hr_employees/") + account.uid,
                                           linkNewEmployee(recordData, account, kind, schoolId, plan.recordId), *employees,
                                           account.uid, false));
    }
    co_return plan;
}

// The record a profile names in `linkField` while that record names the account back, else the uid (also when
// the profile or the record cannot be read).
QCoro::Task<QString> linkNamedRecord(std::shared_ptr<platform::DocumentStore> documents, QString uid, const char *linkField,
                                     QString collection)
{
    if (!documents || uid.isEmpty()) {
        co_return uid;
    }
    const auto profile = co_await documents->get(QStringLiteral("users/") + uid);
    if (!profile || !profile->exists) {
        co_return uid;
    }
    // A document id, never a path; and the account's only while the record names it back.
    const QString named = fieldText(profile->data, linkField).trimmed();
    // If the profile names the uid itself, the answer is the same either way, and the second read
    // is saved.
    if (named.isEmpty() || named.contains(QLatin1Char('/')) || named == uid) {
        co_return uid;
    }
    const auto record = co_await documents->get(collection + QLatin1Char('/') + named);
    if (!record || !record->exists || fieldText(record->data, "userId") != uid) {
        co_return uid;
    }
    co_return named;
}

} // namespace

void PersonAccountLink::Plan::addTo(platform::WriteBatch &batch) const
{
    // Adds to what the batch holds, so a caller can commit the ties together with writes of its
    // own.
    for (const Write &write : writes) {
        platform::WriteOperation op;
        op.kind = platform::WriteOperation::Kind::Set;
        op.path = write.path;
        op.data = write.data;
        op.merge = write.merge;
        // A held version becomes "exists, with this value in the revision field", and an absent
        // one "does not exist". Other writes go in without a condition.
        if (write.hold == Write::Hold::version) {
            op.precondition = platform::WritePrecondition {
                true, QString::fromLatin1(platform::documentsemantics::kSyncRevisionField), write.version};
        } else if (write.hold == Write::Hold::absent) {
            op.precondition = platform::WritePrecondition {false};
        }
        batch.write(std::move(op));
    }
}

PersonAccountLink::PersonAccountLink(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

QString PersonAccountLink::collectionOf(Kind kind)
{
    return kind == Kind::teacher ? QStringLiteral("teachers") : QStringLiteral("staff");
}

// The field of an hr_employees document that names the record; accountLinkOf gives the one in the
// account's profile.
const char *PersonAccountLink::employeeLinkOf(Kind kind)
{
    return kind == Kind::teacher ? "teacherId" : "staffId";
}

const char *PersonAccountLink::accountLinkOf(Kind kind)
{
    return kind == Kind::teacher ? "teacherRecordId" : "staffRecordId";
}

QCoro::Task<Result<std::map<QString, QString>>> PersonAccountLink::provedEmails(std::shared_ptr<platform::DocumentStore> documents,
                                                                             QStringList uids)
{
    // The identity of the caller the checked store acts for: what it answers is the back end's, whatever the
    // profiles say.
    // (Behind any fault decorator.)
    while (const auto *faulty = dynamic_cast<const platform::FaultyDocumentStore *>(documents.get())) {
        // A loop, because one decorator may wrap another.
        documents = faulty->inner();
    }
    const auto *checked = dynamic_cast<const platform::AuthorizedDocumentStore *>(documents.get());
    const std::shared_ptr<platform::IdentityService> identity
        = checked && checked->access() ? checked->access()->identity() : nullptr;
    // A store that is not the checked one, or has no identity, gives an empty map and no failure.
    // forRecord can then still follow an account the record names, but addresses match nobody.
    if (!identity || uids.isEmpty()) {
        co_return std::map<QString, QString> {};
    }
    // The identity answers a page of accounts at a time.
    std::map<QString, QString> emails;
    // The last page may be short: with one uid more than a page holds, the second call asks for
    // that one.
    for (qsizetype from = 0; from < uids.size(); from += platform::IdentityService::kProvedEmailsPageSize) {
        auto proved = co_await identity->provedEmails(uids.mid(from, platform::IdentityService::kProvedEmailsPageSize));
        // One failed page fails the whole answer. A partial map would make the accounts left out
        // look as if they had proved no address.
        if (!proved) {
            co_return fail(linkFailure(proved.error()));
        }
        for (const auto &[uid, email] : *proved) {
            // In the same form as linkEmail, since callers compare the two directly.
            emails[uid] = email.trimmed().toLower();
        }
    }
    co_return emails;
}

// Gives the uid when no other record holds up, so the result can serve as a record id without a
// check for "none".
QCoro::Task<QString> PersonAccountLink::recordOfAccount(QString uid, Kind kind)
{
    co_return co_await linkNamedRecord(m_documents, uid, accountLinkOf(kind), collectionOf(kind));
}

QCoro::Task<QString> PersonAccountLink::studentRecordOfAccount(QString uid)
{
    co_return co_await linkNamedRecord(m_documents, uid, "studentRecordId", QStringLiteral("students"));
}

QCoro::Task<Result<std::optional<PersonAccountLink::Match>>> PersonAccountLink::studentEmailMatch(QString schoolId, QString uid,
                                                                                                 QString email)
{
    auto documents = m_documents;
    // Proposes a record and writes nothing. The match carries the record's id and a label with
    // which a person can recognise the student.
    const auto picked = co_await linkRecordByEmail(documents, QStringLiteral("students"), schoolId, uid, email);
    if (!picked) {
        co_return fail(picked.error());
    }
    if (!*picked) {
        co_return std::optional<Match> {};
    }
    const platform::DocumentSnapshot *record = &**picked;
    const Json &data = record->data;
    QStringList about;
    const QString classId = fieldText(data, "classId").trimmed();
    if (linkUsableId(classId)) {
        // The class is there for the label alone: if it cannot be read, its name is left out and
        // the match stands.
        const auto found = co_await documents->get(QStringLiteral("classes/") + classId);
        if (found && found->exists) {
            about << fieldText(found->data, "name").simplified();
        }
    }
    QString admission = fieldText(data, "admissionNumber").trimmed();
    if (admission.isEmpty()) {
        admission = fieldText(data, "admissionNo").trimmed();
    }
    if (!admission.isEmpty()) {
        about << QStringLiteral("admission no. ") + admission;
    }
    // A class without a name would leave an empty part before the comma. With class "5 B" and
    // number 12 the label reads "First Last (5 B, admission no. 12)".
    about.removeAll(QString());
    QString name = (fieldText(data, "firstName") + QLatin1Char(' ') + fieldText(data, "lastName")).simplified();
    if (!about.isEmpty()) {
        name += QStringLiteral(" (") + about.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    co_return std::optional<Match>(Match {record->id, name});
}

QCoro::Task<Result<std::optional<PersonAccountLink::Match>>> PersonAccountLink::emailMatch(QString schoolId, QString uid,
                                                                                          QString email, Kind kind)
{
    // The teacher's or staff member's counterpart of studentEmailMatch; the label comes from the
    // record alone, without a further read.
    const auto picked = co_await linkRecordByEmail(m_documents, collectionOf(kind), schoolId, uid, email);
    if (!picked) {
        co_return fail(picked.error());
    }
    if (!*picked) {
        co_return std::optional<Match> {};
    }
    co_return std::optional<Match>(Match {(*picked)->id, linkRecordName((*picked)->data)});
}

QCoro::Task<Result<PersonAccountLink::Plan>> PersonAccountLink::forAccount(QString schoolId, Account account, Kind kind,
                                                                           Json stub, bool ensureEmployee)
{
    auto documents = m_documents;
    // A plan that carries the uid and no writes, so applying it does nothing.
    if (schoolId.trimmed().isEmpty() || !linkUsableId(account.uid)) {
        co_return Plan {account.uid, std::nullopt, std::nullopt, {}};
    }
    const auto records = co_await linkSchoolDocs(documents, collectionOf(kind), schoolId);
    if (!records) {
        co_return fail(records.error());
    }
    platform::DocumentSnapshot record;
    if (const auto *picked = linkPickRecord(*records, account.uid, account.email.trimmed().toLower())) {
        record = *picked;
        // The stub is for an account without a record; with one found, no second record may be
        // made.
        stub = nullptr;
    }
    // The records go along so that a new record under the uid can be held to a document of that id
    // the school has already.
    auto plan = co_await linkPlan(documents, schoolId, account, kind, record, stub, ensureEmployee, *records);
    co_return plan;
}

QCoro::Task<Result<PersonAccountLink::Plan>> PersonAccountLink::forRecord(QString schoolId, QString recordId, Kind kind)
{
    auto documents = m_documents;
    if (schoolId.trimmed().isEmpty() || !linkUsableId(recordId)) {
        co_return Plan {};
    }
    const auto stored = co_await documents->get(collectionOf(kind) + QLatin1Char('/') + recordId);
    if (!stored) {
        co_return fail(linkFailure(stored.error()));
    }
    // Nothing to link is an empty plan, not a failure; so it is for a record of another school or
    // an archived one.
    if (!stored->exists || fieldText(stored->data, "schoolId") != schoolId || linkArchived(stored->data)) {
        co_return Plan {};
    }
    const QString email = linkEmail(stored->data);
    const QString holder = fieldText(stored->data, "userId");
    if (email.isEmpty() && holder.isEmpty()) {
        co_return Plan {};
    }
    const auto users = co_await linkSchoolDocs(documents, QStringLiteral("users"), schoolId);
    if (!users) {
        co_return fail(users.error());
    }
    // The account the record names, else an approved one of that kind whose identity proved the record's e-mail.
    QStringList candidates;
    for (const auto &user : *users) {
        // A record that names an account has that one as its sole candidate, whatever its role or
        // approval. Without a holder, both are required.
        if (!holder.isEmpty() ? user.id == holder : (linkRoleFits(linkRole(user.data), kind) && linkApproved(user.data))) {
            candidates << user.id;
        }
    }
    if (candidates.isEmpty()) {
        co_return Plan {};
    }
    const auto proved = co_await provedEmails(documents, candidates);
    if (!proved) {
        co_return fail(proved.error());
    }
    const platform::DocumentSnapshot *account = nullptr;
    for (const auto &user : *users) {
        const auto known = proved->find(user.id);
        // The holder needs no proved address, as the record names it already. Otherwise the
        // address must equal the record's; an account missing from the answer does not match.
        if (candidates.contains(user.id) && (!holder.isEmpty() || (known != proved->end() && known->second == email))) {
            account = &user;
            break;
        }
    }
    if (!account) {
        co_return Plan {};
    }
    const auto accountEmail = proved->find(account->id);
    // An account that has a record of its own already (another one than this) stays with it.
    const QString named = fieldText(account->data, accountLinkOf(kind));
    if (!named.isEmpty() && named != recordId) {
        co_return Plan {};
    }
    // A record made from a stub has the uid as its id, and a profile may not name it. Such a
    // record that names the account counts as its own too.
    if (named.isEmpty() && account->id != recordId) {
        const auto own = co_await documents->get(collectionOf(kind) + QLatin1Char('/') + account->id);
        if (own && own->exists && fieldText(own->data, "userId") == account->id) {
            co_return Plan {};
        }
    }
    // A holder without a proved address goes on with an empty one, and linkPlan then skips its
    // search for an employee by address.
    Account facts {account->id, accountEmail == proved->end() ? QString() : accountEmail->second,
                   fieldText(account->data, "firstName"),
                   fieldText(account->data, "lastName"), fieldText(account->data, "phone")};
    const platform::DocumentSnapshot record = *stored;
    const Json noStub;
    // The record exists, so there is no stub; an HR employee is made if the person has none.
    auto plan = co_await linkPlan(documents, schoolId, facts, kind, record, noStub, true);
    co_return plan;
}

QCoro::Task<Result<PersonAccountLink::Plan>> PersonAccountLink::forEmployee(QString schoolId, QString employeeId)
{
    auto documents = m_documents;
    if (schoolId.trimmed().isEmpty() || !linkUsableId(employeeId)) {
        co_return Plan {};
    }
    const auto stored = co_await documents->get(QStringLiteral("hr_employees/") + employeeId);
    if (!stored) {
        co_return fail(linkFailure(stored.error()));
    }
    if (!stored->exists || fieldText(stored->data, "schoolId") != schoolId) {
        co_return Plan {};
    }
    // The employee's record decides, when it names one: its account is the employee's. The employee of an
    // archived record (a person who has left) is nobody's.
    for (const Kind kind : {Kind::teacher, Kind::staff}) {
        const QString recordId = fieldText(stored->data, employeeLinkOf(kind));
        // An id that cannot be part of a path is passed over as if the employee named no record.
        if (!recordId.isEmpty() && linkUsableId(recordId)) {
            const auto record = co_await documents->get(collectionOf(kind) + QLatin1Char('/') + recordId);
            if (!record) {
                co_return fail(linkFailure(record.error()));
            }
            // Ends the search altogether, so that the address below cannot tie a person who has
            // left to an account.
            if (record->exists && linkArchived(record->data)) {
                co_return Plan {};
            }
            auto plan = co_await forRecord(schoolId, recordId, kind);
            // An error or a linked plan is the answer. Otherwise the staff record is tried after
            // the teacher's, and then the employee's own fields.
            if (!plan || plan->linked()) {
                co_return plan;
            }
        }
    }
    // An employee that names an account already keeps it; the address is not tried.
    if (!fieldText(stored->data, "userId").isEmpty()) {
        co_return Plan {};
    }
    // Otherwise the school's account with the employee's e-mail.
    const QString email = linkEmail(stored->data);
    if (email.isEmpty()) {
        co_return Plan {};
    }
    const auto users = co_await linkSchoolDocs(documents, QStringLiteral("users"), schoolId);
    if (!users) {
        co_return fail(users.error());
    }
    const auto employees = co_await linkSchoolDocs(documents, QStringLiteral("hr_employees"), schoolId);
    if (!employees) {
        co_return fail(employees.error());
    }
    // An approved member of the school's staff (a teacher's or staff member's role), never a family's account
    // or an applicant's, whose identity proved the employee's e-mail.
    QStringList staffAccounts;
    for (const auto &user : *users) {
        const QString role = linkRole(user.data);
        // Roles of both kinds are accepted, since an employee without a linked record does not
        // tell which kind it is.
        if (linkApproved(user.data) && (linkRoleFits(role, Kind::teacher) || linkRoleFits(role, Kind::staff))) {
            staffAccounts << user.id;
        }
    }
    if (staffAccounts.isEmpty()) {
        co_return Plan {};
    }
    const auto proved = co_await provedEmails(documents, staffAccounts);
    if (!proved) {
        co_return fail(proved.error());
    }
    for (const auto &user : *users) {
        const auto known = proved->find(user.id);
        // The first account with the address decides. If another employee holds it, the result is
        // an empty plan and no later account is tried.
        if (!staffAccounts.contains(user.id) || known == proved->end() || known->second != email) {
            continue;
        }
        // An account that another employee names already is that one's.
        for (const auto &employee : *employees) {
            if (employee.id != employeeId && fieldText(employee.data, "userId") == user.id) {
                co_return Plan {};
            }
        }
        Plan plan;
        plan.uid = user.id;
        plan.employeeId = employeeId;
        // Ties the employee to the account alone: no teacher or staff record is known here, so
        // neither a record nor the profile is written.
        plan.writes.push_back(linkHeldWrite(QStringLiteral("hr_employees/") + employeeId,
                                            Json {{"userId", linkStd(user.id)}, {"updatedAt", cloud::serverTimestamp()}},
                                            stored->data));
        co_return plan;
    }
    co_return Plan {};
}

QCoro::Task<Result<void>> PersonAccountLink::apply(Plan plan)
{
    // With nothing to write, the store is not called.
    if (plan.writes.empty()) {
        co_return Result<void> {};
    }
    auto documents = m_documents;
    platform::WriteBatch batch;
    plan.addTo(batch);
    // One commit for all ties, so a failure is reported for the plan as a whole and not write by
    // write.
    const auto committed = co_await documents->commit(std::move(batch));
    if (!committed) {
        co_return fail(linkFailure(committed.error()));
    }
    co_return Result<void> {};
}

QCoro::Task<> PersonAccountLink::linkSavedRecord(QString schoolId, QString recordId, Kind kind)
{
    // For use after a record has been saved: neither a failed plan nor a failed commit reaches the
    // caller; both end in the log.
    auto plan = co_await forRecord(schoolId, recordId, kind);
    QString problem;
    if (!plan) {
        problem = plan.error().message();
    } else {
        const auto applied = co_await apply(std::move(*plan));
        problem = applied ? QString() : applied.error().message();
    }
    if (!problem.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[People] record %1 not linked to its account: %2").arg(recordId, problem);
    }
}

QCoro::Task<Result<std::optional<QString>>> PersonAccountLink::recordWithEmail(QString schoolId, Kind kind, QString email,
                                                                               QString exceptId)
{
    email = email.trimmed().toLower();
    if (email.isEmpty() || schoolId.trimmed().isEmpty()) {
        co_return std::optional<QString> {};
    }
    auto documents = m_documents;
    const auto records = co_await linkSchoolDocs(documents, collectionOf(kind), schoolId);
    if (!records) {
        co_return fail(records.error());
    }
    for (const auto &doc : *records) {
        // `exceptId` keeps a record being edited from being reported as its own duplicate. Unlike
        // linkPickRecord, this also counts a record that names an account already.
        if (doc.id == exceptId || linkEmail(doc.data) != email || linkArchived(doc.data)) {
            continue;
        }
        // The name of the first match, for a message; the record's id is not given.
        co_return std::optional<QString>(linkRecordName(doc.data));
    }
    co_return std::optional<QString> {};
}

} // namespace veltra::users
