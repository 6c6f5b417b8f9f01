#pragma once

#include "core/providers/stream.h"
#include "core/services/communication/communication_models.h"
#include "veltra/foundation/failure.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::communication {

// The delivery log: one document of "communication_logs" per send attempt.
class CommunicationLogRepository
{
public:
    static constexpr const char *kCollection = "communication_logs";

    explicit CommunicationLogRepository(std::shared_ptr<platform::DocumentStore> documents);
    virtual ~CommunicationLogRepository() = default;

    // Writes the entry whole under its id (a new generated id when empty); answers the id.
    virtual QCoro::Task<Result<QString>> writeLog(CommunicationLog log);
    // The newest entries, at most `limit`, of the school when one is given.
    virtual providers::Stream<QList<CommunicationLog>> watchLogs(std::optional<QString> schoolId, int limit);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

} // namespace veltra::communication
