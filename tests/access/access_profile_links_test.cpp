// What the person-account link reads in a profile (its e-mail, the teacher and staff records it names) against
// the access rules: every role writing its own profile, and an applicant writing its profile and application.
// The same rules run over the shared server's store (tests/server).
#include "access_test_support.h"

#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

const QStringList kProfileRoles {
    QStringLiteral("superadmin"),       QStringLiteral("schooladmin"),   QStringLiteral("campusadmin"),
    QStringLiteral("principal"),        QStringLiteral("viceprincipal"), QStringLiteral("teacher"),
    QStringLiteral("classteacher"),     QStringLiteral("accountant"),    QStringLiteral("librarian"),
    QStringLiteral("receptionist"),     QStringLiteral("transportmanager"), QStringLiteral("inventorymanager"),
    QStringLiteral("hrmanager"),        QStringLiteral("parent"),        QStringLiteral("student")};

class AccessProfileLinksTest : public test::AccessTest
{
};

} // namespace

// Only the operator rewrites what its own profile says the link reads; every member may write its e-mail as
// the address its identity proved (case aside), and its other fields as before.
TEST_F(AccessProfileLinksTest, EveryRoleWritesItsOwnProfilesEmailAndRecordLinksOnlyAsTheLinkReadsThem)
{
    const struct
    {
        const char *description;
        Json patch;
        bool everyone;
    } cases[] = {
        {"another person's e-mail", Json {{"email", "driver@school.in"}}, false},
        {"the e-mail removed", Json {{"email", cloud::deleteField()}}, false},
        {"another teacher record than the stored one", Json {{"teacherRecordId", "rec_colleague"}}, false},
        {"the teacher record removed", Json {{"teacherRecordId", cloud::deleteField()}}, false},
        {"a staff record where it named none", Json {{"staffRecordId", "rec_colleague"}}, false},
        {"a parent record where it named none", Json {{"parentRecordId", "par_other_family"}}, false},
        {"its own proved address, in capitals", Json {{"email", "ACTOR@School.in"}}, true},
        {"its name", Json {{"firstName", "Changed"}}, true},
    };
    for (const QString &role : kProfileRoles) {
        for (const auto &c : cases) {
            SCOPED_TRACE(role.toStdString() + ": " + c.description);
            Json profile {{"role", role.toStdString()}, {"approved", true}, {"approvalStatus", "approved"},
                          {"email", "actor@school.in"}, {"teacherRecordId", "rec_own"}};
            if (role != QLatin1String("superadmin")) {
                profile["schoolId"] = "S1";
            }
            put(QStringLiteral("users/actor"), profile);
            identity->signIn(QStringLiteral("actor"), QStringLiteral("actor@school.in"));
            access->invalidateProfile();
            const auto written = wait(store->set(QStringLiteral("users/actor"), c.patch, SetOptions {true}));
            const bool expected = c.everyone || role == QLatin1String("superadmin");
            EXPECT_EQ(written.has_value(), expected) << (written ? "allowed" : written.error().toString().toStdString());
            if (!written) {
                EXPECT_TRUE(denied(written.error())) << written.error().toString().toStdString();
            }
        }
    }
}

// Sign-up writes the profile and the application under the address the identity proved, and only once it has
// proved it: the application's e-mail is what the office is shown and what the approval links on.
TEST_F(AccessProfileLinksTest, AnApplicantWritesItsProfileAndApplicationUnderItsProvedAddressOnly)
{
    put(QStringLiteral("school_directory/S1"), Json {{"schoolId", "S1"}, {"tenantId", "T1"}, {"active", true}});
    const struct
    {
        const char *description;
        const char *email;
        bool verified;
        bool allowed;
    } cases[] = {
        {"its proved address", "applicant@mail.in", true, true},
        {"its proved address in capitals", "Applicant@Mail.IN", true, true},
        {"another person's address", "teacher@school.in", true, false},
        {"its address before proving it", "applicant@mail.in", false, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        const QString uid = QStringLiteral("applicant%1").arg(++n);
        identity->signIn(uid, QStringLiteral("applicant@mail.in"), c.verified);
        access->invalidateProfile();
        const Json profile {{"role", "teacher"}, {"schoolId", "S1"}, {"tenantId", "T1"}, {"approved", false},
                            {"approvalStatus", "pending_school_approval"}, {"email", c.email}, {"firstName", "Asha"}};
        const auto own = wait(store->set(QStringLiteral("users/") + uid, profile));
        EXPECT_EQ(own.has_value(), c.allowed) << (own ? "allowed" : own.error().toString().toStdString());
        // The application, after an honest profile (as sign-up writes them, in that order).
        put(QStringLiteral("users/") + uid, Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", false},
                                                  {"approvalStatus", "pending_school_approval"},
                                                  {"email", "applicant@mail.in"}});
        access->invalidateProfile();
        const Json request {{"userId", uid.toStdString()}, {"schoolId", "S1"}, {"status", "pending"},
                            {"role", "teacher"}, {"email", c.email}, {"mobile", "9800000001"}};
        const auto applied = wait(store->set(QStringLiteral("user_approvals/") + uid, request));
        EXPECT_EQ(applied.has_value(), c.allowed) << (applied ? "allowed" : applied.error().toString().toStdString());
    }
}

// A member applies for leave only as its own HR employee (naming it, or naming nobody and holding its proved
// address): the days of an application are charged to the balance and pay of the employee it names.
TEST_F(AccessProfileLinksTest, AMembersLeaveApplicationIsForTheHrEmployeeThatNamesItOnly)
{
    put(QStringLiteral("users/tara"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true},
                                            {"approvalStatus", "approved"}, {"email", "tara@school.in"}});
    put(QStringLiteral("hr_employees/emp_tara"), Json {{"schoolId", "S1"}, {"userId", "tara"}, {"email", "tara@school.in"}});
    put(QStringLiteral("hr_employees/emp_colleague"), Json {{"schoolId", "S1"}, {"userId", "colleague"}});
    put(QStringLiteral("hr_employees/emp_unlinked"), Json {{"schoolId", "S1"}, {"email", "Tara@School.in"}});
    put(QStringLiteral("hr_employees/emp_other_address"), Json {{"schoolId", "S1"}, {"email", "asha@school.in"}});
    put(QStringLiteral("hr_employees/emp_elsewhere"), Json {{"schoolId", "S2"}, {"userId", "tara"}});
    identity->signIn(QStringLiteral("tara"), QStringLiteral("tara@school.in"));
    access->invalidateProfile();
    const struct
    {
        const char *employee;
        bool allowed;
    } cases[] = {
        {"emp_tara", true},
        {"emp_colleague", false},
        // One that names nobody and holds the address her identity proved is hers.
        {"emp_unlinked", true},
        {"emp_other_address", false},
        {"emp_elsewhere", false},
        {"emp_missing", false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.employee);
        const Json request {{"schoolId", "S1"}, {"userId", "tara"}, {"employeeId", c.employee}, {"status", "pending"},
                            {"leaveType", "casual"}, {"days", 2}};
        const auto written = wait(store->set(QStringLiteral("hr_leave_requests/leave%1").arg(++n), request));
        EXPECT_EQ(written.has_value(), c.allowed) << (written ? "allowed" : written.error().toString().toStdString());
        if (!written) {
            EXPECT_TRUE(denied(written.error())) << written.error().toString().toStdString();
        }
    }
}

// A member files a catalogue entry about a student ("ownerId") only under a student of the school, and a family
// only under its own child: a parent under a child of the parent record the profile names, a student under their
// own record. Administrators file under any student of the school.
TEST_F(AccessProfileLinksTest, AMemberFilesADocumentUnderItsOwnChildOrAStudentOfTheSchoolOnly)
{
    put(QStringLiteral("students/kid_own"), Json {{"schoolId", "S1"}, {"userId", "actor"}});
    put(QStringLiteral("students/kid_other"), Json {{"schoolId", "S1"}});
    put(QStringLiteral("students/kid_elsewhere"), Json {{"schoolId", "S2"}});
    put(QStringLiteral("parents/fam_own"), Json {{"schoolId", "S1"}, {"userId", "actor"}, {"linkedStudentIds", Json::array({"kid_own"})}});
    const struct
    {
        const char *role;
        const char *owner;
        bool allowed;
    } cases[] = {
        {"parent", "kid_own", true},       {"parent", "kid_other", false},   {"parent", "kid_elsewhere", false},
        {"parent", nullptr, true},         {"student", "kid_own", true},     {"student", "kid_other", false},
        {"teacher", "kid_other", true},    {"teacher", "kid_elsewhere", false}, {"teacher", "no_such_kid", false},
        {"librarian", "kid_other", true},  {"schooladmin", "kid_other", true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.role) + " under " + (c.owner ? c.owner : "no student"));
        Json profile {{"role", c.role}, {"approved", true}, {"approvalStatus", "approved"}, {"schoolId", "S1"},
                      {"email", "actor@school.in"}};
        if (QLatin1String(c.role) == QLatin1String("parent")) {
            profile["parentRecordId"] = "fam_own";
        }
        put(QStringLiteral("users/actor"), profile);
        identity->signIn(QStringLiteral("actor"), QStringLiteral("actor@school.in"));
        access->invalidateProfile();
        Json entry {{"schoolId", "S1"}, {"title", "Certificate"}, {"uploadedBy", "actor"}};
        if (c.owner) {
            entry["ownerId"] = c.owner;
        }
        const QString path = QStringLiteral("documents/doc%1").arg(++n);
        const auto created = wait(store->set(path, entry));
        EXPECT_EQ(created.has_value(), c.allowed) << (created ? "allowed" : created.error().toString().toStdString());
        // Nor does an entry of its own move to such a student later.
        put(path, Json {{"schoolId", "S1"}, {"title", "Certificate"}, {"uploadedBy", "actor"}});
        if (c.owner) {
            const auto moved = writeAsRead(path, Json {{"ownerId", c.owner}}, true);
            EXPECT_EQ(moved.has_value(), c.allowed) << (moved ? "allowed" : moved.error().toString().toStdString());
        }
    }
}
