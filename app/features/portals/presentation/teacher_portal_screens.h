#pragma once

#include "core/presentation/form_view.h"
#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/portals/presentation/portal_widgets.h"

#include <QDateTime>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QHBoxLayout;
class QPushButton;
class QStackedWidget;
class QTextEdit;

namespace veltra::hr {
struct HrEmployee;
struct LeaveRequest;
enum class LeaveType;
} // namespace veltra::hr
namespace veltra::presentation {
class DataList;
class ErpEmptyState;
class KitTableModel;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::portals {

// The teacher's home and its tiles.
// Greets the signed-in teacher by name.
QWidget *makeTeacherPortalDashboardScreen(providers::ProviderContainer &container, PortalNavigate go);
std::vector<PortalTile> teacherPortalTiles();
QWidget *makeTeacherPortalAttendanceScreen(PortalNavigate go);
QWidget *makeTeacherPortalHomeworkScreen(PortalNavigate go);
QWidget *makeTeacherPortalAssignmentsScreen(PortalNavigate go);
QWidget *makeTeacherPortalResultsScreen(PortalNavigate go);
QWidget *makeTeacherPortalLibraryScreen(PortalNavigate go);

// The signed-in user's profile: avatar (initials), full name, "Teacher", e-mail and user id; "Not signed
// in." without a user.
class TeacherPortalProfileScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TeacherPortalProfileScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    QStringList texts() const;

private:
    providers::ProviderSubscription m_subscription;
};

// The periods the signed-in teacher takes; "Not signed in." without a user.
PortalListScreen *makeTeacherPortalTimetableScreen(providers::ProviderContainer &container);
// This month's payslips of the signed-in person, net as en_IN currency.
PortalListScreen *makeTeacherPortalSalaryScreen(providers::ProviderContainer &container, PortalNavigate go = {});

// What the leave dialog answers on Submit.
struct LeaveChoice
{
    hr::LeaveType type;
    bool halfDay = false;
    QDateTime from;
    QDateTime to;
    QString reason;
};

// "Apply Leave": type, half day, from and to dates (a to-date before the from-date is refused), reason.
class TeacherLeaveDialog : public presentation::FormDialog
{
    Q_OBJECT
public:
    TeacherLeaveDialog(const QString &employeeName, const QDateTime &now, QWidget *parent = nullptr);
    void setChoice(hr::LeaveType type, bool halfDay, const QDate &from, const QDate &to, const QString &reason);
    LeaveChoice choice() const;
    QString dateError() const;

private:
    QComboBox *m_type;
    QCheckBox *m_halfDay;
    QDateEdit *m_from;
    QDateEdit *m_to;
    QTextEdit *m_reason;
    QDateTime m_initial;
};

// "My Leave": the signed-in teacher's leave requests, their balance and the apply flow (the employee record
// is found by user id, else e-mail, and created once when there is none).
class TeacherPortalLeaveScreen : public QWidget
{
    Q_OBJECT
public:
    // Asked for the dialog's answer; the default shows TeacherLeaveDialog.
    using DialogRunner = std::function<std::optional<LeaveChoice>(const hr::HrEmployee &employee, QWidget *parent)>;

    explicit TeacherPortalLeaveScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~TeacherPortalLeaveScreen() override;

    void setDialogRunner(DialogRunner runner) { m_dialog = std::move(runner); }
    // Runs the apply flow; the task ends when the flow has ended.
    QCoro::Task<void> apply();
    void refresh();

    bool isSubmitting() const { return m_submitting; }
    QString applyButtonText() const;
    // "loading", "error", "empty" or "rows".
    QString state() const;
    QString errorTitle() const;
    QString errorMessage() const;
    QStringList balanceTexts() const;
    QStringList rowTexts(int row) const;
    int rowCount() const;
    // "Pending", "Approved" ... and " · by <approver>" when there is one.
    static QStringList leaveRowTexts(const hr::LeaveRequest &request);

private:
    void setSubmitting(bool submitting);
    void showLeaves(const providers::AsyncValue<std::vector<hr::LeaveRequest>> &state);
    void showEmployees();

    providers::ProviderContainer &m_container;
    DialogRunner m_dialog;
    bool m_submitting = false;
    QString m_state = QStringLiteral("loading");
    presentation::ScreenFrame *m_frame;
    QPushButton *m_applyButton;
    QWidget *m_balanceRow;
    QHBoxLayout *m_balanceLayout;
    QWidget *m_balanceProgress;
    QStringList m_balanceTexts;
    QString m_balanceFor;
    // The number of the newest balance read: an older answer arriving late is dropped.
    quint64 m_balanceRead = 0;
    QStackedWidget *m_stack;
    presentation::DataList *m_list;
    presentation::KitTableModel *m_model;
    presentation::ErpEmptyState *m_empty;
    presentation::ErpEmptyState *m_error;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

} // namespace veltra::portals
