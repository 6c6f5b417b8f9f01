#pragma once

#include "core/providers/state_notifier_provider.h"
#include "core/session/auth_repository.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltra::auth {

// The state of the sign-in form.
struct LoginFormState
{
    bool isLoading = false;
    std::optional<QString> loadingMessage;
    bool rememberMe = true;
    std::optional<QString> errorMessage;
    bool isSuccess = false;

    bool operator==(const LoginFormState &) const = default;
};

class LoginFormNotifier : public providers::StateNotifier<LoginFormState>
{
public:
    explicit LoginFormNotifier(std::shared_ptr<AuthRepository> repository);

    void setLoading(bool loading, std::optional<QString> message = std::nullopt);
    void clearError();
    void toggleRememberMe();
    // Nothing when the mail went out, else the message to show.
    QCoro::Task<std::optional<QString>> sendPasswordReset(QString email);

    static constexpr int kResetLimitMs = 20000;

private:
    std::shared_ptr<AuthRepository> m_repository;
};

// Made again for every visit of the sign-in screen (disposed when no screen watches it).
extern const providers::StateNotifierProvider<LoginFormNotifier, LoginFormState> loginFormProvider;

} // namespace veltra::auth
