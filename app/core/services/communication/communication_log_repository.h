#pragma once

#include "core/providers/stream.h"
#include "core/services/communication/communication_models.h"
#include "veltra/foundation/failure.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>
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

    // `caller`: the signed-in account, written as each entry's creator ("createdBy"), the only creator the
    // rules accept from a member.
    explicit CommunicationLogRepository(std::shared_ptr<platform::DocumentStore> documents,
                                        std::function<QString()> caller = {});
    virtual ~CommunicationLogRepository() = default;

    // Writes the entry whole under its id (a new generated id when empty); answers the id.
    virtual QCoro::Task<Result<QString>> writeLog(CommunicationLog log);
    // The newest entries, at most `limit`, of the school when one is given.
    virtual providers::Stream<QList<CommunicationLog>> watchLogs(std::optional<QString> schoolId, int limit);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    std::function<QString()> m_caller;
};

} // namespace veltra::communication
