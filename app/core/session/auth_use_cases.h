/*
 * Wraps the repository's sign-in, sign-out and password-reset calls in small callable objects, one
 * action each. They keep no state besides a shared repository, so several can work on the same
 * one, and a caller awaits the returned task for the outcome.
 */
#pragma once

#include "core/session/auth_repository.h"

#include <memory>

namespace veltra::auth {

// E-mail sign-in: both texts trimmed; an empty one fails without asking the identity service.
class SignInUseCase
{
public:
    // The repository must not be null: the call operator uses it without a check.
    explicit SignInUseCase(std::shared_ptr<AuthRepository> repository)
        : m_repository(std::move(repository))
    {
    }
    // The texts are taken by value because a coroutine can outlive the caller's variables.
    QCoro::Task<Result<AppUser>> operator()(QString email, QString password) const;

private:
    std::shared_ptr<AuthRepository> m_repository;
};

class SignInWithGoogleUseCase
{
public:
    explicit SignInWithGoogleUseCase(std::shared_ptr<AuthRepository> repository)
        : m_repository(std::move(repository))
    {
    }
    QCoro::Task<Result<AppUser>> operator()() const;

private:
    std::shared_ptr<AuthRepository> m_repository;
};

// Takes no input, so there is nothing to check and the repository's result is the whole answer.
class SignOutUseCase
{
public:
    explicit SignOutUseCase(std::shared_ptr<AuthRepository> repository)
        : m_repository(std::move(repository))
    {
    }
    QCoro::Task<Result<void>> operator()() const;

private:
    std::shared_ptr<AuthRepository> m_repository;
};

// A password-reset mail for a trimmed, well-formed e-mail.
class ForgotPasswordUseCase
{
public:
    explicit ForgotPasswordUseCase(std::shared_ptr<AuthRepository> repository)
        : m_repository(std::move(repository))
    {
    }
    QCoro::Task<Result<void>> operator()(QString email) const;

private:
    std::shared_ptr<AuthRepository> m_repository;
};

} // namespace veltra::auth
