#include "features/settings/data/school_settings_writer.h"

#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::settings {

SchoolSettingsWriter::SchoolSettingsWriter(std::shared_ptr<platform::DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

QCoro::Task<Result<SchoolProfile>> SchoolSettingsWriter::updateSchoolProfile(SchoolProfile profile)
{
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
    if (!stored->exists) {
        co_return fail(GenericFailure(kProfileNotFound));
    }
    const Json fields {{"name", profile.name.trimmed().toStdString()},
                       {"address", profile.address.trimmed().toStdString()},
                       {"contactEmail", profile.contactEmail.trimmed().toStdString()},
                       {"contactPhone", profile.contactPhone.trimmed().toStdString()},
                       {"registrationNumber", profile.registrationNumber.trimmed().toStdString()}};
    const auto written = co_await documents->set(path, fields, platform::SetOptions {true});
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    SchoolProfile saved = profile;
    saved.id = school;
    saved.name = profile.name.trimmed();
    saved.address = profile.address.trimmed();
    saved.contactEmail = profile.contactEmail.trimmed();
    saved.contactPhone = profile.contactPhone.trimmed();
    saved.registrationNumber = profile.registrationNumber.trimmed();
    co_return saved;
}

QCoro::Task<Result<AppSetting>> SchoolSettingsWriter::updateSetting(AppSetting setting)
{
    const QString school = m_schoolId;
    auto documents = m_documents;
    if (school.isEmpty()) {
        co_return fail(GenericFailure(kNoSchoolForSettings));
    }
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
        if (docKey == setting.key) {
            path = QStringLiteral("settings/") + doc.id;
            break;
        }
    }
    if (path.isEmpty()) {
        co_return fail(GenericFailure(QStringLiteral("Setting not found: ") + setting.key));
    }
    const Json fields {{"value", setting.value.toStdString()}};
    const auto written = co_await documents->set(path, fields, platform::SetOptions {true});
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_return setting;
}

} // namespace veltra::settings
