#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <optional>

namespace veltra::platform {
struct DocumentSnapshot;
}

namespace veltra::saas {

// The white-label branding of a tenant ("saas_branding", one document per tenant, id = tenant id).
struct SaasBranding
{
    QString id;
    QString tenantId;
    QString schoolId;
    std::optional<QString> logoUrl;
    std::optional<QString> appIconUrl;
    std::optional<QString> splashScreenUrl;
    QString primaryColor = QStringLiteral("#C9A227");
    QString accentColor = QStringLiteral("#1A1A2E");
    QString themeMode = QStringLiteral("system");
    std::optional<QString> emailFromName;
    std::optional<QString> emailFooterHtml;
    std::optional<QString> whatsappHeaderText;
    std::optional<QString> invoiceHeaderText;
    std::optional<QString> invoiceFooterText;
    std::optional<QString> certificateHeaderText;
    std::optional<QString> certificateSealUrl;
    std::optional<QString> faviconUrl;
    std::optional<QString> loginBackgroundUrl;
    std::optional<QString> customCss;

    static SaasBranding fromFirestore(const platform::DocumentSnapshot &snapshot);
    Json toFirestore() const;

    bool operator==(const SaasBranding &) const = default;
};

// The name a tenant's documents and reports carry; readers prefer `secondName` and fall back to `name`.
struct TenantBrandingContext
{
    QString name;
    std::optional<QString> secondName;

    bool operator==(const TenantBrandingContext &) const = default;
};

} // namespace veltra::saas
