/*
 * Shows leave requests in a filterable list and lets a signed-in user decide them or enter a new
 * one for an employee. Requests and the user arrive through provider subscriptions into m_leaves
 * and m_user; rebuild() filters m_leaves into m_shown and the table model, whose row numbers then
 * address m_shown for the buttons, the row menu and decide(). Writes go the other way: decide()
 * and the Apply dialog call the repository asynchronously, and a success invalidates
 * hrLeavesProvider so that the list loads again. The widgets have to exist before the first
 * subscription, because the callbacks touch them.
 */
#include "features/hr/presentation/hr_leave_screen.h"

#include "core/presentation/day_edit.h"
#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "features/hr/domain/hr_repository.h"
#include "features/hr/presentation/hr_providers.h"
#include "features/hr/presentation/hr_screen_support.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/number_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::hr {

using presentation::DataList;
using presentation::KitColumn;
using presentation::KitTableModel;

namespace {

// The order is also the order of the chips, and chip() finds a chip by the numeric value of its
// status. Approved stands at index 1 here, so its chip is m_chips[2] behind "All" and its enum
// value has to be 1. A status added or moved in only one of the two places makes chip() return the
// wrong button.
const LeaveRequestStatus kHrLeaveStatuses[] = {LeaveRequestStatus::pending, LeaveRequestStatus::approved,
                                               LeaveRequestStatus::rejected, LeaveRequestStatus::forwarded,
                                               LeaveRequestStatus::cancelled};
// Position of the status cell, counted from 0. It has to follow the column list in buildUi() and
// the cell order in rebuild(), or the badge is painted over another column.
constexpr int kHrLeaveStatusColumn = 3;

// The search is case-sensitive, which is why callers list the same code in both spellings, such as
// "permission-denied" and "PERMISSION_DENIED".
bool hrLeaveContains(const QString &error, std::initializer_list<const char *> needles)
{
    for (const char *needle : needles) {
        if (error.contains(QLatin1String(needle))) {
            return true;
        }
    }
    return false;
}

} // namespace

// All parameters are taken by value because this is a coroutine: it goes on after a co_await when
// the caller's own variables may be gone, and only its own copies are sure to be there still. Each
// step that fails returns at once with stored = false and a message, so nothing is written unless
// all the checks before it passed.
QCoro::Task<HrLeaveApplyOutcome> hrApplyLeave(std::shared_ptr<HrRepository> repository, HrEmployee employee,
                                              LeaveType type, QDateTime from, QDateTime to, bool halfDay,
                                              QString reason, QString schoolId, QString signedInUid)
{
    const QString school = schoolId.isEmpty() ? employee.schoolId : schoolId;
    const auto counted = co_await repository->calculateLeaveDays(from, halfDay, school, to);
    if (!counted) {
        co_return HrLeaveApplyOutcome {false, counted.error().message()};
    }
    const double days = *counted;
    // Leave that falls wholly on holidays counts 0 days and ends here, before a balance is looked
    // up or a request is built.
    if (days <= 0) {
        co_return HrLeaveApplyOutcome {false, QStringLiteral("No leave days after excluding holidays")};
    }
    if (type != LeaveType::unpaid) {
        const auto balance = co_await repository->getLeaveBalance(employee.id);
        if (!balance) {
            co_return HrLeaveApplyOutcome {false, balance.error().message()};
        }
        const double left = balance->balanceFor(type);
        // A balance that is exactly used up is enough: 2 left for 2 days passes, while 1.5 left
        // for 2 days is refused with both numbers in the message.
        if (left < days) {
            co_return HrLeaveApplyOutcome {false, QStringLiteral("Insufficient ") + LeaveTypeX::label(type)
                                                      + QStringLiteral(": ") + doubleToText(left)
                                                      + QStringLiteral(" left, need ") + doubleToText(days)};
        }
    }
    LeaveRequest request;
    request.schoolId = school;
    request.employeeId = employee.id;
    request.employeeName = employee.fullName();
    request.type = type;
    request.fromDate = from;
    request.toDate = to;
    request.days = days;
    // A new request starts as pending, the one status in which the screen's buttons and menu offer
    // a decision.
    request.status = LeaveRequestStatus::pending;
    request.reason = reason.trimmed();
    request.createdAt = Clock::instance().now();
    request.isHalfDay = halfDay;
    // The request belongs to the employee's own user account. An employee without one, whether the
    // id is missing or empty, has the request filed under the signed-in user.
    const QString owner = employee.userId.value_or(QString());
    request.userId = owner.isEmpty() ? signedInUid : owner;
    const auto stored = co_await repository->applyLeave(request);
    if (!stored) {
        co_return HrLeaveApplyOutcome {false, stored.error().message()};
    }
    // The announcement comes after the store, so administrators don't hear of a request that was
    // refused. Nothing is read back from it: the outcome speaks of the stored request only. The
    // count reads "(1 day)" for exactly 1 and takes the plural otherwise, as in "(0.5 days)" or
    // "(2 days)".
    co_await repository->notifySchoolAdmins(employee.fullName() + QStringLiteral(" applied for ") + LeaveTypeX::label(type)
                                                + QStringLiteral(" (") + QString::number(days) + (days == 1.0 ? QStringLiteral(" day)") : QStringLiteral(" days)")),
                                            school, QStringLiteral("Leave application"));
    // The empty message tells the caller to show no toast for a success.
    co_return HrLeaveApplyOutcome {true, QString()};
}

HrLeaveScreen::HrLeaveScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("HrLeaveScreen"));
    buildUi();
    // The callbacks hold a QPointer instead of `this`: it turns null when the screen is destroyed,
    // so a callback that still arrives does nothing.
    QPointer<HrLeaveScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        hrCurrentUserProvider,
        [self](const auto &, const std::optional<auth::AppUser> &user) {
            if (self) {
                self->m_user = user;
                self->updateDecisionButtons();
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        hrLeavesProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<LeaveRequest>> &next) {
            if (self) {
                self->m_leaves = next;
                self->rebuild();
            }
        },
        providers::ListenOptions {true}));
    // The employees of the Apply dialog stay loaded.
    m_subscriptions.push_back(m_container.listen(hrEmployeesProvider, [](const auto &, const auto &) {}));
    // The first drawing doesn't rely on a listener having run already. Both values are read here
    // and the list is built from them.
    m_user = m_container.read(hrCurrentUserProvider);
    m_leaves = m_container.read(hrLeavesProvider);
    rebuild();
}

HrLeaveScreen::~HrLeaveScreen() = default;

void HrLeaveScreen::buildUi()
{
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("Leave"));
    m_apply = m_frame->addAction(QStringLiteral("Apply"), [this] { openApply(); },
                                 presentation::ScreenFrame::ActionKind::primary, presentation::icons::kAdd,
                                 QKeySequence(QStringLiteral("Ctrl+N")));
    m_apply->setObjectName(QStringLiteral("hrLeaveApply"));
    // Makes one decision button. The selection is read at the click, not when the button is made,
    // and only the first selected row is decided; with no selection the click does nothing.
    const auto decision = [this](const QString &label, LeaveRequestStatus status, const char *name) {
        QPushButton *button = m_frame->addAction(label, [this, status] {
            const auto rows = m_list->selectedSourceRows();
            if (!rows.isEmpty()) {
                decide(rows.front(), status);
            }
        });
        button->setObjectName(QString::fromLatin1(name));
        return button;
    };
    m_approve = decision(QStringLiteral("Approve"), LeaveRequestStatus::approved, "hrLeaveApprove");
    m_reject = decision(QStringLiteral("Reject"), LeaveRequestStatus::rejected, "hrLeaveReject");
    m_forward = decision(QStringLiteral("Forward"), LeaveRequestStatus::forwarded, "hrLeaveForward");
    m_frame->setRefreshAction([this] { refresh(); });

    auto *chips = new QWidget;
    chips->setObjectName(QStringLiteral("hrLeaveChips"));
    auto *chipLayout = new QHBoxLayout(chips);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(8);
    // Each chip is appended to m_chips, so the order of the addChip calls fixes the index that
    // chip() works out. A click toggles a checkable button by itself; setFilter() then sets the
    // checked state of all chips again, so a click on the active chip leaves it checked.
    const auto addChip = [&](const QString &label, std::optional<LeaveRequestStatus> status) {
        auto *chip = new QPushButton(label);
        chip->setObjectName(QStringLiteral("hrLeaveChip") + label);
        chip->setCheckable(true);
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QPushButton::clicked, this, [this, status] { setFilter(status); });
        chipLayout->addWidget(chip);
        m_chips.push_back(chip);
    };
    // "All" has to be added first, since chip() keeps index 0 for the missing status.
    addChip(QStringLiteral("All"), std::nullopt);
    for (const LeaveRequestStatus status : kHrLeaveStatuses) {
        addChip(LeaveRequestStatusX::label(status), status);
    }
    chipLayout->addStretch(1);
    m_frame->addFilter(chips);

    // The four columns are filled by position from the cells that rebuild() puts together, so both
    // lists have to change together.
    m_model = new KitTableModel({KitColumn {QStringLiteral("Request")}, KitColumn {QStringLiteral("Dates")},
                                 KitColumn {QStringLiteral("Reason")}, KitColumn {QStringLiteral("Status")}},
                                this);
    m_list = new DataList;
    m_list->setObjectName(QStringLiteral("hrLeaveList"));
    m_list->setModel(m_model);
    m_list->setEmptyState(presentation::icons::kEvent, QStringLiteral("No leave requests"),
                          QStringLiteral("Apply leave or adjust filters."));
    auto *retry = new QPushButton(QStringLiteral("Retry"));
    retry->setObjectName(QStringLiteral("hrLeaveEmptyRetry"));
    connect(retry, &QPushButton::clicked, this, [this] { refresh(); });
    m_list->emptyState()->setActionWidget(retry);
    m_list->setColumnWidth(0, 260);
    m_list->setColumnWidth(1, 320);
    m_list->setColumnWidth(2, 260);
    // The badge colour is chosen from the cell's text, compared with the same label function that
    // filled the cell, so a reworded label keeps its colour. Pending, forwarded and cancelled
    // requests all fall through to the info colour.
    m_list->view()->setItemDelegateForColumn(
        kHrLeaveStatusColumn, new presentation::StatusBadgeDelegate(
                                  [](const QString &label) {
                                      if (label == LeaveRequestStatusX::label(LeaveRequestStatus::approved)) {
                                          return presentation::ErpBadgeStatus::success;
                                      }
                                      if (label == LeaveRequestStatusX::label(LeaveRequestStatus::rejected)) {
                                          return presentation::ErpBadgeStatus::error;
                                      }
                                      return presentation::ErpBadgeStatus::info;
                                  },
                                  m_list));
    connect(m_list, &DataList::retryRequested, this, [this] { refresh(); });
    connect(m_list, &DataList::selectionChanged, this, [this] { updateDecisionButtons(); });
    // Activating a row opens the same menu as a right click, placed under the current cell.
    // visualRect() answers in viewport coordinates, hence the mapping through the viewport. The
    // menu is a child of the screen, and without WA_DeleteOnClose each one opened would live as
    // long as the screen.
    connect(m_list, &DataList::rowActivated, this, [this](int row) {
        const QRect rect = m_list->view()->visualRect(m_list->view()->currentIndex());
        QMenu *menu = createRowMenu(row, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->view()->viewport()->mapToGlobal(rect.bottomLeft()));
    });
    // Qt emits customContextMenuRequested only under this policy.
    m_list->view()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list->view(), &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_list->view()->indexAt(pos);
        // The index under the pointer is a row of the view and has to be turned into a source row,
        // because m_shown is in source order. A click below the last row gives -1 and opens no
        // menu.
        const int row = index.isValid() ? m_list->sourceRowAt(index.row()) : -1;
        if (row >= 0) {
            QMenu *menu = createRowMenu(row, this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(m_list->view()->viewport()->mapToGlobal(pos));
        }
    });
    m_frame->setBody(m_list);
    // Comes last because setFilter() runs rebuild(), which uses the list, the model and the three
    // decision buttons. m_leaves still holds its initial loading state here, so the list starts
    // out as loading.
    setFilter(std::nullopt);
}

// No status means "All" at index 0, and the other chips are shifted by one: a status with the
// value 2 is found at m_chips[3]. The index isn't checked, so the chips have to be built already.
QPushButton *HrLeaveScreen::chip(std::optional<LeaveRequestStatus> status) const
{
    return m_chips[status ? size_t(*status) + 1 : 0];
}

// Pending and cancelled are no decisions and give nullptr, so a caller that passes any status has
// to test the result.
QPushButton *HrLeaveScreen::decisionButton(LeaveRequestStatus decision) const
{
    switch (decision) {
    case LeaveRequestStatus::approved:
        return m_approve;
    case LeaveRequestStatus::rejected:
        return m_reject;
    case LeaveRequestStatus::forwarded:
        return m_forward;
    default:
        return nullptr;
    }
}

// Comparing every chip with the chosen one leaves exactly one checked. The list is then filtered
// again from the requests already held in m_leaves, without loading anything.
void HrLeaveScreen::setFilter(std::optional<LeaveRequestStatus> filter)
{
    m_filter = filter;
    for (size_t i = 0; i < m_chips.size(); ++i) {
        m_chips[i]->setChecked(m_chips[i] == chip(filter));
    }
    rebuild();
}

// The employees are invalidated too, since the Apply dialog offers them. New requests come back
// through the subscription, which calls rebuild().
void HrLeaveScreen::refresh()
{
    m_container.invalidate(hrEmployeesProvider);
    m_container.invalidate(hrLeavesProvider);
}

QString HrLeaveScreen::datesText(const LeaveRequest &request)
{
    QString text = hrShortDate(request.fromDate) + QStringLiteral(" → ") + hrShortDate(request.toDate) + QStringLiteral(" (")
        + leaveDaysText(request.days) + QStringLiteral(")");
    if (request.isHalfDay) {
        text += QStringLiteral(" half-day");
    }
    return text;
}

// Turns the current provider state into what the list shows. m_shown and the model rows are filled
// in the same pass, so source row n is always m_shown[n]; the buttons, the menu and decide()
// depend on that. With the filter on pending, the requests pending, approved, pending give two
// rows, and row 1 is the third request. The loading state leaves m_shown and the rows as they
// were.
void HrLeaveScreen::rebuild()
{
    m_leaves.when(
        [this](const std::vector<LeaveRequest> &leaves) {
            m_shown.clear();
            QList<QVariantList> rows;
            for (const LeaveRequest &r : leaves) {
                if (m_filter && r.status != *m_filter) {
                    continue;
                }
                m_shown.push_back(r);
                rows.append(QVariantList {r.employeeName + QStringLiteral(" · ") + LeaveTypeX::label(r.type), datesText(r),
                                          r.reason, LeaveRequestStatusX::label(r.status)});
            }
            // m_shown is complete before the model gets its rows, so a selection change set off by
            // the new rows is judged against the new requests.
            m_model->setRows(rows);
            m_list->setReady();
        },
        [this](const providers::AsyncError &error) {
            // The requests and the rows are emptied together, so no row is left that could still
            // be decided behind the error panel.
            m_shown.clear();
            m_model->setRows({});
            showError(error.message());
        },
        [this] { m_list->setLoading(); });
    // Runs for all three states, because the selected row may now stand for another request or for
    // none.
    updateDecisionButtons();
}

// Puts the list into its error state first and then sets the panel's title and message, so these
// are the words that stay. The first group that matches wins: a text holding both
// "permission-denied" and "network" is shown as a permission problem. An error that fits neither
// group is shown in its own words.
void HrLeaveScreen::showError(const QString &error)
{
    m_list->setError(error);
    auto *panel = m_list->errorPanel()->panel();
    if (hrLeaveContains(error, {"permission-denied", "PERMISSION_DENIED", "insufficient permissions"})) {
        panel->setTitle(QStringLiteral("Unable to load leave requests"));
        panel->setMessage(QStringLiteral("Missing or insufficient permissions. Retry or check your role."));
    } else if (hrLeaveContains(error, {"unavailable", "network", "SocketException", "Failed host lookup"})) {
        panel->setTitle(QStringLiteral("Network error"));
        panel->setMessage(QStringLiteral("Check your connection and try again."));
    } else {
        panel->setTitle(QStringLiteral("Something went wrong"));
        panel->setMessage(error);
    }
}

void HrLeaveScreen::updateDecisionButtons()
{
    // A selection may be empty or still name a row that the last rebuild() dropped, so the row is
    // tested against m_shown before it is used as an index.
    const auto rows = m_list->selectedSourceRows();
    const bool pending = !rows.isEmpty() && rows.front() < int(m_shown.size())
        && m_shown[size_t(rows.front())].status == LeaveRequestStatus::pending;
    for (QPushButton *button : {m_approve, m_reject, m_forward}) {
        // The permission is settled first and the pending test can only narrow it. A button that
        // hrGate leaves disabled is not touched again and keeps its tooltip, so the hint about a
        // pending request is seen only by users who may decide.
        hrGate(button, m_user, auth::AppPermission::leaveApprove);
        if (button->isEnabled() && !pending) {
            button->setEnabled(false);
            button->setToolTip(QStringLiteral("Select a pending request"));
        }
    }
}

// Builds the menu but doesn't show it; the caller pops it up and arranges its deletion, with
// `parent` as the owner until then. The three entries are always present and are enabled only for
// a pending request and a user with the permission. A row out of range counts as not pending, so
// it gives a menu with everything disabled.
QMenu *HrLeaveScreen::createRowMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("hrLeaveMenu"));
    // QMenu doesn't show the tooltips of its actions unless told to, and the reason for a missing
    // permission is given in one.
    menu->setToolTipsVisible(true);
    const bool pending = row >= 0 && row < int(m_shown.size()) && m_shown[size_t(row)].status == LeaveRequestStatus::pending;
    const bool allowed = hrUserCan(m_user, auth::AppPermission::leaveApprove);
    for (const auto status : {LeaveRequestStatus::approved, LeaveRequestStatus::rejected, LeaveRequestStatus::forwarded}) {
        const QString label = status == LeaveRequestStatus::approved ? QStringLiteral("Approve")
            : status == LeaveRequestStatus::rejected                 ? QStringLiteral("Reject")
                                                                     : QStringLiteral("Forward");
        QAction *action = menu->addAction(label);
        action->setObjectName(label.toLower());
        action->setEnabled(pending && allowed);
        if (!allowed) {
            action->setToolTip(hrNeedsPermissionText(auth::AppPermission::leaveApprove));
        }
        connect(action, &QAction::triggered, this, [this, row, status] { decide(row, status); });
    }
    return menu;
}

// The method is public and is reached from buttons and menus alike, so it checks the row and the
// permission itself. A row out of range is ignored silently, a missing permission is reported.
void HrLeaveScreen::decide(int row, LeaveRequestStatus decision)
{
    if (row < 0 || row >= int(m_shown.size())) {
        return;
    }
    if (!hrUserCan(m_user, auth::AppPermission::leaveApprove)) {
        hrToast(this, hrNeedsPermissionText(auth::AppPermission::leaveApprove), true);
        return;
    }
    // The id and the approver are copied out before the call starts, because m_shown and m_user
    // may be replaced while it is running.
    const QString id = m_shown[size_t(row)].id;
    const QString approver = m_user ? m_user->uid : QString();
    auto repository = m_container.read(hrRepositoryProvider);
    fireAndForget(hrHold(repository, [id, decision, approver](HrRepository &r) { return r.decideLeave(id, decision, approver); }),
                  QStringLiteral("HrLeave"), this, [this, decision](Result<void> result) {
                      if (!result) {
                          hrToast(this, result.error().message(), true);
                          return;
                      }
                      // Only a success reloads the list; after a failure the rows stay as they
                      // are. Rejecting and forwarding show no toast of their own, so the reloaded
                      // status is their confirmation.
                      m_container.invalidate(hrLeavesProvider);
                      if (decision == LeaveRequestStatus::approved) {
                          hrToast(this, QStringLiteral("Approved · leave balance updated"));
                      }
                  });
}

// Looks among the direct children because dialogs are made with the screen as parent. The
// visibility test passes over a dialog that is closed but not yet deleted, as WA_DeleteOnClose
// deletes it later from the event loop.
QDialog *HrLeaveScreen::openDialog() const
{
    for (QDialog *dialog : findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

void HrLeaveScreen::openApply()
{
    const auto employees = m_container.read(hrEmployeesProvider).valueOr({});
    // Stopping at an empty list also guarantees that the combo box has an entry, which the submit
    // handler needs when it indexes `employees`.
    if (employees.empty()) {
        hrToast(this, QStringLiteral("Add employees first"), true);
        return;
    }
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("hrApplyLeaveDialog"));
    dialog->setWindowTitle(QStringLiteral("Apply Leave"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMaximumWidth(420);
    auto *form = new QFormLayout(dialog);
    auto *employee = new QComboBox;
    employee->setObjectName(QStringLiteral("employee"));
    // Entries are added in the order of `employees`, and the choice is mapped back by index. Two
    // employees with the same name therefore stay distinct.
    for (const auto &e : employees) {
        employee->addItem(e.fullName());
    }
    form->addRow(QStringLiteral("Employee"), employee);
    auto *type = new QComboBox;
    type->setObjectName(QStringLiteral("leaveType"));
    for (const LeaveType t : LeaveTypeX::values()) {
        type->addItem(LeaveTypeX::label(t), int(t));
    }
    form->addRow(QStringLiteral("Leave type"), type);
    auto *half = new QCheckBox(QStringLiteral("Half day"));
    half->setObjectName(QStringLiteral("halfDay"));
    form->addRow(half);
    hrTieHalfDayTick(type, half);
    const QDate today = Clock::instance().now().date();
    // Both dates start at today and may lie from 30 days back to 365 days ahead. On 5 April the
    // earliest choice is 6 March. The limits are fixed when the dialog opens.
    const auto dateField = [&](const QString &name) {
        auto *edit = presentation::dayEdit(today, today.addDays(-30), today.addDays(365));
        edit->setObjectName(name);
        return edit;
    };
    auto *from = dateField(QStringLiteral("fromDate"));
    auto *to = dateField(QStringLiteral("toDate"));
    form->addRow(QStringLiteral("From "), from);
    form->addRow(QStringLiteral("To "), to);
    auto *reason = new QPlainTextEdit;
    reason->setObjectName(QStringLiteral("reason"));
    // Tab moves on to the next field instead of typing a tab into the text.
    reason->setTabChangesFocus(true);
    reason->setMaximumHeight(90);
    form->addRow(QStringLiteral("Reason"), reason);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    QPushButton *submit = buttons->addButton(QStringLiteral("Submit"), QDialogButtonBox::AcceptRole);
    submit->setObjectName(QStringLiteral("submit"));
    submit->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // `employees` is captured as a copy, so a reload while the dialog is open can't shift the
    // entry that an index stands for. The input widgets belong to the dialog, and with the dialog
    // as context the handler can't outlive them. All fields are read before accept(), which sets
    // off the dialog's deletion.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, employees, employee, type, half, from, to, reason] {
        // currentIndex() is -1 when nothing is selected; the max turns that into the first
        // employee.
        const HrEmployee chosen = employees[size_t(std::max(0, employee->currentIndex()))];
        const auto leaveType = LeaveType(type->currentData().toInt());
        const QDateTime fromDate = localDateTime(from->date(), 0);
        const QDateTime toDate = localDateTime(to->date(), 0);
        const bool halfDay = half->isChecked();
        const QString text = reason->toPlainText();
        dialog->accept();
        // The dialog is closed by now, so the outcome is reported as a toast on the screen. Its
        // message is shown as an error when nothing was stored, and the list is reloaded only when
        // something was.
        fireAndForget(hrApplyLeave(m_container.read(hrRepositoryProvider), chosen, leaveType, fromDate, toDate, halfDay,
                                   text, m_container.read(hrSchoolIdProvider), m_user ? m_user->uid : QString()),
                      QStringLiteral("HrLeave"), this, [this](HrLeaveApplyOutcome outcome) {
                          if (!outcome.message.isEmpty()) {
                              hrToast(this, outcome.message, !outcome.stored);
                          }
                          if (outcome.stored) {
                              m_container.invalidate(hrLeavesProvider);
                          }
                      });
    });
    form->addRow(buttons);
    // open() returns at once and the dialog works on through its signals, which is why it is
    // created on the heap and deletes itself on closing.
    dialog->open();
}

} // namespace veltra::hr
