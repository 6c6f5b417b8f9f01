/*
 * Runs ReportEngine from request to outcome and checks the traces it leaves: the result, the
 * stored history, the activity log, the notifications and, for background work, the task list. The
 * engine and the assertions share one runtime fixture, so a test can seed the database the engine
 * reads and inspect the storage it writes. Failed single runs are recorded and announced just as
 * successful ones are. Bulk runs return their results together and stay out of the single-run
 * history.
 */
#include "core/desktop/native_storage_provider.h"
#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_command_palette.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/reporting/analytics_engine.h"
#include "core/reporting/bulk_report_service.h"
#include "core/reporting/report_cache.h"
#include "core/reporting/report_data_source.h"
#include "core/reporting/report_designer.h"
#include "core/reporting/report_engine.h"
#include "core/reporting/report_executor.h"
#include "core/reporting/report_history.h"
#include "core/reporting/report_registry.h"
#include "core/reporting/reporting_bootstrap.h"
#include "reporting_runtime_fixture.h"
#include "reporting_test_support.h"
#include "support/test_env.h"
#include "veltra/foundation/json_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::reporting;
using database::LocalEntityType;
using veltra::test::ReportingPdfFile;

namespace {

// The prefix keeps ids of two seeded schools apart: prefix "a" gives id "a0" and name "aname0".
// Seconds wrap at 60 and are padded to two digits, so row 75 gets 10:00:15 and the timestamp stays
// valid.
std::vector<Json> engineStudents(const char *school, int count, const char *prefix)
{
    std::vector<Json> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back(Json {
            {"id", QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i).toStdString()},
            {"schoolId", school},
            {"name", QStringLiteral("%1name%2").arg(QLatin1String(prefix)).arg(i).toStdString()},
            {"updatedAt",
             QStringLiteral("2024-06-01T10:00:%1.000").arg(i % 60, 2, 10, QLatin1Char('0')).toStdString()}});
    }
    return rows;
}

class ReportEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The engine and the bulk service receive this same object, so both work with one
        // registry, data source and cache.
        services = std::make_shared<ReportExecutorServices>();
        services->registry = std::make_shared<ReportRegistry>();
        services->registry->registerDefaults();
        services->dataSource = std::make_shared<ReportDataSource>(f.db);
        services->cache = std::make_shared<ReportCache>();
        services->files = f.fileIo;
        services->paths = f.paths;
        // The engine records into this very object, which lets tests read entries() directly.
        history = std::make_shared<ReportHistory>(f.storage);
        designer = std::make_shared<ReportDesigner>(f.storage);
        auto analytics = std::make_shared<AnalyticsEngine>(f.db, services->dataSource);
        engine = std::make_shared<ReportEngine>(ReportEngine::Parts {
            services, history, designer, analytics, std::make_shared<BulkReportService>(services),
            f.taskManager, f.activity, f.notifications});
    }

    // School and user are parameters so that a test can blank them; the role is fixed to
    // schooladmin.
    ReportRequest request(const char *id, const char *school = "S1", const char *user = "u1")
    {
        ReportRequest r;
        r.definitionId = QString::fromLatin1(id);
        r.schoolId = QString::fromLatin1(school);
        r.userId = QString::fromLatin1(user);
        r.userRoles = {QStringLiteral("schooladmin")};
        return r;
    }

    // Reads the saved text and not the history object, so it shows what was really persisted.
    // Missing or unreadable text comes back as a null Json.
    Json storedHistory() const
    {
        const auto text
            = QCoro::waitFor(f.storage->getString(QString::fromLatin1(ReportHistory::kStorageKey)));
        return text ? json::parse(*text).value_or(Json()) : Json();
    }

    test::ReportingRuntimeFixture f;
    std::shared_ptr<ReportExecutorServices> services;
    std::shared_ptr<ReportHistory> history;
    std::shared_ptr<ReportDesigner> designer;
    std::shared_ptr<ReportEngine> engine;
};

} // namespace

TEST_F(ReportEngineTest, HistoryKeepsTheLastTwoHundredAndSkipsBadElements)
{
    // Of the five elements the number, the text and the null are dropped, leaving a and b.
    QCoro::waitFor(f.storage->setString(
        QString::fromLatin1(ReportHistory::kStorageKey),
        QStringLiteral(
            R"([5, "text", {"id": "a", "format": "docx", "success": true, "startedAt": "2024-01-02T03:04:05.000"},
                           {"id": "b", "definitionId": "fees.collection", "path": "/tmp/x.pdf"}, null])")));
    // A separate history over the same storage. It must be initialized after the text above is
    // stored, since that text is what it is meant to load.
    ReportHistory loaded(f.storage);
    QCoro::waitFor(loaded.initialize());
    ASSERT_EQ(loaded.entries().size(), 2u);
    const auto &a = loaded.entries()[0];
    // "docx" is not an output format known here, so the entry falls back to pdf and is not thrown
    // away.
    EXPECT_EQ(a.format, ReportOutputFormat::pdf);
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.startedAt, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    EXPECT_FALSE(a.path.has_value());
    const auto &b = loaded.entries()[1];
    EXPECT_FALSE(b.success);
    // Without a startedAt the entry takes the clock's current time.
    EXPECT_EQ(b.startedAt, f.clock->now());
    EXPECT_EQ(b.path, QStringLiteral("/tmp/x.pdf"));
    EXPECT_EQ(b.rowCount, 0);

    // One record keeps the readable elements and drops only the bad ones.
    ReportHistoryEntry entry;
    entry.id = QStringLiteral("c");
    QCoro::waitFor(loaded.record(entry));
    const Json stored = storedHistory();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]["id"], "a");
    // The fallback is written back as well: after one record the stored text says pdf where it
    // said docx.
    EXPECT_EQ(stored[0]["format"], "pdf");
    EXPECT_EQ(stored[2]["id"], "c");

    // Three entries are already held, so 201 more make 204. The limit of 200 drops the oldest
    // four, a, b, c and r1, which leaves r2 first and r201 last.
    for (int i = 1; i <= 201; ++i) {
        ReportHistoryEntry run;
        run.id = QStringLiteral("r%1").arg(i);
        QCoro::waitFor(loaded.record(run));
    }
    const Json full = storedHistory();
    ASSERT_EQ(full.size(), 200u);
    EXPECT_EQ(full[0]["id"], "r2");
    EXPECT_EQ(full[199]["id"], "r201");
    EXPECT_EQ(loaded.entries().size(), 200u);
}

TEST_F(ReportEngineTest, ForegroundRunsAreRecordedAndNotified)
{
    // The seven S2 students are there to be left out: the S1 run must count 120, not 127.
    f.seed(LocalEntityType::student, engineStudents("S1", 120, "a"));
    f.seed(LocalEntityType::student, engineStudents("S2", 7, "b"));

    const auto ok = QCoro::waitFor(engine->generate(request("students.list")));
    ASSERT_TRUE(ok.success) << ok.message.toStdString();
    EXPECT_EQ(ok.rowCount, 120);
    // Success has to mean a file on disk, so the path is checked there and not only for being set.
    ASSERT_TRUE(ok.path && QFileInfo::exists(*ok.path));

    const auto unknown = QCoro::waitFor(engine->generate(request("x")));
    EXPECT_FALSE(unknown.success);
    EXPECT_EQ(unknown.message, "Unknown report: x");

    // No run without a user and a school: nothing is read in anyone's name.
    const auto anonymous = QCoro::waitFor(engine->generate(request("students.list", "", "")));
    EXPECT_FALSE(anonymous.success);
    EXPECT_EQ(anonymous.message, "No signed-in user with a school");

    // Notices come in the order of the runs, oldest first, and error messages get the prefix
    // "Error: ".
    EXPECT_EQ(f.notices(3),
              QStringList({"Report ready: Student List · 120 rows", "Error: Unknown report: x",
                           "Error: No signed-in user with a school"}));
    const auto &events = f.activity->events();
    // At least three, because the log may hold other events; the runs are then found by counting
    // back from the newest.
    ASSERT_GE(events.size(), 3u);
    // Newest first.
    EXPECT_EQ(events[2].type, "report.generated");
    EXPECT_EQ(events[2].summary, "Report students.list (120 rows)");
    EXPECT_EQ(events[2].entityId, "students.list");
    EXPECT_EQ(events[1].type, "report.failed");
    EXPECT_EQ(events[1].summary, "Report failed: Unknown report: x");

    // The history is oldest first, the reverse of the activity log. The run without a user counts
    // too, which makes three entries.
    const Json stored = storedHistory();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]["success"], true);
    EXPECT_EQ(stored[0]["schoolId"], "S1");
    EXPECT_EQ(stored[0]["userId"], "u1");
    EXPECT_EQ(stored[0]["rowCount"], 120);
    EXPECT_EQ(stored[1]["success"], false);
    EXPECT_EQ(stored[1]["definitionId"], "x");
    EXPECT_EQ(stored[1]["message"], "Unknown report: x");
}

TEST_F(ReportEngineTest, ReportReadyOnlyWithAFile)
{
    f.seed(LocalEntityType::student, engineStudents("S1", 3, "a"));
    // The temporary folder cannot be made: a file stands where it should be.
    QFile blocker(f.tempFolder());
    // Opening for writing creates an empty file under the folder's name, which is enough to keep
    // the folder from being made.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const auto result = QCoro::waitFor(engine->generate(request("students.list")));
    EXPECT_FALSE(result.success);
    // Only the start is compared, since the rest of the message carries the cause of the failure.
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("Report write failed: ")))
        << result.message.toStdString();
    const QStringList notices = f.notices(1);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("Error: Report write failed: ")));
    // Index 0 is the newest event, so the run just made is reported as failed and not as
    // generated.
    EXPECT_EQ(f.activity->events()[0].type, "report.failed");
    EXPECT_EQ(storedHistory()[0]["success"], false);
}

TEST_F(ReportEngineTest, BackgroundRunsFollowTheirTask)
{
    f.seed(LocalEntityType::student, engineStudents("S1", 4, "a"));
    // The failing run is started first, and the history check at the end relies on that order.
    const QString failing = engine->generateInBackground(request("x"));
    const QString working = engine->generateInBackground(request("students.list"));
    // Both optionals are tested before use because a lookup may find no task. Waiting until
    // neither is active makes it sound to dereference them below.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto a = f.tasks->task(failing);
        const auto b = f.tasks->task(working);
        return a && b && !a->isActive() && !b->isActive();
    }));
    const auto failed = *f.tasks->task(failing);
    EXPECT_EQ(failed.status, desktop::DesktopTaskStatus::failed);
    // The task carries the engine's own message, the same text a foreground run returns for an
    // unknown report.
    EXPECT_EQ(failed.error, QStringLiteral("Unknown report: x"));
    EXPECT_EQ(failed.kind, "report");
    EXPECT_EQ(failed.name, "Report Generation");
    const auto done = *f.tasks->task(working);
    EXPECT_EQ(done.status, desktop::DesktopTaskStatus::completed);
    EXPECT_DOUBLE_EQ(done.progress, 1.0);
    // A finished task does not by itself show that its history entry is written, so the history
    // gets a wait of its own.
    ASSERT_TRUE(test::waitUntil([&] { return history->entries().size() == 2; }));
    EXPECT_FALSE(history->entries()[0].success);
    EXPECT_TRUE(history->entries()[1].success);
    // Searched and not indexed, because the two runs may interleave and the place of this event in
    // the log is not fixed.
    bool queued = false;
    for (const auto &event : f.activity->events()) {
        queued = queued || (event.type == "report.queued" && event.summary == "Report queued: x");
    }
    EXPECT_TRUE(queued);
}

TEST_F(ReportEngineTest, BulkWritesTheSignedInSchoolOnly)
{
    f.seed(LocalEntityType::student, engineStudents("S1", 3, "mine"));
    f.seed(LocalEntityType::student, engineStudents("S2", 2, "theirs"));
    // The braces give the school, the user and the roles, in that order.
    const auto bulk = QCoro::waitFor(
        engine->generateBulk({QStringLiteral("S1"), QStringLiteral("u1"), {QStringLiteral("schooladmin")}}));
    EXPECT_EQ(bulk.message, "Generated 1 document");
    ASSERT_EQ(bulk.results.size(), 1u);
    EXPECT_EQ(bulk.results[0].rowCount, 3);
    // The bulk file name is fixed and has no timestamp, so the path can be written out in full.
    const QString path = f.tempFolder() + QStringLiteral("/bulk_all_students.pdf");
    ASSERT_EQ(bulk.results[0].path, path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = ReportingPdfFile(file.readAll()).text();
    // "mine0" is the id of the first S1 student. "theirs" begins both the ids and the names of the
    // S2 students, so one search covers both columns.
    EXPECT_TRUE(text.contains(QStringLiteral("mine0")));
    EXPECT_FALSE(text.contains(QStringLiteral("theirs")));
    // Bulk runs are not recorded as single runs.
    EXPECT_TRUE(history->entries().empty());

    // A role without the permission does not stop the call: the refusal counts as one failure, and
    // its result holds the reason.
    const auto refused = QCoro::waitFor(
        engine->generateBulk({QStringLiteral("S1"), QStringLiteral("u2"), {QStringLiteral("librarian")}}));
    EXPECT_EQ(refused.message, "Completed with 1 failure");
    EXPECT_EQ(refused.results[0].message, "Permission denied: reports.students");
}
