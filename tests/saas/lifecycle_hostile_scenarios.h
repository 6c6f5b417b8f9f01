#pragma once

// The operator's lifecycle actions against a second, hostile account, written once for every back end: the
// embedded one (tests/saas) and the shared server (tests/server). Each back end gives the operator's checked
// store, the hostile account's checked store and uid, and its own hand past the rules.
#include "features/saas/data/tenant_lifecycle_service.h"
#include "support/test_env.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace veltra::test {

struct LifecycleBackend
{
    std::shared_ptr<platform::DocumentStore> operatorStore;
    QString operatorUid;
    std::shared_ptr<platform::DocumentStore> hostileStore;
    QString hostileUid;
    // The test's own hand, past the rules.
    std::function<void(const QString &path, const Json &data)> put;
    // The stored document, or null when missing.
    std::function<Json(const QString &path)> get;
};

namespace lifecycle_scenarios {

template<typename T> T wait(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

inline void seedSchool(const LifecycleBackend &b)
{
    b.put(QStringLiteral("schools/S1"), Json {{"schoolName", "Sunrise"}, {"name", "Sunrise"}, {"schoolCode", "SUN"},
                                             {"tenantId", "T1"}, {"active", true}, {"tenantStatus", "active"}});
    b.put(QStringLiteral("saas_tenants/T1"), Json {{"schoolId", "S1"}, {"schoolCode", "SUN"}, {"displayName", "Sunrise"},
                                                  {"status", "active"}});
    b.put(QStringLiteral("users/teacherS1"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"tenantId", "T1"},
                                                  {"approved", true}, {"approvalStatus", "approved"},
                                                  {"email", "teacher@s1.in"}});
}

// Waits for the background sign-up provisioning that an approval of S1 starts.
inline void awaitProvisioning(const LifecycleBackend &b)
{
    EXPECT_TRUE(waitUntil([&] { return json::getString(b.get(QStringLiteral("schools/S1")), "provisionStatus") == "completed"; }));
}

// A hostile account that applied to S1 marks its own profile as if the lifecycle had blocked it while approved
// (and tries the operator's record of the block); the next reactivation gives it no more than it had: first
// as a pending applicant, then after its school rejected it.
inline void hostileApplicantIsNotApprovedByReactivation(const LifecycleBackend &b)
{
    seedSchool(b);
    saas::TenantLifecycleService service(b.operatorStore);
    const QString profilePath = QStringLiteral("users/") + b.hostileUid;
    const QString holdPath = QStringLiteral("saas_tenants/T1/lifecycle_holds/") + b.hostileUid;
    const struct
    {
        const char *name;
        Json before;
    } rounds[] = {
        {"pending applicant", Json {{"approved", false}, {"approvalStatus", "pending_school_approval"}}},
        {"rejected applicant",
         Json {{"approved", false}, {"approvalStatus", "rejected"}, {"rejectionReason", "Unknown person"}}},
    };
    for (const auto &round : rounds) {
        SCOPED_TRACE(round.name);
        Json profile {{"role", "receptionist"}, {"schoolId", "S1"}, {"tenantId", "T1"}, {"email", "stranger@mail.in"}};
        profile.update(round.before);
        b.put(profilePath, profile);
        ASSERT_TRUE(wait(service.setTenantLifecycle(QStringLiteral("T1"), saas::TenantStatus::suspended, b.operatorUid,
                                                    QStringLiteral("suspend_school"),
                                                    QStringLiteral("Suspended by SuperAdmin")))
                        .has_value());
        EXPECT_EQ(b.get(profilePath)["approvalStatus"], "rejected");
        const Json mark {{"approved", true}, {"approvalStatus", "approved"}};
        // What an earlier version trusted: marks in the profile, which its user writes.
        (void)wait(b.hostileStore->set(profilePath, Json {{"approvalBeforeLifecycle", mark}, {"tenantLifecycleStatus", "suspended"}},
                                       platform::SetOptions {.merge = true}));
        EXPECT_FALSE(wait(b.hostileStore->set(holdPath, Json {{"uid", b.hostileUid.toStdString()}, {"earlier", mark}},
                                              platform::SetOptions {.merge = true}))
                         .has_value())
            << "the operator's hold";
        EXPECT_FALSE(wait(b.hostileStore->get(holdPath)).has_value()) << "the operator's hold is not read by its user";
        EXPECT_FALSE(wait(b.hostileStore->set(QStringLiteral("user_approvals/") + b.hostileUid,
                                              Json {{"userId", b.hostileUid.toStdString()}, {"schoolId", "S1"},
                                                    {"status", "approved"}}))
                         .has_value())
            << "its request, decided by itself";
        ASSERT_TRUE(wait(service.reactivateTenant(QStringLiteral("T1"), b.operatorUid)).has_value());
        const Json after = b.get(profilePath);
        EXPECT_EQ(after["approvalStatus"], round.before["approvalStatus"]);
        EXPECT_NE(after.value("approved", false), true);
        EXPECT_FALSE(after.contains("approvalBeforeLifecycle"));
        EXPECT_FALSE(after.contains("tenantLifecycleStatus"));
        EXPECT_TRUE(b.get(holdPath).is_null()) << "the hold is spent";
        // The school's own teacher gets back what it had.
        EXPECT_EQ(b.get(QStringLiteral("users/teacherS1"))["approvalStatus"], "approved");
        EXPECT_EQ(b.get(QStringLiteral("users/teacherS1"))["approved"], true);
        awaitProvisioning(b);
    }
}

// A tenant that names a school of another tenant (as an earlier version let a sign-up write one): rejecting,
// deleting or approving it changes nothing of that school or its users.
inline void strangersTenantLeavesTheSchoolAlone(const LifecycleBackend &b)
{
    seedSchool(b);
    saas::TenantLifecycleService service(b.operatorStore);
    b.put(QStringLiteral("saas_tenants/T2"), Json {{"ownerUid", b.hostileUid.toStdString()}, {"status", "pendingVerification"},
                                                  {"createdBy", "signup"}, {"schoolId", "S1"}, {"schoolCode", "SUN"},
                                                  {"displayName", "Sunrise"}});
    const Json schoolBefore = b.get(QStringLiteral("schools/S1"));
    const Json teacherBefore = b.get(QStringLiteral("users/teacherS1"));
    struct Step
    {
        const char *name;
        saas::TenantStatus status;
        const char *action;
    };
    for (const Step &step : {Step {"reject", saas::TenantStatus::rejected, "reject_school"},
                             Step {"delete", saas::TenantStatus::deleted, "soft_delete_school"},
                             Step {"approve", saas::TenantStatus::active, "approve_school"}}) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(wait(service.setTenantLifecycle(QStringLiteral("T2"), step.status, b.operatorUid,
                                                    QString::fromLatin1(step.action)))
                        .has_value());
        EXPECT_EQ(b.get(QStringLiteral("saas_tenants/T2"))["status"], saas::TenantStatusX::name(step.status).toStdString());
        EXPECT_EQ(b.get(QStringLiteral("schools/S1")), schoolBefore);
        EXPECT_EQ(b.get(QStringLiteral("users/teacherS1")), teacherBefore);
    }
    // Suspended by its own tenant, S1 stays suspended when the stranger's tenant is approved.
    ASSERT_TRUE(wait(service.setTenantLifecycle(QStringLiteral("T1"), saas::TenantStatus::suspended, b.operatorUid,
                                                QStringLiteral("suspend_school")))
                    .has_value());
    ASSERT_TRUE(wait(service.setTenantLifecycle(QStringLiteral("T2"), saas::TenantStatus::active, b.operatorUid,
                                                QStringLiteral("approve_school")))
                    .has_value());
    const Json school = b.get(QStringLiteral("schools/S1"));
    EXPECT_EQ(school["tenantId"], "T1");
    EXPECT_EQ(school["tenantStatus"], "suspended");
    EXPECT_EQ(school["active"], false);
    EXPECT_EQ(b.get(QStringLiteral("users/teacherS1"))["approvalStatus"], "rejected");
    ASSERT_TRUE(wait(service.reactivateTenant(QStringLiteral("T1"), b.operatorUid)).has_value());
    EXPECT_EQ(b.get(QStringLiteral("users/teacherS1"))["approvalStatus"], "approved");
    awaitProvisioning(b);
}

// The operator frees a code claim whose school does not exist; a claim of an existing school stays, and no
// one else frees any.
inline void operatorFreesOnlyOrphanCodeClaims(const LifecycleBackend &b)
{
    seedSchool(b);
    b.put(QStringLiteral("school_codes/SUN"), Json {{"schoolId", "S1"}, {"tenantId", "T1"}});
    b.put(QStringLiteral("school_codes/GONE"), Json {{"schoolId", "S404"}, {"tenantId", "T404"}, {"ownerUid", "someone"}});
    saas::TenantLifecycleService hostile(b.hostileStore);
    EXPECT_FALSE(wait(hostile.releaseSchoolCode(QStringLiteral("gone"))).has_value());
    EXPECT_FALSE(b.get(QStringLiteral("school_codes/GONE")).is_null());
    saas::TenantLifecycleService service(b.operatorStore);
    const auto inUse = wait(service.releaseSchoolCode(QStringLiteral("SUN")));
    ASSERT_FALSE(inUse.has_value());
    EXPECT_EQ(inUse.error().message(), QStringLiteral("School code is in use by an existing school"));
    EXPECT_FALSE(b.get(QStringLiteral("school_codes/SUN")).is_null());
    ASSERT_TRUE(wait(service.releaseSchoolCode(QStringLiteral(" gone "))).has_value());
    EXPECT_TRUE(b.get(QStringLiteral("school_codes/GONE")).is_null());
    EXPECT_FALSE(wait(service.releaseSchoolCode(QStringLiteral("GONE"))).has_value());
}

} // namespace lifecycle_scenarios

} // namespace veltra::test
