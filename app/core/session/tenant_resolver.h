#pragma once

#include <QString>

#include <optional>

namespace veltra::saas {

struct TenantResolver
{
    // The previewed school while a preview with a non-blank school is open, else the user's own school,
    // both trimmed; nothing when neither is set.
    static std::optional<QString> resolveSchoolId(const std::optional<QString> &userSchoolId,
                                                  bool previewActive,
                                                  const std::optional<QString> &previewSchoolId);
};

} // namespace veltra::saas
