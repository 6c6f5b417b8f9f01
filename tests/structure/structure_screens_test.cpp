/*
 * Shows the structure hub, lists and forms as real widgets over the fixture's document store and
 * drives them with typing, clicks and key presses. A ProviderContainer with overridden providers
 * hands the screens their store, school id, signed-in user and provisioning service, so a test
 * decides who is using them. Navigation goes through a callback that appends to one list of
 * locations, which tests read to learn where the user would end up. Loads and saves finish later
 * than the call that starts them, so tests wait for a condition before they look. The answer to a
 * confirmation has to be arranged before the call that opens the dialog.
 */
#include "structure_test_support.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/form_view.h"
#include "core/presentation/leave_guard.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/providers/provider_container.h"
#include "core/session/app_user.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/saas/data/saas_providers.h"
#include "features/structure/presentation/school_form_screen.h"
#include "features/structure/presentation/school_structure_hub_screen.h"
#include "features/structure/presentation/structure_form_screens.h"
#include "features/structure/presentation/structure_list_screens.h"
#include "features/structure/presentation/structure_providers.h"
#include "support/shown_toast.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace veltra::structure {
namespace {

using providers::ProviderContainer;

// Provisioning as the tenancy service will do it: records the request and answers fixed credentials.
class StructureProvisioningDouble : public saas::TenantLifecycleService
{
public:
    // The base class gets no document store; the override below never needs one.
    StructureProvisioningDouble()
        : TenantLifecycleService(nullptr)
    {
    }
    QCoro::Task<Result<saas::TenantProvisionResult>> provisionSchool(saas::TenantProvisionRequest request) override
    {
        // Kept before the answer is built, so a test can check exactly what the form sent.
        requests.push_back(request);
        saas::TenantProvisionResult result;
        // Name and code are echoed from the request, so the credentials text shows the values as
        // the form sent them. The ids are fixed, and "t-9" returns later in the tenant page's
        // route.
        result.schoolName = request.schoolName;
        result.schoolCode = request.schoolCode;
        result.tenantId = QStringLiteral("t-9");
        result.schoolId = QStringLiteral("s-9");
        result.adminEmail = QStringLiteral("admin@gvs.school");
        result.adminTempPassword = QStringLiteral("Adm#x7Q2");
        co_return result;
    }
    // Empty means that nothing was provisioned, which several tests rely on.
    std::vector<saas::TenantProvisionRequest> requests;
};

class StructureScreensTest : public test::StructureBackendTest
{
protected:
    // Builds the dependencies of one screen. The flag changes only the role: operator and school
    // administrator both belong to school s1. The role is fixed from here on, so a test that needs
    // both kinds of user makes two containers.
    std::unique_ptr<ProviderContainer> container(bool operatorUser = false)
    {
        auto user = std::make_shared<auth::AppUser>();
        user->uid = QStringLiteral("u-admin");
        user->role = operatorUser ? auth::UserRole::superAdmin : auth::UserRole::schoolAdmin;
        user->schoolId = QStringLiteral("s1");
        std::vector<providers::Override> overrides;
        // The cast gives the provider the store's interface type in place of the fixture's
        // concrete one. Screens and tests thereby share one store, and what a test puts there is
        // what a screen reads.
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(store)));
        overrides.push_back(structureSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
        overrides.push_back(
            structureSignedInUserProvider.overrideWithValue(std::shared_ptr<const auth::AppUser>(user)));
        // The fixture keeps its own pointer to this object, so the requests stay readable after
        // the container is gone.
        overrides.push_back(saas::tenantLifecycleServiceProvider.overrideWithValue(provisioning));
        return std::make_unique<ProviderContainer>(std::move(overrides));
    }

    // Captures the fixture itself, which is sound because screens are locals of a test and are
    // destroyed before the fixture.
    StructureNavigate recorder()
    {
        return [this](const QString &location) { locations << location; };
    }

    // Answers the next confirmation dialog, remembering its title and question.
    void answerNextConfirmation(bool confirm)
    {
        // Must be called before the action that asks. deleteRow does not return until the dialog
        // is closed, so the click has to come from a timer that fires inside the dialog's own
        // event loop.
        QTimer::singleShot(30, [this, confirm] {
            auto *dialog = qobject_cast<presentation::ConfirmDialog *>(QApplication::activeModalWidget());
            // A failed ASSERT leaves only this lambda, not the test that armed it.
            ASSERT_NE(dialog, nullptr);
            // Drops the texts of an earlier dialog, so that a test cannot pass on an old question.
            confirmation.clear();
            for (QLabel *label : dialog->findChildren<QLabel *>()) {
                if (!label->text().isEmpty()) {
                    confirmation << label->text();
                }
            }
            (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
        });
    }
    static QString shownToast() { return test::shownToast(); }
    // Waits for the ready state as well as the count, because the count alone could still be met
    // by rows from an earlier load. An empty list is ready too, so zero is a valid count. The
    // limit of 20 seconds leaves room for a first load that also seeds the school.
    template<typename Screen> static bool waitForRows(Screen &screen, std::size_t count)
    {
        return test::waitUntil([&] { return screen.list()->state() == presentation::DataList::State::ready
                                            && screen.rows().size() == count; },
                               20000);
    }
    // Shows the screen at a fixed size and hands it back to the caller. Tests declare the
    // container first, so the screen that uses it is destroyed before it.
    template<typename Screen> std::unique_ptr<Screen> open(std::unique_ptr<Screen> screen)
    {
        screen->resize(1000, 700);
        screen->show();
        return screen;
    }

    std::shared_ptr<StructureProvisioningDouble> provisioning = std::make_shared<StructureProvisioningDouble>();
    // Collects over the whole test; clear it before checking a second journey.
    QStringList locations;
    QStringList confirmation;
};

TEST_F(StructureScreensTest, HubCardsGoToTheirLists)
{
    SchoolStructureHubScreen hub(recorder());
    hub.resize(1000, 700);
    hub.show();
    const QStringList expected {"/dashboard/structure/schools", "/dashboard/structure/academic-years",
                                "/dashboard/structure/classes", "/dashboard/structure/sections",
                                "/dashboard/structure/subjects"};
    QStringList titles;
    // Children are found in the order they were added, so the titles and the recorded locations
    // also check the order of the cards.
    for (auto *card : hub.findChildren<presentation::DashboardCard *>()) {
        titles << card->title();
        QTest::mouseClick(card, Qt::LeftButton);
    }
    EXPECT_EQ(titles, (QStringList {"Schools", "Academic Years", "Classes", "Sections", "Subjects"}));
    EXPECT_EQ(locations, expected);
    // The keyboard reaches a card too.
    auto *classes = hub.findChild<presentation::DashboardCard *>(QStringLiteral("hubCardClasses"));
    ASSERT_NE(classes, nullptr);
    QTest::keyClick(classes, Qt::Key_Return);
    EXPECT_EQ(locations.last(), QStringLiteral("/dashboard/structure/classes"));
}

TEST_F(StructureScreensTest, ClassListSearchesRefreshesEditsAndDeletes)
{
    auto c = container();
    auto list = open(std::make_unique<ClassListScreen>(*c, recorder()));
    // The test stores no classes of its own: these fifteen come from seeding.
    ASSERT_TRUE(waitForRows(*list, 15));

    list->searchField()->setText(QStringLiteral("10"));
    ASSERT_TRUE(waitForRows(*list, 1));
    EXPECT_EQ(list->titles(), QStringList {QStringLiteral("Class 10")});
    // The order is stored separately from the name: Class 10 stands at 13.
    EXPECT_EQ(list->rows().front().subtitle, QStringLiteral("Display Order: 13"));
    // An emptied search brings back the full list without a refresh.
    list->searchField()->clear();
    ASSERT_TRUE(waitForRows(*list, 15));

    // Refresh reads what changed meanwhile.
    put(QStringLiteral("classes/zz"),
        R"({"schoolId":"s1","academicYearId":"ay","name":"Class 13","displayOrder":16,"active":true})");
    list->refresh();
    ASSERT_TRUE(waitForRows(*list, 16));

    // Looked up by title, so the test does not depend on where the new class is sorted.
    const int row = int(list->titles().indexOf(QStringLiteral("Class 13")));
    list->editRow(row);
    EXPECT_EQ(locations.last(), QStringLiteral("/dashboard/structure/classes/zz"));

    // Cancel deletes nothing; Delete removes the record.
    const QStringList before = store->writtenPaths;
    answerNextConfirmation(false);
    list->deleteRow(row);
    EXPECT_TRUE(confirmation.contains(QStringLiteral("Delete")));
    EXPECT_TRUE(confirmation.contains(QStringLiteral("Are you sure?")));
    EXPECT_EQ(store->writtenPaths, before);
    EXPECT_TRUE(exists(QStringLiteral("classes/zz")));

    answerNextConfirmation(true);
    list->deleteRow(row);
    // The deletion finishes after deleteRow has returned, so the store is awaited first. The list
    // must then drop the row by itself, since refresh() is not called here.
    ASSERT_TRUE(test::waitUntil([&] { return !exists(QStringLiteral("classes/zz")); }));
    ASSERT_TRUE(waitForRows(*list, 15));
}

// Every structure list with a form offers "Add", which opens the form's "new" route; a school is added
// by the platform's operator alone.
TEST_F(StructureScreensTest, ListsWithAFormOfferAddThatOpensTheNewForm)
{
    // One row of the table: who is signed in, how to build the list, and where "Add" should lead.
    struct Case
    {
        const char *name;
        bool operatorUser;
        // A factory and not a finished screen, because each case needs a container with its own
        // role.
        std::function<std::unique_ptr<StructureListScreen>(ProviderContainer &, StructureNavigate)> make;
        const char *newRoute; // empty: no "Add"
    };
    const std::vector<Case> cases {
        {"subjects", false, [](auto &c, auto go) { return std::make_unique<SubjectListScreen>(c, go); },
         "/dashboard/structure/subjects/new"},
        {"classes", false, [](auto &c, auto go) { return std::make_unique<ClassListScreen>(c, go); },
         "/dashboard/structure/classes/new"},
        {"sections", false, [](auto &c, auto go) { return std::make_unique<SectionListScreen>(c, go); },
         "/dashboard/structure/sections/new"},
        {"years", false, [](auto &c, auto go) { return std::make_unique<AcademicYearListScreen>(c, go); },
         "/dashboard/structure/academic-years/new"},
        {"schools (operator)", true, [](auto &c, auto go) { return std::make_unique<SchoolListScreen>(c, go); },
         "/dashboard/schools/new"},
        {"schools (school)", false, [](auto &c, auto go) { return std::make_unique<SchoolListScreen>(c, go); }, ""},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // The cases share the fixture's list; without this, a later case would also see the routes
        // of the earlier ones.
        locations.clear();
        auto c = container(tc.operatorUser);
        auto list = open(tc.make(*c, recorder()));
        QPushButton *add = nullptr;
        for (auto *button : list->findChildren<QPushButton *>()) {
            // A button that exists but is hidden counts as absent. Visibility is judged relative
            // to the list itself.
            if (button->text() == QStringLiteral("Add") && button->isVisibleTo(list.get())) {
                add = button;
            }
        }
        if (QString::fromLatin1(tc.newRoute).isEmpty()) {
            EXPECT_EQ(add, nullptr);
            continue;
        }
        // Stops here if the button is missing, because the click below needs it.
        ASSERT_NE(add, nullptr);
        QTest::mouseClick(add, Qt::LeftButton);
        // Compares the whole list, so one click must navigate exactly once.
        EXPECT_EQ(locations, QStringList {QString::fromLatin1(tc.newRoute)});
    }
}

TEST_F(StructureScreensTest, AFailedDeleteIsShown)
{
    auto c = container();
    // Never listed: the single row awaited below shows that another school's subject is left out.
    put(QStringLiteral("subjects/other"), R"({"schoolId":"s2","name":"Art","code":"ART","displayOrder":2})");
    put(QStringLiteral("subjects/m1"), R"({"schoolId":"s1","name":"Maths","code":"MATH","displayOrder":1,"optional":true})");
    auto list = open(std::make_unique<SubjectListScreen>(*c, recorder()));
    ASSERT_TRUE(waitForRows(*list, 1)) << list->errorText().toStdString() << list->rows().size();
    EXPECT_EQ(list->rows().front().subtitle, QStringLiteral("Code: MATH | Optional: Yes"));

    // The record moved to another school meanwhile: the repository refuses the delete.
    put(QStringLiteral("subjects/m1"), R"({"schoolId":"s2","name":"Maths","code":"MATH","displayOrder":1,"optional":true})");
    answerNextConfirmation(true);
    list->deleteRow(0);
    // The refusal arrives after the dialog is answered, and a toast is how the user learns of it.
    ASSERT_TRUE(test::waitUntil([] { return shownToast().contains(QStringLiteral("another school")); }));
    EXPECT_TRUE(exists(QStringLiteral("subjects/m1")));
}

TEST_F(StructureScreensTest, EmptyListsAndUndatedYears)
{
    auto c = container();
    auto subjects = open(std::make_unique<SubjectListScreen>(*c, recorder()));
    // Unlike classes and years, subjects are not seeded, so a new school starts with none.
    ASSERT_TRUE(waitForRows(*subjects, 0));
    // Zero rows must show the panel for an empty list, not a blank table.
    EXPECT_EQ(subjects->list()->visiblePanel(), QStringLiteral("empty"));
    EXPECT_EQ(subjects->list()->emptyState()->title(), QStringLiteral("No subjects found."));

    // Seeding gives the school its sessions; one read without dates shows no date.
    auto years = open(std::make_unique<AcademicYearListScreen>(*c, recorder()));
    // The count alone is enough here, because a new list holds no rows that could be mistaken for
    // the five seeded sessions.
    ASSERT_TRUE(test::waitUntil([&] { return years->rows().size() == 5; }, 20000));
    put(QStringLiteral("academic_years/undated"), R"({"schoolId":"s1","name":"2031-32","active":true})");
    years->refresh();
    // Five seeded sessions and the undated one.
    ASSERT_TRUE(waitForRows(*years, 6));
    const auto &rows = years->rows();
    const auto undated = std::find_if(rows.begin(), rows.end(), [](const auto &r) { return r.id == "undated"; });
    ASSERT_NE(undated, rows.end());
    EXPECT_EQ(undated->subtitle, QStringLiteral("- to -"));
    // A dated session reads its days as every screen does.
    put(QStringLiteral("academic_years/dated"),
        R"({"schoolId":"s1","name":"2032-33","active":true,"startDate":"2032-04-01T00:00:00.000","endDate":"2033-03-31T00:00:00.000"})");
    years->refresh();
    ASSERT_TRUE(waitForRows(*years, 7));
    const auto dated = std::find_if(years->rows().begin(), years->rows().end(), [](const auto &r) { return r.id == "dated"; });
    ASSERT_NE(dated, years->rows().end());
    EXPECT_EQ(dated->subtitle, QStringLiteral("01/04/2032 to 31/03/2033"));
}

TEST_F(StructureScreensTest, SchoolListIsTheOwnSchoolWithoutPlatformRights)
{
    put(QStringLiteral("schools/s1"), R"({"schoolName":"Green Valley","schoolCode":"GVS"})");
    put(QStringLiteral("schools/s2"), R"({"schoolName":"Blue Hills","schoolCode":"BHS"})");

    // A school administrator may not read the other schools' documents: the list reads the own school by id
    // and never queries the collection.
    store->failingQueries.insert(QStringLiteral("schools"));
    auto own = container(false);
    auto mine = open(std::make_unique<SchoolListScreen>(*own, recorder()));
    ASSERT_TRUE(waitForRows(*mine, 1));
    EXPECT_EQ(mine->titles(), QStringList {QStringLiteral("Green Valley")});
    // The button is not merely disabled for a school administrator; it does not exist.
    EXPECT_EQ(mine->deleteButton(), nullptr);
    EXPECT_FALSE(mine->deleteAllowed());
    // Called directly, as if the button were there. No answer is armed because no dialog may open:
    // deleteRow has to give up before asking.
    mine->deleteRow(0);
    EXPECT_TRUE(exists(QStringLiteral("schools/s1")));
    mine->editRow(0);
    EXPECT_EQ(locations.last(), QStringLiteral("/dashboard/schools/s1"));

    // The search applies to the single school too. "blue" fits only the other school, which must
    // not turn up here.
    mine->searchField()->setText(QStringLiteral("blue"));
    ASSERT_TRUE(waitForRows(*mine, 0));
    // The operator's list does query the collection, so the failure has to be lifted before it
    // opens.
    store->failingQueries.clear();

    auto operatorContainer = container(true);
    auto all = open(std::make_unique<SchoolListScreen>(*operatorContainer, recorder()));
    ASSERT_TRUE(waitForRows(*all, 2));
    ASSERT_NE(all->deleteButton(), nullptr);
    // Delete and Edit wait for a chosen row.
    auto *edit = all->findChild<QPushButton *>(QStringLiteral("structureListEdit"));
    EXPECT_FALSE(all->deleteButton()->isEnabled());
    if (edit) {
        EXPECT_FALSE(edit->isEnabled());
    }
    auto *table = all->findChild<QTableView *>();
    ASSERT_NE(table, nullptr);
    // Selecting and clearing a row moves the button both ways, so it follows the current selection
    // and not just the first one.
    table->selectRow(0);
    EXPECT_TRUE(all->deleteButton()->isEnabled());
    table->clearSelection();
    EXPECT_FALSE(all->deleteButton()->isEnabled());
    const QStringList before = store->writtenPaths;
    // Only the cancelled path is tried here: the question is asked and nothing is written.
    answerNextConfirmation(false);
    all->deleteRow(0);
    EXPECT_TRUE(confirmation.contains(QStringLiteral("Delete School")));
    EXPECT_TRUE(confirmation.contains(QStringLiteral("Are you sure?")));
    EXPECT_EQ(store->writtenPaths, before);
}

TEST_F(StructureScreensTest, StructureFormsSaveIntoTheUsersSchoolAsTyped)
{
    auto c = container();
    // No id means a new record; the last argument is the route to go to after a successful save.
    ClassFormScreen form(*c, recorder(), std::nullopt, QStringLiteral("/dashboard/structure/classes"));
    form.show();
    EXPECT_EQ(form.field("schoolId")->text(), QStringLiteral("s1"));
    EXPECT_TRUE(form.field("schoolId")->lineEdit()->isReadOnly());
    // The office is not shown its school's id.
    EXPECT_FALSE(form.field("schoolId")->isVisibleTo(&form));
    EXPECT_EQ(form.field("academicYearId")->text(), QString());
    EXPECT_EQ(form.field("displayOrder")->text(), QStringLiteral("1"));
    const auto shownLabel = [&](const char *key) {
        return form.field(key)->findChild<QLabel *>(QStringLiteral("fieldLabel"))->text();
    };
    EXPECT_EQ(shownLabel("name"), QStringLiteral("Name (e.g. Class 1) *"));
    EXPECT_EQ(shownLabel("academicYearId"), QStringLiteral("Academic Year ID *"));
    // The values the form starts with are no edits.
    int asked = 0;
    // Answers "stay" and counts how often it was asked, which tells a silent leave from a
    // confirmed one.
    form.form()->setDiscardConfirmer([&] {
        ++asked;
        return false;
    });
    // True with the counter still at zero: the prefilled school and display order do not make the
    // form dirty.
    EXPECT_TRUE(presentation::LeaveGuard::confirmLeave({&form}));

    // Taken after the form has opened, so only what save() does is measured.
    const int callsBefore = store->calls;
    form.save();
    // Both empty fields are marked in one go, so the user need not save again to find the next
    // one, and the store is not touched.
    EXPECT_EQ(form.field("name")->errorText(), QStringLiteral("Required"));
    EXPECT_EQ(form.field("academicYearId")->errorText(), QStringLiteral("Required"));
    EXPECT_EQ(store->calls, callsBefore);

    form.field("name")->setText(QStringLiteral(" Class 13 "));
    // Sent as key presses to the inner line edit, the way a user changes a field.
    QTest::keyClicks(form.field("academicYearId")->lineEdit(), QStringLiteral("ay-2027"));
    // Typed input asks before the page is left.
    EXPECT_FALSE(presentation::LeaveGuard::confirmLeave({&form}));
    EXPECT_EQ(asked, 1);
    // A value that is not a number is reported by a toast and not as a field error, and it too
    // stops the save before the store is reached.
    form.field("displayOrder")->setText(QStringLiteral("first"));
    form.save();
    EXPECT_EQ(shownToast(), QStringLiteral("Display Order must be a whole number"));
    EXPECT_EQ(store->calls, callsBefore);

    form.field("displayOrder")->setText(QStringLiteral("13"));
    // Return in a field saves the form, so save() is not called this time.
    QTest::keyClick(form.field("displayOrder")->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !locations.isEmpty(); }));
    EXPECT_EQ(locations.last(), QStringLiteral("/dashboard/structure/classes"));
    // Saving resets the form's idea of unsaved input; the counter below stays at one because no
    // second question was asked.
    EXPECT_TRUE(presentation::LeaveGuard::confirmLeave({&form})) << "saved, nothing to lose";
    EXPECT_EQ(asked, 1);
    const auto stored = all("classes");
    ASSERT_EQ(stored.size(), 1U);
    // Stored with its blanks: structure forms do not trim, whereas provisioning a school does.
    EXPECT_EQ(stored.front().data["name"], " Class 13 ");
    EXPECT_EQ(stored.front().data["schoolId"], "s1");
    EXPECT_EQ(stored.front().data["academicYearId"], "ay-2027");
    // The typed text "13" is stored as a number.
    EXPECT_EQ(stored.front().data["displayOrder"], 13);
}

TEST_F(StructureScreensTest, SectionAndSubjectFormsLoadAndKeepTheirValues)
{
    // The class must exist in school s1, because a section gets its school through its class.
    put(QStringLiteral("classes/c1"), R"({"schoolId":"s1","academicYearId":"ay","name":"Class 1","displayOrder":1})");
    auto c = container(true);
    {
        // The inner block destroys this form before the subject form opens.
        SectionFormScreen form(*c, recorder(), std::nullopt, QStringLiteral("/dashboard/structure/sections"));
        EXPECT_EQ(form.field("classId")->text(), QString());
        form.field("name")->setText(QStringLiteral(" A "));
        form.field("classId")->setText(QStringLiteral("c1"));
        form.save();
        ASSERT_TRUE(test::waitUntil([&] { return !all("sections").empty(); }));
        EXPECT_EQ(all("sections").front().data["name"], " A ");
    }
    put(QStringLiteral("subjects/m1"),
        R"({"schoolId":"s1","name":"Maths","code":"MATH","displayOrder":3,"optional":true,"active":true})");
    SubjectFormScreen edit(*c, recorder(), QStringLiteral("m1"), QStringLiteral("/dashboard/structure/subjects"));
    // The operator may change the school of a record.
    EXPECT_FALSE(edit.field("schoolId")->lineEdit()->isReadOnly());
    // Loading runs after the constructor returns. Editing must wait for it, or the loaded values
    // could replace what was typed.
    ASSERT_TRUE(test::waitUntil([&] { return edit.field("code")->text() == QStringLiteral("MATH"); }));
    EXPECT_TRUE(edit.optionalSwitch()->isChecked());
    EXPECT_EQ(edit.field("displayOrder")->text(), QStringLiteral("3"));
    edit.field("name")->setText(QStringLiteral("Mathematics"));
    edit.save();
    ASSERT_TRUE(test::waitUntil([&] { return data(QStringLiteral("subjects/m1"))["name"] == "Mathematics"; }));
    EXPECT_EQ(locations.last(), QStringLiteral("/dashboard/structure/subjects"));

    // A record that cannot be loaded is reported.
    ClassFormScreen missing(*c, recorder(), QStringLiteral("nope"), QStringLiteral("/dashboard/structure/classes"));
    missing.show();
    ASSERT_TRUE(test::waitUntil([] { return shownToast() == QStringLiteral("Not found"); }));
}

TEST_F(StructureScreensTest, NewSchoolIsProvisionedWithTrimmedValuesAndShowsItsCredentialsOnce)
{
    auto c = container(true);
    SchoolFormScreen form(*c, recorder(), std::nullopt);
    form.show();
    EXPECT_EQ(form.buttonLabel(), QStringLiteral("Provision school tenant"));
    EXPECT_EQ(form.form()->saveButton()->text(), QStringLiteral("Provision school tenant"));
    EXPECT_EQ(form.field("board")->text(), QStringLiteral("CBSE"));
    EXPECT_EQ(form.field("country")->text(), QStringLiteral("India"));
    // A new school offers no active switch; the form for an existing school does.
    EXPECT_EQ(form.activeSwitch(), nullptr);

    // Blanks alone count as empty, so the required check looks at the trimmed text. The filled
    // code does not help, and no request goes out.
    form.field("schoolName")->setText(QStringLiteral("   "));
    form.field("schoolCode")->setText(QStringLiteral(" GVS "));
    form.save();
    EXPECT_EQ(form.field("schoolName")->errorText(), QStringLiteral("Required"));
    EXPECT_TRUE(provisioning->requests.empty());

    form.field("schoolName")->setText(QStringLiteral("  Green Valley School "));
    form.field("city")->setText(QStringLiteral(" Pune "));
    form.field("district")->setText(QStringLiteral("Haveli"));
    form.field("principalName")->setText(QStringLiteral(" R. Rao"));
    form.save();
    // The dialog exists only once the service has answered.
    ASSERT_TRUE(test::waitUntil([&] { return form.credentialsDialog() != nullptr; }));
    ASSERT_EQ(provisioning->requests.size(), 1U);
    const auto &request = provisioning->requests.front();
    EXPECT_EQ(request.schoolName, QStringLiteral("Green Valley School"));
    EXPECT_EQ(request.schoolCode, QStringLiteral("GVS"));
    EXPECT_EQ(request.city, QStringLiteral("Pune"));
    EXPECT_EQ(request.principalName, QStringLiteral("R. Rao"));
    EXPECT_EQ(request.board, QStringLiteral("CBSE"));
    // The uid of the user that container() signs in.
    EXPECT_EQ(request.createdBy, QStringLiteral("u-admin"));
    // The test never entered any colours, so these are the form's defaults.
    EXPECT_EQ(request.primaryColor, QStringLiteral("#C9A227"));
    EXPECT_EQ(request.accentColor, QStringLiteral("#1A1A2E"));

    TenantCredentialsDialog *dialog = form.credentialsDialog();
    // Name and code appear trimmed because the service echoes the request; the rest comes from its
    // fixed answer.
    const QString expected = QStringLiteral(
        "Provisioned: Green Valley School\nSchool Code: GVS\nTenant ID: t-9\nSchool ID: s-9\n\n"
        "Admin Email: admin@gvs.school\nTemp Password: Adm#x7Q2\n(Force password change on first login)\n");
    EXPECT_EQ(dialog->text(), expected);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("tenantCredentialsText"))->text(), expected);
    // Emptied and checked first, so the match after the click can only come from the button.
    QApplication::clipboard()->clear();
    EXPECT_NE(QApplication::clipboard()->text(), expected);
    dialog->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    // Copying must not close the dialog or navigate, as the user may still need to read the text.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(locations.isEmpty());
    // Closing the dialog is what leads on to the school list, and it does so once.
    dialog->reject();
    ASSERT_TRUE(test::waitUntil([&] { return !locations.isEmpty(); }));
    EXPECT_EQ(locations, QStringList {QStringLiteral("/dashboard/schools")});

    // "Manage tenant" ends on the tenant's page.
    locations.clear();
    SchoolFormScreen again(*c, recorder(), std::nullopt);
    again.show();
    again.field("schoolName")->setText(QStringLiteral("Blue Hills"));
    again.field("schoolCode")->setText(QStringLiteral("BHS"));
    again.save();
    ASSERT_TRUE(test::waitUntil([&] { return again.credentialsDialog() != nullptr; }));
    // The route ends in the tenant id from the service's answer, not in the school id.
    again.credentialsDialog()->manageButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !locations.isEmpty(); }));
    EXPECT_EQ(locations, QStringList {QStringLiteral("/dashboard/saas/tenants/t-9")});
}

TEST_F(StructureScreensTest, WithoutProvisioningNothingIsWritten)
{
    // Built by hand instead of with container(), because this test needs the service's own
    // implementation and no signed-in user.
    std::vector<providers::Override> overrides;
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
        std::static_pointer_cast<platform::DocumentStore>(store)));
    overrides.push_back(structureSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
    // A null user: the form must cope with nobody being signed in.
    overrides.push_back(structureSignedInUserProvider.overrideWithValue(std::shared_ptr<const auth::AppUser>()));
    // The base class itself, without the double's override, working on the same store.
    overrides.push_back(saas::tenantLifecycleServiceProvider.overrideWithValue(
        std::make_shared<saas::TenantLifecycleService>(std::static_pointer_cast<platform::DocumentStore>(store))));
    ProviderContainer real(std::move(overrides));
    SchoolFormScreen form(real, recorder(), std::nullopt);
    form.show();
    form.field("schoolName")->setText(QStringLiteral("Green Valley"));
    form.field("schoolCode")->setText(QStringLiteral("GVS"));
    form.save();
    ASSERT_TRUE(test::waitUntil([] { return shownToast().startsWith(QStringLiteral("unavailable: school provisioning")); }));
    // The service declines before it touches the store, so no half-made school is left behind.
    EXPECT_EQ(store->calls, 0);
    EXPECT_EQ(form.credentialsDialog(), nullptr);
    EXPECT_TRUE(locations.isEmpty());
}

TEST_F(StructureScreensTest, EditingASchoolKeepsItsLogoAndNeverProvisions)
{
    put(QStringLiteral("schools/s1"),
        R"({"schoolName":"Green Valley","schoolCode":"GVS","logoUrl":"https://cdn/logo.png","city":"Pune","active":true})");
    auto c = container(true);
    SchoolFormScreen form(*c, recorder(), QStringLiteral("s1"));
    form.show();
    EXPECT_EQ(form.buttonLabel(), QStringLiteral("Save changes"));
    // The form needs the record it loaded as the base of the update, so edits wait until it is
    // there.
    ASSERT_TRUE(test::waitUntil([&] { return form.loadedSchool().has_value(); }));
    EXPECT_EQ(form.field("schoolName")->text(), QStringLiteral("Green Valley"));
    ASSERT_NE(form.activeSwitch(), nullptr);
    form.field("schoolName")->setText(QStringLiteral("Green Valley School "));
    form.save();
    ASSERT_TRUE(test::waitUntil([&] { return !locations.isEmpty(); }));
    EXPECT_EQ(locations.last(), QStringLiteral("/dashboard/schools"));
    const Json stored = data(QStringLiteral("schools/s1"));
    // Editing keeps the trailing blank as typed, while the same form trims its values when it
    // provisions.
    EXPECT_EQ(stored["schoolName"], "Green Valley School ");
    // The user did not touch the logo, and the save must not blank it.
    EXPECT_EQ(stored["logoUrl"], "https://cdn/logo.png");
    EXPECT_TRUE(provisioning->requests.empty());

    // A school that cannot be loaded is never saved nor provisioned.
    SchoolFormScreen missing(*c, recorder(), QStringLiteral("gone"));
    missing.show();
    ASSERT_TRUE(test::waitUntil([] { return shownToast() == QStringLiteral("School not found"); }));
    // Both values are filled in, so an empty required field cannot be what stops the save.
    missing.field("schoolName")->setText(QStringLiteral("New name"));
    missing.field("schoolCode")->setText(QStringLiteral("NEW"));
    // The successful save above may already have written, so this is the baseline for the missing
    // school.
    const QStringList before = store->writtenPaths;
    missing.save();
    EXPECT_EQ(shownToast(), QStringLiteral("School not found"));
    EXPECT_EQ(store->writtenPaths, before);
    EXPECT_TRUE(provisioning->requests.empty());
    // Saving must not create the document that could not be found.
    EXPECT_FALSE(exists(QStringLiteral("schools/gone")));
}

} // namespace
} // namespace veltra::structure
