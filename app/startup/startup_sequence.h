#pragma once

#include "veltra/platform/platform_error.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace veltra::platform {
class Analytics;
class AppAttestation;
class CrashReports;
class IdentityService;
class PluginRegistry;
class Preferences;
} // namespace veltra::platform

namespace veltra::startup {

// The limits of the start-up steps. A limit stops only the waiting; the step goes on in the background.
struct StartupLimits
{
    int backendMs = 5000;
    int attestationMs = 5000;
    int analyticsMs = 3000;
    int preferencesMs = 3000;
    int signOutMs = 3000;
    int localFirstMs = 5000;
};

// What the start-up sequence starts. An empty hook is a step that has nothing to do.
struct StartupEnvironment
{
    // Initialises the back end's default app.
    std::function<QCoro::Task<platform::PlatformResult<void>>()> initializeBackend;
    // How many back-end apps exist; the back end is ready when there is at least one.
    std::function<int()> backendAppCount;
    std::shared_ptr<platform::AppAttestation> attestation;
    std::shared_ptr<platform::CrashReports> crashReports;
    std::shared_ptr<platform::Analytics> analytics;
    // Opens the preferences store (answers null when there is none).
    std::function<QCoro::Task<std::shared_ptr<platform::Preferences>>()> openPreferences;
    // The identity service of the default app: a user still signed in is signed out when "remember_me" is
    // false.
    std::shared_ptr<platform::IdentityService> identity;
    // Registers the handler of push messages that arrive while the application is in the background.
    std::function<void()> registerBackgroundPush;
    // Brings up the local store and synchronisation.
    std::function<QCoro::Task<>()> ensureLocalFirst;
    StartupLimits limits;

    // The services that the runner's plugins published, the back end's core and the local-first layer.
    static StartupEnvironment fromRegistry(const platform::PluginRegistry &registry);
};

struct StartupOutcome
{
    bool backendReady = false;
    std::shared_ptr<platform::Preferences> preferences;
};

// Runs the start-up steps in order, each announced on the start-up log and none fatal: a step that fails or
// runs out of time is logged and the next one runs.
QCoro::Task<StartupOutcome> runStartupSequence(StartupEnvironment environment);

// Installs the logging of uncaught errors (std::terminate) on the start-up log.
void installRuntimeErrorLogging();

} // namespace veltra::startup
