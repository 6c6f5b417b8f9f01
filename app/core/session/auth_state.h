/*
 * Holds one of three sign-in cases in a single variant, so a signed-in user exists exactly when
 * the state is authenticated. States are built through the named factories, or by default
 * construction, and read through the `is...` checks, `userOrNull()` or `when()`. The last two and
 * `toString()` all find the user by the same variant lookup.
 */
#pragma once

#include "core/session/app_user.h"

#include <optional>
#include <variant>

namespace veltra::auth {

// Who is signed in: nothing decided yet (`initial`), a signed-in user, or nobody.
class AuthState
{
public:
    struct Initial
    {
        bool operator==(const Initial &) const = default;
    };
    struct Authenticated
    {
        AppUser user;
        bool operator==(const Authenticated &) const = default;
    };
    struct Unauthenticated
    {
        bool operator==(const Unauthenticated &) const = default;
    };

    // The variant default-constructs its first alternative, so a fresh state is `initial`. Moving
    // `Initial` from the front of the list would change that.
    AuthState() = default;
    static AuthState initial() { return AuthState(Initial {}); }
    static AuthState authenticated(AppUser user) { return AuthState(Authenticated {std::move(user)}); }
    static AuthState unauthenticated() { return AuthState(Unauthenticated {}); }

    bool isInitial() const { return std::holds_alternative<Initial>(m_value); }
    bool isAuthenticated() const { return std::holds_alternative<Authenticated>(m_value); }
    bool isUnauthenticated() const { return std::holds_alternative<Unauthenticated>(m_value); }

    // The user of an authenticated state, else nothing.
    const AppUser *userOrNull() const
    {
        // Points into this state's own variant: the result is valid only while this object lives
        // and is not assigned to. `user()` returns a copy for callers that need to keep it.
        const auto *authenticated = std::get_if<Authenticated>(&m_value);
        return authenticated ? &authenticated->user : nullptr;
    }
    std::optional<AppUser> user() const
    {
        const AppUser *u = userOrNull();
        return u ? std::optional<AppUser>(*u) : std::nullopt;
    }

    // Calls the handler of the state's case.
    template<typename OnInitial, typename OnAuthenticated, typename OnUnauthenticated>
    auto when(OnInitial &&onInitial, OnAuthenticated &&onAuthenticated,
              OnUnauthenticated &&onUnauthenticated) const
    {
        // The return type is deduced from all three branches, so the three handlers must return
        // the same type.
        if (const AppUser *u = userOrNull()) {
            return onAuthenticated(*u);
        }
        if (isInitial()) {
            return onInitial();
        }
        return onUnauthenticated();
    }

    QString toString() const
    {
        if (const AppUser *u = userOrNull()) {
            return QStringLiteral("AuthState.authenticated(user: ") + u->toString() + QLatin1Char(')');
        }
        return isInitial() ? QStringLiteral("AuthState.initial()")
                           : QStringLiteral("AuthState.unauthenticated()");
    }

    // States of different cases are unequal; two authenticated ones are equal only if their
    // `AppUser` values are.
    bool operator==(const AuthState &other) const = default;

private:
    explicit AuthState(std::variant<Initial, Authenticated, Unauthenticated> value)
        : m_value(std::move(value))
    {
    }

    std::variant<Initial, Authenticated, Unauthenticated> m_value;
};

} // namespace veltra::auth
