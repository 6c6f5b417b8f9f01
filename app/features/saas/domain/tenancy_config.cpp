/*
 * Keeps the process-wide tenancy settings in one function-local static, which is read from the
 * environment on first use.
 */
#include "features/saas/domain/tenancy_config.h"

#include <QtGlobal>

namespace veltra::saas {

namespace {
TenancyConfig &slot()
{
    static TenancyConfig config = TenancyConfig::fromEnvironment();
    return config;
}
} // namespace

TenancyConfig TenancyConfig::fromEnvironment()
{
    return TenancyConfig {qEnvironmentVariable("VELTRA_PLATFORM_BASE_DOMAIN").trimmed(),
                          qEnvironmentVariable("VELTRA_CNAME_TARGET").trimmed(),
                          qEnvironmentVariable("VELTRA_SCHOOL_MAIL_DOMAIN").trimmed()};
}

const TenancyConfig &TenancyConfig::current()
{
    return slot();
}

void TenancyConfig::setCurrent(TenancyConfig config)
{
    // Assigns into the same object, so a reference obtained earlier from current() shows the new
    // values too.
    slot() = std::move(config);
}

} // namespace veltra::saas
