/*
 * Checks what the local database holds for a student and what the repository makes of it. One test
 * saves through a repository over an in-memory store and compares the stored row with the record's
 * JSON. The other writes a table file to a temporary folder, opens a database on it, reads the
 * student by id and by query, then updates it. Both read the raw row through `db->store().rowNow`,
 * so stored form and domain form are checked apart. In both, the database must be initialized
 * before the repository uses it.
 */
#include "students_test_support.h"

#include "core/database/detail/cloud_value_reader.h"
#include "core/database/entity_json_codec.h"
#include "core/database/local_database_io.h"
#include "core/database/local_database_memory.h"
#include "features/students/data/student_dto.h"
#include "veltra/platform/cloud_values.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace veltra::students {
namespace {

using database::LocalEntityType;
using test::StudentsBackendTest;
namespace cloud = platform::cloud;

// A memory store that notes how many values had been handed to the platform's cloud values when the
// student table was first written.
class WatchedStore final : public database::LocalDatabaseMemory
{
public:
    // Empty until a student write is seen. Resetting it arms the watch again for the next one.
    std::optional<quint64> readsWhenStudentStored;

protected:
    // Finishes at once and writes nothing; tables of other types pass without a trace.
    QCoro::Task<> persist(LocalEntityType type) override
    {
        // Only the first student write counts. A later one would otherwise replace the number with
        // one that includes reads made after the save.
        if (type == LocalEntityType::student && !readsWhenStudentStored) {
            readsWhenStudentStored = database::detail::cloudValueReads();
        }
        co_return;
    }
};

class StudentLocalRowTest : public StudentsBackendTest
{
};

TEST_F(StudentLocalRowTest, SaveWritesTheRecordsJsonWithoutReadingCloudValues)
{
    auto store = std::make_unique<WatchedStore>();
    // Taken before the move, which leaves `store` empty. The database owns the object from then
    // on, so this pointer must not be used after `db` is gone.
    WatchedStore *watched = store.get();
    const auto db = database::LocalDatabase::createForTest(std::move(store));
    wait(db->initialize());
    HybridStudentRepository::Collaborators c;
    c.cloud = cloudRepo;
    c.localDb = db;
    c.connectivity = bootstrap->connectivity();
    c.queue = bootstrap->syncQueue();
    c.cache = bootstrap->cache();
    HybridStudentRepository repo(std::move(c));

    Student s = student(QStringLiteral("Asha"));
    s.id = QStringLiteral("st-1");
    s.houseId = QStringLiteral("house-red");
    // A custom value that is an object: data of the record, never a cloud value.
    desktop::EntityExtrasStore::instance().put(QStringLiteral("student"), s.id,
                                               {{QStringLiteral("bus"), Json {{"seconds", 5}, {"stop", "Gate 2"}}}});

    // The counter runs on across calls, so the test compares against this value and not against
    // zero. It is taken after all setup, so that only the save lies between the two numbers.
    const quint64 before = database::detail::cloudValueReads();
    // Forgets any student write made while the database was initialized; the next one noted
    // belongs to `createStudent`.
    watched->readsWhenStudentStored.reset();
    const auto saved = wait(repo.createStudent(s));
    ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    // Shows that the student table was written at all, and guards the dereference below, which is
    // undefined on an empty optional.
    ASSERT_TRUE(watched->readsWhenStudentStored.has_value());
    EXPECT_EQ(*watched->readsWhenStudentStored, before);

    const auto row = db->store().rowNow(LocalEntityType::student, s.id);
    ASSERT_TRUE(row.has_value());
    // Built from the returned student and not from `s`, so values filled in during the save are
    // expected too. `toJson` leaves custom fields out, so they are added by hand.
    Json expected = StudentDto::fromDomain(*saved).toJson();
    expected["customFields"] = Json {{"bus", {{"seconds", 5}, {"stop", "Gate 2"}}}};
    EXPECT_EQ(row->at("payload"), expected);
    // The custom values stand twice in the row: inside the payload and as a field of the row
    // itself.
    EXPECT_EQ(row->at("customFields"), expected["customFields"]);
}

// A student row as an older version could leave it: tagged cloud values in its payload and among its own
// fields.
Json taggedStudentRow()
{
    // The test below builds the same instant again for its checks, so the two must be changed
    // together.
    const Timestamp admitted = Timestamp::fromDateTime(QDateTime(QDate(2024, 6, 3), QTime(9, 30), Qt::UTC));
    // Three kinds of tagged value sit here: a timestamp, a reference and, one level deeper, a geo
    // point inside the custom fields.
    Json payload {{"id", "old-1"},
                  {"schoolId", "s1"},
                  {"firstName", "Ravi"},
                  {"lastName", "Kumar"},
                  {"classId", "Class 5"},
                  {"sectionId", "A"},
                  {"gender", "Male"},
                  {"admissionNumber", "ADM-9"},
                  {"admissionDate", cloud::timestampValue(admitted)},
                  {"houseId", cloud::referenceValue(QStringLiteral("houses/house-blue"))},
                  {"active", true},
                  {"archived", false},
                  {"customFields", {{"home", cloud::geoPointValue({12.5, 77.25})}}}};
    return Json {{"id", "old-1"},
                 {"schoolId", "s1"},
                 {"firstName", "Ravi"},
                 {"lastName", "Kumar"},
                 {"classId", "Class 5"},
                 {"sectionId", "A"},
                 {"active", true},
                 {"archived", false},
                 {"dirty", false},
                 {"syncStatus", "synced"},
                 {"createdAt", cloud::timestampValue(admitted)},
                 {"updatedAt", "2024-06-03T15:00:00.000"},
                 {"payload", payload}};
}

TEST_F(StudentLocalRowTest, RowsWithTaggedCloudValuesReadBackAndUpdateToPlainRows)
{
    // The student table file as an older version left it.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Must be the folder the database looks in below `home`; the row is not found otherwise.
    const QString folder = QDir(home.path()).filePath(QStringLiteral("local_store/v1"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(QDir(folder).filePath(database::localEntityTypeName(LocalEntityType::student) + QStringLiteral(".json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A table is one JSON object with the row ids as its keys.
    file.write(QByteArray::fromStdString(Json {{"old-1", taggedStudentRow()}}.dump()));
    // Closing flushes the buffered bytes, which has to happen before the database reads the file.
    file.close();
    const auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(home.path()));
    wait(db->initialize());
    // Fetches the row anew on each call, so it shows the state both before and after the update.
    const auto stored = [&db](const QString &id) { return db->store().rowNow(LocalEntityType::student, id); };
    // Loading leaves the tags in place, so the plain values seen below come from the repository's
    // read and not from a rewrite at start.
    ASSERT_TRUE(stored(QStringLiteral("old-1"))->at("payload").at("admissionDate").is_object());
    HybridStudentRepository::Collaborators c;
    c.cloud = cloudRepo;
    c.localDb = db;
    c.connectivity = bootstrap->connectivity();
    c.queue = bootstrap->syncQueue();
    const auto repo = std::make_shared<HybridStudentRepository>(std::move(c));

    const QDateTime admitted(QDate(2024, 6, 3), QTime(9, 30), Qt::UTC);
    auto read = wait(repo->getStudentById(QStringLiteral("old-1")));
    ASSERT_TRUE(read.has_value()) << read.error().message().toStdString();
    EXPECT_EQ(read->firstName, QStringLiteral("Ravi"));
    EXPECT_EQ(read->admissionDate.toMSecsSinceEpoch(), admitted.toMSecsSinceEpoch());
    // The reference path `houses/house-blue` comes back as its last part alone.
    EXPECT_EQ(read->houseId, QStringLiteral("house-blue"));
    // Nothing was put in the extras store for this id, so the read itself must have filled it,
    // with the geo point turned into a plain object.
    EXPECT_EQ(desktop::EntityExtrasStore::instance().all(QStringLiteral("old-1")),
              (desktop::EntityExtrasStore::Values {{QStringLiteral("home"), Json {{"latitude", 12.5}, {"longitude", 77.25}}}}));

    StudentQueryParams query;
    query.schoolId = QStringLiteral("s1");
    auto listed = wait(repo->getStudents(query));
    ASSERT_TRUE(listed.has_value()) << listed.error().message().toStdString();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().admissionDate.toMSecsSinceEpoch(), admitted.toMSecsSinceEpoch());
    EXPECT_EQ(listed->front().houseId, QStringLiteral("house-blue"));

    // Saving it again stores plain values only, the fields the row keeps from before included.
    Student changed = *read;
    changed.firstName = QStringLiteral("Ravindra");
    ASSERT_TRUE(wait(repo->updateStudent(changed)).has_value());
    const auto row = stored(QStringLiteral("old-1"));
    ASSERT_TRUE(row.has_value());
    // Covers the whole row, and prints it on failure so that the value still tagged can be found.
    EXPECT_TRUE(database::EntityJsonCodec::isNormal(*row)) << row->dump();
    EXPECT_EQ(row->at("payload").at("houseId"), "house-blue");
    EXPECT_EQ(row->at("payload").at("firstName"), "Ravindra");
    // The expected text is computed from 09:30 UTC, so the check holds in any time zone; at UTC+2
    // it would describe 11:30.
    EXPECT_EQ(row->at("createdAt"), Timestamp::fromDateTime(admitted).toLocalIso().toStdString());
}

} // namespace
} // namespace veltra::students
