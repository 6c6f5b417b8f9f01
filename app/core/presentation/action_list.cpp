/*
 * Shows records in a table and runs actions on the selected one. The model holds the cells and a
 * parallel list holds the ids, so an index must mean the same record in both and in the row passed
 * to the callbacks. The table may show rows in another order, so selection is translated between
 * view rows and model rows. Changes of rows, state or selection end in refreshActions, which sets
 * the buttons, and m_settingSelection keeps setRows and setSelectedIds from being reported as
 * edits.
 */
#include "core/presentation/action_list.h"

#include "core/presentation/data_list.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::presentation {

ActionList::ActionList(QList<KitColumn> columns, QWidget *parent)
    : QWidget(parent)
    , m_model(new KitTableModel(std::move(columns), this))
    , m_list(new DataList(this))
    , m_bar(new QWidget(this))
    , m_barLayout(new QHBoxLayout(m_bar))
{
    setObjectName(QStringLiteral("actionList"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_bar->setObjectName(QStringLiteral("actionListBar"));
    m_barLayout->setContentsMargins(0, 0, 0, 0);
    m_barLayout->setSpacing(8);
    // The stretch has to stay the last item: addRowAction inserts each button just before it,
    // which keeps the buttons together in the order they were added.
    m_barLayout->addStretch(1);
    m_bar->hide();
    layout->addWidget(m_bar);
    layout->addWidget(m_list, 1);
    m_list->setModel(m_model);
    m_list->setPageSize(0);
    // Rows arrive from a read: a list starts loading.
    m_list->setLoading();
    connect(m_list, &DataList::retryRequested, this, &ActionList::retryRequested);
    connect(m_list, &DataList::selectionChanged, this, [this] {
        refreshActions();
        if (!m_settingSelection) {
            emit selectionEdited();
        }
    });
    connect(m_list, &DataList::rowActivated, this, [this](int row) {
        // Actions are tried in the order they were added; the first that applies is run and the
        // rest are skipped.
        for (const RowAction &action : m_actions) {
            if (actionApplies(action, row)) {
                action.run(row);
                return;
            }
        }
    });
}

ActionList::~ActionList() = default;

void ActionList::setEmptyState(IconGlyph icon, const QString &title, const QString &message)
{
    m_list->setEmptyState(icon, title, message);
}

void ActionList::setLoading()
{
    m_list->setLoading();
    refreshActions();
}

void ActionList::setError(const QString &error)
{
    m_error = error;
    m_list->setError(error);
    refreshActions();
}

void ActionList::setRows(QList<QVariantList> rows, QStringList ids)
{
    Q_ASSERT(rows.size() == ids.size());
    // The selected id is read while m_ids still belongs to the old rows, since afterwards the same
    // index may name another record. If rows A, B with A selected become C, A, row 0 is now C and
    // selectId moves the selection to row 1.
    const int selected = currentRow();
    const QString keep = selected >= 0 ? idAt(selected) : QString();
    m_settingSelection = true;
    m_ids = std::move(ids);
    m_model->setRows(std::move(rows));
    m_error.clear();
    m_list->setReady();
    if (!keep.isEmpty()) {
        selectId(keep);
    }
    m_settingSelection = false;
    refreshActions();
}

QPushButton *ActionList::addRowAction(const QString &text, const QString &objectName,
                                      std::function<bool(int row)> applies, std::function<void(int row)> run,
                                      const QString &deniedReason)
{
    auto *button = new QPushButton(text, m_bar);
    button->setObjectName(objectName);
    button->setProperty("variant", QStringLiteral("outlined"));
    m_barLayout->insertWidget(m_barLayout->count() - 1, button);
    m_bar->show();
    m_actions.push_back({button, std::move(applies), std::move(run), deniedReason});
    const std::size_t index = m_actions.size() - 1;
    // An index is captured, not a reference, because adding actions can move the vector's
    // elements. The row is checked again at the click in case its record changed since the last
    // refresh.
    connect(button, &QPushButton::clicked, this, [this, index] {
        const int row = currentRow();
        if (row >= 0 && actionApplies(m_actions[index], row)) {
            m_actions[index].run(row);
        }
    });
    refreshActions();
    return button;
}

QString ActionList::visiblePanel() const
{
    const QString panel = m_list->visiblePanel();
    return panel == QLatin1String("table") ? QStringLiteral("rows") : panel;
}

QString ActionList::errorText() const
{
    // setLoading leaves the old message in m_error, so the state decides whether it counts.
    return m_list->state() == DataList::State::error ? m_error : QString();
}

int ActionList::rowCount() const
{
    return m_model->rowCount();
}

QString ActionList::idAt(int row) const
{
    return row >= 0 && row < m_ids.size() ? m_ids.at(row) : QString();
}

int ActionList::rowOf(const QString &id) const
{
    return int(m_ids.indexOf(id));
}

int ActionList::currentRow() const
{
    // A selection left from earlier rows does not count while the list is loading or shows an
    // error, which disables the row actions in those states.
    if (m_list->state() != DataList::State::ready) {
        return -1;
    }
    const QList<int> rows = m_list->selectedSourceRows();
    return rows.isEmpty() ? -1 : rows.first();
}

bool ActionList::selectId(const QString &id)
{
    const int row = rowOf(id);
    if (row < 0) {
        return false;
    }
    QTableView *view = m_list->view();
    // The id gives a model row but the selection works on view rows, so the matching view row is
    // searched for. A record the view does not show gives false.
    for (int viewRow = 0; viewRow < view->model()->rowCount(); ++viewRow) {
        if (m_list->sourceRowAt(viewRow) == row) {
            view->selectionModel()->setCurrentIndex(view->model()->index(viewRow, 0),
                                                    QItemSelectionModel::ClearAndSelect
                                                        | QItemSelectionModel::Rows);
            refreshActions();
            return true;
        }
    }
    return false;
}

void ActionList::setMultiSelection(bool multi)
{
    m_list->setMultiSelection(multi);
}

QStringList ActionList::selectedIds() const
{
    QStringList ids;
    for (const int row : m_list->selectedSourceRows()) {
        ids << idAt(row);
    }
    return ids;
}

void ActionList::setSelectedIds(const QStringList &ids)
{
    m_settingSelection = true;
    QTableView *view = m_list->view();
    // The ranges are gathered and applied in one call that replaces the old selection; an empty id
    // list clears it. Each range spans the first to the last column because the flags below do not
    // include Rows.
    QItemSelection selection;
    for (int viewRow = 0; viewRow < view->model()->rowCount(); ++viewRow) {
        if (ids.contains(idAt(m_list->sourceRowAt(viewRow)))) {
            const QModelIndex first = view->model()->index(viewRow, 0);
            const QModelIndex last = view->model()->index(viewRow, view->model()->columnCount() - 1);
            selection.select(first, last);
        }
    }
    view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_settingSelection = false;
    refreshActions();
}

void ActionList::contextMenuEvent(QContextMenuEvent *event)
{
    const int row = currentRow();
    if (row < 0 || m_actions.empty()) {
        QWidget::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    for (const RowAction &action : m_actions) {
        QAction *item = menu.addAction(action.button->text());
        item->setEnabled(actionApplies(action, row));
        connect(item, &QAction::triggered, this, [run = action.run, row] { run(row); });
    }
    menu.exec(event->globalPos());
}

bool ActionList::actionApplies(const RowAction &action, int row) const
{
    // The denial and range checks come first, so the callback is asked only about rows the model
    // has. An action without a callback applies to each of them.
    return action.deniedReason.isEmpty() && row >= 0 && row < m_model->rowCount()
        && (!action.applies || action.applies(row));
}

void ActionList::refreshActions()
{
    const int row = currentRow();
    for (const RowAction &action : m_actions) {
        action.button->setEnabled(actionApplies(action, row));
        action.button->setToolTip(action.deniedReason.isEmpty() ? QString() : action.deniedReason);
    }
}

} // namespace veltra::presentation
