/*
 * Starts the program at login by writing, deleting and reading an XDG autostart file named after
 * the application id. The operations of XdgLaunchAtLogin first run checkUsable, which vets the id,
 * the program path, the display name and the configuration folder, so entryPath and entryText are
 * used only with values that passed. The file itself is the state: nothing about being enabled is
 * cached in the object. FakeLaunchAtLogin keeps a flag in memory instead and touches no file.
 */
#include "veltra/platform/launch_at_login.h"

#include "veltra/foundation/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace veltra::platform {

namespace {

// A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and $HOME/.config is
// used. Without HOME the result is empty, which entryPath passes on and checkUsable reports as
// "unavailable".
QString configFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) {
        return QDir::cleanPath(xdg);
    }
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString() : QDir::cleanPath(home + QStringLiteral("/.config"));
}

// The entry is a file of lines, so a newline inside the name or the path would end its key and
// begin another one.
bool hasControlCharacters(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return true;
        }
    }
    return false;
}

// One argument of an Exec key: quoted, with the characters that are special inside quotes escaped, then
// with every backslash escaped again as the string value rule asks; "%" is doubled.
QString execArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // This has to follow the escaping loop, because it doubles the backslashes added there too.
    // The path /opt/a$b becomes /opt/a\$b in the loop, gets its quotes, and leaves here as
    // "/opt/a\\$b"; a backslash in the path ends up as four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // A single "%" in an Exec key starts a field code, so a folder named 50% is written as 50%%.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

// A string value of a desktop entry.
QString entryValue(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return out;
}

} // namespace

XdgLaunchAtLogin::XdgLaunchAtLogin(QString applicationId, QString displayName, QString executablePath)
    : m_applicationId(std::move(applicationId))
    , m_displayName(std::move(displayName))
    , m_executablePath(std::move(executablePath))
{
}

XdgLaunchAtLogin XdgLaunchAtLogin::forThisApplication()
{
    QString id = QCoreApplication::applicationName();
    // Turns the name into something usable as a file name: "My App" gives the id "My_App", while
    // the display name keeps its space. An empty name stays empty and is refused later by
    // checkUsable.
    id.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return XdgLaunchAtLogin(id, QCoreApplication::applicationName(), QCoreApplication::applicationFilePath());
}

QString XdgLaunchAtLogin::entryPath() const
{
    const QString folder = configFolder();
    if (folder.isEmpty()) {
        return {};
    }
    return folder + QStringLiteral("/autostart/") + m_applicationId + QStringLiteral(".desktop");
}

// Both values go into a single arg() call, which fills the two places in one pass. With chained
// calls, a display name containing "%2" would itself be replaced by the program path.
QString XdgLaunchAtLogin::entryText() const
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(entryValue(m_displayName), execArgument(m_executablePath));
}

PlatformResult<void> XdgLaunchAtLogin::checkUsable() const
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9._-]+$"));
    // A slash does not match the pattern, so the id cannot lead into another folder. A leading dot
    // is refused separately, since it would make a hidden file.
    if (!idPattern.match(m_applicationId).hasMatch() || m_applicationId.startsWith(QLatin1Char('.'))) {
        return platformError(QStringLiteral("invalid-argument"),
                             QStringLiteral("\"%1\" cannot name an autostart entry").arg(m_applicationId));
    }
    if (m_executablePath.isEmpty() || !QDir::isAbsolutePath(m_executablePath)
        || hasControlCharacters(m_executablePath) || hasControlCharacters(m_displayName)) {
        return platformError(QStringLiteral("invalid-argument"),
                             QStringLiteral("The program cannot be started at login"));
    }
    if (entryPath().isEmpty()) {
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("No configuration folder is known"));
    }
    return {};
#else
    return platformError(QStringLiteral("unavailable"),
                         QStringLiteral("Launch at login needs an XDG desktop"));
#endif
}

bool XdgLaunchAtLogin::isAvailable() const
{
    return checkUsable().has_value();
}

PlatformResult<void> XdgLaunchAtLogin::enable()
{
    if (auto usable = checkUsable(); !usable) {
        return usable;
    }
    if (auto written = writeFileAtomically(entryPath(), entryText().toUtf8()); !written) {
        // The error of the file layer is replaced by this class's own "unavailable" code; only its
        // message is kept.
        return platformError(QStringLiteral("unavailable"), written.error().message());
    }
    return {};
}

// Disabling when no entry exists succeeds, so the call can be repeated.
PlatformResult<void> XdgLaunchAtLogin::disable()
{
    if (auto usable = checkUsable(); !usable) {
        return usable;
    }
    QFile entry(entryPath());
    if (entry.exists() && !entry.remove()) {
        return platformError(
            QStringLiteral("unavailable"),
            QStringLiteral("Cannot remove %1: %2").arg(entry.fileName(), entry.errorString()));
    }
    return {};
}

// An absent file means false, an unreadable one is an error, and a present one means true unless a
// line switches it off.
PlatformResult<bool> XdgLaunchAtLogin::isEnabled() const
{
    if (auto usable = checkUsable(); !usable) {
        return std::unexpected(usable.error());
    }
    QFile entry(entryPath());
    if (!entry.exists()) {
        return false;
    }
    if (!entry.open(QIODevice::ReadOnly)) {
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("Cannot read %1: %2").arg(entry.fileName(), entry.errorString()));
    }
    // A user who switched the entry off in the desktop's settings keeps the file with one of these keys.
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.compare(QLatin1String("Hidden=true"), Qt::CaseInsensitive) == 0
            || line.compare(QLatin1String("X-GNOME-Autostart-enabled=false"), Qt::CaseInsensitive) == 0) {
            return false;
        }
    }
    return true;
}

// Enabling, disabling and querying all fail with "unavailable" while m_available is false, and the
// flag then keeps its value.
PlatformResult<void> FakeLaunchAtLogin::enable()
{
    if (!m_available) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("Launch at login is unavailable"));
    }
    m_enabled = true;
    return {};
}

PlatformResult<void> FakeLaunchAtLogin::disable()
{
    if (!m_available) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("Launch at login is unavailable"));
    }
    m_enabled = false;
    return {};
}

PlatformResult<bool> FakeLaunchAtLogin::isEnabled() const
{
    if (!m_available) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("Launch at login is unavailable"));
    }
    return m_enabled;
}

} // namespace veltra::platform
