#include "features/notifications/presentation/notifications_screen.h"

#include "features/notifications/presentation/notification_list_model.h"
#include "features/notifications/presentation/notification_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace veltra::notifications {

namespace {

enum NotificationsPage { kLoadingPage, kErrorPage, kEmptyPage, kListPage };

QPushButton *screenChip(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *chip = new QPushButton(text, parent);
    chip->setObjectName(objectName);
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setProperty("chip", true);
    return chip;
}

// A row of chips that scrolls sideways when it does not fit.
QScrollArea *screenChipRow(const std::vector<QPushButton *> &chips, const QString &objectName, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(objectName);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *row = new QWidget(area);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QPushButton *chip : chips) {
        chip->setParent(row);
        layout->addWidget(chip);
    }
    layout->addStretch();
    area->setWidget(row);
    area->setFixedHeight(row->sizeHint().height() + area->horizontalScrollBar()->sizeHint().height() / 2 + 4);
    return area;
}

QString screenChipName(const QString &prefix, const QString &text)
{
    QString name = text;
    name.remove(QLatin1Char(' '));
    return prefix + name;
}

} // namespace

NotificationsScreen::NotificationsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("notificationsScreen"));
    buildUi();

    QPointer<NotificationsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        filteredNotificationsProvider,
        [self](const auto &, const providers::AsyncValue<QList<AppNotification>> &next) {
            if (self) {
                self->showList(next);
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        unreadNotificationsCountProvider,
        [self](const auto &, const int &count) {
            if (self) {
                self->updateUnreadChip(count);
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        notificationFilterProvider,
        [self](const auto &, const NotificationFilter &) {
            if (self) {
                self->applyFilterToChips();
            }
        },
        providers::ListenOptions {true}));
    // The notifier whose operations the tiles call lives as long as the screen.
    m_subscriptions.push_back(
        m_container.listen(notificationsProvider, [](const auto &, const auto &) {}, {}, [](std::exception_ptr) {}));
    showList(m_container.read(filteredNotificationsProvider));
    updateUnreadChip(m_container.read(unreadNotificationsCountProvider));
    applyFilterToChips();
}

NotificationsScreen::~NotificationsScreen() = default;

void NotificationsScreen::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 0);
    layout->setSpacing(12);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("notificationsSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search notifications"));
    m_search->setClearButtonEnabled(true);
    m_search->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_container.read(notificationFilterProvider.notifier()).update({.searchQuery = text});
    });
    layout->addWidget(m_search);

    m_allChip = screenChip(QStringLiteral("All"), QStringLiteral("readFilterAll"), this);
    m_unreadChip = screenChip(QStringLiteral("Unread"), QStringLiteral("readFilterUnread"), this);
    m_readChip = screenChip(QStringLiteral("Read"), QStringLiteral("readFilterRead"), this);
    connect(m_allChip, &QPushButton::clicked, this, [this] {
        m_container.read(notificationFilterProvider.notifier()).update({.unreadOnly = false, .readOnly = false});
    });
    connect(m_unreadChip, &QPushButton::clicked, this, [this] {
        m_container.read(notificationFilterProvider.notifier()).update({.unreadOnly = true, .readOnly = false});
    });
    connect(m_readChip, &QPushButton::clicked, this, [this] {
        m_container.read(notificationFilterProvider.notifier()).update({.unreadOnly = false, .readOnly = true});
    });
    layout->addWidget(screenChipRow({m_allChip, m_unreadChip, m_readChip}, QStringLiteral("readFilterRow"), this));

    QStringList categories {QStringLiteral("All")};
    categories << notificationCategories();
    for (const QString &category : categories) {
        auto *chip = screenChip(category, screenChipName(QStringLiteral("categoryChip"), category), this);
        const bool isAll = category == QLatin1String("All");
        connect(chip, &QPushButton::clicked, this, [this, category, isAll] {
            auto &filter = m_container.read(notificationFilterProvider.notifier());
            if (isAll) {
                filter.update({.clearCategory = true});
            } else {
                filter.update({.category = category});
            }
        });
        m_categoryChips.push_back(chip);
    }
    layout->addWidget(screenChipRow(m_categoryChips, QStringLiteral("categoryFilterRow"), this));

    QStringList types {QStringLiteral("All types")};
    types << notificationFilterTypes();
    for (const QString &type : types) {
        auto *chip = screenChip(type, screenChipName(QStringLiteral("typeChip"), type), this);
        const bool isAll = type == QLatin1String("All types");
        connect(chip, &QPushButton::clicked, this, [this, type, isAll] {
            auto &filter = m_container.read(notificationFilterProvider.notifier());
            if (isAll) {
                filter.update({.clearType = true});
            } else {
                filter.update({.notificationType = type});
            }
        });
        m_typeChips.push_back(chip);
    }
    layout->addWidget(screenChipRow(m_typeChips, QStringLiteral("typeFilterRow"), this));

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    layout->addWidget(divider);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("notificationsBody"));

    auto *loading = new QWidget(m_body);
    loading->setObjectName(QStringLiteral("notificationsLoading"));
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *spinner = new QProgressBar(loading);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    loadingLayout->addStretch();
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    loadingLayout->addStretch();
    m_body->addWidget(loading);

    m_error = new QLabel(m_body);
    m_error->setObjectName(QStringLiteral("notificationsError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_body->addWidget(m_error);

    auto *empty = new QWidget(m_body);
    empty->setObjectName(QStringLiteral("notificationsEmpty"));
    auto *emptyLayout = new QVBoxLayout(empty);
    auto *emptyTitle = new QLabel(QStringLiteral("No notifications"), empty);
    emptyTitle->setObjectName(QStringLiteral("emptyStateTitle"));
    QFont titleFont = emptyTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    emptyTitle->setFont(titleFont);
    auto *emptyText = new QLabel(QStringLiteral("You are all caught up."), empty);
    emptyText->setObjectName(QStringLiteral("emptyStateMessage"));
    emptyLayout->addStretch();
    emptyLayout->addWidget(emptyTitle, 0, Qt::AlignCenter);
    emptyLayout->addWidget(emptyText, 0, Qt::AlignCenter);
    emptyLayout->addStretch();
    m_body->addWidget(empty);

    m_model = new NotificationListModel(this);
    auto *listPage = new QWidget(m_body);
    listPage->setObjectName(QStringLiteral("notificationsList"));
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(16, 16, 16, 16);
    m_list = new QListView(listPage);
    m_list->setObjectName(QStringLiteral("notificationsListView"));
    listLayout->addWidget(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new NotificationTileDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QListView::activated, this, [this](const QModelIndex &index) {
        if (!index.isValid()) {
            return;
        }
        openNotification(index.row());
    });
    connect(m_list, &QListView::customContextMenuRequested, this, [this](const QPoint &point) {
        const QModelIndex index = m_list->indexAt(point);
        if (!index.isValid()) {
            return;
        }
        QMenu *menu = createMenu(index.row(), this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(point));
    });
    m_body->addWidget(listPage);
    layout->addWidget(m_body, 1);
}

bool NotificationsScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (m_list && watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid()) {
            const QRect tile = m_list->visualRect(index).adjusted(0, 4, 0, -4);
            if (NotificationTileDelegate::menuButtonRect(tile).contains(mouse->position().toPoint())) {
                QMenu *menu = createMenu(index.row(), this);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(mouse->globalPosition().toPoint());
            } else {
                openNotification(index.row());
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NotificationsScreen::showList(const providers::AsyncValue<QList<AppNotification>> &state)
{
    if (state.isLoading()) {
        m_body->setCurrentIndex(kLoadingPage);
        return;
    }
    if (state.kind() == providers::AsyncValue<QList<AppNotification>>::Kind::Error && state.error()) {
        m_error->setText(QStringLiteral("Error: ") + state.error()->message());
        m_body->setCurrentIndex(kErrorPage);
        return;
    }
    const QList<AppNotification> list = state.valueOr({});
    m_model->setNotifications(list);
    m_body->setCurrentIndex(list.isEmpty() ? kEmptyPage : kListPage);
}

void NotificationsScreen::applyFilterToChips()
{
    const NotificationFilter filter = m_container.read(notificationFilterProvider);
    m_allChip->setChecked(!filter.unreadOnly && !filter.readOnly);
    m_unreadChip->setChecked(filter.unreadOnly);
    m_readChip->setChecked(filter.readOnly);
    for (QPushButton *chip : m_categoryChips) {
        const bool isAll = chip->text() == QLatin1String("All");
        chip->setChecked(isAll ? !filter.category : filter.category == chip->text());
    }
    for (QPushButton *chip : m_typeChips) {
        const bool isAll = chip->text() == QLatin1String("All types");
        chip->setChecked(isAll ? !filter.notificationType : filter.notificationType == chip->text());
    }
    if (m_search->text() != filter.searchQuery) {
        m_search->setText(filter.searchQuery);
    }
}

void NotificationsScreen::updateUnreadChip(int count)
{
    m_unreadChip->setText(count > 0 ? QStringLiteral("Unread (%1)").arg(count) : QStringLiteral("Unread"));
}

void NotificationsScreen::runOperation(const QString &action, const QString &notificationId)
{
    NotificationsNotifier *notifier = nullptr;
    try {
        notifier = &m_container.read(notificationsProvider.notifier());
    } catch (const std::exception &) {
        return;
    }
    const QString tag = QStringLiteral("Notifications");
    if (action == QLatin1String("read")) {
        fireAndForget(notifier->markAsRead(notificationId), tag);
    } else if (action == QLatin1String("unread")) {
        fireAndForget(notifier->markAsUnread(notificationId), tag);
    } else if (action == QLatin1String("archive")) {
        fireAndForget(notifier->archive(notificationId), tag);
    } else if (action == QLatin1String("unarchive")) {
        fireAndForget(notifier->unarchive(notificationId), tag);
    } else if (action == QLatin1String("delete")) {
        fireAndForget(notifier->remove(notificationId), tag);
    }
}

void NotificationsScreen::openNotification(int row)
{
    const AppNotification *notification = m_model->at(row);
    if (!notification) {
        return;
    }
    const AppNotification tapped = *notification;
    if (!tapped.isRead) {
        runOperation(QStringLiteral("read"), tapped.id);
    }
    const auto target = notificationTargetRoute(tapped);
    if (target && m_navigator && isVisible()) {
        m_navigator(*target);
    }
}

QMenu *NotificationsScreen::createMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("notificationMenu"));
    const AppNotification *notification = m_model->at(row);
    if (!notification) {
        return menu;
    }
    const QString id = notification->id;
    QPointer<NotificationsScreen> self(this);
    const auto add = [&](const QString &text, const QString &action) {
        QAction *item = menu->addAction(text);
        item->setObjectName(action);
        connect(item, &QAction::triggered, this, [self, action, id] {
            if (self) {
                self->runOperation(action, id);
            }
        });
        return item;
    };
    if (notification->isRead) {
        add(QStringLiteral("Mark unread"), QStringLiteral("unread"));
    }
    if (notification->isArchived) {
        add(QStringLiteral("Unarchive"), QStringLiteral("unarchive"));
    } else {
        add(QStringLiteral("Archive"), QStringLiteral("archive"));
    }
    QAction *remove = add(QStringLiteral("Delete"), QStringLiteral("delete"));
    QPixmap red(16, 16);
    red.fill(Qt::transparent);
    {
        QPainter painter(&red);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0xc6, 0x28, 0x28), 2));
        painter.drawLine(4, 4, 12, 12);
        painter.drawLine(12, 4, 4, 12);
    }
    remove->setIcon(QIcon(red));
    return menu;
}

} // namespace veltra::notifications
