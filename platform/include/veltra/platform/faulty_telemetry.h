/*
 * Holds three separate wrappers of one shape, each sharing ownership of a real service and keeping
 * its own fault settings. Operations that return a task can be made to fail, while the state
 * queries read the real service directly. Because the settings are not shared, making one of the
 * three fail leaves the other two working.
 */
#pragma once

#include "veltra/platform/service_faults.h"
#include "veltra/platform/telemetry.h"

#include <memory>

namespace veltra::platform {

// Crash reports, analytics and app attestation with injected faults in front of the real ones.
class FaultyCrashReports : public CrashReports
{
public:
    explicit FaultyCrashReports(std::shared_ptr<CrashReports> inner);
    ServiceFaults &faults() { return m_faults; }

    QCoro::Task<PlatformResult<void>> setCollectionEnabled(bool enabled) override;
    // Reads the real service, so after a setCollectionEnabled() that never reached it this still
    // gives the old value, not the one asked for.
    bool isCollectionEnabled() const override { return m_inner->isCollectionEnabled(); }
    QCoro::Task<PlatformResult<void>> recordError(QString error, QString stackTrace, bool fatal = false,
                                                  QString reason = {}) override;
    QCoro::Task<PlatformResult<void>> log(QString message) override;

private:
    std::shared_ptr<CrashReports> m_inner;
    ServiceFaults m_faults;
};

class FaultyAnalytics : public Analytics
{
public:
    explicit FaultyAnalytics(std::shared_ptr<Analytics> inner);
    // Changes made through this reference affect this analytics wrapper only and last as long as
    // it does.
    ServiceFaults &faults() { return m_faults; }

    QCoro::Task<PlatformResult<void>> setCollectionEnabled(bool enabled) override;
    bool isCollectionEnabled() const override { return m_inner->isCollectionEnabled(); }
    QCoro::Task<PlatformResult<void>> logEvent(QString name, Json parameters) override;

private:
    std::shared_ptr<Analytics> m_inner;
    ServiceFaults m_faults;
};

class FaultyAppAttestation : public AppAttestation
{
public:
    explicit FaultyAppAttestation(std::shared_ptr<AppAttestation> inner);
    ServiceFaults &faults() { return m_faults; }

    QCoro::Task<PlatformResult<void>> activate(QString provider = QStringLiteral("embedded")) override;
    // Tells whether the inner object is activated, not whether activate() was called on this
    // wrapper.
    bool isActivated() const override { return m_inner->isActivated(); }

private:
    std::shared_ptr<AppAttestation> m_inner;
    ServiceFaults m_faults;
};

} // namespace veltra::platform
