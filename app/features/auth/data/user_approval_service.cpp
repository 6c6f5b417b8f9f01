#include "features/auth/data/user_approval_service.h"

#include "features/users/data/person_account_link.h"

#include "core/services/hybrid/record_json.h"
#include "core/session/app_user.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QSet>

namespace veltra::auth {

namespace cloud = platform::cloud;

namespace {

using hybrid::record_json::fieldText;

const QString kApprovalNotFound = QStringLiteral("Bad state: Approval request not found");
const QString kApprovalNotPending = QStringLiteral("Bad state: Request is not pending");
const QString kApprovalNotAllowed = QStringLiteral("Bad state: Only an administrator of the request's school can decide it.");
const QString kApprovalAccountGone = QStringLiteral("Bad state: The applicant's account has been deleted.");
const QString kApprovalAccountInactive = QStringLiteral("Bad state: The applicant's account is deactivated.");
const QString kApprovalOtherSchool = QStringLiteral("Bad state: The applicant's account belongs to another school.");
const QString kApprovalRoleRefused = QStringLiteral("Bad state: This role cannot be requested through sign-up.");
const QString kApprovalLinkUnconfirmed
    = QStringLiteral("Bad state: The applicant's verified e-mail matches the record of %1. Confirm the link to approve.");
const QString kApprovalLinkGone
    = QStringLiteral("Bad state: The record to link no longer matches the applicant's verified e-mail.");

std::string approvalStd(const QString &text)
{
    return text.toStdString();
}

bool approvalHas(const Json &doc, const char *key)
{
    return doc.is_object() && doc.contains(key) && !doc[key].is_null();
}

// First name and the rest of a name split on runs of white space.
std::pair<QString, QString> approvalSplitName(const QString &name)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = name.split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return {QString(), QString()};
    }
    return {words.first(), words.mid(1).join(QLatin1Char(' '))};
}

QString approvalNowIso()
{
    return toLocalIsoString(Clock::instance().now());
}

QString approvalFixedDateIso(int year)
{
    return toLocalIsoString(localDateTime(QDate(year, 1, 1), 0));
}

// The fields shared by the staff and teacher records up to "pincode".
Json approvalPersonHead(const Json &request, const QString &schoolId, const QString &uid, const QString &prefix,
                        const QString &defaultName)
{
    const QString name = approvalHas(request, "fullName") ? fieldText(request, "fullName") : defaultName;
    const auto names = approvalSplitName(name);
    Json r = Json::object();
    r["id"] = approvalStd(uid);
    r["schoolId"] = approvalStd(schoolId);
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

void approvalPersonTail(Json &r, const QString &uid)
{
    r["active"] = true;
    r["archived"] = false;
    r["userId"] = approvalStd(uid);
    r["createdAt"] = cloud::serverTimestamp();
    r["updatedAt"] = cloud::serverTimestamp();
}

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

Json approvalStaffRecord(const Json &request, const QString &schoolId, const QString &uid)
{
    Json r = approvalPersonHead(request, schoolId, uid, QStringLiteral("S-"), QStringLiteral("Staff"));
    approvalEmploymentFields(r);
    r["role"] = "Office Staff";
    approvalPersonTail(r, uid);
    return r;
}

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
    r["admissionNumber"] = approvalStd(approvalHas(extra, "admissionNumber") ? fieldText(extra, "admissionNumber")
                                                                               : QStringLiteral("ADM-") + uid.left(6).toUpper());
    r["firstName"] = approvalStd(names.first);
    r["lastName"] = approvalStd(names.second);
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

QString approvalNormalName(const QString &name)
{
    return name.simplified().toLower();
}

// Whether a student record belongs to the applicant's child. Every comparison needs both sides non-empty;
// the name must match whole, so a fragment of a name links nobody.
struct ParentLinkKeys
{
    QString studentId;
    QString admissionNumber;
    QString familyId;
    QString mobile;
    QString email;
    QString studentName;

    bool matches(const platform::DocumentSnapshot &student) const
    {
        const Json &d = student.data;
        QString admission = fieldText(d, "admissionNumber");
        if (admission.isEmpty()) {
            admission = fieldText(d, "admissionNo");
        }
        admission = admission.trimmed();
        QString mobileOf = fieldText(d, "mobile");
        if (mobileOf.isEmpty()) {
            mobileOf = fieldText(d, "alternateMobile");
        }
        const QString emailOf = fieldText(d, "email").toLower();
        const QString familyOf = fieldText(d, "familyId");
        const QString nameOf
            = approvalNormalName(fieldText(d, "firstName") + QLatin1Char(' ') + fieldText(d, "lastName"));
        const auto same = [](const QString &a, const QString &b) { return !a.isEmpty() && !b.isEmpty() && a == b; };
        return same(studentId, student.id) || same(admissionNumber, admission) || same(familyId, familyOf)
            || same(mobile, mobileOf) || same(email.toLower(), emailOf) || same(studentName, nameOf);
    }
};

QCoro::Task<std::optional<platform::DocumentSnapshot>>
approvalFindParent(std::shared_ptr<platform::DocumentStore> documents, QString schoolId, QString field, QString value)
{
    const auto found = co_await documents->runQuery(platform::Query(QStringLiteral("parents"))
                                                        .whereEqualTo(QStringLiteral("schoolId"), approvalStd(schoolId))
                                                        .whereEqualTo(field, approvalStd(value))
                                                        .limit(1));
    if (!found || found->empty()) {
        co_return std::nullopt;
    }
    co_return found->docs.front();
}

// Every student of the school, page by page; a failing page ends the reading with what was read.
QCoro::Task<std::vector<platform::DocumentSnapshot>> approvalSchoolStudents(std::shared_ptr<platform::DocumentStore> documents,
                                                                             QString schoolId)
{
    std::vector<platform::DocumentSnapshot> students;
    std::optional<QString> after;
    for (;;) {
        platform::Query query = platform::Query(QStringLiteral("students"))
                                    .whereEqualTo(QStringLiteral("schoolId"), approvalStd(schoolId))
                                    .orderByDocumentId()
                                    .limit(UserApprovalService::kStudentPageSize);
        if (after) {
            query = query.startAfter(Json::array({approvalStd(*after)}));
        }
        const auto page = co_await documents->runQuery(query);
        if (!page) {
            co_return std::vector<platform::DocumentSnapshot> {};
        }
        for (const auto &doc : page->docs) {
            students.push_back(doc);
        }
        if (page->size() < UserApprovalService::kStudentPageSize) {
            break;
        }
        after = page->docs.back().id;
    }
    co_return students;
}

// Checks the decider: an approved administrator of the request's school, or the operator.
QCoro::Task<bool> approvalMayDecide(std::shared_ptr<platform::DocumentStore> documents, QString actorUid, QString schoolId)
{
    if (actorUid.isEmpty()) {
        co_return false;
    }
    const auto snapshot = co_await documents->get(QStringLiteral("users/") + actorUid);
    if (!snapshot || !snapshot->exists) {
        co_return false;
    }
    const auto actor = AppUser::fromUsersDocument(actorUid, snapshot->data, QString());
    if (!actor || !actor->hasAdminAccess() || !actor->canAccessDashboard()) {
        co_return false;
    }
    if (actor->role == UserRole::superAdmin) {
        co_return true;
    }
    co_return !schoolId.isEmpty() && actor->schoolId.value_or(QString()).trimmed() == schoolId;
}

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
    if (needPending && fieldText(loaded.request, "status") != QLatin1String("pending")) {
        co_return fail(GenericFailure(kApprovalNotPending));
    }
    loaded.uid = fieldText(loaded.request, "userId");
    if (loaded.uid.isEmpty()) {
        loaded.uid = requestId;
    }
    loaded.schoolId = fieldText(loaded.request, "schoolId");
    const bool allowed = co_await approvalMayDecide(documents, actorUid, loaded.schoolId);
    if (!allowed) {
        co_return fail(GenericFailure(kApprovalNotAllowed));
    }
    co_return loaded;
}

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
    for (const char *key : {"signupType", "requestedRole", "role"}) {
        kind = fieldText(request, key).trimmed().toLower();
        if (!kind.isEmpty()) {
            break;
        }
    }
    if (kind.isEmpty() || kind == QLatin1String("teacher")) {
        return QStringLiteral("teacher");
    }
    if (kind == QLatin1String("staff") || kind == QLatin1String("receptionist")) {
        return QStringLiteral("receptionist");
    }
    if (kind == QLatin1String("parent") || kind == QLatin1String("student")) {
        return kind;
    }
    return std::nullopt;
}

// The applicant's account as it stands: refused when it was deleted or deactivated meanwhile, or belongs
// to another school than the request.
QCoro::Task<std::optional<QString>> approvalProfileRefusal(std::shared_ptr<platform::DocumentStore> documents,
                                                           QString uid, QString schoolId)
{
    const auto profile = co_await documents->get(QStringLiteral("users/") + uid);
    if (!profile) {
        co_return profile.error().toString();
    }
    if (!profile->exists || !profile->data.is_object()) {
        co_return kApprovalAccountGone;
    }
    const Json &data = profile->data;
    const auto flag = [&data](const char *key) -> std::optional<bool> {
        const auto it = data.find(key);
        return it != data.end() && it->is_boolean() ? std::optional<bool>(it->get<bool>()) : std::nullopt;
    };
    if (flag("isDeleted") == true || data.contains("deletedAt")) {
        co_return kApprovalAccountGone;
    }
    if (flag("isActive") == false) {
        co_return kApprovalAccountInactive;
    }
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

bool approvalIsEmptyValue(const Json &value)
{
    return value.is_null() || (value.is_string() && value.get<std::string>().empty());
}

} // namespace

UserApprovalService::UserApprovalService(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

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
        std::size_t j = i;
        while (j > 0) {
            const auto newer = cloud::asTimestamp(requests[j].value("createdAt", Json()));
            const auto older = cloud::asTimestamp(requests[j - 1].value("createdAt", Json()));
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
    if (schoolId.trimmed().isEmpty()) {
        listener(Requests {});
        return std::make_unique<platform::ListenerRegistration>();
    }
    const platform::Query query = platform::Query(QStringLiteral("user_approvals"))
                                      .whereEqualTo(QStringLiteral("schoolId"), approvalStd(schoolId))
                                      .whereEqualTo(QStringLiteral("status"), "pending");
    auto registration = m_documents->listenQuery(query, [listener](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
        if (!snapshot) {
            listener(fail(ServerFailure(snapshot.error().toString())));
            return;
        }
        Requests requests;
        for (const auto &doc : snapshot->docs) {
            Json entry = doc.data.is_object() ? doc.data : Json::object();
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
    const auto documents = m_documents;
    const auto read = co_await documents->get(QStringLiteral("user_approvals/") + requestId);
    if (!read) {
        co_return fail(ServerFailure(read.error().toString()));
    }
    if (!read->exists) {
        co_return fail(GenericFailure(kApprovalNotFound));
    }
    const Json request = read->data;
    const QString uid = fieldText(request, "userId").isEmpty() ? requestId : fieldText(request, "userId");
    const QString schoolId = fieldText(request, "schoolId");
    const auto granted = approvalGrantedRole(request);
    const auto kind = granted ? approvalRecordKind(*granted) : std::nullopt;
    if (!kind || schoolId.isEmpty()) {
        co_return std::optional<ApprovalLinkCandidate> {};
    }
    const auto email = co_await approvalProvedEmail(documents, uid);
    if (!email) {
        co_return fail(email.error());
    }
    users::PersonAccountLink link(documents);
    const auto match = co_await link.emailMatch(schoolId, uid, *email, *kind);
    if (!match) {
        co_return fail(match.error());
    }
    if (!*match) {
        co_return std::optional<ApprovalLinkCandidate> {};
    }
    co_return std::optional<ApprovalLinkCandidate>(ApprovalLinkCandidate {*email, (*match)->id, (*match)->name});
}

QCoro::Task<Result<void>> UserApprovalService::approve(QString requestId, QString actorName, QString actorUid,
                                                       QString linkRecordId)
{
    const auto documents = m_documents;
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
    const Json extra = request.contains("extra") && request["extra"].is_object() ? request["extra"] : Json::object();

    Json userPatch = AuthApproval::approvedUserPatch(ApprovalActor {actorUid, actorName});
    userPatch["role"] = approvalStd(role);
    userPatch["approvedAt"] = cloud::serverTimestamp();
    Json requestPatch = Json::object();
    requestPatch["status"] = "approved";
    requestPatch["resolvedAt"] = cloud::serverTimestamp();
    requestPatch["resolvedBy"] = approvalStd(actorUid);
    requestPatch["resolvedByName"] = approvalStd(actorName);

    platform::WriteBatch batch;
    const auto is = [&role](const char *kind) { return role == QLatin1String(kind); };
    if (is("parent")) {
        if (!schoolId.isEmpty()) {
            ParentLinkKeys keys;
            const QString email = fieldText(request, "email");
            const QString mobile = fieldText(request, "mobile");
            const QString fullName = fieldText(request, "fullName");
            keys.admissionNumber = fieldText(extra, "admissionNumber").trimmed();
            keys.studentName = approvalNormalName(fieldText(extra, "studentName"));
            keys.familyId = fieldText(extra, "familyId").trimmed();
            keys.studentId = fieldText(extra, "studentId").trimmed();
            keys.mobile = mobile;
            keys.email = email;

            std::optional<platform::DocumentSnapshot> existing;
            if (!email.isEmpty()) {
                existing = co_await approvalFindParent(documents, schoolId, QStringLiteral("fatherEmail"), email);
            }
            if (!existing && !mobile.isEmpty()) {
                existing = co_await approvalFindParent(documents, schoolId, QStringLiteral("primaryContactNumber"), mobile);
            }
            const auto students = co_await approvalSchoolStudents(documents, schoolId);
            Json linked = Json::array();
            QSet<QString> seen;
            for (const auto &student : students) {
                if (keys.matches(student) && !seen.contains(student.id)) {
                    seen.insert(student.id);
                    linked.push_back(approvalStd(student.id));
                }
            }

            Json parent = Json::object();
            parent["schoolId"] = approvalStd(schoolId);
            parent["parentId"] = approvalStd(existing ? existing->id : uid.left(8));
            parent["fatherName"] = approvalStd(fullName);
            parent["fatherMobile"] = approvalStd(mobile);
            parent["fatherEmail"] = approvalStd(email);
            parent["motherName"] = "";
            parent["primaryContactName"] = approvalStd(fullName);
            parent["primaryContactNumber"] = approvalStd(mobile);
            parent["address"] = "";
            parent["city"] = "";
            parent["state"] = "";
            parent["country"] = "India";
            parent["pincode"] = "";
            parent["linkedStudentIds"] = linked;
            parent["userId"] = approvalStd(uid);
            parent["active"] = true;
            parent["archived"] = false;
            parent["updatedAt"] = cloud::serverTimestamp();
            if (existing) {
                // The stored record keeps its values: the applicant's details only fill empty fields, and the
                // children already linked stay linked.
                const Json &stored = existing->data;
                static const std::initializer_list<const char *> keep {
                    "fatherName", "fatherMobile", "fatherEmail", "motherName", "primaryContactName",
                    "primaryContactNumber", "address", "city", "state", "country", "pincode"};
                for (const char *key : keep) {
                    if (stored.is_object() && stored.contains(key) && !approvalIsEmptyValue(stored[key])) {
                        parent.erase(key);
                    }
                }
                Json united = Json::array();
                QSet<QString> ids;
                const auto addIds = [&](const Json &list) {
                    if (!list.is_array()) {
                        return;
                    }
                    for (const Json &id : list) {
                        const QString text = id.is_string() ? QString::fromStdString(id.get<std::string>())
                                                             : QString::fromStdString(id.dump());
                        if (!ids.contains(text)) {
                            ids.insert(text);
                            united.push_back(id);
                        }
                    }
                };
                addIds(stored.value("linkedStudentIds", Json::array()));
                addIds(linked);
                parent["linkedStudentIds"] = united;
                batch.set(QStringLiteral("parents/") + existing->id, parent, platform::SetOptions {.merge = true});
                userPatch["parentRecordId"] = approvalStd(existing->id);
            } else {
                parent["id"] = approvalStd(uid);
                parent["createdAt"] = cloud::serverTimestamp();
                batch.set(QStringLiteral("parents/") + uid, parent, platform::SetOptions {.merge = true});
                userPatch["parentRecordId"] = approvalStd(uid);
            }
        }
    } else if (is("student")) {
        Json student = approvalStudentRecord(request, extra, schoolId, uid);
        // The admission number the applicant typed names the record only while no other student of the school
        // holds it (an identity card or a search by the number finds one student).
        const QString typed = fieldText(student, "admissionNumber").trimmed();
        if (!typed.isEmpty() && !schoolId.isEmpty()) {
            const platform::Query holders = platform::Query(QStringLiteral("students"))
                                                .whereEqualTo(QStringLiteral("schoolId"), approvalStd(schoolId))
                                                .whereEqualTo(QStringLiteral("admissionNumber"), approvalStd(typed))
                                                .limit(2);
            const auto held = co_await documents->runQuery(holders);
            if (!held) {
                co_return fail(ServerFailure(held.error().toString()));
            }
            for (const auto &doc : held->docs) {
                if (doc.id != uid) {
                    student["admissionNumber"] = approvalStd(QStringLiteral("ADM-") + uid.left(6).toUpper());
                }
            }
        }
        batch.set(QStringLiteral("students/") + uid, student, platform::SetOptions {.merge = true});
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
        const users::PersonAccountLink::Account account {uid, *proved, names.first, names.second,
                                                          fieldText(request, "mobile")};
        Json stub = is("teacher") ? approvalTeacherRecord(request, schoolId, uid) : approvalStaffRecord(request, schoolId, uid);
        stub["email"] = approvalStd(*proved);
        users::PersonAccountLink link(documents);
        if (!schoolId.isEmpty()) {
            const auto match = co_await link.emailMatch(schoolId, uid, *proved, kind);
            if (!match) {
                co_return fail(match.error());
            }
            const QString matched = *match ? (*match)->id : QString();
            if (matched != linkRecordId) {
                co_return fail(GenericFailure(matched.isEmpty() ? kApprovalLinkGone
                                                                : kApprovalLinkUnconfirmed.arg((*match)->name)));
            }
        }
        if (schoolId.isEmpty()) {
            batch.set(users::PersonAccountLink::collectionOf(kind) + QLatin1Char('/') + uid, stub,
                      platform::SetOptions {.merge = true});
        } else {
            auto plan = co_await link.forAccount(schoolId, account, kind, stub, true);
            if (!plan) {
                co_return fail(plan.error());
            }
            // The profile's half of the link goes with the approval's own write of it.
            std::erase_if(plan->writes, [&uid](const auto &write) { return write.path == QStringLiteral("users/") + uid; });
            plan->addTo(batch);
            if (plan->recordId) {
                userPatch[users::PersonAccountLink::accountLinkOf(kind)] = approvalStd(*plan->recordId);
            }
        }
    }
    batch.set(QStringLiteral("users/") + uid, userPatch, platform::SetOptions {.merge = true});
    batch.set(QStringLiteral("user_approvals/") + requestId, requestPatch, platform::SetOptions {.merge = true});
    co_return co_await approvalCommit(documents, std::move(batch));
}

QCoro::Task<Result<void>> UserApprovalService::reject(QString requestId, QString actorName, QString actorUid,
                                                      QString reason)
{
    const auto documents = m_documents;
    const auto loaded = co_await approvalLoad(documents, requestId, actorUid, false);
    if (!loaded) {
        co_return fail(loaded.error());
    }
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
    batch.set(QStringLiteral("users/") + loaded->uid, userPatch, platform::SetOptions {.merge = true});
    batch.set(QStringLiteral("user_approvals/") + requestId, requestPatch, platform::SetOptions {.merge = true});
    co_return co_await approvalCommit(documents, std::move(batch));
}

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
    userPatch["rejectionReason"] = approvalStd(note);
    Json requestPatch = Json::object();
    requestPatch["status"] = "changes_requested";
    requestPatch["changeRequestNote"] = approvalStd(note);
    requestPatch["changeRequestedAt"] = cloud::serverTimestamp();
    requestPatch["changeRequestedBy"] = approvalStd(actorUid);
    platform::WriteBatch batch;
    batch.set(QStringLiteral("users/") + loaded->uid, userPatch, platform::SetOptions {.merge = true});
    batch.set(QStringLiteral("user_approvals/") + requestId, requestPatch, platform::SetOptions {.merge = true});
    co_return co_await approvalCommit(documents, std::move(batch));
}

} // namespace veltra::auth
