#pragma once

#include "core/providers/provider_container.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::router {
class AppRouter;
}

namespace veltra::startup {

class DesktopWorkspaceBootstrap;

// The root widget: the router's view, the binding of the synchronisation engine to the effective school,
// and, after the first frame, the desktop workspace.
class VeltraSchoolErpApp : public QWidget
{
    Q_OBJECT
public:
    explicit VeltraSchoolErpApp(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~VeltraSchoolErpApp() override;

    router::AppRouter &appRouter() { return *m_router; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onFirstFrame();

    providers::ProviderContainer &m_container;
    std::unique_ptr<router::AppRouter> m_router;
    providers::ProviderSubscription m_schoolSubscription;
    bool m_firstFrameSeen = false;
};

// Awaits the desktop workspace's bootstrap between its log lines; a failure is logged, never thrown.
QCoro::Task<> initDesktopAfterFirstFrame(std::shared_ptr<DesktopWorkspaceBootstrap> bootstrap);

} // namespace veltra::startup
