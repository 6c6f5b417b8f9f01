#include "veltra/platform/password_hashing.h"

#include <sodium.h>

#include <algorithm>

namespace veltra::platform {

namespace {
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}
} // namespace

PasswordHashing PasswordHashing::standard()
{
    return PasswordHashing {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordHashing PasswordHashing::cheapest()
{
    return PasswordHashing {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

PasswordHashing PasswordHashing::clamped() const
{
    return PasswordHashing {std::max<unsigned long long>(opsLimit, crypto_pwhash_OPSLIMIT_MIN),
                            std::max<std::size_t>(memLimit, crypto_pwhash_MEMLIMIT_MIN)};
}

QByteArray PasswordHashing::hash(const QString &password) const
{
    if (!sodiumReady()) {
        return {};
    }
    const PasswordHashing cost = clamped();
    const QByteArray secret = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, secret.constData(), quint64(secret.size()), cost.opsLimit, cost.memLimit,
                              crypto_pwhash_ALG_ARGON2ID13)
        != 0) {
        return {};
    }
    return QByteArray(out);
}

bool PasswordHashing::verify(const QByteArray &encodedHash, const QString &password)
{
    if (!sodiumReady() || encodedHash.isEmpty() || encodedHash.size() >= crypto_pwhash_STRBYTES) {
        return false;
    }
    const QByteArray secret = password.toUtf8();
    const QByteArray stored = encodedHash; // NUL-terminated copy
    return crypto_pwhash_str_verify(stored.constData(), secret.constData(), quint64(secret.size())) == 0;
}

bool PasswordHashing::needsRehash(const QByteArray &encodedHash) const
{
    // "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$salt$hash": only a weaker hash is replaced, never a
    // stronger one by a cheaper setting.
    const QList<QByteArray> parts = encodedHash.split('$');
    if (parts.size() < 4 || parts.at(1) != "argon2id") {
        return true;
    }
    qint64 memoryKiB = -1;
    qint64 passes = -1;
    for (const QByteArray &item : parts.at(3).split(',')) {
        if (item.startsWith("m=")) {
            memoryKiB = item.mid(2).toLongLong();
        } else if (item.startsWith("t=")) {
            passes = item.mid(2).toLongLong();
        }
    }
    const PasswordHashing cost = clamped();
    return memoryKiB < 0 || passes < 0 || quint64(memoryKiB) * 1024 < cost.memLimit
        || quint64(passes) < cost.opsLimit;
}

} // namespace veltra::platform
