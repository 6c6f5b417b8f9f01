#pragma once

#include <QString>

#include <optional>

namespace veltra::auth {

// The validators of the sign-in and password forms; each answers the message to show, or nothing.
struct AuthInputValidators
{
    static QString trim(const std::optional<QString> &value);
    static std::optional<QString> email(const std::optional<QString> &value);
    // Not trimmed: a password of blanks passes here and is refused by the sign-in itself.
    static std::optional<QString> passwordRequired(const std::optional<QString> &value);
    static std::optional<QString> passwordMin8(const std::optional<QString> &value);
    static std::optional<QString> confirmPassword(const std::optional<QString> &value, const QString &password);
};

} // namespace veltra::auth
