/*
 * Links the account administration as a chain of watched providers: session state yields an
 * administrator, the administrator a repository, and the repository with the current filter a page
 * of accounts. A new sign-in, school, tenant or filter therefore passes down the chain to the
 * list. Deleting and saving go through two notifiers that use the same repository and, on success,
 * invalidate the list through a callback so that it is fetched again. Both are coroutines that may
 * finish after their notifier is gone, so they work on local copies taken before the first
 * suspension.
 */
#include "features/users/presentation/user_providers.h"

#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QDebug>
#include <QPointer>

namespace veltra::users {

using providers::Ref;
using providers::valueOrThrow;

namespace {

// Reloads the list through a Ref kept from the notifier's build; a Ref whose provider is gone does nothing.
std::function<void()> userProvidersReloader(Ref ref)
{
    // The lambda keeps its own copy of the Ref because it runs long after the builder has
    // returned, when a delete or save completes.
    return [ref] {
        try {
            ref.invalidate(userListProvider);
        } catch (const std::exception &error) {
            // Logging is enough here: the account is already written or deleted, and an exception
            // would keep that result from reaching the caller.
            qDebug().noquote() << QStringLiteral("[Users] list not reloaded: ") + QString::fromUtf8(error.what());
        }
    };
}

} // namespace

const providers::Provider<UserAdministrator> userAdministratorProvider {
    "userAdministratorProvider", [](Ref &ref) {
        UserAdministrator administrator;
        const auth::AuthState state = ref.watch(auth::authProvider);
        if (const auth::AppUser *user = state.userOrNull()) {
            administrator.uid = user->uid;
            administrator.role = auth::UserRoleX::storedText(user->role);
            administrator.tenantId = user->tenantId;
        }
        // The school is stored trimmed and only if something is left: " s1 " gives "s1", while a
        // blank one leaves schoolId as constructed.
        if (auto school = ref.watch(auth::effectiveSchoolIdProvider); school && !school->trimmed().isEmpty()) {
            administrator.schoolId = school->trimmed();
        }
        const auth::TenantSession session = ref.watch(auth::tenantContextProvider);
        // Comes after the account's own tenant is copied, so the session's wins: account "t1" with
        // session "t2" gives "t2", while an unset or empty session tenant keeps "t1".
        if (session.tenantId && !session.tenantId->isEmpty()) {
            administrator.tenantId = session.tenantId;
        }
        return administrator;
    }};

const providers::Provider<std::shared_ptr<UserRepository>> userRepositoryProvider
    = providers::Provider<std::shared_ptr<UserRepository>>::autoDispose(
        "userRepositoryProvider", [](Ref &ref) -> std::shared_ptr<UserRepository> {
            return std::make_shared<UserRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                        ref.watch(saas::firebaseAuthInstanceProvider),
                                                        ref.watch(userAdministratorProvider));
        });

const providers::StateNotifierProvider<UserFilters, UserQueryParams> userFiltersProvider
    = providers::StateNotifierProvider<UserFilters, UserQueryParams>::autoDispose(
        "userFiltersProvider", [](Ref &) { return std::make_unique<UserFilters>(); });

const providers::FutureProvider<std::vector<ManagedUser>> userListProvider
    = providers::FutureProvider<std::vector<ManagedUser>>::autoDispose(
        "userListProvider", [](Ref ref) -> QCoro::Task<std::vector<ManagedUser>> {
            // Both dependencies are watched before the first suspension, and the locals keep the
            // filter and the repository alive while the request runs.
            const UserQueryParams filter = ref.watch(userFiltersProvider);
            const auto repository = ref.watch(userRepositoryProvider);
            co_return valueOrThrow(co_await repository->getUsers(filter));
        });

UserActionNotifier::UserActionNotifier(std::shared_ptr<UserRepository> repository, std::function<void()> reloadList)
    : StateNotifier(false)
    , m_repository(std::move(repository))
    , m_reloadList(std::move(reloadList))
{
}

QCoro::Task<Result<void>> UserActionNotifier::deleteUser(QString id)
{
    // The shared pointer keeps the repository alive through the request even if the notifier is
    // destroyed meanwhile; no member may be touched after the co_await.
    const auto repository = m_repository;
    const auto reload = m_reloadList;
    auto result = co_await repository->deleteUser(id);
    if (result && reload) {
        reload();
    }
    co_return result;
}

const providers::StateNotifierProvider<UserActionNotifier, bool> userActionProvider
    = providers::StateNotifierProvider<UserActionNotifier, bool>::autoDispose(
        "userActionProvider", [](Ref &ref) {
            return std::make_unique<UserActionNotifier>(ref.watch(userRepositoryProvider),
                                                        userProvidersReloader(ref));
        });

UserFormNotifier::UserFormNotifier(std::shared_ptr<UserRepository> repository, std::function<void()> reloadList)
    : StateNotifier(false)
    , m_repository(std::move(repository))
    , m_reloadList(std::move(reloadList))
{
}

QCoro::Task<Result<CreatedUser>> UserFormNotifier::saveUser(ManagedUser user, bool isNew, std::optional<ManagedUser> opened)
{
    // Turns null when the notifier is destroyed, which tells the code after the request whether
    // the saving flag can still be cleared.
    QPointer<UserFormNotifier> self(this);
    const auto repository = m_repository;
    const auto reload = m_reloadList;
    setState(true);
    Result<CreatedUser> saved = fail(UnknownFailure(QString()));
    if (isNew) {
        saved = co_await repository->createUser(std::move(user));
    } else {
        auto updated = co_await repository->updateUserFrom(std::move(opened), std::move(user));
        if (updated) {
            // An update answers just the account, so it is wrapped to fit the return type it
            // shares with creation.
            saved = CreatedUser {*updated, QString()};
        } else {
            saved = fail(updated.error());
        }
    }
    if (self) {
        self->setState(false);
    }
    if (saved && reload) {
        reload();
    }
    co_return saved;
}

const providers::StateNotifierProvider<UserFormNotifier, bool> userFormProvider
    = providers::StateNotifierProvider<UserFormNotifier, bool>::autoDispose(
        "userFormProvider", [](Ref &ref) {
            return std::make_unique<UserFormNotifier>(ref.watch(userRepositoryProvider), userProvidersReloader(ref));
        });

} // namespace veltra::users
