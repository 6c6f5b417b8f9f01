#include "core/forms/input_formatter_service.h"

#include <QLineEdit>

namespace veltra::forms {

std::vector<TextInputFilter> InputFormatterService::numeric(std::optional<int> maxLength)
{
    std::vector<TextInputFilter> filters;
    filters.emplace_back([](const QString &text) {
        QString digits;
        digits.reserve(text.size());
        for (const QChar c : text) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                digits.append(c);
            }
        }
        return digits;
    });
    if (maxLength) {
        const int limit = *maxLength;
        filters.emplace_back([limit](const QString &text) { return text.left(limit); });
    }
    return filters;
}

std::vector<TextInputFilter> InputFormatterService::phone()
{
    return numeric(10);
}

QString InputFormatterService::apply(const std::vector<TextInputFilter> &filters, const QString &text)
{
    QString out = text;
    for (const auto &filter : filters) {
        out = filter(out);
    }
    return out;
}

void InputFormatterService::install(QLineEdit *field, std::vector<TextInputFilter> filters)
{
    QObject::connect(field, &QLineEdit::textEdited, field, [field, filters = std::move(filters)](const QString &text) {
        const QString kept = apply(filters, text);
        if (kept != text) {
            const int cursor = field->cursorPosition() - int(text.size() - kept.size());
            field->setText(kept);
            field->setCursorPosition(std::clamp(cursor, 0, int(kept.size())));
        }
    });
}

} // namespace veltra::forms
