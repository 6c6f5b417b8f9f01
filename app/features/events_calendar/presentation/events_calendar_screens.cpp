/*
 * Builds the three screens of the events feature: a hub of links, a read-only event list and the
 * notification centre. Both lists are driven by provider subscriptions: a refresh only invalidates
 * the provider, and the new state comes back through the listener, which fills the rows. In the
 * notification centre, opening a row asks the repository to store the read mark and reloads the
 * list, so the change of font and icon comes from reloaded data and is not painted in advance.
 */
#include "features/events_calendar/presentation/events_calendar_screens.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/data_list.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/theme/app_theme.h"
#include "features/events_calendar/presentation/events_calendar_providers.h"
#include "features/structure/presentation/structure_screen_binding.h"
#include "veltra/foundation/async_utils.h"

#include <QFont>
#include <QHeaderView>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::events_calendar {

using presentation::DataList;
using presentation::KitIcons;
namespace icons = presentation::icons;

// The dates are taken after conversion to local time, so the day shown is the reader's own: an
// event starting at 22:30 UTC on 1 March is shown as 2 March on a desk at UTC+2, where it is
// 00:30.
QString eventListSubtitle(const SchoolEvent &event)
{
    return event.type + QStringLiteral(" | ") + SafeDate::shownDate(event.startDate.toLocalTime().date())
        + QStringLiteral(" - ") + SafeDate::shownDate(event.endDate.toLocalTime().date()) + QLatin1Char('\n')
        + event.description;
}

QString notificationSubtitle(const NotificationMessage &message)
{
    return message.body + QLatin1Char('\n') + SafeDate::shownDateTime(message.timestamp);
}

// ---- hub ----

CalendarDashboardScreen::CalendarDashboardScreen(StructureNavigate go, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("calendarDashboardScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Events & Notifications"));
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setSpacing(16);
    pageLayout->addWidget(structure::structureHubHeading(QStringLiteral("Notifications")));
    pageLayout->addWidget(structure::structureHubGrid(
        {{QStringLiteral("Notification Center"), icons::kNotifications, QStringLiteral("/dashboard/events/notifications")},
         {QStringLiteral("Broadcast Message"), icons::kCampaign, QStringLiteral("/dashboard/communications/compose")}},
        go));
    pageLayout->addWidget(structure::structureHubHeading(QStringLiteral("Calendar & Events")));
    pageLayout->addWidget(structure::structureHubGrid(
        {{QStringLiteral("School Calendar"), icons::kCalendarMonth, QStringLiteral("/dashboard/calendar/view")},
         {QStringLiteral("Event List"), icons::kEvent, QStringLiteral("/dashboard/events/list")}},
        go));
    // Takes the spare height, so the headings and grids stay together at the top.
    pageLayout->addStretch(1);
    auto *scroll = presentation::scrollArea(page);
    frame->setBody(scroll);
}

// ---- events ----

EventListScreen::EventListScreen(providers::ProviderContainer &container, QWidget *parent)
    : StructureListScreen(container, {},
                          {QStringLiteral("Events"), QString(), QStringLiteral("No events found."), QString(), QString(),
                           icons::kEvent},
                          parent)
{
    setObjectName(QStringLiteral("eventListScreen"));
    buildUi();
    // Turns each event into a row of id, title and subtitle, in the order the provider gave them.
    // The subscription is kept in m_subscriptions so that it lasts as long as the screen.
    m_subscriptions.push_back(structure::listenListRows(m_container, eventListProvider, this, [](const std::vector<SchoolEvent> &events) {
        std::vector<structure::StructureListRow> rows;
        for (const auto &event : events) {
            rows.push_back({event.id, event.title, eventListSubtitle(event)});
        }
        return rows;
    }));
}

// Only marks the provider's value as stale; the new rows arrive through the subscription made in
// the constructor.
void EventListScreen::invalidateList()
{
    m_container.invalidate(eventListProvider);
}

QCoro::Task<Result<structure::Unit>> EventListScreen::removeRecord(QString id)
{
    (void)id;
    // canDelete() already answers false; a call that comes here all the same gets a failure and
    // touches no data.
    co_return fail(ServerFailure(QStringLiteral("Events cannot be deleted here")));
}

// ---- notification rows ----

void NotificationCenterModel::setMessages(std::vector<NotificationMessage> messages)
{
    // The swap must sit between the two reset calls, or attached views would go on using rows and
    // indexes of the old list.
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
}

int NotificationCenterModel::rowCount(const QModelIndex &parent) const
{
    // Rows exist only under the invalid root index. A valid parent is a cell, and a table's cells
    // have no children.
    return parent.isValid() ? 0 : int(m_messages.size());
}

int NotificationCenterModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant NotificationCenterModel::data(const QModelIndex &index, int role) const
{
    // An index kept from before a reset may lie past the end of a shorter list, so the row is
    // checked before the vector is read.
    if (!index.isValid() || index.row() >= int(m_messages.size())) {
        return {};
    }
    const NotificationMessage &message = m_messages[std::size_t(index.row())];
    const bool title = index.column() == 0;
    switch (role) {
    case Qt::DisplayRole:
        return title ? message.title : notificationSubtitle(message);
    case Qt::FontRole:
        if (title) {
            QFont font;
            // Unread titles are bold; column 1 falls through to an empty value and keeps the
            // view's default font.
            font.setBold(!message.isRead);
            return font;
        }
        return {};
    case Qt::DecorationRole:
        if (title) {
            const QColor color = message.isRead ? theme::AppTheme::current().onSurfaceVariant : theme::AppTheme::current().primary;
            // The type is compared exactly: "Alert" gets the warning icon, while "alert" or an
            // empty type gets the bell.
            return KitIcons::icon(message.type == QLatin1String("Alert") ? icons::kWarning : icons::kNotifications,
                                  color, 20);
        }
        return {};
    case Qt::ToolTipRole:
        // Given for both columns, so the whole text can be read even where the cell cuts it off.
        return notificationSubtitle(message);
    default:
        return {};
    }
}

QVariant NotificationCenterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    return section == 0 ? QStringLiteral("Notification") : QStringLiteral("Details");
}

// ---- notification centre ----

NotificationCenterScreen::NotificationCenterScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("notificationCenterScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Notification Center"));
    frame->setRefreshAction([this] { refresh(); })->setObjectName(QStringLiteral("notificationCenterRefresh"));
    m_model = new NotificationCenterModel(this);
    m_list = new DataList;
    m_list->setObjectName(QStringLiteral("notificationCenterList"));
    m_list->setModel(m_model);
    m_list->setEmptyState(icons::kNotificationsNone, QStringLiteral("No notifications."), QString());
    m_list->view()->horizontalHeader()->setStretchLastSection(true);
    m_list->setColumnWidth(0, 320);
    connect(m_list, &DataList::rowActivated, this, [this](int row) { openRow(row); });
    // A click carries the row as the view shows it, while openRow() indexes the model's own
    // messages, so the row is translated first.
    connect(m_list->view(), &QTableView::clicked, this,
            [this](const QModelIndex &index) { openRow(m_list->sourceRowAt(index.row())); });
    connect(m_list, &DataList::retryRequested, this, [this] { refresh(); });
    frame->setBody(m_list);

    // The listener holds a guarded pointer because it may be called after the screen is gone. It
    // is registered last, as showState() uses both m_list and m_model.
    QPointer<NotificationCenterScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        notificationListProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<NotificationMessage>> &state) {
            if (self) {
                self->showState(state);
            }
        },
        providers::ListenOptions {true}));
}

NotificationCenterScreen::~NotificationCenterScreen() = default;

QString NotificationCenterScreen::errorText() const
{
    // m_error is not cleared when a later load succeeds, so the list's state decides whether it
    // still counts.
    return m_list->state() == DataList::State::error ? m_error : QString();
}

// The order of the tests matters: a reload may still carry the previous value, and testing for
// loading first shows the loading state instead of the old rows. With no load, error or value, the
// list stays as it is.
void NotificationCenterScreen::showState(const providers::AsyncValue<std::vector<NotificationMessage>> &state)
{
    if (state.isLoading()) {
        m_list->setLoading();
    } else if (state.hasError()) {
        m_error = QStringLiteral("Error: ") + state.error()->message();
        m_list->setError(m_error);
    } else if (state.valueOrPrevious()) {
        // The rows are replaced before the list is declared ready, so it judges the new count.
        m_model->setMessages(*state.valueOrPrevious());
        m_list->setReady();
    }
}

void NotificationCenterScreen::refresh()
{
    m_container.invalidate(notificationListProvider);
}

void NotificationCenterScreen::openRow(int row)
{
    if (row < 0 || row >= int(m_model->messages().size())) {
        return;
    }
    // Copied, not referenced: the refresh below can replace the message vector while the mark is
    // still being stored.
    const QString id = m_model->messages()[std::size_t(row)].id;
    // The list reloads at once, and again once the mark is stored; a refused or failed mark is only logged.
    QPointer<NotificationCenterScreen> self(this);
    fireAndForget(m_container.read(eventsCalendarRepositoryProvider)->markNotificationAsRead(id),
                  QStringLiteral("NotificationCenter"), this, [self](const Result<EventsUnit> &marked) {
                      // The screen may have been closed while the mark was being stored; the
                      // reload is skipped then, and also after a refusal.
                      if (self && marked) {
                          self->refresh();
                      }
                  });
    refresh();
}

} // namespace veltra::events_calendar
