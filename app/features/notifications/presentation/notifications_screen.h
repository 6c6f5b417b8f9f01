#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/notifications/domain/app_notification.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLineEdit;
class QMenu;
class QPushButton;

namespace veltra::presentation {
class DataList;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::notifications {

class NotificationListModel;

// The notification centre ("/dashboard/notifications"): search, read-state, category and type filters over
// the signed-in user's live notification list; tapping a notification marks it read and opens its target.
class NotificationsScreen : public QWidget
{
    Q_OBJECT

public:
    explicit NotificationsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~NotificationsScreen() override;

    // Replaces the current location (the router's go); unset, tapping only marks read.
    void setNavigator(std::function<void(const QString &route)> navigator) { m_navigator = std::move(navigator); }

    // A tap on the notification of that row of the model.
    void openNotification(int row);
    // The tile's menu ("Mark unread" when read, "Archive" or "Unarchive", "Delete"); the caller owns it.
    QMenu *createMenu(int row, QWidget *parent);

    NotificationListModel *model() const { return m_model; }
    presentation::DataList *list() const { return m_list; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildUi();
    void showList(const providers::AsyncValue<QList<AppNotification>> &state);
    void applyFilterToChips();
    void updateUnreadChip(int count);
    void runOperation(const QString &action, const QString &notificationId);
    void popupMenu(int row, const QPoint &globalPos);

    providers::ProviderContainer &m_container;
    std::function<void(const QString &)> m_navigator;
    std::vector<providers::ProviderSubscription> m_subscriptions;

    presentation::ScreenFrame *m_frame = nullptr;
    QLineEdit *m_search = nullptr;
    QPushButton *m_allChip = nullptr;
    QPushButton *m_unreadChip = nullptr;
    QPushButton *m_readChip = nullptr;
    std::vector<QPushButton *> m_categoryChips;
    std::vector<QPushButton *> m_typeChips;
    presentation::DataList *m_list = nullptr;
    NotificationListModel *m_model = nullptr;
    bool m_swallowRelease = false;
};

} // namespace veltra::notifications
