#include "veltra/platform/faulty_telemetry.h"

#include <nlohmann/json.hpp>

namespace veltra::platform {

FaultyCrashReports::FaultyCrashReports(std::shared_ptr<CrashReports> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<PlatformResult<void>> FaultyCrashReports::setCollectionEnabled(bool enabled)
{
    return m_faults.guard([=, this] { return m_inner->setCollectionEnabled(enabled); });
}

QCoro::Task<PlatformResult<void>> FaultyCrashReports::recordError(QString error, QString stackTrace, bool fatal,
                                                                  QString reason)
{
    return m_faults.guard([=, this] { return m_inner->recordError(error, stackTrace, fatal, reason); });
}

QCoro::Task<PlatformResult<void>> FaultyCrashReports::log(QString message)
{
    return m_faults.guard([=, this] { return m_inner->log(message); });
}

FaultyAnalytics::FaultyAnalytics(std::shared_ptr<Analytics> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<PlatformResult<void>> FaultyAnalytics::setCollectionEnabled(bool enabled)
{
    return m_faults.guard([=, this] { return m_inner->setCollectionEnabled(enabled); });
}

QCoro::Task<PlatformResult<void>> FaultyAnalytics::logEvent(QString name, Json parameters)
{
    return m_faults.guard([=, this] { return m_inner->logEvent(name, parameters); });
}

FaultyAppAttestation::FaultyAppAttestation(std::shared_ptr<AppAttestation> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<PlatformResult<void>> FaultyAppAttestation::activate(QString provider)
{
    return m_faults.guard([=, this] { return m_inner->activate(provider); });
}

} // namespace veltra::platform
