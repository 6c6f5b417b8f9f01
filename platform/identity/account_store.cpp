#include "account_store.h"

#include "veltra/foundation/clock.h"
#include "veltra/platform/embedded_identity.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <sodium.h>

#include <algorithm>

namespace veltra::platform::detail {

namespace {

const QString kColumns = QStringLiteral(
    "uid, email, password_hash, display_name, photo_url, provider_ids, google_subject, disabled, created_at, "
    "last_sign_in_at");

const QStringList kAccountStoreSchema {
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_accounts ("
                   "uid TEXT PRIMARY KEY, email TEXT UNIQUE, password_hash BLOB, "
                   "display_name TEXT NOT NULL DEFAULT '', photo_url TEXT NOT NULL DEFAULT '', "
                   "provider_ids TEXT NOT NULL DEFAULT '', google_subject TEXT UNIQUE, "
                   "disabled INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, "
                   "last_sign_in_at INTEGER NOT NULL DEFAULT 0)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_sessions ("
                   "token_digest TEXT PRIMARY KEY, uid TEXT NOT NULL, authenticated_at INTEGER NOT NULL, "
                   "created_at INTEGER NOT NULL, last_used_at INTEGER NOT NULL)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS identity_sessions_uid ON identity_sessions(uid)"),
    // When each account's password was last set, and whether by the account itself (a password change).
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_password_sets ("
                   "uid TEXT PRIMARY KEY, set_at INTEGER NOT NULL, by_user INTEGER NOT NULL)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_attempts ("
                   "email TEXT NOT NULL, kind TEXT NOT NULL, at INTEGER NOT NULL)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS identity_attempts_key ON identity_attempts(email, kind, at)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_reset_requests ("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL, uid TEXT NOT NULL, "
                   "requested_at INTEGER NOT NULL, handled_at INTEGER)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_signing_keys ("
                   "name TEXT PRIMARY KEY, secret BLOB NOT NULL, created_at INTEGER NOT NULL)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_installation_attempts ("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, installation TEXT NOT NULL, at INTEGER NOT NULL)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS identity_installation_attempts_key "
                   "ON identity_installation_attempts(installation, at)"),
};

constexpr qint64 kAccountStoreMicros = 1000000;

AccountRecord recordOf(const SqliteConnection::Row &row)
{
    AccountRecord a;
    a.uid = row.at(0).toString();
    a.email = row.at(1).toString();
    a.passwordHash = row.at(2).toByteArray();
    a.displayName = row.at(3).toString();
    a.photoUrl = row.at(4).toString();
    a.providerIds = row.at(5).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    a.googleSubject = row.at(6).toString();
    a.disabled = row.at(7).toLongLong() != 0;
    a.createdAt = row.at(8).toLongLong();
    a.lastSignInAt = row.at(9).toLongLong();
    return a;
}

QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

IdentityUser AccountRecord::toUser() const
{
    return IdentityUser {uid, email, displayName, photoUrl, providerIds, disabled};
}

PlatformResult<void> AccountStore::open(const QString &databasePath)
{
    return m_db.open(databasePath, kAccountStoreSchema);
}

PlatformResult<std::optional<AccountRecord>> AccountStore::findByEmail(const QString &email)
{
    auto rows = m_db.query(QStringLiteral("SELECT %1 FROM identity_accounts WHERE email = ?").arg(kColumns),
                           {email});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (rows->empty()) {
        return std::optional<AccountRecord>();
    }
    return std::optional<AccountRecord>(recordOf(rows->front()));
}

PlatformResult<std::optional<AccountRecord>> AccountStore::findByUid(const QString &uid)
{
    auto rows = m_db.query(QStringLiteral("SELECT %1 FROM identity_accounts WHERE uid = ?").arg(kColumns), {uid});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (rows->empty()) {
        return std::optional<AccountRecord>();
    }
    return std::optional<AccountRecord>(recordOf(rows->front()));
}

PlatformResult<std::optional<AccountRecord>> AccountStore::findByGoogleSubject(const QString &subject)
{
    auto rows = m_db.query(
        QStringLiteral("SELECT %1 FROM identity_accounts WHERE google_subject = ?").arg(kColumns), {subject});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (rows->empty()) {
        return std::optional<AccountRecord>();
    }
    return std::optional<AccountRecord>(recordOf(rows->front()));
}

PlatformResult<std::vector<AccountRecord>> AccountStore::allAccounts()
{
    auto rows = m_db.query(QStringLiteral("SELECT %1 FROM identity_accounts ORDER BY email").arg(kColumns));
    if (!rows) {
        return std::unexpected(rows.error());
    }
    std::vector<AccountRecord> out;
    for (const auto &row : *rows) {
        out.push_back(recordOf(row));
    }
    return out;
}

PlatformResult<void> AccountStore::insert(const AccountRecord &a)
{
    return m_db.transaction([&]() -> PlatformResult<void> {
        auto existing = findByEmail(a.email);
        if (!existing) {
            return std::unexpected(existing.error());
        }
        if (existing->has_value()) {
            return platformError(QStringLiteral("email-already-in-use"),
                                 QStringLiteral("The email address is already in use by another account."));
        }
        return m_db.execute(
            QStringLiteral("INSERT INTO identity_accounts (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kColumns),
            {a.uid, a.email, a.passwordHash.isEmpty() ? QVariant() : QVariant(a.passwordHash), a.displayName,
             a.photoUrl, a.providerIds.join(QLatin1Char(',')), textOrNull(a.googleSubject), a.disabled,
             a.createdAt, a.lastSignInAt});
    });
}

PlatformResult<void> AccountStore::update(const AccountRecord &a)
{
    return m_db.execute(QStringLiteral("UPDATE identity_accounts SET email = ?, password_hash = ?, display_name = ?, "
                                       "photo_url = ?, provider_ids = ?, google_subject = ?, disabled = ?, "
                                       "last_sign_in_at = ? WHERE uid = ?"),
                        {a.email, a.passwordHash.isEmpty() ? QVariant() : QVariant(a.passwordHash), a.displayName,
                         a.photoUrl, a.providerIds.join(QLatin1Char(',')), textOrNull(a.googleSubject), a.disabled,
                         a.lastSignInAt, a.uid});
}

PlatformResult<void> AccountStore::remove(const QString &uid)
{
    return m_db.transaction([&]() -> PlatformResult<void> { return removeRows(uid); });
}

PlatformResult<void> AccountStore::removeRows(const QString &uid)
{
    if (auto done = m_db.execute(QStringLiteral("DELETE FROM identity_sessions WHERE uid = ?"), {uid}); !done) {
        return done;
    }
    if (auto done = m_db.execute(QStringLiteral("DELETE FROM identity_reset_requests WHERE uid = ?"), {uid}); !done) {
        return done;
    }
    if (auto done = m_db.execute(QStringLiteral("DELETE FROM identity_password_sets WHERE uid = ?"), {uid}); !done) {
        return done;
    }
    return m_db.execute(QStringLiteral("DELETE FROM identity_accounts WHERE uid = ?"), {uid});
}

PlatformResult<QString> AccountStore::createSession(const QString &uid, qint64 authenticatedAt)
{
    const QString token = randomToken();
    const qint64 now = Clock::instance().nowMicros();
    auto done = m_db.execute(QStringLiteral("INSERT INTO identity_sessions (token_digest, uid, authenticated_at, "
                                            "created_at, last_used_at) VALUES (?, ?, ?, ?, ?)"),
                             {tokenDigest(token), uid, authenticatedAt, now, now});
    if (!done) {
        return std::unexpected(done.error());
    }
    return token;
}

PlatformResult<std::optional<SessionRecord>> AccountStore::findSession(const QString &token)
{
    return findSessionByDigest(tokenDigest(token));
}

PlatformResult<std::optional<SessionRecord>> AccountStore::findSessionByDigest(const QString &digest)
{
    auto rows = m_db.query(QStringLiteral("SELECT uid, authenticated_at, created_at, last_used_at FROM "
                                          "identity_sessions WHERE token_digest = ?"),
                           {digest});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (rows->empty()) {
        return std::optional<SessionRecord>();
    }
    const auto &row = rows->front();
    const SessionRecord session {row.at(0).toString(), row.at(1).toLongLong(), row.at(2).toLongLong(),
                                 row.at(3).toLongLong()};
    const qint64 now = Clock::instance().nowMicros();
    if (now - session.lastUsedAt > EmbeddedIdentityService::kSessionIdleSeconds * kAccountStoreMicros
        || now - session.createdAt > EmbeddedIdentityService::kSessionMaxAgeSeconds * kAccountStoreMicros) {
        if (auto removed = m_db.execute(QStringLiteral("DELETE FROM identity_sessions WHERE token_digest = ?"),
                                        {digest});
            !removed) {
            return std::unexpected(removed.error());
        }
        return std::optional<SessionRecord>();
    }
    return std::optional<SessionRecord>(session);
}

PlatformResult<std::optional<SessionStanding>> AccountStore::sessionStanding(const QString &token)
{
    // One look-up by the session's key, joined with its account and the account's password record.
    auto rows = m_db.query(QStringLiteral("SELECT a.disabled, COALESCE(p.set_at, a.created_at), COALESCE(p.by_user, 0), "
                                          "s.last_used_at, s.created_at FROM identity_sessions s "
                                          "JOIN identity_accounts a ON a.uid = s.uid "
                                          "LEFT JOIN identity_password_sets p ON p.uid = s.uid "
                                          "WHERE s.token_digest = ?"),
                           {tokenDigest(token)});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    SessionStanding standing;
    if (rows->empty()) {
        standing.accepted = false;
        return std::optional(standing);
    }
    const auto &row = rows->front();
    const qint64 now = Clock::instance().nowMicros();
    standing.accepted = row.at(0).toLongLong() == 0
        && now - row.at(3).toLongLong() <= EmbeddedIdentityService::kSessionIdleSeconds * kAccountStoreMicros
        && now - row.at(4).toLongLong() <= EmbeddedIdentityService::kSessionMaxAgeSeconds * kAccountStoreMicros;
    standing.passwordSetAt = row.at(1).toLongLong() / 1000;
    standing.passwordSetByUser = row.at(2).toLongLong() != 0;
    return std::optional(standing);
}

PlatformResult<void> AccountStore::recordPasswordSet(const QString &uid, bool byUser)
{
    return m_db.execute(QStringLiteral("INSERT OR REPLACE INTO identity_password_sets (uid, set_at, by_user) "
                                       "VALUES (?, ?, ?)"),
                        {uid, Clock::instance().nowMicros(), byUser ? 1 : 0});
}

PlatformResult<void> AccountStore::touchSession(const QString &token, qint64 at)
{
    return m_db.execute(QStringLiteral("UPDATE identity_sessions SET last_used_at = ? WHERE token_digest = ?"),
                        {at, tokenDigest(token)});
}

PlatformResult<void> AccountStore::removeSession(const QString &token)
{
    return m_db.execute(QStringLiteral("DELETE FROM identity_sessions WHERE token_digest = ?"), {tokenDigest(token)});
}

PlatformResult<void> AccountStore::removeSessionsOf(const QString &uid, const QString &keepToken)
{
    return m_db.execute(QStringLiteral("DELETE FROM identity_sessions WHERE uid = ? AND token_digest <> ?"),
                        {uid, keepToken.isEmpty() ? QString() : tokenDigest(keepToken)});
}

PlatformResult<SignInGate> AccountStore::openSignInAttempt(const QString &email, const QString &installation,
                                                         qint64 now, const SignInLimits &limits)
{
    SignInGate gate;
    auto done = m_db.transaction([&]() -> PlatformResult<void> {
        auto failures = attemptsSince(email, QStringLiteral("sign-in"), now - limits.windowMicros);
        if (!failures) {
            return std::unexpected(failures.error());
        }
        if (*failures >= limits.maxEmailFailures) {
            return {};
        }
        auto recent = m_db.query(QStringLiteral("SELECT COUNT(*), MAX(at) FROM identity_installation_attempts "
                                                "WHERE installation = ? AND at > ?"),
                                 {installation, now - limits.windowMicros});
        if (!recent) {
            return std::unexpected(recent.error());
        }
        const qint64 count = recent->front().at(0).toLongLong();
        const qint64 lastAt = recent->front().at(1).toLongLong();
        if (count >= limits.installationFreeFailures) {
            // Back-off: 1 s after the first failure past the free ones, doubling, at most the window.
            const qint64 steps = std::min<qint64>(count - limits.installationFreeFailures, 30);
            const qint64 wait = std::min<qint64>((qint64(1) << steps) * kAccountStoreMicros, limits.windowMicros);
            if (now - lastAt < wait) {
                return {};
            }
        }
        if (auto recorded = recordAttempt(email, QStringLiteral("sign-in"), now); !recorded) {
            return recorded;
        }
        if (auto pruned = m_db.execute(
                QStringLiteral("DELETE FROM identity_installation_attempts WHERE at < ?"),
                {now - qint64(24) * 3600 * kAccountStoreMicros});
            !pruned) {
            return pruned;
        }
        if (auto inserted = m_db.execute(
                QStringLiteral("INSERT INTO identity_installation_attempts (installation, at) VALUES (?, ?)"),
                {installation, now});
            !inserted) {
            return inserted;
        }
        auto row = m_db.query(QStringLiteral("SELECT last_insert_rowid()"));
        if (!row) {
            return std::unexpected(row.error());
        }
        gate.allowed = true;
        gate.installationAttempt = row->front().front().toLongLong();
        return {};
    });
    if (!done) {
        return std::unexpected(done.error());
    }
    return gate;
}

PlatformResult<void> AccountStore::closeSucceededSignIn(const QString &email, qint64 installationAttempt)
{
    return m_db.transaction([&]() -> PlatformResult<void> {
        if (auto cleared = clearAttempts(email, QStringLiteral("sign-in")); !cleared) {
            return cleared;
        }
        return m_db.execute(QStringLiteral("DELETE FROM identity_installation_attempts WHERE id = ?"),
                            {installationAttempt});
    });
}

PlatformResult<qint64> AccountStore::attemptsSince(const QString &email, const QString &kind, qint64 since)
{
    auto rows = m_db.query(
        QStringLiteral("SELECT COUNT(*) FROM identity_attempts WHERE email = ? AND kind = ? AND at > ?"),
        {email, kind, since});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return rows->front().front().toLongLong();
}

PlatformResult<void> AccountStore::recordAttempt(const QString &email, const QString &kind, qint64 at)
{
    // Entries older than a day no longer count for any limit.
    if (auto pruned = m_db.execute(QStringLiteral("DELETE FROM identity_attempts WHERE at < ?"),
                                   {at - qint64(24) * 3600 * 1000000});
        !pruned) {
        return pruned;
    }
    return m_db.execute(QStringLiteral("INSERT INTO identity_attempts (email, kind, at) VALUES (?, ?, ?)"),
                        {email, kind, at});
}

PlatformResult<void> AccountStore::clearAttempts(const QString &email, const QString &kind)
{
    return m_db.execute(QStringLiteral("DELETE FROM identity_attempts WHERE email = ? AND kind = ?"), {email, kind});
}

PlatformResult<void> AccountStore::addResetRequest(const QString &email, const QString &uid, qint64 at)
{
    return m_db.execute(
        QStringLiteral("INSERT INTO identity_reset_requests (email, uid, requested_at) VALUES (?, ?, ?)"),
        {email, uid, at});
}

PlatformResult<std::vector<ResetRequestRecord>> AccountStore::openResetRequests()
{
    auto rows = m_db.query(QStringLiteral("SELECT id, email, uid, requested_at FROM identity_reset_requests "
                                          "WHERE handled_at IS NULL ORDER BY id"));
    if (!rows) {
        return std::unexpected(rows.error());
    }
    std::vector<ResetRequestRecord> out;
    for (const auto &row : *rows) {
        out.push_back(ResetRequestRecord {row.at(0).toLongLong(), row.at(1).toString(), row.at(2).toString(),
                                          row.at(3).toLongLong()});
    }
    return out;
}

PlatformResult<void> AccountStore::closeResetRequests(const QString &uid, qint64 at)
{
    return m_db.execute(
        QStringLiteral("UPDATE identity_reset_requests SET handled_at = ? WHERE uid = ? AND handled_at IS NULL"),
        {at, uid});
}

PlatformResult<QByteArray> AccountStore::signingSecret()
{
    const QString name = QStringLiteral("id-token");
    QByteArray fresh(32, Qt::Uninitialized);
    randombytes_buf(fresh.data(), size_t(fresh.size()));
    // The first program to ask creates the secret; every later one reads the same.
    if (auto done = m_db.execute(QStringLiteral("INSERT OR IGNORE INTO identity_signing_keys (name, secret, "
                                                "created_at) VALUES (?, ?, ?)"),
                                 {name, fresh, Clock::instance().nowMicros()});
        !done) {
        return std::unexpected(done.error());
    }
    auto rows = m_db.query(QStringLiteral("SELECT secret FROM identity_signing_keys WHERE name = ?"), {name});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (rows->empty()) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("no token signing key"));
    }
    return rows->front().front().toByteArray();
}

QString normalizedEmail(const QString &email)
{
    return email.trimmed().toLower();
}

bool isValidEmail(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    return pattern.match(email).hasMatch();
}

QString tokenDigest(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString sessionBindingDigest(const QString &token)
{
    return QString::fromLatin1(
        QCryptographicHash::hash("veltra-session-binding\n" + token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString randomToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    if (sodium_init() < 0) {
        qFatal("libsodium could not be initialised");
    }
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return QString::fromLatin1(base64Url(bytes));
}

QString signIdToken(const QByteArray &secret, const QString &uid, const QString &email, qint64 issuedAtSeconds,
                    qint64 expiresAtSeconds, qint64 authTimeSeconds, const QString &sessionDigest)
{
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    QJsonObject claims;
    claims.insert(QStringLiteral("iss"), QString::fromLatin1(EmbeddedIdentityService::kIdTokenIssuer));
    claims.insert(QStringLiteral("sid"), sessionDigest);
    claims.insert(QStringLiteral("sub"), uid);
    claims.insert(QStringLiteral("email"), email);
    claims.insert(QStringLiteral("iat"), issuedAtSeconds);
    claims.insert(QStringLiteral("exp"), expiresAtSeconds);
    claims.insert(QStringLiteral("auth_time"), authTimeSeconds);
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray signingInput = header + '.' + payload;
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(signingInput + '.' + base64Url(signature));
}

PlatformResult<IdTokenClaims> verifyIdToken(const QByteArray &secret, const QString &token, qint64 nowSeconds)
{
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3) {
        return platformError(QStringLiteral("invalid-id-token"), QStringLiteral("malformed id token"));
    }
    const QByteArray expected =
        base64Url(QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret, QCryptographicHash::Sha256));
    if (expected.size() != parts[2].size()
        || sodium_memcmp(expected.constData(), parts[2].constData(), size_t(expected.size())) != 0) {
        return platformError(QStringLiteral("invalid-id-token"), QStringLiteral("bad id token signature"));
    }
    const auto claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    if (claims.value(QStringLiteral("iss")).toString() != QLatin1String(EmbeddedIdentityService::kIdTokenIssuer)) {
        return platformError(QStringLiteral("invalid-id-token"), QStringLiteral("the id token has another issuer"));
    }
    if (qint64(claims.value(QStringLiteral("exp")).toDouble()) <= nowSeconds) {
        return platformError(QStringLiteral("id-token-expired"), QStringLiteral("the id token has expired"));
    }
    const QString uid = claims.value(QStringLiteral("sub")).toString();
    const QString session = claims.value(QStringLiteral("sid")).toString();
    if (uid.isEmpty() || session.isEmpty()) {
        return platformError(QStringLiteral("invalid-id-token"), QStringLiteral("id token without subject or session"));
    }
    return IdTokenClaims {uid, session};
}

} // namespace veltra::platform::detail
