/*
 * Holds the shared preference store in a function-local static. preferences() returns a copy of
 * the pointer, so a caller keeps its store alive even after setPreferences() replaces it.
 */
#include "core/enterprise/enterprise_environment.h"

#include "veltra/platform/preferences.h"

namespace veltra::enterprise {

namespace {
std::shared_ptr<platform::Preferences> &slot()
{
    static std::shared_ptr<platform::Preferences> preferences;
    return preferences;
}
} // namespace

std::shared_ptr<platform::Preferences> EnterpriseEnvironment::preferences()
{
    return slot();
}

void EnterpriseEnvironment::setPreferences(std::shared_ptr<platform::Preferences> preferences)
{
    slot() = std::move(preferences);
}

} // namespace veltra::enterprise
