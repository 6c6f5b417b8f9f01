/*
 * Shows a card page that leads to three tables: routes, hostel rooms and visitors. The tables
 * share one base that subscribes to a list provider and maps its loading, error and data states
 * onto the list widget, while each subclass supplies a callback that copies the records into a
 * member and turns them into row texts and ids. Rows and records are filled in the same order, so
 * a row number indexes the records. The visitor table also writes: it stores an exit time through
 * the repository and then invalidates its provider, which brings the new state back by the same
 * path.
 */
#include "features/facilities/presentation/facility_screens.h"
#include "veltra/foundation/safe_date.h"

#include "core/providers/async_error_text.h"
#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "features/facilities/presentation/facility_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::facilities {

using presentation::ActionList;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

namespace {

constexpr presentation::IconGlyph kFacilityBusIcon = 0xe530;
constexpr presentation::IconGlyph kFacilityHotelIcon = 0xe53a;
constexpr presentation::IconGlyph kFacilityVisitorIcon = 0xe7fd;

template<typename T> QString facilityErrorOf(const providers::AsyncValue<T> &value)
{
    return providers::asyncErrorText(value);
}

QString facilityTime(const QDateTime &when)
{
    return SafeDate::shownDateTime(when);
}

} // namespace

FacilitiesDashboardScreen::FacilitiesDashboardScreen(FacilityNavigate go, const QString &root, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("facilitiesDashboardScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Manage Facilities"));
    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 24, 24, 24);
    auto *grid = new presentation::ResponsiveCardGrid(16);
    const struct
    {
        const char *title;
        presentation::IconGlyph icon;
        theme::Accent accent;
        const char *child;
    } cards[] = {{"Transport Routes", kFacilityBusIcon, theme::Accent::blue, "transport"},
                 {"Hostel Rooms", kFacilityHotelIcon, theme::Accent::violet, "hostel"},
                 {"Visitor Log", kFacilityVisitorIcon, theme::Accent::orange, "visitors"}};
    for (const auto &card : cards) {
        auto *tile = new presentation::DashboardCard(QString::fromLatin1(card.title), card.icon, card.accent);
        tile->setToolTip(QString::fromLatin1(card.title));
        // The child name ends both the route and the object name: with the root
        // "/dashboard/facilities" the hostel card opens "/dashboard/facilities/hostel" and is
        // called "facilitiesCard:hostel".
        const QString route = root + QLatin1Char('/') + QString::fromLatin1(card.child);
        tile->setObjectName(QStringLiteral("facilitiesCard:") + QString::fromLatin1(card.child));
        connect(tile, &presentation::DashboardCard::tapped, this, presentation::goTo(go, route));
        grid->addWidget(tile);
    }
    bodyLayout->addWidget(grid);
    bodyLayout->addStretch(1);
    auto *scroll = presentation::scrollArea(body);
    frame->setBody(scroll);
}

// ---------------------------------------------------------------------------------------------------------

FacilityListScreen::FacilityListScreen(const QString &title, const QString &objectName, QList<QString> columns,
                                       const QString &emptyText, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    m_frame = ScreenFrame::fill(this, title);
    QList<presentation::KitColumn> kitColumns;
    for (const QString &column : columns) {
        kitColumns.push_back({column});
    }
    m_list = new ActionList(kitColumns);
    m_list->setObjectName(objectName + QStringLiteral("List"));
    // Starting widths for the first two columns; a subclass with other needs sets column 1 again
    // after this constructor has run.
    m_list->list()->setColumnWidth(0, 240);
    m_list->list()->setColumnWidth(1, 320);
    m_list->setEmptyState(kFacilityBusIcon, emptyText, QString());
    m_frame->setBody(m_list);
}

// Ties the list to one provider for the life of the screen. The container and the provider are
// captured by reference, so both must outlive it; the callers pass providers of namespace scope.
// The template's body stands in this source file, so a screen defined elsewhere cannot instantiate
// it from the header alone.
template<typename T>
void FacilityListScreen::follow(providers::ProviderContainer &container, const T &provider,
                                std::function<void(QList<QVariantList> &, QStringList &)> rows)
{
    QPointer<FacilityListScreen> self(this);
    m_frame->setRefreshAction([&container, &provider] { container.invalidate(provider); });
    connect(m_list, &ActionList::retryRequested, this, [&container, &provider] { container.invalidate(provider); });
    m_subscriptions.push_back(container.listen(
        provider,
        [self, rows](const auto &, const auto &next) {
            if (!self) {
                return;
            }
            // Loading is tested first, so a state that is loading and still carries an error shows
            // as loading.
            if (next.isLoading()) {
                self->m_list->setLoading();
            } else if (next.hasError()) {
                self->m_list->setError(QStringLiteral("Error: ") + facilityErrorOf(next));
            } else {
                QList<QVariantList> shown;
                QStringList ids;
                // The callback also replaces the subclass's record vector, so it runs before the
                // rows are shown: a row action looks its record up by row number.
                rows(shown, ids);
                self->m_list->setRows(shown, ids);
                // Whether an action is offered depends on the records, which have just changed.
                self->m_list->refreshActions();
            }
        },
        providers::ListenOptions {true}));
}

TransportListScreen::TransportListScreen(providers::ProviderContainer &container, QWidget *parent)
    : FacilityListScreen(QStringLiteral("Transport Routes"), QStringLiteral("facilityRoutes"),
                         {QStringLiteral("Route"), QStringLiteral("Vehicle and driver"), QStringLiteral("Stops")},
                         QStringLiteral("No routes found."), parent)
{
    QPointer<TransportListScreen> self(this);
    // The pointer is used without a test here because follow has tested its own pointer to the
    // same screen just before it calls this.
    follow(container, transportRouteListProvider, [self, &container](QList<QVariantList> &rows, QStringList &ids) {
        // The callback is handed no value, so the records are read back from the provider; no
        // value at all becomes an empty list.
        self->m_routes = container.read(transportRouteListProvider).valueOrPrevious().value_or(std::vector<TransportRoute> {});
        for (const TransportRoute &r : self->m_routes) {
            rows << QVariantList {r.name, QStringLiteral("Vehicle: ") + r.vehicleId + QStringLiteral(" | Driver: ") + r.driverName,
                                  QStringLiteral("Stops: ") + r.stops.join(QStringLiteral(", "))};
            ids << r.id;
        }
    });
}

HostelListScreen::HostelListScreen(providers::ProviderContainer &container, QWidget *parent)
    : FacilityListScreen(QStringLiteral("Hostel Rooms"), QStringLiteral("facilityRooms"),
                         {QStringLiteral("Room"), QStringLiteral("Details")}, QStringLiteral("No rooms found."), parent)
{
    // This table has two columns, so the second takes more than the base's 320.
    m_list->list()->setColumnWidth(1, 420);
    QPointer<HostelListScreen> self(this);
    follow(container, hostelRoomListProvider, [self, &container](QList<QVariantList> &rows, QStringList &ids) {
        self->m_rooms = container.read(hostelRoomListProvider).valueOrPrevious().value_or(std::vector<HostelRoom> {});
        for (const HostelRoom &r : self->m_rooms) {
            rows << QVariantList {r.buildingName + QStringLiteral(" - Room ") + r.roomNumber,
                                  QStringLiteral("Type: ") + r.type + QStringLiteral(" | Capacity: ")
                                      + QString::number(r.capacity) + QStringLiteral(" | Occupied: ")
                                      + QString::number(r.occupiedBeds)};
            ids << r.id;
        }
    });
}

VisitorListScreen::VisitorListScreen(providers::ProviderContainer &container, QWidget *parent)
    : FacilityListScreen(QStringLiteral("Visitor Log"), QStringLiteral("facilityVisitors"),
                         {QStringLiteral("Visitor"), QStringLiteral("To meet"), QStringLiteral("Entry and exit")},
                         QStringLiteral("No visitors found."), parent)
    , m_container(container)
{
    m_list->list()->setColumnWidth(1, 220);
    // The action is offered for a row in range whose visitor has no exit time, and for no row
    // while a write is running. markExit repeats the test, since it is public and can be called
    // without the action.
    m_list->addRowAction(
        QStringLiteral("Mark exit"), QStringLiteral("facilityMarkExit"),
        [this](int row) { return !m_marking && row >= 0 && size_t(row) < m_visitors.size() && !m_visitors[size_t(row)].exitTime; },
        [this](int row) { markExit(row); });
    QPointer<VisitorListScreen> self(this);
    follow(container, visitorLogListProvider, [self, &container](QList<QVariantList> &rows, QStringList &ids) {
        self->m_visitors = container.read(visitorLogListProvider).valueOrPrevious().value_or(std::vector<VisitorLog> {});
        for (const VisitorLog &v : self->m_visitors) {
            rows << QVariantList {v.name, QStringLiteral("To meet: ") + v.whomToMeet,
                                  QStringLiteral("Entry: ") + facilityTime(v.entryTime)
                                      + (v.exitTime ? QStringLiteral(" | Exit: ") + facilityTime(*v.exitTime)
                                                    : QStringLiteral(" | Still inside"))};
            ids << v.id;
        }
    });
}

// Records the present time as the exit of the visitor in this row. A row out of range, a visitor
// who has left and a call during a running write are ignored, so two quick clicks make one write.
void VisitorListScreen::markExit(int row)
{
    if (m_marking || row < 0 || size_t(row) >= m_visitors.size() || m_visitors[size_t(row)].exitTime) {
        return;
    }
    // Set before the write starts, and the actions refreshed at once, so the button is already
    // closed while the store answers.
    m_marking = true;
    m_list->refreshActions();
    const auto repository = m_container.read(facilityRepositoryProvider);
    QPointer<VisitorListScreen> self(this);
    // The id is handed over by value, so a reload that replaces m_visitors during the write cannot
    // change which visitor is marked.
    fireAndForget(repository->markVisitorExited(m_visitors[size_t(row)].id, Clock::instance().now()),
                  QStringLiteral("FacilityVisitorExit"), this, [self](Result<void> marked) {
                      // The screen may have been closed during the write; the result is then
                      // dropped without a message.
                      if (!self) {
                          return;
                      }
                      // Released before the result is looked at, so a failed write can be tried
                      // again.
                      self->m_marking = false;
                      self->m_list->refreshActions();
                      if (!marked) {
                          Toast::show(self, marked.error().message(), ToastKind::error);
                          return;
                      }
                      Toast::show(self, QStringLiteral("Visitor marked as exited."), ToastKind::success);
                      // The row is not edited in place: the reload brings the stored exit time,
                      // and with it the action disappears for this visitor.
                      self->m_container.invalidate(visitorLogListProvider);
                  });
}

} // namespace veltra::facilities
