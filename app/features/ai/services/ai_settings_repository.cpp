/*
 * Loads, saves and watches the assistant settings document of one school. get and watch turn a
 * snapshot into settings in the same way, with the defaults for a document that holds nothing.
 * save reads first and then either creates the document or hands the edit to the field-by-field
 * merge, and starts over when another desk created the document in between. Store errors come back
 * as failures that keep the store's text.
 */
#include "features/ai/services/ai_settings_repository.h"

#include "core/cloud/cloud_instance_providers.h"
#include "core/cloud/watched_document.h"
#include "core/sync/field_change.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::ai {

namespace {

// A document that exists but is empty, or whose data is no object, counts as holding no settings.
// save looks at `exists` alone, so there such a document goes through the field merge and not
// through the create.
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
    // An empty school id is treated like an absent one, as it would otherwise leave a path without
    // a document name. School "S1" gives "ai_settings/S1", no school gives "ai_settings/global".
    const QString id = schoolId && !schoolId->isEmpty() ? *schoolId : QString::fromLatin1(AiSettings::kGlobalId);
    return QString::fromLatin1(AiSettings::kCollection) + QLatin1Char('/') + id;
}

QCoro::Task<Result<AiSettings>> AiSettingsRepository::get(std::optional<QString> schoolId)
{
    // The local copy keeps the store alive while the coroutine is suspended, even if the
    // repository is destroyed meanwhile.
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
                                                      std::optional<QString> updatedBy, std::optional<AiSettings> opened)
{
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(aiSettingsUnavailable());
    }
    const QString path = documentPath(schoolId);
    // The editor is no field of the edit: it is written with every save, whoever saved before.
    const auto withoutEditor = [](Json json) {
        json.erase("updatedBy");
        return json;
    };
    // Stays an empty object when no editor is given, so the merge gets no editor field to write.
    Json editor = Json::object();
    if (updatedBy) {
        editor["updatedBy"] = updatedBy->toStdString();
    }
    // Only a lost race to create the document leads to another round; all other outcomes return at
    // once. Typically the first round finds nothing, its create is refused because another desk
    // was quicker, and the second round finds that document and merges into it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto snapshot = co_await documents->get(path);
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        if (snapshot->exists) {
            sync::OnlineFieldChange change;
            change.documents = documents;
            change.path = path;
            change.what = QStringLiteral("AI settings");
            if (opened) {
                change.opened = withoutEditor(opened->toJson());
            }
            // Both sides are built by toJson and lose the editor in the same way, so they differ
            // only in real edits. With a temperature opened at 0.7 and edited to 0.5, that is the
            // single difference, whoever saved last.
            change.edited = withoutEditor(settings.toJson());
            change.alsoWritten = editor;
            const auto written = co_await sync::writeFieldChange(std::move(change));
            if (!written) {
                co_return fail(written.error());
            }
            co_return Result<void> {};
        }
        // The first settings of the school: made only while there are none (another desk's first save is
        // weighed on the next try).
        Json json = settings.copyWith(updatedBy).toJson();
        // toJson carries no time, so the server's is put in here. Stamps from different desks then
        // follow one clock and not each machine's own.
        json["updatedAt"] = platform::cloud::serverTimestamp();
        platform::WriteOperation create;
        create.kind = platform::WriteOperation::Kind::Set;
        create.path = path;
        create.data = std::move(json);
        // The create holds only while the document still does not exist. Without this condition, a
        // Set could replace settings that another desk stored after the read above.
        create.precondition = platform::WritePrecondition {false, {}, Json()};
        platform::WriteBatch batch;
        batch.write(std::move(create));
        const auto committed = co_await documents->commit(std::move(batch));
        if (committed) {
            co_return Result<void> {};
        }
        // A failed precondition means that the document has appeared since the read, which the
        // next round can handle. Other errors would not be helped by reading again and are
        // reported as they are.
        if (!committed.error().is("failed-precondition")) {
            co_return fail(ServerFailure(committed.error().toString()));
        }
    }
    co_return fail(GenericFailure(QStringLiteral("The AI settings are being changed on another desk. Try saving again.")));
}

// A stream has no result to return a failure in, so the failure for a missing store is passed
// along with the store pointer, which may be null.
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
