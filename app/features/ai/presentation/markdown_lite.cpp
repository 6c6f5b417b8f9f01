/*
 * Turns a chat text into rich text in one pass: a single regular expression cuts it into spans,
 * plain runs and line breaks, and each token is rewritten according to its delimiters and
 * appended.
 */
#include "features/ai/presentation/markdown_lite.h"

#include <QRegularExpression>

namespace veltra::ai {

QString MarkdownLite::toHtml(const QString &text)
{
    // Plain runs stop at a star, backquote or newline so that the next span or break can start
    // there: "a **b** c" gives "a ", "**b**" and " c".
    static const QRegularExpression tokens(QStringLiteral("(\\*\\*[^*]+\\*\\*|\\*[^*]+\\*|`[^`]+`|[^*\\n`]+|\\n)"));
    QString html;
    html.reserve(text.size() + 32);
    auto it = tokens.globalMatch(text);
    while (it.hasNext()) {
        const QString token = it.next().captured(1);
        if (token == QLatin1String("\n")) {
            // Tested before italic, since a bold token also starts and ends with a single star;
            // "**ab**" has size 6, so mid(2, 2) leaves "ab".
            html += QStringLiteral("<br>");
        } else if (token.size() >= 4 && token.startsWith(QLatin1String("**")) && token.endsWith(QLatin1String("**"))) {
            html += QStringLiteral("<b>") + token.mid(2, token.size() - 4).toHtmlEscaped() + QStringLiteral("</b>");
        } else if (token.size() >= 2 && token.startsWith(u'*') && token.endsWith(u'*')) {
            html += QStringLiteral("<i>") + token.mid(1, token.size() - 2).toHtmlEscaped() + QStringLiteral("</i>");
        } else if (token.size() >= 2 && token.startsWith(u'`') && token.endsWith(u'`')) {
            html += QStringLiteral("<span style=\"font-family:monospace; background-color:rgba(0,0,0,31)\">")
                + token.mid(1, token.size() - 2).toHtmlEscaped() + QStringLiteral("</span>");
        } else {
            html += token.toHtmlEscaped();
        }
    }
    // Runs of spaces stay as written.
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + html + QStringLiteral("</span>");
}

} // namespace veltra::ai
