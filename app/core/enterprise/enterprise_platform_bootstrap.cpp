/*
 * Brings the platform services up one after another and records a time mark before and after.
 * ensureInitialized() registers the storage kinds and a placeholder plug-in, awaits the services
 * that load or prepare their state, and sets m_done last, so later calls return at once. The
 * preference store has to be in place before, since the audit service reads it only once.
 */
#include "core/enterprise/enterprise_platform_bootstrap.h"

#include "core/enterprise/configuration_center.h"
#include "core/enterprise/device_registry.h"
#include "core/enterprise/enterprise_audit_service.h"
#include "core/enterprise/enterprise_logger.h"
#include "core/enterprise/plugin_registry.h"
#include "core/enterprise/storage_adapter_registry.h"
#include "core/enterprise/unified_notification_service.h"

#include <nlohmann/json.hpp>

namespace veltra::enterprise {

namespace {

// The transport plug-in slot; no transport is offered yet, so it carries nothing.
class TransportPlaceholderPlugin : public EnterprisePlugin
{
public:
    QString id() const override { return QStringLiteral("stub.transport"); }
};

} // namespace

EnterprisePlatformBootstrap &EnterprisePlatformBootstrap::instance()
{
    static EnterprisePlatformBootstrap bootstrap;
    return bootstrap;
}

// Clears only the state of this object. The services keep theirs, so a new run meets an audit
// trail that is already loaded.
void EnterprisePlatformBootstrap::reset()
{
    m_done = false;
    m_marks.clear();
}

void EnterprisePlatformBootstrap::mark(const QString &name)
{
    const Timestamp now = Timestamp::now();
    StartupMark entry {name, now, 0, 0};
    // The first mark keeps zero for both spans. With marks at 1000000, 1250900 and 1400000
    // microseconds, the third gets 149 ms since the previous and 400 ms since the start, as the
    // division cuts off fractions.
    if (!m_marks.empty()) {
        entry.sincePreviousMs = (now.toMicros() - m_marks.back().at.toMicros()) / 1000;
        entry.sinceStartMs = (now.toMicros() - m_marks.front().at.toMicros()) / 1000;
    }
    m_marks.push_back(entry);
}

QCoro::Task<> EnterprisePlatformBootstrap::ensureInitialized(QString platformLabel)
{
    if (m_done) {
        co_return;
    }
    mark(QStringLiteral("enterprise_platform_start"));
    StorageAdapterRegistry::instance().registerFuturePlaceholders();
    co_await ConfigurationCenter::instance().load();
    co_await UnifiedNotificationService::instance().initializeDefaults();
    PluginRegistry::instance().registerPlugin(std::make_shared<TransportPlaceholderPlugin>());
    co_await DeviceRegistry::instance().touch();
    co_await DeviceRegistry::instance().currentDevice(platformLabel);
    co_await EnterpriseAuditService::instance().ensureLoaded();
    // Set after the last await, so a step that throws leaves it false and the next call starts
    // again from the top.
    m_done = true;
    mark(QStringLiteral("enterprise_platform_ready"));
    EnterpriseLogger::startup(QStringLiteral("enterprise platform ready"),
        Json {{"version", kVersion},
            {"storage", storageBackendKindName(StorageAdapterRegistry::instance().active()).toStdString()}});
}

} // namespace veltra::enterprise
