#pragma once

#include "features/saas/domain/tenant_rules.h"
#include "features/users/domain/user_repository.h"

#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
class IdentityService;
struct PlatformError;
} // namespace veltra::platform

namespace veltra::users {

// Who administers the accounts, and of which school.
struct UserAdministrator
{
    QString uid;
    // The stored role text of the signed-in user ("superadmin", "schooladmin", ...).
    QString role;
    // The school in scope (the previewed one during an operator's preview); none for an operator without
    // a preview, who then sees every account.
    std::optional<QString> schoolId;
    std::optional<QString> tenantId;

    bool isOperator() const;
    bool operator==(const UserAdministrator &) const = default;
};

// The "users" documents of the school in scope, on the checked document store of the signed-in
// administrator, and their sign-in accounts: new accounts are made by the back end for the administrator's
// school (IdentityService::createSchoolAccount, the administrator stays signed in) with a one-time password;
// disabling goes through the back end's check of the administrator.
class UserRepositoryImpl : public UserRepository
{
public:
    UserRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents,
                       std::shared_ptr<platform::IdentityService> identity, UserAdministrator administrator,
                       saas::TenantCredentialFactory credentials = {});

    QCoro::Task<Result<std::vector<ManagedUser>>> getUsers(UserQueryParams filter) override;
    QCoro::Task<Result<ManagedUser>> getUserById(QString id) override;
    QCoro::Task<Result<CreatedUser>> createUser(ManagedUser user) override;
    QCoro::Task<Result<ManagedUser>> updateUserFrom(std::optional<ManagedUser> opened, ManagedUser edited) override;
    QCoro::Task<Result<void>> deleteUser(QString id) override;

    const UserAdministrator &administrator() const { return m_administrator; }

private:
    // The stored account of the school in scope that this administrator may change.
    QCoro::Task<Result<ManagedUser>> manageableAccount(QString id);

    std::shared_ptr<platform::DocumentStore> m_documents;
    std::shared_ptr<platform::IdentityService> m_identity;
    UserAdministrator m_administrator;
    saas::TenantCredentialFactory m_credentials;
};

} // namespace veltra::users
