#include "veltra/foundation/app_environment_config.h"

#ifndef VELTRA_BUILD_ENVIRONMENT
#define VELTRA_BUILD_ENVIRONMENT ""
#endif

namespace veltra {

AppEnvironment parseEnvironment(QStringView text)
{
    const QString name = text.trimmed().toString().toLower();
    if (name == u"production" || name == u"prod") {
        return AppEnvironment::production;
    }
    if (name == u"testing" || name == u"test" || name == u"staging") {
        return AppEnvironment::testing;
    }
    if (name == u"development" || name == u"dev") {
        return AppEnvironment::development;
    }
    return AppEnvironment::production;
}

QString environmentLabel(AppEnvironment environment)
{
    switch (environment) {
    case AppEnvironment::development:
        return QStringLiteral("development");
    case AppEnvironment::testing:
        return QStringLiteral("testing");
    case AppEnvironment::production:
        break;
    }
    return QStringLiteral("production");
}

AppEnvironment AppEnvironmentConfig::current()
{
    static const AppEnvironment environment = parseEnvironment(QString::fromUtf8(VELTRA_BUILD_ENVIRONMENT));
    return environment;
}

QString AppEnvironmentConfig::label()
{
    return environmentLabel(current());
}

bool AppEnvironmentConfig::isProduction()
{
    return current() == AppEnvironment::production;
}

bool AppEnvironmentConfig::allowVerboseLogs()
{
    return !isProduction();
}

} // namespace veltra
