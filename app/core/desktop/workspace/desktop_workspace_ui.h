#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QProgressBar;
class QShortcut;

namespace veltra::desktop {

class DesktopBackgroundTaskManager;
class DesktopBootstrap;
class DesktopCommandPalette;
class DesktopMultiWindowManager;
class DesktopStatusBarController;
struct DesktopBackgroundTask;

// The command palette: typing narrows the commands, the arrow keys choose, Enter runs the chosen one (the
// top one unless another is chosen) and Esc closes it. Shown while the palette is open.
class DesktopCommandPaletteDialog : public QDialog
{
    Q_OBJECT
public:
    DesktopCommandPaletteDialog(std::shared_ptr<DesktopCommandPalette> palette, QWidget *parent = nullptr);

    QLineEdit *queryField() const { return m_query; }
    QListWidget *results() const { return m_results; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;

private:
    void refreshResults();
    void runSelected();

    std::shared_ptr<DesktopCommandPalette> m_palette;
    QLineEdit *m_query;
    QListWidget *m_results;
};

// The status bar's reading of the 3-second snapshot: connection, synchronisation, running tasks and
// notifications.
class DesktopStatusBarWidget : public QWidget
{
    Q_OBJECT
public:
    DesktopStatusBarWidget(std::shared_ptr<DesktopStatusBarController> controller, QWidget *parent = nullptr);

    QString text() const;

private:
    void render();

    std::shared_ptr<DesktopStatusBarController> m_controller;
    QLabel *m_connection;
    QLabel *m_sync;
    QLabel *m_tasks;
    QLabel *m_notifications;
};

// A secondary window record as a panel: its task's real progress and status, or that no task runs.
class DesktopWindowPanel : public QDialog
{
    Q_OBJECT
public:
    DesktopWindowPanel(std::shared_ptr<DesktopBackgroundTaskManager> tasks, QWidget *parent = nullptr);

    void showRecord(const QString &title, const QString &taskId);
    QString statusText() const;
    int progressPercent() const;

private:
    void render();

    std::shared_ptr<DesktopBackgroundTaskManager> m_tasks;
    QString m_taskId;
    QLabel *m_title;
    QLabel *m_status;
    QProgressBar *m_bar;
};

// Puts the desktop workspace on the main window: key bindings as shortcuts, the palette dialog, the status
// bar and the panels of secondary window records. F5 ("reload") refreshes the screen shown and starts a sync
// only where that screen has no Refresh of its own; the palette's "Restore Backup" says it is not available.
class DesktopWorkspaceUi : public QObject
{
    Q_OBJECT
public:
    DesktopWorkspaceUi(DesktopBootstrap &bootstrap, QMainWindow *window);

    DesktopCommandPaletteDialog *paletteDialog() const { return m_paletteDialog; }
    DesktopStatusBarWidget *statusBarWidget() const { return m_statusBar; }
    DesktopWindowPanel *panel() const { return m_panel; }
    const std::vector<QShortcut *> &shortcuts() const { return m_shortcuts; }

private:
    QPointer<QMainWindow> m_window;
    QPointer<DesktopCommandPaletteDialog> m_paletteDialog;
    QPointer<DesktopStatusBarWidget> m_statusBar;
    QPointer<DesktopWindowPanel> m_panel;
    std::vector<QShortcut *> m_shortcuts;
};

} // namespace veltra::desktop
