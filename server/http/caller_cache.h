#pragma once

#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace veltra::server {

// What the server keeps of its callers between requests, shared by every thread that answers: the uid an
// id token was verified for, and the caller's "users" document. Each entry lives a short while at most
// (a token never past its own expiry) and is dropped at once when the caller changes: forget(uid) is called
// whenever the server commits to "users/<uid>" or changes the account (disable, delete, sign-out, password),
// and when another server process announces such a change (PgDocumentStore::announceCallerChanged).
class CallerCache
{
public:
    explicit CallerCache(std::chrono::milliseconds lifetime = std::chrono::seconds(2));

    struct Verified
    {
        QString uid;
        QString email;
        // The account has verified that e-mail.
        bool emailVerified = false;
        // The token's session as the account store saw it (when and by whom the password was set).
        std::optional<platform::SessionStanding> standing;
    };

    // Every forget advances the generation; a value read from the database is kept only when no forget
    // came between the read and remember (so a change never loses to a slower, older read).
    quint64 generation() const;

    // The caller of a token verified a moment ago, while it is still good (its expiry counted in
    // `nowSeconds`).
    std::optional<Verified> token(const QByteArray &token, qint64 nowSeconds);
    void rememberToken(const QByteArray &token, Verified caller, qint64 expiresAtSeconds, quint64 generation);

    std::optional<platform::DocumentSnapshot> profile(const QString &uid);
    void rememberProfile(const QString &uid, platform::DocumentSnapshot snapshot, quint64 generation);

    // Drops what is kept of that caller; "*" drops everything.
    void forget(const QString &uid);

    // The store the access rules read callers' profiles through: "users/<uid>" from this cache (read
    // through on a miss), everything else from `documents`. Its listeners deliver nothing: a request's
    // access control lives no longer than the request.
    static std::shared_ptr<platform::DocumentStore> profileStore(std::shared_ptr<CallerCache> cache,
                                                                 std::shared_ptr<platform::DocumentStore> documents);

private:
    using Clock = std::chrono::steady_clock;
    struct TokenEntry
    {
        Verified caller;
        qint64 expiresAtSeconds = 0;
        Clock::time_point until;
    };
    struct ProfileEntry
    {
        platform::DocumentSnapshot snapshot;
        Clock::time_point until;
    };

    const std::chrono::milliseconds m_lifetime;
    mutable std::mutex m_mutex;
    quint64 m_generation = 0;
    std::unordered_map<QByteArray, TokenEntry> m_tokens;
    std::unordered_map<QString, ProfileEntry> m_profiles;
};

} // namespace veltra::server
