/*
 * Checks what was typed into the sign-in and password forms, one field at a time and without
 * keeping state. Each check tests for a missing or empty value first, so a field yields one
 * message at a time.
 */
#include "features/auth/presentation/auth_input_validators.h"

#include <QRegularExpression>

namespace veltra::auth {

QString AuthInputValidators::trim(const std::optional<QString> &value)
{
    return value.value_or(QString()).trimmed();
}

std::optional<QString> AuthInputValidators::email(const std::optional<QString> &value)
{
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    const QString text = trim(value);
    if (text.isEmpty()) {
        return QStringLiteral("Email address is required.");
    }
    if (!pattern.match(text).hasMatch()) {
        return QStringLiteral("Invalid email address.");
    }
    return std::nullopt;
}

std::optional<QString> AuthInputValidators::passwordRequired(const std::optional<QString> &value)
{
    if (!value || value->isEmpty()) {
        return QStringLiteral("Password is required.");
    }
    return std::nullopt;
}

std::optional<QString> AuthInputValidators::passwordMin8(const std::optional<QString> &value)
{
    if (!value || value->isEmpty()) {
        return QStringLiteral("Password is required.");
    }
    // Counts UTF-16 units of the untrimmed text, blanks included: 7 are refused, 8 pass.
    if (value->size() < 8) {
        return QStringLiteral("Password must contain at least 8 characters.");
    }
    return std::nullopt;
}

std::optional<QString> AuthInputValidators::confirmPassword(const std::optional<QString> &value,
                                                            const QString &password)
{
    if (!value || value->isEmpty()) {
        return QStringLiteral("Confirm password is required.");
    }
    if (*value != password) {
        return QStringLiteral("Passwords must match.");
    }
    return std::nullopt;
}

} // namespace veltra::auth
