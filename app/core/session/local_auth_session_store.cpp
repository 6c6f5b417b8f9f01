#include "core/session/local_auth_session_store.h"

#include "veltra/platform/preferences.h"

#include <nlohmann/json.hpp>

#include <QDebug>

namespace veltra::auth {

namespace {

void sessionLog(const QString &line)
{
    qDebug().noquote() << line;
}

} // namespace

LocalAuthSessionStore::LocalAuthSessionStore(PreferencesSource preferences, SessionSigningKey key)
    : m_source(std::move(preferences))
    , m_key(std::move(key))
{
}

platform::Preferences *LocalAuthSessionStore::ensurePrefs()
{
    if (!m_prefs && m_source) {
        m_prefs = m_source();
    }
    if (m_prefs) {
        m_prefs->reload();
    }
    return m_prefs.get();
}

Result<void> LocalAuthSessionStore::save(const LocalAuthSession &session)
{
    platform::Preferences *prefs = ensurePrefs();
    if (!prefs) {
        return fail(GenericFailure(QStringLiteral("preferences store unavailable")));
    }
    const auto key = m_key.loadOrCreate();
    if (!key) {
        return fail(key.error());
    }
    LocalAuthSession stamped = session;
    stamped.generation = m_key.generation();
    const QString text = QString::fromStdString(stamped.toJson().dump());
    const QString mac = SessionSigningKey::sign(*key, text.toUtf8());
    // The signature goes first: a session text never sits next to a signature of an older text that a
    // failed write could leave behind and that could then pass.
    if (!prefs->setString(QString::fromLatin1(kSessionMacKey), mac)) {
        return fail(GenericFailure(QStringLiteral("could not write the stored session")));
    }
    if (!prefs->setString(QString::fromLatin1(kSessionKey), text)) {
        return fail(GenericFailure(QStringLiteral("could not write the stored session")));
    }
    if (!prefs->setBool(QString::fromLatin1(kRememberMeKey), session.rememberMe)) {
        return fail(GenericFailure(QStringLiteral("could not write the remember-me flag")));
    }
    prefs->reload();
    const auto readText = prefs->getString(QString::fromLatin1(kSessionKey));
    const auto readFlag = prefs->getBool(QString::fromLatin1(kRememberMeKey));
    if (!readText || readText->isEmpty() || readFlag != session.rememberMe) {
        sessionLog(QStringLiteral("[WIN_SESSION] WARNING save read-back mismatch uid=") + session.uid);
    } else {
        sessionLog(QStringLiteral("[WIN_SESSION] saved uid=") + session.uid + QStringLiteral(" rememberMe=")
                   + (session.rememberMe ? QStringLiteral("true") : QStringLiteral("false")));
    }
    return {};
}

std::optional<LocalAuthSession> LocalAuthSessionStore::load()
{
    platform::Preferences *prefs = ensurePrefs();
    if (!prefs) {
        return std::nullopt;
    }
    const auto text = prefs->getString(QString::fromLatin1(kSessionKey));
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    const auto mac = prefs->getString(QString::fromLatin1(kSessionMacKey));
    const auto key = m_key.load();
    if (!mac || !key || !SessionSigningKey::verify(*key, text->toUtf8(), *mac)) {
        sessionLog(QStringLiteral("[WIN_SESSION] stored session rejected: signature missing or invalid"));
        return std::nullopt;
    }
    const Json json = Json::parse(text->toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    auto session = LocalAuthSession::fromJson(json);
    if (!session || session->uid.isEmpty()) {
        return std::nullopt;
    }
    if (session->generation != m_key.generation()) {
        sessionLog(QStringLiteral("[WIN_SESSION] stored session rejected: written before a sign-out"));
        return std::nullopt;
    }
    return *session;
}

std::optional<bool> LocalAuthSessionStore::loadRememberMeFlag()
{
    platform::Preferences *prefs = ensurePrefs();
    if (!prefs) {
        return std::nullopt;
    }
    return prefs->getBool(QString::fromLatin1(kRememberMeKey));
}

void LocalAuthSessionStore::clear()
{
    if (!m_key.bumpGeneration()) {
        sessionLog(QStringLiteral("[WIN_SESSION] WARNING session generation not raised"));
    }
    if (platform::Preferences *prefs = ensurePrefs()) {
        prefs->remove(QString::fromLatin1(kSessionKey));
        prefs->remove(QString::fromLatin1(kSessionMacKey));
    }
}

void LocalAuthSessionStore::clearAllIncludingRememberMe()
{
    if (!m_key.bumpGeneration()) {
        sessionLog(QStringLiteral("[WIN_SESSION] WARNING session generation not raised"));
    }
    if (platform::Preferences *prefs = ensurePrefs()) {
        prefs->remove(QString::fromLatin1(kSessionKey));
        prefs->remove(QString::fromLatin1(kSessionMacKey));
        prefs->setBool(QString::fromLatin1(kRememberMeKey), false);
    }
}

} // namespace veltra::auth
