// The teacher's leave: the employee found by user id (else e-mail, any case) or created once, the request
// sent to HR with its day count and reason, the administrators' notification, the balance row of the same
// employee, the dialog's refusal of a reversed range and the wording of the list's errors.
#include "portals_test_support.h"

#include "core/session/app_user.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/leave_models.h"
#include "features/portals/data/portal_data.h"
#include "features/portals/presentation/teacher_portal_screens.h"
#include "support/await_task.h"
#include "veltra/foundation/clock.h"

#include <QCheckBox>
#include <QComboBox>

using namespace veltra;
using namespace veltra::test;

namespace {

// Runs the leave screen against the fixture's document store with a canned answer in place of the
// dialog, then reads the written requests, employees and notifications back and compares the texts
// on screen. A fixture test seeds its records, signs in, builds the screen and then, where it
// applies for leave, sets the dialog runner before calling apply(). The employee record ties
// things together: its id is the key of both the request and the balance. The rules tests further
// down need no store; they call the plain functions and the dialog itself with fixed dates.
class TeacherLeaveTest : public PortalsTest
{
protected:
    // Blocks until the query is done. A failed query is recorded as a test failure and yields an
    // empty list, so callers can go straight on to the size.
    std::vector<platform::DocumentSnapshot> where(const char *collection, const char *field, const QString &value)
    {
        const auto snapshot = QCoro::waitFor(documents->runQuery(
            platform::Query(QString::fromLatin1(collection)).whereEqualTo(QString::fromLatin1(field), value.toStdString())));
        EXPECT_TRUE(snapshot.has_value());
        return snapshot ? snapshot->docs : std::vector<platform::DocumentSnapshot> {};
    }

    // Counts how often the dialog would have opened, so a test can also prove that it did not; the
    // counter must outlive the runner, which keeps its address. Both dates are the same instant,
    // giving 1 day, or 0.5 with halfDay set. The blank reason is there to bring out the default
    // text.
    static portals::TeacherPortalLeaveScreen::DialogRunner answer(bool halfDay, int *asked)
    {
        return [halfDay, asked](const hr::HrEmployee &, QWidget *) -> std::optional<portals::LeaveChoice> {
            ++*asked;
            const QDateTime now = Clock::instance().now();
            return portals::LeaveChoice {hr::LeaveType::casual, halfDay, now, now, QStringLiteral("  ")};
        };
    }
};

// A missing key and a value that is not a string both give an empty string, so a wrong type fails
// the comparison instead of throwing.
QString jsonText(const Json &doc, const char *key)
{
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

TEST_F(TeacherLeaveTest, CreatesTheEmployeeOnceAndSendsTheRequest)
{
    // The administrator works with HR records, so the portal may create their employee record.
    auto &c = signIn(HrRole::schoolAdmin);
    const QString uid = uids[HrRole::schoolAdmin];
    portals::TeacherPortalLeaveScreen screen(c);
    int asked = 0;
    screen.setDialogRunner(answer(true, &asked));
    awaitTask(screen.apply());
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(toastSays(QStringLiteral("Leave request submitted")));
    // The record created for the user is stored under the user id itself, which is why the
    // request's employeeId equals uid further down.
    const auto employee = doc(QStringLiteral("hr_employees/") + uid);
    ASSERT_TRUE(employee.has_value());
    // The code is "T-" and the first six characters of the user id in upper case.
    EXPECT_EQ(jsonText(*employee, "employeeCode"), QStringLiteral("T-") + uid.left(6).toUpper());
    EXPECT_EQ(jsonText(*employee, "department"), QStringLiteral("Academics"));
    auto leaves = where("hr_leave_requests", "userId", uid);
    ASSERT_EQ(leaves.size(), 1u);
    // A request without the field would read as 0.0 and fail here.
    EXPECT_EQ(leaves[0].data.value("days", 0.0), 0.5);
    // The runner answered with two blanks; they count as no reason and this text takes their
    // place.
    EXPECT_EQ(jsonText(leaves[0].data, "reason"), QStringLiteral("Leave request"));
    EXPECT_EQ(jsonText(leaves[0].data, "employeeId"), uid);
    // The administrators are told.
    ASSERT_TRUE(waitUntil([&] {
        // Polled, since the notice may reach the store after apply() has returned. It is picked
        // out by title, so other notices of the school do no harm.
        const auto notes = where("notifications", "schoolId", schoolId);
        return std::any_of(notes.begin(), notes.end(), [](const platform::DocumentSnapshot &d) {
            return jsonText(d.data, "title") == QLatin1String("Leave request pending");
        });
    }, 10000));

    // A second application finds the record by user id: no second employee, a one-day leave.
    clearToasts();
    screen.setDialogRunner(answer(false, &asked));
    awaitTask(screen.apply());
    // The toasts were cleared before this round, so the text must come from the second application
    // and not from the first.
    ASSERT_TRUE(toastSays(QStringLiteral("Leave request submitted")));
    EXPECT_EQ(where("hr_employees", "userId", uid).size(), 1u);
    leaves = where("hr_leave_requests", "userId", uid);
    ASSERT_EQ(leaves.size(), 2u);
    // The query's order is not relied on: one of the two requests is the half day from before, the
    // other must be the full day.
    const bool oneDay = std::any_of(leaves.begin(), leaves.end(),
                                    [](const platform::DocumentSnapshot &d) { return d.data.value("days", 0.0) == 1.0; });
    EXPECT_TRUE(oneDay);
}

TEST_F(TeacherLeaveTest, EmployeeLinkedByEmailIsUsedAndShowsItsBalance)
{
    hr::HrEmployee linked = employee(QStringLiteral("emp-mail"), QStringLiteral("Asha"), QStringLiteral("Rao"),
                                     QStringLiteral("Academics"));
    // Upper case on purpose: the record is found only if the comparison ignores case.
    linked.email = emails[HrRole::schoolAdmin].toUpper();
    putEmployee(linked);
    // The figures are casual, medical and earned in that order. Comp-off is not passed and is
    // expected to show as 0 days.
    putBalance(QStringLiteral("emp-mail"), 7, 9, 14);
    auto &c = signIn(HrRole::schoolAdmin);
    portals::TeacherPortalLeaveScreen screen(c);
    // The balance is read after the screen is built, so its texts are empty at first.
    ASSERT_TRUE(waitUntil([&] { return !screen.balanceTexts().isEmpty(); }, 10000));
    EXPECT_EQ(screen.balanceTexts(), (QStringList {QStringLiteral("Casual: 7 days"), QStringLiteral("Medical: 9 days"),
                                                   QStringLiteral("Earned: 14 days"), QStringLiteral("Comp-off: 0 days")}));
    int asked = 0;
    screen.setDialogRunner(answer(false, &asked));
    awaitTask(screen.apply());
    ASSERT_TRUE(toastSays(QStringLiteral("Leave request submitted")));
    const auto leaves = where("hr_leave_requests", "employeeId", QStringLiteral("emp-mail"));
    ASSERT_EQ(leaves.size(), 1u);
    // Had the e-mail match failed, a new record would have been created under the user id, as in
    // the test before.
    EXPECT_FALSE(doc(QStringLiteral("hr_employees/") + uids[HrRole::schoolAdmin]).has_value());
}

TEST_F(TeacherLeaveTest, TeacherWithoutARecordIsToldWhyAndNoDialogOpens)
{
    auto &c = signIn(HrRole::teacher);
    portals::TeacherPortalLeaveScreen screen(c);
    int asked = 0;
    screen.setDialogRunner(answer(false, &asked));
    awaitTask(screen.apply());
    // The employee is settled before the dialog is opened, so a teacher without a record is not
    // asked to fill in a form that cannot be sent.
    EXPECT_EQ(asked, 0);
    // Told whom to ask, in words: never the back end's refusal.
    ASSERT_TRUE(waitUntil([&] { return toastText().contains(QStringLiteral("Ask the school office")); }, 8000))
        << toastText().toStdString();
    EXPECT_FALSE(toastText().contains(QStringLiteral("permission"))) << toastText().toStdString();
    // The early end must release the submitting state as well, not just show the toast.
    EXPECT_FALSE(screen.isSubmitting());
    EXPECT_FALSE(doc(QStringLiteral("hr_employees/") + uids[HrRole::teacher]).has_value());
}

TEST_F(TeacherLeaveTest, TeacherWithARecordAppliesForOwnLeave)
{
    // The record's id differs from the user id, so the request's employeeId and userId can be told
    // apart below.
    hr::HrEmployee mine = employee(QStringLiteral("emp-t"), QStringLiteral("Tara"), QStringLiteral("Member"),
                                   QStringLiteral("Academics"));
    mine.userId = uids[HrRole::teacher];
    putEmployee(mine);
    auto &c = signIn(HrRole::teacher);
    portals::TeacherPortalLeaveScreen screen(c);
    // Waiting for the empty state shows that the first load is over, so the row seen later is the
    // new request.
    ASSERT_TRUE(waitUntil([&] { return screen.state() == QLatin1String("empty"); }, 10000)) << screen.state().toStdString();
    int asked = 0;
    screen.setDialogRunner(answer(false, &asked));
    awaitTask(screen.apply());
    ASSERT_TRUE(toastSays(QStringLiteral("Leave request submitted")));
    const auto leaves = where("hr_leave_requests", "employeeId", QStringLiteral("emp-t"));
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(jsonText(leaves[0].data, "userId"), uids[HrRole::teacher]);
    // refresh() is not called: the list has to pick up the new request by itself.
    ASSERT_TRUE(waitUntil([&] { return screen.state() == QLatin1String("rows"); }, 10000));
    // Column 0 holds the leave type and column 3 the status; the dates and the reason stand
    // between them.
    EXPECT_EQ(screen.rowTexts(0).at(0), QStringLiteral("Casual Leave"));
    EXPECT_EQ(screen.rowTexts(0).at(3), QStringLiteral("Pending"));
}

// The office decides her leave on another desk: her list and her balance follow without a Refresh, the decision
// named by the one who made it; Refresh reads the balance anew.
TEST_F(TeacherLeaveTest, HerBalanceFollowsTheOfficesDecisionAndARefresh)
{
    hr::HrEmployee mine = employee(QStringLiteral("emp-t"), QStringLiteral("Tara"), QStringLiteral("Member"),
                                   QStringLiteral("Academics"));
    mine.userId = uids[HrRole::teacher];
    putEmployee(mine);
    putBalance(QStringLiteral("emp-t"), 12);
    hr::LeaveRequest request;
    request.schoolId = schoolId;
    request.employeeId = QStringLiteral("emp-t");
    request.employeeName = QStringLiteral("Tara Member");
    request.fromDate = QDateTime(QDate(2026, 12, 14), QTime(0, 0));
    // Both ends count, so the 14th to the 15th is the two days set below.
    request.toDate = request.fromDate.addDays(1);
    request.days = 2;
    request.reason = QStringLiteral("Wedding");
    request.createdAt = request.fromDate;
    request.userId = uids[HrRole::teacher];
    // A fixed path, so that the decision further down overwrites this very request.
    put(QStringLiteral("hr_leave_requests/lv1"), request.toFirestore());
    auto &c = signIn(HrRole::teacher);
    portals::TeacherPortalLeaveScreen screen(c);
    // Rows and balance are waited for together, since either may arrive first.
    ASSERT_TRUE(waitUntil([&] { return screen.state() == QLatin1String("rows") && !screen.balanceTexts().isEmpty(); }, 10000));
    EXPECT_EQ(screen.balanceTexts().value(0), QStringLiteral("Casual: 12 days"));
    EXPECT_EQ(screen.rowTexts(0).at(3), QStringLiteral("Pending"));

    // What the office's approval writes, in its own transaction: the request decided and two days charged.
    request.status = hr::LeaveRequestStatus::approved;
    // An id that must not surface: the status column is expected to show the name set next.
    request.approverId = QStringLiteral("eRH4qKx9");
    request.approverName = QStringLiteral("Asha Rao");
    // Starts from the standing allowance and sets casual leave alone: 12 days less the 2 of the
    // request leave 10.
    hr::LeaveBalance charged = hr::LeaveBalance::standingAllowance(QStringLiteral("emp-t"));
    charged.casual = 10;
    // Both documents are written in one transaction, so the request and its charge become visible
    // together. The lambda borrows local variables by reference, which holds because waitFor()
    // blocks until the transaction has ended.
    const auto written = QCoro::waitFor(documents->runTransaction([&](platform::Transaction &t) -> QCoro::Task<platform::PlatformResult<void>> {
        t.set(QStringLiteral("hr_leave_requests/lv1"), request.toFirestore());
        t.set(QStringLiteral("hr_leave_balances/emp-t"), charged.toMap());
        co_return platform::PlatformResult<void> {};
    }));
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(waitUntil([&] { return screen.rowTexts(0).at(3) == QStringLiteral("Approved · by Asha Rao"); }, 10000))
        << screen.rowTexts(0).at(3).toStdString();
    EXPECT_TRUE(waitUntil([&] { return screen.balanceTexts().value(0) == QLatin1String("Casual: 10 days"); }, 10000))
        << screen.balanceTexts().join(u',').toStdString();

    // A balance changed with nothing else: Refresh reads it.
    putBalance(QStringLiteral("emp-t"), 9);
    // The request is untouched this time, so there is no change in the list for the balance to
    // follow.
    screen.refresh();
    EXPECT_TRUE(waitUntil([&] { return screen.balanceTexts().value(0) == QLatin1String("Casual: 9 days"); }, 10000))
        << screen.balanceTexts().join(u',').toStdString();
}

TEST(TeacherLeaveRulesTest, DaysRequestAndEmployeeResolution)
{
    const QDateTime from(QDate(2026, 12, 14), QTime(10, 0));
    // Days are counted with both ends: the same day is 1, the 14th to the 16th is 3. A half day is
    // 0.5 whatever the range, and a range that ends before it starts has no day count at all,
    // rather than zero or a negative one.
    EXPECT_EQ(portals::teacherLeaveDays(from, from, false), 1.0);
    EXPECT_EQ(portals::teacherLeaveDays(from, from.addDays(2), false), 3.0);
    EXPECT_EQ(portals::teacherLeaveDays(from, from.addDays(2), true), 0.5);
    EXPECT_EQ(portals::teacherLeaveDays(from, QDateTime(QDate(2026, 12, 13), QTime(0, 0)), false), std::nullopt);

    auth::AppUser user;
    // Longer than six characters, so the expected code "T-ABCDEF" also shows where the id is cut.
    user.uid = QStringLiteral("abcdefgh123");
    user.email = QStringLiteral("tara@school.test");
    user.firstName = QStringLiteral("Tara");
    user.lastName = QStringLiteral("Iyer");
    user.schoolId = QStringLiteral("S1");
    const hr::HrEmployee created = portals::teacherEmployeeRecord(user, from);
    EXPECT_EQ(created.employeeCode, QStringLiteral("T-ABCDEF"));
    EXPECT_EQ(created.userId, std::optional<QString>(QStringLiteral("abcdefgh123")));
    EXPECT_EQ(created.designation, QStringLiteral("Teacher"));

    hr::HrEmployee byMail;
    byMail.id = QStringLiteral("m");
    byMail.email = QStringLiteral("TARA@School.Test");
    hr::HrEmployee byUid;
    byUid.id = QStringLiteral("u");
    byUid.userId = user.uid;
    // The e-mail match stands first in the list and still loses: the user id outranks the e-mail
    // whatever the order of the records.
    EXPECT_EQ(portals::resolveTeacherEmployee({byMail, byUid}, user)->id, QStringLiteral("u"));
    EXPECT_EQ(portals::resolveTeacherEmployee({byMail}, user)->id, QStringLiteral("m"));
    // No match gives an empty result, which leaves it to the caller to create a record or to
    // refuse.
    EXPECT_FALSE(portals::resolveTeacherEmployee({}, user).has_value());

    const hr::LeaveRequest request = portals::teacherLeaveRequest(created, user, hr::LeaveType::medical, from,
                                                                  from.addDays(1), false, QStringLiteral(" fever "), from);
    // The 14th and the 15th both count.
    EXPECT_EQ(request.days, 2.0);
    // The blanks around the reason are trimmed before it is stored.
    EXPECT_EQ(request.reason, QStringLiteral("fever"));
    EXPECT_EQ(request.employeeName, QStringLiteral("Tara Iyer"));
    EXPECT_EQ(request.schoolId, QStringLiteral("S1"));
    // The sentence takes its name, type and dates from the request alone, with the dates as
    // day/month/year.
    EXPECT_EQ(portals::teacherLeaveNotice(request),
              QStringLiteral("Tara Iyer requested Medical Leave (14/12/2026 → 15/12/2026)."));
    // Here the notice adds a lower-case "leave" after the type, while the medical one already
    // reads "Medical Leave"; the word must appear once in either.
    hr::LeaveRequest compOff = request;
    compOff.type = hr::LeaveType::compOff;
    EXPECT_EQ(portals::teacherLeaveNotice(compOff),
              QStringLiteral("Tara Iyer requested Comp Off leave (14/12/2026 → 15/12/2026)."));

    // A copy of the two-day request turned into a half day: the row shows the stored range and day
    // count as they are and does not work them out again.
    hr::LeaveRequest decided = request;
    decided.status = hr::LeaveRequestStatus::approved;
    decided.approverId = QStringLiteral("abcd");
    decided.isHalfDay = true;
    decided.days = 0.5;
    decided.approverNote = QStringLiteral("ok");
    const QStringList row = portals::TeacherPortalLeaveScreen::leaveRowTexts(decided);
    // 0.5 takes the plural "days"; a value of 1 takes the singular, as the last check of this test
    // shows.
    EXPECT_EQ(row.at(1), QStringLiteral("14/12/2026 → 15/12/2026 (0.5 days) half-day"));
    // The approver's note goes on a second line of the reason column.
    EXPECT_EQ(row.at(2), QStringLiteral("fever\nNote: ok"));
    // A decision that carries no name names nobody: never the approver's id.
    EXPECT_EQ(row.at(3), QStringLiteral("Approved"));
    decided.approverName = QStringLiteral("Asha Rao");
    EXPECT_EQ(portals::TeacherPortalLeaveScreen::leaveRowTexts(decided).at(3), QStringLiteral("Approved · by Asha Rao"));
    decided.days = 1;
    decided.isHalfDay = false;
    EXPECT_EQ(portals::TeacherPortalLeaveScreen::leaveRowTexts(decided).at(1), QStringLiteral("14/12/2026 → 15/12/2026 (1 day)"));
}

TEST(TeacherLeaveRulesTest, ErrorWording)
{
    // Permission trouble comes in two spellings, a code and a sentence, and both must get the same
    // title. The offline flag is expected for the two connection errors alone.
    const struct
    {
        const char *error;
        const char *title;
        bool offline;
    } cases[] = {{"permission-denied: no", "Unable to load leave requests", false},
                 {"Missing or insufficient permissions", "Unable to load leave requests", false},
                 {"unavailable: back end", "Network error", true},
                 {"SocketException: reset", "Network error", true},
                 {"boom", "Something went wrong", false}};
    for (const auto &c : cases) {
        const auto view = portals::classifyLeaveError(QString::fromLatin1(c.error));
        // The raw error is added to the output, so a failure names its case.
        EXPECT_EQ(view.title, QString::fromLatin1(c.title)) << c.error;
        EXPECT_EQ(view.offline, c.offline) << c.error;
    }
    // An error that fits no known kind keeps its own text as the message, so the detail is not
    // lost behind the general title.
    EXPECT_EQ(portals::classifyLeaveError(QStringLiteral("boom")).message, QStringLiteral("boom"));
}

TEST(TeacherLeaveRulesTest, DialogRefusesAToDateBeforeTheFromDate)
{
    const QDateTime now(QDate(2026, 12, 14), QTime(10, 0));
    // The dialog is not shown or executed; the choice is set and submitted directly, so no event
    // loop is needed.
    portals::TeacherLeaveDialog dialog(QStringLiteral("Tara Iyer"), now);
    dialog.setChoice(hr::LeaveType::casual, false, QDate(2026, 12, 16), QDate(2026, 12, 15), QString());
    dialog.form()->submit();
    // A QDialog starts with the result Rejected, so this line says that submit() did not accept
    // the form; the error text in the next check shows that the date rule was the reason.
    EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
    EXPECT_EQ(dialog.dateError(), QStringLiteral("To date is before from date"));
    // The same dialog is given a valid range again, on the day it was opened.
    dialog.setChoice(hr::LeaveType::casual, false, QDate(2026, 12, 14), QDate(2026, 12, 14), QString());
    const portals::LeaveChoice kept = dialog.choice();
    // Dates left as opened keep the time of opening.
    EXPECT_EQ(kept.from, now);
    // From and to on the same day are a valid range and count as one day.
    EXPECT_EQ(portals::teacherLeaveDays(kept.from, kept.to, kept.halfDay), 1.0);
}

// The "Half Day" type ticks the half-day box; choosing another type gives the box back as it was.
TEST(TeacherLeaveRulesTest, TheHalfDayTickGoesBackWithTheType)
{
    const QDateTime now(QDate(2026, 12, 14), QTime(10, 0));
    // Both starting states are needed: a dialog that simply cleared the box on leaving the type
    // would pass with the box unticked and fail with it ticked.
    for (const bool tickedBefore : {false, true}) {
        SCOPED_TRACE(tickedBefore ? "ticked before" : "not ticked before");
        portals::TeacherLeaveDialog dialog(QStringLiteral("Tara Iyer"), now);
        auto *type = dialog.findChild<QComboBox *>(QStringLiteral("leaveType"));
        auto *half = dialog.findChild<QCheckBox *>(QStringLiteral("leaveHalfDay"));
        ASSERT_NE(type, nullptr);
        ASSERT_NE(half, nullptr);
        // Set before the type changes, since this is the state the dialog has to remember.
        half->setChecked(tickedBefore);
        // The entry is looked up by its enum value, so the order of the entries in the box may
        // change without breaking the test.
        type->setCurrentIndex(type->findData(int(hr::LeaveType::halfDay)));
        EXPECT_TRUE(half->isChecked());
        // Locked while the type itself means a half day, so the box cannot contradict it.
        EXPECT_FALSE(half->isEnabled());
        type->setCurrentIndex(type->findData(int(hr::LeaveType::medical)));
        EXPECT_EQ(half->isChecked(), tickedBefore);
        EXPECT_TRUE(half->isEnabled());
        // The choice handed out must agree with the restored box, not just the widget on screen.
        EXPECT_EQ(dialog.choice().halfDay, tickedBefore);
    }
}
