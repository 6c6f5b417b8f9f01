#include "veltra/platform/plugin_registry.h"

#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

// The entry point that the runner calls once the native plugins are registered. It fills the view that the
// runner installed in the main window with the application's root widget.
extern "C" Q_DECL_EXPORT int veltraAppMain(veltra::platform::PluginRegistry *registry, QMainWindow *window,
                                           QWidget *view)
{
    if (!registry || !window || !view) {
        return 1;
    }
    auto *root = new QWidget(view);
    root->setObjectName(QStringLiteral("appRoot"));
    auto *layout = new QVBoxLayout(root);
    auto *title = new QLabel(QStringLiteral("Veltra School ERP"), root);
    title->setObjectName(QStringLiteral("appTitle"));
    auto *status = new QLabel(QStringLiteral("The application screens are not built yet."), root);
    status->setObjectName(QStringLiteral("appStatus"));
    layout->addWidget(title);
    layout->addWidget(status);
    layout->addStretch();
    auto *viewLayout = new QVBoxLayout(view);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    viewLayout->addWidget(root);
    window->setWindowTitle(QStringLiteral("Veltra School ERP"));
    window->resize(1280, 800);
    return 0;
}
