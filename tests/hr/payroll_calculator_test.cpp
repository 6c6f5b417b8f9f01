/*
 * Checks the payroll arithmetic from calendar to payslip: working days of a month, attendance
 * marks and leave condensed into a summary per employee, and the payslip calculated from that
 * summary and a salary structure. Nearly all payslips use one structure of 30,000 rupees earnings
 * and 2,000 rupees fixed deductions, so expected figures can be followed by hand. Amounts are
 * compared in whole paise, and documents are written and read back to show that nothing is lost.
 * Dates are local times, which matters at the edges of a month.
 */
#include "features/hr/domain/payroll_calculator.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/foundation/timestamp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::hr;

namespace {

SalaryStructure payrollTestStructure()
{
    SalaryStructure s;
    s.employeeId = QStringLiteral("e1");
    // Earnings are 20,000 + 8,000 + 2,000 = 30,000 rupees, and fixed deductions 1,800 + 200 =
    // 2,000. Changing any of these moves the expected amounts of most tests below.
    s.basic = Money::fromPaise(2'000'000);
    s.hra = Money::fromPaise(800'000);
    s.da = Money::fromPaise(200'000);
    s.pfEmployee = Money::fromPaise(180'000);
    s.professionalTax = Money::fromPaise(20'000);
    return s;
}

HrEmployee payrollTestEmployee(const QString &id)
{
    HrEmployee e;
    e.id = id;
    e.firstName = QStringLiteral("Asha");
    e.lastName = QStringLiteral("Nair");
    e.department = QStringLiteral("Science");
    e.employeeCode = QStringLiteral("E-") + id;
    e.bankAccount = QStringLiteral("0012");
    return e;
}

// A summary of the seven counted figures, the others zero.
EmployeeAttendanceSummary payrollTestSummary(int workingDays, double present, double absent, int late, double leave,
                                             double half, double overtime)
{
    // Unpaid leave, days out of service and the leave types keep their defaults, so comparing a
    // tally with this summary also expects those to be untouched.
    EmployeeAttendanceSummary summary;
    summary.workingDays = workingDays;
    summary.presentDays = present;
    summary.absentDays = absent;
    summary.lateDays = late;
    summary.leaveDays = leave;
    summary.halfDays = half;
    summary.overtimeHours = overtime;
    return summary;
}

QDateTime payrollTestNow()
{
    // A fixed moment, so that payslips do not depend on when the tests run.
    return QDateTime(QDate(2026, 4, 30), QTime(10, 0), Qt::LocalTime);
}

} // namespace

// April 2026 begins on a Wednesday and has eight weekend days, which leaves 30 − 8 = 22. A holiday
// reduces the count only when it is a weekday of that month, and the result stops at 1 so that a
// daily rate can be divided by it.
TEST(PayrollWorkingDays, WeekdaysWithoutHolidaysAtLeastOne)
{
    QSet<QString> allWeekdays;
    // The set also holds the weekends; every day of the month being a holiday gives the lower
    // limit of 1.
    for (QDate d(2026, 4, 1); d.month() == 4; d = d.addDays(1)) {
        allWeekdays.insert(d.toString(QStringLiteral("yyyy-MM-dd")));
    }
    const struct
    {
        QSet<QString> holidays;
        int expected;
    } cases[] = {
        {{}, 22},
        {{QStringLiteral("2026-04-14")}, 21},  // a Tuesday
        {{QStringLiteral("2026-04-12")}, 22},  // a Sunday
        {{QStringLiteral("2026-05-04")}, 22},  // another month
        {allWeekdays, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(payrollWorkingDays(2026, 4, c.holidays), c.expected) << c.holidays.size();
    }
    // February 2026 has 28 days, exactly four weeks, hence 4 × 5 = 20.
    EXPECT_EQ(payrollWorkingDays(2026, 2, {}), 20);
}

// Worked examples: each component is rounded once to the paisa, earnings and net follow from the rounded
// components.
TEST(PayrollPayslip, WorkedExamplesAddUpToThePaisa)
{
    // Second row: a day is worth 30,000 / 22 = 1,363.636 rupees. A late mark costs a quarter of it
    // (34,091 paise), an absence the whole (136,364) and a half day one half (68,182). Gross is
    // 3,000,000 − 238,637 = 2,761,363, and the fixed 200,000 leave a net of 2,561,363. Overtime is
    // paid at one and a half times the hourly rate of an eight-hour day: four hours in the third
    // row give 102,273.
    const struct
    {
        int workingDays;
        double absent;
        int late;
        double half;
        double overtime;
        qint64 lateDeduction, absentDeduction, halfDayDeduction, overtimePay, gross, net;
    } cases[] = {
        {30, 2, 1, 1, 4, 25'000, 200'000, 50'000, 75'000, 2'800'000, 2'600'000},
        {22, 1, 1, 1, 0, 34'091, 136'364, 68'182, 0, 2'761'363, 2'561'363},
        {22, 0, 0, 0, 4, 0, 0, 0, 102'273, 3'102'273, 2'902'273},
        {22, 0, 0, 0, 2.5, 0, 0, 0, 63'920, 3'063'920, 2'863'920},
        // Hours as written, not cut to thousandths: 0.3333 h at 1000 a day is 62.49375.
        {30, 0, 0, 0, 0.3333, 0, 0, 0, 6'249, 3'006'249, 2'806'249},
        {22, 0, 0, 0, 7.4999, 0, 0, 0, 191'759, 3'191'759, 2'991'759},
        {0, 0, 1, 0, 0, 750'000, 0, 0, 0, 2'250'000, 2'050'000},  // no working days counts as 1
        {1, 1, 0, 0, 0, 0, 3'000'000, 0, 0, 0, 0},                 // the net never goes below 0
    };
    for (const auto &c : cases) {
        EmployeeAttendanceSummary summary;
        summary.workingDays = c.workingDays;
        summary.absentDays = c.absent;
        summary.lateDays = c.late;
        summary.halfDays = c.half;
        summary.overtimeHours = c.overtime;
        const Payslip p = calculatePayslip(payrollTestEmployee(QStringLiteral("e1")), payrollTestStructure(),
                                           QStringLiteral("PAY-1"), QStringLiteral("s1"), 4, 2026, summary,
                                           payrollTestNow());
        SCOPED_TRACE(testing::Message() << "W " << c.workingDays << " absent " << c.absent << " ot " << c.overtime);
        EXPECT_EQ(p.component(QStringLiteral("lateDeduction")).paise(), c.lateDeduction);
        EXPECT_EQ(p.component(QStringLiteral("absentDeduction")).paise(), c.absentDeduction);
        EXPECT_EQ(p.component(QStringLiteral("halfDayDeduction")).paise(), c.halfDayDeduction);
        EXPECT_EQ(p.overtimePay.paise(), c.overtimePay);
        EXPECT_EQ(p.gross.paise(), c.gross);
        // The attendance deductions have already lowered the gross, so this figure holds only
        // provident fund and professional tax and is the same in each row.
        EXPECT_EQ(p.deductions.paise(), 200'000);
        EXPECT_EQ(p.net.paise(), c.net);
        // The payslip keeps the number it divided by, so zero working days appear as 1.
        EXPECT_EQ(p.workingDays, std::max(c.workingDays, 1));
    }
}

// Each net is rounded before it is added: 500 × 25,613.63 = 12,806,815.00 rupees. Adding unrounded
// values of 25,613.636… would end at 12,806,818.18, which no longer matches the sum of the
// payslips.
TEST(PayrollPayslip, FiveHundredPayslipsTotalExactly)
{
    EmployeeAttendanceSummary summary;
    summary.workingDays = 22;
    summary.absentDays = 1;
    summary.lateDays = 1;
    summary.halfDays = 1;
    Money total;
    for (int i = 0; i < 500; ++i) {
        total += calculatePayslip(payrollTestEmployee(QString::number(i)), payrollTestStructure(), {}, {}, 4, 2026,
                                  summary, payrollTestNow())
                     .net;
    }
    EXPECT_EQ(total.paise(), 1'280'681'500);
}

TEST(PayrollPayslip, DocumentKeepsTheFieldsAndBreakdownOrderExactly)
{
    EmployeeAttendanceSummary summary;
    summary.workingDays = 22;
    summary.absentDays = 1;
    summary.lateDays = 1;
    summary.halfDays = 1;
    summary.presentDays = 20.5;
    const Payslip p = calculatePayslip(payrollTestEmployee(QStringLiteral("e1")), payrollTestStructure(),
                                       QStringLiteral("PAY-1"), QStringLiteral("s1"), 4, 2026, summary,
                                       payrollTestNow());
    const Json doc = p.toFirestore();
    // Amounts are stored as rupees with decimals, although the program counts in paise.
    EXPECT_EQ(doc.at("gross").get<double>(), 27613.63);
    EXPECT_EQ(doc.at("status"), "completed");
    // The account number stays text; as a number it would lose its leading zeros.
    EXPECT_EQ(doc.at("bankAccount"), "0012");
    // The id is not part of the document, so the reader passes it to fromFirestore separately.
    EXPECT_FALSE(doc.contains("id"));
    std::vector<std::string> keys;
    // The vector comparison below checks the order as well as the names, so a breakdown key added
    // or moved in the calculator must be changed here too.
    for (const auto &[key, value] : doc.at("breakdown").items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string> {"basic", "hra", "da", "specialAllowance", "pf", "esi", "pt", "tds",
                                               "loanEmi", "lateDeduction", "absentDeduction", "halfDayDeduction",
                                               "leaveDeduction", "overtimePay"}));
    Payslip expected = p;
    expected.id = QStringLiteral("p1");
    EXPECT_EQ(Payslip::fromFirestore(QStringLiteral("p1"), doc), expected);

    // Text where a number belongs is refused with an exception and not read as an amount.
    Json bad = doc;
    bad["breakdown"]["basic"] = "20000";
    EXPECT_THROW(Payslip::fromFirestore(QStringLiteral("p1"), bad), std::invalid_argument);
}

TEST(PayrollSalaryStructure, DerivedAmountsAndRoundTrip)
{
    SalaryStructure s = payrollTestStructure();
    s.schoolId = QStringLiteral("s1");
    s.allowances[QStringLiteral("transport")] = Money::fromPaise(150'050);
    s.deductions[QStringLiteral("canteen")] = Money::fromPaise(10'010);
    s.pfEmployer = Money::fromPaise(180'000);
    // The allowance joins the earnings: 3,000,000 + 150,050. The canteen charge joins the
    // deductions: 200,000 + 10,010. The net is the difference, 2,940,040.
    EXPECT_EQ(s.gross().paise(), 3'150'050);
    EXPECT_EQ(s.totalDeductions().paise(), 210'010);  // the employer's share is not deducted
    EXPECT_EQ(s.net().paise(), 2'940'040);
    // No id was set on the structure; its document is found by employee id.
    EXPECT_EQ(s.documentId(), QStringLiteral("e1"));
    EXPECT_EQ(SalaryStructure::fromFirestore({}, s.toFirestore()), s);
    Json bad = s.toFirestore();
    bad["allowances"]["transport"] = "1500.5";
    EXPECT_THROW(SalaryStructure::fromFirestore({}, bad), std::invalid_argument);
}

namespace {

Json payrollTestMark(const char *targetId, const char *status, const QDateTime &at, const char *notes = "",
                     const char *targetType = "staff")
{
    return Json {{"schoolId", "s1"},
                 {"targetType", targetType},
                 {"targetId", targetId},
                 {"date", platform::cloud::timestampValue(Timestamp::fromDateTime(at))},
                 {"status", status},
                 {"notes", notes}};
}

// Nine in the morning is well inside a day; tests of the period's edges pass the hour themselves.
QDateTime payrollTestDay(int month, int day, int hour = 9)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, 0), Qt::LocalTime);
}

} // namespace

// Gives each employee one kind of input, so that a wrong summary points to a single rule. A mark
// or leave that is not accepted leaves the employee as if nothing had been recorded.
TEST(PayrollAttendance, MarksAndLeaveCondenseIntoSummaries)
{
    HrEmployee linked = payrollTestEmployee(QStringLiteral("e1"));
    // The marks below name staff-1 and not e1, so they must be matched through the staff id. The
    // empty teacherId stands for a link that is present but blank.
    linked.staffId = QStringLiteral("staff-1");
    linked.teacherId = QStringLiteral("");
    const HrEmployee caps = payrollTestEmployee(QStringLiteral("e2"));
    const HrEmployee student = payrollTestEmployee(QStringLiteral("e3"));
    const HrEmployee overtimeOnly = payrollTestEmployee(QStringLiteral("e4"));
    const HrEmployee withLeave = payrollTestEmployee(QStringLiteral("e5"));
    const HrEmployee leaveNoDays = payrollTestEmployee(QStringLiteral("e6"));
    const HrEmployee quiet = payrollTestEmployee(QStringLiteral("e7"));
    PayrollAttendanceTally tally({linked, caps, student, overtimeOnly, withLeave, leaveNoDays, quiet}, 2026, 4, 22);

    tally.addMark(payrollTestMark("staff-1", "present", payrollTestDay(4, 1)));
    tally.addMark(payrollTestMark("staff-1", "absent", payrollTestDay(4, 2)));
    // Both spellings of a half day are accepted, and letter case does not matter.
    tally.addMark(payrollTestMark("staff-1", "Half Day", payrollTestDay(4, 3)));
    // The last evening of April still belongs to the period, while the first minute of May and the
    // last hour of March do not.
    tally.addMark(payrollTestMark("staff-1", "half_day", payrollTestDay(4, 30, 23)));
    tally.addMark(payrollTestMark("staff-1", "absent", payrollTestDay(5, 1, 0)));  // outside the period
    tally.addMark(payrollTestMark("staff-1", "absent", payrollTestDay(3, 31, 23)));
    // Being late also counts as present, and the overtime is read out of the free text of the
    // note.
    tally.addMark(payrollTestMark("e2", "Late", payrollTestDay(4, 6), "stayed back OT:2.5 hrs"));
    // A mark for a student is ignored even when its target id equals an employee's id.
    tally.addMark(payrollTestMark("e3", "absent", payrollTestDay(4, 6), "", "Student"));
    // A holiday mark records no attendance, and the overtime in its note is not taken either: e4
    // ends with full attendance.
    tally.addMark(payrollTestMark("e4", "holiday", payrollTestDay(4, 6), "ot:3"));
    // Matches no employee of the tally and must not create a summary.
    tally.addMark(payrollTestMark("stranger", "absent", payrollTestDay(4, 6)));
    Json textDate = payrollTestMark("e2", "absent", payrollTestDay(4, 7));
    // A date stored as text is accepted like a timestamp; this mark is the one absence in the
    // summary of e2.
    textDate["date"] = "2026-04-07T10:00:00";
    tally.addMark(textDate);

    // The request reaches from March into April. Its stated ten days are taken whole, so e5 has
    // ten leave days.
    const Json leave {{"status", "approved"},
                      {"employeeId", "e5"},
                      {"fromDate", "2026-03-25"},
                      {"toDate", "2026-04-03"},
                      {"days", 10}};
    tally.addLeave(leave);
    Json noDays = leave;
    noDays["employeeId"] = "e6";
    // Without stated days, the part inside the period is counted: 1 to 3 April, three days for e6.
    noDays.erase("days");
    tally.addLeave(noDays);
    Json pending = leave;
    pending["status"] = "pending";
    pending["employeeId"] = "e7";
    tally.addLeave(pending);
    Json byStaffId = leave;
    byStaffId["employeeId"] = "staff-1";  // leave is keyed by the employee's own id only
    tally.addLeave(byStaffId);

    const auto summaries = tally.summaries();
    // Employees without a usable mark or leave get a summary too, so all seven are present.
    ASSERT_EQ(summaries.size(), 7u);
    // One present mark and two half days of 0.5 each make two present days.
    EXPECT_EQ(summaries.at("e1"), payrollTestSummary(22, 2, 1, 0, 0, 2, 0));
    EXPECT_EQ(summaries.at("e2"), payrollTestSummary(22, 1, 1, 1, 0, 0, 2.5));
    EXPECT_EQ(summaries.at("e3"), EmployeeAttendanceSummary::fullAttendance(22));
    EXPECT_EQ(summaries.at("e4"), EmployeeAttendanceSummary::fullAttendance(22));
    auto casual = [](EmployeeAttendanceSummary summary) {
        summary.leaveDaysByType[QStringLiteral("casual")] = summary.leaveDays;  // a request without a type
        return summary;
    };
    EXPECT_EQ(summaries.at("e5"), casual(payrollTestSummary(22, 0, 0, 0, 10, 0, 0)));
    EXPECT_EQ(summaries.at("e6"), casual(payrollTestSummary(22, 0, 0, 0, 3, 0, 0)));
    EXPECT_EQ(summaries.at("e7"), payrollTestSummary(22, 22, 0, 0, 0, 0, 0));
}

// A period start computed from local midnight has no valid time to stand on in Havana that day.
// Kolkata is the ordinary case with the same expected result.
TEST(PayrollAttendance, PeriodStartsWithItsFirstDayWhenThatMidnightIsSkipped)
{
    // Havana's clocks went from 00:00 to 01:00 on 1 April 2012; Kolkata keeps one offset all year.
    const struct
    {
        const char *zone;
        int year;
    } cases[] = {{"America/Havana", 2012}, {"Asia/Kolkata", 2026}};
    for (const auto &c : cases) {
        // The zone must be in force before the tally and the marks are made, since both work in
        // local time.
        const test::ScopedTimeZone zone(c.zone);
        PayrollAttendanceTally tally({payrollTestEmployee(QStringLiteral("e1"))}, c.year, 4, 20);
        tally.addMark(payrollTestMark("e1", "absent", QDateTime(QDate(c.year, 4, 1), QTime(9, 0), Qt::LocalTime)));
        // Only the morning of 1 April may count. Two absences would mean the period began too
        // early, none that it began too late.
        tally.addMark(payrollTestMark("e1", "absent", QDateTime(QDate(c.year, 3, 31), QTime(23, 0), Qt::LocalTime)));
        EXPECT_EQ(tally.summaries().at(QStringLiteral("e1")), payrollTestSummary(20, 0, 1, 0, 0, 0, 0))
            << c.zone;
    }
}

namespace {

Json payrollTestLeave(const char *employeeId, const char *type, const char *from, const char *to, double days,
                      bool halfDay = false)
{
    return Json {{"status", "approved"}, {"employeeId", employeeId}, {"type", type}, {"fromDate", from},
                 {"toDate", to},         {"days", days},             {"isHalfDay", halfDay}};
}

Payslip payrollTestSlip(const EmployeeAttendanceSummary &summary)
{
    return calculatePayslip(payrollTestEmployee(QStringLiteral("e1")), payrollTestStructure(), QStringLiteral("PAY-1"),
                            QStringLiteral("s1"), 4, 2026, summary, payrollTestNow());
}

} // namespace

// Unpaid leave costs its working days inside the period at the absence rate; paid types stay paid.
TEST(PayrollAttendance, ApprovedUnpaidLeaveIsDeductedAndPaidLeaveIsNot)
{
    // 14 April is a Tuesday, which brings the 22 weekdays down to 21.
    const QSet<QString> holidays {QStringLiteral("2026-04-14")};
    const int workingDays = payrollWorkingDays(2026, 4, holidays);
    // Fatal, because the amounts below are worked out with a divisor of 21.
    ASSERT_EQ(workingDays, 21);
    std::vector<HrEmployee> staff;
    for (const char *id : {"long", "across", "half", "paid", "overtime"}) {
        staff.push_back(payrollTestEmployee(QString::fromLatin1(id)));
    }
    // The tally gets the holidays as well as the count, since it must leave them out when it
    // counts the working days of an unpaid leave.
    PayrollAttendanceTally tally(staff, 2026, 4, workingDays, holidays);
    // Monday 6 to Friday 17 April: ten weekdays, one of them a holiday.
    tally.addLeave(payrollTestLeave("long", "unpaid", "2026-04-06", "2026-04-17", 12));
    // Only 1 and 2 April fall in the period.
    tally.addLeave(payrollTestLeave("across", "unpaid", "2026-03-30", "2026-04-02", 4));
    tally.addLeave(payrollTestLeave("half", "unpaid", "2026-04-20", "2026-04-20", 0.5, true));
    // Two approved requests of different types add up to three leave days and stay separate by
    // type.
    tally.addLeave(payrollTestLeave("paid", "casual", "2026-04-06", "2026-04-07", 2));
    tally.addLeave(payrollTestLeave("paid", "medical", "2026-04-08", "2026-04-08", 1));
    Json pending = payrollTestLeave("paid", "unpaid", "2026-04-20", "2026-04-24", 5);
    // Only approved leave counts; were this request taken, the row for paid would show unpaid
    // days.
    pending["status"] = "pending";
    tally.addLeave(pending);
    // Overtime written to four decimals adds up exactly.
    for (int day : {1, 2, 3}) {
        tally.addMark(payrollTestMark("overtime", "present", payrollTestDay(4, day), "OT:0.1"));
    }
    const auto summaries = tally.summaries();

    // leave holds the days as requested, unpaid only the working days inside April. So across has
    // 4 and 2, and its deduction is 2 × 30,000 / 21 = 2,857.14 rupees.
    const struct
    {
        const char *id;
        double unpaid;
        double leave;
        std::map<QString, double> byType;
        qint64 leaveDeduction;
    } cases[] = {
        {"long", 9, 12, {{QStringLiteral("unpaid"), 12}}, 1'285'714},  // 9 × 30000 / 21
        {"across", 2, 4, {{QStringLiteral("unpaid"), 4}}, 285'714},
        {"half", 0.5, 0.5, {{QStringLiteral("unpaid"), 0.5}}, 71'429},
        {"paid", 0, 3, {{QStringLiteral("casual"), 2}, {QStringLiteral("medical"), 1}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const EmployeeAttendanceSummary &summary = summaries.at(QString::fromLatin1(c.id));
        EXPECT_EQ(summary.unpaidLeaveDays, c.unpaid);
        EXPECT_EQ(summary.leaveDays, c.leave);
        EXPECT_EQ(summary.leaveDaysByType, c.byType);
        const Payslip slip = payrollTestSlip(summary);
        EXPECT_EQ(slip.component(QStringLiteral("leaveDeduction")).paise(), c.leaveDeduction);
        // The deduction lowers gross and net by the same amount; the 2,000 rupees of fixed
        // deductions stay as they are.
        EXPECT_EQ(slip.gross.paise(), 3'000'000 - c.leaveDeduction);
        EXPECT_EQ(slip.net.paise(), 2'800'000 - c.leaveDeduction);
        EXPECT_EQ(slip.unpaidLeaveDays, c.unpaid);
        EXPECT_EQ(Payslip::fromFirestore(QStringLiteral("p"), slip.toFirestore()).unpaidLeaveDays, c.unpaid);
    }
    const Payslip overtime = payrollTestSlip(summaries.at(QStringLiteral("overtime")));
    EXPECT_EQ(overtime.overtimePay.paise(), 8'036);  // 0.3 h × 30000 / 21 / 8 × 1.5 = 80.357…
}

// Working days before the joining date or after the relieving date are not paid; they are not absences.
TEST(PayrollAttendance, MidMonthJoinersAndLeaversArePaidForTheirDaysInService)
{
    // Joining on 16 April leaves eleven of the 22 working days before the date, and these are not
    // paid.
    HrEmployee joiner = payrollTestEmployee(QStringLiteral("joiner"));
    joiner.joiningDate = payrollTestDay(4, 16);
    HrEmployee leaver = payrollTestEmployee(QStringLiteral("leaver"));
    leaver.joiningDate = QDateTime(QDate(2020, 6, 1), QTime(9, 0), Qt::LocalTime);
    // The relieving day itself is still in service although the time is 17:00. Working days 1 to
    // 10 April are 8, so 14 fall outside.
    leaver.resignationDate = payrollTestDay(4, 10, 17);
    // Joining on the first of the month and leaving after its end must cost nothing.
    HrEmployee whole = payrollTestEmployee(QStringLiteral("whole"));
    whole.joiningDate = payrollTestDay(4, 1);
    whole.resignationDate = payrollTestDay(5, 3);
    PayrollAttendanceTally tally({joiner, leaver, whole}, 2026, 4, 22);
    // The joiner is marked present on every working day from Thursday 16 April.
    for (int day = 16; day <= 30; ++day) {
        // Qt numbers the days from Monday as 1, so smaller than Saturday means Monday to Friday:
        // eleven marks here.
        if (QDate(2026, 4, day).dayOfWeek() < Qt::Saturday) {
            tally.addMark(payrollTestMark("joiner", "present", payrollTestDay(4, day)));
        }
    }
    // Marks and leave before she joined are days she is not paid for already: they count for nothing, neither
    // present nor absent nor leave.
    tally.addMark(payrollTestMark("joiner", "absent", payrollTestDay(4, 14)));
    tally.addMark(payrollTestMark("joiner", "present", payrollTestDay(4, 15)));
    tally.addLeave(payrollTestLeave("joiner", "casual", "2026-04-06", "2026-04-08", 3));
    // Unpaid leave after the relieving date is not charged twice.
    tally.addLeave(payrollTestLeave("leaver", "unpaid", "2026-04-09", "2026-04-14", 4));
    const auto summaries = tally.summaries();
    EXPECT_EQ(summaries.at(QStringLiteral("joiner")).leaveDays, 0);

    const struct
    {
        const char *id;
        double present;
        double outside;
        double unpaid;
        qint64 gross;
    } cases[] = {
        {"joiner", 11, 11, 0, 1'500'000},        // 11 of 22 working days unpaid: 30000 − 15000
        // In service 1 to 10 April, on unpaid leave 9 and 10 April; leave counts, so nothing is full attendance.
        {"leaver", 0, 14, 2, 3'000'000 - 1'909'091 - 272'727},
        {"whole", 22, 0, 0, 3'000'000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const EmployeeAttendanceSummary &summary = summaries.at(QString::fromLatin1(c.id));
        EXPECT_EQ(summary.presentDays, c.present);
        EXPECT_EQ(summary.absentDays, 0);
        EXPECT_EQ(summary.outOfServiceDays, c.outside);
        EXPECT_EQ(summary.unpaidLeaveDays, c.unpaid);
        const Payslip slip = payrollTestSlip(summary);
        EXPECT_EQ(slip.gross.paise(), c.gross);
        // Days out of service lower the gross without appearing as an absence on the payslip.
        EXPECT_EQ(slip.component(QStringLiteral("absentDeduction")).paise(), 0);
        EXPECT_EQ(slip.outOfServiceDays, c.outside);
    }
}
