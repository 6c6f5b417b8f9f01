/*
 * Drives the class card strip and the class, section and student levels of the class view over
 * stored test students. Clicks on the strip change the shared list query, which the tests read
 * back from the container; the view loads its levels by itself and is watched through its state
 * and its table. Loading is asynchronous, so most steps wait for a visible result before the next
 * one. Exact CSV text, printing and archiving are checked on the same screens.
 */
#include "students_screens_support.h"

#include "core/theme/app_theme.h"

#include "core/desktop/import/entity_custom_field_service.h"
#include "features/students/presentation/student_class_view.h"
#include "features/students/presentation/student_column_registry.h"
#include "veltra/platform/printing.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLayout>
#include <QPushButton>

namespace veltra::students {
namespace {

class StudentClassViewTest : public test::StudentScreensTest
{
protected:
    // Fifty students in class 6 A (one with a bus route), three in 6 B, two in class 5 without a section.
    void putSchool()
    {
        // The ids are padded to two digits, so i = 7 gives a07, Kid07, admission number 1007 and
        // "Male". Class, section and last name are not given here and come from the defaults of
        // putStudentDoc.
        for (int i = 0; i < 50; ++i) {
            Json fields {{"firstName", QStringLiteral("Kid%1").arg(i, 2, 10, QLatin1Char('0')).toStdString()},
                         {"admissionNumber", std::to_string(1000 + i)},
                         {"gender", i % 2 ? "Male" : "Female"}};
            if (i == 7) {
                // The route stands only in the custom fields of a07, so a search that finds it
                // must have looked there.
                fields["customFields"] = Json {{"bus_route", "Route Zeta"}};
            }
            putStudentDoc(QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0')), fields);
        }
        for (int i = 0; i < 3; ++i) {
            // Numbers from 2000 on do not overlap the 1000 to 1049 of section A, which lets the
            // print test tell the two sections apart.
            putStudentDoc(QStringLiteral("b%1").arg(i), Json {{"sectionId", "sec_6b"}, {"admissionNumber", std::to_string(2000 + i)}});
        }
        for (int i = 0; i < 2; ++i) {
            // The class is stored by its name and not by its id cls_5, and the section is empty
            // text.
            putStudentDoc(QStringLiteral("c%1").arg(i), Json {{"classId", "Class 5"}, {"sectionId", ""}});
        }
    }
    // Returns once the first level shows data. The check is an EXPECT because gtest's ASSERT
    // cannot be used in a function that returns a value, so after a timeout the view is still
    // handed back. The view takes the container by reference: callers declare the container first
    // so that it is destroyed last.
    std::unique_ptr<StudentClassView> openView(providers::ProviderContainer &c)
    {
        auto view = std::make_unique<StudentClassView>(c, StudentNavigation {[this](const QString &l) { went << l; }, {}, {}});
        view->resize(1200, 800);
        view->show();
        EXPECT_TRUE(test::waitUntil([&] { return view->levelState() == QStringLiteral("data"); }, 10000));
        return view;
    }
    // Anything but loading counts as settled, an empty or failed level too, so callers go on to
    // check what they expect to see.
    static bool settled(StudentClassView &view) { return view.levelState() != QStringLiteral("loading"); }
};

TEST_F(StudentClassViewTest, StripNarrowsTheListQuery)
{
    putSchool();
    // The program's style sheet gives every push button a minimum of one line; the cards hold four.
    theme::AppTheme::apply(theme::AppTheme::lightTheme());
    auto c = container();
    StudentClassDashboardStrip strip(*c);
    strip.show();
    ASSERT_TRUE(test::waitUntil([&] { return strip.cardLabels().size() == 4; }, 10000)) << strip.cardLabels().join(",").toStdString();
    EXPECT_EQ(strip.cardLabels(), (QStringList {"All", "Class 5", "Class 6", "Class 7"}));
    EXPECT_EQ(strip.selectedCard(), "All");
    EXPECT_TRUE(strip.chipLabels().isEmpty());
    // Narrower than its cards (a scroll bar below them), every card still shows all its lines.
    strip.resize(380, strip.height());
    // Lets the pending layout work run; the sizes measured below would otherwise be those from
    // before the resize.
    QCoreApplication::processEvents();
    const auto cards = strip.findChildren<QPushButton *>(QStringLiteral("studentStripCard"));
    ASSERT_EQ(cards.size(), 4);
    for (QPushButton *card : cards) {
        // The card sits in the scrolled content widget, whose parent is the scroll area's
        // viewport.
        auto *viewport = card->parentWidget()->parentWidget();
        EXPECT_GE(card->height(), card->layout()->sizeHint().height()) << card->accessibleName().toStdString();
        // No line is cut at the card's right edge, and no card is squeezed below its width.
        EXPECT_GE(card->width(), std::max(150, card->layout()->sizeHint().width())) << card->accessibleName().toStdString();
        // The card's bottom edge in viewport coordinates: if it lay below the viewport's height,
        // the scroll bar would hide part of the card.
        EXPECT_LE(card->mapTo(viewport, QPoint(0, card->height())).y(), viewport->height())
            << card->accessibleName().toStdString();
    }

    StudentQueryParams start;
    // A later page and a gender filter are set first, to show that choosing a class goes back to
    // offset 0 but keeps the other filters. Offset 100 would lie beyond the 53 students of class
    // 6.
    start.offset = 100;
    start.gender = QStringLiteral("Male");
    c->read(studentQueryParamsProvider.notifier()).setQuery(start);
    strip.clickCard(QStringLiteral("Class 6"));
    const StudentQueryParams narrowed = c->read(studentQueryParamsProvider);
    EXPECT_EQ(narrowed.classId, "cls_6");
    EXPECT_EQ(narrowed.sectionId, QString()); // the empty text, not absent
    EXPECT_EQ(narrowed.offset, 0);
    EXPECT_EQ(narrowed.gender, "Male");
    // The query changes at once, while the strip's own display follows later and has to be waited
    // for.
    ASSERT_TRUE(test::waitUntil([&] { return strip.selectedCard() == QStringLiteral("Class 6"); }));
    EXPECT_EQ(strip.chipLabels(), (QStringList {"All sections", "A", "B"}));
    EXPECT_EQ(strip.selectedChip(), "All sections");
    strip.clickChip(QStringLiteral("B"));
    EXPECT_EQ(c->read(studentQueryParamsProvider).sectionId, "sec_6b");
    ASSERT_TRUE(test::waitUntil([&] { return strip.selectedChip() == QStringLiteral("B"); }));
    // Going back to "All" must clear the section as well; sec_6b would otherwise keep narrowing
    // the list with no class chosen.
    strip.clickCard(QStringLiteral("All"));
    EXPECT_EQ(c->read(studentQueryParamsProvider).classId, QString());
    EXPECT_EQ(c->read(studentQueryParamsProvider).sectionId, QString());
}

TEST_F(StudentClassViewTest, DrillsDownSearchesPagesAndGoesBack)
{
    putSchool();
    auto c = container();
    auto view = openView(*c);
    EXPECT_EQ(view->level(), 1);
    EXPECT_TRUE(view->classCards().contains("Class 6"));

    view->openClass(QStringLiteral("cls_6"), QStringLiteral("Class 6"));
    // Both conditions are needed, because a level that has settled may still be the one before.
    ASSERT_TRUE(test::waitUntil([&] { return settled(*view) && view->level() == 2; }));
    EXPECT_EQ(view->header(), "Class 6");
    EXPECT_EQ(view->sectionCards(), (QStringList {"A", "B"}));
    // A class that students name by its name reaches them too.
    view->back();
    view->openClass(QStringLiteral("cls_5"), QStringLiteral("Class 5"));
    ASSERT_TRUE(test::waitUntil([&] { return view->sectionCards().contains("Unassigned"); }));

    view->back();
    view->openClass(QStringLiteral("cls_6"), QStringLiteral("Class 6"));
    ASSERT_TRUE(test::waitUntil([&] { return view->sectionCards().size() == 2; }));
    view->openSection(QStringLiteral("sec_6a"), QStringLiteral("A"));
    ASSERT_TRUE(test::waitUntil([&] { return view->tableModel()->rowCount() == 50; }, 10000));
    EXPECT_EQ(view->header(), "Class 6 · A");
    // Exactly fifty: "Next" is offered and leads to an empty page.
    ASSERT_TRUE(view->nextButton()->isEnabled());
    view->nextButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return view->levelState() == QStringLiteral("empty"); }));
    EXPECT_EQ(view->levelMessage(), "No students in this section.");
    // Pages count from 0, so this is the second one.
    EXPECT_EQ(view->page(), 1);
    view->previousButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return view->tableModel()->rowCount() == 50; }));

    // A custom field value finds its student; the export of that search leaves it out.
    view->toggle(QStringLiteral("a03"));
    view->setSearch(QStringLiteral("zeta"));
    // No wait here: the search narrows the rows already loaded within the call, ignoring letter
    // case.
    ASSERT_EQ(view->tableModel()->rowCount(), 1);
    EXPECT_EQ(view->tableModel()->studentAt(0)->id, "a07");
    EXPECT_FALSE(view->nextButton()->isEnabled());
    const QString columns = QString::number(view->exportColumns().size());
    EXPECT_EQ(view->exportCsv(), "Exported 0 students (" + columns + " columns incl. custom fields) to clipboard as CSV.");
    view->setSearch(QStringLiteral("kid07"));
    EXPECT_EQ(view->exportCsv(), "Exported 1 student (" + columns + " columns incl. custom fields) to clipboard as CSV.");
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("Kid07 Rao")));

    // Leaving the section drops both selection and search, so neither can act unseen on the
    // section opened next.
    view->back();
    EXPECT_EQ(view->level(), 2);
    EXPECT_TRUE(view->selection().isEmpty());
    EXPECT_TRUE(view->searchText().isEmpty());
    EXPECT_TRUE(view->searchField()->text().isEmpty());
    view->back();
    EXPECT_EQ(view->level(), 1);
}

TEST_F(StudentClassViewTest, ExportTextIsExactCsv)
{
    Student s;
    s.id = QStringLiteral("x1");
    // Comma, quote and line break each force a field into quotes. The full name joins both parts
    // with a space, so one cell holds all three.
    s.firstName = QStringLiteral("Ana, \"Ani\"");
    s.lastName = QStringLiteral("Line\nTwo");
    s.admissionNumber = QStringLiteral("55");
    // The custom value is not part of Student. The export fetches it from the extras store by
    // student id and field key, so the key here has to equal the one in the definition below.
    desktop::EntityExtrasStore::instance().put(QStringLiteral("student"), QStringLiteral("x1"), {{QStringLiteral("cf_note"), Json("a\"b")}});
    desktop::EntityCustomFieldDef note;
    note.fieldKey = QStringLiteral("cf_note");
    note.label = QStringLiteral("Note, extra");
    // Must come before byKey(), whose result would otherwise have no "cf_note" to look up.
    StudentColumnRegistry::mergeCustomFieldDefs({note});
    const auto catalogue = StudentColumnRegistry::byKey();
    const std::vector<StudentColumnDef> columns {catalogue.at(QStringLiteral("admissionNumber")),
                                                 catalogue.at(QStringLiteral("fullName")),
                                                 catalogue.at(QStringLiteral("cf_note"))};
    // Quotes inside a field are doubled, so a"b becomes "a""b". A line break stays as it is inside
    // the quotes, fields such as 55 are left bare, and the last row ends in a line break too.
    EXPECT_EQ(StudentClassView::csvText({s}, columns),
              QStringLiteral("Admission No,Student Name,\"Note, extra\"\n55,\"Ana, \"\"Ani\"\" Line\nTwo\",\"a\"\"b\"\n"));

    // With no visible column every catalogue column is exported, custom ones included.
    auto c = container();
    auto &prefs = c->read(studentColumnPrefsProvider.notifier());
    // values() makes a list of its own, so hiding a column does not disturb the loop.
    for (const QString &key : c->read(studentColumnPrefsProvider).visible.values()) {
        prefs.setVisible(key, false);
    }
    ASSERT_TRUE(c->read(studentColumnPrefsProvider).visibleColumns().empty());
    StudentClassView view(*c, {});
    const auto all = view.exportColumns();
    EXPECT_EQ(all.size(), StudentColumnRegistry::all().size());
    EXPECT_EQ(all.back().key, StudentColumnRegistry::all().back().key);
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto &col) { return col.key == QStringLiteral("cf_note"); }));
}

TEST_F(StudentClassViewTest, PrintsThePageAndArchivesTheSelection)
{
    putSchool();
    auto printing = std::make_shared<platform::RecordingPrinting>();
    // The recorder stands in for the printer. The cast gives the provider the interface type it
    // holds, while the test keeps the concrete pointer to read the jobs.
    auto c = container(QStringLiteral("s1"), {studentPrintingProvider.overrideWithValue(std::static_pointer_cast<platform::Printing>(printing))});
    auto view = openView(*c);
    view->openClass(QStringLiteral("cls_6"), QStringLiteral("Class 6"));
    // Opened without waiting for the class level to load; the wait for three rows covers both
    // steps.
    view->openSection(QStringLiteral("sec_6b"), QStringLiteral("B"));
    ASSERT_TRUE(test::waitUntil([&] { return view->tableModel()->rowCount() == 3; }, 10000));
    view->findChild<QPushButton *>(QStringLiteral("studentSectionPrint"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return printing->printed().size() == 1; }));
    EXPECT_EQ(printing->printed().front(), "Class 6 · B");
    const auto document = view->printDocument();
    for (const char *admission : {"2000", "2001", "2002"}) {
        EXPECT_TRUE(document.html.contains(QString::fromLatin1(admission))) << admission;
    }
    EXPECT_TRUE(document.html.contains(QStringLiteral("Admission No")));
    // Kid00 belongs to section A, so the document covers only the section that is open.
    EXPECT_FALSE(document.html.contains(QStringLiteral("Kid00")));

    view->toggle(QStringLiteral("b1"));
    // The answer has to be set before the call that asks. When declined, the selection stays as it
    // was, so the same student can be archived on the second try.
    answerNextConfirmation(false);
    view->bulkArchive();
    EXPECT_EQ(view->selection().size(), 1);
    answerNextConfirmation(true);
    view->bulkArchive();
    ASSERT_TRUE(test::waitUntil([&] { return view->tableModel()->rowCount() == 2; }, 10000));
    EXPECT_TRUE(view->selection().isEmpty());
    EXPECT_EQ(doc(QStringLiteral("students/b1"))->at("archived"), true);
}

} // namespace
} // namespace veltra::students
