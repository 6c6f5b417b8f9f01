#pragma once

// The container of the task, compliance and settings screens: the report providers read and write through a
// given store for S1, and a member of S1 is signed in (a session with no identity service behind it).
#include "core/providers/provider_container.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/reports/data/export_service.h"
#include "features/reports/presentation/report_providers.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/document_store.h"

#include <memory>
#include <vector>

namespace veltra::test {

// An approved member of S1.
inline auth::AppUser schoolMember(QString uid, auth::UserRole role, QString first = {}, QString last = {})
{
    auth::AppUser user;
    user.uid = std::move(uid);
    user.firstName = std::move(first);
    user.lastName = std::move(last);
    user.role = role;
    user.schoolId = QStringLiteral("S1");
    user.approved = true;
    return user;
}

// `overrides` are the screens' own, besides the store, the school and the session; `demoSchool` makes S1 the
// operator's demonstration school.
inline std::unique_ptr<providers::ProviderContainer> screensContainer(std::shared_ptr<platform::DocumentStore> store,
                                                                      const auth::AppUser &user,
                                                                      std::vector<providers::Override> overrides = {},
                                                                      bool demoSchool = false)
{
    overrides.push_back(auth::demoSchoolProvider.overrideWithValue(demoSchool));
    overrides.push_back(reports::reportsCloudProvider.overrideWithValue(std::move(store)));
    overrides.push_back(reports::reportsSchoolIdProvider.overrideWithValue(QStringLiteral("S1")));
    overrides.push_back(auth::authProvider.overrideWith([](providers::Ref &) {
        return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
    }));
    auto container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
    container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    return container;
}

// The galleries' office member, Asha Menon (u_admin) of S1 in `role`, exporting into `exportFolder`.
inline std::unique_ptr<providers::ProviderContainer> galleryContainer(std::shared_ptr<platform::DocumentStore> store,
                                                                      auth::UserRole role, const QString &exportFolder)
{
    return screensContainer(
        std::move(store), schoolMember(QStringLiteral("u_admin"), role, QStringLiteral("Asha"), QStringLiteral("Menon")),
        {reports::exportServiceProvider.overrideWithValue(std::make_shared<reports::ExportService>(exportFolder, nullptr))});
}

// The galleries' sample task `i` (0 to 6) of S1: its title, department, status and assignee.
inline Json galleryTask(int i)
{
    static const char *const titles[] = {"Collect lab forms",    "Fee reminder calls",     "Bus fitness renewal",
                                         "Library stock check",  "Parent meeting notes",   "Staff attendance audit",
                                         "Exam hall seating"};
    static const char *const departments[] = {"Teachers", "Accounts", "Transport", "Library", "Teachers", "HR", ""};
    static const char *const statuses[] = {"pending", "inProgress", "completed", "pending",
                                           "pending", "inProgress", "pending"};
    return Json {{"schoolId", "S1"},
                 {"title", titles[i]},
                 {"department", departments[i]},
                 {"status", statuses[i]},
                 {"assigneeNames", Json::array({i % 2 ? "Meera Iyer" : "Kabir Rao"})}};
}

} // namespace veltra::test
