/*
 * Escapes text for HTML, replacing apostrophes last so their ampersands are not escaped again.
 */
#include "core/services/communication/html_text.h"

namespace veltra::communication {

QString htmlEscape(const QString &text)
{
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return escaped;
}

} // namespace veltra::communication
