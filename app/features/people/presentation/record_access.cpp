/*
 * Works out from the session providers which school the record screens serve and whether the user
 * may file documents, reading through ref.watch so that a caller's provider follows changes of the
 * session.
 */
#include "features/people/presentation/record_access.h"

#include "core/session/auth_providers.h"

#include <QDebug>

namespace veltra::people {

QString recordSchoolId(providers::Ref &ref, RecordSchool which, const char *tag)
{
    try {
        if (which == RecordSchool::effective) {
            // An effective school of only blanks counts as none, so the lookup goes on to the
            // user's own school below.
            if (auto school = ref.watch(auth::effectiveSchoolIdProvider); school && !school->trimmed().isEmpty()) {
                return school->trimmed();
            }
        }
        const auto state = ref.watch(auth::authProvider);
        if (const auth::AppUser *user = state.userOrNull(); user && user->schoolId) {
            return user->schoolId->trimmed();
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QLatin1Char('[') + QLatin1String(tag) + QStringLiteral("] school unreadable: ")
                + QString::fromUtf8(error.what());
    }
    return {};
}

bool recordDocumentUploadAllowed(providers::Ref &ref)
{
    const auto state = ref.watch(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    return user && (user->role == auth::UserRole::superAdmin || user->hasAdminAccess());
}

} // namespace veltra::people
