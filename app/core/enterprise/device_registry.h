/*
 * Declares a shared registry, reached through instance(), that hands out the record of this
 * installation. Both operations are coroutines, so a caller has to co_await them before relying on
 * their result.
 */
#pragma once

#include "veltra/foundation/timestamp.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltra::enterprise {

// This installation as the platform services record it ("enterprise.device_registry.v1").
struct DeviceRecord
{
    QString deviceId;
    Timestamp registeredAt;
    QString platform;
    QString appVersion;
    Timestamp lastSeenAt;
    // Starts as false, so a record that nobody filled in claims no biometric support.
    bool biometricCapable = false;
};

class DeviceRegistry
{
public:
    static constexpr const char *kPreferenceKey = "enterprise.device_registry.v1";

    static DeviceRegistry &instance();

    QCoro::Task<DeviceRecord> currentDevice(std::optional<QString> platformLabel = std::nullopt);
    QCoro::Task<> touch();

private:
    DeviceRegistry() = default;
    void store(const DeviceRecord &record);
};

} // namespace veltra::enterprise
