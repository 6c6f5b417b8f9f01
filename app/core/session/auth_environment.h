#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace veltra::communication {
class FcmService;
}

namespace veltra::platform {
class AppLifecycle;
}

namespace veltra::auth {

// What the authentication notifier needs of the rest of the system. A hook left empty means the part
// behind it is not running: no connectivity service counts as online, no synchronisation is started, no
// cache is dropped and no push token is touched.
struct AuthEnvironment
{
    // The connectivity check of the local-first layer.
    std::function<QCoro::Task<bool>()> isOnline;
    // Starts a synchronisation run for the school without waiting (only when the local-first layer is up
    // and online).
    std::function<void(const std::optional<QString> &schoolId)> startSyncAll;
    // Drops the cached module data of a school.
    std::function<QCoro::Task<void>(QString schoolId)> invalidateModuleCaches;
    // Called before the state names another account (its uid and school), or nobody when signed out, so that
    // what the previous account kept on this computer is put away before anything of the next one is shown.
    std::function<void(const std::optional<QString> &uid, const std::optional<QString> &schoolId)> accountChanged;
    // The push-message service.
    std::shared_ptr<communication::FcmService> fcm;
    // How often the signed-in account's token is refreshed, so that the back end's verdict on a disabled,
    // deleted or revoked account arrives while the program runs; zero turns the refresh off.
    std::chrono::milliseconds tokenRefreshInterval {std::chrono::minutes(10)};
    // The application's lifecycle: a return to the foreground refreshes the token too. None: not followed.
    platform::AppLifecycle *lifecycle = nullptr;
};

} // namespace veltra::auth
