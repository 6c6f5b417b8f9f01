#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "core/session/app_user.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/leave_models.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

#include <optional>
#include <vector>

class QDialog;
class QMenu;
class QPushButton;

namespace veltra::presentation {
class DataList;
class KitTableModel;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::hr {

// What one leave application came to: whether it was stored, and the message to show (empty for none).
struct HrLeaveApplyOutcome
{
    bool stored = false;
    QString message;
};

class HrRepository;

// Checks and stores one leave application: the leave days after the school's holidays, the balance of the
// type (unpaid leave skips it), then the request; a stored request is announced to the school's
// administrators. `schoolId` is the screen's school, else the employee's.
QCoro::Task<HrLeaveApplyOutcome> hrApplyLeave(std::shared_ptr<HrRepository> repository, HrEmployee employee,
                                              LeaveType type, QDateTime from, QDateTime to, bool halfDay,
                                              QString reason, QString schoolId, QString signedInUid);

// The leave list ("/dashboard/hr/leave"): filter by status, decide pending requests, apply leave on behalf
// of an HR employee.
class HrLeaveScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HrLeaveScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~HrLeaveScreen() override;

    // The requests shown, in list order.
    const std::vector<LeaveRequest> &shownRequests() const { return m_shown; }
    presentation::DataList *list() const { return m_list; }
    presentation::KitTableModel *model() const { return m_model; }
    // The status filter; none for "All".
    std::optional<LeaveRequestStatus> filter() const { return m_filter; }
    void setFilter(std::optional<LeaveRequestStatus> filter);
    QPushButton *chip(std::optional<LeaveRequestStatus> status) const;
    QPushButton *applyButton() const { return m_apply; }
    QPushButton *decisionButton(LeaveRequestStatus decision) const;

    void openApply();
    // Decides the request shown at `row` (approved, rejected or forwarded).
    void decide(int row, LeaveRequestStatus decision);
    QMenu *createRowMenu(int row, QWidget *parent);
    QDialog *openDialog() const;
    void refresh();

    // "Apr 5, 2025 → Apr 6, 2025 (2.0d) half-day".
    static QString datesText(const LeaveRequest &request);

private:
    void buildUi();
    void rebuild();
    void updateDecisionButtons();
    void showError(const QString &error);

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    std::optional<auth::AppUser> m_user;
    providers::AsyncValue<std::vector<LeaveRequest>> m_leaves = providers::AsyncValue<std::vector<LeaveRequest>>::loading();
    std::optional<LeaveRequestStatus> m_filter;
    std::vector<LeaveRequest> m_shown;

    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    std::vector<QPushButton *> m_chips;
    QPushButton *m_apply = nullptr;
    QPushButton *m_approve = nullptr;
    QPushButton *m_reject = nullptr;
    QPushButton *m_forward = nullptr;
};

} // namespace veltra::hr
