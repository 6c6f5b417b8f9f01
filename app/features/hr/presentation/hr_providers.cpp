#include "features/hr/presentation/hr_providers.h"

#include "core/enterprise/audit_logger.h"
#include "core/enterprise/audit_logger_providers.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/hr/data/hr_local_cache.h"
#include "features/hr/data/hr_repository_impl.h"
#include "features/hr/presentation/payroll_providers.h"
#include "features/saas/data/cloud_instance_providers.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/file_storage.h"

#include <QDebug>

namespace veltra::hr {

namespace {

QString hrRoleValueName(auth::UserRole role)
{
    static const char *const kNames[] = {"superAdmin",       "schoolAdmin",      "campusAdmin", "principal",
                                         "vicePrincipal",    "teacher",          "classTeacher", "accountant",
                                         "librarian",        "receptionist",     "transportManager",
                                         "inventoryManager", "hrManager",        "parent",      "student"};
    const auto index = size_t(role);
    return index < std::size(kNames) ? QString::fromLatin1(kNames[index]) : QString();
}

} // namespace

std::optional<HrActorContext> resolveHrActor(const auth::AuthState &state, const std::optional<QString> &effectiveSchoolId)
{
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        return std::nullopt;
    }
    HrActorContext actor;
    actor.uid = user->uid;
    actor.role = hrRoleValueName(user->role);
    actor.schoolId = effectiveSchoolId.value_or(user->schoolId.value_or(QString())).trimmed();
    if (user->role == auth::UserRole::superAdmin) {
        for (const auth::AppPermission permission : auth::AppPermissionX::values()) {
            actor.permissions.insert(permission);
        }
    } else {
        actor.permissions = user->permissions();
    }
    return actor;
}

const providers::Provider<std::shared_ptr<platform::FileStorage>> hrFileStorageProvider {
    "hrFileStorageProvider", [](providers::Ref &ref) -> std::shared_ptr<platform::FileStorage> {
        return std::make_shared<platform::AuthorizedFileStorage>(std::make_shared<platform::EmbeddedFileStorage>(),
                                                                 ref.watch(saas::cloudAccessControlProvider));
    }};

const providers::Provider<std::shared_ptr<HrRepository>> hrRepositoryProvider {
    "hrRepositoryProvider", [](providers::Ref &ref) -> std::shared_ptr<HrRepository> {
        HrRepositoryCollaborators c;
        c.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        c.storage = ref.watch(hrFileStorageProvider);
        try {
            c.auditLogger = ref.watch(enterprise::auditLoggerProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[HrRepository] no audit logger: ") + QString::fromUtf8(error.what());
        }
        const auto actor = resolveHrActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        c.actor = [actor] { return actor; };
        c.cache = sharedHrLocalCache();
        return std::make_shared<HrRepositoryImpl>(std::move(c));
    }};

} // namespace veltra::hr
