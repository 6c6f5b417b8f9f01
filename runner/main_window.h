#pragma once

#include <QMainWindow>

class AppViewController;

// The main window that the application library fills. It has no size, style or title of its own: the
// application's window management sets them at run time.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Installs the view controller, keeping the window's frame as it was, and registers the native plugins.
    void awakeFromNib();

    AppViewController *viewController() const { return m_viewController; }

private:
    AppViewController *m_viewController = nullptr;
};
