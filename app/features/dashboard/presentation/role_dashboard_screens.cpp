/*
 * Builds the landing pages of the school administrator and the super administrator, and the class
 * panel that slides in over the first of them. Each constructor lays out the whole page with
 * placeholders and then subscribes to its providers; the callbacks fill in figures, cards and
 * activity as they arrive. Routes leave through the DashboardNavigate callback given at
 * construction, so the screens do not open other screens themselves. Icons, cards and values are
 * matched by position in several places, so lists that belong together must be changed together.
 */
#include "features/dashboard/presentation/role_dashboard_screens.h"

#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_status_badge.h"
#include "features/portals/presentation/portal_widgets.h"
#include "core/presentation/responsive.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "features/analytics/data/dashboard_data.h"
#include "features/analytics/presentation/dashboard_providers.h"
#include "core/session/auth_providers.h"
#include "features/dashboard/presentation/dashboard_widgets.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/number_text.h"
#include "core/presentation/kit_theme_icon.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace veltra::dashboard {

namespace icons = presentation::icons;
using presentation::EnterpriseKpiCard;

namespace {

// A scrolling page whose column is at most `maxWidth` wide (0: no limit), centred.
QVBoxLayout *rolePage(QWidget *screen, int maxWidth)
{
    QWidget *page = portals::portalScrolledPage(screen);
    // The body takes the whole width up to its maximum. Beyond that Qt centres the narrower widget
    // in its layout cell, which is what keeps a limited page in the middle.
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(24, 20, 24, 24);
    auto *body = new QWidget(page);
    if (maxWidth > 0) {
        body->setMaximumWidth(maxWidth);
    }
    centre->addWidget(body, 1);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // The caller gets the column, and reaches the body widget through its parentWidget().
    return column;
}

// Also serves as a marker: the school statistics callback compares a value with this text to
// recognise a rate that does not exist.
const QString kNoValue = QStringLiteral("—");

// The rate is expected in percent already, since nothing is multiplied here: 92.5 gives "92.5%".
// An absent rate gives the dash.
QString roleRate(const std::optional<double> &rate)
{
    return rate ? toFixedText(*rate, 1) + QLatin1Char('%') : kNoValue;
}

} // namespace

// ---- ClassPanel ----

ClassPanel::ClassPanel(QWidget *window, const analytics::ClassCard &card, DashboardNavigate navigate)
    : QFrame(window)
    , m_navigate(std::move(navigate))
{
    setObjectName(QStringLiteral("classPanel"));
    setProperty("kitRole", QStringLiteral("surface"));
    // Child widgets do not paint a background by default in Qt, so without this the page below
    // would show through the panel.
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(6);
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(portals::portalHeadline(card.grade, 18, this), 1);
    auto *closeButton = new QPushButton(this);
    closeButton->setObjectName(QStringLiteral("classPanelClose"));
    closeButton->setIcon(presentation::kitThemeIcon(icons::kClose, &theme::ThemeData::onSurface, 20));
    closeButton->setProperty("variant", QStringLiteral("text"));
    closeButton->setToolTip(QStringLiteral("Close"));
    // Goes to the panel's own close(), which also schedules its deletion, and not to the plain
    // QWidget one.
    connect(closeButton, &QPushButton::clicked, this, &ClassPanel::close);
    titleRow->addWidget(closeButton);
    column->addLayout(titleRow);

    // The class cards keep no attendance or fee figures: those rows only lead to their screens.
    m_rows = {{QStringLiteral("Class Teacher"), card.teacher},
              {QStringLiteral("Substitute Teacher"), card.substituteTeacher.isEmpty() ? kNoValue : card.substituteTeacher},
              {QStringLiteral("Student Count"), QString::number(card.students)}};
    // Pairs each row label with its route. The labels are also the keys activate() searches for,
    // so they must stay unique.
    m_links = {{QStringLiteral("Attendance"), QStringLiteral("/dashboard/attendance")},
               {QStringLiteral("Fee Summary"), QStringLiteral("/dashboard/financials")},
               {QStringLiteral("Weekly Timetable"), QStringLiteral("/dashboard/academics/timetable")},
               {QStringLiteral("Homework"), QStringLiteral("/dashboard/academics/homework")},
               {QStringLiteral("Exams"), QStringLiteral("/dashboard/academics/examination")},
               {QStringLiteral("Shared Documents"), QStringLiteral("/dashboard/documents")},
               {QStringLiteral("Announcements"), QStringLiteral("/dashboard/communications")},
               {QStringLiteral("Communication Shortcuts"), QStringLiteral("/dashboard/communications/compose")},
               {QStringLiteral("AI Class Insights"), QStringLiteral("/dashboard/ai")},
               {QStringLiteral("Student List (filtered)"), QStringLiteral("/dashboard/students/list")}};
    // Button texts for m_links, matched by position: ten links, ten texts. An entry added to one
    // list needs its partner in the other.
    const QStringList linkTexts = {QStringLiteral("See Attendance"),    QStringLiteral("See Fees module"),
                                   QStringLiteral("Open Timetable"),    QStringLiteral("Open Homework"),
                                   QStringLiteral("Open Examination"),  QStringLiteral("Open Documents"),
                                   QStringLiteral("Open Communications"), QStringLiteral("Compose message"),
                                   QStringLiteral("Open AI"),           QStringLiteral("Open Students")};
    // Draws just the three fact rows, because m_rows holds nothing else yet. The next loop appends
    // the links to the same list, so swapping the loops would draw those rows twice.
    for (const auto &[label, value] : m_rows) {
        auto *row = new QHBoxLayout;
        auto *name = new QLabel(label, this);
        name->setProperty("kitText", QStringLiteral("muted"));
        row->addWidget(name, 1);
        row->addWidget(new QLabel(value, this));
        column->addLayout(row);
    }
    for (std::size_t i = 0; i < m_links.size(); ++i) {
        const auto [label, route] = m_links[i];
        auto *row = new QHBoxLayout;
        auto *name = new QLabel(label, this);
        name->setProperty("kitText", QStringLiteral("muted"));
        row->addWidget(name, 1);
        auto *link = new QPushButton(linkTexts[int(i)], this);
        // Spaces are removed to form the name, so "Fee Summary" gives "classPanelLink_FeeSummary".
        // remove() changes the string in place, so it works on a copy and the label stays intact.
        link->setObjectName(QStringLiteral("classPanelLink_") + QString(label).remove(QLatin1Char(' ')));
        link->setProperty("variant", QStringLiteral("text"));
        link->setCursor(Qt::PointingHandCursor);
        // Passes the label and not the route, so a click takes the same path through activate() as
        // a call from code.
        connect(link, &QPushButton::clicked, this, [this, label] { activate(label); });
        row->addWidget(link);
        column->addLayout(row);
        // Lets rows() report the links as well, with the button text as their value.
        m_rows.emplace_back(label, linkTexts[int(i)]);
    }
    column->addStretch(1);
    // The panel lies over the window outside any layout, so it has to watch the window's size
    // itself; eventFilter() does the rest.
    window->installEventFilter(this);
    // Sets the size before the panel is shown, and the animation below reads width() from it.
    place(false);
    // A child created after its window is already visible stays hidden until it is shown
    // explicitly. Raising it then puts it above its siblings.
    show();
    raise();
    // Slides the panel in from just outside the right edge. With a window 1200 wide and a panel
    // 400 wide, x runs from 1200 to 800. The animation is a child of the panel and is destroyed
    // with it.
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(220);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    m_slide->setStartValue(window->width());
    m_slide->setEndValue(window->width() - width());
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &x) { move(x.toInt(), 0); });
    m_slide->start();
}

// The three facts first, then one entry per link, in the order in which they appear on the panel.
std::vector<std::pair<QString, QString>> ClassPanel::rows() const
{
    return m_rows;
}

// Closes the panel and opens the route that belongs to the label. An unknown label returns false
// and leaves the panel open. A known one returns true even when no navigation callback was given.
bool ClassPanel::activate(const QString &label)
{
    for (const auto &[name, route] : m_links) {
        if (name == label) {
            // Callback and route are copied to locals before closing, because navigation may tear
            // down the page and this panel with it. After close() no member is read any more.
            const DashboardNavigate navigate = m_navigate;
            const QString location = route;
            close();
            if (navigate) {
                navigate(location);
            }
            return true;
        }
    }
    return false;
}

// Hides at once but leaves the deletion to the event loop. close() can run inside the click signal
// of one of the panel's own buttons, and deleting directly would destroy that button while it is
// still emitting.
void ClassPanel::close()
{
    hide();
    deleteLater();
}

// Moves the panel along when the window is resized. The event is passed on to the base class and
// not consumed, so the window still handles its own resize.
bool ClassPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place(false);
    }
    return QFrame::eventFilter(watched, event);
}

// Docks the panel to the right edge over the full height. In a window 1200 wide with a panel width
// of 400, it starts at x = 800.
void ClassPanel::place(bool)
{
    QWidget *window = parentWidget();
    const int w = classPanelWidth(window->width());
    setGeometry(window->width() - w, 0, w, window->height());
}

// ---- SchoolAdminDashboardScreen ----

std::vector<std::pair<QString, QString>> SchoolAdminDashboardScreen::menuTargets()
{
    // The constructor matches these 24 entries with its menuIcons by position, so an entry
    // inserted or moved here needs the same change there. The labels also form the tiles' object
    // names.
    static const char *const kMenu[][2] = {
        {"Admissions", "/dashboard/admissions"},        {"Students", "/dashboard/students"},
        {"Teachers", "/dashboard/teachers"},            {"Staff", "/dashboard/staffs"},
        {"Parents", "/dashboard/parents"},              {"Attendance", "/dashboard/attendance"},
        {"Fees", "/dashboard/financials"},              {"Payments", "/dashboard/payments"},
        {"HR", "/dashboard/hr"},                        {"Payroll", "/dashboard/hr/payroll"},
        {"Certificates", "/dashboard/certificates"},    {"Transport", "/dashboard/facilities/transport"},
        {"Library", "/dashboard/library"},              {"Inventory", "/dashboard/inventory"},
        {"Visitors", "/dashboard/facilities/visitors"}, {"Helpdesk", "/dashboard/helpdesk"},
        {"Task Manager", "/dashboard/tasks"},           {"Compliance", "/dashboard/compliance"},
        {"Calendar", "/dashboard/calendar"},            {"Timetable", "/dashboard/calendar/class"},
        {"Communication", "/dashboard/communications"}, {"Documents", "/dashboard/documents"},
        {"Academics", "/dashboard/academics"},          {"Reports", "/dashboard/reports"},
    };
    std::vector<std::pair<QString, QString>> targets;
    for (const auto &entry : kMenu) {
        targets.emplace_back(QString::fromLatin1(entry[0]), QString::fromLatin1(entry[1]));
    }
    return targets;
}

// Five actions, matched by position with actionIcons in the constructor.
std::vector<std::pair<QString, QString>> SchoolAdminDashboardScreen::quickActions()
{
    return {{QStringLiteral("Add Student"), QStringLiteral("/dashboard/admissions")},
            {QStringLiteral("Record Attendance"), QStringLiteral("/dashboard/attendance")},
            {QStringLiteral("Collect Fees"), QStringLiteral("/dashboard/financials")},
            {QStringLiteral("Helpdesk Tickets"), QStringLiteral("/dashboard/support")},
            {QStringLiteral("Generate ID Card"), QStringLiteral("/dashboard/id-cards")}};
}

SchoolAdminDashboardScreen::SchoolAdminDashboardScreen(providers::ProviderContainer &container,
                                                       DashboardNavigate navigator, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigate(std::move(navigator))
{
    setObjectName(QStringLiteral("SchoolAdminDashboardScreen"));
    // The 0 means no width limit, so this page uses the full width of the window.
    QVBoxLayout *column = rolePage(this, 0);
    // This is the body widget made by rolePage(). It is given as parent to the sections, so they
    // are destroyed together with the page.
    QWidget *body = column->parentWidget();

    // 1. The operator's preview of this school.
    m_preview = new presentation::VeltraCard(body);
    m_preview->setObjectName(QStringLiteral("previewBanner"));
    m_preview->setHighlighted(true);
    auto *previewRow = new QHBoxLayout(m_preview->body());
    auto *previewTexts = new QVBoxLayout;
    m_previewTitle = portals::portalHeadline(QString(), 14, m_preview);
    m_previewLine = new QLabel(m_preview);
    m_previewLine->setProperty("kitText", QStringLiteral("muted"));
    previewTexts->addWidget(m_previewTitle);
    previewTexts->addWidget(m_previewLine);
    previewRow->addLayout(previewTexts, 1);
    auto *exit = new QPushButton(QStringLiteral("Exit preview"), m_preview);
    exit->setObjectName(QStringLiteral("exitPreview"));
    exit->setProperty("variant", QStringLiteral("text"));
    connect(exit, &QPushButton::clicked, this, &SchoolAdminDashboardScreen::exitPreview);
    previewRow->addWidget(exit);
    // Stays hidden until the tenant listener below reports a preview that has a school.
    m_preview->hide();
    column->addWidget(m_preview);

    // 2. The approval centre.
    auto *approvals = new presentation::VeltraCard(body);
    approvals->setObjectName(QStringLiteral("userApprovalCenterCard"));
    approvals->setTappable(true);
    auto *approvalRow = new QHBoxLayout(approvals->body());
    approvalRow->addWidget(presentation::KitIcons::label(icons::kHowToReg, 28, theme::Accent::blue, approvals));
    auto *approvalTexts = new QVBoxLayout;
    approvalTexts->addWidget(portals::portalHeadline(QStringLiteral("User Approval Center"), 15, approvals));
    auto *approvalSub = new QLabel(QStringLiteral("Pending Students, Teachers, Staff & Parents from public signup"), approvals);
    approvalSub->setProperty("kitText", QStringLiteral("muted"));
    approvalTexts->addWidget(approvalSub);
    approvalRow->addLayout(approvalTexts, 1);
    approvalRow->addWidget(presentation::KitIcons::label(icons::kChevronRight, 22, theme::Accent::slate, approvals));
    connect(approvals, &presentation::VeltraCard::tapped, this,
            [this] { navigate(QStringLiteral("/dashboard/school-admin/approvals")); });
    column->addWidget(approvals);

    // 3. The school's figures.
    m_kpis = new ColumnGrid({{1000, 4}, {600, 2}}, 16, body);
    m_kpis->setObjectName(QStringLiteral("schoolKpiGrid"));
    // The order is fixed by the statistics callback, which writes its four values to m_kpiCards by
    // index. It also treats index 2 as the fee card when it words a missing rate.
    const std::pair<const char *, presentation::IconGlyph> kpis[] = {{"Total Students", icons::kSchool},
                                                                   {"Total Teachers", icons::kCoPresent},
                                                                   {"Fee Collection", icons::kPayments},
                                                                   {"Attendance Today", icons::kFactCheck}};
    int position = 0;
    for (const auto &[title, glyph] : kpis) {
        // The ellipsis stands in until the first statistics arrive; a loading state does not touch
        // the cards.
        auto *card = new EnterpriseKpiCard(QString::fromLatin1(title), QStringLiteral("…"), glyph, m_kpis);
        // Staggers the cards at 0, 60, 120 and 180.
        card->setEntryDelay(60 * position++);
        m_kpis->addWidget(card);
        m_kpiCards.push_back(card);
    }
    column->addWidget(m_kpis);
    m_statsError = new QLabel(body);
    m_statsError->setObjectName(QStringLiteral("statsError"));
    m_statsError->setProperty("kitText", QStringLiteral("error"));
    m_statsError->setWordWrap(true);
    // The label shares its place with the KPI grid: the error branch hides the grid and shows the
    // label, and the next good result reverses that.
    m_statsError->hide();
    column->addWidget(m_statsError);

    // 4. Quick actions.
    column->addWidget(new SectionHeader(QStringLiteral("Quick Actions"), {}, body));
    auto *actionsHost = new QWidget(body);
    auto *actions = new presentation::FlowLayout(actionsHost, 10, 10);
    const presentation::IconGlyph actionIcons[] = {icons::kPersonAdd, icons::kFactCheck, icons::kPointOfSale,
                                                   icons::kSupportAgent, icons::kBadge};
    int actionIndex = 0;
    for (const auto &[label, route] : quickActions()) {
        auto *button = new QPushButton(label, actionsHost);
        // "Add Student" becomes "quickAction_AddStudent"; the label is copied first because
        // remove() works in place.
        button->setObjectName(QStringLiteral("quickAction_") + QString(label).remove(QLatin1Char(' ')));
        button->setIcon(presentation::kitThemeIcon(actionIcons[actionIndex++], &theme::ThemeData::primary, 18));
        button->setCursor(Qt::PointingHandCursor);
        // The handler needs its own copy of the route, because the list returned by quickActions()
        // is gone once this loop ends.
        const QString target = route;
        connect(button, &QPushButton::clicked, this, [this, target] { navigate(target); });
        actions->addWidget(button);
    }
    column->addWidget(actionsHost);

    // 5. The module menu.
    column->addWidget(new SectionHeader(QStringLiteral("Dashboard Quick Menu"), {}, body));
    m_menu = new presentation::ResponsiveCardGrid(12, body);
    m_menu->setObjectName(QStringLiteral("quickMenuGrid"));
    const presentation::IconGlyph menuIcons[] = {
        icons::kPersonAdd,   icons::kSchool,        icons::kCoPresent,   icons::kBadge,     icons::kFamily,
        icons::kFactCheck,   icons::kWallet,        icons::kCreditCard,  icons::kWork,      icons::kPayments,
        icons::kWorkspacePremium, icons::kBus,      icons::kLocalLibrary, icons::kInventory, icons::kVisitors,
        icons::kSupportAgent, icons::kTaskAlt,      icons::kVerifiedUser, icons::kCalendarMonth, icons::kSchedule,
        icons::kCampaign,    icons::kDescription,   icons::kMenuBook,    icons::kAnalytics};
    int menuIndex = 0;
    for (const auto &[label, route] : menuTargets()) {
        // The modulo starts the accents again from 0 after kAccentCount tiles, which keeps the
        // cast within the known accents however long the menu grows.
        auto *tile = new presentation::DashboardCard(label, menuIcons[menuIndex],
                                                     theme::Accent(menuIndex % theme::kAccentCount), m_menu);
        tile->setObjectName(QStringLiteral("menu_") + QString(label).remove(QLatin1Char(' ')));
        const QString target = route;
        connect(tile, &presentation::DashboardCard::tapped, this, [this, target] { navigate(target); });
        m_menu->addWidget(tile);
        // Advanced at the end of the pass because both the icon and the accent use the same index.
        ++menuIndex;
    }
    column->addWidget(m_menu);

    // 6. Classes.
    column->addWidget(new SectionHeader(QStringLiteral("Classes Overview"), {}, body));
    m_classes = new ColumnGrid({{1100, 5}, {800, 4}, {500, 3}, {0, 2}}, 12, body);
    m_classes->setObjectName(QStringLiteral("classCards"));
    column->addWidget(m_classes);
    m_noClasses = new QLabel(QStringLiteral("No classes found."), body);
    m_noClasses->setProperty("kitText", QStringLiteral("muted"));
    // Shown once a class list has arrived and turned out empty. Until then the section stays
    // blank, so a list still loading is not reported as having no classes.
    m_noClasses->hide();
    column->addWidget(m_noClasses);

    // 7. Recent activity.
    column->addWidget(new SectionHeader(QStringLiteral("Recent Activity"), {}, body));
    m_activity = new ActivityFeed(body);
    column->addWidget(m_activity);
    column->addStretch(1);

    // Shared by the callbacks below: it turns null with the screen, and each callback checks it
    // before using a member.
    QPointer<SchoolAdminDashboardScreen> self(this);
    // The handles are collected in m_subscriptions, so they are held for as long as the screen
    // exists.
    m_subscriptions.push_back(m_container.listen(
        auth::tenantContextProvider,
        [self](const auto &, const auth::TenantSession &session) {
            if (!self) {
                return;
            }
            // Both conditions are needed: an ordinary school login is no preview, and a preview
            // without a school has nothing to name. The text below dereferences schoolId and
            // relies on this test.
            const bool shown = session.isPreview && session.hasSchool();
            self->m_preview->setVisible(shown);
            if (shown) {
                // Takes the display name if there is one that is not empty, then the school code,
                // and otherwise an empty text.
                const QString name = session.displayName && !session.displayName->isEmpty()
                    ? *session.displayName
                    : session.schoolCode.value_or(QString());
                self->m_previewTitle->setText(QStringLiteral("SuperAdmin preview: ") + name);
                // A missing or empty branch is written as "HQ", so the line does not end in a
                // blank.
                self->m_previewLine->setText(QStringLiteral("schoolId=") + *session.schoolId + QStringLiteral(" · branch=")
                                             + (session.branchId && !session.branchId->isEmpty() ? *session.branchId
                                                                                                 : QStringLiteral("HQ")));
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        analytics::schoolStatsProvider,
        [self](const auto &, const providers::AsyncValue<statistics::SchoolStats> &state) {
            if (!self) {
                return;
            }
            // Handles a result and an error; the loading branch is empty, so during a reload the
            // cards keep what they last showed.
            state.when(
                [&](const statistics::SchoolStats &stats) {
                    // Undoes what the error branch did, so the page recovers by itself when a good
                    // result follows a failure.
                    self->m_statsError->hide();
                    self->m_kpis->show();
                    // Each value carries the field name that isAvailable() is asked about. The
                    // order must match the cards made in the constructor, since both are read with
                    // the same index.
                    const std::pair<const char *, QString> values[] = {
                        {"totalStudents", QString::number(stats.totalStudents)},
                        {"totalTeachers", QString::number(stats.totalTeachers)},
                        {"feeCollectionRate", roleRate(stats.feeCollectionRate)},
                        {"todayAttendanceRate", roleRate(stats.todayAttendanceRate)}};
                    for (std::size_t i = 0; i < 4; ++i) {
                        const QString field = QString::fromLatin1(values[i].first);
                        EnterpriseKpiCard *card = self->m_kpiCards[i];
                        // A "—" says on the card why there is no figure.
                        if (!stats.isAvailable(field)) {
                            card->setValue(kNoValue);
                            card->setToolTip(QStringLiteral("Unavailable: the figure could not be counted."));
                            card->setSubtitle(QStringLiteral("Could not be counted"));
                        } else {
                            // The figure was available but there is no rate to show. The two
                            // counts are plain numbers and cannot equal the dash, so this applies
                            // to index 2, the fees, and index 3, the attendance.
                            const bool none = values[i].second == kNoValue;
                            card->setValue(values[i].second);
                            // With a value present, the tooltip and the subtitle are set to empty
                            // texts. Otherwise the reason from an earlier result would remain
                            // beside a valid figure.
                            card->setToolTip(none ? (i == 2 ? QStringLiteral("No data: no fee ledgers yet.")
                                                            : QStringLiteral("No data: no attendance marked today."))
                                                  : QString());
                            card->setSubtitle(none ? (i == 2 ? QStringLiteral("No fee ledgers yet")
                                                             : QStringLiteral("No attendance marked today"))
                                                   : QString());
                        }
                    }
                },
                [&](const providers::AsyncError &error) {
                    // The grid is hidden so that old or placeholder figures do not stand next to
                    // the error message.
                    self->m_kpis->hide();
                    self->m_statsError->setText(QStringLiteral("Error loading stats: ") + error.message());
                    self->m_statsError->show();
                },
                [] {});
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        analytics::schoolClassesOverviewProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<analytics::ClassCard>> &state) {
            // Loading and error states without a value leave the present tiles alone, so the class
            // section does not flicker or empty itself.
            if (!self || !state.hasValue()) {
                return;
            }
            // Kept as a copy because openClassPanel() looks the class up by index later. The tiles
            // are rebuilt in the same pass, so the indexes they carry fit this list.
            self->m_classCards = *state.valueOrPrevious();
            self->m_classes->clear();
            self->m_noClasses->setVisible(self->m_classCards.empty());
            for (std::size_t i = 0; i < self->m_classCards.size(); ++i) {
                const analytics::ClassCard &card = self->m_classCards[i];
                auto *tile = new presentation::VeltraCard(self->m_classes);
                tile->setObjectName(QStringLiteral("classCard%1").arg(i));
                tile->setTappable(true);
                // The number is read as alpha, red, green, blue, and name() then writes it without
                // the alpha: 0xFF336699 ends up as "#336699" in the style sheet.
                const QColor colour = QColor::fromRgba(card.color);
                tile->setStyleSheet(QStringLiteral("QLabel { color: white; }"));
                auto *tileLayout = new QVBoxLayout(tile->body());
                tile->body()->setAutoFillBackground(true);
                tile->body()->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(colour.name()));
                tileLayout->addWidget(portals::portalHeadline(QString::number(card.students), 26, tile));
                tileLayout->addWidget(new QLabel(QStringLiteral("students"), tile));
                tileLayout->addWidget(portals::portalHeadline(card.grade, 14, tile));
                tileLayout->addWidget(new QLabel(card.teacher, tile));
                const int index = int(i);
                QPointer<SchoolAdminDashboardScreen> screen(self);
                // The tile is the context object, so the connection ends when the tile is
                // destroyed. The screen is reached through its own guarded pointer because it is
                // not the context here.
                connect(tile, &presentation::VeltraCard::tapped, tile, [screen, index] {
                    if (screen) {
                        screen->openClassPanel(index);
                    }
                });
                self->m_classes->addWidget(tile);
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        analytics::schoolActivityProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<analytics::ActivityItem>> &state) {
            if (self && state.hasValue()) {
                // The current time is read from the shared clock at each delivery and handed over
                // with the items.
                self->m_activity->setItems(*state.valueOrPrevious(), Clock::instance().now());
            }
        },
        providers::ListenOptions {true}));
}

SchoolAdminDashboardScreen::~SchoolAdminDashboardScreen()
{
    // The panel's parent is the window and not this screen, so Qt would not remove it together
    // with the screen. Without this it would stay over the page that comes next.
    if (m_panel) {
        delete m_panel.data();
    }
}

// Does nothing when no callback was given, so the tiles and buttons may be connected without a
// check of their own.
void SchoolAdminDashboardScreen::navigate(const QString &location)
{
    if (m_navigate) {
        m_navigate(location);
    }
}

bool SchoolAdminDashboardScreen::previewShown() const
{
    // isHidden() tells whether the banner itself was hidden. isVisible() would also be false while
    // the screen as a whole is not yet on show.
    return !m_preview->isHidden();
}

// Title and detail line as last written; they are not cleared when the banner is hidden, so
// previewShown() tells whether they apply.
QStringList SchoolAdminDashboardScreen::previewTexts() const
{
    return {m_previewTitle->text(), m_previewLine->text()};
}

void SchoolAdminDashboardScreen::exitPreview()
{
    // The preview is cleared before leaving, so the next screen opens with the session already out
    // of it. The banner is not hidden here; the tenant listener does that when the session
    // changes.
    m_container.read(auth::tenantContextProvider.notifier()).clearPreview();
    navigate(QStringLiteral("/dashboard/super-admin"));
}

std::vector<std::pair<QString, QString>> SchoolAdminDashboardScreen::kpiTexts() const
{
    std::vector<std::pair<QString, QString>> texts;
    // Reads the cards themselves, so the result is what the user sees, including "…" before the
    // first statistics and "—" for a missing figure.
    for (const auto *card : m_kpiCards) {
        texts.emplace_back(card->title(), card->value());
    }
    return texts;
}

QString SchoolAdminDashboardScreen::kpiToolTip(const QString &title) const
{
    for (const auto *card : m_kpiCards) {
        if (card->title() == title) {
            return card->toolTip();
        }
    }
    return {};
}

// Gives the short reason printed on the card. It is empty for an unknown title and for a card
// whose figure is present.
QString SchoolAdminDashboardScreen::kpiSubtitle(const QString &title) const
{
    for (const auto *card : m_kpiCards) {
        if (card->title() == title) {
            return card->subtitle();
        }
    }
    return {};
}

QString SchoolAdminDashboardScreen::statsError() const
{
    // The label keeps its old text after a recovery, so the hidden state decides: a hidden label
    // means there is no error.
    return m_statsError->isHidden() ? QString() : m_statsError->text();
}

QStringList SchoolAdminDashboardScreen::classCardTexts() const
{
    QStringList texts;
    for (const auto &card : m_classCards) {
        texts << countText(card.students, QStringLiteral("student")) + QStringLiteral(" · ") + card.grade + QStringLiteral(" · ")
                + card.teacher;
    }
    // Distinguishes two empty cases: after an empty list has arrived, the note is returned as the
    // single entry; before any list, the result has no entries.
    if (texts.isEmpty() && !m_noClasses->isHidden()) {
        texts << m_noClasses->text();
    }
    return texts;
}

// Opens the panel for a class by its position in m_classCards. An index outside the list returns
// null and leaves a panel that is already open in place.
ClassPanel *SchoolAdminDashboardScreen::openClassPanel(int index)
{
    if (index < 0 || index >= int(m_classCards.size())) {
        return nullptr;
    }
    // Keeps to one panel at a time. The old one hides now and deletes itself later, so the pointer
    // can be reused at once.
    if (m_panel) {
        m_panel->close();
    }
    // The window is the parent so that the panel can cover the full height and not just the
    // scrolled page. The panel copies the texts it needs from the class card, so a later reload of
    // the list does not affect it.
    m_panel = new ClassPanel(window(), m_classCards[std::size_t(index)], m_navigate);
    return m_panel;
}

// ---- SuperAdminDashboardScreen ----

std::vector<std::pair<QString, QString>> SuperAdminDashboardScreen::shortcuts()
{
    return {{QStringLiteral("Payment Platform"), QStringLiteral("/dashboard/payments")},
            {QStringLiteral("Comm Gateways"), QStringLiteral("/dashboard/communications/gateway")},
            {QStringLiteral("Enterprise AI"), QStringLiteral("/dashboard/ai")},
            {QStringLiteral("AI Management"), QStringLiteral("/dashboard/ai/settings")},
            {QStringLiteral("Appearance"), QStringLiteral("/dashboard/settings/appearance")},
            {QStringLiteral("HR · Payroll · CRM"), QStringLiteral("/dashboard/hr")},
            {QStringLiteral("Multi-Tenant SaaS"), QStringLiteral("/dashboard/saas")}};
}

SuperAdminDashboardScreen::SuperAdminDashboardScreen(providers::ProviderContainer &container,
                                                     DashboardNavigate navigator, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigate(std::move(navigator))
{
    setObjectName(QStringLiteral("SuperAdminDashboardScreen"));
    // Limits the column to 1280 and centres it on wider windows.
    QVBoxLayout *column = rolePage(this, 1280);
    QWidget *body = column->parentWidget();
    // Read once for both the greeting and the date, so the two cannot fall on different sides of
    // midnight.
    const QDateTime now = Clock::instance().now();
    // The operator by name, as the console made the account; a role is no name to greet.
    QString name;
    // Read once and not listened to, so the greeting stays as it was when the screen was built.
    // The state is held in a local because the user pointer is taken from it.
    const auth::AuthState signedIn = container.read(auth::authProvider);
    if (const auth::AppUser *user = signedIn.userOrNull()) {
        // Trimmed so that a name made of blanks counts as empty; the greeting then ends without
        // the comma and the name.
        name = user->firstName.trimmed();
    }
    m_greeting = portals::portalHeadline(
        welcomeGreeting(now.time()) + (name.isEmpty() ? QString() : QStringLiteral(", ") + name), 24, body);
    m_greeting->setObjectName(QStringLiteral("welcomeGreeting"));
    column->addWidget(m_greeting);
    m_date = new QLabel(welcomeDateText(now.date()), body);
    m_date->setObjectName(QStringLiteral("welcomeDate"));
    m_date->setProperty("kitText", QStringLiteral("muted"));
    column->addWidget(m_date);

    auto *buttonsHost = new QWidget(body);
    auto *buttons = new presentation::FlowLayout(buttonsHost, 10, 10);
    for (const auto &[label, route] : shortcuts()) {
        auto *button = new QPushButton(label, buttonsHost);
        button->setCursor(Qt::PointingHandCursor);
        const QString target = route;
        connect(button, &QPushButton::clicked, this, [this, target] {
            if (m_navigate) {
                m_navigate(target);
            }
        });
        buttons->addWidget(button);
    }
    column->addWidget(buttonsHost);

    m_kpis = new ColumnGrid({{1100, 4}, {700, 2}}, 16, body);
    m_kpis->setObjectName(QStringLiteral("platformKpiGrid"));
    // Title, icon and route of each card. The statistics callback addresses them by index: 0 and 1
    // are the school counts and 2 is the users.
    const std::tuple<const char *, presentation::IconGlyph, const char *> kpis[]
        = {{"Total Schools", icons::kDomain, "/dashboard/saas"},
           {"Active Schools", icons::kApartment, "/dashboard/saas"},
           {"Total Users", icons::kGroups, "/dashboard/users"}};
    int position = 0;
    for (const auto &[title, glyph, route] : kpis) {
        auto *card = new EnterpriseKpiCard(QString::fromLatin1(title), QStringLiteral("…"), glyph, m_kpis);
        card->setTappable(true);
        card->setEntryDelay(60 * position++);
        const QString target = QString::fromLatin1(route);
        connect(card, &EnterpriseKpiCard::tapped, this, [this, target] {
            if (m_navigate) {
                m_navigate(target);
            }
        });
        m_kpis->addWidget(card);
        m_kpiCards.push_back(card);
        // One empty entry per card, so the callback can assign to positions 0 and 2, and
        // kpiDelta() can use the card's index, before any result has come in.
        m_kpiDeltas.emplace_back();
    }
    column->addWidget(m_kpis);
    m_errorHost = new QWidget(body);
    // The layout installs itself on the widget it is given, which is why its pointer is not kept;
    // the code reaches it later through layout().
    new QVBoxLayout(m_errorHost);
    m_errorHost->layout()->setContentsMargins(0, 0, 0, 0);
    m_errorHost->hide();
    column->addWidget(m_errorHost);

    auto *schoolsHeader = new SectionHeader(QStringLiteral("Schools Overview"),
                                            QStringLiteral("All schools registered on the platform"), body);
    QPointer<SuperAdminDashboardScreen> guard(this);
    schoolsHeader->setButton(QStringLiteral("+ Add School"), [guard] {
        if (guard) {
            presentation::Toast::show(guard, QStringLiteral("Add School coming in a future release."));
        }
    });
    column->addWidget(schoolsHeader);
    m_schools = new ColumnGrid({{900, 3}, {600, 2}}, 16, body, 130);
    m_schools->setObjectName(QStringLiteral("schoolCards"));
    column->addWidget(m_schools);
    column->addWidget(new SectionHeader(QStringLiteral("Recent Activity"), QStringLiteral("Latest platform events"), body));
    m_activity = new ActivityFeed(body);
    column->addWidget(m_activity);
    column->addStretch(1);

    QPointer<SuperAdminDashboardScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        analytics::platformStatsProvider,
        [self](const auto &, const providers::AsyncValue<statistics::PlatformStats> &state) {
            if (!self) {
                return;
            }
            // As on the school page, the loading branch does nothing, so figures already shown
            // remain during a reload.
            state.when(
                [&](const statistics::PlatformStats &stats) {
                    self->m_errorHost->hide();
                    self->m_kpis->show();
                    const std::pair<const char *, QString> values[]
                        = {{"totalSchools", formatNum(stats.totalSchools)},
                           {"activeSchools", formatNum(stats.activeSchools)},
                           {"totalUsers", formatNum(stats.totalUsers)}};
                    for (std::size_t i = 0; i < 3; ++i) {
                        const bool available = stats.isAvailable(QString::fromLatin1(values[i].first));
                        // A count that could not be made shows the dash and a reason as tooltip.
                        // An available count clears the tooltip, so an old reason does not linger.
                        self->m_kpiCards[i]->setValue(available ? values[i].second : kNoValue);
                        self->m_kpiCards[i]->setToolTip(available ? QString()
                                                                  : QStringLiteral("Unavailable: the figure could not be counted."));
                    }
                    // The monthly delta only when that count could be made; no growth figure exists for users.
                    const QString schoolsDelta = stats.isAvailable(QStringLiteral("newSchoolsThisMonth"))
                        ? QStringLiteral("+") + QString::number(stats.newSchoolsThisMonth) + QStringLiteral(" this month")
                        : QString();
                    self->m_kpiDeltas[0] = schoolsDelta;
                    // An empty delta means the monthly count was not available. With a count of 3
                    // the card gets "+3 this month".
                    if (!schoolsDelta.isEmpty()) {
                        self->m_kpiCards[0]->setTrend(schoolsDelta, true);
                    }
                    // The users card gets a trend when the statistics hold a growth percentage:
                    // 4.2 is written as "+4.2%". The same text is stored for kpiDelta().
                    if (stats.userGrowthPercent) {
                        self->m_kpiDeltas[2] = QStringLiteral("+") + toFixedText(*stats.userGrowthPercent, 1) + QLatin1Char('%');
                        self->m_kpiCards[2]->setTrend(self->m_kpiDeltas[2], true);
                    }
                },
                [&](const providers::AsyncError &error) {
                    self->m_kpis->hide();
                    QLayout *host = self->m_errorHost->layout();
                    // Empties the host before adding the new card, otherwise repeated failures
                    // would pile up. takeAt() hands over the layout item but leaves its widget
                    // alive, so both are deleted, the widget first because it is reached through
                    // the item.
                    while (QLayoutItem *item = host->takeAt(0)) {
                        delete item->widget();
                        delete item;
                    }
                    host->addWidget(new ErrorCard(error.message(), self->m_errorHost));
                    self->m_errorHost->show();
                },
                [] {});
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        analytics::schoolsOverviewProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<statistics::SchoolOverview>> &state) {
            // Without a value the cards already shown stay as they are.
            if (!self || !state.hasValue()) {
                return;
            }
            self->m_schools->clear();
            // Mirrors the cards one for one, so it is emptied and refilled together with the grid.
            self->m_schoolTexts.clear();
            for (const auto &school : *state.valueOrPrevious()) {
                auto *card = new presentation::VeltraCard(self->m_schools);
                card->setTappable(true);
                auto *cardLayout = new QVBoxLayout(card->body());
                auto *top = new QHBoxLayout;
                top->addWidget(portals::portalHeadline(school.name, 15, card), 1);
                // Two states are shown: any status other than active appears as "Suspended" with
                // the error badge.
                const bool active = school.status == statistics::SchoolStatus::active;
                top->addWidget(new presentation::ErpStatusBadge(active ? QStringLiteral("Active") : QStringLiteral("Suspended"),
                                                                active ? presentation::ErpBadgeStatus::success
                                                                       : presentation::ErpBadgeStatus::error,
                                                                card));
                cardLayout->addLayout(top);
                // A school that gave no city shows none (never a made-up "Unknown City").
                if (!school.city.isEmpty()) {
                    auto *city = new QLabel(school.city, card);
                    city->setProperty("kitText", QStringLiteral("muted"));
                    cardLayout->addWidget(city);
                }
                // "1 student · 1 teacher", "12 students · 3 teachers".
                const QString counts = formatNum(school.studentCount)
                    + (school.studentCount == 1 ? QStringLiteral(" student · ") : QStringLiteral(" students · "))
                    + formatNum(school.teacherCount)
                    + (school.teacherCount == 1 ? QStringLiteral(" teacher") : QStringLiteral(" teachers"));
                cardLayout->addWidget(new QLabel(counts, card));
                cardLayout->addStretch(1);
                QPointer<SuperAdminDashboardScreen> screen(self);
                // Tied to the card, so the connection disappears with it on the next rebuild. All
                // cards lead to the same route, the list of schools, and not to the school that
                // was tapped.
                connect(card, &presentation::VeltraCard::tapped, card, [screen] {
                    if (screen && screen->m_navigate) {
                        screen->m_navigate(QStringLiteral("/dashboard/schools"));
                    }
                });
                self->m_schools->addWidget(card);
                // Same content as the card on one line: name, city, state and counts joined by " ·
                // ". With no city that part is left out together with its separator.
                self->m_schoolTexts << school.name + (school.city.isEmpty() ? QString() : QStringLiteral(" · ") + school.city)
                        + QStringLiteral(" · ")
                        + (active ? QStringLiteral("Active") : QStringLiteral("Suspended")) + QStringLiteral(" · ") + counts;
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        analytics::platformActivityProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<analytics::ActivityItem>> &state) {
            if (self && state.hasValue()) {
                self->m_activity->setItems(*state.valueOrPrevious(), Clock::instance().now());
            }
        },
        providers::ListenOptions {true}));
}

SuperAdminDashboardScreen::~SuperAdminDashboardScreen() = default;

QString SuperAdminDashboardScreen::greetingText() const
{
    return m_greeting->text();
}

QString SuperAdminDashboardScreen::dateText() const
{
    return m_date->text();
}

std::vector<std::pair<QString, QString>> SuperAdminDashboardScreen::kpiTexts() const
{
    std::vector<std::pair<QString, QString>> texts;
    for (const auto *card : m_kpiCards) {
        texts.emplace_back(card->title(), card->value());
    }
    return texts;
}

// Uses the card's position to find its delta. The result is empty for an unknown title, and for
// "Active Schools", which is given no delta.
QString SuperAdminDashboardScreen::kpiDelta(const QString &title) const
{
    for (std::size_t i = 0; i < m_kpiCards.size(); ++i) {
        if (m_kpiCards[i]->title() == title) {
            return m_kpiDeltas[i];
        }
    }
    return {};
}

QString SuperAdminDashboardScreen::errorText() const
{
    const auto *card = m_errorHost->findChild<ErrorCard *>();
    // After a recovery the old error card is still in the hidden host, so the host's state is
    // checked too and a past message is not reported as current.
    return card && !m_errorHost->isHidden() ? card->message() : QString();
}

QStringList SuperAdminDashboardScreen::schoolCardTexts() const
{
    // One line per school in the order of the cards; empty before the first list and also when
    // that list has no schools.
    return m_schoolTexts;
}

} // namespace veltra::dashboard
