/*
 * Checks what the program records about itself: console lines, enterprise log entries that are
 * repeated as console lines, and an audit trail stored as cloud documents, together with the time
 * limit on cloud queries. The console tests replace Qt's process-wide message handler and must put
 * the previous one back. The audit tests write and read through the access rules as whichever
 * account is signed in, so every change of account is followed by invalidating the profile. The
 * shared logger's test opens the default cloud app and deletes it again, leaving the process as it
 * found it.
 */
#include "access/access_test_support.h"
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
    // The data pairs follow the message in the order given, behind one separator; without pairs,
    // as in the next check, the separator is left out too.
    EXPECT_EQ(AppLog::format(QStringLiteral("ERROR"), QStringLiteral("offline"),
                  QStringLiteral("HybridLifecycle.syncNow failed"),
                  {{QStringLiteral("schoolId"), QStringLiteral("S")}, {QStringLiteral("error"), QStringLiteral("E")}}),
        QStringLiteral("[Veltra][ERROR][offline] HybridLifecycle.syncNow failed | schoolId=S error=E"));
    EXPECT_EQ(AppLog::format(QStringLiteral("INFO"), QStringLiteral("sync"), QStringLiteral("done"), {}),
        QStringLiteral("[Veltra][INFO][sync] done"));

    // Qt takes a plain function pointer as handler, so the lambda cannot capture anything and the
    // list has to be static. It is cleared because it would survive a repeated run of the test.
    static QStringList lines;
    lines.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { lines << text; });
    // An error without an error value still writes "error=null", while a warning without data adds
    // nothing.
    AppLog::error(QStringLiteral("failed"), {}, QStringLiteral("boot"));
    AppLog::warn(QStringLiteral("careful"), {}, QStringLiteral("boot"));
    // The previous handler returns before the first assertion, so a failure cannot leave this one
    // installed for later tests.
    qInstallMessageHandler(previous);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("[Veltra][ERROR][boot] failed | error=null"));
    EXPECT_EQ(lines[1], QStringLiteral("[Veltra][WARN][boot] careful"));
}

// Collects the console lines written while it lives.
class EnterpriseLogCapture
{
public:
    // The list is shared by all captures and emptied here, so captures must not overlap: a second
    // one would erase the lines of the first.
    EnterpriseLogCapture()
    {
        capturedLines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { capturedLines() << text; });
    }
    ~EnterpriseLogCapture() { qInstallMessageHandler(m_previous); }
    // A function-level static gives the handler, which cannot capture, a list it can reach.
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
        // The capture ends with this block, so anything printed by the comparison below goes to
        // the normal handler.
        EnterpriseLogCapture capture;
        EnterpriseLogger::info(QStringLiteral("cache cleanup"), Json {{"evicted", 3}}, QStringLiteral("cache"));
        // Without a category the warning is filed under "offline", as the expected lines show.
        EnterpriseLogger::warning(QStringLiteral("attachment upload failed"), Json {{"id", "a1"}});
        // The text passed here becomes the "error" value; the message itself is the fixed
        // "background tick failed" in category "sync".
        EnterpriseLogger::error(QStringLiteral("disk full"));
        // No line is expected for a debug entry, in either format.
        EnterpriseLogger::debug(QStringLiteral("quiet"), QStringLiteral("cache"));
        lines = EnterpriseLogCapture::capturedLines();
    }
    // Each entry gives two lines, the enterprise form first. The same data reads {evicted: 3} in
    // one and evicted=3 in the other.
    QStringList expected {
        "[Enterprise][info][cache] cache cleanup | {evicted: 3}",
        "[Veltra][INFO][cache] cache cleanup | evicted=3", // dropped in production, as every INFO line
        "[Enterprise][warning][offline] attachment upload failed | {id: a1}",
        "[Veltra][WARN][offline] attachment upload failed | id=a1",
        "[Enterprise][error][sync] background tick failed | {error: disk full}",
        "[Veltra][ERROR][sync] background tick failed | error=disk full",
    };
    // Index 1 is the application log's INFO line; its enterprise counterpart at index 0 is
    // expected in production as well.
    if (AppEnvironmentConfig::isProduction()) {
        expected.removeAt(1);
    }
    // Joining the lines compares their number and order in one step, and a failure prints the
    // whole sequence.
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

// This store is used directly, without access rules or a signed-in account.
class CloudFixture : public ::testing::Test
{
protected:
    CloudFixture()
    {
        auto backend = platform::EmbeddedBackend::open(dir.filePath(QStringLiteral("cloud.sqlite")));
        documents = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
    }
    // Members are destroyed in reverse order, so the folder has to be declared before the store:
    // the store lets go first, and then the folder with the database file is removed.
    QTemporaryDir dir;
    std::shared_ptr<platform::DocumentStore> documents;
};

// The audit trail through the access rules, as the program holds it.
class AuditTrailTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        // The accounts allow two kinds of refusal to be tried on school S1: admin2 has the right
        // role in the wrong school, acct1 the wrong role in the right school.
        put(QStringLiteral("users/admin1"), Json {{"role", "schoolAdmin"}, {"schoolId", "S1"}, {"approved", true}});
        put(QStringLiteral("users/acct1"), Json {{"role", "accountant"}, {"schoolId", "S1"}, {"approved", true}});
        put(QStringLiteral("users/lib2"), Json {{"role", "librarian"}, {"schoolId", "S2"}, {"approved", true}});
        put(QStringLiteral("users/admin2"), Json {{"role", "schoolAdmin"}, {"schoolId", "S2"}, {"approved", true}});
        logger = std::make_shared<AuditLogger>(store, access);
    }

    // Signing in alone is not enough: the profile held by the access layer must be dropped, or the
    // rules could still judge by the previous account's role and school.
    void actAs(const QString &uid)
    {
        identity->signIn(uid, uid + QStringLiteral("@school.in"));
        access->invalidateProfile();
    }

    // Reads from the raw store rather than the checked one, so entries can be counted whoever is
    // signed in, even when nobody is.
    std::vector<platform::DocumentSnapshot> stored()
    {
        const auto all = wait(raw->runQuery(platform::Query(QStringLiteral("audit_logs"))));
        EXPECT_TRUE(all.has_value());
        return all ? all->docs : std::vector<platform::DocumentSnapshot> {};
    }

    std::shared_ptr<AuditLogger> logger;
};

TEST_F(AuditTrailTest, EntriesCarryTheSignedInAccountAndAnAdministratorReadsOnlyTheirSchool)
{
    test::FakeClockScope clock {QDateTime(QDate(2025, 6, 1), QTime(9, 0))};
    actAs(QStringLiteral("acct1"));
    // The clock moves one second per entry, which gives each a distinct time and makes "newest
    // first" a definite order. The loop number is kept in the details to identify entries later,
    // and 150 is more than one read returns.
    for (int i = 0; i < 150; ++i) {
        clock->advanceSeconds(1);
        const auto written = wait(logger->log(QStringLiteral("fee.collect"), QStringLiteral("fees"), QString::number(i)));
        ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
    }
    actAs(QStringLiteral("lib2"));
    // This entry belongs to S2 and is the newest of all, so it would come first in the S1 trail if
    // the schools were not kept apart.
    ASSERT_TRUE(wait(logger->log(QStringLiteral("library.issue"), QStringLiteral("library"), QString())).has_value());

    // Who wrote an entry and for which school comes from the signed-in account, not from the caller.
    const auto entries = stored();
    // 150 fee entries and one library entry make 151.
    ASSERT_EQ(entries.size(), 151u);
    for (const auto &entry : entries) {
        // The module tells which account wrote the entry, and with it the user, role and school to
        // expect.
        const bool fees = entry.data.at("module") == "fees";
        EXPECT_EQ(entry.data.at("userId"), fees ? "acct1" : "lib2");
        EXPECT_EQ(entry.data.at("role"), fees ? "accountant" : "librarian");
        EXPECT_EQ(entry.data.at("schoolId"), fees ? "S1" : "S2");
    }

    // Only the school's administrators read its trail: the 100 newest, newest first.
    actAs(QStringLiteral("admin1"));
    const auto logs = wait(logger->getLogs(QStringLiteral("S1")));
    ASSERT_TRUE(logs.has_value()) << logs.error().toString().toStdString();
    ASSERT_EQ(logs->size(), 100u);
    EXPECT_EQ(logs->front().details, QStringLiteral("149"));
    // The newest entry is 149, so the hundredth is 149 - 99 = 50.
    EXPECT_EQ(logs->back().details, QStringLiteral("50"));
    EXPECT_EQ(logs->front().userId, QStringLiteral("acct1"));
    EXPECT_FALSE(logs->front().id.isEmpty());
    // acct1 wrote these very entries and still may not read them: writing to the trail gives no
    // right to see it.
    for (const char *outsider : {"admin2", "acct1"}) {
        actAs(QString::fromLatin1(outsider));
        const auto refused = wait(logger->getLogs(QStringLiteral("S1")));
        ASSERT_FALSE(refused.has_value()) << outsider;
        EXPECT_TRUE(denied(refused.error())) << outsider;
    }

    // Nobody signed in: nothing is written.
    identity->signOutNow();
    access->invalidateProfile();
    const auto anonymous = wait(logger->log(QStringLiteral("exam.lock"), QStringLiteral("exams"), QString()));
    ASSERT_FALSE(anonymous.has_value());
    EXPECT_EQ(anonymous.error().code, QStringLiteral("unauthenticated"));
    // The refused entry left nothing behind; the count is still 151.
    EXPECT_EQ(stored().size(), 151u);
}

TEST_F(AuditTrailTest, AnAccountWithoutASchoolWritesNoEntry)
{
    // The account is approved but has no school, so an entry would belong to no trail.
    put(QStringLiteral("users/op"), Json {{"role", "superadmin"}, {"approved", true}});
    actAs(QStringLiteral("op"));
    const auto refused = wait(logger->log(QStringLiteral("tenant.open"), QStringLiteral("saas"), QString()));
    ASSERT_FALSE(refused.has_value());
    // This differs from the "unauthenticated" seen when nobody is signed in: the account is known,
    // but its school is missing.
    EXPECT_EQ(refused.error().code, QStringLiteral("invalid-argument"));
    // During a preview the operator's entries belong to the previewed school.
    access->setPreviewSchool(QStringLiteral("S2"));
    ASSERT_TRUE(wait(logger->log(QStringLiteral("tenant.open"), QStringLiteral("saas"), QString())).has_value());
    const auto entries = stored();
    // A single entry shows that the refused attempt above stored nothing.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().data.at("schoolId"), "S2");
    // The preview changes the school of the entry, not its author.
    EXPECT_EQ(entries.front().data.at("userId"), "op");
}

// The program's shared logger holds the checked store of the default app: with nobody signed in it neither
// writes nor reads any school's trail.
TEST(AuditLoggerProviders, TheSharedLoggerIsTheCheckedStoreOfTheDefaultCloudApp)
{
    const auto core = platform::CloudCore::shared();
    // The registry of cloud apps is shared by the whole process. It has to be empty here, or the
    // first read below would find an app and not throw.
    ASSERT_TRUE(core->appNames().isEmpty());
    {
        // The failing read gets a container of its own, so the one used later starts afresh once
        // the app is open.
        providers::ProviderContainer early;
        EXPECT_THROW(early.read(auditLoggerProvider), std::runtime_error);
    }
    ASSERT_TRUE(core->openApp().has_value());
    {
        // The block releases the container and the logger before the app they work on is deleted.
        providers::ProviderContainer container;
        const auto logger = container.read(auditLoggerProvider);
        ASSERT_TRUE(logger);
        EXPECT_EQ(container.read(auditLoggerProvider), logger); // one shared logger
        const auto written = run(logger->log(QStringLiteral("user.approve"), QStringLiteral("users"),
            QStringLiteral("approved u2")));
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().code, QStringLiteral("unauthenticated"));
        // With nobody signed in, a read is refused as "permission-denied", while the write above
        // is "unauthenticated"; callers that look at the code must expect both.
        const auto read = run(logger->getLogs(QStringLiteral("S9")));
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(read.error().is("permission-denied")) << read.error().toString().toStdString();
    }
    // Removing the app restores the empty registry that this test itself asks for at its start.
    core->deleteApp(QString::fromLatin1(platform::CloudCore::kDefaultAppName));
}

TEST_F(CloudFixture, SlowQueryTimesOutWithTheLabel)
{
    // The delay is added by a wrapper, so the store beneath it stays fast and serves the second
    // half of the test. The 500 ms delay is ten times the 50 ms limit, which leaves room on a slow
    // machine.
    auto slow = std::make_shared<platform::FaultyDocumentStore>(documents);
    slow->setDelay(std::chrono::milliseconds(500));
    const auto answer = run(FirestoreTimeouts::get(
        slow, platform::Query(QStringLiteral("students")), QStringLiteral("students"), std::chrono::milliseconds(50)));
    ASSERT_FALSE(answer.has_value());
    // The label passed with the query is the word the user sees in the message.
    EXPECT_EQ(answer.error().message,
        QStringLiteral("Network timed out loading students. Check your connection and retry."));

    const auto quick = run(FirestoreTimeouts::get(documents, platform::Query(QStringLiteral("students")),
        QStringLiteral("students"), std::chrono::milliseconds(2000)));
    // The collection is empty, yet this is a success: having no documents is not a failure, and
    // the limit does not disturb an answer that comes in time.
    EXPECT_TRUE(quick.has_value());
}

} // namespace
