/*
 * Checks which rows ReportDataSource hands out for a source key, a filter set and the requester's
 * school. The tests put rows into an in-memory LocalDatabase, fetch through the source built over
 * it, and compare ids or fields of what comes back. Coroutines are driven to their end with
 * QCoro::waitFor, so a seed is complete before the fetch that follows it. The school passed to
 * fetch decides what is read; the filters can only narrow that.
 */
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/reporting/report_data_source.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

using namespace veltra;
using namespace veltra::reporting;
using database::LocalEntityType;

namespace {

// Starting from an object rather than a default Json keeps an empty field list from yielding null.
// A key given twice keeps its last value.
Json sourceRow(std::initializer_list<std::pair<const char *, Json>> fields)
{
    Json row = Json::object();
    for (const auto &[key, value] : fields) {
        row[key] = value;
    }
    return row;
}

class ReportDataSourceTest : public ::testing::Test
{
protected:
    // Runs anew for each test, so rows seeded by one test cannot reach another.
    void SetUp() override
    {
        db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        QCoro::waitFor(db->initialize());
        source = std::make_shared<ReportDataSource>(db);
    }

    void seed(LocalEntityType type, std::vector<Json> rows) { QCoro::waitFor(db->putAll(type, std::move(rows))); }

    // The school argument is the requester's own and is separate from filters.schoolId, which lets
    // a test set the two against each other.
    std::vector<Json> fetch(const QString &key, ReportFilterSet filters = {}, const QString &school = "S1")
    {
        return QCoro::waitFor(source->fetch(key, std::move(filters), school));
    }

    // Reads through reportField and reportValueText, so values are compared as text whatever their
    // JSON type. Row order is kept; callers sort where order is not being tested.
    static QStringList texts(const std::vector<Json> &rows, const char *key)
    {
        QStringList out;
        for (const auto &row : rows) {
            out.push_back(reportValueText(reportField(row, key)));
        }
        return out;
    }

    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<ReportDataSource> source;
};

} // namespace

TEST_F(ReportDataSourceTest, PendingFeesAndSchoolScope)
{
    // Status is matched without regard to case and "due" counts as pending. That leaves f1, f2 and
    // f5: f3 is paid, f4 has no status and f6 belongs to S2.
    seed(LocalEntityType::fee,
        {sourceRow({{"id", "f1"}, {"schoolId", "S1"}, {"status", "Pending"}}),
            sourceRow({{"id", "f2"}, {"schoolId", "S1"}, {"status", "DUE"}}),
            sourceRow({{"id", "f3"}, {"schoolId", "S1"}, {"status", "paid"}}), sourceRow({{"id", "f4"}, {"schoolId", "S1"}}),
            sourceRow({{"id", "f5"}, {"schoolId", "S1"}, {"status", "pending"}}),
            sourceRow({{"id", "f6"}, {"schoolId", "S2"}, {"status", "pending"}})});
    auto rows = fetch(QStringLiteral("fees_pending"));
    auto ids = texts(rows, "id");
    ids.sort();
    EXPECT_EQ(ids, QStringList({"f1", "f2", "f5"}));

    // The read is the requester's school whatever the filter names.
    ReportFilterSet otherSchool;
    // The requester is still S1 here, so S1 rows are read and then none of them matches S2. The
    // result is empty, not f6.
    otherSchool.schoolId = QStringLiteral("S2");
    EXPECT_TRUE(fetch(QStringLiteral("fees"), otherSchool).empty());
    EXPECT_EQ(fetch(QStringLiteral("fees"), {}, QStringLiteral("S2")).size(), 1u);
    ReportFilterSet paid;
    paid.feeStatus = QStringLiteral("PAID");
    EXPECT_EQ(texts(fetch(QStringLiteral("fees"), paid), "id"), QStringList({"f3"}));
}

TEST_F(ReportDataSourceTest, HrRowsFlattenAndVoidPayslipsAreLeftOut)
{
    // Three shapes of employee: e1 has its name only inside the payload, e2 has one at both
    // levels, and e3 has no payload.
    seed(LocalEntityType::hrEmployee,
        {sourceRow({{"id", "e1"}, {"schoolId", "S1"}, {"payload", {{"firstName", "Asha"}, {"employeeCode", "E-1"}}}}),
            sourceRow({{"id", "e2"}, {"schoolId", "S1"}, {"name", "Top Name"}, {"payload", {{"name", "Inner"}}}}),
            sourceRow({{"id", "e3"}, {"schoolId", "S1"}, {"status", "active"}})});
    auto rows = fetch(QStringLiteral("hr_employees"));
    ASSERT_EQ(rows.size(), 3u);
    // Sorted by id so that the indexes below stand for e1, e2 and e3.
    std::sort(rows.begin(), rows.end(), [](const Json &a, const Json &b) { return a["id"] < b["id"]; });
    EXPECT_EQ(rows[0]["name"], "Asha");
    EXPECT_EQ(rows[0]["employeeCode"], "E-1");
    EXPECT_EQ(rows[0]["schoolId"], "S1");
    // A top-level field wins over the payload field of the same name.
    EXPECT_EQ(rows[1]["name"], "Top Name");
    EXPECT_EQ(rows[2]["status"], "active");
    // Asked with contains, because operator[] on a non-const row would add the missing key.
    EXPECT_FALSE(rows[2].contains("name"));

    // For p1 net beats amount, so 1200 is reported and not 1500. A void status drops the row
    // whether it stands at both levels (p0) or only in the payload in capitals (p2).
    seed(LocalEntityType::hrPayslip,
        {sourceRow({{"id", "p1"}, {"schoolId", "S1"}, {"payload", {{"net", 1200}, {"amount", 1500}, {"status", "paid"}}}}),
            sourceRow({{"id", "p0"}, {"schoolId", "S1"}, {"status", "void"},
                {"payload", {{"net", 1200}, {"status", "void"}}}}),
            sourceRow({{"id", "p2"}, {"schoolId", "S1"}, {"payload", {{"amount", 900}, {"status", "VOID"}}}})});
    rows = fetch(QStringLiteral("payroll"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], "p1");
    EXPECT_EQ(rows[0]["amount"], 1200);

    // A journal has no name of its own, so its entryNo fills that field.
    seed(LocalEntityType::finJournal,
        {sourceRow({{"id", "j1"}, {"schoolId", "S1"}, {"payload", {{"entryNo", "JV-1"}, {"totalDebit", 10}}}})});
    rows = fetch(QStringLiteral("fin_journals"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "JV-1");
    EXPECT_EQ(rows[0]["totalDebit"], 10);
}

TEST_F(ReportDataSourceTest, NoSampleRowsAndPluggedSources)
{
    seed(LocalEntityType::finAccount, {sourceRow({{"id", "a1"}, {"schoolId", "S1"}, {"payload", {{"code", "1000"}}}})});
    // The audit source leaves out m1, a fees row without an action. The action keeps m2, and m3
    // stays without one because its module is hr.
    seed(LocalEntityType::syncMeta,
        {sourceRow({{"id", "m1"}, {"schoolId", "S1"}, {"module", "fees"}}),
            sourceRow({{"id", "m2"}, {"schoolId", "S1"}, {"action", "create"}, {"module", "fees"}}),
            sourceRow({{"id", "m3"}, {"schoolId", "S1"}, {"module", "hr"}})});
    // Keys without rows and a key nobody knows both give an empty list instead of an error. The
    // stored account must not make fin_trial_balance produce rows either.
    for (const char *key : {"transport", "library", "inventory", "admissions", "timetable", "payroll",
             "executive_kpis", "fin_trial_balance", "nonsense"}) {
        EXPECT_TRUE(fetch(QString::fromLatin1(key)).empty()) << key;
    }
    EXPECT_EQ(fetch(QStringLiteral("fin_accounts")).size(), 1u);
    auto audit = texts(fetch(QStringLiteral("audit")), "id");
    audit.sort();
    EXPECT_EQ(audit, QStringList({"m2", "m3"}));
    EXPECT_TRUE(fetch(QStringLiteral("audit"), {}, QStringLiteral("S2")).empty());

    // The plugged source is told the school and returns both routes; the filter is applied
    // afterwards and leaves r2. The school is taken by value, so the coroutine owns its copy.
    source->registerSource(QStringLiteral("transport"), [](QString school) -> QCoro::Task<std::vector<Json>> {
        co_return std::vector<Json> {sourceRow({{"id", "r1"}, {"schoolId", school.toStdString()}, {"routeId", "A"}}),
            sourceRow({{"id", "r2"}, {"schoolId", school.toStdString()}, {"routeId", "B"}})};
    });
    ReportFilterSet routeB;
    routeB.transportRouteId = QStringLiteral("B");
    EXPECT_EQ(texts(fetch(QStringLiteral("transport"), routeB), "id"), QStringList({"r2"}));
    EXPECT_TRUE(source->hasSource(QStringLiteral("transport")));
}

TEST_F(ReportDataSourceTest, SystemFiguresAreReal)
{
    seed(LocalEntityType::student,
        {sourceRow({{"id", "s1"}, {"schoolId", "S1"}}), sourceRow({{"id", "s2"}, {"schoolId", "S2"}})});
    // With no filter the record count spans schools: one student in S1 and one in S2 give "2".
    const auto rows = fetch(QStringLiteral("system"));
    ASSERT_EQ(rows.size(), 2u);
    // Comparing the dumped text also fixes the key order and the fact that figures are strings.
    EXPECT_EQ(rows[0].dump(), R"({"metric":"local_db_ready","value":"yes","status":"ok"})");
    EXPECT_EQ(rows[1].dump(), R"({"metric":"school_records","value":"2","status":"ok"})");
    ReportFilterSet school;
    school.schoolId = QStringLiteral("S1");
    // These rows carry no schoolId, so a school filter removes them.
    EXPECT_TRUE(fetch(QStringLiteral("system"), school).empty());
}

TEST_F(ReportDataSourceTest, ReadsPastTheStorePage)
{
    // A read that stopped at a limit below 120000 would fail the first count. Odd i gives 7A and
    // even i gives 7B, 60000 of each.
    std::vector<Json> rows;
    rows.reserve(120001);
    for (int i = 0; i < 120000; ++i) {
        rows.push_back(sourceRow({{"id", "s" + std::to_string(i)}, {"schoolId", "S1"}, {"classId", i % 2 ? "7A" : "7B"}}));
    }
    // One foreign row shows that the school scope also holds on a large read.
    rows.push_back(sourceRow({{"id", "other"}, {"schoolId", "S2"}}));
    seed(LocalEntityType::student, std::move(rows));
    EXPECT_EQ(fetch(QStringLiteral("students")).size(), 120000u);
    ReportFilterSet seventhA;
    seventhA.classId = QStringLiteral("7A");
    EXPECT_EQ(fetch(QStringLiteral("students"), seventhA).size(), 60000u);
}
