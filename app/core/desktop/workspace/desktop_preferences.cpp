/*
 * Reads and writes the desktop options through a store opened in initialize(), and registers the
 * program for launch at login. DesktopStartupManager drives the start-up path: it readies the
 * StartupBackend, reads the launch option from DesktopPreferences and, when that is on, writes it
 * again and enables the entry. The backend reports failures by throwing, and the manager catches
 * and logs them, so a desktop without the facility still starts.
 */
#include "core/desktop/workspace/desktop_preferences.h"

#include "core/desktop/native_storage_provider.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/launch_at_login.h"
#include "veltra/platform/preferences.h"

#include <nlohmann/json.hpp>

#include <QDebug>

#include <stdexcept>

namespace veltra::desktop {

DesktopPreferences::DesktopPreferences(std::shared_ptr<NativeStorageProvider> storage, StoreOpener openStore)
    : m_storage(std::move(storage))
    , m_openStore(std::move(openStore))
{
}

QCoro::Task<> DesktopPreferences::initialize()
{
    // An opener that is missing or throws leaves m_store null, which the getters and setters test
    // before each use.
    try {
        m_store = m_openStore ? m_openStore() : nullptr;
    } catch (...) {
        m_store = nullptr;
    }
    co_return;
}

bool DesktopPreferences::getBool(const QString &key, bool fallback) const
{
    if (!m_store) {
        return fallback;
    }
    return m_store->getBool(QLatin1String(kPrefix) + key).value_or(fallback);
}

QCoro::Task<> DesktopPreferences::setBool(QString key, bool value)
{
    if (m_store) {
        m_store->setBool(QLatin1String(kPrefix) + key, value);
    }
    co_return;
}

// Writes the same key that launchOnLogin() reads, so the two texts must stay equal.
QCoro::Task<> DesktopPreferences::setLaunchOnLogin(bool value)
{
    const QString key = QStringLiteral("startup.launchOnLogin");
    co_await setBool(key, value);
}

QCoro::Task<std::map<QString, QString>> DesktopPreferences::shortcutOverrides()
{
    std::optional<QString> text;
    if (m_store) {
        text = m_store->getString(QLatin1String(kPrefix) + QStringLiteral("shortcuts.overrides"));
    }
    // The fallback is asked only when the preferences hold no text at all; a stored "{}" counts as
    // text and ends the search.
    if (!text && m_storage) {
        auto storage = m_storage;
        const QString key = QStringLiteral("shortcuts.overrides");
        text = co_await storage->getString(key);
    }
    std::map<QString, QString> overrides;
    // With the last argument false, bad JSON yields a discarded value instead of an exception, and
    // is_object() rejects it below.
    const Json decoded = Json::parse(text.value_or(QStringLiteral("{}")).toStdString(), nullptr, false);
    if (!decoded.is_object()) {
        co_return overrides;
    }
    for (const auto &[key, value] : decoded.items()) {
        // Values that are not strings are kept as their JSON text: {"a":"Ctrl+K","b":5} gives
        // "Ctrl+K" and "5".
        overrides[QString::fromStdString(key)] = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                                                   : QString::fromStdString(value.dump());
    }
    co_return overrides;
}

StartupBackend::StartupBackend(std::shared_ptr<platform::LaunchAtLogin> launch)
    : m_launch(std::move(launch))
{
}

QCoro::Task<> StartupBackend::setup()
{
    if (!m_launch || !m_launch->isAvailable()) {
        throw std::runtime_error("launch at login is not available on this desktop");
    }
    m_ready = true;
    co_return;
}

// Does nothing until setup() has succeeded, which also guarantees that m_launch is not null here.
QCoro::Task<> StartupBackend::enable()
{
    if (!m_ready) {
        co_return;
    }
    const auto done = m_launch->enable();
    if (!done) {
        throw std::runtime_error(done.error().toString().toStdString());
    }
}

std::shared_ptr<StartupBackend> createStartupBackend()
{
    return std::make_shared<StartupBackend>(
        std::make_shared<platform::XdgLaunchAtLogin>(platform::XdgLaunchAtLogin::forThisApplication()));
}

DesktopStartupManager::DesktopStartupManager(std::shared_ptr<DesktopPreferences> preferences,
                                             bool launchAtLoginSupported, std::shared_ptr<StartupBackend> backend)
    : m_preferences(std::move(preferences))
    , m_supported(launchAtLoginSupported)
    , m_backend(std::move(backend))
{
}

QCoro::Task<> DesktopStartupManager::initialize()
{
    if (!m_supported || !m_backend) {
        co_return;
    }
    try {
        auto backend = m_backend;
        co_await backend->setup();
        if (m_preferences->launchOnLogin()) {
            co_await enableLaunchOnLogin();
        }
    } catch (...) {
        qDebug().noquote() << "DesktopStartupManager init: " + veltra::detail::describeException(std::current_exception())
                                  + QStringLiteral("\n(no stack trace)");
    }
}

// The option is stored before the entry is registered. If registering fails the option stays on,
// so initialize() tries again at the next start.
QCoro::Task<> DesktopStartupManager::enableLaunchOnLogin()
{
    try {
        auto preferences = m_preferences;
        auto backend = m_backend;
        co_await preferences->setLaunchOnLogin(true);
        co_await backend->enable();
    } catch (...) {
        qDebug().noquote() << "enableLaunchOnLogin failed: " + veltra::detail::describeException(std::current_exception());
    }
}

} // namespace veltra::desktop
