#include "core/session/temporary_password.h"

#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::auth {

bool TemporaryPassword::hasExpired(const Json &profile, const Timestamp &now, int validDays)
{
    if (!profile.is_object()) {
        return false;
    }
    const auto must = profile.find("mustChangePassword");
    if (must == profile.end() || !must->is_boolean() || !must->get<bool>()) {
        return false;
    }
    const auto issued = profile.find(kIssuedAtField);
    const auto issuedAt = issued != profile.end() ? platform::cloud::asTimestamp(*issued) : std::nullopt;
    if (!issuedAt) {
        return false;
    }
    constexpr qint64 kSecondsPerDay = 24 * 60 * 60;
    return now.seconds() - issuedAt->seconds() >= qint64(std::max(validDays, 0)) * kSecondsPerDay;
}

QString TemporaryPassword::expiredMessage()
{
    return QStringLiteral("Your temporary password has expired. Ask your administrator for a new one.");
}

} // namespace veltra::auth
