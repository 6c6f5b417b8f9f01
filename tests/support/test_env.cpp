/*
 * Spins the event loop for waiting tests and swaps process-wide environment variables for a scope;
 * overlapping scopes of one variable must end in reverse order, since each puts back the value it
 * found.
 */
#include "test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QThread>
#include <QUuid>

#include <ctime>

namespace veltra::test {

QString veltraHome()
{
    return qEnvironmentVariable("VELTRA_HOME");
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            // The condition may have come true since the loop's check, so it decides once more.
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents alone leaves deleteLater() objects queued, and a condition waiting for one
        // to go would time out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

ScopedTimeZone::ScopedTimeZone(const char *zone)
    : m_previous(qgetenv("TZ"))
{
    qputenv("TZ", zone);
    // Makes the C library reread TZ.
    tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    qputenv("TZ", m_previous);
    tzset();
}

// The path builds on the current VELTRA_HOME, so nested scopes nest their folders.
ScopedApplicationFolder::ScopedApplicationFolder()
    : m_previous(qgetenv("VELTRA_HOME"))
    , m_path(QDir(veltraHome()).filePath(
          QStringLiteral("test-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))))
{
    QDir().mkpath(m_path);
    qputenv("VELTRA_HOME", m_path.toUtf8());
}

// The folder stays until the process's own goes: a back end may still hold a file in it open.
ScopedApplicationFolder::~ScopedApplicationFolder()
{
    qputenv("VELTRA_HOME", m_previous);
}

} // namespace veltra::test
