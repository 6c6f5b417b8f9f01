#pragma once

#include <QString>

#include <optional>

namespace veltra::forms {

// The validators of the record forms. Each takes the field's text (possibly absent), trims it and answers
// nothing when it is valid, else the message to show under the field. Digits are 0 to 9 only.
class ValidationEngine
{
public:
    using Message = std::optional<QString>;
    using Value = std::optional<QString>;

    ValidationEngine() = delete;

    // label + " is required" when absent or blank.
    static Message required(const Value &value, const QString &label);
    // Blank fails only when `required`; otherwise digits only.
    static Message numeric(const Value &value, const QString &label, bool required);
    static Message optionalNumericId(const Value &value, const QString &label);
    static Message requiredNumericId(const Value &value, const QString &label);
    // Present, digits only and exactly `count` digits, tested in that order.
    static Message exactDigits(const Value &value, int count, const QString &label);
    // 10 digits, "Mobile number".
    static Message phone(const Value &value);
    static Message mobile10(const Value &value) { return phone(value); }
    // 6 digits, "PIN code".
    static Message pin(const Value &value);
    static Message pincode6(const Value &value) { return pin(value); }
    // Blank is valid; otherwise 12 digits, "Aadhaar".
    static Message aadhaar12(const Value &value);
    // Blank fails only when `required`; otherwise the whole text must be an e-mail address.
    static Message email(const Value &value, bool required = false);
    // For a value the form found already taken: label + " already exists" unless blank.
    static Message duplicate(const Value &value, const QString &label);

    // Whether the whole text is one or more of the digits 0 to 9.
    static bool isDigits(const QString &text);
};

} // namespace veltra::forms
