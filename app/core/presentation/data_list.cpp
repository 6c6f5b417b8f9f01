/*
 * Shows a table model as a sortable, filterable list split into pages, with panels that take the
 * table's place while loading, on error and when there are no rows. Data passes from the caller's
 * model through KitSortProxyModel, which orders and filters it, then through PageProxyModel, which
 * cuts out the current page, to the table view. Row and layout changes travel the same way and end
 * as a reset of the page model, which refreshes the panels and the pager. Callers speak in rows of
 * their own model, so view rows are mapped back through both proxies.
 */
#include "core/presentation/data_list.h"

#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/kit_table_model.h"
#include "core/theme/app_theme.h"
#include "core/presentation/kit_theme_icon.h"

#include <QAbstractProxyModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::presentation {

// Sorts by the raw values of kSortRole when the model gives them, else by the shown text; filters on the
// shown text of every column.
class KitSortProxyModel : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // Raw values keep numbers in numeric order: 9 comes before 10, while the texts "9" and "10"
    // would sort the other way round.
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override
    {
        QVariant a = left.data(kSortRole);
        QVariant b = right.data(kSortRole);
        // The shown text steps in only when both cells lack a raw value. If just one lacks it,
        // that cell counts as missing, so a raw value is not compared with a formatted text.
        if (!a.isValid() && !b.isValid()) {
            a = left.data(Qt::DisplayRole);
            b = right.data(Qt::DisplayRole);
        }
        // Missing values sort before present ones in ascending order. Two missing values are
        // equal, so the result is false both ways round, which the sort needs for a consistent
        // order.
        if (!a.isValid() || a.isNull()) {
            return b.isValid() && !b.isNull();
        }
        if (!b.isValid() || b.isNull()) {
            return false;
        }
        const auto ordering = QVariant::compare(a, b);
        // Values that QVariant cannot order, such as two unrelated types, are compared as text.
        if (ordering == QPartialOrdering::Unordered) {
            return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
        }
        return ordering == QPartialOrdering::Less;
    }

    // Uses the pattern of the filter expression as plain text, not as a regular expression, so
    // typing "c++" or "(" looks for exactly those characters. A row stays when one of its columns
    // contains the text in either case; columns hidden in the view are searched too.
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override
    {
        const QString needle = filterRegularExpression().pattern();
        if (needle.isEmpty()) {
            return true;
        }
        const QAbstractItemModel *model = sourceModel();
        for (int column = 0; column < model->columnCount(sourceParent); ++column) {
            const QString text = model->index(sourceRow, column, sourceParent).data(Qt::DisplayRole).toString();
            if (text.contains(needle, Qt::CaseInsensitive)) {
                return true;
            }
        }
        return false;
    }
};

// Shows one slice of the rows of a flat table model.
class PageProxyModel : public QAbstractProxyModel
{
public:
    explicit PageProxyModel(QObject *parent)
        : QAbstractProxyModel(parent)
    {
    }

    // Follows a new source model and drops the connections to the old one. The swap sits inside
    // one reset, so views discard their indexes before the rows change.
    void setSourceModel(QAbstractItemModel *model) override
    {
        beginResetModel();
        if (sourceModel()) {
            disconnect(sourceModel(), nullptr, this, nullptr);
        }
        QAbstractProxyModel::setSourceModel(model);
        if (model) {
            // Every structural change becomes a full reset, because one row added or moved above
            // the page shifts all the rows on it. The price is that the view loses its selection.
            // The page number is clamped inside the reset, since the source may have shrunk to
            // fewer pages.
            const auto reset = [this] {
                beginResetModel();
                clampPage();
                endResetModel();
            };
            connect(model, &QAbstractItemModel::modelReset, this, reset);
            connect(model, &QAbstractItemModel::layoutChanged, this, reset);
            connect(model, &QAbstractItemModel::rowsInserted, this, reset);
            connect(model, &QAbstractItemModel::rowsRemoved, this, reset);
            connect(model, &QAbstractItemModel::rowsMoved, this, reset);
            connect(model, &QAbstractItemModel::columnsInserted, this, reset);
            connect(model, &QAbstractItemModel::columnsRemoved, this, reset);
            connect(model, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
            connect(model, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                        // Cuts the changed range down to the current page and shifts it to page
                        // rows. With 25 rows per page on page 1 (offset 25), a change in source
                        // rows 20 to 30 becomes 25 to 30 and is announced as rows 0 to 5. A change
                        // wholly on other pages leaves first above last and is dropped.
                        const int first = std::max(from.row(), offset());
                        const int last = std::min(to.row(), offset() + rowCount() - 1);
                        if (first <= last) {
                            emit dataChanged(index(first - offset(), from.column()),
                                             index(last - offset(), to.column()), roles);
                        }
                    });
        }
        endResetModel();
    }

    // Zero, or a negative size that is raised to zero, turns paging off and shows all rows. The
    // page goes back to 0, since the old number would point at different rows under the new size.
    void setPageSize(int size)
    {
        beginResetModel();
        m_pageSize = std::max(0, size);
        m_page = 0;
        endResetModel();
    }
    int pageSize() const { return m_pageSize; }
    int page() const { return m_page; }
    int sourceRows() const { return sourceModel() ? sourceModel()->rowCount() : 0; }
    int pageCount() const
    {
        if (m_pageSize <= 0) {
            return 1;
        }
        // Rounds up: 51 rows at 25 per page give (51 + 24) / 25 = 3 pages. An empty source still
        // has one page, so page 0 is a legal position.
        return std::max(1, (sourceRows() + m_pageSize - 1) / m_pageSize);
    }
    // Takes a zero-based page and accepts numbers out of range: clampPage() pulls them to the
    // nearest existing page before the reset ends.
    void setPage(int page)
    {
        beginResetModel();
        m_page = page;
        clampPage();
        endResetModel();
    }
    // The source row shown at row 0 of the page. The mappings in both directions and the row count
    // build on it.
    int offset() const { return m_pageSize > 0 ? m_page * m_pageSize : 0; }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        if (parent.isValid()) {
            return 0;
        }
        const int rows = sourceRows();
        // The last page may be short: 51 rows at 25 per page leave 51 - 50 = 1 row on page 2. The
        // lower bound of 0 matters when the source has shrunk and the page is not clamped yet, as
        // the difference is then negative.
        return m_pageSize > 0 ? std::clamp(rows - offset(), 0, m_pageSize) : rows;
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
    }
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override
    {
        if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) {
            return {};
        }
        // The index carries only row and column; mapToSource() adds the offset of the moment. An
        // index kept across a page change would therefore point at another source row, which is
        // why page changes are resets.
        return createIndex(row, column);
    }
    QModelIndex parent(const QModelIndex &) const override { return {}; }
    QModelIndex mapToSource(const QModelIndex &proxy) const override
    {
        if (!proxy.isValid() || !sourceModel()) {
            return {};
        }
        return sourceModel()->index(proxy.row() + offset(), proxy.column());
    }
    QModelIndex mapFromSource(const QModelIndex &source) const override
    {
        if (!source.isValid()) {
            return {};
        }
        const int row = source.row() - offset();
        // A source row on another page has no place here and gives an invalid index.
        return row >= 0 && row < rowCount() ? index(row, source.column()) : QModelIndex();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (!sourceModel()) {
            return {};
        }
        if (orientation == Qt::Vertical) {
            // Numbers rows through the whole list, not per page: with 25 rows per page, the first
            // row of page 1 is 26.
            return role == Qt::DisplayRole ? QVariant(section + offset() + 1) : QVariant();
        }
        return sourceModel()->headerData(section, orientation, role);
    }
    // On an earlier page the rows that follow are already loaded, so a view reaching its end must
    // not pull in more. mapToSource() turns the invalid root index into the source's root.
    bool canFetchMore(const QModelIndex &parent) const override
    {
        // Lazy fetching applies to the scrolling list and to the last page.
        const bool lastPage = m_pageSize <= 0 || m_page == pageCount() - 1;
        return sourceModel() && lastPage && sourceModel()->canFetchMore(mapToSource(parent));
    }
    void fetchMore(const QModelIndex &parent) override
    {
        if (sourceModel()) {
            sourceModel()->fetchMore(mapToSource(parent));
        }
    }
    // Sorts the source instead of the page, so the order runs across all pages. The source answers
    // with layoutChanged, which resets this model.
    void sort(int column, Qt::SortOrder order) override
    {
        if (sourceModel()) {
            sourceModel()->sort(column, order);
        }
    }

private:
    // pageCount() is at least 1, so the upper bound is never below 0, as std::clamp requires.
    void clampPage() { m_page = std::clamp(m_page, 0, pageCount() - 1); }

    int m_pageSize = 0;
    int m_page = 0;
};

namespace {

// The buttons show only an icon, so the tooltip text also serves as the name that screen readers
// announce.
QPushButton *dataListPagerButton(IconGlyph glyph, const QString &tip, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setProperty("variant", QStringLiteral("text"));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIcon(kitThemeIcon(glyph, &theme::ThemeData::onSurfaceVariant, 20));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

DataList::DataList(QWidget *parent)
    : QWidget(parent)
    , m_sort(new KitSortProxyModel(this))
    , m_page(new PageProxyModel(this))
    , m_stack(new QStackedWidget(this))
    , m_view(new QTableView(this))
    , m_loadingPanel(new QWidget(this))
    , m_empty(new ErpEmptyState(icons::kInbox, QStringLiteral("Nothing here yet"), QString(), this))
    , m_error(new ErpAsyncError(QString(), {}, this))
    , m_pager(new QWidget(this))
    , m_pageLabel(new QLabel(this))
    , m_rangeLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("dataList"));
    m_sort->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_sort->setDynamicSortFilter(true);
    // The proxy chain is fixed here for the life of the list. setModel() later changes only the
    // source of m_sort, so the view keeps its model, and with it the selection model connected
    // below.
    m_page->setSourceModel(m_sort);

    m_view->setObjectName(QStringLiteral("dataListTable"));
    m_view->setModel(m_page);
    m_view->setSortingEnabled(true);
    // Turning sorting on sorts at once by the header's current column. Column -1 undoes that and
    // shows the rows in the source model's own order until the user picks a column.
    m_view->sortByColumn(-1, Qt::AscendingOrder);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setAlternatingRowColors(true);
    m_view->setShowGrid(false);
    m_view->setWordWrap(false);
    m_view->setTextElideMode(Qt::ElideRight);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    // One fixed row height: the view never measures rows, so long lists stay fast.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(theme::tokens::kTableRowHeight);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_view->horizontalHeader()->setDefaultSectionSize(160);
    m_view->horizontalHeader()->setHighlightSections(false);
    m_view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_view->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    m_view->horizontalHeader()->setMinimumHeight(40);
    connect(m_view->horizontalHeader(), &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint &pos) { showColumnMenu(m_view->horizontalHeader()->mapToGlobal(pos)); });
    // The view reports a row of the current page, but listeners get the row in the model they
    // passed to setModel().
    connect(m_view, &QTableView::activated, this, [this](const QModelIndex &index) {
        const int row = sourceRowAt(index.row());
        if (row >= 0) {
            emit rowActivated(row);
        }
    });
    // Must come after setModel() on the view, which creates the selection model.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DataList::selectionChanged);

    auto *loadingLayout = new QVBoxLayout(m_loadingPanel);
    loadingLayout->addStretch(1);
    auto *spinner = new KitSpinner(32, m_loadingPanel);
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *loadingText = new QLabel(QStringLiteral("Loading…"), m_loadingPanel);
    loadingText->setProperty("kitText", QStringLiteral("muted"));
    loadingLayout->addSpacing(12);
    loadingLayout->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    m_loadingPanel->setObjectName(QStringLiteral("dataListLoading"));
    m_empty->setObjectName(QStringLiteral("dataListEmpty"));
    m_error->setObjectName(QStringLiteral("dataListError"));
    connect(m_error, &ErpAsyncError::retryRequested, this, &DataList::retryRequested);

    m_stack->addWidget(m_view);
    m_stack->addWidget(m_loadingPanel);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_error);

    m_pager->setObjectName(QStringLiteral("dataListPager"));
    auto *pagerLayout = new QHBoxLayout(m_pager);
    pagerLayout->setContentsMargins(12, 6, 12, 6);
    pagerLayout->setSpacing(4);
    m_rangeLabel->setObjectName(QStringLiteral("dataListRange"));
    m_rangeLabel->setProperty("kitText", QStringLiteral("muted"));
    m_pageLabel->setObjectName(QStringLiteral("dataListPage"));
    m_pageLabel->setProperty("kitText", QStringLiteral("muted"));
    m_columns = dataListPagerButton(icons::kViewColumn, QStringLiteral("Columns"), QStringLiteral("dataListColumns"),
                                    m_pager);
    m_first = dataListPagerButton(icons::kFirstPage, QStringLiteral("First page"), QStringLiteral("dataListFirst"), m_pager);
    m_prev = dataListPagerButton(icons::kChevronLeft, QStringLiteral("Previous page"), QStringLiteral("dataListPrev"),
                                 m_pager);
    m_next = dataListPagerButton(icons::kChevronRight, QStringLiteral("Next page"), QStringLiteral("dataListNext"),
                                 m_pager);
    m_last = dataListPagerButton(icons::kLastPage, QStringLiteral("Last page"), QStringLiteral("dataListLast"), m_pager);
    pagerLayout->addWidget(m_rangeLabel);
    pagerLayout->addStretch(1);
    pagerLayout->addWidget(m_columns);
    pagerLayout->addSpacing(8);
    pagerLayout->addWidget(m_first);
    pagerLayout->addWidget(m_prev);
    pagerLayout->addWidget(m_pageLabel);
    pagerLayout->addWidget(m_next);
    pagerLayout->addWidget(m_last);
    connect(m_first, &QPushButton::clicked, this, [this] { setPage(0); });
    // No range check is needed here or for the next button: setPage() ends in a clamp.
    connect(m_prev, &QPushButton::clicked, this, [this] { setPage(page() - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { setPage(page() + 1); });
    connect(m_last, &QPushButton::clicked, this, [this] { setPage(pageCount() - 1); });
    connect(m_columns, &QPushButton::clicked, this,
            [this] { showColumnMenu(m_columns->mapToGlobal(QPoint(0, m_columns->height()))); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_stack, 1);
    layout->addWidget(m_pager);

    // Page changes, sorting, filtering and changes in the source all reach this as a reset of
    // m_page, so the panel and the pager follow without the caller's help.
    const auto changed = [this] {
        refreshPanels();
        refreshPager();
    };
    connect(m_page, &QAbstractItemModel::modelReset, this, changed);
    connect(m_page, &QAbstractItemModel::rowsInserted, this, changed);
    connect(m_page, &QAbstractItemModel::rowsRemoved, this, changed);
    refreshPanels();
    refreshPager();
}

DataList::~DataList() = default;

// Puts a new model under the existing proxies. The filter text stays in force, and the page number
// is kept as far as the new rows allow. The loading, error or ready state is untouched, so a list
// set to loading goes on showing the spinner until setReady(). The model is not reparented here
// and must outlive its use by the list.
void DataList::setModel(QAbstractItemModel *model)
{
    m_source = model;
    m_sort->setSourceModel(model);
    refreshPanels();
    refreshPager();
}

QAbstractItemModel *DataList::sourceModel() const
{
    return m_source;
}

// The pager texts need no refresh, because refreshPanels() hides the whole pager outside the ready
// state.
void DataList::setLoading()
{
    m_state = State::loading;
    refreshPanels();
}

// Ends loading or an error. Whether the table or the empty panel shows is decided by the row count
// in refreshPanels(), not by the caller.
void DataList::setReady()
{
    m_state = State::ready;
    refreshPanels();
    refreshPager();
}

void DataList::setError(const QString &error)
{
    m_state = State::error;
    m_error->setError(error);
    refreshPanels();
}

// Reads the stack itself rather than m_state, since the ready state can mean either "table" or
// "empty".
QString DataList::visiblePanel() const
{
    QWidget *current = m_stack->currentWidget();
    if (current == m_loadingPanel) {
        return QStringLiteral("loading");
    }
    if (current == m_empty) {
        return QStringLiteral("empty");
    }
    if (current == m_error) {
        return QStringLiteral("error");
    }
    return QStringLiteral("table");
}

void DataList::setEmptyState(IconGlyph icon, const QString &title, const QString &message)
{
    m_empty->setIcon(icon);
    m_empty->setTitle(title);
    m_empty->setMessage(message);
}

void DataList::setPageSize(int rows)
{
    m_page->setPageSize(rows);
    refreshPager();
}

int DataList::pageSize() const
{
    return m_page->pageSize();
}

int DataList::page() const
{
    return m_page->page();
}

int DataList::pageCount() const
{
    return m_page->pageCount();
}

// The page is zero-based and clamped by the page model. Scrolling to the top keeps the new page
// from opening at the old page's scroll position.
void DataList::setPage(int page)
{
    m_page->setPage(page);
    m_view->scrollToTop();
    refreshPager();
}

void DataList::sortByColumn(int column, Qt::SortOrder order)
{
    m_view->sortByColumn(column, order);
}

// The regular expression only carries the text to filterAcceptsRow(), which reads its pattern back
// literally. The page is clamped, not set to 0: narrowing the list to 30 rows at 25 per page while
// on page 3 ends on page 1, the last one left. Blank input trims to an empty text, which accepts
// all rows.
void DataList::setFilterText(const QString &text)
{
    m_sort->setFilterRegularExpression(QRegularExpression(text.trimmed()));
    m_sort->invalidate();
    // Refreshed directly as well, so the result does not depend on the proxies having sent a
    // signal.
    refreshPanels();
    refreshPager();
}

// Counts the rows that pass the filter on all pages, not just the visible one.
int DataList::filteredRowCount() const
{
    return m_sort->rowCount();
}

void DataList::setColumnVisible(int column, bool visible)
{
    m_view->setColumnHidden(column, !visible);
}

bool DataList::isColumnVisible(int column) const
{
    return !m_view->isColumnHidden(column);
}

void DataList::setColumnWidth(int column, int width)
{
    m_view->setColumnWidth(column, width);
}

// Undoes the two proxies in reverse order: page row to sorted row, then sorted row to source row.
// With 25 rows per page on page 1, view row 3 is sorted row 28, and the sort proxy knows which
// source row stands there. A row outside the page gives -1.
int DataList::sourceRowAt(int viewRow) const
{
    const QModelIndex pageIndex = m_page->index(viewRow, 0);
    if (!pageIndex.isValid()) {
        return -1;
    }
    const QModelIndex source = m_sort->mapToSource(m_page->mapToSource(pageIndex));
    return source.isValid() ? source.row() : -1;
}

// Searches only the current page. A row on another page or hidden by the filter gives false and
// leaves both page and selection as they were.
bool DataList::selectSourceRow(int sourceRow)
{
    for (int row = 0; row < m_page->rowCount(); ++row) {
        if (sourceRowAt(row) == sourceRow) {
            m_view->selectRow(row);
            return true;
        }
    }
    return false;
}

QList<int> DataList::selectedSourceRows() const
{
    QList<int> rows;
    QModelIndexList selected = m_view->selectionModel()->selectedRows();
    // Qt promises no order for selectedRows(), so the rows are sorted by view position. The result
    // follows the order on screen, and its source row numbers need not ascend. Rows chosen on an
    // earlier page are not included, since changing the page resets the model and clears the
    // selection.
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : selected) {
        const int row = sourceRowAt(index.row());
        if (row >= 0) {
            rows.append(row);
        }
    }
    return rows;
}

void DataList::setMultiSelection(bool multi)
{
    m_view->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

// Ctrl+PageDown and Ctrl+PageUp turn pages and stop at either end through the clamp in setPage().
// Other keys go on to the base class.
void DataList::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_PageDown && (event->modifiers() & Qt::ControlModifier)) {
        setPage(page() + 1);
        return;
    }
    if (event->key() == Qt::Key_PageUp && (event->modifiers() & Qt::ControlModifier)) {
        setPage(page() - 1);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Picks the one panel that fits the state and the row count. Call it after a change to either.
void DataList::refreshPanels()
{
    QWidget *target = m_view;
    switch (m_state) {
    case State::loading:
        target = m_loadingPanel;
        break;
    case State::error:
        target = m_error;
        break;
    case State::ready:
        // Views ask for more rows themselves, but a table hidden behind the empty panel may not,
        // and the list would stay empty. Rows that arrive during fetchMore() reset m_page and
        // enter this method again; that ends once rows are present or the source has no more.
        if (m_source && m_sort->rowCount() == 0 && m_page->canFetchMore(QModelIndex())) {
            // A model that loads in pieces gets its first piece even before the table shows.
            m_page->fetchMore(QModelIndex());
        }
        // The count is read again here because the fetch above may have added rows. Without a
        // model the empty panel shows.
        target = (m_source && m_sort->rowCount() > 0) ? static_cast<QWidget *>(m_view) : m_empty;
        break;
    }
    m_stack->setCurrentWidget(target);
    // The pager also holds the Columns button, so it stays with the table even when paging is off.
    m_pager->setVisible(m_state == State::ready && target == m_view);
}

void DataList::refreshPager()
{
    const int total = m_sort->rowCount();
    const int paged = m_page->pageSize();
    // Turns the zero-based offset into the number people read. With 51 rows at 25 per page, page 1
    // shows "26–50 of 51" and page 2 "51–51 of 51". An empty list starts at 0 instead of 1. The
    // total covers the rows loaded so far that pass the filter.
    const int first = total == 0 ? 0 : m_page->offset() + 1;
    const int last = m_page->offset() + m_page->rowCount();
    const QLocale locale;
    m_rangeLabel->setText(paged > 0 ? QStringLiteral("Showing %1–%2 of %3")
                                          .arg(locale.toString(first), locale.toString(last), locale.toString(total))
                                    : (total == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(locale.toString(total))));
    m_pageLabel->setText(QStringLiteral("Page %1 of %2").arg(page() + 1).arg(pageCount()));
    const bool paging = paged > 0;
    // With paging off, only the row count and the Columns button remain on the pager.
    for (QWidget *w : {static_cast<QWidget *>(m_first), static_cast<QWidget *>(m_prev),
                       static_cast<QWidget *>(m_pageLabel), static_cast<QWidget *>(m_next),
                       static_cast<QWidget *>(m_last)}) {
        w->setVisible(paging);
    }
    m_first->setEnabled(page() > 0);
    m_prev->setEnabled(page() > 0);
    m_next->setEnabled(page() < pageCount() - 1);
    m_last->setEnabled(page() < pageCount() - 1);
}

// Opens a menu with one checkable entry per column, from a right click on the header or from the
// Columns button. popup() returns at once, so the menu lives on the heap and deletes itself when
// it closes.
void DataList::showColumnMenu(const QPoint &globalPos)
{
    if (!m_source) {
        return;
    }
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("dataListColumnMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const int columns = m_source->columnCount();
    int visibleCount = 0;
    // Counted before the entries are made, because each entry needs the total to know whether its
    // column is the only one left. The menu is built anew on each opening, so the count is fresh.
    for (int c = 0; c < columns; ++c) {
        visibleCount += isColumnVisible(c) ? 1 : 0;
    }
    for (int c = 0; c < columns; ++c) {
        QAction *action = menu->addAction(m_source->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        action->setCheckable(true);
        action->setChecked(isColumnVisible(c));
        // The last visible column stays.
        action->setEnabled(!(isColumnVisible(c) && visibleCount == 1));
        // Connected after setChecked(), so filling in the initial marks does not call
        // setColumnVisible().
        connect(action, &QAction::toggled, this, [this, c](bool on) { setColumnVisible(c, on); });
    }
    menu->popup(globalPos);
}

} // namespace veltra::presentation
