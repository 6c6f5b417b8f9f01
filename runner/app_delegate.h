#pragma once

#include <QObject>

class QApplication;

// The application delegate: answers the application's questions about its own life.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(QApplication &application);

    // Closing the last window ends the application, unless the application library intercepts the close.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    bool applicationSupportsSecureRestorableState() const { return true; }

    // Ends the run cleanly when the session asks the process to stop (SIGTERM, SIGINT, SIGHUP): the windows
    // are closed as if the user had closed them.
    void installTerminationHandlers();

private:
    void onTerminationRequested();

    QApplication &m_application;
};
