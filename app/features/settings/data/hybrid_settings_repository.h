#pragma once

#include "features/settings/domain/settings_records.h"

#include <functional>
#include <memory>

namespace veltra::cache {
class AppCache;
}
namespace veltra::database {
class LocalDatabase;
}

namespace veltra::settings {

class SettingsRepositoryImpl;

// Local-first reads: online the cloud answers and a copy goes to the local store ("schoolProfile" and
// "settings" tables) and the cache; offline, or when the cloud read fails, the copies answer.
class HybridSettingsRepository : public SettingsRepository
{
public:
    struct Collaborators
    {
        std::shared_ptr<SettingsRepositoryImpl> cloud;
        std::shared_ptr<database::LocalDatabase> localDb;
        // The connectivity service's current online state.
        std::function<bool()> isOnline;
        std::shared_ptr<cache::AppCache> cache;
    };

    // Offline reads answer at most this many settings of a category, oldest change first.
    static constexpr int kOfflineSettingsLimit = 1000;
    static constexpr const char *kProfileCacheKey = "_school_profile";

    explicit HybridSettingsRepository(Collaborators collaborators);

    QCoro::Task<Result<SchoolProfile>> getSchoolProfile() override;
    QCoro::Task<Result<QList<AppSetting>>> getSettingsByCategory(QString category) override;

private:
    Collaborators m_c;
};

} // namespace veltra::settings
