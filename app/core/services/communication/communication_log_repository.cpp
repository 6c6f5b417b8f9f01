#include "core/services/communication/communication_log_repository.h"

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
    const auto documents = m_documents;
    platform::Query query = platform::Query(QString::fromLatin1(kCollection));
    if (schoolId && !schoolId->isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), Json(schoolId->toStdString()));
    }
    query = query.orderBy(QStringLiteral("createdAt"), true).limit(limit);
    using LogStream = providers::Stream<QList<CommunicationLog>>;
    return LogStream([documents, query](LogStream::DataHandler onData, LogStream::ErrorHandler onError) {
        if (!documents) {
            onError(providers::AsyncError(ServerFailure(QStringLiteral("unavailable: the cloud back end is not initialised"))));
            return providers::StreamSubscription();
        }
        auto registration = std::make_shared<platform::ListenerRegistration>(documents->listenQuery(
            query, [onData, onError](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                if (!snapshot) {
                    onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    return;
                }
                QList<CommunicationLog> logs;
                logs.reserve(snapshot->size());
                for (const auto &document : snapshot->docs) {
                    logs.append(CommunicationLog::fromFirestore(document));
                }
                onData(logs);
            }));
        return providers::StreamSubscription([registration] { registration->remove(); });
    });
}

} // namespace veltra::communication
