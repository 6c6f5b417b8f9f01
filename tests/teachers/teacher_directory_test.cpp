// The teachers' records are the staff's; families read the public directory (name, subjects, classes), kept
// by every checked write of a teacher, and the teacher screens of a family read it.
#include "access/access_test_support.h"
#include "features/teachers/data/teacher_repository_impl.h"
#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

// Holds public and private fields side by side, so that a copy made without choosing fields would
// show up in the directory checks. A one-element brace list such as {"maths"} becomes a JSON array
// here.
const Json kTeacher {{"schoolId", "S1"},
                     {"firstName", "Meera"},
                     {"lastName", "Iyer"},
                     {"dateOfBirth", "1986-02-11"},
                     {"address", "12 Lake Road"},
                     {"mobile", "+919800000042"},
                     {"emergencyContactNumber", "+919800000043"},
                     {"assignedSubjectIds", {"maths"}},
                     {"assignedClassIds", {"C8"}},
                     {"archived", false}};

// The fields of a teacher that never reach the directory.
const char *const kPrivateFields[] = {"dateOfBirth", "address", "mobile", "emergencyContactNumber"};

// Lets a test act as a role through `store`, which applies the access rules, and look at the
// outcome through `raw`, which does not depend on who is signed in.
class TeacherDirectoryTest : public test::AccessTest
{
protected:
    // Signs in an approved member of S1. A later call replaces the session, which is how one test
    // goes through several roles.
    void as(const char *role)
    {
        signInAs(QStringLiteral("u_") + QLatin1String(role),
                 Json {{"role", role}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});
    }

    // A failed read and a missing document both give nullopt.
    std::optional<Json> rawDoc(const QString &path)
    {
        const auto got = wait(raw->get(path));
        return got && got->exists ? std::optional(got->data) : std::nullopt;
    }

    // Tells whether the read was answered or refused, not whether the document exists.
    bool canGet(const QString &path) { return wait(store->get(path)).has_value(); }
    bool canQuery(const char *collection)
    {
        // The query is narrowed to the user's own school, so a refusal here comes from the role
        // and not from asking for other schools' documents.
        return wait(store->runQuery(Query(QString::fromLatin1(collection)).whereEqualTo(QStringLiteral("schoolId"), "S1")))
            .has_value();
    }
};

} // namespace

TEST_F(TeacherDirectoryTest, EveryCheckedWriteOfATeacherKeepsItsPublicEntry)
{
    as("schooladmin");
    ASSERT_TRUE(wait(store->set(QStringLiteral("teachers/t1"), kTeacher)));
    // Compares just the fields named in `expected`, so each step lists what it changed or must
    // have kept; the private fields are checked for absence at each step as well.
    const auto expectEntry = [&](const char *step, const Json &expected) {
        // An ASSERT inside a lambda leaves only the lambda. A missing entry is reported with its
        // step, and the test then goes on.
        const auto entry = rawDoc(QStringLiteral("teacher_directory/t1"));
        ASSERT_TRUE(entry.has_value()) << step;
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // A missing key reads as null and so differs from the expected value, instead of
            // throwing.
            EXPECT_EQ(entry->value(it.key(), Json()), it.value()) << step << ' ' << it.key();
        }
        for (const char *field : kPrivateFields) {
            EXPECT_FALSE(entry->contains(field)) << step << ' ' << field;
        }
    };
    expectEntry("create", Json {{"schoolId", "S1"}, {"firstName", "Meera"}, {"lastName", "Iyer"},
                                {"assignedSubjectIds", {"maths"}}, {"assignedClassIds", {"C8"}}});

    // Each change is written from the copy read (held to its version), as every writer of a teacher writes.
    const auto heldWrite = [&](WriteOperation::Kind kind, Json data) {
        WriteOperation write;
        write.kind = kind;
        write.path = QStringLiteral("teachers/t1");
        write.data = std::move(data);
        // A Set has to merge, or the single field sent would replace the whole teacher; an Update
        // changes just the named fields anyway.
        write.merge = kind == WriteOperation::Kind::Set;
        // The revision is read right before the write, so the condition holds at each step. With a
        // revision kept from an earlier step the commit would be refused, as the write in between
        // has moved it on.
        write.precondition = WritePrecondition {true, QStringLiteral("syncRevision"),
                                                rawDoc(QStringLiteral("teachers/t1"))->value("syncRevision", Json())};
        WriteBatch held;
        held.write(std::move(write));
        return wait(store->commit(std::move(held))).has_value();
    };
    // Only the last name is sent. The first name must still be in the entry afterwards, so the
    // entry has to follow the merged teacher, not the data of the write.
    ASSERT_TRUE(heldWrite(WriteOperation::Kind::Set, Json {{"lastName", "Rao"}}));
    expectEntry("merge", Json {{"lastName", "Rao"}, {"firstName", "Meera"}});

    // The write carries an instruction to add "C9", not a list. The entry must hold the outcome,
    // the stored "C8" followed by "C9", and not the instruction itself.
    ASSERT_TRUE(heldWrite(WriteOperation::Kind::Update,
                          Json {{"assignedClassIds", cloud::arrayUnion(Json::array({"C9"}))}, {"archived", true}}));
    expectEntry("update with a transform", Json {{"assignedClassIds", {"C8", "C9"}}, {"archived", true}});

    // A batch as the upload of offline writes sends it.
    WriteBatch batch;
    // A merging set of a teacher that does not exist yet, with no precondition: it creates the
    // record, and the directory entry has to come with it.
    batch.set(QStringLiteral("teachers/t2"), kTeacher, SetOptions {true});
    ASSERT_TRUE(wait(store->commit(std::move(batch))));
    EXPECT_TRUE(rawDoc(QStringLiteral("teacher_directory/t2")).has_value());

    // Goes through remove() rather than a batch, so the single delete is covered too.
    ASSERT_TRUE(wait(store->remove(QStringLiteral("teachers/t1"))));
    EXPECT_FALSE(rawDoc(QStringLiteral("teacher_directory/t1")).has_value()) << "removed with its teacher";
}

TEST_F(TeacherDirectoryTest, TheStaffReadTheRecordsAndFamiliesOnlyTheDirectory)
{
    as("schooladmin");
    ASSERT_TRUE(wait(store->set(QStringLiteral("teachers/t1"), kTeacher)));
    // The roles and whether each may read the full records; the directory is open to all of them.
    // A new staff role belongs in this table with true.
    const struct
    {
        const char *role;
        bool readsRecords;
    } cases[] = {{"schooladmin", true}, {"principal", true},         {"teacher", true},   {"classteacher", true},
                 {"accountant", true},  {"librarian", true},         {"receptionist", true}, {"hrmanager", true},
                 {"transportmanager", true}, {"inventorymanager", true}, {"parent", false}, {"student", false}};
    for (const auto &c : cases) {
        // Signs in anew for each row, so each check below is made with that row's role.
        as(c.role);
        EXPECT_EQ(canGet(QStringLiteral("teachers/t1")), c.readsRecords) << c.role;
        EXPECT_EQ(canQuery("teachers"), c.readsRecords) << c.role;
        EXPECT_TRUE(canGet(QStringLiteral("teacher_directory/t1"))) << c.role;
        EXPECT_TRUE(canQuery("teacher_directory")) << c.role;
        // Writing the directory by hand is narrower than reading the records: of the staff, only
        // these two roles may, so a teacher who reads each record is still refused here.
        const bool admin = QStringList {"schooladmin", "principal"}.contains(QLatin1String(c.role));
        // The entry "t9" has no teacher behind it; the check is about the right to write the
        // directory directly, apart from the copies that come with a teacher's own write.
        EXPECT_EQ(wait(store->set(QStringLiteral("teacher_directory/t9"), Json {{"schoolId", "S1"}, {"firstName", "X"}}))
                      .has_value(),
                  admin)
            << c.role;
    }
}

TEST_F(TeacherDirectoryTest, AFamilysTeacherListComesFromTheDirectory)
{
    as("schooladmin");
    ASSERT_TRUE(wait(store->set(QStringLiteral("teachers/t1"), kTeacher)));
    for (const char *role : {"parent", "student"}) {
        as(role);
        // The source is the last argument, so the time limit in front of it has to be given as
        // well.
        teachers::TeacherRepositoryImpl directory(store, QStringLiteral("S1"), std::chrono::seconds(20),
                                                  teachers::TeacherRepositoryImpl::Source::directory);
        // The same call as for the staff; only the source differs, so the screens need no separate
        // way of listing for families.
        const auto listed = wait(directory.getTeachers({}));
        ASSERT_TRUE(listed) << role << ' ' << listed.error().message().toStdString();
        ASSERT_EQ(listed->size(), 1u) << role;
        const teachers::Teacher &t = listed->front();
        EXPECT_EQ(t.fullName(), QStringLiteral("Meera Iyer"));
        EXPECT_EQ(t.assignedSubjectIds, QStringList {QStringLiteral("maths")});
        EXPECT_EQ(t.assignedClassIds, QStringList {QStringLiteral("C8")});
        // The directory does not carry these fields, so they come back empty or as an invalid
        // date, and the entry must still be accepted as a teacher.
        EXPECT_TRUE(t.address.isEmpty() && t.mobile.isEmpty() && !t.dateOfBirth.isValid());

        // Left at its default source the repository goes to the teachers' records, and the access
        // rules refuse that to both roles.
        teachers::TeacherRepositoryImpl records(store, QStringLiteral("S1"));
        EXPECT_FALSE(wait(records.getTeachers({}))) << role << " reads no teacher record";
    }
}
