/*
 * Keeps stored objects as ordinary files below a root folder, with a small JSON file for each in a
 * parallel tree whose name ends in "_meta". Storage paths become file names only through
 * filePath() and metadataPath(), which check the text of the path and then where symbolic links
 * lead. Both upload calls end in store(), which writes the object and then its metadata;
 * metadata() combines the two again and also serves as the existence check for download addresses.
 * Download addresses are file URLs, and storagePathOf() turns them back into storage paths.
 */
#include "veltra/platform/file_storage.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/private_files.h"
#include "veltra/platform/backend_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

namespace veltra::platform {

namespace {

// Measured in UTF-8 bytes, not characters: a letter such as é counts as two.
constexpr qsizetype kMaxPathBytes = 1024;

std::unexpected<PlatformError> invalidPath()
{
    return platformError(QStringLiteral("invalid-argument"),
                         QStringLiteral("The storage path is not a relative path inside the file store."));
}

std::unexpected<PlatformError> tooLarge()
{
    return platformError(QStringLiteral("invalid-argument"),
                         QStringLiteral("The file is larger than the file store accepts (%1 MB).")
                             .arg(EmbeddedFileStorage::kMaxObjectBytes / (1024 * 1024)));
}

std::unexpected<PlatformError> notFound(const QString &path)
{
    return platformError(QStringLiteral("object-not-found"), QStringLiteral("No object exists at ") + path);
}

// Creates missing parent folders, then writes through QSaveFile. After a short write commit() is
// not reached, so an existing target keeps its old content.
bool writeAtomically(const QString &target, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        return false;
    }
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    return file.write(bytes) == bytes.size() && file.commit();
}

// True when `candidate` lies strictly inside `folder` once symbolic links are resolved as far as the
// path exists.
bool staysInside(const QString &folder, const QString &candidate)
{
    // canonicalFilePath() is empty for a folder that does not exist, and the check then fails.
    // That is why the callers create the folder first.
    const QString base = QFileInfo(folder).canonicalFilePath();
    QFileInfo existing(candidate);
    // Climbs to the nearest ancestor that exists, because a new object has no canonical path yet.
    // The second condition ends the loop at the file system root, which is its own parent.
    while (!existing.exists() && existing.absoluteFilePath() != existing.absolutePath()) {
        existing = QFileInfo(existing.absolutePath());
    }
    const QString resolved = existing.canonicalFilePath();
    // With folder /s and nothing stored, /s/a/b.txt climbs to /s, so equality with the base must
    // pass. If /s/a is a link to /etc, the result is /etc and is refused. The added slash keeps a
    // neighbour such as /s_meta from matching /s.
    return !base.isEmpty() && (resolved == base || resolved.startsWith(base + QLatin1Char('/')));
}

} // namespace

EmbeddedFileStorage::EmbeddedFileStorage(QString root)
    : m_root(QDir::cleanPath(root.isEmpty() ? BackendFolders::storageRoot() : root))
    , m_metaRoot(m_root + QStringLiteral("_meta"))
{
    // Both folders exist from the start (a copy of them is taken with the back end's own backup, which must
    // not fail for a school that never stored a file), private to this user: folders left by an earlier
    // version may still be open to other accounts.
    privatefiles::ensurePrivateFolder(m_root);
    privatefiles::ensurePrivateFolder(m_metaRoot);
}

// Accepts a bare type and subtype such as image/svg+xml. Parameters are refused: "text/html;
// charset=utf-8" fails at the semicolon.
bool EmbeddedFileStorage::isValidContentType(const QString &contentType)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,63}/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,126}$"));
    return pattern.match(contentType).hasMatch();
}

// Refuses doubtful paths instead of normalising them, so one object has one spelling. Empty
// segments cover "a//b" and "a/", while "." and ".." could name another place. Backslashes are
// refused because they separate folders on Windows.
bool EmbeddedFileStorage::isValidPath(const QString &path)
{
    if (path.isEmpty() || path.toUtf8().size() > kMaxPathBytes || path.startsWith(QLatin1Char('/'))
        || path.contains(QLatin1Char('\\'))) {
        return false;
    }
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return false;
        }
    }
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) {
            return false;
        }
    }
    // A drive letter ("C:") would make the path absolute elsewhere.
    return !(segments.first().size() == 2 && segments.first().at(1) == QLatin1Char(':'));
}

// The text check comes first, then the root is created, since staysInside() needs it to exist.
// Success does not mean that the object exists.
PlatformResult<QString> EmbeddedFileStorage::filePath(const QString &path) const
{
    if (!isValidPath(path)) {
        return invalidPath();
    }
    privatefiles::ensurePrivateFolder(m_root);
    const QString target = m_root + QLatin1Char('/') + path;
    if (!staysInside(m_root, target)) {
        return invalidPath();
    }
    return target;
}

// The metadata file lies beside the object in a tree of its own, checked the same way.
PlatformResult<QString> EmbeddedFileStorage::metadataPath(const QString &path) const
{
    if (!isValidPath(path)) {
        return invalidPath();
    }
    privatefiles::ensurePrivateFolder(m_metaRoot);
    // The suffix is appended, not substituted, so the objects "a" and "a.json" get separate
    // metadata files, "a.json" and "a.json.json".
    const QString target = m_metaRoot + QLatin1Char('/') + path + QStringLiteral(".json");
    if (!staysInside(m_metaRoot, target)) {
        return invalidPath();
    }
    return target;
}

// Path, size and type checks all come before the first write, so a refused upload leaves an
// existing object as it was.
PlatformResult<StorageObject> EmbeddedFileStorage::store(const QString &path, const QByteArray &data,
                                                         QString contentType)
{
    auto target = filePath(path);
    if (!target) {
        return std::unexpected(target.error());
    }
    const auto metaTarget = metadataPath(path);
    if (!metaTarget) {
        return std::unexpected(metaTarget.error());
    }
    if (data.size() > kMaxObjectBytes) {
        return tooLarge();
    }
    // Once "a/b.txt" is stored, "a" is a folder on disk and can no longer be an object.
    if (QFileInfo(*target).isDir()) {
        return platformError(QStringLiteral("invalid-argument"), QStringLiteral("The storage path names a folder."));
    }
    // Without a given type, the extension of the last path segment decides; the content is not
    // examined. An unknown extension gives application/octet-stream.
    if (contentType.trimmed().isEmpty()) {
        const QMimeType guessed =
            QMimeDatabase().mimeTypeForFile(path.section(QLatin1Char('/'), -1), QMimeDatabase::MatchExtension);
        contentType = guessed.isDefault() ? QStringLiteral("application/octet-stream") : guessed.name();
    }
    if (!isValidContentType(contentType.trimmed())) {
        return platformError(QStringLiteral("invalid-argument"),
                             QStringLiteral("The content type must be of the form type/subtype."));
    }
    StorageObject object {path, contentType.trimmed(), data.size(), Clock::instance().nowMicros()};
    // The object goes first because metadata() takes existence and size from it. The metadata file
    // only adds the type and the exact time.
    if (!writeAtomically(*target, data)) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("The file could not be stored."));
    }
    QJsonObject meta;
    meta.insert(QStringLiteral("contentType"), object.contentType);
    meta.insert(QStringLiteral("size"), object.size);
    meta.insert(QStringLiteral("updatedAtMicros"), object.updatedAtMicros);
    if (!writeAtomically(*metaTarget, QJsonDocument(meta).toJson(QJsonDocument::Compact))) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("The file's metadata could not be stored."));
    }
    return object;
}

// The size comes from the file on disk, not from the saved "size". Without a readable metadata
// file the result is application/octet-stream with the file's own modification time, converted
// from milliseconds to microseconds.
PlatformResult<StorageObject> EmbeddedFileStorage::metadata(const QString &path) const
{
    auto target = filePath(path);
    if (!target) {
        return std::unexpected(target.error());
    }
    const QFileInfo info(*target);
    if (!info.isFile()) {
        return notFound(path);
    }
    StorageObject object {path, QStringLiteral("application/octet-stream"), info.size(),
                          info.lastModified().toMSecsSinceEpoch() * 1000};
    const auto metaTarget = metadataPath(path);
    if (!metaTarget) {
        return std::unexpected(metaTarget.error());
    }
    QFile metaFile(*metaTarget);
    if (metaFile.open(QIODevice::ReadOnly)) {
        const QJsonObject meta = QJsonDocument::fromJson(metaFile.readAll()).object();
        // A content type stored before types were checked is served as plain bytes unless it is one.
        if (const QString stored = meta.value(QStringLiteral("contentType")).toString(); isValidContentType(stored)) {
            object.contentType = stored;
        }
        // The number passes through a double, which is exact up to 2^53. In microseconds since
        // 1970 that reaches beyond the year 2200. A missing value keeps the file's time.
        object.updatedAtMicros = qint64(meta.value(QStringLiteral("updatedAtMicros")).toDouble(object.updatedAtMicros));
    }
    return object;
}

QCoro::Task<PlatformResult<StorageObject>> EmbeddedFileStorage::putData(QString path, QByteArray data,
                                                                        QString contentType)
{
    co_return store(path, data, contentType);
}

QCoro::Task<PlatformResult<StorageObject>> EmbeddedFileStorage::putFile(QString path, QString localFile,
                                                                        QString contentType)
{
    // Checked before the local file is opened, so a bad storage path costs no reading.
    if (!isValidPath(path)) {
        co_return invalidPath();
    }
    QFile source(localFile);
    if (!source.open(QIODevice::ReadOnly)) {
        co_return platformError(QStringLiteral("invalid-argument"), QStringLiteral("The local file cannot be read."));
    }
    if (source.size() > kMaxObjectBytes) {
        co_return tooLarge();
    }
    // A file that grew since its size was taken is still read no further than the limit allows.
    const QByteArray data = source.read(kMaxObjectBytes + 1);
    if (contentType.trimmed().isEmpty()) {
        const QMimeType guessed = QMimeDatabase().mimeTypeForFile(localFile, QMimeDatabase::MatchExtension);
        // An unknown local extension leaves the type empty, so store() tries the storage path
        // next. A local file without an extension stored as "docs/a.pdf" becomes application/pdf.
        if (!guessed.isDefault()) {
            contentType = guessed.name();
        }
    }
    co_return store(path, data, contentType);
}

QCoro::Task<PlatformResult<QString>> EmbeddedFileStorage::getDownloadUrl(QString path)
{
    auto object = metadata(path);
    if (!object) {
        co_return std::unexpected(object.error());
    }
    // metadata() has just accepted the same path through filePath(), so the result is dereferenced
    // without another check. Full encoding turns a space into %20, for example.
    co_return QUrl::fromLocalFile(*filePath(path)).toString(QUrl::FullyEncoded);
}

// Accepts only local file URLs without a host, since a host would name another machine's share.
// cleanPath() resolves ".." before the prefix is compared, and staysInside() then follows links.
// The object itself need not exist.
bool EmbeddedFileStorage::isOwnDownloadUrl(const QUrl &url) const
{
    if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) {
        return false;
    }
    const QString local = QDir::cleanPath(url.toLocalFile());
    return local != m_root && local.startsWith(m_root + QLatin1Char('/')) && staysInside(m_root, local);
}

QString EmbeddedFileStorage::storagePathOf(const QUrl &url) const
{
    if (!isOwnDownloadUrl(url)) {
        return {};
    }
    // Drops the root and the slash after it: with root "/s", "/s/a/b.txt" from position 3 gives
    // "a/b.txt". The rest must still be a valid storage path, otherwise the result is empty.
    const QString path = QDir::cleanPath(url.toLocalFile()).mid(m_root.size() + 1);
    return isValidPath(path) ? path : QString();
}

// Finds the address to use now for a record that may hold an address, a storage path or both. A
// given storage path wins. Otherwise an address of this store is turned back into its path and
// looked up again, so a file that has since been deleted gives an error.
QCoro::Task<PlatformResult<QString>> currentDownloadUrl(std::shared_ptr<FileStorage> storage, QString address,
                                                        QString storagePath)
{
    address = address.trimmed();
    storagePath = storagePath.trimmed();
    if (storagePath.isEmpty() && storage) {
        storagePath = storage->storagePathOf(QUrl(address));
    }
    if (storagePath.isEmpty()) {
        if (address.isEmpty()) {
            co_return platformError(QStringLiteral("invalid-argument"), QStringLiteral("The record names no file."));
        }
        // An address the store does not recognise is returned as it is, without checking that it
        // leads anywhere. This works without an open store too.
        co_return address;
    }
    if (!storage) {
        co_return platformError(QStringLiteral("unavailable"), QStringLiteral("No file store is open."));
    }
    co_return co_await storage->getDownloadUrl(storagePath);
}

QCoro::Task<PlatformResult<StorageObject>> EmbeddedFileStorage::getMetadata(QString path)
{
    co_return metadata(path);
}

// Removes the object before its metadata, so a failed removal leaves both in place. An absent
// object is reported as not found, not as success.
QCoro::Task<PlatformResult<void>> EmbeddedFileStorage::deleteObject(QString path)
{
    auto target = filePath(path);
    if (!target) {
        co_return std::unexpected(target.error());
    }
    if (!QFileInfo(*target).isFile()) {
        co_return notFound(path);
    }
    if (!QFile::remove(*target)) {
        co_return platformError(QStringLiteral("unavailable"), QStringLiteral("The file could not be deleted."));
    }
    // The result is ignored: metadata() looks for the object first, so a leftover metadata file
    // does not make it reappear, and the next store() at this path overwrites it.
    if (const auto metaTarget = metadataPath(path)) {
        QFile::remove(*metaTarget);
    }
    co_return PlatformResult<void>();
}

} // namespace veltra::platform
