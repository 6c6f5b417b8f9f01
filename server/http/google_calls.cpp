/*
 * Answers the two Google identity calls, sign-in and its undo, by running a short-lived identity
 * service over the server's shared accounts. The service keeps its session in a file, and that
 * file is also the channel here: sign-in reads the session token and the effect back from it,
 * while undo writes them into it before the service is built. Undo first opens the session with a
 * probe and compares the desktop's claim with the account, passing on only an effect that the
 * account bears out.
 */
#include "http/google_calls.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/private_files.h"
#include "veltra/platform/document_wire.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/google_sign_in.h"
#include "veltra/platform/identity_admin.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace veltra::server {

using namespace veltra::platform;

namespace {

// An account made by Google sign-in longer ago than this is not "just created" any more.
constexpr qint64 kUndoWindowMicros = qint64(10) * 60 * 1000000;

Reply googleFailure(const PlatformError &error)
{
    return Reply {statusOf(error.code), wire::errorToJson(error), {}, {}};
}

// A body that is not an object, a missing key and a value that is not a string all give an empty
// string, so callers need only one test for absence.
QString googleText(const Json &body, const char *key)
{
    const auto it = body.is_object() ? body.find(key) : body.end();
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

Json googleUserJson(const IdentityUser &user)
{
    Json providers = Json::array();
    for (const auto &p : user.providerIds) {
        providers.push_back(p.toStdString());
    }
    return {{"uid", user.uid.toStdString()},
            {"email", user.email.toStdString()},
            {"displayName", user.displayName.toStdString()},
            {"photoUrl", user.photoUrl.toStdString()},
            {"providerIds", providers},
            {"disabled", user.disabled}};
}

// A file that is missing or does not parse gives an empty object, so the callers' defaults apply.
QJsonObject readSessionFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Opening for writing empties an earlier file, so the second write of an undo replaces the first.
// The file is made private while still empty, before the session token goes in.
bool writeSessionFile(const QString &path, const QJsonObject &saved)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    privatefiles::makePrivate(path);
    return file.write(QJsonDocument(saved).toJson(QJsonDocument::Compact)) > 0;
}

} // namespace

// The match is exact. googleCall then tests only for the ending "/google", and takes every other
// path as the undo, so a path added here needs its own branch there.
bool isGoogleCall(const QString &path)
{
    return path == QLatin1String("/v1/identity/google") || path == QLatin1String("/v1/identity/undoGoogle");
}

// The arguments are taken by value because the coroutine may be suspended after its caller's own
// variables are gone.
QCoro::Task<Reply> googleCall(ServerResources resources, BackendServerOptions options, QString path, Json body,
                              QString installation)
{
    // An identity instance of its own over the server's accounts, its session kept in a private working file
    // for the call's length only (as the other identity calls do).
    const QString sessionFile = QDir(options.dataFolder)
                                    .filePath(QStringLiteral("work/session-%1.json")
                                                  .arg(QUuid::createUuid().toString(QUuid::Id128)));
    // Runs on every way out, failures included. It is declared before the identity services, so
    // they are destroyed first and the file goes last. The random name keeps simultaneous calls
    // apart.
    const auto cleanup = qScopeGuard([sessionFile] { QFile::remove(sessionFile); });
    EmbeddedIdentityOptions identityOptions;
    identityOptions.accounts = resources.accounts;
    identityOptions.sessionFile = sessionFile;
    identityOptions.installationId = installation.isEmpty() ? QStringLiteral("server") : installation;

    if (path.endsWith(QLatin1String("/google"))) {
        const GoogleSignInSettings settings = GoogleSignInSettings::fromEnvironment();
        if (settings.clientId.trimmed().isEmpty()) {
            co_return googleFailure(PlatformError {QStringLiteral("operation-not-allowed"),
                                                   QStringLiteral("Google sign-in is not enabled on this server.")});
        }
        // The credential is verified before an identity service exists, so a refused token leaves
        // the accounts untouched.
        auto credential = co_await GoogleSignIn::verifyIdToken(settings, googleText(body, "idToken"),
                                                               googleText(body, "nonce"));
        if (!credential) {
            co_return googleFailure(credential.error());
        }
        auto identity = std::make_shared<EmbeddedIdentityService>(identityOptions);
        auto user = identity->signInWithGoogleCredential(*credential);
        if (!user) {
            co_return googleFailure(user.error());
        }
        auto token = co_await identity->getIdToken(false);
        if (!token) {
            co_return googleFailure(token.error());
        }
        // Neither the sign-in nor the token call returns the session token or the effect; they are
        // taken from the file the service saved, which must happen before the guard removes it.
        // Without a saved effect the answer says "none".
        const QJsonObject saved = readSessionFile(sessionFile);
        Json answer = Json::object();
        answer["user"] = googleUserJson(*user);
        answer["sessionToken"] = saved.value(QStringLiteral("sessionToken")).toString().toStdString();
        answer["idToken"] = token->toStdString();
        answer["googleEffect"] = saved.value(QStringLiteral("googleEffect")).toString(QStringLiteral("none")).toStdString();
        co_return Reply {200, answer, {}, {}};
    }

    // The undo: what the desktop says its sign-in did is honoured only as far as the account shows it.
    const QString sessionToken = googleText(body, "sessionToken");
    if (sessionToken.isEmpty()) {
        co_return googleFailure(PlatformError {QStringLiteral("user-token-expired"), QStringLiteral("The session has ended")});
    }
    QString effect;
    {
        // The block ends the probe before the file is rewritten for the real undo. This first
        // write holds the session token alone, so the claimed effect plays no part in finding the
        // current user.
        EmbeddedIdentityOptions probeOptions = identityOptions;
        if (!writeSessionFile(sessionFile, QJsonObject {{QStringLiteral("sessionToken"), sessionToken}})) {
            co_return googleFailure(PlatformError {QStringLiteral("unavailable"), QStringLiteral("The server cannot keep the session")});
        }
        EmbeddedIdentityService probe(probeOptions);
        const auto current = probe.currentUser();
        if (!current) {
            co_return googleFailure(PlatformError {QStringLiteral("user-token-expired"), QStringLiteral("The session has ended")});
        }
        const QString claimed = googleText(body, "googleEffect");
        // The lookup goes by e-mail, so the uid is compared below to be sure that the account
        // found is the one the session belongs to.
        auto account = resources.admin->accountByEmail(current->email);
        const bool googleOnly = current->providerIds == QStringList {QString::fromLatin1(kGoogleProviderId)};
        const bool withPassword = current->providerIds.contains(QString::fromLatin1(kPasswordProviderId));
        // "created" needs Google as the sole provider and an age under 600000000 microseconds: an
        // account made 9 minutes ago qualifies, one made exactly 10 minutes ago does not. One that
        // has gained a password since fails googleOnly, whatever its age.
        if (claimed == QLatin1String("created") && googleOnly && account && account->user.uid == current->uid
            && account->createdAtMicros > Clock::instance().nowMicros() - kUndoWindowMicros) {
            effect = QStringLiteral("created");
        } else if (claimed == QLatin1String("linked") && withPassword
                   && current->providerIds.contains(QString::fromLatin1(kGoogleProviderId))) {
            effect = QStringLiteral("linked");
        } else if (claimed == QLatin1String("claimed") && googleOnly && account && account->user.uid == current->uid) {
            // An account the sign-in claimed (it never proved its address): the link and the verified mark go.
            effect = QStringLiteral("claimed");
        }
    }
    // A claim the account does not bear out is left out rather than refused: the undo still runs,
    // with only the session token in the file.
    QJsonObject saved {{QStringLiteral("sessionToken"), sessionToken}};
    if (!effect.isEmpty()) {
        saved.insert(QStringLiteral("googleEffect"), effect);
    }
    if (!writeSessionFile(sessionFile, saved)) {
        co_return googleFailure(PlatformError {QStringLiteral("unavailable"), QStringLiteral("The server cannot keep the session")});
    }
    // Must be built after the write above, since the file is how the session and the effect reach
    // it.
    auto identity = std::make_shared<EmbeddedIdentityService>(identityOptions);
    // Only a JSON true asks for the deletion; a missing key, 1 or "true" in quotes counts as no.
    // The body is known to be an object here, as a session token was found in it.
    const auto it = body.find("deleteCreatedAccount");
    const bool deleteCreated = it != body.end() && it->is_boolean() && it->get<bool>();
    auto undone = co_await identity->undoGoogleSignIn(deleteCreated);
    co_return undone ? Reply {200, Json::object(), {}, {}} : googleFailure(undone.error());
}

} // namespace veltra::server
