#include "core/presentation/action_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/kit_theme_icon.h"
#include "core/presentation/list_state.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/providers/async_value.h"
#include "core/theme/app_theme.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <stdexcept>
#include <utility>
#include <vector>

using namespace veltra::presentation;

TEST(ErpAsyncErrorTest, ErrorTextDecidesTitleAndMessage)
{
    struct Case
    {
        QString error;
        QString title;
        QString message;
    };
    const std::vector<Case> cases {
        {"SocketException: Failed host lookup: 'api'", "Network error", "Check your connection and try again."},
        {"[cloud_firestore/unavailable] The service is unavailable", "Network error",
         "Check your connection and try again."},
        {"permission-denied: no rule allows it", "Unable to load data",
         "Missing or insufficient permissions. Retry or contact your admin."},
        {"PERMISSION_DENIED while on network", "Unable to load data",
         "Missing or insufficient permissions. Retry or contact your admin."},
        {"Network is down", "Something went wrong", "Network is down"},
    };
    for (const Case &c : cases) {
        ErpAsyncError panel(c.error, {});
        EXPECT_EQ(panel.panel()->title(), c.title) << c.error.toStdString();
        EXPECT_EQ(panel.panel()->message(), c.message) << c.error.toStdString();
    }
    // A permission problem that also looks like a network problem shows the network icon.
    ErpAsyncError both("permission-denied and unavailable", {});
    EXPECT_EQ(both.panel()->icon(), icons::kWifiOff);
    ErpAsyncError plain("boom", {}, nullptr, QStringLiteral("Could not load fees"));
    EXPECT_EQ(plain.panel()->title(), QStringLiteral("Could not load fees"));
    EXPECT_EQ(plain.panel()->icon(), icons::kErrorOutline);
}

TEST(ErpAsyncErrorTest, RetryCallsBack)
{
    int retries = 0;
    ErpAsyncError panel("unavailable", [&] { ++retries; });
    QSignalSpy spy(&panel, &ErpAsyncError::retryRequested);
    EXPECT_EQ(panel.retryButton()->text(), QStringLiteral("Retry"));
    QTest::mouseClick(panel.retryButton(), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(spy.count(), 1);
}

TEST(ResponsiveTest, CardGridColumnsAndWidths)
{
    struct Case
    {
        int width;
        int columns;
        int cardWidth;
    };
    // 1000 with spacing 16: 4 columns of floor((1000 - 48) / 4) = 238.
    for (const Case &c : std::vector<Case> {{1000, 4, 238}, {1100, 6, 170}, {799, 3, 255}, {499, 2, 241}}) {
        EXPECT_EQ(Responsive::cardGridColumns(c.width), c.columns) << c.width;
        EXPECT_EQ(Responsive::cardGridCardWidth(c.width, 16), c.cardWidth) << c.width;
    }
    ResponsiveCardGrid grid(16);
    std::vector<QWidget *> cards;
    for (int i = 0; i < 6; ++i) {
        auto *card = new QLabel(QStringLiteral("card"));
        card->setFixedHeight(100);
        card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        grid.addWidget(card);
        cards.push_back(card);
    }
    grid.resize(1000, grid.gridLayout()->heightForWidth(1000));
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    EXPECT_EQ(cards[0]->geometry(), QRect(0, 0, 238, 100));
    EXPECT_EQ(cards[3]->geometry().left(), 3 * (238 + 16));
    EXPECT_EQ(cards[4]->geometry().top(), 116);
    EXPECT_EQ(grid.gridLayout()->heightForWidth(1000), 216);
}

TEST(ResponsiveTest, StatGridRowsByWidth)
{
    ResponsiveStatGrid grid;
    std::vector<QWidget *> tiles;
    for (int i = 0; i < 5; ++i) {
        auto *tile = new QLabel(QStringLiteral("tile"));
        tile->setFixedHeight(80);
        tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        grid.addWidget(tile);
        tiles.push_back(tile);
    }
    grid.resize(480, 400);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    // Rows of 2, 2 and 1; the odd last tile takes the full row.
    EXPECT_EQ(tiles[0]->geometry(), QRect(0, 0, 234, 80));
    EXPECT_EQ(tiles[1]->geometry(), QRect(246, 0, 234, 80));
    EXPECT_EQ(tiles[2]->geometry().top(), 92);
    EXPECT_EQ(tiles[4]->geometry(), QRect(0, 184, 480, 80));
    grid.resize(900, 200);
    QCoreApplication::processEvents();
    for (QWidget *tile : tiles) {
        EXPECT_EQ(tile->geometry().top(), 0);
    }
    EXPECT_EQ(tiles[4]->geometry().right(), 899);
}

TEST(ResponsiveTest, FormRowStacksInNarrowWindows)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *row = new ResponsiveFormRow(&window);
    row->addWidget(new QLabel(QStringLiteral("a")));
    row->addWidget(new QLabel(QStringLiteral("b")));
    layout->addWidget(row);
    window.resize(900, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(row->isStacked());
    window.resize(600, 300);
    ASSERT_TRUE(veltra::test::waitUntil([&] { return row->isStacked(); }));
}

// A header whose actions do not fit beside the title (a screen with many, on a 1200-pixel window) wraps them
// onto lines of their own instead of laying them over each other; with room they stay in one row.
TEST(ResponsiveTest, HeaderActionsThatDoNotFitWrapInsteadOfOverlapping)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new ResponsivePageHeader(new QLabel(QStringLiteral("Task Manager")), {}, true, &window);
    QList<QPushButton *> buttons;
    for (const char *label : {"Kanban Board", "Calendar View", "Workload Planner", "Task Templates", "Task Reports",
                              "Run reminders", "Load demo data", "Create task", "Refresh", "Export tasks", "Import tasks"}) {
        buttons << new QPushButton(QString::fromLatin1(label));
        header->addAction(buttons.back());
    }
    layout->addWidget(header);
    layout->addStretch(1);
    window.resize(3000, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(header->isStacked());
    // Wide enough not to stack for narrowness (700), too narrow for the row.
    int row = 0;
    for (QPushButton *button : buttons) {
        row += button->sizeHint().width() + 8;
    }
    ASSERT_GT(row, 760);
    window.resize(760, 400);
    ASSERT_TRUE(veltra::test::waitUntil([&] { return header->isStacked(); }, 2000)) << header->width() << " / " << row;
    QCoreApplication::processEvents();
    for (int i = 0; i < buttons.size(); ++i) {
        const QRect a(buttons[i]->mapTo(&window, QPoint(0, 0)), buttons[i]->size());
        EXPECT_TRUE(window.rect().contains(a)) << buttons[i]->text().toStdString();
        EXPECT_GE(buttons[i]->width(), buttons[i]->minimumSizeHint().width()) << buttons[i]->text().toStdString();
        for (int j = i + 1; j < buttons.size(); ++j) {
            const QRect b(buttons[j]->mapTo(&window, QPoint(0, 0)), buttons[j]->size());
            EXPECT_FALSE(a.intersects(b)) << buttons[i]->text().toStdString() << " / " << buttons[j]->text().toStdString();
        }
    }
}

// An icon in a theme colour follows a theme switched at run time: made under the dark theme (light glyphs), it
// is drawn in the light theme's colour once that theme is applied, never white on white.
TEST(KitThemeIconTest, FollowsTheThemeSwitchedAtRunTime)
{
    using veltra::theme::AppTheme;
    using veltra::theme::ThemeData;
    // The colour of the glyph's drawn pixels (the most opaque one).
    const auto inkOf = [](const QIcon &icon) {
        const QImage image = icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
        QColor ink;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (!ink.isValid() || c.alpha() > ink.alpha()) {
                    ink = c;
                }
            }
        }
        return ink;
    };
    for (QColor ThemeData::*token : {&ThemeData::onSurface, &ThemeData::onSurfaceVariant, &ThemeData::primary}) {
        AppTheme::apply(AppTheme::darkTheme());
        const QIcon icon = kitThemeIcon(icons::kClose, token, 24);
        ASSERT_GT(inkOf(icon).alpha(), 200);
        EXPECT_EQ(inkOf(icon).rgb(), (AppTheme::darkTheme().*token).rgb());
        AppTheme::apply(AppTheme::lightTheme());
        EXPECT_EQ(inkOf(icon).rgb(), (AppTheme::lightTheme().*token).rgb());
        EXPECT_NE(inkOf(icon).rgb(), (AppTheme::darkTheme().*token).rgb());
    }
    AppTheme::apply(AppTheme::lightTheme());
}

TEST(VeltraPrimaryButtonTest, LoadingIgnoresClicks)
{
    VeltraPrimaryButton button(QStringLiteral("Save"));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    button.resize(160, 48);
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    button.setLoading(true, QStringLiteral("Saving…"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(button.isLoading());
    button.setLoading(false);
    EXPECT_EQ(button.text(), QStringLiteral("Save"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
}

TEST(EnterpriseKpiCardTest, CompactBelow120Pixels)
{
    EnterpriseKpiCard card(QStringLiteral("Students"), QStringLiteral("1,248"), icons::kSchool);
    card.resize(220, 100);
    EXPECT_TRUE(card.isCompact());
    card.resize(220, 140);
    EXPECT_FALSE(card.isCompact());
    EXPECT_EQ(card.accent(), veltra::theme::AppTheme::current().primary);
    card.setColor(QColor(0x3B, 0x82, 0xF6));
    EXPECT_EQ(card.accent(), QColor(0x3B, 0x82, 0xF6));
    card.setHighlighted(true);
    EXPECT_EQ(card.accent(), QColor(0xD4, 0xAF, 0x37));
}

TEST(ErpStatusBadgeTest, ColoursByStatus)
{
    EXPECT_EQ(ErpStatusBadge::color(ErpBadgeStatus::success), QColor(0x22, 0xC5, 0x5E));
    EXPECT_EQ(ErpStatusBadge::color(ErpBadgeStatus::info), QColor(0x3B, 0x82, 0xF6));
    EXPECT_EQ(ErpStatusBadge::background(ErpBadgeStatus::neutral).rgb(), QColor(0x94, 0xA3, 0xB8).rgb());
    EXPECT_NEAR(ErpStatusBadge::background(ErpBadgeStatus::neutral).alphaF(), 0x1A / 255.0, 0.01);
    EXPECT_NEAR(ErpStatusBadge::background(ErpBadgeStatus::error).alphaF(), 0.15, 0.01);
}

TEST(ToastTest, ShowsInTheWindowAndReplacesTheLastOne)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    Toast *first = Toast::show(&window, QStringLiteral("Saved"), ToastKind::success, 1000);
    ASSERT_NE(first, nullptr);
    QPointer<Toast> firstGuard(first);
    Toast *second = Toast::show(&window, QStringLiteral("Could not save"), ToastKind::error, 1000);
    ASSERT_TRUE(veltra::test::waitUntil([&] { return firstGuard.isNull(); }));
    EXPECT_EQ(second->text(), QStringLiteral("Could not save"));
    EXPECT_GT(second->y(), 400);
    QPointer<Toast> secondGuard(second);
    ASSERT_TRUE(veltra::test::waitUntil([&] { return secondGuard.isNull(); }, 3000));
}

// A short message stays on one line; a long one wraps within the toast's width and the window.
TEST(ToastTest, AShortMessageStaysOnOneLine)
{
    QWidget window;
    window.resize(1200, 700);
    window.show();
    for (const QString &text : {QStringLiteral("Fee structure saved"), QStringLiteral("Employee created with default leave balance")}) {
        Toast *toast = Toast::show(&window, text, ToastKind::success, 1000);
        ASSERT_NE(toast, nullptr);
        auto *label = toast->findChild<QLabel *>(QStringLiteral("toastText"));
        ASSERT_NE(label, nullptr);
        EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing()) << text.toStdString();
    }
    Toast *wide = Toast::show(&window, QString(QStringLiteral("Saved to a folder far away. ")).repeated(8), ToastKind::info, 1000);
    ASSERT_NE(wide, nullptr);
    EXPECT_LE(wide->width(), window.width() - 32);
    EXPECT_GE(wide->findChild<QLabel *>(QStringLiteral("toastText"))->height(),
              2 * wide->fontMetrics().lineSpacing());
}

// An empty state's message shows every line it wraps to, at the widths of a window.
TEST(ErpEmptyStateTest, AWrappedMessageShowsEveryLine)
{
    for (const int width : {1600, 1200, 700}) {
        QWidget window;
        window.resize(width, 700);
        auto *layout = new QVBoxLayout(&window);
        auto *state = new ErpEmptyState(icons::kInbox, ErpAsyncError::titleFor(QStringLiteral("permission-denied")),
                                        ErpAsyncError::messageFor(QStringLiteral("permission-denied")));
        layout->addWidget(state);
        window.show();
        QCoreApplication::processEvents();
        auto *message = state->findChild<QLabel *>(QStringLiteral("emptyStateMessage"));
        ASSERT_NE(message, nullptr);
        EXPECT_GE(message->height(), message->heightForWidth(message->width()))
            << width << ": " << message->width() << " px wide, " << message->height() << " px high";
        EXPECT_LE(message->width(), 520);
    }
}

TEST(ListStateTest, ShowsLoadingTheErrorOrTheRowsOfAProvidersState)
{
    using Names = veltra::providers::AsyncValue<std::vector<QString>>;
    const Names names = Names::data({QStringLiteral("Asha"), QStringLiteral("Ravi")});
    const Names failed = Names::error(
        veltra::providers::AsyncError(std::make_exception_ptr(std::runtime_error("Network down"))));
    const struct
    {
        const char *name;
        Names state;
        QString panel;
        int rows;
    } cases[] = {
        {"first load", Names::loading(), QStringLiteral("loading"), 0},
        {"error", failed, QStringLiteral("error"), 0},
        {"data", names, QStringLiteral("rows"), 2},
        // A refresh keeps the rows it had; loading again after an error shows the loading panel.
        {"refresh", Names::loading().copyWithPrevious(names), QStringLiteral("rows"), 2},
        {"retry", Names::loading().copyWithPrevious(failed), QStringLiteral("loading"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ActionList list({{QStringLiteral("Name")}});
        if (QLatin1String(c.name) == QLatin1String("refresh")) {
            list.setRows({{QStringLiteral("Old")}, {QStringLiteral("Older")}}, {QStringLiteral("o1"), QStringLiteral("o2")});
        }
        showListRows(&list, c.state, [](const auto &value) { return QStringLiteral("Error: ") + value.error()->message(); },
                     [](const QString &name) { return std::pair {QVariantList {name}, name.toLower()}; });
        EXPECT_EQ(list.visiblePanel(), c.panel);
        EXPECT_EQ(list.rowCount(), c.rows);
        if (c.panel == QLatin1String("error")) {
            EXPECT_TRUE(list.errorText().startsWith(QStringLiteral("Error: ")));
            EXPECT_TRUE(list.errorText().contains(QStringLiteral("Network down")));
        }
    }
    ActionList list({{QStringLiteral("Name")}});
    showListRows(&list, names, [](const auto &) { return QString(); },
                 [](const QString &name) { return std::pair {QVariantList {name}, name.toLower()}; });
    EXPECT_EQ(list.idAt(0), QStringLiteral("asha"));
    EXPECT_EQ(list.idAt(1), QStringLiteral("ravi"));
}

TEST(TitledCardTest, ABoldTitleOverAMutedLine)
{
    QLabel *line = nullptr;
    std::unique_ptr<VeltraCard> card(titledCard(QStringLiteral("Monthly Report"), veltra::theme::TextStyle::titleSmall,
                                                QStringLiteral("Month-over-month trend analysis"), &line));
    const QList<QLabel *> labels = card->body()->findChildren<QLabel *>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Monthly Report"));
    EXPECT_TRUE(labels[0]->font().bold());
    ASSERT_EQ(line, labels[1]);
    EXPECT_EQ(line->text(), QStringLiteral("Month-over-month trend analysis"));
    EXPECT_EQ(line->property("kitText").toString(), QStringLiteral("muted"));
}

TEST(ScreenFrameTest, FillGivesTheScreenItsFrameAndNothingElse)
{
    QWidget screen;
    ScreenFrame *frame = ScreenFrame::fill(&screen, QStringLiteral("Reports"));
    EXPECT_EQ(frame->title(), QStringLiteral("Reports"));
    EXPECT_EQ(frame->parentWidget(), &screen);
    ASSERT_NE(screen.layout(), nullptr);
    EXPECT_EQ(screen.layout()->count(), 1);
    EXPECT_EQ(screen.layout()->itemAt(0)->widget(), frame);
    EXPECT_EQ(screen.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
}

TEST(ScreenFrameTest, ScrollAreaHoldsTheContentAtItsWidthWithoutAFrame)
{
    QWidget parent;
    auto *content = new QWidget;
    QScrollArea *scroll = scrollArea(content, &parent);
    EXPECT_EQ(scroll->parentWidget(), &parent);
    EXPECT_EQ(scroll->widget(), content);
    EXPECT_TRUE(scroll->widgetResizable());
    EXPECT_EQ(scroll->frameShape(), QFrame::NoFrame);
    std::unique_ptr<QScrollArea> alone(scrollArea(new QWidget));
    EXPECT_EQ(alone->parentWidget(), nullptr);
}

TEST(ScreenFrameTest, GoToOpensTheRouteWhenThereIsANavigator)
{
    QStringList opened;
    goTo([&opened](const QString &location) { opened << location; }, QStringLiteral("/dashboard/library/books"))();
    EXPECT_EQ(opened, QStringList {QStringLiteral("/dashboard/library/books")});
    goTo({}, QStringLiteral("/dashboard/library/books"))(); // nothing to call: nothing happens
    EXPECT_EQ(opened.size(), 1);
}
