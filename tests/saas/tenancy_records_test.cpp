/*
 * Checks how stored tenancy documents turn into records and back, and what the tenancy services
 * write. The first two tests need no store: they parse hand-made snapshots, so they pin the
 * defaults for absent fields, the tolerance for odd text and the fields left out on writing. The
 * rest run on TenancyStoreTest, where a service and the test share one embedded store, so the test
 * reads back the raw documents the service wrote. Calls to the store and the services are
 * coroutines driven to their end with QCoro::waitFor, while the watching test polls for its
 * callbacks.
 */
#include "features/saas/data/saas_repository.h"
#include "features/saas/data/tenant_lifecycle_service.h"
#include "features/saas/domain/saas_branch.h"
#include "features/saas/domain/saas_domain.h"
#include "features/saas/domain/saas_tenant.h"
#include "features/saas/domain/saas_usage_event.h"
#include "features/saas/domain/tenancy_config.h"

#include "support/test_env.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace veltra;
using namespace veltra::saas;

namespace {

// The snapshot claims to exist and gets a path under "c/", since the parsers are tested on the id
// and the data alone. Malformed JSON makes Json::parse throw, which fails the calling test.
platform::DocumentSnapshot snapshot(const QString &id, const char *json)
{
    return platform::DocumentSnapshot {id, QStringLiteral("c/") + id, true, Json::parse(json)};
}

// Gives each test an embedded store of its own; the random directory name keeps the documents of
// one test, such as a taken school code, out of the next.
class TenancyStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString path = QDir(test::veltraHome())
                                 .filePath(QStringLiteral("cloud-%1/cloud.sqlite")
                                               .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        auto opened = platform::EmbeddedBackend::open(path);
        // A fatal failure in SetUp keeps the test body from running, so no test meets a null
        // store.
        ASSERT_TRUE(opened.has_value());
        auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
        // The watching test waits 50 ms for a change that must not arrive, so the store has to
        // look for changes well within that time.
        embedded->setPollInterval(10);
        store = embedded;
    }

    std::shared_ptr<platform::DocumentStore> store;
};

} // namespace

TEST(TenancyRecordsTest, TenantDefaultsAndParsing)
{
    const SaasTenant bare = SaasTenant::fromFirestore(snapshot(QStringLiteral("T1"), "{}"));
    // With no fields at all, the document id serves as the school id; numbers, maps and times fall
    // back to zero, empty and unset.
    EXPECT_EQ(bare.schoolId, QStringLiteral("T1"));
    EXPECT_EQ(bare.status, TenantStatus::draft);
    EXPECT_EQ(bare.timezone, QStringLiteral("Asia/Kolkata"));
    EXPECT_EQ(bare.storageUsedMb, 0);
    EXPECT_TRUE(bare.usageSnapshot.empty());
    EXPECT_FALSE(bare.createdAt.has_value());

    // An explicit schoolId wins over the document id T2. The status is matched after trimming and
    // ignoring case, with " Pending_Docs " read as pendingDocuments, and a createdAt that is plain
    // text leaves the time unset instead of failing the record.
    platform::DocumentSnapshot full = snapshot(
        QStringLiteral("T2"),
        R"({"schoolId":"S2","schoolCode":"AB12","displayName":"Green Valley","status":" Pending_Docs ",
            "storageUsedMb":12.5,"usageSnapshot":{"students":40},"createdAt":"not a time"})");
    full.data["updatedAt"] = platform::cloud::timestampValue(Timestamp(1700000000, 0));
    const SaasTenant tenant = SaasTenant::fromFirestore(full);
    EXPECT_EQ(tenant.schoolId, QStringLiteral("S2"));
    EXPECT_EQ(tenant.status, TenantStatus::pendingDocuments);
    EXPECT_EQ(tenant.storageUsedMb, 12.5);
    EXPECT_EQ(tenant.usageSnapshot["students"], 40);
    EXPECT_FALSE(tenant.createdAt.has_value());
    ASSERT_TRUE(tenant.updatedAt.has_value());
    EXPECT_EQ(tenant.updatedAt->toSecsSinceEpoch(), 1700000000);
}

TEST(TenancyRecordsTest, BranchDomainUsageAndBranding)
{
    const SaasBranch branch = SaasBranch::fromFirestore(
        snapshot(QStringLiteral("B1"), R"({"name":"Main","studentCount":12.7,"teacherCount":-3.9})"));
    // Fractional counts are cut towards zero, not rounded or floored: 12.7 gives 12 and -3.9 gives
    // -3, where floor would give -4.
    EXPECT_EQ(branch.studentCount, 12);
    EXPECT_EQ(branch.teacherCount, -3);
    EXPECT_TRUE(branch.active);
    EXPECT_FALSE(branch.isHeadquarters);
    const Json written = branch.toFirestore();
    // Unset optional fields are left out of the written document, while updatedAt is a marker the
    // store replaces with its own time.
    EXPECT_FALSE(written.contains("address"));
    EXPECT_FALSE(written.contains("createdAt"));
    EXPECT_EQ(platform::cloud::kindOf(written["updatedAt"]), platform::cloud::ValueKind::ServerTimestamp);
    EXPECT_EQ(written["studentCount"], 12);
    SaasBranch withAddress = branch;
    withAddress.address = QStringLiteral("1 Road");
    EXPECT_EQ(withAddress.toFirestore()["address"], "1 Road");

    // The configuration has to be set before the domain is parsed: the missing cnameTarget is
    // filled from its second value, and platformSubdomain appends the first.
    TenancyConfig::setCurrent(
        {QStringLiteral("schools.example"), QStringLiteral("edge.example"), QStringLiteral("mail.example")});
    const SaasDomain domain
        = SaasDomain::fromFirestore(snapshot(QStringLiteral("D1"), R"({"status":"Verified"})"));
    EXPECT_EQ(domain.cnameTarget, QStringLiteral("edge.example"));
    EXPECT_EQ(domain.sslStatus, QStringLiteral("pending"));
    EXPECT_EQ(domain.sslProvider, QStringLiteral("managed_placeholder"));
    EXPECT_EQ(domain.status, DomainStatus::pending);
    EXPECT_TRUE(domain.isSubdomain);
    // Names become host labels: letters are lowered, and underscores and spaces turn into hyphens.
    EXPECT_EQ(SaasDomain::platformSubdomain(QStringLiteral("st-marys_1")),
              QStringLiteral("st-marys-1.schools.example"));
    EXPECT_EQ(SaasDomain::platformSubdomain(QStringLiteral("St Mary")),
              QStringLiteral("st-mary.schools.example"));

    const SaasUsageEvent usage = SaasUsageEvent::fromFirestore(
        snapshot(QStringLiteral("E1"), R"({"metric":"smsCount","value":3,"metadata":{"k":1}})"));
    EXPECT_EQ(usage.metric, UsageMetricType::smsCount);
    EXPECT_EQ(usage.value, 3);
    EXPECT_EQ(usage.period, QStringLiteral("daily"));
    EXPECT_EQ(usage.toFirestore()["metadata"]["k"], 1);
    EXPECT_FALSE(usage.toFirestore().contains("branchId"));

    const SaasBranding branding = SaasBranding::fromFirestore(
        snapshot(QStringLiteral("T1"), R"({"tenantId":"T1","emailFromName":"GV School"})"));
    EXPECT_EQ(branding.primaryColor, QStringLiteral("#C9A227"));
    EXPECT_EQ(branding.accentColor, QStringLiteral("#1A1A2E"));
    EXPECT_EQ(branding.themeMode, QStringLiteral("system"));
    EXPECT_EQ(branding.emailFromName, QStringLiteral("GV School"));
    const Json brandingDoc = branding.toFirestore();
    EXPECT_EQ(brandingDoc["emailFromName"], "GV School");
    EXPECT_FALSE(brandingDoc.contains("logoUrl"));
}

TEST_F(TenancyStoreTest, CreatePendingSchoolTenant)
{
    TenantLifecycleService service(store);
    // The padded inputs and the lower-case code show what is normalised before storing: "  ab12 "
    // ends as AB12.
    const auto created = QCoro::waitFor(service.createPendingSchoolTenant(
        {QStringLiteral(" owner@gv.in "), QStringLiteral(" Asha Rao "), std::nullopt, QStringLiteral("uid-1"),
         QStringLiteral("  ab12 "), QStringLiteral(" Green Valley ")}));
    ASSERT_TRUE(created.has_value()) << created.error().toString().toStdString();
    // The answer joins both new ids as tenant|school, and the lookups below depend on that order.
    const QStringList ids = created->split(QLatin1Char('|'));
    ASSERT_EQ(ids.size(), 2);

    const auto tenant = QCoro::waitFor(store->get(QStringLiteral("saas_tenants/") + ids[0]));
    const auto school = QCoro::waitFor(store->get(QStringLiteral("schools/") + ids[1]));
    ASSERT_TRUE(tenant && tenant->exists);
    ASSERT_TRUE(school && school->exists);
    EXPECT_EQ(tenant->data["schoolId"], ids[1].toStdString());
    EXPECT_EQ(tenant->data["schoolCode"], "AB12");
    EXPECT_EQ(tenant->data["displayName"], "Green Valley");
    EXPECT_EQ(tenant->data["status"], "pendingVerification");
    EXPECT_EQ(tenant->data["createdBy"], "signup");
    EXPECT_EQ(tenant->data["ownerUid"], "uid-1");
    EXPECT_TRUE(platform::cloud::asTimestamp(tenant->data["createdAt"]).has_value());
    EXPECT_EQ(school->data["tenantId"], ids[0].toStdString());
    EXPECT_EQ(school->data["active"], false);
    EXPECT_EQ(school->data["primaryEmail"], "owner@gv.in");
    EXPECT_EQ(school->data["principalName"], "Asha Rao");
    EXPECT_EQ(school->data["source"], "public_signup");
    EXPECT_EQ(school->data["provisionProgress"], 0);
    EXPECT_FALSE(school->data.contains("phone"));
    EXPECT_EQ(SaasTenant::fromFirestore(*tenant).status, TenantStatus::pendingVerification);

    // The code ab12 differs from the stored AB12 only in case, so it counts as taken although the
    // owner and the school name differ.
    const auto again = QCoro::waitFor(service.createPendingSchoolTenant(
        {QStringLiteral("x@y.in"), QStringLiteral("X"), QStringLiteral("99"), QString(),
         QStringLiteral("ab12"), QStringLiteral("Other")}));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), ServerFailure(QStringLiteral("School code already registered")));
    const auto schools = QCoro::waitFor(store->runQuery(platform::Query(QStringLiteral("schools"))));
    EXPECT_EQ(schools->size(), 1);
}

TEST_F(TenancyStoreTest, MarkPasswordChangedMerges)
{
    // The role is there to show a merge: a plain overwrite would lose it.
    ASSERT_TRUE(QCoro::waitFor(store->set(QStringLiteral("users/u1"),
                                          Json::parse(R"({"role":"teacher","mustChangePassword":true})"))));
    TenantLifecycleService service(store);
    ASSERT_TRUE(QCoro::waitFor(service.markPasswordChanged(QStringLiteral("u1"))).has_value());
    const auto user = QCoro::waitFor(store->get(QStringLiteral("users/u1")));
    EXPECT_EQ(user->data["mustChangePassword"], false);
    EXPECT_EQ(user->data["role"], "teacher");
    EXPECT_TRUE(platform::cloud::asTimestamp(user->data["passwordChangedAt"]).has_value());
    EXPECT_FALSE(QCoro::waitFor(service.markPasswordChanged(QString())).has_value());
}

TEST_F(TenancyStoreTest, WatchBrandingFollowsTheDocument)
{
    SaasRepository repository(store);
    std::vector<std::optional<SaasBranding>> seen;
    auto registration = repository.watchBranding(QStringLiteral("T1"), [&](const auto &result) {
        ASSERT_TRUE(result.has_value());
        seen.push_back(*result);
    });
    // The first callback comes without a change: a missing document is reported as a success
    // holding no branding, not as an error.
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 1; })) << seen.size();
    EXPECT_FALSE(seen[0].has_value());
    ASSERT_TRUE(QCoro::waitFor(store->set(QStringLiteral("saas_branding/T1"),
                                          Json::parse(R"({"tenantId":"T1","emailFromName":"GV"})"))));
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 2; })) << seen.size();
    ASSERT_TRUE(seen[1].has_value());
    EXPECT_EQ(seen[1]->emailFromName, QStringLiteral("GV"));
    registration.remove();
    ASSERT_TRUE(QCoro::waitFor(store->remove(QStringLiteral("saas_branding/T1"))));
    // Deleting the document would be reported to a live watch, so the unchanged count after this
    // wait shows that remove() ended the callbacks.
    QTest::qWait(50);
    EXPECT_EQ(seen.size(), size_t(2));
}
