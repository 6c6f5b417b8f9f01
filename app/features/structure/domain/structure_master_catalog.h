#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The default school structure (fifteen classes from nursery to class 12, sections A to D, sessions from
// 1 April to 31 March) and the pure rules on labels, session names, stable document ids and sort ranks.
// "Today" comes from the process clock unless a date is given.
namespace veltra::structure {

class StructureMasterCatalog
{
public:
    StructureMasterCatalog() = delete;

    // "Nursery", "LKG", "UKG", "Class 1" ... "Class 12"; a class's catalog index is its position.
    static const QStringList &defaultClasses();
    // "A" to "D".
    static const QStringList &defaultSections();
    // "2024-25", "2025-26", "2026-27".
    static const QStringList &baseSessionNames();

    // Trimmed, lower-cased, every run of white space one blank.
    static QString normalizeLabel(const QString &text);
    // normalizeLabel, then every run of characters other than a-z and 0-9 becomes "_", then one leading
    // and one trailing "_" are dropped.
    static QString slug(const QString &text);

    // 2025 gives "2025-26", 2099 gives "2099-00".
    static QString formatSessionName(int startYear);
    // The session of today: from April this year's, in January to March last year's.
    static QString currentSessionName();
    static QString currentSessionName(const QDate &today);
    // "2025-2026", "2025 – 26", "2025/26" and "Session 2025-27" all give "2025-26" (the first four-digit
    // year followed by a separator and two to four digits); any other name gives its normalised label.
    static QString canonicalSessionName(const QString &name);
    // The sessions the seeder makes sure of: the base names, the session of today and, from April, the
    // next one, by start year.
    static QStringList ensureSessionNames();
    static QStringList ensureSessionNames(const QDate &today);

    // 1 April, local midnight, of the four digits at the start of the trimmed name (this year's when the
    // name does not start with four digits).
    static QDateTime sessionStart(const QString &sessionName);
    // 31 March, local midnight, of the year after sessionStart.
    static QDateTime sessionEnd(const QString &sessionName);

    // "ay_" + school id (trimmed, "default" when empty) + "_" + slug of the canonical session name.
    static QString stableSessionDocId(const QString &schoolId, const QString &sessionName);
    // "cls_" + school id (trimmed, "default" when empty) + "_" + slug of the label.
    static QString stableClassDocId(const QString &schoolId, const QString &classLabel);
    // "sec_" + class id + "_" + slug of the section letter.
    static QString stableSectionDocId(const QString &classId, const QString &sectionLetter);

    // Catalog index for a default class or a known alias (Grade 5, Std 5, V, standard-05 ...); 10000 for
    // an empty name; 1000 + labelHash % 1000 for anything unrecognised, so those sort after the rest.
    static int classSortRank(const QString &className);
    // 0 to 3 for A to D; 100 + the code of the first character otherwise.
    static int sectionSortRank(const QString &sectionName);

    // The stable hash behind the rank of unrecognised class names: 32-bit FNV-1a over the UTF-8 bytes of
    // the normalised label (offset basis 2166136261, prime 16777619). The same on every machine and run.
    static quint32 labelHash(const QString &normalizedLabel);
};

} // namespace veltra::structure
