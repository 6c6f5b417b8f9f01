/*
 * Takes leave requests from application to decision through the HR repository, then checks the
 * stored request, balance, notification and audit documents. The fixture files requests through
 * the repository but mostly reads the raw documents back, so a test sees what was written and not
 * only what a call returned. Tests of a decision store the employee first, then apply, then decide
 * with the id that applying returned. The fixture also shares the signed-in actor, the clock and
 * the cloud connection; replacing the actor between two calls changes who is asking, and the same
 * call may then be refused.
 */
#include "hr_test_support.h"

#include "features/notifications/data/notifications_repository_impl.h"

namespace veltra::hr {
namespace {

using test::hrActor;

class HrLeaveTest : public test::HrBackendTest
{
protected:
    // A pending request of employee `employeeId` in school s1, stored through the repository.
    QString apply(LeaveType type, double days, const QString &employeeId = QStringLiteral("e1"),
                  std::optional<QString> userId = std::nullopt)
    {
        LeaveRequest request;
        request.schoolId = QStringLiteral("s1");
        request.employeeId = employeeId;
        request.employeeName = QStringLiteral("Emp ") + employeeId;
        request.type = type;
        request.fromDate = QDateTime(QDate(2026, 3, 16), QTime(0, 0), Qt::LocalTime);
        // The end date is inclusive, so the start counts as a day: 3 days from 16 March end on 18
        // March, and 20 days end on 4 April.
        request.toDate = request.fromDate.addDays(qint64(days) - 1);
        request.days = days;
        request.reason = QStringLiteral("family");
        // Taken from the fixture's clock, so a test can move the clock between two requests and
        // know which one is newer.
        request.createdAt = clock->now();
        request.userId = userId;
        const auto id = wait(repo->applyLeave(request));
        // The helper returns a value, so it cannot use ASSERT. A failed application is recorded
        // here and the test goes on with an empty id.
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message().toStdString());
        return id.value_or(QString());
    }
    Json balance(const QString &employeeId = QStringLiteral("e1"))
    {
        // A missing document becomes a null Json, which lets a test tell a balance that was never
        // written from one that holds zeros.
        return doc(QStringLiteral("hr_leave_balances/") + employeeId).value_or(Json());
    }
    Json request(const QString &id) { return doc(QStringLiteral("hr_leave_requests/") + id).value_or(Json()); }
    QList<notifications::AppNotification> noticesOf(const QString &userId)
    {
        // Reads through the notifications repository instead of the raw document, so this also
        // proves that the inbox can parse what the HR code wrote.
        notifications::NotificationsRepositoryImpl inbox(embedded);
        const auto list = wait(inbox.getUserNotifications(userId));
        EXPECT_TRUE(list.has_value());
        return list.value_or(QList<notifications::AppNotification> {});
    }
};

// With no balance document stored, approval starts from 12 casual, 10 medical, 15 earned and 0
// compOff days and writes the result: 12 - 3 leaves 9 casual.
TEST_F(HrLeaveTest, ApprovingFromNoBalanceChargesTheStandingAllowanceAndTellsTheApplicant)
{
    putEmployee(QStringLiteral("e1"));
    // The user id is given on the request itself here. Finding it through the employee's record
    // has its own test below.
    const QString id = apply(LeaveType::casual, 3, QStringLiteral("e1"), QStringLiteral("u-e1"));
    EXPECT_EQ(request(id).at("status"), "pending");
    EXPECT_EQ(request(id).at("userId"), "u-e1");
    EXPECT_TRUE(balance().is_null()); // applying charges nothing

    // The decision keeps the decider's name beside the id: the applicant is shown the name.
    currentActor->name = QStringLiteral("Meera Iyer");
    ASSERT_TRUE(wait(repo->decideLeave(id, LeaveRequestStatus::approved, QStringLiteral("u-actor"))).has_value());
    // The whole document is compared, so a change in another pool or an additional field fails the
    // test as well.
    EXPECT_EQ(balance(), (Json {{"employeeId", "e1"}, {"casual", 9.0}, {"medical", 10.0}, {"earned", 15.0}, {"compOff", 0.0}}));
    const Json decided = request(id);
    EXPECT_EQ(decided.at("status"), "approved");
    EXPECT_EQ(decided.at("approverId"), "u-actor");
    EXPECT_EQ(decided.value("approverName", Json()), "Meera Iyer");
    // Parsing the stored document back shows that the writer and the reader agree on the field
    // that holds the name.
    EXPECT_EQ(LeaveRequest::fromFirestore(id, decided).approverName, std::optional<QString>(QStringLiteral("Meera Iyer")));
    EXPECT_TRUE(platform::cloud::asTimestamp(decided.at("decidedAt")).has_value());

    const auto notices = noticesOf(QStringLiteral("u-e1"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].title, "Leave Approved");
    EXPECT_EQ(notices[0].message, "Your leave request was approved.");
    EXPECT_EQ(notices[0].notificationType, QStringLiteral("leaveApproval"));
    EXPECT_EQ(notices[0].schoolId, QStringLiteral("s1"));
    // Applying and deciding leave one audit entry each, in that order, and the action of the
    // decision ends in the new status.
    EXPECT_EQ(auditActions(), (QStringList {"leave.apply", "leave.approved"}));
    const auto audit = docs("audit_logs");
    EXPECT_EQ(audit[0].data.at("details"), "Leave casual for Emp e1 days=3.0");
    EXPECT_EQ(audit[0].data.at("module"), "hr");
}

// The earned pool starts at 15 days, so 20 cannot be covered. The refusal is a failure result with
// both figures in its message, and the request can still be decided afterwards.
TEST_F(HrLeaveTest, AShortPoolRefusesTheApprovalAndChangesNothing)
{
    putEmployee(QStringLiteral("e1"));
    const QString id = apply(LeaveType::earned, 20);
    const auto refused = wait(repo->decideLeave(id, LeaveRequestStatus::approved, QStringLiteral("u-actor")));
    EXPECT_EQ(refused.error(), ServerFailure(QStringLiteral("Insufficient Earned Leave balance (15.0 left, need 20.0)")));
    EXPECT_EQ(request(id).at("status"), "pending");
    EXPECT_TRUE(balance().is_null());
    EXPECT_TRUE(noticesOf(QStringLiteral("u-e1")).isEmpty());

    // An unpaid request is always approved and rewrites the balance unchanged.
    const QString unpaid = apply(LeaveType::unpaid, 40);
    ASSERT_TRUE(wait(repo->decideLeave(unpaid, LeaveRequestStatus::approved, QStringLiteral("u-actor"))).has_value());
    // This approval is what first writes the balance document. The full 15 and 12 show that the 40
    // unpaid days were taken from neither pool.
    EXPECT_EQ(balance().at("earned"), 15.0);
    EXPECT_EQ(balance().at("casual"), 12.0);
}

// The charge follows the change of status, not the number of calls. One request of 0.5 days moves
// the casual pool from 12 to 11.5, back to 12 on rejection, and to 11.5 again when it is approved
// once more.
TEST_F(HrLeaveTest, ReapprovalChargesNothingAndALaterRejectionRefundsOnce)
{
    putEmployee(QStringLiteral("e1"));
    // A half day has no pool of its own: it is drawn from casual leave.
    const QString id = apply(LeaveType::halfDay, 0.5);
    const auto decide = [&](LeaveRequestStatus status) {
        const auto outcome = wait(repo->decideLeave(id, status, QStringLiteral("u-actor")));
        EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message().toStdString());
        // The fallback of -1.0 marks a balance without a casual field, a figure that none of the
        // steps expects.
        return balance().value("casual", -1.0);
    };
    EXPECT_EQ(decide(LeaveRequestStatus::approved), 11.5);
    EXPECT_EQ(decide(LeaveRequestStatus::approved), 11.5);
    EXPECT_EQ(decide(LeaveRequestStatus::rejected), 12.0);
    EXPECT_EQ(decide(LeaveRequestStatus::rejected), 12.0);
    EXPECT_EQ(decide(LeaveRequestStatus::approved), 11.5);
    EXPECT_EQ(decide(LeaveRequestStatus::forwarded), 11.5); // leaving approved for forwarded refunds nothing
    // The request stands at forwarded by now, so this covers cancelling from there and not
    // straight from approved.
    EXPECT_EQ(decide(LeaveRequestStatus::cancelled), 11.5);

    // A request that was never approved has charged nothing, so cancelling it must give nothing
    // back. A refund here would show as 13.5.
    const QString pending = apply(LeaveType::casual, 2);
    ASSERT_TRUE(wait(repo->decideLeave(pending, LeaveRequestStatus::cancelled, QStringLiteral("u-actor"))).has_value());
    EXPECT_EQ(balance().at("casual"), 11.5);
    EXPECT_EQ(wait(repo->getLeaveBalance(QStringLiteral("e1")))->casual, 11.5);
}

TEST_F(HrLeaveTest, TheApplicantIsFoundThroughTheEmployeesUserId)
{
    putEmployee(QStringLiteral("e1"), QStringLiteral("s1"), QStringLiteral("u-e1"));
    putEmployee(QStringLiteral("e2"));
    const QString linked = apply(LeaveType::medical, 2, QStringLiteral("e1"));
    // A request without a user id is stored with an empty string, so the notice can reach u-e1
    // only through the employee's record.
    EXPECT_EQ(request(linked).at("userId"), "");
    ASSERT_TRUE(wait(repo->decideLeave(linked, LeaveRequestStatus::rejected, QStringLiteral("u-actor"))).has_value());
    const auto notices = noticesOf(QStringLiteral("u-e1"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].title, "Leave Rejected");
    EXPECT_EQ(notices[0].message, "Your leave request was rejected.");

    // The employee was stored with no user id passed. The decision still succeeds, and the single
    // notice in the store remains the one for e1.
    const QString unlinked = apply(LeaveType::medical, 1, QStringLiteral("e2"));
    ASSERT_TRUE(wait(repo->decideLeave(unlinked, LeaveRequestStatus::forwarded, QStringLiteral("u-actor"))).has_value());
    EXPECT_EQ(docs("notifications").size(), 1U);
}

// An account is picked by school and role together. The two roles are stored in different letter
// case and both count, while the administrator of s2 is left out.
TEST_F(HrLeaveTest, EveryAdministratorOfTheSchoolIsNotifiedAndNobodyElse)
{
    // Sixty other accounts come first in id order; the administrators are found all the same.
    for (int i = 0; i < 60; ++i) {
        // The number is padded to two digits, so the ids run from a-teacher-00 to a-teacher-59 and
        // all sort before the z- accounts. A lookup that stopped after a first page of accounts
        // would miss the administrators.
        putDoc(QStringLiteral("users/a-teacher-%1").arg(i, 2, 10, QLatin1Char('0')),
               Json {{"schoolId", "s1"}, {"role", "teacher"}});
    }
    putDoc(QStringLiteral("users/z-admin"), Json {{"schoolId", "s1"}, {"role", "schooladmin"}});
    putDoc(QStringLiteral("users/z-principal"), Json {{"schoolId", "s1"}, {"role", "Principal"}});
    putDoc(QStringLiteral("users/z-elsewhere"), Json {{"schoolId", "s2"}, {"role", "schooladmin"}});
    // The sender is a teacher, so telling the administrators must not depend on the permission to
    // approve leave.
    currentActor = hrActor(auth::UserRole::teacher, QStringLiteral("s1"), QStringLiteral("a-teacher-00"));
    wait(repo->notifySchoolAdmins(QStringLiteral("Emp e1 applied for 2 days"), QStringLiteral("s1"),
                                  QStringLiteral("New Leave Request")));
    const auto all = docs("notifications");
    ASSERT_EQ(all.size(), 2U);
    QStringList addressed;
    for (const auto &notice : all) {
        addressed << QString::fromStdString(notice.data.at("userId").get<std::string>());
        EXPECT_EQ(notice.data.at("notificationType"), "leaveRequest");
        EXPECT_EQ(notice.data.at("channel"), "fcm");
        EXPECT_EQ(notice.data.at("schoolId"), "s1");
        EXPECT_EQ(notice.data.at("isRead"), false);
    }
    // Sorted because the test does not depend on the order in which the notices are stored.
    addressed.sort();
    EXPECT_EQ(addressed, (QStringList {"z-admin", "z-principal"}));
    const auto admin = noticesOf(QStringLiteral("z-admin"));
    ASSERT_EQ(admin.size(), 1);
    EXPECT_EQ(admin[0].title, "New Leave Request");
    EXPECT_EQ(admin[0].timestamp, "2026-03-10T09:15:00.000");

    // No school, or another school: nobody is told.
    wait(repo->notifySchoolAdmins(QStringLiteral("x"), QString(), QStringLiteral("x")));
    // The actor still belongs to s1, so a message for s2 must not reach z-elsewhere, who is an
    // administrator there.
    wait(repo->notifySchoolAdmins(QStringLiteral("x"), QStringLiteral("s2"), QStringLiteral("x")));
    EXPECT_EQ(docs("notifications").size(), 2U);
}

TEST_F(HrLeaveTest, TwoConcurrentApprovalsChargeOnce)
{
    putEmployee(QStringLiteral("e1"));
    const QString id = apply(LeaveType::casual, 4);
    // Both decisions are started before either is waited for, so they overlap. Both report
    // success, as a repeated approval does, but only one may charge: 12 - 4 = 8, where a double
    // charge would leave 4.
    auto first = repo->decideLeave(id, LeaveRequestStatus::approved, QStringLiteral("u-a"));
    auto second = repo->decideLeave(id, LeaveRequestStatus::approved, QStringLiteral("u-b"));
    EXPECT_TRUE(wait(std::move(first)).has_value());
    EXPECT_TRUE(wait(std::move(second)).has_value());
    EXPECT_EQ(balance().at("casual"), 8.0);
}

TEST_F(HrLeaveTest, FailedReadsFailTheCallInsteadOfStandingInForData)
{
    putEmployee(QStringLiteral("e1"));
    // The casual field holds text where a number belongs. Reading it as a missing balance would
    // put 12 in its place and overwrite the stored document.
    putDoc(QStringLiteral("hr_leave_balances/e1"), Json {{"employeeId", "e1"}, {"casual", "lots"}, {"earned", 2}});
    const QString id = apply(LeaveType::casual, 1);
    // An unreadable balance is not replaced by the standing allowance.
    EXPECT_FALSE(wait(repo->decideLeave(id, LeaveRequestStatus::approved, QStringLiteral("u-actor"))).has_value());
    EXPECT_EQ(request(id).at("status"), "pending");
    EXPECT_EQ(balance().at("casual"), "lots");
    EXPECT_FALSE(wait(repo->getLeaveBalance(QStringLiteral("e1"))).has_value());

    putDoc(QStringLiteral("hr_holidays/h1"), Json {{"schoolId", "s1"}, {"date", "2026-03-05"}});
    putDoc(QStringLiteral("hr_holidays/h2"),
           Json {{"schoolId", "s1"},
                 {"date", platform::cloud::timestampValue(Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 7), QTime(0, 0))))}});
    putDoc(QStringLiteral("hr_holidays/h3"), Json {{"schoolId", "s2"}, {"date", "2026-03-03"}});
    putDoc(QStringLiteral("hr_holidays/h4"), Json {{"schoolId", "s1"}, {"date", "soon"}});
    const QDateTime monday(QDate(2026, 3, 2), QTime(9, 0));
    const QDateTime sunday(QDate(2026, 3, 8), QTime(9, 0));
    // The text date and the timestamp both end up as a year-month-day key. The holiday of s2 is
    // left out, and the date that cannot be parsed is skipped without failing the read.
    EXPECT_EQ(wait(repo->holidayKeysForSchool(QStringLiteral("s1"))),
              (QSet<QString> {QStringLiteral("2026-03-05"), QStringLiteral("2026-03-07")}));
    // Monday 2 to Sunday 8 March is 7 days with both ends counted. The holidays on the 5th and 7th
    // leave 5, and the Sunday itself still counts. Without a school no holidays apply, so the
    // result is 7.
    EXPECT_EQ(wait(repo->calculateLeaveDays(monday, false, QStringLiteral("s1"), sunday)), 5.0);
    EXPECT_EQ(wait(repo->calculateLeaveDays(monday, false, QString(), sunday)), 7.0);
    // Comes last because the steps above need a store that answers. An unread holiday list must be
    // reported as an error, not counted as a week without holidays.
    cloud->setUnreachable(true);
    const auto down = wait(repo->calculateLeaveDays(monday, false, QStringLiteral("s1"), sunday));
    ASSERT_FALSE(down.has_value());
    EXPECT_TRUE(down.error().message().startsWith(QStringLiteral("unavailable")));
    EXPECT_FALSE(wait(repo->getLeaveBalance(QStringLiteral("e1"))).has_value());
}

TEST_F(HrLeaveTest, DecisionsNeedTheApprovalPermissionAndARequestOfTheSchool)
{
    putEmployee(QStringLiteral("e1"));
    putEmployee(QStringLiteral("far"), QStringLiteral("s2"));
    // Written straight to the store, because apply() files requests for s1 only.
    putDoc(QStringLiteral("hr_leave_requests/theirs"),
           Json {{"schoolId", "s2"}, {"employeeId", "far"}, {"type", "casual"}, {"days", 1}, {"status", "pending"}});
    const QString id = apply(LeaveType::casual, 2);

    currentActor = hrActor(auth::UserRole::receptionist);
    EXPECT_EQ(wait(repo->decideLeave(id, LeaveRequestStatus::approved, QStringLiteral("u-actor"))).error().message(),
              "permission-denied: leaveApprove is required");
    currentActor = hrActor(auth::UserRole::teacher);
    EXPECT_FALSE(wait(repo->decideLeave(id, LeaveRequestStatus::approved, QStringLiteral("u-actor"))).has_value());
    EXPECT_EQ(request(id).at("status"), "pending");

    // This role may approve, so the refusals that follow come from the request and not from the
    // permission. A request of another school gets the same answer as one that does not exist.
    currentActor = hrActor(auth::UserRole::hrManager);
    EXPECT_EQ(wait(repo->decideLeave(QStringLiteral("theirs"), LeaveRequestStatus::approved, QStringLiteral("u-actor"))).error(),
              ServerFailure(kHrLeaveRequestNotFound));
    EXPECT_EQ(wait(repo->decideLeave(QStringLiteral("missing"), LeaveRequestStatus::approved, QStringLiteral("u-actor"))).error(),
              ServerFailure(kHrLeaveRequestNotFound));
    EXPECT_EQ(request(QStringLiteral("theirs")).at("status"), "pending");
    EXPECT_TRUE(balance(QStringLiteral("far")).is_null());
    EXPECT_EQ(wait(repo->getLeaveBalance(QStringLiteral("far"))).error().message(), kHrEmployeeNotFound);

    // A request that names another school's employee never moves that employee's balance.
    putDoc(QStringLiteral("hr_leave_requests/forged"),
           Json {{"schoolId", "s1"}, {"employeeId", "far"}, {"type", "casual"}, {"days", 1}, {"status", "pending"}});
    // The request itself belongs to s1 and passes that check, so the employee's school has to be
    // checked separately.
    EXPECT_EQ(wait(repo->decideLeave(QStringLiteral("forged"), LeaveRequestStatus::approved, QStringLiteral("u-actor"))).error(),
              ServerFailure(kHrEmployeeNotFound));
    EXPECT_TRUE(balance(QStringLiteral("far")).is_null());

    // The refused attempts left the request open and charged nothing, so this approval takes the
    // pool from 12 to 10.
    ASSERT_TRUE(wait(repo->decideLeave(id, LeaveRequestStatus::approved, QStringLiteral("u-actor"))).has_value());
    EXPECT_EQ(balance().at("casual"), 10.0);

    // The school's requests, newest first; an empty school lists nothing.
    const QString later = (clock->advanceSeconds(60), apply(LeaveType::medical, 1));
    // Declared before the subscription, so it is destroyed after it; the listener writes into it
    // by reference.
    std::vector<LeaveRequest> listed;
    auto subscription = repo->watchLeaves(QStringLiteral("s1")).listen([&listed](const auto &list) { listed = list; });
    ASSERT_TRUE(test::waitUntil([&] { return listed.size() == 2; }));
    EXPECT_EQ(listed[0].id, later);
    EXPECT_EQ(listed[1].id, id);
    // Empty until the listener is called, which tells an empty list from no delivery at all. There
    // is no wait here, so the list must arrive during listen().
    std::optional<size_t> none;
    repo->watchLeaves(QString()).listen([&none](const auto &list) { none = list.size(); });
    EXPECT_EQ(none, 0U);
}

TEST_F(HrLeaveTest, NobodyDecidesTheirOwnRequestAndTheApproverIsTheSignedInUser)
{
    putEmployee(QStringLiteral("e1"));
    // A request can be one's own in two ways: the request carries the user id, or its employee is
    // linked to that user. The two requests below cover one way each.
    putEmployee(QStringLiteral("mine"), QStringLiteral("s1"), QStringLiteral("u-actor"));
    const QString filed = apply(LeaveType::casual, 1, QStringLiteral("e1"), QStringLiteral("u-actor"));
    const QString linked = apply(LeaveType::casual, 1, QStringLiteral("mine"));
    for (const QString &id : {filed, linked}) {
        for (const auto status : {LeaveRequestStatus::approved, LeaveRequestStatus::rejected}) {
            // The id passed in belongs to somebody else and the call is still refused, so the
            // check goes by who is signed in and not by the argument.
            const auto refused = wait(repo->decideLeave(id, status, QStringLiteral("someone-else")));
            ASSERT_FALSE(refused.has_value()) << id.toStdString();
            EXPECT_EQ(refused.error().message(), QStringLiteral("You cannot decide your own leave request"));
            EXPECT_EQ(request(id).at("status"), "pending");
        }
    }
    EXPECT_TRUE(balance().is_null());
    EXPECT_TRUE(balance(QStringLiteral("mine")).is_null());

    // Another approver decides it; the stored approver is who is signed in, not the name passed.
    currentActor = hrActor(auth::UserRole::hrManager, QStringLiteral("s1"), QStringLiteral("u-hr"));
    ASSERT_TRUE(wait(repo->decideLeave(linked, LeaveRequestStatus::approved, QStringLiteral("u-forged"))).has_value());
    EXPECT_EQ(request(linked).at("approverId"), "u-hr");
}

} // namespace
} // namespace veltra::hr
