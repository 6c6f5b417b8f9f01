#pragma once

#include "veltra/platform/platform_error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

#include <qcoro/qcorotask.h>

namespace veltra::platform {

// One stored file.
struct StorageObject
{
    QString path;
    QString contentType;
    qint64 size = 0;
    qint64 updatedAtMicros = 0;
};

// The file store of the back end. Paths are the caller's ("hr/S/E/uuid_name"): segments separated by "/",
// none empty, "." or "..", no backslash, not absolute, at most 1024 bytes; any other path fails with
// "invalid-argument" and touches nothing. Errors: "object-not-found", "invalid-argument", "unavailable",
// "permission-denied".
class FileStorage
{
public:
    virtual ~FileStorage() = default;

    // An empty content type is guessed from the path's file name ("application/octet-stream" when unknown).
    virtual QCoro::Task<PlatformResult<StorageObject>> putData(QString path, QByteArray data,
                                                               QString contentType = {}) = 0;
    virtual QCoro::Task<PlatformResult<StorageObject>> putFile(QString path, QString localFile,
                                                               QString contentType = {}) = 0;
    // An address the desktop can open (a file URL on this machine).
    virtual QCoro::Task<PlatformResult<QString>> getDownloadUrl(QString path) = 0;
    virtual QCoro::Task<PlatformResult<StorageObject>> getMetadata(QString path) = 0;
    virtual QCoro::Task<PlatformResult<void>> deleteObject(QString path) = 0;
    // Whether an address is one of this store's download addresses (of an object it holds or held).
    virtual bool isOwnDownloadUrl(const QUrl &url) const = 0;
    // The storage path one of this store's download addresses names; empty for any other address.
    virtual QString storagePathOf(const QUrl &url) const = 0;
};

// The address to open for a file a record names. A store's download addresses may expire or name an older
// version of the object (the shared server's do), so a file is opened through a fresh address: from the
// record's `storagePath` when it has one, else from the path its stored address names, asked of the store
// (which checks the caller's read access again). Any other stored address (a web page) is answered as it is;
// nothing at all is "invalid-argument".
QCoro::Task<PlatformResult<QString>> currentDownloadUrl(std::shared_ptr<FileStorage> storage, QString address,
                                                        QString storagePath = {});

// Files under "cloud/storage/" of the application folder (or another root), with their content types
// beside them under "cloud/storage_meta/".
class EmbeddedFileStorage : public FileStorage
{
public:
    // The largest object stored; a larger one fails with "invalid-argument" and nothing is read whole.
    static constexpr qint64 kMaxObjectBytes = qint64(32) * 1024 * 1024;

    // `root` empty: BackendFolders::storageRoot(). The folders are private to this user.
    explicit EmbeddedFileStorage(QString root = {});

    // The validity check of paths, shared with callers that want to check early.
    static bool isValidPath(const QString &path);
    // A content type as it may stand in a download's headers: "type/subtype", each a token of letters, digits
    // and "!#$&^_.+-", nothing else (no parameters, spaces or line breaks).
    static bool isValidContentType(const QString &contentType);

    QCoro::Task<PlatformResult<StorageObject>> putData(QString path, QByteArray data,
                                                       QString contentType = {}) override;
    QCoro::Task<PlatformResult<StorageObject>> putFile(QString path, QString localFile,
                                                       QString contentType = {}) override;
    QCoro::Task<PlatformResult<QString>> getDownloadUrl(QString path) override;
    QCoro::Task<PlatformResult<StorageObject>> getMetadata(QString path) override;
    QCoro::Task<PlatformResult<void>> deleteObject(QString path) override;
    // A local file URL under the store's folder of objects, after resolving "." and "..".
    bool isOwnDownloadUrl(const QUrl &url) const override;
    QString storagePathOf(const QUrl &url) const override;

    const QString &root() const { return m_root; }

private:
    PlatformResult<QString> filePath(const QString &path) const;
    PlatformResult<QString> metadataPath(const QString &path) const;
    PlatformResult<StorageObject> store(const QString &path, const QByteArray &data, QString contentType);
    PlatformResult<StorageObject> metadata(const QString &path) const;

    QString m_root;
    QString m_metaRoot;
};

} // namespace veltra::platform
