#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "features/settings/domain/settings_records.h"

#include <QList>
#include <QString>

#include <memory>

// The repositories of tasks, compliance and the school settings, bound to the school the session works on
// (the effective school, else the signed-in user's) and to the checked back end.
namespace veltra::tasks {
class TaskRepository;
extern const providers::Provider<std::shared_ptr<TaskRepository>> taskRepositoryProvider;
} // namespace veltra::tasks

namespace veltra::compliance {
class ComplianceRepository;
extern const providers::Provider<std::shared_ptr<ComplianceRepository>> complianceRepositoryProvider;
} // namespace veltra::compliance

namespace veltra::settings {
// The cloud reader, wrapped local-first once the local store has been started.
extern const providers::Provider<std::shared_ptr<SettingsRepository>> settingsRepositoryProvider;
// A failed read is the provider's error.
extern const providers::FutureProvider<SchoolProfile> schoolProfileProvider;
// By category ("General" is the screens' default).
extern const providers::ProviderFamily<providers::FutureProvider<QList<AppSetting>>, QString> settingsListProvider;
} // namespace veltra::settings
