/*
 * Checks how structure records are read from stored JSON and written back, and how the current
 * session is picked from a list. Years, classes and sections go through lenient readers that
 * accept older keys and value forms and fall back to defaults. Schools and subjects go through
 * strict readers that return an error for the whole record. The round trip then ties readers and
 * writers together: what a document function writes must come back as an equal record once its id
 * is restored.
 */
#include "features/structure/data/structure_dtos.h"

#include "veltra/platform/cloud_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::structure {
namespace {

// The value a year's date takes when it cannot be read.
QDateTime utcEpoch()
{
    return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
}

struct YearCase
{
    const char *json;
    const char *name;
    bool active;
};

TEST(StructureRecordsTest, AcademicYearReaderTriesOlderKeysInOrder)
{
    // The first key with a non-null value wins, so "name":null falls through to sessionName, while
    // an "active" of "no" beats an isActive of true. Flags may be text in either case, such as
    // "no", "0" or "YES". A numeric name becomes text, a missing name becomes empty, and a missing
    // flag counts as active.
    const YearCase cases[] = {
        {R"({"id":"y1","sessionName":"2025-26","isCurrent":false})", "2025-26", false},
        {R"({"id":"y1","title":"2024-25"})", "2024-25", true},
        {R"({"id":"y1","name":"A","sessionName":"B","active":"no","isActive":true})", "A", false},
        {R"({"id":"y1","name":null,"sessionName":"B","active":null,"isActive":"0"})", "B", false},
        {R"({"id":"y1","name":2025,"isActive":"YES"})", "2025", true},
        {R"({"id":"y1"})", "", true},
    };
    for (const auto &c : cases) {
        const AcademicYear year = AcademicYearDto::fromJson(Json::parse(c.json)).toDomain();
        EXPECT_EQ(year.name, QString::fromLatin1(c.name)) << c.json;
        EXPECT_EQ(year.active, c.active) << c.json;
    }
}

TEST(StructureRecordsTest, AcademicYearDatesFromEveryStoredForm)
{
    const QDateTime april = QDateTime(QDate(2025, 4, 1), QTime(0, 0), Qt::UTC);
    const qint64 seconds = april.toSecsSinceEpoch();
    Json stamped = Json::object();
    // The start uses the store's own timestamp form. The end uses the older key "end" and a number
    // of milliseconds.
    stamped["startDate"] = platform::cloud::timestampValue(Timestamp::fromDateTime(april));
    stamped["end"] = seconds * 1000;
    EXPECT_EQ(AcademicYearDto::fromJson(stamped).startDate, april);
    EXPECT_EQ(AcademicYearDto::fromJson(stamped).endDate, april);

    // The bare number here is in seconds, while the one above was in milliseconds, so the reader
    // has to tell them apart by size. Taken as milliseconds, 1743465600 would fall in January 1970
    // instead of on 1 April 2025.
    const char *forms[] = {
        R"({"start":"2025-04-01T00:00:00Z"})",
        R"({"startDate":1743465600})",
        R"({"startDate":{"_seconds":1743465600,"_nanoseconds":0}})",
    };
    for (const char *form : forms) {
        EXPECT_EQ(AcademicYearDto::fromJson(Json::parse(form)).startDate, april) << form;
    }
    // No dates, or unreadable ones: the epoch.
    const AcademicYear none = AcademicYearDto::fromJson(Json::parse(R"({"startDate":"someday","endDate":true})"));
    // Unreadable dates do not make the reader fail. A year dated at the epoch may therefore simply
    // have no usable date.
    EXPECT_EQ(none.startDate, utcEpoch());
    EXPECT_EQ(none.endDate, utcEpoch());
}

TEST(StructureRecordsTest, ClassAndSectionReadersAcceptOlderShapes)
{
    // Older class records use className, order and academicSessionId, and may hold the order as
    // text.
    const ClassEntity older = ClassDto::fromJson(Json::parse(
        R"({"id":"c1","className":"Class 3","order":"7","academicSessionId":"y1","isActive":false})"));
    EXPECT_EQ(older.name, QStringLiteral("Class 3"));
    EXPECT_EQ(older.displayOrder, 7);
    EXPECT_EQ(older.academicYearId, QStringLiteral("y1"));
    EXPECT_FALSE(older.active);

    // An order that is not a number becomes 0, a fraction is cut off (4.9 gives 4), and padded
    // digits are accepted. When both are present, displayOrder goes before order and name before
    // className. With no flag in the record, the class is active.
    const struct
    {
        const char *json;
        int order;
        const char *name;
    } orders[] = {
        {R"({"order":"seven","grade":"G"})", 0, "G"},
        {R"({"sortOrder":4.9,"class":"K"})", 4, "K"},
        {R"({"displayOrder":2,"order":9,"name":"N","className":"X"})", 2, "N"},
        {R"({"yearId":"y","displayOrder":" 12 "})", 12, ""},
    };
    for (const auto &c : orders) {
        const ClassEntity entity = ClassDto::fromJson(Json::parse(c.json));
        EXPECT_EQ(entity.displayOrder, c.order) << c.json;
        EXPECT_EQ(entity.name, QString::fromLatin1(c.name)) << c.json;
        EXPECT_TRUE(entity.active) << c.json;
    }

    const Section older2 = SectionDto::fromJson(Json::parse(R"({"id":"s1","class_id":"c1","section":"A"})"));
    const Section current = SectionDto::fromJson(Json::parse(R"({"id":"s1","classId":"c1","name":"A"})"));
    // Comparing whole records shows that the older keys leave no trace in the result.
    EXPECT_EQ(older2, current);
    EXPECT_EQ(SectionDto::fromJson(Json::parse(R"({"gradeId":"g","sectionName":"B"})")).classId, QStringLiteral("g"));
}

TEST(StructureRecordsTest, StrictReadersFailOnMissingOrMistypedFields)
{
    // A complete record without the two fields that may be missing: the logo then stays empty and
    // the school counts as active.
    const char *school
        = R"({"id":"S1","schoolCode":"AB01","schoolName":"Hill","board":"CBSE","address":"1 Road","city":"Pune",
             "state":"MH","country":"India","pincode":"411001","phone":"9999999999","email":"a@b.in",
             "principalName":"P"})";
    auto read = SchoolDto::fromJson(Json::parse(school));
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->logoUrl.has_value());
    EXPECT_TRUE(read->active);

    // Optional does not mean loosely typed: a logo may be absent, but a number in its place fails
    // the whole record.
    Json numericLogo = Json::parse(school);
    numericLogo["logoUrl"] = 5;
    EXPECT_FALSE(SchoolDto::fromJson(numericLogo).has_value());
    // Only one field is removed from a valid record, so the error has to name exactly that one.
    Json noCity = Json::parse(school);
    noCity.erase("city");
    ASSERT_FALSE(SchoolDto::fromJson(noCity).has_value());
    EXPECT_EQ(SchoolDto::fromJson(noCity).error().message(), QStringLiteral("School: field \"city\" must be text"));

    // The order must be a number, but a fraction is still cut off: 2.7 gives 2. Missing flags read
    // as not optional and active.
    const char *subject = R"({"id":"m","schoolId":"S1","name":"Maths","code":"M1","displayOrder":2.7})";
    auto maths = SubjectDto::fromJson(Json::parse(subject));
    ASSERT_TRUE(maths.has_value());
    EXPECT_EQ(maths->displayOrder, 2);
    EXPECT_FALSE(maths->optional);
    EXPECT_TRUE(maths->active);
    // One break at a time: no code, the order as text, no name, and a flag as text. The class
    // reader above accepts an order of "7" and an isActive of "0" in a year record is fine too, so
    // leniency must not be carried over to subjects.
    for (const char *broken : {R"({"id":"m","schoolId":"S1","name":"Maths","displayOrder":1})",
                               R"({"id":"m","schoolId":"S1","name":"Maths","code":"M1","displayOrder":"1"})",
                               R"({"id":"m","schoolId":"S1","code":"M1","displayOrder":1})",
                               R"({"id":"m","schoolId":"S1","name":"Maths","code":"M1","displayOrder":1,"optional":"no"})"}) {
        EXPECT_FALSE(SubjectDto::fromJson(Json::parse(broken)).has_value()) << broken;
    }
}

TEST(StructureRecordsTest, RecordsRoundTripThroughTheirDocuments)
{
    AcademicYear year;
    year.id = QStringLiteral("y1");
    year.schoolId = QStringLiteral("S1");
    year.name = QStringLiteral("2025-26");
    year.startDate = QDateTime(QDate(2025, 4, 1), QTime(0, 0), Qt::LocalTime);
    year.endDate = QDateTime(QDate(2026, 3, 31), QTime(0, 0), Qt::LocalTime);
    // Inactive on purpose: a missing flag reads as active, so a writer that dropped it would be
    // caught here.
    year.active = false;

    // There are two written forms. toJson keeps the id and writes the dates as text; the document
    // form below leaves the id out and uses store timestamps.
    const Json json = AcademicYearDto::fromDomain(year).toJson();
    EXPECT_EQ(json["id"], "y1");
    EXPECT_TRUE(json["startDate"].is_string());

    const Json stored = academicYearDocument(year);
    EXPECT_FALSE(stored.contains("id"));
    EXPECT_EQ(platform::cloud::kindOf(stored["startDate"]), platform::cloud::ValueKind::Timestamp);
    EXPECT_EQ(platform::cloud::asTimestamp(stored["endDate"])->toDateTime(), year.endDate);

    // The document body has no id, so it has to be put back before reading.
    Json reread = stored;
    reread["id"] = "y1";
    const AcademicYear back = AcademicYearDto::fromJson(reread).toDomain();
    // QDateTime compares moments, so the dates match whichever time zone they come back in.
    EXPECT_EQ(back.startDate, year.startDate);
    EXPECT_EQ(back.endDate, year.endDate);
    EXPECT_EQ(back.name, year.name);
    EXPECT_EQ(back.active, year.active);

    // Both flags are the opposite of what the reader assumes when they are missing, so losing
    // either one would show.
    Subject subject {QStringLiteral("m"), QStringLiteral("S1"), QStringLiteral("Maths"), QStringLiteral("M1"), 3, true, false};
    Json subjectMap = subjectDocument(subject);
    // Comparing the dumped text pins the key order along with the values. The keys are not
    // alphabetical, so the Json type has to keep them in insertion order.
    EXPECT_EQ(subjectMap.dump(), R"({"schoolId":"S1","name":"Maths","code":"M1","displayOrder":3,"optional":true,"active":false})");
    subjectMap["id"] = "m";
    EXPECT_EQ(SubjectDto::fromJson(subjectMap)->toDomain(), subject);

    EXPECT_EQ(classDocument(ClassEntity {QStringLiteral("c"), QStringLiteral("S1"), QStringLiteral("y"), QStringLiteral("Class 1"), 4, true}).dump(),
              R"({"schoolId":"S1","academicYearId":"y","name":"Class 1","displayOrder":4,"active":true})");
    EXPECT_EQ(sectionDocument(Section {QStringLiteral("s"), QStringLiteral("c"), QStringLiteral("A"), true}).dump(),
              R"({"classId":"c","name":"A","active":true})");
    // A missing logo is written as an explicit null. The lookup with at() would throw if the key
    // were left out.
    EXPECT_EQ(schoolDocument(School {}).at("logoUrl"), Json());
    EXPECT_EQ(Section({QStringLiteral("s"), QStringLiteral("c"), QStringLiteral("A"), true}).toString(),
              QStringLiteral("Section(id: s, classId: c, name: A, active: true)"));
}

// One current session everywhere: the session in use whose dates hold today, whatever the order of the
// list and however many sessions are marked in use (the seeder marks every session it creates so).
TEST(StructureRecordsTest, CurrentSessionIsTheOneWhoseDatesHoldToday)
{
    // The end is the midnight that opens 31 March, which is what makes the last-day case below
    // meaningful.
    auto session = [](const char *name, int startYear, bool active = true) {
        AcademicYear year;
        year.id = QString::fromLatin1(name);
        year.name = QString::fromLatin1(name);
        year.startDate = QDateTime(QDate(startYear, 4, 1), QTime(0, 0), Qt::LocalTime);
        year.endDate = QDateTime(QDate(startYear + 1, 3, 31), QTime(0, 0), Qt::LocalTime);
        year.active = active;
        return year;
    };
    const std::vector<AcademicYear> seeded {session("2024-25", 2024), session("2025-26", 2025), session("2026-27", 2026),
                                            session("2027-28", 2027)};
    std::vector<AcademicYear> reversed(seeded.rbegin(), seeded.rend());
    // Sets neither date, to reach the choice made when dates cannot help.
    AcademicYear undated;
    undated.id = undated.name = QStringLiteral("Undated");
    struct Case
    {
        const char *name;
        std::vector<AcademicYear> years;
        QDate today;
        QString expected; // empty: none
    };
    // Both ends of a session count by date: 1 April 2027 already gives 2027-28, and 31 March 2026
    // still gives 2025-26 although its end instant is that day's midnight. When no session holds
    // the day, the latest begun is taken, or the earliest if none has begun; that list is given
    // newest first, so taking its first entry would fail. The in-use flag narrows the choice only
    // while at least one session has it.
    const std::vector<Case> cases {
        {"every seeded session in use, mid-December", seeded, QDate(2026, 12, 15), "2026-27"},
        {"the same listed newest first", reversed, QDate(2026, 12, 15), "2026-27"},
        {"the first day of a session", seeded, QDate(2027, 4, 1), "2027-28"},
        {"the last day of a session", seeded, QDate(2026, 3, 31), "2025-26"},
        {"a session not in use is passed over", {session("2025-26", 2025), session("2026-27", 2026, false)},
         QDate(2026, 12, 15), "2025-26"},
        {"after every session: the latest begun", {session("2024-25", 2024), session("2025-26", 2025)},
         QDate(2030, 1, 1), "2025-26"},
        {"before every session: the earliest", {session("2027-28", 2027), session("2026-27", 2026)},
         QDate(2020, 1, 1), "2026-27"},
        {"none in use: chosen among all", {session("2025-26", 2025, false), session("2026-27", 2026, false)},
         QDate(2026, 12, 15), "2026-27"},
        {"sessions without dates: the first", {undated}, QDate(2026, 12, 15), "Undated"},
        {"no sessions", {}, QDate(2026, 12, 15), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The day is passed in, so these results do not depend on when the test runs.
        const auto current = currentAcademicYear(c.years, c.today);
        EXPECT_EQ(current ? current->name : QString(), c.expected);
    }
}

} // namespace
} // namespace veltra::structure
