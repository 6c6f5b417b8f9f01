/*
 * Supplies the screen tests with a signed-in provider container and with ready-made documents. A
 * test stores documents built by the static helpers, asks for a container and hands it to the
 * screens, then reads the result back from the store. Repositories, workflow services and the
 * cloud store provider are all wired to the base fixture, so a write fault set there reaches the
 * screens. The helpers fit together: an assignment names the stop that route() creates.
 */
#include "campus_screens_fixture.h"

#include "core/cloud/cloud_instance_providers.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/inventory/data/inventory_repository_impl.h"
#include "features/inventory/data/inventory_workflow_service.h"
#include "features/inventory/presentation/inventory_providers.h"
#include "features/transport/data/transport_repository_impl.h"
#include "features/transport/data/transport_workflow_service.h"
#include "features/transport/presentation/transport_providers.h"

#include <nlohmann/json.hpp>

namespace veltra::test {

// Passing no school gives an administrator without one, since the school scopes and the user all
// take the same value.
std::unique_ptr<providers::ProviderContainer> CampusScreensTest::container(std::optional<QString> school)
{
    // Each repository is shared by its provider and its workflow service, so lists and workflows
    // work on the same instance.
    auto inventoryRepo = std::make_shared<inventory::InventoryRepositoryImpl>(collaborators(false));
    auto transportRepo = std::make_shared<transport::TransportRepositoryImpl>(collaborators(false));
    std::vector<providers::Override> overrides;
    overrides.push_back(inventory::inventorySchoolIdProvider.overrideWithValue(school));
    overrides.push_back(inventory::inventoryRepositoryProvider.overrideWithValue(
        std::static_pointer_cast<inventory::InventoryRepository>(inventoryRepo)));
    overrides.push_back(inventory::inventoryWorkflowServiceProvider.overrideWithValue(
        std::make_shared<inventory::InventoryWorkflowService>(inventoryRepo, sideEffects())));
    overrides.push_back(transport::transportSchoolIdProvider.overrideWithValue(school));
    overrides.push_back(transport::transportRepositoryProvider.overrideWithValue(
        std::static_pointer_cast<transport::TransportRepository>(transportRepo)));
    overrides.push_back(transport::transportWorkflowServiceProvider.overrideWithValue(
        std::make_shared<transport::TransportWorkflowService>(transportRepo, sideEffects(), *clock)));
    overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(school));
    // Code that takes the store directly, without a repository, gets the fault store as well.
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
        std::static_pointer_cast<platform::DocumentStore>(faults)));
    // The notifier gets null collaborators and so has nothing to sign in with; its state is set by
    // hand below.
    overrides.push_back(auth::authProvider.overrideWith([](providers::Ref &) {
        return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
    }));
    auto c = std::make_unique<providers::ProviderContainer>(std::move(overrides));
    auth::AppUser user;
    user.uid = QStringLiteral("u1");
    user.email = QStringLiteral("admin@school.in");
    user.firstName = QStringLiteral("Asha");
    user.role = auth::UserRole::schoolAdmin;
    user.schoolId = school;
    // Done before the container is handed out, so a screen finds the session signed in from its
    // first read.
    c->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    return c;
}

// Opening and current stock start equal. For a low item pass a stock below the minimum, such as 2
// with a minimum of 5.
Json CampusScreensTest::item(const char *id, int stock, int min, double price, const char *status)
{
    return Json {{"id", id},          {"schoolId", "S1"},         {"name", std::string("Item ") + id},
                 {"code", std::string("C-") + id}, {"barcode", nullptr}, {"category", "Stationery"},
                 {"unit", "pcs"},     {"supplier", nullptr},      {"purchasePrice", price},
                 {"sellingPrice", 3}, {"openingStock", stock},    {"currentStock", stock},
                 {"minStock", min},   {"location", nullptr},      {"description", nullptr},
                 {"status", status},  {"createdAt", "2025-05-01T10:00:00.000"},
                 {"updatedAt", "2025-05-01T10:00:00.000"}};
}

// A null vehicle becomes a JSON null, meaning a route without one; the check is needed because a
// string cannot be built from a null pointer. Each route has the single stop "gate".
Json CampusScreensTest::route(const char *id, double km, const char *vehicle)
{
    return Json {{"id", id},
                 {"schoolId", "S1"},
                 {"routeName", std::string("Route ") + id},
                 {"source", "Depot"},
                 {"destination", "School"},
                 {"stops", Json::array({Json {{"id", "gate"}, {"schoolId", "S1"}, {"stopName", "Gate"}, {"pickupTime", "07:30"},
                                              {"dropTime", "14:00"}, {"sequence", 1}, {"latitude", nullptr},
                                              {"longitude", nullptr}}})},
                 {"distance", km},
                 {"vehicleId", vehicle ? Json(vehicle) : Json(nullptr)},
                 {"driverId", nullptr}};
}

// Number and name are the same for every vehicle, and there is no status or expiry date. Tests
// that tell vehicles apart overwrite or add these fields.
Json CampusScreensTest::vehicle(const char *id, int capacity)
{
    return Json {{"id", id},          {"schoolId", "S1"}, {"vehicleNumber", "KA-01"}, {"vehicleName", "Bus 1"},
                 {"vehicleType", "Bus"}, {"capacity", capacity}};
}

// The student id doubles as the name. The stop matches the one of route(), so the route passed in
// should come from there.
Json CampusScreensTest::assignment(const char *id, const char *student, const char *route, const char *status)
{
    return Json {{"id", id},           {"schoolId", "S1"},  {"studentId", student}, {"studentName", student},
                 {"className", "5"},   {"section", "A"},    {"routeId", route},     {"stopId", "gate"},
                 {"monthlyFee", 600.0}, {"status", status}};
}

bool CampusScreensTest::until(const std::function<bool()> &condition)
{
    return waitUntil(condition, 5000);
}

int CampusScreensTest::stockOf(const char *itemId)
{
    // Answers -1 when the item or its stock field is missing, which keeps that case apart from a
    // real stock of 0.
    const auto stored = doc(QStringLiteral("schools/S1/inventory_items/") + QString::fromLatin1(itemId));
    return stored ? stored->value("currentStock", -1) : -1;
}

} // namespace veltra::test
