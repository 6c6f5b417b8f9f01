#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/telemetry.h"

namespace veltra::platform {

void AnalyticsPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<Analytics>(std::make_shared<JsonLinesAnalytics>());
}

void AppAttestationPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<AppAttestation>(std::make_shared<JsonLinesAppAttestation>());
}

void CrashReportsPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<CrashReports>(std::make_shared<JsonLinesCrashReports>());
}

} // namespace veltra::platform
