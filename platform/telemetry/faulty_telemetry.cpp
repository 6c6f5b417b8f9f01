#include "veltra/platform/faulty_telemetry.h"

#include <nlohmann/json.hpp>

namespace veltra::platform {

FaultyCrashReports::FaultyCrashReports(std::shared_ptr<CrashReports> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<PlatformResult<void>> FaultyCrashReports::setCollectionEnabled(bool enabled)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->setCollectionEnabled(enabled);
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyCrashReports::recordError(QString error, QString stackTrace, bool fatal,
                                                                  QString reason)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->recordError(error, stackTrace, fatal, reason);
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyCrashReports::log(QString message)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->log(message);
    co_return result;
}

FaultyAnalytics::FaultyAnalytics(std::shared_ptr<Analytics> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<PlatformResult<void>> FaultyAnalytics::setCollectionEnabled(bool enabled)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->setCollectionEnabled(enabled);
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyAnalytics::logEvent(QString name, Json parameters)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->logEvent(name, parameters);
    co_return result;
}

FaultyAppAttestation::FaultyAppAttestation(std::shared_ptr<AppAttestation> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<PlatformResult<void>> FaultyAppAttestation::activate(QString provider)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->activate(provider);
    co_return result;
}

} // namespace veltra::platform
