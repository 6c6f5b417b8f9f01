/*
 * Searches the mail files in reverse order of name and takes the code out of the first one
 * addressed to `email`.
 */
#include "support/mailed_code.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace veltra::test {

QString mailedCode(const QString &outbox, const QString &email)
{
    static const QRegularExpression digits(QStringLiteral("code is (\\d{6})"));
    const QDir folder(outbox);
    for (const QString &name : folder.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name | QDir::Reversed)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(file.readAll());
            // The line end is part of the match, so a longer address that begins with `email` does
            // not count.
            if (text.startsWith(QStringLiteral("To: ") + email + QLatin1Char('\n'))) {
                return digits.match(text).captured(1);
            }
        }
    }
    return {};
}

} // namespace veltra::test
