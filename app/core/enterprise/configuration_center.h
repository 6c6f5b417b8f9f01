#pragma once

#include <qcoro/qcorotask.h>

namespace veltra::enterprise {

// Applies the stored platform configuration ("enterprise.configuration_center.v1"): the storage backend
// choice and the feature flags.
class ConfigurationCenter
{
public:
    static constexpr const char *kPreferenceKey = "enterprise.configuration_center.v1";

    static ConfigurationCenter &instance();
    QCoro::Task<> load();

private:
    ConfigurationCenter() = default;
};

} // namespace veltra::enterprise
