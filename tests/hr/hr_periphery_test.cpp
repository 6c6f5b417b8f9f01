/*
 * Drives the recruitment repository against the backend that the shared test fixture sets up, then
 * checks the plain functions around it: pipeline counts, lead filtering, report figures, the text
 * export and the rule for opening document addresses. The repository tests act as a signed-in
 * user, call one method and then read the stored document back, so they see what was written and
 * not just what was returned. The function tests build their records in memory and compare whole
 * results. Steps inside a test build on each other, since stage changes and hires stay in the
 * store until the test ends.
 */
#include "features/hr/data/hr_recruitment_repository.h"
#include "features/hr/domain/hr_periphery.h"
#include "features/hr/domain/payroll_models.h"
#include "hr_test_support.h"

#include <QUrl>

namespace veltra::test {

using namespace hr;

namespace {

// The repository gets a function that returns currentActor, not a copy of the actor. A test can
// therefore assign another actor halfway through and the following calls run as that user.
class HrRecruitmentTest : public HrBackendTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the next line hands the cloud member inherited
        // from it to the repository.
        HrBackendTest::SetUp();
        recruitment = std::make_shared<HrRecruitmentRepository>(cloud, [this] { return currentActor; });
    }
    // Stores one application through the repository and returns its id. The defaults describe an
    // applicant who can be hired; a test passes another email to make the hire fail later.
    QString apply(const QString &name, const QString &stage, const QString &email = QStringLiteral("a@b.in"))
    {
        JobApplication application;
        application.candidateName = name;
        application.email = email;
        application.position = QStringLiteral("PGT Physics");
        application.stage = stage;
        auto id = wait(recruitment->createApplication(application));
        // EXPECT is used because the ASSERT macros work only in functions returning void. If the
        // creation fails, the failure is recorded and the caller goes on with an empty id.
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message().toStdString());
        return id.value_or(QString());
    }
    std::shared_ptr<HrRecruitmentRepository> recruitment;
};

// Builds a lead in memory with just the fields that the filter, the funnel and the export tests
// look at. Nothing is stored, so the id can be any short text that the expected results name.
CrmLead periLead(const QString &id, const QString &parent, const QString &phone, LeadStatus status, bool archived,
                 std::optional<QString> student = std::nullopt)
{
    CrmLead lead;
    lead.id = id;
    lead.parentName = parent;
    lead.phone = phone;
    lead.status = status;
    lead.archived = archived;
    lead.studentName = std::move(student);
    return lead;
}

} // namespace

// Covers three rules in turn: what is normalised on creation, which input is refused, and who may
// change a stage. After a refusal the stored documents are read again to show that nothing was
// written.
TEST_F(HrRecruitmentTest, OpeningsAndApplicationsAreStoredForTheActorsSchoolOnly)
{
    JobOpening opening;
    opening.schoolId = QStringLiteral("s2"); // the actor's school wins
    opening.title = QStringLiteral("  Teacher — Mathematics ");
    // A text that is no number gives one opening, so "three" is stored as 1, while " 4 " further
    // down is trimmed and gives 4.
    opening.openings = jobOpeningsFromText(QStringLiteral("three"));
    const auto id = wait(recruitment->createOpening(opening));
    ASSERT_TRUE(id.has_value()) << id.error().message().toStdString();
    const auto stored = doc(QStringLiteral("hr_job_openings/") + *id);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["schoolId"], "s1");
    EXPECT_EQ((*stored)["openings"], 1);
    EXPECT_EQ((*stored)["title"], "Teacher — Mathematics");
    EXPECT_EQ(jobOpeningsFromText(QStringLiteral(" 4 ")), 4);

    // A document without title reads "Job"; a blank name is never stored.
    EXPECT_EQ(JobOpening::fromFirestore(QStringLiteral("x"), Json::object()).title, QStringLiteral("Job"));
    JobApplication blank;
    blank.candidateName = QStringLiteral("   ");
    EXPECT_FALSE(wait(recruitment->createApplication(blank)).has_value());
    EXPECT_TRUE(docs("hr_applications").empty());

    // Without hrManage nothing is written; another school's application is not found.
    const QString app = apply(QStringLiteral("Ravi"), QStringLiteral("applied"));
    // The document is put in the store directly, because the repository would file a new
    // application under the actor's own school.
    putDoc(QStringLiteral("hr_applications/other"), Json {{"schoolId", "s2"}, {"stage", "applied"}});
    EXPECT_FALSE(wait(recruitment->setStage(QStringLiteral("other"), QStringLiteral("offer"))).has_value());
    EXPECT_EQ((*doc(QStringLiteral("hr_applications/other")))["stage"], "applied");
    // From here on the calls run as a teacher. The application belongs to the teacher's own
    // school, so the refusal comes from the missing permission and not from the school check.
    currentActor = hrActor(auth::UserRole::teacher);
    const auto refused = wait(recruitment->setStage(app, QStringLiteral("offer")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().startsWith(QStringLiteral("permission-denied")));
    EXPECT_EQ((*doc(QStringLiteral("hr_applications/") + app))["stage"], "applied");
}

// The optional last argument of setStage is the stage the caller had on screen. The move is made
// when it matches the stored stage, and otherwise refused with a message naming the stored one.
TEST_F(HrRecruitmentTest, AStageMovedOnElsewhereIsKeptAndTheMoveFromAnOlderBoardRefused)
{
    const QString app = apply(QStringLiteral("Ravi"), QStringLiteral("applied"));
    // Another desk moves the application to "interview" while this desk's dialog shows "applied".
    ASSERT_TRUE(wait(recruitment->setStage(app, QStringLiteral("interview"), QStringLiteral("applied"))).has_value());
    // The store holds "interview" by now while this call still expects "applied", so "rejected"
    // must not replace it.
    const auto stale = wait(recruitment->setStage(app, QStringLiteral("rejected"), QStringLiteral("applied")));
    ASSERT_FALSE(stale.has_value());
    EXPECT_TRUE(stale.error().message().contains(QStringLiteral("Stage is now \"interview\" there")))
        << stale.error().message().toStdString();
    EXPECT_EQ((*doc(QStringLiteral("hr_applications/") + app))["stage"], "interview");
    // Nor is an employee made from the older board.
    const auto hired = wait(hireApplicant(recruitment, repo, app, QStringLiteral("offer"), QStringLiteral("s1"),
                                          QStringLiteral("applied")));
    // The hire takes the same expected stage as its last argument. A mismatch has to stop it
    // before an employee is left behind, which the empty collection below confirms.
    ASSERT_FALSE(hired.has_value());
    EXPECT_TRUE(docs("hr_employees").empty());
    // From the stage as stored the move goes through.
    ASSERT_TRUE(wait(recruitment->setStage(app, QStringLiteral("offer"), QStringLiteral("interview"))).has_value());
    EXPECT_EQ((*doc(QStringLiteral("hr_applications/") + app))["stage"], "offer");
}

// A hire touches two records: it creates the employee and then marks the application as joined
// with the employee's id. That stored link is what a later hire of the same applicant has to run
// into.
TEST_F(HrRecruitmentTest, HiringMakesOneEmployeeAndRefusesASecondHire)
{
    const QString app = apply(QStringLiteral("Asha Devi Rao"), QStringLiteral("selected"));
    const auto hired = wait(hireApplicant(recruitment, repo, app, QStringLiteral("offer"), QStringLiteral("s1")));
    ASSERT_TRUE(hired.has_value()) << hired.error().message().toStdString();
    const auto employee = doc(QStringLiteral("hr_employees/") + *hired);
    ASSERT_TRUE(employee);
    // The name is split at the first space: "Asha Devi Rao" gives the first name "Asha", and all
    // the rest, "Devi Rao", becomes the last name.
    EXPECT_EQ((*employee)["firstName"], "Asha");
    EXPECT_EQ((*employee)["lastName"], "Devi Rao");
    EXPECT_EQ((*employee)["designation"], "PGT Physics");
    EXPECT_EQ((*employee)["department"], "Academics");
    const auto stored = *doc(QStringLiteral("hr_applications/") + app);
    // The caller asked for "offer", yet a completed hire leaves the application at "joined".
    EXPECT_EQ(stored["stage"], "joined");
    EXPECT_EQ(QString::fromStdString(stored["employeeId"].get<std::string>()), *hired);

    // Passing "joined", the stage as now stored, makes sure that the refusal is about the existing
    // employee and not about the stage.
    const auto again = wait(hireApplicant(recruitment, repo, app, QStringLiteral("joined"), QStringLiteral("s1")));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), QStringLiteral("This applicant is already an employee"));
    EXPECT_EQ(docs("hr_employees").size(), 1u);

    // An invalid e-mail: the repository's message, the chosen stage kept, no employee.
    const QString bad = apply(QStringLiteral("Nameless"), QStringLiteral("offer"), QStringLiteral("no-at-sign"));
    // The application starts at "offer" and the hire chooses "selected". The stage is saved
    // although the employee is then refused for the email without an at sign, so the two steps do
    // not succeed or fail together.
    const auto refused = wait(hireApplicant(recruitment, repo, bad, QStringLiteral("selected"), QStringLiteral("s1")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), QStringLiteral("Valid email is required"));
    EXPECT_EQ((*doc(QStringLiteral("hr_applications/") + bad))["stage"], "selected");
    EXPECT_EQ(docs("hr_employees").size(), 1u);

    JobApplication unnamed;
    // An application with no name or position still gives a complete record from fallback values.
    // The employee code takes the last five digits of the given milliseconds: 1234567 becomes
    // EMP34567.
    const HrEmployee fromNothing = employeeFromApplication(unnamed, QStringLiteral("s1"), QDateTime::fromMSecsSinceEpoch(1234567));
    EXPECT_EQ(fromNothing.firstName, QStringLiteral("New"));
    EXPECT_EQ(fromNothing.lastName, QStringLiteral("Hire"));
    EXPECT_EQ(fromNothing.employeeCode, QStringLiteral("EMP34567"));
    EXPECT_EQ(fromNothing.designation, QStringLiteral("Teacher"));
}

// The result has seven fixed stages in a set order, present even with a count of zero, followed by
// stages it does not know. That is why an empty list gives 7 rows and the "on-hold" application
// lands at index 7.
TEST(HrPeripheryTest, PipelineCountsEveryStageAndKeepsUnknownOnesAfterThem)
{
    std::vector<JobApplication> apps(3);
    apps[0].stage = QStringLiteral("offer");
    apps[1] = JobApplication::fromFirestore(QStringLiteral("b"), Json {{"schoolId", "s1"}}); // no stage: applied
    apps[2].stage = QStringLiteral("on-hold");
    const auto counts = recruitmentPipeline(apps);
    ASSERT_EQ(counts.size(), 8u);
    EXPECT_EQ(counts[0], std::make_pair(QStringLiteral("applied"), 1));
    EXPECT_EQ(counts[4], std::make_pair(QStringLiteral("offer"), 1));
    EXPECT_EQ(counts[7], std::make_pair(QStringLiteral("on-hold"), 1));
    EXPECT_EQ(recruitmentPipeline({}).size(), 7u);
    EXPECT_TRUE(recruitmentStageCanHire(QStringLiteral("selected")));
    EXPECT_FALSE(recruitmentStageCanHire(QStringLiteral("interview")));
}

TEST(HrPeripheryTest, CrmFilterAndSelection)
{
    const std::vector<CrmLead> leads = {
        periLead("l1", "Meera Iyer", "98450 12345", LeadStatus::offer, false, QStringLiteral("Kavya")),
        periLead("l2", "John Mathew", "90000 55555", LeadStatus::newLead, false),
        periLead("l3", "Sara Khan", "98450 77777", LeadStatus::contacted, true),
    };
    // Joins the ids in list order, so the comparison checks the order of the result as well as its
    // content.
    const auto ids = [](const std::vector<CrmLead> &list) {
        QStringList out;
        for (const auto &l : list) {
            out << l.id;
        }
        return out.join(QLatin1Char(','));
    };
    // An empty status means that leads of any status are wanted. The search text is printed when a
    // case fails, which tells the rows apart.
    struct Case
    {
        std::optional<LeadStatus> status;
        bool archived;
        const char *search;
        const char *expected;
    };
    // The search ignores case and looks inside the parent name, the student name and the phone
    // number. The last row finds "0000 5" in the middle of "90000 55555", so the space counts as
    // part of the text.
    const std::vector<Case> cases = {
        {std::nullopt, false, "", "l1,l2"},
        {std::nullopt, false, "MEERA", "l1"},
        {std::nullopt, false, "KAVYA", "l1"},
        {std::nullopt, false, "98450", "l1"},       // the archived lead with that phone stays hidden
        {LeadStatus::offer, true, "", "l3"},          // the archived view ignores the status
        {LeadStatus::newLead, false, "", "l2"},
        {std::nullopt, false, "0000 5", "l2"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ids(filterCrmLeads(leads, c.status, c.archived, QString::fromLatin1(c.search))),
                  QString::fromLatin1(c.expected))
            << c.search;
    }
    // A ticked lead hidden by the filter is not acted on.
    const auto shown = filterCrmLeads(leads, LeadStatus::offer, false, {});
    // Both l1 and l2 are ticked, but the list filtered for offers holds l1 alone, so the selection
    // shrinks to l1.
    EXPECT_EQ(visibleCrmSelection({QStringLiteral("l1"), QStringLiteral("l2")}, shown), QSet<QString> {QStringLiteral("l1")});
    // The note uses the display label of the status and a local time with three digits for the
    // milliseconds, so 45 is written as 045.
    EXPECT_EQ(crmStatusNote(LeadStatus::documentsPending,
                            QDateTime(QDate(2026, 3, 10), QTime(9, 15, 2, 45), Qt::LocalTime)),
              QStringLiteral("Moved to Documents at 2026-03-10T09:15:02.045"));
}

// One set of records feeds the counts and the export, chosen so that quoting, default values and
// skipped rows show up in the expected text.
TEST(HrPeripheryTest, ReportFiguresAndTheExportText)
{
    std::vector<HrEmployee> employees(3);
    employees[0].employeeCode = QStringLiteral("E1");
    employees[0].firstName = QStringLiteral("Asha");
    employees[0].department = QStringLiteral("Science, Lab");
    employees[0].designation = QStringLiteral("TGT");
    employees[1].employeeCode = QStringLiteral("E2");
    employees[1].firstName = QStringLiteral("Ravi");
    employees[1].lastName = QStringLiteral("\"Kumar\"");
    // This department differs from the first one in case alone and is still counted separately.
    // With the blank department, listed as "Unassigned", that makes three rows.
    employees[1].department = QStringLiteral("science, lab");
    employees[1].status = EmployeeStatus::onLeave;
    employees[2].employeeCode = QStringLiteral("E3");
    employees[2].firstName = QStringLiteral("Mini");
    const HrCountRows headcount = departmentHeadcount(employees);
    ASSERT_EQ(headcount.size(), 3u);
    EXPECT_EQ(headcount[2], std::make_pair(QStringLiteral("Unassigned"), 1));

    std::vector<LeaveRequest> leaves(2);
    leaves[0].employeeName = QStringLiteral("Asha");
    leaves[0].type = LeaveType::halfDay;
    leaves[0].days = 0.5;
    leaves[1].employeeName = QStringLiteral("Ravi");
    // The days and the first leave's status stay at their defaults, which the export shows as 1.0
    // and Pending. The mix counts by type whatever the status, so both leaves fall under "Half
    // Day".
    leaves[1].type = LeaveType::halfDay;
    leaves[1].status = LeaveRequestStatus::approved;
    EXPECT_EQ(leaveMix(leaves), (HrCountRows {{QStringLiteral("Half Day"), 2}}));

    // The lead is archived and is counted in the funnel and written to the export all the same.
    std::vector<CrmLead> leads = {periLead("l1", "Meera", "1", LeadStatus::converted, true)};
    leads[0].source = LeadSource::whatsapp;
    EXPECT_EQ(crmFunnel(leads), (HrCountRows {{QStringLiteral("Converted"), 1}}));

    std::vector<Payslip> payslips(2);
    payslips[0].employeeName = QStringLiteral("Asha");
    // 2600050 paise are 26000.50 rupees, and the export writes them as 26000.5 without the closing
    // zero.
    payslips[0].net = Money::fromPaise(2600050);
    payslips[0].month = 4;
    payslips[0].year = 2026;
    payslips[1] = payslips[0];
    // A void payslip is left out of the export, so the payroll section has one row although two
    // payslips are passed in.
    payslips[1].status = QStringLiteral("void");
    payslips[1].net = Money::fromPaise(100);

    // A cell holding a comma or a quote is wrapped in quotes and its inner quotes are doubled.
    // Sections after the first begin with an empty line.
    EXPECT_EQ(hrReportsCsv(employees, leaves, leads, payslips),
              QStringLiteral("=== HR HEADCOUNT ===\n"
                             "Code,Name,Department,Designation,Status\n"
                             "E1,Asha,\"Science, Lab\",TGT,Active\n"
                             "E2,\"Ravi \"\"Kumar\"\"\",\"science, lab\",,On Leave\n"
                             "E3,Mini,,,Active\n"
                             "\n=== LEAVES ===\n"
                             "Employee,Type,Days,Status\n"
                             "Asha,Half Day,0.5,Pending\n"
                             "Ravi,Half Day,1.0,Approved\n"
                             "\n=== CRM ===\n"
                             "Parent,Source,Status\n"
                             "Meera,WhatsApp,Converted\n"
                             "\n=== PAYROLL ===\n"
                             "Employee,Net,Month,Year\n"
                             "Asha,26000.5,4,2026\n"));
    // Empty lists still give the four section titles and their column lines, so the layout does
    // not depend on the data.
    EXPECT_EQ(hrReportsCsv({}, {}, {}, {}),
              QStringLiteral("=== HR HEADCOUNT ===\nCode,Name,Department,Designation,Status\n\n=== LEAVES ===\n"
                             "Employee,Type,Days,Status\n\n=== CRM ===\nParent,Source,Status\n\n=== PAYROLL ===\n"
                             "Employee,Net,Month,Year\n"));
}

// Every text cell of the export that a spreadsheet would run as a formula is shown as text instead.
TEST(HrPeripheryTest, TheExportTextNeverCarriesAFormula)
{
    std::vector<HrEmployee> employees(1);
    employees[0].employeeCode = QStringLiteral("+E1");
    // The apostrophe goes in front of the text first and the quoting comes after it. That is why
    // the expected cell has the apostrophe inside the outer quotes.
    employees[0].firstName = QStringLiteral("=HYPERLINK(\"http://x.example\",\"Asha\")");
    employees[0].department = QStringLiteral("@Science");
    employees[0].designation = QStringLiteral("\tTGT");
    std::vector<LeaveRequest> leaves(1);
    leaves[0].employeeName = QStringLiteral("-1+1");
    leaves[0].days = 2;
    std::vector<CrmLead> leads = {periLead("l1", "\r=cmd", "1", LeadStatus::converted, true)};
    std::vector<Payslip> payslips(1);
    payslips[0].employeeName = QStringLiteral("-5");  // a plain number stays a number
    payslips[0].net = Money::fromPaise(100);
    payslips[0].month = 4;
    payslips[0].year = 2026;
    // Splitting at line feeds makes the row numbers fixed: a section takes a title, a column line,
    // one record and an empty line, so the records sit at 2, 6, 10 and 14. The carriage return in
    // the parent's name does not split its row.
    const QStringList lines = hrReportsCsv(employees, leaves, leads, payslips).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.at(2), QStringLiteral("'+E1,\"'=HYPERLINK(\"\"http://x.example\"\",\"\"Asha\"\")\",'@Science,'\tTGT,Active"));
    EXPECT_EQ(lines.at(6), QStringLiteral("'-1+1,Casual Leave,2.0,Pending"));
    EXPECT_TRUE(lines.at(10).startsWith(QStringLiteral("\"'\r=cmd\","))) << lines.at(10).toStdString();
    EXPECT_EQ(lines.at(14), QStringLiteral("-5,1.0,4,2026"));
}

TEST_F(HrRecruitmentTest, DocumentAddressesOpenOnlyOnTheWebOrFromTheFileStorage)
{
    auto put = wait(storage->putData(QStringLiteral("hr/s1/e1/offer.pdf"), QByteArray("%PDF")));
    ASSERT_TRUE(put.has_value());
    const auto own = wait(storage->getDownloadUrl(QStringLiteral("hr/s1/e1/offer.pdf")));
    ASSERT_TRUE(own.has_value());
    const QString outside = QUrl::fromLocalFile(folder.filePath(QStringLiteral("cloud.sqlite"))).toString();
    // This address begins with the storage folder and then climbs out of it, so comparing just the
    // start of the path would accept it.
    const QString escaping = QUrl::fromLocalFile(storage->root()).toString() + QStringLiteral("/../cloud.sqlite");
    struct Case
    {
        QString address;
        bool openable;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("https://files.example.in/offer.pdf"), true},
        {QStringLiteral("http://example.in/a"), true},
        {*own, true},
        {outside, false},
        {escaping, false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("smb://server/share/offer.pdf"), false},
        {QStringLiteral("https:///no-host"), false},
    };
    for (const auto &c : cases) {
        const QUrl url(c.address);
        // The storage decides whether an address is its own, and the function combines that answer
        // with the scheme and host. A file address can open only through the storage's answer, and
        // a web address needs a host.
        EXPECT_EQ(hrDocumentAddressOpenable(url, storage->isOwnDownloadUrl(url)), c.openable) << c.address.toStdString();
    }
}

} // namespace veltra::test
