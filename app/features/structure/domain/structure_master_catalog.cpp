/*
 * Holds the built-in class, section and session lists and derives comparison keys, document ids
 * and sort ranks from hand-typed labels. Label rules start from normalizeLabel: slug and the two
 * rank methods call it, and the session and class ids are built from slug on top. Year rules turn
 * on one boundary, 1 April, so January to March belong to the session that began the year before.
 * Overloads without a date read the clock and pass the result on, which lets the dated ones be
 * called with a fixed day. The tables and patterns are function-local statics, built on first use
 * and only read afterwards.
 */
#include "features/structure/domain/structure_master_catalog.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace veltra::structure {

namespace {

QDate catalogToday()
{
    return Clock::instance().now().date();
}

// The leading four digits of the trimmed name, or none.
std::optional<int> catalogLeadingYear(const QString &name)
{
    static const QRegularExpression leading(QStringLiteral("^(\\d{4})"));
    const auto match = leading.match(name.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toInt();
}

// Keys must be written in normalised form (lower case, single blanks), because classSortRank looks
// them up with the output of normalizeLabel.
const QHash<QString, int> &catalogClassAliases()
{
    static const QHash<QString, int> aliases = [] {
        QHash<QString, int> table {
            {QStringLiteral("pre-nursery"), 0}, {QStringLiteral("pre nursery"), 0},
            {QStringLiteral("pre_nursery"), 0}, {QStringLiteral("kg"), 1},
            {QStringLiteral("kg-1"), 1},        {QStringLiteral("kg1"), 1},
            {QStringLiteral("kg-2"), 2},        {QStringLiteral("kg2"), 2},
        };
        const QStringList roman {"i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix", "x", "xi", "xii"};
        // The offset of 2 comes from Nursery, LKG and UKG taking positions 0 to 2: "v" is grade 5
        // and gets 7, the position of "Class 5" in defaultClasses. Changing the head of that list
        // means changing this offset and the one in classSortRank.
        for (int grade = 1; grade <= 12; ++grade) {
            table.insert(QStringLiteral("grade ") + QString::number(grade), grade + 2);
            table.insert(QStringLiteral("std ") + QString::number(grade), grade + 2);
            table.insert(roman[grade - 1], grade + 2);
        }
        return table;
    }();
    return aliases;
}

} // namespace

// The position in this list is the sort rank, so inserting or moving an entry shifts the ranks of
// those after it.
const QStringList &StructureMasterCatalog::defaultClasses()
{
    static const QStringList classes {"Nursery", "LKG",     "UKG",     "Class 1",  "Class 2",
                                      "Class 3", "Class 4", "Class 5", "Class 6",  "Class 7",
                                      "Class 8", "Class 9", "Class 10", "Class 11", "Class 12"};
    return classes;
}

const QStringList &StructureMasterCatalog::defaultSections()
{
    static const QStringList sections {"A", "B", "C", "D"};
    return sections;
}

const QStringList &StructureMasterCatalog::baseSessionNames()
{
    static const QStringList names {"2024-25", "2025-26", "2026-27"};
    return names;
}

QString StructureMasterCatalog::normalizeLabel(const QString &text)
{
    // Only case and white space are evened out: "  Class\t 5 " gives "class 5", while "class-5"
    // stays a different label.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    return text.trimmed().toLower().replace(spaces, QStringLiteral(" "));
}

QString StructureMasterCatalog::slug(const QString &text)
{
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    // One underscore per edge is enough, since the step before has already folded each run into
    // one: "Class 10 (A)" goes through "class_10_a_" to "class_10_a". A label without any a-z or
    // digit ends up empty.
    static const QRegularExpression edges(QStringLiteral("^_|_$"));
    return normalizeLabel(text).replace(others, QStringLiteral("_")).replace(edges, QString());
}

QString StructureMasterCatalog::formatSessionName(int startYear)
{
    // The end year is padded to two digits, so 2008 gives "2008-09".
    return QString::number(startYear) + QLatin1Char('-')
        + QStringLiteral("%1").arg((startYear + 1) % 100, 2, 10, QLatin1Char('0'));
}

QString StructureMasterCatalog::currentSessionName()
{
    return currentSessionName(catalogToday());
}

QString StructureMasterCatalog::currentSessionName(const QDate &today)
{
    // 31 March 2026 gives "2025-26", 1 April 2026 gives "2026-27".
    return formatSessionName(today.month() >= 4 ? today.year() : today.year() - 1);
}

QString StructureMasterCatalog::canonicalSessionName(const QString &name)
{
    // The digits after the separator are needed for a match but not used; the end is rebuilt from
    // the first year, which is why differing end years fall together.
    static const QRegularExpression session(QStringLiteral("(\\d{4})\\s*[-\u2013/]\\s*(\\d{2,4})"));
    const QString trimmed = name.trimmed();
    const auto match = session.match(trimmed);
    if (!match.hasMatch()) {
        return normalizeLabel(trimmed);
    }
    bool ok = false;
    const int year = match.captured(1).toInt(&ok);
    return formatSessionName(ok ? year : catalogToday().year());
}

QStringList StructureMasterCatalog::ensureSessionNames()
{
    return ensureSessionNames(catalogToday());
}

QStringList StructureMasterCatalog::ensureSessionNames(const QDate &today)
{
    const bool fromApril = today.month() >= 4;
    const int startYear = fromApril ? today.year() : today.year() - 1;
    // A copy, so the additions below leave the shared base list as it is. On 10 May 2026 "2026-27"
    // is already there and only "2027-28" is added; in February 2027 nothing is.
    QStringList names = baseSessionNames();
    const auto addOnce = [&names](const QString &name) {
        if (!names.contains(name)) {
            names << name;
        }
    };
    addOnce(formatSessionName(startYear));
    if (fromApril) {
        addOnce(formatSessionName(startYear + 1));
    }
    // Additions land at the end, so a session earlier than the base names needs this sort to come
    // first.
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return catalogLeadingYear(a).value_or(0) < catalogLeadingYear(b).value_or(0);
    });
    return names;
}

QDateTime StructureMasterCatalog::sessionStart(const QString &sessionName)
{
    // Only digits at the very start count here, unlike in canonicalSessionName, which finds the
    // year anywhere in the name.
    const int year = catalogLeadingYear(sessionName).value_or(catalogToday().year());
    return localDateTime(QDate(year, 4, 1), 0);
}

QDateTime StructureMasterCatalog::sessionEnd(const QString &sessionName)
{
    // Going through sessionStart keeps both ends on the same year, also when that year came from
    // the clock.
    const int year = sessionStart(sessionName).date().year() + 1;
    return localDateTime(QDate(year, 3, 31), 0);
}

namespace {
// Blank school ids share the part "default" and therefore the same document ids. Other ids keep
// their case and punctuation, as they are not slugged.
QString catalogSchoolPart(const QString &schoolId)
{
    const QString trimmed = schoolId.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("default") : trimmed;
}
} // namespace

QString StructureMasterCatalog::stableSessionDocId(const QString &schoolId, const QString &sessionName)
{
    // Canonical form first, then slug, so that spellings of one session meet in one id: school
    // "S1" with "2025/26" or "2025-2026" gives "ay_S1_2025_26".
    return QStringLiteral("ay_") + catalogSchoolPart(schoolId) + QLatin1Char('_')
        + slug(canonicalSessionName(sessionName));
}

QString StructureMasterCatalog::stableClassDocId(const QString &schoolId, const QString &classLabel)
{
    // Aliases are not resolved: "Class 5" ends in "class_5" and "Grade 5" in "grade_5", two ids
    // despite their equal rank.
    return QStringLiteral("cls_") + catalogSchoolPart(schoolId) + QLatin1Char('_') + slug(classLabel);
}

QString StructureMasterCatalog::stableSectionDocId(const QString &classId, const QString &sectionLetter)
{
    return QStringLiteral("sec_") + classId + QLatin1Char('_') + slug(sectionLetter);
}

int StructureMasterCatalog::classSortRank(const QString &className)
{
    const QString n = normalizeLabel(className);
    if (n.isEmpty()) {
        return 10000;
    }
    const QStringList &classes = defaultClasses();
    for (qsizetype i = 0; i < classes.size(); ++i) {
        if (normalizeLabel(classes[i]) == n) {
            return int(i);
        }
    }
    const auto alias = catalogClassAliases().constFind(n);
    if (alias != catalogClassAliases().constEnd()) {
        return *alias;
    }
    // Catches spellings that the alias table lacks. For "standard-05" the separator and the zero
    // are skipped, 5 is captured and the rank is 7. Numbers outside 1 to 12, such as "class 13",
    // fall through to the hash.
    static const QRegularExpression numbered(
        QStringLiteral("^(?:class|grade|std|standard)[\\s\\-_.]*0*(\\d{1,2})$"));
    const auto match = numbered.match(n);
    if (match.hasMatch()) {
        const int number = match.captured(1).toInt();
        if (number >= 1 && number <= 12) {
            return number + 2;
        }
    }
    // Gives 1000 to 1999, below the 10000 of an empty name. Different labels can share a rank, so
    // callers need a further tie-break.
    return 1000 + int(labelHash(n) % 1000U);
}

int StructureMasterCatalog::sectionSortRank(const QString &sectionName)
{
    const QString n = normalizeLabel(sectionName);
    const QStringList letters {"a", "b", "c", "d"};
    const qsizetype index = letters.indexOf(n);
    if (index >= 0) {
        return int(index);
    }
    // "E" is lower-cased to code 101 and gets 201. Only the first character counts, so "E1" and
    // "E2" tie.
    return n.isEmpty() ? 100 : 100 + int(n.at(0).unicode());
}

quint32 StructureMasterCatalog::labelHash(const QString &normalizedLabel)
{
    quint32 hash = 2166136261U;
    for (const char byte : normalizedLabel.toUtf8()) {
        // The cast to quint8 matters where char is signed: bytes from 0x80 up would otherwise be
        // sign-extended and change the hash between platforms. The multiplication wraps modulo
        // 2^32 by design of the unsigned type.
        hash ^= quint32(quint8(byte));
        hash *= 16777619U;
    }
    return hash;
}

} // namespace veltra::structure
