#pragma once

// The list of every screen: one table over a model, with sorting, paging or lazy fetching, column choice,
// selection, and the loading, empty and error states.
//
//     auto *list = new DataList(parent);
//     list->setModel(model);                          // any QAbstractTableModel (KitTableModel for rows in memory)
//     list->setEmptyState(icons::kSchool, "No students yet", "Students you admit appear here.");
//     list->setPageSize(50);                          // pager under the table; 0 = one scrolling list
//     list->setLoading();                             // spinner until the data is there
//     list->setReady();                               // table, or the empty panel when there are no rows
//     list->setError(failure.message);                // error panel with "Retry"
//     connect(list, &DataList::retryRequested, this, &Screen::reload);
//     connect(list, &DataList::rowActivated, this, [](int sourceRow) { ... });   // double click or Enter
//     list->setFilterText(text);                      // client-side filter over every column
//
// Rows have one fixed height and no widgets, so 10,000 rows scroll smoothly. Fetch data off the UI thread
// (a coroutine of the repository) and hand the model its rows when they arrive.

#include "core/presentation/kit_icons.h"

#include <QWidget>

class QAbstractItemModel;
class QLabel;
class QModelIndex;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace veltra::presentation {

class ErpAsyncError;
class ErpEmptyState;
class PageProxyModel;
class KitSortProxyModel;

class DataList : public QWidget
{
    Q_OBJECT
public:
    enum class State { loading, ready, error };

    explicit DataList(QWidget *parent = nullptr);
    ~DataList() override;

    // The model stays the caller's.
    void setModel(QAbstractItemModel *model);
    QAbstractItemModel *sourceModel() const;
    QTableView *view() const { return m_view; }

    void setLoading();
    void setReady();
    void setError(const QString &error);
    State state() const { return m_state; }
    // Which panel shows: "loading", "table", "empty" or "error".
    QString visiblePanel() const;

    void setEmptyState(IconGlyph icon, const QString &title, const QString &message);
    ErpEmptyState *emptyState() const { return m_empty; }
    ErpAsyncError *errorPanel() const { return m_error; }

    // 0 shows every row in one scrolling table (lazy fetching still works); otherwise pages of that size.
    void setPageSize(int rows);
    int pageSize() const;
    int page() const;
    int pageCount() const;
    void setPage(int page);

    void sortByColumn(int column, Qt::SortOrder order);
    void setFilterText(const QString &text);
    // Rows after filtering (all pages).
    int filteredRowCount() const;

    void setColumnVisible(int column, bool visible);
    bool isColumnVisible(int column) const;
    void setColumnWidth(int column, int width);

    // Selected rows as rows of the source model, in view order.
    QList<int> selectedSourceRows() const;
    // The source row shown at a row of the view (current page), or -1.
    int sourceRowAt(int viewRow) const;
    // Selects the row showing `sourceRow` when the current page shows it (a list read again keeps the row the
    // office chose); false otherwise.
    bool selectSourceRow(int sourceRow);
    void setMultiSelection(bool multi);

signals:
    void retryRequested();
    void rowActivated(int sourceRow);
    void selectionChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refreshPanels();
    void refreshPager();
    void showColumnMenu(const QPoint &globalPos);

    State m_state = State::ready;
    QAbstractItemModel *m_source = nullptr;
    KitSortProxyModel *m_sort;
    PageProxyModel *m_page;
    QStackedWidget *m_stack;
    QTableView *m_view;
    QWidget *m_loadingPanel;
    ErpEmptyState *m_empty;
    ErpAsyncError *m_error;
    QWidget *m_pager;
    QLabel *m_pageLabel;
    QLabel *m_rangeLabel;
    QPushButton *m_first;
    QPushButton *m_prev;
    QPushButton *m_next;
    QPushButton *m_last;
    QPushButton *m_columns;
};

} // namespace veltra::presentation
