#pragma once

#include "veltra/platform/platform_error.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QJsonObject;

namespace veltra::platform {
struct AccountRecord;
struct IdentityUser;
struct PasswordHashing;
}

namespace veltra::platform::detail {

QString normalizedEmail(const QString &email);
bool isValidEmail(const QString &email);
QString tokenDigest(const QString &token);
// The digest that binds a record to the session of the token; unlike tokenDigest it is not a key of any
// table, so reading the database does not give it.
QString sessionBindingDigest(const QString &token);
// 32 random bytes, base64url without padding.
QString randomToken();
// `count` random decimal digits (a one-time code a person types).
QString randomDigits(int count);
// The stored form of an account's one-time e-mail code.
QString emailCodeDigest(const QString &uid, const QString &code);

// The hash of a password an account is given, or "internal-error" when it could not be made.
PlatformResult<QByteArray> passwordHash(const PasswordHashing &hashing, const QString &password);
// A new account that signs in with the password of `hash`: a new uid, created now.
AccountRecord passwordAccount(const QString &email, const QByteArray &hash);
// The account signs in with the password of `hash` from now on (the password provider added when missing).
void setPassword(AccountRecord &account, const QByteArray &hash);

// Id tokens: "<header>.<claims>.<signature>", base64url parts, HMAC-SHA-256 over the first two. "sid" names
// the session (the digest of its token).
QString signIdToken(const QByteArray &secret, const QString &uid, const QString &email, qint64 issuedAtSeconds,
                    qint64 expiresAtSeconds, qint64 authTimeSeconds, const QString &sessionDigest);

struct IdTokenClaims
{
    QString uid;
    QString sessionDigest;
};
// The claims of a token that is well formed, correctly signed, issued by this back end and not expired at
// `nowSeconds`.
PlatformResult<IdTokenClaims> verifyIdToken(const QByteArray &secret, const QString &token, qint64 nowSeconds);

// The signed-in user as a session file on this machine keeps it, and back.
QJsonObject sessionUserJson(const IdentityUser &user);
IdentityUser sessionUserOf(const QJsonObject &json);
// Writes `bytes` as the whole of the file at `path` (its folder made), readable by this user alone.
bool writePrivateFile(const QString &path, const QByteArray &bytes);
// A session file's fields of the session's token and user.
QJsonObject sessionFileJson(const QString &token, const IdentityUser &user);
// Keeps the session file at `path`: `saved` written there, readable by this user alone, or with no session
// (`saved` empty) the file removed. A file that cannot be written is logged.
void keepSessionFile(const QString &path, const std::optional<QJsonObject> &saved);

} // namespace veltra::platform::detail
