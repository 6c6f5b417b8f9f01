/*
 * Builds a SaasTenant from its stored document, with the saas_fields helpers supplying a default
 * for whatever is missing or mistyped. A document that does not exist therefore still gives a
 * tenant, with the snapshot's id and defaults.
 */
#include "features/saas/domain/saas_tenant.h"

#include "features/saas/domain/saas_fields.h"
#include "veltra/platform/document_store.h"

namespace veltra::saas {

SaasTenant SaasTenant::fromFirestore(const platform::DocumentSnapshot &snapshot)
{
    using namespace detail;
    const Json &data = documentData(snapshot);
    SaasTenant tenant;
    tenant.id = snapshot.id;
    // A tenant "t1" without this field gets the school id "t1"; a stored empty string stays empty.
    tenant.schoolId = text(data, "schoolId", snapshot.id);
    tenant.schoolCode = text(data, "schoolCode");
    tenant.displayName = text(data, "displayName");
    // An absent status goes to TenantStatusX::from as nothing, so that function's choice replaces
    // the member's draft default.
    tenant.status = TenantStatusX::from(optionalText(data, "status"));
    tenant.slug = optionalText(data, "slug");
    tenant.primaryEmail = optionalText(data, "primaryEmail");
    tenant.primaryPhone = optionalText(data, "primaryPhone");
    tenant.currentAcademicSession = optionalText(data, "currentAcademicSession");
    tenant.timezone = text(data, "timezone", QStringLiteral("Asia/Kolkata"));
    tenant.locale = optionalText(data, "locale");
    tenant.currency = optionalText(data, "currency");
    tenant.notes = optionalText(data, "notes");
    tenant.createdAt = dateTime(data, "createdAt");
    tenant.updatedAt = dateTime(data, "updatedAt");
    tenant.suspendedAt = dateTime(data, "suspendedAt");
    tenant.deletedAt = dateTime(data, "deletedAt");
    tenant.createdBy = optionalText(data, "createdBy");
    tenant.storageUsedMb = number(data, "storageUsedMb");
    tenant.usageSnapshot = map(data, "usageSnapshot");
    return tenant;
}

} // namespace veltra::saas
