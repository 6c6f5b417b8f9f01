/*
 * Reads deployment values from environment variables afresh on each call, trimmed of surrounding
 * whitespace. Text settings come back empty when unset, while the two numeric ones fall back to
 * built-in defaults.
 */
#include "veltra/foundation/deployment_settings.h"

#include <QtGlobal>

#include <algorithm>

namespace veltra {

namespace {

QString deploymentSetting(const char *name)
{
    return qEnvironmentVariable(name).trimmed();
}

} // namespace

QString DeploymentSettings::operatorInbox()
{
    // Lower-cased, unlike the two inboxes below, so a comparison needs the other side in lower
    // case too.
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
    // Drops every trailing slash: "host//" becomes "host", and "/" alone becomes empty.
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
    // Unset, "abc", "7.5" and "0" all give the default; "7" gives 7.
    return ok && days >= 1 ? days : kDefaultTemporaryPasswordDays;
}

Money DeploymentSettings::paymentCeiling()
{
    bool ok = false;
    const qint64 rupees = deploymentSetting("VELTRA_PAYMENT_CEILING").toLongLong(&ok);
    // Kept far below the largest paise value, so that sums of accepted amounts stay exact.
    constexpr qint64 kMostRupees = 1'000'000'000'000LL;
    // Clamped in rupees before the conversion to paise, so the multiplication cannot overflow:
    // 5,000,000,000,000 rupees becomes 1,000,000,000,000, or 100,000,000,000,000 paise.
    return Money::fromPaise((ok && rupees >= 1 ? std::min(rupees, kMostRupees) : kDefaultPaymentCeilingRupees) * 100);
}

} // namespace veltra
