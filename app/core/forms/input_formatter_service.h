#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;

namespace veltra::forms {

// One keystroke filter: the text as edited in, the text the field keeps out.
using TextInputFilter = std::function<QString(const QString &)>;

// The keystroke filters of numeric fields.
class InputFormatterService
{
public:
    InputFormatterService() = delete;

    // Digits only, then, when `maxLength` is given, at most that many characters.
    static std::vector<TextInputFilter> numeric(std::optional<int> maxLength = std::nullopt);
    // numeric with at most 10 characters.
    static std::vector<TextInputFilter> phone();

    // The text after every filter, in order.
    static QString apply(const std::vector<TextInputFilter> &filters, const QString &text);
    // Runs the filters on every edit of the field; the cursor stays where the kept text allows.
    static void install(QLineEdit *field, std::vector<TextInputFilter> filters);
};

} // namespace veltra::forms
