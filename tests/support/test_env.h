#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace veltra::test {

// The application folder of this test process (a fresh temporary folder, also set as VELTRA_HOME).
QString veltraHome();

// Spins the event loop until `condition` holds or `timeoutMs` passes; answers whether it held. Use it with a
// GoogleTest assertion: ASSERT_TRUE(waitUntil([&] { return done; })).
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

// Sets the local time zone (TZ) for its lifetime, then puts the previous one back.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    QByteArray m_previous;
};

// Points VELTRA_HOME at a fresh folder inside the process's application folder for its lifetime, then puts
// the previous one back: the default back end, session and settings files of a test are then its own.
class ScopedApplicationFolder
{
public:
    ScopedApplicationFolder();
    ~ScopedApplicationFolder();
    ScopedApplicationFolder(const ScopedApplicationFolder &) = delete;
    ScopedApplicationFolder &operator=(const ScopedApplicationFolder &) = delete;
    QString path() const { return m_path; }

private:
    QByteArray m_previous;
    QString m_path;
};

} // namespace veltra::test
