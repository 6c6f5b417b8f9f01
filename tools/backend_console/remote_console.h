#pragma once

#include "veltra/platform/identity_admin.h"
#include "veltra/platform/platform_error.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace veltra::platform {
class DocumentStore;
class RemoteBackend;
class RemoteIdentityService;
} // namespace veltra::platform

namespace veltra::tools {

// The console's operator signed in to a shared back-end server. Every read and write goes through the
// server as that account, under the server's access rules; accounts are made through a secondary session
// of the server's identity service (the operator stays signed in) and ended or disabled as the operator.
// Nothing is kept on disk: the session lives in memory and is signed out when this ends.
class RemoteConsole
{
public:
    ~RemoteConsole();

    // Signs the operator in and checks that the account is the operator's (a super administrator):
    // "permission-denied" otherwise. TLS follows VELTRA_BACKEND_CA and VELTRA_BACKEND_PIN.
    static platform::PlatformResult<std::unique_ptr<RemoteConsole>> signIn(const QUrl &server, const QString &email,
                                                                          const QString &password);

    const std::shared_ptr<platform::DocumentStore> &documents() const { return m_documents; }

    // The account operations the console's commands need, as the server allows them to the operator.
    platform::PlatformResult<platform::IdentityAccount> createAccount(const QString &email, const QString &password,
                                                                      const QString &displayName);
    // Found by the e-mail on the account's "users" profile (the server's accounts are not listed).
    platform::PlatformResult<platform::IdentityAccount> accountByEmail(const QString &email);
    platform::PlatformResult<void> setDisabled(const QString &uid, bool disabled);
    platform::PlatformResult<void> deleteAccount(const QString &uid);

private:
    RemoteConsole() = default;

    std::shared_ptr<platform::RemoteBackend> m_backend;
    std::shared_ptr<platform::RemoteIdentityService> m_identity;
    std::shared_ptr<platform::DocumentStore> m_documents;
};

// The commands that run through a server, and whether a given one does.
bool runsRemotely(const QString &command);

} // namespace veltra::tools
