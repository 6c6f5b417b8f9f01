/*
 * Declares the sign-in widget: public handlers start the work, private coroutines carry out the
 * sign-in, Google sign-in and password reset, and other places are asked for through
 * navigateRequested(). Two provider subscriptions sit beside applyFormState() and applyNotice(),
 * and the chosen role is kept in m_role for the handlers and for selectedRole().
 */
#pragma once

#include "core/providers/provider_container.h"
#include "core/session/app_user.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace veltra::presentation {
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::auth {

class AuthPasswordField;

// The sign-in screen: role choice, e-mail, optional school code, password, remember-me, password reset,
// Google sign-in and the sign-up links. It never navigates after a sign-in: the router follows the new
// authentication state.
class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LoginScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~LoginScreen() override;

    static constexpr int kWideLayoutWidth = 700;
    // Both limits are in milliseconds: 25 seconds here, 45 seconds for Google.
    static constexpr int kSignInLimitMs = 25000;
    static constexpr int kGoogleLimitMs = 45000;

    void selectRole(LoginRole role);
    std::optional<LoginRole> selectedRole() const { return m_role; }
    void handleSignIn();
    void handleGoogleSignIn();
    void handleForgotPassword();

signals:
    void navigateRequested(const QString &location);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Arguments are taken by value because a coroutine may outlive its caller's variables;
    // references could dangle once it suspends.
    QCoro::Task<> signIn(QString email, QString password, LoginRole role, bool rememberMe,
                         std::optional<QString> schoolCode);
    QCoro::Task<> signInWithGoogle(std::optional<LoginRole> role);
    QCoro::Task<> sendReset(QString email);
    void applyFormState();
    void applyNotice();
    void showError(const QString &message, int milliseconds = 4000);

    // Held by reference and not owned, so the container must outlive this screen.
    providers::ProviderContainer &m_container;
    providers::ProviderSubscription m_formSubscription;
    providers::ProviderSubscription m_authSubscription;
    // Empty until a role is set. signInWithGoogle() accepts an empty role, while signIn() needs a
    // real one.
    std::optional<LoginRole> m_role;
    QWidget *m_brandingPane = nullptr;
    QWidget *m_narrowHeader = nullptr;
    QFrame *m_notice = nullptr;
    QLabel *m_noticeText = nullptr;
    QButtonGroup *m_roles = nullptr;
    presentation::VeltraTextField *m_email = nullptr;
    presentation::VeltraTextField *m_schoolCode = nullptr;
    AuthPasswordField *m_password = nullptr;
    QCheckBox *m_rememberMe = nullptr;
    QPushButton *m_forgot = nullptr;
    presentation::VeltraPrimaryButton *m_signIn = nullptr;
    QPushButton *m_google = nullptr;
};

} // namespace veltra::auth
