// The portal homes (tiles, their routes, the column rule) and the teacher's own pages: profile, timetable and
// this month's payslip in en_IN currency.
#include "portals_test_support.h"

#include "features/attendance/presentation/attendance_screens.h"
#include "features/hr/domain/hr_models.h"
#include "features/portals/presentation/family_portal_screens.h"
#include "features/portals/presentation/teacher_portal_screens.h"
#include "features/teachers/data/teacher_dto.h"
#include "features/teachers/data/teacher_substitute_service.h"
#include "features/users/data/person_account_link.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/document_store.h"

#include <QLabel>

#include <functional>

using namespace veltra;
using namespace veltra::test;

// The tile lists are plain values and the home is built from a list and a callback, so this test
// needs no fixture and no sign-in.
TEST(PortalHomeTest, TilesRoutesAndColumns)
{
    const struct
    {
        // The size and the two end routes are pinned for each role. A tile added in the middle
        // changes the count alone, and two middle tiles changing places go unnoticed here.
        std::vector<portals::PortalTile> tiles;
        std::size_t count;
        const char *first;
        const char *last;
    } homes[] = {
        {portals::teacherPortalTiles(), 11, "/dashboard/teacher/profile", "/dashboard/teacher/messages"},
        {portals::parentPortalTiles(), 9, "/dashboard/parent/child", "/dashboard/parent/messages"},
        {portals::studentPortalTiles(), 9, "/dashboard/student/profile", "/dashboard/student/messages"},
        {portals::staffPortalTiles(), 7, "/dashboard/staff/admissions", "/dashboard/staff/messages"},
    };
    for (const auto &home : homes) {
        // This has to be an ASSERT: front() and back() on an empty vector are undefined, so the
        // test must stop before reaching them.
        ASSERT_EQ(home.tiles.size(), home.count);
        EXPECT_EQ(home.tiles.front().route, QString::fromLatin1(home.first));
        EXPECT_EQ(home.tiles.back().route, QString::fromLatin1(home.last));
    }
    QStringList went;
    std::unique_ptr<QWidget> screen(portals::makePortalHome(QStringLiteral("ParentPortalDashboardScreen"),
                                                            QStringLiteral("Welcome"), {}, portals::parentPortalTiles(),
                                                            [&](const QString &to) { went << to; }));
    // makePortalHome hands back a plain QWidget, and this unchecked cast relies on it really being
    // a PortalHomeScreen.
    auto *home = static_cast<portals::PortalHomeScreen *>(screen.get());
    EXPECT_TRUE(home->tap(QStringLiteral("Fees")));
    EXPECT_FALSE(home->tap(QStringLiteral("Nothing")));
    // Compared after both taps, so one entry proves two things: "Fees" led to its route, and the
    // unknown title, besides returning false, led nowhere.
    EXPECT_EQ(went, QStringList {QStringLiteral("/dashboard/parent/fees")});
    // Two columns is the least the home goes down to here: 500 and 300 both give 2, while 800
    // gives 3 and 1200 gives 4.
    const std::pair<int, int> widths[] = {{1200, 4}, {800, 3}, {500, 2}, {300, 2}};
    for (const auto &[width, columns] : widths) {
        screen->resize(width, 700);
        screen->show();
        // The condition is never true, so this is a plain wait of 50 ms for the layout to follow
        // the resize before the columns are read.
        test::waitUntil([] { return false; }, 50);
        EXPECT_EQ(home->columns(), columns) << width;
    }
}

namespace {
// Adds nothing to PortalsTest; it gives these tests a suite name of their own.
class TeacherPagesTest : public PortalsTest
{
};
} // namespace

// Each home greets the person signed in by name, not by the role.
TEST_F(TeacherPagesTest, HomesGreetThePersonSignedInByName)
{
    using Make = QWidget *(*)(providers::ProviderContainer &, portals::PortalNavigate);
    const struct
    {
        // Kept as a function so that each sign-in happens in the loop, just before its screen is
        // built. Calling signIn in the table itself would sign in all four people before the first
        // home exists.
        std::function<providers::ProviderContainer &()> signInAs;
        Make make;
        const char *greeting;
    } homes[] = {
        {[this]() -> providers::ProviderContainer & { return signIn(HrRole::teacher); },
         portals::makeTeacherPortalDashboardScreen, "Welcome, Tara Member"},
        {[this]() -> providers::ProviderContainer & { return signInEmail(parentEmail, kPassword); },
         portals::makeParentPortalDashboardScreen, "Welcome, Pooja Member"},
        {[this]() -> providers::ProviderContainer & { return signInEmail(studentEmail, kPassword); },
         portals::makeStudentPortalDashboardScreen, "Welcome, Sara Member"},
        {[this]() -> providers::ProviderContainer & { return signIn(HrRole::receptionist); },
         portals::makeStaffPortalDashboardScreen, "Welcome, Rita Member"},
    };
    for (const auto &home : homes) {
        // The screen is deleted at the end of each pass, so none is still alive when the next
        // person signs in. The empty navigate callback is enough because no tile is tapped.
        std::unique_ptr<QWidget> screen(home.make(home.signInAs(), {}));
        auto *headline = screen->findChild<QLabel *>(QStringLiteral("portalHeadline"));
        ASSERT_NE(headline, nullptr) << home.greeting;
        EXPECT_EQ(headline->text(), QString::fromLatin1(home.greeting));
    }
}

TEST_F(TeacherPagesTest, ProfileTimetableAndSalary)
{
    const QString teacher = uids[HrRole::teacher];
    // The period names the account's uid directly, as no teacher record is written in this test.
    // The next test covers a period that names a record instead.
    put(QStringLiteral("timetable_periods/tt1"), Json {{"schoolId", schoolId.toStdString()}, {"teacherId", teacher.toStdString()},
                                                {"subjectId", "Maths"}, {"dayOfWeek", "Monday"}, {"startTime", "09:00"},
                                                {"endTime", "09:45"}, {"roomNumber", "12"}, {"classId", "c5"},
                                                {"sectionId", "A"}});
    hr::HrEmployee mine = employee(QStringLiteral("emp-t"), QStringLiteral("Tara"), QStringLiteral("Member"),
                                   QStringLiteral("Academics"));
    // The payslip below names emp-t and not the account, so this userId is what ties it to the
    // person signing in.
    mine.userId = teacher;
    putEmployee(mine);
    // The payslip is dated by the app's clock and the expected title is built from the same date,
    // so the test holds in whatever month it runs.
    const QDate today = Clock::instance().now().date();
    put(QStringLiteral("hr_payslips/ps-t"),
        Json {{"schoolId", schoolId.toStdString()}, {"employeeId", "emp-t"}, {"employeeName", "Tara Member"},
              {"month", today.month()}, {"year", today.year()}, {"gross", 123456.0}, {"deductions", 0.0},
              {"net", 123456.0}, {"status", "paid"}});
    auto &c = signIn(HrRole::teacher);

    portals::TeacherPortalProfileScreen profile(c);
    // Read without waiting: the name, role, email and uid must be there as soon as the constructor
    // returns.
    EXPECT_EQ(profile.texts(), (QStringList {QStringLiteral("Tara Member"), QStringLiteral("Teacher"), emails[HrRole::teacher],
                                             teacher}));

    QStringList went;
    std::unique_ptr<portals::PortalListScreen> salary(
        portals::makeTeacherPortalSalaryScreen(c, [&went](const QString &to) { went << to; }));
    ASSERT_TRUE(waitUntil([&] { return salary->state() == QLatin1String("rows"); }, 10000)) << salary->stateText().toStdString();
    // 123456.0 is shown as ₹1,23,456.00, with the last three digits grouped first and pairs after
    // them. The stored "paid" is shown as "Paid". The wording of the month title itself is checked
    // in PayslipMonthsAndOwnership.
    EXPECT_EQ(salary->rowTexts(0), (QStringList {portals::payslipMonthTitle(today.month(), today.year()),
                                                 QStringLiteral("Status: Paid"), QStringLiteral("₹1,23,456.00"),
                                                 QStringLiteral("Payslip")}));
    // The payslip opens where it is printed and saved, as a staff member's does.
    emit salary->rowActivated(0);
    EXPECT_EQ(went, QStringList {QStringLiteral("/dashboard/hr/payroll")});

    std::unique_ptr<portals::PortalListScreen> timetable(portals::makeTeacherPortalTimetableScreen(c));
    // Waits for loading to end rather than for "rows", so an error or an empty list fails at once
    // on the next line, with its text, instead of after ten seconds.
    ASSERT_TRUE(waitUntil([&] { return timetable->state() != QLatin1String("loading"); }, 10000));
    ASSERT_EQ(timetable->state(), QStringLiteral("rows")) << timetable->stateText().toStdString();
    // No subject document is written, so the period's subjectId, "Maths", is itself the text
    // shown.
    EXPECT_EQ(timetable->rowTexts(0), (QStringList {QStringLiteral("09:00 - 09:45"), QStringLiteral("Maths — Monday"),
                                                    QStringLiteral("Room: 12")}));
}

// A teacher whose record the office made before her account: her account and the record are linked as every
// path that meets them links them (the record keeps its id). Her timetable lists the periods naming that
// record, and her attendance sheet shows the cover of that record, not those of another teacher.
TEST_F(TeacherPagesTest, ATeacherWhoseRecordTheOfficeMadeFirstSeesItsPeriodsAndItsCover)
{
    const QString teacher = uids[HrRole::teacher];
    // A whole teacher record as the office's form saves it.
    teachers::Teacher record;
    record.id = QStringLiteral("t-office");
    record.employeeId = QStringLiteral("T-9");
    record.firstName = QStringLiteral("Tara");
    record.lastName = QStringLiteral("Member");
    record.gender = QStringLiteral("Female");
    // Stored in capitals on purpose: the link has to find this record by an email that differs
    // from the account's in case.
    record.email = emails[HrRole::teacher].toUpper();
    record.mobile = QStringLiteral("9800000000");
    record.joiningDate = Clock::instance().now();
    record.assignedClassIds = {QStringLiteral("c5")};
    Json office = teachers::TeacherDto::fromDomain(record).toJson();
    office["schoolId"] = schoolId.toStdString();
    office["isActive"] = true;
    office["isDeleted"] = false;
    put(QStringLiteral("teachers/t-office"), office);
    users::PersonAccountLink link(documents);
    // forAccount works out a plan and apply carries it out. The plan is checked in between,
    // because it must pick the office's t-office and not some new record. Signing in comes after
    // apply, so the session starts with the link in place.
    auto plan = QCoro::waitFor(link.forAccount(schoolId, {teacher, emails[HrRole::teacher], QStringLiteral("Tara"),
                                                          QStringLiteral("Member"), QString()},
                                               users::PersonAccountLink::Kind::teacher, nullptr, false));
    ASSERT_TRUE(plan.has_value()) << plan.error().message().toStdString();
    ASSERT_EQ(plan->recordId, std::optional<QString>(QStringLiteral("t-office")));
    ASSERT_TRUE(QCoro::waitFor(link.apply(*plan)).has_value());

    // Apart from its id, a period differs here in teacher and subject alone; day, time, room,
    // class and section are shared. The list can therefore tell hers from the other one only by
    // whom it names.
    const auto period = [this](const char *id, const char *teacherId, const char *subject) {
        put(QStringLiteral("timetable_periods/") + QString::fromLatin1(id),
            Json {{"schoolId", schoolId.toStdString()}, {"teacherId", teacherId}, {"subjectId", subject},
                  {"dayOfWeek", "Tuesday"}, {"startTime", "10:00"}, {"endTime", "10:45"}, {"roomNumber", "7"},
                  {"classId", "c5"}, {"sectionId", "A"}});
    };
    period("tt-hers", "t-office", "Science");
    period("tt-other", "t-other", "History");
    const auto cover = [this](const char *id, const char *primary, const char *substitute) {
        teachers::TeacherSubstituteAssignment a;
        a.id = QString::fromLatin1(id);
        a.schoolId = schoolId;
        a.primaryTeacherId = QString::fromLatin1(primary);
        a.substituteTeacherId = QString::fromLatin1(substitute);
        a.currentStatus = QStringLiteral("On Leave");
        a.fromDate = Clock::instance().now();
        // The cover starts and ends at the same moment, so it is one for today, the day the
        // attendance sheet opens on.
        a.toDate = a.fromDate;
        put(QStringLiteral("substitute_assignments/") + a.id, teachers::TeacherSubstituteService::toFirestore(a));
    };
    // The primary teacher is given by the record's id, not by the account's uid, so the banner
    // appears only if the sheet follows the link.
    cover("cover-hers", "t-office", "t-sub");
    auto &c = signIn(HrRole::teacher);

    std::unique_ptr<portals::PortalListScreen> timetable(portals::makeTeacherPortalTimetableScreen(c));
    ASSERT_TRUE(waitUntil([&] { return timetable->state() != QLatin1String("loading"); }, 10000));
    ASSERT_EQ(timetable->state(), QStringLiteral("rows")) << timetable->stateText().toStdString();
    EXPECT_EQ(timetable->rowTexts(0), (QStringList {QStringLiteral("10:00 - 10:45"), QStringLiteral("Science — Tuesday"),
                                                    QStringLiteral("Room: 7")}));
    // The History period of t-other shares her class, section and time, and must still be left
    // out.
    EXPECT_EQ(timetable->rowCount(), 1);

    attendance::StudentAttendanceScreen sheet(c);
    auto *banner = sheet.findChild<QWidget *>(QStringLiteral("substituteBanner"));
    ASSERT_NE(banner, nullptr);
    // isHidden is asked rather than isVisible because the sheet itself is never shown, and a child
    // of an unshown widget is not visible whatever its own state.
    ASSERT_TRUE(waitUntil([&] { return !banner->isHidden(); }, 10000));
    QStringList said;
    for (const auto *label : banner->findChildren<QLabel *>()) {
        said << label->text();
    }
    // The cover was saved with ids and no names, so "Tara Member" had to be looked up. The labels
    // are joined first, so it does not matter which of them holds the words.
    EXPECT_TRUE(said.join(QLatin1Char(' ')).contains(QLatin1String("covering primary Tara Member")))
        << said.join(QLatin1Char('|')).toStdString();
}
