/*
 * Drives the table widgets of the presentation layer as a user would and checks what they show.
 * Rows go from a source model through sorting, filtering and paging into the view, so a position
 * in the view and a row of the source are different numbers, and the tests check the way back as
 * well. Which panel is visible depends on the state set last and on whether any rows are left to
 * show. The ActionList tests add row actions and a selection held by id on top of such a table.
 */
#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_table_model.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace veltra::presentation;

namespace {

// Builds `count` rows of name, amount and class. The amounts are scattered but predictable: 7919
// shares no factor with 1000, so any 1000 rows in a run hold each amount from 0 to 999 once. Rows
// 0, 1 and 2 get 0, 919 and 838. The five-digit padding keeps names in the same order as text and
// as numbers, and lets a filter pick out an exact block of rows.
QList<QVariantList> dataListRows(int count)
{
    QList<QVariantList> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Numbers that sort differently as text ("10" < "9") and as values.
        rows.append({QStringLiteral("Student %1").arg(i, 5, 10, QLatin1Char('0')), (i * 7919) % 1000,
                     i % 2 ? QStringLiteral("5-A") : QStringLiteral("6-B")});
    }
    return rows;
}

// A shown list over a model with three columns. The model is declared first, so it is destroyed
// last and the list never outlives the rows it reads. No state is set here: each test calls
// setReady() or another state itself.
struct DataListFixture
{
    // The formatter changes only the displayed text: 9 reads as "₹9", while sorting still has the
    // number 9 to compare.
    KitTableModel model {{{QStringLiteral("Name")},
                          {QStringLiteral("Due"), Qt::AlignRight | Qt::AlignVCenter,
                           [](const QVariant &v) { return QStringLiteral("₹%1").arg(v.toInt()); }},
                          {QStringLiteral("Class")}}};
    DataList list;

    DataListFixture()
    {
        list.setModel(&model);
        list.resize(900, 600);
        list.show();
    }
    // Reads the text through the view's own model, so `viewRow` counts after sorting, filtering
    // and paging, and is not a row of `model`.
    QString cell(int viewRow, int column) const
    {
        return list.view()->model()->index(viewRow, column).data().toString();
    }
};

// Rows that arrive in pieces of 100 as the table asks for more.
class LazyModel : public QAbstractTableModel
{
public:
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_loaded; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("Row %1").arg(index.row())) : QVariant();
    }
    // Offers more until 1000 rows are loaded, which takes ten fetches of 100.
    bool canFetchMore(const QModelIndex &parent) const override { return !parent.isValid() && m_loaded < 1000; }
    void fetchMore(const QModelIndex &parent) override
    {
        if (parent.isValid()) {
            return;
        }
        ++fetches;
        // The last row of the range is inclusive: the first fetch announces rows 0 to 99, the
        // second 100 to 199. The count has to change between the begin and end calls, or the
        // attached views would disagree with rowCount().
        beginInsertRows({}, m_loaded, m_loaded + 99);
        m_loaded += 100;
        endInsertRows();
    }
    int fetches = 0;

private:
    int m_loaded = 0;
};

} // namespace

TEST(DataListTest, StatesShowTheirPanels)
{
    DataListFixture f;
    f.list.setEmptyState(icons::kSchool, QStringLiteral("No students yet"), QStringLiteral("Add one."));
    f.list.setLoading();
    EXPECT_EQ(f.list.visiblePanel(), QStringLiteral("loading"));
    // Ready with no rows selects the empty panel instead of a bare table.
    f.list.setReady();
    EXPECT_EQ(f.list.visiblePanel(), QStringLiteral("empty"));
    EXPECT_EQ(f.list.emptyState()->title(), QStringLiteral("No students yet"));

    // The raw failure text is turned into a readable title, and the panel's retry button only
    // emits a signal; loading again is left to the listener.
    f.list.setError(QStringLiteral("Failed host lookup: cloud"));
    EXPECT_EQ(f.list.visiblePanel(), QStringLiteral("error"));
    EXPECT_EQ(f.list.errorPanel()->panel()->title(), QStringLiteral("Network error"));
    QSignalSpy retry(&f.list, &DataList::retryRequested);
    QTest::mouseClick(f.list.errorPanel()->retryButton(), Qt::LeftButton);
    EXPECT_EQ(retry.count(), 1);

    f.model.setRows(dataListRows(3));
    f.list.setReady();
    EXPECT_EQ(f.list.visiblePanel(), QStringLiteral("table"));
    // Rows going away while ready bring the empty panel back.
    f.model.setRows({});
    EXPECT_EQ(f.list.visiblePanel(), QStringLiteral("empty"));
}

TEST(DataListTest, SortsByRawValuesAndMapsSelectionToSourceRows)
{
    DataListFixture f;
    f.model.setRows({{QStringLiteral("Asha"), 9, QStringLiteral("5-A")},
                     {QStringLiteral("Bala"), 10, QStringLiteral("5-A")},
                     {QStringLiteral("chitra"), 100, QStringLiteral("6-B")}});
    f.list.setReady();
    f.list.sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(f.cell(0, 1), QStringLiteral("₹9"));
    EXPECT_EQ(f.cell(2, 1), QStringLiteral("₹100"));
    f.list.sortByColumn(1, Qt::DescendingOrder);
    EXPECT_EQ(f.cell(0, 0), QStringLiteral("chitra"));
    // Text sorts without regard to case.
    f.list.sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(f.cell(0, 0), QStringLiteral("chitra"));
    f.list.sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(f.cell(0, 0), QStringLiteral("Asha"));

    // With the amounts 9, 10 and 100 in descending order, the first view row is source row 2. Both
    // the selection and the activation signal must report 2, not 0.
    f.list.sortByColumn(1, Qt::DescendingOrder);
    QSignalSpy activated(&f.list, &DataList::rowActivated);
    f.list.view()->selectRow(0);
    EXPECT_EQ(f.list.selectedSourceRows(), QList<int>({2}));
    f.list.view()->setFocus();
    QTest::keyClick(f.list.view(), Qt::Key_Return);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toInt(), 2);
}

// 10000 rows at 50 a page make 200 pages, numbered from 0 to 199. The view's model holds just the
// current page, so its row count is 50 and not 10000.
TEST(DataListTest, PagesTenThousandRowsQuickly)
{
    DataListFixture f;
    f.model.setRows(dataListRows(10000));
    f.list.setPageSize(50);
    f.list.setReady();
    f.list.sortByColumn(1, Qt::AscendingOrder);
    QCoreApplication::processEvents();
    // How long loading, sorting and showing them takes is student_screens_bench's to measure.
    EXPECT_EQ(f.list.pageCount(), 200);
    EXPECT_EQ(f.list.view()->model()->rowCount(), 50);
    // Fixed heights spare the view from measuring the contents of its rows.
    EXPECT_EQ(f.list.view()->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);

    auto *next = f.list.findChild<QPushButton *>(QStringLiteral("dataListNext"));
    auto *prev = f.list.findChild<QPushButton *>(QStringLiteral("dataListPrev"));
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(prev->isEnabled());
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(f.list.page(), 1);
    // Sorted by due amount across pages: page 2 continues where page 1 ended.
    const int lastOfPage2 = f.list.view()->model()->index(49, 1).data(kSortRole).toInt();
    f.list.setPage(199);
    EXPECT_EQ(f.list.view()->model()->rowCount(), 50);
    // Each amount occurs ten times in the 10000 rows, so a page spans five amounts: the second
    // page ends at 9 and the last one starts at 995. Sorting within single pages would break this
    // order.
    EXPECT_GE(f.list.view()->model()->index(0, 1).data(kSortRole).toInt(), lastOfPage2);
    EXPECT_FALSE(next->isEnabled());

    // A filter shrinks the pages and keeps the page within range.
    f.list.setFilterText(QStringLiteral("Student 0000"));
    // The prefix matches "Student 00000" to "Student 00009", ten rows. They fill one page, so the
    // current page has to fall back from 199 to 0.
    EXPECT_EQ(f.list.filteredRowCount(), 10);
    EXPECT_EQ(f.list.pageCount(), 1);
    EXPECT_EQ(f.list.page(), 0);
    EXPECT_EQ(f.list.view()->model()->rowCount(), 10);
    f.list.setFilterText(QStringLiteral("nobody"));
    EXPECT_EQ(f.list.visiblePanel(), QStringLiteral("empty"));
}

TEST(DataListTest, ColumnChoiceKeepsOneColumn)
{
    DataListFixture f;
    f.model.setRows(dataListRows(5));
    f.list.setReady();
    // Checked on the list and on the view's own hidden flag, so that the two can't drift apart.
    f.list.setColumnVisible(2, false);
    EXPECT_FALSE(f.list.isColumnVisible(2));
    EXPECT_TRUE(f.list.view()->isColumnHidden(2));
    f.list.setColumnVisible(2, true);
    EXPECT_TRUE(f.list.isColumnVisible(2));
}

TEST(DataListTest, FetchesMoreAsTheUserScrolls)
{
    LazyModel model;
    DataList list;
    list.setModel(&model);
    list.resize(600, 400);
    list.show();
    list.setReady();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    ASSERT_TRUE(veltra::test::waitUntil([&] { return model.rowCount() >= 100; }));
    // More than one piece may have been loaded to fill the view, so the test compares with the
    // count so far instead of assuming a single fetch.
    const int before = model.fetches;
    list.view()->scrollToBottom();
    list.view()->verticalScrollBar()->setValue(list.view()->verticalScrollBar()->maximum());
    ASSERT_TRUE(veltra::test::waitUntil([&] { return model.fetches > before; }));
    EXPECT_EQ(list.visiblePanel(), QStringLiteral("table"));
}

TEST(ActionListTest, ActionsFollowTheSelectedRowAndItsState)
{
    ActionList list({{QStringLiteral("Title")}, {QStringLiteral("Status")}});
    list.resize(600, 400);
    list.show();
    // The callbacks log the action and the id of its row, so one comparison at the end proves
    // which actions ran, on which row and in which order.
    QStringList ran;
    // "Verify" applies to unverified rows only; "Delete" is denied to this user for every row.
    auto *verify = list.addRowAction(QStringLiteral("Verify"), QStringLiteral("verify"),
                                     [&](int row) { return list.model()->row(row).at(1) == QStringLiteral("Unverified"); },
                                     [&](int row) { ran << QStringLiteral("verify ") + list.idAt(row); });
    // The empty condition sets no limit by row; the reason given last is what keeps the button
    // disabled, and it becomes the tooltip.
    auto *remove = list.addRowAction(QStringLiteral("Delete"), QStringLiteral("delete"), {},
                                     [&](int row) { ran << QStringLiteral("delete ") + list.idAt(row); },
                                     QStringLiteral("Needs the hrManage permission"));
    EXPECT_EQ(list.visiblePanel(), QStringLiteral("loading"));
    EXPECT_FALSE(verify->isEnabled());

    // The ids run parallel to the rows: "d1" belongs to the first row and "d2" to the second.
    list.setRows({{QStringLiteral("Offer"), QStringLiteral("Unverified")},
                  {QStringLiteral("Relieving"), QStringLiteral("Verified")}},
                 {QStringLiteral("d1"), QStringLiteral("d2")});
    EXPECT_EQ(list.visiblePanel(), QStringLiteral("rows"));
    EXPECT_FALSE(verify->isEnabled()) << "nothing selected";
    ASSERT_TRUE(list.selectId(QStringLiteral("d2")));
    EXPECT_FALSE(verify->isEnabled());
    ASSERT_TRUE(list.selectId(QStringLiteral("d1")));
    EXPECT_TRUE(verify->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Needs the hrManage permission"));
    verify->click();
    // Clicking a disabled button does nothing, so no "delete d1" may appear in the log. The two
    // "verify d1" entries come from the click above and the Enter key below.
    remove->click();
    // Enter runs the first action that applies.
    list.list()->view()->setFocus();
    QTest::keyClick(list.list()->view(), Qt::Key_Return);
    EXPECT_EQ(ran, (QStringList {QStringLiteral("verify d1"), QStringLiteral("verify d1")}));

    // New rows keep the selection on the same id, wherever it moved.
    list.setRows({{QStringLiteral("Appointment"), QStringLiteral("Unverified")},
                  {QStringLiteral("Offer"), QStringLiteral("Verified")}},
                 {QStringLiteral("d3"), QStringLiteral("d1")});
    // "d1" moved from row 0 to row 1 and is now verified, so the selection follows it while the
    // action's condition is evaluated afresh and turns the button off.
    EXPECT_EQ(list.currentRow(), 1);
    EXPECT_FALSE(verify->isEnabled());

    list.setError(QStringLiteral("permission-denied"));
    EXPECT_EQ(list.visiblePanel(), QStringLiteral("error"));
    EXPECT_EQ(list.errorText(), QStringLiteral("permission-denied"));
    EXPECT_FALSE(verify->isEnabled());
    QSignalSpy retry(&list, &ActionList::retryRequested);
    list.list()->errorPanel()->findChild<QPushButton *>()->click();
    EXPECT_EQ(retry.count(), 1);
    // Setting rows also leaves the error state, with no separate ready call.
    list.setRows({}, {});
    EXPECT_EQ(list.visiblePanel(), QStringLiteral("empty"));
}

TEST(ActionListTest, MultiSelectionByIds)
{
    ActionList list({{QStringLiteral("Lead")}});
    list.setMultiSelection(true);
    list.show();
    QSignalSpy edited(&list, &ActionList::selectionEdited);
    list.setRows({{QStringLiteral("a")}, {QStringLiteral("b")}, {QStringLiteral("c")}},
                 {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    list.setSelectedIds({QStringLiteral("3"), QStringLiteral("1")});
    QStringList selected = list.selectedIds();
    // Sorted first, because the test does not depend on the order in which the ids are returned.
    selected.sort();
    EXPECT_EQ(selected, (QStringList {QStringLiteral("1"), QStringLiteral("3")}));
    EXPECT_EQ(edited.count(), 0) << "selection set by the program is not the user's edit";
    // Selecting through the view stands in for the user's click. One change may emit the signal
    // more than once, hence "at least one".
    list.list()->view()->selectRow(1);
    EXPECT_GE(edited.count(), 1);
}
