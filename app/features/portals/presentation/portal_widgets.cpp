/*
 * Builds the widgets that portal pages are put together from: a home grid of tiles, a list page
 * with one state at a time, a page of link cards and a page that points to one module. The tile,
 * link and pointer screens navigate only through the PortalNavigate they are given, so a tap or
 * press ends in a call with a route, or in nothing without one. The list screen keeps a state word
 * beside its stacked widget, and its show methods change both together. showOwnPayslips drives
 * such a list from providers through subscriptions that the screen holds.
 */
#include "features/portals/presentation/portal_widgets.h"

#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/session/auth_providers.h"
#include "core/theme/app_theme.h"
#include "features/dashboard/presentation/dashboard_widgets.h"
#include "features/hr/presentation/hr_providers.h"
#include "features/portals/presentation/portal_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace veltra::portals {

namespace icons = presentation::icons;

QLabel *portalHeadline(const QString &text, int pixelSize, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

QWidget *portalScrolledPage(QWidget *screen)
{
    auto *outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(screen);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Made without a parent because setWidget hands it to the scroll area. As the area is
    // resizable, the page fills the viewport and scrolls once its content needs more room.
    auto *page = new QWidget;
    page->setProperty("kitRole", QStringLiteral("page"));
    scroll->setWidget(page);
    outer->addWidget(scroll);
    return page;
}

// A cell without a value gives an empty string, so the list has one entry for each column of the
// model.
QStringList modelRowTexts(const QAbstractItemModel *model, int row)
{
    QStringList texts;
    for (int column = 0; column < model->columnCount(); ++column) {
        texts << model->data(model->index(row, column)).toString();
    }
    return texts;
}

namespace {

// Returns the page to use as parent for child widgets and hands its column back through `column`,
// which must not be null.
QWidget *portalScrollPage(QWidget *screen, QVBoxLayout **column)
{
    QWidget *page = portalScrolledPage(screen);
    *column = new QVBoxLayout(page);
    (*column)->setContentsMargins(16, 16, 16, 16);
    (*column)->setSpacing(12);
    return page;
}

struct PortalPage
{
    const char *page;
    const char *title;
    presentation::IconGlyph icon;
};

// The order here has no effect, since portalTiles follows its caller's order. `page` is both the
// key it looks up and the last part of the route, so renaming one changes where its tile goes.
const PortalPage kPortalPages[] = {
    {"profile", "Profile", icons::kPerson},
    {"child", "Children Profile", icons::kChildCare},
    {"admissions", "Admissions", icons::kPersonAdd},
    {"finance", "Finance", icons::kAccountBalance},
    {"attendance", "Attendance", icons::kFactCheck},
    {"leave", "Leave", icons::kEvent},
    {"homework", "Homework", icons::kAssignment},
    {"assignments", "Assignments", icons::kAssignmentTurnedIn},
    {"results", "Results", icons::kGrading},
    {"timetable", "Timetable", icons::kSchedule},
    {"library", "Library", icons::kLocalLibrary},
    {"fees", "Fees", icons::kPayments},
    {"salary", "Salary", icons::kPayments},
    {"notifications", "Notifications", icons::kNotifications},
    {"messages", "Messages", icons::kChat},
};

} // namespace

// Each page is found by its name in kPortalPages. For portal teacher and page leave, the entry
// gives the title Leave and its icon, and the route is joined as /dashboard/teacher/leave.
std::vector<PortalTile> portalTiles(const QString &portal, std::initializer_list<const char *> pages)
{
    std::vector<PortalTile> tiles;
    tiles.reserve(pages.size());
    for (const char *page : pages) {
        const auto known
            = std::find_if(std::begin(kPortalPages), std::end(kPortalPages),
                           [page](const PortalPage &entry) { return qstrcmp(entry.page, page) == 0; });
        // The entry is dereferenced next, so a caller may only name pages that kPortalPages lists.
        Q_ASSERT(known != std::end(kPortalPages));
        tiles.push_back({QString::fromUtf8(known->title), known->icon,
                         QStringLiteral("/dashboard/") + portal + QLatin1Char('/') + QLatin1String(page)});
    }
    return tiles;
}

// Reads the sign-in once, so the text doesn't follow later changes. A name of nothing but spaces
// is trimmed away and gives the fallback, as in "Welcome, Teacher".
QString portalGreeting(providers::ProviderContainer &container, const QString &fallback)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    const QString name = user ? user->fullName().trimmed() : QString();
    return QStringLiteral("Welcome, ") + (name.isEmpty() ? fallback : name);
}

// The screen has no parent yet, so whoever receives it must put it into a widget tree or delete
// it.
QWidget *makePortalHome(const QString &screenClass, const QString &headline, const QString &subtitle,
                        std::vector<PortalTile> tiles, PortalNavigate go)
{
    auto *screen = new PortalHomeScreen(headline, subtitle, std::move(tiles), std::move(go));
    screen->setObjectName(screenClass);
    return screen;
}

// ---- PortalHomeScreen ----

PortalHomeScreen::PortalHomeScreen(const QString &headline, const QString &subtitle, std::vector<PortalTile> tiles,
                                   PortalNavigate go, QWidget *parent)
    : QWidget(parent)
    , m_tiles(std::move(tiles))
    , m_go(std::move(go))
{
    QVBoxLayout *column = nullptr;
    QWidget *page = portalScrollPage(this, &column);
    auto *title = portalHeadline(headline, 22, page);
    title->setObjectName(QStringLiteral("portalHeadline"));
    column->addWidget(title);
    auto *sub = new QLabel(subtitle, page);
    sub->setObjectName(QStringLiteral("portalSubtitle"));
    sub->setProperty("kitText", QStringLiteral("muted"));
    column->addWidget(sub);
    auto *grid = new dashboard::ColumnGrid({{900, 4}, {600, 3}, {0, 2}}, 16, page, 140);
    grid->setObjectName(QStringLiteral("portalTiles"));
    // Held as a plain QWidget and cast back in columns(), which is valid because m_grid is
    // assigned nowhere else.
    m_grid = grid;
    int index = 0;
    // Accents are taken in turn and start over after kAccentCount tiles. The object name is the
    // title without its spaces: Children Profile becomes portalTile_ChildrenProfile.
    for (const PortalTile &tile : m_tiles) {
        auto *card = new presentation::DashboardCard(tile.title, tile.icon,
                                                     theme::Accent(index++ % theme::kAccentCount), grid);
        card->setObjectName(QStringLiteral("portalTile_") + QString(tile.title).remove(QLatin1Char(' ')));
        const QString title = tile.title;
        connect(card, &presentation::DashboardCard::tapped, this, [this, title] { tap(title); });
        grid->addWidget(card);
    }
    column->addWidget(grid);
    column->addStretch(1);
}

// Titles are the keys here, and the first match wins, so they should differ within a screen. A
// found tile gives true even when there is no navigation function to call.
bool PortalHomeScreen::tap(const QString &title)
{
    for (const PortalTile &tile : m_tiles) {
        if (tile.title == title) {
            if (m_go) {
                m_go(tile.route);
            }
            return true;
        }
    }
    return false;
}

int PortalHomeScreen::columns() const
{
    return static_cast<dashboard::ColumnGrid *>(m_grid)->columns();
}

// ---- PortalListScreen ----

PortalListScreen::PortalListScreen(const QString &title, QList<presentation::KitColumn> columns, QWidget *parent)
    : QWidget(parent)
{
    // The stack holds two pages, the list and a centred message. m_top is empty until setHeader
    // adds to it. The list starts out loading, in step with the initial value of m_state.
    m_frame = new presentation::ScreenFrame(title, this);
    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(12);
    m_top = new QVBoxLayout;
    m_top->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addLayout(m_top);
    m_stack = new QStackedWidget(body);
    m_model = new presentation::KitTableModel(std::move(columns), this);
    m_list = new presentation::DataList(m_stack);
    m_list->setObjectName(QStringLiteral("portalList"));
    m_list->setModel(m_model);
    m_list->setLoading();
    m_stack->addWidget(m_list);
    m_message = new QLabel(m_stack);
    m_message->setObjectName(QStringLiteral("portalMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setProperty("kitText", QStringLiteral("muted"));
    m_stack->addWidget(m_message);
    bodyLayout->addWidget(m_stack, 1);
    m_frame->setBody(body);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
    connect(m_list, &presentation::DataList::rowActivated, this, &PortalListScreen::rowActivated);
    connect(m_list, &presentation::DataList::retryRequested, this, &PortalListScreen::retryRequested);
}

// The subscriptions are members, so they are destroyed before the QWidget base deletes the list,
// label and model that a listener writes to.
PortalListScreen::~PortalListScreen() = default;

// A second call adds its widget below the first instead of replacing it.
void PortalListScreen::setHeader(QWidget *header)
{
    m_top->addWidget(header);
}

// The text is kept as well as handed to the list, because stateText() answers from the copy.
void PortalListScreen::setEmptyText(const QString &text)
{
    m_emptyText = text;
    m_list->setEmptyState(icons::kInbox, text, QString());
}

// The list page is brought to the front again, since showMessage may have left the label there.
void PortalListScreen::showLoading()
{
    m_state = QStringLiteral("loading");
    m_stack->setCurrentWidget(m_list);
    m_list->setLoading();
}

void PortalListScreen::showError(const QString &text)
{
    m_state = QStringLiteral("error");
    m_stack->setCurrentWidget(m_list);
    m_list->setError(text);
}

// Only showRows touches the model, so rowCount() and rowTexts() still answer for the last rows
// given while a message, an error or loading is on show.
void PortalListScreen::showMessage(const QString &text)
{
    m_state = QStringLiteral("message");
    m_message->setText(text);
    m_stack->setCurrentWidget(m_message);
}

void PortalListScreen::showRows(QList<QVariantList> rows)
{
    // Decided before the rows are moved into the model, since a moved-from list can't tell whether
    // there were any.
    m_state = rows.isEmpty() ? QStringLiteral("empty") : QStringLiteral("rows");
    m_model->setRows(std::move(rows));
    m_stack->setCurrentWidget(m_list);
    m_list->setReady();
    // Widths are measured from the cells, so this has to follow setRows.
    m_list->view()->resizeColumnsToContents();
}

QString PortalListScreen::state() const
{
    return m_state;
}

// The text lives in a different place for each state: the label, the error panel or the stored
// empty text. An error without a panel gives an empty string, and so do the loading and rows
// states.
QString PortalListScreen::stateText() const
{
    if (m_state == QLatin1String("message")) {
        return m_message->text();
    }
    if (m_state == QLatin1String("error")) {
        return m_list->errorPanel() ? m_list->errorPanel()->panel()->message() : QString();
    }
    if (m_state == QLatin1String("empty")) {
        return m_emptyText;
    }
    return {};
}

QStringList PortalListScreen::rowTexts(int row) const
{
    return modelRowTexts(m_model, row);
}

int PortalListScreen::rowCount() const
{
    return m_model->rowCount();
}

void PortalListScreen::keep(providers::ProviderSubscription subscription)
{
    m_subscriptions.push_back(std::move(subscription));
}

// ---- PortalLinksScreen ----

PortalLinksScreen::PortalLinksScreen(const QString &title, const QString &heading, const QString &line,
                                     std::vector<PortalLink> links, PortalNavigate go, QWidget *parent)
    : QWidget(parent)
    , m_links(std::move(links))
    , m_go(std::move(go))
{
    auto *frame = new presentation::ScreenFrame(title, this);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // An empty heading or line gets no label at all, so it takes no space above the cards.
    if (!heading.isEmpty()) {
        column->addWidget(portalHeadline(heading, 18, body));
    }
    if (!line.isEmpty()) {
        auto *text = new QLabel(line, body);
        text->setProperty("kitText", QStringLiteral("muted"));
        text->setWordWrap(true);
        column->addWidget(text);
    }
    for (const PortalLink &link : m_links) {
        auto *card = new presentation::VeltraCard(body);
        card->setTappable(true);
        card->setObjectName(QStringLiteral("portalLink_") + QString(link.title).remove(QLatin1Char(' ')));
        auto *row = new QHBoxLayout(card->body());
        auto *texts = new QVBoxLayout;
        texts->addWidget(portalHeadline(link.title, 14, card));
        if (!link.subtitle.isEmpty()) {
            auto *sub = new QLabel(link.subtitle, card);
            sub->setProperty("kitText", QStringLiteral("muted"));
            texts->addWidget(sub);
        }
        row->addLayout(texts, 1);
        row->addWidget(presentation::KitIcons::label(icons::kChevronRight, 22, theme::Accent::slate, card));
        const QString target = link.title;
        connect(card, &presentation::VeltraCard::tapped, this, [this, target] { tap(target); });
        column->addWidget(card);
    }
    column->addStretch(1);
    frame->setBody(body);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
}

// The lookup is by title, so links may share a route but should not share a title. A found link
// gives true with or without a navigation function.
bool PortalLinksScreen::tap(const QString &title)
{
    for (const PortalLink &link : m_links) {
        if (link.title == title) {
            if (m_go) {
                m_go(link.route);
            }
            return true;
        }
    }
    return false;
}

// ---- PortalPointerScreen ----

PortalPointerScreen::PortalPointerScreen(const QString &title, presentation::IconGlyph icon, const QString &text,
                                         const QString &button, const QString &route, PortalNavigate go, bool withAction,
                                         QWidget *parent)
    : QWidget(parent)
    , m_route(route)
    , m_go(std::move(go))
{
    auto *frame = new presentation::ScreenFrame(title, this);
    // The action in the title row and the button in the body both end in press(), so they can't
    // lead to different routes.
    if (withAction) {
        frame->addAction(button, [this] { press(); }, presentation::ScreenFrame::ActionKind::secondary, icons::kAdd);
    }
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    // One part of the spare height goes above the content and two parts below: of 300 spare
    // pixels, 100 lie over the icon and 200 under the button.
    column->addStretch(1);
    column->addWidget(presentation::KitIcons::label(icon, 56, theme::Accent::blue, body), 0, Qt::AlignCenter);
    m_text = new QLabel(text, body);
    m_text->setObjectName(QStringLiteral("pointerText"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    column->addWidget(m_text);
    auto *goButton = new presentation::VeltraPrimaryButton(button, body);
    goButton->setObjectName(QStringLiteral("pointerButton"));
    connect(goButton, &QPushButton::clicked, this, [this] { press(); });
    column->addWidget(goButton, 0, Qt::AlignCenter);
    column->addStretch(2);
    frame->setBody(body);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
}

QString PortalPointerScreen::text() const
{
    return m_text->text();
}

void PortalPointerScreen::press()
{
    if (m_go) {
        m_go(m_route);
    }
}

void showOwnPayslips(PortalListScreen *screen, providers::ProviderContainer &container,
                     std::function<QList<QVariantList>(const std::vector<hr::Payslip> &own)> rowsOf)
{
    QPointer<PortalListScreen> self(screen);
    // Both listeners run this one function, which reads the providers afresh, so it doesn't matter
    // whether payslips or employees arrive first. `container` is held by reference and must
    // outlive the subscriptions.
    const auto show = [self, &container, rowsOf = std::move(rowsOf)] {
        if (!self) {
            return;
        }
        const auto payslips = container.read(hr::hrPayslipsProvider);
        const auto employees = container.read(hr::hrEmployeesProvider);
        const auto user = container.read(auth::authProvider).user();
        payslips.when(
            [&](const std::vector<hr::Payslip> &list) {
                // The payslips alone decide which state is shown. While there is no employee list,
                // only payslips filed under the uid itself match; those of linked records join
                // them when the employee listener runs this again.
                self->showRows(rowsOf(ownPayslips(list, employees.valueOr({}), user ? user->uid : QString())));
            },
            [&](const providers::AsyncError &error) { self->showError(error.message()); },
            [&] { self->showLoading(); });
    };
    screen->keep(container.listen(hr::hrEmployeesProvider, [show](const auto &, const auto &) { show(); }));
    screen->keep(container.listen(hr::hrPayslipsProvider, [show](const auto &, const auto &) { show(); },
                                  providers::ListenOptions {true}));
}

} // namespace veltra::portals
