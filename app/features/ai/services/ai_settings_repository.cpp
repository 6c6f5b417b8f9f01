#include "features/ai/services/ai_settings_repository.h"

#include "core/cloud/cloud_instance_providers.h"
#include "core/cloud/watched_document.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::ai {

namespace {

bool aiSettingsHasData(const platform::DocumentSnapshot &snapshot)
{
    return snapshot.exists && snapshot.data.is_object() && !snapshot.data.empty();
}

Failure aiSettingsUnavailable()
{
    return ServerFailure(QStringLiteral("unavailable: the cloud back end is not initialised"));
}

} // namespace

AiSettingsRepository::AiSettingsRepository(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

QString AiSettingsRepository::documentPath(const std::optional<QString> &schoolId)
{
    const QString id = schoolId && !schoolId->isEmpty() ? *schoolId : QString::fromLatin1(AiSettings::kGlobalId);
    return QString::fromLatin1(AiSettings::kCollection) + QLatin1Char('/') + id;
}

QCoro::Task<Result<AiSettings>> AiSettingsRepository::get(std::optional<QString> schoolId)
{
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(aiSettingsUnavailable());
    }
    const auto snapshot = co_await documents->get(documentPath(schoolId));
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    co_return aiSettingsHasData(*snapshot) ? AiSettings::fromJson(snapshot->data) : AiSettings::defaults();
}

QCoro::Task<Result<void>> AiSettingsRepository::save(AiSettings settings, std::optional<QString> schoolId,
                                                      std::optional<QString> updatedBy)
{
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(aiSettingsUnavailable());
    }
    Json json = settings.copyWith(std::move(updatedBy)).toJson();
    json["updatedAt"] = platform::cloud::serverTimestamp();
    const auto written = co_await documents->set(documentPath(schoolId), std::move(json),
                                                 platform::SetOptions {.merge = true});
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_return Result<void> {};
}

providers::Stream<AiSettings> AiSettingsRepository::watch(std::optional<QString> schoolId)
{
    return cloudwatch::watchDocumentAs<AiSettings>(m_documents, documentPath(schoolId), aiSettingsUnavailable(),
                                              [](const platform::DocumentSnapshot &snapshot) {
                                                  return aiSettingsHasData(snapshot) ? AiSettings::fromJson(snapshot.data)
                                                                                     : AiSettings::defaults();
                                              });
}

const providers::Provider<std::shared_ptr<AiSettingsRepository>> aiSettingsRepositoryProvider {
    "aiSettingsRepositoryProvider", [](providers::Ref &ref) {
        return std::make_shared<AiSettingsRepository>(ref.watch(saas::firebaseFirestoreInstanceProvider));
    }};

} // namespace veltra::ai
