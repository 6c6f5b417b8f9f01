/*
 * Shows one school's executive figures as a period row, a section row and a three-page stack for
 * loading, error and data. Choosing a period makes subscribe() listen to the analytics provider
 * for that period. Each bundle that arrives is kept in m_bundle and drawn by showBundle().
 * Choosing a section redraws from the kept bundle without a new read. A separate listener on the
 * school id feeds the frame's subtitle. The text getters read back what the widgets hold, so what
 * they return depends on the last bundle or error received.
 */
#include "features/dashboard/presentation/executive_dashboard_hub_screen.h"
#include "veltra/foundation/safe_date.h"

#include "core/cloud/school_name_provider.h"
#include "core/presentation/chart_card.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_card.h"
#include "features/analytics/domain/executive_analytics_bundle.h"
#include "features/analytics/presentation/dashboard_providers.h"
#include "features/dashboard/presentation/dashboard_widgets.h"
#include "veltra/foundation/number_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltra::dashboard {

using analytics::ExecutiveAnalyticsBundle;
using analytics::KpiMap;
namespace icons = presentation::icons;

namespace {

// One card of a section: the key finds the figure in the section's map and also picks the icon,
// while the title is what the user reads. Both point at string literals, so nothing has to be
// freed.
struct ExecKpi
{
    const char *key;
    const char *title;
};

struct ExecSection
{
    const char *title;
    // Name passed to the bundle's section() lookup. It is kept apart from the title so that a
    // heading can be reworded without losing its figures.
    const char *map;
    std::vector<ExecKpi> kpis;
};

// The sections and their cards. The financial section's budget tile is left out: no budget is kept, so the
// figure would be a fixed one.
const std::vector<ExecSection> &execSections()
{
    // Built once on the first call and shared afterwards, so the returned reference stays valid.
    // The position in this list is the section index used by setSection() and by the chips, so
    // reordering entries changes what an index means. Titles are decoded as UTF-8 because of texts
    // such as "Warranty ≤90d".
    static const std::vector<ExecSection> sections = {
        {"Overview", "overview",
         {{"students", "Students"}, {"teachers", "Teachers"}, {"staff", "Staff"}, {"admissions", "Admissions"},
          {"attendance_pct", "Attendance %"}, {"fee_collection", "Fee Collection"},
          {"fee_outstanding", "Outstanding Fees"}, {"revenue", "Revenue"}, {"expenses", "Expenses"},
          {"net_position", "Net Position"}}},
        {"Academic", "academic",
         {{"attendance_trend_pct", "Attendance Trend %"}, {"class_performance", "Class Performance"},
          {"subject_performance", "Subject Performance"}, {"pass_pct", "Pass %"}, {"fail_pct", "Fail %"},
          {"promotion_pct", "Promotion %"}, {"exam_count", "Exams"}}},
        {"Financial", "financial",
         {{"fee_collection", "Fee Collection"}, {"outstanding", "Outstanding"}, {"cash_flow", "Cash Flow"},
          {"income", "Income"}, {"expenses", "Expenses"}, {"net_income", "Net Income"}}},
        {"HR", "hr",
         {{"employees", "Employees"}, {"active_employees", "Active"}, {"pending_leaves", "Pending Leave"},
          {"approved_leaves", "Approved Leave"}, {"payroll_total", "Payroll Total"}, {"departments", "Departments"}}},
        {"Library", "library",
         {{"books", "Books"}, {"issues", "Issues"}, {"returns", "Returns"}, {"overdue", "Overdue"}, {"fines", "Fines"}}},
        {"Transport", "transport",
         {{"vehicles", "Vehicles"}, {"active_routes", "Routes"}, {"occupancy_pct", "Occupancy %"},
          {"maintenance_due", "Maintenance Due"}, {"assignments", "Assignments"}}},
        {"Inventory", "inventory",
         {{"assets", "Assets / Items"}, {"low_stock", "Low Stock"}, {"maintenance_items", "Maintenance"},
          {"warranty_expiring", "Warranty ≤90d"}, {"purchase_total", "Purchases"}}},
        {"Communication", "communication",
         {{"notices", "Notices"}, {"unread", "Unread (est.)"}, {"broadcasts", "Broadcasts"},
          {"delivery_pct", "Delivery %"}, {"read_pct", "Read %"}, {"broadcast_success", "Delivered"}}},
    };
    return sections;
}

// Looks the key up in a short list and falls back to the insights icon, which is what
// "net_position" gets. The section plays no part, so "expenses" has the same icon under Overview
// and Financial.
presentation::IconGlyph execIcon(const QString &key)
{
    static const std::pair<const char *, presentation::IconGlyph> kIcons[] = {
        {"students", icons::kSchool},    {"teachers", icons::kCoPresent}, {"staff", icons::kBadge},
        {"fee_collection", icons::kPayments}, {"revenue", icons::kTrendingUp}, {"expenses", icons::kTrendingDown},
        {"employees", icons::kWork},     {"books", icons::kMenuBook},     {"vehicles", icons::kBus},
        {"assets", icons::kInventory},   {"notices", icons::kCampaign},
    };
    for (const auto &[name, glyph] : kIcons) {
        if (key == QLatin1String(name)) {
            return glyph;
        }
    }
    return icons::kInsights;
}

// Makes a chip without a parent; the layout it is added to gives it one. A checkable button flips
// its own state on a click, so the click handlers have to set the checked state of the whole row
// again.
QPushButton *execChip(const QString &label, const QString &objectName)
{
    auto *chip = new QPushButton(label);
    chip->setObjectName(objectName);
    chip->setCheckable(true);
    chip->setProperty("variant", QStringLiteral("chip"));
    chip->setCursor(Qt::PointingHandCursor);
    return chip;
}

// Raises the first character and leaves the rest, so "weekly" becomes "Weekly".
QString execCapitalized(const QString &text)
{
    return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1);
}

} // namespace

QStringList ExecutiveDashboardHubScreen::periods()
{
    // These strings are used in three ways: as the provider's argument, as the accepted input of
    // setPeriod() and as the ending of each chip's object name.
    return {QStringLiteral("daily"), QStringLiteral("weekly"), QStringLiteral("monthly")};
}

QStringList ExecutiveDashboardHubScreen::sectionTitles()
{
    QStringList titles;
    // Walks the same list that showBundle() indexes, so a title's position here is also its
    // section index.
    for (const auto &section : execSections()) {
        titles << QString::fromUtf8(section.title);
    }
    return titles;
}

ExecutiveDashboardHubScreen::ExecutiveDashboardHubScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("ExecutiveDashboardHubScreen"));
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("Executive Dashboard"));
    m_frame->setRefreshAction([this] { refresh(); });

    auto *chips = new QWidget;
    auto *chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(8);
    for (const QString &p : periods()) {
        // The object name doubles as the chip's identity: setPeriod() and subscribe() compare it
        // with "execPeriod_" plus m_period. A change of the prefix has to be made in those places
        // too.
        auto *chip = execChip(execCapitalized(p), QStringLiteral("execPeriod_") + p);
        // The period is captured by value, because the list being looped over is gone by the time
        // a chip is clicked.
        connect(chip, &QPushButton::clicked, this, [this, p] { setPeriod(p); });
        chipRow->addWidget(chip);
        m_periodChips.push_back(chip);
    }
    chipRow->addStretch(1);
    m_frame->addFilter(chips);

    // The section chips wrap onto a second line on a narrow window.
    auto *sectionRow = new QWidget;
    sectionRow->setObjectName(QStringLiteral("execSections"));
    auto *sectionLayout = new presentation::FlowLayout(sectionRow, 8, 8);
    const QStringList titles = sectionTitles();
    for (int i = 0; i < titles.size(); ++i) {
        auto *chip = execChip(titles[i], QStringLiteral("execSection_") + titles[i]);
        connect(chip, &QPushButton::clicked, this, [this, i] { setSection(i); });
        sectionLayout->addWidget(chip);
        m_sectionChips.push_back(chip);
    }
    m_frame->addFilter(sectionRow);

    // Page order matters: 0 is loading, 1 is error and 2 is data. subscribe() and visibleState()
    // use these numbers directly, so a page added in front of another one shifts their meaning.
    m_stack = new QStackedWidget;
    // Loading.
    auto *loading = new QWidget;
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new presentation::KitSpinner(32, loading), 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    m_stack->addWidget(loading);
    // Error.
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("execError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setProperty("kitText", QStringLiteral("error"));
    m_stack->addWidget(m_error);
    // Data.
    auto *scroll = new QScrollArea;
    // Lets the page follow the width of the scroll area, so that the grids inside it are laid out
    // for the space there is.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget;
    page->setProperty("kitRole", QStringLiteral("page"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 8, 16);
    column->setSpacing(16);
    m_kpis = new ColumnGrid({{1100, 4}, {700, 3}, {480, 2}}, 16, page, 132);
    m_kpis->setObjectName(QStringLiteral("execKpiGrid"));
    column->addWidget(m_kpis);
    m_periodCards = new ColumnGrid({{700, 3}}, 16, page);
    // The three cards are made once and later only get new text. showBundle() writes to
    // m_periodTexts by position, so the order daily, weekly, monthly must match its periodMaps.
    for (const char *name : {"Daily KPIs", "Weekly KPIs", "Monthly KPIs"}) {
        auto *card = new presentation::VeltraCard(m_periodCards);
        auto *cardLayout = new QVBoxLayout(card->body());
        auto *title = new QLabel(QString::fromLatin1(name), card);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto *text = new QLabel(card);
        text->setProperty("kitText", QStringLiteral("muted"));
        cardLayout->addWidget(title);
        cardLayout->addWidget(text);
        // The member is declared as a plain QWidget, so the cast is needed to reach the grid's own
        // addWidget(). It holds because the object created above is a ColumnGrid.
        static_cast<ColumnGrid *>(m_periodCards)->addWidget(card);
        m_periodTexts << text;
    }
    column->addWidget(m_periodCards);
    m_trendHost = new ColumnGrid({{900, 2}}, 16, page);
    column->addWidget(m_trendHost);
    m_footer = new QLabel(page);
    m_footer->setObjectName(QStringLiteral("execFooter"));
    m_footer->setProperty("kitText", QStringLiteral("muted"));
    column->addWidget(m_footer);
    column->addStretch(1);
    // The page is handed over after its layout has been set, as QScrollArea requires; a layout
    // added later would leave the page invisible. The scroll area then owns the page.
    scroll->setWidget(page);
    m_stack->addWidget(scroll);
    m_frame->setBody(m_stack);

    // Turns null when the screen is destroyed, so a callback that runs later can see that and
    // return before touching a member.
    QPointer<ExecutiveDashboardHubScreen> self(this);
    m_schoolSubscription = m_container.listen(
        analytics::executiveSchoolIdProvider,
        [self](const auto &, const std::optional<QString> &school) {
            if (!self) {
                return;
            }
            // This is the general subtitle; the name listener below replaces it once a name is
            // there. Without a school it asks for one to be selected.
            self->m_frame->setSubtitle(school ? QStringLiteral("Operational analytics")
                                              : QStringLiteral("Select a school context (tenant preview or school login)."));
            // The school by its name once read; never its id.
            self->m_schoolNameSubscription = {};
            if (school && !school->trimmed().isEmpty()) {
                self->m_schoolNameSubscription = self->m_container.listen(
                    saas::schoolNameProvider(*school),
                    [self](const auto &, const providers::AsyncValue<QString> &name) {
                        // A state without a value, or with an empty name, leaves the general
                        // subtitle in place. The hasValue() test also has to come before the
                        // dereference.
                        if (self && name.hasValue() && !name.valueOrPrevious()->isEmpty()) {
                            self->m_frame->setSubtitle(QStringLiteral("Operational analytics · ") + *name.valueOrPrevious());
                        }
                    },
                    providers::ListenOptions {true}, [](std::exception_ptr) {});
            }
        },
        providers::ListenOptions {true});
    // Marks the starting section, index 0, which is Overview. The period chips need no such loop
    // here because subscribe() sets them.
    for (std::size_t i = 0; i < m_sectionChips.size(); ++i) {
        m_sectionChips[i]->setChecked(int(i) == m_section);
    }
    // Comes last because the listener it installs writes to the stack, the error label, the grids
    // and the footer, which must all exist by then.
    subscribe();
}

ExecutiveDashboardHubScreen::~ExecutiveDashboardHubScreen() = default;

// Ignores a period that is not in periods(). A new period starts a new subscription; the current
// one keeps its subscription and bundle.
void ExecutiveDashboardHubScreen::setPeriod(const QString &period)
{
    if (!periods().contains(period)) {
        return;
    }
    if (period != m_period) {
        m_period = period;
        subscribe();
    } else {
        // A click on the chip that is already checked has just unchecked it, so the row is set
        // again from m_period. Without this the current period would look unselected.
        for (auto *chip : m_periodChips) {
            chip->setChecked(chip->objectName() == QStringLiteral("execPeriod_") + m_period);
        }
    }
}

// Accepts 0 to 7 for the eight sections and ignores anything else, which keeps the indexing in
// showBundle() within the list. Before a bundle has arrived the choice is just remembered, and the
// next showBundle() draws it.
void ExecutiveDashboardHubScreen::setSection(int index)
{
    if (index < 0 || index >= int(execSections().size())) {
        return;
    }
    m_section = index;
    // The chips belong to no exclusive group, so each is set explicitly: the chosen one on, the
    // others off.
    for (std::size_t i = 0; i < m_sectionChips.size(); ++i) {
        m_sectionChips[i]->setChecked(int(i) == m_section);
    }
    if (m_bundle) {
        // This extra shared pointer keeps the bundle alive while it is drawn, even if m_bundle is
        // reset or replaced in the meantime.
        const auto bundle = m_bundle;
        showBundle(*bundle);
    }
}

// Invalidates the provider for the current period alone and changes no widget itself. The outcome
// reaches the screen through the listener set in subscribe().
void ExecutiveDashboardHubScreen::refresh()
{
    m_container.invalidate(analytics::executiveAnalyticsProvider(m_period));
}

void ExecutiveDashboardHubScreen::subscribe()
{
    for (auto *chip : m_periodChips) {
        chip->setChecked(chip->objectName() == QStringLiteral("execPeriod_") + m_period);
    }
    // Drops the figures of the previous period, so that a section chosen while the new ones load
    // does not draw old numbers under the new period.
    m_bundle.reset();
    QPointer<ExecutiveDashboardHubScreen> self(this);
    // Assigning the handle replaces the subscription for the previous period, so the screen
    // follows one period at a time.
    m_subscription = m_container.listen(
        analytics::executiveAnalyticsProvider(m_period),
        [self](const auto &, const providers::AsyncValue<ExecutiveAnalyticsBundle> &state) {
            if (!self) {
                return;
            }
            state.when(
                [&](const ExecutiveAnalyticsBundle &bundle) {
                    // Keeps a copy beyond this callback, since setSection() needs it later to
                    // redraw.
                    self->m_bundle = std::make_shared<const ExecutiveAnalyticsBundle>(bundle);
                    // The widgets are filled before the data page is brought forward, so the page
                    // does not appear with its former content.
                    self->showBundle(bundle);
                    self->m_stack->setCurrentIndex(2);
                },
                [&](const providers::AsyncError &error) {
                    self->m_error->setText(QStringLiteral("Unable to load executive analytics: ") + error.message());
                    self->m_stack->setCurrentIndex(1);
                },
                [&] { self->m_stack->setCurrentIndex(0); });
        },
        providers::ListenOptions {true});
}

// Redraws everything on the data page. The KPI cards depend on m_section, while the period cards,
// trends and footer depend on the bundle alone. Cards are rebuilt on each call, so pointers to
// earlier ones must not be kept.
void ExecutiveDashboardHubScreen::showBundle(const ExecutiveAnalyticsBundle &bundle)
{
    const ExecSection &section = execSections()[std::size_t(m_section)];
    // Null when the bundle has no such section. The cards are still made, each with a null figure,
    // so the grid keeps its shape and shows that data is missing.
    const KpiMap *map = bundle.section(QString::fromLatin1(section.map));
    m_kpis->clear();
    // m_cards holds plain pointers to the cards in the grid, so it has to be emptied together with
    // the grid.
    m_cards.clear();
    int position = 0;
    for (const ExecKpi &kpi : section.kpis) {
        const QString key = QString::fromLatin1(kpi.key);
        const analytics::Figure *figure = map ? map->find(key) : nullptr;
        auto *card = new presentation::EnterpriseKpiCard(QString::fromUtf8(kpi.title), executiveValueText(key, figure),
                                                         execIcon(key), m_kpis);
        card->setObjectName(QStringLiteral("execKpi_") + key);
        // An empty reason means nothing needs explaining. Otherwise the subtitle tells two cases
        // apart: a figure marked Unavailable, and everything else, including a figure that is not
        // in the map, as "No data".
        const QString reason = executiveMissingReason(figure);
        if (!reason.isEmpty()) {
            card->setToolTip(reason);
            card->setSubtitle(figure && figure->state == analytics::FigureState::Unavailable
                                  ? QStringLiteral("Unavailable")
                                  : QStringLiteral("No data"));
        }
        // Staggers the cards: 0, 30, 60 and so on, up to 270 for the tenth card of Overview.
        card->setEntryDelay(30 * position++);
        m_kpis->addWidget(card);
        m_cards.push_back(card);
    }

    const char *const periodMaps[] = {"daily", "weekly", "monthly"};
    // Fills all three cards whichever period is selected. If both figures are missing, a card
    // reads "Fees ₹—" and "Attendance events —" on two lines.
    for (int i = 0; i < 3; ++i) {
        const KpiMap *periodMap = bundle.section(QString::fromLatin1(periodMaps[i]));
        const analytics::Figure *fees = periodMap ? periodMap->find(QStringLiteral("fee_collection")) : nullptr;
        const analytics::Figure *events = periodMap ? periodMap->find(QStringLiteral("attendance_events")) : nullptr;
        const QString feeText = fees && fees->hasValue() ? toFixedText(fees->number, 0) : QStringLiteral("—");
        const QString eventText = events && events->hasValue() ? executivePlainText(events->number) : QStringLiteral("—");
        m_periodTexts[i]->setText(QStringLiteral("Fees ₹") + feeText + QStringLiteral("\nAttendance events ") + eventText);
    }

    auto *trends = static_cast<ColumnGrid *>(m_trendHost);
    trends->clear();
    // Gets one entry per chart, in the order fees, attendance, and so has to start empty on each
    // redraw.
    m_trendStates.clear();
    const std::pair<const char *, const char *> charts[] = {{"fees", "Fee collection trend"},
                                                            {"attendance", "Attendance trend"}};
    for (const auto &[series, title] : charts) {
        const analytics::TrendSeries *trend = bundle.trend(QString::fromLatin1(series));
        const QString chartTitle = QString::fromLatin1(title);
        // A missing series, a state other than Value, or an empty list of points gives a
        // placeholder card, because there is no line to draw.
        if (!trend || trend->state != analytics::FigureState::Value || trend->points.empty()) {
            auto *card = new presentation::VeltraCard(trends);
            card->setMinimumHeight(220);
            auto *cardLayout = new QVBoxLayout(card->body());
            auto *heading = new QLabel(chartTitle, card);
            QFont bold = heading->font();
            bold.setBold(true);
            heading->setFont(bold);
            // Separates a series that could not be read, which shows its reason, from one that is
            // absent or simply has no points.
            const bool failed = trend && trend->state == analytics::FigureState::Unavailable;
            auto *empty = new QLabel(failed ? QStringLiteral("Trend unavailable: ") + trend->reason
                                            : QStringLiteral("No trend data in sample window"),
                                     card);
            empty->setObjectName(QStringLiteral("execTrendEmpty_") + QString::fromLatin1(series));
            empty->setAlignment(Qt::AlignCenter);
            empty->setWordWrap(true);
            empty->setProperty("kitText", QStringLiteral("muted"));
            cardLayout->addWidget(heading);
            cardLayout->addWidget(empty, 1);
            trends->addWidget(card);
            // The same entry is recorded for a failed and for an empty series; the difference is
            // visible in the card's own text.
            m_trendStates << QStringLiteral("No trend data");
            continue;
        }
        auto *chart = new presentation::ChartCard(chartTitle, trends);
        chart->setObjectName(QStringLiteral("execTrend_") + QString::fromLatin1(series));
        chart->setMinimumHeight(260);
        QStringList days;
        QList<double> values;
        for (const auto &point : trend->points) {
            // Drops the first five characters to keep the axis labels short: a day in the form
            // YYYY-MM-DD becomes MM-DD. Day and value are added in the same pass, so both lists
            // have equal length and match by position.
            days << point.day.mid(5);
            values << point.value;
        }
        chart->setLine(days, {{QString::fromLatin1(series), values}});
        trends->addWidget(chart);
        m_trendStates << chartTitle;
    }

    // The period is taken from the bundle and not from m_period, so the footer describes the
    // figures that are actually drawn.
    m_footer->setText(QStringLiteral("Generated ") + SafeDate::shownDateTime(bundle.generatedAt)
                      + QStringLiteral(" · period ") + bundle.period);
}

// Translates the stack's page number into a word; the default branch stands for page 2, the data
// page.
QString ExecutiveDashboardHubScreen::visibleState() const
{
    switch (m_stack->currentIndex()) {
    case 0:
        return QStringLiteral("loading");
    case 1:
        return QStringLiteral("error");
    default:
        return QStringLiteral("data");
    }
}

// Returns the last error message even when another page is in front, so it should be read together
// with visibleState(). It is empty until a first error.
QString ExecutiveDashboardHubScreen::errorText() const
{
    return m_error->text();
}

QString ExecutiveDashboardHubScreen::subtitle() const
{
    // The label belongs to the frame and is found by its object name; without such a label the
    // result is an empty string.
    const auto *label = m_frame->findChild<QLabel *>(QStringLiteral("screenSubtitle"));
    return label ? label->text() : QString();
}

std::vector<std::pair<QString, QString>> ExecutiveDashboardHubScreen::kpiTexts() const
{
    std::vector<std::pair<QString, QString>> texts;
    for (const auto *card : m_cards) {
        texts.emplace_back(card->title(), card->value());
    }
    return texts;
}

// Searches the cards of the section now drawn. An empty result can mean an unknown title or a card
// that has no reason to give.
QString ExecutiveDashboardHubScreen::kpiToolTip(const QString &title) const
{
    for (const auto *card : m_cards) {
        if (card->title() == title) {
            return card->toolTip();
        }
    }
    return {};
}

// Three entries in the order daily, weekly, monthly; they are empty strings until the first bundle
// is drawn.
QStringList ExecutiveDashboardHubScreen::periodCardTexts() const
{
    QStringList texts;
    for (const auto *label : m_periodTexts) {
        texts << label->text();
    }
    return texts;
}

QString ExecutiveDashboardHubScreen::footerText() const
{
    return m_footer->text();
}

QStringList ExecutiveDashboardHubScreen::trendStates() const
{
    return m_trendStates;
}

} // namespace veltra::dashboard
