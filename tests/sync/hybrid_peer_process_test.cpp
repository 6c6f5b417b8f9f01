// Two desktops, each its own process with its own local store, meet through one embedded back-end file.
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "hybrid_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QProcess>

using namespace veltra;
using namespace veltra::test;
using database::LocalEntityType;

namespace {

constexpr char kPeerCloud[] = "VELTRA_TEST_PEER_CLOUD";
constexpr char kPeerRole[] = "VELTRA_TEST_PEER_ROLE";
constexpr char kTestName[] = "HybridPeerProcess.ARecordCrossesBetweenTwoDesktopProcesses";

// A local-first write as the repositories make it: the row, then the queue item.
void writeStudent(hybrid::HybridOfflineBootstrap &desktop, const QString &operation, const Json &fields)
{
    Json row = fields;
    row["schoolId"] = "S1";
    row["dirty"] = true;
    row["payload"] = fields;
    run(desktop.localDb()->put(LocalEntityType::student, row));
    sync::SyncQueueStore::Enqueue write;
    write.entityId = QString::fromStdString(fields["id"].get<std::string>());
    write.entityType = QStringLiteral("student");
    write.operation = operation;
    write.payload = fields;
    write.schoolId = QStringLiteral("S1");
    run(desktop.syncQueue()->enqueue(write));
}

QString localName(hybrid::HybridOfflineBootstrap &desktop, const QString &id)
{
    const auto row = run(desktop.localDb()->getById(LocalEntityType::student, id));
    return row ? QString::fromStdString((*row)["payload"].value("name", std::string())) : QString();
}

// The other desktop: "write" queues and uploads a new student; "check" downloads and expects the edit made
// by the first desktop. Its test verdict is the process's exit code.
void runPeer(const QString &cloudFile, const QString &role)
{
    HybridPlatform platform(cloudFile);
    hybrid::HybridOfflineBootstrap desktop(platform.services());
    run(desktop.ensureInitialized());
    ASSERT_TRUE(waitUntil([&] { return !desktop.syncManager()->status().isRunning; }));
    if (role == QLatin1String("write")) {
        writeStudent(desktop, QStringLiteral("INSERT"), Json {{"id", "st-peer"}, {"name", "Written on B"}});
    }
    run(desktop.syncManager()->syncAll(false, QStringLiteral("S1")));
    EXPECT_EQ(run(desktop.syncQueue()->count()), 0);
    if (role == QLatin1String("check")) {
        EXPECT_EQ(localName(desktop, QStringLiteral("st-peer")), QStringLiteral("Edited on A"));
    }
}

int startPeer(const QString &cloudFile, const QString &role)
{
    QProcess peer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kPeerCloud), cloudFile);
    env.insert(QString::fromLatin1(kPeerRole), role);
    peer.setProcessEnvironment(env);
    peer.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=") + QLatin1String(kTestName)});
    if (!peer.waitForStarted() || !peer.waitForFinished(60000)) {
        return -1;
    }
    return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -2;
}

} // namespace

TEST(HybridPeerProcess, ARecordCrossesBetweenTwoDesktopProcesses)
{
    const QString role = qEnvironmentVariable(kPeerRole);
    if (!role.isEmpty()) {
        runPeer(qEnvironmentVariable(kPeerCloud), role);
        return;
    }

    HybridPlatform platform;
    const QString cloudFile = platform.folder.filePath(QStringLiteral("cloud.sqlite"));
    ASSERT_TRUE(
        run(platform.cloud->set(QStringLiteral("schools/S1"), Json {{"tenantId", "T1"}})).has_value());
    hybrid::HybridOfflineBootstrap desktop(platform.services());
    run(desktop.ensureInitialized());
    ASSERT_TRUE(waitUntil([&] { return !desktop.syncManager()->status().isRunning; }));

    ASSERT_EQ(startPeer(cloudFile, QStringLiteral("write")), 0);
    run(desktop.syncManager()->syncAll(false, QStringLiteral("S1")));
    EXPECT_EQ(localName(desktop, QStringLiteral("st-peer")), QStringLiteral("Written on B"));
    const auto uploaded = run(platform.cloud->get(QStringLiteral("students/st-peer")));
    ASSERT_TRUE(uploaded && uploaded->exists);
    EXPECT_EQ(uploaded->data["tenantId"], "T1");
    EXPECT_NE(uploaded->data["clientDeviceId"], Json(desktop.syncManager()->deviceId().toStdString()));

    writeStudent(desktop, QStringLiteral("UPDATE"), Json {{"id", "st-peer"}, {"name", "Edited on A"}});
    run(desktop.syncManager()->syncAll(true, QStringLiteral("S1")));
    EXPECT_EQ(run(desktop.syncQueue()->count()), 0);
    EXPECT_EQ(startPeer(cloudFile, QStringLiteral("check")), 0);
}
