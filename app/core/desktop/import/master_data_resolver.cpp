/*
 * Turns loosely written class and section texts into one canonical spelling, so that "Std. IX",
 * "9" and "ninth" become the same "Class 9". The two resolve methods sift out absent, blank and
 * "invalid" texts and hand the rest to the static normalisers. The class normaliser tries readings
 * of the whole text first and looks for a number inside the text only afterwards, so the order of
 * its steps decides the result. Between calls nothing is kept but constant tables and compiled
 * patterns.
 */
#include "core/desktop/import/master_data_resolver.h"

#include <QHash>
#include <QRegularExpression>

namespace veltra::desktop {

namespace {

// The keys are lower case and stop at twelve, so callers must lower the text before the lookup. A
// run of Roman letters outside the table, such as "xl", simply finds nothing and the later steps
// go on.
const QHash<QString, int> &resolverRomanTable()
{
    static const QHash<QString, int> table {
        {QStringLiteral("i"), 1},   {QStringLiteral("ii"), 2},  {QStringLiteral("iii"), 3},  {QStringLiteral("iv"), 4},
        {QStringLiteral("v"), 5},   {QStringLiteral("vi"), 6},  {QStringLiteral("vii"), 7},  {QStringLiteral("viii"), 8},
        {QStringLiteral("ix"), 9},  {QStringLiteral("x"), 10},  {QStringLiteral("xi"), 11},  {QStringLiteral("xii"), 12},
    };
    return table;
}

// Ordinals and cardinals share one table. The keys hold only the letters a to z, because the
// caller strips everything else before it looks a text up.
const QHash<QString, int> &resolverWordTable()
{
    static const QHash<QString, int> table {
        {QStringLiteral("first"), 1},   {QStringLiteral("second"), 2},   {QStringLiteral("third"), 3},
        {QStringLiteral("fourth"), 4},  {QStringLiteral("fifth"), 5},    {QStringLiteral("sixth"), 6},
        {QStringLiteral("seventh"), 7}, {QStringLiteral("eighth"), 8},   {QStringLiteral("ninth"), 9},
        {QStringLiteral("tenth"), 10},  {QStringLiteral("eleventh"), 11}, {QStringLiteral("twelfth"), 12},
        {QStringLiteral("one"), 1},     {QStringLiteral("two"), 2},      {QStringLiteral("three"), 3},
        {QStringLiteral("four"), 4},    {QStringLiteral("five"), 5},     {QStringLiteral("six"), 6},
        {QStringLiteral("seven"), 7},   {QStringLiteral("eight"), 8},    {QStringLiteral("nine"), 9},
        {QStringLiteral("ten"), 10},    {QStringLiteral("eleven"), 11},  {QStringLiteral("twelve"), 12},
    };
    return table;
}

QString resolverClassName(int number)
{
    return QStringLiteral("Class ") + QString::number(number);
}

} // namespace

QString MasterDataResolver::normalizeClass(const QString &text)
{
    // Takes off one leading word with an optional colon, dot or hyphen and the spaces around it:
    // "Std. IX" leaves "IX".
    static const QRegularExpression prefix(QStringLiteral("^(class|std|standard|grade|cls)\\s*[:.\\-]?\\s*"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression twoDigits(QStringLiteral("^\\d{1,2}$"));
    static const QRegularExpression romanOnly(QStringLiteral("^[ivxlcdm]+$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression notLetters(QStringLiteral("[^a-z]"));
    static const QRegularExpression romanWord(QStringLiteral("\\b([ivxlcdm]{1,5})\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression number(QStringLiteral("\\b(\\d{1,2})\\b"));

    QString u = text.simplified();
    u.remove(prefix);
    u = u.trimmed();

    if (twoDigits.match(u).hasMatch()) {
        const int n = u.toInt();
        // A number outside 1 to 12 is not refused here. "13" passes through the remaining steps
        // unmatched and comes back as "13".
        if (n >= 1 && n <= 12) {
            return resolverClassName(n);
        }
    }
    if (!u.contains(QLatin1Char('.')) && romanOnly.match(u).hasMatch()) {
        const auto it = resolverRomanTable().constFind(u.toLower());
        if (it != resolverRomanTable().cend()) {
            return resolverClassName(*it);
        }
    }
    const QString lower = u.toLower();
    {
        QString letters = lower;
        // Stray marks are ignored, so "(Five)" is found, while "Fifth A" becomes "fiftha" and is
        // not.
        letters.remove(notLetters);
        const auto it = resolverWordTable().constFind(letters);
        if (it != resolverWordTable().cend()) {
            return resolverClassName(*it);
        }
    }
    if (lower.contains(QLatin1String("nurs"))) {
        return QStringLiteral("Nursery");
    }
    if (lower == QLatin1String("lkg") || lower.contains(QLatin1String("l.k.g")) || lower.contains(QLatin1String("lower kg"))) {
        return QStringLiteral("LKG");
    }
    if (lower == QLatin1String("ukg") || lower.contains(QLatin1String("u.k.g")) || lower.contains(QLatin1String("upper kg"))) {
        return QStringLiteral("UKG");
    }
    // Must come before the scans below: "PP 2" would otherwise be read as "Class 2". The text
    // keeps the case it was written in.
    if (lower.startsWith(QLatin1String("pp")) || lower.contains(QLatin1String("pre primary"))) {
        return u;
    }
    // The first word that is a numeral from the table wins, so "V-A" gives "Class 5" from its "V".
    for (auto it = romanWord.globalMatch(u); it.hasNext();) {
        const auto found = resolverRomanTable().constFind(it.next().captured(1).toLower());
        if (found != resolverRomanTable().cend()) {
            return resolverClassName(*found);
        }
    }
    // Digits count only as a separate group of one or two: "5-A" gives "Class 5", while "2024"
    // offers no match.
    for (auto it = number.globalMatch(u); it.hasNext();) {
        const int n = it.next().captured(1).toInt();
        if (n >= 1 && n <= 12) {
            return resolverClassName(n);
        }
    }
    // Nothing was recognised, so the text is kept with each word capitalised: "play group" becomes
    // "Play Group".
    QStringList words = u.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &word : words) {
        word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

QString MasterDataResolver::normalizeSection(const QString &text)
{
    // The longer words are tried first, so that "Division A" loses "Division" and not only "Div".
    static const QRegularExpression prefix(QStringLiteral("^(section|division|sec|div)\\s*[:.\\-]?\\s*"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression letterDigits(QStringLiteral("^([A-Za-z])(\\d*)$"));
    static const QRegularExpression letterSeparatorDigits(QStringLiteral("^([A-Za-z])[ \\-_](\\d+)$"));

    QString u = text.simplified();
    u.remove(prefix);
    u = u.trimmed();
    auto match = letterDigits.match(u);
    // The second pattern accepts one space, hyphen or underscore between letter and digits, so
    // "b2", "b 2" and "b-2" all end as "B2".
    if (!match.hasMatch()) {
        match = letterSeparatorDigits.match(u);
    }
    if (match.hasMatch()) {
        return match.captured(1).toUpper() + match.captured(2);
    }
    // Named sections such as "rose" fit neither pattern and are only put in upper case.
    return u.toUpper();
}

std::optional<QString> MasterDataResolver::resolveClass(const std::optional<QString> &text) const
{
    // The text is trimmed before the comparison, so " Invalid " counts as no class too.
    if (!text || text->trimmed().isEmpty() || text->trimmed().compare(QLatin1String("invalid"), Qt::CaseInsensitive) == 0) {
        return std::nullopt;
    }
    return normalizeClass(text->trimmed());
}

std::optional<QString> MasterDataResolver::resolveSection(const std::optional<QString> &text) const
{
    if (!text || text->trimmed().isEmpty() || text->trimmed().compare(QLatin1String("invalid"), Qt::CaseInsensitive) == 0) {
        return std::nullopt;
    }
    return normalizeSection(text->trimmed());
}

} // namespace veltra::desktop
