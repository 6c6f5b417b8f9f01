/*
 * Breaks a text into a limited number of lines with QTextLayout and returns them as strings for
 * painting.
 */
#include "core/presentation/text_lines.h"

#include <QFontMetrics>
#include <QTextLayout>

namespace veltra::presentation {

QStringList wrappedLines(const QString &text, const QFont &font, int width, int lines)
{
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Without a usable width or line count the text comes back whole, as a single entry.
    if (width <= 0 || lines <= 0) {
        return {flat};
    }
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList result;
    layout.beginLayout();
    while (result.size() < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text, not just its own share, so that
        // elidedText() can see whether something is left over and end it in "…".
        if (result.size() == lines - 1) {
            const QString rest = flat.mid(line.textStart()).trimmed();
            result << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
        } else {
            result << flat.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    return result;
}

} // namespace veltra::presentation
