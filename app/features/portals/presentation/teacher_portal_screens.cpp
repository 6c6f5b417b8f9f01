/*
 * Makes the teacher's portal pages: a home of tiles, pages that only lead to other modules, and
 * the pages with data, which are profile, timetable, salary and leave. The data pages listen to
 * providers, redraw from each state they receive and hold their subscriptions in the screen. The
 * leave page has the most logic: it lists requests, reads the balance of the matched employee, and
 * runs the apply flow from finding or creating the employee record, through the dialog, to the
 * sent request. Refreshing, and sending a request, invalidate providers, and the listeners then
 * bring in the new lists.
 */
#include "features/portals/presentation/teacher_portal_screens.h"

#include "core/presentation/day_edit.h"
#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "core/utils/money_format.h"
#include "core/session/auth_providers.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/leave_models.h"
#include "features/hr/domain/payroll_models.h"
#include "features/hr/presentation/hr_providers.h"
#include "features/hr/presentation/hr_screen_support.h"
#include "features/portals/data/portal_data.h"
#include "features/portals/presentation/portal_providers.h"
#include "features/portals/presentation/portal_widgets.h"
#include "features/timetable_calendar/presentation/timetable_calendar_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

namespace veltra::portals {

namespace icons = presentation::icons;
using presentation::KitColumn;

namespace {

// A copy of the user as of the call; it doesn't follow a later sign-in or sign-out.
std::optional<auth::AppUser> teacherUser(providers::ProviderContainer &container)
{
    return container.read(auth::authProvider).user();
}

} // namespace

// The tiles appear in this order, and each name must be a key of kPortalPages. The routes stay
// within the portal: library leads to /dashboard/teacher/library, and the page there points on to
// the module.
std::vector<PortalTile> teacherPortalTiles()
{
    return portalTiles(QStringLiteral("teacher"),
                       {"profile", "attendance", "leave", "homework", "assignments", "results", "timetable",
                        "library", "salary", "notifications", "messages"});
}

// The greeting is made once, from the user signed in at this moment.
QWidget *makeTeacherPortalDashboardScreen(providers::ProviderContainer &container, PortalNavigate go)
{
    return makePortalHome(QStringLiteral("TeacherPortalDashboardScreen"), portalGreeting(container, QStringLiteral("Teacher")),
                          QStringLiteral("Select a module to manage operations."), teacherPortalTiles(),
                          std::move(go));
}

QWidget *makeTeacherPortalAttendanceScreen(PortalNavigate go)
{
    // The first two cards lead to the same route. The screen finds a link by its title, so the
    // titles must stay distinct even where the routes don't.
    auto *screen = new PortalLinksScreen(
        QStringLiteral("Attendance"), QStringLiteral("Teacher Attendance"),
        QStringLiteral("Mark your class's attendance and review your own."),
        {{QStringLiteral("Take Student Attendance"), QStringLiteral("Mark present / absent for your class"),
          QStringLiteral("/dashboard/attendance/students")},
         {QStringLiteral("Today's Attendance"), QStringLiteral("Open student attendance for today"),
          QStringLiteral("/dashboard/attendance/students")},
         {QStringLiteral("My Attendance"), QStringLiteral("View teacher attendance roster"),
          QStringLiteral("/dashboard/attendance/teachers")},
         {QStringLiteral("Attendance Reports"), QStringLiteral("Class and school attendance reports"),
          QStringLiteral("/dashboard/attendance/reports")}},
        std::move(go));
    screen->setObjectName(QStringLiteral("TeacherPortalAttendanceScreen"));
    return screen;
}

QWidget *makeTeacherPortalHomeworkScreen(PortalNavigate go)
{
    // All the titles share one route, and nothing in it tells the homework module which card was
    // tapped. The empty heading, line and subtitles simply get no labels.
    std::vector<PortalLink> links;
    for (const char *title : {"Create Homework", "My Homework", "Student Submissions", "Pending Submissions", "Checked Homework"}) {
        links.push_back({QString::fromLatin1(title), QString(), QStringLiteral("/dashboard/academics/homework")});
    }
    auto *screen = new PortalLinksScreen(QStringLiteral("Homework"), QString(), QString(), std::move(links), std::move(go));
    screen->setObjectName(QStringLiteral("TeacherPortalHomeworkScreen"));
    return screen;
}

QWidget *makeTeacherPortalAssignmentsScreen(PortalNavigate go)
{
    // The final true repeats the button in the title row.
    auto *screen = new PortalPointerScreen(QStringLiteral("Assignments"), icons::kAssignmentTurnedIn,
                                           QStringLiteral("Open Homework to view assignments and submissions."),
                                           QStringLiteral("Go to Homework"), QStringLiteral("/dashboard/academics/homework"),
                                           std::move(go), true);
    screen->setObjectName(QStringLiteral("TeacherPortalAssignmentsScreen"));
    return screen;
}

QWidget *makeTeacherPortalResultsScreen(PortalNavigate go)
{
    auto *screen = new PortalPointerScreen(QStringLiteral("Results"), icons::kGrading,
                                           QStringLiteral("Open Examination to enter or review results."),
                                           QStringLiteral("Go to Examination"),
                                           QStringLiteral("/dashboard/academics/examination"), std::move(go), true);
    screen->setObjectName(QStringLiteral("TeacherPortalResultsScreen"));
    return screen;
}

QWidget *makeTeacherPortalLibraryScreen(PortalNavigate go)
{
    // withAction is left at its default of false, so the button appears in the body alone.
    auto *screen = new PortalPointerScreen(QStringLiteral("Library"), icons::kLocalLibrary,
                                           QStringLiteral("Open the Library module to view or issue books."),
                                           QStringLiteral("Go to Library"), QStringLiteral("/dashboard/library"), std::move(go));
    screen->setObjectName(QStringLiteral("TeacherPortalLibraryScreen"));
    return screen;
}

// ---- profile ----

TeacherPortalProfileScreen::TeacherPortalProfileScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TeacherPortalProfileScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Profile"));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setSpacing(10);
    frame->setBody(body);
    // The callback gets a guarded pointer to the body, so a state that arrives after the body is
    // deleted is ignored.
    QPointer<QWidget> host(body);
    // Nothing outside this callback fills the page. Each auth state clears it and builds it again
    // from the start, so a change of user never has to be worked into existing labels.
    m_subscription = container.listen(
        auth::authProvider,
        [host](const auto &, const auth::AuthState &state) {
            if (!host) {
                return;
            }
            // The cast relies on the body keeping the QVBoxLayout it was given above.
            auto *column = static_cast<QVBoxLayout *>(host->layout());
            // takeAt hands over the item but leaves its widget with the body, so the two are
            // disposed of separately. The stretch at the end has an item but no widget.
            // deleteLater puts the widget's deletion off until control is back in the event loop.
            while (QLayoutItem *item = column->takeAt(0)) {
                if (QWidget *widget = item->widget()) {
                    widget->deleteLater();
                }
                delete item;
            }
            const auto user = state.user();
            if (!user) {
                auto *none = new QLabel(QStringLiteral("Not signed in."), host);
                none->setObjectName(QStringLiteral("profileText"));
                column->addWidget(none, 0, Qt::AlignCenter);
                return;
            }
            auto *avatar = portalHeadline(user->initials(), 34, host);
            avatar->setObjectName(QStringLiteral("profileAvatar"));
            avatar->setFixedSize(100, 100);
            avatar->setAlignment(Qt::AlignCenter);
            const auto &t = theme::AppTheme::current();
            // The radius is half of the fixed 100 pixel side, which turns the square into a
            // circle; change the two together.
            avatar->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 50px;")
                                      .arg(t.primaryContainer.name(), t.onPrimaryContainer.name()));
            column->addWidget(avatar, 0, Qt::AlignHCenter);
            for (const QString &text : {user->fullName(), QStringLiteral("Teacher")}) {
                auto *label = portalHeadline(text, text == QLatin1String("Teacher") ? 13 : 20, host);
                label->setObjectName(QStringLiteral("profileText"));
                column->addWidget(label, 0, Qt::AlignHCenter);
            }
            auto *divider = new QFrame(host);
            divider->setProperty("kitRole", QStringLiteral("divider"));
            divider->setFixedHeight(1);
            column->addWidget(divider);
            // One row per pair, with a muted caption on the left. Only the value label is named
            // profileText, which is what texts() searches for.
            for (const auto &[name, value] : {std::pair {QStringLiteral("Email"), user->email},
                                              std::pair {QStringLiteral("User ID"), user->uid}}) {
                auto *row = new QWidget(host);
                auto *rowLayout = new QHBoxLayout(row);
                auto *label = new QLabel(name, row);
                label->setProperty("kitText", QStringLiteral("muted"));
                rowLayout->addWidget(label);
                auto *valueLabel = new QLabel(value, row);
                valueLabel->setObjectName(QStringLiteral("profileText"));
                valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
                rowLayout->addWidget(valueLabel, 1);
                column->addWidget(row);
            }
            column->addStretch(1);
        },
        providers::ListenOptions {true});
}

// Collects labels by object name, so the avatar's initials and the Email and User ID captions are
// left out. Empty values are skipped too, so the position of a text in the list isn't fixed.
QStringList TeacherPortalProfileScreen::texts() const
{
    QStringList texts;
    for (const auto *label : findChildren<QLabel *>(QStringLiteral("profileText"))) {
        if (!label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

// ---- timetable and salary ----

PortalListScreen *makeTeacherPortalTimetableScreen(providers::ProviderContainer &container)
{
    auto *screen = new PortalListScreen(QStringLiteral("Timetable"),
                                        {KitColumn {QStringLiteral("Time")}, KitColumn {QStringLiteral("Subject — Day")},
                                         KitColumn {QStringLiteral("Room")}});
    screen->setObjectName(QStringLiteral("TeacherPortalTimetableScreen"));
    screen->setEmptyText(QStringLiteral("No periods assigned yet."));
    const auto user = teacherUser(container);
    // Without a user the page shows its message and returns here, before a refresh action or a
    // listener is set up.
    if (!user) {
        screen->showMessage(QStringLiteral("Not signed in."));
        return screen;
    }
    QPointer<PortalListScreen> self(screen);
    // Her periods name her teacher record, which the office may have made before her account.
    const auto &periods = timetable_calendar::signedInTeacherTimetableProvider;
    // The lambdas hold a copy of the provider but only a reference to the container, which must
    // outlive the screen. Refresh and retry do no loading themselves: they invalidate, and the new
    // state comes in through the listener below.
    screen->frame()->setRefreshAction([&container, periods] { container.invalidate(periods); });
    QObject::connect(screen, &PortalListScreen::retryRequested, screen, [&container, periods] { container.invalidate(periods); });
    screen->keep(container.listen(
        periods,
        [self](const auto &, const providers::AsyncValue<std::vector<timetable_calendar::TimetablePeriod>> &state) {
            if (!self) {
                return;
            }
            state.when(
                [&](const std::vector<timetable_calendar::TimetablePeriod> &list) {
                    QList<QVariantList> rows;
                    // The subject is shown by its stored id. A period from 08:00 to 08:45 in room
                    // 12 gives the cells "08:00 - 08:45" and "Room: 12", with subject and day
                    // joined in the middle one.
                    for (const auto &p : list) {
                        rows << QVariantList {p.startTime + QStringLiteral(" - ") + p.endTime,
                                              p.subjectId + QStringLiteral(" — ") + p.dayOfWeek,
                                              QStringLiteral("Room: ") + p.roomNumber};
                    }
                    self->showRows(std::move(rows));
                },
                [&](const providers::AsyncError &error) { self->showError(error.message()); },
                [&] { self->showLoading(); });
        },
        providers::ListenOptions {true}));
    return screen;
}

PortalListScreen *makeTeacherPortalSalaryScreen(providers::ProviderContainer &container, PortalNavigate go)
{
    auto *screen = new PortalListScreen(QStringLiteral("Salary"),
                                        {KitColumn {QStringLiteral("Month")}, KitColumn {QStringLiteral("Status")},
                                         KitColumn {QStringLiteral("Net"), Qt::AlignRight | Qt::AlignVCenter},
                                         KitColumn {QString()}});
    screen->setObjectName(QStringLiteral("TeacherPortalSalaryScreen"));
    screen->setEmptyText(QStringLiteral("No payslip generated for you yet this month."));
    // The payslips passed in are already narrowed to the signed-in user, so this function only has
    // to format them, one row each and in the same order.
    showOwnPayslips(screen, container, [](const std::vector<hr::Payslip> &own) {
        QList<QVariantList> rows;
        for (const auto &p : own) {
            // Only the first letter of the status is raised, so paid becomes "Status: Paid"; an
            // empty status leaves just the prefix.
            rows << QVariantList {payslipMonthTitle(p.month, p.year),
                                  QStringLiteral("Status: ") + p.status.left(1).toUpper() + p.status.mid(1),
                                  utils::inrCurrency(p.net), QStringLiteral("Payslip")};
        }
        return rows;
    });
    // A payslip opens where it is printed or saved as a PDF, as a staff member's does.
    QObject::connect(screen, &PortalListScreen::rowActivated, screen, [go](int) {
        // All rows lead to the same payroll page, which is why the row number is ignored.
        if (go) {
            go(QStringLiteral("/dashboard/hr/payroll"));
        }
    });
    // Only the payslips are invalidated; the employee list used for matching is left as it was
    // read.
    screen->frame()->setRefreshAction([&container] { container.invalidate(hr::hrPayslipsProvider); });
    return screen;
}

// ---- leave dialog ----

TeacherLeaveDialog::TeacherLeaveDialog(const QString &employeeName, const QDateTime &now, QWidget *parent)
    : FormDialog(QStringLiteral("Apply Leave"), parent)
    , m_initial(now)
{
    setObjectName(QStringLiteral("teacherLeaveDialog"));
    setMaximumWidth(420);
    presentation::FormView *f = form();
    // The confirmer agrees at once, so no question is asked before the entries are thrown away.
    f->setDiscardConfirmer([] { return true; });
    auto *who = new QLabel(QStringLiteral("Employee: ") + employeeName);
    f->addField(QString(), who);
    m_type = new QComboBox;
    m_type->setObjectName(QStringLiteral("leaveType"));
    for (const hr::LeaveType type : hr::LeaveTypeX::values()) {
        // The enum value travels as item data and is read back from there, so the order of the
        // entries carries no meaning.
        m_type->addItem(hr::LeaveTypeX::label(type), int(type));
    }
    f->addField(QStringLiteral("Leave type"), m_type);
    m_halfDay = new QCheckBox(QStringLiteral("Half day"));
    m_halfDay->setObjectName(QStringLiteral("leaveHalfDay"));
    f->addField(QString(), m_halfDay);
    hr::hrTieHalfDayTick(m_type, m_halfDay);
    // Both fields open on today and reach from 7 days back to 365 days ahead. Opened on 1 June
    // 2025, they run from 25 May 2025 to 1 June 2026.
    m_from = presentation::dayEdit(now.date(), now.date().addDays(-7), now.date().addDays(365));
    m_from->setObjectName(QStringLiteral("leaveFrom"));
    f->addField(QStringLiteral("From"), m_from);
    m_to = presentation::dayEdit(now.date(), now.date().addDays(-7), now.date().addDays(365));
    m_to->setObjectName(QStringLiteral("leaveTo"));
    // Returning nothing means the field is valid. Equal dates pass, as a leave of one day; only an
    // end before the start is refused. dateError() searches for this exact wording, so the two
    // strings must change together.
    f->addField(QStringLiteral("To"), m_to, [this]() -> std::optional<QString> {
        // A reversed range would send fewer than one day.
        if (m_to->date() < m_from->date()) {
            return QStringLiteral("To date is before from date");
        }
        return std::nullopt;
    });
    m_reason = new QTextEdit;
    m_reason->setObjectName(QStringLiteral("leaveReason"));
    // Room for three lines of text and 16 pixels more: with a line spacing of 18 the box is 70
    // high.
    m_reason->setFixedHeight(m_reason->fontMetrics().lineSpacing() * 3 + 16);
    f->addField(QStringLiteral("Reason"), m_reason);
    f->saveButton()->setText(QStringLiteral("Submit"));
    // Saving closes the dialog as accepted and cancelling as rejected; apply() asks for choice()
    // only in the first case.
    connect(f, &presentation::FormView::saveRequested, this, &QDialog::accept);
    connect(f, &presentation::FormView::cancelRequested, this, &QDialog::reject);
}

void TeacherLeaveDialog::setChoice(hr::LeaveType type, bool halfDay, const QDate &from, const QDate &to,
                                   const QString &reason)
{
    // The type is found by its item data, so it has to be one of those the constructor added;
    // findData answers -1 for others. It is set before the tick because hrTieHalfDayTick has tied
    // the two together.
    m_type->setCurrentIndex(m_type->findData(int(type)));
    m_halfDay->setChecked(halfDay);
    m_from->setDate(from);
    m_to->setDate(to);
    m_reason->setPlainText(reason);
}

LeaveChoice TeacherLeaveDialog::choice() const
{
    // A date left as it opened keeps the time of opening; a picked one is that day's midnight.
    const auto dateOf = [this](const QDateEdit *edit) {
        // Opened on 1 June at 14:30, an untouched From gives 1 June 14:30, while a To moved to 3
        // June gives 3 June 00:00. Only the day is compared, so moving away and back to the
        // opening day gives the opening time again.
        return edit->date() == m_initial.date() ? m_initial : QDateTime(edit->date(), QTime(0, 0));
    };
    return {hr::LeaveType(m_type->currentData().toInt()), m_halfDay->isChecked(), dateOf(m_from), dateOf(m_to),
            m_reason->toPlainText()};
}

// Finds the message by its text among all the labels of the dialog. isHidden() is asked instead of
// isVisible() because it tells whether the label itself was hidden, even while the dialog isn't on
// screen.
QString TeacherLeaveDialog::dateError() const
{
    for (const auto *label : findChildren<QLabel *>()) {
        if (label->text() == QLatin1String("To date is before from date") && !label->isHidden()) {
            return label->text();
        }
    }
    return {};
}

// ---- leave screen ----

QStringList TeacherPortalLeaveScreen::leaveRowTexts(const hr::LeaveRequest &r)
{
    // The four texts returned must stay in the order of the table's columns: type, dates, reason,
    // status.
    QString dates = portalShortDate(r.fromDate) + QStringLiteral(" → ") + portalShortDate(r.toDate) + QStringLiteral(" (")
        + hr::leaveDaysText(r.days) + QStringLiteral(")");
    if (r.isHalfDay) {
        dates += QStringLiteral(" half-day");
    }
    // The approver's note goes on a second line of the same cell, so it needs no column of its
    // own. An unset or empty note adds nothing.
    QString reason = r.reason;
    if (r.approverNote && !r.approverNote->isEmpty()) {
        reason += QStringLiteral("\nNote: ") + *r.approverNote;
    }
    QString status = hr::LeaveRequestStatusX::label(r.status);
    // Who decided, by name; a decision that carries no name (one made before names were kept) names nobody.
    if (r.approverName && !r.approverName->trimmed().isEmpty()) {
        status += QStringLiteral(" · by ") + r.approverName->trimmed();
    }
    return {hr::LeaveTypeX::label(r.type), dates, reason, status};
}

TeacherPortalLeaveScreen::TeacherPortalLeaveScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("TeacherPortalLeaveScreen"));
    m_frame = new presentation::ScreenFrame(QStringLiteral("My Leave"), this);
    // Read once for the subtitle; the apply flow and the balance read the user again when they
    // run.
    const auto user = teacherUser(m_container);
    m_frame->setSubtitle(user ? user->fullName() : QString());
    // This button, its shortcut and the action of the empty page all start the same coroutine, and
    // nothing waits for its result here.
    m_applyButton = m_frame->addAction(
        QStringLiteral("Apply Leave"), [this] { fireAndForget(apply(), QStringLiteral("TeacherLeave")); },
        presentation::ScreenFrame::ActionKind::primary, icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")));
    m_applyButton->setObjectName(QStringLiteral("applyLeave"));
    m_frame->setRefreshAction([this] { refresh(); });

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    m_balanceProgress = new QProgressBar(body);
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage. It stays hidden
    // until a balance read begins.
    static_cast<QProgressBar *>(m_balanceProgress)->setRange(0, 0);
    m_balanceProgress->setFixedHeight(4);
    m_balanceProgress->hide();
    column->addWidget(m_balanceProgress);
    m_balanceRow = new QWidget(body);
    m_balanceRow->setObjectName(QStringLiteral("leaveBalanceRow"));
    m_balanceLayout = new QHBoxLayout(m_balanceRow);
    m_balanceLayout->setContentsMargins(0, 0, 0, 0);
    m_balanceLayout->setSpacing(8);
    // Hidden until a balance has arrived, so no empty strip shows before that.
    m_balanceRow->hide();
    column->addWidget(m_balanceRow);
    auto *divider = new QFrame(body);
    divider->setProperty("kitRole", QStringLiteral("divider"));
    divider->setFixedHeight(1);
    column->addWidget(divider);

    // Three pages share the stack: the list, which also shows loading, the empty state and the
    // error state. showLeaves picks one of them and sets m_state to match.
    m_stack = new QStackedWidget(body);
    m_model = new presentation::KitTableModel({KitColumn {QStringLiteral("Type")}, KitColumn {QStringLiteral("Dates")},
                                               KitColumn {QStringLiteral("Reason")}, KitColumn {QStringLiteral("Status")}},
                                              this);
    m_list = new presentation::DataList(m_stack);
    m_list->setObjectName(QStringLiteral("leaveList"));
    m_list->setModel(m_model);
    m_list->setLoading();
    m_stack->addWidget(m_list);
    m_empty = new presentation::ErpEmptyState(icons::kEvent, QStringLiteral("No leave requests"),
                                              QStringLiteral("Tap Apply Leave to submit a request to admin."), m_stack);
    m_empty->setAction(QStringLiteral("Apply Leave"), [this] { fireAndForget(apply(), QStringLiteral("TeacherLeave")); });
    m_stack->addWidget(m_empty);
    m_error = new presentation::ErpEmptyState(icons::kErrorOutline, QString(), QString(), m_stack);
    m_error->setAction(QStringLiteral("Retry"), [this] { refresh(); });
    m_stack->addWidget(m_error);
    column->addWidget(m_stack, 1);
    m_frame->setBody(body);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    // The listeners come last because their callbacks write to the widgets built above. They hold
    // a guarded pointer, so a late state finds out that the screen is gone.
    QPointer<TeacherPortalLeaveScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        hr::hrLeavesProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<hr::LeaveRequest>> &state) {
            if (self) {
                self->showLeaves(state);
                // A decision on her leave moves her balance: it is read again with the list.
                if (state.isData() && !state.isLoading()) {
                    self->showEmployees();
                }
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        hr::hrEmployeesProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showEmployees();
            }
        },
        providers::ListenOptions {true}));
}

TeacherPortalLeaveScreen::~TeacherPortalLeaveScreen() = default;

// Nothing is loaded here directly. Both lists are marked stale, and the listeners redraw the
// requests and ask for the balance again as the new states arrive.
void TeacherPortalLeaveScreen::refresh()
{
    m_container.invalidate(hr::hrEmployeesProvider);
    m_container.invalidate(hr::hrLeavesProvider);
}

void TeacherPortalLeaveScreen::showLeaves(const providers::AsyncValue<std::vector<hr::LeaveRequest>> &state)
{
    state.when(
        [this](const std::vector<hr::LeaveRequest> &leaves) {
            QList<QVariantList> rows;
            for (const auto &leave : leaves) {
                QVariantList row;
                for (const QString &text : leaveRowTexts(leave)) {
                    row << text;
                }
                rows << row;
            }
            // The rows are copied into the model, not moved, because the test for emptiness below
            // still needs them. The model is set even when there are none, which clears the
            // requests of an earlier load.
            m_model->setRows(rows);
            if (rows.isEmpty()) {
                m_state = QStringLiteral("empty");
                m_stack->setCurrentWidget(m_empty);
            } else {
                m_state = QStringLiteral("rows");
                m_stack->setCurrentWidget(m_list);
                m_list->setReady();
                m_list->view()->resizeColumnsToContents();
            }
        },
        [this](const providers::AsyncError &error) {
            // The raw message is first sorted into a title, a message and an offline flag; the
            // flag only chooses the icon.
            const LeaveErrorView view = classifyLeaveError(error.message());
            m_state = QStringLiteral("error");
            m_error->setIcon(view.offline ? icons::kWifiOff : icons::kErrorOutline);
            m_error->setTitle(view.title);
            m_error->setMessage(view.message);
            m_stack->setCurrentWidget(m_error);
        },
        [this] {
            m_state = QStringLiteral("loading");
            m_stack->setCurrentWidget(m_list);
            m_list->setLoading();
        });
}

// Finds the teacher's employee record, starts a balance read for it, and fills the row of chips
// when the answer comes. It may be called again while a read is still running.
void TeacherPortalLeaveScreen::showEmployees()
{
    const auto user = teacherUser(m_container);
    const auto employees = m_container.read(hr::hrEmployeesProvider);
    // An employee list that is still loading leaves the chips as they are. A failed one hides
    // them, as there is then no record to read a balance for.
    if (!user || !employees.isData()) {
        if (employees.hasError()) {
            m_balanceRow->hide();
        }
        return;
    }
    // The same employee the apply flow uses: by user id, else by e-mail.
    const auto employee = resolveTeacherEmployee(*employees.valueOrPrevious(), *user);
    // Without a matching record there is no balance to ask for, so the chips are hidden and no
    // read starts.
    if (!employee) {
        m_balanceRow->hide();
        m_balanceFor.clear();
        return;
    }
    // Read again every time: the office's decisions change the stored balance, and Refresh reads it anew. Only
    // the newest read's answer is shown.
    m_balanceFor = employee->id;
    // Each read takes the next number and its answer counts only while that number is the newest.
    // If read 4 answers after read 5 was started, it returns at once, and the busy bar stays until
    // 5 has answered.
    const quint64 read = ++m_balanceRead;
    m_balanceProgress->show();
    const auto repository = m_container.read(hr::hrRepositoryProvider);
    QPointer<TeacherPortalLeaveScreen> self(this);
    fireAndForget(repository->getLeaveBalance(employee->id), QStringLiteral("TeacherLeave"), this,
                  [self, read](const Result<hr::LeaveBalance> &balance) {
                      if (!self || read != self->m_balanceRead) {
                          return;
                      }
                      self->m_balanceProgress->hide();
                      // The old chips go before the new ones are added, or they would pile up with
                      // each read. The trailing stretch has no widget, and deleting null does
                      // nothing.
                      while (QLayoutItem *item = self->m_balanceLayout->takeAt(0)) {
                          delete item->widget();
                          delete item;
                      }
                      self->m_balanceTexts.clear();
                      // A failed read hides the row without a message; the old chips and their
                      // texts are already gone by then.
                      if (!balance) {
                          self->m_balanceRow->hide();
                          return;
                      }
                      const std::pair<QString, double> chips[] = {{QStringLiteral("Casual"), balance->casual},
                                                                  {QStringLiteral("Medical"), balance->medical},
                                                                  {QStringLiteral("Earned"), balance->earned},
                                                                  {QStringLiteral("Comp-off"), balance->compOff}};
                      for (const auto &[label, value] : chips) {
                          // The text is also stored in m_balanceTexts, so balanceTexts() can
                          // answer without walking through the chip widgets.
                          const QString text = label + QStringLiteral(": ") + hr::leaveDaysText(value);
                          auto *chip = new QLabel(text, self->m_balanceRow);
                          chip->setProperty("kitRole", QStringLiteral("chip"));
                          chip->setContentsMargins(10, 4, 10, 4);
                          self->m_balanceLayout->addWidget(chip);
                          self->m_balanceTexts << text;
                      }
                      // Takes up the spare width, which keeps the chips together on the left.
                      self->m_balanceLayout->addStretch(1);
                      self->m_balanceRow->show();
                  });
}

// The flag is needed beside the disabled button because the action on the empty page also starts
// apply() and isn't disabled here; apply() returns early while the flag is set.
void TeacherPortalLeaveScreen::setSubmitting(bool submitting)
{
    m_submitting = submitting;
    m_applyButton->setText(submitting ? QStringLiteral("Submitting…") : QStringLiteral("Apply Leave"));
    m_applyButton->setEnabled(!submitting);
}

// Runs the whole application in order: find the employee, create a record if there is none, ask
// for the choice, check the dates, send the request, and report. The screen can be closed during
// an await or while the dialog is open, so `self` is tested before the flow goes on after these
// points. The flow ends quietly when nobody is signed in, when a request is being sent, or when
// the dialog is cancelled.
QCoro::Task<void> TeacherPortalLeaveScreen::apply()
{
    QPointer<TeacherPortalLeaveScreen> self(this);
    providers::ProviderContainer &container = m_container;
    const auto user = teacherUser(container);
    if (!user || m_submitting) {
        co_return;
    }
    std::vector<hr::HrEmployee> employees;
    try {
        employees = co_await container.read(hr::hrEmployeesProvider.future());
    } catch (const std::exception &) {
        // A failed list resolves nothing; the record is then created.
    }
    if (!self) {
        co_return;
    }
    const auto repository = container.read(hr::hrRepositoryProvider);
    // Matched only now, after the wait, from the list that was just loaded. An empty list, also
    // after a failed load, matches nobody and leads to the creation below.
    std::optional<hr::HrEmployee> employee = resolveTeacherEmployee(employees, *user);
    if (!employee) {
        const hr::HrEmployee record = teacherEmployeeRecord(*user, Clock::instance().now());
        const auto saved = co_await repository->saveEmployee(record);
        if (!self) {
            co_return;
        }
        // A refusal is recognised by the start of the error message, so it depends on that prefix
        // staying the same; other errors are shown as they come. Either way no dialog opens, since
        // a request needs an employee.
        if (!saved) {
            // Staff records are the office's to make: say whom to ask rather than what the back end refused.
            const bool refused = saved.error().message().startsWith(QStringLiteral("permission-denied"));
            presentation::Toast::show(self,
                                      refused ? QStringLiteral("Your staff record is not set up yet. Ask the school office "
                                                               "to add you in HR, then apply for leave again.")
                                              : saved.error().message(),
                                      presentation::ToastKind::error, 6000);
            co_return;
        }
        // The new record is used straight away, while the invalidated list is loaded again for the
        // balance and for later applications.
        container.invalidate(hr::hrEmployeesProvider);
        employee = record;
    }
    std::optional<LeaveChoice> choice;
    // When m_dialog is set, it supplies the choice in place of the real dialog, and an empty
    // answer from it counts as cancelled. Otherwise the dialog runs modally and its fields are
    // read only if it was accepted.
    if (m_dialog) {
        choice = m_dialog(*employee, this);
    } else {
        // The trim removes the joining space when the first or the last name is blank.
        TeacherLeaveDialog dialog((employee->firstName + QLatin1Char(' ') + employee->lastName).trimmed(),
                                  Clock::instance().now(), this);
        if (dialog.exec() == QDialog::Accepted) {
            choice = dialog.choice();
        }
    }
    if (!self || !choice) {
        co_return;
    }
    // The form has its own check, but a choice from m_dialog doesn't pass through it, so the range
    // is tested here for both before anything is sent.
    if (!teacherLeaveDays(choice->from, choice->to, choice->halfDay)) {
        presentation::Toast::show(self, QStringLiteral("To date is before from date"), presentation::ToastKind::error, 4000);
        co_return;
    }
    // Set only around the sending, so cancelling the dialog or failing the date check leaves the
    // button as it was.
    setSubmitting(true);
    const hr::LeaveRequest request = teacherLeaveRequest(*employee, *user, choice->type, choice->from, choice->to,
                                                         choice->halfDay, choice->reason, Clock::instance().now());
    const auto applied = co_await repository->applyLeave(request);
    if (applied) {
        // The administrators hear of it in the background; the list reloads once they have.
        const QString notice = teacherLeaveNotice(request);
        // The lambda captures nothing and takes its arguments by value. A coroutine keeps its
        // parameters in its own frame, so the repository and the texts stay alive while it is
        // suspended, after the lambda and the locals here are gone.
        auto notify = [](std::shared_ptr<hr::HrRepository> repo, QString message, QString schoolId) -> QCoro::Task<void> {
            co_await repo->notifySchoolAdmins(std::move(message), std::move(schoolId), QStringLiteral("Leave request pending"));
        };
        fireAndForget(notify(repository, notice, request.schoolId), QStringLiteral("TeacherLeave"), this,
                      [self] {
                          if (self) {
                              self->m_container.invalidate(hr::hrLeavesProvider);
                          }
                      });
    }
    if (!self) {
        co_return;
    }
    // Comes before the outcome is looked at, so the button is usable again after a failure as well
    // as after a success.
    setSubmitting(false);
    // On failure the dialog's entries are not kept: a new attempt starts from a fresh dialog.
    if (!applied) {
        presentation::Toast::show(self, applied.error().message(), presentation::ToastKind::error, 4000);
    } else {
        presentation::Toast::show(self, QStringLiteral("Leave request submitted"), presentation::ToastKind::success);
    }
}

QString TeacherPortalLeaveScreen::applyButtonText() const
{
    return m_applyButton->text();
}

QString TeacherPortalLeaveScreen::state() const
{
    return m_state;
}

// The title last set by a failed load; it isn't cleared when a later load succeeds, so read it
// together with state().
QString TeacherPortalLeaveScreen::errorTitle() const
{
    return m_error->title();
}

QString TeacherPortalLeaveScreen::errorMessage() const
{
    return m_error->message();
}

// isHidden() tells whether the row itself was hidden, so the texts are also available while the
// screen isn't shown. A hidden row gives an empty list even if texts from an earlier read are
// still stored.
QStringList TeacherPortalLeaveScreen::balanceTexts() const
{
    return m_balanceRow->isHidden() ? QStringList {} : m_balanceTexts;
}

QStringList TeacherPortalLeaveScreen::rowTexts(int row) const
{
    return modelRowTexts(m_model, row);
}

// Counts what the model holds. An error or a reload leaves the model alone, so the number then
// still stands for the last list that arrived.
int TeacherPortalLeaveScreen::rowCount() const
{
    return m_model->rowCount();
}

} // namespace veltra::portals
