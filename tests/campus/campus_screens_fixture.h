#pragma once

#include "campus_fixture.h"

#include "core/providers/provider_container.h"

#include <QString>

#include <memory>
#include <optional>

namespace veltra::test {

// The screens of inventory and transport over the embedded back end (cloud only, so that a refused write is
// seen at once), signed in as a school administrator of S1.
class CampusScreensTest : public CampusTest
{
protected:
    std::unique_ptr<providers::ProviderContainer> container(std::optional<QString> school = QStringLiteral("S1"));

    static Json item(const char *id, int stock, int min, double price = 2.5, const char *status = "Active");
    static Json route(const char *id, double km, const char *vehicle);
    static Json vehicle(const char *id, int capacity);
    static Json assignment(const char *id, const char *student, const char *route, const char *status = "Active");
    // Spins until `condition` holds; false after five seconds.
    static bool until(const std::function<bool()> &condition);
    int stockOf(const char *itemId);
};

} // namespace veltra::test
