/*
 * Pins down how the HR records read stored documents, write them back, validate themselves and do
 * the arithmetic for leave, all without a store. Documents are built as JSON in the test, turned
 * into records and often written out again, so both directions are compared. A clock that stands
 * still replaces the global one during a test, because a missing date is read as the current time.
 * The leave part first counts days and then charges or refunds them against a balance.
 */
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/leave_models.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace veltra::hr {
namespace {

class HrRecordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The time is fixed so that a date which falls back to now can be compared for exact
        // equality.
        clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 10), QTime(9, 15), Qt::LocalTime));
        Clock::setInstance(clock);
    }
    // The clock is global to the process, so it is reset here; otherwise the fake would stay
    // installed after the test.
    void TearDown() override { Clock::setInstance(nullptr); }

    // Gives a date the form of a stored timestamp, as opposed to a date kept as text. Several
    // reads treat the two differently.
    static Json stamp(const QDateTime &at) { return platform::cloud::timestampValue(Timestamp::fromDateTime(at)); }

    std::shared_ptr<FakeClock> clock;
};

TEST_F(HrRecordsTest, AnEmptyEmployeeDocumentReadsWithEveryDefault)
{
    // A default Json is null and not an empty object, so this also shows that reading copes with a
    // document that has no content at all.
    const HrEmployee e = HrEmployee::fromFirestore(QStringLiteral("e1"), Json());
    EXPECT_EQ(e.id, "e1");
    EXPECT_EQ(e.status, EmployeeStatus::active);
    EXPECT_EQ(e.employmentType, EmploymentType::permanent);
    EXPECT_EQ(e.contractType, "Permanent");
    EXPECT_EQ(e.joiningDate, clock->now());
    EXPECT_EQ(e.joiningChecklist, joiningChecklistKeys().empty());
    EXPECT_EQ(e.relievingChecklist.items().size(), 6U);
    EXPECT_FALSE(e.relievingChecklist.value(QStringLiteral("relievingLetterIssued")));
    EXPECT_TRUE(e.education.isEmpty());
    EXPECT_FALSE(e.userId.has_value());

    const Json written = e.toFirestore();
    // The keys are written in a fixed order and not alphabetically; sorted, "contractType" would
    // come before "schoolId".
    EXPECT_EQ(written.begin().key(), "schoolId");
    EXPECT_EQ(std::prev(written.end()).key(), "updatedAt");
    // Neither key is written as null or empty here: the output leaves both out.
    EXPECT_FALSE(written.contains("createdAt"));
    EXPECT_FALSE(written.contains("userId"));
    EXPECT_EQ(written.at("contractType"), "Permanent");
    EXPECT_EQ(written.at("joiningChecklist").size(), 6U);

    // A value of another type than the field's makes the read fail.
    EXPECT_THROW(HrEmployee::fromFirestore(QStringLiteral("e2"), Json {{"firstName", 5}}), std::invalid_argument);
    EXPECT_THROW(HrEmployee::fromFirestore(QStringLiteral("e2"), Json {{"experienceYears", "3"}}), std::invalid_argument);
}

// Parsing ignores case and accepts spaces or hyphens between words. Some texts match on a word
// inside them, such as "Temp staff" and "Summer Intern". An empty text means permanent, while a
// text that matches nothing becomes custom.
TEST_F(HrRecordsTest, EmploymentTypesParseFromOldContractTexts)
{
    struct Case
    {
        const char *raw;
        EmploymentType type;
    };
    const Case cases[] = {
        {"Full Time", EmploymentType::permanent},  {"part-time", EmploymentType::partTime},
        {"Contractual", EmploymentType::contract}, {"CONTRACT", EmploymentType::contract},
        {"partTime", EmploymentType::partTime},    {"Part Time", EmploymentType::partTime},
        {"Temp staff", EmploymentType::temporary}, {"Summer Intern", EmploymentType::intern},
        {"guest lecturer", EmploymentType::guest}, {"", EmploymentType::permanent},
        {"Visiting Faculty", EmploymentType::custom}, {"custom", EmploymentType::custom},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EmploymentTypeX::parse(QString::fromUtf8(c.raw)), c.type) << c.raw;
    }

    // An old document with a free-text contract type reads as custom and is written back the same.
    const HrEmployee old = HrEmployee::fromFirestore(QStringLiteral("e"), Json {{"contractType", "Visiting Faculty"}});
    EXPECT_EQ(old.employmentType, EmploymentType::custom);
    EXPECT_EQ(old.customEmploymentLabel, "Visiting Faculty");
    EXPECT_EQ(old.employmentLabel(), "Visiting Faculty");
    const Json back = old.toFirestore();
    EXPECT_EQ(back.at("employmentType"), "custom");
    EXPECT_EQ(back.at("contractType"), "Visiting Faculty");
    // A recognised text is written back as the standard label, so "part-time" turns into "Part
    // Time". Just the custom type above keeps the wording it was read with.
    const HrEmployee partTime = HrEmployee::fromFirestore(QStringLiteral("e"), Json {{"contractType", "part-time"}});
    EXPECT_EQ(partTime.toFirestore().at("contractType"), "Part Time");
    // A stored employmentType wins over the contract text.
    EXPECT_EQ(HrEmployee::fromFirestore(QStringLiteral("e"), Json {{"contractType", "Contract"}, {"employmentType", "intern"}})
                  .employmentType,
              EmploymentType::intern);
}

TEST_F(HrRecordsTest, ChecklistsCountOnlyTrueFlags)
{
    // The text "true" is not the boolean and reads as not ticked. The unknown key "uniform" is
    // kept behind the six known ones, which makes seven items and saves it from being lost on the
    // next write.
    const Checklist read = joiningChecklistKeys().fromMap(
        Json {{"offerAccepted", true}, {"identityVerified", "true"}, {"uniform", true}});
    EXPECT_TRUE(read.value(QStringLiteral("offerAccepted")));
    EXPECT_FALSE(read.value(QStringLiteral("identityVerified")));
    EXPECT_EQ(read.items().size(), 7U);
    EXPECT_EQ(read.items().back().first, "uniform");
    EXPECT_FALSE(joiningChecklistKeys().isComplete(read));

    Checklist done;
    // A checklist is complete when all of its known keys are set to true. One false item is enough
    // to undo that, and a checklist without any items is not complete either.
    for (const QString &key : relievingChecklistKeys().all) {
        done.set(key, true);
    }
    EXPECT_TRUE(relievingChecklistKeys().isComplete(done));
    done.set(QStringLiteral("exitInterview"), false);
    EXPECT_FALSE(relievingChecklistKeys().isComplete(done));
    EXPECT_FALSE(relievingChecklistKeys().isComplete(Checklist()));
    EXPECT_EQ(joiningChecklistKeys().empty().toJson().begin().key(), "offerAccepted");
}

TEST_F(HrRecordsTest, ValidatorsAndNames)
{
    HrEmployee e;
    // The record is captured by reference, so one helper reports on its current state after each
    // change. "ok" stands for no message.
    const auto check = [&e] { return e.validate().value_or(QStringLiteral("ok")); };
    // The checks run in a fixed order and the first failure is reported, so filling in one field
    // uncovers the message for the next.
    EXPECT_EQ(check(), "Employee code is required");
    e.employeeCode = QStringLiteral("E1");
    EXPECT_EQ(check(), "First name is required");
    e.firstName = QStringLiteral("Asha");
    EXPECT_EQ(check(), "Department is required");
    e.department = QStringLiteral("Science");
    EXPECT_EQ(check(), "Designation is required");
    e.designation = QStringLiteral("TGT");
    EXPECT_EQ(check(), "ok");
    e.email = QStringLiteral("asha.school.in");
    EXPECT_EQ(check(), "Valid email is required");
    // An email of blanks counts as not given, and an employee without an email is valid.
    e.email = QStringLiteral("   ");
    EXPECT_EQ(check(), "ok");
    EXPECT_EQ(e.fullName(), "Asha");
    // Names travel unchanged into the bank transfer file, so one that a spreadsheet would run is refused.
    const QString refusal = QStringLiteral("A name cannot begin with =, +, -, @, a tab or a carriage return: "
                                           "spreadsheet programs would run it as a formula");
    // The last entry has a space before the equals sign, so leading blanks do not hide the
    // character that is refused.
    for (const char *name : {"=HYPERLINK(\"http://x.example\")", "+Asha", "-Asha", "@Asha", "\tAsha", "\r=1", " =Asha"}) {
        e.firstName = QString::fromLatin1(name);
        EXPECT_EQ(check(), refusal) << name;
        // The first name is made valid again before the last name is tried, so the second refusal
        // can come from the last name alone.
        e.firstName = QStringLiteral("Asha");
        e.lastName = QString::fromLatin1(name);
        EXPECT_EQ(check(), refusal) << name;
        e.lastName.clear();
    }
    // The characters are refused at the beginning of a name only; a hyphen or an apostrophe
    // further in is fine.
    e.firstName = QStringLiteral("Asha-Rani");
    e.lastName = QStringLiteral("O'Neil");
    EXPECT_EQ(check(), "ok");
    e.firstName = QStringLiteral("Asha");
    e.lastName.clear();

    HrDesignation d;
    d.name = QStringLiteral("  ");
    EXPECT_EQ(d.validate(), QStringLiteral("Designation name is required"));
    // The length is measured after trimming: " P " has one character left and is too short, while
    // " PR " has two, passes and is stored as "PR".
    d.name = QStringLiteral(" P ");
    EXPECT_EQ(d.validate(), QStringLiteral("Designation name is too short"));
    d.name = QStringLiteral(" PR ");
    EXPECT_FALSE(d.validate().has_value());
    EXPECT_EQ(d.toFirestore().at("name"), "PR");
    HrDepartment dep;
    dep.name = QStringLiteral("X");
    EXPECT_EQ(dep.validate(), QStringLiteral("Department name is too short"));
}

TEST_F(HrRecordsTest, DatesReadAsStampsOrIsoTextWhereTextIsAccepted)
{
    const QDateTime joined(QDate(2024, 7, 1), QTime(0, 0), Qt::LocalTime);
    // Text in ISO form is read as midnight local time. A text that is no date leaves the optional
    // date of birth unset instead of failing the read.
    const HrEmployee e = HrEmployee::fromFirestore(QStringLiteral("e"), Json {{"joiningDate", "2024-07-01"},
                                                                             {"dateOfBirth", "not a date"}});
    EXPECT_EQ(e.joiningDate, joined);
    EXPECT_FALSE(e.dateOfBirth.has_value());
    // A lead's creation time is read from a stamp only.
    EXPECT_EQ(CrmLead::fromFirestore(QStringLiteral("l"), Json {{"createdAt", "2024-07-01"}}).createdAt, clock->now());
    EXPECT_EQ(CrmLead::fromFirestore(QStringLiteral("l"), Json {{"createdAt", stamp(joined)}}).createdAt, joined);
    // Leave dates stored as text read as now.
    const LeaveRequest r = LeaveRequest::fromFirestore(QStringLiteral("r"), Json {{"fromDate", "2024-07-01"},
                                                                                  {"toDate", stamp(joined)}});
    EXPECT_EQ(r.fromDate, clock->now());
    EXPECT_EQ(r.toDate, joined);
    // The number of days comes from its own field and defaults to 1. It is not worked out from the
    // dates, which here lie far apart.
    EXPECT_EQ(r.days, 1.0);
    EXPECT_EQ(r.type, LeaveType::casual);
    // A leave request writes a missing user id as an empty text, whereas an employee leaves the
    // key out.
    EXPECT_EQ(r.toFirestore().at("userId"), "");

    // An address stored under "downloadUrl" is read into url and written back under "url".
    const HrDocument doc = HrDocument::fromFirestore(QStringLiteral("d"), Json {{"downloadUrl", "file:///x.pdf"}});
    EXPECT_EQ(doc.url, QStringLiteral("file:///x.pdf"));
    EXPECT_EQ(doc.category, "other");
    EXPECT_EQ(doc.toFirestore().at("url"), "file:///x.pdf");
    const PerformanceReview review = PerformanceReview::fromFirestore(QStringLiteral("p"), Json {{"rating", "Exceeds"}});
    // A rating text that matches no known rating reads as meets, but a KPI score of the wrong type
    // makes the read fail.
    EXPECT_EQ(review.rating, PerformanceRating::meets);
    EXPECT_THROW(PerformanceReview::fromFirestore(QStringLiteral("p"), Json {{"kpis", {{"punctuality", "high"}}}}),
                 std::invalid_argument);
}

TEST_F(HrRecordsTest, CountingLeaveDays)
{
    // The hour defaults to ten so that the dates carry a time of day, which the count has to
    // ignore.
    const auto at = [](int y, int m, int d, int h = 10) { return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::LocalTime); };
    struct Case
    {
        QDateTime from;
        QDateTime to;
        bool halfDay;
        QSet<QString> holidays;
        double days;
    };
    // Both end days count and weekends are not left out: Friday 6 to Monday 9 March gives 4.
    // Holidays inside the range are taken off, so 7 days with 2 holidays leave 5. A half day is
    // 0.5 even when the end lies before the start.
    const Case cases[] = {
        {at(2026, 3, 4), at(2026, 3, 4, 18), false, {}, 1},                                 // same day
        {at(2026, 3, 4), at(2026, 3, 4), false, {QStringLiteral("2026-03-04")}, 0},           // a holiday
        {at(2026, 3, 6), at(2026, 3, 9), false, {}, 4},                                       // Friday to Monday
        {at(2026, 3, 9), at(2026, 3, 6), false, {}, 0},                                       // end before start
        {at(2026, 3, 9), at(2026, 3, 6), true, {}, 0.5},
        {at(2026, 3, 2), at(2026, 3, 8), false, {}, 7},                                       // Monday to Sunday
        {at(2026, 3, 2), at(2026, 3, 8), false, {QStringLiteral("2026-03-03"), QStringLiteral("2026-03-05")}, 5},
        {at(2026, 3, 28), at(2026, 4, 1), false, {}, 5},                                      // across a month
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LeaveDayCalculator::countDays(c.from, c.to, c.halfDay, c.holidays), c.days)
            << c.from.toString(Qt::ISODate).toStdString() << " .. " << c.to.toString(Qt::ISODate).toStdString();
    }
    // The year is padded to four digits. Holidays are looked up by this text, so a shorter form
    // would not match.
    EXPECT_EQ(LeaveDayCalculator::dateKey(at(987, 1, 5)), "0987-01-05");
}

TEST_F(HrRecordsTest, ChargingAndRefundingByPool)
{
    // The standing allowance is 12 casual, 10 medical and 15 earned days with no compensatory
    // ones. The cases below all start from it, since deduct returns a new balance and leaves this
    // one as it was.
    const LeaveBalance standing = LeaveBalance::standingAllowance(QStringLiteral("e1"));
    EXPECT_EQ(standing.toMap(), (Json {{"employeeId", "e1"}, {"casual", 12.0}, {"medical", 10.0}, {"earned", 15.0}, {"compOff", 0.0}}));
    struct Case
    {
        LeaveType type;
        double days;
        std::optional<LeaveBalance> after;
    };
    // Using up a pool exactly is allowed, going below zero gives no balance: 15 of 15 earned days
    // pass and 15.5 do not. Maternity and paternity leave draw on the medical pool, and a half day
    // on the casual one. Unpaid leave charges nothing.
    const Case cases[] = {
        {LeaveType::earned, 15, LeaveBalance {QStringLiteral("e1"), 12, 10, 0, 0}},
        {LeaveType::earned, 15.5, std::nullopt},
        {LeaveType::maternity, 5, LeaveBalance {QStringLiteral("e1"), 12, 5, 15, 0}},
        {LeaveType::paternity, 10, LeaveBalance {QStringLiteral("e1"), 12, 0, 15, 0}},
        {LeaveType::halfDay, 0.5, LeaveBalance {QStringLiteral("e1"), 11.5, 10, 15, 0}},
        {LeaveType::compOff, 1, std::nullopt},
        {LeaveType::unpaid, 400, standing},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(standing.deduct(c.type, c.days), c.after) << LeaveTypeX::name(c.type).toStdString() << ' ' << c.days;
    }
    // Unpaid leave has an infinite balance, so a comparison with the days asked for passes for any
    // finite number.
    EXPECT_TRUE(std::isinf(standing.balanceFor(LeaveType::unpaid)));
    // A refund is not capped at the allowance: 12 casual days and a refunded half day give 12.5.
    EXPECT_EQ(standing.refund(LeaveType::halfDay, 0.5).casual, 12.5);
    EXPECT_EQ(standing.refund(LeaveType::unpaid, 3), standing);
    // A pool missing from a stored balance reads as zero and not as the standing allowance.
    EXPECT_EQ(LeaveBalance::fromMap(Json {{"employeeId", "e1"}, {"casual", 4}}).earned, 0.0);
    EXPECT_EQ(LeaveRequestStatusX::label(LeaveRequestStatus::cancelled), "Cancelled");
    EXPECT_EQ(LeaveTypeX::label(LeaveType::earned), "Earned Leave");
}

} // namespace
} // namespace veltra::hr
