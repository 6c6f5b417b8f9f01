// The storage areas whose objects belong to someone: a homework submission's files to the student who
// uploaded them, a catalogued document's file to its entry's uploader, tried through the checked file
// storage for the roles that reach them.
#include "access_test_support.h"

#include "veltra/platform/file_storage.h"

#include <QDir>
#include <QUuid>

using namespace veltra;
using namespace veltra::platform;

namespace {

class AccessStorageAreasTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        files = std::make_shared<EmbeddedFileStorage>(QDir(test::veltraHome()).filePath(
            QStringLiteral("files-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
        checked = std::make_shared<AuthorizedFileStorage>(files, access, nullptr, raw);
        put(QStringLiteral("documents/d1"), Json {{"schoolId", "S1"}, {"uploadedBy", "u_admin"}, {"title", "Circular"}});
        put(QStringLiteral("documents/d2"), Json {{"schoolId", "S1"}, {"uploadedBy", "u_student1"}, {"title", "Essay"}});
        put(QStringLiteral("documents/d3"), Json {{"schoolId", "S1"}, {"uploadedBy", "u_teacher"}, {"title", "Notes"}});
    }

    std::shared_ptr<EmbeddedFileStorage> files;
    std::shared_ptr<AuthorizedFileStorage> checked;
};

} // namespace

TEST_F(AccessStorageAreasTest, OwnedObjectsAreWrittenByTheirOwnerAndReadByThoseWhoWorkWithThem)
{
    const struct
    {
        const char *uid;
        const char *role;
        const char *path;
        bool writes;
        bool reads;
    } cases[] = {
        // A submission's files: the uploader's own folder; the staff who check class work read them.
        {"u_student1", "student", "homework_submissions/S1/u_student1/answer.pdf", true, true},
        {"u_student2", "student", "homework_submissions/S1/u_student1/answer.pdf", false, false},
        {"u_student2", "student", "homework_submissions/S1/answer.pdf", false, false},
        {"u_teacher", "teacher", "homework_submissions/S1/u_student1/answer.pdf", false, true},
        {"u_admin", "schooladmin", "homework_submissions/S1/u_student1/answer.pdf", false, true},
        {"u_parent", "parent", "homework_submissions/S1/u_student1/answer.pdf", false, false},
        // A catalogued file: as its entry, by its uploader or an administrator; every member reads it.
        {"u_student2", "student", "documents/S1/d1/circular.pdf", false, true},
        {"u_teacher", "teacher", "documents/S1/d1/circular.pdf", false, true},
        {"u_student1", "student", "documents/S1/d2/essay.pdf", true, true},
        {"u_student2", "student", "documents/S1/d2/essay.pdf", false, true},
        {"u_teacher", "teacher", "documents/S1/d3/notes.pdf", true, true},
        {"u_admin", "schooladmin", "documents/S1/d3/notes.pdf", true, true},
        {"u_student2", "student", "documents/S1/d1x/new.pdf", true, true}, // a new entry's upload
        {"u_student2", "student", "documents/S1/d9", false, true},         // no entry folder
        {"u_admin", "schooladmin", "documents/S2/d1/circular.pdf", false, false},
    };
    for (const auto &c : cases) {
        const QString path = QString::fromLatin1(c.path);
        ASSERT_TRUE(wait(files->putData(path, QByteArray("seed"))).has_value()) << c.path;
        signInAs(QString::fromLatin1(c.uid), Json {{"role", c.role}, {"schoolId", "S1"}, {"approved", true}});
        const std::string where = std::string(c.uid) + ' ' + c.path;
        EXPECT_EQ(wait(checked->putData(path, QByteArray("by ") + c.uid)).has_value(), c.writes) << where << " write";
        EXPECT_EQ(wait(checked->getDownloadUrl(path)).has_value(), c.reads) << where << " read";
        EXPECT_EQ(wait(checked->deleteObject(path)).has_value(), c.writes) << where << " delete";
    }
}

TEST_F(AccessStorageAreasTest, AnEntryThatCannotBeReadDecidesNothingForAMember)
{
    AuthorizedFileStorage withoutRecords(files, access);
    signInAs(QStringLiteral("u_teacher"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    EXPECT_FALSE(wait(withoutRecords.putData(QStringLiteral("documents/S1/d3/notes.pdf"), "x")).has_value());
    signInAs(QStringLiteral("u_admin"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    EXPECT_TRUE(wait(withoutRecords.putData(QStringLiteral("documents/S1/d3/notes.pdf"), "x")).has_value());
}
