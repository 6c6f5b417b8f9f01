#include "features/saas/data/tenant_lifecycle_service.h"

#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace veltra::saas {

namespace cloud = platform::cloud;

namespace {

QCoro::Task<platform::PlatformResult<void>> claimSchoolCode(platform::Transaction &tx, QString codePath,
                                                            QString schoolPath, QString tenantPath, Json school,
                                                            Json tenant, Json claim, std::shared_ptr<bool> taken)
{
    *taken = false;
    const auto existing = co_await tx.get(codePath);
    if (!existing) {
        co_return std::unexpected(existing.error());
    }
    if (existing->exists) {
        *taken = true;
        co_return platform::platformError(QStringLiteral("already-exists"), QStringLiteral("School code already registered"));
    }
    tx.set(codePath, std::move(claim));
    tx.set(schoolPath, std::move(school));
    tx.set(tenantPath, std::move(tenant));
    co_return platform::PlatformResult<void> {};
}

} // namespace

TenantLifecycleService::TenantLifecycleService(std::shared_ptr<platform::DocumentStore> documents,
                                               std::shared_ptr<SchoolProvisioner> provisioner,
                                               TenantCredentialFactory credentials)
    : m_documents(std::move(documents))
    , m_provisioner(std::move(provisioner))
    , m_credentials(credentials)
{
}

QCoro::Task<Result<TenantProvisionResult>> TenantLifecycleService::provisionSchool(TenantProvisionRequest request)
{
    const auto provisioner = m_provisioner;
    if (!provisioner) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: school provisioning is not set up")));
    }
    auto result = co_await provisioner->provision(std::move(request));
    co_return result;
}

QCoro::Task<Result<QString>> TenantLifecycleService::createPendingSchoolTenant(PendingSchoolSignup signup)
{
    const std::shared_ptr<platform::DocumentStore> documents = m_documents;
    const QString code = signup.schoolCode.trimmed().toUpper();
    if (code.isEmpty() || code.contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(QStringLiteral("Invalid school code")));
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

    // The code is claimed in the register of school codes in the same transaction that creates the school
    // and its tenant, so two sign-ups with one code cannot both pass the check.
    Json claim = Json::object();
    claim["schoolId"] = schoolId.toStdString();
    claim["tenantId"] = tenantId.toStdString();
    if (!signup.ownerUid.isEmpty()) {
        claim["ownerUid"] = signup.ownerUid.toStdString();
    }
    claim["createdAt"] = cloud::serverTimestamp();
    const QString codePath = QStringLiteral("school_codes/") + code;
    auto taken = std::make_shared<bool>(false);
    platform::TransactionHandler handler = [codePath, schoolPath, tenantPath, school, tenant, claim,
                                            taken](platform::Transaction &tx) {
        return claimSchoolCode(tx, codePath, schoolPath, tenantPath, school, tenant, claim, taken);
    };
    const auto committed = co_await documents->runTransaction(std::move(handler));
    if (*taken) {
        co_return fail(ServerFailure(QStringLiteral("School code already registered")));
    }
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
