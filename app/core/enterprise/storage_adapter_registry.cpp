/*
 * Keeps one storage backend per kind and remembers which kind is active. A fresh registry has only
 * the memory backend, and registerFuturePlaceholders() adds the other kinds. select() looks a kind
 * up, opens its backend and only then makes it active, so an open() that throws leaves the
 * previous kind in use.
 */
#include "core/enterprise/storage_adapter_registry.h"

#include <stdexcept>

namespace veltra::enterprise {

namespace {

// Has nothing to open, so selecting it finishes at once.
class MemoryStorageBackend : public StorageBackend
{
public:
    QCoro::Task<> open() override { co_return; }
};

// A kind the platform names but does not offer.
class UnavailableStorageBackend : public StorageBackend
{
public:
    explicit UnavailableStorageBackend(StorageBackendKind kind)
        : m_kind(kind)
    {
    }
    QCoro::Task<> open() override
    {
        throw std::logic_error(
            QStringLiteral("Unsupported operation: Storage backend \"%1\" not implemented yet")
                .arg(storageBackendKindName(m_kind))
                .toStdString());
        // Never reached, but it makes the function a coroutine: the exception is kept in the task
        // and appears at the co_await, not at the call.
        co_return;
    }

private:
    StorageBackendKind m_kind;
};

} // namespace

QString storageBackendKindName(StorageBackendKind kind)
{
    switch (kind) {
    case StorageBackendKind::memory:
        return QStringLiteral("memory");
    case StorageBackendKind::jsonFile:
        return QStringLiteral("jsonFile");
    case StorageBackendKind::sqlite:
        return QStringLiteral("sqlite");
    case StorageBackendKind::reservedEngineA:
        return QStringLiteral("reservedEngineA");
    case StorageBackendKind::reservedEngineB:
        return QStringLiteral("reservedEngineB");
    case StorageBackendKind::cloud:
        return QStringLiteral("cloud");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::optional<StorageBackendKind> storageBackendKindFromName(const QString &name)
{
    // Compares with storageBackendKindName(), so both directions use the same texts. A new kind
    // has to join this list too, or its name gives nullopt. Case counts: "sqlite" is found,
    // "SQLite" is not.
    for (const auto kind : {StorageBackendKind::memory, StorageBackendKind::jsonFile,
                            StorageBackendKind::sqlite, StorageBackendKind::reservedEngineA,
                            StorageBackendKind::reservedEngineB, StorageBackendKind::cloud}) {
        if (storageBackendKindName(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

StorageAdapterRegistry &StorageAdapterRegistry::instance()
{
    static StorageAdapterRegistry registry;
    return registry;
}

StorageAdapterRegistry::StorageAdapterRegistry()
{
    reset();
}

void StorageAdapterRegistry::reset()
{
    m_backends.clear();
    m_backends[StorageBackendKind::memory] = std::make_shared<MemoryStorageBackend>();
    // Set without open(), which does nothing for the memory backend.
    m_active = StorageBackendKind::memory;
}

void StorageAdapterRegistry::registerBackend(StorageBackendKind kind, std::shared_ptr<StorageBackend> backend)
{
    // Replaces an earlier backend of the same kind and leaves m_active alone.
    m_backends[kind] = std::move(backend);
}

void StorageAdapterRegistry::registerFuturePlaceholders()
{
    // This kind gets a memory backend, so selecting it succeeds, while the four kinds below throw
    // on open().
    registerBackend(StorageBackendKind::jsonFile, std::make_shared<MemoryStorageBackend>());
    for (const auto kind : {StorageBackendKind::sqlite, StorageBackendKind::reservedEngineA,
                            StorageBackendKind::reservedEngineB, StorageBackendKind::cloud}) {
        registerBackend(kind, std::make_shared<UnavailableStorageBackend>(kind));
    }
}

QCoro::Task<bool> StorageAdapterRegistry::select(StorageBackendKind kind)
{
    const auto it = m_backends.find(kind);
    // An unregistered kind answers false, but an unavailable one throws from open(), so callers
    // have to expect both.
    if (it == m_backends.end()) {
        co_return false;
    }
    // An own reference keeps the backend alive during the await, even if the registry replaces or
    // drops its entry.
    auto backend = it->second;
    co_await backend->open();
    m_active = kind;
    co_return true;
}

} // namespace veltra::enterprise
