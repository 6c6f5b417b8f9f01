/*
 * Converts a tenant's branding between its stored document and the SaasBranding struct. The fields
 * that always have a value are handled by name, while the optional texts run through one table
 * that both directions loop over. Reading fills gaps with defaults, and writing stores those
 * defaults, so reading and saving a sparse document makes them permanent.
 */
#include "features/saas/domain/saas_branding.h"

#include "features/saas/domain/saas_fields.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

namespace veltra::saas {

namespace {
// Pairs a document key with the member that holds it, so that one loop can serve every optional
// text.
struct OptionalField
{
    const char *key;
    std::optional<QString> SaasBranding::*member;
};
// A new optional text needs its member in the struct and one row here; reading and writing then
// both pick it up and cannot disagree on the key.
constexpr OptionalField kOptionalFields[] = {
    {"logoUrl", &SaasBranding::logoUrl},
    {"appIconUrl", &SaasBranding::appIconUrl},
    {"splashScreenUrl", &SaasBranding::splashScreenUrl},
    {"emailFromName", &SaasBranding::emailFromName},
    {"emailFooterHtml", &SaasBranding::emailFooterHtml},
    {"whatsappHeaderText", &SaasBranding::whatsappHeaderText},
    {"invoiceHeaderText", &SaasBranding::invoiceHeaderText},
    {"invoiceFooterText", &SaasBranding::invoiceFooterText},
    {"certificateHeaderText", &SaasBranding::certificateHeaderText},
    {"certificateSealUrl", &SaasBranding::certificateSealUrl},
    {"faviconUrl", &SaasBranding::faviconUrl},
    {"loginBackgroundUrl", &SaasBranding::loginBackgroundUrl},
    {"customCss", &SaasBranding::customCss},
};
} // namespace

SaasBranding SaasBranding::fromFirestore(const platform::DocumentSnapshot &snapshot)
{
    using namespace detail;
    const Json &data = documentData(snapshot);
    SaasBranding branding;
    branding.id = snapshot.id;
    branding.tenantId = text(data, "tenantId");
    branding.schoolId = text(data, "schoolId");
    // These three fallbacks repeat the member initialisers in the header; change both together, or
    // a new object and an empty document will differ.
    branding.primaryColor = text(data, "primaryColor", QStringLiteral("#C9A227"));
    branding.accentColor = text(data, "accentColor", QStringLiteral("#1A1A2E"));
    branding.themeMode = text(data, "themeMode", QStringLiteral("system"));
    for (const OptionalField &field : kOptionalFields) {
        // The member access binds first, so this selects the member of branding that field.member
        // points to.
        branding.*field.member = optionalText(data, field.key);
    }
    return branding;
}

Json SaasBranding::toFirestore() const
{
    using namespace detail;
    Json data = Json::object();
    data["tenantId"] = tenantId.toStdString();
    data["schoolId"] = schoolId.toStdString();
    data["primaryColor"] = primaryColor.toStdString();
    data["accentColor"] = accentColor.toStdString();
    data["themeMode"] = themeMode.toStdString();
    for (const OptionalField &field : kOptionalFields) {
        putOptional(data, field.key, this->*field.member);
    }
    data["updatedAt"] = platform::cloud::serverTimestamp();
    return data;
}

} // namespace veltra::saas
