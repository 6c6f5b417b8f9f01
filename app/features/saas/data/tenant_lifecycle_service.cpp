#include "features/saas/data/tenant_lifecycle_service.h"

#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

namespace veltra::saas {

namespace cloud = platform::cloud;

TenantLifecycleService::TenantLifecycleService(std::shared_ptr<platform::DocumentStore> documents,
                                               TenantCredentialFactory credentials)
    : m_documents(std::move(documents))
    , m_credentials(credentials)
{
}

QCoro::Task<Result<QString>> TenantLifecycleService::createPendingSchoolTenant(PendingSchoolSignup signup)
{
    const std::shared_ptr<platform::DocumentStore> documents = m_documents;
    const QString code = signup.schoolCode.trimmed().toUpper();
    const auto existing
        = co_await documents->runQuery(platform::Query(QStringLiteral("saas_tenants"))
                                           .whereEqualTo(QStringLiteral("schoolCode"), code.toStdString())
                                           .limit(1));
    if (!existing) {
        co_return fail(ServerFailure(existing.error().toString()));
    }
    if (!existing->empty()) {
        co_return fail(ServerFailure(QStringLiteral("School code already registered")));
    }

    const QString schoolPath = documents->newDocumentPath(QStringLiteral("schools"));
    const QString tenantPath = documents->newDocumentPath(QStringLiteral("saas_tenants"));
    const QString schoolId = platform::documentpath::documentId(schoolPath);
    const QString tenantId = platform::documentpath::documentId(tenantPath);
    const std::string name = signup.schoolName.trimmed().toStdString();
    const std::string email = signup.adminEmail.trimmed().toStdString();

    Json school = Json::object();
    school["schoolName"] = name;
    school["name"] = name;
    school["schoolCode"] = code.toStdString();
    school["active"] = false;
    school["tenantStatus"] = "pendingVerification";
    school["tenantId"] = tenantId.toStdString();
    school["primaryEmail"] = email;
    school["principalName"] = signup.adminName.trimmed().toStdString();
    if (signup.mobile) {
        school["phone"] = signup.mobile->toStdString();
    }
    if (!signup.ownerUid.isEmpty()) {
        school["ownerUid"] = signup.ownerUid.toStdString();
    }
    school["provisionStatus"] = "pending";
    school["provisionProgress"] = 0;
    school["provisionStepsDone"] = Json::array();
    school["createdAt"] = cloud::serverTimestamp();
    school["updatedAt"] = cloud::serverTimestamp();
    school["source"] = "public_signup";

    Json tenant = Json::object();
    tenant["schoolId"] = schoolId.toStdString();
    tenant["schoolCode"] = code.toStdString();
    tenant["displayName"] = name;
    tenant["status"] = "pendingVerification";
    tenant["primaryEmail"] = email;
    tenant["primaryPhone"] = signup.mobile ? Json(signup.mobile->toStdString()) : Json(nullptr);
    tenant["createdBy"] = "signup";
    if (!signup.ownerUid.isEmpty()) {
        tenant["ownerUid"] = signup.ownerUid.toStdString();
    }
    tenant["createdAt"] = cloud::serverTimestamp();
    tenant["updatedAt"] = cloud::serverTimestamp();

    platform::WriteBatch batch;
    batch.set(schoolPath, std::move(school));
    batch.set(tenantPath, std::move(tenant));
    const auto committed = co_await documents->commit(std::move(batch));
    if (!committed) {
        co_return fail(ServerFailure(committed.error().toString()));
    }
    co_return tenantId + QLatin1Char('|') + schoolId;
}

QCoro::Task<Result<void>> TenantLifecycleService::markPasswordChanged(QString uid)
{
    const std::shared_ptr<platform::DocumentStore> documents = m_documents;
    Json patch = Json::object();
    patch["mustChangePassword"] = false;
    patch["passwordChangedAt"] = cloud::serverTimestamp();
    const auto written = co_await documents->set(QStringLiteral("users/") + uid, std::move(patch),
                                                 platform::SetOptions {.merge = true});
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_return Result<void> {};
}

} // namespace veltra::saas
