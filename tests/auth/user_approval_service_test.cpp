/*
 * Runs the approval service on an embedded back end and checks which documents a school's decision
 * on a sign-up leaves behind. An application is a pair under one uid, "users/<uid>" and
 * "user_approvals/<uid>"; approving it also creates the teacher, staff, student or parent record,
 * or joins one the office already keeps. To join a record the test first asks `linkCandidate` or
 * `parentQuestion`, then passes the record id it was shown to `approve`. The service works on the
 * fixture's `store`, so access rules and injected failures both apply. Tests read the documents
 * back afterwards, after refusals too, to see that the application is still pending.
 */
#include "features/auth/data/user_approval_service.h"
#include "signup_test_support.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::test;

namespace {

// A missing key, a null, a value that is not text and a document that does not exist all give an
// empty string. An expected empty text therefore covers both "stored empty" and "not there".
QString approvalTestText(const Json &doc, const char *key)
{
    // The order of the checks matters: on a const Json, operator[] needs a key that exists, so
    // `contains` has to come before it.
    return doc.is_object() && doc.contains(key) && doc[key].is_string() ? QString::fromStdString(doc[key].get<std::string>())
                                                                         : QString();
}

} // namespace

// Each test starts with the approved administrator of "school-gv" signed in, whose uid is handed
// to the service as the one who decides.
class UserApprovalServiceTest : public SignupBackendTest
{
protected:
    // The base class goes first, since signing in and `store` both rely on what it sets up.
    void SetUp() override
    {
        SignupBackendTest::SetUp();
        // Role, school and approval are all needed here: an administrator of another school, or a
        // teacher of this one, is refused by the service.
        adminUid = signInWith(QStringLiteral("head@gv.in"), Json {{"firstName", "Meera"},
                                                                  {"lastName", "Iyer"},
                                                                  {"role", "schooladmin"},
                                                                  {"schoolId", "school-gv"},
                                                                  {"approved", true},
                                                                  {"approvalStatus", "approved"}});
        approvals = std::make_unique<auth::UserApprovalService>(store);
    }

    // A pending applicant with its request; `request` adds to or replaces the request's fields.
    void applicant(const QString &uid, Json request)
    {
        // The applicant's identity proved its address, which its profile and request repeat.
        const std::string proved = request.contains("email") && request["email"].is_string()
            ? request["email"].get<std::string>()
            : (uid + QStringLiteral("@mail.in")).toStdString();
        // The proved address is the request's e-mail when that is text, otherwise "<uid>@mail.in".
        // A request with a null e-mail therefore still has an account with a proved address.
        provedAccount(uid, QString::fromStdString(proved));
        // The profile names no role, so a role found there after an approval came from the
        // request. Tests that need another profile overwrite this one after calling `applicant`.
        put(QStringLiteral("users/") + uid, Json {{"email", proved},
                                                  {"schoolId", "school-gv"},
                                                  {"approved", false},
                                                  {"approvalStatus", "pending_school_approval"}});
        // Defaults of a plain pending request; the loop below lays the test's own fields over
        // them.
        Json doc = Json {{"userId", uid.toStdString()}, {"schoolId", "school-gv"}, {"status", "pending"},
                         {"email", (uid + QStringLiteral("@mail.in")).toStdString()}};
        // A null takes the field out and any other value replaces it whole, nested objects
        // included. For example {"email", nullptr} leaves a request without an e-mail, and
        // {"status", "approved"} one that is no longer pending.
        for (auto it = request.begin(); it != request.end(); ++it) {
            if (it.value().is_null()) {
                doc.erase(it.key());
            } else {
                doc[it.key()] = it.value();
            }
        }
        put(QStringLiteral("user_approvals/") + uid, doc);
    }

    QString adminUid;
    std::unique_ptr<auth::UserApprovalService> approvals;
};

// Takes applicants of different kinds through approval and checks three things for each: the
// profile, the request and the new record of its kind.
TEST_F(UserApprovalServiceTest, ApprovalActivatesTheAccountAndCreatesTheRecordOfItsKind)
{
    // Each row names the collection where the record must appear and one telling field of it.
    // Codes made up by the service use the first six characters of the uid in capitals:
    // "teacher0001" gives "T-TEACHE" and "pupil000002" gives "ADM-PUPIL0". An admission number
    // given as empty text stays empty, while one that is missing is made up. The last row has
    // neither a role nor a sign-up type and becomes a teacher, and its one-word name "Solo" leaves
    // the last name empty.
    const struct
    {
        const char *uid;
        Json request;
        const char *collection;
        const char *field;
        const char *value;
    } cases[] = {
        {"teacher0001", Json {{"role", "teacher"}, {"signupType", "teacher"}, {"fullName", "Ravi  Kumar Rao"}}, "teachers",
         "employeeId", "T-TEACHE"},
        {"staffer0001", Json {{"role", "receptionist"}, {"signupType", "staff"}}, "staff", "role", "Office Staff"},
        {"pupil000001", Json {{"role", "student"}, {"extra", Json {{"admissionNumber", ""}}}}, "students", "admissionNumber", ""},
        {"pupil000002", Json {{"role", "student"}, {"extra", Json::object()}}, "students", "admissionNumber", "ADM-PUPIL0"},
        // A number another student of the school holds is not taken over; a free one is kept.
        {"pupil000003", Json {{"role", "student"}, {"extra", Json {{"admissionNumber", "GV-101"}}}}, "students",
         "admissionNumber", "ADM-PUPIL0"},
        {"pupil000004", Json {{"role", "student"}, {"extra", Json {{"admissionNumber", "GV-102"}}}}, "students",
         "admissionNumber", "GV-102"},
        // Nor one an earlier release's record holds in its "admissionNo".
        {"pupil000005", Json {{"role", "student"}, {"extra", Json {{"admissionNumber", "GV-103"}}}}, "students",
         "admissionNumber", "ADM-PUPIL0"},
        {"nokind00001", Json {{"fullName", "Solo"}}, "teachers", "lastName", ""},
    };
    // Both students have to exist before the loop, because whether a number is free is decided at
    // approval. One holds GV-101 in the current field, the other GV-103 in the older one.
    put(QStringLiteral("students/enrolled"), Json {{"schoolId", "school-gv"}, {"admissionNumber", "GV-101"}, {"firstName", "Anu"}});
    put(QStringLiteral("students/legacy"), Json {{"schoolId", "school-gv"}, {"admissionNo", "GV-103"}, {"firstName", "Ira"}});
    // The rows share one back end, so records made for earlier rows are still there when later
    // ones are approved.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uid);
        const QString uid = QString::fromLatin1(c.uid);
        applicant(uid, c.request);
        // No record id is passed, which is right here because no office record holds an address of
        // these applicants.
        const auto approved = wait(approvals->approve(uid, QStringLiteral("Meera Iyer"), adminUid));
        ASSERT_TRUE(approved.has_value()) << approved.error().toString().toStdString();
        const Json user = get(QStringLiteral("users/") + uid);
        EXPECT_EQ(user["approved"], true);
        EXPECT_EQ(approvalTestText(user, "approvalStatus"), QStringLiteral("approved"));
        EXPECT_EQ(approvalTestText(user, "approvedBy"), adminUid);
        EXPECT_EQ(approvalTestText(user, "approvedByName"), QStringLiteral("Meera Iyer"));
        // The moment differs from run to run, so the test asks just that the value reads as a time
        // stamp.
        EXPECT_TRUE(platform::cloud::asTimestamp(user["approvedAt"]).has_value());
        const Json request = get(QStringLiteral("user_approvals/") + uid);
        EXPECT_EQ(approvalTestText(request, "status"), QStringLiteral("approved"));
        EXPECT_EQ(approvalTestText(request, "resolvedBy"), adminUid);
        // An account that joins no existing record gets one stored under its own uid.
        const Json record = get(QString::fromLatin1(c.collection) + QLatin1Char('/') + uid);
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(approvalTestText(record, c.field), QString::fromLatin1(c.value));
        EXPECT_EQ(approvalTestText(record, "userId"), uid);
        EXPECT_EQ(approvalTestText(record, "schoolId"), QStringLiteral("school-gv"));
    }
    // The full name "Ravi  Kumar Rao" has two spaces after the first word. That word becomes the
    // first name and the rest, without the extra space, the last name.
    const Json teacher = get(QStringLiteral("teachers/teacher0001"));
    EXPECT_EQ(approvalTestText(teacher, "firstName"), QStringLiteral("Ravi"));
    EXPECT_EQ(approvalTestText(teacher, "lastName"), QStringLiteral("Kumar Rao"));
    // Nobody has given the date of birth yet: it stays empty instead of a made-up day.
    EXPECT_TRUE(teacher.contains("dateOfBirth"));
    EXPECT_TRUE(teacher["dateOfBirth"].is_null());
    // A student whose application gives no date of birth gets this fixed day, unlike the teacher
    // above.
    EXPECT_EQ(approvalTestText(get(QStringLiteral("students/pupil000002")), "dateOfBirth"),
              QStringLiteral("2012-01-01T00:00:00.000"));
    // This applicant gave no full name, so the first name falls back to a general word.
    EXPECT_EQ(approvalTestText(get(QStringLiteral("staff/staffer0001")), "firstName"), QStringLiteral("Staff"));
    // The teacher's HR record is made with the account (a teacher cannot make it), so leave can be applied for.
    const Json employee = get(QStringLiteral("hr_employees/teacher0001"));
    ASSERT_TRUE(employee.is_object());
    EXPECT_EQ(approvalTestText(employee, "userId"), QStringLiteral("teacher0001"));
    EXPECT_EQ(approvalTestText(employee, "schoolId"), QStringLiteral("school-gv"));
    EXPECT_EQ(approvalTestText(employee, "firstName"), QStringLiteral("Ravi"));
    EXPECT_EQ(approvalTestText(employee, "designation"), QStringLiteral("Teacher"));
    EXPECT_EQ(approvalTestText(employee, "status"), QStringLiteral("active"));
    // A staff member's too (the staff portal's payslips name it).
    EXPECT_EQ(approvalTestText(get(QStringLiteral("hr_employees/staffer0001")), "userId"), QStringLiteral("staffer0001"));
    EXPECT_EQ(approvalTestText(get(QStringLiteral("hr_employees/staffer0001")), "staffId"), QStringLiteral("staffer0001"));
    // Students are not employees, so their approval must not create an HR record.
    EXPECT_FALSE(get(QStringLiteral("hr_employees/pupil000002")).is_object());
}

// A teacher the office made before the teacher signed up is the account's record when it holds the address
// the applicant proved, once the office has confirmed it: the record stays where it is (every record naming it
// keeps doing so), names the account, and the account names it; one teacher record and one HR employee
// afterwards, with the office's classes, date of birth and employee code. A record that only shares the
// applicant's mobile number, or an archived one, is nobody's: the approval makes the account a record of its own.
TEST_F(UserApprovalServiceTest, ApprovingATeacherTakesOverTheRecordTheOfficeMadeOnlyByTheProvedAddress)
{
    struct Case
    {
        const char *uid;
        // Stored under "<uid>-office", apart from the uid itself, so the record that was joined
        // and a newly made one can be told apart by their ids.
        Json officeRecord;
        Json request;
        // Whether the record should be offered and then joined; when false, the account must end
        // up with a record of its own.
        bool linked;
    };
    // The shared starting record. Each variant below changes what decides the match and leaves the
    // rest alone, so a different outcome can be traced to that change.
    const Json office {{"schoolId", "school-gv"}, {"employeeId", "EMP-7"}, {"firstName", "Ravi"}, {"lastName", "Kumar"},
                       {"email", "ravi@gv.in"}, {"mobile", "9800000001"}, {"designation", "PGT"},
                       {"dateOfBirth", "1984-07-02T00:00:00.000"}, {"assignedClassIds", Json::array({"c5", "c6"})},
                       {"active", true}};
    Json byMobile = office;
    // With the address emptied, the mobile number is all that this record and its applicant have
    // in common.
    byMobile["email"] = "";
    Json archived = office;
    archived["archived"] = true;
    // An address of its own keeps this record from matching the first case's applicant. It equals
    // the address the third applicant proves, so being archived is what rules it out.
    archived["email"] = "ravi.k@gv.in";
    // In the first case the mobile numbers differ and the names are not spelled alike, so the
    // proved address alone has to make the match.
    const std::vector<Case> cases {
        {"ravi0000001", office,
         Json {{"role", "teacher"}, {"fullName", "Ravi K"}, {"email", "ravi@gv.in"}, {"mobile", "9999999999"}}, true},
        {"ravi0000002", byMobile,
         Json {{"role", "teacher"}, {"fullName", "Ravi K"}, {"email", "other@gv.in"}, {"mobile", "9800000001"}}, false},
        {"ravi0000003", archived,
         Json {{"role", "teacher"}, {"fullName", "Ravi K"}, {"email", "ravi.k@gv.in"}, {"mobile", "9800000001"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid);
        const QString uid = QString::fromLatin1(c.uid);
        const QString officeId = uid + QStringLiteral("-office");
        put(QStringLiteral("teachers/") + officeId, c.officeRecord);
        // HR keeps a record of the teacher already (found by e-mail): it is tied to the account, not doubled.
        const bool hrKnows = uid == QLatin1String("ravi0000001");
        // The HR record has to be there before the approval, or the service would have nothing to
        // tie the account to.
        if (hrKnows) {
            put(QStringLiteral("hr_employees/hr-ravi"), Json {{"schoolId", "school-gv"}, {"email", "ravi@gv.in"},
                                                               {"firstName", "Ravi"}, {"lastName", "Kumar"}});
        }
        applicant(uid, c.request);
        // Two outcomes are kept apart here: a failed lookup is an error, while a lookup that finds
        // no record to join succeeds with an empty candidate.
        const auto candidate = wait(approvals->linkCandidate(uid));
        ASSERT_TRUE(candidate.has_value()) << candidate.error().toString().toStdString();
        ASSERT_EQ(candidate->has_value(), c.linked);
        if (c.linked) {
            EXPECT_EQ((*candidate)->email, QStringLiteral("ravi@gv.in"));
            // This id is what the office confirms: it goes back into `approve` further down.
            EXPECT_EQ((*candidate)->recordId, officeId);
            EXPECT_EQ((*candidate)->recordName, QStringLiteral("Ravi Kumar (EMP-7)"));
            // Not without the office's word.
            const auto unconfirmed = wait(approvals->approve(uid, QStringLiteral("Meera Iyer"), adminUid));
            // Passing no id while a record matches is refused instead of silently creating a
            // second teacher, and the message names the record so that the office can decide.
            ASSERT_FALSE(unconfirmed.has_value());
            EXPECT_EQ(unconfirmed.error().message(),
                      QStringLiteral("Bad state: The applicant's verified e-mail matches the record of Ravi Kumar (EMP-7). "
                                     "Confirm the link to approve."));
            EXPECT_EQ(approvalTestText(get(QStringLiteral("users/") + uid), "approvalStatus"),
                      QStringLiteral("pending_school_approval"));
        }
        // An empty id says that no record is to be joined, which is the correct answer for the
        // cases that were offered none.
        const QString confirmed = c.linked ? officeId : QString();
        const auto approved = wait(approvals->approve(uid, QStringLiteral("Meera Iyer"), adminUid, confirmed));
        ASSERT_TRUE(approved.has_value()) << approved.error().toString().toStdString();
        const Json teacher = get(QStringLiteral("teachers/") + officeId);
        ASSERT_TRUE(teacher.is_object());
        // Checked in every case: the office's classes and employee code survive whether or not the
        // account joined the record.
        EXPECT_EQ(teacher["assignedClassIds"], Json::array({"c5", "c6"}));
        EXPECT_EQ(approvalTestText(teacher, "employeeId"), QStringLiteral("EMP-7"));
        // The office's record stays unowned, and the profile and the new record under the uid
        // point at each other.
        if (!c.linked) {
            EXPECT_EQ(approvalTestText(teacher, "userId"), QString());
            EXPECT_EQ(approvalTestText(get(QStringLiteral("users/") + uid), "teacherRecordId"), uid);
            EXPECT_EQ(approvalTestText(get(QStringLiteral("teachers/") + uid), "userId"), uid) << "a record of its own";
            continue;
        }
        // The HR employee has its own id but links both ways: `userId` holds the account's uid and
        // `teacherId` the id of the office's teacher record. Without an earlier HR record it would
        // be stored under the uid.
        const QString employeeId = hrKnows ? QStringLiteral("hr-ravi") : uid;
        EXPECT_EQ(approvalTestText(get(QStringLiteral("hr_employees/") + employeeId), "userId"), uid);
        EXPECT_EQ(approvalTestText(get(QStringLiteral("hr_employees/") + employeeId), "teacherId"), officeId);
        if (hrKnows) {
            EXPECT_FALSE(get(QStringLiteral("hr_employees/") + uid).is_object()) << "no second HR employee";
        }
        EXPECT_EQ(approvalTestText(teacher, "userId"), uid);
        // The application said "Ravi K", yet the office's "Kumar" stays: joining does not
        // overwrite names that are already stored.
        EXPECT_EQ(approvalTestText(teacher, "lastName"), QStringLiteral("Kumar"));
        EXPECT_EQ(approvalTestText(teacher, "dateOfBirth"), QStringLiteral("1984-07-02T00:00:00.000"));
        EXPECT_EQ(approvalTestText(get(QStringLiteral("users/") + uid), "teacherRecordId"), officeId);
        EXPECT_FALSE(get(QStringLiteral("teachers/") + uid).is_object()) << "no second record";
    }
}

// Covers a second decision on the same request, a request that does not exist, and people who have
// no right to decide.
TEST_F(UserApprovalServiceTest, DecisionsAreRefusedWithoutChangingAnything)
{
    applicant(QStringLiteral("teacher0001"), Json {{"role", "teacher"}});
    ASSERT_TRUE(wait(approvals->approve(QStringLiteral("teacher0001"), QStringLiteral("Meera Iyer"), adminUid)).has_value());
    // The whole document is kept for comparison, so even a renewed approval time would show up as
    // a change.
    const Json before = get(QStringLiteral("users/teacher0001"));
    const auto again = wait(approvals->approve(QStringLiteral("teacher0001"), QStringLiteral("Meera Iyer"), adminUid));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), QStringLiteral("Bad state: Request is not pending"));
    EXPECT_EQ(get(QStringLiteral("users/teacher0001")), before);

    EXPECT_EQ(wait(approvals->approve(QStringLiteral("ghost"), QString(), adminUid)).error().message(),
              QStringLiteral("Bad state: Approval request not found"));

    // A teacher of the school, and an administrator of another school, may not decide.
    applicant(QStringLiteral("teacher0002"), Json {{"role", "teacher"}});
    // Approved and of the right school, so the role is the one thing that stands against this
    // actor.
    put(QStringLiteral("users/teacher0001"), Json {{"role", "teacher"}, {"schoolId", "school-gv"}, {"approved", true},
                                                   {"approvalStatus", "approved"}, {"email", "teacher0001@mail.in"}});
    // The opposite case: the right role, but at another school.
    put(QStringLiteral("users/other-admin"), Json {{"role", "schooladmin"}, {"schoolId", "school-other"},
                                                   {"approved", true}, {"approvalStatus", "approved"}});
    // The empty id stands for a decision that names nobody.
    for (const char *actor : {"teacher0001", "other-admin", ""}) {
        SCOPED_TRACE(actor);
        // The head of the school stays signed in throughout, so the refusal has to come from the
        // actor id that is passed and not from the session.
        const auto refused = wait(approvals->approve(QStringLiteral("teacher0002"), QStringLiteral("X"), QString::fromLatin1(actor)));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(),
                  QStringLiteral("Bad state: Only an administrator of the request's school can decide it."));
        EXPECT_FALSE(wait(approvals->reject(QStringLiteral("teacher0002"), QStringLiteral("X"), QString::fromLatin1(actor),
                                            QString())).has_value());
    }
    // Read after both kinds of decision were tried by all three actors; none of them may have
    // moved the request.
    EXPECT_EQ(approvalTestText(get(QStringLiteral("user_approvals/teacher0002")), "status"), QStringLiteral("pending"));
}

// The applicant writes their own profile and request: approving "Role: Teacher" must give a teacher's
// account, whatever role the profile names, and an account removed meanwhile is not approved.
TEST_F(UserApprovalServiceTest, ApprovalGrantsTheRoleShownOnTheRequestAndOnlyToALiveAccount)
{
    // A profile in which the applicant claims to be an administrator. The service must not take
    // the role from here.
    const Json forged {{"email", "x@mail.in"}, {"role", "schooladmin"}, {"schoolId", "school-gv"}, {"approved", false},
                       {"approvalStatus", "pending_school_approval"}};
    // Works on a copy, so `forged` stays as it is for the other rows; a field named in `changes`
    // replaces the value as a whole.
    const auto with = [&forged](Json changes) {
        Json profile = forged;
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            profile[it.key()] = it.value();
        }
        return profile;
    };
    // The granted role follows the request and not the profile. A staff sign-up that asks for
    // "schooladmin" ends as "receptionist", "parent" stays "parent", and "principal" is turned
    // down because sign-up does not offer it. The remaining rows ask for an ordinary teacher but
    // have a profile that is deleted, absent, deactivated or of another school.
    const struct
    {
        const char *uid;
        Json profile;
        Json request;
        const char *role; // granted, or null when refused (with `refusal` when not empty)
        // May be null only in rows that grant a role, because the refusal branch looks at its
        // first character. Empty text means that the refusal is expected but its wording is not
        // checked.
        const char *refusal;
    } cases[] = {
        {"forged00001", forged, Json {{"role", "teacher"}, {"signupType", "teacher"}}, "teacher", nullptr},
        {"forged00002", forged, Json {{"role", "schooladmin"}, {"signupType", "staff"}}, "receptionist", nullptr},
        {"forged00003", forged, Json {{"role", "parent"}}, "parent", nullptr},
        {"forged00004", forged, Json {{"role", "principal"}}, nullptr,
         "Bad state: This role cannot be requested through sign-up."},
        {"gone0000001", with(Json {{"isDeleted", true}}), Json {{"role", "teacher"}}, nullptr,
         "Bad state: The applicant's account has been deleted."},
        {"gone0000002", Json(), Json {{"role", "teacher"}}, nullptr, "Bad state: The applicant's account has been deleted."},
        {"inactive001", with(Json {{"isActive", false}}), Json {{"role", "teacher"}}, nullptr,
         "Bad state: The applicant's account is deactivated."},
        // (The access rules already hide that profile from this school's administrator.)
        {"elsewhere01", with(Json {{"schoolId", "school-other"}}), Json {{"role", "teacher"}}, nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uid);
        const QString uid = QString::fromLatin1(c.uid);
        // Has to run before the profile is changed, since it writes a default profile of its own.
        applicant(uid, c.request);
        if (c.profile.is_null()) {
            // Goes through the store that is not bound by the access rules, so the removal does
            // not depend on what the signed-in administrator may delete.
            ASSERT_TRUE(wait(raw->remove(QStringLiteral("users/") + uid)).has_value());
        } else {
            put(QStringLiteral("users/") + uid, c.profile);
        }
        const auto approved = wait(approvals->approve(uid, QStringLiteral("Meera Iyer"), adminUid));
        if (c.role) {
            ASSERT_TRUE(approved.has_value()) << approved.error().toString().toStdString();
            EXPECT_EQ(approvalTestText(get(QStringLiteral("users/") + uid), "role"), QString::fromLatin1(c.role));
            continue;
        }
        ASSERT_FALSE(approved.has_value());
        if (*c.refusal) {
            EXPECT_EQ(approved.error().message(), QString::fromLatin1(c.refusal));
        }
        // A refusal leaves the application open, so the office can still deal with it.
        EXPECT_EQ(approvalTestText(get(QStringLiteral("user_approvals/") + uid), "status"), QStringLiteral("pending"));
        if (!c.profile.is_null()) {
            // Compares the full profile, which would reveal a single field written before the
            // refusal. The row without a profile has nothing to compare.
            EXPECT_EQ(get(QStringLiteral("users/") + uid), c.profile);
        }
    }
}

// An approval touches several documents, so a failure must leave none of them changed, and the
// same call must work once the store answers again.
TEST_F(UserApprovalServiceTest, AFailedApprovalLeavesTheRequestPendingAndCanBeRetried)
{
    applicant(QStringLiteral("teacher0001"), Json {{"role", "teacher"}});
    // Just batch commits fail from here on. Reads and single writes still work, so a write made
    // outside the batch would be noticed below.
    faulty->failCommit = true;
    const auto failed = wait(approvals->approve(QStringLiteral("teacher0001"), QStringLiteral("Meera Iyer"), adminUid));
    ASSERT_FALSE(failed.has_value());
    // The store's own error reaches the caller as it is, which tells a lost connection from a
    // refused decision.
    EXPECT_EQ(failed.error().message(), QStringLiteral("unavailable: commit failed"));
    EXPECT_EQ(approvalTestText(get(QStringLiteral("user_approvals/teacher0001")), "status"), QStringLiteral("pending"));
    EXPECT_EQ(get(QStringLiteral("users/teacher0001"))["approved"], false);
    // The new record belongs to the same commit as the two status changes; if it existed now, the
    // retry would meet a half-finished approval.
    EXPECT_TRUE(get(QStringLiteral("teachers/teacher0001")).is_null());

    faulty->failCommit = false;
    ASSERT_TRUE(wait(approvals->approve(QStringLiteral("teacher0001"), QStringLiteral("Meera Iyer"), adminUid)).has_value());
    EXPECT_TRUE(get(QStringLiteral("teachers/teacher0001")).is_object());
}

// Three parents in turn: one who joins a family record found by the proved address, one whose
// children the office picks, and one whose application names too little to find anybody.
TEST_F(UserApprovalServiceTest, AParentJoinsOnlyTheFamilyRecordOfTheProvedAddressAndOnlyTheTickedChildren)
{
    // More students than one page, the ones the application names at the end.
    for (int start = 0; start < 520; start += 260) {
        // Two rounds of 260 give 520 students, "s0000" to "s0519", each round written as one
        // batch.
        platform::WriteBatch batch;
        for (int i = start; i < start + 260; ++i) {
            // The number is padded to four digits, so the ids sort by number and "s9001" and the
            // ones after it come behind them all. Student 1 is "Kid 1", a name that is expected
            // again below.
            batch.set(QStringLiteral("students/s%1").arg(i, 4, 10, QLatin1Char('0')),
                      Json {{"schoolId", "school-gv"}, {"firstName", "Kid"}, {"lastName", std::to_string(i)}});
        }
        ASSERT_TRUE(wait(raw->commit(std::move(batch))).has_value());
    }
    put(QStringLiteral("classes/c5"), Json {{"schoolId", "school-gv"}, {"name", "Class 5"}});
    // Found by the admission number "A-1"; this student has no last name.
    put(QStringLiteral("students/s9001"), Json {{"schoolId", "school-gv"}, {"admissionNumber", "A-1"}, {"firstName", "Zed"},
                                                {"classId", "c5"}, {"sectionId", "B"}});
    // Found by name: " anu  SHARMA " in the application differs from it in capitals and spaces
    // only. No family record lists this student, so the father and mobile stored here serve as the
    // contact.
    put(QStringLiteral("students/s9002"), Json {{"schoolId", "school-gv"}, {"firstName", "Anu"}, {"lastName", "Sharma"},
                                                {"fatherName", "Vik Sharma"}, {"mobile", "9111111111"}});
    // Begins with the same letters as the name asked for, but is a different name and must not be
    // proposed.
    put(QStringLiteral("students/s9003"), Json {{"schoolId", "school-gv"}, {"firstName", "Anush"}, {"lastName", "Sharmaji"}});
    // The same admission number at another school, which must stay out of the question.
    put(QStringLiteral("students/s9004"), Json {{"schoolId", "school-other"}, {"admissionNumber", "A-1"}});
    // The family whose mobile the applicant types, and the record of the address the applicant proved.
    put(QStringLiteral("parents/p-family"), Json {{"schoolId", "school-gv"}, {"fatherName", "Vik Sharma"},
                                                  {"primaryContactName", "Vik Sharma"}, {"primaryContactNumber", "9000000001"},
                                                  {"linkedStudentIds", Json::array({"s9001"})}});
    // The address stands in the mother's field and with other capitals than the one proved, and it
    // still has to match. The father's name is filled and his mobile empty, to show what joining
    // does to each.
    put(QStringLiteral("parents/p-old"), Json {{"schoolId", "school-gv"}, {"motherEmail", "Dad@Mail.in"},
                                               {"fatherName", "Old Name"}, {"fatherMobile", ""},
                                               {"linkedStudentIds", Json::array({"s0001"})}});
    // The typed mobile belongs to "p-family" and the proved address to "p-old", so the application
    // points at two families and the address has to win.
    applicant(QStringLiteral("parent00001"),
              Json {{"role", "parent"}, {"email", "dad@mail.in"}, {"fullName", "New Name"}, {"mobile", "9000000001"},
                    {"extra", Json {{"admissionNumber", "A-1"}, {"studentName", " anu  SHARMA "}}}});

    // The office is shown the record it joins and the students the application names, whole names only.
    const auto asked = wait(approvals->parentQuestion(QStringLiteral("parent00001")));
    // An error, an answer without a question and a question are three separate outcomes, so the
    // result and the optional inside it are checked one after the other.
    ASSERT_TRUE(asked.has_value()) << asked.error().toString().toStdString();
    ASSERT_TRUE(asked->has_value());
    const auth::ApprovalParentQuestion &question = **asked;
    EXPECT_EQ(question.email, QStringLiteral("dad@mail.in"));
    EXPECT_EQ(question.joinRecordId, QStringLiteral("p-old"));
    // The children are shown by name: "s0001", the one linked in "p-old", reads "Kid 1".
    EXPECT_EQ(question.joinRecordChildren, QStringList {QStringLiteral("Kid 1")});
    // One student by number and one by name; the similar name and the other school's student are
    // left out.
    ASSERT_EQ(question.students.size(), 2u);
    EXPECT_EQ(question.students[0].studentId, QStringLiteral("s9001"));
    // Made of the name of class "c5" and the student's section "B".
    EXPECT_EQ(question.students[0].classSection, QStringLiteral("Class 5 B"));
    EXPECT_EQ(question.students[0].admissionNumber, QStringLiteral("A-1"));
    // Taken from the family record that already lists this student, so the office can see that the
    // child belongs to somebody.
    EXPECT_EQ(question.students[0].familyContact, QStringLiteral("Vik Sharma, 9000000001"));
    EXPECT_EQ(question.students[1].name, QStringLiteral("Anu Sharma"));
    // With no family record to go by, the contact comes from the student's own father and mobile
    // fields.
    EXPECT_EQ(question.students[1].familyContact, QStringLiteral("Vik Sharma, 9111111111"));

    // Approved with nothing ticked: the proved address's record, its own child only; the family of the typed
    // mobile is left alone.
    ASSERT_TRUE(wait(approvals->approve(QStringLiteral("parent00001"), QStringLiteral("Meera Iyer"), adminUid,
                                        question.joinRecordId))
                    .has_value());
    const Json parent = get(QStringLiteral("parents/p-old"));
    EXPECT_EQ(approvalTestText(parent, "fatherName"), QStringLiteral("Old Name")) << "stored values stay";
    EXPECT_EQ(approvalTestText(parent, "fatherMobile"), QStringLiteral("9000000001")) << "empty fields are filled";
    // Students the application names are suggestions. Since none was ticked, the list stays as the
    // office had it.
    EXPECT_EQ(parent["linkedStudentIds"], Json::array({"s0001"}));
    EXPECT_EQ(approvalTestText(parent, "userId"), QStringLiteral("parent00001"));
    EXPECT_EQ(approvalTestText(get(QStringLiteral("users/parent00001")), "parentRecordId"), QStringLiteral("p-old"));
    EXPECT_TRUE(get(QStringLiteral("parents/parent00001")).is_null());
    // Typing a family's mobile number must not give the account a hold on that family.
    EXPECT_FALSE(get(QStringLiteral("parents/p-family")).contains("userId"));
    EXPECT_EQ(get(QStringLiteral("parents/p-family"))["linkedStudentIds"], Json::array({"s9001"}));

    // The children the office ticks, and only students of the school.
    applicant(QStringLiteral("parent00003"), Json {{"role", "parent"}, {"extra", Json {{"studentName", "Anu Sharma"}}}});
    // No family record holds this applicant's address, so an empty record id is the right answer.
    // The list mixes a student of the school with one of another.
    const auto foreign = wait(approvals->approve(QStringLiteral("parent00003"), QStringLiteral("Meera Iyer"), adminUid, {},
                                                 {QStringLiteral("s9002"), QStringLiteral("s9004")}));
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().message(), QStringLiteral("Bad state: A student to link is not one of the school's students."));
    // A single foreign student turns down the approval as a whole; the valid one is not linked on
    // the side.
    EXPECT_EQ(approvalTestText(get(QStringLiteral("user_approvals/parent00003")), "status"), QStringLiteral("pending"));
    ASSERT_TRUE(wait(approvals->approve(QStringLiteral("parent00003"), QStringLiteral("Meera Iyer"), adminUid, {},
                                        {QStringLiteral("s9003")}))
                    .has_value());
    // "s9003" is not a student this application named, which shows that the office's tick decides.
    // The new family record is stored under the uid.
    EXPECT_EQ(get(QStringLiteral("parents/parent00003"))["linkedStudentIds"], Json::array({"s9003"}));

    // No e-mail or mobile, a one-letter child name: a new record under the uid that links nobody.
    applicant(QStringLiteral("parent00002"), Json {{"role", "parent"}, {"email", nullptr}, {"extra", Json {{"studentName", "a"}}}});
    // The account itself has a proved address, but no family record holds it, so the approval goes
    // through without a confirmed record.
    ASSERT_TRUE(wait(approvals->approve(QStringLiteral("parent00002"), QStringLiteral("Meera Iyer"), adminUid)).has_value());
    const Json fresh = get(QStringLiteral("parents/parent00002"));
    // The short id is the first eight characters of the uid: "parent00002" gives "parent00".
    EXPECT_EQ(approvalTestText(fresh, "parentId"), QStringLiteral("parent00"));
    EXPECT_EQ(fresh["linkedStudentIds"], Json::array());
    EXPECT_EQ(approvalTestText(get(QStringLiteral("users/parent00002")), "parentRecordId"), QStringLiteral("parent00002"));
}

// Both decisions have to keep the profile and the request in step, because each of the two
// documents carries the status.
TEST_F(UserApprovalServiceTest, RejectAndChangeRequestsWriteBothDocuments)
{
    applicant(QStringLiteral("teacher0001"), Json {{"role", "teacher"}});
    // Rejecting without a reason is allowed; the reason then reads as empty.
    ASSERT_TRUE(wait(approvals->reject(QStringLiteral("teacher0001"), QStringLiteral("Meera Iyer"), adminUid, QString())).has_value());
    Json user = get(QStringLiteral("users/teacher0001"));
    EXPECT_EQ(approvalTestText(user, "approvalStatus"), QStringLiteral("rejected"));
    EXPECT_EQ(approvalTestText(user, "rejectionReason"), QString());
    EXPECT_EQ(approvalTestText(get(QStringLiteral("user_approvals/teacher0001")), "status"), QStringLiteral("rejected"));

    // Works on a request that has already been rejected, unlike `approve`, which insists on a
    // pending one.
    ASSERT_TRUE(wait(approvals->requestChanges(QStringLiteral("teacher0001"), adminUid, QStringLiteral("Add photo"))).has_value());
    user = get(QStringLiteral("users/teacher0001"));
    EXPECT_EQ(approvalTestText(user, "approvalStatus"), QStringLiteral("changes_requested"));
    // The profile has one field for both: the text of a change request goes where the reason of a
    // rejection would.
    EXPECT_EQ(approvalTestText(user, "rejectionReason"), QStringLiteral("Add photo"));
    const Json request = get(QStringLiteral("user_approvals/teacher0001"));
    EXPECT_EQ(approvalTestText(request, "status"), QStringLiteral("changes_requested"));
    EXPECT_EQ(approvalTestText(request, "changeRequestedBy"), adminUid);
}

// Checks the live list of a school's open requests, then the sorting by itself, then the answer
// for an empty school id.
TEST_F(UserApprovalServiceTest, PendingRequestsOfTheSchoolArriveNewestFirst)
{
    // Builds a time stamp in its stored form from plain seconds, so the order is fixed by the test
    // and not by when a document was written.
    const auto at = [](qint64 seconds) { return platform::cloud::timestampValue(Timestamp(seconds, 0)); };
    // Written in the order 100, 300, 200, so neither the order of writing nor that of the ids
    // gives the expected result by chance.
    applicant(QStringLiteral("old"), Json {{"createdAt", at(100)}, {"signupType", "staff"}});
    applicant(QStringLiteral("new"), Json {{"createdAt", at(300)}, {"role", "receptionist"}});
    applicant(QStringLiteral("mid"), Json {{"createdAt", at(200)}, {"signupType", "Parent"}});
    // No longer pending, so it must be missing from the list, as must the other school's request
    // below.
    applicant(QStringLiteral("done"), Json {{"status", "approved"}});
    put(QStringLiteral("user_approvals/elsewhere"), Json {{"schoolId", "school-other"}, {"status", "pending"}});

    std::optional<Result<auth::UserApprovalService::Requests>> latest;
    // Declared after `latest`, which its callback writes to, and therefore destroyed before it.
    const auto registration = approvals->watchPending(QStringLiteral("school-gv"),
                                                      [&](const Result<auth::UserApprovalService::Requests> &r) { latest = r; });
    // The first answer comes through the event loop, so the test has to let it run before it looks
    // at the result.
    ASSERT_TRUE(waitUntil([&] { return latest.has_value(); }));
    ASSERT_TRUE(latest->has_value());
    QStringList ids;
    QStringList kinds;
    for (const Json &request : **latest) {
        // The stored requests have no "id" field, so the service has to add the document id to
        // each one it hands out.
        ids << approvalTestText(request, "id");
        kinds << auth::UserApprovalService::kindText(request);
    }
    EXPECT_EQ(ids, (QStringList {QStringLiteral("new"), QStringLiteral("mid"), QStringLiteral("old")}));
    // The kind comes from the role or from the sign-up type, in small letters: "Parent" is shown
    // as "parent".
    EXPECT_EQ(kinds, (QStringList {QStringLiteral("receptionist"), QStringLiteral("parent"), QStringLiteral("staff")}));

    // Entries with and without a time stamp alternate, so a sort that gathered the undated ones at
    // either end would move "a" or "c".
    auth::UserApprovalService::Requests mixed {Json {{"id", "a"}}, Json {{"id", "b"}, {"createdAt", at(1)}},
                                               Json {{"id", "c"}}, Json {{"id", "d"}, {"createdAt", at(5)}}};
    auth::UserApprovalService::sortNewestFirst(mixed);
    EXPECT_EQ(approvalTestText(mixed[0], "id"), QStringLiteral("a"));
    EXPECT_EQ(approvalTestText(mixed[2], "id"), QStringLiteral("c")) << "entries without a time stamp keep their place";

    std::optional<Result<auth::UserApprovalService::Requests>> none;
    const auto empty = approvals->watchPending(QString(), [&](const Result<auth::UserApprovalService::Requests> &r) { none = r; });
    // Checked without waiting: for an empty school id the callback has to have run, with an empty
    // list, before `watchPending` returns.
    ASSERT_TRUE(none && none->has_value());
    EXPECT_TRUE((*none)->empty());
}

// The first start of the upgraded back end puts back the address the identity proved where an application and
// its profile held another one; the operator's console lists each change.
TEST_F(UserApprovalServiceTest, TheConsoleListsWhatTheFirstStartPutBack)
{
    applicant(QStringLiteral("claims0001"), Json {{"role", "teacher"}, {"email", "own@mail.in"}});
    put(QStringLiteral("users/claims0001"), Json {{"email", "colleague@gv.in"}, {"schoolId", "school-gv"}, {"approved", false},
                                                  {"approvalStatus", "pending_school_approval"}});
    put(QStringLiteral("user_approvals/claims0001"), Json {{"userId", "claims0001"}, {"schoolId", "school-gv"}, {"status", "pending"},
                                                           {"role", "teacher"}, {"email", "colleague@gv.in"}});
    // Asking the console does not start the repair; until the back end has been started it reports
    // that nothing has run.
    EXPECT_TRUE(console({QStringLiteral("address-repairs")}).contains(QStringLiteral("has not run on this back end yet")));

    // Opens the same database file as the fixture, so its start works on the two documents written
    // above.
    platform::CloudCore core(databasePath);
    ASSERT_TRUE(wait(core.initializeApp(QStringLiteral("upgraded"))).has_value());
    const QString listed = console({QStringLiteral("address-repairs")});
    // A line holds the document's path, the field, and the old and new values in quotes, with tabs
    // between the three parts.
    EXPECT_TRUE(listed.contains(QStringLiteral("users/claims0001\temail\t\"colleague@gv.in\" -> \"own@mail.in\"")))
        << listed.toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("user_approvals/claims0001\temail\t\"colleague@gv.in\" -> \"own@mail.in\"")))
        << listed.toStdString();
    // One change for each document: the profile and the request.
    EXPECT_TRUE(listed.contains(QStringLiteral("2 changes"))) << listed.toStdString();
    EXPECT_EQ(approvalTestText(get(QStringLiteral("users/claims0001")), "email"), QStringLiteral("own@mail.in"));
    EXPECT_EQ(approvalTestText(get(QStringLiteral("user_approvals/claims0001")), "email"), QStringLiteral("own@mail.in"));
}

// The parent's join is the one the office was shown: approving decides nothing else. A record that holds the
// address now and was not shown (or one shown that no longer does), or family records that cannot be read, fail
// the approval and leave it pending; a child the office linked to the family meanwhile fails the commit rather
// than being dropped, and the next approval keeps it.
TEST_F(UserApprovalServiceTest, AParentsJoinIsTheRecordTheOfficeWasShownAndKeepsItsChildren)
{
    put(QStringLiteral("students/kid1"), Json {{"schoolId", "school-gv"}, {"firstName", "Kid"}, {"lastName", "One"}});
    put(QStringLiteral("students/kid2"), Json {{"schoolId", "school-gv"}, {"firstName", "Kid"}, {"lastName", "Two"}});
    // The family record the applicant should join, holding her address in the mother's field and
    // one child to begin with.
    put(QStringLiteral("parents/fam"), Json {{"schoolId", "school-gv"}, {"fatherName", "Vik Rao"}, {"motherEmail", "mum@mail.in"},
                                             {"linkedStudentIds", Json::array({"kid1"})}});
    applicant(QStringLiteral("mum00000001"), Json {{"role", "parent"}, {"email", "mum@mail.in"}, {"fullName", "Lata Rao"}});
    const auto asked = wait(approvals->parentQuestion(QStringLiteral("mum00000001")));
    ASSERT_TRUE(asked.has_value() && asked->has_value());
    // The record id that every later approval is measured against.
    ASSERT_EQ((*asked)->joinRecordId, QStringLiteral("fam"));
    const QString changed = QStringLiteral("Bad state: The school's family records have changed since this application "
                                           "was opened. Open it again to see what approving does now.");
    // Run after each failed attempt: the request is still open, no second family record was made,
    // and the family does not belong to the account.
    const auto pending = [&] {
        EXPECT_EQ(approvalTestText(get(QStringLiteral("user_approvals/mum00000001")), "status"), QStringLiteral("pending"));
        EXPECT_FALSE(get(QStringLiteral("parents/mum00000001")).is_object()) << "no record of her own";
        EXPECT_EQ(approvalTestText(get(QStringLiteral("parents/fam")), "userId"), QString());
    };

    // Shown no record (as an earlier question would have), or another one.
    for (const QString &shown : {QString(), QStringLiteral("elsewhere")}) {
        SCOPED_TRACE(shown.toStdString());
        // An empty id means that the office saw no record to join, the other one that it saw a
        // different record. Neither is "fam", so what was shown no longer matches what approving
        // would do.
        const auto refused = wait(approvals->approve(QStringLiteral("mum00000001"), QStringLiteral("Meera Iyer"), adminUid, shown));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), changed);
        pending();
    }
    // The family records cannot be read: nothing is made of it.
    faulty->setMissingIndex([](const platform::Query &query) { return query.collectionPath() == QLatin1String("parents"); });
    // The right record id is passed, so the lookup that fails is the only thing that can stop this
    // approval.
    const auto unread = wait(approvals->approve(QStringLiteral("mum00000001"), QStringLiteral("Meera Iyer"), adminUid,
                                                QStringLiteral("fam")));
    // Taken back before the next attempts, which have to read the family records again.
    faulty->setMissingIndex({});
    ASSERT_FALSE(unread.has_value());
    // The lookup's own error comes through. Treating it as "no family found" would have given her
    // a second record.
    EXPECT_TRUE(unread.error().message().contains(QStringLiteral("index"))) << unread.error().message().toStdString();
    pending();
    // The office links a second child while the approval is being made.
    faulty->meanwhile = std::pair {QStringLiteral("parents/fam"), Json {{"linkedStudentIds", Json::array({"kid1", "kid2"})}}};
    const auto raced = wait(approvals->approve(QStringLiteral("mum00000001"), QStringLiteral("Meera Iyer"), adminUid,
                                               QStringLiteral("fam")));
    // The office's write lands after the service has read the family and before its commit.
    // Committing anyway would put back a list without "kid2".
    ASSERT_FALSE(raced.has_value());
    pending();
    EXPECT_EQ(get(QStringLiteral("parents/fam"))["linkedStudentIds"], Json::array({"kid1", "kid2"}));
    // Approved again, as shown: both children stay.
    ASSERT_TRUE(wait(approvals->approve(QStringLiteral("mum00000001"), QStringLiteral("Meera Iyer"), adminUid,
                                        QStringLiteral("fam")))
                    .has_value());
    const Json family = get(QStringLiteral("parents/fam"));
    EXPECT_EQ(approvalTestText(family, "userId"), QStringLiteral("mum00000001"));
    // The new attempt reads the family afresh, so the second child is in the list it works from.
    EXPECT_EQ(family["linkedStudentIds"], Json::array({"kid1", "kid2"}));
}

// A student the office enrolled before she signed up joins that record when it holds the address she proved,
// once the office has confirmed it: the record names her account and her profile names it, and no second
// student is made. A record that only shares her admission number, an archived one, or one another account
// holds is nobody's: she gets a record of her own. A record taken meanwhile fails the approval.
TEST_F(UserApprovalServiceTest, AStudentJoinsTheRecordTheOfficeEnrolledOnlyByTheProvedAddressOnceConfirmed)
{
    put(QStringLiteral("classes/c5"), Json {{"schoolId", "school-gv"}, {"name", "Class 5"}});
    struct Case
    {
        const char *uid;
        Json officeRecord;
        // Whether the office's record should be proposed for joining.
        bool offered;
        // The account that takes the record just before the commit, or null when nobody
        // interferes.
        const char *raceOwner;
    };
    // The record in the state that may be joined: not archived, not owned, and holding an address.
    // The variants each spoil one of these points.
    const Json enrolled {{"schoolId", "school-gv"}, {"firstName", "Anu"}, {"lastName", "Sharma"}, {"classId", "c5"},
                         {"admissionNumber", "601"}, {"email", "Anu@Mail.in"}, {"dateOfBirth", "2014-03-02T00:00:00.000"}};
    Json byNumber = enrolled;
    // The admission number is still the one the applicant gives, but the address belongs to
    // somebody else.
    byNumber["email"] = "someone@mail.in";
    Json archived = enrolled;
    archived["archived"] = true;
    Json taken = enrolled;
    // The address matches, yet the record already names another account, so it is not free to be
    // joined.
    taken["userId"] = "another-account";
    const std::vector<Case> cases {
        {"anu00000001", enrolled, true, nullptr},
        {"anu00000002", byNumber, false, nullptr},
        {"anu00000003", archived, false, nullptr},
        {"anu00000004", taken, false, nullptr},
        {"anu00000005", enrolled, true, "another-account"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid);
        const QString uid = QString::fromLatin1(c.uid);
        const QString officeId = uid + QStringLiteral("-office");
        // Each applicant proves an address of her own; the office's record holds it as the office typed it.
        const QString email = uid + QStringLiteral("@mail.in");
        Json officeRecord = c.officeRecord;
        if (officeRecord["email"] == "Anu@Mail.in") {
            officeRecord["email"] = (QStringLiteral("Anu") + uid.mid(3) + QStringLiteral("@Mail.in")).toStdString();
        }
        put(QStringLiteral("students/") + officeId, officeRecord);
        // Every applicant gives the number 601, as the office's records do, so the number by
        // itself must not lead to a join.
        applicant(uid, Json {{"role", "student"}, {"signupType", "student"}, {"fullName", "Anu S"},
                             {"email", email.toStdString()}, {"extra", Json {{"admissionNumber", "601"}}}});
        const auto candidate = wait(approvals->linkCandidate(uid));
        ASSERT_TRUE(candidate.has_value()) << candidate.error().toString().toStdString();
        ASSERT_EQ(candidate->has_value(), c.offered);
        QString confirmed;
        if (c.offered) {
            EXPECT_EQ((*candidate)->email, email);
            EXPECT_EQ((*candidate)->recordId, officeId);
            // The label gives the class by its name, taken from "classes/c5", along with the
            // admission number, so that the office can recognise the student.
            EXPECT_EQ((*candidate)->recordName, QStringLiteral("Anu Sharma (Class 5, admission no. 601)"));
            EXPECT_EQ((*candidate)->kind, auth::ApprovalLinkCandidate::Kind::student);
            // Not without the office's word.
            const auto unconfirmed = wait(approvals->approve(uid, QStringLiteral("Meera Iyer"), adminUid));
            // A matching record that was not confirmed stops the approval, so no second student
            // comes into being unnoticed.
            ASSERT_FALSE(unconfirmed.has_value());
            EXPECT_EQ(unconfirmed.error().message(),
                      QStringLiteral("Bad state: The applicant's verified e-mail matches the record of Anu Sharma (Class 5, "
                                     "admission no. 601). Confirm the link to approve."));
            confirmed = officeId;
        }
        if (c.raceOwner) {
            // Lands after the service has seen the record as free and just before its commit, the
            // moment when a check made earlier no longer holds.
            faulty->meanwhile = std::pair {QStringLiteral("students/") + officeId,
                                           Json {{"userId", c.raceOwner}}};
            const auto raced = wait(approvals->approve(uid, QStringLiteral("Meera Iyer"), adminUid, confirmed));
            ASSERT_FALSE(raced.has_value());
            // The account that came first keeps the record; the approval must not overwrite its
            // claim.
            EXPECT_EQ(approvalTestText(get(QStringLiteral("students/") + officeId), "userId"), QString::fromLatin1(c.raceOwner));
            EXPECT_EQ(approvalTestText(get(QStringLiteral("user_approvals/") + uid), "status"), QStringLiteral("pending"));
            EXPECT_FALSE(get(QStringLiteral("students/") + uid).is_object());
            // This applicant stays pending, so the checks of a finished approval below do not
            // apply.
            continue;
        }
        const auto approved = wait(approvals->approve(uid, QStringLiteral("Meera Iyer"), adminUid, confirmed));
        ASSERT_TRUE(approved.has_value()) << approved.error().toString().toStdString();
        const Json office = get(QStringLiteral("students/") + officeId);
        const Json profile = get(QStringLiteral("users/") + uid);
        EXPECT_EQ(approvalTestText(profile, "role"), QStringLiteral("student"));
        if (c.offered) {
            EXPECT_EQ(approvalTestText(office, "userId"), uid);
            EXPECT_EQ(approvalTestText(office, "admissionNumber"), QStringLiteral("601")) << "the office's record as it was";
            EXPECT_EQ(approvalTestText(office, "dateOfBirth"), QStringLiteral("2014-03-02T00:00:00.000"));
            // The link runs both ways: the record names the account, and the profile names the
            // record's id, which differs from the uid here.
            EXPECT_EQ(approvalTestText(profile, "studentRecordId"), officeId);
            EXPECT_FALSE(get(QStringLiteral("students/") + uid).is_object()) << "no second student";
        } else {
            // Tests for inequality because the cases differ: a record held by another account
            // keeps that owner, the others have none.
            EXPECT_NE(approvalTestText(office, "userId"), uid);
            EXPECT_EQ(approvalTestText(get(QStringLiteral("students/") + uid), "userId"), uid) << "a record of her own";
            // The made-up number again takes six characters of the uid: "anu00000002" gives
            // "ADM-ANU000".
            EXPECT_EQ(approvalTestText(get(QStringLiteral("students/") + uid), "admissionNumber"),
                      QStringLiteral("ADM-") + uid.left(6).toUpper())
                << "the number the office's record holds stays that record's";
            EXPECT_EQ(approvalTestText(profile, "studentRecordId"), uid);
        }
    }
}
