/*
 * Holds the sign-in form's state and runs the password reset request. Each change copies the
 * current state, edits the copy and sets it as a whole, so listeners see complete states. The
 * reset marks the form as loading, waits for the use case under a time limit, and both stores the
 * outcome in the state and returns it to the caller.
 */
#include "features/auth/presentation/login_form_notifier.h"

#include "core/session/auth_use_cases.h"
#include "core/session/auth_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QPointer>

namespace veltra::auth {

LoginFormNotifier::LoginFormNotifier(std::shared_ptr<AuthRepository> repository)
    : StateNotifier(LoginFormState {})
    , m_repository(std::move(repository))
{
}

void LoginFormNotifier::setLoading(bool loading, std::optional<QString> message)
{
    LoginFormState next = state();
    next.isLoading = loading;
    // A message passed together with loading false is dropped, so no text outlives the loading
    // state.
    next.loadingMessage = loading ? std::move(message) : std::nullopt;
    setState(std::move(next));
}

void LoginFormNotifier::clearError()
{
    LoginFormState next = state();
    next.errorMessage.reset();
    setState(std::move(next));
}

void LoginFormNotifier::toggleRememberMe()
{
    LoginFormState next = state();
    next.rememberMe = !next.rememberMe;
    setState(std::move(next));
}

QCoro::Task<std::optional<QString>> LoginFormNotifier::sendPasswordReset(QString email)
{
    QPointer<LoginFormNotifier> self(this);
    {
        LoginFormState next = state();
        next.isLoading = true;
        next.loadingMessage = QStringLiteral("Sending Reset Request...");
        next.errorMessage.reset();
        setState(std::move(next));
    }
    // Reads the state again after the wait, so a "remember me" toggled meanwhile is kept. If the
    // notifier is gone the state is left alone, but the caller still gets its answer.
    const auto finish = [self](std::optional<QString> error, bool success) {
        if (!self) {
            return;
        }
        LoginFormState next = self->state();
        next.isLoading = false;
        next.loadingMessage.reset();
        next.errorMessage = error;
        if (success) {
            next.isSuccess = true;
        }
        self->setState(std::move(next));
    };
    try {
        ForgotPasswordUseCase useCase(m_repository);
        // Handed over as the result for a timeout, so lateness takes the same path as a refused
        // request.
        const Failure timedOut = ServerFailure(QStringLiteral("Request timed out. Please try again later."));
        auto result = co_await withTimeLimit<void>(useCase(email), std::chrono::milliseconds(kResetLimitMs),
                                                   timedOut, QStringLiteral("Auth"));
        if (!result) {
            const QString message = result.error().message();
            finish(message, false);
            co_return message;
        }
        finish(std::nullopt, true);
        co_return std::nullopt;
    } catch (...) {
        // Exceptions end as a message too, so the caller has one kind of failure to handle.
        const QString message = QStringLiteral("Could not send reset email. Please try again later.");
        finish(message, false);
        co_return message;
    }
}

const providers::StateNotifierProvider<LoginFormNotifier, LoginFormState> loginFormProvider
    = providers::StateNotifierProvider<LoginFormNotifier, LoginFormState>::autoDispose(
        QStringLiteral("loginFormProvider"), [](providers::Ref &ref) {
            return std::make_unique<LoginFormNotifier>(ref.watch(authRepositoryProvider));
        });

} // namespace veltra::auth
