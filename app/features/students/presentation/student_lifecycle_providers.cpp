#include "features/students/presentation/student_lifecycle_providers.h"

#include "core/session/role_names.h"
#include "core/enterprise/audit_logger.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/admissions/presentation/admission_providers.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/data/student_lifecycle_repository.h"
#include "features/students/presentation/student_providers.h"

#include <QDebug>

namespace veltra::students {

std::optional<LifecycleActor> resolveLifecycleActor(const auth::AuthState &state,
                                                    const std::optional<QString> &effectiveSchoolId)
{
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        return std::nullopt;
    }
    return LifecycleActor {auth::userRoleEnumName(user->role), effectiveSchoolId.value_or(QString()), user->uid};
}

const providers::Provider<std::shared_ptr<StudentLifecycleRepository>> studentLifecycleRepositoryProvider {
    "studentLifecycleRepositoryProvider", [](providers::Ref &ref) {
        StudentLifecycleRepository::Collaborators c;
        c.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        c.students = ref.watch(studentRepositoryProvider);
        c.admissions = ref.watch(admissions::admissionRepositoryProvider);
        hybrid::HybridOfflineBootstrap *bootstrap = ref.watch(studentOfflineBootstrapProvider);
        if (bootstrap && bootstrap->isInitialized()) {
            c.localDb = bootstrap->localDb();
        }
        try {
            c.auditLogger = ref.watch(enterprise::auditLoggerProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[StudentLifecycle] no audit logger: ")
                    + QString::fromUtf8(error.what());
        }
        const auto actor = resolveLifecycleActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        c.actor = [actor] { return actor; };
        return std::make_shared<StudentLifecycleRepository>(std::move(c));
    }};

} // namespace veltra::students
