/*
 * Reads the school's profile and settings from the document store and turns loosely shaped
 * documents into typed records. Profile fields are read leniently, with older field names as
 * fallbacks and numbers turned into text, while a setting field of the wrong type fails the whole
 * list. getSettingsByCategory builds on storedSettings and drops the document ids. profileFrom is
 * static so that SchoolSettingsWriter can shape the document it has just written in the same way.
 */
#include "features/settings/data/settings_repository_impl.h"

#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::settings {

namespace {

// A stored value as text: text itself, anything else in its JSON form (numbers as digits).
QString profileText(const Json &data, std::initializer_list<const char *> keys)
{
    // Keys are tried in order, and the first one present and not null wins, even when its text is
    // empty: {"name": "", "schoolName": "Oak"} gives "", so a cleared name does not fall back to
    // the older field. {"phone": 5551234} without contactPhone gives "5551234".
    for (const char *key : keys) {
        const auto it = data.find(key);
        if (it == data.end() || it->is_null()) {
            continue;
        }
        return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    }
    return {};
}

QString settingText(const platform::DocumentSnapshot &doc, const char *key)
{
    // Absent and null both read as empty text, but any other type throws, and storedSettings turns
    // that into a failure. A number under "value" in document a1 reports: settings/a1 field
    // "value" holds number, not text.
    const auto it = doc.data.find(key);
    if (it == doc.data.end() || it->is_null()) {
        return {};
    }
    if (!it->is_string()) {
        throw std::invalid_argument(std::string("settings/") + doc.id.toStdString() + " field \"" + key + "\" holds "
                                    + it->type_name() + ", not text");
    }
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

SettingsRepositoryImpl::SettingsRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

// The braces fill SchoolProfile by position. Its members are all QString, so two swapped lines
// would still compile and put text into the wrong field.
SchoolProfile SettingsRepositoryImpl::profileFrom(const QString &schoolId, const Json &data)
{
    // The contact is the one the office set: "primaryEmail" is the owner's sign-in address, never shown or
    // offered as the school's contact (a save of the form would store it, and certificates print it).
    return {schoolId,
            profileText(data, {"name", "schoolName"}),
            profileText(data, {"address"}),
            profileText(data, {"contactEmail"}),
            profileText(data, {"contactPhone", "phone"}),
            profileText(data, {"logoUrl"}),
            profileText(data, {"registrationNumber", "schoolCode"})};
}

QCoro::Task<Result<SchoolProfile>> SettingsRepositoryImpl::getSchoolProfile()
{
    const QString school = m_schoolId;
    auto documents = m_documents;
    if (school.isEmpty()) {
        co_return fail(GenericFailure(kNoSchoolForProfile));
    }
    const auto doc = co_await documents->get(QStringLiteral("schools/") + school);
    if (!doc) {
        co_return fail(ServerFailure(doc.error().toString()));
    }
    // A document that exists but does not hold a JSON object counts as not found too.
    if (!doc->exists || !doc->data.is_object()) {
        co_return fail(GenericFailure(kProfileNotFound));
    }
    co_return profileFrom(school, doc->data);
}

QCoro::Task<Result<QList<AppSetting>>> SettingsRepositoryImpl::getSettingsByCategory(QString category)
{
    const auto stored = co_await storedSettings(std::move(category));
    if (!stored) {
        co_return fail(stored.error());
    }
    QList<AppSetting> out;
    out.reserve(stored->size());
    for (const StoredSetting &each : *stored) {
        out.append(each.setting);
    }
    co_return out;
}

QCoro::Task<Result<QList<SettingsRepositoryImpl::StoredSetting>>> SettingsRepositoryImpl::storedSettings(QString category)
{
    const QString school = m_schoolId;
    auto documents = m_documents;
    if (school.isEmpty()) {
        co_return fail(GenericFailure(kNoSchoolForSettings));
    }
    const auto found = co_await documents->runQuery(platform::Query(QStringLiteral("settings"))
                                                        .whereEqualTo(QStringLiteral("schoolId"), school.toStdString())
                                                        .whereEqualTo(QStringLiteral("category"), category.toStdString()));
    if (!found) {
        co_return fail(ServerFailure(found.error().toString()));
    }
    QList<StoredSetting> out;
    // One unreadable document fails the whole category: the entries gathered so far are dropped
    // and the message names the document and field.
    try {
        for (const platform::DocumentSnapshot &doc : found->docs) {
            const auto key = doc.data.find("key");
            AppSetting setting;
            // The fallback to the document id is decided before settingText is called, since that
            // would give an empty key for an absent or null field.
            setting.key = key == doc.data.end() || key->is_null() ? doc.id : settingText(doc, "key");
            setting.value = settingText(doc, "value");
            setting.category = settingText(doc, "category");
            setting.dataType = settingText(doc, "dataType");
            out.append(StoredSetting {doc.id, setting});
        }
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
    co_return out;
}

} // namespace veltra::settings
