#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

namespace veltra::enterprise {

// The kinds of storage the platform configuration can choose. Two kinds are reserved for other embedded
// database engines.
enum class StorageBackendKind { memory, jsonFile, sqlite, reservedEngineA, reservedEngineB, cloud };

QString storageBackendKindName(StorageBackendKind kind);
std::optional<StorageBackendKind> storageBackendKindFromName(const QString &name);

class StorageBackend
{
public:
    virtual ~StorageBackend() = default;
    // Throws when the backend cannot open.
    virtual QCoro::Task<> open() = 0;
};

class StorageAdapterRegistry
{
public:
    static StorageAdapterRegistry &instance();

    void registerBackend(StorageBackendKind kind, std::shared_ptr<StorageBackend> backend);
    // jsonFile: an in-memory backend; sqlite, the reserved kinds and cloud: backends that refuse to open.
    void registerFuturePlaceholders();
    // Opens the kind's backend and makes it active; false when none is registered.
    QCoro::Task<bool> select(StorageBackendKind kind);
    StorageBackendKind active() const { return m_active; }

    // Back to the state at creation: only memory, and active.
    void reset();

private:
    StorageAdapterRegistry();
    std::map<StorageBackendKind, std::shared_ptr<StorageBackend>> m_backends;
    StorageBackendKind m_active = StorageBackendKind::memory;
};

} // namespace veltra::enterprise
