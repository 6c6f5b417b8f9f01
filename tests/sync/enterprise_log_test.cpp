#include "core/enterprise/app_log.h"
#include "core/enterprise/audit_logger.h"
#include "core/enterprise/firestore_timeouts.h"
#include "local_store_fixture.h"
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
