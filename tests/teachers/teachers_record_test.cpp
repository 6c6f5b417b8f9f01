/*
 * Checks the teacher record away from any store: its JSON form, the strict reader and the paging
 * of a list. Teachers start from teacherNamed(), go through TeacherDto to JSON and back, and are
 * compared as whole values. The second test damages a good JSON object one key at a time to
 * separate the keys that may be missing from those that must be there with the right type. The
 * last one runs teacherQueryPage() on a plain list.
 */
#include "teachers_test_support.h"

#include "features/teachers/data/teacher_dto.h"

namespace veltra::teachers {
namespace {

using test::teacherNamed;

TEST(TeacherRecordTest, JsonRoundTripKeepsEveryFieldAndWritesAbsentDatesAsNull)
{
    Teacher t = teacherNamed(QStringLiteral("Meera"));
    t.id = QStringLiteral("t1");
    t.middleName = QStringLiteral("K");
    t.assignedSubjectIds = {QStringLiteral("sub1"), QStringLiteral("sub2")};
    t.assignedClassIds = {QStringLiteral("c1")};
    t.updatedAt = QDateTime(QDate(2026, 1, 2), QTime(9, 30, 15, 250), Qt::UTC);
    const Json json = TeacherDto::fromDomain(t).toJson();
    // A fixed count of keys: a field added to the record or its JSON has to change this number
    // too.
    ASSERT_EQ(json.size(), 31U);
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_TRUE(json.at("createdAt").is_null());
    // The moment of change is written in UTC with milliseconds and a "Z", while the date of birth
    // below carries no zone, so that it stays the same calendar day wherever it is read.
    EXPECT_EQ(json.at("updatedAt"), "2026-01-02T09:30:15.250Z");
    EXPECT_EQ(json.at("dateOfBirth"), "1988-06-15T00:00:00.000");
    EXPECT_TRUE(json.at("alternateMobile").is_null());
    EXPECT_EQ(TeacherDto::fromJson(json).toDomain(), t);
    EXPECT_EQ(t.fullName(), "Meera K Iyer");
    // Without a middle name no second space may be left between the two others.
    t.middleName = QString();
    EXPECT_EQ(t.fullName(), "Meera Iyer");
    EXPECT_TRUE(t.toString().startsWith(QStringLiteral("Teacher(id: t1, employeeId: EMP-Meera, firstName: Meera")));
}

TEST(TeacherRecordTest, TheStrictReaderDefaultsOnlyWhatMayBeMissing)
{
    Json base = TeacherDto::fromDomain(teacherNamed(QStringLiteral("Anil"))).toJson();
    // The keys that may be missing: the lists then read as empty, `active` as true, `archived` as
    // false and the optional values as absent. What is left in `base` is the smallest record that
    // is still accepted.
    for (const char *key : {"assignedSubjectIds", "assignedClassIds", "active", "archived", "createdAt", "updatedAt",
                            "middleName", "photoUrl"}) {
        base.erase(key);
    }
    // A fraction is cut off, not rounded: 7.9 reads as 7.
    base["experienceYears"] = 7.9;
    const Teacher read = TeacherDto::fromJson(base).toDomain();
    EXPECT_EQ(read.experienceYears, 7);
    EXPECT_TRUE(read.assignedSubjectIds.isEmpty());
    EXPECT_TRUE(read.active);
    EXPECT_FALSE(read.archived);
    EXPECT_FALSE(read.createdAt.has_value());

    struct Case
    {
        const char *key;
        Json value; // null: the key is removed
    };
    // Each row spoils one key of a record that is otherwise accepted, so the exception can only
    // come from that key. A key that may be missing must still have the right type when it is
    // there, as the rows for `active`, `assignedClassIds` and `createdAt` show.
    const Case refused[] = {
        {"email", Json()},
        {"employeeId", Json(12)},
        {"dateOfBirth", Json("15/06/1988")},
        {"joiningDate", Json()},
        {"experienceYears", Json("7")},
        {"assignedClassIds", Json::array({1, 2})},
        {"active", Json("true")},
        {"createdAt", Json(1700000000)},
    };
    for (const auto &c : refused) {
        Json map = base;
        // Null in the table means that the key is taken out, so this table cannot test a key that
        // is present with the value null.
        if (c.value.is_null()) {
            map.erase(c.key);
        } else {
            map[c.key] = c.value;
        }
        EXPECT_THROW(TeacherDto::fromJson(map), std::invalid_argument) << c.key;
    }
}

TEST(TeacherRecordTest, QueriesCompareByValueAndTheDefaultListsEveryTeacher)
{
    TeacherQueryParams a;
    TeacherQueryParams b;
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.limit.has_value());
    b.searchQuery = QStringLiteral("x");
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.toString().startsWith(QStringLiteral("TeacherQueryParams(searchQuery: null, ")));

    std::vector<Teacher> many;
    for (int i = 0; i < 30; ++i) {
        many.push_back(teacherNamed(QStringLiteral("T%1").arg(i, 2, 10, QLatin1Char('0'))));
    }
    // Without a limit all 30 come back.
    EXPECT_EQ(teacherQueryPage(many, a, TeacherSearchFields::cloud).size(), 30U);
    // Positions count from 0, so offset 25 with limit 3 gives T25, T26 and T27.
    a.offset = 25;
    a.limit = 3;
    const auto page = teacherQueryPage(many, a, TeacherSearchFields::local);
    ASSERT_EQ(page.size(), 3U);
    EXPECT_EQ(page.front().firstName, "T25");
    // An offset beyond the 30 entries gives an empty page and must not read past the end.
    a.offset = 40;
    EXPECT_TRUE(teacherQueryPage(many, a, TeacherSearchFields::cloud).empty());
}

} // namespace
} // namespace veltra::teachers
