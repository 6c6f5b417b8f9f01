/*
 * Checks what the local HR cache leaves in an in-memory database: the fields of each row, the
 * number of table writes, the queued mutations and the rows a report then reads. The fixture puts
 * a counting store under the database, the database under the sync queue and both under the cache,
 * so they are built in that order. Tests either put records straight into the cache or go through
 * an HR or payroll repository that mirrors its saves there, then read the rows back by table and
 * id.
 */
#include "core/database/detail/cloud_value_reader.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/reporting/report_data_source.h"
#include "core/sync/sync_queue_store.h"
#include "features/hr/data/hr_local_cache.h"
#include "features/hr/data/payroll_repository_impl.h"
#include "hr_test_support.h"

#include <functional>

using namespace veltra;
using namespace veltra::hr;
using database::LocalEntityType;

namespace {

// An in-memory store that counts the writes of each table.
class PayrollCacheCountingStore : public database::LocalDatabaseMemory
{
public:
    // Not owned, and dereferenced without a check on the first persist. It has to be set before
    // the database starts using the store, and the map has to outlive the store.
    std::map<LocalEntityType, int> *writes = nullptr;

protected:
    // Counts calls, not rows: a table saved once with 450 changed rows adds one.
    QCoro::Task<> persist(LocalEntityType type) override
    {
        ++(*writes)[type];
        co_return;
    }
};

class HrLocalCacheTest : public test::HrBackendTest
{
protected:
    void SetUp() override
    {
        HrBackendTest::SetUp();
        auto store = std::make_unique<PayrollCacheCountingStore>();
        // The pointer is set while the store still has its concrete type; after the move the
        // database owns it and the fixture keeps no handle to it.
        store->writes = &writes;
        db = database::LocalDatabase::createForTest(std::move(store));
        wait(db->initialize());
        queue = std::make_shared<sync::SyncQueueStore>(db);
        cache = std::make_shared<HrLocalCache>(db, queue);
    }

    // Shares the fixture's cache, so a save through this repository shows up in row() and items().
    // The actor is a callback that reads currentActor at call time, so a test can change the user
    // after the repository exists.
    std::shared_ptr<HrRepositoryImpl> cachedRepository()
    {
        HrRepositoryCollaborators c;
        c.documents = cloud;
        c.storage = storage;
        c.actor = [this] { return currentActor; };
        c.cache = cache;
        return std::make_shared<HrRepositoryImpl>(std::move(c));
    }
    Json row(LocalEntityType type, const QString &id)
    {
        // A missing row is recorded as a failure but does not stop the test: the caller gets an
        // empty object, so its field comparisons go on and fail instead of reading an empty
        // optional.
        const auto found = db->store().rowNow(type, id);
        EXPECT_TRUE(found.has_value()) << id.toStdString();
        return found.value_or(Json::object());
    }
    std::vector<sync::SyncQueueItemModel> items() { return wait(queue->allItems()); }

    // Declared before db because members are destroyed in reverse order and the store inside the
    // database points at this map. A table's count starts at zero on its first use.
    std::map<LocalEntityType, int> writes;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<sync::SyncQueueStore> queue;
    std::shared_ptr<HrLocalCache> cache;
};

// Returns the keys in the object's own iteration order, unsorted, so comparing them with a literal
// list pins the order of the fields as well as their presence.
std::vector<std::string> payrollCacheKeys(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

} // namespace

TEST_F(HrLocalCacheTest, RowsCarryTheCommonFieldsAndEachTablesPayload)
{
    HrEmployee e = employee(QStringLiteral("E-7"), QStringLiteral("Asha"));
    e.staffId = QStringLiteral("st-7");
    e.status = EmployeeStatus::probation;
    wait(cache->putEmployee(e, QStringLiteral("e7")));
    Json stored = row(LocalEntityType::hrEmployee, QStringLiteral("e7"));
    EXPECT_EQ(stored["schoolId"], "s1");
    EXPECT_EQ(stored["name"], "Asha Nair");
    EXPECT_EQ(stored["status"], "probation");
    EXPECT_EQ(stored["employeeCode"], "E-7");
    EXPECT_EQ(stored["department"], "Science");
    EXPECT_EQ(stored["dirty"], false);
    EXPECT_EQ(stored["version"], 1);
    EXPECT_TRUE(stored["deletedAt"].is_null());
    // The whole set of payload fields is pinned, optional identities included: teacherId and
    // userId are expected although this test sets only staffId.
    EXPECT_EQ(payrollCacheKeys(stored["payload"]),
              (std::vector<std::string> {"id", "schoolId", "employeeCode", "firstName", "lastName", "name", "email", "phone",
                                         "department", "designation", "status", "employmentType", "joiningDate",
                                         "teacherId", "staffId", "userId"}));
    EXPECT_EQ(stored["payload"]["joiningDate"], "2024-06-01T00:00:00.000");
    EXPECT_EQ(stored["payload"]["staffId"], "st-7");
    EXPECT_EQ(stored["payload"]["employmentType"], "permanent");

    // Saved again later: one row, the later time, still version 1.
    const std::string first = stored["updatedAt"];
    // The same id is saved a minute later. The expected 09:16:00 puts the first save at 09:15:00,
    // and the count of one shows an overwrite rather than a second row.
    clock->advanceSeconds(60);
    wait(cache->putEmployee(e, QStringLiteral("e7")));
    stored = row(LocalEntityType::hrEmployee, QStringLiteral("e7"));
    EXPECT_EQ(db->count(LocalEntityType::hrEmployee), 1);
    EXPECT_NE(stored["updatedAt"], first);
    EXPECT_EQ(stored["updatedAt"], "2026-03-10T09:16:00.000");
    EXPECT_EQ(stored["version"], 1);

    HrDesignation designation;
    designation.schoolId = QStringLiteral("s1");
    designation.name = QStringLiteral("TGT");
    designation.active = false;
    wait(cache->putDesignation(designation, QStringLiteral("d1")));
    stored = row(LocalEntityType::hrDesignation, QStringLiteral("d1"));
    // The row's status is derived from active being false, while the payload keeps the boolean
    // itself. The document below gets its status from verified in the same way.
    EXPECT_EQ(stored["status"], "inactive");
    EXPECT_EQ(stored["payload"]["active"], false);
    EXPECT_EQ(payrollCacheKeys(stored["payload"]),
              (std::vector<std::string> {"id", "schoolId", "name", "code", "active", "departmentId", "description"}));

    HrDocument document;
    document.schoolId = QStringLiteral("s1");
    document.title = QStringLiteral("PAN card");
    document.verified = true;
    wait(cache->putDocument(document, QStringLiteral("doc1")));
    EXPECT_EQ(row(LocalEntityType::hrDocument, QStringLiteral("doc1"))["status"], "verified");

    Payslip slip;
    slip.schoolId = QStringLiteral("s1");
    slip.employeeName = QStringLiteral("Asha Nair");
    // 2,561,363 paise is stored as 25613.63. Gross is given another value, 27613.63, so that the
    // check on amount can tell net from gross.
    slip.net = Money::fromPaise(2'561'363);
    slip.gross = Money::fromPaise(2'761'363);
    slip.status = QStringLiteral("completed");
    slip.month = 4;
    slip.year = 2026;
    wait(cache->putPayslip(slip, QStringLiteral("p1")));
    stored = row(LocalEntityType::hrPayslip, QStringLiteral("p1"));
    EXPECT_EQ(payrollCacheKeys(stored["payload"]),
              (std::vector<std::string> {"id", "schoolId", "employeeId", "name", "employeeCode", "department", "amount",
                                         "gross", "net", "month", "year", "status", "runId"}));
    EXPECT_EQ(stored["payload"]["amount"], 25613.63);
    EXPECT_EQ(stored["payload"]["amount"], stored["payload"]["net"]);
}

TEST_F(HrLocalCacheTest, EachTablesRowIsStoredWithoutReadingCloudValues)
{
    LeaveRequest leave;
    leave.schoolId = QStringLiteral("s1");
    leave.employeeName = QStringLiteral("Asha Nair");
    Payslip slip;
    // putPayslips takes no separate ids, so the list form needs the id on the payslip itself.
    slip.id = QStringLiteral("p1");
    slip.schoolId = QStringLiteral("s1");
    HrDocument document;
    document.schoolId = QStringLiteral("s1");
    HrDesignation designation;
    designation.schoolId = QStringLiteral("s1");
    HrDepartment department;
    department.schoolId = QStringLiteral("s1");
    const std::pair<const char *, std::function<void()>> saves[] = {
        {"employee", [&] { wait(cache->putEmployee(employee(QStringLiteral("E-1"), QStringLiteral("Asha")), QStringLiteral("e1"))); }},
        {"leave", [&] { wait(cache->putLeave(leave, QStringLiteral("l1"))); }},
        {"payslip", [&] { wait(cache->putPayslip(slip, QStringLiteral("p1"))); }},
        {"payslips", [&] { wait(cache->putPayslips({slip})); }},
        {"document", [&] { wait(cache->putDocument(document, QStringLiteral("d1"))); }},
        {"designation", [&] { wait(cache->putDesignation(designation, QStringLiteral("g1"))); }},
        {"department", [&] { wait(cache->putDepartment(department, QStringLiteral("t1"))); }},
    };
    for (const auto &[table, save] : saves) {
        // The counter is compared with its value just before the save, so reads made by the set-up
        // or by an earlier entry do not matter.
        const quint64 before = database::detail::cloudValueReads();
        save();
        EXPECT_EQ(database::detail::cloudValueReads(), before) << table;
    }
}

TEST_F(HrLocalCacheTest, EmployeeAndLeaveSavesAreMirroredAndQueuedOnce)
{
    auto hr = cachedRepository();
    HrEmployee e = employee(QStringLiteral("E-1"), QStringLiteral("Asha"));
    const auto created = wait(hr->saveEmployee(e));
    ASSERT_TRUE(created.has_value()) << created.error().message().toStdString();
    e.id = *created;
    HrEmployee edited = e;
    edited.phone = QStringLiteral("9876500009");
    ASSERT_TRUE(wait(hr->saveEmployeeFrom(e, edited)).has_value());
    // The identical edit is saved again from the same starting state. The idempotency key consists
    // of table, action and id only, so the repeat must not leave a second queued update.
    ASSERT_TRUE(wait(hr->saveEmployeeFrom(e, edited)).has_value());
    EXPECT_EQ(row(LocalEntityType::hrEmployee, *created)["name"], "Asha Nair");

    LeaveRequest leave;
    leave.schoolId = QStringLiteral("s1");
    leave.employeeId = *created;
    leave.employeeName = QStringLiteral("Asha Nair");
    leave.fromDate = QDateTime(QDate(2026, 3, 12), QTime(0, 0), Qt::LocalTime);
    leave.toDate = leave.fromDate;
    const auto applied = wait(hr->applyLeave(leave));
    ASSERT_TRUE(applied.has_value()) << applied.error().message().toStdString();
    EXPECT_EQ(row(LocalEntityType::hrLeave, *applied)["status"], "pending");

    std::map<QString, std::pair<QString, int>> keys;
    for (const auto &item : items()) {
        // The map would hide two items with the same key; the check for exactly three items at the
        // end of the test is what catches a duplicate.
        keys[item.idempotencyKey.value_or(QString())] = {item.entityType, item.priority};
        // A queued item carries only a reference to the record, not its contents. Comparing the
        // dumped text pins the order of the two fields as well.
        EXPECT_EQ(item.payload.dump(), Json({{"id", item.entityId.toStdString()}, {"schoolId", "s1"}}).dump());
    }
    EXPECT_EQ(keys, (std::map<QString, std::pair<QString, int>> {
                        {QStringLiteral("hr:hr_employees:create:") + *created, {QStringLiteral("hr_employees"), 4}},
                        {QStringLiteral("hr:hr_employees:update:") + *created, {QStringLiteral("hr_employees"), 4}},
                        {QStringLiteral("hr:hr_leave_requests:create:") + *applied, {QStringLiteral("hr_leave_requests"), 4}},
                    }));

    // Without a write queue the rows are still written.
    HrLocalCache unqueued(db, nullptr);
    wait(unqueued.putEmployee(e, QStringLiteral("e-unqueued")));
    // With a null queue this call has to do nothing: it must not crash, and the fixture's queue
    // still holds its three items afterwards.
    wait(unqueued.enqueueMutation(QStringLiteral("e-unqueued"), QStringLiteral("hr_employees"), QStringLiteral("create"),
                                  Json::object(), QStringLiteral("s1")));
    EXPECT_EQ(row(LocalEntityType::hrEmployee, QStringLiteral("e-unqueued"))["id"], "e-unqueued");
    EXPECT_EQ(items().size(), 3u);
}

// 450 payslips need more than one batch on the cloud side, while the local table still has to be
// persisted only once for the whole run.
TEST_F(HrLocalCacheTest, ARunWritesItsRowsInOneWriteAndAReRunVoidsTheEarlierRows)
{
    PayrollRepositoryCollaborators c;
    c.documents = cloud;
    c.hr = repository(cloud);
    c.actor = [this] { return currentActor; };
    c.cache = cache;
    auto payroll = std::make_shared<PayrollRepositoryImpl>(std::move(c));
    std::vector<HrEmployee> list;
    std::map<QString, SalaryStructure> structures;
    for (int i = 0; i < 450; ++i) {
        HrEmployee e = employee(QStringLiteral("E%1").arg(i), QStringLiteral("Emp%1").arg(i));
        e.id = QStringLiteral("e%1").arg(i, 4, 10, QLatin1Char('0'));
        list.push_back(e);
        SalaryStructure s;
        s.employeeId = e.id;
        s.schoolId = QStringLiteral("s1");
        s.basic = Money::fromPaise(3'000'000);
        structures[e.id] = s;
    }
    // The period being paid is April 2026, so the clock is moved past its end.
    clock->set(QDateTime(QDate(2026, 5, 2), QTime(9, 0), Qt::LocalTime));
    const auto first = wait(payroll->processPayroll(list, 4, QStringLiteral("s1"), structures, 2026));
    ASSERT_TRUE(first.has_value()) << first.error().message().toStdString();
    EXPECT_EQ(writes[LocalEntityType::hrPayslip], 1);
    EXPECT_EQ(db->count(LocalEntityType::hrPayslip), 450);

    clock->advanceSeconds(5);
    const auto second = wait(payroll->processPayroll(list, 4, QStringLiteral("s1"), structures, 2026));
    ASSERT_TRUE(second.has_value());
    std::map<std::pair<std::string, std::string>, int> byRun;
    for (const auto &r : wait(db->getAll(LocalEntityType::hrPayslip))) {
        // The status is kept twice, on the row and inside the payload. Voiding has to change both,
        // or a reader of one of them would still see the payslip in force.
        EXPECT_EQ(r["status"], r["payload"]["status"]);
        ++byRun[{r["payload"]["runId"].get<std::string>(), r["status"].get<std::string>()}];
    }
    EXPECT_EQ(byRun, (std::map<std::pair<std::string, std::string>, int> {
                         {{first->runId.toStdString(), "void"}, 450}, {{second->runId.toStdString(), "completed"}, 450}}));

    // The payroll report reads the local rows and leaves the superseded run out.
    reporting::ReportDataSource source(db);
    // Of the 900 payslip rows in the table the report takes 450, those of the second run.
    const auto reported = wait(source.fetch(QStringLiteral("payroll"), {}, QStringLiteral("s1")));
    EXPECT_EQ(reported.size(), 450u);

    const auto voided = wait(payroll->voidPayrollPeriod(4, QStringLiteral("s1"), 2026));
    ASSERT_TRUE(voided.has_value());
    // Voiding the period takes the second run's rows out of force too, so the same query now
    // returns nothing.
    EXPECT_TRUE(wait(source.fetch(QStringLiteral("payroll"), {}, QStringLiteral("s1"))).empty());
}
