/*
 * Keeps strings and JSON objects in a preferences store, under prefixed keys. Initialization must
 * run first, since it opens the store; without one, reads find nothing and writes return false.
 * The JSON methods go through the string methods, so both share the same keys and the same
 * handling of a missing store.
 */
#include "core/desktop/native_storage_provider.h"

#include "core/desktop/native_path_resolver.h"
#include "veltra/platform/preferences.h"

#include <nlohmann/json.hpp>

#include <QDebug>

#include <exception>

namespace veltra::desktop {

NativeStorageProvider::NativeStorageProvider(std::shared_ptr<NativePathResolver> paths, StoreOpener openStore)
    : m_paths(std::move(paths))
    , m_openStore(std::move(openStore))
{
}

QString NativeStorageProvider::storageKey(const QString &key)
{
    return QLatin1String(kKeyPrefix) + key;
}

QCoro::Task<void> NativeStorageProvider::initialize()
{
    if (m_paths) {
        auto paths = m_paths;
        // Runs on each call, before the check of m_opened, so a resolver that failed earlier gets
        // another try.
        co_await paths->initialize();
    }
    if (m_opened) {
        co_return;
    }
    // Set before the attempt, so a store that fails to open is not tried again by this object.
    m_opened = true;
    try {
        m_store = m_openStore ? m_openStore() : nullptr;
    } catch (const std::exception &error) {
        qWarning().noquote() << "[NativeStorage] the preferences store cannot be opened:" << error.what();
        m_store = nullptr;
    }
    if (!m_store) {
        qWarning("[NativeStorage] no preferences store: native storage keeps nothing");
    }
}

QCoro::Task<std::optional<QString>> NativeStorageProvider::getString(QString key)
{
    if (!m_store) {
        co_return std::nullopt;
    }
    co_return m_store->getString(storageKey(key));
}

QCoro::Task<bool> NativeStorageProvider::setString(QString key, QString value)
{
    if (!m_store) {
        co_return false;
    }
    const bool stored = m_store->setString(storageKey(key), value);
    if (!stored) {
        qWarning().noquote() << "[NativeStorage] cannot store" << storageKey(key);
    }
    co_return stored;
}

QCoro::Task<std::optional<Json>> NativeStorageProvider::getJson(QString key)
{
    const auto text = co_await getString(std::move(key));
    if (!text) {
        co_return std::nullopt;
    }
    const std::string utf8 = text->toStdString();
    // With exceptions turned off, malformed text gives a discarded value.
    Json decoded = Json::parse(utf8, nullptr, false);
    // Valid JSON of another kind, such as [1,2], also counts as absent, which matches the
    // objects-only rule in setJson.
    if (decoded.is_discarded() || !decoded.is_object()) {
        co_return std::nullopt;
    }
    co_return decoded;
}

QCoro::Task<bool> NativeStorageProvider::setJson(QString key, Json map)
{
    if (!map.is_object()) {
        qWarning().noquote() << "[NativeStorage] only JSON objects are stored under" << storageKey(key);
        co_return false;
    }
    co_return co_await setString(std::move(key), QString::fromStdString(map.dump()));
}

} // namespace veltra::desktop
