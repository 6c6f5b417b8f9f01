#pragma once

#include "core/providers/provider_container.h"
#include "core/router/router.h"

#include <functional>

class QLabel;
class QListWidget;
class QStackedWidget;

namespace veltra::router {

// The main frame around every screen after sign-in: the sidebar with the destinations of the signed-in
// user's role and the account, and the top bar with the page title above the routed screen.
class AppShellFrame : public ShellFrame
{
    Q_OBJECT
public:
    AppShellFrame(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                  QWidget *parent = nullptr);
    ~AppShellFrame() override;

    void showPage(QWidget *page, const RouterState &state) override;

    // The page title of a location.
    static QString titleFor(const QString &location);

private:
    void rebuildDestinations();
    void markActive();

    providers::ProviderContainer &m_container;
    std::function<void(const QString &)> m_go;
    providers::ProviderSubscription m_authSubscription;
    QListWidget *m_nav = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_userName = nullptr;
    QLabel *m_roleLabel = nullptr;
    QStackedWidget *m_content = nullptr;
    QString m_location;
};

} // namespace veltra::router
