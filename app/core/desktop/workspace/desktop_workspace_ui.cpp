/*
 * Puts the palette, the status bar and the task panel on the main window as Qt widgets over
 * objects taken from the bootstrap. The widgets keep no copy of that state: input is passed to the
 * shared object, and its signal makes the widget read the state again. So typing goes to the
 * palette's query, the queryChanged signal comes back and the result list is rebuilt; opening and
 * closing travel the same way through visibilityChanged. DesktopWorkspaceUi creates the widgets,
 * replaces one palette command and turns the key bindings into window shortcuts.
 */
#include "core/desktop/workspace/desktop_workspace_ui.h"

#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_bootstrap.h"
#include "core/desktop/workspace/desktop_command_palette.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/desktop/workspace/desktop_window_manager.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/theme/app_theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QShortcut>
#include <QStatusBar>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace veltra::desktop {

namespace {

// Gives the keyboard to the screen shown in `window` (a palette jump lands there): its focus stays when it is
// already inside a shown screen; else the screen's first text field, or its first widget that takes Tab.
void focusShownScreen(QWidget *window)
{
    // The caller passes a QPointer from a deferred call, so the window may be gone by now and the
    // pointer null.
    if (!window) {
        return;
    }
    window->activateWindow();
    presentation::ScreenFrame *shown = nullptr;
    for (presentation::ScreenFrame *frame : window->findChildren<presentation::ScreenFrame *>()) {
        // Frames of screens that are not on show are children of the window too; the first visible
        // one counts as the shown screen.
        if (frame->isVisible()) {
            shown = frame;
            break;
        }
    }
    if (!shown) {
        return;
    }
    // The screen is the frame's owner when the frame fills it (the screen may hand its focus to a field).
    QWidget *screen = shown->parentWidget() && shown->parentWidget() != window ? shown->parentWidget() : shown;
    // For a window, focusWidget() is the child that holds the focus or will get it on activation,
    // so it gives an answer even before the activation above takes effect.
    const QWidget *focus = window->focusWidget();
    if (focus && focus->isVisible() && screen->isAncestorOf(focus)) {
        return;
    }
    // A screen with a focus proxy has already chosen its field; setFocus() on the screen passes
    // the focus to it, and the search below is not needed.
    if (screen->focusProxy()) {
        screen->setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget *first = nullptr;
    QWidget *text = nullptr;
    // The focus chain is a ring through the whole window, so the walk ends when it is back at the
    // screen, and widgets outside the screen have to be skipped on the way.
    for (QWidget *w = screen->nextInFocusChain(); w && w != screen; w = w->nextInFocusChain()) {
        if (!screen->isAncestorOf(w) || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        if (!first) {
            first = w;
        }
        // A text field wins over earlier widgets: with a button, a check box and then a line edit
        // in the chain, `first` is the button but the line edit gets the focus. Without a line
        // edit the button does.
        if (qobject_cast<QLineEdit *>(w)) {
            text = w;
            break;
        }
    }
    if (QWidget *target = text ? text : first) {
        target->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace

// ---- palette dialog

DesktopCommandPaletteDialog::DesktopCommandPaletteDialog(std::shared_ptr<DesktopCommandPalette> palette,
                                                         QWidget *parent)
    : QDialog(parent)
    , m_palette(std::move(palette))
{
    setObjectName(QStringLiteral("commandPaletteDialog"));
    setWindowTitle(QStringLiteral("Command Palette"));
    // Not modal, so the main window is not blocked while the palette is open.
    setModal(false);
    resize(560, 420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(theme::tokens::kSpaceL, theme::tokens::kSpaceL, theme::tokens::kSpaceL, theme::tokens::kSpaceL);
    layout->setSpacing(theme::tokens::kSpaceS);
    m_query = new QLineEdit(this);
    m_query->setObjectName(QStringLiteral("paletteQuery"));
    m_query->setPlaceholderText(QStringLiteral("Type a command"));
    m_query->setClearButtonEnabled(true);
    m_results = new QListWidget(this);
    m_results->setObjectName(QStringLiteral("paletteResults"));
    m_results->setUniformItemSizes(true);
    m_results->setStyleSheet(QStringLiteral("QListWidget#paletteResults::item { padding: 6px 8px; }"));
    layout->addWidget(m_query);
    layout->addWidget(m_results, 1);
    // The query field has the focus while the palette is open, so the arrow and Enter keys arrive
    // there; the filter takes them before the field does and applies them to the list.
    m_query->installEventFilter(this);
    // textEdited fires for the user's edits only, not for setText(), so the setText() in the
    // queryChanged handler below cannot come back here as a new query.
    connect(m_query, &QLineEdit::textEdited, this, [this](const QString &text) { m_palette->setQuery(text); });
    connect(m_results, &QListWidget::itemActivated, this, [this] { runSelected(); });
    connect(m_palette.get(), &DesktopCommandPalette::queryChanged, this, [this](const QString &query) {
        // While the user types, the field already holds the query; setting it again would move the
        // cursor to the end in the middle of an edit. Only a query changed from elsewhere is
        // copied in.
        if (m_query->text() != query) {
            m_query->setText(query);
        }
        refreshResults();
    });
    connect(m_palette.get(), &DesktopCommandPalette::visibilityChanged, this, [this](bool open) {
        if (open) {
            // The list is filled before the dialog shows, because the commands or the query may
            // have changed while it was closed.
            refreshResults();
            show();
            raise();
            activateWindow();
            m_query->setFocus();
        } else {
            hide();
            // The keyboard goes back to the window, on the screen the command opened.
            QPointer<QWidget> owner = parentWidget();
            // The zero timer waits until control is back in the event loop, so the dialog is
            // hidden and the code that closed the palette has returned before a screen is looked
            // for. With `this` as context the call is dropped if the dialog is destroyed first.
            QTimer::singleShot(0, this, [owner] { focusShownScreen(owner); });
        }
    });
}

// Rebuilds the whole list from the palette's present query. An earlier choice is not kept: the
// first row becomes the current one, which is why Enter runs the top match until the arrows move.
void DesktopCommandPaletteDialog::refreshResults()
{
    m_results->clear();
    for (const DesktopCommand &command : m_palette->search(m_palette->query())) {
        auto *item = new QListWidgetItem(command.title + QStringLiteral("  \u00b7  ") + command.category, m_results);
        // The row's text is for reading only; runSelected() takes the command's id from this role,
        // so two commands with the same title stay distinct.
        item->setData(Qt::UserRole, command.id);
    }
    if (m_results->count() > 0) {
        m_results->setCurrentRow(0);
    }
}

void DesktopCommandPaletteDialog::runSelected()
{
    // currentRow() is -1 when nothing is chosen, which becomes row 0. In an empty list row 0 is
    // not below the count of 0, so the check that follows returns.
    const int row = std::max(0, m_results->currentRow());
    if (row >= m_results->count()) {
        return;
    }
    // The id is copied out before the command runs: a palette signal during execute() can rebuild
    // the list and delete the item, and the id is still needed for the log line.
    const QString id = m_results->item(row)->data(Qt::UserRole).toString();
    // This runs inside a Qt slot or event filter, and Qt does not support exceptions passing
    // through its event handling, so a failing command ends as a warning.
    try {
        m_palette->execute(id);
    } catch (const std::exception &error) {
        qWarning().noquote() << "[Palette] command" << id << "failed:" << error.what();
    }
}

// Steers the list from the query field. Returning true consumes the key, so the cursor in the
// field does not move with the arrows and Enter does not travel on to the dialog.
bool DesktopCommandPaletteDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_query && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const int count = m_results->count();
        switch (key->key()) {
        case Qt::Key_Down:
            if (count > 0) {
                // The choice stops at the ends instead of wrapping: with 5 rows, Down on row 4
                // gives min(4, 5) = 4, and Up on row 0 gives max(0, -1) = 0.
                m_results->setCurrentRow(std::min(count - 1, m_results->currentRow() + 1));
            }
            return true;
        case Qt::Key_Up:
            if (count > 0) {
                m_results->setCurrentRow(std::max(0, m_results->currentRow() - 1));
            }
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            runSelected();
            return true;
        default:
            break;
        }
    }
    // Other keys keep their normal way: letters edit the query, and an Esc the field does not use
    // reaches QDialog, which calls reject().
    return QDialog::eventFilter(watched, event);
}

void DesktopCommandPaletteDialog::reject()
{
    // Esc and the close button close the palette, which hides the dialog.
    if (m_palette->isOpen()) {
        m_palette->close();
    } else {
        QDialog::reject();
    }
}

// ---- status bar

DesktopStatusBarWidget::DesktopStatusBarWidget(std::shared_ptr<DesktopStatusBarController> controller,
                                               QWidget *parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
{
    setObjectName(QStringLiteral("desktopStatusBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(theme::tokens::kSpaceS, 0, theme::tokens::kSpaceS, 0);
    layout->setSpacing(theme::tokens::kSpaceL);
    m_connection = new QLabel(this);
    m_connection->setObjectName(QStringLiteral("statusConnection"));
    m_sync = new QLabel(this);
    m_sync->setObjectName(QStringLiteral("statusSync"));
    m_tasks = new QLabel(this);
    m_tasks->setObjectName(QStringLiteral("statusTasks"));
    m_notifications = new QLabel(this);
    m_notifications->setObjectName(QStringLiteral("statusNotifications"));
    for (QLabel *label : {m_connection, m_sync, m_tasks, m_notifications}) {
        layout->addWidget(label);
    }
    connect(m_controller.get(), &DesktopStatusBarController::stateChanged, this, &DesktopStatusBarWidget::render);
    // The first drawing gives the labels their text without waiting for a stateChanged.
    render();
}

// Writes all four labels anew from the controller's current state, so a call at any time is
// harmless and no label depends on what was shown before.
void DesktopStatusBarWidget::render()
{
    const DesktopStatusBarState &s = m_controller->current();
    m_connection->setText(s.online ? QStringLiteral("Online") : QStringLiteral("Offline"));
    // A running sync shows its phase in place of the pending count; the count returns with the
    // first state in which no sync runs.
    if (s.syncRunning) {
        m_sync->setText(QStringLiteral("Syncing (%1)").arg(s.syncPhase));
    } else {
        m_sync->setText(QStringLiteral("%1 pending sync").arg(s.pendingSync));
    }
    if (s.activeTasks.empty()) {
        m_tasks->setText(QStringLiteral("No background tasks"));
    } else {
        // Only the first task is named, the rest are counted: three tasks with "Import" first at
        // 0.426 give "Import 43% (+2 more)". The list is not empty in this branch, so front() is
        // valid.
        const DesktopBackgroundTask &first = s.activeTasks.front();
        m_tasks->setText(QStringLiteral("%1 %2%").arg(first.name).arg(int(std::lround(first.progress * 100)))
                         + (s.activeTasks.size() > 1 ? QStringLiteral(" (+%1 more)").arg(s.activeTasks.size() - 1)
                                                     : QString()));
    }
    // The unread count is optional. A known count of zero still reads "0 unread notifications";
    // only when there is no count does the label fall back to the pending notifications.
    if (s.unreadNotifications) {
        // The bell's count: the signed-in user's unread notifications.
        m_notifications->setText(*s.unreadNotifications == 1
                                     ? QStringLiteral("1 unread notification")
                                     : QStringLiteral("%1 unread notifications").arg(*s.unreadNotifications));
    } else {
        m_notifications->setText(s.pendingNotifications == 1 ? QStringLiteral("1 notification")
                                                             : QStringLiteral("%1 notifications").arg(s.pendingNotifications));
    }
}

// The labels as one line in their order on screen, such as "Online | 2 pending sync | No
// background tasks | 1 notification".
QString DesktopStatusBarWidget::text() const
{
    return QStringList {m_connection->text(), m_sync->text(), m_tasks->text(), m_notifications->text()}.join(
        QStringLiteral(" | "));
}

// ---- window record panel

DesktopWindowPanel::DesktopWindowPanel(std::shared_ptr<DesktopBackgroundTaskManager> tasks, QWidget *parent)
    : QDialog(parent)
    , m_tasks(std::move(tasks))
{
    setObjectName(QStringLiteral("desktopWindowPanel"));
    setModal(false);
    resize(420, 140);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(theme::tokens::kSpaceL, theme::tokens::kSpaceL, theme::tokens::kSpaceL, theme::tokens::kSpaceL);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("panelTitle"));
    m_title->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("panelStatus"));
    m_status->setWordWrap(true);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("panelProgress"));
    m_bar->setRange(0, 100);
    layout->addWidget(m_title);
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    connect(m_tasks.get(), &DesktopBackgroundTaskManager::updated, this, [this](const DesktopBackgroundTask &task) {
        // The signal comes for every task the manager updates, while the panel shows one; updates
        // of other tasks are ignored.
        if (task.id == m_taskId) {
            render();
        }
    });
}

// One panel serves all records: a second call replaces the title and task of the first. The task
// id has to be set before render(), which looks the task up by it.
void DesktopWindowPanel::showRecord(const QString &title, const QString &taskId)
{
    setWindowTitle(title);
    m_title->setText(title);
    m_taskId = taskId;
    render();
    show();
    raise();
}

void DesktopWindowPanel::render()
{
    const auto task = m_tasks->task(m_taskId);
    // The id may name no task. The bar is hidden then, and progressPercent() reads that as -1.
    if (!task) {
        m_status->setText(QStringLiteral("No task is running."));
        m_bar->setVisible(false);
        return;
    }
    QString status = task->name + QStringLiteral(": ") + desktopTaskStatusName(task->status);
    if (task->error) {
        status += QStringLiteral(" - ") + *task->error;
    }
    m_status->setText(status);
    // An earlier render() without a task may have hidden the bar.
    m_bar->setVisible(true);
    // Progress is a fraction and the bar runs from 0 to 100, so 0.25 becomes 25. QProgressBar
    // ignores a value outside its range and keeps the former one.
    m_bar->setValue(int(std::lround(task->progress * 100)));
}

QString DesktopWindowPanel::statusText() const
{
    return m_status->text();
}

int DesktopWindowPanel::progressPercent() const
{
    // isHidden() asks whether the bar itself was hidden, not whether the panel is on screen, so
    // after the panel is closed the last percentage can still be read.
    return m_bar->isVisible() || !m_bar->isHidden() ? m_bar->value() : -1;
}

// ---- attaching to the main window

DesktopWorkspaceUi::DesktopWorkspaceUi(DesktopBootstrap &bootstrap, QMainWindow *window)
    : QObject(window)
    , m_window(window)
{
    // The dialog, the status bar widget and the panel are children of the window, as this object
    // is. Qt deletes them with it, and the members only watch them.
    m_paletteDialog = new DesktopCommandPaletteDialog(bootstrap.commandPalette(), window);
    m_statusBar = new DesktopStatusBarWidget(bootstrap.statusBar(), window);
    window->statusBar()->addPermanentWidget(m_statusBar, 1);
    m_panel = new DesktopWindowPanel(bootstrap.tasks(), window);
    auto multiWindow = bootstrap.multiWindow();
    QPointer<DesktopWindowPanel> panel = m_panel;
    connect(multiWindow.get(), &DesktopMultiWindowManager::recordOpened, this,
            [panel](const QString &title, const QString &taskId) {
                // The panel and this object are separate children of the window, so the panel can
                // be destroyed while the connection still exists.
                if (panel) {
                    panel->showRecord(title, taskId);
                }
            });
    // No backup is ever read back: the palette's "Restore Backup" says so instead of doing nothing.
    auto palette = bootstrap.commandPalette();
    // If the palette has no such command, nothing is added. Otherwise only the action is
    // exchanged, and put() hands the command back with its other fields as they were.
    if (auto restore = palette->command(QStringLiteral("action.restore"))) {
        QPointer<QMainWindow> owner = window;
        restore->action = [palette, owner] {
            palette->close();
            if (owner) {
                presentation::Toast::show(owner, QStringLiteral("Restoring a backup is not available."),
                                          presentation::ToastKind::info);
            }
        };
        palette->put(std::move(*restore));
    }
    // Enter and Esc belong to the palette dialog, so typing in a form never fires a command.
    for (const DesktopShortcutBinding &binding : bootstrap.shortcuts()->bindings()) {
        if (!binding.onActivate || binding.id == QLatin1String("confirm") || binding.id == QLatin1String("escape")) {
            continue;
        }
        // Qt packs a key and its modifiers into one number: Key_K with ctrl set becomes CTRL |
        // Key_K, which QKeySequence reads as Ctrl+K.
        int combination = binding.key;
        if (binding.ctrl) {
            combination |= Qt::CTRL;
        }
        if (binding.shift) {
            combination |= Qt::SHIFT;
        }
        if (binding.alt) {
            combination |= Qt::ALT;
        }
        if (binding.meta) {
            combination |= Qt::META;
        }
        const QString id = binding.id;
        // The handler outlives this loop, so it holds its own copies of the function and the id
        // rather than a reference to the binding.
        std::function<void()> handler = [run = binding.onActivate, id] {
            try {
                run();
            } catch (const std::exception &error) {
                qWarning().noquote() << "[Shortcuts]" << id << "failed:" << error.what();
            }
        };
        if (id == QLatin1String("reload")) {
            // Reload refreshes the screen shown; the binding's own work (a sync) runs only for a screen without
            // a Refresh. F5 is the window's one refresh key, which the screens share.
            if (combination == Qt::Key_F5) {
                presentation::ScreenFrame::setWindowRefreshFallback(window, std::move(handler));
                continue;
            }
            // The old handler is moved into the new one before the assignment, so `sync` is the
            // plain binding and does not call itself.
            handler = [sync = std::move(handler), owner = QPointer<QMainWindow>(window)] {
                if (!presentation::ScreenFrame::refreshShownScreen(owner)) {
                    sync();
                }
            };
        }
        auto *shortcut = new QShortcut(QKeySequence(combination), window);
        shortcut->setObjectName(QStringLiteral("shortcut.") + id);
        // The shortcut works whichever widget of the window has the focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(handler));
        m_shortcuts.push_back(shortcut);
    }
}

} // namespace veltra::desktop
