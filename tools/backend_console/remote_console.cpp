#include "remote_console.h"

#include "veltra/platform/document_store.h"
#include "veltra/platform/remote_backend.h"
#include "veltra/platform/remote_document_store.h"
#include "veltra/platform/remote_identity.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace veltra::tools {

using platform::IdentityAccount;
using platform::PlatformResult;

namespace {

QString remoteConsoleText(const Json &data, const char *key)
{
    const auto it = data.is_object() ? data.find(key) : data.end();
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

bool runsRemotely(const QString &command)
{
    // The tenancy administration the operator does from any machine. The rest reads or writes what only
    // the server machine holds: its accounts database (the operator's own account, account listings,
    // passwords set by hand, reset requests) or bulk rewrites meant to run while nobody posts.
    static const QStringList remote = {QStringLiteral("create-school"), QStringLiteral("directory-add"),
                                       QStringLiteral("disable"), QStringLiteral("enable"), QStringLiteral("dump")};
    return remote.contains(command);
}

RemoteConsole::~RemoteConsole()
{
    if (m_identity && m_identity->currentUser()) {
        (void)QCoro::waitFor(m_identity->signOut());
    }
}

PlatformResult<std::unique_ptr<RemoteConsole>> RemoteConsole::signIn(const QUrl &server, const QString &email,
                                                                     const QString &password)
{
    platform::RemoteBackendSettings settings;
    settings.url = server;
    settings.caCertificateFile = qEnvironmentVariable("VELTRA_BACKEND_CA").trimmed();
    settings.pinnedSha256 = platform::RemoteBackendSettings::pinFromText(qEnvironmentVariable("VELTRA_BACKEND_PIN"));
    settings.installationId = QStringLiteral("backend_console");
    std::unique_ptr<RemoteConsole> console(new RemoteConsole);
    console->m_backend = std::make_shared<platform::RemoteBackend>(settings);
    console->m_identity = std::make_shared<platform::RemoteIdentityService>(console->m_backend, QString(), false);
    std::weak_ptr<platform::RemoteIdentityService> weak = console->m_identity;
    console->m_backend->setTokenSource([weak](bool forceRefresh) -> QCoro::Task<std::optional<QString>> {
        auto identity = weak.lock();
        if (!identity || !identity->currentUser()) {
            co_return std::nullopt;
        }
        auto token = co_await identity->getIdToken(forceRefresh);
        co_return token ? std::optional(*token) : std::nullopt;
    });
    console->m_documents = std::make_shared<platform::RemoteDocumentStore>(console->m_backend);

    auto user = QCoro::waitFor(console->m_identity->signInWithEmailAndPassword(email, password));
    if (!user) {
        return std::unexpected(user.error());
    }
    // The server decides every call by the caller's profile; refusing here names the cause at once.
    auto profile = QCoro::waitFor(console->m_documents->get(QStringLiteral("users/") + user->uid));
    if (!profile) {
        return std::unexpected(profile.error());
    }
    if (!profile->exists || remoteConsoleText(profile->data, "role") != QLatin1String("superadmin")) {
        return platform::platformError(QStringLiteral("permission-denied"),
                                       QStringLiteral("%1 is not the operator's super administrator account").arg(email));
    }
    return console;
}

PlatformResult<IdentityAccount> RemoteConsole::createAccount(const QString &email, const QString &password,
                                                             const QString &displayName)
{
    // A session of its own makes the account, so that the operator stays signed in.
    auto maker = m_identity->secondaryInstance(QStringLiteral("backend_console"));
    auto created = QCoro::waitFor(maker->createUserWithEmailAndPassword(email, password));
    if (!created) {
        return std::unexpected(created.error());
    }
    (void)QCoro::waitFor(maker->signOut());
    IdentityAccount account;
    account.user = *created;
    if (account.user.displayName.isEmpty()) {
        account.user.displayName = displayName;
    }
    account.hasPassword = true;
    return account;
}

PlatformResult<IdentityAccount> RemoteConsole::accountByEmail(const QString &email)
{
    // The account whose identity proved the address, as the server's accounts say: never a profile's "email",
    // which school administrators write.
    const QString address = email.trimmed().toLower();
    const auto found = QCoro::waitFor(m_identity->provedAccount(address));
    if (!found) {
        return std::unexpected(found.error());
    }
    if (!*found) {
        return platform::platformError(QStringLiteral("user-not-found"), QStringLiteral("No account has proved that e-mail"));
    }
    IdentityAccount account;
    account.user.uid = **found;
    account.user.email = address;
    return account;
}

PlatformResult<void> RemoteConsole::setDisabled(const QString &uid, bool disabled)
{
    return QCoro::waitFor(m_identity->setAccountDisabled(uid, disabled));
}

PlatformResult<void> RemoteConsole::deleteAccount(const QString &uid)
{
    return QCoro::waitFor(m_identity->deleteAccount(uid));
}

} // namespace veltra::tools
