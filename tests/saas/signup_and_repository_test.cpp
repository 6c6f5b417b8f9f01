/*
 * Tests the setup of a newly signed-up school in five recorded steps, and the repository that
 * keeps tenants, branches, branding, domains and usage. The provisioner writes through a
 * StepFaultStore laid over the checked store, which can refuse one collection and notes the
 * progress values written, so a test can see where a run started and stopped. Test data is mostly
 * seeded and read back through raw, past the access check, while the tested classes work through a
 * checked store with the rights of whoever is signed in. That is the operator, except in the last
 * test, where a school admin takes over.
 */
#include "tenancy_backend_support.h"

#include "features/saas/data/saas_repository.h"
#include "features/saas/data/school_signup_provisioner.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/faulty_document_store.h"

#include <QTimeZone>

using namespace veltra;
using namespace veltra::saas;

namespace {

// The checked store; writes to one chosen collection can be refused, and school progress writes are
// recorded.
class StepFaultStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    // A refused write returns before the counter and the base class, so it leaves no trace in
    // writes or in the store. The progress value has to be read before data is moved into the base
    // call.
    QCoro::Task<platform::PlatformResult<void>> set(QString path, Json data, platform::SetOptions options) override
    {
        // The added slash makes the whole collection name match: school_settings refuses
        // school_settings/S1 but not school_settings_old/S1.
        if (!refusedCollection.isEmpty() && path.startsWith(refusedCollection + QLatin1Char('/'))) {
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("write refused"));
        }
        if (path.startsWith(QStringLiteral("schools/")) && data.contains("provisionProgress")) {
            progress.push_back(int(data["provisionProgress"].get<qint64>()));
        }
        ++writes;
        auto done = co_await FaultyDocumentStore::set(path, std::move(data), options);
        co_return done;
    }

    // The school's progress is written held to the version read, in a commit.
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        // Collected before the batch is moved away, and kept only if the commit succeeds, so a
        // commit that loses to a newer version leaves no progress value behind.
        std::vector<int> seen;
        for (const platform::WriteOperation &op : batch.operations()) {
            if (op.path.startsWith(QStringLiteral("schools/")) && op.data.contains("provisionProgress")) {
                seen.push_back(int(op.data["provisionProgress"].get<qint64>()));
            }
        }
        auto done = co_await FaultyDocumentStore::commit(std::move(batch));
        if (done) {
            progress.insert(progress.end(), seen.begin(), seen.end());
        }
        co_return done;
    }

    // Collection name without a slash; while it is empty nothing is refused.
    QString refusedCollection;
    // School progress values in the order they were written, from both set and commit.
    std::vector<int> progress;
    // Counts the set calls passed on to the base class; refused ones and commits are not included.
    int writes = 0;
};

// Sets up a provisioner whose store the test can still control: both hold the same StepFaultStore,
// so a fault or delay set in the middle of a test applies to the next write.
class SignupProvisionerTest : public test::TenancyBackendTest
{
protected:
    void SetUp() override
    {
        // The base has to run first, because it builds checked and signs in the operator whose
        // rights the provisioner's writes need.
        test::TenancyBackendTest::SetUp();
        store = std::make_shared<StepFaultStore>(checked);
        provisioner = std::make_shared<SchoolSignupProvisioner>(store);
    }

    // Seeds school S1 as pending with no steps done. The given fields replace the defaults key by
    // key: passing only a progress of 40 keeps tenant T1 and the pending status.
    void school(Json fields)
    {
        Json doc = Json {{"schoolName", "Green Valley"}, {"tenantId", "T1"}, {"provisionStatus", "pending"},
                         {"provisionProgress", 0}, {"provisionStepsDone", Json::array()}};
        doc.update(fields);
        ASSERT_TRUE(wait(raw->set(QStringLiteral("schools/S1"), doc)));
    }
    // Uses the same school on each call, so a second call in one test resumes what the first one
    // left.
    Result<void> run() { return wait(provisioner->runOrResume(QStringLiteral("S1"), QStringLiteral("Green Valley"), QStringLiteral("GV1"))); }
    Json schoolDoc() { return data(QStringLiteral("schools/S1")); }

    std::shared_ptr<StepFaultStore> store;
    std::shared_ptr<SchoolSignupProvisioner> provisioner;
};

TEST_F(SignupProvisionerTest, FullRunWritesFiveStepsAndCompletes)
{
    school(Json::object());
    // The tenant has to exist here because the test ends by checking that the completed status
    // reaches it too.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenants/T1"), Json {{"schoolId", "S1"}, {"status", "active"}})));
    ASSERT_TRUE(run().has_value());
    // The leading 0 is the mark that the run has started; each of the five steps then adds 20, up
    // to 100.
    EXPECT_EQ(store->progress, (std::vector<int> {0, 20, 40, 60, 80, 100}));
    const Json s = schoolDoc();
    EXPECT_EQ(s["provisionStatus"], "completed");
    // The names are stored in the order the steps ran, and a later run reads this list to know
    // what to skip.
    EXPECT_EQ(s["provisionStepsDone"], Json::array({"branch_hq", "academic_year", "school_settings",
                                                     "communication_config", "onboarding"}));
    const Json branch = data(QStringLiteral("saas_branches/S1_hq"));
    EXPECT_EQ(branch["name"], "Green Valley — HQ");
    EXPECT_EQ(branch["isHeadquarters"], true);
    EXPECT_EQ(branch["source"], "signup_provision");
    // 15 March 2026 lies in the session that began on 1 April 2025.
    const Json year = data(QStringLiteral("academic_years/S1_2025-2026"));
    EXPECT_EQ(year["name"], "2025-2026");
    const auto start = platform::cloud::asTimestamp(year["startDate"]);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->toDateTime().date(), QDate(2025, 4, 1));
    EXPECT_EQ(data(QStringLiteral("communication_config/S1"))["email"]["provider"], "smtp");
    EXPECT_EQ(data(QStringLiteral("saas_onboarding/T1"))["complete"], false);
    EXPECT_EQ(data(QStringLiteral("saas_tenants/T1"))["provisionStatus"], "completed");
}

TEST_F(SignupProvisionerTest, ResumesAfterRecordedStepsAndLeavesExistingYearAlone)
{
    // Two of five steps are recorded, so the run starts at 2 x 20 = 40 and has three steps left:
    // 60, 80 and 100.
    school(Json {{"provisionStepsDone", Json::array({"branch_hq", "academic_year"})}, {"provisionProgress", 40}});
    ASSERT_TRUE(wait(raw->set(QStringLiteral("academic_years/S1_2025-2026"), Json {{"name", "kept"}})));
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(store->progress, (std::vector<int> {40, 60, 80, 100}));
    // The branch was never seeded, yet it is not created: the recorded step list decides what is
    // skipped, not the documents that exist.
    EXPECT_FALSE(exists(QStringLiteral("saas_branches/S1_hq")));
    Json kept = data(QStringLiteral("academic_years/S1_2025-2026"));
    kept.erase("syncRevision"); // the store's version of the record
    EXPECT_EQ(kept, (Json {{"name", "kept"}}));
}

TEST_F(SignupProvisionerTest, CompletedSchoolWritesNothing)
{
    // The step list is still empty here, so the completed status alone is enough to end the run
    // with success.
    school(Json {{"provisionStatus", "completed"}});
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(store->writes, 0);
}

TEST_F(SignupProvisionerTest, FailingStepIsRecordedAndTheNextRunResumes)
{
    school(Json::object());
    // Settings are the third step, so the run gets through two steps and stops with progress at
    // 40.
    store->refusedCollection = QStringLiteral("school_settings");
    const auto failed = run();
    ASSERT_FALSE(failed.has_value());
    Json s = schoolDoc();
    EXPECT_EQ(s["provisionStatus"], "failed");
    EXPECT_EQ(s["provisionProgress"], 40);
    EXPECT_TRUE(json::getString(s, "provisionError").contains(QStringLiteral("write refused")));
    store->refusedCollection.clear();
    // Emptied so that the list below holds the second run alone. It opens with 40, not 0, because
    // the two finished steps are not repeated.
    store->progress.clear();
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(store->progress, (std::vector<int> {40, 60, 80, 100}));
    EXPECT_EQ(schoolDoc()["provisionStatus"], "completed");
}

TEST_F(SignupProvisionerTest, SchoolWithoutTenantFailsClearly)
{
    // The empty value replaces the helper's T1.
    school(Json {{"tenantId", ""}});
    const auto failed = run();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), QStringLiteral("School has no tenant"));
    EXPECT_EQ(schoolDoc()["provisionStatus"], "failed");
    EXPECT_EQ(schoolDoc()["provisionError"], "School has no tenant");
    // The tenant is checked before the first step, so the failure is recorded on the school but no
    // branch has been written.
    EXPECT_EQ(countOf("saas_branches"), 0);
}

TEST_F(SignupProvisionerTest, TwoCallsForOneSchoolShareOneRun)
{
    school(Json::object());
    // The delay keeps the first run unfinished when the second call comes in; without it the two
    // might not overlap.
    store->setDelay(std::chrono::milliseconds(5));
    QObject guard;
    bool firstDone = false;
    bool secondDone = false;
    const QString name = QStringLiteral("Green Valley");
    // Both calls are started without waiting for either. The flags turn true only on success, so a
    // failed run shows up as a timeout of the wait below.
    veltra::fireAndForget(provisioner->runOrResume(QStringLiteral("S1"), name, QString()), QStringLiteral("test"), &guard,
                          [&](const Result<void> &r) { firstDone = r.has_value(); });
    veltra::fireAndForget(provisioner->runOrResume(QStringLiteral("S1"), name, QString()), QStringLiteral("test"), &guard,
                          [&](const Result<void> &r) { secondDone = r.has_value(); });
    ASSERT_TRUE(test::waitUntil([&] { return firstDone && secondDone; }));
    // One run: the running mark and five steps, not twice that.
    EXPECT_EQ(store->progress, (std::vector<int> {0, 20, 40, 60, 80, 100}));
}

// Gives each test a repository on the operator's checked store, so its writes pass through the
// access rules.
class SaasRepositoryTest : public test::TenancyBackendTest
{
protected:
    void SetUp() override
    {
        test::TenancyBackendTest::SetUp();
        repository = std::make_shared<SaasRepository>(checked);
    }
    std::shared_ptr<SaasRepository> repository;
};

TEST_F(SaasRepositoryTest, DeletedTenantsAreHiddenButCounted)
{
    // One tenant for each status, with names in mixed case and out of order, so hiding, sorting
    // and counting can all be told apart.
    for (const auto &[id, name, status] : {std::tuple {"T1", "beta", "active"}, std::tuple {"T2", "Alpha", "suspended"},
                                           std::tuple {"T3", "Gamma", "deleted"}}) {
        ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenants/") + QString::fromLatin1(id),
                                  Json {{"displayName", name}, {"status", status}, {"storageUsedMb", 1.5}})));
    }
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_branches/B1"), Json {{"name", "HQ"}, {"schoolId", "S1"}})));
    // Collects the names of each update, so the last entry is the list as the watcher currently
    // sees it.
    std::vector<QStringList> seen;
    auto registration = repository->watchTenants([&](const Result<std::vector<SaasTenant>> &tenants) {
        ASSERT_TRUE(tenants.has_value());
        QStringList names;
        for (const auto &t : *tenants) {
            names << t.displayName;
        }
        seen.push_back(names);
    });
    ASSERT_TRUE(test::waitUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.back(), (QStringList {QStringLiteral("Alpha"), QStringLiteral("beta")}));
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenants/T4"), Json {{"displayName", "Delta"}, {"status", "active"}})));
    // The watcher hears of the new tenant some time after the write returns, so the test waits for
    // the third name.
    ASSERT_TRUE(test::waitUntil([&] { return seen.back().size() == 3; }));
    // Sorting goes by character code, where capitals come before small letters: Delta lands ahead
    // of beta.
    EXPECT_EQ(seen.back(), (QStringList {QStringLiteral("Alpha"), QStringLiteral("Delta"), QStringLiteral("beta")}));
    const auto counts = wait(repository->platformAnalytics());
    ASSERT_TRUE(counts.has_value()) << counts.error().toString().toStdString();
    // The hidden tenant counts here: Alpha, beta, Gamma and Delta make 4, of which beta and Delta
    // are active.
    EXPECT_EQ(counts->fields["totalTenants"], 4);
    EXPECT_EQ(counts->fields["deletedTenants"], 1);
    EXPECT_EQ(counts->fields["activeTenants"], 2);
    EXPECT_EQ(counts->fields["suspendedTenants"], 1);
    EXPECT_EQ(counts->fields["totalBranches"], 1);
    // Three tenants with 1.5 each make 4.5, the deleted one included; Delta has no storage field
    // and adds nothing.
    EXPECT_DOUBLE_EQ(counts->fields["storageUsedMb"].get<double>(), 4.5);
}

TEST_F(SaasRepositoryTest, SaveBranchWithAndWithoutId)
{
    SaasBranch branch;
    branch.tenantId = QStringLiteral("T1");
    branch.schoolId = QStringLiteral("S1");
    branch.code = QStringLiteral("E");
    branch.name = QStringLiteral("East");
    // With no id set, the repository picks one and returns it; the second save uses that id and so
    // updates the same record.
    const auto id = wait(repository->saveBranch(branch));
    ASSERT_TRUE(id.has_value()) << id.error().toString().toStdString();
    const Json created = data(QStringLiteral("saas_branches/") + *id);
    ASSERT_TRUE(platform::cloud::asTimestamp(created["createdAt"]).has_value());
    // Moves the clock on by one hour, 3600 seconds in microseconds, so a createdAt written anew by
    // the second save would differ from the first.
    clock->advanceMicros(3600LL * 1000000);
    branch.id = *id;
    branch.name = QStringLiteral("East Campus");
    ASSERT_TRUE(wait(repository->saveBranch(branch)));
    const Json saved = data(QStringLiteral("saas_branches/") + *id);
    EXPECT_EQ(saved["name"], "East Campus");
    EXPECT_EQ(saved["createdAt"], created["createdAt"]);
    ASSERT_TRUE(wait(repository->setBranchActive(*id, false)));
    EXPECT_EQ(data(QStringLiteral("saas_branches/") + *id)["active"], false);
    // An id without a record gives an error.
    EXPECT_FALSE(wait(repository->setBranchActive(QStringLiteral("missing"), false)).has_value());
}

// Two consoles' branding forms opened on the same branding: each save writes what its form changed, so the other
// console's edit is kept; the same field changed on both refuses the later save with the other value. A tenant's
// first branding is written whole.
TEST_F(SaasRepositoryTest, BrandingSavedFromTheShownCopyKeepsAnotherConsolesEdit)
{
    SaasBranding first;
    first.tenantId = QStringLiteral("T1");
    first.schoolId = QStringLiteral("S1");
    first.primaryColor = QStringLiteral("#112233");
    first.emailFromName = QStringLiteral("Green Valley");
    first.invoiceFooterText = QStringLiteral("Thank you");
    ASSERT_TRUE(wait(repository->saveBranding(first)));
    // Reads the stored record back the way a form would load it. This copy is the base that later
    // saves are compared with to find the changed fields.
    const SaasBranding shown = SaasBranding::fromFirestore(
        platform::DocumentSnapshot {QStringLiteral("T1"), QStringLiteral("saas_branding/T1"), true,
                                    data(QStringLiteral("saas_branding/T1"))});
    EXPECT_EQ(shown.emailFromName, QStringLiteral("Green Valley"));

    SaasBranding other = shown;
    other.invoiceFooterText = QStringLiteral("Fees once paid are not refunded");
    ASSERT_TRUE(wait(repository->saveBranding(other, shown)));
    // This copy still carries the old footer, but the footer equals the shown one, so it counts as
    // unchanged and is not written over the other console's text.
    SaasBranding mine = shown;
    mine.primaryColor = QStringLiteral("#445566");
    ASSERT_TRUE(wait(repository->saveBranding(mine, shown)));
    Json stored = data(QStringLiteral("saas_branding/T1"));
    EXPECT_EQ(stored["invoiceFooterText"], "Fees once paid are not refunded") << "the other console's edit is kept";
    EXPECT_EQ(stored["primaryColor"], "#445566");

    // The footer differs on all three sides: shown was Thank you, the store now has the other
    // console's text, and this form wants Thanks. Neither edit can be dropped silently, so the
    // save is refused.
    SaasBranding late = shown;
    late.invoiceFooterText = QStringLiteral("Thanks");
    const auto refused = wait(repository->saveBranding(late, shown));
    ASSERT_FALSE(refused.has_value());
    // The message carries the stored value, so the user can see what the other console wrote.
    EXPECT_TRUE(refused.error().message().contains("Fees once paid")) << refused.error().message().toStdString();
    EXPECT_EQ(data(QStringLiteral("saas_branding/T1"))["invoiceFooterText"], "Fees once paid are not refunded");
}

TEST_F(SaasRepositoryTest, AddDomainKeepsItsRecordAndRenewsTheToken)
{
    SaasDomain domain;
    domain.id = QStringLiteral("D1");
    domain.tenantId = QStringLiteral("T1");
    domain.hostname = QStringLiteral("erp.gv.example.org");
    // A record supplied by the caller is kept as it is; only a missing one is generated.
    domain.verificationRecord = QStringLiteral("own-record");
    ASSERT_TRUE(wait(repository->addDomain(domain)));
    const Json first = data(QStringLiteral("saas_domains/D1"));
    EXPECT_EQ(first["verificationRecord"], "own-record");
    EXPECT_EQ(first["status"], "pending");
    // Adding the same id again issues a new token, so the old one no longer matches the stored
    // domain.
    ASSERT_TRUE(wait(repository->addDomain(domain)));
    const Json second = data(QStringLiteral("saas_domains/D1"));
    EXPECT_EQ(second["verificationRecord"], "own-record");
    EXPECT_NE(second["verificationToken"], first["verificationToken"]);
    // With neither id nor record given, the repository makes both. The record is the prefix
    // veltra-verify= followed by the first 12 characters of the token.
    domain.id.clear();
    domain.verificationRecord.reset();
    const auto fresh = wait(repository->addDomain(domain));
    ASSERT_TRUE(fresh.has_value());
    const Json made = data(QStringLiteral("saas_domains/") + *fresh);
    EXPECT_EQ(json::getString(made, "verificationRecord"),
              QStringLiteral("veltra-verify=") + json::getString(made, "verificationToken").left(12));
    // The domain goes from pending to verifying, and once verified it gets a placeholder
    // certificate state.
    ASSERT_TRUE(wait(repository->markDomainVerifying(QStringLiteral("D1"))));
    EXPECT_EQ(data(QStringLiteral("saas_domains/D1"))["status"], "verifying");
    ASSERT_TRUE(wait(repository->markDomainVerified(QStringLiteral("D1"))));
    EXPECT_EQ(data(QStringLiteral("saas_domains/D1"))["sslStatus"], "provisioning_placeholder");
}

TEST_F(SaasRepositoryTest, CertificatePlaceholderRunsNinetyDays)
{
    SaasDomain domain;
    domain.id = QStringLiteral("D1");
    domain.tenantId = QStringLiteral("T1");
    domain.hostname = QStringLiteral("erp.gv.example.org");
    ASSERT_TRUE(wait(repository->addDomain(domain)));
    // Ninety days from 1 January: in 2027 the rest of January, February and March give 30 + 28 +
    // 31 = 89, so the end is 1 April. In the leap year 2028 they give 90, so it is 31 March.
    for (const auto &[year, expiry] : {std::pair {2027, QDate(2027, 4, 1)}, std::pair {2028, QDate(2028, 3, 31)}}) {
        clock->set(QDateTime(QDate(year, 1, 1), QTime(9, 0)));
        // The same domain is activated in both rounds, so the second one also shows that the
        // expiry is counted anew from the current clock.
        ASSERT_TRUE(wait(repository->activateDomainSslPlaceholder(QStringLiteral("D1"))));
        const Json stored = data(QStringLiteral("saas_domains/D1"));
        EXPECT_EQ(stored["status"], "active");
        const auto expires = platform::cloud::asTimestamp(stored["sslExpiresAt"]);
        ASSERT_TRUE(expires.has_value());
        EXPECT_EQ(expires->toDateTime().date(), expiry) << year;
    }
}

TEST_F(SaasRepositoryTest, UsageSummaryAndLiveUsage)
{
    // A school without usage still gets a full summary with a zero count and empty objects, not an
    // error.
    const auto none = wait(repository->schoolUsageSummary(QStringLiteral("S1")));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->fields["eventCount"], 0);
    EXPECT_EQ(none->fields["totals"], Json::object());
    EXPECT_EQ(none->fields["byBranch"], Json::object());
    EXPECT_EQ(none->fields["byUser"], Json::object());

    std::vector<size_t> sizes;
    auto registration = repository->watchUsage(QStringLiteral("S1"), [&](const auto &events) {
        ASSERT_TRUE(events.has_value());
        sizes.push_back(events->size());
    });
    // Waits for the first update, so the watch is known to be running before anything is recorded.
    ASSERT_TRUE(test::waitUntil([&] { return !sizes.empty(); }));
    SaasUsageEvent event;
    event.tenantId = QStringLiteral("T1");
    event.schoolId = QStringLiteral("S1");
    event.metric = UsageMetricType::firebaseReads;
    event.value = 2;
    // The first event names only a branch and the second only a user, so each grouping can be
    // checked by itself.
    event.branchId = QStringLiteral("B1");
    ASSERT_TRUE(wait(repository->recordUsage(event)));
    event.value = 3;
    event.branchId.reset();
    event.userId = QStringLiteral("U1");
    ASSERT_TRUE(wait(repository->recordUsage(event)));
    ASSERT_TRUE(test::waitUntil([&] { return sizes.back() == 2; }));
    const auto summary = wait(repository->schoolUsageSummary(QStringLiteral("S1")));
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->fields["eventCount"], 2);
    // Both events add to the total, 2 + 3 = 5, but a grouping takes only events that name its key:
    // B1 gets 2 and U1 gets 3.
    EXPECT_DOUBLE_EQ(summary->fields["totals"][UsageMetricTypeX::name(UsageMetricType::firebaseReads).toStdString()].get<double>(), 5.0);
    EXPECT_DOUBLE_EQ(summary->fields["byBranch"]["B1"].get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(summary->fields["byUser"]["U1"].get<double>(), 3.0);
}

TEST_F(SaasRepositoryTest, SchoolRolesReadButNeverWriteTenancyRecords)
{
    // Seeded through raw, because the role under test may not write it.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenants/T1"), Json {{"schoolId", "S1"}, {"displayName", "GV"}, {"status", "active"}})));
    const auto head = makeIdentity();
    account(QStringLiteral("head@gv.example.org"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true},
                                                       {"approvalStatus", "approved"}});
    signIn(head, QStringLiteral("head@gv.example.org"));
    // A repository with the school admin's rights on the same data; the fixture's own repository
    // keeps the operator's.
    SaasRepository asHead(checkedFor(head));
    SaasBranch branch;
    branch.tenantId = QStringLiteral("T1");
    // The admin's own school, so the refusal comes from the role and not from reaching into
    // another school.
    branch.schoolId = QStringLiteral("S1");
    branch.name = QStringLiteral("East");
    EXPECT_FALSE(wait(asHead.saveBranch(branch)).has_value());
    SaasDomain domain;
    domain.tenantId = QStringLiteral("T1");
    domain.schoolId = QStringLiteral("S1");
    EXPECT_FALSE(wait(asHead.addDomain(domain)).has_value());
    SaasBranding branding;
    branding.tenantId = QStringLiteral("T1");
    branding.schoolId = QStringLiteral("S1");
    EXPECT_FALSE(wait(asHead.saveBranding(branding)).has_value());
    SaasUsageEvent event;
    event.tenantId = QStringLiteral("T1");
    event.schoolId = QStringLiteral("S1");
    EXPECT_FALSE(wait(asHead.recordUsage(event)).has_value());
    // Counted through raw, so a record the admin is not allowed to read would still be noticed.
    EXPECT_EQ(countOf("saas_branches") + countOf("saas_domains") + countOf("saas_branding") + countOf("saas_usage_events"), 0);
    const auto tenant = wait(asHead.getTenant(QStringLiteral("T1")));
    ASSERT_TRUE(tenant.has_value()) << tenant.error().toString().toStdString();
    // Two layers: the result tells whether the read was allowed, the optional inside it whether
    // the tenant exists.
    ASSERT_TRUE(tenant->has_value());
    EXPECT_EQ((*tenant)->displayName, QStringLiteral("GV"));
}

} // namespace
