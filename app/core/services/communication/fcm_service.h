#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltra::communication {

// The push-message service as sign-in, sign-out and the root widget use it: this device's token and its
// topic subscriptions for the signed-in user. Each operation completes normally and logs its own failures.
class FcmService
{
public:
    virtual ~FcmService() = default;

    // This device's push token, once one was obtained.
    virtual std::optional<QString> currentDeviceToken() const = 0;
    // Binds the token to the signed-in user's "users" document (and its "tokens" sub-collection).
    virtual QCoro::Task<void> saveTokenToDatabase(QString token, std::optional<QString> role,
                                                  std::optional<QString> schoolId,
                                                  std::optional<QString> tenantId)
        = 0;
    virtual QCoro::Task<void> subscribeForUser(QString role, std::optional<QString> schoolId) = 0;
    virtual QCoro::Task<void> unsubscribeForUser(QString role, std::optional<QString> schoolId) = 0;
    // Removes this device's token from the signed-in user's documents.
    virtual QCoro::Task<void> clearCurrentDeviceToken() = 0;
};

} // namespace veltra::communication
