#pragma once

#include "veltra/foundation/failure.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltra::auth {

// The per-installation secret that signs the stored session, kept in its own file (owner read/write only)
// in the application folder, apart from the preferences file that holds the session itself.
class SessionSigningKey
{
public:
    static constexpr int kKeyBytes = 32;
    static constexpr int kMacBytes = 32;

    explicit SessionSigningKey(QString path = defaultPath());

    // "<application folder>/session_signing.key"; the application folder is VELTRA_HOME when set.
    static QString defaultPath();
    const QString &path() const { return m_path; }

    // The key, creating a fresh random one when the file does not exist yet.
    Result<QByteArray> loadOrCreate() const;
    // The key when the file exists and holds one; never creates.
    std::optional<QByteArray> load() const;

    // The generation of the stored session: a counter kept beside the key (owner read/write only), 0 before
    // the first bump.
    qint64 generation() const;
    // Raises the generation by one, so that every record written before no longer counts.
    bool bumpGeneration() const;

    // HMAC-SHA256 of the data under the key, as lower-case hex.
    static QString sign(const QByteArray &key, const QByteArray &data);
    // Constant-time check of a hex MAC.
    static bool verify(const QByteArray &key, const QByteArray &data, const QString &macHex);

private:
    QString m_path;
};

} // namespace veltra::auth
