// The HR repository through the back end's access rules, as the program runs it.
#include "access/access_test_support.h"
#include "hr_test_support.h"

#include "core/enterprise/audit_logger.h"
#include "veltra/platform/cloud_values.h"

namespace veltra::hr {
namespace {

// Fixture that drives the repository and the store beneath it as different signed-in users, across
// two schools. Two identities must agree in a test: the signed-in user, whose profile sits under
// users/, and actor, which the repository asks for its caller. actAs sets both together.
class HrAccessRulesTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        // The base SetUp has to run first, because the lines below already use store and access.
        test::AccessTest::SetUp();
        // S1 gets two administrators with different role strings, schooladmin and principal, while
        // admin9 and hr9 belong to S2. That lets a test show both that S1's administrators are
        // found and that S2's are left out.
        put(QStringLiteral("users/admin1"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
        put(QStringLiteral("users/admin2"), Json {{"role", "principal"}, {"schoolId", "S1"}, {"approved", true}});
        put(QStringLiteral("users/admin9"), Json {{"role", "schooladmin"}, {"schoolId", "S2"}, {"approved", true}});
        put(QStringLiteral("users/hr1"), Json {{"role", "hrmanager"}, {"schoolId", "S1"}, {"approved", true}});
        put(QStringLiteral("users/teacher1"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
        put(QStringLiteral("users/teacher2"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
        put(QStringLiteral("users/parent1"), Json {{"role", "parent"}, {"schoolId", "S1"}, {"approved", true}});
        put(QStringLiteral("users/acct1"), Json {{"role", "accountant"}, {"schoolId", "S1"}, {"approved", true}});
        put(QStringLiteral("users/hr9"), Json {{"role", "hrmanager"}, {"schoolId", "S2"}, {"approved", true}});
        HrRepositoryCollaborators c;
        c.documents = store;
        c.auditLogger = std::make_shared<enterprise::AuditLogger>(store, access);
        // The lambda reads the actor member at call time, so one repository serves the whole test
        // and sees each change of user made by actAs.
        c.actor = [this] { return actor; };
        repo = std::make_shared<HrRepositoryImpl>(std::move(c));
    }

    void actAs(const QString &uid, auth::UserRole role, const QString &school = QStringLiteral("S1"))
    {
        identity->signIn(uid, uid + QStringLiteral("@school.in"));
        // The profile of the previous user is dropped here; otherwise the rules could go on
        // judging the new user by the old role.
        access->invalidateProfile();
        actor = test::hrActor(role, school, uid);
    }

    LeaveRequest leaveOf(const QString &employeeId, const QString &userId)
    {
        // The span runs from 16 to 17 March 2026, both days counted, so days is 2. That number is
        // set by hand: keep it in step with the dates, as the balance check 12 - 2 = 10 depends on
        // it.
        LeaveRequest r;
        r.schoolId = QStringLiteral("S1");
        r.employeeId = employeeId;
        r.employeeName = QStringLiteral("Teacher One");
        r.type = LeaveType::casual;
        r.fromDate = QDateTime(QDate(2026, 3, 16), QTime(0, 0));
        r.toDate = r.fromDate.addDays(1);
        r.days = 2;
        r.createdAt = QDateTime(QDate(2026, 3, 10), QTime(9, 0));
        r.userId = userId;
        return r;
    }

    // Reads through raw instead of the store handed to the repository, so the result shows what
    // was saved whoever is signed in. The read must succeed, since its result is dereferenced
    // unchecked.
    Json stored(const QString &path) { return wait(raw->get(path))->data; }

    std::optional<HrActorContext> actor;
    std::shared_ptr<HrRepositoryImpl> repo;
};

TEST_F(HrAccessRulesTest, ATeacherAppliesTheAdministratorsAreToldAndTheHrManagerDecides)
{
    actAs(QStringLiteral("hr1"), auth::UserRole::hrManager);
    HrEmployee teacher;
    teacher.schoolId = QStringLiteral("S1");
    teacher.employeeCode = QStringLiteral("T-1");
    teacher.firstName = QStringLiteral("Teacher");
    teacher.lastName = QStringLiteral("One");
    teacher.department = QStringLiteral("Science");
    teacher.designation = QStringLiteral("TGT");
    teacher.userId = QStringLiteral("teacher1");
    const auto employeeId = wait(repo->saveEmployee(teacher));
    ASSERT_TRUE(employeeId.has_value()) << employeeId.error().message().toStdString();
    // Saving a new employee also creates a leave balance under the same id, with 12 casual days,
    // although the test never wrote one.
    EXPECT_EQ(stored(QStringLiteral("hr_leave_balances/") + *employeeId).at("casual"), 12.0);

    // The teacher reads their own employee record and balance, applies for leave and tells the administrators.
    actAs(QStringLiteral("teacher1"), auth::UserRole::teacher);
    // Declared before the subscription so that it is destroyed after it, because the callback
    // writes to it by reference.
    std::vector<HrEmployee> own;
    auto subscription = repo->watchEmployees(QStringLiteral("S1"), QStringLiteral("teacher1"))
                            .listen([&own](const auto &list) { own = list; });
    ASSERT_TRUE(test::waitUntil([&] { return own.size() == 1; }));
    EXPECT_EQ(wait(repo->getLeaveBalance(*employeeId))->casual, 12.0);
    const auto requestId = wait(repo->applyLeave(leaveOf(*employeeId, QStringLiteral("teacher1"))));
    ASSERT_TRUE(requestId.has_value()) << requestId.error().message().toStdString();
    wait(repo->notifySchoolAdmins(QStringLiteral("Teacher One applied for 2 days"), QStringLiteral("S1"),
                                  QStringLiteral("New Leave Request")));
    QStringList told;
    // The query has no filter, so a notice left by saving the employee or applying for leave would
    // also break the comparison below.
    const auto notices = wait(raw->runQuery(platform::Query(QStringLiteral("notifications"))));
    ASSERT_TRUE(notices.has_value());
    for (const auto &notice : notices->docs) {
        told << QString::fromStdString(notice.data.at("userId").get<std::string>());
    }
    // Sorting makes the check independent of the order in which documents come back, yet a
    // duplicate notice still fails it.
    told.sort();
    EXPECT_EQ(told, (QStringList {"admin1", "admin2"}));
    // The teacher decides nothing and reads nobody else's records.
    EXPECT_FALSE(wait(repo->decideLeave(*requestId, LeaveRequestStatus::approved, QStringLiteral("teacher1"))).has_value());
    // This changes only what the repository believes about its caller; the profile in
    // users/teacher1 still says teacher. The next actAs replaces actor, so the extra permission
    // ends there.
    actor->permissions.insert(auth::AppPermission::leaveApprove); // even with the permission, the rules refuse
    EXPECT_FALSE(wait(repo->decideLeave(*requestId, LeaveRequestStatus::approved, QStringLiteral("teacher1"))).has_value());
    // Neither refused decision may leave a partial write behind.
    EXPECT_EQ(stored(QStringLiteral("hr_leave_requests/") + *requestId).at("status"), "pending");

    actAs(QStringLiteral("hr1"), auth::UserRole::hrManager);
    ASSERT_TRUE(wait(repo->decideLeave(*requestId, LeaveRequestStatus::approved, QStringLiteral("hr1"))).has_value());
    // Approval both takes the 2 days off, 12 - 2 = 10, and marks the request, so the two documents
    // are checked together.
    EXPECT_EQ(stored(QStringLiteral("hr_leave_balances/") + *employeeId).at("casual"), 10.0);
    EXPECT_EQ(stored(QStringLiteral("hr_leave_requests/") + *requestId).at("status"), "approved");
}

TEST_F(HrAccessRulesTest, TheRulesKeepHrRecordsToTheirSchoolAndKeepers)
{
    // Employee records carry the school and the linked user, while the balances below hold
    // neither. Access to a balance therefore has to be settled through the employee record with
    // the same id.
    put(QStringLiteral("hr_employees/e1"), Json {{"schoolId", "S1"}, {"firstName", "A"}, {"userId", "teacher1"}});
    put(QStringLiteral("hr_employees/e9"), Json {{"schoolId", "S2"}, {"firstName", "Z"}});
    put(QStringLiteral("hr_employees/e2"), Json {{"schoolId", "S1"}, {"firstName", "B"}, {"userId", "teacher2"}});
    put(QStringLiteral("hr_leave_balances/e1"), Json {{"employeeId", "e1"}, {"casual", 4}});
    put(QStringLiteral("hr_leave_balances/e9"), Json {{"employeeId", "e9"}, {"casual", 4}});
    put(QStringLiteral("hr_leave_requests/r2"),
        Json {{"schoolId", "S1"}, {"userId", "teacher2"}, {"status", "pending"}, {"employeeId", "e2"}});

    // Reports only whether the read was allowed to succeed. A missing document counts as readable,
    // as hr_departments/none shows further down, so false means a refusal and not an absence.
    const auto readable = [this](const QString &path) { return wait(store->get(path)).has_value(); };
    const auto writable = [this](const QString &path, Json data) {
        return wait(store->set(path, std::move(data), platform::SetOptions {true})).has_value();
    };

    actAs(QStringLiteral("teacher1"), auth::UserRole::teacher);
    EXPECT_TRUE(readable(QStringLiteral("hr_employees/e1")));
    // The balance names no user; teacher1 reaches it because employee e1 is linked to that
    // account.
    EXPECT_TRUE(readable(QStringLiteral("hr_leave_balances/e1")));
    EXPECT_FALSE(readable(QStringLiteral("hr_leave_requests/r2")));
    EXPECT_FALSE(readable(QStringLiteral("hr_leave_balances/e9")));
    EXPECT_FALSE(writable(QStringLiteral("hr_leave_balances/e1"), Json {{"casual", 99}}));
    EXPECT_FALSE(writable(QStringLiteral("hr_employees/e1"), Json {{"status", "active"}}));
    // The school's list answers the teacher only their own record.
    const auto employees = wait(store->runQuery(platform::Query(QStringLiteral("hr_employees"))
                                                    .whereEqualTo(QStringLiteral("schoolId"), Json("S1"))));
    ASSERT_TRUE(employees.has_value());
    // S1 has two employees, e1 and e2. The query succeeds with one row, so records the caller may
    // not read are dropped from the list and do not fail it as a whole.
    ASSERT_EQ(employees->size(), 1);
    EXPECT_EQ(employees->docs.front().id, QStringLiteral("e1"));
    EXPECT_FALSE(writable(QStringLiteral("hr_leave_requests/mine"),
                          Json {{"schoolId", "S1"}, {"userId", "teacher1"}, {"status", "approved"}}));
    // A request cannot be filed in another user's name, even within the same school.
    EXPECT_FALSE(writable(QStringLiteral("hr_leave_requests/forged"),
                          Json {{"schoolId", "S1"}, {"userId", "teacher2"}, {"status", "pending"}}));
    // The accepted shape: own school, own user id, pending status and own employee id. It also
    // creates the document that the later attempt at self-approval needs.
    EXPECT_TRUE(writable(QStringLiteral("hr_leave_requests/mine"),
                         Json {{"schoolId", "S1"}, {"userId", "teacher1"}, {"status", "pending"}, {"employeeId", "e1"}}));
    // Leave is charged to the employee it names: never a colleague's.
    EXPECT_FALSE(writable(QStringLiteral("hr_leave_requests/colleagues"),
                          Json {{"schoolId", "S1"}, {"userId", "teacher1"}, {"status", "pending"}, {"employeeId", "e2"}}));
    // Differs from the accepted request only in lacking employeeId, so the refusal comes from that
    // missing field.
    EXPECT_FALSE(writable(QStringLiteral("hr_leave_requests/nobodys"),
                          Json {{"schoolId", "S1"}, {"userId", "teacher1"}, {"status", "pending"}}));
    // Only the status is sent, for a request that now exists: its applicant may not approve it
    // afterwards either.
    EXPECT_FALSE(writable(QStringLiteral("hr_leave_requests/mine"), Json {{"status", "approved"}}));
    // A teacher may read an administrator's profile in the same school, but not one from S2 and
    // not a fellow teacher's.
    EXPECT_TRUE(readable(QStringLiteral("users/admin1")));
    EXPECT_FALSE(readable(QStringLiteral("users/admin9")));
    EXPECT_FALSE(readable(QStringLiteral("users/teacher2")));
    // No such document was stored; the read still succeeds because departments are open to a
    // teacher, who may not write them.
    EXPECT_TRUE(readable(QStringLiteral("hr_departments/none")));
    EXPECT_FALSE(writable(QStringLiteral("hr_departments/d1"), Json {{"schoolId", "S1"}, {"name", "Arts"}}));

    actAs(QStringLiteral("parent1"), auth::UserRole::parent);
    EXPECT_FALSE(readable(QStringLiteral("users/admin1")));
    EXPECT_FALSE(readable(QStringLiteral("hr_employees/e1")));

    // An accountant sees every part of staff data tested here except documents, and changes none
    // of it.
    actAs(QStringLiteral("acct1"), auth::UserRole::accountant);
    EXPECT_TRUE(readable(QStringLiteral("hr_employees/e1")));
    EXPECT_TRUE(readable(QStringLiteral("hr_leave_balances/e1")));
    EXPECT_FALSE(writable(QStringLiteral("hr_employees/e1"), Json {{"status", "active"}}));
    // Nothing is stored at this path either, but here the answer is a refusal, unlike the missing
    // department above.
    EXPECT_FALSE(readable(QStringLiteral("hr_documents/none")));

    actAs(QStringLiteral("hr1"), auth::UserRole::hrManager);
    EXPECT_TRUE(writable(QStringLiteral("hr_leave_balances/e1"), Json {{"casual", 5}}));
    // The balance e9 has no school of its own; it is refused because employee e9 belongs to S2.
    EXPECT_FALSE(writable(QStringLiteral("hr_leave_balances/e9"), Json {{"casual", 5}}));
    // Without an employee record called nobody there is no school to match, so even the HR manager
    // cannot create this balance.
    EXPECT_FALSE(writable(QStringLiteral("hr_leave_balances/nobody"), Json {{"casual", 5}}));
    EXPECT_FALSE(readable(QStringLiteral("hr_employees/e9")));
    EXPECT_TRUE(writable(QStringLiteral("hr_documents/d1"), Json {{"schoolId", "S1"}, {"title", "Offer"}}));
    EXPECT_FALSE(writable(QStringLiteral("hr_documents/d9"), Json {{"schoolId", "S2"}, {"title", "Offer"}}));
    // The HR manager's list of requests must be allowed as a query, not just document by document.
    // Only success is checked, not the rows.
    EXPECT_TRUE(wait(store->runQuery(platform::Query(QStringLiteral("hr_leave_requests"))
                                         .whereEqualTo(QStringLiteral("schoolId"), Json("S1"))))
                    .has_value());
}

} // namespace
} // namespace veltra::hr
