/*
 * Runs a record list screen: it builds the frame, search field, bulk bar and card list, and keeps
 * them in step with the list and selection providers. User input changes a provider or starts a
 * repository call; the listeners then read the state again and redraw through showList() and
 * showSelection(). Bulk and restore calls finish later, so their callbacks check that the screen
 * still exists before they reload it. The dashboard at the end is independent of this and only
 * opens routes from a grid of tiles.
 */
#include "core/presentation/records/record_list_screen.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/records/record_details.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "veltra/foundation/async_utils.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::presentation {

void SelectedIdsNotifier::toggle(const QString &id)
{
    // Works on a copy and publishes it through setState(). remove() returns false if the id was
    // absent, and then it is added: toggling b turns {a, b} into {a}, and a second time back into
    // {a, b}.
    QSet<QString> next = state();
    if (!next.remove(id)) {
        next.insert(id);
    }
    setState(std::move(next));
}

// Only stores its arguments. The frame, bar and list are created in build(), so nothing that
// touches them may run before it.
RecordListScreen::RecordListScreen(providers::ProviderContainer &container, RecordNavigation navigation, bool archived,
                                   Setup setup, const SelectionProvider &selection, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_archived(archived)
    , m_setup(std::move(setup))
    , m_selection(selection)
{
}

RecordListScreen::~RecordListScreen() = default;

SelectedIdsNotifier &RecordListScreen::selection() const
{
    return m_container.read(m_selection.notifier());
}

void RecordListScreen::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new ScreenFrame(m_setup.title, this);
    layout->addWidget(m_frame);
    // Without a route there is neither a button nor the Ctrl+N shortcut.
    if (!m_setup.addRoute.isEmpty()) {
        m_add = m_frame->addAction(m_setup.addLabel, [this] { m_navigation.open(m_setup.addRoute); },
                                   ScreenFrame::ActionKind::primary, icons::kPersonAdd,
                                   QKeySequence(QStringLiteral("Ctrl+N")));
        m_add->setObjectName(QStringLiteral("recordListAdd"));
    }
    m_frame->setRefreshAction([this] { reload(); });

    if (!m_setup.searchHint.isEmpty()) {
        QLineEdit *search = m_frame->enableSearch(m_setup.searchHint);
        search->setObjectName(m_setup.searchName);
        if (m_setup.prefillSearch) {
            // Takes the text from the current query, so the field shows the search that is already
            // in force.
            search->setText(searchText());
        }
    }
    connect(m_frame, &ScreenFrame::searchChanged, this, [this](const QString &text) { search(text); });

    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_bulkBar = new RecordBulkBar(body);
    connect(m_bulkBar, &RecordBulkBar::clearRequested, this, [this] { selection().clear(); });
    column->addWidget(m_bulkBar);
    m_list = new RecordList(body);
    m_list->setObjectName(m_setup.listName);
    m_list->setEmptyText(m_setup.emptyText);
    if (m_archived) {
        m_list->setRowAction(recordicons::kRestore, QStringLiteral("Restore"));
    } else {
        m_list->setRowAction(recordicons::kEdit, QStringLiteral("Edit"));
    }
    connect(m_list, &RecordList::openRequested, this, [this](const QString &id) {
        // In a screen with tapSelects, a tap selects even when nothing is selected yet, and no
        // details page is opened.
        if (m_setup.tapSelects) {
            selection().toggle(id);
        } else {
            m_navigation.open(m_setup.detailsRoute(id));
        }
    });
    connect(m_list, &RecordList::toggleRequested, this, [this](const QString &id) { selection().toggle(id); });
    connect(m_list, &RecordList::rowActionRequested, this, [this](const QString &id) { onRowAction(id); });
    column->addWidget(m_list, 1);
    m_frame->setBody(body);

    // The listeners hold a guarded pointer, which turns null when the screen is destroyed, so a
    // late notification does nothing.
    QPointer<RecordListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(m_selection, [self](const auto &, const auto &) {
        if (self) {
            self->showSelection();
        }
    }));
    m_subscriptions.push_back(listenList([self] {
        if (self) {
            self->showList();
        }
    }));
    // A selection left by the other list names records this one does not show.
    selection().clear();
    // Set before the first showList(), so that the list is read for the right query. The two calls
    // after it show the state that is already there without waiting for a change.
    applyArchived(m_archived);
    showSelection();
    showList();
}

void RecordListScreen::reload()
{
    invalidateList();
}

// The order of the checks matters. Loading without rows shows the spinner, but loading with rows
// falls through and keeps the cards visible during a reload. An error replaces the cards only once
// loading has ended. With neither rows nor an error the page stays as it is.
void RecordListScreen::showList()
{
    Shown shown = readList();
    if (shown.loading && !shown.rows) {
        m_list->setLoading();
        return;
    }
    if (!shown.error.isEmpty() && !shown.loading) {
        m_list->setError(shown.error);
        m_frame->setStatus(QString());
        return;
    }
    if (!shown.rows) {
        return;
    }
    // Counted before the rows are moved into the list.
    const std::size_t count = shown.rows->size();
    m_list->setRows(std::move(*shown.rows));
    // The words follow the number directly, so one and many must bring their own leading space. An
    // empty list clears the status, as the list shows its empty text instead.
    m_frame->setStatus(count == 0 ? QString() : QString::number(count) + (count == 1 ? m_setup.one : m_setup.many));
}

void RecordListScreen::showSelection()
{
    const QSet<QString> selected = m_container.read(m_selection);
    // Counts the whole selection, including ids the current search does not show.
    m_bulkBar->setCount(int(selected.size()));
    m_list->setSelection(selected);
}

void RecordListScreen::showFailure(const QString &message)
{
    Toast::show(this, message, ToastKind::error, 4000);
}

void RecordListScreen::runBulk(Bulk bulk)
{
    struct Question
    {
        QString title;
        QString message;
        bool destructive;
    };
    const Question question = bulk == Bulk::archive
        ? Question {QStringLiteral("Bulk Archive"), QStringLiteral("Archive selected ") + m_setup.noun + QLatin1Char('?'), false}
        : bulk == Bulk::restore
        ? Question {QStringLiteral("Bulk Restore"), QStringLiteral("Restore selected ") + m_setup.noun + QLatin1Char('?'), false}
        : Question {QStringLiteral("Bulk Delete"), QStringLiteral("Delete selected permanently?"), true};
    if (!ConfirmDialog::ask(this, question.title, question.message, QStringLiteral("Confirm"), QStringLiteral("Cancel"),
                            question.destructive)) {
        return;
    }
    // Read after the question is answered, so the change applies to the selection as it stands at
    // that moment.
    const QSet<QString> selected = m_container.read(m_selection);
    // In list order, so that a failing bulk change stops at the same record every time.
    QStringList ids;
    for (const QString &id : shownIds()) {
        if (selected.contains(id)) {
            ids << id;
        }
    }
    // Selected ids without a shown card go to the end, so none is lost. With a, b, c shown and c,
    // a, x selected, the call gets a, c, x.
    for (const QString &id : selected) {
        if (!ids.contains(id)) {
            ids << id;
        }
    }
    if (ids.isEmpty()) {
        return;
    }
    QPointer<RecordListScreen> self(this);
    fireAndForget(bulkCall(ids, bulk), m_setup.tag, this, [self](const Result<void> &outcome) {
        if (!self) {
            return;
        }
        // Done on failure as well: the call may have changed some records before it stopped, so
        // the old selection and list can no longer be relied on.
        self->selection().clear();
        self->reload();
        if (!outcome) {
            self->showFailure(outcome.error().message());
        }
    });
}

// Unlike a bulk change, this leaves the selection alone. The list is reloaded whether or not the
// call succeeded.
void RecordListScreen::restoreRow(const QString &id)
{
    QPointer<RecordListScreen> self(this);
    fireAndForget(restoreCall(id), m_setup.tag, this, [self](const Result<void> &outcome) {
        if (!self) {
            return;
        }
        self->reload();
        if (!outcome) {
            self->showFailure(outcome.error().message());
        }
    });
}

RecordDashboardScreen::RecordDashboardScreen(RecordNavigation navigation, const QString &title,
                                             const std::vector<Card> &cards, QWidget *parent)
    : QWidget(parent)
    , m_navigation(std::move(navigation))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(title, this);
    layout->addWidget(frame);
    // Created without a parent; adding it to the holder's layout below gives it one, and with that
    // an owner.
    auto *grid = new ResponsiveCardGrid(16);
    for (const Card &card : cards) {
        auto *tile = new DashboardCard(card.title, card.icon, card.accent, grid);
        tile->setObjectName(card.name);
        // Lets the tiles take focus by Tab as well as by click.
        tile->setFocusPolicy(Qt::StrongFocus);
        // Copied for the lambda, because the cards belong to the caller and may be gone when a
        // tile is tapped.
        const QString route = card.route;
        connect(tile, &DashboardCard::tapped, this, [this, route] { m_navigation.open(route); });
        grid->addWidget(tile);
    }
    auto *scroll = new QScrollArea(frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(scroll);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(grid);
    // Takes up the spare height, so that the grid stays at the top of a tall window.
    holderLayout->addStretch();
    scroll->setWidget(holder);
    frame->setBody(scroll);
}

} // namespace veltra::presentation
