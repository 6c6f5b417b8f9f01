#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_notifier_provider.h"
#include "features/users/data/user_repository_impl.h"
#include "features/users/domain/user_repository.h"

#include <functional>
#include <memory>
#include <vector>

namespace veltra::users {

// The signed-in administrator and the school in scope (the effective school).
extern const providers::Provider<UserAdministrator> userAdministratorProvider;
// The accounts of that school on the default cloud app (discarded when nothing listens any more).
extern const providers::Provider<std::shared_ptr<UserRepository>> userRepositoryProvider;

class UserFilters : public providers::StateNotifier<UserQueryParams>
{
public:
    UserFilters()
        : StateNotifier(UserQueryParams {})
    {
    }
    void setFilter(UserQueryParams filter) { setState(std::move(filter)); }
};
// The filter and page of the list; screens replace it whole.
extern const providers::StateNotifierProvider<UserFilters, UserQueryParams> userFiltersProvider;
// The page of the current filter; a failure is the error.
extern const providers::FutureProvider<std::vector<ManagedUser>> userListProvider;

// Deleting from the list: on success the list reloads.
class UserActionNotifier : public providers::StateNotifier<bool>
{
public:
    UserActionNotifier(std::shared_ptr<UserRepository> repository, std::function<void()> reloadList);
    QCoro::Task<Result<void>> deleteUser(QString id);

private:
    std::shared_ptr<UserRepository> m_repository;
    std::function<void()> m_reloadList;
};
extern const providers::StateNotifierProvider<UserActionNotifier, bool> userActionProvider;

// Saving the form; the state is the saving flag. A new account answers its one-time password; an existing one
// is written from the copy the form opened (`opened`).
class UserFormNotifier : public providers::StateNotifier<bool>
{
public:
    UserFormNotifier(std::shared_ptr<UserRepository> repository, std::function<void()> reloadList);
    QCoro::Task<Result<CreatedUser>> saveUser(ManagedUser user, bool isNew, std::optional<ManagedUser> opened = std::nullopt);

private:
    std::shared_ptr<UserRepository> m_repository;
    std::function<void()> m_reloadList;
};
extern const providers::StateNotifierProvider<UserFormNotifier, bool> userFormProvider;

} // namespace veltra::users
