#pragma once

#include "veltra/foundation/failure.h"
#include "core/session/local_auth_session.h"
#include "core/session/session_signing_key.h"

#include <functional>
#include <memory>
#include <optional>

namespace veltra::platform {
class Preferences;
}

namespace veltra::auth {

// Keeps the stored session and the remember-me flag in the preferences store. The session text is signed
// with the installation's key; a session whose signature is missing or wrong reads as no session. Every
// removal raises the store's generation (kept beside the key), and a record of an older generation reads
// as no session too: a copy of the preferences taken before a sign-out cannot bring the session back.
class LocalAuthSessionStore
{
public:
    using PreferencesSource = std::function<std::shared_ptr<platform::Preferences>()>;

    static constexpr auto kSessionKey = "auth.local_session.v1";
    static constexpr auto kSessionMacKey = "auth.local_session.v1.mac";
    static constexpr auto kRememberMeKey = "remember_me";

    explicit LocalAuthSessionStore(PreferencesSource preferences,
                                   SessionSigningKey key = SessionSigningKey());

    // Writes the session (stamped with the current generation) and its remember-me choice; a failed write
    // is passed on.
    Result<void> save(const LocalAuthSession &session);
    // The stored session whether or not it is valid for restore; nothing when absent, unreadable or not
    // signed by this installation.
    std::optional<LocalAuthSession> load();
    // true, false, or nothing when the flag was never written or cannot be read.
    std::optional<bool> loadRememberMeFlag();
    // Removes the session; the remember-me flag stays.
    void clear();
    // Removes the session and writes false as the remember-me flag.
    void clearAllIncludingRememberMe();

private:
    platform::Preferences *ensurePrefs();

    PreferencesSource m_source;
    SessionSigningKey m_key;
    std::shared_ptr<platform::Preferences> m_prefs;
};

} // namespace veltra::auth
