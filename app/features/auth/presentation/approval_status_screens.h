#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;

namespace veltra::providers {
class ProviderContainer;
}

namespace veltra::presentation {
class VeltraPrimaryButton;
}

namespace veltra::auth {

// What a signed-in applicant sees while the account may not enter the dashboards. Both screens read the
// user of the authentication state; their one action, "Logout", signs out and then goes to "/login".
class ApprovalStatusScreen : public QWidget
{
    Q_OBJECT
public:
    // The logout action.
    void logout();
    bool isSigningOut() const { return m_signingOut; }

signals:
    void navigateRequested(const QString &location);

protected:
    ApprovalStatusScreen(providers::ProviderContainer &container, QWidget *parent);

    // The centred column (at most 480 wide) that the screens fill, and the logout button to end it with.
    QWidget *column() const { return m_column; }
    QVBoxLayout *columnLayout() const { return m_layout; }
    void addLogoutButton();
    providers::ProviderContainer &container() const { return m_container; }

private:
    QCoro::Task<> signOutThenLeave();

    providers::ProviderContainer &m_container;
    QWidget *m_column;
    QVBoxLayout *m_layout;
    presentation::VeltraPrimaryButton *m_logout = nullptr;
    bool m_signingOut = false;
};

// "/waiting-approval": the account waits for an administrator's approval.
class WaitingApprovalScreen : public ApprovalStatusScreen
{
    Q_OBJECT
public:
    explicit WaitingApprovalScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);

    // The label of an approval status as the screen shows it.
    static QString statusLabel(const QString &approvalStatus);
};

// "/rejected-approval": the registration was rejected, or an administrator asked for changes.
class RejectedApprovalScreen : public ApprovalStatusScreen
{
    Q_OBJECT
public:
    explicit RejectedApprovalScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
};

} // namespace veltra::auth
