#include "core/session/tenant_resolver.h"

namespace veltra::saas {

std::optional<QString> TenantResolver::resolveSchoolId(const std::optional<QString> &userSchoolId,
                                                       bool previewActive,
                                                       const std::optional<QString> &previewSchoolId)
{
    if (previewActive && previewSchoolId) {
        const QString preview = previewSchoolId->trimmed();
        if (!preview.isEmpty()) {
            return preview;
        }
    }
    if (userSchoolId) {
        const QString own = userSchoolId->trimmed();
        if (!own.isEmpty()) {
            return own;
        }
    }
    return std::nullopt;
}

} // namespace veltra::saas
