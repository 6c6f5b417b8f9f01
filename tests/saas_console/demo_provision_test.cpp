/*
 * Runs the demo school's whole life against a test back end: provisioning with its seeded records,
 * refusal of parallel calls, rollback after a failure or time-out, and clean-up. The service under
 * test writes through a store that can refuse or delay writes, while the checks read through raw,
 * so those settings don't disturb them. A failed run reports its error before its rollback has
 * ended, so tests wait for isRollingBack to clear before they count what is left. Real schools
 * placed beside the demo show what the clean-up must leave alone.
 */
#include "saas/tenancy_backend_support.h"

#include "core/services/statistics/erp_statistics_service.h"
#include "features/compliance/domain/compliance_item.h"
#include "features/library/domain/library_records.h"
#include "features/saas/console/demo_provision_service.h"
#include "features/saas/provisioning/school_provision_service.h"
#include "features/tasks/domain/school_task.h"
#include "features/transport/domain/transport_records.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/faulty_document_store.h"

#include <QCoroTimer>
#include <set>

using namespace veltra;
using namespace veltra::saas;

namespace {

// The checked store with a refusal of writes into one collection.
class RefusingStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    // Refuses the whole batch if one set or update in it touches the refused collection, and then
    // nothing of it reaches the base store. Deletes pass, so a rollback can still clear that
    // collection. The slash added to the name keeps a collection with a longer name but the same
    // beginning from matching.
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        for (const auto &op : batch.operations()) {
            if (!refused.isEmpty() && op.kind != platform::WriteOperation::Kind::Delete
                && op.path.startsWith(refused + QLatin1Char('/'))) {
                co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("seed refused"));
            }
        }
        // Counted before the base store answers, so a batch that fails there is counted as well; a
        // batch refused above is not.
        ++commits;
        largest = std::max(largest, int(batch.size()));
        auto done = co_await FaultyDocumentStore::commit(std::move(batch));
        co_return done;
    }

    // A collection name without a slash; while it is empty nothing is refused.
    QString refused;
    int commits = 0;
    int largest = 0;
};

class DemoProvisionTest : public test::TenancyBackendTest
{
protected:
    // The base SetUp must come first, as the members built here take checked, identity and access
    // from it. The provisioner and the service share one store, so a refusal or delay set on it
    // reaches both the provisioning and the seeding.
    void SetUp() override
    {
        test::TenancyBackendTest::SetUp();
        store = std::make_shared<RefusingStore>(checked);
        accounts = std::make_shared<SecondaryAuthService>(identity);
        provisioner = std::make_shared<SchoolProvisionService>(store, accounts, access);
        DemoSettings settings;
        settings.operatorEmail = QString::fromLatin1(kOperatorEmail);
        service = std::make_shared<DemoProvisionService>(store, provisioner, accounts,
                                                         std::make_shared<statistics::ErpStatisticsService>(store),
                                                         identity, settings);
    }

    // Reads through raw rather than through the store under test. A failed query gives an empty
    // vector, the same as no match.
    std::vector<platform::DocumentSnapshot> where(const char *collection, const char *field, Json value)
    {
        auto found = wait(raw->runQuery(platform::Query(QString::fromLatin1(collection)).whereEqualTo(QString::fromLatin1(field), value)));
        return found ? found->docs : std::vector<platform::DocumentSnapshot> {};
    }
    // Adds up the documents with isDemo true in the service's own demo collections and in users,
    // schools and saas_tenants. It goes by the flag alone, whichever run or test wrote the
    // document, so a test that sets the flag on something else must take it off before expecting
    // zero.
    int demoDocs()
    {
        int n = 0;
        for (const QString &collection : DemoProvisionService::demoCollections() + QStringList {QStringLiteral("users"), QStringLiteral("schools"), QStringLiteral("saas_tenants")}) {
            n += int(where(collection.toLatin1().constData(), "isDemo", true).size());
        }
        return n;
    }

    std::shared_ptr<RefusingStore> store;
    std::shared_ptr<SecondaryAuthService> accounts;
    std::shared_ptr<SchoolProvisionService> provisioner;
    std::shared_ptr<DemoProvisionService> service;
};

TEST_F(DemoProvisionTest, RunSeedsTheModulesInTheirFormats)
{
    std::vector<int> steps;
    // The listener holds steps by reference, so the run has to end before this test body does; the
    // wait on the next line sees to that.
    service->setProgressListener([&](const DemoProvisionProgress &p) { steps.push_back(p.stepIndex); });
    const auto made = wait(service->provisionDemo());
    ASSERT_TRUE(made.has_value()) << made.error().toString().toStdString();
    EXPECT_EQ(service->progress().status, DemoProvisionStatus::completed);
    EXPECT_EQ(service->progress().stepLabel, QStringLiteral("Finished"));
    EXPECT_EQ(steps.back(), 9);
    EXPECT_EQ(made->schoolCode, QStringLiteral("DEMO"));
    EXPECT_GT(store->commits, 0);
    // Seeding is split into several batches, and the largest one that got through may hold at most
    // 400 writes.
    EXPECT_LE(store->largest, 400);
    const Json school = data(QStringLiteral("schools/") + made->schoolId);
    EXPECT_EQ(school["isDemo"], true);
    EXPECT_EQ(school["demoBatchId"], made->demoBatchId.toStdString());
    const Json key = made->schoolId.toStdString();
    // The exact number of records expected for the new school in each collection. A change to the
    // seed data has to be matched here, and for some collections in the checks further down, such
    // as the six students of this batch.
    const std::vector<std::pair<const char *, size_t>> counts {
        {"teachers", 3}, {"staff", 2}, {"parents", 6}, {"classes", 2}, {"sections", 2}, {"subjects", 4},
        {"students", 6}, {"attendance", 6}, {"homeworks", 2}, {"examinations", 1}, {"student_marks", 4},
        {"fee_structures", 1}, {"fee_payments", 3}, {"timetable_periods", 5}, {"library_books", 5},
        {"transport_vehicles", 1}, {"transport_routes", 1}, {"hr_employees", 11}, {"hr_salary_structures", 11},
        {"hr_leave_balances", 11}, {"notices", 6}, {"notice_lifecycle", 6}, {"notifications", 8},
        {"compliance_items", 35}, {"daily_tasks", 17}};
    for (const auto &[collection, expected] : counts) {
        EXPECT_EQ(where(collection, "schoolId", key).size(), expected) << collection;
    }
    // The library and transport modules read their records strictly.
    for (const auto &doc : where("library_books", "schoolId", key)) {
        const library::Book book = library::bookFromJson(doc.data, doc.id);
        EXPECT_EQ(book.quantity, 3);
        EXPECT_TRUE(book.title.startsWith(QStringLiteral("Demo Book ")));
    }
    // Both parsers are given the first document found, relying on the one vehicle and one route in
    // the table above.
    EXPECT_NO_THROW(transport::Vehicle::fromJson(where("transport_vehicles", "schoolId", key).front().data));
    const auto route = transport::TransportRoute::fromJson(where("transport_routes", "schoolId", key).front().data);
    EXPECT_EQ(route.stops.size(), 3u);
    // The task and compliance modules read theirs strictly, in a mix of statuses.
    std::set<tasks::SchoolTaskStatus> taskStatuses;
    for (const auto &doc : where("daily_tasks", "schoolId", key)) {
        const tasks::SchoolTask task = tasks::SchoolTask::fromFirestore(doc.id, doc.data);
        EXPECT_TRUE(task.title.startsWith(QStringLiteral("Demo: "))) << task.title.toStdString();
        EXPECT_FALSE(task.assigneeNames.isEmpty());
        EXPECT_TRUE(task.dueDate.has_value());
        taskStatuses.insert(task.status);
    }
    // Comparing whole sets checks both ways: each of the three statuses occurs among the tasks,
    // and no other does.
    EXPECT_EQ(taskStatuses, (std::set<tasks::SchoolTaskStatus> {tasks::SchoolTaskStatus::pending, tasks::SchoolTaskStatus::inProgress,
                                                            tasks::SchoolTaskStatus::completed}));
    std::set<compliance::ComplianceItemStatus> itemStatuses;
    std::set<compliance::CompliancePortal> portals;
    for (const auto &doc : where("compliance_items", "schoolId", key)) {
        const compliance::ComplianceItem item = compliance::ComplianceItem::fromFirestore(doc.id, doc.data);
        itemStatuses.insert(item.status);
        portals.insert(item.portal);
        EXPECT_TRUE(item.isDemo);
        // Holds in two cases only: a completed item with remarks, or an item in another status
        // without them.
        EXPECT_EQ(item.remarks.isEmpty(), item.status != compliance::ComplianceItemStatus::completed) << item.title.toStdString();
    }
    EXPECT_EQ(itemStatuses.size(), 4u);
    EXPECT_EQ(portals, (std::set<compliance::CompliancePortal> {compliance::CompliancePortal::udise, compliance::CompliancePortal::saras,
                                                            compliance::CompliancePortal::psp}));
    // Every seeded record carries the run's mark.
    EXPECT_EQ(where("students", "demoBatchId", made->demoBatchId.toStdString()).size(), 6u);
    int seeded = 0;
    // Counts this batch's records over all the demo collections, so docsWritten is checked against
    // what is really stored. The sum includes the two documents made by provisioning, hence the 2
    // taken off below.
    for (const QString &collection : DemoProvisionService::demoCollections()) {
        seeded += int(where(collection.toLatin1().constData(), "demoBatchId", made->demoBatchId.toStdString()).size());
    }
    // The marked branch and bootstrap documents are the provisioning's own, not seeded.
    EXPECT_EQ(made->docsWritten, seeded - 2);
}

TEST_F(DemoProvisionTest, SecondQuickCallIsRefused)
{
    // A slow back end: the first run waits, holding the lock.
    store->setDelay(std::chrono::milliseconds(2));
    // Not awaited: the coroutine starts at once and runs until it first has to wait, so the lock
    // is already held when the call returns. The delay on the store keeps it held during the calls
    // below.
    auto first = service->provisionDemo();
    ASSERT_TRUE(service->isRunning());
    const auto second = wait(service->provisionDemo());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(), QStringLiteral("Provision already running."));
    // The clean-up takes the same lock as a run and is refused with the same message, so it can't
    // delete records while they are being written.
    const auto cleanup = wait(service->hardCleanupDemo());
    ASSERT_FALSE(cleanup.has_value());
    EXPECT_EQ(cleanup.error().message(), QStringLiteral("Provision already running."));
    // Lets the first run finish before the fixture is torn down, as it still works with the
    // fixture's store and service.
    ASSERT_TRUE(test::waitUntil([&] { return !service->isRunning(); }, 30000));
}

TEST_F(DemoProvisionTest, SecondRunPurgesTheFirst)
{
    const auto first = wait(service->provisionDemo());
    ASSERT_TRUE(first.has_value()) << first.error().toString().toStdString();
    const auto second = wait(service->provisionDemo());
    ASSERT_TRUE(second.has_value()) << second.error().toString().toStdString();
    EXPECT_EQ(where("schools", "schoolCode", "DEMO").size(), 1u);
    EXPECT_FALSE(exists(QStringLiteral("schools/") + first->schoolId));
    EXPECT_EQ(where("students", "schoolId", first->schoolId.toStdString()).size(), 0u);
    // Six students, not twelve: the second run removed the first school's records before adding
    // its own.
    EXPECT_EQ(where("students", "isDemo", true).size(), 6u);
}

TEST_F(DemoProvisionTest, FailedRunIsRolledBack)
{
    // The refusal hits in the middle of the seeding, when the school and its accounts already
    // exist, so the rollback has real work to do.
    store->refused = QStringLiteral("library_books");
    const auto failed = wait(service->provisionDemo());
    ASSERT_FALSE(failed.has_value());
    // The seed is committed in batches: the refusal surfaces at the last step's commit.
    EXPECT_TRUE(failed.error().message().startsWith(QStringLiteral("Failed step: Creating Tasks — ")))
        << failed.error().message().toStdString();
    EXPECT_TRUE(failed.error().message().contains(QStringLiteral("seed refused")));
    EXPECT_EQ(service->progress().status, DemoProvisionStatus::failed);
    // The error comes back while the rollback may still be running, so the counts below are only
    // meaningful after this wait.
    ASSERT_TRUE(test::waitUntil([&] { return !service->isRollingBack(); }, 30000));
    EXPECT_EQ(demoDocs(), 0);
    EXPECT_EQ(where("schools", "schoolCode", "DEMO").size(), 0u);
    // demoDocs counts documents only, so the two login accounts made for the school are checked
    // separately.
    EXPECT_FALSE(accountExists(QStringLiteral("admin@demo.schools.veltra.app")));
    EXPECT_FALSE(accountExists(QStringLiteral("principal@demo.schools.veltra.app")));
    // The slot is free again.
    store->refused.clear();
    // A full run under the same school code also shows that the rollback left nothing behind that
    // blocks the code.
    EXPECT_TRUE(wait(service->provisionDemo()).has_value());
}

TEST_F(DemoProvisionTest, RunPastItsLimitIsStaleAndRolledBack)
{
    DemoSettings settings;
    settings.operatorEmail = QString::fromLatin1(kOperatorEmail);
    // With 15 ms added to a store call, about ten calls in a row use up the 150 ms, so the limit
    // passes long before the seeding could end.
    settings.jobLimit = std::chrono::milliseconds(150);
    // This service has the short limit but shares the fixture's store and provisioner, so the
    // delay slows its provisioning as well. It is given no statistics service.
    auto slow = std::make_shared<DemoProvisionService>(store, provisioner, accounts, nullptr, identity, settings);
    store->setDelay(std::chrono::milliseconds(15));
    const auto late = wait(slow->provisionDemo());
    ASSERT_FALSE(late.has_value());
    // Only the beginning and the end of the message are compared, because the step named between
    // them depends on timing.
    EXPECT_TRUE(late.error().message().startsWith(QStringLiteral("Provision Timeout at step: ")))
        << late.error().message().toStdString();
    EXPECT_TRUE(late.error().message().endsWith(QStringLiteral(". Rollback scheduled.")));
    EXPECT_TRUE(slow->progress().error->startsWith(QStringLiteral("Provision Timeout — ")));
    // The stale job stops at its next check, and the rollback leaves no demo behind; a job that went on
    // would have written its records by the time the waiting below ends.
    ASSERT_TRUE(test::waitUntil([&] { return !slow->isRollingBack(); }, 60000));
    // The condition never holds, so this is a plain pause of 2.5 seconds, and the false it returns
    // is not checked.
    test::waitUntil([] { return false; }, 2500);
    store->setDelay(std::chrono::milliseconds(0));
    EXPECT_EQ(demoDocs(), 0);
    EXPECT_TRUE(where("schools", "schoolCode", "DEMO").empty());
}

TEST_F(DemoProvisionTest, AProvisioningThatLandsAfterTheTimeOutIsStillADemo)
{
    auto late = std::make_shared<test::LateTransactions>(checked);
    // The transaction is held back for 1500 ms against a job limit of 700 ms, so the job gives up
    // while the commit is still on its way.
    late->late = std::chrono::milliseconds(1500);
    DemoSettings settings;
    settings.operatorEmail = QString::fromLatin1(kOperatorEmail);
    settings.jobLimit = std::chrono::milliseconds(700);
    // The provisioner is built anew on the late store; the fixture's own one writes through store
    // and would not be held back.
    auto slow = std::make_shared<DemoProvisionService>(late, std::make_shared<SchoolProvisionService>(late, accounts, access),
                                                       accounts, nullptr, identity, settings);
    const auto failed = wait(slow->provisionDemo());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().startsWith(QStringLiteral("Provision Timeout at step: ")))
        << failed.error().message().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return !slow->isRollingBack(); }, 60000));
    // The provisioning commit lands after the rollback, with the demo mark and batch.
    ASSERT_TRUE(test::waitUntil([&] { return where("schools", "schoolCode", "DEMO").size() == 1; }, 20000));
    // The default of false makes a document without the mark fail as well. Without the mark, a
    // late school could not be told from a real one.
    EXPECT_EQ(where("schools", "schoolCode", "DEMO").front().data.value("isDemo", false), true);
    late->late = std::chrono::milliseconds(0);
    // The clean-up finds it, and the next run is not blocked by its code.
    const auto cleaned = wait(service->hardCleanupDemo());
    ASSERT_TRUE(cleaned.has_value()) << cleaned.error().toString().toStdString();
    EXPECT_TRUE(where("schools", "schoolCode", "DEMO").empty());
    const auto next = wait(service->provisionDemo());
    ASSERT_TRUE(next.has_value()) << next.error().toString().toStdString();
}

TEST_F(DemoProvisionTest, CleanupRemovesOnlyTheDemo)
{
    // Makes an ordinary school through the same provisioner but without any demo mark, so it
    // differs from the demo only in what the clean-up should go by.
    auto real = [&](const char *code) {
        TenantProvisionRequest r;
        r.schoolCode = QString::fromLatin1(code);
        r.schoolName = QStringLiteral("Real School ") + QString::fromLatin1(code);
        r.board = QStringLiteral("CBSE");
        r.principalName = QStringLiteral("Principal ") + QString::fromLatin1(code);
        const auto made = wait(provisioner->provision(r));
        EXPECT_TRUE(made.has_value()) << made.error().toString().toStdString();
        return *made;
    };
    const TenantProvisionResult a = real("REALA");
    const TenantProvisionResult b = real("REALB");
    ASSERT_TRUE(wait(raw->set(QStringLiteral("students/realStudent"), Json {{"schoolId", a.schoolId.toStdString()}, {"firstName", "Kept"}})));
    const auto demo = wait(service->provisionDemo());
    ASSERT_TRUE(demo.has_value()) << demo.error().toString().toStdString();
    // A school document that names a real tenant as a demo's (the rules refuse it; written here past them)
    // is never followed: the demos are found through the operator's bootstraps alone.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("schools/strangerSchool"),
                              Json {{"ownerUid", "stranger"}, {"active", false}, {"tenantStatus", "pendingVerification"},
                                    {"isDemo", true}, {"demoBatchId", demo->demoBatchId.toStdString()},
                                    {"tenantId", a.tenantId.toStdString()}})));
    // Tenant B now carries the demo flag although it is real. Its school, bootstrap, branch and
    // account must survive all the same, so the flag alone must not lead to a deletion.
    ASSERT_TRUE(seed(QStringLiteral("saas_tenants/") + b.tenantId, Json {{"isDemo", true}}));
    // Taken after the stranger was written: two real schools, the demo and the stranger make four,
    // and the clean-up should leave three.
    const int schoolsBefore = countOf("schools");
    const int usersBefore = countOf("users");

    const auto counts = wait(service->hardCleanupDemo());
    ASSERT_TRUE(counts.has_value()) << counts.error().toString().toStdString();
    EXPECT_EQ(counts->fields["schoolsDeleted"], 1);
    EXPECT_EQ(counts->fields["tenantsDeleted"], 1);
    // A lower bound, which covers at least the demo's admin and principal accounts.
    EXPECT_GE(counts->fields["authDeleted"].get<int>(), 2);
    EXPECT_EQ(countOf("schools"), schoolsBefore - 1);
    EXPECT_TRUE(exists(QStringLiteral("schools/strangerSchool")));
    // The stranger and tenant B still carry the demo flag and would be counted by demoDocs, so one
    // is removed and the other unmarked before zero is expected.
    ASSERT_TRUE(wait(raw->remove(QStringLiteral("schools/strangerSchool"))));
    ASSERT_TRUE(seed(QStringLiteral("saas_tenants/") + b.tenantId, Json {{"isDemo", false}}));
    EXPECT_EQ(demoDocs(), 0);
    for (const char *collection : {"daily_tasks", "compliance_items"}) {
        EXPECT_TRUE(where(collection, "schoolId", demo->schoolId.toStdString()).empty()) << collection;
    }
    for (const auto &kept : {a, b}) {
        EXPECT_TRUE(exists(QStringLiteral("schools/") + kept.schoolId));
        EXPECT_TRUE(exists(QStringLiteral("saas_tenants/") + kept.tenantId));
        EXPECT_TRUE(exists(QStringLiteral("saas_tenant_bootstrap/") + kept.tenantId));
        EXPECT_EQ(where("saas_branches", "schoolId", kept.schoolId.toStdString()).size(), 1u);
        EXPECT_TRUE(accountExists(kept.adminEmail));
        EXPECT_TRUE(exists(QStringLiteral("users/") + kept.adminUid));
    }
    EXPECT_TRUE(exists(QStringLiteral("students/realStudent")));
    // The operator starts the demo runs, yet the operator's own user document must not go with the
    // demo's users.
    EXPECT_TRUE(exists(QStringLiteral("users/") + operatorUid));
    EXPECT_LT(countOf("users"), usersBefore);
}

// A school's own sample tasks and compliance items ("Load Demo" in Task Manager and Compliance) are marked as
// demo records but belong to no demo run: neither a new demo run nor the clean-up deletes them.
TEST_F(DemoProvisionTest, ASchoolsOwnDemoItemsOutliveTheDemoSchool)
{
    TenantProvisionRequest r;
    r.schoolCode = QStringLiteral("REALS1");
    r.schoolName = QStringLiteral("Real School S1");
    r.board = QStringLiteral("CBSE");
    r.principalName = QStringLiteral("Principal S1");
    const auto real = wait(provisioner->provision(r));
    ASSERT_TRUE(real.has_value()) << real.error().toString().toStdString();
    const std::string school = real->schoolId.toStdString();
    // Carries isDemo but no demoBatchId, and belongs to a real school. A deletion that went by the
    // flag alone would take it.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("daily_tasks/ownTask"),
                              Json {{"schoolId", school}, {"title", "Check fire extinguishers"}, {"isDemo", true}})));
    ASSERT_TRUE(wait(raw->set(QStringLiteral("compliance_items/ownItem"),
                              Json {{"schoolId", school}, {"title", "Fire NOC"}, {"isDemo", true}})));
    ASSERT_TRUE(wait(service->provisionDemo()).has_value());
    // The second run matters here, since it purges the first demo and so puts the school's own
    // items at risk before the explicit clean-up does.
    ASSERT_TRUE(wait(service->provisionDemo()).has_value());
    EXPECT_TRUE(exists(QStringLiteral("daily_tasks/ownTask")));
    EXPECT_TRUE(exists(QStringLiteral("compliance_items/ownItem")));
    const auto counts = wait(service->hardCleanupDemo());
    ASSERT_TRUE(counts.has_value()) << counts.error().toString().toStdString();
    EXPECT_TRUE(exists(QStringLiteral("daily_tasks/ownTask")));
    EXPECT_TRUE(exists(QStringLiteral("compliance_items/ownItem")));
    // The demo school's own went with it.
    EXPECT_EQ(where("daily_tasks", "isDemo", true).size(), 1u);
    EXPECT_EQ(where("compliance_items", "isDemo", true).size(), 1u);
}

TEST_F(DemoProvisionTest, SchoolRolesCannotMakeOrWipeTheDemo)
{
    // An approved school administrator, so the refusal below comes from the role and not from a
    // missing approval.
    account(QStringLiteral("head@gv.example.org"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true},
                                                       {"approvalStatus", "approved"}});
    const auto head = makeIdentity();
    signIn(head, QStringLiteral("head@gv.example.org"));
    // This store applies the rules to the signed-in head instead of the operator, and both the
    // service and its provisioner write through it.
    const auto asHead = checkedFor(head);
    const auto headAccounts = std::make_shared<SecondaryAuthService>(head);
    DemoProvisionService headService(asHead, std::make_shared<SchoolProvisionService>(asHead, headAccounts, access),
                                     headAccounts, nullptr, head);
    EXPECT_FALSE(wait(headService.provisionDemo()).has_value());
    // headService lives on this test's stack, so its rollback must have ended before the test
    // returns. The counts after it also need a settled state.
    ASSERT_TRUE(test::waitUntil([&] { return !headService.isRollingBack(); }, 30000));
    EXPECT_EQ(countOf("schools"), 0);
    EXPECT_EQ(demoDocs(), 0);
}

} // namespace

namespace {

// Provisioning as the demo job asks for it, recording the request.
class RecordingProvisioner : public SchoolProvisioner
{
public:
    explicit RecordingProvisioner(std::shared_ptr<SchoolProvisioner> inner)
        : m_inner(std::move(inner))
    {
    }

    // The request is copied into the list before it is moved on to the inner provisioner. The
    // local shared_ptr lives in the coroutine frame and keeps the inner provisioner alive across
    // the wait, even if this object goes away in the meantime.
    QCoro::Task<Result<TenantProvisionResult>> provision(TenantProvisionRequest request) override
    {
        requests.push_back(request);
        auto inner = m_inner;
        co_return co_await inner->provision(std::move(request));
    }

    std::vector<TenantProvisionRequest> requests;

private:
    std::shared_ptr<SchoolProvisioner> m_inner;
};

} // namespace

// The job and the provisioning it runs share one budget: provisioning is given the rest of the job's limit.
TEST_F(DemoProvisionTest, ProvisioningSharesTheJobsBudget)
{
    DemoSettings settings;
    settings.operatorEmail = QString::fromLatin1(kOperatorEmail);
    settings.jobLimit = std::chrono::seconds(50);
    auto recording = std::make_shared<RecordingProvisioner>(provisioner);
    auto budgeted = std::make_shared<DemoProvisionService>(store, recording, accounts, nullptr, identity, settings);
    const auto done = wait(budgeted->provisionDemo());
    ASSERT_TRUE(done.has_value()) << done.error().toString().toStdString();
    // Exactly one request, which also makes the front() below valid.
    ASSERT_EQ(recording->requests.size(), 1u);
    const auto &deadline = recording->requests.front().deadline;
    ASSERT_TRUE(deadline.has_value());
    EXPECT_FALSE(deadline->isForever());
    // Read after the run has ended, so this sets only an upper bound: the deadline handed on may
    // not reach beyond the job's 50 seconds, however much of them is left.
    EXPECT_LE(deadline->remainingTimeAsDuration(), std::chrono::seconds(50));
}
