/*
 * Stores, reads, overwrites and deletes objects in a file store that lives in a local folder, and
 * compares the results with what is really on disk. Calls return tasks, which QCoro::waitFor runs
 * to their end before the next step. Failures are told apart by their error code, so the tests
 * check the code and not just that a call failed. The last test wraps the same store in one that
 * injects faults, and keeps a pointer to the inner store to see what got through.
 */
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/faulty_file_storage.h"
#include "veltra/platform/file_storage.h"

#include "support/loop_turn_counter.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace veltra::platform;
using namespace std::chrono_literals;

namespace {

// Turns a file address back into a local path and reads it. A file that can't be opened gives an
// empty array, so compare the result with non-empty content, or a missing file looks like an empty
// one.
QByteArray readUrl(const QString &url)
{
    QFile file(QUrl(url).toLocalFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(FileStorageTest, PutsBytesAndFilesAndGivesAnOpenableAddressUntilDeleted)
{
    EmbeddedFileStorage storage;
    const QString path = "hr/S1/E1/0b6c_offer letter.pdf";
    auto put = QCoro::waitFor(storage.putData(path, "%PDF-1.4 offer", "application/pdf"));
    ASSERT_TRUE(put) << put.error().toString().toStdString();
    // "%PDF-1.4 offer" is 8 + 1 + 5 = 14 bytes.
    EXPECT_EQ(put->size, 14);
    EXPECT_EQ(put->contentType, "application/pdf");

    auto url = QCoro::waitFor(storage.getDownloadUrl(path));
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->startsWith("file:///"));
    // The check stops at the folder, so it does not fix how the file name with its space is kept
    // on disk.
    EXPECT_TRUE(QUrl(*url).toLocalFile().startsWith(BackendFolders::applicationFolder() + "/cloud/storage/hr/S1/E1/"));
    EXPECT_EQ(readUrl(*url), "%PDF-1.4 offer");

    // Overwriting keeps one object; a missing content type is guessed from the name.
    QTemporaryDir local;
    QFile source(local.filePath("scan.png"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("PNGDATA");
    source.close();
    // The object's own path ends in "scan" without an extension, so image/png can only come from
    // the source file's name, scan.png.
    auto file = QCoro::waitFor(storage.putFile("homework_attachments/S1/H1/scan", source.fileName()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->contentType, "image/png");
    EXPECT_EQ(readUrl(*QCoro::waitFor(storage.getDownloadUrl("homework_attachments/S1/H1/scan"))), "PNGDATA");
    // The bytes "v2" are no PDF, so the type does not come from the content. The size of 2 below
    // shows that the 14 old bytes were replaced, not appended to.
    EXPECT_EQ(QCoro::waitFor(storage.putData(path, "v2"))->contentType, "application/pdf");
    EXPECT_EQ(QCoro::waitFor(storage.getMetadata(path))->size, 2);

    ASSERT_TRUE(QCoro::waitFor(storage.deleteObject(path)));
    auto gone = QCoro::waitFor(storage.getDownloadUrl(path));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, "object-not-found");
    // Deleting twice is an error, not a silent success. A local source file that is missing is
    // reported differently, as a bad argument.
    EXPECT_EQ(QCoro::waitFor(storage.deleteObject(path)).error().code, "object-not-found");
    EXPECT_EQ(QCoro::waitFor(storage.putFile("x/y", local.filePath("missing.bin"))).error().code, "invalid-argument");
}

// A content type goes into a download's headers: only a type/subtype is stored, and one an earlier version
// stored otherwise is read as plain bytes.
TEST(FileStorageTest, TakesOnlyATypeAndSubtypeAsContentType)
{
    EmbeddedFileStorage storage;
    struct Case
    {
        const char *contentType;
        bool stored;
    };
    // The accepted types stand first and all cases write the same path, so an object with its
    // metadata file exists by the time the loop ends. The second half of this test needs that
    // file.
    const Case cases[] = {
        {"application/pdf", true},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", true},
        {"image/svg+xml", true},
        {"text/html\r\nX-Injected: yes", false},
        {"text/html\nSet-Cookie: a=b", false},
        {"text/html; charset=utf-8", false},
        {"text", false},
        {"/plain", false},
        {"text/plain extra", false},
    };
    for (const Case &c : cases) {
        // The static check and putData must agree on each case.
        EXPECT_EQ(EmbeddedFileStorage::isValidContentType(QString::fromLatin1(c.contentType)), c.stored) << c.contentType;
        const auto put = QCoro::waitFor(storage.putData(QStringLiteral("docs/S1/a.txt"), "x", QString::fromLatin1(c.contentType)));
        EXPECT_EQ(put.has_value(), c.stored) << c.contentType;
        if (!put) {
            EXPECT_EQ(put.error().code, QStringLiteral("invalid-argument")) << c.contentType;
        }
    }
    // Metadata written before the check.
    const QString meta = BackendFolders::applicationFolder() + QStringLiteral("/cloud/storage_meta/docs/S1/a.txt.json");
    // Proves that this is the place where the store keeps its metadata; otherwise the lines below
    // could write a file that the store does not read.
    ASSERT_TRUE(QFile::exists(meta)) << meta.toStdString();
    QFile file(meta);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // In a raw string the \r\n stays as JSON escapes, and turns into real line breaks when the
    // store parses the file.
    file.write(R"({"contentType":"text/html\r\nX-Injected: yes","size":1,"updatedAtMicros":1})");
    file.close();
    const auto read = QCoro::waitFor(storage.getMetadata(QStringLiteral("docs/S1/a.txt")));
    // Bad stored metadata does not make the read fail; just the type is replaced.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->contentType, QStringLiteral("application/octet-stream"));
}

TEST(FileStorageTest, RefusesPathsThatLeaveTheStore)
{
    QTemporaryDir outside;
    const QString root = veltra::test::veltraHome() + "/cloud/storage";
    QDir().mkpath(root);
    // The link sits inside the store but points outside it. "linked/escape.txt" looks harmless as
    // text, so it can be refused only by looking at where the folder really leads.
    ASSERT_TRUE(QFile::link(outside.path(), root + "/linked"));
    EmbeddedFileStorage storage(root);

    const QStringList refused {"", "../escape.txt", "hr/../../escape.txt", "/etc/passwd", "hr//x", "hr\\..\\x",
                               "./x", "hr/./x", "hr/x/", "C:/x", "hr/\nx", "linked/escape.txt",
                               QString(1100, QLatin1Char('a'))};
    for (const QString &path : refused) {
        auto put = QCoro::waitFor(storage.putData(path, "data", "text/plain"));
        ASSERT_FALSE(put) << path.toStdString();
        EXPECT_EQ(put.error().code, "invalid-argument") << path.toStdString();
        EXPECT_EQ(QCoro::waitFor(storage.getDownloadUrl(path)).error().code, "invalid-argument");
        EXPECT_EQ(QCoro::waitFor(storage.deleteObject(path)).error().code, "invalid-argument");
    }
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    // Both "../escape.txt" and "hr/../../escape.txt", taken from cloud/storage, would land here.
    EXPECT_FALSE(QFile::exists(veltra::test::veltraHome() + "/cloud/escape.txt"));
    // Two dots inside a name are allowed; only a whole ".." segment climbs.
    EXPECT_TRUE(EmbeddedFileStorage::isValidPath("schools/S1/compliance/C1/v2/evidence..final.pdf"));
}

TEST(FileStorageTest, FaultsStandInForAnUnreachableOrRefusingStore)
{
    auto inner = std::make_shared<EmbeddedFileStorage>();
    FaultyFileStorage storage(inner);
    storage.faults().setUnreachable(true);
    EXPECT_EQ(QCoro::waitFor(storage.putData("a/b", "x")).error().code, "unavailable");
    // Asked of the inner store directly: the refused write never reached it.
    EXPECT_FALSE(QCoro::waitFor(inner->getMetadata("a/b")));
    storage.faults().clear();
    storage.faults().setPermissionDenied(true);
    // Nothing is stored at a/b yet, so this code comes from the fault and not from the lookup,
    // which would say object-not-found.
    EXPECT_EQ(QCoro::waitFor(storage.getDownloadUrl("a/b")).error().code, "permission-denied");
    storage.faults().clear();
    storage.faults().setDelay(150ms);
    // The task is kept instead of awaited at once, so that it can be seen still pending before it
    // is run to its end.
    auto delayed = storage.putData("a/b", "x");
    EXPECT_TRUE(veltra::test::stillWaitingAfterTwoTurns(delayed)) << "the delay was not kept";
    EXPECT_TRUE(QCoro::waitFor(std::move(delayed)));
}
