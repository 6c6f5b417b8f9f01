#pragma once

#include "features/settings/domain/settings_records.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::settings {

// The cloud reader: the school's document in "schools" and the school's documents of "settings".
class SettingsRepositoryImpl : public SettingsRepository
{
public:
    SettingsRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    const QString &schoolId() const { return m_schoolId; }

    QCoro::Task<Result<SchoolProfile>> getSchoolProfile() override;
    QCoro::Task<Result<QList<AppSetting>>> getSettingsByCategory(QString category) override;
    // The settings of the category with the id of the document each is stored in.
    struct StoredSetting
    {
        QString documentId;
        AppSetting setting;
    };
    QCoro::Task<Result<QList<StoredSetting>>> storedSettings(QString category);

    // The profile of a school document (each field read as text, with its fallbacks).
    static SchoolProfile profileFrom(const QString &schoolId, const Json &data);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

} // namespace veltra::settings
