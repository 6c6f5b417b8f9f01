/*
 * Runs school provisioning against a test back end and checks the documents, accounts and messages
 * it leaves, in success and in failure. The fixture puts a fault-injecting store and a hooked
 * account service under the provisioning service, so a test can cut the store off at a chosen
 * moment or refuse a rollback. Accounts are made before the documents are committed, so a failed
 * commit has to take them back, and the failure tests look at both sides. The hooked service's
 * counters run on through a whole test, so the numbers expected in later steps include earlier
 * calls.
 */
#include "tenancy_backend_support.h"

#include "backend_console/backend_console.h"

#include "features/ai/services/ai_settings.h"
#include "core/services/communication/communication_config.h"
#include "features/saas/data/tenant_lifecycle_service.h"
#include "features/saas/domain/saas_tenant.h"
#include "features/saas/domain/school_configuration_engine.h"
#include "features/saas/provisioning/school_provision_service.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/faulty_document_store.h"

#include <QTextStream>
#include <QCoroTimer>
#include <QTimeZone>

using namespace veltra;
using namespace veltra::saas;

namespace {

// The secondary accounts as the service makes them, with hooks: a step after each account, and a rollback
// that can be refused.
class HookedSecondaryAuth : public SecondaryAuthService
{
public:
    using SecondaryAuthService::SecondaryAuthService;

    // Passes the call on to the real service and notes the time limit it was given. The counter
    // goes up and the hook runs whether or not the account was made, so createdCalls counts
    // attempts, not accounts.
    QCoro::Task<platform::PlatformResult<QString>> createUser(QString email, QString password,
                                                              std::chrono::milliseconds within = {}) override
    {
        withins.push_back(within);
        auto created = co_await SecondaryAuthService::createUser(email, password, within);
        ++createdCalls;
        if (afterCreate) {
            afterCreate(createdCalls);
        }
        co_return created;
    }
    QCoro::Task<platform::PlatformResult<void>> deleteUser(QString uid) override
    {
        // Noted before the refusal, so this list holds the accounts whose removal was asked for,
        // including those that stayed.
        deleted << uid;
        if (refuseDeletion) {
            co_return platform::platformError(QStringLiteral("permission-denied"), QStringLiteral("refused"));
        }
        auto removed = co_await SecondaryAuthService::deleteUser(uid);
        co_return removed;
    }

    int createdCalls = 0;
    std::vector<std::chrono::milliseconds> withins;
    // Receives the running number of createUser calls, starting at 1. It runs before the caller
    // gets its answer, so a fault set here is already in force when provisioning takes its next
    // step.
    std::function<void(int)> afterCreate;
    bool refuseDeletion = false;
    QStringList deleted;
};

class SchoolProvisionTest : public test::TenancyBackendTest
{
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, because the objects below are built from its
        // checked store, identity and access control.
        test::TenancyBackendTest::SetUp();
        faulty = std::make_shared<platform::FaultyDocumentStore>(checked);
        // The accounts go through the identity and not through the faulty store, so making and
        // removing them still works while the documents are unreachable.
        auth = std::make_shared<HookedSecondaryAuth>(identity);
        service = std::make_shared<SchoolProvisionService>(faulty, auth, access);
    }

    static TenantProvisionRequest request(const char *code, const char *principal = "Asha Devi Rao")
    {
        TenantProvisionRequest r;
        r.schoolCode = QString::fromUtf8(code);
        // The blanks around the name are deliberate: the tests expect the trimmed "Green Valley
        // School" in the result and the documents.
        r.schoolName = QStringLiteral("  Green Valley School ");
        r.board = QStringLiteral("CBSE");
        r.city = QStringLiteral("Pune");
        r.state = QStringLiteral("Maharashtra");
        r.principalName = QString::fromUtf8(principal);
        r.phone = QStringLiteral("020-5550100");
        r.email = QStringLiteral("office@gvs.example.org");
        r.createdBy = operatorUidFor;
        return r;
    }

    Result<TenantProvisionResult> provision(TenantProvisionRequest r)
    {
        return wait(service->provision(std::move(r)));
    }

    // Every document count of the collections provisioning writes (the code register included).
    int provisionedDocuments()
    {
        // With just the operator's profile present the total is 0. Profiles that a test adds to
        // users itself are counted too, and so is a school_codes entry written by hand.
        int total = 0;
        for (const char *collection : {"schools", "saas_tenants", "saas_branches", "academic_years", "saas_branding",
                                       "saas_domains", "school_settings", "saas_role_templates",
                                       "communication_config", "ai_settings", "saas_tenant_bootstrap",
                                       "saas_onboarding", "school_codes"}) {
            total += countOf(collection);
        }
        return total + countOf("users") - 1; // the operator's profile
    }

    static inline QString operatorUidFor = QStringLiteral("u-operator");
    std::shared_ptr<platform::FaultyDocumentStore> faulty;
    std::shared_ptr<HookedSecondaryAuth> auth;
    std::shared_ptr<SchoolProvisionService> service;
};

QDateTime provisionLocal(const Json &value)
{
    const auto stamp = platform::cloud::asTimestamp(value);
    // A value that is no timestamp gives an invalid date, so the comparison in the test fails
    // instead of reading an empty optional.
    return stamp ? stamp->toDateTime() : QDateTime();
}

} // namespace

TEST_F(SchoolProvisionTest, WritesEveryDocumentOfANewSchoolAndHandsThePasswordsOverOnce)
{
    // The code is normalised by trimming, dropping the hyphen and raising the case: " gvs-01 "
    // becomes GVS01. The mail addresses use gvs01, while the slug and the host name checked
    // further down keep the hyphen as gvs-01.
    const auto provisioned = provision(request(" gvs-01 "));
    ASSERT_TRUE(provisioned.has_value()) << provisioned.error().toString().toStdString();
    const TenantProvisionResult &r = *provisioned;
    EXPECT_EQ(r.schoolCode, QStringLiteral("GVS01"));
    EXPECT_EQ(r.schoolName, QStringLiteral("Green Valley School"));
    EXPECT_EQ(r.adminEmail, QStringLiteral("admin@gvs01.schools.veltra.app"));
    EXPECT_EQ(r.principalEmail, QStringLiteral("principal@gvs01.schools.veltra.app"));
    EXPECT_TRUE(r.authUsersCreated);
    EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(QLatin1Char('|')).toStdString();
    // Both are optionals that are dereferenced below, so the test has to stop here if either is
    // empty.
    ASSERT_TRUE(r.principalUid && r.principalTempPassword);
    // Making the two accounts must not replace the operator's own session with that of a new
    // account.
    EXPECT_EQ(identity->currentUser()->uid, operatorUid);

    // 26 documents and the code's claim.
    EXPECT_EQ(provisionedDocuments(), 27);
    // The 26 documents are these 13 templates, two user profiles and one document in each of the
    // eleven other collections; the entry in school_codes makes 27.
    EXPECT_EQ(countOf("saas_role_templates"), 13);
    const std::string sid = r.schoolId.toStdString();
    const std::string tid = r.tenantId.toStdString();

    Json school = data(QStringLiteral("schools/") + r.schoolId);
    EXPECT_EQ(school["schoolCode"], "GVS01");
    EXPECT_EQ(school["schoolName"], "Green Valley School");
    EXPECT_EQ(school["principalName"], "Asha Devi Rao");
    EXPECT_TRUE(school["logoUrl"].is_null());
    EXPECT_EQ(school["active"], true);
    EXPECT_EQ(school["tenantId"], tid);
    EXPECT_EQ(school["country"], "India");

    const auto tenantSnapshot = wait(raw->get(QStringLiteral("saas_tenants/") + r.tenantId));
    const SaasTenant tenant = SaasTenant::fromFirestore(*tenantSnapshot);
    EXPECT_EQ(tenant.schoolId, r.schoolId);
    EXPECT_EQ(tenant.status, TenantStatus::active);
    EXPECT_EQ(tenant.slug, QStringLiteral("gvs-01"));
    EXPECT_EQ(tenant.currentAcademicSession, QStringLiteral("2025-2026"));
    EXPECT_EQ(tenant.createdBy, QStringLiteral("u-operator"));
    EXPECT_EQ(tenantSnapshot->data["onboardingComplete"], true);

    Json branch = data(QStringLiteral("saas_branches/") + r.branchId);
    EXPECT_EQ(branch["code"], "HQ");
    EXPECT_EQ(branch["name"], "Green Valley School — HQ");
    EXPECT_EQ(branch["isHeadquarters"], true);
    EXPECT_EQ(branch["studentCount"], 0);

    // 15 March 2026 lies in the session that began on 1 April 2025.
    Json year = data(QStringLiteral("academic_years/") + r.academicYearId);
    EXPECT_EQ(year["name"], "2025-2026");
    // The expected values are built in the machine's local time, so a session's bounds are local
    // midnights, not UTC ones.
    EXPECT_EQ(provisionLocal(year["startDate"]), QDateTime(QDate(2025, 4, 1), QTime(0, 0)));
    EXPECT_EQ(provisionLocal(year["endDate"]), QDateTime(QDate(2026, 3, 31), QTime(0, 0)));
    EXPECT_EQ(year["isCurrent"], true);
    EXPECT_EQ(year["schoolId"], sid);

    Json branding = data(QStringLiteral("saas_branding/") + r.tenantId);
    EXPECT_EQ(branding["appName"], "Green Valley School");
    EXPECT_EQ(branding["primaryColor"], "#C9A227");

    auto domains = wait(raw->runQuery(platform::Query(QStringLiteral("saas_domains"))));
    ASSERT_EQ(domains->size(), 1);
    const Json domain = domains->docs.front().data;
    EXPECT_EQ(domain["hostname"], "gvs-01.veltra.app");
    EXPECT_EQ(domain["cnameTarget"], "cname.veltra.app");
    EXPECT_EQ(domain["status"], "pending");
    // The prefix has 14 characters, so the whole record is 26 long. The length is checked and not
    // the text, since the rest comes from a generated token.
    EXPECT_EQ(domain["verificationRecord"].get<std::string>().size(), std::string("veltra-verify=").size() + 12);
    EXPECT_TRUE(platform::cloud::asTimestamp(domain["createdAt"]).has_value());

    Json settings = data(QStringLiteral("school_settings/") + r.schoolId);
    EXPECT_EQ(settings["defaultBranchId"], r.branchId.toStdString());
    EXPECT_EQ(settings["moduleConfigs"], SchoolConfigurationEngine::defaultModuleConfigs(QStringLiteral("2025-2026")));

    // A template's id joins the school id and the role, so it can be read directly without a
    // query.
    Json principalTemplate = data(QStringLiteral("saas_role_templates/") + r.schoolId + QStringLiteral("_principal"));
    EXPECT_EQ(principalTemplate["permissions"], Json::array({"*"}));
    EXPECT_EQ(principalTemplate["system"], true);

    Json communication = data(QStringLiteral("communication_config/") + r.schoolId);
    EXPECT_EQ(communication["updatedBy"], "u-operator");
    // The store's version of the record is the store's, not the provisioner's.
    for (const char *key : {"schoolId", "tenantId", "updatedAt", "updatedBy", "syncRevision"}) {
        // These five keys are added when the record is stored. With them gone, the rest must equal
        // the defaults exactly, so an extra or missing setting fails the test.
        communication.erase(key);
    }
    EXPECT_EQ(communication, communication::CommunicationConfig::defaults().toJson());

    Json aiDocument = data(QStringLiteral("ai_settings/") + r.schoolId);
    for (const char *key : {"schoolId", "tenantId", "updatedAt", "updatedBy", "syncRevision"}) {
        aiDocument.erase(key);
    }
    EXPECT_EQ(aiDocument, ai::AiSettings::defaults().toJson());

    Json adminProfile = data(QStringLiteral("users/") + r.adminUid);
    EXPECT_EQ(adminProfile["role"], "schooladmin");
    EXPECT_EQ(adminProfile["firstName"], "School");
    EXPECT_EQ(adminProfile["mustChangePassword"], true);
    EXPECT_EQ(adminProfile["branchId"], r.branchId.toStdString());
    EXPECT_EQ(adminProfile["provisionedBy"], "u-operator");
    Json principalProfile = data(QStringLiteral("users/") + *r.principalUid);
    EXPECT_EQ(principalProfile["role"], "principal");
    EXPECT_EQ(principalProfile["firstName"], "Asha");
    EXPECT_EQ(principalProfile["lastName"], "Devi Rao");

    // No password is kept anywhere: the bootstrap names the accounts only.
    Json bootstrap = data(QStringLiteral("saas_tenant_bootstrap/") + r.tenantId);
    EXPECT_EQ(bootstrap["adminUid"], r.adminUid.toStdString());
    EXPECT_EQ(bootstrap["principalEmail"], r.principalEmail->toStdString());
    EXPECT_EQ(bootstrap["authUsersCreated"], true);
    EXPECT_FALSE(bootstrap.contains("adminTempPassword"));
    EXPECT_FALSE(bootstrap.contains("principalTempPassword"));
    // Searching the serialised text finds a password under whatever key it might be stored, which
    // the two contains checks above cannot do.
    const std::string written = Json::array({school, tenantSnapshot->data, bootstrap, adminProfile, principalProfile}).dump();
    EXPECT_EQ(written.find(r.adminTempPassword.toStdString()), std::string::npos);
    EXPECT_EQ(written.find(r.principalTempPassword->toStdString()), std::string::npos);

    Json onboarding = data(QStringLiteral("saas_onboarding/") + r.tenantId);
    EXPECT_EQ(onboarding["status"], "completed");
    EXPECT_EQ(onboarding["steps"]["activated"], true);
    EXPECT_EQ(data(QStringLiteral("school_codes/GVS01"))["schoolId"], sid);

    // The handed-over passwords open the new accounts.
    auto newcomer = makeIdentity();
    signIn(newcomer, r.adminEmail, r.adminTempPassword);
    auto principal = makeIdentity();
    signIn(principal, *r.principalEmail, *r.principalTempPassword);

    // On 1 April the next session begins; a one-word principal keeps an empty last name.
    clock->set(QDateTime(QDate(2026, 4, 1), QTime(9, 0)));
    const auto april = provision(request("BHS", "Meera"));
    ASSERT_TRUE(april.has_value()) << april.error().toString().toStdString();
    Json aprilYear = data(QStringLiteral("academic_years/") + april->academicYearId);
    EXPECT_EQ(aprilYear["name"], "2026-2027");
    EXPECT_EQ(provisionLocal(aprilYear["startDate"]), QDateTime(QDate(2026, 4, 1), QTime(0, 0)));
    Json meera = data(QStringLiteral("users/") + *april->principalUid);
    EXPECT_EQ(meera["firstName"], "Meera");
    EXPECT_EQ(meera["lastName"], "");
}

// Leaving the principal out must show everywhere: in the result's optionals, the accounts, the
// profiles and the keys of the bootstrap document, which are absent and not null.
TEST_F(SchoolProvisionTest, WithoutAPrincipalNoPrincipalIsMade)
{
    // The ids come from the installed generator.
    IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
    TenantProvisionRequest r = request("NPS", "");
    r.createPrincipal = false;
    const auto provisioned = provision(r);
    // The generator is shared by the whole process. It is put back before the first ASSERT,
    // because a failing ASSERT leaves the test at once and later tests would inherit the
    // sequential ids.
    IdGenerator::setInstance(std::make_shared<RandomIdGenerator>());
    ASSERT_TRUE(provisioned.has_value()) << provisioned.error().toString().toStdString();
    EXPECT_TRUE(provisioned->schoolId.startsWith(QStringLiteral("id0000"))) << provisioned->schoolId.toStdString();
    EXPECT_TRUE(provisioned->tenantId.startsWith(QStringLiteral("id0000")));
    auto domains = wait(raw->runQuery(platform::Query(QStringLiteral("saas_domains"))));
    ASSERT_EQ(domains->size(), 1);
    EXPECT_TRUE(QString::fromStdString(domains->docs.front().data["verificationToken"].get<std::string>())
                    .startsWith(QStringLiteral("00000000-0000-4000-8000-")));
    EXPECT_FALSE(provisioned->principalEmail.has_value());
    EXPECT_FALSE(provisioned->principalTempPassword.has_value());
    EXPECT_FALSE(provisioned->principalUid.has_value());
    EXPECT_FALSE(accountExists(QStringLiteral("principal@nps.schools.veltra.app")));
    // The operator and the new administrator.
    EXPECT_EQ(countOf("users"), 2);
    Json bootstrap = data(QStringLiteral("saas_tenant_bootstrap/") + provisioned->tenantId);
    EXPECT_FALSE(bootstrap.contains("principalEmail"));
    EXPECT_FALSE(bootstrap.contains("principalUid"));
    // The request's principal name is empty, and the school document falls back to a fixed word.
    EXPECT_EQ(data(QStringLiteral("schools/") + provisioned->schoolId)["principalName"], "Principal");
    // One less than the 27 of a full school, for the missing principal's profile. The principal's
    // role template is still written.
    EXPECT_EQ(provisionedDocuments(), 26);
}

TEST_F(SchoolProvisionTest, RefusalsBeforeAnythingIsWritten)
{
    // The checks that need no back end come first: with the back end unreachable they still answer.
    faulty->setUnreachable(true);
    // The code "---" counts as missing because normalising drops its hyphens and leaves nothing;
    // the name of three blanks is empty once trimmed.
    const struct
    {
        const char *code;
        const char *name;
        const char *message;
    } cases[] = {
        {"---", "Green Valley", "School code is required"},
        {"", "Green Valley", "School code is required"},
        {"GVS", "   ", "School name is required"},
    };
    for (const auto &c : cases) {
        TenantProvisionRequest r = request(c.code);
        r.schoolName = QString::fromUtf8(c.name);
        const auto refused = provision(r);
        ASSERT_FALSE(refused.has_value()) << c.code;
        EXPECT_EQ(refused.error(), ServerFailure(QString::fromUtf8(c.message)));
    }
    // The tenancy settings are global too, so the saved copy is put back straight after the call
    // and before an assertion can end the test.
    const TenancyConfig configured = TenancyConfig::current();
    TenancyConfig noMail = configured;
    noMail.schoolMailDomain.clear();
    TenancyConfig::setCurrent(noMail);
    const auto noDomain = provision(request("GVS"));
    TenancyConfig::setCurrent(configured);
    ASSERT_FALSE(noDomain.has_value());
    EXPECT_EQ(noDomain.error(), ServerFailure(kSchoolMailDomainMissing));
    EXPECT_TRUE(noDomain.error().message().contains(QStringLiteral("VELTRA_SCHOOL_MAIL_DOMAIN")));
    // None of the four refusals got as far as asking for an account.
    EXPECT_EQ(auth->createdCalls, 0);
    // The steps below need a reachable store again.
    faulty->clearFaults();

    // An existing school of the code.
    ASSERT_TRUE(provision(request("GVS")).has_value());
    const int before = provisionedDocuments();
    // The spelling differs, but " g-v-s " normalises to GVS as well, and the message names the
    // normalised code.
    const auto duplicate = provision(request(" g-v-s "));
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error(), ServerFailure(QStringLiteral("School code \"GVS\" already exists")));
    EXPECT_EQ(provisionedDocuments(), before);
    // Both calls belong to the first, successful provisioning; the duplicate was refused before an
    // account was asked for.
    EXPECT_EQ(auth->createdCalls, 2);

    // A school administrator is refused, and nothing is made.
    account(QStringLiteral("head@s1.in"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    auto adminMachine = makeIdentity();
    signIn(adminMachine, QStringLiteral("head@s1.in"));
    // The administrator gets a separate identity, access control and store over the same data, so
    // the refusal depends on this account's role and not on the operator's session.
    auto adminAccess = std::make_shared<platform::AccessControl>(adminMachine, raw);
    SchoolProvisionService asAdmin(std::make_shared<platform::AuthorizedDocumentStore>(raw, adminAccess),
                                   std::make_shared<SecondaryAuthService>(adminMachine), adminAccess);
    const auto refused = wait(asAdmin.provision(request("NEW")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ServerFailure(QStringLiteral("Only the platform operator can provision schools.")));
    EXPECT_FALSE(accountExists(QStringLiteral("admin@new.schools.veltra.app")));
    // The one extra document is the administrator's own profile, set up by this test in users.
    EXPECT_EQ(provisionedDocuments(), before + 1);
}

TEST_F(SchoolProvisionTest, RefusedAdministratorAccountGetsAPlaceholderProfile)
{
    // Takes the address that provisioning will want for the administrator of GVS, so that making
    // the account is refused.
    account(QStringLiteral("admin@gvs.schools.veltra.app"), Json {{"role", "teacher"}, {"schoolId", "OLD"}});
    TenantProvisionRequest r = request("GVS");
    // Without a principal there is one account to make, so exactly one warning can be expected
    // below.
    r.createPrincipal = false;
    const auto provisioned = provision(r);
    // A refused account does not stop provisioning: the school is still written, and the result
    // reports the problem through authUsersCreated and a warning.
    ASSERT_TRUE(provisioned.has_value()) << provisioned.error().toString().toStdString();
    EXPECT_FALSE(provisioned->authUsersCreated);
    // The profile needs an id although there is no new account to supply one, so it is built from
    // the school id.
    EXPECT_EQ(provisioned->adminUid, QStringLiteral("fs_") + provisioned->schoolId + QStringLiteral("_admin"));
    ASSERT_EQ(provisioned->warnings.size(), 1);
    EXPECT_TRUE(provisioned->warnings.front().startsWith(QStringLiteral("Admin Auth create failed: email-already-in-use — ")))
        << provisioned->warnings.front().toStdString();
    EXPECT_EQ(data(QStringLiteral("users/") + provisioned->adminUid)["role"], "schooladmin");
    EXPECT_EQ(data(QStringLiteral("saas_tenant_bootstrap/") + provisioned->tenantId)["authUsersCreated"], false);
}

TEST_F(SchoolProvisionTest, AFailedCommitLeavesNoDocumentAndNoAccount)
{
    // The back end goes away once both accounts are made.
    auth->afterCreate = [this](int calls) {
        // Call 1 is the administrator and call 2 the principal. Cutting the store off any earlier
        // would leave no second account for the rollback to remove.
        if (calls == 2) {
            faulty->setUnreachable(true);
        }
    };
    const auto failed = provision(request("GVS"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().startsWith(QStringLiteral("unavailable"))) << failed.error().message().toStdString();
    faulty->clearFaults();
    // Nothing is left of the school, not even its claim on the code, which lets the second attempt
    // below use GVS again.
    EXPECT_EQ(provisionedDocuments(), 0);
    EXPECT_EQ(auth->deleted.size(), 2);
    EXPECT_FALSE(accountExists(QStringLiteral("admin@gvs.schools.veltra.app")));
    EXPECT_FALSE(accountExists(QStringLiteral("principal@gvs.schools.veltra.app")));
    EXPECT_EQ(identity->currentUser()->uid, operatorUid);

    // A rollback that cannot remove the accounts says which stayed.
    auth->afterCreate = {};
    auth->refuseDeletion = true;
    auth->afterCreate = [this](int calls) {
        // The counter runs on from the first attempt, so calls 3 and 4 are this attempt's
        // administrator and principal.
        if (calls == 4) {
            faulty->setUnreachable(true);
        }
    };
    const auto leftBehind = provision(request("GVS"));
    faulty->clearFaults();
    ASSERT_FALSE(leftBehind.has_value());
    // The list of accounts follows the original failure at the end of the message, so the cause is
    // kept and whoever reads it knows which addresses are still taken.
    EXPECT_TRUE(leftBehind.error().message().endsWith(
        QStringLiteral("; accounts not removed: admin@gvs.schools.veltra.app, principal@gvs.schools.veltra.app")))
        << leftBehind.error().message().toStdString();
}

TEST_F(SchoolProvisionTest, OneCodeGivesOneSchool)
{
    // Another program claimed the code after this one's check: the commit fails and the accounts go.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("school_codes/GVS"), Json {{"schoolId", "elsewhere"}})).has_value());
    const auto claimed = provision(request("GVS"));
    ASSERT_FALSE(claimed.has_value());
    EXPECT_EQ(claimed.error(), ServerFailure(QStringLiteral("School code \"GVS\" already exists")));
    // Two removals prove that both accounts had been made before the claim was noticed.
    EXPECT_EQ(auth->deleted.size(), 2);
    EXPECT_FALSE(accountExists(QStringLiteral("admin@gvs.schools.veltra.app")));
    // The one document is the claim this test wrote itself.
    EXPECT_EQ(provisionedDocuments(), 1);

    // Two programs on one back end provision one code at the same time.
    auto second = makeIdentity();
    signIn(second, QString::fromLatin1(kOperatorEmail));
    auto secondAccess = std::make_shared<platform::AccessControl>(second, raw);
    auto secondService = std::make_shared<SchoolProvisionService>(
        std::make_shared<platform::AuthorizedDocumentStore>(raw, secondAccess),
        std::make_shared<SecondaryAuthService>(second), secondAccess);
    std::optional<Result<TenantProvisionResult>> first;
    std::optional<Result<TenantProvisionResult>> other;
    // The closures stay in named variables because a coroutine lambda reads its captures through
    // the closure object; a temporary would be gone when the coroutine resumes.
    auto firstTask = [&]() -> QCoro::Task<> { first = co_await service->provision(request("TWIN")); };
    auto otherTask = [&]() -> QCoro::Task<> { other = co_await secondService->provision(request("TWIN")); };
    // A QCoro task starts running when it is called, so both provisionings are under way before
    // the wait below begins.
    auto a = firstTask();
    auto b = otherTask();
    ASSERT_TRUE(test::waitUntil([&] { return first.has_value() && other.has_value(); }, 20000));
    // Both outer optionals are filled here, so has_value now asks whether provisioning succeeded.
    // Exactly one may succeed, whichever it is; the timing does not fix the winner.
    ASSERT_NE(first->has_value(), other->has_value());
    const Result<TenantProvisionResult> &won = first->has_value() ? *first : *other;
    const Result<TenantProvisionResult> &lost = first->has_value() ? *other : *first;
    EXPECT_EQ(lost.error(), ServerFailure(QStringLiteral("School code \"TWIN\" already exists")));
    auto twins = wait(raw->runQuery(platform::Query(QStringLiteral("schools"))
                                        .whereEqualTo(QStringLiteral("schoolCode"), "TWIN")));
    ASSERT_EQ(twins->size(), 1);
    EXPECT_EQ(twins->docs.front().id, won->schoolId);
    // Every account of the code that is left is one the winner's documents name.
    for (const char *email : {"admin@twin.schools.veltra.app", "principal@twin.schools.veltra.app"}) {
        auto account = admin->accountByEmail(QString::fromLatin1(email));
        // A missing account is accepted. If the losing program made it first, the winner was
        // refused the address and carried on with a placeholder profile, and the loser's rollback
        // then removed the account.
        if (account) {
            EXPECT_TRUE(account->user.uid == won->adminUid || account->user.uid == won->principalUid) << email;
        }
    }
}

TEST_F(SchoolProvisionTest, TheLifecycleDelegatesProvisioning)
{
    // The provisioner is an optional part of the lifecycle service. Without one the call answers
    // with a failure and writes nothing.
    TenantLifecycleService withoutProvisioner(checked);
    const auto unavailable = wait(withoutProvisioner.provisionSchool(request("GVS")));
    ASSERT_FALSE(unavailable.has_value());
    EXPECT_TRUE(unavailable.error().message().startsWith(QStringLiteral("unavailable")));
    EXPECT_EQ(provisionedDocuments(), 0);

    // With a provisioner, the same call hands the request on, and the result is that of the
    // provisioning service.
    TenantLifecycleService lifecycle(checked, service);
    const auto provisioned = wait(lifecycle.provisionSchool(request("GVS")));
    ASSERT_TRUE(provisioned.has_value()) << provisioned.error().toString().toStdString();
    EXPECT_TRUE(exists(QStringLiteral("schools/") + provisioned->schoolId));
}

// The back-end console claims the same register of school codes.
TEST_F(SchoolProvisionTest, TheConsoleClaimsTheSchoolCode)
{
    // Runs the console's create-school command inside the test process, with strings in place of
    // its streams, and returns the exit code. Error text is added to the caller's string, so it
    // builds up over several calls unless cleared.
    const auto console = [this](const QString &code, const QString &email, QString &errors, QStringList extra = {}) {
        QString input = QStringLiteral("temporary-pass-1\n");
        QString output;
        QTextStream in(&input);
        QTextStream out(&output);
        QTextStream err(&errors);
        // The console opens the fixture's own database file, so its claims and those of the
        // provisioning service land in the same register.
        const int exitCode = tools::runBackendConsole(
            QStringList {QStringLiteral("--database"), databasePath, QStringLiteral("create-school"), QStringLiteral("--code"),
                         code, QStringLiteral("--name"), QStringLiteral("Console School"), QStringLiteral("--admin-email"),
                         email, QStringLiteral("--password-stdin")}
                + extra,
            in, out, err);
        err.flush();
        return exitCode;
    };
    QString errors;
    ASSERT_EQ(console(QStringLiteral("CON"), QStringLiteral("head@con.in"), errors), 0) << errors.toStdString();
    EXPECT_FALSE(data(QStringLiteral("school_codes/CON"))["schoolId"].get<std::string>().empty());
    // The school is listed in the sign-up directory at once, under its school id.
    const std::string conId = data(QStringLiteral("school_codes/CON"))["schoolId"].get<std::string>();
    const Json listed = data(QStringLiteral("school_directory/") + QString::fromStdString(conId));
    EXPECT_EQ(listed.value("schoolCode", std::string()), "CON");
    EXPECT_EQ(listed.value("schoolName", std::string()), "Console School");
    EXPECT_EQ(listed.value("active", false), true);
    // Told not to, it lists nothing.
    ASSERT_EQ(console(QStringLiteral("HID"), QStringLiteral("head@hid.in"), errors, {QStringLiteral("--unlisted")}), 0)
        << errors.toStdString();
    // The one entry is that of CON; HID added none.
    EXPECT_EQ(countOf("school_directory"), 1);
    // Provisioning sees the code taken.
    const auto refused = provision(request("CON"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ServerFailure(QStringLiteral("School code \"CON\" already exists")));

    // A code that provisioning claimed is not given out again, and the console's new account goes.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("school_codes/TAKEN"), Json {{"schoolId", "elsewhere"}})).has_value());
    // Drops what earlier runs may have written, so the text looked for below can only come from
    // this one.
    errors.clear();
    EXPECT_EQ(console(QStringLiteral("TAKEN"), QStringLiteral("head@taken.in"), errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("already-exists: School code already registered"))) << errors.toStdString();
    // The address was free before, so an account found here would be one the failed command left
    // behind.
    EXPECT_FALSE(accountExists(QStringLiteral("head@taken.in")));
    // CON and HID; the refused TAKEN left no school.
    EXPECT_EQ(countOf("schools"), 2);
}

TEST_F(SchoolProvisionTest, ACommitPastItsLimitIsReconciledNotRolledBackBlind)
{
    auto late = std::make_shared<test::LateTransactions>(checked);
    // The commit takes 1500 ms but is given 300 ms, so provisioning has to answer while the
    // outcome is still open.
    late->late = std::chrono::milliseconds(1500);
    SchoolProvisionService::TimeLimits limits;
    limits.commit = std::chrono::milliseconds(300);
    SchoolProvisionService slow(late, auth, access, limits);
    const auto answered = wait(slow.provision(request("LATE")));
    ASSERT_FALSE(answered.has_value());
    // The prefix is "unknown" and not the "unavailable" of an unreachable store: the caller must
    // not take this answer to mean that no school was made.
    EXPECT_TRUE(answered.error().message().startsWith(QStringLiteral("unknown: "))) << answered.error().message().toStdString();
    EXPECT_TRUE(auth->deleted.empty()) << "no account is removed while the commit may still land";
    // The commit lands later: the school and its administrator's account are both there.
    ASSERT_TRUE(test::waitUntil([&] { return countOf("school_codes") == 1; }, 10000));
    EXPECT_EQ(countOf("schools"), 1);
    EXPECT_TRUE(accountExists(QStringLiteral("admin@late.schools.veltra.app")));
}

// Given the budget of its caller's job, every limit of provisioning ends within it: the accounts are asked for
// with the budget's rest, and a spent budget makes nothing.
TEST_F(SchoolProvisionTest, ProvisioningEndsWithinItsCallersBudget)
{
    auto spent = request("bud1");
    // A timer of 0 ms has already expired when provisioning starts, so the refusal has to come
    // before the first account.
    spent.deadline = QDeadlineTimer(0);
    const auto refused = provision(spent);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().startsWith(QStringLiteral("deadline-exceeded"))) << refused.error().message().toStdString();
    EXPECT_EQ(auth->createdCalls, 0);
    EXPECT_EQ(provisionedDocuments(), 0);

    auto budgeted = request("bud2");
    // A budget far above the accounts' own limit: each account is asked for with that limit, handed on as a
    // limit (not the "no limit of the caller" of the case below).
    budgeted.deadline = QDeadlineTimer(std::chrono::hours(1));
    const auto made = provision(budgeted);
    ASSERT_TRUE(made.has_value()) << made.error().toString().toStdString();
    // Read from the service's defaults, so the test follows a change of the limit. The smaller of
    // budget and own limit applies: with an hour left, that is the own limit, once for each of the
    // two accounts.
    const auto ownLimit = SecondaryAuthTimeLimits {}.create;
    EXPECT_EQ(auth->withins, (std::vector<std::chrono::milliseconds> {ownLimit, ownLimit}));
    // Without a budget, the service's own limits.
    auth->withins.clear();
    ASSERT_TRUE(provision(request("bud3")).has_value());
    // Zero is the default of createUser's time argument and stands for no limit from the caller.
    EXPECT_EQ(auth->withins, (std::vector<std::chrono::milliseconds> {std::chrono::milliseconds(0), std::chrono::milliseconds(0)}));
}
