/*
 * Shows the accounts one page at a time, with search, role and status filters, and lets the office
 * add, edit and delete them. The filter, including the page offset, lives in userFiltersProvider:
 * the filters bar and the pager read it, change a copy and hand that back through setFilter().
 * showList() takes the page label from the filter and the rows from userListProvider, fills
 * UserListModel and then puts the buttons into the rows. A separate coroutine asks once for links
 * that await a decision and reveals a notice if there are some. Other screens are opened through
 * the m_go callback.
 */
#include "features/users/presentation/user_management_screen.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/theme/app_theme.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/users/data/link_review_service.h"
#include "features/users/presentation/user_providers.h"
#include "veltra/foundation/async_utils.h"
#include "core/presentation/kit_theme_icon.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltra::users {

using presentation::ErpBadgeStatus;
using presentation::KitIcons;
using theme::AppTheme;
using theme::TextStyle;

namespace {

// Glyphs of the icon font for the row actions.
constexpr presentation::IconGlyph kUserListEditGlyph = 0xe3c9;
constexpr presentation::IconGlyph kUserListDeleteGlyph = 0xe872;
const QColor kUserListRed(0xEF, 0x44, 0x44);

// The failure carried by the error is preferred to its bare message. A value without an error
// gives an empty string.
QString userListErrorText(const providers::AsyncValue<std::vector<ManagedUser>> &value)
{
    const auto &error = value.error();
    if (!error) {
        return {};
    }
    return error->failure() ? error->failure()->toString() : error->message();
}

QToolButton *userListActionButton(presentation::IconGlyph glyph, const QColor &color, const QString &tooltip,
                                  QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(KitIcons::icon(glyph, color, 20));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    // The button can be reached with Tab but takes no focus on a click, so clicking it leaves the
    // keyboard focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

// Draws the user's initials on a filled circle. The bitmap has twice the diameter in each
// direction to stay sharp on dense screens: a diameter of 28 gives 56 by 56 pixels, still shown at
// a size of 28.
QPixmap UserAvatar::pixmap(const ManagedUser &user, int diameter)
{
    const auto &theme = AppTheme::current();
    const qreal ratio = 2.0;
    QPixmap image(QSize(diameter, diameter) * ratio);
    // Set before the painter starts, so that the drawing below can use units of the diameter
    // instead of bitmap pixels.
    image.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, and the corners outside the circle are not painted over.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.primaryContainer);
    painter.drawEllipse(QRectF(0, 0, diameter, diameter));
    QFont font = AppTheme::font(TextStyle::titleMedium, QFont::DemiBold);
    // Two fifths of the diameter in whole numbers, but at least 10: a diameter of 28 gives 56 / 5
    // = 11, while 20 gives 8 and is raised to 10.
    font.setPixelSize(std::max(10, diameter * 2 / 5));
    painter.setFont(font);
    painter.setPen(theme.onPrimaryContainer);
    painter.drawText(QRectF(0, 0, diameter, diameter), Qt::AlignCenter, user.initials());
    return image;
}

// ---- the list model ----

UserListModel::UserListModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// Replaces all rows in one reset. Views drop their selection and cell widgets on a reset, which is
// why showList() calls showActions() after filling in a page.
void UserListModel::setUsers(std::vector<ManagedUser> users)
{
    beginResetModel();
    m_users = std::move(users);
    endResetModel();
}

// A valid parent means a question about the children of a cell; a flat table has none.
int UserListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_users.size());
}

int UserListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

// Qt::UserRole gives the account's id in whichever column it is asked for. The actions column has
// no data of its own, because its buttons are widgets placed by showActions().
QVariant UserListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_users.size())) {
        return {};
    }
    const ManagedUser &user = m_users[size_t(index.row())];
    if (role == Qt::UserRole) {
        return user.id;
    }
    // Sorting uses the same text that is displayed.
    if (role == Qt::DisplayRole || role == presentation::kSortRole) {
        switch (index.column()) {
        case nameColumn:
            return user.fullName();
        case emailColumn:
            return user.email;
        case roleColumn:
            return ManagedUserRoles::label(user.role);
        case statusColumn:
            // The badge of the status column compares with "Active", so the two literals have to
            // change together.
            return user.isActive ? QStringLiteral("Active") : QStringLiteral("Inactive");
        default:
            return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == nameColumn) {
        // The same size as the icon size set on the view, so the avatar is shown unscaled.
        return UserAvatar::pixmap(user, 28);
    }
    if (role == Qt::FontRole && index.column() == nameColumn) {
        return AppTheme::font(TextStyle::bodyMedium, QFont::DemiBold);
    }
    return {};
}

QVariant UserListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case nameColumn:
        return QStringLiteral("Name");
    case emailColumn:
        return QStringLiteral("Email");
    case roleColumn:
        return QStringLiteral("Role");
    case statusColumn:
        return QStringLiteral("Status");
    // Leaves the heading above the row buttons blank.
    default:
        return QString();
    }
}

// ---- the filters bar ----

UserFiltersBar::UserFiltersBar(providers::ProviderContainer &container, presentation::ScreenFrame *frame)
    : QWidget(frame)
    , m_container(container)
    , m_role(new QComboBox(frame))
    , m_status(new QComboBox(frame))
{
    setObjectName(QStringLiteral("userFiltersBar"));
    // The search field and both combo boxes sit in the frame, so the bar itself has nothing to
    // show. It holds the connections and the link to the filter.
    hide();
    frame->enableSearch(QStringLiteral("Search users..."));
    frame->searchField()->setObjectName(QStringLiteral("userSearchField"));
    connect(frame, &presentation::ScreenFrame::searchChanged, this, [this](const QString &text) {
        // The inner lambda may capture by reference because change() calls it before returning.
        change([&](UserQueryParams &filter) { filter.searchQuery = text; });
    });

    m_role->setObjectName(QStringLiteral("userRoleFilter"));
    // -1 stands for no restriction. This relies on the role values not being negative, since a
    // negative value is read as "all" below.
    m_role->addItem(QStringLiteral("All Roles"), -1);
    for (const ManagedUserRole role : ManagedUserRoles::all()) {
        m_role->addItem(ManagedUserRoles::label(role), int(role));
    }
    // activated is sent when the user picks an entry, not when the index is set in code.
    // showFilter() can therefore update the box without writing the filter again.
    connect(m_role, &QComboBox::activated, this, [this](int index) {
        const int value = m_role->itemData(index).toInt();
        change([&](UserQueryParams &filter) {
            filter.role = value < 0 ? std::nullopt : std::optional<ManagedUserRole>(ManagedUserRole(value));
        });
    });
    frame->addFilter(m_role);

    m_status->setObjectName(QStringLiteral("userStatusFilter"));
    m_status->addItem(QStringLiteral("All Status"), -1);
    m_status->addItem(QStringLiteral("Active"), 1);
    m_status->addItem(QStringLiteral("Inactive"), 0);
    connect(m_status, &QComboBox::activated, this, [this](int index) {
        const int value = m_status->itemData(index).toInt();
        change([&](UserQueryParams &filter) {
            // Three cases: -1 removes the restriction, 1 asks for active accounts and 0 for
            // inactive ones.
            filter.isActive = value < 0 ? std::nullopt : std::optional<bool>(value == 1);
        });
    });
    frame->addFilter(m_status);
}

// Applies one edit to a copy of the current filter, so the other criteria keep their values, and
// then stores the result.
void UserFiltersBar::change(const std::function<void(UserQueryParams &)> &edit)
{
    UserQueryParams filter = m_container.read(userFiltersProvider);
    edit(filter);
    // Back to the first page, as the old offset may lie beyond a shorter result: with offset 40, a
    // search with 5 matches would show no rows.
    filter.offset = 0;
    m_container.read(userFiltersProvider.notifier()).setFilter(std::move(filter));
}

// The way back from filter to boxes, using the same codes: an unset role or status selects the
// entry stored with -1.
void UserFiltersBar::showFilter(const UserQueryParams &filter)
{
    m_role->setCurrentIndex(m_role->findData(filter.role ? int(*filter.role) : -1));
    m_status->setCurrentIndex(m_status->findData(filter.isActive ? (*filter.isActive ? 1 : 0) : -1));
}

// ---- the screen ----

UserManagementScreen::UserManagementScreen(providers::ProviderContainer &container,
                                           std::function<void(const QString &)> go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("UserManagementScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_frame = new presentation::ScreenFrame(QStringLiteral("User Management"), this);
    m_frame
        ->addAction(QStringLiteral("Add"), [this] { if (m_go) { m_go(QStringLiteral("/dashboard/users/new")); } },
                    presentation::ScreenFrame::ActionKind::primary, presentation::icons::kAdd,
                    QKeySequence(QStringLiteral("Ctrl+N")))
        ->setObjectName(QStringLiteral("userListAdd"));
    // Invalidates the list alone. The filter stays as it is, and with it the page.
    m_frame->setRefreshAction([this] { m_container.invalidate(userListProvider); });
    m_filters = new UserFiltersBar(container, m_frame);

    auto *body = new QWidget(m_frame);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    // Links an earlier release made that the office is to keep or undo: told here, decided on their own screen.
    m_reviewNotice = new QWidget(body);
    m_reviewNotice->setObjectName(QStringLiteral("userLinkReviewNotice"));
    auto *noticeLayout = new QHBoxLayout(m_reviewNotice);
    noticeLayout->setContentsMargins(16, 12, 16, 12);
    noticeLayout->setSpacing(12);
    m_reviewText = new QLabel(m_reviewNotice);
    m_reviewText->setObjectName(QStringLiteral("userLinkReviewText"));
    m_reviewText->setWordWrap(true);
    m_reviewText->setFont(AppTheme::font(TextStyle::bodyMedium, QFont::DemiBold));
    auto *review = new QPushButton(QStringLiteral("Review Links"), m_reviewNotice);
    review->setObjectName(QStringLiteral("userLinkReviewOpen"));
    connect(review, &QPushButton::clicked, this, [this] {
        if (m_go) {
            m_go(QStringLiteral("/dashboard/users/link-reviews"));
        }
    });
    noticeLayout->addWidget(m_reviewText, 1);
    noticeLayout->addWidget(review);
    // Stays hidden unless the coroutine started further down finds links to decide on.
    m_reviewNotice->hide();
    bodyLayout->addWidget(m_reviewNotice);

    m_list = new presentation::DataList(body);
    m_list->setObjectName(QStringLiteral("userList"));
    m_model = new UserListModel(this);
    m_list->setModel(m_model);
    m_list->setPageSize(0);
    m_list->setEmptyState(presentation::icons::kSearchOff, QStringLiteral("No users found."), QString());
    m_list->setColumnWidth(UserListModel::nameColumn, 240);
    m_list->setColumnWidth(UserListModel::emailColumn, 260);
    m_list->setColumnWidth(UserListModel::roleColumn, 140);
    m_list->setColumnWidth(UserListModel::statusColumn, 110);
    m_list->setColumnWidth(UserListModel::actionsColumn, 96);
    m_list->view()->setIconSize(QSize(28, 28));
    m_list->view()->setItemDelegateForColumn(
        UserListModel::roleColumn,
        new presentation::StatusBadgeDelegate([](const QString &) { return ErpBadgeStatus::info; }, m_list));
    m_list->view()->setItemDelegateForColumn(
        UserListModel::statusColumn, new presentation::StatusBadgeDelegate(
                                         [](const QString &state) {
                                             return state == QLatin1String("Active") ? ErpBadgeStatus::success
                                                                                     : ErpBadgeStatus::error;
                                         },
                                         m_list));
    // showActions() pairs row numbers of the view with positions in the model's list, so the view
    // must keep the order of the model.
    m_list->view()->setSortingEnabled(false);
    // Lets eventFilter() see the Delete key while the table has the focus.
    m_list->view()->installEventFilter(this);
    connect(m_list, &presentation::DataList::retryRequested, this,
            [this] { m_container.invalidate(userListProvider); });
    connect(m_list, &presentation::DataList::rowActivated, this, [this](int row) {
        // The row is used directly as a position in the list, so it is checked against the current
        // size first.
        if (row >= 0 && row < int(m_model->users().size())) {
            editUser(m_model->users()[size_t(row)].id);
        }
    });
    bodyLayout->addWidget(m_list, 1);

    // The pager: previous page, "Page N", next page.
    auto *pager = new QWidget(body);
    pager->setObjectName(QStringLiteral("userPager"));
    // Needed for a plain QWidget to paint the border from its style sheet. The selector names the
    // pager, so the label and buttons inside it get no line of their own.
    pager->setAttribute(Qt::WA_StyledBackground, true);
    pager->setStyleSheet(QStringLiteral("QWidget#userPager { border-top: 1px solid %1; }")
                             .arg(AppTheme::css(AppTheme::current().divider)));
    auto *pagerLayout = new QHBoxLayout(pager);
    pagerLayout->setContentsMargins(16, 16, 16, 16);
    pagerLayout->setSpacing(8);
    pagerLayout->addStretch(1);
    m_previous = new QPushButton(pager);
    m_previous->setObjectName(QStringLiteral("userPreviousPage"));
    m_previous->setToolTip(QStringLiteral("Previous page"));
    m_previous->setIcon(presentation::kitThemeIcon(presentation::icons::kChevronLeft, &theme::ThemeData::onSurface, 20));
    m_previous->setProperty("variant", QStringLiteral("text"));
    connect(m_previous, &QPushButton::clicked, this, &UserManagementScreen::previousPage);
    m_pageLabel = new QLabel(pager);
    m_pageLabel->setObjectName(QStringLiteral("userPageLabel"));
    m_pageLabel->setFont(AppTheme::font(TextStyle::bodyMedium));
    m_next = new QPushButton(pager);
    m_next->setObjectName(QStringLiteral("userNextPage"));
    m_next->setToolTip(QStringLiteral("Next page"));
    m_next->setIcon(presentation::kitThemeIcon(presentation::icons::kChevronRight, &theme::ThemeData::onSurface, 20));
    m_next->setProperty("variant", QStringLiteral("text"));
    connect(m_next, &QPushButton::clicked, this, &UserManagementScreen::nextPage);
    pagerLayout->addWidget(m_previous);
    pagerLayout->addWidget(m_pageLabel);
    pagerLayout->addWidget(m_next);
    bodyLayout->addWidget(pager);
    m_frame->setBody(body);
    outer->addWidget(m_frame);

    // The default question before a deletion; setDeleteConfirmer() replaces it. The name is
    // trimmed because it is placed in the middle of a sentence.
    m_confirmDelete = [this](const ManagedUser &user) {
        return presentation::ConfirmDialog::ask(
            this, QStringLiteral("Delete User"),
            QStringLiteral("Delete ") + user.fullName().trimmed()
                + QStringLiteral("? The account is disabled and can no longer sign in."),
            QStringLiteral("Delete"), QStringLiteral("Cancel"), true);
    };

    // The listeners are added after the widgets have been built, because their callbacks write to
    // the filter boxes, the table and the pager.
    QPointer<UserManagementScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        userFiltersProvider,
        [self](const auto &, const UserQueryParams &next) {
            if (self) {
                self->m_filters->showFilter(next);
            }
        },
        {true}));
    // The new value is not taken from the arguments: showList() reads the provider itself. It also
    // shows the error held by the value, so the exception callback has nothing to do.
    m_subscriptions.push_back(m_container.listen(
        userListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showList();
            }
        },
        {true}, [](std::exception_ptr) {}));
    // Stays null if reading the provider throws, and the screen opens all the same.
    std::shared_ptr<platform::DocumentStore> reviewStore;
    try {
        reviewStore = m_container.read(saas::firebaseFirestoreInstanceProvider);
    } catch (const std::exception &) {
        // Without a back end there is nothing to review.
    }
    const auto reviews = std::make_shared<LinkReviewService>(reviewStore,
                                                             m_container.read(userAdministratorProvider).schoolId.value_or(QString()));
    // The lambda captures nothing on purpose. Its closure is gone after this statement, while the
    // coroutine goes on, so the screen pointer and the service are passed as parameters, which the
    // coroutine keeps in its own frame.
    fireAndForget(
        [](QPointer<UserManagementScreen> self, std::shared_ptr<LinkReviewService> reviews) -> QCoro::Task<void> {
            const auto pending = co_await reviews->pending();
            // Checked in this order: the screen may have been closed during the wait, the query
            // may have failed, or there may be nothing to review. In each case the notice stays
            // hidden.
            if (!self || !pending || pending->empty()) {
                co_return;
            }
            // One link has a sentence of its own; the count is filled into the plural text alone.
            self->m_reviewText->setText(
                (pending->size() == 1
                     ? QStringLiteral("1 link made before the upgrade joins an account to a record whose e-mail is not "
                                      "the one the account proved. Keep or undo it.")
                     : QStringLiteral("%1 links made before the upgrade join accounts to records whose e-mail is not "
                                      "the one the account proved. Keep or undo each.")
                           .arg(pending->size())));
            self->m_reviewNotice->show();
        }(self, reviews),
        QStringLiteral("Users"));
    // Keeps the notifier of deletions while the list shows.
    m_subscriptions.push_back(m_container.listen(userActionProvider, [](const auto &, const auto &) {}));
    // Draws the state the list provider is in now, so the label and buttons are set before the
    // next change arrives.
    showList();
}

UserManagementScreen::~UserManagementScreen() = default;

// Replaces the question asked before a deletion. The function returns true to go ahead; with an
// empty function, deleteUser() goes ahead without asking.
void UserManagementScreen::setDeleteConfirmer(std::function<bool(const ManagedUser &)> confirmer)
{
    m_confirmDelete = std::move(confirmer);
}

// The ids in the order of the rows, or none unless the table is the visible panel. The check is
// needed because the model keeps its old rows while a new page is loading.
QStringList UserManagementScreen::shownIds() const
{
    QStringList ids;
    if (m_list->visiblePanel() != QLatin1String("table")) {
        return ids;
    }
    for (const ManagedUser &user : m_model->users()) {
        ids << user.id;
    }
    return ids;
}

QString UserManagementScreen::pageText() const
{
    return m_pageLabel->text();
}

// The error text or the text for an empty list, as showList() last set it. It is empty while
// loading and when there are rows.
QString UserManagementScreen::stateText() const
{
    return m_stateText;
}

// Brings the pager, the table and the status line in step with the two providers. The pager is set
// first, so it is right for a page that is still loading or has failed too.
void UserManagementScreen::showList()
{
    const auto value = m_container.read(userListProvider);
    const UserQueryParams filter = m_container.read(userFiltersProvider);
    // Offset 40 with a limit of 20 gives 40 / 20 + 1 = page 3. The lower bound of 1 prevents a
    // division by zero.
    m_pageLabel->setText(QStringLiteral("Page ") + QString::number(filter.offset / std::max(1, filter.limit) + 1));
    m_previous->setEnabled(filter.offset > 0);
    m_next->setEnabled(true);
    // Returns before the model is touched, so the previous rows stay in it until the new page or
    // an error arrives.
    if (value.isLoading()) {
        m_stateText.clear();
        m_list->setLoading();
        return;
    }
    if (value.error()) {
        m_stateText = QStringLiteral("Error: ") + userListErrorText(value);
        // The old rows are removed, so that Delete and row activation find no account behind the
        // error panel.
        m_model->setUsers({});
        m_list->setError(m_stateText);
        m_frame->setStatus(QString());
        return;
    }
    // Neither loading, failed nor filled: what is shown stays as it is.
    if (!value.isData()) {
        return;
    }
    m_model->setUsers(*value.valueOrPrevious());
    m_list->setReady();
    m_stateText = m_model->users().empty() ? QStringLiteral("No users found.") : QString();
    const int count = int(m_model->users().size());
    // Positions count from 1: offset 20 with 7 rows gives "Showing 21–27". An empty page clears
    // the text.
    m_frame->setStatus(count == 0 ? QString()
                                  : QStringLiteral("Showing %1–%2").arg(filter.offset + 1).arg(filter.offset + count));
    // Has to come after setUsers(), whose reset removes the earlier buttons.
    showActions();
}

// The edit and delete buttons of every row (a page holds at most 20 rows).
void UserManagementScreen::showActions()
{
    const auto &theme = AppTheme::current();
    for (int row = 0; row < int(m_model->users().size()); ++row) {
        // The buttons hold on to the id, not the row number, because a row can stand for another
        // account after the next reset.
        const QString id = m_model->users()[size_t(row)].id;
        auto *cell = new QWidget;
        auto *layout = new QHBoxLayout(cell);
        layout->setContentsMargins(4, 0, 4, 0);
        layout->setSpacing(2);
        auto *edit = userListActionButton(kUserListEditGlyph, theme.onSurfaceVariant, QStringLiteral("Edit User"), cell);
        edit->setObjectName(QStringLiteral("userEdit_") + id);
        connect(edit, &QToolButton::clicked, this, [this, id] { editUser(id); });
        auto *remove = userListActionButton(kUserListDeleteGlyph, kUserListRed, QStringLiteral("Delete User"), cell);
        remove->setObjectName(QStringLiteral("userDelete_") + id);
        connect(remove, &QToolButton::clicked, this, [this, id] { deleteUser(id); });
        layout->addWidget(edit);
        layout->addWidget(remove);
        layout->addStretch(1);
        // The index must come from the view's own model, which need not be m_model itself; the
        // view ignores an index of another model. The view takes ownership of the cell widget.
        m_list->view()->setIndexWidget(m_list->view()->model()->index(row, UserListModel::actionsColumn), cell);
    }
}

void UserManagementScreen::editUser(const QString &id)
{
    if (m_go) {
        m_go(QStringLiteral("/dashboard/users/") + id);
    }
}

// Looks up the account by id, asks, and starts the deletion. An id that is no longer on the page
// does nothing.
void UserManagementScreen::deleteUser(const QString &id)
{
    for (const ManagedUser &user : m_model->users()) {
        if (user.id == id) {
            if (m_confirmDelete && !m_confirmDelete(user)) {
                return;
            }
            fireAndForget(runDelete(user), QStringLiteral("UserDelete"));
            return;
        }
    }
}

// Takes the account by value, so the coroutine has its own copy even if the model is refilled
// during the wait. A failure is shown in a toast; success shows no message here.
QCoro::Task<> UserManagementScreen::runDelete(ManagedUser user)
{
    QPointer<UserManagementScreen> self(this);
    auto &notifier = m_container.read(userActionProvider.notifier());
    auto result = co_await notifier.deleteUser(user.id);
    if (self && !result) {
        presentation::Toast::show(self, result.error().toString(), presentation::ToastKind::error);
    }
}

// Makes the Delete key in the table act like the row's delete button, including the question.
bool UserManagementScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->view() && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        // With several rows selected, the first one in this list is used. The bounds check matters
        // as the row indexes the user list directly.
        const QList<int> rows = m_list->selectedSourceRows();
        if (!rows.isEmpty() && rows.first() < int(m_model->users().size())) {
            deleteUser(m_model->users()[size_t(rows.first())].id);
            // The key counts as handled, so the table does not process it as well. Without a
            // usable row it is passed on below.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Does nothing on the first page, even when called without the button, which is disabled there.
void UserManagementScreen::previousPage()
{
    UserQueryParams filter = m_container.read(userFiltersProvider);
    if (filter.offset <= 0) {
        return;
    }
    // The clamp keeps the offset from going below zero: 60 with a limit of 20 becomes 40, while 10
    // would become -10 and is set to 0.
    filter.offset = std::clamp(filter.offset - filter.limit, 0, 9999);
    m_container.read(userFiltersProvider.notifier()).setFilter(std::move(filter));
}

// Moves on by one page length. The total is not known here, so there is no upper bound; a page
// that comes back empty shows "No users found." and the previous button leads back.
void UserManagementScreen::nextPage()
{
    UserQueryParams filter = m_container.read(userFiltersProvider);
    filter.offset += filter.limit;
    m_container.read(userFiltersProvider.notifier()).setFilter(std::move(filter));
}

} // namespace veltra::users
