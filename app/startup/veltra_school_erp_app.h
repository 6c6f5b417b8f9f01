#pragma once

#include "core/providers/provider_container.h"

#include <QMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltra::auth {
struct AppUser;
}
namespace veltra::platform {
struct PushMessage;
}
namespace veltra::router {
class AppRouter;
class ScreenRegistry;
}
namespace veltra::theme {
class ThemeBinding;
}

namespace veltra::startup {

class DesktopWorkspaceBootstrap;

// The root widget: the router's view and the theme, the binding of the synchronisation engine to the
// effective school, push messaging (set-up, the signed-in user's token and topics, routing of tapped
// messages) and, after the first frame, the desktop workspace and the address master data.
class VeltraSchoolErpApp : public QWidget
{
    Q_OBJECT
public:
    explicit VeltraSchoolErpApp(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~VeltraSchoolErpApp() override;

    router::AppRouter &appRouter() { return *m_router; }

    // A tapped push message: marks the related notifications read and opens the message's location.
    void handlePushTap(const platform::PushMessage &message);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onFirstFrame();
    QCoro::Task<> setupFcm();
    QCoro::Task<> bindSignedInUser(auth::AppUser user);
    // Once the local-first layer is up: lists of the tables a synchronisation run wrote are read again.
    void bindSyncedLists();

    providers::ProviderContainer &m_container;
    std::unique_ptr<theme::ThemeBinding> m_theme;
    std::unique_ptr<router::ScreenRegistry> m_screens;
    std::unique_ptr<router::AppRouter> m_router;
    providers::ProviderSubscription m_schoolSubscription;
    providers::ProviderSubscription m_authSubscription;
    providers::ProviderSubscription m_unreadSubscription;
    bool m_firstFrameSeen = false;
    bool m_syncedListsBound = false;
};

// The location a tapped push message opens: its "deepLink", "link" or "route" (the first key present) as far
// as its "type" carries that link (notifications::notificationLinkTarget), else the notifications.
QString fcmRouteFor(const QMap<QString, QString> &data);

// The signed-in user's unread notifications, the one count the bell and the desktop status bar show; none
// while nobody is signed in.
std::optional<int> signedInUnreadNotifications(providers::ProviderContainer &container);

// Awaits the desktop workspace's bootstrap between its log lines; a failure is logged, never thrown.
QCoro::Task<> initDesktopAfterFirstFrame(std::shared_ptr<DesktopWorkspaceBootstrap> bootstrap);

} // namespace veltra::startup
