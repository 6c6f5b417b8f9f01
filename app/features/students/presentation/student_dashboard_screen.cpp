/*
 * Shows the card menu of the student module and the list of archived students. The menu reads the
 * signed-in user once, while it is built, and turns the permissions into pairs of title and route;
 * a tapped card finds its route again by title. The archived list shares its state through
 * providers: the page goes into the query provider, the rows come back through the list provider,
 * and the bulk selection has a provider of its own. Restores run in the background, and their
 * callbacks invalidate the student reads so that the list can be drawn from new data.
 */
#include "features/students/presentation/student_dashboard_screen.h"

#include "core/presentation/action_list.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/students/presentation/student_providers.h"
#include "veltra/foundation/async_utils.h"
#include "core/presentation/kit_theme_icon.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace veltra::students {

using presentation::KitIcons;
using presentation::Toast;
using presentation::ToastKind;
namespace icons = presentation::icons;

namespace {

QPushButton *dashboardButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The arguments are taken by value because the coroutine can be suspended: the repository pointer
// and the ids then live in its own frame, even if the screen that started it is gone.
QCoro::Task<Result<void>> archivedRestore(std::shared_ptr<StudentRepository> repository, QStringList ids, bool bulk)
{
    Result<void> outcome;
    if (bulk) {
        outcome = co_await repository->bulkRestore(ids);
    } else {
        // A single restore carries its id as the first list entry; on an empty list value(0) gives
        // an empty string and does not fail.
        outcome = co_await repository->restoreStudent(ids.value(0));
    }
    co_return outcome;
}

} // namespace

const providers::Provider<std::optional<auth::AppUser>> studentDashboardUserProvider {
    "studentDashboardUserProvider", [](providers::Ref &ref) -> std::optional<auth::AppUser> {
        // watch ties this value to the sign-in state, so a change there makes it be worked out
        // again. An exception is logged and then counts as nobody signed in.
        try {
            const auto state = ref.watch(auth::authProvider);
            if (const auth::AppUser *user = state.userOrNull()) {
                return *user;
            }
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[StudentDashboard] sign-in state unreadable: ")
                    + QString::fromUtf8(error.what());
        }
        return std::nullopt;
    }};

// ---- dashboard ----

std::vector<std::pair<QString, QString>> StudentDashboardScreen::cardsFor(const std::optional<auth::AppUser> &user)
{
    // No user counts as no permission. Nobody signed in gets one card, a user with studentManage
    // gets six, and one with staffView but not studentManage gets two.
    const bool manage = user && user->hasPermission(auth::AppPermission::studentManage);
    const bool staff = user && user->hasPermission(auth::AppPermission::staffView);
    std::vector<std::pair<QString, QString>> cards {{QStringLiteral("Active Students"), QStringLiteral("/dashboard/students/list")}};
    if (manage) {
        cards.insert(cards.end(), {{QStringLiteral("Add Student"), QStringLiteral("/dashboard/students/new")},
                                   {QStringLiteral("Lifecycle"), QStringLiteral("/dashboard/students/lifecycle")},
                                   {QStringLiteral("Archived Students"), QStringLiteral("/dashboard/students/archived")},
                                   {QStringLiteral("Import Students"), QStringLiteral("/dashboard/students/import")},
                                   {QStringLiteral("Import History"), QStringLiteral("/dashboard/students/import-history")}});
    }
    // A user with both permissions gets the six manage cards and not this one.
    if (staff && !manage) {
        cards.emplace_back(QStringLiteral("Admission Enquiry"), QStringLiteral("/dashboard/admissions/new"));
    }
    return cards;
}

StudentDashboardScreen::StudentDashboardScreen(providers::ProviderContainer &container, StudentNavigation navigation,
                                               QWidget *parent)
    : QWidget(parent)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("studentDashboardScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Students"));
    auto *scroll = new QScrollArea(frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *grid = new presentation::ResponsiveCardGrid(16, scroll);
    grid->setObjectName(QStringLiteral("studentDashboardGrid"));
    std::optional<auth::AppUser> user;
    // If the read throws, user stays empty and cardsFor() gives the Active Students card alone, so
    // the screen is still built.
    try {
        user = container.read(studentDashboardUserProvider);
    } catch (...) {
    }
    m_cards = cardsFor(user);
    // Looks go to cards by position, not by title: the second look belongs to Add Student for a
    // manager and to Admission Enquiry for staff. A change in the order of the cards therefore
    // moves their icons and colours.
    const std::pair<presentation::IconGlyph, theme::Accent> looks[] = {
        {icons::kGroups, theme::Accent::blue},   {icons::kPersonAdd, theme::Accent::emerald},
        {icons::kSchool, theme::Accent::violet},   {icons::kInventory, theme::Accent::slate},
        {icons::kDescription, theme::Accent::amber}, {icons::kSchedule, theme::Accent::cyan},
        {icons::kHowToReg, theme::Accent::pink}};
    int index = 0;
    for (const auto &[title, route] : m_cards) {
        // The index stops at the last look. There are seven, so an eighth card (index 7) would
        // take look 6 again and not read past the array.
        const auto &[icon, color] = looks[std::min<size_t>(size_t(index++), std::size(looks) - 1)];
        auto *card = new presentation::DashboardCard(title, icon, color, grid);
        card->setObjectName(QStringLiteral("studentDashboardCard"));
        card->setFocusPolicy(Qt::StrongFocus);
        // A structured binding cannot be captured by a lambda in C++17, so the handler gets a
        // named copy of the title.
        const QString t = title;
        connect(card, &presentation::DashboardCard::tapped, this, [this, t] { openCard(t); });
        grid->addWidget(card);
        m_titles << title;
    }
    scroll->setWidget(grid);
    frame->setBody(scroll);
}

// The title is the lookup key, so two cards must not share one. An unknown title does nothing, and
// neither does a navigation without a go function.
void StudentDashboardScreen::openCard(const QString &title)
{
    for (const auto &[name, route] : m_cards) {
        if (name == title && m_navigation.go) {
            m_navigation.go(route);
        }
    }
}

// ---- archived students ----

ArchivedStudentsScreen::ArchivedStudentsScreen(providers::ProviderContainer &container, StudentNavigation navigation,
                                               QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("archivedStudentsScreen"));
    // Comes first: the listeners and the two show calls below write to these widgets without a
    // null check.
    buildUi();
    // The archived list opens on its first page and pages by 50, whatever page the list was on.
    setPage(0);
    // The callbacks go through a QPointer, which turns null when the screen is destroyed, so a
    // late notification does nothing.
    QPointer<ArchivedStudentsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(selectedStudentsProvider, [self](const auto &, const auto &) {
        if (self) {
            self->showSelection();
        }
    }));
    // Data and errors take the same path, because showList() reads the state from the provider and
    // picks what to show.
    m_subscriptions.push_back(m_container.listen(
        studentListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showList();
            }
        },
        {}, [self](std::exception_ptr) {
            if (self) {
                self->showList();
            }
        }));
    // The first drawing does not wait for a notification; it shows whatever the providers hold
    // now.
    showList();
    showSelection();
}

ArchivedStudentsScreen::~ArchivedStudentsScreen() = default;

void ArchivedStudentsScreen::buildUi()
{
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Archived Students"));
    frame->setRefreshAction([this] { invalidateStudentReads(m_container); });
    auto *body = new QWidget(frame);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);

    m_bulkBar = new QFrame(body);
    m_bulkBar->setObjectName(QStringLiteral("archivedBulkBar"));
    auto *bulk = new QHBoxLayout(m_bulkBar);
    m_bulkCount = new QLabel(m_bulkBar);
    QFont bold = m_bulkCount->font();
    bold.setBold(true);
    m_bulkCount->setFont(bold);
    bulk->addWidget(m_bulkCount);
    bulk->addStretch();
    auto *restore = dashboardButton(QStringLiteral("Restore"), QStringLiteral("archivedBulkRestore"), m_bulkBar);
    connect(restore, &QPushButton::clicked, this, &ArchivedStudentsScreen::bulkRestore);
    auto *clear = dashboardButton(QString(), QStringLiteral("archivedBulkClear"), m_bulkBar);
    clear->setProperty("variant", QStringLiteral("text"));
    clear->setIcon(presentation::kitThemeIcon(icons::kClose, &theme::ThemeData::onSurfaceVariant, 18));
    // Only the shared selection is changed here; the selection listener then hides the bar through
    // showSelection().
    connect(clear, &QPushButton::clicked, this, [this] { m_container.read(selectedStudentsProvider.notifier()).clear(); });
    bulk->addWidget(restore);
    bulk->addWidget(clear);
    column->addWidget(m_bulkBar);

    m_list = new presentation::ActionList({{QStringLiteral("Name")}, {QStringLiteral("Admission No.")},
                                           {QStringLiteral("Father Name")}, {QStringLiteral("Mobile")}},
                                          body);
    m_list->setObjectName(QStringLiteral("archivedList"));
    m_list->setEmptyState(icons::kInventory, QStringLiteral("No archived students."),
                          QStringLiteral("Students you archive appear here and can be restored."));
    m_list->setMultiSelection(true);
    // The row is turned into a student id at the moment of the click, from the ids that showList()
    // passed along with the rows.
    m_list->addRowAction(QStringLiteral("Restore"), QStringLiteral("archivedRestore"), {},
                         [this](int row) { restoreOne(m_list->idAt(row)); });
    connect(m_list, &presentation::ActionList::selectionEdited, this, [this] {
        // Picking rows A and B stores both ids and brings up the bulk bar; going back to A alone
        // stores an empty set, which hides the bar again.
        const QStringList ids = m_list->selectedIds();
        // One row picked is the row the actions act on; several make a selection for the bulk bar.
        m_container.read(selectedStudentsProvider.notifier()).setState(
            ids.size() > 1 ? QSet<QString>(ids.begin(), ids.end()) : QSet<QString> {});
    });
    connect(m_list, &presentation::ActionList::retryRequested, this,
            [this] { invalidateStudentReads(m_container); });
    column->addWidget(m_list, 1);

    auto *pager = new QHBoxLayout;
    pager->addStretch();
    m_previous = dashboardButton(QStringLiteral("Previous"), QStringLiteral("archivedPrevious"), body);
    m_pageLabel = new QLabel(body);
    m_next = dashboardButton(QStringLiteral("Next"), QStringLiteral("archivedNext"), body);
    connect(m_previous, &QPushButton::clicked, this, &ArchivedStudentsScreen::previousPage);
    connect(m_next, &QPushButton::clicked, this, &ArchivedStudentsScreen::nextPage);
    pager->addWidget(m_previous);
    pager->addWidget(m_pageLabel);
    pager->addWidget(m_next);
    column->addLayout(pager);
    frame->setBody(body);
}

QString ArchivedStudentsScreen::stateText() const
{
    return m_message;
}

QStringList ArchivedStudentsScreen::shownIds() const
{
    QStringList ids;
    for (const Student &s : m_students) {
        ids << s.id;
    }
    return ids;
}

// Pages count from 0. This asks for the page but draws nothing; the list listener does that when
// the provider reports. m_page is set before the query, since showList() reads it for the label
// and the Previous button.
void ArchivedStudentsScreen::setPage(int page)
{
    m_page = page;
    // Starts from the current query, so the fields not set here keep their values. Page 2 gives
    // offset 100 and limit 50, which is the third page.
    StudentQueryParams query = m_container.read(studentQueryParamsProvider);
    query.archived = true;
    query.offset = page * kPageSize;
    query.limit = kPageSize;
    m_container.read(studentQueryParamsProvider.notifier()).setQuery(query);
}

void ArchivedStudentsScreen::showList()
{
    const auto value = m_container.read(studentListProvider);
    m_pageLabel->setText(QStringLiteral("Page ") + QString::number(m_page + 1));
    m_previous->setEnabled(m_page > 0);
    // The list gives way to the loading state only when there is nothing to show. A load that
    // still has a value falls through, and its rows stay visible.
    if (value.isLoading() && !value.hasValue()) {
        m_state = QStringLiteral("loading");
        m_message = QStringLiteral("Loading…");
        m_list->setLoading();
        m_next->setEnabled(false);
        return;
    }
    // An error is shown only when no load is running, so a retry in progress does not keep the old
    // error up. If the error carries a failure, that failure's message is used.
    if (value.error() && !value.isLoading()) {
        m_state = QStringLiteral("error");
        m_message = value.error()->failure() ? value.error()->failure()->message() : value.error()->message();
        m_list->setError(m_message);
        m_next->setEnabled(false);
        return;
    }
    // With neither a current nor an earlier value an empty list stands in, and the state becomes
    // "empty".
    m_students = value.valueOrPrevious().value_or(std::vector<Student> {});
    // No total is known here, so a full page is taken to mean that more may follow: 50 rows enable
    // Next, 49 do not. With exactly 50 archived students the second page is empty.
    m_next->setEnabled(int(m_students.size()) >= kPageSize);
    QList<QVariantList> rows;
    QStringList ids;
    // rows and ids must stay in step, because a row action finds its student by the row's
    // position.
    for (const Student &s : m_students) {
        rows.push_back({s.fullName(), s.admissionNumber, s.fatherName, s.mobile});
        ids << s.id;
    }
    m_state = m_students.empty() ? QStringLiteral("empty") : QStringLiteral("data");
    m_message = m_students.empty() ? QStringLiteral("No archived students.") : QString();
    m_list->setRows(std::move(rows), std::move(ids));
    // The rows have just been replaced, so the shared selection is marked on them again.
    showSelection();
}

void ArchivedStudentsScreen::showSelection()
{
    const QSet<QString> selected = m_container.read(selectedStudentsProvider);
    m_bulkBar->setVisible(!selected.isEmpty());
    m_bulkCount->setText(QString::number(selected.size()) + QStringLiteral(" selected"));
    // An empty set is not passed on to the list. Picking a single row also stores an empty set,
    // and applying it would take the mark off the row just clicked.
    if (!selected.isEmpty()) {
        m_list->setSelectedIds(QStringList(selected.begin(), selected.end()));
    }
}

// Works on the shared selection alone; the bar and the list follow through the selection listener.
// Unlike a pick in the list, a single id toggled here is enough to show the bar.
void ArchivedStudentsScreen::toggle(const QString &id)
{
    m_container.read(selectedStudentsProvider.notifier()).toggle(id);
}

void ArchivedStudentsScreen::restoreOne(const QString &id)
{
    auto repository = m_container.read(studentRepositoryProvider);
    QPointer<ArchivedStudentsScreen> self(this);
    fireAndForget(archivedRestore(repository, {id}, false), QStringLiteral("ArchivedStudents"), this,
                  [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      // The reads are invalidated after a failure too, so the list shows what the
                      // repository holds now; the toast comes on top of that.
                      invalidateStudentReads(self->m_container);
                      if (!outcome) {
                          Toast::show(self, outcome.error().message(), ToastKind::error, 4000);
                      }
                  });
}

void ArchivedStudentsScreen::bulkRestore()
{
    // Declining leaves before anything is read or changed, so the selection stands.
    if (!StudentConfirmDialog::ask(this, QStringLiteral("Bulk Restore"), QStringLiteral("Restore selected students?"))) {
        return;
    }
    // Read after the question is answered, so the ids are those selected at that moment.
    const QSet<QString> selected = m_container.read(selectedStudentsProvider);
    QStringList ids(selected.begin(), selected.end());
    // A QSet has no fixed order; sorting passes the same selection to the repository in the same
    // order each time.
    ids.sort();
    auto repository = m_container.read(studentRepositoryProvider);
    QPointer<ArchivedStudentsScreen> self(this);
    fireAndForget(archivedRestore(repository, ids, true), QStringLiteral("ArchivedStudents"), this,
                  [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      // Cleared after a failure as well, and before the reads are invalidated, so
                      // that the next drawing does not mark the old ids.
                      self->m_container.read(selectedStudentsProvider.notifier()).clear();
                      invalidateStudentReads(self->m_container);
                      if (!outcome) {
                          Toast::show(self, outcome.error().message(), ToastKind::error, 4000);
                      }
                  });
}

// Has no upper limit of its own: it relies on showList() to disable the button when the page is
// not full.
void ArchivedStudentsScreen::nextPage()
{
    setPage(m_page + 1);
}

void ArchivedStudentsScreen::previousPage()
{
    // The button is disabled on the first page, but this method can be called directly, and page
    // -1 would ask for offset -50.
    if (m_page > 0) {
        setPage(m_page - 1);
    }
}

} // namespace veltra::students
