#pragma once

#include "veltra/foundation/failure.h"
#include "features/saas/domain/saas_map.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
class IdentityService;
}

namespace veltra::statistics {
class ErpStatisticsService;
}

namespace veltra::saas {

class SchoolProvisioner;
class SecondaryAuthService;

enum class DemoProvisionStatus { idle, pending, running, completed, failed };

// Where a demo run stands.
struct DemoProvisionProgress
{
    DemoProvisionStatus status = DemoProvisionStatus::idle;
    int stepIndex = 0;
    QString stepLabel = QStringLiteral("Idle");
    qint64 elapsedMs = 0;
    int docsWritten = 0;
    QString schoolId;
    QString tenantId;
    QString adminEmail;
    // Shown to the operator once the run has finished; kept in memory only.
    QString adminPassword;
    std::optional<QString> error;

    bool operator==(const DemoProvisionProgress &) const = default;
};

// The demo school made by a run.
struct DemoProvisionResult
{
    QString tenantId;
    QString schoolId;
    QString schoolCode = QStringLiteral("DEMO");
    QString schoolName = QStringLiteral("Veltra Demo School");
    QString adminEmail;
    QString adminPassword;
    std::optional<QString> principalEmail;
    std::optional<QString> principalPassword;
    QString demoBatchId;
    int docsWritten = 0;
};

// Deployment settings of the demo: the operator's account that clean-up spares, the sample place, and the
// limits of a run and of its rollback.
struct DemoSettings
{
    QString operatorEmail;
    QString city = QStringLiteral("Demo City");
    QString state = QStringLiteral("Demo State");
    std::chrono::milliseconds jobLimit {60000};
    std::chrono::milliseconds rollbackLimit {12000};
    std::chrono::milliseconds purgeLimit {15000};
    std::chrono::milliseconds queryLimit {12000};

    // VELTRA_DEMO_OPERATOR_EMAIL, VELTRA_DEMO_CITY and VELTRA_DEMO_STATE over the defaults.
    static DemoSettings fromEnvironment();
};

// Makes a complete demonstration school (code "DEMO") through the normal school provisioning and seeds its
// modules with sample records marked `isDemo` and the run's `demoBatchId`; removes it again. One run or
// clean-up at a time within the program; a run is limited in time and rolled back when it fails.
class DemoProvisionService
{
public:
    using ProgressListener = std::function<void(const DemoProvisionProgress &)>;

    // The step labels, from "Idle" (0) to "Finished" (9).
    static const QStringList &stepLabels();
    // The collections that demo records are written to and removed from.
    static const QStringList &demoCollections();

    DemoProvisionService(std::shared_ptr<platform::DocumentStore> documents,
                         std::shared_ptr<SchoolProvisioner> provisioner, std::shared_ptr<SecondaryAuthService> accounts,
                         std::shared_ptr<statistics::ErpStatisticsService> statistics,
                         std::shared_ptr<platform::IdentityService> identity, DemoSettings settings = {});
    ~DemoProvisionService();
    DemoProvisionService(const DemoProvisionService &) = delete;
    DemoProvisionService &operator=(const DemoProvisionService &) = delete;

    QCoro::Task<Result<DemoProvisionResult>> provisionDemo();
    // Removes every demo school with its tenant, branches, records and accounts, and nothing else. Answers
    // the counts schoolsDeleted, tenantsDeleted, branchesDeleted, docsDeleted and authDeleted.
    QCoro::Task<Result<SaasMap>> hardCleanupDemo();

    const DemoProvisionProgress &progress() const;
    void setProgressListener(ProgressListener listener);
    // Whether a run or clean-up holds the lock.
    bool isRunning() const;
    // Whether the rollback of a failed run is still going on in the background.
    bool isRollingBack() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace veltra::saas
