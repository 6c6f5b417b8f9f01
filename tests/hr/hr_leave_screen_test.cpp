/*
 * Drives the HR leave screen: filtering the requests, applying for leave, deciding on requests,
 * and what a teacher may see and do. Each test starts with two employees, Meera without an account
 * and Tara tied to the teacher's account; the tests that need requests store them before signing
 * in. Opening the screen waits for the number of rows which the signed-in role is allowed to list.
 * Results are read from the list, the toasts and the stored documents, mostly after a wait,
 * because writes come back with a delay. One test looks at drawing instead and measures the
 * calendar's cells in both themes.
 */
#include "hr_screens_support.h"

#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_table_model.h"
#include "features/hr/presentation/hr_leave_screen.h"
#include "features/hr/presentation/hr_providers.h"
#include "core/theme/app_theme.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/safe_date.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>

namespace veltra::hr {
namespace {

using test::HrRole;

class HrLeaveScreenTest : public test::HrScreensTest
{
protected:
    void SetUp() override
    {
        // The base comes first: the lines below already use its `code`, its `uids` and its helpers
        // for storing records.
        test::HrScreensTest::SetUp();
        auto meera = employee(QStringLiteral("l1-") + code, QStringLiteral("Meera"), QStringLiteral("Iyer"), QStringLiteral("Academics"));
        putEmployee(meera);
        // The first number is the casual leave. One day is deliberately less than the two days
        // that a later test applies for.
        putBalance(meera.id, 1, 0, 0);
        // The teacher's own employee record.
        auto tara = employee(QStringLiteral("l2-") + code, QStringLiteral("Tara"), QStringLiteral("Member"), QStringLiteral("Academics"));
        // Binds the record to the teacher's account. Meera gets no user, and the test of applying
        // relies on it: her request then carries the uid of whoever is signed in.
        tara.userId = uids[HrRole::teacher];
        putEmployee(tara);
    }

    // Stores a casual leave on fixed dates, so that the row's text can be compared word for word.
    // `days` is given and not calculated, so it has to be changed together with the dates. A
    // status name that is not known stops the test at value().
    void putLeave(const QString &id, const QString &employeeId, const char *status, const QString &userId = {},
                  const QString &name = QStringLiteral("Meera Iyer"))
    {
        LeaveRequest r;
        r.schoolId = schoolId;
        r.employeeId = employeeId;
        r.employeeName = name;
        r.type = LeaveType::casual;
        r.fromDate = QDateTime(QDate(2026, 3, 16), QTime(0, 0));
        r.toDate = QDateTime(QDate(2026, 3, 17), QTime(0, 0));
        r.days = 2;
        r.status = LeaveRequestStatusX::fromName(QString::fromLatin1(status)).value();
        r.reason = QStringLiteral("Family");
        r.createdAt = QDateTime(QDate(2026, 3, 10), QTime(9, 0));
        // Without an account the field stays unset and is not filled with an empty text.
        if (!userId.isEmpty()) {
            r.userId = userId;
        }
        put(QStringLiteral("hr_leave_requests/") + id, r.toFirestore());
    }

    // `rows` is what the role may see, not what is stored: the teacher test stores two requests
    // and opens with 1. For 0 rows the count fits at once, so the check of the "loading" panel
    // does the waiting.
    std::unique_ptr<HrLeaveScreen> open(providers::ProviderContainer &c, size_t rows)
    {
        auto screen = std::make_unique<HrLeaveScreen>(c);
        screen->resize(1280, 800);
        screen->show();
        EXPECT_TRUE(test::waitUntil([&] {
            return screen->shownRequests().size() == rows && screen->list()->visiblePanel() != QStringLiteral("loading");
        }, 10000))
            << screen->shownRequests().size();
        return screen;
    }

    // Fills and submits the Apply dialog.
    void apply(HrLeaveScreen &screen, const QString &employee, LeaveType type, QDate from, QDate to, bool halfDay = false)
    {
        // Ends with the click and judges nothing, since it serves both refused and accepted
        // requests. The caller waits for the toast or the new row.
        screen.openApply();
        ASSERT_TRUE(test::waitUntil([&] { return screen.openDialog() != nullptr; }));
        QDialog *dialog = screen.openDialog();
        auto *who = dialog->findChild<QComboBox *>(QStringLiteral("employee"));
        // For a name that is not listed findText() gives -1, which clears the selection. The
        // assertion then stops before a request is sent for nobody.
        who->setCurrentIndex(who->findText(employee));
        ASSERT_GE(who->currentIndex(), 0) << employee.toStdString();
        auto *kind = dialog->findChild<QComboBox *>(QStringLiteral("leaveType"));
        kind->setCurrentIndex(kind->findText(LeaveTypeX::label(type)));
        // The half day is set after the type, because choosing a type can itself tick, lock or
        // release this box.
        dialog->findChild<QCheckBox *>(QStringLiteral("halfDay"))->setChecked(halfDay);
        dialog->findChild<QDateEdit *>(QStringLiteral("fromDate"))->setDate(from);
        dialog->findChild<QDateEdit *>(QStringLiteral("toDate"))->setDate(to);
        // The spaces around the text check that it is trimmed: the stored reason is expected to be
        // "Personal".
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("reason"))->setPlainText(QStringLiteral("  Personal  "));
        dialog->findChild<QPushButton *>(QStringLiteral("submit"))->click();
    }

    // The day comes from the program's own Clock, and the dates of the requests made through the
    // dialog are counted from it.
    QDate today() const { return Clock::instance().now().date(); }
};

// The dates of the Apply dialog read as every date of the program, and their calendar shows each day and
// weekday whole in both themes (the lists' cell padding once cut them to "…").
TEST_F(HrLeaveScreenTest, TheApplyDialogsDatesCalendarAndHalfDayAreReadable)
{
    // The style sheet belongs to the whole application and outlives this test. It is kept here and
    // put back at the end, so that later tests do not run with the last theme applied.
    const QString sheet = qApp->styleSheet();
    auto &c = signIn(HrRole::schoolAdmin);
    auto screen = open(c, 0);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme() : theme::AppTheme::lightTheme());
        // The dialog opens once the school's employees are read.
        ASSERT_TRUE(test::waitUntil([&] {
            // The call is repeated until a dialog appears, but only while none is open, so the
            // retries cannot open a second one on top.
            if (!screen->openDialog()) {
                screen->openApply();
            }
            return screen->openDialog() != nullptr;
        }));
        QDialog *dialog = screen->openDialog();
        auto *from = dialog->findChild<QDateEdit *>(QStringLiteral("fromDate"));
        ASSERT_NE(from, nullptr);
        EXPECT_EQ(from->text(), SafeDate::shownDate(today()));
        // The "Half Day" leave ticks its half day and holds it; another type lets it go.
        auto *kind = dialog->findChild<QComboBox *>(QStringLiteral("leaveType"));
        auto *half = dialog->findChild<QCheckBox *>(QStringLiteral("halfDay"));
        kind->setCurrentIndex(kind->findText(LeaveTypeX::label(LeaveType::halfDay)));
        EXPECT_TRUE(half->isChecked());
        EXPECT_FALSE(half->isEnabled());
        kind->setCurrentIndex(kind->findText(LeaveTypeX::label(LeaveType::casual)));
        EXPECT_TRUE(half->isEnabled());
        QCalendarWidget *calendar = from->calendarWidget();
        ASSERT_NE(calendar, nullptr);
        calendar->setSelectedDate(QDate(2026, 12, 17));
        // The drop-down as the edit opens it: the calendar in its popup, at the calendar's own size.
        QWidget *popup = calendar->window();
        popup->resize(calendar->sizeHint());
        popup->show();
        ASSERT_TRUE(test::waitUntil([&] { return calendar->isVisible(); }));
        // QCalendarWidget has no accessor for its grid, so the inner table is found by its class.
        // The weekday names are cells of the same model as the days, which lets one loop check
        // both.
        auto *month = calendar->findChild<QTableView *>();
        ASSERT_NE(month, nullptr);
        const QAbstractItemModel *model = month->model();
        int checked = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                const QString text = model->data(index, Qt::DisplayRole).toString();
                // Empty cells and those in hidden rows or columns show no text that could be cut,
                // so they are not counted either.
                if (text.isEmpty() || month->isRowHidden(row) || month->isColumnHidden(column)) {
                    continue;
                }
                QStyleOptionViewItem option;
                option.initFrom(month);
                option.rect = month->visualRect(index);
                option.text = text;
                option.features |= QStyleOptionViewItem::HasDisplay;
                // The model can give headings and days fonts of their own. The same font is used
                // for the style's answer and for the text's width, so the two sizes compare like
                // with like.
                option.font = model->data(index, Qt::FontRole).value<QFont>();
                // Asks the style for the rectangle that remains for the text once padding is taken
                // off. A text wider than this is what the view shortens to an ellipsis.
                const QRect room = month->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, month);
                EXPECT_GE(room.width(), QFontMetrics(option.font).horizontalAdvance(text)) << text.toStdString();
                ++checked;
            }
        }
        // Guards against a loop that passes because it looked at nothing. Even the shortest month
        // has 28 days, and 7 weekday names come on top, so at least 35 cells must have been
        // measured.
        EXPECT_GE(checked, 28 + 7);
        popup->hide();
        dialog->reject();
        // The dialog has to be gone before the next theme is applied, or the second round would
        // find it still open and measure the old one again.
        ASSERT_TRUE(test::waitUntil([&] { return screen->openDialog() == nullptr; }));
    }
    qApp->setStyleSheet(sheet);
}

// Stores one request each as pending, approved and rejected, and none as cancelled. The chips
// therefore have to give 3, 1, 0 and again 3 rows.
TEST_F(HrLeaveScreenTest, ChipsFilterAndRowsShowTheRequest)
{
    putLeave(QStringLiteral("r1-") + code, QStringLiteral("l1-") + code, "pending");
    putLeave(QStringLiteral("r2-") + code, QStringLiteral("l1-") + code, "approved");
    putLeave(QStringLiteral("r3-") + code, QStringLiteral("l1-") + code, "rejected");
    auto &c = signIn(HrRole::hrManager);
    // The HR manager decides the school's leave, so they list every request of the school.
    auto hr = open(c, 3);
    hr.reset();
    auto &admin = signIn(HrRole::schoolAdmin);
    auto screen = open(admin, 3);
    // The chip without a status stands for all requests and is the one chosen at the start.
    // Clicking another chip has to release it.
    EXPECT_TRUE(screen->chip(std::nullopt)->isChecked());
    screen->chip(LeaveRequestStatus::approved)->click();
    ASSERT_EQ(screen->shownRequests().size(), 1u);
    EXPECT_EQ(screen->shownRequests()[0].status, LeaveRequestStatus::approved);
    EXPECT_TRUE(screen->chip(LeaveRequestStatus::approved)->isChecked());
    EXPECT_FALSE(screen->chip(std::nullopt)->isChecked());
    screen->chip(LeaveRequestStatus::cancelled)->click();
    EXPECT_EQ(screen->list()->visiblePanel(), QStringLiteral("empty"));
    EXPECT_EQ(screen->list()->emptyState()->title(), QStringLiteral("No leave requests"));
    screen->chip(std::nullopt)->click();
    ASSERT_EQ(screen->shownRequests().size(), 3u);
    // All three requests share name, type and dates, so row 0 has the same text whichever of them
    // is listed first.
    const auto &row = screen->model()->row(0);
    EXPECT_EQ(row.at(0).toString(), QStringLiteral("Meera Iyer · Casual Leave"));
    EXPECT_EQ(row.at(1).toString(), QStringLiteral("16/03/2026 → 17/03/2026 (2 days)"));
    // The half-day text is checked on a request built in memory, because datesText() needs no
    // screen and no stored record.
    LeaveRequest half;
    half.fromDate = half.toDate = QDateTime(QDate(2026, 3, 16), QTime(0, 0));
    half.days = 0.5;
    half.isHalfDay = true;
    EXPECT_EQ(HrLeaveScreen::datesText(half), QStringLiteral("16/03/2026 → 16/03/2026 (0.5 days) half-day"));
}

TEST_F(HrLeaveScreenTest, ApplyChecksHolidaysAndBalanceThenTellsTheAdministrators)
{
    // A week ahead, out of the way of the other two requests. A leave of this one day has nothing
    // left once the holiday is taken off: 1 - 1 = 0 days.
    const QDate holiday = today().addDays(7);
    put(QStringLiteral("hr_holidays/h-") + code,
        Json {{"schoolId", schoolId.toStdString()}, {"date", holiday.toString(Qt::ISODate).toStdString()}, {"name", "Fest"}});
    auto &c = signIn(HrRole::schoolAdmin);
    auto screen = open(c, 0);
    // open() is content with 0 requests and says nothing about employees. Both have to be read
    // before the dialog can offer Meera by name.
    ASSERT_TRUE(test::waitUntil([&] { return c.read(hrEmployeesProvider).valueOr({}).size() == 2; }));

    apply(*screen, QStringLiteral("Meera Iyer"), LeaveType::casual, holiday, holiday);
    ASSERT_TRUE(toastSays(QStringLiteral("No leave days after excluding holidays")));
    clearToasts();
    // Tomorrow and the day after are two days with no holiday among them, against one casual day
    // in the balance.
    apply(*screen, QStringLiteral("Meera Iyer"), LeaveType::casual, today().addDays(1), today().addDays(2));
    ASSERT_TRUE(toastSays(QStringLiteral("Insufficient Casual Leave: 1.0 left, need 2.0")));
    EXPECT_TRUE(docsOfSchool("hr_leave_requests").empty()) << "nothing is written before the checks pass";

    // Thirty unpaid days pass without a balance; the administrators hear of it.
    clearToasts();
    // Both ends count: from day 10 to day 39 is 39 - 10 + 1 = 30 days. The span begins after the
    // holiday on day 7, so nothing is taken off, and weekends are counted like other days.
    apply(*screen, QStringLiteral("Meera Iyer"), LeaveType::unpaid, today().addDays(10), today().addDays(39));
    ASSERT_TRUE(test::waitUntil([&] { return screen->shownRequests().size() == 1; }, 10000));
    const LeaveRequest stored = screen->shownRequests()[0];
    EXPECT_EQ(stored.days, 30.0);
    EXPECT_EQ(stored.type, LeaveType::unpaid);
    EXPECT_EQ(stored.status, LeaveRequestStatus::pending);
    EXPECT_EQ(stored.reason, QStringLiteral("Personal"));
    EXPECT_EQ(stored.userId.value_or(QString()), uids[HrRole::schoolAdmin]) << "the employee has no user: the signed-in one";
    ASSERT_TRUE(test::waitUntil([&] {
        // Asked anew in each round, since the notice may be written later than the request. An
        // error or an empty answer just means another round until the wait runs out.
        const auto told = QCoro::waitFor(documents->runQuery(platform::Query(QStringLiteral("notifications"))
                                                                 .whereEqualTo(QStringLiteral("userId"),
                                                                               Json(uids[HrRole::schoolAdmin].toStdString()))));
        if (!told || told->docs.empty()) {
            return false;
        }
        const Json &notice = told->docs.front().data;
        return notice.value("title", "") == "Leave application"
            && notice.value("message", "") == "Meera Iyer applied for Unpaid (30 days)";
    }));
    // The toasts were cleared before this request, so an empty text means that the successful one
    // stayed silent.
    EXPECT_TRUE(toastText().isEmpty()) << "no success message";
}

// Replaces the single casual day from SetUp with five. Each request takes two, so the first
// approval has to leave 5 - 2 = 3.
TEST_F(HrLeaveScreenTest, ApproveUpdatesTheBalanceAndEveryDecisionReportsItsFailure)
{
    const QString meera = QStringLiteral("l1-") + code;
    putBalance(meera, 5, 0, 0);
    putLeave(QStringLiteral("a1-") + code, meera, "pending");
    putLeave(QStringLiteral("a2-") + code, meera, "pending");
    putLeave(QStringLiteral("a3-") + code, meera, "pending");
    auto &c = signIn(HrRole::schoolAdmin);
    auto screen = open(c, 3);

    // Keyboard: select the first row, Enter opens its menu of decisions.
    screen->list()->view()->setFocus();
    screen->list()->view()->selectRow(0);
    // The decision buttons work on the selected row, so this check has to come after the
    // selection.
    EXPECT_TRUE(screen->decisionButton(LeaveRequestStatus::approved)->isEnabled());
    QTest::keyClick(screen->list()->view(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return screen->findChild<QMenu *>(QStringLiteral("hrLeaveMenu")) != nullptr; }));
    screen->findChild<QMenu *>(QStringLiteral("hrLeaveMenu"))->close();

    // Decisions refresh the list and may move its rows, so each request is found by its id at the
    // moment it is needed.
    const auto rowOf = [&](const QString &id) {
        for (size_t i = 0; i < screen->shownRequests().size(); ++i) {
            if (screen->shownRequests()[i].id == id) {
                return int(i);
            }
        }
        return -1;
    };
    screen->decide(rowOf(QStringLiteral("a1-") + code), LeaveRequestStatus::approved);
    ASSERT_TRUE(toastSays(QStringLiteral("Approved · leave balance updated")));
    EXPECT_EQ(doc(QStringLiteral("hr_leave_balances/") + meera)->value("casual", 0.0), 3.0);
    // Forwarding is checked on the stored status and not by a message.
    screen->decide(rowOf(QStringLiteral("a2-") + code), LeaveRequestStatus::forwarded);
    ASSERT_TRUE(test::waitUntil([&] {
        return doc(QStringLiteral("hr_leave_requests/a2-") + code)->value("status", "") == "forwarded";
    }));
    // Two days more than the balance holds: the repository refuses and says why.
    clearToasts();
    // The balance is lowered only now, after the first approval has used it. One remaining day
    // cannot cover the two of the third request.
    putBalance(meera, 1, 0, 0);
    screen->decide(rowOf(QStringLiteral("a3-") + code), LeaveRequestStatus::approved);
    ASSERT_TRUE(test::waitUntil([&] { return !toastText().isEmpty(); }));
    // The wording of the refusal is left open here. What counts is that success is not reported
    // and that the request is still pending, so a refused approval changes neither.
    EXPECT_NE(toastText(), QStringLiteral("Approved · leave balance updated"));
    EXPECT_EQ(doc(QStringLiteral("hr_leave_requests/a3-") + code)->value("status", ""), "pending");
    // A reject that the back end refuses is reported too (the request is gone).
    clearToasts();
    ASSERT_TRUE(QCoro::waitFor(documents->remove(QStringLiteral("hr_leave_requests/a3-") + code)).has_value());
    // The list may have followed the removal already. Then there is no row left to decide on, and
    // the check applies only while the old row is still shown.
    const int stale = rowOf(QStringLiteral("a3-") + code);
    if (stale >= 0) {
        screen->decide(stale, LeaveRequestStatus::rejected);
        ASSERT_TRUE(toastSays(kHrLeaveRequestNotFound));
    }
}

// Two requests are stored, Meera's and Tara's own. The screen has to settle on one row, and that
// row has to be Tara's.
TEST_F(HrLeaveScreenTest, ATeacherSeesOnlyOwnRequestsAndDecidesNothing)
{
    putLeave(QStringLiteral("t1-") + code, QStringLiteral("l1-") + code, "pending");
    putLeave(QStringLiteral("t2-") + code, QStringLiteral("l2-") + code, "pending", uids[HrRole::teacher],
             QStringLiteral("Tara Member"));
    auto &c = signIn(HrRole::teacher);
    auto screen = open(c, 1);
    EXPECT_EQ(screen->shownRequests()[0].employeeName, QStringLiteral("Tara Member"));
    screen->list()->view()->selectRow(0);
    auto *approve = screen->decisionButton(LeaveRequestStatus::approved);
    EXPECT_FALSE(approve->isEnabled());
    EXPECT_EQ(approve->toolTip(), QStringLiteral("Needs the leaveApprove permission"));
    std::unique_ptr<QMenu> menu(screen->createRowMenu(0, nullptr));
    for (QAction *action : menu->actions()) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }
    // Calls the decision directly, past the disabled button and menu, to show that the screen
    // checks the permission itself. The message is read without a wait, so it has to be there when
    // the call returns.
    screen->decide(0, LeaveRequestStatus::approved);
    EXPECT_EQ(toastText(), QStringLiteral("Needs the leaveApprove permission"));

    // The teacher applies for their own record only, and the rules accept it.
    clearToasts();
    // The teacher is given one employee, their own, where the administrator gets both. It has to
    // be loaded before the dialog can offer the name.
    ASSERT_TRUE(test::waitUntil([&] { return c.read(hrEmployeesProvider).valueOr({}).size() == 1; }));
    apply(*screen, QStringLiteral("Tara Member"), LeaveType::casual, today().addDays(3), today().addDays(3));
    ASSERT_TRUE(test::waitUntil([&] { return screen->shownRequests().size() == 2; }, 10000));
}

} // namespace
} // namespace veltra::hr
