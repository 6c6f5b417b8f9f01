/*
 * Shows the queued writes and, beneath them, the field conflicts, both read from the repository by
 * one coroutine. Each reload first shows the loading page, waits for both reads, then fills the
 * conflicts panel and settles on either the message page or the list page. A retry button runs the
 * repository's retry and then reloads, so the cards are rebuilt from what is stored and not edited
 * in place. Because reloads can overlap and the screen can close while one waits, a reload checks
 * after its reads that the screen still exists and that no newer reload has begun.
 */
#include "core/sync/presentation/offline_sync_dashboard_screen.h"

#include "core/offline_core/offline_sync_repository_impl.h"
#include "core/sync/sync_field_conflicts.h"
#include "core/theme/app_theme.h"
#include "veltra/foundation/safe_date.h"
#include "veltra/foundation/async_utils.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltra::sync {

OfflineSyncDashboardScreen::OfflineSyncDashboardScreen(
    std::shared_ptr<offline_core::OfflineSyncRepositoryImpl> repository, QWidget *parent)
    : QWidget(parent)
    , m_repository(std::move(repository))
{
    setObjectName(QStringLiteral("offlineSyncDashboardScreen"));
    auto *outer = new QVBoxLayout(this);
    auto *header = new QLabel(QStringLiteral("Offline Sync"), this);
    header->setObjectName(QStringLiteral("offlineSyncTitle"));
    outer->addWidget(header);

    auto *body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    m_loading = new QProgressBar(body);
    m_loading->setObjectName(QStringLiteral("offlineSyncLoading"));
    // A range of 0 to 0 makes the bar a busy indicator, as the length of the load is not known.
    m_loading->setRange(0, 0);
    m_message = new QLabel(body);
    m_message->setObjectName(QStringLiteral("offlineSyncMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_scroll = new QScrollArea(body);
    m_scroll->setObjectName(QStringLiteral("offlineSyncList"));
    m_scroll->setWidgetResizable(true);
    auto *loadingPage = new QWidget(body);
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addStretch();
    loadingLayout->addWidget(m_loading, 0, Qt::AlignCenter);
    loadingLayout->addStretch();
    // The order of these three calls fixes the page numbers that reload and showItems switch to: 0
    // loading, 1 message, 2 list. A page put in between would shift them.
    m_stack->addWidget(loadingPage);
    m_stack->addWidget(m_message);
    m_stack->addWidget(m_scroll);
    outer->addWidget(body, 1);

    // The fields this desk's uploads found changed on another desk too: the other desk's value was kept.
    m_conflicts = new QWidget(this);
    m_conflicts->setObjectName(QStringLiteral("offlineSyncConflicts"));
    auto *conflictsLayout = new QVBoxLayout(m_conflicts);
    conflictsLayout->setContentsMargins(0, 0, 0, 0);
    auto *conflictsTitle = new QLabel(syncFieldConflictsTitle(), m_conflicts);
    conflictsTitle->setObjectName(QStringLiteral("offlineSyncConflictsTitle"));
    conflictsTitle->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::DemiBold));
    conflictsLayout->addWidget(conflictsTitle);
    // The cards have a layout of their own, so that showConflicts can empty it without taking the
    // title above it away.
    m_conflictList = new QVBoxLayout;
    conflictsLayout->addLayout(m_conflictList);
    m_conflicts->hide();
    outer->addWidget(m_conflicts);

    auto *refresh = new QAction(QStringLiteral("Refresh"), this);
    refresh->setObjectName(QStringLiteral("offlineSyncRefresh"));
    refresh->setShortcut(QKeySequence::Refresh);
    // A shortcut works only once its action belongs to a widget; no menu or toolbar here holds
    // this one.
    addAction(refresh);
    connect(refresh, &QAction::triggered, this,
            [this] { fireAndForget(reload(), QStringLiteral("OfflineSync")); });

    // Comes last because reload runs at once up to its first wait and uses the stack built above;
    // what follows that wait also needs the conflicts panel.
    fireAndForget(reload(), QStringLiteral("OfflineSync"));
}

QCoro::Task<> OfflineSyncDashboardScreen::reload()
{
    // Goes null when the screen is destroyed during a wait; `this` itself would not tell.
    QPointer<OfflineSyncDashboardScreen> self(this);
    // Numbers this load so that only the newest one fills the screen. If F5 is pressed during load
    // 1, the counter becomes 2, and load 1 finds 1 != 2 and leaves the page to load 2.
    const int generation = ++m_generation;
    m_stack->setCurrentIndex(0);
    // A copy in the coroutine's frame keeps the repository alive through both reads, even if the
    // screen and its own pointer go.
    auto repository = m_repository;
    const auto result = co_await repository->getPendingItems();
    const auto conflicts = co_await repository->getFieldConflicts();
    // The pointer is tested first, since m_generation is a member and may be read only while the
    // screen exists.
    if (!self || generation != m_generation) {
        co_return;
    }
    // Done before the queue's result is looked at, so the conflicts show whether the queue failed,
    // is empty or has entries. A failed read of the conflicts counts as none and hides the panel.
    showConflicts(conflicts ? *conflicts : std::vector<SyncFieldConflict> {});
    if (!result) {
        m_message->setText(QStringLiteral("Error: ") + result.error().toString());
        m_stack->setCurrentIndex(1);
        co_return;
    }
    if (result->empty()) {
        m_message->setText(QStringLiteral("All data is synchronized."));
        m_stack->setCurrentIndex(1);
        co_return;
    }
    showItems(*result);
}

void OfflineSyncDashboardScreen::showItems(const std::vector<offline_core::SyncQueueItem> &items)
{
    // Built without a parent and filled off screen; the scroll area takes ownership in setWidget
    // below.
    auto *list = new QWidget;
    auto *layout = new QVBoxLayout(list);
    for (const auto &item : items) {
        auto *card = new QFrame(list);
        card->setObjectName(QStringLiteral("offlineSyncItem_") + item.id);
        card->setFrameShape(QFrame::StyledPanel);
        auto *row = new QHBoxLayout(card);
        auto *icon = new QLabel(card);
        icon->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(20, 20));
        icon->setStyleSheet(QStringLiteral("color: orange;"));
        auto *texts = new QVBoxLayout;
        auto *title = new QLabel(item.operation + QLatin1Char(' ') + item.entityType, card);
        title->setObjectName(QStringLiteral("offlineSyncItemTitle"));
        // The error text is put in last, so a "%1" or "%2" inside it is not taken for a place
        // still to be filled.
        auto *subtitle = new QLabel(QStringLiteral("Queued: %1\nRetries: %2 | Error: %3")
                                        .arg(item.createdAt.toDateTime().toString(QStringLiteral("HH:mm:ss")))
                                        .arg(item.retryCount)
                                        .arg(item.lastError.value_or(QStringLiteral("None"))),
                                    card);
        subtitle->setObjectName(QStringLiteral("offlineSyncItemSubtitle"));
        texts->addWidget(title);
        texts->addWidget(subtitle);
        auto *retryButton = new QToolButton(card);
        retryButton->setObjectName(QStringLiteral("offlineSyncRetry_") + item.id);
        retryButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
        retryButton->setToolTip(QStringLiteral("Retry"));
        // The id is captured by value because `item` belongs to the list being shown, which is
        // gone by the time the button is clicked.
        connect(retryButton, &QToolButton::clicked, this,
                [this, id = item.id] { fireAndForget(retry(id), QStringLiteral("OfflineSync")); });
        row->addWidget(icon);
        row->addLayout(texts, 1);
        row->addWidget(retryButton);
        layout->addWidget(card);
    }
    layout->addStretch();
    // takeWidget hands the old list back to the caller, so it is deleted here with its cards and
    // buttons. On the first load it returns null, which delete accepts.
    delete m_scroll->takeWidget();
    m_scroll->setWidget(list);
    m_list = list;
    m_stack->setCurrentIndex(2);
}

void OfflineSyncDashboardScreen::showConflicts(const std::vector<SyncFieldConflict> &conflicts)
{
    // takeAt gives up only the layout's item; the card stays a child of m_conflicts and would
    // remain on the panel, so both are deleted. The loop ends when takeAt returns null for an
    // empty layout.
    while (QLayoutItem *item = m_conflictList->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const SyncFieldConflict &conflict : conflicts) {
        auto *card = new QFrame(m_conflicts);
        card->setObjectName(QStringLiteral("offlineSyncConflict"));
        card->setFrameShape(QFrame::StyledPanel);
        auto *row = new QHBoxLayout(card);
        auto *icon = new QLabel(card);
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
        auto *text = new QLabel(conflict.text(), card);
        text->setObjectName(QStringLiteral("offlineSyncConflictText"));
        text->setWordWrap(true);
        auto *when = new QLabel(SafeDate::shownDateTime(conflict.at.toDateTime()), card);
        when->setProperty("kitText", QStringLiteral("muted"));
        row->addWidget(icon);
        row->addWidget(text, 1);
        row->addWidget(when);
        m_conflictList->addWidget(card);
    }
    m_conflicts->setVisible(!conflicts.empty());
}

// Takes the id by value, so the coroutine has its own copy: the button whose handler holds the
// other one is deleted when the list is rebuilt.
QCoro::Task<> OfflineSyncDashboardScreen::retry(QString id)
{
    QPointer<OfflineSyncDashboardScreen> self(this);
    auto repository = m_repository;
    co_await repository->retryOperation(id);
    // The screen may have closed during the retry, and reload is a call on it. The reload reads
    // the queue again, so the list shows what the retry left there.
    if (self) {
        co_await reload();
    }
}

} // namespace veltra::sync
