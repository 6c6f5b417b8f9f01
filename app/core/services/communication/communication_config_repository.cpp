#include "core/services/communication/communication_config_repository.h"

#include "core/cloud/watched_document.h"

#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

namespace veltra::communication {

namespace {

QString configDocumentPath(const std::optional<QString> &schoolId)
{
    const QString id = schoolId && !schoolId->isEmpty() ? *schoolId
                                                        : QString::fromLatin1(CommunicationConfigRepository::kGlobalId);
    return QString::fromLatin1(CommunicationConfigRepository::kCollection) + QLatin1Char('/') + id;
}

bool configHasData(const platform::DocumentSnapshot &snapshot)
{
    return snapshot.exists && snapshot.data.is_object() && !snapshot.data.empty();
}

} // namespace

CommunicationConfigRepository::CommunicationConfigRepository(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

QCoro::Task<Result<CommunicationConfig>> CommunicationConfigRepository::getConfig(std::optional<QString> schoolId)
{
    if (!m_documents) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: the cloud back end is not initialised")));
    }
    const auto documents = m_documents;
    if (schoolId && !schoolId->isEmpty()) {
        const auto school = co_await documents->get(configDocumentPath(schoolId));
        if (!school) {
            co_return fail(ServerFailure(school.error().toString()));
        }
        if (configHasData(*school)) {
            co_return CommunicationConfig::fromJson(school->data);
        }
    }
    const auto global = co_await documents->get(configDocumentPath(std::nullopt));
    if (!global) {
        co_return fail(ServerFailure(global.error().toString()));
    }
    if (configHasData(*global)) {
        co_return CommunicationConfig::fromJson(global->data);
    }
    co_return CommunicationConfig::defaults();
}

providers::Stream<CommunicationConfig> CommunicationConfigRepository::watchConfig(std::optional<QString> schoolId)
{
    return cloudwatch::watchDocumentAs<CommunicationConfig>(
        m_documents, configDocumentPath(schoolId), ServerFailure(QStringLiteral("unavailable: the cloud back end is not initialised")),
        [](const platform::DocumentSnapshot &snapshot) {
            return configHasData(snapshot) ? CommunicationConfig::fromJson(snapshot.data) : CommunicationConfig::defaults();
        });
}

QCoro::Task<Result<void>> CommunicationConfigRepository::saveConfig(CommunicationConfig config,
                                                                    std::optional<QString> schoolId,
                                                                    std::optional<QString> updatedBy)
{
    if (!m_documents) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: the cloud back end is not initialised")));
    }
    if (schoolId) {
        config.schoolId = schoolId;
    }
    if (updatedBy) {
        config.updatedBy = updatedBy;
    }
    config.updatedAt = Timestamp::fromMicros(Clock::instance().nowMicros());
    Json json = config.toJson();
    json["updatedAt"] = platform::cloud::serverTimestamp();
    // A clear credential typed into the document by hand is removed by the merge.
    const Json allRemovals = clearCredentialRemovals();
    for (const auto &[section, removals] : allRemovals.items()) {
        for (const auto &[field, removal] : removals.items()) {
            json[section][field] = removal;
        }
    }
    const auto documents = m_documents;
    const auto written = co_await documents->set(configDocumentPath(schoolId), json, platform::SetOptions {true});
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_return Result<void> {};
}

} // namespace veltra::communication
