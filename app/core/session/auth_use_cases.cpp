/*
 * Runs each sign-in action as a coroutine that checks its input, then hands over to the repository
 * and passes its result back unchanged. Input that fails a check ends the call with a failure
 * before the repository is reached.
 */
#include "core/session/auth_use_cases.h"

#include <QRegularExpression>

namespace veltra::auth {

QCoro::Task<Result<AppUser>> SignInUseCase::operator()(QString email, QString password) const
{
    // The copy lives in the coroutine frame, so the repository outlives the wait even if this use
    // case is destroyed meanwhile.
    const auto repository = m_repository;
    const QString trimmedEmail = email.trimmed();
    const QString trimmedPassword = password.trimmed();
    if (trimmedEmail.isEmpty() || trimmedPassword.isEmpty()) {
        co_return fail(InvalidCredentialsFailure());
    }
    co_return co_await repository->signInWithEmailAndPassword(trimmedEmail, trimmedPassword);
}

QCoro::Task<Result<AppUser>> SignInWithGoogleUseCase::operator()() const
{
    const auto repository = m_repository;
    co_return co_await repository->signInWithGoogle();
}

QCoro::Task<Result<void>> SignOutUseCase::operator()() const
{
    const auto repository = m_repository;
    co_return co_await repository->signOut();
}

QCoro::Task<Result<void>> ForgotPasswordUseCase::operator()(QString email) const
{
    const auto repository = m_repository;
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty()) {
        co_return fail(
            ServerFailure(QStringLiteral("Enter your email address first, then tap Forgot Password.")));
    }
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    if (!pattern.match(trimmed).hasMatch()) {
        co_return fail(ServerFailure(QStringLiteral("Invalid email address.")));
    }
    co_return co_await repository->sendPasswordResetEmail(trimmed);
}

} // namespace veltra::auth
