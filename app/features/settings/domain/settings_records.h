#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace veltra::settings {

inline const QString kNoSchoolForProfile = QStringLiteral("No school selected — cannot load school profile.");
inline const QString kProfileNotFound = QStringLiteral("School profile not found");
inline const QString kNoSchoolForSettings = QStringLiteral("No school selected");

struct SchoolProfile
{
    QString id;
    QString name;
    QString address;
    QString contactEmail;
    QString contactPhone;
    QString logoUrl;
    QString registrationNumber;

    bool operator==(const SchoolProfile &) const = default;
};

struct AppSetting
{
    QString key;
    QString value;
    QString category;
    QString dataType;

    bool operator==(const AppSetting &) const = default;
};

// The stored forms: every key required and text; a missing or mistyped key throws std::invalid_argument.
struct SchoolProfileDto
{
    static SchoolProfile fromJson(const Json &json);
    static Json toJson(const SchoolProfile &profile);
};
struct AppSettingDto
{
    static AppSetting fromJson(const Json &json);
    static Json toJson(const AppSetting &setting);
};

// The school profile and the application settings of the school in scope.
class SettingsRepository
{
public:
    virtual ~SettingsRepository() = default;

    virtual QCoro::Task<Result<SchoolProfile>> getSchoolProfile() = 0;
    virtual QCoro::Task<Result<QList<AppSetting>>> getSettingsByCategory(QString category) = 0;
};

} // namespace veltra::settings
