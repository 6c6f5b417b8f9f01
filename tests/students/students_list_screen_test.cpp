/*
 * Drives the student list screen as a user would, against 120 seeded students, and checks paging,
 * search, row actions, column choice, bulk archiving, the narrow card layout and photos. The
 * fixture writes the students to the cloud store, syncs them into the local store and waits until
 * they are there. A test then builds a provider container over those stores, opens a screen on it
 * and acts through widgets, the grid model or providers. Because loading is asynchronous, checks
 * that depend on it poll for a condition first. Navigation is only recorded in the fixture, so a
 * test can compare the locations asked for.
 */
#include "students_test_support.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/screen_frame.h"
#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/presentation/student_grid_model.h"
#include "features/students/presentation/student_list_screen.h"
#include "features/students/presentation/student_photo_loader.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/presentation/student_providers.h"
#include "support/confirm_answer.h"
#include "support/gallery_themes.h"
#include "veltra/platform/preferences.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QUrl>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

namespace veltra::students {
namespace {

using providers::ProviderContainer;

// Holds what the screens of one test share: the stores from the base class, the preferences, the
// photo file and the recorded navigation. GoogleTest builds a new fixture for each test, so
// nothing recorded here carries over to the next one.
class StudentListScreenTest : public test::StudentsBackendTest
{
protected:
    // The fatal assertions stop the set-up at the first failure, and GoogleTest then skips the
    // test body, so no test runs on a half-filled store.
    void SetUp() override
    {
        StudentsBackendTest::SetUp();
        // One student has a photo: a plain red picture kept on this machine.
        QImage red(40, 40, QImage::Format_RGB32);
        // A strong, uniform colour lets a test recognise the photo from a single pixel, even after
        // the picture was scaled down to an avatar.
        red.fill(QColor(220, 20, 20));
        ASSERT_TRUE(photoDir.isValid());
        photoPath = photoDir.filePath(QStringLiteral("st003.png"));
        ASSERT_TRUE(red.save(photoPath));
        const QStringList first {"Aarav", "Diya", "Ishaan", "Ananya", "Vihaan", "Saanvi", "Arjun", "Meera", "Kabir", "Riya"};
        for (int i = 0; i < 120; ++i) {
            // Every field follows from the index, so tests can work out who is who: i = 7 gives id
            // st007, Kumar007, ADM-2407, roll number 8, Class 8 and section A. The three-digit
            // padding keeps ids and last names at one length, so a search for Kumar007 has one
            // match.
            putDoc(QStringLiteral("students/st%1").arg(i, 3, 10, QLatin1Char('0')),
                   Json {{"schoolId", "s1"},
                         {"firstName", first[i % first.size()].toStdString()},
                         {"lastName", QStringLiteral("Kumar%1").arg(i, 3, 10, QLatin1Char('0')).toStdString()},
                         {"admissionNumber", QStringLiteral("ADM-%1").arg(2400 + i).toStdString()},
                         {"rollNumber", QString::number(1 + i % 40).toStdString()},
                         {"classId", QStringLiteral("Class %1").arg(1 + i % 10).toStdString()},
                         {"sectionId", i % 2 ? "A" : "B"},
                         {"gender", i % 2 ? "Male" : "Female"},
                         {"fatherName", "Suresh Kumar"},
                         {"mobile", QStringLiteral("98%1").arg(40000000 + i * 7919).toStdString()},
                         {"dateOfBirth", "2014-05-12"}});
        }
        // The stored document is read, extended and written back whole, so st003 keeps its other
        // fields and becomes the one student with a photo.
        Json withPhoto = *doc(QStringLiteral("students/st003"));
        withPhoto["photoUrl"] = photoPath.toStdString();
        putDoc(QStringLiteral("students/st003"), withPhoto);
        // A student of another school, there to show that the sync and the list keep to "s1".
        putDoc(QStringLiteral("students/x1"), Json {{"schoolId", "s2"}, {"firstName", "Outsider"}});
        setOnline(true);
        // Going online starts a run of its own, for no school yet; a second run meanwhile would be refused.
        ASSERT_TRUE(test::waitUntil([&] { return !bootstrap->syncManager()->status().isRunning; }));
        // The sync manager brings the school's students into the local store, as it does at sign-in.
        test::run(bootstrap->syncManager()->syncAll(true, QStringLiteral("s1")));
        // 121 student documents were written, but the count must settle at 120, as the one of "s2"
        // stays out. Opening a screen before this point could show a partly filled first page.
        ASSERT_TRUE(test::waitUntil([&] { return bootstrap->localDb()->count(database::LocalEntityType::student) == 120; },
                                    20000));
    }

    // Builds the providers for one signed-in user of school "s1". Two containers from the same
    // fixture share the stores and preferences, so a second one behaves like the application
    // started again, or like another user on the same machine. Overrides given by the test come
    // first in the list, followed by the fixed ones.
    std::unique_ptr<ProviderContainer> container(QString user = QStringLiteral("u1"),
                                                 std::vector<providers::Override> overrides = {})
    {
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(platform->cloud)));
        overrides.push_back(studentSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
        overrides.push_back(studentUserIdProvider.overrideWithValue(user));
        // The container gets a plain pointer and does not own the bootstrap, so it must be gone
        // before the fixture lets go of it. Containers held as locals of the test body meet this.
        overrides.push_back(studentOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        // Sign-in and appearance settings both use the fixture's one in-memory store, which keeps
        // the tests away from the preferences of the machine they run on.
        overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        overrides.push_back(theme::appearancePreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        return std::make_unique<ProviderContainer>(std::move(overrides));
    }

    // Shows a screen of the given size and returns once its first page of 50 rows is in. The
    // screen refers to the container, so declare the container first: locals are destroyed in
    // reverse order, which takes the screen down before it.
    std::unique_ptr<StudentListScreen> open(ProviderContainer &c, QSize size = {1280, 800})
    {
        // The callbacks record where the screen wanted to go instead of going there. They capture
        // the fixture, which outlives the screens of its test.
        StudentNavigation navigation {[this](const QString &l) { went << l; }, [this](const QString &l) { pushed << l; }};
        navigation.pushWithExtra = [this](const QString &l, std::any extra) {
            pushed << l;
            handedOver = std::move(extra);
        };
        // The navigation is handed over only after all three callbacks are set.
        auto screen = std::make_unique<StudentListScreen>(c, navigation);
        screen->resize(size);
        screen->show();
        // A failed wait is reported with the grid state, limit, row count and provider error, but
        // does not stop the test, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(test::waitUntil([&] { return loaded(*screen, 50); }, 20000))
            << int(screen->grid()->state()) << " limit " << c.read(studentQueryParamsProvider).limit << " rows " << screen->gridModel()->students().size() << " loading "
            << c.read(studentListProvider).isLoading() << " error "
            << (c.read(studentListProvider).error() ? c.read(studentListProvider).error()->message().toStdString() : "");
        return screen;
    }
    // Asks for the ready state and the exact row count together, since rows of the previous query
    // may still be in the model while a new one loads. With 0 rows it means a finished query that
    // found nobody. It cannot tell two pages of equal length apart.
    static bool loaded(StudentListScreen &screen, int rows)
    {
        return screen.grid()->state() == presentation::DataList::State::ready
            && int(screen.gridModel()->students().size()) == rows;
    }
    // Finds a button by object name and gives null when there is none; the tests use the result
    // directly, so a renamed button shows up as a crash and not as a failed check.
    static QPushButton *button(QWidget &screen, const char *name)
    {
        return screen.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // Answers the next confirmation dialog with its confirm or cancel button, and remembers its title.
    void answerNextConfirmation(bool confirm) { test::answerNextConfirmation(confirm, confirmationTitle); }

    // Shared by all containers of a test; the column choice of one container reaches the next
    // through this object.
    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
    // The folder and the picture in it are removed with the fixture, after the screens of the test
    // body are gone.
    QTemporaryDir photoDir;
    QString photoPath;
    QStringList went;
    QStringList pushed;
    // The extra value of the last push that carried one; a later push of that kind replaces it,
    // and pointers into it then no longer hold.
    std::any handedOver;
    QString confirmationTitle;
};

// With 120 students and a limit of 50 the pages hold 50, 50 and 20 rows, so the walk through them
// meets both ends, where one of the two buttons must be disabled.
TEST_F(StudentListScreenTest, ListsTheSchoolsStudentsSearchesAndPages)
{
    auto c = container();
    // A query left in archived mode elsewhere: the list still opens on non-archived students, first page.
    StudentQueryParams archivedMode;
    archivedMode.archived = true;
    archivedMode.offset = 100;
    // Set before the screen exists, so that opening it has something to reset.
    c->read(studentQueryParamsProvider.notifier()).setQuery(archivedMode);
    auto screen = open(*c);
    EXPECT_EQ(c->read(studentQueryParamsProvider).limit, 50);
    EXPECT_FALSE(c->read(studentQueryParamsProvider).archived);
    for (const Student &s : screen->gridModel()->students()) {
        EXPECT_EQ(s.schoolId, "s1");
    }
    auto *label = screen->findChild<QLabel *>(QStringLiteral("studentPageLabel"));
    EXPECT_EQ(label->text(), "Page 1");
    EXPECT_FALSE(button(*screen, "studentPrevious")->isEnabled());
    ASSERT_TRUE(button(*screen, "studentNext")->isEnabled());

    button(*screen, "studentNext")->click();
    // The offset is part of the condition because the first and second page both have 50 rows: the
    // row count alone would already be true for the old page.
    ASSERT_TRUE(test::waitUntil([&] { return c->read(studentQueryParamsProvider).offset == 50 && loaded(*screen, 50); }));
    EXPECT_EQ(label->text(), "Page 2");
    button(*screen, "studentNext")->click();
    // The last page holds 120 - 100 = 20 rows, a count no other page has, so here the count is
    // enough to know that it arrived.
    ASSERT_TRUE(test::waitUntil([&] { return loaded(*screen, 20); }));
    EXPECT_FALSE(button(*screen, "studentNext")->isEnabled());
    button(*screen, "studentPrevious")->click();
    ASSERT_TRUE(test::waitUntil([&] { return loaded(*screen, 50); }));
    EXPECT_EQ(label->text(), "Page 2");

    // Searching starts again at the first page and narrows the list.
    auto *search = screen->findChild<QLineEdit *>(QStringLiteral("studentSearch"));
    ASSERT_NE(search, nullptr);
    // Typed in lower case while the stored name is Kumar007, so this also shows that the search
    // ignores case.
    QTest::keyClicks(search, QStringLiteral("kumar007"));
    ASSERT_TRUE(test::waitUntil([&] { return loaded(*screen, 1); }, 10000));
    EXPECT_EQ(screen->gridModel()->students().front().id, "st007");
    // The page number counts from 0, while the label counts from 1.
    EXPECT_EQ(screen->page(), 0);
    EXPECT_EQ(label->text(), "Page 1");
    search->clear();
    QTest::keyClicks(search, QStringLiteral("nobody at all"));
    ASSERT_TRUE(test::waitUntil([&] { return loaded(*screen, 0); }, 10000));
    EXPECT_EQ(screen->grid()->visiblePanel(), "empty");

    // A row opens the student's details; its menu offers the transfer certificate.
    search->clear();
    ASSERT_TRUE(test::waitUntil([&] { return loaded(*screen, 50); }, 10000));
    // The signal is emitted directly, so the check covers what the screen does with an activated
    // row and not how the view detects the click.
    emit screen->grid()->rowActivated(0);
    EXPECT_EQ(went.value(0), "/dashboard/students/" + screen->gridModel()->students().front().id);
    Student named = screen->gridModel()->students().front();
    // Only the copy gets this id. Its space must come out as %20 in the location, which an id such
    // as st000 could not show.
    named.id = QStringLiteral("a b");
    QMenu *menu = screen->rowActionsMenu(named, screen.get());
    // The action is picked by position, the third in the menu, so a new entry placed above it
    // would make this trigger another one.
    menu->actions().at(2)->trigger();
    EXPECT_EQ(pushed.value(0), "/dashboard/certificates/generate?type=transfer&studentId=a%20b&studentName="
                                   + QString::fromUtf8(QUrl::toPercentEncoding(named.fullName())));
    // The withdrawal goes beside the location, never in it.
    const Json *extra = std::any_cast<Json>(&handedOver);
    // The pointer form of any_cast gives null for an empty or differently typed value instead of
    // throwing, so a missing extra fails here as an ordinary assertion.
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->value("autoArchive", false), true);
}

// The grid and the cards show the class and section by name, and the photo column has the photo loader.
TEST_F(StudentListScreenTest, ClassesAndSectionsAreShownByNameAndPhotosAreLoaded)
{
    // Only Class 1 and its section B get a record. Students of other classes have none, which
    // tests the fallback to the stored id as well.
    const std::vector<structure::ClassEntity> classes {
        {QStringLiteral("Class 1"), QStringLiteral("s1"), {}, QStringLiteral("Nursery"), 1, true}};
    const std::vector<structure::Section> sections {
        {QStringLiteral("B"), QStringLiteral("Class 1"), QStringLiteral("Rose"), true}};
    auto photos = std::make_shared<StudentPhotoLoader>(nullptr);
    std::vector<providers::Override> extra;
    // The lists are captured by value, so the overrides do not depend on the locals of this test.
    extra.push_back(studentModuleClassesProvider.overrideWith(
        [classes](providers::Ref &) -> QCoro::Task<std::vector<structure::ClassEntity>> { co_return classes; }));
    extra.push_back(studentModuleSectionsProvider.overrideWith(
        [sections](providers::Ref &) -> QCoro::Task<std::vector<structure::Section>> { co_return sections; }));
    extra.push_back(studentPhotoLoaderProvider.overrideWithValue(photos));
    auto c = container(QStringLiteral("u1"), std::move(extra));
    auto screen = open(*c);
    EXPECT_TRUE(screen->gridModel()->hasPhotoLoader());
    StudentGridModel *model = screen->gridModel();
    // Columns are looked up by key, because their positions depend on the column choice; -1 stays
    // when a key is not shown.
    int classColumn = -1;
    int sectionColumn = -1;
    for (int i = 0; i < int(model->columns().size()); ++i) {
        classColumn = model->columns()[size_t(i)].key == QLatin1String("classId") ? i : classColumn;
        sectionColumn = model->columns()[size_t(i)].key == QLatin1String("sectionId") ? i : sectionColumn;
    }
    ASSERT_GE(classColumn, 0);
    ASSERT_GE(sectionColumn, 0);
    bool seen = false;
    for (int row = 0; row < model->rowCount(); ++row) {
        const Student *student = model->studentAt(row);
        // Class 1 belongs to the indexes 0, 10, 20 and so on, all of them even, and even indexes
        // have section B. So each seeded student of Class 1 also matches the section record.
        if (student->classId == QLatin1String("Class 1") && student->sectionId == QLatin1String("B")) {
            // The class records arrive asynchronously, and until then the cell need not show the
            // name, hence the wait.
            ASSERT_TRUE(test::waitUntil([&] { return model->data(model->index(row, classColumn)).toString() == QLatin1String("Nursery"); }))
                << model->data(model->index(row, classColumn)).toString().toStdString();
            EXPECT_EQ(model->data(model->index(row, sectionColumn)).toString(), QStringLiteral("Rose"));
            seen = true;
        } else if (student->classId == QLatin1String("Class 2")) {
            EXPECT_EQ(model->data(model->index(row, classColumn)).toString(), QStringLiteral("Class 2")) << "no record names it";
        }
    }
    // Without this the loop would pass unnoticed on a page that has no student of Class 1, section
    // B.
    EXPECT_TRUE(seen);
}

TEST_F(StudentListScreenTest, TheColumnChoicePersistsPerUser)
{
    auto c = container();
    auto screen = open(*c);
    const auto labels = [](StudentListScreen &s) {
        QStringList out;
        for (const auto &column : s.gridModel()->columns()) {
            out << column.label;
        }
        return out;
    };
    // The saved choice is loaded asynchronously; changing columns before that would mix the test's
    // change with the load.
    ASSERT_TRUE(test::waitUntil([&] { return c->read(studentColumnPrefsProvider.notifier()).loaded(); }));
    EXPECT_TRUE(labels(*screen).contains("Gender"));
    // The model has one column more than its list of data columns, so the index equal to the
    // list's size is the Actions column.
    EXPECT_EQ(screen->gridModel()->headerData(int(screen->gridModel()->columns().size()), Qt::Horizontal), "Actions");
    // Beside the name, whatever the number of columns: reached without scrolling sideways.
    auto *grid = screen->findChild<presentation::DataList *>(QStringLiteral("studentGrid"));
    ASSERT_NE(grid, nullptr);
    // Compares the position on screen, not the model index: the column is last in the model but is
    // displayed second.
    EXPECT_EQ(grid->view()->horizontalHeader()->visualIndex(int(screen->gridModel()->columns().size())), 1);

    // The column manager is given only the container, not the screen. That the grid changes at
    // once, without a wait, shows that both work on the same provider state.
    StudentColumnManager manager(*c);
    QListWidget *list = manager.list();
    const auto items = list->findItems(QStringLiteral("Gender"), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    items.front()->setCheckState(Qt::Unchecked);
    list->findItems(QStringLiteral("Religion"), Qt::MatchExactly).front()->setCheckState(Qt::Checked);
    EXPECT_FALSE(labels(*screen).contains("Gender"));
    EXPECT_TRUE(labels(*screen).contains("Religion"));

    // The same user finds the choice again; another user starts from the defaults.
    screen.reset();
    // A new container has no state in memory, so the choice can only come back from the shared
    // preferences.
    auto again = container();
    auto reopened = open(*again);
    // The reopened grid may show the defaults until the preferences are read, so the hidden column
    // is waited for and not checked at once.
    ASSERT_TRUE(test::waitUntil([&] { return !labels(*reopened).contains("Gender"); }));
    EXPECT_TRUE(labels(*reopened).contains("Religion"));
    auto other = container(QStringLiteral("u2"));
    auto theirs = open(*other);
    // Waiting for the load matters here: the defaults could be on display before it, and the
    // checks below would then pass even if the choice of u1 leaked to u2.
    ASSERT_TRUE(test::waitUntil([&] { return other->read(studentColumnPrefsProvider.notifier()).loaded(); }));
    EXPECT_TRUE(labels(*theirs).contains("Gender"));
    EXPECT_FALSE(labels(*theirs).contains("Religion"));

    // With every column hidden the grid says how to get them back.
    for (const auto &column : StudentColumnRegistry::all()) {
        other->read(studentColumnPrefsProvider.notifier()).setVisible(column.key, false);
    }
    EXPECT_EQ(theirs->grid()->visiblePanel(), "empty");
}

TEST_F(StudentListScreenTest, BulkArchiveAsksFirst)
{
    auto c = container();
    auto screen = open(*c);
    auto *model = screen->gridModel();
    // The ids are copied, because the rows they come from are replaced when the list reloads after
    // archiving.
    const QString first = model->students()[0].id;
    const QString second = model->students()[1].id;
    // Ticking the check box in column 0 through the model changes the selection the same way as a
    // click on it.
    model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole);
    auto *count = screen->findChild<QLabel *>(QStringLiteral("studentBulkCount"));
    EXPECT_TRUE(screen->findChild<QWidget *>(QStringLiteral("studentBulkBar"))->isVisible());
    EXPECT_EQ(count->text(), "2 selected");

    // With a selection a click on a row toggles it instead of opening the student.
    screen->grid()->view()->clicked(screen->grid()->view()->model()->index(2, 1));
    EXPECT_EQ(c->read(selectedStudentsProvider).size(), 3);
    screen->grid()->view()->clicked(screen->grid()->view()->model()->index(2, 1));
    EXPECT_TRUE(went.isEmpty());

    // The answer has to be arranged before the action, since the action itself brings up the
    // dialog that is waiting for it.
    answerNextConfirmation(false);
    screen->bulkArchive();
    EXPECT_EQ(confirmationTitle, "Bulk Archive");
    EXPECT_EQ(c->read(selectedStudentsProvider).size(), 2);
    // The seeded documents have no archived field, so a missing one counts as not archived; after
    // the confirmed run the field must exist, which is why at() is used there.
    EXPECT_EQ(doc(QStringLiteral("students/") + first)->value("archived", false), false);

    answerNextConfirmation(true);
    screen->bulkArchive();
    // An emptied selection is the sign that the run has finished, so the documents are read only
    // after it.
    ASSERT_TRUE(test::waitUntil([&] { return c->read(selectedStudentsProvider).isEmpty(); }, 10000));
    EXPECT_EQ(doc(QStringLiteral("students/") + first)->at("archived"), true);
    EXPECT_EQ(doc(QStringLiteral("students/") + second)->at("archived"), true);
    // 118 students remain, so the first page fills up to 50 again. The row count alone would also
    // fit the old page, hence the check that both ids are gone.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto &rows = screen->gridModel()->students();
        return loaded(*screen, 50) && std::none_of(rows.begin(), rows.end(), [&](const Student &s) {
                   return s.id == first || s.id == second;
               });
    }, 10000));
    EXPECT_FALSE(screen->findChild<QWidget *>(QStringLiteral("studentBulkBar"))->isVisible());

    // Deleting is only tried with a refusal: the title shows that the question was asked, and the
    // kept selection that nothing went ahead.
    model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    answerNextConfirmation(false);
    screen->bulkDelete();
    EXPECT_EQ(confirmationTitle, "Bulk Delete");
    EXPECT_EQ(c->read(selectedStudentsProvider).size(), 1);
}

TEST_F(StudentListScreenTest, ANarrowWindowShowsCards)
{
    auto c = container();
    // At 700 pixels the screen leaves its wide layout: cards take the place of the grid, and the
    // column button goes, as cards have no columns to choose.
    auto screen = open(*c, {700, 800});
    EXPECT_FALSE(screen->isWide());
    auto *cards = screen->findChild<QListView *>(QStringLiteral("studentCards"));
    ASSERT_TRUE(cards->isVisible());
    EXPECT_EQ(cards->model()->rowCount(), 50);
    EXPECT_TRUE(cards->model()->index(0, 0).data().toString().contains("Adm: ADM-"));
    EXPECT_FALSE(screen->findChild<QPushButton *>(QStringLiteral("studentChooseColumns"))->isVisible());
}

// The cards show a student's photo, as the grid's photo column does; a student without one keeps the
// person placeholder.
TEST_F(StudentListScreenTest, TheNarrowCardsShowTheStudentsPhoto)
{
    std::vector<providers::Override> extra;
    extra.push_back(studentPhotoLoaderProvider.overrideWithValue(std::make_shared<StudentPhotoLoader>(nullptr)));
    auto c = container(QStringLiteral("u1"), std::move(extra));
    auto screen = open(*c, {700, 800});
    auto *cards = screen->findChild<QListView *>(QStringLiteral("studentCards"));
    ASSERT_TRUE(cards->isVisible());
    // A page of an unsorted list holds the rows in the store's order, which follows the download: narrowed to
    // ten students, the one with the photo is among them whatever that order.
    StudentQueryParams narrowed = c->read(studentQueryParamsProvider);
    // Matches the last names Kumar000 to Kumar009, which include the student with the photo.
    narrowed.searchQuery = QStringLiteral("Kumar00");
    narrowed.offset = 0;
    c->read(studentQueryParamsProvider.notifier()).setQuery(narrowed);
    int withPhoto = -1;
    int withoutPhoto = -1;
    // The page may still be on its way on a busy machine.
    ASSERT_TRUE(test::waitUntil([&] {
        // Both rows are searched afresh on each poll, since a row number found in an earlier state
        // of the list may belong to someone else by now.
        withPhoto = -1;
        withoutPhoto = -1;
        // More than ten rows means that the earlier page of 50 is still shown.
        if (cards->model()->rowCount() > 10) {
            return false;
        }
        for (int row = 0; row < cards->model()->rowCount(); ++row) {
            // The card and the grid model share their row numbers. If st003 is in row 3 of ten,
            // withPhoto becomes 3 and withoutPhoto ends as 9, the last of the other rows.
            const Student *student = screen->gridModel()->studentAt(row);
            (student && student->id == QLatin1String("st003") ? withPhoto : withoutPhoto) = row;
        }
        return withPhoto >= 0 && withoutPhoto >= 0;
    }, 10000));
    // Reads the middle pixel, away from the edges, where an avatar's shape could show. An empty
    // image gives an invalid colour with red 0, which does not pass for the photo.
    const auto centre = [cards](int row) {
        const QIcon icon = qvariant_cast<QIcon>(cards->model()->index(row, 0).data(Qt::DecorationRole));
        const QImage image = icon.pixmap(StudentListScreen::kCardAvatarSize).toImage();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    };
    // The picture is filled with red 220 and green 20; the limits of 180 and 60 leave room for
    // small shifts from scaling. The wait allows for a photo that arrives after its card.
    ASSERT_TRUE(test::waitUntil([&] { return centre(withPhoto).red() > 180 && centre(withPhoto).green() < 60; }, 10000))
        << centre(withPhoto).name().toStdString();
    // The other card is checked only after the photo has shown up, so a loader that gives its
    // picture to every card would be noticed.
    EXPECT_FALSE(centre(withoutPhoto).red() > 180 && centre(withoutPhoto).green() < 60);
}

// Renders the screen to PNG files for a look by eye, in the light and the dark theme. Runs only when
// VELTRA_GALLERY_DIR names a folder:
//     VELTRA_GALLERY_DIR=/tmp/gallery xvfb-run -a build/dev/bin/veltra_students_tests --gtest_filter='*Gallery*'
TEST_F(StudentListScreenTest, Gallery)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        // Skipping also leaves the test body here, so an ordinary run creates no folder and
        // renders nothing.
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    QDir().mkpath(dir);
    auto c = container();
    // Kept in a local for the whole test, so that it is still alive while the pictures are taken.
    theme::ThemeBinding binding(*c);
    test::inBothModes(c->read(theme::appearanceControllerProvider.notifier()), dir, QStringLiteral("students_"), 500,
                      [&](const test::ModeSaver &save) {
        // Each call opens its own screen, so a picture does not depend on what an earlier call
        // left open or resized.
        auto screen = open(*c, {1280, 800});
        auto *model = screen->gridModel();
        // Two ticked rows bring up the bulk bar for the first picture; the selection is cleared
        // before the next one.
        model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        model->setData(model->index(3, 0), Qt::Checked, Qt::CheckStateRole);
        save(screen.get(), QStringLiteral("list"));
        c->read(selectedStudentsProvider.notifier()).clear();
        button(*screen, "studentFiltersButton")->click();
        save(screen.get(), QStringLiteral("filters"));
        // The filter button is clicked a second time before the column manager is pictured, to
        // undo the first click.
        button(*screen, "studentFiltersButton")->click();
        // The manager is a child of the screen but also a local declared after it, so it is
        // destroyed first and leaves the parent's list of children. The other order would make the
        // parent delete an object on the stack.
        StudentColumnManager manager(*c, screen.get());
        manager.show();
        save(&manager, QStringLiteral("columns"));
        manager.close();
        screen->resize(700, 800);
        save(screen.get(), QStringLiteral("narrow"));
    });
}

} // namespace
} // namespace veltra::students
