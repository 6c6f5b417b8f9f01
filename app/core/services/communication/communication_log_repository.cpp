#include "core/services/communication/communication_log_repository.h"

#include "core/services/communication/newest_records_stream.h"
#include "veltra/platform/document_store.h"

namespace veltra::communication {

CommunicationLogRepository::CommunicationLogRepository(std::shared_ptr<platform::DocumentStore> documents,
                                                       std::function<QString()> caller)
    : m_documents(std::move(documents))
    , m_caller(std::move(caller))
{
}

QCoro::Task<Result<QString>> CommunicationLogRepository::writeLog(CommunicationLog log)
{
    if (!m_documents) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: the cloud back end is not initialised")));
    }
    const auto documents = m_documents;
    if (!log.createdBy && m_caller) {
        if (const QString creator = m_caller(); !creator.isEmpty()) {
            log.createdBy = creator;
        }
    }
    const QString collection = QString::fromLatin1(kCollection);
    const QString path = log.id.isEmpty() ? documents->newDocumentPath(collection)
                                          : collection + QLatin1Char('/') + log.id;
    const auto written = co_await documents->set(path, log.toFirestore());
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_return platform::documentpath::documentId(path);
}

providers::Stream<QList<CommunicationLog>> CommunicationLogRepository::watchLogs(std::optional<QString> schoolId,
                                                                                 int limit)
{
    return watchNewestRecords<CommunicationLog>(m_documents, kCollection, schoolId, limit,
                                                QStringLiteral("unavailable: the cloud back end is not initialised"));
}

} // namespace veltra::communication
