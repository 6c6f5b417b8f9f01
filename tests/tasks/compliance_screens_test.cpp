// The compliance screens offscreen over the embedded back end behind the access rules: the catalog asked for
// once, read-only views, the item dialog's save and upload (and their failures), portal links, portal shares,
// the calendar's sections and the reports dialog (PDFs read back, summary copied). With VELTRA_SCREENSHOT_DIR
// set, the screens are also saved as pictures in the light and the dark theme.
#include "core/presentation/desktop_services.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/toast.h"
#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "gallery_snapshots.h"
#include "core/theme/theme_binding.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/compliance/data/compliance_repository.h"
#include "features/compliance/presentation/compliance_screens.h"
#include "features/reports/presentation/report_providers.h"
#include "features/tasks/data/task_data_providers.h"
#include "support/test_env.h"
#include "task_screens_support.h"
#include "tasks_test_support.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/printing.h"
#include "veltra/platform/url_launcher.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QUuid>

using namespace veltra;
using namespace veltra::compliance;

namespace {

// Fixture for the compliance screens. The screens run on a real repository over embedded storage,
// while printing, links and file dialogs are doubles that reach neither a printer, a browser nor a
// system dialog. The fixture keeps its own pointer to each of them, so a test can look at what a
// screen did through the very object the screen was given.
class ComplianceScreensTest : public test::TasksTest
{
protected:
    void SetUp() override
    {
        // The base class sets up first, because container() later builds on the back end and
        // access rules it inherits.
        TasksTest::SetUp();
        // The random folder name keeps the stored files of one test apart from those of another
        // under the shared test home.
        files = std::make_shared<platform::EmbeddedFileStorage>(QDir(test::veltraHome()).filePath(
            QStringLiteral("storage-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
        printing = std::make_shared<platform::RecordingPrinting>();
        // With printing reported as unavailable, the reports test looks for each report as a PDF
        // file on disk, at the path the dialog leaves in its lastReport property.
        printing->setCanPrint(false);
        folder = QDir(test::veltraHome()).filePath(QStringLiteral("compliance-reports-")
                                                   + QUuid::createUuid().toString(QUuid::WithoutBraces));
        launcher = std::make_shared<platform::RecordingUrlLauncher>();
        dialogs = std::make_shared<platform::ScriptedFileDialogs>();
    }

    // Builds a container with a signed-in member of school S1. The user id is u_staff whatever the
    // role, which is why uploads are expected to carry that id. Each call makes a new repository
    // over the same stored data, so two containers in one test see the same items.
    std::unique_ptr<providers::ProviderContainer> container(auth::UserRole role)
    {
        // The repository gets the storage wrapped in the access rules, while the tests read
        // results back through the bare files object, which those rules do not limit.
        auto repo = std::make_shared<ComplianceRepository>(
            ComplianceRepository::Services {writes, std::make_shared<platform::AuthorizedFileStorage>(files, access),
                                            printing, folder},
            QStringLiteral("S1"));
        std::vector<providers::Override> overrides;
        overrides.push_back(complianceRepositoryProvider.overrideWithValue(repo));
        // The cast gives the interface type the provider holds. Both pointers still share one
        // recorder, so a link opened by a screen shows up in launcher.
        overrides.push_back(presentation::urlLauncherProvider.overrideWithValue(std::static_pointer_cast<platform::UrlLauncher>(launcher)));
        overrides.push_back(presentation::fileDialogsProvider.overrideWithValue(std::static_pointer_cast<platform::FileDialogs>(dialogs)));
        return test::screensContainer(
            writes, test::schoolMember(QStringLiteral("u_staff"), role, QStringLiteral("Asha"), QStringLiteral("Menon")),
            std::move(overrides));
    }

    // Puts an item straight into the back end without going through the repository. The title is
    // the id itself, and progress starts at 10, a value no save in these tests is expected to
    // write, so an unchanged figure cannot pass for a saved one.
    void addItem(const QString &id, const char *portal, const char *status, std::optional<QDate> deadline = std::nullopt,
                 Json extra = Json::object())
    {
        Json data {{"schoolId", "S1"}, {"title", id.toStdString()}, {"category", "Census"}, {"portal", portal},
                   {"status", status}, {"progressPercent", 10}};
        // Without a deadline the field is left out entirely, which is how the calendar test gets
        // its undated item.
        if (deadline) {
            data["deadline"] = toLocalIsoString(at(*deadline, 10)).toStdString();
        }
        // The extra fields are merged last, so they replace a default of the same name as well as
        // adding new ones.
        data.update(extra);
        put(QStringLiteral("compliance_items/") + id, data);
    }

    // Reads what is stored rather than what a screen lists, so a test can tell a write from a mere
    // change on screen.
    std::vector<Json> items() { return docsWhere(QStringLiteral("compliance_items"), "schoolId", "S1"); }

    // Gives the text of the last toast in the list found under the anchor's window, or a null
    // string when there is none, so comparing with an expected message fails cleanly instead of
    // reading from an empty list.
    static QString toastText(QWidget *anchor)
    {
        const auto toasts = anchor->window()->findChildren<presentation::Toast *>();
        return toasts.isEmpty() ? QString() : toasts.last()->text();
    }

    std::shared_ptr<platform::EmbeddedFileStorage> files;
    std::shared_ptr<platform::RecordingPrinting> printing;
    std::shared_ptr<platform::RecordingUrlLauncher> launcher;
    std::shared_ptr<platform::ScriptedFileDialogs> dialogs;
    QString folder;
};

// The administrator's first screen finds the school without items and asks for the catalog. A
// later screen finds the 35 items in place and does not ask again.
TEST_F(ComplianceScreensTest, AnAdministratorGetsTheCatalogOnceAndOthersDoNot)
{
    {
        // The inner block destroys the teacher's screen and container before the administrator's
        // are made, so the first part cannot disturb the counts that follow.
        auto teacher = container(auth::UserRole::teacher);
        ComplianceDashboardScreen screen(*teacher, [](const QString &) {});
        // The condition can never become true, so this simply keeps the event loop running for 300
        // ms. A request made by mistake gets time to show itself before the checks that nothing
        // happened.
        test::waitUntil([] { return false; }, 300);
        EXPECT_FALSE(screen.catalogRequested());
        EXPECT_TRUE(items().empty());
    }
    auto admin = container(auth::UserRole::schoolAdmin);
    ComplianceDashboardScreen first(*admin, [](const QString &) {});
    ASSERT_TRUE(test::waitUntil([&] { return first.items().size() == 35; }));
    EXPECT_TRUE(first.catalogRequested());
    // The first screen is still open here, and both share one container.
    ComplianceDashboardScreen second(*admin, [](const QString &) {});
    ASSERT_TRUE(test::waitUntil([&] { return second.items().size() == 35; }));
    EXPECT_FALSE(second.catalogRequested());
    // The stored count is checked as well as the lists: a second load that added fresh entries
    // would leave 70 items instead of 35.
    EXPECT_EQ(items().size(), 35u);
}

// A user without edit rights sees the same fields, but disabled, while the buttons that would
// write are not created at all. That is why the fields are tested with isEnabled() and the buttons
// against nullptr.
TEST_F(ComplianceScreensTest, WithoutEditRightsEverythingIsReadOnly)
{
    addItem(QStringLiteral("Fire NOC"), "saras", "pending", QDate(2027, 1, 5));
    auto teacher = container(auth::UserRole::teacher);
    ComplianceDashboardScreen screen(*teacher, [](const QString &) {});
    // The item list arrives asynchronously, and first() below needs at least one entry.
    ASSERT_TRUE(test::waitUntil([&] { return screen.items().size() == 1; }));
    EXPECT_EQ(screen.findChild<QPushButton *>(QStringLiteral("loadDemoButton")), nullptr);
    EXPECT_EQ(screen.findChild<QPushButton *>(QStringLiteral("runRemindersButton")), nullptr);
    // The last argument says whether editing is allowed. It is passed directly here, so this part
    // tests the dialog itself and not how a screen works out the right.
    std::unique_ptr<ComplianceItemDialog> dialog(new ComplianceItemDialog(*teacher, screen.items().first(), false));
    EXPECT_FALSE(dialog->findChild<QComboBox *>(QStringLiteral("complianceStatus"))->isEnabled());
    EXPECT_FALSE(dialog->findChild<QLineEdit *>(QStringLiteral("complianceResponsible"))->isEnabled());
    EXPECT_FALSE(dialog->findChild<QPlainTextEdit *>(QStringLiteral("complianceRemarks"))->isEnabled());
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("complianceSave")), nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("complianceUpload")), nullptr);
}

// Saving derives the progress from the chosen status: position 1 in the list stores 50, position 2
// stores 100 and position 0 stores 0. The odd letter case in the file names checks that the
// content type is found whatever the case of the extension.
TEST_F(ComplianceScreensTest, SavingWritesTheProgressOfTheStatusAndUploadsTheChosenFile)
{
    // The status is a position in the combo box, not a stored status name. An empty file name
    // means saving without an upload, and the content type is then not looked at.
    struct Case
    {
        int status;
        int progress;
        const char *file;
        const char *contentType;
    };
    const Case cases[] = {
        {1, 50, "census.XLS", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {2, 100, "", nullptr},
        {0, 0, "scan.JPeG", "image/jpeg"},
    };
    auto admin = container(auth::UserRole::schoolAdmin);
    for (const Case &tc : cases) {
        // The item is written afresh in each round. This puts progress back to 10 and drops the
        // document uploaded by the round before; the second case relies on that when it expects an
        // empty document list.
        addItem(QStringLiteral("Census"), "udise", "pending");
        ComplianceItem item = ComplianceItem::fromFirestore(QStringLiteral("Census"), *doc(QStringLiteral("compliance_items/Census")));
        ComplianceItemDialog dialog(*admin, item, true);
        dialog.findChild<QComboBox *>(QStringLiteral("complianceStatus"))->setCurrentIndex(tc.status);
        // The spaces around the name are deliberate: the stored value must come out trimmed as
        // "Principal".
        dialog.findChild<QLineEdit *>(QStringLiteral("complianceResponsible"))->setText(QStringLiteral("  Principal "));
        if (*tc.file) {
            const QString path = QDir(test::veltraHome()).filePath(QString::fromLatin1(tc.file));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("evidence");
            // QFile buffers what is written, so the file has to be closed before the dialog reads
            // it.
            f.close();
            // Handing over the path directly takes the place of picking a file in the system
            // dialog.
            ASSERT_TRUE(dialog.chooseFile(path));
        }
        dialog.save();
        // Saving finishes later, from the event loop. The dialog is accepted only when it has
        // succeeded, so a failure ends in a timeout and the error text is printed with it.
        ASSERT_TRUE(test::waitUntil([&] { return dialog.result() == QDialog::Accepted; })) << dialog.errorText().toStdString();
        const Json stored = *doc(QStringLiteral("compliance_items/Census"));
        EXPECT_EQ(stored.at("progressPercent"), tc.progress) << tc.file;
        EXPECT_EQ(stored.at("responsiblePerson"), "Principal");
        const auto saved = ComplianceItem::fromFirestore(QStringLiteral("Census"), stored);
        if (!*tc.file) {
            EXPECT_TRUE(saved.documents.isEmpty());
            continue;
        }
        ASSERT_EQ(saved.documents.size(), 1) << tc.file;
        EXPECT_EQ(saved.documents.first().uploadedBy, QStringLiteral("u_staff"));
        // The metadata is read from the bare storage, so the check shows what was really stored
        // under the path the item now names.
        const auto meta = wait(files->getMetadata(saved.documents.first().storagePath));
        ASSERT_TRUE(meta.has_value());
        EXPECT_EQ(meta->contentType, QString::fromLatin1(tc.contentType)) << tc.file;
    }
}

// Two ways to fail are tried: the item's own write is refused, or the upload before it is. The
// message must name the step that failed, the entered values must remain for another try, and the
// stored item must stay as it was.
TEST_F(ComplianceScreensTest, FailuresAreShownAndTheDialogStaysOpenWithItsValues)
{
    addItem(QStringLiteral("Census"), "udise", "pending");
    const ComplianceItem item = ComplianceItem::fromFirestore(QStringLiteral("Census"), *doc(QStringLiteral("compliance_items/Census")));
    // The container keeps its administrator throughout, so the dialog stays editable even when the
    // back end is later signed in as a student. The refusal then comes from the back end and not
    // from a disabled form.
    auto admin = container(auth::UserRole::schoolAdmin);
    struct Case
    {
        bool withFile;
        const char *prefix;
    };
    // The order matters: the sign-in as a student made for the upload case stays in force
    // afterwards, so the case without a file has to run first.
    for (const Case tc : {Case {false, "Save failed: "}, Case {true, "Upload failed: "}}) {
        writes->refuseCollection = QStringLiteral("compliance_items");
        if (tc.withFile) {
            // A member the back end does not let write evidence: the upload itself is refused.
            signInRole(QStringLiteral("student"));
        }
        ComplianceItemDialog dialog(*admin, item, true);
        // The dialog must be shown, because isVisible() below would otherwise be false whether or
        // not the failure had closed it.
        dialog.show();
        dialog.findChild<QComboBox *>(QStringLiteral("complianceStatus"))->setCurrentIndex(2);
        dialog.findChild<QLineEdit *>(QStringLiteral("complianceResponsible"))->setText(QStringLiteral("Clerk"));
        if (tc.withFile) {
            const QString path = QDir(test::veltraHome()).filePath(QStringLiteral("census.pdf"));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("%PDF");
            f.close();
            ASSERT_TRUE(dialog.chooseFile(path));
        }
        dialog.save();
        // A failed save never accepts the dialog, so the wait is for it to become idle rather than
        // for a result.
        ASSERT_TRUE(test::waitUntil([&] { return !dialog.isBusy(); }));
        EXPECT_TRUE(dialog.errorText().startsWith(QString::fromLatin1(tc.prefix))) << dialog.errorText().toStdString();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.findChild<QComboBox *>(QStringLiteral("complianceStatus"))->currentIndex(), 2);
        EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("complianceResponsible"))->text(), QStringLiteral("Clerk"));
        // The combo box stands at position 2, yet the stored status is still pending: the choice
        // lives only in the dialog.
        EXPECT_EQ(doc(QStringLiteral("compliance_items/Census"))->at("status"), "pending");
    }
}

// Sample data is loaded only after a confirmation. The button is missing because the school
// already has an item, so the test calls loadDemo() directly to reach the question.
TEST_F(ComplianceScreensTest, DemoDataAsksFirstAndCancelWritesNothing)
{
    addItem(QStringLiteral("Own item"), "general", "pending");
    auto admin = container(auth::UserRole::schoolAdmin);
    ComplianceDashboardScreen screen(*admin, [](const QString &) {});
    ASSERT_TRUE(test::waitUntil([&] { return screen.items().size() == 1; }));
    EXPECT_EQ(screen.findChild<QPushButton *>(QStringLiteral("loadDemoButton")), nullptr)
        << "a school at work is offered no sample items";
    int asked = 0;
    // This answers no the first time and yes the second: the counter is raised before the
    // comparison, giving 1 > 1 and then 2 > 1.
    screen.confirmDemo = [&](QWidget *) { return ++asked > 1; };
    screen.loadDemo();
    // Gives a wrongly started load 200 ms to write something before the count is checked.
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(items().size(), 1u);
    screen.loadDemo();
    // The 35 sample items join the school's own one, which makes 36. The check after this makes
    // sure the own item was not replaced.
    ASSERT_TRUE(test::waitUntil([&] { return screen.items().size() == 36; }));
    EXPECT_TRUE(doc(QStringLiteral("compliance_items/Own item")).has_value());
}

// Four portal keys share three configured addresses: psp and general both lead to the ministry's
// site. Without an address nothing is opened and the user is told so.
TEST_F(ComplianceScreensTest, PortalKeysOpenTheirConfiguredSites)
{
    const std::pair<const char *, const char *> cases[] = {{"udise", "https://udise.example.test/"},
                                                           {"saras", "https://saras.example.test/"},
                                                           {"psp", "https://ministry.example.test/"},
                                                           {"general", "https://ministry.example.test/"}};
    // These variables belong to the whole process, so they are removed again further down. That
    // also sets up the unconfigured case.
    qputenv("VELTRA_PORTAL_UDISE_URL", "https://udise.example.test/");
    qputenv("VELTRA_PORTAL_SARAS_URL", "https://saras.example.test/");
    qputenv("VELTRA_PORTAL_MINISTRY_URL", "https://ministry.example.test/");
    auto teacher = container(auth::UserRole::teacher);
    for (const auto &[key, site] : cases) {
        CompliancePortalScreen screen(*teacher, [](const QString &) {}, QString::fromLatin1(key));
        screen.findChild<QPushButton *>(QStringLiteral("launchPortalButton"))->click();
        // last() must not be called on an empty list, so a click that opened nothing has to stop
        // the test here.
        ASSERT_FALSE(launcher->opened().isEmpty());
        EXPECT_EQ(launcher->opened().last(), QUrl(QString::fromLatin1(site))) << key;
    }
    qunsetenv("VELTRA_PORTAL_UDISE_URL");
    qunsetenv("VELTRA_PORTAL_SARAS_URL");
    qunsetenv("VELTRA_PORTAL_MINISTRY_URL");
    const auto before = launcher->opened().size();
    // The container is the one used for the successful clicks, so this also shows that an address
    // found earlier is not kept after its variable has gone.
    CompliancePortalScreen screen(*teacher, [](const QString &) {}, QStringLiteral("udise"));
    screen.show();
    screen.launchPortal();
    EXPECT_EQ(toastText(&screen), QStringLiteral("Portal address not configured"));
    EXPECT_EQ(launcher->opened().size(), before);
}

// The share counts completed items only. For udise that is 1 of 3, shown as 33%; for saras 1 of 1,
// so 100%. The psp portal has no items, and its card must show 0% instead of failing on a division
// by zero.
TEST_F(ComplianceScreensTest, SharesOfCompletedItemsOnCardsAndPortalScreen)
{
    addItem(QStringLiteral("a"), "udise", "completed", QDate(2027, 1, 5));
    // This item has a document but is still pending, so an attached file alone must not raise the
    // share. The document record is also incomplete, and reading it has to cope with the absent
    // fields.
    addItem(QStringLiteral("b"), "udise", "pending", QDate(2027, 1, 6),
            Json {{"documents", Json::array({Json {{"version", 1}, {"fileName", "x.pdf"}}})}});
    addItem(QStringLiteral("c"), "udise", "inProgress");
    addItem(QStringLiteral("d"), "saras", "completed");
    auto teacher = container(auth::UserRole::teacher);
    ComplianceDashboardScreen board(*teacher, [](const QString &) {});
    ASSERT_TRUE(test::waitUntil([&] { return board.items().size() == 4; }));
    // Cards are found by object name, portalCard_ followed by the portal key. The result is used
    // without a null check, so a renamed card crashes the test rather than failing it.
    const auto value = [&](const char *portal) {
        return board.findChild<presentation::EnterpriseKpiCard *>(QStringLiteral("portalCard_") + QString::fromLatin1(portal))->value();
    };
    EXPECT_EQ(value("udise"), QStringLiteral("33%"));
    EXPECT_EQ(value("saras"), QStringLiteral("100%"));
    EXPECT_EQ(value("psp"), QStringLiteral("0%"));
    CompliancePortalScreen portal(*teacher, [](const QString &) {}, QStringLiteral("udise"));
    // The portal screen lists just its own portal's items: three of the four, without the saras
    // one.
    ASSERT_TRUE(test::waitUntil([&] { return portal.items().size() == 3; }));
    EXPECT_EQ(portal.progressText(), QStringLiteral("Submission progress 33% · 1 / 3 completed"));
}

// Items are sorted into sections by status and deadline, and within a section by deadline. The
// expected result needs a current date after 1 December and no later than 20 December 2026, as
// "late" has to be past and "sooner" still ahead.
TEST_F(ComplianceScreensTest, CalendarSectionsInDeadlineOrder)
{
    addItem(QStringLiteral("late"), "udise", "pending", QDate(2026, 12, 1));
    // Added before "sooner" although its deadline is later, so an unsorted list would fail. Its
    // own reminder days must appear as 14/2d, where items without any show 7/3/1d.
    addItem(QStringLiteral("soon"), "saras", "pending", QDate(2027, 1, 5), Json {{"reminderDays", Json::array({14, 2})}});
    addItem(QStringLiteral("sooner"), "psp", "inProgress", QDate(2026, 12, 20));
    // Its deadline has long passed, but a completed item belongs in the last section and not among
    // the overdue ones.
    addItem(QStringLiteral("done"), "udise", "completed", QDate(2026, 11, 1));
    // An item without a deadline appears in no section: the three together hold just the other
    // four.
    addItem(QStringLiteral("undated"), "udise", "pending");
    auto teacher = container(auth::UserRole::teacher);
    ComplianceCalendarScreen screen(*teacher);
    ASSERT_TRUE(test::waitUntil([&] { return screen.sections().size() == 3; }));
    const auto sections = screen.sections();
    EXPECT_EQ(sections[0].first, QStringLiteral("Overdue / expiry risk"));
    // The stored status is pending. The word Overdue comes from the deadline that has passed.
    EXPECT_EQ(sections[0].second, QStringList {QStringLiteral("UDISE+: late\n01/12/2026 · Overdue · remind 7/3/1d")});
    EXPECT_EQ(sections[1].first, QStringLiteral("Upcoming deadlines & renewals"));
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(sections[1].second, (QStringList {QStringLiteral("PSP Portal: sooner\n20/12/2026 · In Progress · remind 7/3/1d"),
                                                QStringLiteral("CBSE SARAS: soon\n05/01/2027 · Pending · remind 14/2d")}));
    EXPECT_EQ(sections[2].first, QStringLiteral("Completed (watch renewal)"));
    EXPECT_EQ(sections[2].second.size(), 1);
}

// One of the two items is completed, and each of the five PDFs must show the resulting score of
// 50/100 besides its own heading.
TEST_F(ComplianceScreensTest, ReportsDialogSavesFivePdfsAndCopiesTheSummary)
{
    addItem(QStringLiteral("Fire NOC"), "saras", "completed", QDate(2027, 1, 5));
    addItem(QStringLiteral("Labs"), "udise", "pending");
    auto admin = container(auth::UserRole::schoolAdmin);
    ComplianceDashboardScreen board(*admin, [](const QString &) {});
    ASSERT_TRUE(test::waitUntil([&] { return board.items().size() == 2; }));
    std::unique_ptr<QDialog> dialog(board.openReports());
    // The unique_ptr owns the dialog, and copying the summary closes it. If Qt were still to
    // delete it on closing, it would be deleted twice.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    const std::pair<const char *, const char *> kinds[] = {{"summary", "Compliance Summary"}, {"pending", "Pending"},
                                                           {"completed", "Completed"}, {"risk", "Risk"}, {"score", "Score"}};
    for (const auto &[kind, heading] : kinds) {
        // Clearing the property first makes the wait below end on the new report and not on the
        // path left by the previous one.
        dialog->setProperty("lastReport", QString());
        dialog->findChild<QPushButton *>(QStringLiteral("reportPdf_") + QString::fromLatin1(kind))->click();
        ASSERT_TRUE(test::waitUntil([&] { return !dialog->property("lastReport").toString().isEmpty(); })) << kind;
        QProcess pdf;
        // The test needs the pdftotext program on the machine. The dash sends the text to standard
        // output, where it is read back.
        pdf.start(QStringLiteral("pdftotext"), {dialog->property("lastReport").toString(), QStringLiteral("-")});
        ASSERT_TRUE(pdf.waitForFinished(30000));
        const QString text = QString::fromUtf8(pdf.readAllStandardOutput());
        EXPECT_TRUE(text.contains(QString::fromLatin1(heading))) << kind << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Score 50/100"))) << kind;
    }
    // An emptied clipboard ensures that the text compared below was put there by this click.
    QApplication::clipboard()->clear();
    dialog->findChild<QPushButton *>(QStringLiteral("copyReportText"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), dialog->findChild<QPlainTextEdit *>(QStringLiteral("complianceReportText"))->toPlainText());
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("SCHOOL COMPLIANCE SUMMARY\nSchool: S1\n")));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// Shows each screen and dialog to the gallery with a mix of statuses, portals and responsible
// persons, so that the pictures cover the different looks of an item.
TEST_F(ComplianceScreensTest, ScreensInBothThemes)
{
    const char *titles[] = {"School Profile", "Enrolment", "Teachers", "Affiliation", "Fire NOC", "Building Safety"};
    const char *portals[] = {"udise", "udise", "udise", "saras", "saras", "psp"};
    const char *statuses[] = {"completed", "inProgress", "pending", "completed", "pending", "overdue"};
    for (int i = 0; i < 6; ++i) {
        // The deadlines run from 10 to 30 December in steps of four days. The last, 10 + 4 * 5,
        // still falls inside the month; a seventh item would give an invalid date.
        addItem(QString::fromLatin1(titles[i]), portals[i], statuses[i], QDate(2026, 12, 10 + 4 * i),
                Json {{"responsiblePerson", i % 2 ? "Meera Iyer" : ""}});
    }
    auto c = container(auth::UserRole::schoolAdmin);
    test::GallerySnapshots gallery(*c);
    std::vector<std::pair<QString, std::unique_ptr<QWidget>>> screens;
    screens.emplace_back(QStringLiteral("ComplianceDashboardScreen"),
                         std::make_unique<ComplianceDashboardScreen>(*c, [](const QString &) {}));
    screens.emplace_back(QStringLiteral("CompliancePortalScreen"),
                         std::make_unique<CompliancePortalScreen>(*c, [](const QString &) {}, QStringLiteral("udise")));
    screens.emplace_back(QStringLiteral("ComplianceCalendarScreen"), std::make_unique<ComplianceCalendarScreen>(*c));
    // The cast is valid only while the dashboard is the first entry in the list.
    auto *board = static_cast<ComplianceDashboardScreen *>(screens.front().second.get());
    // Opening the item dialog needs a loaded item, and without this wait the dashboard could be
    // pictured before its data arrived.
    ASSERT_TRUE(test::waitUntil([&] { return board->items().size() == 6; }));
    auto item = std::make_unique<ComplianceItemDialog>(*c, board->items().first(), true);
    screens.emplace_back(QStringLiteral("ComplianceItemDialog"), std::move(item));
    std::unique_ptr<QDialog> reports(board->openReports());
    // The list takes ownership of the dialog, so Qt must not delete it on closing.
    reports->setAttribute(Qt::WA_DeleteOnClose, false);
    screens.emplace_back(QStringLiteral("ComplianceReportsDialog"), std::move(reports));
    for (auto &[name, screen] : screens) {
        gallery.show(name, screen.get());
    }
    // The reports dialog is a child of the dashboard: it goes first.
    while (!screens.empty()) {
        // Removing from the back gives a fixed order, which the vector's own destructor does not
        // promise. Were the dashboard to go first, it would delete its child dialog, and the list
        // would then delete it again.
        screens.pop_back();
    }
}

} // namespace
