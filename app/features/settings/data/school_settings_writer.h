#pragma once

#include <optional>

#include "features/settings/domain/settings_records.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::settings {

// Stores what the profile and settings dialogs confirm: the profile fields into the school's document in
// "schools", a setting's value into its document in "settings". The store given is the checked one, so a
// caller without the right is refused by the access rules ("permission-denied").
class SchoolSettingsWriter
{
public:
    SchoolSettingsWriter(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    // Writes the name, address, contact e-mail and phone and registration number that differ from the stored
    // profile, held to the version read; other fields keep their values.
    QCoro::Task<Result<SchoolProfile>> updateSchoolProfile(SchoolProfile profile);
    // The edit of the profile form that opened `opened`: only the fields it changed are written, each held to its
    // value then; a field another desk changed since is kept, the same field changed there too refuses the save
    // with the other desk's value. Answers the profile as saved.
    QCoro::Task<Result<SchoolProfile>> updateSchoolProfileFrom(SchoolProfile opened, SchoolProfile edited);
    // The school's setting of that category whose key (or, without a key, document id) is `setting.key`
    // takes `setting.value`, held to the version read; a missing setting is "Setting not found: " and the key.
    QCoro::Task<Result<AppSetting>> updateSetting(AppSetting setting);
    // The edit of the setting's dialog that opened `opened`: a value another desk gave the setting since refuses
    // the save with that value; an unchanged value writes nothing but the time.
    QCoro::Task<Result<AppSetting>> updateSettingFrom(AppSetting opened, AppSetting edited);

private:
    // Without `opened`, the edit is weighed against the stored profile.
    QCoro::Task<Result<SchoolProfile>> writeProfile(std::optional<SchoolProfile> opened, SchoolProfile edited);
    // Without `opened`, the value is weighed against the stored one.
    QCoro::Task<Result<AppSetting>> writeSetting(std::optional<AppSetting> opened, AppSetting edited);
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

} // namespace veltra::settings
