// Reading many stored students at once (the roster of a school) gives exactly what reading them one by one
// gives: dates in every time zone, ids taken from the row, rows held as a table file's text, and rows that
// still need normalising.
#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/database/local_database_io.h"
#include "core/desktop/import/entity_extras_store.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_dto.h"
#include "features/students/data/student_repository_impl.h"
#include "support/test_env.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace veltra::students {
namespace {

// QDateTime's own == compares only the instant, so 04:00 UTC and 09:30 at +05:30 count as equal.
// The time spec, the offset and the text are therefore compared one by one, to catch a reader that
// finds the right moment but gives it in the wrong form.
void expectSameDate(const QDateTime &got, const QDateTime &expected, const std::string &where)
{
    EXPECT_EQ(got.isValid(), expected.isValid()) << where;
    EXPECT_EQ(got.timeSpec(), expected.timeSpec()) << where;
    EXPECT_EQ(got.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch()) << where;
    EXPECT_EQ(got.offsetFromUtc(), expected.offsetFromUtc()) << where;
    EXPECT_EQ(got.toString(Qt::ISODateWithMs), expected.toString(Qt::ISODateWithMs)) << where;
}

// The dates are checked again after the whole-struct comparison because that one can pass on equal
// instants alone. The ASSERT lines leave only this helper, not the calling test. They must stay in
// front of the blocks below, which dereference the expected optional whenever the got one holds a
// value.
void expectSameStudent(const Student &got, const Student &expected, const std::string &where)
{
    EXPECT_EQ(got, expected) << where;
    expectSameDate(got.dateOfBirth, expected.dateOfBirth, where + " dateOfBirth");
    expectSameDate(got.admissionDate, expected.admissionDate, where + " admissionDate");
    ASSERT_EQ(got.createdAt.has_value(), expected.createdAt.has_value()) << where;
    if (got.createdAt) {
        expectSameDate(*got.createdAt, *expected.createdAt, where + " createdAt");
    }
    ASSERT_EQ(got.updatedAt.has_value(), expected.updatedAt.has_value()) << where;
    if (got.updatedAt) {
        expectSameDate(*got.updatedAt, *expected.updatedAt, where + " updatedAt");
    }
}

// StudentJsonMapper::fromLooseMap is the yardstick here: no expected dates are written out, so the
// test says only that both readers agree, whatever a given text means.
TEST(StudentBatchReader, ReadsDatesAndIdsAsTheLooseMapperDoes)
{
    // Local times in and around summer-time changes (London at 01:00; Santiago, Sao Paulo, Havana and
    // Beirut at midnight), micro seconds, UTC, parts that carry over, and values the fast path leaves to the
    // general reader.
    const std::vector<Json> dates = {
        "2024-03-31T01:30:00.000", "2024-03-31T00:00:00.000", "2024-10-27T01:30:00.000", "2024-09-08T00:30:00.000",
        "2024-09-08T10:00:00.000", "2024-04-06T23:30:00.000", "2024-04-07T00:00:00.000",
        "2018-11-04T00:30:00.000", "2018-11-04T10:00:00.000", "2018-11-03T34:00:00.000", "2018-02-17T23:30:00.000",
        "2024-03-10T00:00:00.000", "2024-03-10T10:00:00.000", "2024-03-30T23:59:59.999", "2024-10-26T23:30:00.000",
        "2025-04-01T09:30:00.123456", "2025-04-01T04:00:00.000Z", "2025-02-30T25:61:00.000",
        "0000-01-01T00:00:00.000", "2025-04-01", "01/04/2025", " 2025-04-01T09:30:00.000 ", "2025-04-01 09:30",
        "2025-04-01T09:30:00.000+05:30", "garbage", "", 1711929600000LL, 45000,
        platform::cloud::timestampValue(Timestamp(1711929600, 0)), nullptr};
    std::vector<Json> maps;
    // Each of the thirty values is shifted through all four date fields. For i = 29 the date of
    // birth is null, and the admission, created and updated dates wrap round to the values at 0, 1
    // and 2.
    for (size_t i = 0; i < dates.size(); ++i) {
        maps.push_back(Json {{"id", "s" + std::to_string(i)}, {"firstName", "A"}, {"dateOfBirth", dates[i]},
            {"admissionDate", dates[(i + 1) % dates.size()]}, {"createdAt", dates[(i + 2) % dates.size()]},
            {"updatedAt", dates[(i + 3) % dates.size()]}});
    }
    for (const char *zone : {"Europe/London", "America/Santiago", "America/Sao_Paulo", "America/Havana", "Asia/Beirut",
             "Asia/Kolkata", "UTC"}) {
        // The zone is set before the reader is built, and the expected student is also made inside
        // this scope, so both sides read local times in the same zone.
        const test::ScopedTimeZone inZone(zone);
        // A fresh reader for each zone, since what it remembers holds for one zone only:
        // 2025-04-01T09:30 without an offset is 04:00 UTC in Kolkata but 09:30 UTC in UTC.
        StudentBatchReader reader;
        // Twice over: the second round answers from what the reader remembers.
        for (int round = 0; round < 2; ++round) {
            for (const Json &map : maps) {
                const std::string where = std::string(zone) + " " + map.dump();
                expectSameStudent(reader.read(map), StudentJsonMapper::fromLooseMap(map).toDomain(), where);
            }
        }
    }

    // An id given in place of the map's own.
    StudentBatchReader reader;
    const Json map = {{"id", "own"}, {"firstName", "A"}};
    const Json rowId = "row";
    const Json numberId = 7;
    const Json nullId = nullptr;
    EXPECT_EQ(reader.read(map, &rowId).id, "row");
    EXPECT_EQ(reader.read(map, &numberId).id, "7");
    // A given id replaces the map's own even when it is null: the result is "unknown", not "own".
    // An explicit null pointer gives the same. Only leaving the argument out falls back to the
    // map's id.
    EXPECT_EQ(reader.read(map, &nullId).id, "unknown");
    EXPECT_EQ(reader.read(map, nullptr).id, "unknown");
    EXPECT_EQ(reader.read(map).id, "own");
}

// The school's list read from a table file as the program finds it after a start: each row as reading it
// alone gives, custom values included.
TEST(StudentBatchReader, TheLocalListOfATableFileReadsEveryRowAsAlone)
{
    // The extras store is one shared instance, so values left by another test could otherwise
    // satisfy the custom value checks below.
    desktop::EntityExtrasStore::instance().clear();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = QDir(home.path()).filePath(QStringLiteral("local_store/v1"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The table is an object keyed by row id. Most rows keep the student under "payload", while r3
    // holds its fields directly in the row, so both shapes are read.
    const Json rows = {
        // Plain rows: read where they lie; the row's id wins over the payload's.
        {"r1", {{"id", "r1"}, {"schoolId", "s1"}, {"updatedAt", "2026-01-03T10:00:00.000"},
                   {"payload", {{"id", "p-other"}, {"schoolId", "s1"}, {"firstName", "Asha"}, {"lastName", "Rao"},
                                   {"dateOfBirth", "2012-05-01T00:00:00.000"}, {"classId", "Class 5"},
                                   {"updatedAt", "2026-01-03T10:00:00.000"}, {"customFields", {{"house", "Red"}}}}}}},
        {"r3", {{"id", "r3"}, {"schoolId", "s1"}, {"name", "Ravi Kumar"}, {"admissionNo", "A3"},
                   {"updatedAt", "2026-01-01T10:00:00.000"}}},
        // Cloud values not yet normalised.
        {"r2", {{"id", "r2"}, {"schoolId", "s1"}, {"updatedAt", "2026-01-02T10:00:00.000"},
                   {"payload", {{"schoolId", "s1"}, {"firstName", "Bela"}, {"dateOfBirth", {{"_seconds", 1300000000}}},
                                   {"updatedAt", platform::cloud::timestampValue(Timestamp(1767000000, 0))},
                                   {"customFields", {{"bus", platform::cloud::timestampValue(Timestamp(5, 0))}}}}}}},
        // Left out: archived, another school.
        {"r4", {{"id", "r4"}, {"schoolId", "s1"}, {"updatedAt", "2026-01-04T10:00:00.000"},
                   {"payload", {{"firstName", "Old"}, {"archived", true}}}}},
        {"r5", {{"id", "r5"}, {"schoolId", "s2"}, {"payload", {{"firstName", "Other"}}}}},
    };
    QFile file(QDir(folder).filePath(database::localEntityTypeName(database::LocalEntityType::student)
                                     + QStringLiteral(".json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(rows.dump()));
    // Closing flushes the buffered text to disk. It has to happen before the database is
    // initialised, which reads from this same home folder.
    file.close();

    auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(home.path()));
    QCoro::waitFor(db->initialize());
    HybridStudentRepository::Collaborators c;
    // The cloud side gets a null back end, so the students can only come from the table file.
    c.cloud = std::make_shared<StudentRepositoryImpl>(nullptr, QStringLiteral("s1"));
    c.localDb = db;
    const auto repository = std::make_shared<HybridStudentRepository>(std::move(c));
    StudentQueryParams query;
    query.schoolId = QStringLiteral("s1");
    // Far above the five rows, so a row missing from the list was filtered out and not cut off by
    // the limit.
    query.limit = 10000;
    const auto list = QCoro::waitFor(repository->localStudents(query));
    ASSERT_TRUE(list.has_value());
    // Checked before the rows are read singly further down, so the values found here were stored
    // by the loading or by the list itself.
    EXPECT_EQ(desktop::EntityExtrasStore::instance().get(QStringLiteral("r1"), QStringLiteral("house")), "Red");
    // Five seconds after the epoch is 00:00:05 UTC. The expected 05:30:05 is local time, so this
    // line needs the test to run in a zone at +05:30.
    EXPECT_EQ(desktop::EntityExtrasStore::instance().get(QStringLiteral("r2"), QStringLiteral("bus")),
              "1970-01-01T05:30:05.000");

    std::vector<Student> expected;
    // Newest first by the row's own updatedAt. The payload of r2 carries an older one (1767000000
    // is 29 December 2025), yet r2 comes before r3 of 1 January 2026. r4 is looked up only to show
    // that it was stored, so its absence from the list comes from being archived.
    for (const char *id : {"r4", "r1", "r2", "r3"}) {
        const auto row = db->store().rowNow(database::LocalEntityType::student, QString::fromLatin1(id));
        ASSERT_TRUE(row.has_value()) << id;
        if (std::string(id) != "r4") {
            expected.push_back(HybridStudentRepository::studentFromMap(database::EntityJsonCodec::domainMap(*row), true));
        }
    }
    // Must be an ASSERT: the loop and the check after it index the list by the expected size.
    ASSERT_EQ(list->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        expectSameStudent((*list)[i], expected[i], expected[i].id.toStdString());
    }
    // A fixed value besides the comparison, which would also pass if both ways of reading took
    // "p-other" from the payload.
    EXPECT_EQ((*list)[0].id, "r1");
    desktop::EntityExtrasStore::instance().clear();
}

} // namespace
} // namespace veltra::students
