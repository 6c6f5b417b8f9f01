#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace veltra::platform {
class Preferences;
}

namespace veltra::desktop {

class NativePathResolver;

// A text and JSON key-value store of the desktop layer on the platform preferences store. Every key is
// stored under "native_storage." followed by the key. Until `initialize` has opened the store, and when it
// could not be opened, reads find nothing and writes store nothing (and answer false).
class NativeStorageProvider
{
public:
    // Opens the platform preferences store; answers none when it cannot be opened.
    using StoreOpener = std::function<std::shared_ptr<platform::Preferences>()>;

    static constexpr const char *kKeyPrefix = "native_storage.";

    NativeStorageProvider(std::shared_ptr<NativePathResolver> paths, StoreOpener openStore);

    // Initialises the path resolver, then opens the preferences store (once).
    QCoro::Task<void> initialize();
    bool hasStore() const { return m_store != nullptr; }

    // "native_storage." + key.
    static QString storageKey(const QString &key);

    QCoro::Task<std::optional<QString>> getString(QString key);
    // True when the text was stored.
    QCoro::Task<bool> setString(QString key, QString value);
    // The stored JSON object; absent when nothing is stored, the text is not JSON, or it holds anything
    // but an object.
    QCoro::Task<std::optional<Json>> getJson(QString key);
    // Stores the object's compact JSON text with `setString`. Only objects are stored: anything else
    // answers false and stores nothing.
    QCoro::Task<bool> setJson(QString key, Json map);

private:
    std::shared_ptr<NativePathResolver> m_paths;
    StoreOpener m_openStore;
    std::shared_ptr<platform::Preferences> m_store;
    bool m_opened = false;
};

} // namespace veltra::desktop
