#include "main_window.h"

#include "app_view_controller.h"
#include "generated_plugin_registrant.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
}

void MainWindow::awakeFromNib()
{
    m_viewController = new AppViewController(this);
    const QRect frame = geometry();
    setCentralWidget(m_viewController);
    setGeometry(frame);
    RegisterGeneratedPlugins(m_viewController->registry());
}
