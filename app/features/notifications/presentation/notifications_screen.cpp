/*
 * Shows notifications as a table below a search box and rows of filter chips. Control runs in a
 * circle: a chip click or a typed letter changes the filter held in the provider container, and
 * the listeners registered in the constructor bring the new filter, list and unread count back to
 * the chips and the table model. Taps and menu choices go through runOperation to the notifier and
 * leave the model alone. Mouse input is taken by an event filter on the table's viewport, which
 * chooses between opening a row and showing its menu.
 */
#include "features/notifications/presentation/notifications_screen.h"

#include "core/presentation/data_list.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/theme/app_theme.h"
#include "features/notifications/presentation/notification_list_model.h"
#include "features/notifications/presentation/notification_providers.h"
#include "veltra/foundation/async_utils.h"

#include <algorithm>
#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::notifications {

using presentation::DataList;
using presentation::IconGlyph;
using presentation::KitIcons;
using presentation::ScreenFrame;

namespace {

constexpr IconGlyph kNotificationsMarkUnread = 0xe159;
constexpr IconGlyph kNotificationsArchive = 0xe149;
constexpr IconGlyph kNotificationsUnarchive = 0xe169;
constexpr IconGlyph kNotificationsDelete = 0xe872;

// The checked state is not set here: applyFilterToChips derives it from the filter. The fixed size
// policy keeps a chip at its size hint, so a wide row does not stretch it.
QPushButton *notificationsChip(const QString &text, const QString &objectName)
{
    auto *chip = new QPushButton(text);
    chip->setObjectName(objectName);
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setProperty("variant", QStringLiteral("chip"));
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

// Chips side by side (`leading` space before the first); `wrapping` lets them run onto further lines.
QWidget *notificationsChipRow(const std::vector<QPushButton *> &chips, const QString &objectName, int leading,
                              bool wrapping)
{
    auto *row = new QWidget;
    row->setObjectName(objectName);
    // Either layout is built with the row as its parent, which installs it there, so the margins
    // and the loop below serve both kinds.
    QLayout *layout = nullptr;
    if (wrapping) {
        layout = new presentation::FlowLayout(row, theme::tokens::kSpaceS, theme::tokens::kSpaceS);
    } else {
        auto *line = new QHBoxLayout(row);
        line->setSpacing(theme::tokens::kSpaceS);
        layout = line;
    }
    layout->setContentsMargins(leading, 0, 0, 0);
    for (QPushButton *chip : chips) {
        layout->addWidget(chip);
    }
    return row;
}

// Builds an object name without spaces, so "typeChip" and "All types" give "typeChipAlltypes".
QString notificationsChipName(const QString &prefix, const QString &text)
{
    QString name = text;
    name.remove(QLatin1Char(' '));
    return prefix + name;
}

} // namespace

// The order matters: buildUi creates the chips, the list and the model first, because the
// callbacks registered after it use them without a null check.
NotificationsScreen::NotificationsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("notificationsScreen"));
    buildUi();

    // The callbacks hold a QPointer, which turns null when the widget is destroyed, so a late
    // notification does nothing instead of reaching a dead screen.
    QPointer<NotificationsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        filteredNotificationsProvider,
        [self](const auto &, const providers::AsyncValue<QList<AppNotification>> &next) {
            if (self) {
                self->showList(next);
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        unreadNotificationsCountProvider,
        [self](const auto &, const int &count) {
            if (self) {
                self->updateUnreadChip(count);
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        notificationFilterProvider,
        [self](const auto &, const NotificationFilter &) {
            if (self) {
                self->applyFilterToChips();
            }
        },
        providers::ListenOptions {true}));
    // The notifier whose operations the tiles call lives as long as the screen.
    m_subscriptions.push_back(
        m_container.listen(notificationsProvider, [](const auto &, const auto &) {}, {}, [](std::exception_ptr) {}));
    // The current values are read once here, so the screen is filled without waiting for the next
    // change.
    showList(m_container.read(filteredNotificationsProvider));
    updateUnreadChip(m_container.read(unreadNotificationsCountProvider));
    applyFilterToChips();
}

NotificationsScreen::~NotificationsScreen() = default;

// Builds the widgets from top to bottom and wires them to the filter. The handlers write to the
// filter notifier and do not restyle chips or rows; that happens when the change comes back
// through the listeners.
void NotificationsScreen::buildUi()
{
    m_frame = ScreenFrame::fill(this, QStringLiteral("Notifications"));

    // Every change of the search text filters at once: the filter works on the list in memory.
    m_search = m_frame->enableSearch(QStringLiteral("Search notifications"));
    m_search->setObjectName(QStringLiteral("notificationsSearch"));
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_container.read(notificationFilterProvider.notifier()).update({.searchQuery = text});
    });

    m_allChip = notificationsChip(QStringLiteral("All"), QStringLiteral("readFilterAll"));
    m_unreadChip = notificationsChip(QStringLiteral("Unread"), QStringLiteral("readFilterUnread"));
    m_readChip = notificationsChip(QStringLiteral("Read"), QStringLiteral("readFilterRead"));
    // Each read-state chip sets both flags in one update, so choosing "Read" after "Unread" also
    // switches unreadOnly off and the two are not left on together.
    connect(m_allChip, &QPushButton::clicked, this, [this] {
        m_container.read(notificationFilterProvider.notifier()).update({.unreadOnly = false, .readOnly = false});
    });
    connect(m_unreadChip, &QPushButton::clicked, this, [this] {
        m_container.read(notificationFilterProvider.notifier()).update({.unreadOnly = true, .readOnly = false});
    });
    connect(m_readChip, &QPushButton::clicked, this, [this] {
        m_container.read(notificationFilterProvider.notifier()).update({.unreadOnly = false, .readOnly = true});
    });
    m_frame->addFilter(notificationsChipRow({m_allChip, m_unreadChip, m_readChip}, QStringLiteral("readFilterRow"), 0, false));

    QStringList categories {QStringLiteral("All")};
    categories << notificationCategories();
    // "All" is put in front of the real categories and is not one itself: its chip sends
    // clearCategory, and it counts as chosen while the filter has no category.
    for (const QString &category : categories) {
        auto *chip = notificationsChip(category, notificationsChipName(QStringLiteral("categoryChip"), category));
        const bool isAll = category == QLatin1String("All");
        // The text and the flag are captured by value, because the loop variables are gone by the
        // time the chip is clicked.
        connect(chip, &QPushButton::clicked, this, [this, category, isAll] {
            auto &filter = m_container.read(notificationFilterProvider.notifier());
            if (isAll) {
                filter.update({.clearCategory = true});
            } else {
                filter.update({.category = category});
            }
        });
        m_categoryChips.push_back(chip);
    }
    m_frame->addFilter(notificationsChipRow(m_categoryChips, QStringLiteral("categoryFilterRow"), theme::tokens::kSpaceL, false));

    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(theme::tokens::kSpaceM);

    // Works like the category chips, with "All types" standing for no type. This row is the one
    // built with wrapping, so its chips can continue on further lines when the window is narrow.
    QStringList types {QStringLiteral("All types")};
    types << notificationFilterTypes();
    for (const QString &type : types) {
        auto *chip = notificationsChip(type, notificationsChipName(QStringLiteral("typeChip"), type));
        const bool isAll = type == QLatin1String("All types");
        connect(chip, &QPushButton::clicked, this, [this, type, isAll] {
            auto &filter = m_container.read(notificationFilterProvider.notifier());
            if (isAll) {
                filter.update({.clearType = true});
            } else {
                filter.update({.notificationType = type});
            }
        });
        m_typeChips.push_back(chip);
    }
    bodyLayout->addWidget(notificationsChipRow(m_typeChips, QStringLiteral("typeFilterRow"), 0, true));

    auto *divider = new QFrame;
    divider->setProperty("kitRole", QStringLiteral("divider"));
    bodyLayout->addWidget(divider);

    m_model = new NotificationListModel(this);
    m_list = new DataList;
    m_list->setObjectName(QStringLiteral("notificationsList"));
    m_list->setModel(m_model);
    m_list->setEmptyState(presentation::icons::kNotificationsNone, QStringLiteral("No notifications"),
                          QStringLiteral("You are all caught up."));
    QTableView *view = m_list->view();
    view->horizontalHeader()->hide();
    view->setSortingEnabled(false);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setMouseTracking(true);
    // The row height comes from the delegate that draws the cells, so both have to change
    // together.
    view->verticalHeader()->setDefaultSectionSize(NotificationCellDelegate::kRowHeight);
    auto *cells = new NotificationCellDelegate(view);
    view->setItemDelegateForColumn(NotificationListModel::AvatarColumn, cells);
    view->setItemDelegateForColumn(NotificationListModel::TileColumn, cells);
    view->setItemDelegateForColumn(NotificationListModel::MenuColumn, cells);
    view->setItemDelegateForColumn(NotificationListModel::TypeColumn,
                                   new presentation::StatusBadgeDelegate({}, view));
    QHeaderView *header = view->horizontalHeader();
    // The call without a column sets every section to Fixed, so the Stretch for the tile column
    // has to come after it or it would be overwritten. The tile column then takes whatever width
    // the fixed columns leave.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionResizeMode(NotificationListModel::TileColumn, QHeaderView::Stretch);
    view->setColumnWidth(NotificationListModel::AvatarColumn, 64);
    view->setColumnWidth(NotificationListModel::TypeColumn, 180);
    // Wide enough for a whole "dd/MM/yyyy HH:mm" in the list's font.
    view->setColumnWidth(NotificationListModel::TimeColumn,
                         std::max(140, view->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00")) + 40));
    view->setColumnWidth(NotificationListModel::MenuColumn, 48);
    // With this policy the view emits customContextMenuRequested. For a scroll area such as
    // QTableView the point is in viewport coordinates, which is what indexAt and the viewport's
    // mapToGlobal expect.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Mouse events of a table are delivered to its viewport and not to the view, so the filter has
    // to sit there.
    view->viewport()->installEventFilter(this);
    // Enter on a row is a tap; the mouse taps with a single click (the event filter).
    connect(m_list, &DataList::rowActivated, this, [this](int row) { openNotification(row); });
    connect(view, &QTableView::customContextMenuRequested, this, [this, view](const QPoint &point) {
        QModelIndex index = view->indexAt(point);
        QPoint at = point;
        if (!index.isValid()) {
            // From the keyboard (menu key, Shift+F10): the current row.
            index = view->currentIndex();
            // The menu opens at the lower left corner of the current cell, as there is no cell
            // under the given point. Without a current row the index stays invalid and no menu
            // appears.
            at = view->visualRect(index).bottomLeft();
        }
        if (index.isValid()) {
            // The view's row is translated to the model's row first, since createMenu looks the
            // notification up in the model.
            popupMenu(m_list->sourceRowAt(index.row()), view->viewport()->mapToGlobal(at));
        }
    });
    // Retry invalidates the live stream, the source the filtered list is derived from, and not the
    // filtered provider itself.
    connect(m_list, &DataList::retryRequested, this, [this] { m_container.invalidate(notificationsStreamProvider); });
    bodyLayout->addWidget(m_list, 1);
    m_frame->setBody(body);
}

// Turns a left click into a tap on release. A double click arrives as press, release, double
// click, release: the first release opens the row, the double click sets m_swallowRelease, and the
// last release is consumed, so the row opens once. Returning true keeps an event from the table;
// whatever is not handled here goes on to the base class.
bool NotificationsScreen::eventFilter(QObject *watched, QEvent *event)
{
    QTableView *view = m_list ? m_list->view() : nullptr;
    if (view && watched == view->viewport()) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            // The first click already tapped the row: the second click of a double click does nothing.
            m_swallowRelease = true;
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            // A new press starts afresh: it drops a flag left behind by a double click whose
            // release never reached the viewport.
            m_swallowRelease = false;
        }
        // The exchange reads and clears the flag in one step, and the && lets it run for releases
        // alone, so a mouse move in between does not use the flag up.
        if (event->type() == QEvent::MouseButtonRelease && std::exchange(m_swallowRelease, false)) {
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            const QModelIndex index = view->indexAt(mouse->position().toPoint());
            if (mouse->button() == Qt::LeftButton && index.isValid()) {
                // The release is consumed below, so the current row is set by hand; Enter and the
                // menu key then act on the row just clicked.
                view->setCurrentIndex(index);
                const int row = m_list->sourceRowAt(index.row());
                if (index.column() == NotificationListModel::MenuColumn) {
                    popupMenu(row, mouse->globalPosition().toPoint());
                } else {
                    openNotification(row);
                }
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Picks one of three displays: loading, error or rows. On loading and on an error the model is
// left as it was, and its rows are replaced with the next value.
void NotificationsScreen::showList(const providers::AsyncValue<QList<AppNotification>> &state)
{
    if (state.isLoading()) {
        m_list->setLoading();
        return;
    }
    if (state.kind() == providers::AsyncValue<QList<AppNotification>>::Kind::Error && state.error()) {
        m_list->setError(QStringLiteral("Error: ") + state.error()->message());
        return;
    }
    m_model->setNotifications(state.valueOr({}));
    m_list->setReady();
}

// Derives every chip and the search text from the filter, so they also follow a change that did
// not start from these widgets. With unreadOnly set, for example, "All" and "Read" go off and
// "Unread" goes on.
void NotificationsScreen::applyFilterToChips()
{
    const NotificationFilter filter = m_container.read(notificationFilterProvider);
    m_allChip->setChecked(!filter.unreadOnly && !filter.readOnly);
    m_unreadChip->setChecked(filter.unreadOnly);
    m_readChip->setChecked(filter.readOnly);
    for (QPushButton *chip : m_categoryChips) {
        const bool isAll = chip->text() == QLatin1String("All");
        // The chip's text doubles as the filter value, so renaming a chip would break the match.
        // With no category set the optional is empty and equals no text, which leaves "All" as the
        // checked one.
        chip->setChecked(isAll ? !filter.category : filter.category == chip->text());
    }
    for (QPushButton *chip : m_typeChips) {
        const bool isAll = chip->text() == QLatin1String("All types");
        chip->setChecked(isAll ? !filter.notificationType : filter.notificationType == chip->text());
    }
    // While the user types, the text already equals the filter and is left alone. Setting it again
    // would move the cursor to the end in the middle of an edit.
    if (m_search->text() != filter.searchQuery) {
        m_search->setText(filter.searchQuery);
    }
}

// A count of 3 gives "Unread (3)", and 0 gives plain "Unread". Because this text varies,
// applyFilterToChips checks this chip by its flag and not by its text.
void NotificationsScreen::updateUnreadChip(int count)
{
    m_unreadChip->setText(count > 0 ? QStringLiteral("Unread (%1)").arg(count) : QStringLiteral("Unread"));
}

// Maps the action names used by openNotification and createMenu to notifier calls; a name that
// matches none is ignored. The operations are started and not awaited, and they take the id by
// value, so each coroutine has its own copy after this function returns.
void NotificationsScreen::runOperation(const QString &action, const QString &notificationId)
{
    NotificationsNotifier *notifier = nullptr;
    try {
        // Reading the notifier can throw, in which case the action is dropped and the screen stays
        // as it is.
        notifier = &m_container.read(notificationsProvider.notifier());
    } catch (const std::exception &) {
        return;
    }
    const QString tag = QStringLiteral("Notifications");
    if (action == QLatin1String("read")) {
        fireAndForget(notifier->markAsRead(notificationId), tag);
    } else if (action == QLatin1String("unread")) {
        fireAndForget(notifier->markAsUnread(notificationId), tag);
    } else if (action == QLatin1String("archive")) {
        fireAndForget(notifier->archive(notificationId), tag);
    } else if (action == QLatin1String("unarchive")) {
        fireAndForget(notifier->unarchive(notificationId), tag);
    } else if (action == QLatin1String("delete")) {
        fireAndForget(notifier->remove(notificationId), tag);
    }
}

void NotificationsScreen::openNotification(int row)
{
    const AppNotification *notification = m_model->at(row);
    if (!notification) {
        return;
    }
    // Works on a copy, because the pointer leads into the model, whose rows showList may replace
    // once the operation below has started.
    const AppNotification tapped = *notification;
    // An already read notification is not written again. Navigation does not wait for the write,
    // and it is left out when there is no target, no navigator or the screen is hidden.
    if (!tapped.isRead) {
        runOperation(QStringLiteral("read"), tapped.id);
    }
    const auto target = notificationTargetRoute(tapped);
    if (target && m_navigator && isVisible()) {
        m_navigator(*target);
    }
}

void NotificationsScreen::popupMenu(int row, const QPoint &globalPos)
{
    QMenu *menu = createMenu(row, this);
    // popup returns at once, so the menu cannot be deleted here; it deletes itself on closing, and
    // as a child of the screen it goes with the screen at the latest.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

QMenu *NotificationsScreen::createMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("notificationMenu"));
    const AppNotification *notification = m_model->at(row);
    // For a row the model does not have, the menu comes back empty and not null, so callers can
    // use the result without a check.
    if (!notification) {
        return menu;
    }
    // The id is copied and the actions carry it instead of the row, so a list that changes while
    // the menu is open cannot redirect the action to another notification.
    const QString id = notification->id;
    const theme::ThemeData &t = theme::AppTheme::current();
    QPointer<NotificationsScreen> self(this);
    // The outer lambda may capture by reference because it runs only inside this function. The
    // inner one runs later, on a click, and so holds its values by copy. The action string must be
    // one runOperation knows.
    const auto add = [&](const QString &text, const QString &action, IconGlyph glyph, const QColor &colour) {
        QAction *item = menu->addAction(KitIcons::icon(glyph, colour, 18), text);
        item->setObjectName(action);
        connect(item, &QAction::triggered, this, [self, action, id] {
            if (self) {
                self->runOperation(action, id);
            }
        });
    };
    if (notification->isRead) {
        add(QStringLiteral("Mark unread"), QStringLiteral("unread"), kNotificationsMarkUnread, t.onSurfaceVariant);
    }
    // Exactly one of the two archive entries is added. An unread, archived notification therefore
    // gets "Unarchive" and "Delete", and a read one that is not archived gets "Mark unread",
    // "Archive" and "Delete".
    if (notification->isArchived) {
        add(QStringLiteral("Unarchive"), QStringLiteral("unarchive"), kNotificationsUnarchive, t.onSurfaceVariant);
    } else {
        add(QStringLiteral("Archive"), QStringLiteral("archive"), kNotificationsArchive, t.onSurfaceVariant);
    }
    add(QStringLiteral("Delete"), QStringLiteral("delete"), kNotificationsDelete, t.error);
    return menu;
}

} // namespace veltra::notifications
