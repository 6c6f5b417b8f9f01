/*
 * Turns a confirmed edit of the school profile or of one setting into a field change on a stored
 * document. The public methods only decide whether a copy of the record as opened goes along;
 * writeProfile and writeSetting do the work. Both refuse an empty school id, find the target
 * document, then hand its path and the opened and edited fields to sync::writeFieldChange. Store
 * errors and refusals come back as failed Results.
 */
#include "features/settings/data/school_settings_writer.h"

#include "core/sync/field_change.h"
#include "features/settings/data/settings_repository_impl.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::settings {

SchoolSettingsWriter::SchoolSettingsWriter(std::shared_ptr<platform::DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

namespace {

// The profile's fields as the form writes them.
Json profileFields(const SchoolProfile &profile)
{
    // Opened and edited profiles both pass through here, so surrounding spaces do not count as a
    // change: " Oak " and "Oak" give the same JSON. The id and logoUrl are left out, so the form's
    // save does not offer them for writing.
    return Json {{"name", profile.name.trimmed().toStdString()},
                 {"address", profile.address.trimmed().toStdString()},
                 {"contactEmail", profile.contactEmail.trimmed().toStdString()},
                 {"contactPhone", profile.contactPhone.trimmed().toStdString()},
                 {"registrationNumber", profile.registrationNumber.trimmed().toStdString()}};
}

} // namespace

QCoro::Task<Result<SchoolProfile>> SchoolSettingsWriter::updateSchoolProfile(SchoolProfile profile)
{
    return writeProfile(std::nullopt, std::move(profile));
}

QCoro::Task<Result<SchoolProfile>> SchoolSettingsWriter::updateSchoolProfileFrom(SchoolProfile opened, SchoolProfile edited)
{
    return writeProfile(std::move(opened), std::move(edited));
}

QCoro::Task<Result<SchoolProfile>> SchoolSettingsWriter::writeProfile(std::optional<SchoolProfile> opened,
                                                                      SchoolProfile edited)
{
    // Copied into the coroutine frame before the first co_await: a caller may drop the writer
    // while the task is suspended, so nothing after that point may read its members.
    const QString school = m_schoolId;
    auto documents = m_documents;
    if (school.isEmpty()) {
        co_return fail(GenericFailure(kNoSchoolForProfile));
    }
    const QString path = QStringLiteral("schools/") + school;
    const auto stored = co_await documents->get(path);
    if (!stored) {
        co_return fail(ServerFailure(stored.error().toString()));
    }
    // A missing document is an error here, not a reason to create one from the form.
    if (!stored->exists) {
        co_return fail(GenericFailure(kProfileNotFound));
    }
    // A value the form showed from an older field ("schoolName", "phone", "schoolCode") is not yet stored under
    // the field the form writes: the form's field counts as empty when it opened, so that keeping the value
    // writes it under its own name and another desk's value of the older field is never weighed against it.
    std::optional<Json> openedFields;
    if (opened) {
        openedFields = profileFields(*opened);
        // With only "phone": "555" stored, the form opened showing 555, but contactPhone is absent
        // here, so its opened value becomes null and an edited "555" differs from it. Values are
        // replaced in place; no key is added or removed during the loop.
        for (auto &[key, value] : openedFields->items()) {
            const auto held = stored->data.find(key);
            if (held == stored->data.end() || held->is_null()) {
                value = nullptr;
            }
        }
    }
    sync::OnlineFieldChange change;
    change.documents = documents;
    change.path = path;
    change.what = QStringLiteral("school profile");
    change.opened = std::move(openedFields);
    change.edited = profileFields(edited);
    const auto written = co_await sync::writeFieldChange(std::move(change));
    if (!written) {
        co_return fail(written.error());
    }
    // Rebuilt from the document as written, so the answer also carries fields the form does not
    // have, such as logoUrl.
    co_return SettingsRepositoryImpl::profileFrom(school, written->document);
}

QCoro::Task<Result<AppSetting>> SchoolSettingsWriter::updateSetting(AppSetting setting)
{
    return writeSetting(std::nullopt, std::move(setting));
}

QCoro::Task<Result<AppSetting>> SchoolSettingsWriter::updateSettingFrom(AppSetting opened, AppSetting edited)
{
    return writeSetting(std::move(opened), std::move(edited));
}

QCoro::Task<Result<AppSetting>> SchoolSettingsWriter::writeSetting(std::optional<AppSetting> opened, AppSetting setting)
{
    const QString school = m_schoolId;
    auto documents = m_documents;
    if (school.isEmpty()) {
        co_return fail(GenericFailure(kNoSchoolForSettings));
    }
    // The key is matched in the loop below and not in the query, because a document without a key
    // field could not match such a filter.
    const auto found = co_await documents->runQuery(platform::Query(QStringLiteral("settings"))
                                                        .whereEqualTo(QStringLiteral("schoolId"), school.toStdString())
                                                        .whereEqualTo(QStringLiteral("category"), setting.category.toStdString()));
    if (!found) {
        co_return fail(ServerFailure(found.error().toString()));
    }
    QString path;
    for (const platform::DocumentSnapshot &doc : found->docs) {
        const auto key = doc.data.find("key");
        const QString docKey = key != doc.data.end() && key->is_string() ? QString::fromStdString(key->get<std::string>())
                                                                         : doc.id;
        // The first match wins; a later document with the same key stays untouched.
        if (docKey == setting.key) {
            path = QStringLiteral("settings/") + doc.id;
            break;
        }
    }
    if (path.isEmpty()) {
        co_return fail(GenericFailure(QStringLiteral("Setting not found: ") + setting.key));
    }
    sync::OnlineFieldChange change;
    change.documents = documents;
    change.path = path;
    change.what = QStringLiteral("setting");
    if (opened) {
        change.opened = Json {{"value", opened->value.toStdString()}};
    }
    change.edited = Json {{"value", setting.value.toStdString()}};
    const auto written = co_await sync::writeFieldChange(std::move(change));
    if (!written) {
        co_return fail(written.error());
    }
    // Unlike writeProfile, this answers the setting it was given, not one read back from the
    // written document.
    co_return setting;
}

} // namespace veltra::settings
