/*
 * Creates a school in two stages: first the sign-in accounts, one after the other, then all
 * documents in a single transaction together with a claim on the school code. provision() turns
 * away bad input and callers without platform-wide reach before anything exists, then derives ids,
 * credentials and JSON documents and hands them to provisionClaimAndWrite as pairs of path and
 * data. Accounts lie outside the transaction, so the run keeps a list of those it made and removes
 * them when the commit is known to have failed. A commit that gave no answer in time is judged by
 * reading the claim back.
 */
#include "features/saas/provisioning/school_provision_service.h"

#include "features/ai/services/ai_settings.h"
#include "core/services/communication/communication_config.h"
#include "features/saas/data/secondary_auth_service.h"
#include "features/saas/domain/saas_domain.h"
#include "features/saas/domain/school_configuration_engine.h"
#include "features/saas/domain/tenancy_config.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

#include <nlohmann/json.hpp>

#include <algorithm>

#include <utility>
#include <vector>

namespace veltra::saas {

const QString kSchoolMailDomainMissing =
    QStringLiteral("School mail domain is not configured: set VELTRA_SCHOOL_MAIL_DOMAIN (the domain of the "
                   "school's generated accounts) and start the program again");

namespace cloud = platform::cloud;

namespace {

using ProvisionWrites = std::vector<std::pair<QString, Json>>;

// The JSON library stores strings as UTF-8 std::string, which is what toStdString() yields, so all
// text bound for a document or a query value passes through here.
std::string provisionStd(const QString &text)
{
    return text.toStdString();
}

// One wording for the three places a duplicate can show: the register query, the claim inside the
// transaction, and the claim read back after a timeout.
QString provisionDuplicate(const QString &code)
{
    return QStringLiteral("School code \"") + code + QStringLiteral("\" already exists");
}

// "<code> — <message>" of an identity refusal.
QString provisionIdentityText(const platform::PlatformError &error)
{
    return error.code.isEmpty() ? error.message : error.code + QStringLiteral(" — ") + error.message;
}

Json provisionStamp(const QDate &day)
{
    return cloud::timestampValue(Timestamp::fromDateTime(localDateTime(day, 0)));
}

// One account the run made (it is removed again when the run fails).
struct ProvisionedAccount
{
    QString email;
    // Removal goes by this id; the email only names the account in the log and the error text.
    QString uid;
};

// Claims the code and writes every document, or fails "already-exists" when the code is claimed.
QCoro::Task<platform::PlatformResult<void>> provisionClaimAndWrite(platform::Transaction &tx, QString codePath,
                                                                   Json claim, ProvisionWrites writes,
                                                                   std::shared_ptr<bool> taken)
{
    *taken = false;
    // The read comes before any write, as Firestore transactions require, and puts the claim under
    // the transaction's conflict check, so two runs for one code cannot both find it free and
    // commit. The flag is cleared first because the handler may run again after a conflict, and an
    // earlier attempt's answer must not survive.
    const auto existing = co_await tx.get(codePath);
    if (!existing) {
        co_return std::unexpected(existing.error());
    }
    // The claim's mere existence decides, whatever it holds. The flag lets provision() tell this
    // refusal from other commit errors without parsing codes.
    if (existing->exists) {
        *taken = true;
        co_return platform::platformError(QStringLiteral("already-exists"), QStringLiteral("School code already registered"));
    }
    // The parameters are this coroutine's own copies, so moving from them leaves nothing empty for
    // a repeated attempt.
    tx.set(codePath, std::move(claim));
    for (auto &[path, data] : writes) {
        tx.set(path, std::move(data));
    }
    // Success here means only that the writes are queued; they take effect together when the
    // transaction commits.
    co_return platform::PlatformResult<void> {};
}

} // namespace

// Null pointers are accepted here; provision() reports them as a failure when it is called.
SchoolProvisionService::SchoolProvisionService(std::shared_ptr<platform::DocumentStore> documents,
                                               std::shared_ptr<SecondaryAuthService> secondaryAuth,
                                               std::shared_ptr<platform::AccessControl> access, TimeLimits limits)
    : m_documents(std::move(documents))
    , m_secondaryAuth(std::move(secondaryAuth))
    , m_access(std::move(access))
    , m_limits(limits)
{
}

// The session turns over on 1 April: 31 March 2026 gives "2025-2026", 1 April 2026 gives
// "2026-2027".
QString SchoolProvisionService::sessionNameFor(const QDate &today)
{
    const int first = today.month() >= 4 ? today.year() : today.year() - 1;
    return QString::number(first) + QLatin1Char('-') + QString::number(first + 1);
}

QCoro::Task<Result<TenantProvisionResult>> SchoolProvisionService::provision(TenantProvisionRequest request)
{
    // Everything needed from the object is copied before the first co_await. The coroutine then
    // never touches `this` after a suspension, and the shared pointers keep the three services
    // alive until the run ends.
    const auto documents = m_documents;
    const auto secondaryAuth = m_secondaryAuth;
    const auto access = m_access;
    const TimeLimits limits = m_limits;
    const TenantCredentialFactory credentials = m_credentials;

    // The register query, the stored fields and the claim's path all use this one normalised form;
    // mixing in the raw code would let the duplicate checks miss each other.
    const QString code = request.normalizedCode();
    if (code.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("School code is required")));
    }
    // Every limit below ends within the caller's budget, when it gives one.
    const std::optional<QDeadlineTimer> deadline = request.deadline;
    // Evaluated anew at each use, so later steps get what earlier ones left. With a limit of 10 s
    // and 4 s remaining it gives 4 s; with the budget spent it gives 1 ms; without a deadline it
    // gives the full 10 s. The limit must be at least 1 ms, since std::clamp needs its lower bound
    // not to exceed the upper.
    const auto within = [deadline](std::chrono::milliseconds limit) {
        if (!deadline) {
            return limit;
        }
        // Rounded up: a wait that gives up at the budget's end ends after it, so the caller sees its budget spent
        // (truncated, a wait of the last millisecond could end before the caller's own deadline).
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline->remainingTimeAsDuration());
        return std::clamp(left, std::chrono::milliseconds(1), limit);
    };
    // A request without a deadline never counts as spent.
    const auto budgetSpent = [deadline] { return deadline && deadline->hasExpired(); };
    const QString schoolName = request.schoolName.trimmed();
    if (schoolName.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("School name is required")));
    }
    // Tested before any account or document exists, because the generated accounts need this
    // domain.
    if (TenancyConfig::current().schoolMailDomain.isEmpty()) {
        co_return fail(ServerFailure(kSchoolMailDomainMissing));
    }
    if (!documents || !secondaryAuth || !access) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: the cloud back end is not initialised")));
    }
    // Only the operator (outside a school preview) creates schools; nothing is made for anyone else.
    const platform::AccessSubject caller = co_await access->subject();
    if (!caller.reachesEverySchool()) {
        co_return fail(ServerFailure(QStringLiteral("Only the platform operator can provision schools.")));
    }

    // Step 3: the school register is the first check.
    const platform::Query byCode = platform::Query(QStringLiteral("schools"))
                                       .whereEqualTo(QStringLiteral("schoolCode"), provisionStd(code))
                                       .limit(1);
    // Two layers come back: the outer one is missing when the time limit passed, the inner one
    // carries the store's own error or the snapshot. The query is an early refusal only, as
    // another run can still take the code before the commit; the claim settles that race.
    auto existing = co_await withTimeLimit<platform::PlatformResult<platform::QuerySnapshot>>(
        documents->runQuery(byCode), within(limits.codeQuery), QStringLiteral("Provisioning"));
    if (!existing) {
        co_return fail(ServerFailure(QStringLiteral("deadline-exceeded: the school code check timed out after ")
                                     + SecondaryAuthService::limitText(within(limits.codeQuery))));
    }
    if (!*existing) {
        co_return fail(ServerFailure(existing->error().toString()));
    }
    // The register is matched by a field and the claim by its document path, so a registered
    // school that has no claim document is caught only by this test.
    if (!(*existing)->empty()) {
        co_return fail(ServerFailure(provisionDuplicate(code)));
    }

    // Step 4: the session and the ids.
    const QDate today = Clock::instance().now().date();
    const int firstYear = today.month() >= 4 ? today.year() : today.year() - 1;
    // A session of blanks counts as none given and falls back to the one for today's date.
    const QString session = request.academicSession && !request.academicSession->trimmed().isEmpty()
        ? request.academicSession->trimmed()
        : sessionNameFor(today);
    // The ids are fixed before anything is written because the documents refer to one another: the
    // school names its tenant, the tenant its school, and the profiles their branch. That lets
    // them all go into one commit with no later patching.
    const QString schoolPath = documents->newDocumentPath(QStringLiteral("schools"));
    const QString tenantPath = documents->newDocumentPath(QStringLiteral("saas_tenants"));
    const QString branchPath = documents->newDocumentPath(QStringLiteral("saas_branches"));
    const QString yearPath = documents->newDocumentPath(QStringLiteral("academic_years"));
    const QString domainPath = documents->newDocumentPath(QStringLiteral("saas_domains"));
    const QString schoolId = platform::documentpath::documentId(schoolPath);
    const QString tenantId = platform::documentpath::documentId(tenantPath);
    const QString branchId = platform::documentpath::documentId(branchPath);
    const QString yearId = platform::documentpath::documentId(yearPath);

    // Step 5: the credentials.
    TenantProvisionResult result;
    // The result is filled as the run goes and reaches the caller only on success. The temporary
    // passwords travel in it and to the account creation; they are put in no document.
    result.tenantId = tenantId;
    result.schoolId = schoolId;
    result.schoolCode = code;
    result.schoolName = schoolName;
    result.branchId = branchId;
    result.academicYearId = yearId;
    result.adminEmail = credentials.adminEmail(code);
    result.adminTempPassword = credentials.temporaryPassword(TenantCredentialFactory::PasswordTag::admin);
    // The principal's optional fields stay unset otherwise, so each later dereference of them must
    // sit behind this same condition.
    if (request.createPrincipal) {
        result.principalEmail = credentials.principalEmail(code);
        result.principalTempPassword = credentials.temporaryPassword(TenantCredentialFactory::PasswordTag::principal);
    }
    // An empty password means generation failed; stopping here keeps an account from being
    // requested without one.
    if (result.adminTempPassword.isEmpty() || (result.principalTempPassword && result.principalTempPassword->isEmpty())) {
        co_return fail(ServerFailure(QStringLiteral("No temporary password could be generated.")));
    }

    // Steps 6 and 7: the accounts. A refusal is a warning; the profile then gets a placeholder id (an account
    // that lands after its time limit is taken back by the secondary service).
    if (budgetSpent()) {
        // This is the last exit that needs no clean-up, since from the next call on an account may
        // exist.
        co_return fail(ServerFailure(QStringLiteral("deadline-exceeded: no time was left to create the accounts")));
    }
    std::vector<ProvisionedAccount> created;
    // With a deadline, the default creation limit is cut to the time left; without one, a zero
    // duration is passed.
    auto admin = co_await secondaryAuth->createUser(result.adminEmail, result.adminTempPassword,
                                                    deadline ? within(SecondaryAuthTimeLimits {}.create) : std::chrono::milliseconds {});
    if (admin) {
        result.adminUid = *admin;
        // Reflects the admin account alone. The principal's outcome shows in its uid and in the
        // warnings.
        result.authUsersCreated = true;
        created.push_back({result.adminEmail, *admin});
    } else {
        result.warnings << QStringLiteral("Admin Auth create failed: ") + provisionIdentityText(admin.error());
        // A school id of "abc" gives "fs_abc_admin", so the profile still gets a path of its own.
        // The placeholder is not added to `created`, so the clean-up never tries to delete an
        // account that was not made.
        result.adminUid = QStringLiteral("fs_") + schoolId + QStringLiteral("_admin");
    }
    if (request.createPrincipal) {
        // Starts only after the admin's attempt has finished, whether or not that succeeded, and
        // gets what is left of the budget.
        auto principal = co_await secondaryAuth->createUser(
            *result.principalEmail, *result.principalTempPassword,
            deadline ? within(SecondaryAuthTimeLimits {}.create) : std::chrono::milliseconds {});
        if (principal) {
            result.principalUid = *principal;
            created.push_back({*result.principalEmail, *principal});
        } else {
            result.warnings << QStringLiteral("Principal Auth create failed: ")
                    + (principal.error().code.isEmpty() ? principal.error().message : principal.error().code);
            result.principalUid = QStringLiteral("fs_") + schoolId + QStringLiteral("_principal");
        }
    }

    // Step 8: the documents.
    const std::string sid = provisionStd(schoolId);
    const std::string tid = provisionStd(tenantId);
    const std::string name = provisionStd(schoolName);
    const std::string principalName = provisionStd(request.principalName.trimmed().isEmpty()
                                                        ? QStringLiteral("Principal")
                                                        : request.principalName.trimmed());
    // A missing creator is recorded in three ways: null in createdBy, "system" in updatedBy and
    // "superadmin" in provisionedBy.
    const Json createdBy = request.createdBy ? Json(provisionStd(*request.createdBy)) : Json(nullptr);
    const std::string updatedBy = provisionStd(request.createdBy.value_or(QStringLiteral("system")));
    const std::string provisionedBy = provisionStd(request.createdBy.value_or(QStringLiteral("superadmin")));
    const QString slug = request.slug();
    // Only collects. Nothing reaches the store until the transaction runs, so an exit before then
    // leaves no document behind.
    ProvisionWrites writes;

    Json school = Json::object();
    school["schoolCode"] = provisionStd(code);
    school["schoolName"] = name;
    school["board"] = provisionStd(request.board);
    school["address"] = provisionStd(request.address);
    school["city"] = provisionStd(request.city);
    school["state"] = provisionStd(request.state);
    school["country"] = provisionStd(request.country);
    school["pincode"] = provisionStd(request.pincode);
    school["phone"] = provisionStd(request.phone);
    school["email"] = provisionStd(request.email);
    school["principalName"] = principalName;
    school["logoUrl"] = nullptr;
    school["active"] = true;
    school["tenantId"] = tid;
    // A marker that the server replaces with its own time on commit, so this machine's clock plays
    // no part and the documents of one commit share the same instant.
    school["createdAt"] = cloud::serverTimestamp();
    writes.emplace_back(schoolPath, std::move(school));

    Json tenant = Json::object();
    tenant["schoolId"] = sid;
    tenant["schoolCode"] = provisionStd(code);
    tenant["displayName"] = name;
    // The tenant starts out active, with onboarding complete, because everything it refers to
    // lands in the same commit.
    tenant["status"] = "active";
    tenant["slug"] = provisionStd(slug);
    tenant["primaryEmail"] = provisionStd(request.email);
    tenant["primaryPhone"] = provisionStd(request.phone);
    tenant["currentAcademicSession"] = provisionStd(session);
    tenant["timezone"] = "Asia/Kolkata";
    tenant["locale"] = "en_IN";
    tenant["currency"] = "INR";
    tenant["createdBy"] = createdBy;
    tenant["storageUsedMb"] = 0;
    tenant["usageSnapshot"] = Json::object();
    tenant["onboardingComplete"] = true;
    tenant["activatedAt"] = cloud::serverTimestamp();
    tenant["createdAt"] = cloud::serverTimestamp();
    tenant["updatedAt"] = cloud::serverTimestamp();
    writes.emplace_back(tenantPath, std::move(tenant));

    Json branch = Json::object();
    branch["tenantId"] = tid;
    branch["schoolId"] = sid;
    branch["code"] = "HQ";
    branch["name"] = provisionStd(schoolName + QStringLiteral(" — HQ"));
    branch["city"] = provisionStd(request.city);
    branch["state"] = provisionStd(request.state);
    branch["phone"] = provisionStd(request.phone);
    branch["email"] = provisionStd(request.email);
    branch["principalName"] = principalName;
    branch["active"] = true;
    // The first branch is the headquarters; the settings name it as the default branch and the new
    // profiles belong to it.
    branch["isHeadquarters"] = true;
    branch["academicSession"] = provisionStd(session);
    branch["studentCount"] = 0;
    branch["teacherCount"] = 0;
    branch["createdAt"] = cloud::serverTimestamp();
    branch["updatedAt"] = cloud::serverTimestamp();
    writes.emplace_back(branchPath, std::move(branch));

    Json year = Json::object();
    year["schoolId"] = sid;
    year["tenantId"] = tid;
    year["name"] = provisionStd(session);
    // The year runs from 1 April to 31 March: for a run on 10 June 2026, firstYear is 2026 and the
    // dates are 1 April 2026 and 31 March 2027.
    year["startDate"] = provisionStamp(QDate(firstYear, 4, 1));
    year["endDate"] = provisionStamp(QDate(firstYear + 1, 3, 31));
    year["active"] = true;
    year["isCurrent"] = true;
    year["createdAt"] = cloud::serverTimestamp();
    writes.emplace_back(yearPath, std::move(year));

    Json branding = Json::object();
    branding["tenantId"] = tid;
    branding["schoolId"] = sid;
    branding["appName"] = name;
    branding["primaryColor"] = provisionStd(request.primaryColor);
    branding["accentColor"] = provisionStd(request.accentColor);
    branding["emailFromName"] = name;
    branding["createdAt"] = cloud::serverTimestamp();
    branding["updatedAt"] = cloud::serverTimestamp();
    // The tenant's id serves as the document id, which allows one branding document per tenant and
    // lets it be read without a query. The settings, communication and AI documents do the same
    // with the school's id.
    writes.emplace_back(QStringLiteral("saas_branding/") + tenantId, std::move(branding));

    SaasDomain domain;
    domain.tenantId = tenantId;
    domain.schoolId = schoolId;
    domain.hostname = SaasDomain::platformSubdomain(slug);
    // The domain begins as pending even though the tenant is already active.
    domain.status = DomainStatus::pending;
    domain.isSubdomain = true;
    domain.subdomainSlug = slug;
    domain.cnameTarget = TenancyConfig::current().cnameTarget;
    domain.verificationToken = IdGenerator::instance().uuidV4();
    domain.verificationRecord = QStringLiteral("veltra-verify=") + IdGenerator::instance().uuidV4().left(12);
    Json domainData = domain.toFirestore();
    // Set after the conversion, so the server's time stands whatever toFirestore() put under this
    // key.
    domainData["createdAt"] = cloud::serverTimestamp();
    writes.emplace_back(domainPath, std::move(domainData));

    Json settings = Json::object();
    settings["schoolId"] = sid;
    settings["tenantId"] = tid;
    settings["schoolCode"] = provisionStd(code);
    settings["displayName"] = name;
    settings["board"] = provisionStd(request.board);
    settings["timezone"] = "Asia/Kolkata";
    settings["locale"] = "en_IN";
    settings["currency"] = "INR";
    settings["academicSession"] = provisionStd(session);
    settings["defaultBranchId"] = provisionStd(branchId);
    settings["moduleConfigs"] = SchoolConfigurationEngine::defaultModuleConfigs(session);
    settings["createdAt"] = cloud::serverTimestamp();
    writes.emplace_back(QStringLiteral("school_settings/") + schoolId, std::move(settings));

    // Each school gets its own copy of every role in the catalogue. The path joins both ids, so
    // school "abc" and role "teacher" give "saas_role_templates/abc_teacher"; two roles with one
    // id would share a path and the later write would win.
    for (const TenantRoleTemplate &role : TenantRoleTemplate::catalogue()) {
        Json entry = Json::object();
        entry["schoolId"] = sid;
        entry["tenantId"] = tid;
        entry["roleId"] = provisionStd(role.roleId);
        entry["label"] = provisionStd(role.label);
        Json permissions = Json::array();
        for (const QString &permission : role.permissions) {
            permissions.push_back(provisionStd(permission));
        }
        entry["permissions"] = std::move(permissions);
        entry["description"] = provisionStd(role.description);
        entry["system"] = true;
        entry["createdAt"] = cloud::serverTimestamp();
        writes.emplace_back(QStringLiteral("saas_role_templates/") + schoolId + QLatin1Char('_') + role.roleId,
                            std::move(entry));
    }

    // The defaults come first and the school's keys are laid over them, so the ids and the update
    // stamp hold even if the defaults bring the same keys. The AI settings below are built the
    // same way.
    Json communication = communication::CommunicationConfig::defaults().toJson();
    communication["schoolId"] = sid;
    communication["tenantId"] = tid;
    communication["updatedAt"] = cloud::serverTimestamp();
    communication["updatedBy"] = updatedBy;
    writes.emplace_back(QStringLiteral("communication_config/") + schoolId, std::move(communication));

    Json aiSettings = ai::AiSettings::defaults().toJson();
    aiSettings["schoolId"] = sid;
    aiSettings["tenantId"] = tid;
    aiSettings["updatedAt"] = cloud::serverTimestamp();
    aiSettings["updatedBy"] = updatedBy;
    writes.emplace_back(QStringLiteral("ai_settings/") + schoolId, std::move(aiSettings));

    // Builds both profiles, so the admin's and the principal's differ only in email, name and
    // role. It captures by reference and must therefore stay within this function.
    const auto profile = [&](const QString &email, const QString &firstName, const QString &lastName,
                             const char *role) {
        Json user = Json::object();
        user["email"] = provisionStd(email);
        user["firstName"] = provisionStd(firstName);
        user["lastName"] = provisionStd(lastName);
        user["role"] = role;
        user["schoolId"] = sid;
        user["tenantId"] = tid;
        user["schoolCode"] = provisionStd(code);
        user["branchId"] = provisionStd(branchId);
        user["mustChangePassword"] = true;
        // The temporary password is good for a limited time from now, as every issued one.
        user["temporaryPasswordIssuedAt"] = cloud::serverTimestamp();
        user["active"] = true;
        user["createdAt"] = cloud::serverTimestamp();
        user["provisionedBy"] = provisionedBy;
        return user;
    };
    // The profile is stored under the account's uid, which links the sign-in to its role and
    // school; after a refused account it is stored under the placeholder id instead.
    writes.emplace_back(QStringLiteral("users/") + result.adminUid,
                        profile(result.adminEmail, QStringLiteral("School"), QStringLiteral("Admin"), "schooladmin"));
    if (request.createPrincipal) {
        // "First Middle Last" becomes the first name "First" and the last name "Middle Last";
        // repeated spaces are dropped. takeFirst() shortens the list, so it has to run before the
        // join. A blank name gives "Principal" with an empty last name.
        QStringList words = request.principalName.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString first = words.isEmpty() ? QStringLiteral("Principal") : words.takeFirst();
        writes.emplace_back(QStringLiteral("users/") + *result.principalUid,
                            profile(*result.principalEmail, first, words.join(QLatin1Char(' ')), "principal"));
    }

    // The hand-over record keeps who was made, never a password.
    Json bootstrap = Json::object();
    bootstrap["tenantId"] = tid;
    bootstrap["schoolId"] = sid;
    bootstrap["schoolCode"] = provisionStd(code);
    bootstrap["displayName"] = name;
    bootstrap["adminEmail"] = provisionStd(result.adminEmail);
    bootstrap["adminUid"] = provisionStd(result.adminUid);
    if (request.createPrincipal) {
        bootstrap["principalEmail"] = provisionStd(*result.principalEmail);
        bootstrap["principalUid"] = provisionStd(*result.principalUid);
    }
    bootstrap["mustChangePassword"] = true;
    // Keeps on record whether the admin can sign in with the account or has only a placeholder
    // profile.
    bootstrap["authUsersCreated"] = result.authUsersCreated;
    bootstrap["createdAt"] = cloud::serverTimestamp();
    writes.emplace_back(QStringLiteral("saas_tenant_bootstrap/") + tenantId, std::move(bootstrap));

    Json onboarding = Json::object();
    onboarding["tenantId"] = tid;
    onboarding["schoolId"] = sid;
    // The steps are written as done from the start: this record is part of the commit, so it
    // cannot appear for a school whose documents failed to land.
    onboarding["steps"] = Json {{"schoolCreated", true},
                                {"tenantCreated", true},
                                {"branchCreated", true},
                                {"adminCreated", true},
                                {"activated", true}};
    onboarding["completedAt"] = cloud::serverTimestamp();
    onboarding["status"] = "completed";
    writes.emplace_back(QStringLiteral("saas_onboarding/") + tenantId, std::move(onboarding));

    // A demo's records carry its mark in the same commit.
    if (request.demoBatchId && !request.demoBatchId->isEmpty()) {
        // Runs after the last document is added and before the handler copies the list; a document
        // added later would miss the mark. The trailing slash keeps prefixes apart, so "schools/"
        // does not match "school_settings/". Collections outside the list stay unmarked, and a new
        // one that needs the mark must be added to it.
        for (auto &[path, data] : writes) {
            for (const char *marked : {"schools/", "saas_tenants/", "saas_branches/", "saas_tenant_bootstrap/", "users/"}) {
                if (path.startsWith(QLatin1String(marked))) {
                    data["isDemo"] = true;
                    data["demoBatchId"] = request.demoBatchId->toStdString();
                }
            }
        }
    }

    // The claim of the code goes in the same commit as the documents.
    Json claim = Json::object();
    claim["schoolId"] = sid;
    claim["tenantId"] = tid;
    claim["createdBy"] = createdBy;
    claim["createdAt"] = cloud::serverTimestamp();
    // The code itself is the document id, so there can be only one claim per code. That makes
    // uniqueness a matter of one path, which a transaction can guard.
    const QString codePath = QStringLiteral("school_codes/") + code;
    // Shared with the handler rather than held by reference, because the handler may still be
    // running after the wait below has given up and this coroutine has ended.
    auto taken = std::make_shared<bool>(false);
    // Captures copies for the same reason, and because a retried transaction calls the handler
    // again. Each call passes fresh copies on, so the moves inside provisionClaimAndWrite never
    // empty the captured ones.
    platform::TransactionHandler handler = [codePath, claim, writes, taken](platform::Transaction &tx) {
        return provisionClaimAndWrite(tx, codePath, claim, writes, taken);
    };
    // The outer result tells whether an answer came in time, the inner one whether the commit
    // succeeded. Giving up the wait does not prove that the commit was stopped.
    auto committed = co_await withTimeLimit<platform::PlatformResult<void>>(
        documents->runTransaction(std::move(handler)), within(limits.commit), QStringLiteral("Provisioning"));
    QString failure;
    if (!committed) {
        // A commit past its time limit may still land: the code's claim tells. Ours: the school is there and
        // its accounts stay. Another school's: ours cannot land, so its accounts go. None (or no answer):
        // nothing is known, and nothing is undone blind.
        auto claimed = co_await withTimeLimit<platform::PlatformResult<platform::DocumentSnapshot>>(
            documents->get(codePath), within(limits.codeQuery), QStringLiteral("Provisioning"));
        // Four things must hold before the claim is believed: an answer in time, no store error,
        // an existing document, and an object as its data. If one is missing, the outcome stays
        // unknown.
        if (claimed && *claimed && (*claimed)->exists && (*claimed)->data.is_object()) {
            const Json &holder = (*claimed)->data;
            // Both ids were newly made for this run, so a match means this run's own commit
            // landed. A missing field reads as an empty string and cannot match.
            if (holder.value("schoolId", std::string()) == claim["schoolId"].get<std::string>()
                && holder.value("tenantId", std::string()) == claim["tenantId"].get<std::string>()) {
                // Counts as a full success, with the credentials and any account warnings
                // collected so far.
                co_return result;
            }
            failure = provisionDuplicate(code);
        } else {
            qWarning().noquote() << QStringLiteral("[Provisioning] commit not confirmed in time; accounts kept for ") + code;
            // Returns at once instead of setting `failure`, which would lead into the removal of
            // accounts that a late commit may still need.
            co_return fail(ServerFailure(
                QStringLiteral("unknown: the school documents were not confirmed within %1 and may still be written; "
                               "the accounts are kept: check the tenant list before provisioning %2 again")
                    .arg(SecondaryAuthService::limitText(within(limits.commit)), code)));
        }
    } else if (*taken) {
        // Tested before the commit's own error, because a taken code also arrives as an error;
        // this order gives the caller the plain duplicate message.
        failure = provisionDuplicate(code);
    } else if (!*committed) {
        failure = committed->error().toString();
    }
    // An empty text stands for success: the failing branches above either fill it or have already
    // returned.
    if (failure.isEmpty()) {
        co_return result;
    }

    // Step 10: the accounts this run made go again; any that stays is named.
    QStringList leftBehind;
    // Goes on after a failed removal, so one stubborn account does not keep the others from being
    // removed.
    for (const ProvisionedAccount &account : created) {
        // The caller's deadline is not applied here, so a spent budget does not cut the clean-up
        // short.
        auto removed = co_await secondaryAuth->deleteUser(account.uid);
        if (!removed) {
            qWarning().noquote() << QStringLiteral("[Provisioning] account not removed after a failed provisioning: ")
                    + account.email + QStringLiteral(" (") + removed.error().code + QLatin1Char(')');
            leftBehind << account.email;
        }
    }
    if (!leftBehind.isEmpty()) {
        // The cause of the failure stays in front and the remaining accounts are added to it, so
        // the operator learns both from one message.
        failure += QStringLiteral("; accounts not removed: ") + leftBehind.join(QStringLiteral(", "));
    }
    // The result is dropped on this path, and the generated passwords with it.
    co_return fail(ServerFailure(failure));
}

} // namespace veltra::saas
