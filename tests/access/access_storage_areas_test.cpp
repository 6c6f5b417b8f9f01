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

// One caller (signed in with that role in S1) writing, reading and deleting one object.
struct StorageCase
{
    const char *uid;
    const char *role;
    const char *path;
    bool writes;
    bool reads;
};

class AccessStorageAreasTest : public test::AccessTest
{
protected:
    void expectCases(const std::vector<StorageCase> &cases)
    {
        for (const StorageCase &c : cases) {
            const QString path = QString::fromLatin1(c.path);
            ASSERT_TRUE(wait(files->putData(path, QByteArray("seed"))).has_value()) << c.path;
            signInAs(QString::fromLatin1(c.uid), Json {{"role", c.role}, {"schoolId", "S1"}, {"approved", true}});
            const std::string where = std::string(c.uid) + ' ' + c.path;
            EXPECT_EQ(wait(checked->putData(path, QByteArray("by ") + c.uid)).has_value(), c.writes) << where << " write";
            EXPECT_EQ(wait(checked->getDownloadUrl(path)).has_value(), c.reads) << where << " read";
            EXPECT_EQ(wait(checked->deleteObject(path)).has_value(), c.writes) << where << " delete";
        }
    }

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
    const std::vector<StorageCase> cases {
        // A submission's files: the uploader's own folder; the staff who check class work read them.
        {"u_student1", "student", "homework_submissions/S1/u_student1/answer.pdf", true, true},
        {"u_student2", "student", "homework_submissions/S1/u_student1/answer.pdf", false, false},
        {"u_student2", "student", "homework_submissions/S1/answer.pdf", false, false},
        // Stored before their path named the homework: the uploader's and the administrators' only.
        {"u_teacher", "teacher", "homework_submissions/S1/u_student1/answer.pdf", false, false},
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
    expectCases(cases);
}

TEST_F(AccessStorageAreasTest, AnEntryThatCannotBeReadDecidesNothingForAMember)
{
    AuthorizedFileStorage withoutRecords(files, access);
    signInAs(QStringLiteral("u_teacher"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    EXPECT_FALSE(wait(withoutRecords.putData(QStringLiteral("documents/S1/d3/notes.pdf"), "x")).has_value());
    signInAs(QStringLiteral("u_admin"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    EXPECT_TRUE(wait(withoutRecords.putData(QStringLiteral("documents/S1/d3/notes.pdf"), "x")).has_value());
}

// The files of a record are decided through it: a homework's by whoever reads the homework and written by
// the teacher who set it; a submission's by its uploader, the administrators and the homework's teacher; a
// record's attachments as the record's own rule decides on the record.
TEST_F(AccessStorageAreasTest, FilesOfARecordAreDecidedThroughIt)
{
    put(QStringLiteral("homeworks/hw1"), Json {{"schoolId", "S1"}, {"teacherId", "u_teacher"}, {"classId", "C1"}});
    put(QStringLiteral("homeworks/hwS2"), Json {{"schoolId", "S2"}, {"teacherId", "u_teacher"}, {"classId", "C9"}});
    put(QStringLiteral("fee_payments/fp1"), Json {{"schoolId", "S1"}, {"studentId", "st1"}, {"amount", 100}});
    put(QStringLiteral("students/st1"), Json {{"schoolId", "S1"}, {"classId", "C1"}, {"name", "Asha"}});
    const std::vector<StorageCase> cases {
        // A homework's files.
        {"u_teacher", "teacher", "homework_attachments/S1/hw1/sheet.pdf", true, true},
        {"u_teacher2", "teacher", "homework_attachments/S1/hw1/sheet.pdf", false, true},
        {"u_student1", "student", "homework_attachments/S1/hw1/sheet.pdf", false, true},
        {"u_parent", "parent", "homework_attachments/S1/hw1/sheet.pdf", false, true},
        {"u_admin", "schooladmin", "homework_attachments/S1/hw1/sheet.pdf", true, true},
        {"u_teacher", "teacher", "homework_attachments/S1/hwS2/sheet.pdf", false, false},
        // Before the homework is first saved: the teachers who may set one.
        {"u_teacher2", "teacher", "homework_attachments/S1/hwNew/sheet.pdf", true, true},
        {"u_student1", "student", "homework_attachments/S1/hwNew/sheet.pdf", false, false},
        // Stored before their path named the homework: read by the members, written by administrators.
        {"u_student1", "student", "homework_attachments/S1/1700000000_sheet.pdf", false, true},
        {"u_teacher", "teacher", "homework_attachments/S1/1700000000_sheet.pdf", false, true},
        // A submission's files.
        {"u_student1", "student", "homework_submissions/S1/u_student1/hw1/answer.pdf", true, true},
        {"u_student2", "student", "homework_submissions/S1/u_student1/hw1/answer.pdf", false, false},
        {"u_teacher", "teacher", "homework_submissions/S1/u_student1/hw1/answer.pdf", false, true},
        {"u_teacher2", "teacher", "homework_submissions/S1/u_student1/hw1/answer.pdf", false, false},
        {"u_admin", "schooladmin", "homework_submissions/S1/u_student1/hw1/answer.pdf", false, true},
        {"u_parent", "parent", "homework_submissions/S1/u_student1/hw1/answer.pdf", false, false},
        // A record's attachments, as the record's rule decides.
        {"u_accountant", "accountant", "attachments/S1/fee_payment/fp1/receipt.pdf", true, true},
        {"u_teacher", "teacher", "attachments/S1/fee_payment/fp1/receipt.pdf", false, false},
        {"u_student1", "student", "attachments/S1/fee_payment/fp1/receipt.pdf", false, false},
        {"u_admin", "schooladmin", "attachments/S1/fee_payment/fp1/receipt.pdf", true, true},
        {"u_receptionist", "receptionist", "attachments/S1/student/st1/report.pdf", false, true},
        {"u_accountant", "accountant", "attachments/S1/student/st1/report.pdf", false, true},
        {"u_hr", "hrmanager", "attachments/S1/student/st1/report.pdf", false, false},
        {"u_accountant", "accountant", "attachments/S1/fee_payment/missing/receipt.pdf", false, false},
        {"u_accountant", "accountant", "attachments/S1/receipt.pdf", false, false},
        {"u_accountant", "accountant", "attachments/S1/unknown_kind/fp1/receipt.pdf", false, false},
    };
    expectCases(cases);
}
