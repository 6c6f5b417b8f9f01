/*
 * Declares the audit actions, the decoded form of an audit event and the service that holds the
 * loaded events. Callers await ensureLoaded() first and then read events(), which is empty until
 * then.
 */
#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace veltra::enterprise {

enum class AuditAction {
    login,
    logout,
    create,
    edit,
    remove, // stored as "delete"
    importData,
    exportData,
    sync,
    configuration,
    roleChange,
    permissionDenied,
    other
};

QString auditActionName(AuditAction action);
AuditAction auditActionFromName(const QString &name);

struct AuditEvent
{
    QString id;
    AuditAction action = AuditAction::other;
    // The optional fields keep "not recorded" apart from a recorded but empty text.
    std::optional<QString> module;
    std::optional<QString> details;
    std::optional<QString> userId;
    std::optional<QString> role;
    std::optional<QString> schoolId;
    std::optional<QString> tenantId;
    std::optional<QString> deviceId;
    std::optional<QString> platform;
    Timestamp timestamp;
    Json metadata;

    static AuditEvent fromJson(const Json &json);
};

// The local audit trail kept under "enterprise.audit_trail.v1"; loaded once per run, never written here.
class EnterpriseAuditService
{
public:
    static constexpr const char *kPreferenceKey = "enterprise.audit_trail.v1";

    static EnterpriseAuditService &instance();

    QCoro::Task<> ensureLoaded();
    // Refers to the live list, so iterators and element references taken from it end with reset().
    const std::vector<AuditEvent> &events() const { return m_events; }
    void reset();

private:
    EnterpriseAuditService() = default;
    bool m_loaded = false;
    std::vector<AuditEvent> m_events;
};

} // namespace veltra::enterprise
