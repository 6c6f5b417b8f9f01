/*
 * Takes ReportExecutor from request to file: permission check, cache lookup, fetch, build, export
 * and write, with progress reported on the way. The fixture replaces the process-wide Clock with a
 * fake one, because job ids, file names and cache age all depend on time and the tests move it by
 * hand. The run helper makes a new executor for each call, so what carries over between runs is
 * the shared services, above all the cache. The clock has to be put back after each test.
 */
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/desktop/native_path_resolver.h"
#include "core/desktop/safe_file_io.h"
#include "core/reporting/report_cache.h"
#include "core/reporting/report_data_source.h"
#include "core/reporting/report_executor.h"
#include "core/reporting/report_registry.h"
#include "reporting_test_support.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/standard_folders.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::reporting;
using database::LocalEntityType;
using veltra::test::ReportingPdfFile;

namespace {

class ReportExecutorTest : public ::testing::Test
{
protected:
    // The fake clock is installed before anything else is built, so no service is created under
    // the real time. Folders point into a temporary directory, and the database must be
    // initialized before the fees are stored.
    void SetUp() override
    {
        clock = std::make_shared<FakeClock>(QDateTime(QDate(2024, 6, 15), QTime(10, 0)));
        Clock::setInstance(clock);
        auto folders = std::make_shared<platform::FakeStandardFolders>();
        folders->set(platform::StandardFolder::ApplicationSupport, root.filePath(QStringLiteral("support")));
        folders->set(platform::StandardFolder::Temporary, tempFolder());
        db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        QCoro::waitFor(db->initialize());
        services = std::make_shared<ReportExecutorServices>();
        services->registry = std::make_shared<ReportRegistry>();
        services->registry->registerDefaults();
        services->dataSource = std::make_shared<ReportDataSource>(db);
        services->cache = std::make_shared<ReportCache>();
        services->files = std::make_shared<desktop::SafeFileIo>();
        services->paths = std::make_shared<desktop::NativePathResolver>(
            std::make_shared<desktop::NativePathResolverImpl>(folders, root.path()));
        // The S1 amounts add up to 1500. The S2 fee of 7 would turn that into 1507 if the school
        // scope leaked.
        QCoro::waitFor(db->putAll(LocalEntityType::fee,
            {Json {{"id", "f1"}, {"schoolId", "S1"}, {"studentId", "st1"}, {"amount", 1000}, {"status", "paid"}},
                Json {{"id", "f2"}, {"schoolId", "S1"}, {"studentId", "st2"}, {"amount", 500}, {"status", "due"}},
                Json {{"id", "x"}, {"schoolId", "S2"}, {"studentId", "st9"}, {"amount", 7}, {"status", "paid"}}}));
    }
    // The clock instance is global, so leaving the fake in place would freeze time for tests that
    // run later in the same process.
    void TearDown() override { Clock::setInstance(std::make_shared<SystemClock>()); }

    // Only names the folder and does not create it.
    QString tempFolder() const { return root.filePath(QStringLiteral("tmp")); }

    ReportRequest request(const char *id, ReportOutputFormat format = ReportOutputFormat::pdf,
                          QStringList roles = {"admin"})
    {
        ReportRequest r;
        r.definitionId = QString::fromLatin1(id);
        r.format = format;
        r.schoolId = QStringLiteral("S1");
        r.userId = QStringLiteral("u1");
        r.userRoles = std::move(roles);
        return r;
    }

    // The executor is local and waitFor blocks until the coroutine ends, so the executor outlives
    // its own run. As it is new for each call, a cache hit can only come from the shared services.
    ReportResult run(ReportRequest r, bool useCache = true, ReportExecutor::Progress progress = {},
                     QHash<QString, ReportTemplate> templates = {})
    {
        ReportExecutor executor(services, std::move(templates));
        return QCoro::waitFor(executor.execute(std::move(r), std::move(progress), useCache));
    }

    // Declared first and so destroyed last, after the services that work inside it.
    QTemporaryDir root;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<ReportExecutorServices> services;
};

// A file that cannot be opened reads as empty, so the comparison fails in the test without a
// crash.
QByteArray executorFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(ReportExecutorTest, FiveFormatsWrittenAndReadBack)
{
    for (const auto format : {ReportOutputFormat::pdf, ReportOutputFormat::xlsx, ReportOutputFormat::csv,
             ReportOutputFormat::ods, ReportOutputFormat::json}) {
        // Taken before the run. The fake clock stands still meanwhile, so the job id and the file
        // name can be compared exactly.
        const qint64 ms = clock->nowMicros() / 1000;
        // The name of the format doubles as the file extension.
        const QString extension = ReportOutputFormatX::name(format);
        const auto result = run(request("fees.collection", format), false);
        ASSERT_TRUE(result.success) << result.message.toStdString();
        EXPECT_EQ(result.message, "OK");
        EXPECT_EQ(result.jobId, QStringLiteral("rpt_%1_fees.collection").arg(ms));
        EXPECT_EQ(result.rowCount, 2);
        ASSERT_TRUE(result.path.has_value());
        // The dot of the definition id becomes an underscore in the file name, while the job id
        // above keeps it.
        EXPECT_EQ(*result.path, tempFolder() + QStringLiteral("/fees_collection_%1.%2").arg(ms).arg(extension));
        const QByteArray bytes = executorFileBytes(*result.path);
        ASSERT_TRUE(result.bytes.has_value());
        // The bytes in the result must be the ones on disk, not a second export.
        EXPECT_EQ(bytes, *result.bytes);
        switch (format) {
        case ReportOutputFormat::pdf: {
            const QString text = ReportingPdfFile(bytes).text();
            EXPECT_TRUE(text.contains(QStringLiteral("Fee Collection")));
            EXPECT_TRUE(text.contains(QStringLiteral("Veltra School ERP · feeCollection")));
            // Totals are floating point even when the amounts are integers: 1000 and 500 give
            // 1500.0.
            EXPECT_TRUE(text.contains(QStringLiteral("Totals: amount=1500.0")));
            EXPECT_FALSE(text.contains(QStringLiteral("report:fees.collection"))) << "the QR code's payload is not printed";
            // st9 is the student of the S2 fee.
            EXPECT_FALSE(text.contains(QStringLiteral("st9")));
            break;
        }
        case ReportOutputFormat::xlsx:
            // An xlsx file is a ZIP package, and "PK" is how a ZIP file starts.
            EXPECT_TRUE(bytes.startsWith("PK"));
            break;
        case ReportOutputFormat::csv:
            // The first two lines show rows padded to all eight columns, since the stored fees
            // have no invoice, currency, receipt or mode. Lines end in CRLF except the last, the
            // TOTAL line, which has no line ending.
            EXPECT_EQ(bytes, "ID,Student,Amount,Status,Invoice,Currency,Receipt,Mode\r\n"
                             "f1,st1,1000,paid,,,,\r\nf2,st2,500,due,,,,\r\nTOTAL,,1500.0,,,,,");
            break;
        case ReportOutputFormat::ods:
            // A plain search finds the table element only as long as its XML lies uncompressed in
            // the written bytes.
            EXPECT_TRUE(bytes.contains("<table:table table:name=\"Fee Collection\">"));
            break;
        case ReportOutputFormat::json: {
            const auto map = json::parse(bytes);
            ASSERT_TRUE(map.has_value());
            EXPECT_EQ((*map)["rowCount"], 2);
            // The dumped text also fixes the key order, with the label after the sums.
            EXPECT_EQ((*map)["totals"].dump(), R"({"amount":1500.0,"_label":"TOTAL"})");
            break;
        }
        }
        // One millisecond on, so the next format gets a job id and a file name of its own.
        clock->advanceMs(1);
    }
}

TEST_F(ReportExecutorTest, StagesInOrder)
{
    QStringList stages;
    std::vector<double> fractions;
    const auto record = [&](double fraction, const QString &stage) {
        stages.push_back(stage);
        fractions.push_back(fraction);
    };
    EXPECT_TRUE(run(request("fees.collection", ReportOutputFormat::csv), true, record).success);
    // The order is part of the contract, with the matching fractions rising from 0.02 to 1.0.
    EXPECT_EQ(stages, QStringList({"validating", "fetching", "building", "exporting", "writing", "done"}));
    EXPECT_EQ(fractions, (std::vector<double> {0.02, 0.1, 0.35, 0.55, 0.85, 1.0}));

    // Only the stages are cleared. The fractions keep growing and are not looked at again.
    stages.clear();
    const auto hit = run(request("fees.collection", ReportOutputFormat::csv), true, record);
    // The same request again is answered from the cache right after validation, so nothing is
    // fetched, built or written.
    EXPECT_EQ(stages, QStringList({"validating", "cache_hit"}));
    EXPECT_EQ(hit.message, "Served from cache");

    stages.clear();
    const auto unknown = run(request("x"), true, record);
    // An unknown report stops in validation, before the cache or the data source comes into play.
    EXPECT_EQ(stages, QStringList({"validating"}));
    EXPECT_FALSE(unknown.success);
    EXPECT_EQ(unknown.message, "Unknown report: x");
}

TEST_F(ReportExecutorTest, PermissionsAndSensitiveColumns)
{
    QCoro::waitFor(db->putAll(LocalEntityType::hrPayslip,
        {Json {{"id", "p1"}, {"schoolId", "S1"}, {"payload", {{"name", "Asha"}, {"net", 1200}, {"gross", 1500}}}}}));
    auto principal = run(request("payroll.summary", ReportOutputFormat::pdf, {"principal"}), false);
    ASSERT_TRUE(principal.success) << principal.message.toStdString();
    // A principal may run the payroll report but gets seven columns, without the pay figures; the
    // admin roles below get nine.
    EXPECT_EQ(principal.dataSet->headers,
        QStringList({"ID", "Employee", "Code", "Department", "Month", "Year", "Status"}));
    const ReportingPdfFile file(*principal.bytes);
    EXPECT_TRUE(file.text(1, 1, true).contains(QStringLiteral("CONFIDENTIAL")));
    EXPECT_TRUE(file.text().contains(QStringLiteral("Prepared by")));
    // The exported file is checked too: a column held back from the data set must not come out
    // through the PDF.
    EXPECT_FALSE(file.text().contains(QStringLiteral("Net Pay")));

    // Role names are matched without regard to case, and schooladmin sees as much as admin.
    for (const char *role : {"admin", "Admin", "ADMIN", "schooladmin"}) {
        const auto admin = run(request("payroll.summary", ReportOutputFormat::json, {QString::fromLatin1(role)}), false);
        EXPECT_EQ(admin.dataSet->headers.size(), 9) << role;
    }
    // Column hiding is not a blanket rule for everyone but admins: a teacher still gets Gender.
    const auto teacher = run(request("students.list", ReportOutputFormat::json, {"teacher"}), false);
    EXPECT_TRUE(teacher.dataSet->headers.contains(QStringLiteral("Gender")));

    const auto denied = run(request("transport.list", ReportOutputFormat::pdf, {"principal"}), false);
    EXPECT_FALSE(denied.success);
    EXPECT_EQ(denied.message, "Permission denied: reports.transport");
    EXPECT_EQ(denied.rowCount, 0);
    // Holding several roles does not help when none of them grants the permission.
    EXPECT_FALSE(run(request("audit.logs", ReportOutputFormat::pdf, {"accountant", "teacher"}), false).success);

    // A request without a school is refused, so a run cannot fall back to reading across schools.
    auto noSchool = request("fees.collection");
    noSchool.schoolId.clear();
    const auto refused = run(noSchool, false);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "No school selected");

    // No data is not a failure: the run succeeds with zero rows and without a totals entry.
    const auto kpis = run(request("executive.kpis", ReportOutputFormat::json), false);
    EXPECT_TRUE(kpis.success);
    EXPECT_EQ(kpis.rowCount, 0);
    EXPECT_TRUE(kpis.dataSet->totals.empty());
}

TEST_F(ReportExecutorTest, CacheHitsMissesAndExpiry)
{
    const auto first = run(request("fees.collection", ReportOutputFormat::csv));
    ASSERT_TRUE(first.success);
    // Job ids contain the time in milliseconds, so this step makes the second id differ from the
    // first.
    clock->advanceMs(5);
    const auto second = run(request("fees.collection", ReportOutputFormat::csv));
    EXPECT_TRUE(second.success);
    EXPECT_EQ(second.message, "Served from cache");
    EXPECT_NE(second.jobId, first.jobId);
    // A hit points to the file already written and brings its data set along, but not the bytes; a
    // caller that needs them has to read the file.
    EXPECT_EQ(second.path, first.path);
    EXPECT_FALSE(second.bytes.has_value());
    EXPECT_EQ(second.rowCount, 2);
    ASSERT_TRUE(second.dataSet.has_value());

    // The file name and the user are part of the cache key. A change in either one is a miss and
    // gives a full run, seen by the message "OK".
    auto otherName = request("fees.collection", ReportOutputFormat::csv);
    otherName.fileName = QStringLiteral("mine.csv");
    EXPECT_EQ(run(otherName).message, "OK");
    auto otherUser = request("fees.collection", ReportOutputFormat::csv);
    otherUser.userId = QStringLiteral("u2");
    EXPECT_EQ(run(otherUser).message, "OK");

    // One second past thirty minutes after the last run; by then the first entry has expired and
    // the report is made again.
    clock->advanceSeconds(30 * 60 + 1);
    EXPECT_EQ(run(request("fees.collection", ReportOutputFormat::csv)).message, "OK");

    // The sixty-fifth distinct entry evicts the one read or written longest ago.
    ReportCache cache;
    const auto key = [](int i) { return QStringLiteral("k%1").arg(i); };
    // Entries k0 to k63 fill the cache. The millisecond between them gives each its own age, so
    // the choice of what to evict is not left to a tie.
    for (int i = 0; i < 64; ++i) {
        ReportResult result;
        result.success = true;
        cache.put(key(i), result);
        clock->advanceMs(1);
    }
    // Reading k0 renews it, which makes k1 the oldest. Adding k64 therefore evicts k1, and the
    // size stays at 64.
    ASSERT_TRUE(cache.get(key(0)).has_value());
    clock->advanceMs(1);
    cache.put(key(64), ReportResult {});
    EXPECT_EQ(cache.size(), 64);
    EXPECT_TRUE(cache.get(key(0)).has_value());
    EXPECT_FALSE(cache.get(key(1)).has_value());
    EXPECT_TRUE(cache.get(key(64)).has_value());
    EXPECT_EQ(ReportCache::keyFor(request("a")), ReportCache::keyFor(request("a")));
    // The key is the request's JSON in Base64, so a field that toMap leaves out could not tell two
    // requests apart.
    EXPECT_EQ(QByteArray::fromBase64(ReportCache::keyFor(request("a")).toLatin1()),
        json::dumpUtf8(request("a").toMap()));
}

TEST_F(ReportExecutorTest, CancelWriteFailureAndDistinctPaths)
{
    // Made here and not through the run helper, because cancelling needs the same executor that is
    // running the job.
    ReportExecutor executor(services);
    ReportResult cancelled;
    bool done = false;
    // Cancels from inside the progress callback, at the first stage after validation. The job id
    // is not known before execute starts, so it is taken from the list of running jobs.
    const ReportExecutor::Progress cancelOnFetch = [&executor](double, const QString &stage) {
        if (stage == QLatin1String("fetching")) {
            for (const auto &id : executor.runningJobIds()) {
                executor.cancel(id);
            }
        }
    };
    const ReportRequest cancelledRequest = request("fees.collection");
    auto task = [&]() -> QCoro::Task<> {
        cancelled = co_await executor.execute(cancelledRequest, cancelOnFetch);
        done = true;
    }();
    ASSERT_TRUE(veltra::test::waitUntil([&] { return done; }));
    EXPECT_FALSE(cancelled.success);
    EXPECT_EQ(cancelled.message, "Cancelled");
    // A cancelled job must leave the running list, and cancelling an id that is not running
    // reports false.
    EXPECT_TRUE(executor.runningJobIds().isEmpty());
    EXPECT_FALSE(executor.cancel(QStringLiteral("rpt_0_x")));

    // Two runs in the same millisecond get two files.
    const auto a = run(request("fees.collection", ReportOutputFormat::csv), false);
    // The clock has not moved, so both runs want the same name and the second gets the suffix
    // "_1". The cache is off; otherwise the second run would return the first path.
    const auto b = run(request("fees.collection", ReportOutputFormat::csv), false);
    ASSERT_TRUE(a.path && b.path);
    EXPECT_NE(*a.path, *b.path);
    EXPECT_TRUE(b.path->endsWith(QStringLiteral("_1.csv")));

    // A requested name stays inside the temporary folder.
    auto escaping = request("fees.collection", ReportOutputFormat::csv);
    // Only the last part of the name is kept: "../../escape.csv" becomes "escape.csv".
    escaping.fileName = QStringLiteral("../../escape.csv");
    const auto kept = run(escaping, false);
    EXPECT_EQ(*kept.path, tempFolder() + QStringLiteral("/escape.csv"));

    // A write that fails fails the run, and nothing is cached.
    ASSERT_TRUE(QDir(tempFolder()).removeRecursively());
    {
        // A file in place of the folder keeps it from being made again. The inner scope closes the
        // file before the run.
        QFile blocker(tempFolder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const auto failed = run(request("fees.collection", ReportOutputFormat::csv));
    EXPECT_FALSE(failed.success);
    EXPECT_TRUE(failed.message.startsWith(QStringLiteral("Report write failed: "))) << failed.message.toStdString();
    EXPECT_FALSE(failed.path.has_value());
    // This run had the cache switched on, and the CSV runs above had it off, so zero shows that a
    // failed result is not stored.
    EXPECT_EQ(services->cache->size(), 0);
}

TEST_F(ReportExecutorTest, TemplatesByIdAndGroupOverride)
{
    // Differs from the plain report in four ways: two columns in reversed order, no totals, and a
    // grouping that the request below overrides.
    ReportTemplate lean;
    lean.id = QStringLiteral("lean");
    lean.selectedColumns = {"amount", "id"};
    lean.includeTotals = false;
    lean.groupBy = QStringLiteral("studentId");
    const QHash<QString, ReportTemplate> templates {{lean.id, lean}};

    auto withTemplate = request("fees.collection", ReportOutputFormat::csv);
    withTemplate.templateId = QStringLiteral("lean");
    withTemplate.groupBy = QStringLiteral("status");
    // The groups are due and paid, so the request's status won over the template's studentId. A
    // group line has its label in the first cell and the other cell empty, and no totals follow.
    EXPECT_EQ(*run(withTemplate, false, {}, templates).bytes,
        "Amount,ID\r\n— Group: due —,\r\n500,f2\r\n— Group: paid —,\r\n1000,f1");

    auto unknownTemplate = request("fees.collection", ReportOutputFormat::csv);
    unknownTemplate.templateId = QStringLiteral("nope");
    // An unknown template id is no error: the run uses the plain layout with its eight columns and
    // the totals line.
    EXPECT_TRUE(run(unknownTemplate, false, {}, templates).bytes->endsWith("TOTAL,,1500.0,,,,,"));
}
