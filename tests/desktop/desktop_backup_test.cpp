/*
 * Makes real backups from an in-memory local store, unpacks the zip with libzip and compares it
 * with what the service recorded about it. The digests link the parts: the manifest lists one for
 * each of the other entries, while the checkpoint and the operation history hold that of the
 * finished archive. BackupFixture wires the service to its store, files, tasks and a recording
 * notifier. A failed backup must leave a failed checkpoint and a history entry, but no index and
 * no notification. The last test covers the crash reporter, which writes a JSON file for an error.
 */
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/database/local_entity_type.h"
#include "core/desktop/native_file_manager.h"
#include "core/desktop/safe_file_io.h"
#include "core/desktop/workspace/desktop_backup_service.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "desktop_test_support.h"
#include "support/test_env.h"
#include "veltra/platform/desktop_notifications.h"

#include <gtest/gtest.h>

#include <zip.h>

using namespace veltra::desktop;
using veltra::Json;
using veltra::database::LocalDatabase;
using veltra::database::LocalDatabaseMemory;
using veltra::database::LocalEntityType;

namespace {

// The name is the path inside the archive, such as "database/student.json"; the bytes are the
// unpacked content.
struct ArchiveEntry
{
    std::string name;
    QByteArray bytes;
};

// Keeps the order of the archive, which the tests rely on when they address entries by number. An
// archive that cannot be opened gives an empty list, so a size check should come before an entry
// is used. Along the way it checks that the entries are deflated.
std::vector<ArchiveEntry> readArchive(const QString &path)
{
    std::vector<ArchiveEntry> entries;
    int error = 0;
    zip_t *archive = zip_open(path.toLocal8Bit().constData(), ZIP_RDONLY, &error);
    if (!archive) {
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        // The stat's size is the unpacked one, so the buffer fits the whole content in one read.
        QByteArray bytes(qsizetype(stat.size), '\0');
        // An empty entry has nothing to read and stays an empty array.
        if (stat.size > 0) {
            zip_fread(file, bytes.data(), stat.size);
        }
        // The entry is closed before the next is opened, and the archive after the last.
        zip_fclose(file);
        EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
        entries.push_back(ArchiveEntry {stat.name, bytes});
    }
    zip_close(archive);
    return entries;
}

struct BackupFixture : veltra::desktop::test::DesktopStorageFixture
{
    // Held in memory, while the archives and the files of the storage go to the fixture's folders
    // on disk.
    std::shared_ptr<LocalDatabase> db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseMemory>());
    std::shared_ptr<veltra::platform::RecordingNotifications> native
        = std::make_shared<veltra::platform::RecordingNotifications>();
    std::shared_ptr<DesktopBackgroundTaskManager> tasks = std::make_shared<DesktopBackgroundTaskManager>();
    std::shared_ptr<DesktopOperationHistory> history;
    std::shared_ptr<DesktopBackupService> backup;
    bool storeUp = true;

    // The stores are initialized and awaited first, so that the history and the backup service are
    // built on ones that are ready.
    BackupFixture()
    {
        QCoro::waitFor(db->initialize());
        QCoro::waitFor(storage->initialize());
        auto service = std::make_shared<DesktopNotificationService>(native);
        QCoro::waitFor(service->initialize());
        history = std::make_shared<DesktopOperationHistory>(storage);
        auto files = std::make_shared<NativeFileManager>(paths, std::make_shared<SafeFileIo>());
        // The service gets a getter for the store instead of the store itself. A test can thus
        // clear storeUp after construction and the next backup finds no store. The getter holds
        // this, so the fixture must stay where it was built.
        backup = std::make_shared<DesktopBackupService>(
            [this]() -> std::shared_ptr<LocalDatabase> { return storeUp ? db : nullptr; }, files, storage, tasks,
            service, history);
    }
    // The key must exist, as the result is dereferenced unchecked; a test that expects a key to be
    // absent asks the storage directly.
    Json stored(const char *key) { return *QCoro::waitFor(storage->getJson(QString::fromLatin1(key))); }
};

TEST(DesktopBackup, DigestIsTwoFnvHashes)
{
    // With no bytes to hash both halves stay at the 32-bit FNV-1a starting value, 811c9dc5.
    EXPECT_EQ(backupDigest(QByteArray()), QStringLiteral("811c9dc5811c9dc5"));
    // FNV-1a of "a" is e40c292c; at position 0 the second pass sees the same byte.
    EXPECT_EQ(backupDigest("a"), QStringLiteral("e40c292ce40c292c"));
    // From the second byte on the halves part: the second pass adds position 1 to "b" and so
    // hashes "ac" where the first hashes "ab".
    EXPECT_NE(backupDigest("ab").left(8), backupDigest("ab").mid(8));
    // Known values of inputs longer than a byte, both halves: the first is FNV-1a of the bytes ("foobar" is
    // the published test vector bf9cf968), the second FNV-1a of each byte plus its position, modulo 256 (the
    // 300 bytes of 0xff wrap around).
    const std::pair<QByteArray, const char *> known[] = {
        {QByteArray("ab"), "4d2505ca4e25075d"},
        {QByteArray("foobar"), "bf9cf968652f2611"},
        {QByteArray(300, char(0xff)), "d16bd7293f9f7359"},
        {QStringLiteral("\u20B9 1,250").toUtf8(), "db17adacc4f469fa"},
    };
    for (const auto &[bytes, digest] : known) {
        EXPECT_EQ(backupDigest(bytes).toStdString(), digest) << bytes.left(12).toHex().toStdString();
    }
}

TEST(DesktopBackup, ArchiveHoldsEveryTableSettingsProfileMediaAndManifest)
{
    BackupFixture f;
    QCoro::waitFor(f.db->put(LocalEntityType::student, Json {{"id", "s1"}, {"schoolId", "A"}}));
    // Another school's student: the backup is not narrowed to one school, so the row counts
    // towards the two expected in the student file.
    QCoro::waitFor(f.db->put(LocalEntityType::student, Json {{"id", "s2"}, {"schoolId", "B"}}));
    QCoro::waitFor(f.db->put(LocalEntityType::student, Json {{"id", "s3"}, {"schoolId", "A"}}));
    QCoro::waitFor(f.db->softDelete(LocalEntityType::student, QStringLiteral("s3"))); // as getAll: left out
    QCoro::waitFor(f.db->put(LocalEntityType::schoolProfile, Json {{"id", "A"}, {"name", "Alpha"}}));
    // Gives the write queue a row, so its absence from the archive is not just a matter of an
    // empty table.
    QCoro::waitFor(f.db->put(LocalEntityType::syncQueue, Json {{"id", "q1"}}));
    QCoro::waitFor(f.storage->setJson(QStringLiteral("settings.snapshot"), Json {{"theme", "dark"}}));
    std::vector<double> progress;
    // The callback collects the fractions, which must start at 0.02, end at 1.0 and not step back
    // in between.
    const BackupResult result = QCoro::waitFor(f.backup->createBackup(
        std::make_shared<DesktopCancelToken>(), [&progress](DesktopProgress p) { progress.push_back(p.fraction); }));
    ASSERT_TRUE(result.success) << result.message.toStdString();
    EXPECT_EQ(result.message, QStringLiteral("Backup created"));
    ASSERT_TRUE(result.path && result.checkpointId);
    EXPECT_TRUE(result.path->startsWith(*f.paths->erpSubpath(QStringLiteral("backups")) + QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(*result.path).fileName().startsWith(QStringLiteral("veltra_backup_v1_")));
    // The checkpoint id closes the file name, so a zip can be matched to its checkpoint and index
    // entry by name.
    EXPECT_TRUE(result.path->endsWith(QLatin1Char('_') + *result.checkpointId + QStringLiteral(".zip")));
    // A colon, as in a written time of day, is not allowed in Windows file names.
    EXPECT_FALSE(QFileInfo(*result.path).fileName().contains(QLatin1Char(':')));
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.front(), 0.02);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    const auto entries = readArchive(*result.path);
    // One file per table of the local store but the write queue, then settings, school, media and manifest.
    const size_t tables = size_t(veltra::database::kLocalEntityTypeCount) - 1;
    ASSERT_EQ(entries.size(), tables + 4);
    // The files follow a fixed order of tables. A table added ahead of these moves the positions
    // checked here and in the large-table test.
    EXPECT_EQ(entries[0].name, "database/student.json");
    EXPECT_EQ(entries[20].name, "database/studentLifecycle.json");
    EXPECT_EQ(entries[tables].name, "settings/settings.json");
    EXPECT_EQ(entries[tables + 1].name, "school/profile.json");
    EXPECT_EQ(entries[tables + 2].name, "media/metadata.json");
    EXPECT_EQ(entries[tables + 3].name, "manifest.json");
    for (const auto &entry : entries) {
        EXPECT_NE(entry.name, "database/syncQueue.json");
    }
    EXPECT_EQ(Json::parse(entries[0].bytes.toStdString()).size(), 2u);
    // A table without rows still gets its file, holding an empty array, so the number of entries
    // does not depend on the data.
    EXPECT_EQ(Json::parse(entries[1].bytes.toStdString()), Json::array());
    // The settings are written compactly, while the manifest is indented by two spaces, as checked
    // below.
    EXPECT_EQ(entries[tables].bytes, QByteArray(R"({"theme":"dark"})"));
    EXPECT_EQ(Json::parse(entries[tables + 1].bytes.toStdString())[0]["name"], "Alpha");

    const Json manifest = Json::parse(entries[tables + 3].bytes.toStdString());
    EXPECT_TRUE(entries[tables + 3].bytes.contains("\n  \"formatVersion\": 1"));
    EXPECT_EQ(manifest["checkpointId"], result.checkpointId->toStdString());
    EXPECT_EQ(manifest["platform"], "linux");
    EXPECT_EQ(manifest["label"], "manual");
    // The backup covers two schools' rows and names none.
    EXPECT_EQ(manifest["schoolId"], "");
    EXPECT_EQ(manifest["collections"].size(), tables);
    const Json media = Json::parse(entries[tables + 2].bytes.toStdString());
    EXPECT_EQ(media["entries"], Json::array());
    // Both files carry the same time, so it must be taken once for the whole backup.
    EXPECT_EQ(media["exportedAt"], manifest["createdAt"]);
    // The tables plus settings, school and media. The manifest is left out because it cannot
    // contain the digest of its own bytes.
    ASSERT_EQ(manifest["integrity"].size(), tables + 3);
    for (size_t i = 0; i < tables + 3; ++i) {
        // Taken over the unpacked bytes, so the digests do not depend on how the zip compressed
        // them.
        EXPECT_EQ(manifest["integrity"][entries[i].name], backupDigest(entries[i].bytes).toStdString())
            << entries[i].name;
    }
    EXPECT_FALSE(manifest["integrity"].contains("manifest.json"));

    QFile archive(*result.path);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    const QByteArray archiveBytes = archive.readAll();
    const Json checkpoint = f.stored("backup.checkpoint");
    EXPECT_EQ(checkpoint["status"], "completed");
    // This field holds the backupDigest() value of the whole zip file as it lies on disk, and the
    // history entry below repeats it.
    EXPECT_EQ(checkpoint["sha256"], backupDigest(archiveBytes).toStdString());
    const Json index = f.stored("backup.index");
    ASSERT_EQ(index["items"].size(), 1u);
    // The size is that of the finished zip, not of the data packed in it.
    EXPECT_EQ(index["items"][0]["sizeBytes"], archiveBytes.size());
    const auto ops = QCoro::waitFor(f.history->entries(QStringLiteral("backup")));
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]["success"], true);
    EXPECT_EQ(ops[0]["details"]["sha256"], checkpoint["sha256"]);
    ASSERT_EQ(f.native->shown().size(), 1);
    EXPECT_EQ(f.native->shown()[0].title, QStringLiteral("Backup complete"));
    EXPECT_EQ(f.native->shown()[0].body, *result.path);
}

TEST(DesktopBackup, ATableOfMoreThanAHundredThousandRowsIsBackedUpWhole)
{
    BackupFixture f;
    std::vector<Json> rows;
    // One row more than a hundred thousand, so an export cut off at that number would come out one
    // short.
    for (int i = 0; i < 100001; ++i) {
        rows.push_back(Json {{"id", "a" + std::to_string(i)}});
    }
    QCoro::waitFor(f.db->putAll(LocalEntityType::attendance, std::move(rows)));
    const BackupResult result = QCoro::waitFor(f.backup->createBackup(std::make_shared<DesktopCancelToken>(), {}));
    ASSERT_TRUE(result.success) << result.message.toStdString();
    const auto entries = readArchive(*result.path);
    // Stops here if the order of tables has changed, before the wrong table is counted.
    ASSERT_EQ(entries[4].name, "database/attendance.json");
    EXPECT_EQ(Json::parse(entries[4].bytes.toStdString()).size(), 100001u);
}

TEST(DesktopBackup, TheIndexKeepsTheNewestFifty)
{
    BackupFixture f;
    // Fifty old entries and one value that is no entry, so both the dropping and the cutting have
    // work to do.
    Json items = Json::array();
    for (int i = 0; i < 50; ++i) {
        items.push_back(Json {{"id", "old" + std::to_string(i)}});
    }
    items.push_back(7); // not a map: dropped
    QCoro::waitFor(f.storage->setJson(QStringLiteral("backup.index"), Json {{"items", items}}));
    const BackupResult result = QCoro::waitFor(f.backup->createBackup(std::make_shared<DesktopCancelToken>(), {}));
    ASSERT_TRUE(result.success);
    const Json index = f.stored("backup.index");
    ASSERT_EQ(index["items"].size(), 50u);
    // The new backup goes in front. With the stray 7 dropped there are 51 entries for 50 places,
    // so "old49" falls off the end and "old48" becomes the last.
    EXPECT_EQ(index["items"][0]["id"], result.checkpointId->toStdString());
    EXPECT_EQ(index["items"][49]["id"], "old48");

    // An unreadable index does not stop a backup.
    QCoro::waitFor(f.storage->setJson(QStringLiteral("backup.index"), Json {{"items", "broken"}}));
    ASSERT_TRUE(QCoro::waitFor(f.backup->createBackup(std::make_shared<DesktopCancelToken>(), {})).success);
    // The broken value counts as an empty list and is replaced, so just the new backup is left.
    EXPECT_EQ(f.stored("backup.index")["items"].size(), 1u);
}

TEST(DesktopBackup, FailuresAreReportedAndNothingIsIndexedOrAnnounced)
{
    // Each case breaks one thing in a working fixture. The message is null where the wording is
    // not fixed by the test; it must then merely not be empty.
    const struct
    {
        const char *what;
        std::function<void(BackupFixture &)> arrange;
        const char *message;
    } cases[] = {
        {"no local store", [](BackupFixture &f) { f.storeUp = false; }, "Failed to create backup: the local store is not ready"},
        {"no backups folder",
         [](BackupFixture &f) {
             // A resolver that has not been initialized knows no backups folder. The file manager
             // and the service have to be rebuilt, as the existing ones hold the old resolver; the
             // storage is kept, so the failed checkpoint can still be written and read.
             f.paths = std::make_shared<NativePathResolver>();
             auto files = std::make_shared<NativeFileManager>(f.paths, std::make_shared<SafeFileIo>());
             auto service = std::make_shared<DesktopNotificationService>(f.native);
             QCoro::waitFor(service->initialize());
             f.backup = std::make_shared<DesktopBackupService>([&f] { return f.db; }, files, f.storage, f.tasks,
                                                               service, f.history);
         },
         "Failed to write backup: the backups folder is not available"},
        {"archive write fails",
         [](BackupFixture &f) {
             // A plain file takes the folder's place. The path still resolves, but nothing can be
             // created beneath it, so the failure comes while writing and not while looking up the
             // folder.
             const QString folder = *f.paths->erpSubpath(QStringLiteral("backups"));
             QDir(folder).removeRecursively();
             QFile blocker(folder);
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         nullptr},
    };
    for (const auto &c : cases) {
        // A new fixture per case, so that the absent index and the single history entry are not
        // results of the case before.
        BackupFixture f;
        // The last case looks up the backups folder while arranging, so the paths must be ready by
        // now.
        QCoro::waitFor(f.paths->initialize());
        c.arrange(f);
        const BackupResult result = QCoro::waitFor(f.backup->createBackup(std::make_shared<DesktopCancelToken>(), {}));
        EXPECT_FALSE(result.success) << c.what;
        if (c.message) {
            EXPECT_EQ(result.message, QString::fromUtf8(c.message)) << c.what;
        } else {
            EXPECT_FALSE(result.message.isEmpty());
        }
        const Json checkpoint = f.stored("backup.checkpoint");
        EXPECT_EQ(checkpoint["status"], "failed") << c.what;
        // The checkpoint repeats the message given to the caller, word for word.
        EXPECT_EQ(checkpoint["error"], result.message.toStdString());
        // The key must not exist at all, not merely hold an empty list.
        EXPECT_EQ(QCoro::waitFor(f.storage->getJson(QStringLiteral("backup.index"))), std::nullopt) << c.what;
        EXPECT_TRUE(f.native->shown().empty()) << c.what;
        const auto ops = QCoro::waitFor(f.history->entries(QStringLiteral("backup")));
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0]["success"], false);
    }
}

TEST(DesktopBackup, BackgroundBackupIsATaskThatFailsWithTheBackupsMessage)
{
    BackupFixture f;
    // Returns the id of a task that is still to run, so the end is polled for.
    const QString ok = f.backup->createBackupInBackground();
    ASSERT_TRUE(veltra::test::waitUntil([&] { return !f.tasks->task(ok)->isActive(); }, 15000));
    EXPECT_EQ(f.tasks->task(ok)->status, DesktopTaskStatus::completed);
    EXPECT_EQ(f.tasks->task(ok)->name, QStringLiteral("Database Backup"));
    EXPECT_EQ(f.tasks->task(ok)->kind, QStringLiteral("backup"));
    // The service is not rebuilt: its getter is asked again for the next backup and now finds no
    // store.
    f.storeUp = false;
    const QString bad = f.backup->createBackupInBackground();
    ASSERT_TRUE(veltra::test::waitUntil([&] { return !f.tasks->task(bad)->isActive(); }));
    EXPECT_EQ(f.tasks->task(bad)->status, DesktopTaskStatus::failed);
    // The failed result of the backup has to become the error of the task, with its message
    // unchanged.
    EXPECT_EQ(f.tasks->task(bad)->error, QStringLiteral("Failed to create backup: the local store is not ready"));
}

TEST(DesktopCrashReporter, WritesOneJsonFilePerErrorOrOnlyPrintsWithoutAFolder)
{
    veltra::desktop::test::DesktopStorageFixture f;
    QCoro::waitFor(f.paths->initialize());
    DesktopCrashReporter crash(std::make_shared<SafeFileIo>(), f.paths);
    // Called with an error and a stack alone, which is why the report is expected to say not fatal
    // and to have an empty context.
    const auto file = QCoro::waitFor(crash.recordError(QStringLiteral("boom"), QStringLiteral("at x")));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(QFileInfo(*file).dir().path(), *f.paths->erpSubpath(QStringLiteral("crash")));
    QFile written(*file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const Json report = Json::parse(written.readAll().toStdString());
    EXPECT_EQ(report["error"], "boom");
    EXPECT_EQ(report["stack"], "at x");
    EXPECT_EQ(report["fatal"], false);
    EXPECT_EQ(report["context"], Json::object());
    // The file is named after the report's id, so either leads to the other.
    EXPECT_EQ(QFileInfo(*file).completeBaseName().toStdString(), report["id"]);

    // The resolver is not initialized and so has no crash folder; the call must then return
    // without a path instead of failing.
    DesktopCrashReporter noFolder(std::make_shared<SafeFileIo>(), std::make_shared<NativePathResolver>());
    EXPECT_EQ(QCoro::waitFor(noFolder.recordError(QStringLiteral("boom"), QString())), std::nullopt);
}

} // namespace
