#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QMainWindow;

namespace veltra::platform {

// Control of the application's main window. Until a window is attached (`setMainWindow`, or the program's
// first top-level QMainWindow found when first needed) the manager is unavailable: getters answer nothing
// and operations answer false.
class WindowManager : public QObject
{
    Q_OBJECT
public:
    // Asked when the user (or `requestClose`) tries to close the window; true lets it close.
    using CloseInterceptor = std::function<QCoro::Task<bool>()>;

    explicit WindowManager(QObject *parent = nullptr);
    ~WindowManager() override;

    void setMainWindow(QMainWindow *window);
    QMainWindow *mainWindow() const;
    bool isAvailable() const { return mainWindow() != nullptr; }

    std::optional<QSize> size() const;
    std::optional<QPoint> position() const;
    std::optional<QString> title() const;
    std::optional<QSize> minimumSize() const;
    std::optional<bool> isVisible() const;
    std::optional<bool> isMinimized() const;
    std::optional<bool> isMaximized() const;
    std::optional<bool> isFullScreen() const;
    std::optional<bool> isFocused() const;

    bool setSize(const QSize &size);
    bool setPosition(const QPoint &position);
    bool setTitle(const QString &title);
    bool setMinimumSize(const QSize &size);
    // Centres the window on the work area of the screen it is on. A window larger than the work area is made to
    // fit it when the work area holds the window's minimum size, and keeps its top-left corner on it.
    bool center();
    bool setResizable(bool resizable);
    bool setMinimizable(bool minimizable);
    bool setMaximizable(bool maximizable);
    bool setAlwaysOnTop(bool alwaysOnTop);
    bool show();
    bool hide();
    bool focus();
    bool minimize();
    bool maximize();
    bool unmaximize();
    // Brings a minimised window back to its previous state.
    bool restore();
    bool setFullScreen(bool fullScreen);

    // With an interceptor installed, a close of the window waits for its answer: true closes the window,
    // false keeps it open (a failing interceptor lets it close). Without one the window closes at once.
    void setCloseInterceptor(CloseInterceptor interceptor);
    bool hasCloseInterceptor() const { return static_cast<bool>(m_interceptor); }
    // Closes the window as the close button does, consulting the interceptor.
    bool requestClose();
    // Closes the window without consulting the interceptor.
    bool close();

Q_SIGNALS:
    void resized(const QSize &size);
    void moved(const QPoint &position);
    void maximized();
    void unmaximized();
    void minimized();
    void restored();
    void enteredFullScreen();
    void leftFullScreen();
    // A close was asked for and is waiting for the interceptor.
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> runInterceptor();

    mutable QPointer<QMainWindow> m_window;
    mutable bool m_searched = false;
    CloseInterceptor m_interceptor;
    bool m_closing = false; // the interceptor allowed this close
    bool m_intercepting = false; // an interceptor call is running
};

} // namespace veltra::platform
