#pragma once

#include "veltra/platform/platform_error.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

namespace veltra::platform {

// The cost of the argon2id password hashes (libsodium crypto_pwhash_str). The standard cost is libsodium's
// interactive setting (2 passes over 64 MiB), above OWASP's minimum for argon2id (2 passes over 19 MiB).
// Tests may ask for a cheaper cost; nothing goes below libsodium's minimum. A stored hash carries its own
// parameters, so hashes of any cost verify; a sign-in with a hash weaker than the configured cost
// re-hashes the password.
struct PasswordHashing
{
    unsigned long long opsLimit = 0;
    std::size_t memLimit = 0;

    static PasswordHashing standard();
    // libsodium's minimum: for tests only.
    static PasswordHashing cheapest();
    // The same cost raised to at least libsodium's minimum.
    PasswordHashing clamped() const;

    // The encoded hash ("$argon2id$v=19$m=...") or empty when hashing failed (out of memory).
    QByteArray hash(const QString &password) const;
    static bool verify(const QByteArray &encodedHash, const QString &password);
    bool needsRehash(const QByteArray &encodedHash) const;
};

// The one rule for every password that an account gets: when it is created, when its owner changes it and
// when the operator sets it. At least 8 characters, at most 1024 bytes (UTF-8), and none of the most common
// passwords.
struct PasswordPolicy
{
    static constexpr int kMinLength = 8;
    static constexpr int kMaxBytes = 1024;

    // Nothing when the password is acceptable; else "weak-password" (too short or too common) or
    // "invalid-password" (too long), with the reason.
    static std::optional<PlatformError> check(const QString &password);
};

} // namespace veltra::platform
