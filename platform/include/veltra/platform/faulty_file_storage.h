/*
 * Puts a layer of injected failures over any file store behind the same interface, so code that
 * takes a FileStorage runs against it unchanged. Faults are set through the reference that
 * faults() gives, while the two address checks go straight to the wrapped store.
 */
#pragma once

#include "veltra/platform/file_storage.h"
#include "veltra/platform/service_faults.h"

#include <memory>

namespace veltra::platform {

// A file store with injected faults in front of another.
class FaultyFileStorage : public FileStorage
{
public:
    explicit FaultyFileStorage(std::shared_ptr<FileStorage> inner);

    ServiceFaults &faults() { return m_faults; }

    // The default content type repeats the one in FileStorage, because C++ picks a default
    // argument by the static type of the call.
    QCoro::Task<PlatformResult<StorageObject>> putData(QString path, QByteArray data,
                                                       QString contentType = {}) override;
    QCoro::Task<PlatformResult<StorageObject>> putFile(QString path, QString localFile,
                                                       QString contentType = {}) override;
    QCoro::Task<PlatformResult<QString>> getDownloadUrl(QString path) override;
    QCoro::Task<PlatformResult<StorageObject>> getMetadata(QString path) override;
    QCoro::Task<PlatformResult<void>> deleteObject(QString path) override;
    // A plain bool has no room for an error, so the faults are not consulted; m_inner must not be
    // null.
    bool isOwnDownloadUrl(const QUrl &url) const override { return m_inner->isOwnDownloadUrl(url); }
    QString storagePathOf(const QUrl &url) const override { return m_inner->storagePathOf(url); }

private:
    std::shared_ptr<FileStorage> m_inner;
    ServiceFaults m_faults;
};

} // namespace veltra::platform
