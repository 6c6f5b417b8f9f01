#include "features/students/presentation/student_photo_loader.h"

#include "veltra/foundation/async_utils.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/remote_backend.h"
#include "veltra/platform/remote_file_storage.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace veltra::students {

namespace {

constexpr qint64 kMaxPhotoBytes = qint64(16) * 1024 * 1024;

// The picture in these bytes, at most kMaxSide on its longest side; null when they hold none. Runs on a
// worker thread.
QImage photoLoaderDecodeBytes(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > StudentPhotoLoader::kMaxSide || size.height() > StudentPhotoLoader::kMaxSide)) {
        reader.setScaledSize(size.scaled(StudentPhotoLoader::kMaxSide, StudentPhotoLoader::kMaxSide, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (!image.isNull() && (image.width() > StudentPhotoLoader::kMaxSide || image.height() > StudentPhotoLoader::kMaxSide)) {
        image = image.scaled(StudentPhotoLoader::kMaxSide, StudentPhotoLoader::kMaxSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    }
    return image;
}

// The picture of a local file (see photoLoaderDecodeBytes). Runs on a worker thread.
QImage photoLoaderDecode(const QString &localFile)
{
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPhotoBytes) {
        return {};
    }
    return photoLoaderDecodeBytes(file.readAll());
}

// The local file behind an address: a storage path through the storage's download address (which checks
// the access rules), a file address or an absolute path as it is; for a picture kept on the shared
// back-end server, the server's download address. Empty when there is none.
QCoro::Task<QString> photoLoaderLocalFile(std::shared_ptr<platform::FileStorage> storage, QString address)
{
    const QUrl url(address);
    if (url.isLocalFile()) {
        co_return url.toLocalFile();
    }
    if (address.startsWith(QLatin1Char('/'))) {
        co_return address;
    }
    // A download address kept in the record names its storage path; the address itself may have expired.
    const QString storagePath = storage ? storage->storagePathOf(url) : QString();
    if ((!url.scheme().isEmpty() && storagePath.isEmpty()) || !storage) {
        // A web address is not a storage address: nothing here fetches it.
        co_return QString();
    }
    const auto download = co_await storage->getDownloadUrl(storagePath.isEmpty() ? address : storagePath);
    if (!download) {
        qDebug().noquote() << QStringLiteral("[StudentPhoto] %1: %2").arg(address, download.error().toString());
        co_return QString();
    }
    const QUrl resolved(*download);
    if (resolved.isLocalFile()) {
        co_return resolved.toLocalFile();
    }
    // A picture kept on the shared back-end server: the address of its bytes, fetched by the caller.
    co_return storage->isOwnDownloadUrl(resolved) ? resolved.toString(QUrl::FullyEncoded) : QString();
}

} // namespace

StudentPhotoLoader::StudentPhotoLoader(std::shared_ptr<platform::FileStorage> storage, QObject *parent)
    : QObject(parent)
    , m_storage(std::move(storage))
    , m_cache(kMaxSide * kMaxSide * 4 * 64) // about 64 full-size pictures, costed in bytes
{
}

StudentPhotoLoader::~StudentPhotoLoader() = default;

QPixmap StudentPhotoLoader::roundAvatar(const QImage &picture, int size)
{
    const QImage square = picture.scaled(size * 2, size * 2, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap avatar(size * 2, size * 2);
    avatar.fill(Qt::transparent);
    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, size * 2, size * 2));
    painter.setClipPath(circle);
    painter.drawImage(QPointF((size * 2 - square.width()) / 2.0, (size * 2 - square.height()) / 2.0), square);
    painter.end();
    avatar.setDevicePixelRatio(2.0);
    return avatar;
}

QImage StudentPhotoLoader::photo(const QString &address)
{
    const QString key = address.trimmed();
    if (key.isEmpty() || m_failed.contains(key)) {
        return {};
    }
    if (const QImage *kept = m_cache.object(key)) {
        return *kept;
    }
    start(key);
    return {};
}

void StudentPhotoLoader::start(const QString &address)
{
    if (m_loading.contains(address)) {
        return;
    }
    m_loading.insert(address);
    auto load = [](QPointer<StudentPhotoLoader> self, std::shared_ptr<platform::FileStorage> storage,
                   QString key) -> QCoro::Task<> {
        QImage image;
        try {
            const QString local = co_await photoLoaderLocalFile(storage, key);
            const QUrl fetched(local);
            if (fetched.scheme() == QLatin1String("http") || fetched.scheme() == QLatin1String("https")) {
                auto bytes = co_await platform::downloadStoredFile(platform::RemoteBackend::shared(), fetched, kMaxPhotoBytes);
                if (bytes) {
                    QFuture<QImage> decoding = QtConcurrent::run(photoLoaderDecodeBytes, bytes->bytes);
                    image = co_await decoding;
                }
            } else if (!local.isEmpty()) {
                QFuture<QImage> decoding = QtConcurrent::run(photoLoaderDecode, local);
                image = co_await decoding;
            }
        } catch (const std::exception &error) {
            qDebug().noquote() << QStringLiteral("[StudentPhoto] %1: %2").arg(key, QString::fromUtf8(error.what()));
        }
        if (!self) {
            co_return;
        }
        self->m_loading.remove(key);
        if (image.isNull()) {
            self->m_failed.insert(key);
        } else {
            const qsizetype cost = image.sizeInBytes();
            self->m_cache.insert(key, new QImage(std::move(image)), cost);
        }
        emit self->photoReady(key);
    };
    fireAndForget(load(QPointer<StudentPhotoLoader>(this), m_storage, address), QStringLiteral("StudentPhoto"));
}

} // namespace veltra::students
