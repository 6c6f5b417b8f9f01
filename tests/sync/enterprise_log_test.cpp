#include "core/enterprise/app_log.h"
#include "core/enterprise/audit_logger.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/enterprise/enterprise_logger.h"
#include "core/providers/provider_container.h"
#include "core/enterprise/firestore_timeouts.h"
#include "local_store_fixture.h"
#include "veltra/foundation/app_environment_config.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/faulty_document_store.h"

using namespace veltra;
using namespace veltra::enterprise;
using veltra::test::run;

namespace {

TEST(AppLog, FormatsLevelTagMessageAndData)
{
    EXPECT_EQ(AppLog::format(QStringLiteral("ERROR"), QStringLiteral("offline"),
                  QStringLiteral("HybridLifecycle.syncNow failed"),
                  {{QStringLiteral("schoolId"), QStringLiteral("S")}, {QStringLiteral("error"), QStringLiteral("E")}}),
        QStringLiteral("[Veltra][ERROR][offline] HybridLifecycle.syncNow failed | schoolId=S error=E"));
    EXPECT_EQ(AppLog::format(QStringLiteral("INFO"), QStringLiteral("sync"), QStringLiteral("done"), {}),
        QStringLiteral("[Veltra][INFO][sync] done"));

    static QStringList lines;
    lines.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { lines << text; });
    AppLog::error(QStringLiteral("failed"), {}, QStringLiteral("boot"));
    AppLog::warn(QStringLiteral("careful"), {}, QStringLiteral("boot"));
    qInstallMessageHandler(previous);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("[Veltra][ERROR][boot] failed | error=null"));
    EXPECT_EQ(lines[1], QStringLiteral("[Veltra][WARN][boot] careful"));
}

// Collects the console lines written while it lives.
class EnterpriseLogCapture
{
public:
    EnterpriseLogCapture()
    {
        capturedLines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { capturedLines() << text; });
    }
    ~EnterpriseLogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList &capturedLines()
    {
        static QStringList lines;
        return lines;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

TEST(EnterpriseLogger, EveryEntryAlsoReachesTheApplicationLogAtItsLevel)
{
    QStringList lines;
    {
        EnterpriseLogCapture capture;
        EnterpriseLogger::info(QStringLiteral("cache cleanup"), Json {{"evicted", 3}}, QStringLiteral("cache"));
        EnterpriseLogger::warning(QStringLiteral("attachment upload failed"), Json {{"id", "a1"}});
        EnterpriseLogger::error(QStringLiteral("disk full"));
        EnterpriseLogger::debug(QStringLiteral("quiet"), QStringLiteral("cache"));
        lines = EnterpriseLogCapture::capturedLines();
    }
    QStringList expected {
        "[Enterprise][info][cache] cache cleanup | {evicted: 3}",
        "[Veltra][INFO][cache] cache cleanup | evicted=3", // dropped in production, as every INFO line
        "[Enterprise][warning][offline] attachment upload failed | {id: a1}",
        "[Veltra][WARN][offline] attachment upload failed | id=a1",
        "[Enterprise][error][sync] background tick failed | {error: disk full}",
        "[Veltra][ERROR][sync] background tick failed | error=disk full",
    };
    if (AppEnvironmentConfig::isProduction()) {
        expected.removeAt(1);
    }
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

class CloudFixture : public ::testing::Test
{
protected:
    CloudFixture()
    {
        auto backend = platform::EmbeddedBackend::open(dir.filePath(QStringLiteral("cloud.sqlite")));
        documents = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
    }
    QTemporaryDir dir;
    std::shared_ptr<platform::DocumentStore> documents;
};

TEST_F(CloudFixture, AuditLogsAnswerTheHundredNewestOfASchool)
{
    test::FakeClockScope clock {QDateTime(QDate(2025, 6, 1), QTime(9, 0))};
    AuditLogger logger(documents);
    for (int i = 0; i < 150; ++i) {
        clock->advanceSeconds(1);
        ASSERT_TRUE(run(logger.log(QStringLiteral("S1"), QStringLiteral("u1"), QStringLiteral("accountant"),
            QStringLiteral("fee.collect"), QStringLiteral("fees"), QString::number(i))));
    }
    ASSERT_TRUE(run(logger.log(QStringLiteral("S2"), QStringLiteral("u2"), QStringLiteral("librarian"),
        QStringLiteral("library.issue"), QStringLiteral("library"), QString())));
    const auto logs = run(logger.getLogs(QStringLiteral("S1")));
    ASSERT_TRUE(logs.has_value()) << logs.error().toString().toStdString();
    ASSERT_EQ(logs->size(), 100u);
    EXPECT_EQ(logs->front().details, QStringLiteral("149"));
    EXPECT_EQ(logs->back().details, QStringLiteral("50"));
    EXPECT_EQ(logs->front().action, QStringLiteral("fee.collect"));
    EXPECT_FALSE(logs->front().id.isEmpty());

    const auto refused = run(logger.log(QString(), QStringLiteral("u1"), QStringLiteral("teacher"),
        QStringLiteral("exam.lock"), QStringLiteral("exams"), QString()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, QStringLiteral("invalid-argument"));
}

TEST(AuditLoggerProviders, TheSharedLoggerAndASchoolsEntriesComeFromTheDefaultCloudApp)
{
    const auto core = platform::CloudCore::shared();
    ASSERT_EQ(core->app(), nullptr);
    {
        providers::ProviderContainer early;
        EXPECT_THROW(early.read(auditLoggerProvider), std::runtime_error);
    }
    ASSERT_TRUE(core->openApp().has_value());
    {
        providers::ProviderContainer container;
        const auto logger = container.read(auditLoggerProvider);
        ASSERT_TRUE(logger);
        EXPECT_EQ(container.read(auditLoggerProvider), logger); // one shared logger
        ASSERT_TRUE(run(logger->log(QStringLiteral("S9"), QStringLiteral("u1"), QStringLiteral("admin"),
            QStringLiteral("user.approve"), QStringLiteral("users"), QStringLiteral("approved u2"))));
        const auto logs = QCoro::waitFor(container.read(auditLogsStreamProvider(QStringLiteral("S9")).future()));
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].action, QStringLiteral("user.approve"));
        EXPECT_EQ(logs[0].details, QStringLiteral("approved u2"));
        EXPECT_TRUE(QCoro::waitFor(container.read(auditLogsStreamProvider(QStringLiteral("S8")).future())).empty());
    }
    core->deleteApp(QString::fromLatin1(platform::CloudCore::kDefaultAppName));
}

TEST_F(CloudFixture, SlowQueryTimesOutWithTheLabel)
{
    auto slow = std::make_shared<platform::FaultyDocumentStore>(documents);
    slow->setDelay(std::chrono::milliseconds(500));
    const auto answer = run(FirestoreTimeouts::get(
        slow, platform::Query(QStringLiteral("students")), QStringLiteral("students"), std::chrono::milliseconds(50)));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message,
        QStringLiteral("Network timed out loading students. Check your connection and retry."));

    const auto quick = run(FirestoreTimeouts::get(documents, platform::Query(QStringLiteral("students")),
        QStringLiteral("students"), std::chrono::milliseconds(2000)));
    EXPECT_TRUE(quick.has_value());
}

} // namespace
