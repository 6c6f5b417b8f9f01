#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

#include <memory>

namespace veltra::platform {
class FileStorage;
}

namespace veltra::students {

// The students' photos for the list and the details screen. A photo's address is a storage path
// ("attachments/<school>/student/<id>/photo.jpg"), a download address of the storage or a file on this
// machine. Storage paths are read through the storage the loader is given (the authorised one, so the
// access rules decide); the bytes are read and decoded off the UI thread and the pictures kept in a cache.
// An address that cannot be read (no such object, no access, not a picture, another kind of address) is
// remembered as failed: its holders show their placeholder.
class StudentPhotoLoader : public QObject
{
    Q_OBJECT
public:
    // The longest side a kept picture has (enough for the details screen's avatar on a dense screen).
    static constexpr int kMaxSide = 256;

    explicit StudentPhotoLoader(std::shared_ptr<platform::FileStorage> storage, QObject *parent = nullptr);
    ~StudentPhotoLoader() override;

    // The kept picture of the address, or a null image; an address not tried yet starts loading and
    // photoReady follows.
    QImage photo(const QString &address);
    bool hasFailed(const QString &address) const { return m_failed.contains(address.trimmed()); }

    // The picture cut to a circle of `size` logical pixels (UI thread).
    static QPixmap roundAvatar(const QImage &picture, int size);

signals:
    // A picture of the address has been loaded, or its load failed (photo() then stays null).
    void photoReady(const QString &address);

private:
    void start(const QString &address);

    std::shared_ptr<platform::FileStorage> m_storage;
    QCache<QString, QImage> m_cache;
    QSet<QString> m_failed;
    QSet<QString> m_loading;
};

} // namespace veltra::students
