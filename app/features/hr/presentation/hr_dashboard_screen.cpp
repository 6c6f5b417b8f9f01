/*
 * Builds the HR landing page: four headline figures above a grid of tiles, where a tap on either
 * hands a route to the m_go callback. The figures come from hrAnalyticsProvider, whose states
 * reach showAnalytics() through the listener and one direct read at the end of the constructor.
 * Refresh only invalidates the provider and leaves the redraw to that listener. The headline grid
 * places its cards by hand, and its height depends on its width through the column count.
 */
#include "features/hr/presentation/hr_dashboard_screen.h"

#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "features/hr/presentation/hr_providers.h"
#include "veltra/foundation/number_text.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::hr {

using presentation::EnterpriseKpiCard;
using presentation::IconGlyph;
using presentation::KitIcons;
using presentation::VeltraCard;
namespace icons = presentation::icons;

namespace {

constexpr int kHrDashboardKpiSpacing = 16;
constexpr int kHrDashboardKpiHeight = 132;

struct HrDashboardTile
{
    const char *title;
    const char *route;
    IconGlyph icon;
    bool accent;
};

// Tiles appear in this order. The titles also form the object names, so renaming one changes the
// name its card is found by.
const HrDashboardTile kHrDashboardTiles[] = {
    {"Employees", "/dashboard/hr/employees", icons::kBadge, true},
    {"Recruitment", "/dashboard/hr/recruitment", icons::kPersonAdd, false},
    {"Masters", "/dashboard/hr/masters", icons::kTune, false},
    {"Leave", "/dashboard/hr/leave", icons::kEvent, false},
    {"Payroll", "/dashboard/hr/payroll", icons::kPayments, true},
    {"Performance", "/dashboard/hr/performance", icons::kInsights, false},
    {"Admission CRM", "/dashboard/hr/crm", icons::kCampaign, false},
    {"Documents", "/dashboard/hr/documents", icons::kDescription, false},
    {"Reports", "/dashboard/hr/reports", icons::kBarChart, false},
};

// Enter, Return and Space open a focused headline card as a tap does.
class HrDashboardCardKeys : public QObject
{
public:
    using QObject::QObject;

protected:
    // Emits the card's own tapped signal, so keyboard and mouse reach the same handler. Returning
    // true consumes the key; other keys and other watched objects go on to the base class.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                if (auto *card = qobject_cast<EnterpriseKpiCard *>(watched)) {
                    emit card->tapped();
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// The height-for-width flag makes the parent layout ask heightForWidth(); without it the layout
// would go by the size hint and leave the wrong height when the columns change.
HrDashboardKpiGrid::HrDashboardKpiGrid(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("hrKpiGrid"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// setParent() hides a widget, hence the explicit show(). Resetting m_placedColumns to 0, which is
// no valid column count, makes place() report new geometry even when the columns stay the same.
void HrDashboardKpiGrid::addCard(QWidget *card)
{
    card->setParent(this);
    m_cards.push_back(card);
    card->show();
    m_placedColumns = 0;
    updateGeometry();
    place();
}

int HrDashboardKpiGrid::columns() const
{
    return HrDashboardScreen::kpiColumnsFor(width());
}

// Rounds the row count up and adds a gap between rows, not after the last. Four cards at width 700
// take 2 columns, so (4 + 1) / 2 = 2 rows and 2 * 132 + 16 = 280 pixels. With no cards the height
// is 0.
int HrDashboardKpiGrid::heightForWidth(int width) const
{
    const int columns = HrDashboardScreen::kpiColumnsFor(width);
    const int rows = (int(m_cards.size()) + columns - 1) / columns;
    return rows <= 0 ? 0 : rows * kHrDashboardKpiHeight + (rows - 1) * kHrDashboardKpiSpacing;
}

QSize HrDashboardKpiGrid::sizeHint() const
{
    return {1000, heightForWidth(1000)};
}

QSize HrDashboardKpiGrid::minimumSizeHint() const
{
    return {200, heightForWidth(200)};
}

void HrDashboardKpiGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

// Splits the width left after the gaps evenly and fills row by row. At width 700 each card is (700
// - 16) / 2 = 342 wide, and card 3 falls in row 1, column 1, at x 358, y 148.
void HrDashboardKpiGrid::place()
{
    const int columns = this->columns();
    const int cardWidth = (width() - (columns - 1) * kHrDashboardKpiSpacing) / columns;
    for (int i = 0; i < int(m_cards.size()); ++i) {
        const int row = i / columns;
        const int column = i % columns;
        m_cards[size_t(i)]->setGeometry(column * (cardWidth + kHrDashboardKpiSpacing),
                                        row * (kHrDashboardKpiHeight + kHrDashboardKpiSpacing), cardWidth,
                                        kHrDashboardKpiHeight);
    }
    // Only a new column count changes the height for a given set of cards, so the layout is told
    // just then. Doing it on each resize would request a layout pass every time.
    if (columns != m_placedColumns) {
        m_placedColumns = columns;
        updateGeometry();
    }
}

// Both limits are inclusive: 1000 gives 4 columns, 999 gives 2 and 599 gives 1. The result is at
// least 1, as place() and heightForWidth() divide by it.
int HrDashboardScreen::kpiColumnsFor(int width)
{
    if (width >= 1000) {
        return 4;
    }
    return width >= 600 ? 2 : 1;
}

HrDashboardScreen::HrDashboardScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                                     QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("HrDashboardScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new presentation::ScreenFrame(QStringLiteral("HR & Payroll"), this);
    m_frame->setRefreshAction([this] { refresh(); });
    outer->addWidget(m_frame);

    auto *page = new QWidget;
    page->setProperty("kitRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    m_loading = new QProgressBar;
    m_loading->setObjectName(QStringLiteral("hrAnalyticsLoading"));
    m_loading->setRange(0, 0);
    m_loading->setMaximumHeight(4);
    m_loading->setTextVisible(false);
    layout->addWidget(m_loading);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("hrAnalyticsError"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_error);

    m_kpiGrid = new HrDashboardKpiGrid;
    // One filter serves the four headline cards, which need the strong focus policy set below to
    // receive key presses at all.
    auto *keys = new HrDashboardCardKeys(this);
    // showAnalytics() addresses these cards by index, so the order here must match the figures it
    // writes there.
    const struct
    {
        const char *title;
        IconGlyph icon;
        const char *route;
    } kpis[] = {{"Employees", icons::kGroups, "/dashboard/hr/employees"},
                {"Pending Leaves", icons::kPendingActions, "/dashboard/hr/leave"},
                {"CRM Leads", icons::kCampaign, "/dashboard/hr/crm"},
                {"Conversion", icons::kTrendingUp, "/dashboard/hr/recruitment"}};
    for (const auto &kpi : kpis) {
        auto *card = new EnterpriseKpiCard(QString::fromUtf8(kpi.title), QStringLiteral("0"), kpi.icon);
        card->setObjectName(QStringLiteral("hrKpi") + QString::fromUtf8(kpi.title).remove(QLatin1Char(' ')));
        card->setTappable(true);
        card->setFocusPolicy(Qt::StrongFocus);
        card->installEventFilter(keys);
        const QString route = QString::fromLatin1(kpi.route);
        connect(card, &EnterpriseKpiCard::tapped, this, [this, route] { m_go(route); });
        m_kpiGrid->addCard(card);
        m_kpiCards.push_back(card);
    }
    layout->addWidget(m_kpiGrid);

    auto *heading = new QLabel(QStringLiteral("HR Operations"));
    heading->setObjectName(QStringLiteral("hrOperationsHeading"));
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.25);
    headingFont.setWeight(QFont::ExtraBold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    auto *grid = new presentation::ResponsiveCardGrid(14);
    grid->setObjectName(QStringLiteral("hrTileGrid"));
    const QColor iconColor = theme::AppTheme::current().primary;
    for (const HrDashboardTile &tile : kHrDashboardTiles) {
        auto *card = new VeltraCard;
        const QString title = QString::fromUtf8(tile.title);
        // remove() edits the string in place, so it works on a copy; "Admission CRM" gives
        // hrTileAdmissionCRM while the label and accessible name keep the space.
        card->setObjectName(QStringLiteral("hrTile") + QString(title).remove(QLatin1Char(' ')));
        card->setAccessibleName(title);
        card->setPadding(16);
        card->setHighlighted(tile.accent);
        card->setTappable(true);
        auto *body = new QVBoxLayout(card->body());
        body->setContentsMargins(0, 0, 0, 0);
        body->setSpacing(8);
        body->addWidget(KitIcons::label(tile.icon, 32, iconColor), 0, Qt::AlignHCenter);
        auto *label = new QLabel(title);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        label->setAlignment(Qt::AlignCenter);
        body->addWidget(label);
        const QString route = QString::fromLatin1(tile.route);
        connect(card, &VeltraCard::tapped, this, [this, route] { m_go(route); });
        grid->addWidget(card);
        m_tiles.push_back(card);
    }
    layout->addWidget(grid);
    layout->addStretch(1);
    auto *scroll = presentation::scrollArea(page);
    scroll->setObjectName(QStringLiteral("hrDashboardScroll"));
    m_frame->setBody(scroll);

    QPointer<HrDashboardScreen> self(this);
    m_analytics = m_container.listen(
        hrAnalyticsProvider,
        [self](const auto &, const providers::AsyncValue<std::optional<HrAnalytics>> &next) {
            if (self) {
                self->showAnalytics(next);
            }
        },
        providers::ListenOptions {true});
    // Shows the state held right now, so the page has its bar, error or figures before the
    // constructor returns.
    showAnalytics(m_container.read(hrAnalyticsProvider));
}

HrDashboardScreen::~HrDashboardScreen() = default;

void HrDashboardScreen::refresh()
{
    m_container.invalidate(hrAnalyticsProvider);
}

// Each branch shows one of progress bar, error text and headline grid and hides the other two. The
// tiles below are untouched, so navigation works while figures load or after they fail.
void HrDashboardScreen::showAnalytics(const providers::AsyncValue<std::optional<HrAnalytics>> &state)
{
    state.when(
        [this](const std::optional<HrAnalytics> &figures) {
            m_loading->hide();
            m_error->hide();
            m_kpiGrid->show();
            // An absent result is data too, not an error: the cards then show the defaults of
            // HrAnalytics.
            const HrAnalytics values = figures.value_or(HrAnalytics {});
            m_kpiCards[0]->setValue(QString::number(values.employees));
            m_kpiCards[0]->setSubtitle(QString::number(values.activeEmployees) + QStringLiteral(" active"));
            m_kpiCards[1]->setValue(QString::number(values.pendingLeaves));
            m_kpiCards[2]->setValue(QString::number(values.leads));
            m_kpiCards[2]->setSubtitle(QString::number(values.convertedLeads) + QStringLiteral(" converted"));
            // The rate is not multiplied by 100 here, so it must arrive in percent: 42.5 for
            // "42.5%", not 0.425.
            m_kpiCards[3]->setValue(toFixedText(values.conversionRate, 1) + QLatin1Char('%'));
        },
        [this](const providers::AsyncError &error) {
            m_loading->hide();
            m_kpiGrid->hide();
            m_error->setText(error.message());
            m_error->show();
        },
        [this] {
            m_error->hide();
            m_kpiGrid->hide();
            m_loading->show();
        });
}

} // namespace veltra::hr
