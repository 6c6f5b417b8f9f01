// Files and folders of the back end are private to the user; the smaller bounds of the platform layer.
#include "support/test_env.h"
#include "veltra/foundation/private_files.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/json_file_preferences.h"
#include "veltra/platform/push_hub.h"
#include "veltra/platform/telemetry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <sys/stat.h>

using namespace veltra;
using namespace veltra::platform;

namespace {

int privateModeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    return int(info.st_mode & 07777);
}

void privateFilesOpenUp(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

} // namespace

TEST(PrivateFilesTest, BackEndDatabaseStorageTelemetryAndPreferencesAreOwnerOnly)
{
    QTemporaryDir root;
    const QString cloud = root.filePath(QStringLiteral("cloud"));
    const QString database = cloud + QStringLiteral("/cloud.sqlite");
    {
        auto backend = EmbeddedBackend::open(database);
        ASSERT_TRUE(backend.has_value());
        EmbeddedDocumentStore store(*backend);
        ASSERT_TRUE(QCoro::waitFor(store.set(QStringLiteral("users/u"), Json {{"role", "teacher"}})).has_value());
        EXPECT_EQ(privateModeOf(cloud), 0700);
        for (const char *suffix : {"", "-wal", "-shm"}) {
            EXPECT_EQ(privateModeOf(database + QLatin1String(suffix)), 0600) << suffix;
        }
    }
    // Files left open to everyone by an earlier version are closed again when the back end opens them.
    privateFilesOpenUp(cloud, 0755);
    privateFilesOpenUp(database, 0644);
    ASSERT_TRUE(EmbeddedBackend::open(database).has_value());
    EXPECT_EQ(privateModeOf(cloud), 0700);
    EXPECT_EQ(privateModeOf(database), 0600);

    EmbeddedFileStorage storage(cloud + QStringLiteral("/storage"));
    ASSERT_TRUE(QCoro::waitFor(storage.putData(QStringLiteral("hr/S1/E1/contract.pdf"), QByteArray("pdf"))).has_value());
    EXPECT_EQ(privateModeOf(cloud + QStringLiteral("/storage")), 0700);
    EXPECT_EQ(privateModeOf(cloud + QStringLiteral("/storage_meta")), 0700);
    EXPECT_EQ(privateModeOf(cloud + QStringLiteral("/storage/hr/S1/E1/contract.pdf")), 0600);
    EXPECT_EQ(privateModeOf(cloud + QStringLiteral("/storage/hr/S1")), 0700);

    const QString telemetry = root.filePath(QStringLiteral("telemetry"));
    JsonLinesCrashReports crashes(telemetry);
    ASSERT_TRUE(QCoro::waitFor(crashes.setCollectionEnabled(true)).has_value());
    ASSERT_TRUE(QCoro::waitFor(crashes.recordError(QStringLiteral("boom"), QString())).has_value());
    EXPECT_EQ(privateModeOf(telemetry), 0700);
    EXPECT_EQ(privateModeOf(telemetry + QStringLiteral("/crash_reports.jsonl")), 0600);

    const QString prefsFile = root.filePath(QStringLiteral("preferences.json"));
    {
        JsonFilePreferences preferences(prefsFile);
        ASSERT_TRUE(preferences.setString(QStringLiteral("remember_me"), QStringLiteral("x")));
    }
    EXPECT_EQ(privateModeOf(prefsFile), 0600);
    privateFilesOpenUp(prefsFile, 0644);
    JsonFilePreferences reopened(prefsFile);
    EXPECT_EQ(privateModeOf(prefsFile), 0600);
    EXPECT_EQ(reopened.getString(QStringLiteral("remember_me")), QStringLiteral("x"));
}

TEST(PrivateFilesTest, NewFilesOfTheProcessAreOwnerOnly)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("plain.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(privateModeOf(path), 0600) << "the test main restricts new files as the program does";
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("a/b"))));
    EXPECT_EQ(privateModeOf(root.filePath(QStringLiteral("a/b"))), 0700);
}

TEST(PlatformBoundsTest, StorageChecksMetadataPathsAndObjectSize)
{
    QTemporaryDir root;
    const QString storageRoot = root.filePath(QStringLiteral("storage"));
    EmbeddedFileStorage storage(storageRoot);
    // A link planted in the metadata tree cannot carry a write outside the store.
    const QString outside = root.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(storageRoot + QStringLiteral("_meta")));
    ASSERT_TRUE(QFile::link(outside, storageRoot + QStringLiteral("_meta/docs")));
    const auto planted = QCoro::waitFor(storage.putData(QStringLiteral("docs/S1/a.txt"), QByteArray("a")));
    ASSERT_FALSE(planted.has_value());
    EXPECT_TRUE(planted.error().is("invalid-argument"));
    EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
    EXPECT_FALSE(QFile::exists(storageRoot + QStringLiteral("/docs/S1/a.txt")));

    const QString big = root.filePath(QStringLiteral("big.bin"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(EmbeddedFileStorage::kMaxObjectBytes + 1));
    }
    const auto tooBig = QCoro::waitFor(storage.putFile(QStringLiteral("attachments/S1/x/big.bin"), big));
    ASSERT_FALSE(tooBig.has_value());
    EXPECT_TRUE(tooBig.error().is("invalid-argument"));
    EXPECT_FALSE(QFile::exists(storageRoot + QStringLiteral("/attachments/S1/x/big.bin")));
    {
        QFile file(big);
        ASSERT_TRUE(file.resize(EmbeddedFileStorage::kMaxObjectBytes));
    }
    EXPECT_TRUE(QCoro::waitFor(storage.putFile(QStringLiteral("attachments/S1/x/big.bin"), big)).has_value());
}

TEST(PlatformBoundsTest, TelemetryFilesRotateAtTheirLimit)
{
    QTemporaryDir root;
    JsonLinesCrashReports crashes(root.path());
    ASSERT_TRUE(QCoro::waitFor(crashes.setCollectionEnabled(true)).has_value());
    const QString line(8 * 1024, QLatin1Char('x'));
    for (int i = 0; i < 1200; ++i) {
        ASSERT_TRUE(QCoro::waitFor(crashes.recordError(line, QString())).has_value());
    }
    const QString file = root.filePath(QStringLiteral("crash_reports.jsonl"));
    EXPECT_LE(QFileInfo(file).size(), 4 * 1024 * 1024);
    EXPECT_LE(QFileInfo(file + QStringLiteral(".1")).size(), 4 * 1024 * 1024);
    EXPECT_GT(QFileInfo(file + QStringLiteral(".1")).size(), 0);
    EXPECT_GT(QFileInfo(file).size(), 0);
}

TEST(PlatformBoundsTest, PushInboxKeepsTheNewestMessagesPerToken)
{
    QTemporaryDir root;
    const QString database = root.filePath(QStringLiteral("cloud.sqlite"));
    HubPushMessagingOptions options;
    options.databasePath = database;
    options.stateFile = root.filePath(QStringLiteral("push/installation.json"));
    HubPushMessaging device(options);
    const auto token = QCoro::waitFor(device.getToken());
    ASSERT_TRUE(token.has_value());
    PushHub hub(database);
    for (int i = 0; i < PushHub::kMaxInboxPerToken + 40; ++i) {
        PushMessage message;
        message.data.insert(QStringLiteral("n"), QString::number(i));
        ASSERT_TRUE(hub.sendToToken(*token, message).has_value());
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
    const auto countOf = [db](const char *sql) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        const int n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return n;
    };
    EXPECT_EQ(countOf("SELECT count(*) FROM push_inbox"), PushHub::kMaxInboxPerToken);
    EXPECT_EQ(countOf("SELECT count(*) FROM push_messages"), PushHub::kMaxInboxPerToken);
    sqlite3_close(db);
    // The newest are the ones kept.
    std::vector<QString> received;
    auto subscription = device.onMessage([&](const PushMessage &m) { received.push_back(m.data.value(QStringLiteral("n"))); });
    ASSERT_TRUE(device.pollNow().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return received.size() >= size_t(PushHub::kMaxInboxPerToken); }));
    EXPECT_EQ(received.size(), size_t(PushHub::kMaxInboxPerToken));
    EXPECT_EQ(received.back(), QString::number(PushHub::kMaxInboxPerToken + 39));
    EXPECT_EQ(received.front(), QString::number(40));
}

TEST(PlatformBoundsTest, CorruptDocumentRowIsAClearError)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("cloud.sqlite"));
    auto backend = EmbeddedBackend::open(path);
    ASSERT_TRUE(backend.has_value());
    EmbeddedDocumentStore store(*backend);
    ASSERT_TRUE(QCoro::waitFor(store.set(QStringLiteral("pupils/good"), Json {{"schoolId", "S1"}})).has_value());
    ASSERT_TRUE(QCoro::waitFor(store.set(QStringLiteral("pupils/bad"), Json {{"schoolId", "S1"}})).has_value());
    ASSERT_TRUE((*backend)
                    ->execute("UPDATE cloud_documents SET data = '{\"schoolId\": \"S1\", trunc' WHERE id = 'bad'")
                    .has_value());
    EmbeddedDocumentStore fresh(*EmbeddedBackend::open(path));
    const auto read = QCoro::waitFor(fresh.get(QStringLiteral("pupils/bad")));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().toString(),
              QStringLiteral("data-loss: The stored document pupils/bad is corrupt and cannot be read"));
    const auto query = QCoro::waitFor(fresh.runQuery(Query(QStringLiteral("pupils"))));
    ASSERT_FALSE(query.has_value());
    EXPECT_TRUE(query.error().is("data-loss"));
    const auto write = QCoro::waitFor(fresh.set(QStringLiteral("pupils/bad"), Json {{"x", 1}}, SetOptions {true}));
    ASSERT_FALSE(write.has_value());
    EXPECT_TRUE(write.error().is("data-loss"));
    // A whole replacement repairs it.
    ASSERT_TRUE(QCoro::waitFor(fresh.set(QStringLiteral("pupils/bad"), Json {{"schoolId", "S1"}})).has_value());
    EXPECT_TRUE(QCoro::waitFor(fresh.get(QStringLiteral("pupils/bad"))).has_value());
    EXPECT_TRUE(QCoro::waitFor(fresh.get(QStringLiteral("pupils/good"))).has_value());
}
