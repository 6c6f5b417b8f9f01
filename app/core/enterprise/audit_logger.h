#pragma once

#include "veltra/foundation/timestamp.h"
#include "veltra/platform/platform_error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::enterprise {

// One entry of the cloud audit trail.
struct AuditLog
{
    QString id;
    QString schoolId;
    QString userId;
    QString role;
    QString action;
    QString module;
    QString details;
    Timestamp timestamp;

    bool operator==(const AuditLog &) const = default;
};

// Records who did what in the collection "audit_logs" and lists a school's latest entries.
class AuditLogger
{
public:
    explicit AuditLogger(std::shared_ptr<platform::DocumentStore> documents);

    // Writes one entry stamped now under a generated id. An entry without a school id is refused with
    // "invalid-argument": it would belong to no school. Database errors reach the caller.
    QCoro::Task<platform::PlatformResult<void>> log(QString schoolId, QString userId, QString role, QString action,
        QString module, QString details);
    // The school's 100 newest entries, newest first. Fails when a text field holds another value or an
    // entry has no cloud time stamp.
    QCoro::Task<platform::PlatformResult<std::vector<AuditLog>>> getLogs(QString schoolId);

    static constexpr int kPageSize = 100;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

} // namespace veltra::enterprise
