#include "core/master_data/address_master_data.h"
#include "core/router/boot_log.h"
#include "startup/app_runtime.h"
#include "startup/desktop_workspace_hook.h"
#include "startup/desktop_workspace_wiring.h"
#include "startup/startup_sequence.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/plugin_registry.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QWidget>

// The entry point that the runner calls once the native plugins are registered. It starts the start-up
// sequence, which brings the back end, the preferences and the local-first layer up and then places the
// root widget in the view that the runner installed in the main window.
extern "C" Q_DECL_EXPORT int veltraAppMain(veltra::platform::PluginRegistry *registry, QMainWindow *window,
                                           QWidget *view)
{
    if (!registry || !window || !view) {
        return 1;
    }
    // The services of the whole process end before the application object goes, not after it in the
    // destruction of statics.
    static const bool releasedAtTheEnd = [] {
        qAddPostRoutine(&veltra::startup::releaseProcessServices);
        return true;
    }();
    Q_UNUSED(releasedAtTheEnd);
    window->setWindowTitle(QStringLiteral("Veltra School ERP"));
    window->resize(1280, 800);
    // The address master data of the forms: the shipped lists and the postal PIN service.
    veltra::master_data::MasterDataService::setInstance(veltra::master_data::AddressMasterDataService::createDefault());
    auto *runtime = new veltra::startup::AppRuntime(*registry, view, window);
    // The desktop workspace starts after the root widget's first frame.
    veltra::startup::setDesktopWorkspaceBootstrap(veltra::startup::makeDesktopWorkspace(*registry, runtime, window));
    veltra::fireAndForget(runtime->start(veltra::startup::StartupEnvironment::fromRegistry(*registry)),
                          QStringLiteral("Boot"));
    return 0;
}
