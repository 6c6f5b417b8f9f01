#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltra::database {
class LocalDatabase;
}
namespace veltra::platform {
class Preferences;
}

namespace veltra::sync {

// The stable identifier of this installation, sent with every upload. Kept in the syncMeta row
// "device_identity" and in the preference "hybrid_device_id".
class DeviceIdentity
{
public:
    static constexpr const char *kPreferenceKey = "hybrid_device_id";

    DeviceIdentity(std::shared_ptr<database::LocalDatabase> db,
                   std::shared_ptr<platform::Preferences> preferences);

    QCoro::Task<QString> getDeviceId();
    // The id once read, or none before the first getDeviceId.
    std::optional<QString> cachedId() const { return m_cached; }

private:
    std::shared_ptr<database::LocalDatabase> m_db;
    std::shared_ptr<platform::Preferences> m_preferences;
    std::optional<QString> m_cached;
};

} // namespace veltra::sync
