/*
 * Pins the rules that turn free-form session, class and section labels into canonical names,
 * document ids and sort ranks, and then the list clean-up built on them. The catalog tests pass
 * plain text or dates to static functions and compare fixed results. The normalizer tests build
 * small records with the helper functions, run them through duplicate removal and sorting, and
 * reduce the outcome to a list of ids. That one list shows both which records survived and in what
 * order, so a changed rank or name rule can break expectations in either group.
 */
#include "features/structure/domain/structure_master_catalog.h"
#include "features/structure/domain/structure_master_normalizer.h"

#include <gtest/gtest.h>

namespace veltra::structure {
namespace {

using Catalog = StructureMasterCatalog;
using Normalizer = StructureMasterNormalizer;

TEST(StructureCatalogTest, SessionNames)
{
    // The second half is the following year cut to two digits, zero included: 2099 gives 00 and
    // 2008 gives 09.
    EXPECT_EQ(Catalog::formatSessionName(2025), QStringLiteral("2025-26"));
    EXPECT_EQ(Catalog::formatSessionName(2099), QStringLiteral("2099-00"));
    EXPECT_EQ(Catalog::formatSessionName(2008), QStringLiteral("2008-09"));

    // A label with two year parts is rebuilt from the first, so "Session 2025-27" still becomes
    // 2025-26. A lone "2025" is left as it is, and text without a year is trimmed, lowercased and
    // has its inner blanks collapsed. The inputs are UTF-16 because Latin-1 cannot hold the en
    // dash.
    const struct
    {
        const char16_t *in;
        const char *out;
    } canonical[] = {
        {u"2025-2026", "2025-26"}, {u"2025 \u2013 26", "2025-26"}, {u"2025/26", "2025-26"},
        {u"Session 2025-27", "2025-26"}, {u"2024-2025", "2024-25"}, {u"  Term   I ", "term i"},
        {u"Summer Term", "summer term"}, {u"2025", "2025"},
    };
    for (const auto &c : canonical) {
        EXPECT_EQ(Catalog::canonicalSessionName(QString::fromUtf16(c.in)), QString::fromLatin1(c.out))
            << QString::fromUtf16(c.in).toStdString();
    }

    // A session turns over on 1 April, so 31 March 2027 still belongs to the one begun in 2026.
    EXPECT_EQ(Catalog::currentSessionName(QDate(2027, 4, 1)), QStringLiteral("2027-28"));
    EXPECT_EQ(Catalog::currentSessionName(QDate(2027, 3, 31)), QStringLiteral("2026-27"));
    // The sessions 2024-25 to 2026-27 appear in all three results, even for January 2024, when
    // they still lie ahead. The session of the given day is in each result too. The May date also
    // brings in the session after its own, while the February date does not. The order is oldest
    // first.
    EXPECT_EQ(Catalog::ensureSessionNames(QDate(2027, 5, 15)),
              QStringList({"2024-25", "2025-26", "2026-27", "2027-28", "2028-29"}));
    EXPECT_EQ(Catalog::ensureSessionNames(QDate(2027, 2, 15)), QStringList({"2024-25", "2025-26", "2026-27"}));
    EXPECT_EQ(Catalog::ensureSessionNames(QDate(2024, 1, 10)), QStringList({"2023-24", "2024-25", "2025-26", "2026-27"}));
}

TEST(StructureCatalogTest, SessionBoundsAreLocalMidnights)
{
    // The end is the midnight that opens 31 March, so most of that last day lies after it. Code
    // asking whether a session still runs has to compare dates, not instants.
    EXPECT_EQ(Catalog::sessionStart(QStringLiteral("2025-26")), QDateTime(QDate(2025, 4, 1), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(Catalog::sessionEnd(QStringLiteral(" 2025-26")), QDateTime(QDate(2026, 3, 31), QTime(0, 0), Qt::LocalTime));
    // The four digits must lead the name; otherwise the year of today.
    const int thisYear = QDate::currentDate().year();
    // This is the calendar year, not the session year: run in February 2027, it expects 1 April
    // 2027.
    EXPECT_EQ(Catalog::sessionStart(QStringLiteral("AY 2025-26")).date(), QDate(thisYear, 4, 1));
}

TEST(StructureCatalogTest, StableIds)
{
    // Ids derive from the school and the canonical name, so "2025 / 2026" and "2025-26" share one
    // suffix. A section id contains its class id, which keeps section A of two classes apart.
    EXPECT_EQ(Catalog::stableSessionDocId(QStringLiteral("s1"), QStringLiteral("2025-26")), QStringLiteral("ay_s1_2025_26"));
    EXPECT_EQ(Catalog::stableSessionDocId(QStringLiteral(" s9 "), QStringLiteral("2025 / 2026")), QStringLiteral("ay_s9_2025_26"));
    EXPECT_EQ(Catalog::stableClassDocId(QStringLiteral("s1"), QStringLiteral("Class 1")), QStringLiteral("cls_s1_class_1"));
    EXPECT_EQ(Catalog::stableClassDocId(QString(), QStringLiteral("Class 10")), QStringLiteral("cls_default_class_10"));
    EXPECT_EQ(Catalog::stableSectionDocId(QStringLiteral("cls_s1_class_1"), QStringLiteral("A")),
              QStringLiteral("sec_cls_s1_class_1_a"));
    // Runs of other characters become one underscore, and none is left at either end.
    EXPECT_EQ(Catalog::slug(QStringLiteral("  --Pre  Nursery!! ")), QStringLiteral("pre_nursery"));
}

TEST(StructureCatalogTest, ClassAndSectionRanks)
{
    // Numbered classes rank at their number plus 2, after Nursery 0, LKG 1 and UKG 2: Class 12
    // gives 14. Grade, Std, standard, Roman numerals and leading zeros lead to the same rank as
    // the plain class. A blank name gets 10000 and so sorts behind everything else here.
    const struct
    {
        const char *name;
        int rank;
    } ranks[] = {
        {"Nursery", 0}, {"LKG", 1}, {"lkg", 1}, {"UKG", 2}, {"Class 1", 3}, {"class   12", 14},
        {"Grade 5", 7}, {"Class 5", 7}, {"Std 5", 7}, {"V", 7}, {"xii", 14}, {"standard-07", 9},
        {"Class 07", 9}, {"grade_3", 5}, {"pre nursery", 0}, {"KG-2", 2}, {"", 10000}, {"   ", 10000},
    };
    for (const auto &c : ranks) {
        EXPECT_EQ(Catalog::classSortRank(QString::fromLatin1(c.name)), c.rank) << c.name;
    }
    // Numbered classes run from 1 to 12. Labels outside the known set land from 1000 to 1999,
    // behind the known classes but ahead of blank names.
    for (const char *unknown : {"L K G", "Class 13", "Class 0", "Toddlers"}) {
        const int rank = Catalog::classSortRank(QString::fromLatin1(unknown));
        EXPECT_GE(rank, 1000) << unknown;
        EXPECT_LT(rank, 2000) << unknown;
    }
    // The documented FNV-1a hash: fixed values, the same on every machine.
    EXPECT_EQ(Catalog::labelHash(QString()), 2166136261U);
    // Empty input returns the start value untouched, so a real letter is needed to exercise the
    // hashing step.
    EXPECT_EQ(Catalog::labelHash(QStringLiteral("a")), 0xe40c292cU);
    // The label is lowercased before hashing. With only 1000 slots, two unknown labels can share a
    // rank, so sorting needs further keys.
    EXPECT_EQ(Catalog::classSortRank(QStringLiteral("Toddlers")),
              1000 + int(Catalog::labelHash(QStringLiteral("toddlers")) % 1000U));

    // A to D take 0 to 3. Later letters sit 197 above their place in the alphabet: E is 4 and
    // gives 201, Z is 25 and gives 222.
    EXPECT_EQ(Catalog::sectionSortRank(QStringLiteral(" a")), 0);
    EXPECT_EQ(Catalog::sectionSortRank(QStringLiteral("D")), 3);
    EXPECT_EQ(Catalog::sectionSortRank(QStringLiteral("e")), 201);
    EXPECT_EQ(Catalog::sectionSortRank(QStringLiteral("Z")), 222);
}

AcademicYear structureYear(const char *id, const char *name, int startYear, bool active = true)
{
    return AcademicYear {QString::fromLatin1(id), QStringLiteral("S1"), QString::fromLatin1(name),
                         QDateTime(QDate(startYear, 4, 1), QTime(0, 0)), QDateTime(QDate(startYear + 1, 3, 31), QTime(0, 0)),
                         active};
}

ClassEntity structureClass(const char *id, const char *name, int order = 0, bool active = true)
{
    return ClassEntity {QString::fromLatin1(id), QStringLiteral("S1"), QStringLiteral("y"), QString::fromLatin1(name),
                        order, active};
}

Section structureSection(const char *id, const char *classId, const char *name, bool active = true)
{
    return Section {QString::fromLatin1(id), QString::fromLatin1(classId), QString::fromLatin1(name), active};
}

QStringList structureIds(const auto &records)
{
    QStringList ids;
    for (const auto &record : records) {
        ids << record.id;
    }
    return ids;
}

TEST(StructureCatalogTest, UniqueSessionsKeepLowestIdNewestFirst)
{
    // Records a and b share the canonical name 2025-26, and a stays for its lower id although it
    // is listed second. Record d is inactive and e has a blank name, so both drop out.
    const std::vector<AcademicYear> years {
        structureYear("b", "2025-26", 2025), structureYear("a", "2025-2026", 2025),
        structureYear("c", "2026-27", 2026), structureYear("d", "2027-28", 2027, false),
        structureYear("e", "  ", 2028),      structureYear("f", "Summer", 2026),
    };
    EXPECT_EQ(structureIds(Normalizer::uniqueSessions(years)), QStringList({"f", "c", "a"}));
    const auto items = Normalizer::sessionDropdownItems({structureYear("x", " 2025-26 ", 2025)});
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0], StructureDropdownItem(QStringLiteral("x"), QStringLiteral("2025-26")));
}

TEST(StructureCatalogTest, UniqueClassesInCatalogOrder)
{
    // Records k and j differ only in case and spacing, so j stays for its lower id. The inactive i
    // and the nameless e drop out. The rest follow their ranks: f 0, g 1, j 3, c 7, h 12, and d at
    // 1000 or more.
    const std::vector<ClassEntity> classes {
        structureClass("k", "class  1"), structureClass("j", "Class 1"), structureClass("i", "Class 2", 0, false),
        structureClass("h", "Class 10"), structureClass("g", "LKG"),    structureClass("f", "Nursery"),
        structureClass("e", ""),         structureClass("d", "Zebra"),   structureClass("c", "Grade 5"),
    };
    EXPECT_EQ(structureIds(Normalizer::uniqueClasses(classes)), QStringList({"f", "g", "j", "c", "h", "d"}));
    // Same rank: display order decides, then name.
    const std::vector<ClassEntity> tied {structureClass("1", "V", 9), structureClass("2", "Class 5", 2),
                                         structureClass("3", "Grade 5", 0)};
    // Equal rank does not make duplicates: three differently written names for class 5 survive.
    // The display order of 0 does not sort first but lands between 2 and 9.
    EXPECT_EQ(structureIds(Normalizer::uniqueClasses(tied)), QStringList({"2", "3", "1"}));
}

TEST(StructureCatalogTest, UniqueSectionsPerClass)
{
    // Duplicates are judged within one class: " b" replaces "B" in c1 through its lower id, while
    // the A of c2 does not clash with the "a" of c1. A missing class id, a blank name or an
    // inactive flag removes a section.
    const std::vector<Section> sections {
        structureSection("5", "c1", "B"),  structureSection("4", "c1", "a"),  structureSection("3", "c1", "Z"),
        structureSection("2", "c1", " b"), structureSection("1", "c2", "A"),  structureSection("6", "", "A"),
        structureSection("7", "c1", "C", false), structureSection("8", "c2", " "),
    };
    EXPECT_EQ(structureIds(Normalizer::uniqueSections(sections)), QStringList({"4", "2", "3", "1"}));
    EXPECT_EQ(structureIds(Normalizer::uniqueSections(sections, QStringLiteral("c2"))), QStringList({"1"}));
    // The label keeps the stored case, although comparing and ranking ignore it.
    EXPECT_EQ(Normalizer::sectionDropdownItems(sections, QStringLiteral("c1")).front().second, QStringLiteral("a"));
}

} // namespace
} // namespace veltra::structure
