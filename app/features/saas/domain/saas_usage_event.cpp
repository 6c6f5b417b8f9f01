/*
 * Converts a usage sample between its stored document and the SaasUsageEvent struct, using the
 * saas_fields helpers for defaults and optional keys. The metric is stored as text through
 * UsageMetricTypeX, and the time of recording is set by the server on writing.
 */
#include "features/saas/domain/saas_usage_event.h"

#include "features/saas/domain/saas_fields.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

namespace veltra::saas {

SaasUsageEvent SaasUsageEvent::fromFirestore(const platform::DocumentSnapshot &snapshot)
{
    using namespace detail;
    const Json &data = documentData(snapshot);
    SaasUsageEvent event;
    event.id = snapshot.id;
    event.tenantId = text(data, "tenantId");
    event.schoolId = text(data, "schoolId");
    event.metric = UsageMetricTypeX::from(optionalText(data, "metric"));
    event.value = number(data, "value");
    event.branchId = optionalText(data, "branchId");
    event.userId = optionalText(data, "userId");
    event.period = text(data, "period", QStringLiteral("daily"));
    // Anything but a stored map reads as an empty one, so readers can look keys up without a type
    // check.
    event.metadata = map(data, "metadata");
    event.recordedAt = dateTime(data, "recordedAt");
    return event;
}

Json SaasUsageEvent::toFirestore() const
{
    using namespace detail;
    Json data = Json::object();
    data["tenantId"] = tenantId.toStdString();
    data["schoolId"] = schoolId.toStdString();
    data["metric"] = UsageMetricTypeX::name(metric).toStdString();
    data["value"] = value;
    putOptional(data, "branchId", branchId);
    putOptional(data, "userId", userId);
    data["period"] = period.toStdString();
    data["metadata"] = metadata;
    // The member recordedAt is ignored here, so writing an event that was read before gives it a
    // new time.
    data["recordedAt"] = platform::cloud::serverTimestamp();
    return data;
}

} // namespace veltra::saas
