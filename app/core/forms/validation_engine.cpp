#include "core/forms/validation_engine.h"

#include <QRegularExpression>

namespace veltra::forms {

namespace {

QString validationTrimmed(const ValidationEngine::Value &value)
{
    return value ? value->trimmed() : QString();
}

} // namespace

bool ValidationEngine::isDigits(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}

ValidationEngine::Message ValidationEngine::required(const Value &value, const QString &label)
{
    if (validationTrimmed(value).isEmpty()) {
        return label + QStringLiteral(" is required");
    }
    return std::nullopt;
}

ValidationEngine::Message ValidationEngine::numeric(const Value &value, const QString &label, bool required)
{
    const QString text = validationTrimmed(value);
    if (text.isEmpty()) {
        return required ? Message(label + QStringLiteral(" is required")) : std::nullopt;
    }
    if (!isDigits(text)) {
        return label + QStringLiteral(" must contain digits only (no letters or symbols)");
    }
    return std::nullopt;
}

ValidationEngine::Message ValidationEngine::optionalNumericId(const Value &value, const QString &label)
{
    return numeric(value, label, false);
}

ValidationEngine::Message ValidationEngine::requiredNumericId(const Value &value, const QString &label)
{
    return numeric(value, label, true);
}

ValidationEngine::Message ValidationEngine::exactDigits(const Value &value, int count, const QString &label)
{
    const QString text = validationTrimmed(value);
    if (text.isEmpty()) {
        return label + QStringLiteral(" is required");
    }
    if (!isDigits(text)) {
        return label + QStringLiteral(" must contain digits only (no letters or symbols)");
    }
    if (text.size() != count) {
        return label + QStringLiteral(" must be exactly ") + QString::number(count) + QStringLiteral(" digits");
    }
    return std::nullopt;
}

ValidationEngine::Message ValidationEngine::phone(const Value &value)
{
    return exactDigits(value, 10, QStringLiteral("Mobile number"));
}

ValidationEngine::Message ValidationEngine::pin(const Value &value)
{
    return exactDigits(value, 6, QStringLiteral("PIN code"));
}

ValidationEngine::Message ValidationEngine::aadhaar12(const Value &value)
{
    if (validationTrimmed(value).isEmpty()) {
        return std::nullopt;
    }
    return exactDigits(value, 12, QStringLiteral("Aadhaar"));
}

ValidationEngine::Message ValidationEngine::email(const Value &value, bool required)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^[a-zA-Z0-9.!#$%&*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
        "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)+$"));
    const QString text = validationTrimmed(value);
    if (text.isEmpty()) {
        return required ? Message(QStringLiteral("Email is required")) : std::nullopt;
    }
    if (!pattern.match(text).hasMatch()) {
        return QStringLiteral("Enter a valid email address");
    }
    return std::nullopt;
}

ValidationEngine::Message ValidationEngine::duplicate(const Value &value, const QString &label)
{
    if (validationTrimmed(value).isEmpty()) {
        return std::nullopt;
    }
    return label + QStringLiteral(" already exists");
}

} // namespace veltra::forms
