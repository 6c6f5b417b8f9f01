#pragma once

#include <QString>
#include <QStringView>

namespace veltra {

enum class AppEnvironment { development, testing, production };

// Reads an environment name, trimmed and in any case: "production"/"prod", "testing"/"test"/"staging",
// "development"/"dev"; anything else, the empty text included, is production.
AppEnvironment parseEnvironment(QStringView text);

// "development", "testing" or "production".
QString environmentLabel(AppEnvironment environment);

// The environment of this build, from the build setting VELTRA_ENVIRONMENT (empty: production).
class AppEnvironmentConfig
{
public:
    static AppEnvironment current();
    static QString label();
    static bool isProduction();
    static bool allowVerboseLogs();
};

} // namespace veltra
