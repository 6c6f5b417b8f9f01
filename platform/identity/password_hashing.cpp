/*
 * Hashes and checks passwords with libsodium's Argon2id and refuses passwords that are too short,
 * too long or too common. A PasswordHashing value holds the cost (passes and memory) for new
 * hashes. The hash text carries its own cost and salt, so verify needs no settings, while
 * needsRehash compares that cost with the current one.
 */
#include "veltra/platform/password_hashing.h"

#include <sodium.h>

#include <algorithm>

namespace veltra::platform {

namespace {
// The static runs sodium_init once, even with several threads calling first. A result of 1 means
// that the library was already set up, so only a negative one counts as failure.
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

// Raises each limit to libsodium's minimum when it is lower and leaves larger ones alone; hash and
// needsRehash both use it, so they agree on the cost.
PasswordHashing PasswordHashing::clamped() const
{
    return PasswordHashing {std::max<unsigned long long>(opsLimit, crypto_pwhash_OPSLIMIT_MIN),
                            std::max<std::size_t>(memLimit, crypto_pwhash_MEMLIMIT_MIN)};
}

// An empty result means failure, from the library's set-up or from the hashing itself, for example
// when the memory cannot be had. Callers must test for it before storing.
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
    // A text that would not fit with its ending NUL into libsodium's buffer size cannot be one of
    // its hashes.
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
    // The text starts with "$", so part 0 is empty, part 1 the algorithm and part 3 the costs.
    // Anything else counts as needing a new hash.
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
    // The text gives memory in KiB and memLimit is in bytes: m=65536 is 67108864 bytes. Either
    // cost below the current setting is enough to ask for a new hash.
    return memoryKiB < 0 || passes < 0 || quint64(memoryKiB) * 1024 < cost.memLimit
        || quint64(passes) < cost.opsLimit;
}

std::optional<PlatformError> PasswordPolicy::check(const QString &password)
{
    // The most common passwords of eight characters or more in published breach lists.
    static constexpr const char *kCommon[] = {
        "password",   "12345678",  "123456789", "1234567890", "qwertyuiop", "password1",  "password123",
        "iloveyou",   "11111111",  "00000000",  "abc12345",   "admin123",   "welcome1",   "welcome123",
        "qwerty123",  "1q2w3e4r",  "passw0rd",  "sunshine",   "football",   "baseball",   "princess",
        "superman",   "trustno1",  "letmein1",  "87654321",   "asdfghjk",   "zaq12wsx",   "1qaz2wsx",
        "qwertyui",   "changeme",  "administrator", "123123123", "987654321", "11223344", "iloveyou1",
    };
    // The minimum counts UTF-16 units and the maximum below counts UTF-8 bytes, so "é" is one
    // towards the first and two towards the second.
    if (password.size() < kMinLength) {
        return PlatformError {QStringLiteral("weak-password"),
                              QStringLiteral("Password should be at least %1 characters.").arg(kMinLength)};
    }
    if (password.toUtf8().size() > kMaxBytes) {
        return PlatformError {QStringLiteral("invalid-password"),
                              QStringLiteral("Password should be at most %1 bytes.").arg(kMaxBytes)};
    }
    // The list is in lower case, so "PassWord1" is refused as "password1". Only whole passwords
    // are compared; "password1x" passes this step.
    const QString lowered = password.toLower();
    for (const char *common : kCommon) {
        if (lowered == QLatin1String(common)) {
            return PlatformError {QStringLiteral("weak-password"),
                                  QStringLiteral("This password is one of the most common ones.")};
        }
    }
    return std::nullopt;
}

} // namespace veltra::platform
