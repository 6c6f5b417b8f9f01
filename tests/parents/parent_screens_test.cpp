/*
 * Drives the parent list, archive, form, details and dashboard screens much as a user would, and
 * checks both what they show and what the back end then holds. Most tests store parent documents,
 * take a provider container, show a screen built on it and poll until loading has settled.
 * Navigation is recorded rather than followed: went, pushed and backs collect the requests and add
 * up over a whole test. A confirmation has to be answered before the action that asks for it.
 * Screens built on one container share its query and selection, so the order of steps matters.
 */
#include "parents/people_screens_support.h"

#include "core/forms/form_fields.h"
#include "core/presentation/form_view.h"
#include "core/presentation/records/record_details.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "features/parents/presentation/parent_details_screen.h"
#include "features/parents/presentation/parent_form_screen.h"
#include "features/parents/presentation/parent_list_screens.h"
#include "veltra/platform/cloud_values.h"

#include <QLabel>
#include <QListWidget>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

namespace veltra::parents {
namespace {

using presentation::RecordList;

using ParentScreensTest = test::PeopleScreensTest;

TEST_F(ParentScreensTest, ArchivedThenWorkingListSelectionAndBulkArchive)
{
    // Numbers are padded to two digits, so 7 gives "p07" and "Ravi07", and the order of the names
    // is also the order of the numbers. Later checks rely on row 0 being p00 and row 1 being p01.
    for (int i = 0; i < 23; ++i) {
        putParent(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Ravi%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    // An archived parent and one of another school: neither may be counted among the 23 of the
    // working list, and the second may not appear in the archive either.
    putParent(QStringLiteral("a1"), QStringLiteral("Dev"), QStringLiteral("s1"), true);
    putParent(QStringLiteral("x1"), QStringLiteral("Elsewhere"), QStringLiteral("s2"));
    auto c = this->container();

    // Shown first on purpose, as it switches the shared query to archived and leaves it so for the
    // working list.
    auto archived = show(std::make_unique<ArchivedParentsScreen>(*c, navigation()));
    ASSERT_TRUE(test::waitUntil([&] { return listed(*archived->list(), 1); }, 10000));
    EXPECT_EQ(archived->list()->rows()[0].title, "Dev & Meera");
    // The family's contact and town, never the record's code.
    EXPECT_EQ(archived->list()->rows()[0].subtitle, "Contact: 9876543210 \u00b7 Nagpur");
    // Destroys the screen but not the container, so the archived query outlives it.
    archived.reset();

    // The working list resets the query left in archived mode and lists every working parent.
    auto screen = show(std::make_unique<ParentListScreen>(*c, navigation()));
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 23); }, 10000));
    EXPECT_FALSE(c->read(parentQueryParamsProvider).archived);
    EXPECT_EQ(screen->list()->rows()[1].subtitle, "Contact: 9876543210 \u00b7 Nagpur");
    EXPECT_FALSE(screen->bulkBar()->isVisible());

    RecordList *list = screen->list();
    // With nothing selected, a tap opens the parent and row action 1 opens the edit form. Both
    // requests land in went, whose size of 2 is the baseline for the selection checks.
    list->tap(0);
    list->triggerRowAction(1);
    EXPECT_EQ(went, (QStringList {"/dashboard/parents/p00", "/dashboard/parents/p01/edit"}));

    // A real long press selects; then a tap toggles instead of opening.
    QListView *view = list->view();
    const QPoint first = view->visualRect(view->model()->index(0, 0)).center() - QPoint(80, 0);
    // The button is pressed and not released: the wait that follows runs the event loop while it
    // is held, which gives the long press time to be recognised. Releasing first would make it a
    // click.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, first);
    ASSERT_TRUE(test::waitUntil([&] { return !c->read(selectedParentsProvider).isEmpty(); }, 3000));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, first);
    // Still one after the release, so letting go of a long press does not toggle the row back.
    EXPECT_EQ(screen->bulkBar()->countLabel()->text(), "1 selected");
    list->tap(1);
    EXPECT_EQ(c->read(selectedParentsProvider).size(), 2);
    // The second tap added to the selection and asked for no navigation.
    EXPECT_EQ(went.size(), 2);
    // Keyboard: Space toggles the current row, Enter opens it.
    view->setFocus();
    // Row 2 is p02, not yet selected. Space takes the selection from 2 to 3, a second Space back
    // to 2, and Enter opens p02 even though two other parents are selected.
    view->setCurrentIndex(view->model()->index(2, 0));
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(c->read(selectedParentsProvider).size(), 3);
    QTest::keyClick(view, Qt::Key_Space);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(went.last(), "/dashboard/parents/p02");

    // Declining keeps the selection; confirming archives both and empties it.
    answerNextConfirmation(false);
    screen->bulkArchive();
    EXPECT_EQ(confirmation, "Bulk Archive");
    EXPECT_EQ(c->read(selectedParentsProvider).size(), 2);
    answerNextConfirmation(true);
    screen->bulkArchive();
    // p00 and p01 leave the working list: 23 less 2 is 21.
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 21); }, 10000));
    EXPECT_TRUE(c->read(selectedParentsProvider).isEmpty());
    EXPECT_EQ(doc(QStringLiteral("parents/p00"))->at("archived"), true);
    EXPECT_EQ(doc(QStringLiteral("parents/p01"))->at("archived"), true);

    // A failed archive shows its message; the list reloads (here into the same failure).
    list->longPress(0);
    faulty->setPermissionDenied(true);
    answerNextConfirmation(true);
    screen->bulkArchive();
    ASSERT_TRUE(test::waitUntil([&] { return toastText(*screen).contains(QStringLiteral("permission-denied")); }, 10000));
    ASSERT_TRUE(test::waitUntil([&] { return screen->list()->visiblePanel() == QLatin1String("error"); }, 10000));
    EXPECT_TRUE(screen->list()->errorText().startsWith(QStringLiteral("Error: ")));
    // The selection is emptied after a failure too, so a retry needs the rows to be selected
    // again.
    EXPECT_TRUE(c->read(selectedParentsProvider).isEmpty());
    faulty->clearFaults();
    // Lifting the fault does not by itself refill the list; the reload does. It shows 21 again, so
    // the refused archive changed nothing.
    screen->reload();
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 21); }, 10000));

    // Search narrows among all parents; capitals match.
    auto *search = screen->findChild<QLineEdit *>(QStringLiteral("parentSearch"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), "Search by Father/Mother Name...");
    // Stored as "Ravi22", the last of the 23 and not one of the two archived, so exactly one
    // parent matches.
    search->setText(QStringLiteral("RAVI22"));
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 1); }, 5000));
    search->setText(QStringLiteral("zzz"));
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 0); }, 5000));
    EXPECT_EQ(screen->list()->emptyText(), "No parents found.");
}

// One named parent reads as that name alone, never with a stray "&".
TEST(ParentNamesTest, TheNamedParentsJoinedByAnAmpersand)
{
    // Names are trimmed before they are joined: " Ravi " with a mother of two blanks reads "Ravi",
    // since blanks count as no name.
    const struct
    {
        const char *father;
        const char *mother;
        const char *shown;
    } cases[] = {{"Ravi", "Meera", "Ravi & Meera"}, {"Ravi", "", "Ravi"}, {"", "Meera", "Meera"}, {" Ravi ", "  ", "Ravi"}};
    for (const auto &c : cases) {
        Parent p;
        p.fatherName = QString::fromUtf8(c.father);
        p.motherName = QString::fromUtf8(c.mother);
        // The bar between the two names in the failure message makes leading and trailing blanks
        // visible.
        EXPECT_EQ(p.namesText(), QString::fromUtf8(c.shown)) << c.father << "|" << c.mother;
    }
}

TEST_F(ParentScreensTest, ArchivedListRestoresAndDeletes)
{
    putParent(QStringLiteral("a1"), QStringLiteral("Anil"), QStringLiteral("s1"), true);
    putParent(QStringLiteral("a2"), QStringLiteral("Bala"), QStringLiteral("s1"), true);
    putParent(QStringLiteral("a3"), QStringLiteral("Chetan"), QStringLiteral("s1"), true);
    auto c = this->container();
    auto screen = show(std::make_unique<ArchivedParentsScreen>(*c, navigation()));
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 3); }, 10000));
    // Action 0 restores straight away, with no confirmation to answer. The row is Anil's, and once
    // it is gone row 0 is Bala's, which the bulk delete below takes.
    screen->list()->triggerRowAction(0);
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 2); }, 10000));
    EXPECT_EQ(doc(QStringLiteral("parents/a1"))->at("archived"), false);

    screen->list()->longPress(0);
    answerNextConfirmation(true);
    screen->bulkDelete();
    EXPECT_EQ(confirmation, "Bulk Delete");
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 1); }, 10000));
    // Deleting removes the document itself, whereas restoring only turns its archived flag to
    // false.
    EXPECT_FALSE(doc(QStringLiteral("parents/a2")));
    // Chetan is the only one left, so row 0 now means a3.
    screen->list()->longPress(0);
    answerNextConfirmation(true);
    screen->bulkRestore();
    EXPECT_EQ(confirmation, "Bulk Restore");
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 0); }, 10000));
    EXPECT_EQ(screen->list()->emptyText(), "No archived parents.");
    EXPECT_EQ(doc(QStringLiteral("parents/a3"))->at("archived"), false);
}

TEST_F(ParentScreensTest, FormRequiresFieldsSavesAndEditsKeepHiddenFields)
{
    auto c = this->container();
    auto form = show(std::make_unique<ParentFormScreen>(*c, navigation()));
    // The office types no parent code: the form has no field for it.
    EXPECT_EQ(form->field(QStringLiteral("parentId")), nullptr);
    // Saving the untouched form must stop at the checks: the father's name is required, his
    // occupation is not, and the screen does not go back.
    form->save();
    EXPECT_EQ(form->field(QStringLiteral("fatherName"))->errorText(), "Required");
    EXPECT_EQ(form->field(QStringLiteral("fatherOccupation"))->errorText(), "");
    EXPECT_EQ(backs, 0);
    // Tab walks the form in order, through the address widgets to the document buttons and "Save Parent".
    const auto input = [&form](const char *key) -> QWidget * { return form->field(QString::fromLatin1(key))->lineEdit(); };
    // These pairs are the joins between groups of fields, where a break in the tab order would
    // show: father to mother, mother to contact, address to pin code, country to the documents,
    // documents to saving.
    EXPECT_EQ(tabFrom(input("fatherEmail")), input("motherName"));
    EXPECT_EQ(tabFrom(input("motherEmail")), input("primaryContactName"));
    EXPECT_EQ(tabFrom(input("address")), form->pinCodeField()->pinField()->lineEdit());
    EXPECT_EQ(tabFrom(form->countryField()->lineEdit()), form->documentButton(QStringLiteral("Profile Photo")));
    EXPECT_EQ(tabFrom(form->documentButton(QStringLiteral("Family Documents"))), form->saveButton());
    // A new parent has no id to file documents under.
    EXPECT_EQ(form->documentRoute(ParentFormScreen::documentButtons()[2]),
              "/dashboard/documents/upload?category=Parent&kind=IdProof");

    // The city is a single blank: it does not stop the save, and it is stored as typed, as the
    // check on the created document shows.
    const std::pair<const char *, const char *> values[] = {
        {"fatherName", "Arun"}, {"motherName", "Lata"}, {"primaryContactNumber", "9000000000"},
        {"address", "1 Hill Road"}, {"city", " "}};
    for (const auto &[key, value] : values) {
        form->field(QString::fromLatin1(key))->setText(QString::fromLatin1(value));
    }
    // State and pin code are filled through accessors of their own. The country is left alone, so
    // the stored "India" is what the form supplies by itself.
    form->stateField()->setText(QStringLiteral("Maharashtra"));
    form->pinCodeField()->pinField()->setText(QStringLiteral("440001"));
    form->save();
    // A new parent is shown in the parent list, not on the page the form was opened from.
    ASSERT_TRUE(test::waitUntil([&] { return went.contains(QStringLiteral("/dashboard/parents/list")); }, 10000))
        << toastText(*form).toStdString();
    EXPECT_EQ(backs, 0);
    // The test does not know the id the new document was given, so it queries the whole collection
    // and expects to find just one.
    const auto stored = QCoro::waitFor(platform->cloud->runQuery(platform::Query(QStringLiteral("parents"))));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->docs.size(), 1U);
    // Refers into the query result, which has to stay alive as long as this is used; the checks
    // after the edit still read the parent code from it.
    const Json &created = stored->docs[0].data;
    EXPECT_EQ(created.at("schoolId"), "s1");
    // The parent code is generated.
    ASSERT_TRUE(created.at("parentId").is_string());
    EXPECT_EQ(created.at("parentId").get<std::string>().size(), 8U);
    EXPECT_EQ(created.at("city"), " ");
    EXPECT_EQ(created.at("fatherOccupation"), ""); // empty text, not absent
    EXPECT_EQ(created.at("country"), "India");
    EXPECT_EQ(created.at("linkedStudentIds"), Json::array());

    // Editing keeps the linked children and what the form does not show.
    Json data = created;
    data["linkedStudentIds"] = Json::array({"stu-1", "stu-2"});
    data["active"] = false;
    putDoc(QStringLiteral("parents/fam"), data);
    auto edit = show(std::make_unique<ParentFormScreen>(*c, navigation(), QStringLiteral("fam")));
    // The text may be changed only once the record is loaded, for loading fills the fields.
    ASSERT_TRUE(test::waitUntil([&] { return edit->loaded().has_value(); }, 10000));
    EXPECT_EQ(edit->field(QStringLiteral("motherName"))->text(), "Lata");
    EXPECT_EQ(edit->documentRoute(ParentFormScreen::documentButtons()[0]),
              "/dashboard/documents/upload?category=Identity&kind=ProfilePhoto&ownerId=fam");
    edit->field(QStringLiteral("motherName"))->setText(QStringLiteral("Leela"));
    edit->save();
    // An edit returns to the page it came from, while a new parent went to the list.
    ASSERT_TRUE(test::waitUntil([&] { return backs == 1; }, 10000)) << toastText(*edit).toStdString();
    const auto after = doc(QStringLiteral("parents/fam"));
    EXPECT_EQ(after->at("parentId"), created.at("parentId"));
    EXPECT_EQ(after->at("motherName"), "Leela");
    EXPECT_EQ(after->at("linkedStudentIds"), Json::array({"stu-1", "stu-2"}));
    EXPECT_EQ(after->at("active"), false);
    EXPECT_EQ(after->at("schoolId"), "s1");

    // Another school's parent is not loaded for editing.
    putParent(QStringLiteral("theirs"), QStringLiteral("Other"), QStringLiteral("s2"));
    auto foreign = show(std::make_unique<ParentFormScreen>(*c, navigation(), QStringLiteral("theirs")));
    ASSERT_TRUE(test::waitUntil([&] { return !foreign->isLoading(); }, 10000));
    EXPECT_EQ(toastText(*foreign), "Parent not found");
    EXPECT_FALSE(foreign->loaded().has_value());
}

TEST_F(ParentScreensTest, DetailsLayoutStudentsAndDocuments)
{
    Parent p = test::parentNamed(QStringLiteral("Arun"));
    p.linkedStudentIds = {QStringLiteral("stu-1")};
    Json data = ParentDto::fromDomain(p).toJson();
    // The document's path already gives the id, so it is taken out of the body; the school is
    // added because putDoc stores what it is handed.
    data.erase("id");
    data["schoolId"] = "s1";
    putDoc(QStringLiteral("parents/fam"), data);
    putParent(QStringLiteral("bare"), QStringLiteral("Bare"));
    putParent(QStringLiteral("theirs"), QStringLiteral("Other"), QStringLiteral("s2"));

    // 700 and 699 lie on either side of the width at which the profile changes from one column to
    // two. The admin flag varies along with it, so two passes cover both layouts and both roles.
    for (const auto &[width, admin] : std::vector<std::pair<int, bool>> {{700, true}, {699, false}}) {
        auto c = this->container(admin);
        auto screen = show(std::make_unique<ParentDetailsScreen>(*c, navigation(), QStringLiteral("fam")), {width, 700});
        ASSERT_TRUE(test::waitUntil([&] { return screen->state() == ParentDetailsScreen::State::ready; }, 10000));
        // Lets pending layout events run before the number of columns is read.
        QApplication::processEvents();
        EXPECT_EQ(screen->profileLayout()->isTwoColumns(), width >= 700) << width;
        EXPECT_EQ(screen->section(QStringLiteral("Father Info"))->valueOf(QStringLiteral("Occupation")), "N/A");
        EXPECT_EQ(screen->section(QStringLiteral("Address"))->valueOf(QStringLiteral("Details")),
                  "4 Lake View, Nagpur, Maharashtra - 440001");
        EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("parentDetailsName"))->text(), "Arun & Meera");
        auto *upload = screen->findChild<QPushButton *>(QStringLiteral("upload:Aadhaar Card"));
        // The upload button exists for an admin only; the other role gets a row for the same
        // document, marked "Restricted".
        EXPECT_EQ(upload != nullptr, admin);
        if (upload) {
            upload->click();
            // Uploading is pushed on top of the page instead of replacing it, hence pushed and not
            // went.
            EXPECT_EQ(pushed.last(), "/dashboard/documents/upload?category=Parent&kind=AadhaarCard&ownerId=fam");
        } else {
            auto *row = screen->findChild<QWidget *>(QStringLiteral("document:Aadhaar Card"));
            ASSERT_NE(row, nullptr);
            bool restricted = false;
            for (auto *label : row->findChildren<QLabel *>()) {
                restricted = restricted || label->text() == QLatin1String("Restricted");
            }
            EXPECT_TRUE(restricted);
        }
        EXPECT_NE(screen->findChild<QWidget *>(QStringLiteral("parentLinkedStudents")), nullptr);
    }

    auto c = this->container();
    auto bare = show(std::make_unique<ParentDetailsScreen>(*c, navigation(), QStringLiteral("bare")));
    ASSERT_TRUE(test::waitUntil([&] { return bare->state() == ParentDetailsScreen::State::ready; }, 10000));
    EXPECT_NE(bare->findChild<QLabel *>(QStringLiteral("parentNoStudents")), nullptr);
    // A record without an address (a parent who signed up) shows none, not its separators.
    for (QLabel *label : bare->findChildren<QLabel *>()) {
        // An address is laid out as "4 Lake View, Nagpur, Maharashtra - 440001". With parts
        // missing, its separators alone would leave ", ," in the middle or ", -" at the end, the
        // two remnants looked for here.
        EXPECT_FALSE(label->text().contains(QStringLiteral(", ,")) || label->text().endsWith(QStringLiteral(", -")))
            << label->text().toStdString();
    }
    auto foreign = show(std::make_unique<ParentDetailsScreen>(*c, navigation(), QStringLiteral("theirs")));
    ASSERT_TRUE(test::waitUntil([&] { return foreign->state() == ParentDetailsScreen::State::failed; }, 10000));
    EXPECT_EQ(foreign->message(), "Parent not found");
}

// A parent's linked students are shown by name, and "Link Student" finds a student by name or admission
// number and links them: the parent record lists them, and the page shows them at once.
TEST_F(ParentScreensTest, LinkStudentFindsByNameAndLinks)
{
    // Two students share the surname Verma and one does not. The first is already linked, so a
    // search for the surname has exactly one student to offer.
    students->add(QStringLiteral("stu-1"), QStringLiteral("Asha"), QStringLiteral("Verma"), QStringLiteral("ADM-042"));
    students->add(QStringLiteral("stu-2"), QStringLiteral("Ravi"), QStringLiteral("Verma"), QStringLiteral("ADM-043"));
    students->add(QStringLiteral("stu-3"), QStringLiteral("Kiran"), QStringLiteral("Rao"), QStringLiteral("ADM-050"));
    Parent p = test::parentNamed(QStringLiteral("Arun"));
    p.linkedStudentIds = {QStringLiteral("stu-1")};
    Json data = ParentDto::fromDomain(p).toJson();
    data.erase("id");
    data["schoolId"] = "s1";
    putDoc(QStringLiteral("parents/fam"), data);

    auto c = this->container();
    auto screen = show(std::make_unique<ParentDetailsScreen>(*c, navigation(), QStringLiteral("fam")));
    // The parent record holds only ids; name and admission number have to be looked up, so the
    // text is waited for.
    ASSERT_TRUE(test::waitUntil([&] { return screen->linkedStudentTexts() == QStringList {"Asha Verma (ADM-042)"}; }, 10000))
        << screen->linkedStudentTexts().join(QLatin1Char(',')).toStdString();

    // The click returns with the dialog still open, which is why the test can find it among the
    // screen's children and work in it.
    screen->findChild<QPushButton *>(QStringLiteral("parentLinkStudent"))->click();
    EXPECT_TRUE(went.isEmpty()) << "no jump to another page";
    auto *dialog = screen->findChild<QDialog *>(QStringLiteral("parentLinkDialog"));
    ASSERT_NE(dialog, nullptr);
    auto *results = dialog->findChild<QListWidget *>(QStringLiteral("parentLinkResults"));
    // Lower case on purpose. It matches stu-1 and stu-2, and leaving out the linked stu-1 brings
    // the two down to one.
    dialog->findChild<QLineEdit *>(QStringLiteral("parentLinkSearch"))->setText(QStringLiteral("verma"));
    // The student already linked is not offered again.
    ASSERT_TRUE(test::waitUntil([&] { return results->count() == 1; }));
    EXPECT_EQ(results->item(0)->text(), QStringLiteral("Ravi Verma (ADM-043)"));
    // The row is picked before confirming, since the confirm button links the student chosen in
    // the list.
    results->setCurrentRow(0);
    dialog->findChild<QPushButton *>(QStringLiteral("parentLinkConfirm"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->linkedStudentTexts().size() == 2; }, 10000));
    EXPECT_EQ(screen->linkedStudentTexts(), (QStringList {"Asha Verma (ADM-042)", "Ravi Verma (ADM-043)"}));
    const auto stored = doc(QStringLiteral("parents/fam"));
    ASSERT_TRUE(stored.has_value());
    // The new id is added after the existing one. Braces around two plain strings build a JSON
    // array here, not an object.
    EXPECT_EQ(stored->at("linkedStudentIds"), (Json {"stu-1", "stu-2"}));
}

TEST_F(ParentScreensTest, DashboardCardsOpenTheirRoutes)
{
    // Needs no container and no stored data: the dashboard is built from the navigation alone.
    ParentDashboardScreen screen(navigation());
    for (const char *name : {"parentCardActive", "parentCardAdd", "parentCardImport", "parentCardArchived"}) {
        auto *card = screen.findChild<presentation::DashboardCard *>(QString::fromLatin1(name));
        ASSERT_NE(card, nullptr) << name;
        // Emits the card's signal directly instead of simulating a mouse click. The order of the
        // names in the loop is the order in which the routes must appear in went.
        emit card->tapped();
    }
    EXPECT_EQ(went, (QStringList {"/dashboard/parents/list", "/dashboard/parents/new", "/dashboard/parents/import",
                                  "/dashboard/parents/archived"}));
}

} // namespace
} // namespace veltra::parents
