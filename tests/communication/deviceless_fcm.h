#pragma once

#include "core/services/communication/fcm_service.h"

#include <optional>

namespace veltra::test {

// A push service on a machine without a device token: the token and subscription calls do nothing; a double
// derived from it gives the sends.
class DevicelessFcm : public communication::FcmService
{
public:
    std::optional<QString> currentDeviceToken() const override { return std::nullopt; }
    QCoro::Task<void> saveTokenToDatabase(QString, std::optional<QString>, std::optional<QString>,
                                          std::optional<QString>) override
    {
        co_return;
    }
    QCoro::Task<void> subscribeForUser(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> unsubscribeForUser(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> clearCurrentDeviceToken() override { co_return; }
};

} // namespace veltra::test
