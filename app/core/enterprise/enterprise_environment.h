#pragma once

#include <memory>

namespace veltra::platform {
class Preferences;
}

namespace veltra::enterprise {

// The preference store that the platform services keep their "enterprise." records in. Set once by the
// hybrid bootstrap; without one every service works in memory only.
class EnterpriseEnvironment
{
public:
    static std::shared_ptr<platform::Preferences> preferences();
    static void setPreferences(std::shared_ptr<platform::Preferences> preferences);
};

} // namespace veltra::enterprise
