#include "veltra/foundation/deployment_settings.h"

#include <QtGlobal>

namespace veltra {

namespace {

QString deploymentSetting(const char *name)
{
    return qEnvironmentVariable(name).trimmed();
}

} // namespace

QString DeploymentSettings::operatorInbox()
{
    return deploymentSetting("VELTRA_OPERATOR_INBOX").toLower();
}

QString DeploymentSettings::feedbackInbox()
{
    return deploymentSetting("VELTRA_FEEDBACK_INBOX");
}

QString DeploymentSettings::supportInbox()
{
    return deploymentSetting("VELTRA_SUPPORT_INBOX");
}

QString DeploymentSettings::statsHost()
{
    QString host = deploymentSetting("VELTRA_STATS_HOST");
    while (host.endsWith(QLatin1Char('/'))) {
        host.chop(1);
    }
    return host;
}

QString DeploymentSettings::statsProject()
{
    return deploymentSetting("VELTRA_STATS_PROJECT");
}

QString DeploymentSettings::statsApiKey()
{
    return deploymentSetting("VELTRA_STATS_API_KEY");
}

QString DeploymentSettings::pincodeBaseUrl()
{
    QString base = deploymentSetting("VELTRA_PINCODE_BASE_URL");
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base;
}

int DeploymentSettings::temporaryPasswordDays()
{
    bool ok = false;
    const int days = deploymentSetting("VELTRA_TEMPORARY_PASSWORD_DAYS").toInt(&ok);
    return ok && days >= 1 ? days : kDefaultTemporaryPasswordDays;
}

} // namespace veltra
