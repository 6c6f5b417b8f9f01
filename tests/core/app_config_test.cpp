/*
 * Checks how the program's settings are read: environment names are parsed, the values of the test
 * build are looked up, and the relay address and key are taken from environment variables. The
 * relay counts as configured only when both address and key still hold text after trimming. The
 * parsing tests walk tables of input and expected output, while the relay test runs a series of
 * blocks, each under its own variables. ScopedEnv changes the environment of the whole process, so
 * its restore on leaving a block keeps one block's values out of the next.
 */
#include "veltra/foundation/app_environment_config.h"
#include "veltra/foundation/app_platform.h"
#include "veltra/foundation/backend_config.h"
#include "veltra/foundation/platform_capabilities.h"

#include <gtest/gtest.h>

using namespace veltra;

namespace {

// Sets an environment variable for the scope of one test and restores it afterwards.
class ScopedEnv
{
public:
    // The name is kept as a pointer and used again in the destructor, so it must outlive the
    // object; string literals do.
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        // The initialisers have already saved the old value here; writing any earlier would lose
        // it.
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // qgetenv gives an empty array both for an unset variable and for an empty one, so the
        // flag decides between putting back an empty value and removing the variable.
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

TEST(AppEnvironment, ParsesTrimmedNamesInAnyCaseAndDefaultsToProduction)
{
    // The whole trimmed name must match: "Dev" is development, but "developer" is unknown and
    // falls back to production, as blank text does.
    const struct
    {
        const char *text;
        AppEnvironment expected;
        const char *label;
    } cases[] = {
        {"  StAgInG \t", AppEnvironment::testing, "testing"},
        {"testing", AppEnvironment::testing, "testing"},
        {"TEST", AppEnvironment::testing, "testing"},
        {"development", AppEnvironment::development, "development"},
        {" Dev", AppEnvironment::development, "development"},
        {"production", AppEnvironment::production, "production"},
        {"prod", AppEnvironment::production, "production"},
        {"qa", AppEnvironment::production, "production"},
        {"", AppEnvironment::production, "production"},
        {"   ", AppEnvironment::production, "production"},
        {"developer", AppEnvironment::production, "production"},
    };
    for (const auto &c : cases) {
        const AppEnvironment environment = parseEnvironment(QString::fromLatin1(c.text));
        EXPECT_EQ(environment, c.expected) << c.text;
        EXPECT_EQ(environmentLabel(environment).toStdString(), c.label) << c.text;
    }
}

TEST(AppEnvironment, BuildEnvironmentSwitchesVerboseLogsOffOnlyInProduction)
{
    // The test build leaves VELTRA_ENVIRONMENT empty, which is production.
    EXPECT_EQ(AppEnvironmentConfig::current(), AppEnvironment::production);
    EXPECT_EQ(AppEnvironmentConfig::label(), QStringLiteral("production"));
    EXPECT_TRUE(AppEnvironmentConfig::isProduction());
    EXPECT_FALSE(AppEnvironmentConfig::allowVerboseLogs());
}

TEST(BackendConfig, BaseUrlIsTrimmedAndLosesOneTrailingSlash)
{
    // Trimming comes before the slash is cut, or the blank and line break after "api/" would hide
    // it. Two slashes leave one, and a lone "/" leaves nothing.
    const struct
    {
        const char *raw;
        const char *url;
    } cases[] = {
        {"https://relay.example.in/", "https://relay.example.in"},
        {"https://relay.example.in//", "https://relay.example.in/"},
        {"  https://relay.example.in/api/ \n", "https://relay.example.in/api"},
        {"https://relay.example.in", "https://relay.example.in"},
        {"   ", ""},
        {"/", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BackendConfig::normalizeBaseUrl(QString::fromLatin1(c.raw)).toStdString(), c.url) << c.raw;
    }
}

TEST(BackendConfig, RelaySettingsComeFromTheEnvironmentAndHaveNoBuiltInValue)
{
    {
        ScopedEnv url("ERP_COMMS_BASE_URL", "");
        ScopedEnv key("ERP_COMMS_API_KEY", "");
        // The test build sets no relay address either.
        EXPECT_EQ(BackendConfig::commsBaseUrl(), QString());
        EXPECT_EQ(BackendConfig::commsApiKey(), QString());
        EXPECT_FALSE(BackendConfig::isCommsConfigured());
    }
    {
        ScopedEnv url("ERP_COMMS_BASE_URL", " https://relay.example.in/ ");
        // A key of blanks trims to nothing, so a good address alone does not configure the relay.
        ScopedEnv key("ERP_COMMS_API_KEY", "   ");
        EXPECT_EQ(BackendConfig::commsBaseUrl(), QStringLiteral("https://relay.example.in"));
        EXPECT_EQ(BackendConfig::commsApiKey(), QString());
        EXPECT_FALSE(BackendConfig::isCommsConfigured());
    }
    {
        ScopedEnv url("ERP_COMMS_BASE_URL", "https://relay.example.in");
        ScopedEnv key("ERP_COMMS_API_KEY", " k3y \n");
        EXPECT_EQ(BackendConfig::commsApiKey(), QStringLiteral("k3y"));
        EXPECT_TRUE(BackendConfig::isCommsConfigured());
    }
    {
        // The reverse case: a good key with a blank address.
        ScopedEnv url("ERP_COMMS_BASE_URL", "  ");
        ScopedEnv key("ERP_COMMS_API_KEY", "k3y");
        EXPECT_FALSE(BackendConfig::isCommsConfigured());
    }
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare pointers.
    EXPECT_STREQ(kCommsNotConfiguredMessage,
                 "The notification relay is not configured: set ERP_COMMS_BASE_URL and ERP_COMMS_API_KEY.");
}

TEST(PlatformCapabilities, NativeDesktopBuild)
{
    EXPECT_TRUE(PlatformCapabilities::detect().isNative);
#if defined(Q_OS_LINUX)
    EXPECT_EQ(AppPlatform::kind(), AppPlatformKind::linux);
#endif
}
