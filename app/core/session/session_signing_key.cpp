#include "core/session/session_signing_key.h"
#include "veltra/platform/standard_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace veltra::auth {

namespace {

bool ensureSodium()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QString applicationFolder()
{
    return platform::applicationFolder();
}

} // namespace

SessionSigningKey::SessionSigningKey(QString path)
    : m_path(std::move(path))
{
}

QString SessionSigningKey::defaultPath()
{
    return QDir(applicationFolder()).filePath(QStringLiteral("session_signing.key"));
}

std::optional<QByteArray> SessionSigningKey::load() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray key = file.read(kKeyBytes + 1);
    if (key.size() != kKeyBytes) {
        return std::nullopt;
    }
    return key;
}

Result<QByteArray> SessionSigningKey::loadOrCreate() const
{
    if (auto existing = load()) {
        return *existing;
    }
    if (!ensureSodium()) {
        return fail(GenericFailure(QStringLiteral("crypto library unavailable")));
    }
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        return fail(GenericFailure(QStringLiteral("cannot create folder for the session key")));
    }
    QByteArray key(kKeyBytes, '\0');
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));

    // Written to a private temporary file and renamed into place, so the key is never readable by others
    // and never seen half-written.
    const QByteArray target = QFile::encodeName(m_path);
    const QByteArray temp = target + ".tmp." + QByteArray::number(static_cast<qint64>(::getpid()));
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(GenericFailure(QStringLiteral("cannot write the session key: ")
                                   + QString::fromLocal8Bit(std::strerror(errno))));
    }
    const bool written
        = ::write(fd, key.constData(), static_cast<size_t>(key.size())) == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temp.constData());
        return fail(GenericFailure(QStringLiteral("cannot write the session key")));
    }
    // link() refuses to replace a key that another process created meanwhile; that key wins.
    if (::link(temp.constData(), target.constData()) != 0 && errno != EEXIST) {
        ::unlink(temp.constData());
        return fail(GenericFailure(QStringLiteral("cannot store the session key: ")
                                   + QString::fromLocal8Bit(std::strerror(errno))));
    }
    ::unlink(temp.constData());
    if (auto stored = load()) {
        return *stored;
    }
    return fail(GenericFailure(QStringLiteral("session key unreadable after creation")));
}

qint64 SessionSigningKey::generation() const
{
    QFile file(m_path + QStringLiteral(".generation"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return QString::fromLatin1(file.read(32)).trimmed().toLongLong();
}

bool SessionSigningKey::bumpGeneration() const
{
    const QString path = m_path + QStringLiteral(".generation");
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QByteArray::number(generation() + 1));
    return file.commit();
}

QString SessionSigningKey::sign(const QByteArray &key, const QByteArray &data)
{
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char *>(key.constData()),
                                static_cast<size_t>(key.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(data.constData()),
                                  static_cast<unsigned long long>(data.size()));
    crypto_auth_hmacsha256_final(&state, mac);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(mac), sizeof mac).toHex());
}

bool SessionSigningKey::verify(const QByteArray &key, const QByteArray &data, const QString &macHex)
{
    const QByteArray given = QByteArray::fromHex(macHex.toLatin1());
    if (given.size() != kMacBytes || !ensureSodium()) {
        return false;
    }
    const QByteArray expected = QByteArray::fromHex(sign(key, data).toLatin1());
    return sodium_memcmp(given.constData(), expected.constData(), kMacBytes) == 0;
}

} // namespace veltra::auth
