// The executive figures of a seeded school on the embedded back end: counts, derived figures, period
// summaries and trends against hand-computed values; whole periods rather than samples; each collection
// failing in turn.
#include "analytics_test_support.h"

#include "features/analytics/data/executive_analytics_service.h"

#include <nlohmann/json.hpp>

namespace veltra::analytics {
namespace {

using platform::Query;

// Loads the whole executive bundle from a seeded school and compares it with figures worked out by
// hand. seedSchool collects documents for nearly every section and writes them in one go, and load
// runs a new service for one period and school. The seed is shared by several tests, so a changed
// record also changes the expected values, trends and failure lists there. Records of school S2,
// of November or with a void status are planted so that a missing filter alters a total.
class ExecutiveAnalyticsServiceTest : public test::AnalyticsBackendTest
{
protected:
    // The dates are laid out around today, Wednesday 16 December 2026. The week so far is the 14th
    // to the 16th and the month so far the 1st to the 16th.
    void seedSchool()
    {
        std::vector<std::pair<QString, Json>> docs;
        // The school id goes into the document unless school is null. The inventory and purchase
        // collections lie under schools/S1, so their path already names the school.
        const auto add = [&](const QString &collection, const QString &id, Json data, const char *school = "S1") {
            if (school) {
                data["schoolId"] = school;
            }
            docs.emplace_back(collection + QLatin1Char('/') + id, std::move(data));
        };
        for (int i = 0; i < 5; ++i) {
            add("students", QStringLiteral("st%1").arg(i), Json {{"firstName", "A"}});
        }
        // A student of another school; counting it would make 6 students instead of 5.
        add("students", "other", Json::object(), "S2");
        for (int i = 0; i < 3; ++i) {
            add("teachers", QStringLiteral("t%1").arg(i), Json::object());
        }
        add("staff", "sf1", Json::object());
        add("staff", "sf2", Json::object());
        add("admissions", "a1", Json::object());
        // Status is compared in any case, and an employee without a status counts as active.
        // Inactive and terminated ones still belong to the total, so 4 employees include 2 active
        // ones.
        add("hr_employees", "e1", Json {{"status", "active"}});
        add("hr_employees", "e2", Json {{"status", "Inactive"}});
        add("hr_employees", "e3", Json {{"status", "terminated"}});
        add("hr_employees", "e4", Json::object());
        add("hr_departments", "d1", Json::object());
        add("hr_departments", "d2", Json::object());
        for (int i = 0; i < 6; ++i) {
            add("library_books", QStringLiteral("b%1").arg(i), Json::object());
        }
        for (int i = 0; i < 3; ++i) {
            add("transport_vehicles", QStringLiteral("v%1").arg(i), Json::object());
        }
        add("transport_routes", "r1", Json::object());
        add("transport_routes", "r2", Json::object());
        // With 3 vehicles the expected occupancy is 125.0 %, which amounts to 120 seats or 40 per
        // vehicle. The rate is not capped at 100.
        for (int i = 0; i < 150; ++i) {
            add("transport_assignments", QStringLiteral("ta%1").arg(i, 3, 10, QLatin1Char('0')), Json::object());
        }
        add("schools/S1/inventory_items", "i1", Json {{"currentStock", 5}}, nullptr);
        // The warranty of i2 ends 90 days after today, in the evening, and that of i3 ended
        // yesterday. The expected number of expiring warranties is 1, so the two are told apart.
        add("schools/S1/inventory_items", "i2", Json {{"currentStock", 0}, {"warrantyExpiry", "2027-03-16T20:00:00.000"}},
            nullptr);
        // Stock may be stored as currentStock or quantity. This item is low because 3 is below its
        // own minimum of 4, and i2 because nothing is left; i1 with 5 is not low.
        add("schools/S1/inventory_items", "i3", Json {{"quantity", 3}, {"minStock", 4}, {"warrantyExpiry", "2026-12-15"}},
            nullptr);
        add("schools/S1/inventory_transactions", "m1", Json {{"transactionType", "Maintenance"}}, nullptr);
        add("schools/S1/inventory_transactions", "m2", Json {{"transactionType", "issue"}}, nullptr);
        // The amount is read from totalAmount or, as in the next record, from total: 999.99 + 1 =
        // 1000.99.
        add("schools/S1/purchase_entries", "p1", Json {{"totalAmount", 999.99}}, nullptr);
        add("schools/S1/purchase_entries", "p2", Json {{"total", 1}}, nullptr);
        add("examinations", "x1", Json {{"maxMarks", 100}, {"passingMarks", 0}});
        add("notices", "n1", Json::object());
        add("notices", "n2", Json::object());

        // Attendance of December beyond any sample: 1 to 15 December 24 records a day (20 present), today 40
        // (30 present); 50 in November; another school's today.
        for (int day = 1; day <= 16; ++day) {
            // The month holds 15 * 24 + 40 = 400 records with 15 * 20 + 30 = 330 present, or 82.5
            // %. Today alone gives 30 of 40, or 75 %, and the week 24 + 24 + 40 = 88 records.
            const int n = day == 16 ? 40 : 24;
            const int present = day == 16 ? 30 : 20;
            for (int i = 0; i < n; ++i) {
                add("attendance", QStringLiteral("at%1_%2").arg(day, 2, 10, QLatin1Char('0')).arg(i, 2, 10, QLatin1Char('0')),
                    writtenAttendance(QDate(2026, 12, day), i < present));
            }
        }
        for (int i = 0; i < 50; ++i) {
            // All 50 are present, so letting November in would raise the monthly rate to 380 of
            // 450, about 84.4 %.
            add("attendance", QStringLiteral("nov%1").arg(i), writtenAttendance(QDate(2026, 11, 20), true));
        }
        add("attendance", "s2today", writtenAttendance(QDate(2026, 12, 16), false, QStringLiteral("S2")), "S2");

        // Fees: today, this week, this month (one dated by text) and last month.
        add("fee_payments", "f1", Json {{"amount", 1000.5}, {"paymentDate", stampOn(QDate(2026, 12, 16))}});
        add("fee_payments", "f2", Json {{"amount", 2000}, {"paymentDate", stampOn(QDate(2026, 12, 14))}});
        add("fee_payments", "f3", Json {{"amount", 500.25}, {"paymentDate", stampOn(QDate(2026, 12, 2))}});
        // Amount and date are both text here. The month adds up to 1000.5 + 2000 + 500.25 + 250 =
        // 3750.75, and the week, without the payment of the 2nd, to 3250.5.
        add("fee_payments", "f4", Json {{"amount", "250"}, {"paymentDate", "2026-12-15T09:00:00.000"}});
        add("fee_payments", "f5", Json {{"amount", 7000}, {"paymentDate", stampOn(QDate(2026, 11, 30))}});
        // A balance of 0 takes precedence over the 500 in outstanding: the ledger is settled and
        // adds nothing. The expected total is therefore 1200.5 + 300 = 1500.5.
        add("fee_ledgers", "l1", Json {{"balance", 0}, {"outstanding", 500}});
        add("fee_ledgers", "l2", Json {{"pendingAmount", 1200.5}});
        add("fee_ledgers", "l3", Json {{"outstanding", "300"}});

        // The ledger: income 700 (a fee receipt posted there is not counted twice), expense 1200; a void
        // entry and last month's are left out.
        add("fin_accounts", "c1", Json {{"code", "4000"}, {"type", "income"}});
        // The type of the account decides whether a journal line is income or expense; the asset
        // account is the other side of each entry and must add to neither.
        add("fin_accounts", "c2", Json {{"code", "5000"}, {"type", "expense"}});
        add("fin_accounts", "c3", Json {{"code", "1000"}, {"type", "asset"}});
        // Builds an entry with two lines, the second mirroring debit and credit on account 1000,
        // so that each entry balances.
        const auto entry = [&](const char *id, const char *date, const char *code, double debit, double credit,
                               const char *source, const char *status) {
            add("fin_journal_entries", id,
                Json {{"date", date}, {"sourceModule", source}, {"status", status},
                      {"lines", Json::array({Json {{"accountCode", code}, {"debit", debit}, {"credit", credit}},
                                             Json {{"accountCode", "1000"}, {"debit", credit}, {"credit", debit}}})}});
        };
        entry("j1", "2026-12-05T00:00:00.000", "4000", 0, 700, "manual", "posted");
        // The same amount as payment f1. It comes from the fees module, so the fee payments
        // already cover it and adding it would count 1000.5 twice.
        entry("j2", "2026-12-16T00:00:00.000", "4000", 0, 1000.5, "fees", "posted");
        entry("j3", "2026-12-10T00:00:00.000", "5000", 1200, 0, "manual", "posted");
        // The date and account would qualify; the void status alone keeps these 999 out of the
        // expenses.
        entry("j4", "2026-12-11T00:00:00.000", "5000", 999, 0, "manual", "void");
        entry("j5", "2026-11-11T00:00:00.000", "5000", 50, 0, "manual", "posted");
        // The simple income and expense records of the month: 300 income; 100 + 20 expense (a type naming an
        // expense in any case, or "debit"); a type that only begins with "credit" is neither; November's is out.
        add("accounting_transactions", "x1", Json {{"type", "Income"}, {"amount", 300}, {"date", stampOn(QDate(2026, 12, 5))}});
        add("accounting_transactions", "x2", Json {{"type", "Office EXPENSES"}, {"amount", "100"}, {"date", stampOn(QDate(2026, 12, 6))}});
        // The month's expenses are 1200 from the journal and 100 + 20 from these records, 1320 in
        // all. Revenue is 3750.75 in fees + 700 + 300 = 4750.75.
        add("accounting_transactions", "x3", Json {{"type", "debit"}, {"amount", 20}, {"date", stampOn(QDate(2026, 12, 7))}});
        add("accounting_transactions", "x4", Json {{"type", "credit note"}, {"amount", 999}, {"date", stampOn(QDate(2026, 12, 8))}});
        add("accounting_transactions", "x5", Json {{"type", "Expense"}, {"amount", 77}, {"date", stampOn(QDate(2026, 11, 8))}});

        // The three marks name no student or subject, yet they are not merged as copies of one
        // mark: (80 + 20 + 33) / 3 = 44.3. Marks of 80 and 33 pass and 20 fails, giving 66.7 %.
        add("student_marks", "k1", Json {{"examId", "x1"}, {"marksObtained", 80}});
        add("student_marks", "k2", Json {{"examId", "x1"}, {"marksObtained", 20}});
        add("student_marks", "k3", Json {{"examId", "x1"}, {"marksObtained", 33}});
        // One promotion run against 5 students gives the expected 20.0 %.
        add("student_promotion_runs", "pr1", Json::object());
        add("hr_leave_requests", "lr1", Json {{"status", "pending"}});
        // The capital letter checks that the status is compared in any case, for 2 pending
        // requests.
        add("hr_leave_requests", "lr2", Json {{"status", "Pending"}});
        add("hr_leave_requests", "lr3", Json {{"status", "approved"}});
        add("hr_payslips", "ps1", Json {{"net", 25000.5}});
        // Net pay is read under either name, so the payroll is 25000.5 + 1000 = 26000.5.
        add("hr_payslips", "ps2", Json {{"netPay", 1000}});
        add("library_transactions", "lt1", Json {{"status", "issued"}, {"fineAmount", 10}});
        add("library_transactions", "lt2", Json {{"status", "returned"}, {"fine", "5"}});
        add("library_transactions", "lt3", Json {{"status", "overdue"}, {"isOverdue", true}});
        // This record has a type and no status. The four records are told as 2 issues, 1 return
        // and 1 overdue loan, and the fines 10 + 5 come from two differently named fields.
        add("library_transactions", "lt4", Json {{"type", "issue"}});
        add("communication_logs", "cl1", Json {{"status", "sent"}, {"read", true}});
        // The failed message leaves 2 of 3 delivered, or 66.7 %. The read rate is taken over the
        // delivered ones, so 1 of 2 is 50.0 %.
        add("communication_logs", "cl2", Json {{"status", "failed"}});
        add("communication_logs", "cl3", Json {{"status", "delivered"}});
        putAll(docs);
    }

    // Each call constructs its own service and waits for the bundle. Without a kpis argument the
    // service gets an empty source and no device student count appears.
    ExecutiveAnalyticsBundle load(const QString &period, const QString &school = QStringLiteral("S1"),
                                  ExecutiveAnalyticsService::KpiSource kpis = {})
    {
        ExecutiveAnalyticsService service(counting, clock, std::move(kpis));
        return test::awaitTask(service.load(period, school));
    }
};

TEST_F(ExecutiveAnalyticsServiceTest, FiguresOfTheWholeSchoolMatchTheHandComputedValues)
{
    seedSchool();
    const ExecutiveAnalyticsBundle b = load(QStringLiteral("monthly"));
    EXPECT_EQ(b.period, QStringLiteral("monthly"));
    EXPECT_EQ(b.generatedAt, clock->now());
    // Values are compared exactly, so percentages must already be rounded to one decimal. The cash
    // flow differs from the net income because it starts from the fees received: 3750.75 - 1320 =
    // 2430.75, against 4750.75 - 1320 = 3430.75.
    const struct
    {
        const char *section, *key;
        double value;
    } expected[] = {
        {"overview", "students", 5},          {"overview", "teachers", 3},        {"overview", "staff", 2},
        {"overview", "admissions", 1},
        // 330 present of 400 December records, well past any sample.
        {"overview", "attendance_pct", 82.5}, {"overview", "fee_collection", 3750.75},
        {"overview", "fee_outstanding", 1500.5}, {"overview", "revenue", 4750.75}, {"overview", "expenses", 1320},
        {"overview", "net_position", 3430.75},
        {"academic", "attendance_trend_pct", 82.5}, {"academic", "class_performance", 44.3},
        {"academic", "pass_pct", 66.7},       {"academic", "fail_pct", 33.3},     {"academic", "promotion_pct", 20.0},
        {"academic", "exam_count", 1},
        {"financial", "income", 4750.75},     {"financial", "cash_out", 1320},    {"financial", "cash_flow", 2430.75},
        {"financial", "net_income", 3430.75},
        {"hr", "employees", 4},               {"hr", "active_employees", 2},      {"hr", "pending_leaves", 2},
        {"hr", "approved_leaves", 1},         {"hr", "payroll_total", 26000.5},   {"hr", "departments", 2},
        {"library", "books", 6},              {"library", "issues", 2},           {"library", "returns", 1},
        {"library", "overdue", 1},            {"library", "fines", 15},
        {"transport", "vehicles", 3},         {"transport", "active_routes", 2},  {"transport", "assignments", 150},
        {"transport", "occupancy_pct", 125.0},
        {"inventory", "assets", 3},           {"inventory", "low_stock", 2},      {"inventory", "maintenance_items", 1},
        {"inventory", "warranty_expiring", 1}, {"inventory", "purchase_total", 1000.99},
        {"communication", "notices", 2},      {"communication", "broadcasts", 3}, {"communication", "delivery_pct", 66.7},
        {"communication", "read_pct", 50.0},
        {"daily", "fee_collection", 1000.5},  {"daily", "attendance_events", 40},
        {"weekly", "fee_collection", 3250.5}, {"weekly", "attendance_events", 88},
        {"monthly", "fee_collection", 3750.75}, {"monthly", "attendance_events", 400},
    };
    for (const auto &e : expected) {
        const KpiMap *map = b.section(QString::fromLatin1(e.section));
        // An unknown section yields a null pointer, so the loop must stop here before map is used.
        ASSERT_NE(map, nullptr) << e.section;
        EXPECT_EQ(map->value(QString::fromLatin1(e.key)), e.value) << e.section << "." << e.key;
    }
    // No source of vehicle maintenance or a budget is kept: no figure is invented.
    EXPECT_EQ(b.transport.state(QStringLiteral("maintenance_due")), FigureState::NoData);
    EXPECT_FALSE(b.financial.contains(QStringLiteral("budget_utilized_pct")));
    // A figure without data is not a failure: maintenance_due is NoData and still does not appear
    // in this list.
    EXPECT_TRUE(b.unavailable().empty());

    const TrendSeries *fees = b.trend(QStringLiteral("fees"));
    ASSERT_NE(fees, nullptr);
    // Days without payments have no point. The payment of 2 December is missing because the
    // fourteen days up to today begin on the 3rd, the day on which the attendance series starts
    // too.
    EXPECT_EQ(fees->points, (std::vector<TrendPoint> {{"2026-12-14", 2000}, {"2026-12-15", 250}, {"2026-12-16", 1000.5}}));
    const TrendSeries *attendance = b.trend(QStringLiteral("attendance"));
    ASSERT_NE(attendance, nullptr);
    ASSERT_EQ(attendance->points.size(), 14u);
    EXPECT_EQ(attendance->points.front(), (TrendPoint {"2026-12-03", 24}));
    // The trend counts records, present or absent: 40 today, not 30.
    EXPECT_EQ(attendance->points.back(), (TrendPoint {"2026-12-16", 40}));

    // The daily period: today's records only.
    const ExecutiveAnalyticsBundle today = load(QStringLiteral("Daily"));
    EXPECT_EQ(today.overview.value(QStringLiteral("attendance_pct")), 75.0);
    EXPECT_EQ(today.overview.value(QStringLiteral("fee_collection")), 1000.5);
    // No expense is dated today, and that is a known 0 rather than missing data. The journal entry
    // of the 16th is income.
    EXPECT_EQ(today.overview.value(QStringLiteral("expenses")), 0.0);
}

TEST_F(ExecutiveAnalyticsServiceTest, EmptyPeriodsAndNoSchoolInventNothing)
{
    // One student and two inactive employees are all the school has, so the other collections are
    // readable but empty.
    ASSERT_NO_FATAL_FAILURE(putAll({{QStringLiteral("students/a"), Json {{"schoolId", "S1"}}},
                                    {QStringLiteral("hr_employees/e1"), Json {{"schoolId", "S1"}, {"status", "inactive"}}},
                                    {QStringLiteral("hr_employees/e2"), Json {{"schoolId", "S1"}, {"status", "Terminated"}}}}));
    // Nothing recorded: rates have no data rather than 0 or 100; the counts are real zeros.
    const ExecutiveAnalyticsBundle quiet = load(QStringLiteral("weekly"));
    // A rate needs something to divide by. Without records it has no value, whereas the number of
    // teachers is a true 0.
    EXPECT_EQ(quiet.overview.state(QStringLiteral("attendance_pct")), FigureState::NoData);
    EXPECT_EQ(quiet.academic.state(QStringLiteral("pass_pct")), FigureState::NoData);
    EXPECT_EQ(quiet.transport.state(QStringLiteral("occupancy_pct")), FigureState::NoData);
    EXPECT_EQ(quiet.communication.state(QStringLiteral("delivery_pct")), FigureState::NoData);
    EXPECT_EQ(quiet.overview.value(QStringLiteral("teachers")), 0.0);
    // Every employee inactive: none active, not the total.
    EXPECT_EQ(quiet.hr.value(QStringLiteral("employees")), 2.0);
    EXPECT_EQ(quiet.hr.value(QStringLiteral("active_employees")), 0.0);
    EXPECT_EQ(quiet.communication.state(QStringLiteral("unread")), FigureState::NoData);
    // This rate does have a divisor, the one student, so no promotion run gives a real 0 %.
    EXPECT_EQ(quiet.academic.value(QStringLiteral("promotion_pct")), 0.0);
    // Figures without data are left out of the JSON, just as unavailable ones are.
    EXPECT_FALSE(quiet.overview.toJson().contains("attendance_pct"));

    // Without vehicles every assignment counts as a seat: 12 assignments are 100.0.
    std::vector<std::pair<QString, Json>> rides;
    for (int i = 0; i < 12; ++i) {
        rides.emplace_back(QStringLiteral("transport_assignments/x%1").arg(i), Json {{"schoolId", "S1"}});
    }
    ASSERT_NO_FATAL_FAILURE(putAll(rides));
    EXPECT_EQ(load(QStringLiteral("weekly")).transport.value(QStringLiteral("occupancy_pct")), 100.0);

    // No school: nothing is read, every KPI is 0 and there are no period summaries or trends.
    faulty->setUnreachable(true);
    // The queries of the loads above are still logged and would hide whether the next load reads
    // anything.
    counting->queries.clear();
    const ExecutiveAnalyticsBundle none = load(QStringLiteral("monthly"), QString());
    EXPECT_TRUE(counting->queries.empty());
    EXPECT_EQ(none.overview.value(QStringLiteral("net_position")), 0.0);
    EXPECT_EQ(none.overview.value(QStringLiteral("students")), 0.0);
    // The back end is unreachable, so an attempted read would show up here as a failed figure.
    EXPECT_TRUE(none.unavailable().empty());
    EXPECT_TRUE(none.daily.empty());
    EXPECT_TRUE(none.trends.empty());
    // No source was passed to load, and the figure is left out rather than set to 0 like the
    // others.
    EXPECT_FALSE(none.overview.contains(QStringLiteral("local_db_students")));
}

TEST_F(ExecutiveAnalyticsServiceTest, AttendanceAtOtherTimesOfDayStillCountsByDay)
{
    // The stamps differ in their time of day, the first lying at the very start of today. A
    // comparison with one fixed hour would lose some of them.
    ASSERT_NO_FATAL_FAILURE(putAll({
        {QStringLiteral("attendance/m1"), Json {{"schoolId", "S3"}, {"targetType", "student"}, {"date", stampOn(QDate(2026, 12, 16), 0)}, {"status", "present"}}},
        {QStringLiteral("attendance/m2"), Json {{"schoolId", "S3"}, {"targetType", "student"}, {"date", stampOn(QDate(2026, 12, 15), 9)}, {"status", "absent"}}},
        {QStringLiteral("attendance/m3"), Json {{"schoolId", "S3"}, {"targetType", "student"}, {"date", stampOn(QDate(2026, 12, 14), 12)}, {"status", "present"}}},
    }));
    const ExecutiveAnalyticsBundle b = load(QStringLiteral("weekly"), QStringLiteral("S3"));
    EXPECT_EQ(b.trend(QStringLiteral("attendance"))->points,
              (std::vector<TrendPoint> {{"2026-12-14", 1}, {"2026-12-15", 1}, {"2026-12-16", 1}}));
    // The week runs from Monday the 14th to today and holds all three records; today holds one.
    // Two of the three are present, hence 66.7 %.
    EXPECT_EQ(b.weekly.value(QStringLiteral("attendance_events")), 3.0);
    EXPECT_EQ(b.daily.value(QStringLiteral("attendance_events")), 1.0);
    EXPECT_EQ(b.overview.value(QStringLiteral("attendance_pct")), 66.7);
}

TEST_F(ExecutiveAnalyticsServiceTest, EachCollectionFailingMarksItsFiguresOnly)
{
    seedSchool();
    // Each case names the collection that fails and the full list of figures that must be marked,
    // derived ones included. Too many marks fail the test just as too few do. A new figure that
    // reads one of these collections has to be added here.
    const struct
    {
        const char *collection;
        QStringList unavailable;
    } cases[] = {
        {"students", {"overview.students", "academic.promotion_pct"}},
        {"attendance",
         {"overview.attendance_pct", "academic.attendance_trend_pct", "daily.attendance_events",
          "weekly.attendance_events", "monthly.attendance_events", "trends.attendance"}},
        {"fee_payments",
         {"overview.fee_collection", "overview.revenue", "overview.net_position", "financial.fee_collection",
          "financial.income", "financial.cash_in", "financial.cash_flow", "financial.net_income", "daily.fee_collection",
          "weekly.fee_collection", "monthly.fee_collection", "trends.fees"}},
        {"fee_ledgers", {"overview.fee_outstanding", "financial.outstanding"}},
        {"student_marks",
         {"academic.class_performance", "academic.subject_performance", "academic.pass_pct", "academic.fail_pct"}},
        {"fin_journal_entries",
         {"overview.revenue", "overview.expenses", "overview.net_position", "financial.income", "financial.expenses",
          "financial.cash_out", "financial.cash_flow", "financial.net_income"}},
        {"accounting_transactions",
         {"overview.revenue", "overview.expenses", "overview.net_position", "financial.income", "financial.expenses",
          "financial.cash_out", "financial.cash_flow", "financial.net_income"}},
        {"hr_leave_requests", {"hr.pending_leaves", "hr.approved_leaves"}},
        {"hr_payslips", {"hr.payroll_total"}},
        {"library_transactions", {"library.issues", "library.returns", "library.overdue", "library.fines"}},
        {"transport_vehicles", {"transport.vehicles", "transport.occupancy_pct"}},
        {"schools/S1/inventory_items", {"inventory.assets", "inventory.low_stock", "inventory.warranty_expiring"}},
        {"communication_logs",
         {"communication.broadcasts", "communication.delivery_pct", "communication.read_pct",
          "communication.broadcast_success", "communication.broadcast_failed"}},
    };
    for (const auto &c : cases) {
        const QString collection = QString::fromLatin1(c.collection);
        // The predicate outlives this statement, so it holds its own copy of the name. Setting it
        // replaces the one before, and one collection fails at a time.
        faulty->setMissingIndex([collection](const Query &q) { return q.collectionPath() == collection; });
        const ExecutiveAnalyticsBundle b = load(QStringLiteral("monthly"));
        QStringList marked;
        // Each entry pairs a place such as "overview.students" or "trends.fees" with its reason. A
        // derived figure must pass on the reason of the failed read.
        for (const auto &[where, why] : b.unavailable()) {
            marked << where;
            EXPECT_TRUE(why.contains(QStringLiteral("requires an index"))) << why.toStdString();
        }
        QStringList wanted = c.unavailable;
        // The order in which figures are marked does not matter, so both lists are sorted. Joining
        // them into one text makes a mismatch readable in the output.
        marked.sort();
        wanted.sort();
        EXPECT_EQ(marked.join(QLatin1Char(' ')).toStdString(), wanted.join(QLatin1Char(' ')).toStdString()) << c.collection;
        // The rest is still told.
        EXPECT_EQ(b.overview.value(QStringLiteral("teachers")), 3.0) << c.collection;
    }
}

TEST_F(ExecutiveAnalyticsServiceTest, TheReportingSnapshotAddsTheDeviceStudentCount)
{
    seedSchool();
    // The source is a coroutine that yields an optional snapshot. The device count of 7 differs
    // from the 5 students on the back end, so the two cannot be mixed up.
    const auto kpis = [](QString) -> QCoro::Task<std::optional<Json>> {
        co_return Json {{"students_total", 5}, {"local_db_students", 7}};
    };
    EXPECT_EQ(load(QStringLiteral("monthly"), QStringLiteral("S1"), kpis).overview.value(QStringLiteral("local_db_students")),
              7.0);
    // A source without a snapshot leaves the key out; a 0 would claim that the device holds no
    // students.
    const auto notRunning = [](QString) -> QCoro::Task<std::optional<Json>> { co_return std::nullopt; };
    EXPECT_FALSE(load(QStringLiteral("monthly"), QStringLiteral("S1"), notRunning)
                     .overview.contains(QStringLiteral("local_db_students")));
}

TEST_F(ExecutiveAnalyticsServiceTest, AnAdministratorReadsEveryFigureThroughTheAccessRules)
{
    seedSchool();
    // The account is approved and tied to S1, the school that load asks for below. The documents
    // are seeded before it signs in.
    signInAs(QStringLiteral("admin1"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true},
                                             {"approvalStatus", "approved"}});
    // This service is built on store itself instead of counting, the wrapper the other tests use.
    ExecutiveAnalyticsService service(store, clock);
    const ExecutiveAnalyticsBundle b = test::awaitTask(service.load(QStringLiteral("monthly"), QStringLiteral("S1")));
    // Place and reason are collected together so that a failed run names each refused figure.
    QStringList marked;
    for (const auto &[where, why] : b.unavailable()) {
        marked << where + QStringLiteral(" (") + why + QLatin1Char(')');
    }
    EXPECT_TRUE(marked.isEmpty()) << marked.join(QStringLiteral("; ")).toStdString();
    // The signed-in administrator must get the same rate as the first test, 330 of 400, and not
    // one from a partial read.
    EXPECT_EQ(b.overview.value(QStringLiteral("attendance_pct")), 82.5);
}

} // namespace
} // namespace veltra::analytics
