/*
 * Creates one demo school with sample records and removes it again, one job at a time.
 * provisionDemo takes the running flag, purges earlier demo runs, has the school provisioned,
 * marks its documents with the run's batch id and seeds records through one batch writer,
 * publishing its steps on the way. A time limit or a failure starts a rollback in the background,
 * which deletes what the run recorded and then purges by batch. The coroutines share State and run
 * by shared pointer; the generation number in both tells a stale run to stop. hardCleanupDemo runs
 * the purge alone under the same flag.
 */
#include "features/saas/console/demo_provision_service.h"

#include "core/services/statistics/erp_statistics_service.h"
#include "features/compliance/data/compliance_repository.h"
#include "features/library/domain/library_records.h"
#include "features/saas/data/batch_writer.h"
#include "features/saas/data/secondary_auth_service.h"
#include "features/saas/domain/school_provisioner.h"
#include "features/saas/domain/tenancy_config.h"
#include "features/tasks/data/task_repository.h"
#include "features/transport/domain/transport_records.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QSet>

#include <nlohmann/json.hpp>

#include <utility>

namespace veltra::saas {

namespace cloud = platform::cloud;
using platform::Query;

// Lives apart from the service so that a coroutine holding it can finish after the service is
// destroyed. accounts, statistics and identity may be null and are tested before use; documents is
// used without a test and must be set.
struct DemoProvisionService::State
{
    std::shared_ptr<platform::DocumentStore> documents;
    std::shared_ptr<SchoolProvisioner> provisioner;
    std::shared_ptr<SecondaryAuthService> accounts;
    std::shared_ptr<statistics::ErpStatisticsService> statistics;
    std::shared_ptr<platform::IdentityService> identity;
    DemoSettings settings;
    // Held by provisionDemo and hardCleanupDemo from their check to their end; while it is set, a
    // second call to either is refused.
    bool running = false;
    bool rollingBack = false;
    // Counts up when a run starts and again when one times out, so a run whose own number differs
    // is stale. For example, the first run holds 1; its time-out makes this 2, and the run's next
    // step or write is refused.
    quint64 generation = 0;
    // The batches of the runs this service started: their records are purged even when a run stopped before
    // its bootstrap was marked.
    QSet<QString> runBatches;
    DemoProvisionProgress progress;
    ProgressListener listener;
    QElapsedTimer stopwatch;

    // Stamps the elapsed time itself, 0 before the stopwatch was first started, so callers need
    // not fill it. The progress is stored before the listener hears of it, so a listener that asks
    // progress() sees the same values. The listener runs inside this call, and the job goes on
    // when it returns.
    void publish(DemoProvisionProgress next)
    {
        next.elapsedMs = stopwatch.isValid() ? stopwatch.elapsed() : 0;
        progress = std::move(next);
        if (listener) {
            listener(progress);
        }
    }
};

namespace {

using State = DemoProvisionService::State;

// Each run asks for this one school code, so the claim of an earlier demo school has to be
// released first; demoJob therefore begins with purgeDemo.
constexpr const char *kDemoCode = "DEMO";

void demoLog(const QString &message)
{
    qInfo().noquote() << QStringLiteral("[DEMO_PROVISION ") + Clock::instance().now().toString(Qt::ISODateWithMs)
            + QStringLiteral("] ") + message;
}

// What one run made, shared with its rollback.
struct DemoRun
{
    quint64 generation = 0;
    // The job's budget, shared with the provisioning it runs.
    QDeadlineTimer deadline;
    QString batchId;
    QString operatorUid;
    DemoProvisionResult result;
    // Kept beside the result because the rollback deletes these two accounts by id; both are empty
    // until provisioning has answered, and principalUid stays empty when no principal was made.
    QString adminUid;
    QString principalUid;
    // Paths in the order they were handed to the writer, including one whose write then failed;
    // the rollback walks them backwards.
    QStringList created;
    int docsWritten = 0;
};

// The gate between two stages: it returns a failure when the run is stale and otherwise publishes
// the step and returns nothing, so callers leave when it holds a value. The new progress starts as
// a copy of the last one, which keeps the status. index must lie within stepLabels, 0 to 9.
std::optional<Failure> demoStep(const std::shared_ptr<State> &state, const std::shared_ptr<DemoRun> &run, int index)
{
    if (state->generation != run->generation) {
        return ServerFailure(QStringLiteral("Provision job cancelled (generation mismatch)"));
    }
    DemoProvisionProgress next = state->progress;
    next.stepIndex = index;
    next.stepLabel = DemoProvisionService::stepLabels().at(index);
    next.docsWritten = run->docsWritten;
    state->publish(next);
    demoLog(QStringLiteral("STEP ") + QString::number(index) + QLatin1Char(' ') + next.stepLabel);
    return std::nullopt;
}

// Pads n to five digits after a fixed start: 103 gives "9000000103", ten digits in all. Callers
// give each group its own hundred, teachers from 101 and staff from 301; a pupil shares the
// father's number, both from 401.
QString demoPhone(int n)
{
    return QStringLiteral("90000") + QString::number(n).rightJustified(5, QLatin1Char('0'));
}

// Role and number make the address unique within one run: "teacher" and 2 give "teacher2@demo."
// followed by the configured mail domain. The HR records of teachers call it with the same values
// as the teacher records, so both show one address.
QString demoEmail(const QString &role, int n)
{
    return role + QString::number(n) + QStringLiteral("@demo.") + TenancyConfig::current().schoolMailDomain;
}

Json stampOf(const QDate &day)
{
    return cloud::timestampValue(Timestamp::fromDateTime(localDateTime(day, 0)));
}

// Deletes an identity account and tells whether it is gone now (a missing account counts as gone).
QCoro::Task<bool> deleteAccount(std::shared_ptr<State> state, QString uid)
{
    // An empty uid is usual here, for instance when a run never got as far as its accounts, and it
    // counts as nothing deleted.
    if (uid.isEmpty() || !state->accounts) {
        co_return false;
    }
    const auto removed = co_await state->accounts->deleteUser(uid);
    if (!removed && removed.error().code != QLatin1String("user-not-found")) {
        demoLog(QStringLiteral("account delete failed uid=") + uid + QStringLiteral(": ") + removed.error().toString());
        co_return false;
    }
    co_return bool(removed);
}

// Tallies of one clean-up, shared by pointer through the nested deletions so that they add to the
// same totals. hardCleanupDemo reports them; the purge before a run and the rollback only need
// somewhere to count.
struct Counts
{
    int schools = 0;
    int tenants = 0;
    int branches = 0;
    int docs = 0;
    int accounts = 0;
};

// The ids of the documents a query finds, within the query time limit; a refused or late query is logged
// and finds nothing.
QCoro::Task<std::vector<platform::DocumentSnapshot>> findDocs(std::shared_ptr<State> state, Query query)
{
    // The result is wrapped twice: the outer one is empty when the time limit passed, the inner
    // one holds the store's own refusal. Both end as an empty list, so a collection that cannot be
    // read does not stop the purge of the others.
    auto found = co_await withTimeLimit<platform::PlatformResult<platform::QuerySnapshot>>(
        state->documents->runQuery(query), state->settings.queryLimit, QStringLiteral("DEMO_PROVISION"));
    if (!found) {
        demoLog(QStringLiteral("query timed out: ") + query.collectionPath());
        co_return std::vector<platform::DocumentSnapshot> {};
    }
    if (!*found) {
        demoLog(QStringLiteral("query skipped ") + query.collectionPath() + QStringLiteral(": ")
                + found->error().toString());
        co_return std::vector<platform::DocumentSnapshot> {};
    }
    co_return (*found)->docs;
}

// Answers the number of documents given, which is right because the first failed removal or flush
// leaves with a failure instead. The flush at the end sends what the writer still holds; without
// it the last removals could be counted but not sent. An empty list gives 0.
QCoro::Task<Result<int>> deleteDocs(std::shared_ptr<State> state, std::vector<platform::DocumentSnapshot> docs)
{
    BatchWriter writer(state->documents);
    for (const auto &doc : docs) {
        if (const auto done = co_await writer.remove(doc.path); !done) {
            co_return fail(ServerFailure(done.error().toString()));
        }
    }
    if (const auto done = co_await writer.flush(); !done) {
        co_return fail(ServerFailure(done.error().toString()));
    }
    co_return int(docs.size());
}

// Tells whether a user profile must survive a clean-up. The role is compared without case and
// underscores, so "super_admin" and "SuperAdmin" both match. The operator's address is compared
// only when one is set: otherwise a profile without an email would equal the empty setting and be
// kept.
bool sparedProfile(const std::shared_ptr<State> &state, const Json &user)
{
    const QString role = json::getString(user, "role").toLower().remove(QLatin1Char('_'));
    const QString email = json::getString(user, "email").trimmed().toLower();
    return role == QLatin1String("superadmin")
        || (!state->settings.operatorEmail.isEmpty() && email == state->settings.operatorEmail.trimmed().toLower());
}

// Removes a demo school's records, its accounts and the school itself.
QCoro::Task<Result<void>> deleteSchoolGraph(std::shared_ptr<State> state, QString schoolId, std::shared_ptr<Counts> counts)
{
    // An empty id is what a run has before provisioning answers, so there is nothing to remove and
    // that is a success. An id with a slash would turn the path below into one for another
    // document, and is left alone in the same way.
    if (schoolId.isEmpty() || schoolId.contains(QLatin1Char('/'))) {
        co_return Result<void> {};
    }
    const Json id = json::fromQString(schoolId);
    // Each collection is asked once for at most 400 documents of this school. The school id alone
    // selects them here, without the batch, so the caller must have made sure that it is a demo
    // school.
    for (const QString &collection : DemoProvisionService::demoCollections()) {
        auto docs = co_await findDocs(state, Query(collection).whereEqualTo(QStringLiteral("schoolId"), id).limit(400));
        const auto deleted = co_await deleteDocs(state, std::move(docs));
        if (!deleted) {
            co_return fail(deleted.error());
        }
        counts->docs += *deleted;
    }
    auto users = co_await findDocs(state, Query(QStringLiteral("users")).whereEqualTo(QStringLiteral("schoolId"), id).limit(100));
    std::vector<platform::DocumentSnapshot> removable;
    // The sign-in goes before the profile document, because the profile's id is the account's uid
    // and is the only link to it here. A spared profile keeps both, and only an account that was
    // deleted adds to the count.
    for (const auto &user : users) {
        if (sparedProfile(state, user.data)) {
            continue;
        }
        if (co_await deleteAccount(state, user.id)) {
            ++counts->accounts;
        }
        removable.push_back(user);
    }
    const auto deletedUsers = co_await deleteDocs(state, std::move(removable));
    if (!deletedUsers) {
        co_return fail(deletedUsers.error());
    }
    counts->docs += *deletedUsers;
    const QString schoolPath = QStringLiteral("schools/") + schoolId;
    const auto school = co_await state->documents->get(schoolPath);
    // The school goes last, since its own document is what names the code whose claim must be
    // released. A school that cannot be read or does not exist is not counted and is not a
    // failure.
    if (school && school->exists) {
        const QString code = json::getString(school->data, "schoolCode");
        if (!code.isEmpty() && !code.contains(QLatin1Char('/'))) {
            // The code's claim goes with the school that holds it, so the code can be provisioned again.
            const auto claim = co_await state->documents->get(QStringLiteral("school_codes/") + code);
            if (claim && claim->exists && json::getString(claim->data, "schoolId") == schoolId) {
                (void)co_await state->documents->remove(claim->path);
            }
        }
        if (const auto removed = co_await state->documents->remove(schoolPath); !removed) {
            co_return fail(ServerFailure(removed.error().toString()));
        }
        ++counts->schools;
    }
    co_return Result<void> {};
}

// Removes the documents filed under the tenant's id and then its branches, which are found by
// their tenantId field. The tenant is read first only for the count: after the removals nothing
// would tell whether it existed.
QCoro::Task<Result<void>> deleteTenantShell(std::shared_ptr<State> state, QString tenantId, std::shared_ptr<Counts> counts)
{
    if (tenantId.isEmpty() || tenantId.contains(QLatin1Char('/'))) {
        co_return Result<void> {};
    }
    const auto tenant = co_await state->documents->get(QStringLiteral("saas_tenants/") + tenantId);
    if (tenant && tenant->exists) {
        ++counts->tenants;
    }
    const QStringList shell {QStringLiteral("saas_tenants"), QStringLiteral("saas_branding"), QStringLiteral("saas_onboarding"),
                             QStringLiteral("saas_tenant_bootstrap")};
    for (const QString &collection : shell) {
        if (const auto removed = co_await state->documents->remove(collection + QLatin1Char('/') + tenantId);
            !removed) {
            co_return fail(ServerFailure(removed.error().toString()));
        }
    }
    auto branches = co_await findDocs(state, Query(QStringLiteral("saas_branches"))
                                                 .whereEqualTo(QStringLiteral("tenantId"), json::fromQString(tenantId))
                                                 .limit(50));
    const auto deleted = co_await deleteDocs(state, std::move(branches));
    if (!deleted) {
        co_return fail(deleted.error());
    }
    counts->branches += *deleted;
    co_return Result<void> {};
}

// Finds the demo schools and tenants through the operator's own records (the tenant bootstraps marked with a
// demo run's batch) and removes each school and tenant only when it names the other and that batch, with
// their accounts and records; then the remaining records of those demo runs (and of the runs this service
// started) in every collection, by batch: a school's own "Load Demo" records are never touched. A school
// document that anyone else wrote is never followed to a tenant.
QCoro::Task<Result<void>> purgeDemo(std::shared_ptr<State> state, std::shared_ptr<Counts> counts)
{
    // The work is in three parts: collect the school and tenant ids that pass the checks, delete
    // those two sets, then sweep what is left by batch. While the bootstraps are being read,
    // accounts are deleted but no school or tenant is.
    QSet<QString> schools;
    QSet<QString> tenants;
    QSet<QString> batches = state->runBatches;
    const Json yes = true;
    const auto demoBootstraps = co_await findDocs(state, Query(QStringLiteral("saas_tenant_bootstrap")).whereEqualTo(QStringLiteral("isDemo"), yes).limit(20));
    for (const auto &doc : demoBootstraps) {
        const QString batch = json::getString(doc.data, "demoBatchId");
        const QString schoolId = json::getString(doc.data, "schoolId");
        const QString tenantId = doc.id;
        // Without a batch nothing could be matched against the school or tenant: an empty text
        // would equal the absent batch of a document marked only with isDemo.
        if (batch.isEmpty()) {
            continue;
        }
        batches.insert(batch);
        const QStringList uids {json::getString(doc.data, "adminUid"), json::getString(doc.data, "principalUid")};
        // Both accounts named by the bootstrap are deleted here, since the user profiles that
        // deleteSchoolGraph looks for may be gone or may never have been written.
        for (const QString &uid : uids) {
            if (co_await deleteAccount(state, uid)) {
                ++counts->accounts;
            }
        }
        // The link has to hold in both directions: the document must be marked as demo, carry this
        // batch and name the other side. Used with the school it compares tenantId, with the
        // tenant schoolId.
        const auto sameBatch = [&](const Json &data, const char *key, const QString &other) {
            return json::getBool(data, "isDemo", false) && json::getString(data, "demoBatchId") == batch
                && json::getString(data, key) == other;
        };
        // True means no school stands in the way of deleting the tenant. It starts true for an
        // empty or unusable school id, turns false when the school exists, and turns true again
        // only if that school passes the match. So a bootstrap pointing at a school of another
        // batch leaves both school and tenant alone.
        bool schoolGone = true;
        if (!schoolId.isEmpty() && !schoolId.contains(QLatin1Char('/'))) {
            const auto school = co_await state->documents->get(QStringLiteral("schools/") + schoolId);
            // Here a failed read ends the purge. Going on would treat a school that could not be
            // read as absent, and its tenant could then be deleted.
            if (!school) {
                co_return fail(ServerFailure(school.error().toString()));
            }
            if (school->exists) {
                schoolGone = false;
                if (sameBatch(school->data, "tenantId", tenantId)) {
                    schools.insert(schoolId);
                    schoolGone = true;
                }
            }
        }
        const auto tenant = co_await state->documents->get(QStringLiteral("saas_tenants/") + tenantId);
        if (!tenant) {
            co_return fail(ServerFailure(tenant.error().toString()));
        }
        // The tenant goes with its school (or once the school is gone), never one that names another school.
        if (schoolGone && (!tenant->exists || sameBatch(tenant->data, "schoolId", schoolId))) {
            // A tenant whose own document is already absent is still listed, so that its branding,
            // onboarding and bootstrap documents are removed.
            tenants.insert(tenantId);
        }
    }
    schools.remove(QString());
    tenants.remove(QString());
    for (const QString &school : schools) {
        if (const auto done = co_await deleteSchoolGraph(state, school, counts); !done) {
            co_return done;
        }
    }
    for (const QString &tenant : tenants) {
        if (const auto done = co_await deleteTenantShell(state, tenant, counts); !done) {
            co_return done;
        }
    }
    // The rest of each demo run's records: only those that carry the batch of a run the operator's records
    // name. A school's own sample records (its "Load Demo" tasks and compliance items) carry no such batch.
    const QStringList swept = DemoProvisionService::demoCollections() + QStringList {QStringLiteral("users")};
    QStringList runs(batches.begin(), batches.end());
    // A QSet has no fixed order; sorting makes the queries run in the same order each time for the
    // same batches.
    runs.sort();
    for (const QString &collection : swept) {
        std::vector<platform::DocumentSnapshot> docs;
        // One query per batch and collection, each with its own limit of 400, so with two batches
        // a collection can give up to 800 documents.
        for (const QString &batch : runs) {
            auto ofRun = co_await findDocs(state, Query(collection)
                                                      .whereEqualTo(QStringLiteral("isDemo"), yes)
                                                      .whereEqualTo(QStringLiteral("demoBatchId"), json::fromQString(batch))
                                                      .limit(400));
            for (auto &doc : ofRun) {
                docs.push_back(std::move(doc));
            }
        }
        std::vector<platform::DocumentSnapshot> removable;
        // Looks at the batch once more in the document itself, so what gets deleted does not rest
        // on the query's filter alone.
        for (auto &doc : docs) {
            if (!batches.contains(json::getString(doc.data, "demoBatchId"))) {
                continue;
            }
            if (collection == QLatin1String("users")) {
                // Only the accounts of a demo run the operator's records name lose their sign-in.
                if (sparedProfile(state, doc.data)) {
                    continue;
                }
                if (co_await deleteAccount(state, doc.id)) {
                    ++counts->accounts;
                }
            }
            if (collection == QLatin1String("saas_branches")) {
                ++counts->branches;
            }
            removable.push_back(std::move(doc));
        }
        const auto deleted = co_await deleteDocs(state, std::move(removable));
        if (!deleted) {
            co_return fail(deleted.error());
        }
        counts->docs += *deleted;
    }
    co_return Result<void> {};
}

// Adds seeded documents through one batch writer, remembering each path for the rollback.
class DemoSeeder
{
public:
    // Holds one writer for the whole run, so that documents from all the seeding functions go
    // through it. Whoever seeds last must call flush; demoJob does so after the tasks.
    DemoSeeder(std::shared_ptr<State> state, std::shared_ptr<DemoRun> run)
        : m_state(std::move(state))
        , m_run(std::move(run))
        , m_writer(m_state->documents)
    {
    }

    // Takes the id from a fresh document path without storing a document, so that one record can
    // name another that is not written yet.
    QString newId(const QString &collection)
    {
        return platform::documentpath::documentId(m_state->documents->newDocumentPath(collection));
    }

    // The fields each seeded document carries. schoolId lets deleteSchoolGraph find it, and isDemo
    // with demoBatchId lets purgeDemo find it, so a document without them could be removed only
    // through the run's own list of paths.
    Json base() const
    {
        Json doc = Json::object();
        doc["schoolId"] = m_run->result.schoolId.toStdString();
        doc["tenantId"] = m_run->result.tenantId.toStdString();
        doc["isDemo"] = true;
        doc["demoBatchId"] = m_run->batchId.toStdString();
        doc["active"] = true;
        doc["archived"] = false;
        doc["createdAt"] = cloud::serverTimestamp();
        doc["updatedAt"] = cloud::serverTimestamp();
        return doc;
    }

    // Writes `fields` over the base fields as collection/id (a new id when empty); answers the id.
    QCoro::Task<Result<QString>> add(QString collection, Json fields, QString id = {})
    {
        // A timed-out run may still be working its way through the seeding; this test refuses its
        // next document while the rollback is deleting.
        if (m_state->generation != m_run->generation) {
            co_return fail(ServerFailure(QStringLiteral("Provision job cancelled (generation mismatch)")));
        }
        if (id.isEmpty()) {
            id = newId(collection);
        }
        Json doc = base();
        // The given fields win over the base ones of the same name, so a caller must not pass its
        // own schoolId or demoBatchId with other values.
        doc.update(fields);
        const QString path = collection + QLatin1Char('/') + id;
        // Noted before the write, so the rollback also covers a document whose write failed
        // halfway or is waiting in the writer.
        m_run->created.append(path);
        const auto done = co_await m_writer.set(path, std::move(doc));
        if (!done) {
            co_return fail(ServerFailure(done.error().toString()));
        }
        ++m_run->docsWritten;
        co_return id;
    }

    // Checks the generation as add does, so that a stale run does not send the writes still held
    // back after the rollback has begun.
    QCoro::Task<Result<void>> flush()
    {
        if (m_state->generation != m_run->generation) {
            co_return fail(ServerFailure(QStringLiteral("Provision job cancelled (generation mismatch)")));
        }
        const auto done = co_await m_writer.flush();
        if (!done) {
            co_return fail(ServerFailure(done.error().toString()));
        }
        co_return Result<void> {};
    }

private:
    std::shared_ptr<State> m_state;
    std::shared_ptr<DemoRun> m_run;
    BatchWriter m_writer;
};

// The add is started in its own statement: a brace-initialised Json inside a co_await expression would be
// destroyed twice by GCC 12.
#define DEMO_TRY_ADD(var, expr)                                                                                        \
    auto var##Task = (expr);                                                                                           \
    auto var##Added = co_await std::move(var##Task);                                                                   \
    if (!var##Added) {                                                                                                 \
        co_return fail(var##Added.error());                                                                            \
    }                                                                                                                  \
    const QString var = *var##Added;

// Seeds three teachers, two staff members, six parents and the HR records. The ids of teachers and
// parents are appended in the order of their numbers, so teacherIds->at(0) is Teacher 1;
// seedAcademics relies on that order and on the counts. The first failed add leaves the function
// with its failure.
QCoro::Task<Result<void>> seedPeople(std::shared_ptr<State> state, std::shared_ptr<DemoRun> run, std::shared_ptr<DemoSeeder> seed,
                                     std::shared_ptr<QStringList> teacherIds, std::shared_ptr<QStringList> parentIds)
{
    const QDate today = Clock::instance().now().date();
    for (int n = 1; n <= 3; ++n) {
        Json t = Json::object();
        t["employeeId"] = ("TCH00" + std::to_string(n));
        t["firstName"] = "Teacher";
        t["lastName"] = std::to_string(n);
        t["gender"] = n % 2 == 1 ? "Male" : "Female";
        t["dateOfBirth"] = stampOf(QDate(1985 + n, 6, 15));
        t["email"] = demoEmail(QStringLiteral("teacher"), n).toStdString();
        t["mobile"] = demoPhone(100 + n).toStdString();
        t["address"] = ("Street " + std::to_string(n));
        t["city"] = state->settings.city.toStdString();
        t["state"] = state->settings.state.toStdString();
        t["department"] = "Academics";
        t["designation"] = "Teacher";
        t["qualification"] = "B.Ed";
        t["experienceYears"] = 3 + n;
        t["joiningDate"] = stampOf(today.addYears(-n));
        t["employmentStatus"] = "Full-Time";
        t["emergencyContactName"] = ("Contact " + std::to_string(n));
        t["emergencyContactNumber"] = demoPhone(200 + n).toStdString();
        t["emergencyContactRelation"] = "Spouse";
        t["assignedSubjectIds"] = Json::array();
        t["assignedClassIds"] = Json::array();
        // The macro declares id, idTask and idAdded in the enclosing block, so a name can serve
        // once per block; the loop body gives each pass a fresh one. On failure it returns from
        // this function.
        DEMO_TRY_ADD(id, seed->add(QStringLiteral("teachers"), std::move(t)))
        teacherIds->append(id);
    }
    for (int n = 1; n <= 2; ++n) {
        Json s = Json::object();
        s["employeeId"] = ("STF00" + std::to_string(n));
        s["firstName"] = "Staff";
        s["lastName"] = std::to_string(n);
        s["email"] = demoEmail(QStringLiteral("staff"), n).toStdString();
        s["mobile"] = demoPhone(300 + n).toStdString();
        s["qualification"] = "Graduate";
        s["employmentStatus"] = "Full-Time";
        s["emergencyContactRelation"] = "Sibling";
        s["role"] = n == 1 ? "accountant" : "receptionist";
        DEMO_TRY_ADD(id, seed->add(QStringLiteral("staff"), std::move(s)))
        (void)id;
    }
    // Six parents, one for each of the six pupils that seedAcademics makes; pupil n takes parent
    // n, so fewer parents would put the lookup there out of range.
    for (int n = 1; n <= 6; ++n) {
        Json p = Json::object();
        p["parentId"] = ("PAR00" + std::to_string(n));
        p["fatherName"] = ("Parent " + std::to_string(n));
        p["fatherMobile"] = demoPhone(400 + n).toStdString();
        p["fatherEmail"] = demoEmail(QStringLiteral("parent"), n).toStdString();
        p["motherName"] = ("Guardian " + std::to_string(n));
        p["motherMobile"] = demoPhone(500 + n).toStdString();
        p["primaryContactName"] = ("Parent " + std::to_string(n));
        p["primaryContactNumber"] = demoPhone(400 + n).toStdString();
        p["address"] = ("House " + std::to_string(n));
        p["city"] = state->settings.city.toStdString();
        p["state"] = state->settings.state.toStdString();
        p["linkedStudentIds"] = Json::array();
        DEMO_TRY_ADD(id, seed->add(QStringLiteral("parents"), std::move(p)))
        parentIds->append(id);
    }
    // HR: eight positions and one record per teacher, each with its salary and leave balance.
    struct Position
    {
        const char *designation;
        const char *department;
    };
    const Position positions[] = {{"Principal", "Administration"}, {"Vice Principal", "Administration"},
                                  {"Admin Officer", "Administration"}, {"Accountant", "Finance"},
                                  {"Receptionist", "Front Office"}, {"HR Manager", "HR"},
                                  {"Driver", "Transport"}, {"Security Guard", "Security"}};
    // Runs to 8 + 3 = 11: numbers 1 to 8 take their post from the table, 9 to 11 stand for the
    // teachers. k restarts at 1 for these, so n = 9 is Teacher 1 with the code "EMPT1" and
    // teacherIds->at(0), while n = 4 is "EMP004", the accountant. The 8 must match the length of
    // positions.
    for (int n = 1; n <= 8 + int(teacherIds->size()); ++n) {
        const bool teacher = n > 8;
        const int k = teacher ? n - 8 : n;
        Json e = Json::object();
        e["employeeCode"] = teacher ? ("EMPT" + std::to_string(k)) : ("EMP00" + std::to_string(n));
        e["firstName"] = teacher ? "Teacher" : "Employee";
        e["lastName"] = std::to_string(k);
        e["fullName"] = (teacher ? "Teacher " : "Employee ") + std::to_string(k);
        e["department"] = teacher ? "Academics" : positions[n - 1].department;
        e["designation"] = teacher ? "Teacher" : positions[n - 1].designation;
        if (teacher) {
            e["teacherId"] = teacherIds->at(k - 1).toStdString();
        }
        e["status"] = "active";
        e["employmentType"] = "permanent";
        e["email"] = demoEmail(teacher ? QStringLiteral("teacher") : QStringLiteral("employee"), k).toStdString();
        e["phone"] = demoPhone(600 + n).toStdString();
        e["joiningDate"] = stampOf(today.addYears(-2));
        e["pfNumber"] = ("PF-DEMO-" + std::to_string(n));
        e["esiNumber"] = ("ESI-DEMO-" + std::to_string(n));
        e["panNumber"] = ("DEMOP000" + std::to_string(n) + "X");
        e["bankAccount"] = ("000000000" + std::to_string(n));
        e["ifsc"] = "DEMO0000001";
        DEMO_TRY_ADD(employee, seed->add(QStringLiteral("hr_employees"), std::move(e)))
        const int basic = 20000 + 1000 * n;
        // The parts are whole-number shares of the basic pay: for n = 1 the basic of 21000 gives
        // 4200 for hra, 2100 for da and 2520 for pfEmployee. The multiplication comes before the
        // division by 100, because 12 / 100 alone would be cut to 0.
        Json salary = Json {{"employeeId", employee.toStdString()}, {"basic", basic}, {"hra", basic / 5},
                            {"da", basic / 10}, {"pfEmployee", basic * 12 / 100}, {"esi", 0},
                            {"incomeTax", 0}, {"professionalTax", 200}};
        DEMO_TRY_ADD(salaryId, seed->add(QStringLiteral("hr_salary_structures"), std::move(salary)))
        (void)salaryId;
        Json leave = Json {{"employeeId", employee.toStdString()}, {"casual", 12}, {"sick", 10}, {"earned", 15},
                           {"year", today.year()}};
        DEMO_TRY_ADD(leaveId, seed->add(QStringLiteral("hr_leave_balances"), std::move(leave)))
        (void)leaveId;
    }
    DEMO_TRY_ADD(job, seed->add(QStringLiteral("hr_job_openings"),
                                Json {{"title", "PGT Physics"}, {"openings", 1}, {"status", "open"}}))
    DEMO_TRY_ADD(application, seed->add(QStringLiteral("hr_applications"),
                                        Json {{"candidateName", "Candidate 1"}, {"phone", demoPhone(700).toStdString()},
                                              {"email", demoEmail(QStringLiteral("candidate"), 1).toStdString()},
                                              {"position", "PGT Physics"}, {"stage", "interview"},
                                              {"jobId", job.toStdString()}}))
    (void)application;
    (void)run;
    co_return Result<void> {};
}

// Seeds the school year's records in the order of their references: subjects and classes, then
// pupils, then the attendance, homework, marks and payments that point at them, and last the
// library, transport and message records. It needs at least two teachers and six parents, and the
// academic year id that provisioning made.
QCoro::Task<Result<void>> seedAcademics(std::shared_ptr<State> state, std::shared_ptr<DemoRun> run, std::shared_ptr<DemoSeeder> seed,
                                        std::shared_ptr<QStringList> teacherIds, std::shared_ptr<QStringList> parentIds,
                                        QString academicYearId)
{
    const QDate today = Clock::instance().now().date();
    const std::string year = academicYearId.toStdString();
    const std::string schoolId = run->result.schoolId.toStdString();
    // Subjects and classes first, so the teachers can point at them.
    QStringList subjects;
    static const char *const subjectNames[] = {"Mathematics", "Science", "English", "Hindi"};
    for (const char *name : subjectNames) {
        DEMO_TRY_ADD(id, seed->add(QStringLiteral("subjects"),
                                   Json {{"name", name}, {"code", std::string(name).substr(0, 3)}, {"academicYearId", year}}))
        subjects.append(id);
    }
    QStringList classes;
    QStringList sections;
    for (int n = 1; n <= 2; ++n) {
        // The class id is drawn before the class is written, because the section is stored first
        // and has to name it. The class is then added under that same id; a second new id would
        // leave the section pointing at nothing.
        const QString classId = seed->newId(QStringLiteral("classes"));
        DEMO_TRY_ADD(sectionId, seed->add(QStringLiteral("sections"),
                                          Json {{"name", "A"}, {"classId", classId.toStdString()}, {"academicYearId", year}}))
        DEMO_TRY_ADD(id, seed->add(QStringLiteral("classes"),
                                   Json {{"name", "Grade " + std::to_string(n)}, {"className", "Grade " + std::to_string(n)},
                                         {"section", "A"}, {"sectionName", "A"},
                                         {"classTeacherId", teacherIds->at(n - 1).toStdString()},
                                         {"classTeacherName", "Teacher " + std::to_string(n)}, {"studentCount", 3},
                                         {"academicYearId", year}},
                                   classId))
        classes.append(id);
        sections.append(sectionId);
    }
    for (int t = 0; t < teacherIds->size(); ++t) {
        // The teachers' assignments, now that the subjects and classes exist.
        Json fields = Json {{"assignedSubjectIds", Json::array({subjects.at(t % subjects.size()).toStdString()})},
                            {"assignedClassIds", Json::array({classes.at(t % classes.size()).toStdString()})}};
        fields["employeeId"] = "TCH00" + std::to_string(t + 1);
        (void)fields;
    }
    QStringList students;
    for (int n = 1; n <= 6; ++n) {
        // Whole-number division puts pupils 1 to 3 in class 0 and 4 to 6 in class 1, which matches
        // the studentCount of 3 above. The roll number starts again in each class: pupil 4 has
        // roll number 1. Pupils of the second class are born a year earlier.
        const int c = (n - 1) / 3;
        Json s = Json::object();
        s["admissionNumber"] = "ADM" + std::to_string(n);
        s["rollNumber"] = std::to_string((n - 1) % 3 + 1);
        s["firstName"] = "Student";
        s["lastName"] = std::to_string(n);
        s["gender"] = n % 2 == 1 ? "Male" : "Female";
        s["dateOfBirth"] = stampOf(QDate(today.year() - 8 - c, 5, n));
        s["fatherName"] = "Parent " + std::to_string(n);
        s["motherName"] = "Guardian " + std::to_string(n);
        s["mobile"] = demoPhone(400 + n).toStdString();
        s["email"] = demoEmail(QStringLiteral("student"), n).toStdString();
        s["address"] = "House " + std::to_string(n);
        s["academicYearId"] = year;
        s["classId"] = classes.at(c).toStdString();
        s["sectionId"] = sections.at(c).toStdString();
        s["admissionDate"] = stampOf(today.addMonths(-6));
        s["parentIds"] = Json::array({parentIds->at(n - 1).toStdString()});
        s["transportEnabled"] = n % 2 == 0;
        s["hostelEnabled"] = false;
        DEMO_TRY_ADD(id, seed->add(QStringLiteral("students"), std::move(s)))
        students.append(id);
    }
    // i counts from 0 and the division by 3 gives the same class as above. The status test i % 8
    // == 0 is true only for the first of the six pupils, so five are present: 5 / 6 = 83.3
    // percent, the rate written to school_stats below.
    for (int i = 0; i < students.size(); ++i) {
        const int c = i / 3;
        DEMO_TRY_ADD(a, seed->add(QStringLiteral("attendance"),
                                  Json {{"studentId", students.at(i).toStdString()}, {"targetId", students.at(i).toStdString()},
                                        {"targetType", "student"}, {"classId", classes.at(c).toStdString()},
                                        {"sectionId", sections.at(c).toStdString()}, {"date", stampOf(today)},
                                        {"status", i % 8 == 0 ? "absent" : "present"},
                                        {"markedBy", teacherIds->at(c).toStdString()}}))
        (void)a;
    }
    for (int n = 1; n <= 2; ++n) {
        DEMO_TRY_ADD(h, seed->add(QStringLiteral("homeworks"),
                                  Json {{"title", "Demo Homework " + std::to_string(n)},
                                        {"description", "Complete exercises from chapter " + std::to_string(n)},
                                        {"classId", classes.at(n - 1).toStdString()},
                                        {"sectionId", sections.at(n - 1).toStdString()},
                                        {"subjectId", subjects.at(n - 1).toStdString()},
                                        {"teacherId", teacherIds->at(n - 1).toStdString()},
                                        {"dueDate", stampOf(today.addDays(7))}, {"status", "published"}}))
        (void)h;
    }
    DEMO_TRY_ADD(exam, seed->add(QStringLiteral("examinations"),
                                 Json {{"name", "Demo Unit Test"}, {"term", "Term 1"}, {"academicYearId", year},
                                       {"status", "published"}, {"startDate", stampOf(today.addDays(-10))},
                                       {"endDate", stampOf(today.addDays(-5))}}))
    for (int i = 0; i < 4; ++i) {
        // Four pupils get marks, one in each subject: 72, 76, 80 and 84 of 100.
        DEMO_TRY_ADD(m, seed->add(QStringLiteral("student_marks"),
                                  Json {{"examinationId", exam.toStdString()}, {"studentId", students.at(i).toStdString()},
                                        {"subjectId", subjects.at(i % subjects.size()).toStdString()},
                                        {"marksObtained", 72 + 4 * i}, {"maxMarks", 100}, {"grade", "B+"}}))
        (void)m;
    }
    DEMO_TRY_ADD(fee, seed->add(QStringLiteral("fee_structures"),
                                Json {{"name", "Annual Tuition"}, {"amount", 24000.0}, {"currency", "INR"}, {"academicYearId", year}}))
    (void)fee;
    for (int i = 0; i < 3; ++i) {
        // Three of the six pupils have a payment, dated today, yesterday and the day before. The
        // school_stats figures below go with this: a rate of 50.0 and 3 pending invoices.
        DEMO_TRY_ADD(p, seed->add(QStringLiteral("fee_payments"),
                                  Json {{"studentId", students.at(i).toStdString()}, {"amount", 6000.0}, {"status", "paid"},
                                        {"paidAt", stampOf(today.addDays(-i))}, {"method", "cash"}}))
        (void)p;
    }
    // One first period on each of five days for the first class. The indexes wrap round: day 5
    // takes subject 0 again, and with three teachers day 4 goes back to teacher 0.
    for (int day = 1; day <= 5; ++day) {
        DEMO_TRY_ADD(t, seed->add(QStringLiteral("timetable_periods"),
                                  Json {{"dayOfWeek", day}, {"periodNumber", 1}, {"classId", classes.at(0).toStdString()},
                                        {"sectionId", sections.at(0).toStdString()},
                                        {"subjectId", subjects.at((day - 1) % subjects.size()).toStdString()},
                                        {"teacherId", teacherIds->at((day - 1) % teacherIds->size()).toStdString()},
                                        {"startTime", "09:00"}, {"endTime", "09:45"}, {"academicYearId", year}}))
        (void)t;
    }
    // Library and transport records in their modules' own formats, so their lists read them.
    const QDateTime now = Clock::instance().now();
    for (int n = 1; n <= 5; ++n) {
        library::Book book;
        // The id is drawn first because the record holds it as a field too; add then stores the
        // document under the same id. The vehicle and the route below do likewise.
        book.id = seed->newId(QStringLiteral("library_books"));
        book.schoolId = run->result.schoolId;
        book.title = QStringLiteral("Demo Book ") + QString::number(n);
        book.author = QStringLiteral("Author ") + QString::number(n);
        book.accessionNumber = QStringLiteral("DEMO-ACC-") + QString::number(n);
        book.isbn = QStringLiteral("978000000000") + QString::number(n);
        book.category = QStringLiteral("General");
        book.language = QStringLiteral("English");
        book.purchaseDate = now.addDays(-30);
        book.price = Money::fromRupees(250.0 + 50 * n);
        book.quantity = 3;
        book.availableCopies = 3;
        book.createdAt = now;
        book.updatedAt = now;
        DEMO_TRY_ADD(id, seed->add(QStringLiteral("library_books"), library::bookToJson(book), book.id))
        (void)id;
    }
    transport::Vehicle vehicle;
    vehicle.id = seed->newId(QStringLiteral("transport_vehicles"));
    vehicle.schoolId = run->result.schoolId;
    vehicle.vehicleNumber = QStringLiteral("DEMO-BUS-01");
    vehicle.vehicleName = QStringLiteral("Demo Bus 1");
    vehicle.vehicleType = QStringLiteral("Bus");
    vehicle.capacity = 40;
    Json vehicleDoc = vehicle.toJson();
    vehicleDoc["registrationNumber"] = "DEMO-BUS-01";
    vehicleDoc["type"] = "Bus";
    DEMO_TRY_ADD(vehicleId, seed->add(QStringLiteral("transport_vehicles"), std::move(vehicleDoc), vehicle.id))
    transport::TransportRoute route;
    route.id = seed->newId(QStringLiteral("transport_routes"));
    route.schoolId = run->result.schoolId;
    route.routeName = QStringLiteral("Demo Route 1");
    route.source = QStringLiteral("Stop A");
    route.destination = QStringLiteral("School");
    route.distance = 8.5;
    route.vehicleId = vehicleId;
    int sequence = 0;
    // sequence is raised before its first use, so the stops are numbered 1 to 3 with ids "stop-1"
    // to "stop-3". The times follow from it: stop 2 has 07:20 for pickup and 15:20 for drop. With
    // a sixth stop the minutes would reach 60.
    for (const char *stop : {"Stop A", "Stop B", "School"}) {
        transport::TransportStop s;
        s.id = QStringLiteral("stop-") + QString::number(++sequence);
        s.schoolId = run->result.schoolId;
        s.stopName = QString::fromLatin1(stop);
        s.pickupTime = QStringLiteral("07:%1").arg(10 * sequence, 2, 10, QLatin1Char('0'));
        s.dropTime = QStringLiteral("15:%1").arg(10 * sequence, 2, 10, QLatin1Char('0'));
        s.sequence = sequence;
        route.stops.push_back(s);
    }
    Json routeDoc = route.toJson();
    routeDoc["name"] = "Demo Route 1";
    DEMO_TRY_ADD(routeId, seed->add(QStringLiteral("transport_routes"), std::move(routeDoc), route.id))
    (void)routeId;

    // Notices with their lifecycle records, in-app notifications and one simulated broadcast.
    struct NoticeSeed
    {
        const char *title;
        const char *type;
        const char *audience;
        const char *priority;
    };
    const NoticeSeed notices[] = {
        {"Welcome to the new academic year", "Announcement", "All", "High"},
        {"Fee schedule circular 2026-27", "Circular", "Parents", "High"},
        {"Sports day registration", "Notice", "Students", "Normal"},
        {"Staff meeting — Friday 3 PM", "Notice", "Teachers", "Normal"},
        {"Emergency contact update", "Announcement", "Parents", "Normal"},
        {"Holiday notice — Independence Day", "Announcement", "All", "Normal"},
    };
    const Json published = cloud::timestampValue(Timestamp::fromDateTime(now));
    const Json expires = cloud::timestampValue(Timestamp::fromDateTime(now.addDays(30)));
    for (const auto &notice : notices) {
        // The notice and its lifecycle record are stored under one id in two collections and with
        // the same content. n is copied for both adds and not moved, since the second needs it
        // whole.
        const QString noticeId = IdGenerator::instance().uuidV4();
        const std::string content = std::string("Please read: ") + notice.title + ".";
        Json n = Json {{"noticeId", noticeId.toStdString()}, {"id", noticeId.toStdString()}, {"title", notice.title},
                       {"content", content}, {"type", notice.type}, {"audience", notice.audience},
                       {"priority", notice.priority}, {"pinned", false}, {"status", "published"}, {"scope", "school"},
                       {"publishedAt", published}, {"expiresAt", expires}, {"readReceipts", Json::array()},
                       {"attachments", Json::array()}, {"date", published}};
        DEMO_TRY_ADD(noticeDoc, seed->add(QStringLiteral("notices"), n, noticeId))
        (void)noticeDoc;
        DEMO_TRY_ADD(lifecycleDoc, seed->add(QStringLiteral("notice_lifecycle"), n, noticeId))
        (void)lifecycleDoc;
    }
    struct Alert
    {
        const char *title;
        const char *type;
        const char *category;
    };
    const Alert alerts[] = {{"Attendance alert", "attendance", "Warning"}, {"Fee reminder", "feeReminder", "Alert"},
                            {"Homework assigned", "homework", "Info"},     {"Exam schedule", "examReminder", "Warning"},
                            {"Result published", "examResult", "Success"}, {"Circular published", "circular", "Info"},
                            {"Task assigned", "task_assigned", "Info"},    {"Compliance deadline", "compliance", "Alert"}};
    for (const auto &alert : alerts) {
        const std::string body = std::string(alert.title) + " for the demo school.";
        DEMO_TRY_ADD(id, seed->add(QStringLiteral("notifications"),
                                   Json {{"title", alert.title}, {"body", body}, {"message", body},
                                         {"category", alert.category}, {"notificationType", alert.type},
                                         {"type", alert.type}, {"module", "communications"}, {"isRead", false},
                                         {"read", false}, {"isArchived", false}, {"timestamp", cloud::serverTimestamp()}}))
        (void)id;
    }
    DEMO_TRY_ADD(log, seed->add(QStringLiteral("communication_logs"),
                                Json {{"title", "Fee reminder broadcast"}, {"body", "Simulated multi-channel fee reminder"},
                                      {"channel", "fcm"}, {"category", "feeReminder"}, {"status", "delivered"},
                                      {"recipientName", "Parents Class 10"},
                                      {"createdBy", run->operatorUid.toStdString()}}))
    (void)log;
    // Stored under the school's own id, so there is one such document for the school. The figures
    // are written out by hand and have to follow the loops above: 6 pupils, 3 teachers, 2 classes.
    DEMO_TRY_ADD(stats, seed->add(QStringLiteral("school_stats"),
                                  Json {{"schoolName", run->result.schoolName.toStdString()}, {"totalStudents", 6},
                                        {"totalTeachers", 3}, {"totalClasses", 2}, {"todayAttendanceRate", 83.3},
                                        {"feeCollectionRate", 50.0}, {"newStudentsThisMonth", 0}, {"pendingInvoices", 3},
                                        {"studentGrowthPercent", 0.0}},
                                  run->result.schoolId))
    (void)stats;
    (void)state;
    (void)schoolId;
    co_return Result<void> {};
}

// The compliance checklists of the three portals in a mix of statuses, in the compliance module's format.
QCoro::Task<Result<void>> seedComplianceItems(std::shared_ptr<DemoRun> run, std::shared_ptr<DemoSeeder> seed)
{
    // The repository builds the documents and add lays them over the base fields, which gives them
    // the batch that a purge looks for.
    for (Json &item : compliance::ComplianceRepository::demoItemDocuments(run->result.schoolId, Clock::instance().now())) {
        DEMO_TRY_ADD(id, seed->add(QStringLiteral("compliance_items"), std::move(item)))
        (void)id;
    }
    co_return Result<void> {};
}

// The sample tasks of the offices, in the task module's format, each titled "Demo: " and the task.
QCoro::Task<Result<void>> seedTasks(std::shared_ptr<DemoRun> run, std::shared_ptr<DemoSeeder> seed)
{
    for (Json &task : tasks::TaskRepository::demoTaskDocuments(run->result.schoolId, Clock::instance().now())) {
        task["title"] = "Demo: " + task.value("title", std::string());
        DEMO_TRY_ADD(id, seed->add(QStringLiteral("daily_tasks"), std::move(task)))
        (void)id;
    }
    co_return Result<void> {};
}

// The job itself, run under a time limit by provisionDemo. Between stages demoStep checks that the
// run is still the current one, so a timed-out job ends at the next step instead of building on.
// It cleans nothing up on failure; provisionDemo starts the rollback.
QCoro::Task<Result<DemoProvisionResult>> demoJob(std::shared_ptr<State> state, std::shared_ptr<DemoRun> run)
{
    auto purged = std::make_shared<Counts>();
    if (const auto done = co_await purgeDemo(state, purged); !done) {
        // A failed purge is only logged and the run goes on; leftovers of an earlier run may then
        // still be there when provisioning starts.
        demoLog(QStringLiteral("purge before run: ") + done.error().message());
    }
    if (auto stop = demoStep(state, run, 1)) {
        co_return fail(*stop);
    }
    TenantProvisionRequest request;
    request.schoolCode = QString::fromLatin1(kDemoCode);
    request.schoolName = QStringLiteral("Veltra Demo School");
    request.board = QStringLiteral("CBSE");
    request.principalName = QStringLiteral("Demo Principal");
    request.demoBatchId = run->batchId;
    // One budget: provisioning's own limits end within the job's.
    request.deadline = run->deadline;
    request.createPrincipal = true;
    request.country = QStringLiteral("India");
    request.city = state->settings.city;
    request.state = state->settings.state;
    if (!run->operatorUid.isEmpty()) {
        request.createdBy = run->operatorUid;
    }
    const auto provisioned = co_await state->provisioner->provision(request);
    if (!provisioned) {
        co_return fail(provisioned.error());
    }
    // Copied into the run at once, before the next check: from here on a rollback can find the
    // school, the tenant and both accounts by these ids. If provisioning fails, they stay empty
    // and the rollback has only the batch to go by.
    run->result.tenantId = provisioned->tenantId;
    run->result.schoolId = provisioned->schoolId;
    run->result.adminEmail = provisioned->adminEmail;
    run->result.adminPassword = provisioned->adminTempPassword;
    run->result.principalEmail = provisioned->principalEmail;
    run->result.principalPassword = provisioned->principalTempPassword;
    run->adminUid = provisioned->adminUid;
    run->principalUid = provisioned->principalUid.value_or(QString());

    if (auto stop = demoStep(state, run, 2)) {
        co_return fail(*stop);
    }
    // The same three fields go onto the school, tenant, branch, user profiles and bootstrap, and
    // the merge option adds them without replacing the rest of the document.
    const Json mark = Json {{"isDemo", true}, {"demoBatchId", run->batchId.toStdString()}, {"updatedAt", cloud::serverTimestamp()}};
    // Seeding: the demo marks go onto the school, tenant and branch the provisioning made.
    platform::WriteBatch marks;
    // The counts repeat what seedPeople and seedAcademics create and must be changed with them.
    Json school = mark;
    school.update(Json {{"studentCount", 6}, {"teacherCount", 3}, {"staffCount", 2}, {"parentCount", 6}});
    marks.replace(QStringLiteral("schools/") + run->result.schoolId, school, QStringLiteral("seeding"), platform::SetOptions {.merge = true});
    marks.replace(QStringLiteral("saas_tenants/") + run->result.tenantId, mark, QStringLiteral("seeding"), platform::SetOptions {.merge = true});
    // Steps 2, 3 and 4 only announce progress while the batch is put together; none of the marks
    // is written before the commit below, so a stop here writes none of them.
    if (auto stop = demoStep(state, run, 3)) {
        co_return fail(*stop);
    }
    if (!provisioned->branchId.isEmpty()) {
        Json branch = mark;
        branch.update(Json {{"studentCount", 6}, {"teacherCount", 3}});
        marks.replace(QStringLiteral("saas_branches/") + provisioned->branchId, branch, QStringLiteral("seeding"), platform::SetOptions {.merge = true});
    }
    if (auto stop = demoStep(state, run, 4)) {
        co_return fail(*stop);
    }
    for (const QString &uid : {run->adminUid, run->principalUid}) {
        if (!uid.isEmpty()) {
            marks.set(QStringLiteral("users/") + uid, mark, platform::SetOptions {.merge = true});
        }
    }
    // purgeDemo starts from bootstraps with isDemo set, so this mark is what lets a later clean-up
    // find the run, also after a restart when runBatches is empty.
    marks.set(QStringLiteral("saas_tenant_bootstrap/") + run->result.tenantId, mark, platform::SetOptions {.merge = true});
    if (const auto committed = co_await state->documents->commit(std::move(marks)); !committed) {
        co_return fail(ServerFailure(committed.error().toString()));
    }

    if (auto stop = demoStep(state, run, 5)) {
        co_return fail(*stop);
    }
    auto seed = std::make_shared<DemoSeeder>(state, run);
    auto teacherIds = std::make_shared<QStringList>();
    auto parentIds = std::make_shared<QStringList>();
    if (const auto done = co_await seedPeople(state, run, seed, teacherIds, parentIds); !done) {
        co_return fail(done.error());
    }
    if (auto stop = demoStep(state, run, 6)) {
        co_return fail(*stop);
    }
    if (const auto done = co_await seedAcademics(state, run, seed, teacherIds, parentIds, provisioned->academicYearId); !done) {
        co_return fail(done.error());
    }
    if (auto stop = demoStep(state, run, 7)) {
        co_return fail(*stop);
    }
    if (const auto done = co_await seedComplianceItems(run, seed); !done) {
        co_return fail(done.error());
    }
    if (auto stop = demoStep(state, run, 8)) {
        co_return fail(*stop);
    }
    if (const auto done = co_await seedTasks(run, seed); !done) {
        co_return fail(done.error());
    }
    // Sends what the writer still holds. It has to come before the statistics and the counts
    // below, which read the stored documents.
    if (const auto done = co_await seed->flush(); !done) {
        co_return fail(done.error());
    }
    run->result.docsWritten = run->docsWritten;
    // Failures from here on are only written to the log: the records are complete, and the run
    // still succeeds without fresh statistics.
    if (state->statistics) {
        const auto platformStats = co_await state->statistics->recomputeAndGetPlatformStats();
        const auto schoolStats = co_await state->statistics->recomputeAndGetSchoolStats(run->result.schoolId);
        demoLog(QStringLiteral("stats recompute: platform=") + (platformStats ? QStringLiteral("ok") : platformStats.error().message())
                + QStringLiteral(" school=") + (schoolStats ? QStringLiteral("ok") : schoolStats.error().message()));
    }
    QStringList verified;
    const Json schoolKey = json::fromQString(run->result.schoolId);
    static const char *const verifiedCollections[] = {"teachers", "students", "parents", "staff", "classes", "subjects"};
    for (const char *collection : verifiedCollections) {
        const auto n = co_await state->documents->count(Query(QString::fromLatin1(collection))
                                                            .whereEqualTo(QStringLiteral("schoolId"), schoolKey));
        verified << QString::fromLatin1(collection) + QLatin1Char('=') + (n ? QString::number(*n) : QStringLiteral("?"));
    }
    demoLog(QStringLiteral("VERIFY shell+seed counts=") + verified.join(QLatin1Char(',')));
    co_return run->result;
}

// The rollback of a failed run: what it wrote, in reverse order, its school and accounts, then the demo slot.
QCoro::Task<Result<void>> shellRollback(std::shared_ptr<State> state, std::shared_ptr<DemoRun> run)
{
    // Deletes backwards, so that documents which point at earlier ones, such as marks at pupils,
    // go first. created holds only what the seeder wrote; what provisioning made is removed by the
    // calls that follow.
    BatchWriter writer(state->documents);
    for (auto it = run->created.crbegin(); it != run->created.crend(); ++it) {
        if (const auto done = co_await writer.remove(*it); !done) {
            co_return fail(ServerFailure(done.error().toString()));
        }
    }
    if (const auto done = co_await writer.flush(); !done) {
        co_return fail(ServerFailure(done.error().toString()));
    }
    auto counts = std::make_shared<Counts>();
    // With empty ids, when provisioning never answered, this call and the next return success at
    // once and the purge at the end does the work.
    if (const auto done = co_await deleteSchoolGraph(state, run->result.schoolId, counts); !done) {
        co_return done;
    }
    if (const auto done = co_await deleteTenantShell(state, run->result.tenantId, counts); !done) {
        co_return done;
    }
    const QStringList uids {run->adminUid, run->principalUid};
    // A repeat for accounts whose profile the school's deletion did not find; the result is
    // ignored because an account already deleted there is the usual case.
    for (const QString &uid : uids) {
        (void)co_await deleteAccount(state, uid);
    }
    auto purged = co_await purgeDemo(state, counts);
    co_return purged;
}

// Started without being waited for, so provisionDemo can answer while this works. The outcome goes
// to the log, and rollingBack is the only sign of it outside.
QCoro::Task<void> rollbackInBackground(std::shared_ptr<State> state, std::shared_ptr<DemoRun> run)
{
    state->rollingBack = true;
    const auto shell = co_await withTimeLimit<Result<void>>(shellRollback(state, run), state->settings.rollbackLimit,
                                                            QStringLiteral("DEMO_PROVISION"));
    // The outer value is absent after the time limit, the inner one holds a failure; either way
    // the purge gets a try with a limit of its own, as it needs only the batch and not the run's
    // lists. Calling error() is allowed because this branch is never entered with a success.
    if (!shell || !*shell) {
        demoLog(QStringLiteral("ROLLBACK budget exceeded or failed: ")
                + (shell ? shell->error().message() : QStringLiteral("time limit")) + QStringLiteral(" — purge slot"));
        auto counts = std::make_shared<Counts>();
        const auto purged = co_await withTimeLimit<Result<void>>(purgeDemo(state, counts), state->settings.purgeLimit,
                                                                 QStringLiteral("DEMO_PROVISION"));
        if (!purged || !*purged) {
            demoLog(QStringLiteral("ROLLBACK purge failed: ") + (purged ? purged->error().message() : QStringLiteral("time limit")));
        }
    }
    state->rollingBack = false;
}

} // namespace

// Unset and blank variables are alike after trimming. An empty city or state leaves the default of
// the settings, whereas an empty operator address stays empty, and then only super admins are
// spared in a clean-up.
DemoSettings DemoSettings::fromEnvironment()
{
    DemoSettings settings;
    settings.operatorEmail = qEnvironmentVariable("VELTRA_DEMO_OPERATOR_EMAIL").trimmed();
    if (const QString city = qEnvironmentVariable("VELTRA_DEMO_CITY").trimmed(); !city.isEmpty()) {
        settings.city = city;
    }
    if (const QString state = qEnvironmentVariable("VELTRA_DEMO_STATE").trimmed(); !state.isEmpty()) {
        settings.state = state;
    }
    return settings;
}

// demoStep looks the text up by index: 0 is the idle state, 1 to 8 are the stages of demoJob and 9
// is set by provisionDemo on success. Inserting a label shifts the numbers in both functions.
const QStringList &DemoProvisionService::stepLabels()
{
    static const QStringList labels {
        QStringLiteral("Idle"),          QStringLiteral("Creating Tenant"),        QStringLiteral("Creating School"),
        QStringLiteral("Creating Branch"), QStringLiteral("Creating Admin"),       QStringLiteral("Creating Users"),
        QStringLiteral("Creating Academic Data"), QStringLiteral("Creating Compliance"), QStringLiteral("Creating Tasks"),
        QStringLiteral("Finished")};
    return labels;
}

// The collections a clean-up looks into; users is handled apart because its profiles have
// accounts. A new collection in the seeding functions has to be added here, or its documents
// survive the purge and only the run's own list would lead to them. Some names, such as
// report_cards, are not seeded here but are cleaned too.
const QStringList &DemoProvisionService::demoCollections()
{
    static const QStringList names = [] {
        QStringList list;
        for (const char *name :
             {"teachers", "students", "parents", "staff", "staffs", "classes", "sections", "subjects", "attendance",
              "homeworks", "examinations", "student_marks", "fee_structures", "fee_payments", "timetable_periods",
              "hr_employees", "hr_salary_structures", "hr_leave_balances", "hr_job_openings", "hr_applications",
              "hr_leave_requests", "hr_documents", "hr_performance_reviews", "library_books", "transport_vehicles",
              "transport_routes", "compliance_items", "daily_tasks", "academic_years", "school_settings", "school_stats",
              "saas_branches", "saas_tenant_bootstrap", "saas_role_templates", "communication_config", "ai_settings",
              "saas_domains", "notifications", "notices", "notice_lifecycle", "communication_logs",
              "communication_queue", "communication_campaigns", "homework_submissions", "report_cards"}) {
            list << QString::fromLatin1(name);
        }
        return list;
    }();
    return names;
}

DemoProvisionService::DemoProvisionService(std::shared_ptr<platform::DocumentStore> documents,
                                           std::shared_ptr<SchoolProvisioner> provisioner,
                                           std::shared_ptr<SecondaryAuthService> accounts,
                                           std::shared_ptr<statistics::ErpStatisticsService> statistics,
                                           std::shared_ptr<platform::IdentityService> identity, DemoSettings settings)
    : m_state(std::make_shared<State>())
{
    m_state->documents = std::move(documents);
    m_state->provisioner = std::move(provisioner);
    m_state->accounts = std::move(accounts);
    m_state->statistics = std::move(statistics);
    m_state->identity = std::move(identity);
    m_state->settings = std::move(settings);
}

// Running work is not cancelled: it holds the State itself and goes on to its end.
DemoProvisionService::~DemoProvisionService() = default;

const DemoProvisionProgress &DemoProvisionService::progress() const
{
    return m_state->progress;
}

// Replaces the former listener and does not call the new one with the present progress; an empty
// one switches the reports off. A run keeps calling it even after the service is gone, so it must
// not lean on objects that live shorter.
void DemoProvisionService::setProgressListener(ProgressListener listener)
{
    m_state->listener = std::move(listener);
}

bool DemoProvisionService::isRunning() const
{
    return m_state->running;
}

bool DemoProvisionService::isRollingBack() const
{
    return m_state->rollingBack;
}

// Runs one demo provisioning and answers when it has succeeded, failed or passed its limit,
// without waiting for a rollback. After the first co_await only the local state is used and no
// member, so the service may be destroyed meanwhile.
QCoro::Task<Result<DemoProvisionResult>> DemoProvisionService::provisionDemo()
{
    const auto state = m_state;
    // No co_await lies between this test and setting the flag, so two calls on the same thread
    // cannot both get through. Both early returns come before the flag is set and leave it alone.
    if (state->running) {
        demoLog(QStringLiteral("LOCK_REJECT already running"));
        co_return fail(ServerFailure(QStringLiteral("Provision already running.")));
    }
    if (!state->provisioner) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: school provisioning is not set up")));
    }
    state->running = true;
    state->stopwatch.start();
    auto run = std::make_shared<DemoRun>();
    // The batch is noted in runBatches before anything is written, so a purge covers the run from
    // its first document on.
    run->batchId = IdGenerator::instance().uuidV4();
    state->runBatches.insert(run->batchId);
    run->result.demoBatchId = run->batchId;
    run->generation = ++state->generation;
    // The deadline and the time limit below use the same jobLimit, set moments apart. The first
    // lets provisioning end on its own, the second ends the waiting.
    run->deadline = QDeadlineTimer(state->settings.jobLimit);
    if (state->identity) {
        if (const auto user = state->identity->currentUser()) {
            run->operatorUid = user->uid;
        }
    }
    // Starts from a fresh progress, not the last one, so the error and the ids of an earlier run
    // do not show through.
    DemoProvisionProgress pending;
    pending.status = DemoProvisionStatus::pending;
    pending.stepLabel = stepLabels().at(1);
    state->publish(pending);
    pending.status = DemoProvisionStatus::running;
    state->publish(pending);

    const auto answer = co_await withTimeLimit<Result<DemoProvisionResult>>(demoJob(state, run), state->settings.jobLimit,
                                                                            QStringLiteral("DEMO_PROVISION"));
    Result<DemoProvisionResult> outcome = fail(ServerFailure(QString()));
    // Taken before a failure is published, as the last published step is where the job stopped.
    const QString label = state->progress.stepLabel;
    const QString elapsed = QString::number(state->stopwatch.elapsed());
    // Provisioning ends within the job's budget: its failure once the budget is spent is the job's time-out.
    if (!answer || (!*answer && run->deadline.hasExpired())) {
        // Past the limit: the run is stale from now on, and its own checks stop its late writes.
        ++state->generation;
        DemoProvisionProgress failed = state->progress;
        failed.status = DemoProvisionStatus::failed;
        failed.error = QStringLiteral("Provision Timeout — ") + label;
        state->publish(failed);
        demoLog(QStringLiteral("Provision Timeout after ") + QString::number(state->settings.jobLimit.count() / 1000)
                + QStringLiteral("s at step: ") + label);
        demoLog(QStringLiteral("TOTAL_MS=") + elapsed + QStringLiteral(" RESULT=FAILURE FAILED_STEP=") + label);
        fireAndForget(rollbackInBackground(state, run), QStringLiteral("DEMO_PROVISION"));
        outcome = fail(ServerFailure(QStringLiteral("Provision Timeout at step: ") + label + QStringLiteral(". Rollback scheduled.")));
    } else if (state->generation != run->generation) {
        // Reached when another generation has taken over: no progress is published and no rollback
        // starts, as this run no longer owns the state.
        outcome = fail(ServerFailure(QStringLiteral("Provision superseded or timed out (stale job discarded).")));
    } else if (!*answer) {
        demoLog(QStringLiteral("FAIL ") + answer->error().message());
        DemoProvisionProgress failed = state->progress;
        failed.status = DemoProvisionStatus::failed;
        failed.error = answer->error().message();
        state->publish(failed);
        demoLog(QStringLiteral("TOTAL_MS=") + elapsed + QStringLiteral(" RESULT=FAILURE FAILED_STEP=") + label);
        fireAndForget(rollbackInBackground(state, run), QStringLiteral("DEMO_PROVISION"));
        outcome = fail(ServerFailure(QStringLiteral("Failed step: ") + label + QStringLiteral(" — ") + answer->error().message()));
    } else {
        // The result is copied into the progress, so a listener learns the school and the sign-in
        // details without the return value.
        DemoProvisionProgress done = state->progress;
        done.status = DemoProvisionStatus::completed;
        done.stepIndex = 9;
        done.stepLabel = stepLabels().at(9);
        done.docsWritten = (*answer)->docsWritten;
        done.schoolId = (*answer)->schoolId;
        done.tenantId = (*answer)->tenantId;
        done.adminEmail = (*answer)->adminEmail;
        done.adminPassword = (*answer)->adminPassword;
        done.error.reset();
        state->publish(done);
        demoLog(QStringLiteral("TOTAL_MS=") + elapsed + QStringLiteral(" RESULT=SUCCESS FAILED_STEP=none"));
        outcome = **answer;
    }
    // Released after the final publish: a listener that reacts to completed or failed by starting
    // a new run at once is still refused.
    state->running = false;
    demoLog(QStringLiteral("LOCK_RELEASED elapsed=") + QString::number(state->stopwatch.elapsed()) + QStringLiteral("ms"));
    co_return outcome;
}

// Takes the same flag as a run, so a clean-up cannot delete under a run in progress. It has no
// overall time limit, only the one on each query, and it does not raise the generation.
QCoro::Task<Result<SaasMap>> DemoProvisionService::hardCleanupDemo()
{
    const auto state = m_state;
    if (state->running) {
        demoLog(QStringLiteral("LOCK_REJECT already running"));
        co_return fail(ServerFailure(QStringLiteral("Provision already running.")));
    }
    state->running = true;
    demoLog(QStringLiteral("HARD_CLEANUP start keep=") + state->settings.operatorEmail);
    auto counts = std::make_shared<Counts>();
    const auto purged = co_await purgeDemo(state, counts);
    if (purged && state->statistics) {
        // The platform figures are counted again, so that they drop what the clean-up removed and keep
        // every real school.
        const auto stats = co_await state->statistics->recomputeAndGetPlatformStats();
        demoLog(QStringLiteral("stats recompute: ") + (stats ? QStringLiteral("ok") : stats.error().message()));
    }
    state->running = false;
    // After a failure the totals are dropped, though some records may be gone already; a repeat
    // starts again from what is left.
    if (!purged) {
        demoLog(QStringLiteral("HARD_CLEANUP fail ") + purged.error().message());
        co_return fail(ServerFailure(QStringLiteral("Hard cleanup failed: ") + purged.error().message()));
    }
    Json result = Json {{"schoolsDeleted", counts->schools}, {"tenantsDeleted", counts->tenants},
                        {"branchesDeleted", counts->branches}, {"docsDeleted", counts->docs},
                        {"authDeleted", counts->accounts}};
    demoLog(QStringLiteral("HARD_CLEANUP done ") + json::dump(result));
    co_return SaasMap {result};
}

} // namespace veltra::saas
