#pragma once

#include "veltra/platform/file_storage.h"

#include <memory>

namespace veltra::platform {

class RemoteBackend;

// The file store of a shared back-end server: objects are kept in the server's data folder and every call
// is checked there by the storage areas of the access rules for the signed-in caller. A download address
// is the server's ("https://server/v1/storage/download?path=..&token=.."), usable by any desktop of the
// school that holds it, as a hosted store's download addresses are.
class RemoteFileStorage : public FileStorage
{
public:
    explicit RemoteFileStorage(std::shared_ptr<RemoteBackend> backend);

    QCoro::Task<PlatformResult<StorageObject>> putData(QString path, QByteArray data,
                                                       QString contentType = {}) override;
    QCoro::Task<PlatformResult<StorageObject>> putFile(QString path, QString localFile,
                                                       QString contentType = {}) override;
    QCoro::Task<PlatformResult<QString>> getDownloadUrl(QString path) override;
    QCoro::Task<PlatformResult<StorageObject>> getMetadata(QString path) override;
    QCoro::Task<PlatformResult<void>> deleteObject(QString path) override;
    // A download address of this server (it serves one version of its object for a while: see currentDownloadUrl).
    bool isOwnDownloadUrl(const QUrl &url) const override;
    QString storagePathOf(const QUrl &url) const override;

private:
    std::shared_ptr<RemoteBackend> m_backend;
};

// The bytes behind one of the server's download addresses (at most `maxBytes`), fetched with the TLS checks
// of the backend's calls (wrapped: a task of an expected QByteArray does not compile everywhere).
// "invalid-argument" for an address of anything else, "object-not-found", "permission-denied" as the
// server answers, "unavailable" when it cannot be reached.
struct StoredBytes
{
    QByteArray bytes;
};
QCoro::Task<PlatformResult<StoredBytes>> downloadStoredFile(std::shared_ptr<RemoteBackend> backend, QUrl address,
                                                            qint64 maxBytes);

// The file store the program's features use: the shared server's when one is set (RemoteBackend::shared),
// else the embedded store of this machine; unchecked (the features wrap it in AuthorizedFileStorage).
std::shared_ptr<FileStorage> backendFileStorage();

} // namespace veltra::platform
