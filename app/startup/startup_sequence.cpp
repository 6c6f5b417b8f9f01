/*
 * Brings the application's services up one after another and reports what the rest of the program
 * can use. fromRegistry() turns the published services into hooks, and runStartupSequence() awaits
 * them under time limits, logging a failure and going on. Later steps depend on earlier ones:
 * attestation, crash reporting and analytics need a ready back end, and the remember-me check
 * needs the opened preferences. Two function-local statics carry the back end's state and the
 * crash reporter to the terminate handler, which can't receive them as arguments.
 */
#include "startup/startup_sequence.h"

#include "core/enterprise/app_log.h"
#include "core/router/boot_log.h"
#include "core/stats/veltra_stats.h"
#include "core/services/communication/fcm_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "veltra/foundation/app_environment_config.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/identity.h"
#include "veltra/platform/json_file_preferences.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/push_messaging.h"
#include "veltra/platform/telemetry.h"

#include <QDebug>

#include <exception>

namespace veltra::startup {

using router::bootLog;
using router::durationText;

namespace {

// A terminate handler is a plain function without captures, so it reaches the reporter through
// this static. It is null until runStartupSequence() fills it.
std::shared_ptr<platform::CrashReports> &startupCrashReports()
{
    static std::shared_ptr<platform::CrashReports> reports;
    return reports;
}

// Written by runStartupSequence() right after the back-end step, read by the crash handler.
bool &startupBackendReady()
{
    static bool ready = false;
    return ready;
}

// Meaningful inside a catch block or a terminate handler, where std::current_exception() still
// refers to the error being handled.
QString startupCurrentException()
{
    return detail::describeException(std::current_exception());
}

// A terminate handler must not return, so it ends in std::abort() once the error is logged.
void startupTerminateLogging()
{
    bootLog(QStringLiteral("UNCAUGHT error: ") + startupCurrentException() + QStringLiteral("\n(no stack trace)"));
    std::abort();
}

// Replaces startupTerminateLogging() when the back end is ready. It writes the local log first, so
// the error is recorded there even if the reporter can't be used.
void startupTerminateCrashPath()
{
    const QString error = startupCurrentException();
    bootLog(QStringLiteral("PlatformDispatcher.onError (Crashlytics path): ") + error
            + QStringLiteral("\n(no stack trace)"));
    // Both are tested because the reporter may be null even with a ready back end, when no plugin
    // published one.
    if (startupBackendReady() && startupCrashReports()) {
        try {
            fireAndForget(startupCrashReports()->recordError(error, QString(), true), QStringLiteral("Crash"));
        } catch (const std::exception &recordError) {
            // The exception is caught here so that the handler still reaches std::abort().
            qDebug().noquote() << "Crashlytics.recordError skipped:" << recordError.what();
        }
    }
    std::abort();
}

// Fallback store for when no plugin publishes preferences. An empty default path gives a null
// pointer, which the caller treats as "no store" and not as an error.
QCoro::Task<std::shared_ptr<platform::Preferences>> startupOpenJsonPreferences()
{
    const QString path = platform::JsonFilePreferences::defaultPath();
    if (path.isEmpty()) {
        co_return std::shared_ptr<platform::Preferences>();
    }
    co_return std::shared_ptr<platform::Preferences>(std::make_shared<platform::JsonFilePreferences>(path));
}

QCoro::Task<> startupEnsureLocalFirst(hybrid::HybridPlatformServices services)
{
    auto &bootstrap = hybrid::HybridOfflineBootstrap::instance();
    // The services are handed over before ensureInitialized() and not replaced once the bootstrap
    // is initialised, so a repeated call keeps the first set.
    if (!bootstrap.isInitialized()) {
        bootstrap.setPlatformServices(std::move(services));
    }
    co_await bootstrap.ensureInitialized();
}

} // namespace

// Sets the handler for the whole process. runStartupSequence() calls this before its first step
// and later swaps in the crash path if the back end is ready.
void installRuntimeErrorLogging()
{
    std::set_terminate(startupTerminateLogging);
}

StartupEnvironment StartupEnvironment::fromRegistry(const platform::PluginRegistry &registry)
{
    StartupEnvironment environment;
    // A core published by a plugin wins over the shared one. Both hooks below capture the same
    // core, so the apps are counted on the core that was initialised.
    auto core = registry.service<platform::CloudCore>();
    if (!core) {
        core = platform::CloudCore::shared();
    }
    environment.initializeBackend = [core]() { return core->initializeApp(); };
    environment.backendAppCount = [core] { return static_cast<int>(core->appNames().size()); };
    environment.attestation = registry.service<platform::AppAttestation>();
    environment.crashReports = registry.service<platform::CrashReports>();
    environment.analytics = registry.service<platform::Analytics>();
    auto preferences = registry.service<platform::Preferences>();
    // Captures of a coroutine lambda live in the lambda object, not in the coroutine frame. The
    // hook must therefore exist while its body reads preferences, which happens before the one
    // co_await.
    environment.openPreferences = [preferences]() -> QCoro::Task<std::shared_ptr<platform::Preferences>> {
        if (preferences) {
            co_return preferences;
        }
        co_return co_await startupOpenJsonPreferences();
    };
    environment.identity = registry.service<platform::IdentityService>();
    // Without a messaging service the hook stays empty, and runStartupSequence() skips the
    // registration.
    if (auto messaging = registry.service<platform::PushMessaging>()) {
        environment.registerBackgroundPush = [messaging] {
            messaging->setBackgroundMessageHandler([](const platform::PushMessage &message) {
                fireAndForget(communication::firebaseMessagingBackgroundHandler(message), QStringLiteral("FCM"));
            });
        };
    }
    // Each call copies the services into the coroutine's parameter, so the running task doesn't
    // depend on this lambda.
    environment.ensureLocalFirst = [services = hybrid::HybridPlatformServices::fromRegistry(registry)] {
        return startupEnsureLocalFirst(services);
    };
    return environment;
}

// The environment is taken by value so that it lives in the coroutine frame across every
// suspension; a reference could outlast the caller's object.
QCoro::Task<StartupOutcome> runStartupSequence(StartupEnvironment env)
{
    StartupOutcome outcome;
    const StartupLimits limits = env.limits;
    bootLog(QStringLiteral("main() ENTER"));
    bootLog(QStringLiteral("WidgetsFlutterBinding.ensureInitialized DONE"));
    // Installed ahead of the service steps, so an uncaught error in any of them is already logged.
    installRuntimeErrorLogging();
    bootLog(QStringLiteral("runtime error logging installed"));
    enterprise::AppLog::info(QStringLiteral("Starting Veltra School ERP"),
                             {{QStringLiteral("env"), AppEnvironmentConfig::label()}}, QStringLiteral("bootstrap"));

    // The back end.
    bootLog(QStringLiteral("BEFORE await Firebase.initializeApp"));
    if (env.initializeBackend) {
        try {
            // The answer has two layers. An empty outer value means the limit passed, for example
            // after 5000 ms with the default; a filled one holds the call's own success or error.
            // The attestation, analytics and sign-out steps read their answers the same way.
            const auto initialized = co_await withTimeLimit<platform::PlatformResult<void>>(
                env.initializeBackend(), std::chrono::milliseconds(limits.backendMs), QStringLiteral("Boot"));
            if (!initialized) {
                bootLog(QStringLiteral("Firebase.initializeApp TIMED OUT after ") + durationText(limits.backendMs));
            } else if (!*initialized) {
                bootLog(QStringLiteral("Firebase.initializeApp FAILED: ") + initialized->error().toString()
                        + QStringLiteral("\n(no stack trace)"));
            } else {
                bootLog(QStringLiteral("AFTER await Firebase.initializeApp ok apps=")
                        + QString::number(env.backendAppCount ? env.backendAppCount() : 0));
            }
        } catch (...) {
            bootLog(QStringLiteral("Firebase.initializeApp FAILED: ") + startupCurrentException()
                    + QStringLiteral("\n(no stack trace)"));
        }
    }
    // Readiness is decided by the number of apps, not by the result above. It is a lambda because
    // the answer can change: if initialisation needs 6000 ms, the wait ends at 5000 ms with no app
    // yet, and the later checks before sign-out and push registration may still find one.
    const auto backendReady = [&env] { return env.backendAppCount && env.backendAppCount() > 0; };
    outcome.backendReady = backendReady();
    startupBackendReady() = outcome.backendReady;

    // Uses the stored answer, so a back end that becomes ready later gets no attestation, crash
    // handler or analytics in this run.
    if (outcome.backendReady && env.attestation) {
        bootLog(QStringLiteral("BEFORE await FirebaseAppCheck.activate"));
        try {
            const auto activated = co_await withTimeLimit<platform::PlatformResult<void>>(
                env.attestation->activate(), std::chrono::milliseconds(limits.attestationMs), QStringLiteral("Boot"));
            if (!activated) {
                bootLog(QStringLiteral("FirebaseAppCheck.activate FAILED (non-fatal): TimeoutException after ")
                        + durationText(limits.attestationMs) + QStringLiteral("\n(no stack trace)"));
            } else if (!*activated) {
                bootLog(QStringLiteral("FirebaseAppCheck.activate FAILED (non-fatal): ")
                        + activated->error().toString() + QStringLiteral("\n(no stack trace)"));
            } else {
                bootLog(QStringLiteral("AFTER await FirebaseAppCheck.activate ok"));
            }
        } catch (...) {
            bootLog(QStringLiteral("FirebaseAppCheck.activate FAILED (non-fatal): ") + startupCurrentException()
                    + QStringLiteral("\n(no stack trace)"));
        }
    }

    if (outcome.backendReady) {
        // The reporter is stored before the handler that reads it is installed.
        startupCrashReports() = env.crashReports;
        std::set_terminate(startupTerminateCrashPath);
    }
    // Logged on every run, whether or not the handler was replaced.
    bootLog(QStringLiteral("Crashlytics install path done supports=true"));

    if (outcome.backendReady && env.analytics) {
        bootLog(QStringLiteral("BEFORE await Analytics.setAnalyticsCollectionEnabled"));
        try {
            const auto enabled = co_await withTimeLimit<platform::PlatformResult<void>>(
                env.analytics->setCollectionEnabled(true), std::chrono::milliseconds(limits.analyticsMs),
                QStringLiteral("Boot"));
            if (!enabled) {
                bootLog(QStringLiteral("Analytics setup skipped: TimeoutException after ")
                        + durationText(limits.analyticsMs));
            } else if (!*enabled) {
                bootLog(QStringLiteral("Analytics setup skipped: ") + enabled->error().toString());
            } else {
                bootLog(QStringLiteral("AFTER await Analytics.setAnalyticsCollectionEnabled"));
            }
        } catch (...) {
            bootLog(QStringLiteral("Analytics setup skipped: ") + startupCurrentException());
        }
    }

    // Preferences and remember-me.
    try {
        bootLog(QStringLiteral("BEFORE await SharedPreferences.getInstance"));
        // Thrown inside the try block so that a missing hook ends in the same log line as the
        // other failures of this step.
        if (!env.openPreferences) {
            throw std::runtime_error("no preferences store");
        }
        const auto opened = co_await withTimeLimit<std::shared_ptr<platform::Preferences>>(
            env.openPreferences(), std::chrono::milliseconds(limits.preferencesMs), QStringLiteral("Boot"));
        // An empty optional is a timeout. A filled one may still hold a null pointer, meaning
        // there is no store, and that passes on as a valid outcome.
        if (!opened) {
            throw std::runtime_error(
                ("TimeoutException after " + durationText(limits.preferencesMs) + " opening the preferences store")
                    .toStdString());
        }
        outcome.preferences = *opened;
        bootLog(QStringLiteral("AFTER await SharedPreferences.getInstance"));
        // A key that was never written gives nullopt, which is not the same as false: the user
        // stays signed in unless "remember_me" is stored as false.
        const auto remember = outcome.preferences ? outcome.preferences->getBool(QStringLiteral("remember_me"))
                                                  : std::nullopt;
        if (backendReady() && remember && !*remember && env.identity && env.identity->currentUser()) {
            bootLog(QStringLiteral("BEFORE await FirebaseAuth.signOut (remember_me=false)"));
            const auto signedOut = co_await withTimeLimit<platform::PlatformResult<void>>(
                env.identity->signOut(), std::chrono::milliseconds(limits.signOutMs), QStringLiteral("Boot"));
            if (!signedOut) {
                // Timeouts and errors are turned into exceptions to reach the shared catch below.
                // outcome.preferences is already set by then, so a failed sign-out doesn't lose
                // the store.
                throw std::runtime_error(
                    ("TimeoutException after " + durationText(limits.signOutMs) + " signing out").toStdString());
            }
            if (!*signedOut) {
                throw std::runtime_error(signedOut->error().toString().toStdString());
            }
            bootLog(QStringLiteral("AFTER await FirebaseAuth.signOut"));
        }
    } catch (...) {
        bootLog(QStringLiteral("Remember-me / auth session check skipped: ") + startupCurrentException());
    }

    if (backendReady() && env.registerBackgroundPush) {
        bootLog(QStringLiteral("BEFORE FirebaseMessaging.onBackgroundMessage register"));
        try {
            // A plain call without co_await, hence no time limit; the catch keeps a throwing hook
            // from ending the sequence.
            env.registerBackgroundPush();
            bootLog(QStringLiteral("AFTER FirebaseMessaging.onBackgroundMessage register"));
        } catch (...) {
            bootLog(QStringLiteral("FCM background handler registration skipped: ") + startupCurrentException());
        }
    }

    bootLog(QStringLiteral("BEFORE await HybridOfflineBootstrap.ensureInitialized"));
    if (env.ensureLocalFirst) {
        try {
            // For a void task the answer is a plain bool: true when it finished, false when the
            // limit passed. An exception from the task lands in the catch below.
            const bool done = co_await withTimeLimit<void>(env.ensureLocalFirst(),
                                                           std::chrono::milliseconds(limits.localFirstMs),
                                                           QStringLiteral("HybridOfflineBootstrap"));
            if (done) {
                bootLog(QStringLiteral("AFTER await HybridOfflineBootstrap.ensureInitialized ok"));
            } else {
                bootLog(QStringLiteral("HybridOfflineBootstrap TIMED OUT after ") + durationText(limits.localFirstMs)
                        + QStringLiteral(" (continuing to runApp)"));
            }
        } catch (...) {
            bootLog(QStringLiteral("HybridOfflineBootstrap skipped: ") + startupCurrentException()
                    + QStringLiteral("\n(no stack trace)"));
        }
    }
    // The usage statistics start here and are not awaited; they send nothing without an endpoint.
    stats::VeltraStats::start(outcome.preferences, stats::StatsEndpoint::fromDeploymentSettings());
    // The preferences may be null here, and backendReady holds the answer taken right after the
    // back-end step, not a fresh one.
    co_return outcome;
}

} // namespace veltra::startup
