/*
 * These tests drive the staff list, form, details and dashboard screens against a fake cloud store
 * and check what the user sees, where the screen navigates and what is stored. Screens built on
 * the same container share its selection and query state, so several checks depend on what an
 * earlier screen left there. The fixture records navigation in went, pushed and backs, and a check
 * on a whole list or total counts on the steps before it. Loading and saving are asynchronous, so
 * a test waits for a visible result before it reads rows or documents.
 */
#include "parents/people_screens_support.h"

#include "core/forms/form_fields.h"
#include "core/presentation/form_view.h"
#include "core/presentation/records/record_details.h"
#include "core/presentation/veltra_card.h"
#include "features/staff/presentation/staff_details_screen.h"
#include "features/staff/presentation/staff_form_screen.h"
#include "features/staff/presentation/staff_list_screens.h"
#include "features/parents/presentation/parent_list_screens.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace veltra::staff {
namespace {

using StaffScreensTest = test::PeopleScreensTest;

TEST_F(StaffScreensTest, ArchivedThenWorkingListSelectionAndBulkActions)
{
    // The index is padded to two digits, giving s00 to s21, so that text order and number order
    // agree. Row 3 can then be expected to be s03.
    for (int i = 0; i < 22; ++i) {
        putStaff(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Anil%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    // The last argument stores the record as archived. These two belong to the archived screen
    // only, which is why the working list below counts 22 rows and not 24.
    putStaff(QStringLiteral("a1"), QStringLiteral("Dev"), QStringLiteral("s1"), true);
    putStaff(QStringLiteral("a2"), QStringLiteral("Esha"), QStringLiteral("s1"), true);
    auto c = this->container();

    auto archived = show(std::make_unique<ArchivedStaffsScreen>(*c, navigation()));
    // This has to be an ASSERT, because the next lines index rows()[0] and would read past the end
    // of an empty list.
    ASSERT_TRUE(test::waitUntil([&] { return listed(*archived->list(), 2); }, 10000));
    EXPECT_EQ(archived->list()->rows()[0].title, "Dev Kulkarni");
    EXPECT_EQ(archived->list()->rows()[0].subtitle, "Emp: ST-Dev");
    EXPECT_EQ(archived->findChild<QLineEdit *>(QStringLiteral("staffSearch")), nullptr);
    // In the archived list a tap selects rather than opens.
    archived->list()->tap(0);
    // The tap must leave no navigation behind and put the row's id into the shared selection
    // instead.
    EXPECT_TRUE(went.isEmpty());
    EXPECT_EQ(c->read(selectedStaffsProvider), QSet<QString> {QStringLiteral("a1")});
    // A failed restore shows its message; the list reloads and the selection is cleared.
    faulty->setPermissionDenied(true);
    // The answer is queued before the bulk action starts, because the action asks for confirmation
    // during the call. The recorded title is checked straight after it.
    answerNextConfirmation(true);
    archived->bulkRestore();
    EXPECT_EQ(confirmation, "Bulk Restore");
    ASSERT_TRUE(test::waitUntil([&] { return toastText(*archived).contains(QStringLiteral("permission-denied")); }, 10000));
    EXPECT_TRUE(c->read(selectedStaffsProvider).isEmpty());
    // The fault is lifted before the reload, so the two rows and the stored flag show that the
    // refused restore changed nothing.
    faulty->clearFaults();
    archived->reload();
    ASSERT_TRUE(test::waitUntil([&] { return listed(*archived->list(), 2); }, 10000));
    EXPECT_EQ(doc(QStringLiteral("staff/a1"))->at("archived"), true);
    // The archived screen is destroyed before the working list opens on the same container. What
    // carries over from here on is container state, not a live widget.
    archived.reset();

    auto screen = show(std::make_unique<StaffListScreen>(*c, navigation()));
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 22); }, 10000));
    // The query parameters live in the container that the archived screen has just used. The
    // working list must not inherit an archived filter from it.
    EXPECT_FALSE(c->read(staffQueryParamsProvider).archived);
    EXPECT_EQ(screen->list()->rows()[0].subtitle, "Emp ID: ST-Anil00 | Accountant");
    // With nothing selected a tap opens the record, and the row action leads to the edit form.
    // Nothing has navigated before this point, so the two routes are the whole of went.
    screen->list()->tap(3);
    screen->list()->triggerRowAction(4);
    EXPECT_EQ(went, (QStringList {"/dashboard/staffs/s03", "/dashboard/staffs/s04/edit"}));

    QListView *view = screen->list()->view();
    const QPoint first = view->visualRect(view->model()->index(0, 0)).center() - QPoint(80, 0);
    // The button is held down until the selection fills, since a long press is recognised by time.
    // Releasing before the wait would turn the gesture into an ordinary click.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, first);
    ASSERT_TRUE(test::waitUntil([&] { return !c->read(selectedStaffsProvider).isEmpty(); }, 3000));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, first);
    // While a selection exists, a tap adds the row to it, which makes two. After the clear button
    // the same tap on row 1 opens s01 again.
    screen->list()->tap(1);
    EXPECT_EQ(c->read(selectedStaffsProvider).size(), 2);
    EXPECT_EQ(screen->bulkBar()->countLabel()->text(), "2 selected");
    screen->bulkBar()->clearButton()->click();
    EXPECT_TRUE(c->read(selectedStaffsProvider).isEmpty());
    screen->list()->tap(1);
    EXPECT_EQ(went.last(), "/dashboard/staffs/s01");

    // Two long presses select s00 and s01 without opening them. Archiving both takes the list from
    // 22 rows to 20.
    screen->list()->longPress(0);
    screen->list()->longPress(1);
    answerNextConfirmation(true);
    screen->bulkArchive();
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 20); }, 10000));
    EXPECT_EQ(doc(QStringLiteral("staff/s00"))->at("archived"), true);

    // The search matches the role in capitals; the archived list keeps the query's text but not the field's.
    auto *search = screen->findChild<QLineEdit *>(QStringLiteral("staffSearch"));
    ASSERT_NE(search, nullptr);
    // The stored name is Anil05, so the match must ignore case. Of the 20 rows still listed only
    // s05 fits.
    search->setText(QStringLiteral("ANIL05"));
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 1); }, 5000));
    // The first screen is gone before the second is built, so the single row found there can only
    // come from the query kept in the container. The new search field still starts empty.
    screen.reset();
    auto again = show(std::make_unique<StaffListScreen>(*c, navigation()));
    ASSERT_TRUE(test::waitUntil([&] { return listed(*again->list(), 1); }, 10000));
    EXPECT_TRUE(again->findChild<QLineEdit *>(QStringLiteral("staffSearch"))->text().isEmpty());
}

TEST_F(StaffScreensTest, FormRequiresFieldsSavesAndEditsKeepHiddenFields)
{
    // The school document carries the tenant. The saved staff record is expected to take its
    // tenantId, t1, from here, as the form is never given one.
    putDoc(QStringLiteral("schools/s1"), Json {{"tenantId", "t1"}});
    auto c = this->container();
    auto form = show(std::make_unique<StaffFormScreen>(*c, navigation()));
    // Saving the untouched form must stop at validation. The store is counted after the later,
    // valid save and holds one document, so this attempt wrote nothing.
    form->save();
    EXPECT_EQ(form->field(QStringLiteral("Employee ID"))->errorText(), "Required");
    EXPECT_EQ(form->field(QStringLiteral("City / Village / Locality"))->errorText(), "Required");
    EXPECT_EQ(form->roleField()->comboBox()->currentText(), "Office Staff");
    const auto input = [&form](const char *label) -> QWidget * { return form->field(QString::fromLatin1(label))->lineEdit(); };
    // Keyboard order is checked where the form passes between combo boxes and line edits and from
    // the emergency contact to the address. Moving a field in the layout can break these pairs.
    EXPECT_EQ(tabFrom(form->genderField()->comboBox()), form->roleField()->comboBox());
    EXPECT_EQ(tabFrom(form->roleField()->comboBox()), input("Qualification"));
    EXPECT_EQ(tabFrom(input("Emergency Relation")), input("Address"));
    // A new staff member has no id yet, so the upload route has no ownerId. The edit form further
    // down adds ownerId=kept to its route.
    EXPECT_EQ(form->documentRoute(StaffFormScreen::documentButtons()[1]),
              "/dashboard/documents/upload?category=Joining&kind=AadhaarCard");

    // These are the fields that accept plain text. The table is used again for the refused form at
    // the end, so a new required text field belongs here once for both.
    const std::pair<const char *, const char *> values[] = {
        {"Employee ID", "ST-1"}, {"First Name", "Vikas"}, {"Last Name", "Patil"}, {"Qualification", "B.A."},
        {"Experience (Years)", "5.5"}, {"Mobile", "9999999999"}, {"Email", "v@school.in"}, {"Emergency Name", "Asha"},
        {"Emergency Number", "9888888888"}, {"Emergency Relation", "Wife"}, {"Address", "2 Main Road"},
        {"City / Village / Locality", "Pune"}};
    for (const auto &[label, value] : values) {
        form->field(QString::fromLatin1(label))->setText(QString::fromLatin1(value));
    }
    // Role, birth date, state and PIN code sit in widgets of their own and are set through them.
    // Leaving out a required one would stop the save at validation, and the wait below would time
    // out.
    form->roleField()->setValue(QStringLiteral("Receptionist"));
    form->dateOfBirthField()->setValue(QDateTime(QDate(1990, 5, 20), QTime(0, 0), Qt::LocalTime));
    form->stateField()->setText(QStringLiteral("Maharashtra"));
    form->pinCodeField()->pinField()->setText(QStringLiteral("411001"));
    form->save();
    // A new staff member is shown in the staff list, not on the page the form was opened from.
    ASSERT_TRUE(test::waitUntil([&] { return went.contains(staffroutes::kList); }, 10000)) << toastText(*form).toStdString();
    // Creating goes forward to the list and must not also count as a step back. Editing does the
    // opposite and raises backs to 1.
    EXPECT_EQ(backs, 0);
    // The document is read through the cloud query and not through the repository, so the checks
    // see the raw stored keys and values.
    const auto stored = QCoro::waitFor(platform->cloud->runQuery(platform::Query(QStringLiteral("staff"))));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->docs.size(), 1U);
    const Json &created = stored->docs[0].data;
    EXPECT_EQ(created.at("experienceYears"), 0); // "5.5" is not a whole number
    EXPECT_EQ(created.at("role"), "Receptionist");
    EXPECT_EQ(created.at("tenantId"), "t1");
    // The test never sets gender or employment status, so these two values are the form's own
    // defaults.
    EXPECT_EQ(created.at("gender"), "Male");
    EXPECT_EQ(created.at("employmentStatus"), "Full-Time");

    // Editing keeps the photo, middle name, alternate mobile, creation time and an unknown role.
    Staff kept = test::staffNamed(QStringLiteral("Kept"), QStringLiteral("Gardener"));
    kept.middleName = QStringLiteral("M");
    kept.alternateMobile = QStringLiteral("9111111111");
    kept.photoUrl = QStringLiteral("file:///tmp/photo.png");
    kept.createdAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC);
    Json data = StaffDto::fromDomain(kept).toJson();
    // The id is dropped because the document path already carries it. The school is set to s1 so
    // that the record can be found from the container's school.
    data.erase("id");
    data["schoolId"] = "s1";
    putDoc(QStringLiteral("staff/kept"), data);
    auto edit = show(std::make_unique<StaffFormScreen>(*c, navigation(), QStringLiteral("kept")));
    // Typing has to wait until the stored record is loaded, since the save must start from Kept's
    // data and not from an empty form.
    ASSERT_TRUE(test::waitUntil([&] { return edit->loaded().has_value(); }, 10000));
    EXPECT_EQ(edit->field(QStringLiteral("Experience (Years)"))->text(), "4");
    EXPECT_EQ(edit->documentRoute(StaffFormScreen::documentButtons()[0]),
              "/dashboard/documents/upload?category=Identity&kind=ProfilePhoto&ownerId=kept");
    edit->field(QStringLiteral("Last Name"))->setText(QStringLiteral("Joshi"));
    edit->save();
    ASSERT_TRUE(test::waitUntil([&] { return backs == 1; }, 10000)) << toastText(*edit).toStdString();
    const auto after = QCoro::waitFor(staffRepo->getStaffById(QStringLiteral("kept")));
    ASSERT_TRUE(after.has_value());
    // The full name shows both halves of the rule at once: M was never touched and survives, while
    // the last name is the one typed.
    EXPECT_EQ(after->fullName(), "Kept M Joshi");
    EXPECT_EQ(after->photoUrl, kept.photoUrl);
    EXPECT_EQ(after->alternateMobile, kept.alternateMobile);
    EXPECT_EQ(after->createdAt, kept.createdAt);
    EXPECT_EQ(after->role, "Gardener");

    // Without a school the save is refused with its message and the form stays.
    auto none = this->container(true, QString());
    auto refused = show(std::make_unique<StaffFormScreen>(*none, navigation()));
    // The form is filled completely so that validation passes and the refusal can only come from
    // the missing school.
    for (const auto &[label, value] : values) {
        refused->field(QString::fromLatin1(label))->setText(QString::fromLatin1(value));
    }
    refused->dateOfBirthField()->setValue(QDateTime(QDate(1990, 5, 20), QTime(0, 0), Qt::LocalTime));
    refused->stateField()->setText(QStringLiteral("Maharashtra"));
    refused->pinCodeField()->pinField()->setText(QStringLiteral("411001"));
    refused->save();
    ASSERT_TRUE(test::waitUntil([&] { return toastText(*refused) == kStaffCreateNoSchool; }, 10000));
    // Neither record of navigation is reset within this test. One step back from the edit and one
    // list route from the creation are still the totals, so the refused save moved nowhere.
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(went, QStringList {staffroutes::kList});
}

TEST_F(StaffScreensTest, DetailsLayoutAndDocumentRights)
{
    // The role is given here because the details page is later expected to show Librarian. The
    // second record belongs to school s2 and serves the not found case.
    putStaff(QStringLiteral("m1"), QStringLiteral("Meena"), QStringLiteral("s1"), false, QStringLiteral("Librarian"));
    putStaff(QStringLiteral("theirs"), QStringLiteral("Other"), QStringLiteral("s2"));
    // The two widths lie on either side of the column limit: 700 gives two columns and 699 gives
    // one. The admin right changes in the same pass, so only these two combinations are covered.
    for (const auto &[width, admin] : std::vector<std::pair<int, bool>> {{700, true}, {699, false}}) {
        auto c = this->container(admin);
        auto screen = show(std::make_unique<StaffDetailsScreen>(*c, navigation(), QStringLiteral("m1")), {width, 700});
        ASSERT_TRUE(test::waitUntil([&] { return screen->state() == StaffDetailsScreen::State::ready; }, 10000));
        // Pending resize and layout events are handled here, because the column count is read
        // straight afterwards.
        QApplication::processEvents();
        EXPECT_EQ(screen->profileLayout()->isTwoColumns(), width >= 700) << width;
        const auto *professional = screen->section(QStringLiteral("Professional Info"));
        EXPECT_EQ(professional->valueOf(QStringLiteral("Role")), "Librarian");
        EXPECT_EQ(professional->valueOf(QStringLiteral("Experience")), "4 Years");
        EXPECT_EQ(professional->valueOf(QStringLiteral("Joining Date")), "01/07/2020");
        EXPECT_EQ(screen->section(QStringLiteral("Personal Info"))->valueOf(QStringLiteral("Date of Birth")), "09/03/1985");
        for (const char *name : {"Aadhaar Card", "Resume", "Qualification Certificates", "Experience Certificates",
                                 "Police Verification", "Joining Documents"}) {
            // Upload buttons are found by object name, made of a prefix and the visible document
            // name. Renaming a document on the page therefore breaks this lookup.
            auto *upload = screen->findChild<QPushButton *>(QStringLiteral("upload:") + QString::fromLatin1(name));
            EXPECT_EQ(upload != nullptr, admin) << name;
        }
        if (admin) {
            // The route uses the short kind Qualification and not the button's label. The screen
            // opens uploads as a pushed page, so they appear in pushed and not in went.
            screen->findChild<QPushButton *>(QStringLiteral("upload:Qualification Certificates"))->click();
            EXPECT_EQ(pushed.last(), "/dashboard/documents/upload?category=Staff&kind=Qualification&ownerId=m1");
        }
        screen->avatar()->button()->click();
        EXPECT_EQ(pushed.last(), "/dashboard/documents/upload?category=Staff&kind=ProfilePhoto&ownerId=m1");
    }
    auto c = this->container();
    auto foreign = show(std::make_unique<StaffDetailsScreen>(*c, navigation(), QStringLiteral("theirs")));
    // A record of another school ends in the failed state with a plain not found message, so the
    // page does not tell that the id exists elsewhere.
    ASSERT_TRUE(test::waitUntil([&] { return foreign->state() == StaffDetailsScreen::State::failed; }, 10000));
    EXPECT_EQ(foreign->message(), "Not found");

    StaffDashboardScreen dashboard(navigation());
    // The list is emptied so that the final comparison holds only the routes of the four cards.
    went.clear();
    // The cards say "Staff" (a plural of its own), never "Staffs".
    const std::pair<const char *, const char *> cards[] = {{"staffCardActive", "Active Staff"},
                                                           {"staffCardAdd", "Add Staff"},
                                                           {"staffCardImport", "Import Staff"},
                                                           {"staffCardArchived", "Archived Staff"}};
    for (const auto &[name, title] : cards) {
        auto *card = dashboard.findChild<presentation::DashboardCard *>(QString::fromLatin1(name));
        ASSERT_NE(card, nullptr) << name;
        EXPECT_EQ(card->title(), QString::fromLatin1(title));
        // The signal is emitted directly, so this checks the card's connection without needing the
        // dashboard to be shown or a mouse position. The routes must arrive in the order of the
        // table.
        emit card->tapped();
    }
    EXPECT_EQ(went, (QStringList {"/dashboard/staffs/list", "/dashboard/staffs/new", "/dashboard/staffs/import",
                                  "/dashboard/staffs/archived"}));
}

// Every working list offers its form: "Add Staff" and "Add Parent" in the title row open the new record's
// form; an archived list adds nothing.
TEST_F(StaffScreensTest, WorkingListsOfferTheirFormAndArchivedListsDoNot)
{
    auto c = container();
    // A case holds a factory and not a finished screen, so a screen is built only in its own turn
    // and destroyed before the next one.
    struct Case
    {
        std::function<std::unique_ptr<presentation::RecordListScreen>()> make;
        QString label; // empty: no add action
        QString route;
    };
    // The factories capture the container by reference, so it has to be declared before the cases
    // and outlive them.
    const std::vector<Case> cases {
        {[&] { return std::make_unique<StaffListScreen>(*c, navigation()); }, QStringLiteral("Add Staff"),
         staffroutes::kNew},
        {[&] { return std::make_unique<parents::ParentListScreen>(*c, navigation()); }, QStringLiteral("Add Parent"),
         parents::parentroutes::kNew},
        {[&] { return std::make_unique<ArchivedStaffsScreen>(*c, navigation()); }, QString(), QString()},
        {[&] { return std::make_unique<parents::ArchivedParentsScreen>(*c, navigation()); }, QString(), QString()},
    };
    for (const Case &one : cases) {
        went.clear();
        auto screen = show(one.make());
        // The trace adds the screen's object name to a failure, as the loop runs the same checks
        // for staff and parents.
        SCOPED_TRACE(screen->objectName().toStdString());
        QPushButton *add = screen->addButton();
        if (one.label.isEmpty()) {
            EXPECT_EQ(add, nullptr);
            continue;
        }
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add->text(), one.label);
        // A Qt widget counts as visible only when its parents are shown too, so this check depends
        // on the show call above.
        EXPECT_TRUE(add->isVisible());
        add->click();
        // Because went is cleared for each case, this also proves that one click navigates exactly
        // once.
        EXPECT_EQ(went, QStringList {one.route});
    }
}

} // namespace
} // namespace veltra::staff
