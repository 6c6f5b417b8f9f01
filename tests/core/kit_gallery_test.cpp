// Renders the kit and the main frame to PNG files for a look by eye, in the light and the dark theme.
// Runs only when VELTRA_GALLERY_DIR names a folder:
//     VELTRA_GALLERY_DIR=/tmp/gallery xvfb-run -a build/dev/bin/veltra_core_tests --gtest_filter='KitGallery*'

#include "core/presentation/chart_card.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/progress_dialog.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/shell/dashboard_shell.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "veltra/platform/preferences.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QTableView>
#include <QTest>

using namespace veltra;
using namespace veltra::presentation;

namespace {

// Builds a list page from made-up rows: a frame with actions, search and filters around a card
// that holds the table. The rows are computed from their index and not drawn at random, so
// repeated runs show the same data.
QWidget *galleryStudentsScreen(QWidget *parent)
{
    auto *frame = new ScreenFrame(QStringLiteral("Students"), parent);
    frame->setSubtitle(QStringLiteral("Academic year 2026-27"));
    // The handlers are left empty because the gallery only draws the buttons and never clicks
    // them.
    frame->addAction(QStringLiteral("Import"), {}, ScreenFrame::ActionKind::secondary, icons::kDescription);
    frame->setRefreshAction({});
    frame->addAction(QStringLiteral("Add student"), {}, ScreenFrame::ActionKind::primary, icons::kAdd,
                     QKeySequence(QStringLiteral("Ctrl+N")));
    frame->enableSearch(QStringLiteral("Search by name, admission no. or phone"));
    auto *cls = new QComboBox;
    cls->addItems({QStringLiteral("All classes"), QStringLiteral("Class 5"), QStringLiteral("Class 6")});
    auto *status = new QComboBox;
    status->addItems({QStringLiteral("All statuses"), QStringLiteral("Active"), QStringLiteral("Transferred")});
    frame->addFilter(cls);
    frame->addFilter(status);
    // The column order here is relied on further down: the value lists of the rows, the badge
    // delegate on column 5 and the column widths all go by position. "Fees due" cells hold plain
    // integers, and the formatter turns them into text with the locale's digit grouping.
    auto *model = new KitTableModel({{QStringLiteral("Adm. No.")},
                                     {QStringLiteral("Name")},
                                     {QStringLiteral("Class")},
                                     {QStringLiteral("Guardian phone")},
                                     {QStringLiteral("Fees due"), Qt::AlignRight | Qt::AlignVCenter,
                                      [](const QVariant &v) { return QStringLiteral("₹ %L1").arg(v.toInt()); }},
                                     {QStringLiteral("Status")}},
                                    frame);
    // Ten first names and eight last names advance together, so a full name comes round again
    // after 40 rows.
    const QStringList first {"Aarav", "Diya", "Ishaan", "Ananya", "Vihaan", "Saanvi", "Arjun", "Meera", "Kabir", "Riya"};
    const QStringList last {"Sharma", "Iyer", "Reddy", "Nair", "Gupta", "Patel", "Das", "Menon"};
    // "Active" is listed three times to make it the status of three rows in five.
    const QStringList states {"Active", "Active", "Active", "Fees due", "Transferred"};
    QList<QVariantList> rows;
    // The count matches the "1,248 students" written in the status line below and on the
    // overview's first card; change them together. With 50 rows to a page it makes 24 full pages
    // and a last one of 48.
    for (int i = 0; i < 1248; ++i) {
        // For i = 5 this gives ADM-2405, Saanvi Patel, class 6-C, phone 9840039595, 6250 due (185
        // % 9 = 5, times 1250) and Active. The phone offset is added to 40000000 to keep eight
        // digits after "98". The status runs on its own cycle and is not derived from the amount.
        rows.append({QStringLiteral("ADM-%1").arg(2400 + i), first[i % first.size()] + QLatin1Char(' ') + last[i % last.size()],
                     QStringLiteral("%1-%2").arg(1 + i % 10).arg(QChar(u'A' + i % 3)),
                     QStringLiteral("98%1").arg(40000000 + i * 7919 % 9999999), (i * 37) % 9 * 1250,
                     states[i % states.size()]});
    }
    model->setRows(rows);
    auto *list = new DataList(frame);
    list->setModel(model);
    list->setPageSize(50);
    list->setReady();
    // A view does not take ownership of its delegates, so the list is passed along as the parent.
    list->view()->setItemDelegateForColumn(5, new StatusBadgeDelegate(
                                                  [](const QString &s) {
                                                      // The badge is chosen by comparing the cell's text,
                                                      // so a status renamed in the rows must be renamed
                                                      // here too. Any other text, such as "Transferred",
                                                      // becomes neutral.
                                                      return s == QLatin1String("Active")     ? ErpBadgeStatus::success
                                                             : s == QLatin1String("Fees due") ? ErpBadgeStatus::warning
                                                                                              : ErpBadgeStatus::neutral;
                                                  },
                                                  list));
    list->setColumnWidth(0, 110);
    list->setColumnWidth(1, 220);
    list->setColumnWidth(2, 90);
    list->setColumnWidth(3, 160);
    list->setColumnWidth(4, 130);
    // Puts the selection colours into the picture, on the third row.
    list->view()->selectRow(2);
    auto *card = new VeltraCard;
    auto *cardLayout = new QVBoxLayout(card->body());
    // Without side margins the table reaches the edges of the card body.
    cardLayout->setContentsMargins(0, 4, 0, 0);
    cardLayout->addWidget(list);
    frame->setBody(card);
    frame->setStatus(QStringLiteral("1,248 students · last synced 2 minutes ago"));
    return frame;
}

// Builds a dashboard page as one scrolling column: key figures, charts, tiles, an empty and an
// error panel, then badges and buttons. All figures are fixed sample values.
QWidget *galleryOverviewScreen(QWidget *parent)
{
    auto *frame = new ScreenFrame(QStringLiteral("Overview"), parent);
    frame->setSubtitle(QStringLiteral("Greenfield Public School"));
    frame->addAction(QStringLiteral("Export"), {}, ScreenFrame::ActionKind::text, icons::kDescription);
    auto *scroll = new QScrollArea;
    // Lets the content follow the width of the scroll area. Without it the grids would not get the
    // new width when the shell is narrowed for a later picture.
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(20);
    auto *stats = new ResponsiveStatGrid;
    // Between them the four cards show a trend with either flag, a subtitle, a colour of their own
    // and the highlighted look.
    auto *k1 = new EnterpriseKpiCard(QStringLiteral("Students"), QStringLiteral("1,248"), icons::kSchool);
    k1->setTrend(QStringLiteral("+4.2%"), true);
    k1->setSubtitle(QStringLiteral("vs last year"));
    auto *k2 = new EnterpriseKpiCard(QStringLiteral("Attendance today"), QStringLiteral("94.6%"), icons::kFactCheck);
    k2->setColor(QColor(0x22, 0xC5, 0x5E));
    k2->setTrend(QStringLiteral("-1.1%"), false);
    auto *k3 = new EnterpriseKpiCard(QStringLiteral("Fees collected"), QStringLiteral("₹ 18,42,500"), icons::kWallet);
    k3->setHighlighted(true);
    k3->setSubtitle(QStringLiteral("April – June"));
    auto *k4 = new EnterpriseKpiCard(QStringLiteral("Open tickets"), QStringLiteral("7"), icons::kSupportAgent);
    k4->setColor(QColor(0x3B, 0x82, 0xF6));
    for (auto *k : {k1, k2, k3, k4}) {
        stats->addWidget(k);
    }
    layout->addWidget(stats);
    auto *charts = new QHBoxLayout;
    charts->setSpacing(16);
    auto *bars = new ChartCard(QStringLiteral("Fee collection (₹ thousands)"));
    // Each series holds one number per month label, in the same order.
    bars->setBars({"Apr", "May", "Jun", "Jul", "Aug", "Sep"},
                  {{QStringLiteral("Collected"), {620, 410, 380, 510, 290, 330}},
                   {QStringLiteral("Due"), {120, 90, 140, 80, 160, 110}}});
    auto *pie = new ChartCard(QStringLiteral("Fee status"));
    pie->setPie({{QStringLiteral("Paid"), 812}, {QStringLiteral("Due"), 140}, {QStringLiteral("Overdue"), 36}});
    // The stretch factors share the width 3 to 2, so the bars get about 60 percent of it.
    charts->addWidget(bars, 3);
    charts->addWidget(pie, 2);
    layout->addLayout(charts);
    auto *grid = new ResponsiveCardGrid(16);
    const QList<std::pair<QString, IconGlyph>> tiles {{"Admissions", icons::kPersonAdd}, {"Attendance", icons::kFactCheck},
                                                      {"Fees", icons::kWallet},          {"Library", icons::kLocalLibrary},
                                                      {"Transport", icons::kBus},        {"Reports", icons::kInsights}};
    // Colours are matched to the tiles by index. A tile added above needs a colour here as well,
    // or the loop reads past the end of this list.
    const QList<QColor> colors {QColor(0xD4, 0xAF, 0x37), QColor(0x22, 0xC5, 0x5E), QColor(0x3B, 0x82, 0xF6),
                                QColor(0x8B, 0x5C, 0xF6), QColor(0xF5, 0x9E, 0x0B), QColor(0xEF, 0x44, 0x44)};
    for (int i = 0; i < tiles.size(); ++i) {
        grid->addWidget(new DashboardCard(tiles[i].first, tiles[i].second, colors[i]));
    }
    layout->addWidget(grid);
    auto *panels = new QHBoxLayout;
    auto *emptyCard = new VeltraCard;
    auto *emptyLayout = new QVBoxLayout(emptyCard->body());
    auto *empty = new ErpEmptyState(icons::kInbox, QStringLiteral("No notices yet"),
                                    QStringLiteral("Notices you publish to parents and staff appear here."));
    empty->setAction(QStringLiteral("New notice"), {});
    emptyLayout->addWidget(empty);
    auto *errorCard = new VeltraCard;
    auto *errorLayout = new QVBoxLayout(errorCard->body());
    // Passes a raw network error text, to see what the widget makes of such a message.
    errorLayout->addWidget(new ErpAsyncError(QStringLiteral("Failed host lookup: cloud"), {}));
    panels->addWidget(emptyCard);
    panels->addWidget(errorCard);
    layout->addLayout(panels);
    auto *badgeRow = new QHBoxLayout;
    badgeRow->addWidget(new ErpStatusBadge(QStringLiteral("Paid"), ErpBadgeStatus::success));
    badgeRow->addWidget(new ErpStatusBadge(QStringLiteral("Pending"), ErpBadgeStatus::warning));
    badgeRow->addWidget(new ErpStatusBadge(QStringLiteral("Overdue"), ErpBadgeStatus::error));
    badgeRow->addWidget(new ErpStatusBadge(QStringLiteral("New"), ErpBadgeStatus::info));
    badgeRow->addWidget(new ErpStatusBadge(QStringLiteral("Archived"), ErpBadgeStatus::neutral));
    auto *loading = new VeltraPrimaryButton(QStringLiteral("Save"));
    // Holds the button in its busy state, next to an idle one for comparison.
    loading->setLoading(true, QStringLiteral("Saving…"));
    badgeRow->addSpacing(24);
    badgeRow->addWidget(new VeltraPrimaryButton(QStringLiteral("Collect fee")));
    badgeRow->addWidget(loading);
    badgeRow->addStretch(1);
    layout->addLayout(badgeRow);
    // Takes up spare height at the bottom, so the rows above are not spread apart in a tall
    // window.
    layout->addStretch(1);
    // The content is handed over once its layout is in place, as QScrollArea requires. The scroll
    // area then owns it, together with the widgets laid out in it.
    scroll->setWidget(content);
    frame->setBody(scroll);
    return frame;
}

// Lets pending layout and paint events run, then keeps the event loop going for 700 ms so that
// timed changes can settle before the picture is taken. grab() draws the widget and its children,
// not other windows on the screen. A failed save is recorded with its path and the run goes on to
// the next picture.
void gallerySave(QWidget *widget, const QString &path)
{
    QCoreApplication::processEvents();
    QTest::qWait(700);
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

} // namespace

// For each theme, leads one shell through its pages, widths and sidebar states, then shows three
// dialogs. That makes nine pictures per theme and 18 in all, so the waits alone take over 12
// seconds. The steps share the shell and the container, so each one starts from the state the step
// before has left.
TEST(KitGallery, RendersTheKitAndTheFrame)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    // Skipping keeps an ordinary test run from failing or writing files.
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    // Creates missing parent folders too, and accepts a folder that already exists.
    QDir().mkpath(dir);
    // The theme and sidebar changes below go to this object instead of the preferences the
    // provider would otherwise supply.
    auto preferences = std::make_shared<platform::MemoryPreferences>();
    providers::ProviderContainer container(
        {theme::appearancePreferencesProvider.overrideWithValue(std::static_pointer_cast<platform::Preferences>(preferences))});
    // Built from the container, so it is declared after it and destroyed before it. It stays alive
    // across both themes.
    theme::ThemeBinding binding(container);
    for (const auto mode : {theme::ThemeMode::light, theme::ThemeMode::dark}) {
        container.read(theme::appearanceControllerProvider.notifier()).setThemeMode(mode);
        // Lets queued reactions to the theme switch run before any widget of this pass is built.
        QCoreApplication::processEvents();
        // Goes into each file name; without it the dark pictures would overwrite the light ones.
        const QString suffix = mode == theme::ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark");

        DashboardShell shell(container);
        shell.setUser({true, QStringLiteral("Meera Iyer"), QStringLiteral("MI"), QStringLiteral("School Admin"), false});
        // The predicate answers true for whatever it is asked, so it holds no entry back.
        shell.setNavItems(AppNavigation::navItems(QStringLiteral("schooladmin"), [](const QString &) { return true; }));
        shell.setHomeLocation(QStringLiteral("/dashboard/school-admin"));
        shell.setUnreadNotificationsCount(3);
        shell.setContent(galleryStudentsScreen(nullptr));
        // Location and content are set by separate calls, so both have to change together, here
        // and for the overview below.
        shell.setLocation(QStringLiteral("/dashboard/students"));
        shell.resize(1440, 900);
        shell.show();
        gallerySave(&shell, dir + QStringLiteral("/frame_students_") + suffix + QStringLiteral(".png"));
        // Shown only after the plain page has been saved, which keeps the toast out of that first
        // picture.
        Toast::show(&shell, QStringLiteral("Student saved"), ToastKind::success);
        gallerySave(&shell, dir + QStringLiteral("/frame_toast_") + suffix + QStringLiteral(".png"));

        shell.setContent(galleryOverviewScreen(nullptr));
        shell.setLocation(QStringLiteral("/dashboard/school-admin"));
        gallerySave(&shell, dir + QStringLiteral("/frame_overview_") + suffix + QStringLiteral(".png"));

        // The same overview page is reused at 720 pixels, so the picture shows how its grids and
        // the frame adapt to a narrow window.
        shell.resize(720, 800);
        gallerySave(&shell, dir + QStringLiteral("/frame_narrow_") + suffix + QStringLiteral(".png"));
        shell.openDrawer();
        gallerySave(&shell, dir + QStringLiteral("/frame_drawer_") + suffix + QStringLiteral(".png"));
        // Closed again before the window is widened, so that the drawer does not carry over into
        // the collapsed sidebar picture.
        shell.closeDrawer();
        // The sidebar state is set through the appearance controller and not on the shell itself.
        container.read(theme::appearanceControllerProvider.notifier()).setSidebarCollapsed(true);
        shell.resize(1280, 800);
        gallerySave(&shell, dir + QStringLiteral("/frame_collapsed_") + suffix + QStringLiteral(".png"));
        // The container outlives this pass. Without the reset the dark pictures would start with
        // the sidebar still collapsed.
        container.read(theme::appearanceControllerProvider.notifier()).setSidebarCollapsed(false);

        FormDialog form(QStringLiteral("New student"));
        form.form()->addSection(QStringLiteral("Student"));
        auto *row = form.form()->addRow();
        form.form()->addTextField(QStringLiteral("first"), QStringLiteral("First name"),
                                  requiredField(QStringLiteral("First name is required")), row);
        // The new field is returned, so its text can be set in the same statement. It has no rule,
        // unlike the first name beside it.
        form.form()->addTextField(QStringLiteral("last"), QStringLiteral("Last name"), {}, row)
            ->setText(QStringLiteral("Sharma"));
        auto *cls = new QComboBox;
        cls->addItems({QStringLiteral("Class 5 - A"), QStringLiteral("Class 6 - B")});
        form.form()->addField(QStringLiteral("Class"), cls);
        form.form()->addSection(QStringLiteral("Guardian"));
        auto *phone = form.form()->addTextField(QStringLiteral("phone"), QStringLiteral("Guardian phone"));
        phone->setHint(QStringLiteral("10-digit mobile number"));
        phone->setPrefixIcon(icons::kPerson);
        form.resize(560, 560);
        form.show();
        // The first name is still empty, so this brings up its "First name is required" message
        // for the picture. The result is not needed.
        form.form()->validate();
        gallerySave(&form, dir + QStringLiteral("/form_") + suffix + QStringLiteral(".png"));
        // Leaves no unsaved changes behind, so closing the form cannot raise the discard question,
        // which nobody is here to answer.
        form.form()->markClean();
        form.hide();

        ConfirmDialog confirm(QStringLiteral("Withdraw student?"),
                              QStringLiteral("Aarav Sharma will be moved to archived students. Fee records stay."),
                              QStringLiteral("Withdraw"), QStringLiteral("Cancel"), true);
        // show() returns at once, leaving the test free to take the picture. Asking the question
        // modally would wait here for an answer.
        confirm.show();
        gallerySave(&confirm, dir + QStringLiteral("/confirm_") + suffix + QStringLiteral(".png"));
        confirm.hide();

        ProgressDialog progress(QStringLiteral("Importing students"));
        // 312 of 800 puts the bar at 39 percent, clearly between empty and full.
        progress.setTotal(800);
        progress.setValue(312);
        progress.setMessage(QStringLiteral("Checking rows and admission numbers…"));
        progress.setCancellable(true);
        progress.show();
        gallerySave(&progress, dir + QStringLiteral("/progress_") + suffix + QStringLiteral(".png"));
        progress.finish();
    }
}
