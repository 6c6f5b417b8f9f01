/*
 * Drives the HR screens for masters, documents, recruitment, CRM, performance and reports as real
 * widgets over a test backend, and checks what they show, which toast appears and what ends up
 * stored. The fixture builds one provider container whose repositories, file storage, url
 * launcher, file dialogs and session are overridden, and a test opens its screen against that
 * container. Dialogs are looked up by object name beneath the screen, filled in, and confirmed
 * through their own buttons. Loads and saves finish through the event loop, so a test polls for a
 * visible result before it reads the store or takes the next step. The last test renders the
 * screens to image files in both themes, and is skipped unless an output directory is configured.
 */
#include "core/presentation/desktop_services.h"
#include "core/presentation/toast.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/hr/data/hr_recruitment_repository.h"
#include "features/hr/presentation/hr_crm_screen.h"
#include "features/hr/presentation/hr_documents_screen.h"
#include "features/hr/presentation/hr_masters_screen.h"
#include "features/hr/presentation/hr_performance_screen.h"
#include "features/hr/presentation/hr_periphery_support.h"
#include "features/hr/presentation/hr_providers.h"
#include "features/hr/presentation/hr_recruitment_screen.h"
#include "hr_test_support.h"
#include "support/shown_toast.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/url_launcher.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace veltra::test {

using namespace hr;

namespace {

// Gives null when the screen has no such child, so a null result also serves as the proof that a
// dialog was not opened or has gone. The search is recursive and returns a single match, so an
// earlier dialog of the same name must be destroyed before a new one is looked up.
template<typename D = QDialog> D *peripheryDialog(QWidget *screen, const char *name)
{
    return screen->findChild<D *>(QString::fromLatin1(name));
}

// The dialog must be non-null and hold a button whose object name is "confirm"; neither is checked
// here.
void peripheryConfirm(QDialog *dialog)
{
    dialog->findChild<QPushButton *>(QStringLiteral("confirm"))->click();
}

// Rows of a list by their first column, in the order shown.
QStringList peripheryTitles(HrRowList *list)
{
    return list->titles();
}

// Runs a row action (a button above the list) on the row with `id`.
void peripheryRowAction(HrRowList *list, const QString &id, const char *action)
{
    // Selection comes first because the buttons above the list follow the selected row. A failed
    // ASSERT leaves only this helper, so the calling test records the failure and still runs on.
    ASSERT_TRUE(list->selectId(id));
    auto *button = list->findChild<QPushButton *>(QString::fromLatin1(action));
    ASSERT_NE(button, nullptr);
    // A click on a disabled button does nothing, so this fails here at once and not as a timeout
    // in a later wait.
    ASSERT_TRUE(button->isEnabled());
    button->click();
}

// Owns one container and at most one open screen per test. The launcher and dialogs are kept under
// their concrete types, so tests can queue answers and read what was opened.
class HrPeripheryScreensTest : public HrBackendTest
{
protected:
    void SetUp() override
    {
        // Has to run first: the lines below use cloud, repo and storage, which this class does not
        // fill itself.
        HrBackendTest::SetUp();
        // The actor is read through the lambda at the time it is asked for, so a later signIn()
        // takes effect without building the repository again.
        recruitment = std::make_shared<HrRecruitmentRepository>(cloud, [this] { return currentActor; });
        launcher = std::make_shared<platform::RecordingUrlLauncher>();
        dialogs = std::make_shared<platform::ScriptedFileDialogs>();
        // The casts turn each shared pointer into the interface type named in the cast, while the
        // fixture's own members still point at the same objects.
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            hrRepositoryProvider.overrideWithValue(std::static_pointer_cast<HrRepository>(repo)),
            hrRecruitmentRepositoryProvider.overrideWithValue(recruitment),
            hrFileStorageProvider.overrideWithValue(std::static_pointer_cast<platform::FileStorage>(storage)),
            presentation::urlLauncherProvider.overrideWithValue(std::static_pointer_cast<platform::UrlLauncher>(launcher)),
            presentation::fileDialogsProvider.overrideWithValue(std::static_pointer_cast<platform::FileDialogs>(dialogs)),
            auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))),
            auth::authProvider.overrideWith([](providers::Ref &) {
                // The notifier gets null collaborators because no real sign-in runs; signIn() puts
                // the finished state in directly.
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
        // Must follow the container, since signIn() reads the auth notifier from it.
        signIn(auth::UserRole::schoolAdmin);
    }
    void TearDown() override
    {
        // The screen was constructed with a reference to the container, so it is destroyed before
        // the container, and both go before the base class tears down.
        screen.reset();
        container.reset();
        HrBackendTest::TearDown();
    }
    // Sets two identities that must agree: the actor the repository asks for and the user held in
    // the auth state. Both get the same role, school "s1" and uid "u-admin". It may be called
    // again in mid-test to switch roles.
    void signIn(auth::UserRole role)
    {
        currentActor = hrActor(role, QStringLiteral("s1"), QStringLiteral("u-admin"));
        auth::AppUser user;
        user.uid = QStringLiteral("u-admin");
        user.firstName = QStringLiteral("Meera");
        user.role = role;
        user.schoolId = QStringLiteral("s1");
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }
    // Passes the container first and then any extra constructor arguments. The fixture keeps
    // ownership, so the returned pointer is valid only until the next open() or the teardown. The
    // previous screen is deleted after the new one has been constructed.
    template<typename S, typename... Args> S *open(Args &&...args)
    {
        auto *created = new S(*container, std::forward<Args>(args)...);
        screen.reset(created);
        created->resize(1100, 760);
        created->show();
        return created;
    }

    std::shared_ptr<HrRecruitmentRepository> recruitment;
    std::shared_ptr<platform::RecordingUrlLauncher> launcher;
    std::shared_ptr<platform::ScriptedFileDialogs> dialogs;
    std::unique_ptr<providers::ProviderContainer> container;
    // Declared after the container so that plain member destruction, which runs in reverse order,
    // also removes the screen first.
    std::unique_ptr<QWidget> screen;
};

} // namespace

TEST_F(HrPeripheryScreensTest, MastersKeepInactiveDepartmentsListedAndRefuseShortNames)
{
    auto *masters = open<HrMastersScreen>();
    ASSERT_TRUE(waitUntil([&] { return masters->departmentList()->visiblePanel() == QLatin1String("empty"); }));

    // No department: the new designation has no department choice and stores none.
    masters->tabs()->setCurrentIndex(1);
    // One add button serves both tabs, and its caption follows the current tab.
    EXPECT_EQ(masters->addButton()->text(), QStringLiteral("Designation"));
    masters->openNewDesignation();
    auto *designation = peripheryDialog(masters, "newDesignationDialog");
    ASSERT_NE(designation, nullptr);
    // Without departments the combo box is not created at all, so the expected result is null and
    // not an empty combo.
    EXPECT_EQ(designation->findChild<QComboBox *>(QStringLiteral("designationDepartment")), nullptr);
    designation->findChild<QLineEdit *>(QStringLiteral("designationName"))->setText(QStringLiteral("PGT"));
    peripheryConfirm(designation);
    // The toast marks the end of the save, so the store is read only after it.
    ASSERT_TRUE(waitUntil([&] { return test::shownToast() == QLatin1String("Designation saved"); }));
    ASSERT_EQ(docs("hr_designations").size(), 1u);
    EXPECT_EQ(docs("hr_designations")[0].data["departmentId"], "");

    masters->tabs()->setCurrentIndex(0);
    masters->openNewDepartment();
    auto *department = peripheryDialog(masters, "newDepartmentDialog");
    // A single letter is refused with a message and nothing is written, while "Science" below is
    // accepted.
    department->findChild<QLineEdit *>(QStringLiteral("departmentName"))->setText(QStringLiteral("A"));
    peripheryConfirm(department);
    ASSERT_TRUE(waitUntil([&] { return test::shownToast() == QLatin1String("Department name is too short"); }));
    EXPECT_TRUE(docs("hr_departments").empty());

    masters->openNewDepartment();
    department = peripheryDialog(masters, "newDepartmentDialog");
    department->findChild<QLineEdit *>(QStringLiteral("departmentName"))->setText(QStringLiteral("Science"));
    peripheryConfirm(department);
    // Waiting for the row, not a toast, also shows that the list picks up the new department by
    // itself.
    ASSERT_TRUE(waitUntil([&] { return masters->departmentList()->rowCount() == 1; }));
    const QString departmentId = docs("hr_departments")[0].id;
    // Looks the row up by id on each call, so the same lambda sees the change from "Active" to
    // "Inactive" after the list refreshes.
    auto subtitle = [&] { return masters->departmentList()->cell(departmentId, 2); };
    EXPECT_EQ(subtitle(), QStringLiteral("Active"));
    EXPECT_EQ(container->read(hrActiveDepartmentsProvider).size(), 1u);

    // Only the action that changes the row's state applies to it.
    ASSERT_TRUE(masters->departmentList()->selectId(departmentId));
    EXPECT_FALSE(masters->departmentList()->findChild<QPushButton *>(QStringLiteral("departmentActivate"))->isEnabled());
    peripheryRowAction(masters->departmentList(), departmentId, "departmentDeactivate");
    ASSERT_TRUE(waitUntil([&] { return subtitle() == QLatin1String("Inactive"); }));
    EXPECT_EQ(docs("hr_departments")[0].data["active"], false);
    // The active departments drop from one to none while the row itself stays in the list, which
    // is how subtitle() could still read "Inactive" above.
    EXPECT_TRUE(container->read(hrActiveDepartmentsProvider).empty());

    // Without the masters' permissions the switches and the add button say why they are off.
    signIn(auth::UserRole::teacher);
    // Opening a second screen deletes the first, so masters and the subtitle lambda must not be
    // used from here on.
    auto *readOnly = open<HrMastersScreen>();
    EXPECT_FALSE(readOnly->addButton()->isEnabled());
    EXPECT_EQ(readOnly->addButton()->toolTip(), QStringLiteral("Needs the departmentManage permission"));
}

TEST_F(HrPeripheryScreensTest, DocumentsUploadRegisterAndOpenOnlySafeAddresses)
{
    auto *documents = open<HrDocumentsScreen>();
    ASSERT_TRUE(waitUntil([&] { return documents->list()->visiblePanel() == QLatin1String("empty"); }));

    // No employees: owned by "general", no employee choice; a picked file without bytes saves metadata only.
    QTemporaryDir files;
    const QString empty = files.filePath(QStringLiteral("blank.pdf"));
    // The temporary QFile creates the file and closes it at the end of the statement, leaving zero
    // bytes on disk.
    QFile(empty).open(QIODevice::WriteOnly);
    // The answer is queued before the pick button is clicked, because the scripted dialogs stand
    // in for a user who would choose the file then.
    dialogs->queueAnswer(QStringList {empty});
    documents->openDocumentDialog();
    auto *dialog = peripheryDialog(documents, "documentDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("documentEmployee")), nullptr);
    auto *pick = dialog->findChild<QPushButton *>(QStringLiteral("documentPick"));
    pick->click();
    // The caption changing to the file name is the sign that the pick has arrived; confirming
    // earlier would race with it.
    ASSERT_TRUE(waitUntil([&] { return pick->text() == QLatin1String("blank.pdf"); }));
    peripheryConfirm(dialog);
    ASSERT_TRUE(waitUntil([&] { return documents->list()->rowCount() == 1; }));
    ASSERT_EQ(docs("hr_documents").size(), 1u);
    EXPECT_EQ(docs("hr_documents")[0].data["ownerId"], "general");
    EXPECT_EQ(docs("hr_documents")[0].data["meta"]["storage"], "metadata_only");
    EXPECT_NE(test::shownToast(), QStringLiteral("Document uploaded and linked"));

    // A file with bytes goes to the file storage and is linked.
    putEmployee(QStringLiteral("e1"));
    // The employee was put straight into the store, so the provider has to be invalidated to read
    // it. The wait asks for a non-empty list because the earlier, empty one may still be available
    // during the reload.
    container->invalidate(hrEmployeesProvider);
    ASSERT_TRUE(waitUntil([&] { return container->read(hrEmployeesProvider).hasValue()
                                        && !container->read(hrEmployeesProvider).valueOrPrevious()->empty(); }));
    const QString offer = files.filePath(QStringLiteral("offer.pdf"));
    QFile file(offer);
    file.open(QIODevice::WriteOnly);
    file.write("%PDF-1.4 offer");
    // Closing flushes the buffered text to disk, so the picked file really has bytes when the
    // upload reads it.
    file.close();
    dialogs->queueAnswer(QStringList {offer});
    documents->openDocumentDialog();
    dialog = peripheryDialog(documents, "documentDialog");
    ASSERT_NE(dialog->findChild<QComboBox *>(QStringLiteral("documentEmployee")), nullptr);
    pick = dialog->findChild<QPushButton *>(QStringLiteral("documentPick"));
    pick->click();
    ASSERT_TRUE(waitUntil([&] { return pick->text() == QLatin1String("offer.pdf"); }));
    peripheryConfirm(dialog);
    ASSERT_TRUE(waitUntil([&] { return test::shownToast() == QLatin1String("Document uploaded and linked"); }));
    ASSERT_TRUE(waitUntil([&] { return documents->list()->rowCount() == 2; }));
    QString stored;
    QString storedId;
    QString metadataId;
    // The order of the stored documents is not assumed: the one with a "url" is the uploaded file,
    // the other the metadata-only entry.
    for (const auto &d : docs("hr_documents")) {
        if (d.data.contains("url")) {
            stored = QString::fromStdString(d.data["url"].get<std::string>());
            storedId = d.id;
            // The test never touches the employee combo, so this also pins its default: with one
            // employee, that employee becomes the owner.
            EXPECT_EQ(d.data["ownerId"], "e1");
        } else {
            metadataId = d.id;
        }
    }
    // Stops the test here, as the opening checks below mean nothing with an empty address.
    ASSERT_FALSE(stored.isEmpty());

    // "Open" applies only to a row with a file; "Verify" marks the row in the theme's verified colour.
    ASSERT_TRUE(documents->list()->selectId(metadataId));
    EXPECT_FALSE(documents->findChild<QPushButton *>(QStringLiteral("documentOpen"))->isEnabled());
    peripheryRowAction(documents->list(), storedId, "documentVerify");
    ASSERT_TRUE(waitUntil([&] { return documents->list()->cell(storedId, 4) == QLatin1String("Verified"); }));
    EXPECT_FALSE(documents->findChild<QPushButton *>(QStringLiteral("documentVerify"))->isEnabled());
    // The row is found by id again rather than by a remembered position. The expected colour comes
    // from the current theme, so the check holds whichever theme is applied.
    const QModelIndex mark = documents->list()->model()->index(documents->list()->rowOf(storedId), 0);
    EXPECT_EQ(mark.data(Qt::ForegroundRole).value<QColor>(),
              theme::AppTheme::current().accent(theme::Accent::forest));

    // Opening: the storage's own address opens; a file elsewhere and a custom scheme are refused.
    documents->openDocument(QUrl::fromLocalFile(folder.filePath(QStringLiteral("cloud.sqlite"))).toString());
    EXPECT_TRUE(test::shownToast().startsWith(QStringLiteral("This document's address cannot be opened")));
    documents->openDocument(QStringLiteral("veltra-run://calc"));
    // Both refusals come before the accepted address, so an empty record covers the two of them.
    EXPECT_TRUE(launcher->opened().isEmpty());
    documents->openDocument(stored);
    ASSERT_TRUE(waitUntil([&] { return !launcher->opened().isEmpty(); }));
    // Exactly one entry also rules out that a refused address was opened late.
    ASSERT_EQ(launcher->opened().size(), 1);
    EXPECT_EQ(launcher->opened()[0], QUrl(stored));
}

TEST_F(HrPeripheryScreensTest, RecruitmentPipelineAndASingleHire)
{
    // This local hides the fixture's member of the same name, which owns the same widget.
    auto *screen = open<HrRecruitmentScreen>();
    // All seven stages are listed even when no applicant is in them, so an empty pipeline has
    // seven zeros and not zero entries.
    ASSERT_TRUE(waitUntil([&] { return screen->pipeline().size() == 7u; }));
    for (const auto &[stage, count] : screen->pipeline()) {
        EXPECT_EQ(count, 0) << stage.toStdString();
    }
    screen->openNewOpening();
    auto *opening = peripheryDialog(screen, "newOpeningDialog");
    // Text that is not a number does not block the save: "three" is stored as 1 opening.
    opening->findChild<QLineEdit *>(QStringLiteral("openingCount"))->setText(QStringLiteral("three"));
    peripheryConfirm(opening);
    ASSERT_TRUE(waitUntil([&] { return test::shownToast() == QLatin1String("Job opening created"); }));
    ASSERT_TRUE(waitUntil([&] { return screen->openingsList()->rowCount() == 1; }));
    EXPECT_EQ(docs("hr_job_openings")[0].data["openings"], 1);

    screen->tabs()->setCurrentIndex(1);
    EXPECT_EQ(screen->addButton()->text(), QStringLiteral("Applicant"));
    screen->openNewApplication();
    auto *application = peripheryDialog(screen, "newApplicationDialog");
    application->findChild<QLineEdit *>(QStringLiteral("applicationName"))->setText(QStringLiteral("Asha Devi Rao"));
    application->findChild<QLineEdit *>(QStringLiteral("applicationEmail"))->setText(QStringLiteral("asha@school.in"));
    auto *stage = application->findChild<QComboBox *>(QStringLiteral("applicationStage"));
    // findText() gives -1 when no entry matches, and index -1 clears the choice, so the text must
    // equal the shown label.
    stage->setCurrentIndex(stage->findText(QStringLiteral("Selected")));
    peripheryConfirm(application);
    ASSERT_TRUE(waitUntil([&] { return screen->applicationsList()->rowCount() == 1; }));
    const QString id = docs("hr_applications")[0].id;

    screen->openStageDialog(id);
    auto *stageDialog = peripheryDialog(screen, "stageDialog");
    ASSERT_NE(stageDialog->findChild<QPushButton *>(QStringLiteral("createEmployee")), nullptr);
    stageDialog->findChild<QPushButton *>(QStringLiteral("createEmployee"))->click();
    ASSERT_TRUE(waitUntil([&] { return test::shownToast() == QLatin1String("Employee created from recruitment"); }));
    ASSERT_EQ(docs("hr_employees").size(), 1u);
    // The single name field is split after its first word: "Asha Devi Rao" leaves "Devi Rao" as
    // the last name.
    EXPECT_EQ(docs("hr_employees")[0].data["lastName"], "Devi Rao");
    ASSERT_TRUE(waitUntil([&] {
        const auto p = screen->pipeline();
        // The size is tested first so that index 5 is never read from a shorter list while the
        // pipeline reloads. The hire moves the applicant into that stage, with a count of 1.
        return p.size() == 7u && p[5].second == 1;
    }));

    // The joined applicant still offers "Create employee", but a second hire is refused.
    ASSERT_TRUE(waitUntil([&] { return peripheryDialog(screen, "stageDialog") == nullptr; }));
    // The first stage dialog has to be gone by now, since a lookup by name could otherwise return
    // it in place of the new one.
    screen->openStageDialog(id);
    stageDialog = peripheryDialog(screen, "stageDialog");
    stageDialog->findChild<QPushButton *>(QStringLiteral("createEmployee"))->click();
    ASSERT_TRUE(waitUntil([&] { return test::shownToast() == QLatin1String("This applicant is already an employee"); }));
    // The refusal leaves the store as it was: still the one employee from the first hire.
    EXPECT_EQ(docs("hr_employees").size(), 1u);
}

TEST_F(HrPeripheryScreensTest, CrmFiltersSelectionAndConfirmedDelete)
{
    // Writes a lead directly into the store without the repository, which lets a test start with a
    // lead that is already archived. The leads are put in before the screen opens.
    const auto putLead = [&](const char *id, const char *parent, const char *phone, LeadStatus status, bool archived) {
        CrmLead lead;
        lead.schoolId = QStringLiteral("s1");
        lead.parentName = QString::fromLatin1(parent);
        lead.phone = QString::fromLatin1(phone);
        lead.status = status;
        lead.source = LeadSource::website;
        lead.archived = archived;
        lead.createdAt = clock->now();
        putDoc(QStringLiteral("hr_crm_leads/") + QString::fromLatin1(id), lead.toFirestore());
    };
    putLead("l1", "Meera Iyer", "98450 12345", LeadStatus::offer, false);
    putLead("l2", "John Mathew", "90000", LeadStatus::newLead, false);
    putLead("l3", "Sara Khan", "1", LeadStatus::lost, true);
    auto *crm = open<HrCrmScreen>();
    // Three leads are stored but two are listed: the default "Pipeline" view leaves out the
    // archived l3.
    ASSERT_TRUE(waitUntil([&] { return crm->list()->rowCount() == 2; }));
    EXPECT_TRUE(crm->chip(QStringLiteral("Pipeline"))->isChecked());

    // The search ignores case and filters at once, so the result is read without a wait.
    crm->searchField()->setText(QStringLiteral("MEERA"));
    EXPECT_EQ(peripheryTitles(crm->list()), QStringList {QStringLiteral("Meera Iyer · —")});
    crm->searchField()->clear();

    // Both ticked; the "Offer" filter hides l2, so archiving touches l1 only.
    crm->setTicked(QStringLiteral("l1"), true);
    crm->setTicked(QStringLiteral("l2"), true);
    EXPECT_EQ(crm->selectionLabel()->text(), QStringLiteral("2 selected"));
    crm->chip(QStringLiteral("Offer"))->click();
    // The selection is what is both ticked and shown: of the two ticks, only l1 has the status
    // offer.
    EXPECT_EQ(crm->selection(), QSet<QString> {QStringLiteral("l1")});
    crm->archiveSelected();
    ASSERT_TRUE(waitUntil([&] { return (*doc(QStringLiteral("hr_crm_leads/l1")))["archived"] == true; }));
    EXPECT_EQ((*doc(QStringLiteral("hr_crm_leads/l2")))["archived"], false);

    // "Archived" shows every archived lead and clears "Offer".
    crm->chip(QStringLiteral("Archived"))->click();
    EXPECT_FALSE(crm->chip(QStringLiteral("Offer"))->isChecked());
    // The two rows are l1, archived just above, and l3. Had the "Offer" filter stayed on, l3 with
    // its status lost would be hidden and the count would be 1.
    ASSERT_TRUE(waitUntil([&] { return crm->list()->rowCount() == 2; }));

    int asked = 0;
    bool answer = false;
    // Replaces the confirmation question with a scripted reply. Both variables are captured by
    // reference, so changing answer later alters the reply without setting the confirmer again,
    // and asked counts every question.
    crm->setDeleteConfirmer([&](int) {
        ++asked;
        return answer;
    });
    crm->setTicked(QStringLiteral("l3"), true);
    crm->deleteSelected();
    EXPECT_EQ(asked, 1);
    // With the answer false the delete stops after asking, and the lead stays stored.
    EXPECT_TRUE(doc(QStringLiteral("hr_crm_leads/l3")).has_value());
    answer = true;
    crm->deleteLead(QStringLiteral("l3"));
    // Deleting a single lead asks through the same confirmer as deleting the selection, so the
    // count goes from 1 to 2.
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(waitUntil([&] { return !doc(QStringLiteral("hr_crm_leads/l3")).has_value(); }));
}

TEST_F(HrPeripheryScreensTest, PerformanceReviewStoresWhatTheReviewerSaw)
{
    std::vector<ReviewCandidate> others;
    // The screen receives a function, not a list. It captures others by reference, so people added
    // to the vector later are seen when the screen asks again.
    auto *performance = open<HrPerformanceScreen>([&] { return others; });
    ASSERT_TRUE(waitUntil([&] { return performance->list()->visiblePanel() == QLatin1String("empty"); }));
    performance->openReviewDialog();
    // With nobody to review, the call answers at once with a toast and builds no dialog, so
    // neither check needs a wait.
    EXPECT_EQ(test::shownToast(), QStringLiteral("Add teachers, staff, or HR employees first"));
    EXPECT_EQ(peripheryDialog(performance, "reviewDialog"), nullptr);

    putEmployee(QStringLiteral("p1"));
    others = {{QStringLiteral("p1"), QStringLiteral("Teacher"), QStringLiteral("Emp p1 Nair")}};
    container->invalidate(hrEmployeesProvider);
    // The id p1 comes from two sources, the HR employees and the outside list. The entries are not
    // merged: one and one make 2, with the HR entry first and the source shown in brackets.
    ASSERT_TRUE(waitUntil([&] { return performance->candidates().size() == 2u; }));
    EXPECT_EQ(performance->candidates()[0].display(), QStringLiteral("Emp p1 Nair (HR)"));
    EXPECT_EQ(performance->candidates()[1].display(), QStringLiteral("Emp p1 Nair (Teacher)"));

    performance->openReviewDialog();
    auto *dialog = peripheryDialog(performance, "reviewDialog");
    ASSERT_NE(dialog, nullptr);
    // The fields start with preset scores, here 3.5. Only quality is changed below, yet
    // punctuality is stored as 4.0, so untouched presets are saved along with the edits.
    EXPECT_EQ(dialog->findChild<QDoubleSpinBox *>(QStringLiteral("kpi_teamwork"))->value(), 3.5);
    dialog->findChild<QDoubleSpinBox *>(QStringLiteral("kpi_quality"))->setValue(5.0);
    dialog->findChild<QComboBox *>(QStringLiteral("reviewPerson"))->setCurrentIndex(1);
    peripheryConfirm(dialog);
    ASSERT_TRUE(waitUntil([&] { return performance->list()->rowCount() == 1; }));
    const Json stored = docs("hr_performance_reviews")[0].data;
    EXPECT_EQ(stored["kpis"]["quality"], 5.0);
    EXPECT_EQ(stored["kpis"]["punctuality"], 4.0);
    // A review without the promotion tick gets this training need although nothing was entered for
    // it; the promoted review further down stores an empty list.
    EXPECT_EQ(stored["trainingNeeds"], Json::array({"Pedagogy workshop"}));
    EXPECT_EQ(stored["period"], "FY 2026");

    performance->openReviewDialog();
    dialog = peripheryDialog(performance, "reviewDialog");
    dialog->findChild<QCheckBox *>(QStringLiteral("reviewPromotion"))->setChecked(true);
    peripheryConfirm(dialog);
    ASSERT_TRUE(waitUntil([&] { return performance->list()->rowCount() == 2; }));
    // Guards the loop below: if no stored review carried the promotion, the check inside it would
    // never run and the test would pass without testing anything.
    bool promoted = false;
    for (const auto &review : docs("hr_performance_reviews")) {
        if (review.data["promotionRecommended"] == true) {
            promoted = true;
            EXPECT_TRUE(review.data["trainingNeeds"].empty());
        }
    }
    EXPECT_TRUE(promoted);
}

TEST_F(HrPeripheryScreensTest, ReportsShowHeadcountAndCopyTheExport)
{
    putEmployee(QStringLiteral("r1"));
    // An employee with neither department nor last name, to cover the blank cases on the screen
    // and in the export.
    HrEmployee unassigned = employee(QStringLiteral("E-9"), QStringLiteral("Mini"));
    unassigned.department.clear();
    unassigned.lastName.clear();
    putDoc(QStringLiteral("hr_employees/r9"), unassigned.toFirestore());
    auto *reports = open<HrReportsScreen>();
    ASSERT_TRUE(waitUntil([&] {
        // The headcount widgets are named after their department, and an employee without one is
        // counted under "Unassigned".
        return reports->section(QStringLiteral("headcount"))->findChildren<QWidget *>(QStringLiteral("headcount_Unassigned")).size() == 1;
    }));
    EXPECT_EQ(reports->section(QStringLiteral("headcount"))->findChildren<QWidget *>(QStringLiteral("headcount_Science")).size(), 1);
    reports->exportCsv();
    EXPECT_EQ(test::shownToast(), QStringLiteral("CSV copied to clipboard"));
    // The clipboard is read directly after the export, which relies on exportCsv() filling it
    // before it returns.
    const QString text = QApplication::clipboard()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("=== HR HEADCOUNT ===\nCode,Name,Department,Designation,Status\n")));
    // The export keeps the missing department as an empty field and does not write "Unassigned",
    // and the name is "Mini" with no trailing space. Only the presence of the row is checked, not
    // its position.
    EXPECT_TRUE(text.contains(QStringLiteral("E-9,Mini,,TGT,Active\n")));
}

TEST_F(HrPeripheryScreensTest, GalleryInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        // Skipping also leaves the test body, so neither the sample data nor the themes below are
        // touched in an ordinary run.
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    putEmployee(QStringLiteral("g1"));
    putEmployee(QStringLiteral("g2"));
    HrDepartment science;
    science.schoolId = QStringLiteral("s1");
    science.name = QStringLiteral("Science");
    science.code = QStringLiteral("SCI");
    putDoc(QStringLiteral("hr_departments/d1"), science.toFirestore());
    // The same object is reused for the second department. The first was already converted and
    // stored, so these changes affect d2 only.
    science.name = QStringLiteral("Administration");
    science.code.clear();
    science.active = false;
    putDoc(QStringLiteral("hr_departments/d2"), science.toFirestore());
    CrmLead lead;
    lead.schoolId = QStringLiteral("s1");
    lead.parentName = QStringLiteral("Meera Iyer");
    lead.studentName = QStringLiteral("Kavya");
    lead.phone = QStringLiteral("98450 12345");
    lead.classInterested = QStringLiteral("Grade 1");
    lead.source = LeadSource::website;
    lead.status = LeadStatus::counselling;
    lead.nextFollowUp = clock->now().addDays(2);
    lead.createdAt = clock->now();
    putDoc(QStringLiteral("hr_crm_leads/g1"), lead.toFirestore());
    JobApplication applicant;
    applicant.candidateName = QStringLiteral("Ravi Kumar");
    applicant.position = QStringLiteral("PGT Physics");
    applicant.phone = QStringLiteral("90000 11111");
    applicant.stage = QStringLiteral("interview");
    // The applicant goes through the repository, unlike the other samples, so the call has to
    // finish and succeed before a screen is opened.
    ASSERT_TRUE(wait(recruitment->createApplication(applicant)).has_value());
    HrDocument paper;
    paper.schoolId = QStringLiteral("s1");
    paper.title = QStringLiteral("Offer Letter");
    paper.category = QStringLiteral("offer");
    paper.ownerId = QStringLiteral("g1");
    paper.url = QStringLiteral("https://files.example.in/offer.pdf");
    paper.createdAt = clock->now();
    putDoc(QStringLiteral("hr_documents/p1"), paper.toFirestore());

    for (const bool dark : {false, true}) {
        // The theme is applied before the screens are created, so each one is built under it. Two
        // themes with six screens each give twelve images.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme() : theme::AppTheme::lightTheme());
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Grabs whatever the fixture's screen member holds, so each call must follow the open() it
        // belongs to. For "masters" in the dark pass the file is hr_masters_dark.png.
        const auto shoot = [&](const char *name) {
            // Keeps the event loop running for 400 ms so that loading and painting can go on; a
            // plain sleep would block both.
            QTest::qWait(400);
            // save() does not create directories and returns false when it cannot write, so the
            // target directory must already exist.
            EXPECT_TRUE(screen->grab().save(dir + QStringLiteral("/hr_") + QString::fromLatin1(name) + QLatin1Char('_') + suffix
                                            + QStringLiteral(".png")));
        };
        open<HrMastersScreen>();
        shoot("masters");
        open<HrCrmScreen>();
        shoot("crm");
        auto *recruitmentScreen = open<HrRecruitmentScreen>();
        // The sample applicant is listed on the second tab, not on the openings tab.
        recruitmentScreen->tabs()->setCurrentIndex(1);
        shoot("recruitment");
        open<HrDocumentsScreen>();
        shoot("documents");
        open<HrPerformanceScreen>([] { return std::vector<ReviewCandidate> {}; });
        shoot("performance");
        open<HrReportsScreen>();
        shoot("reports");
    }
    // The theme is shared by the whole process, so the light one is put back for tests that run
    // afterwards. A failed EXPECT in the loop does not leave the function, so this line is still
    // reached.
    theme::AppTheme::apply(theme::AppTheme::lightTheme());
}

} // namespace veltra::test
