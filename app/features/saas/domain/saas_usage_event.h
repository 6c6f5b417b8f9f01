#pragma once

#include "veltra/foundation/json.h"
#include "features/saas/domain/tenant_status.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltra::platform {
struct DocumentSnapshot;
}

namespace veltra::saas {

// One usage sample of a tenant ("saas_usage_events").
struct SaasUsageEvent
{
    QString id;
    QString tenantId;
    QString schoolId;
    UsageMetricType metric = UsageMetricType::storageBytes;
    double value = 0;
    std::optional<QString> branchId;
    std::optional<QString> userId;
    QString period = QStringLiteral("daily");
    Json metadata = Json::object();
    std::optional<QDateTime> recordedAt;

    static SaasUsageEvent fromFirestore(const platform::DocumentSnapshot &snapshot);

    bool operator==(const SaasUsageEvent &) const = default;
    // The document fields; `recordedAt` is the server's time.
    Json toFirestore() const;
};

} // namespace veltra::saas
