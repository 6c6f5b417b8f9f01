// The fee repositories over the embedded back end and the local store: record forms, local rows and queue
// items, dashboard boundaries, the offline answers and raising ledgers.
#include "fee_fixture.h"

#include "core/database/local_database.h"
#include "core/reporting/report_data_source.h"
#include "features/fees/reports/fee_report_sources.h"

#include <set>
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

using namespace veltra;
using namespace veltra::fees;
using namespace veltra::test;

namespace {

// The three heads add up to 12000 + 1500.5 + 500 = 14000.5, the total that the raising test
// expects on a new ledger, so a change to a head here changes that figure too. The half rupee
// makes a total cut to whole rupees fail. School, session and class must stay in step with the
// students and the queries below, which repeat "s1", "2025-2026" and "c5" as literals.
FeeStructure repoStructure()
{
    FeeStructure s;
    s.id = QStringLiteral("fs1");
    s.schoolId = QStringLiteral("s1");
    s.academicYear = QStringLiteral("2025-2026");
    s.classId = QStringLiteral("c5");
    s.tuitionFee = rs(12000);
    s.examinationFee = rs(1500.5);
    s.libraryFee = rs(500);
    return s;
}

// Adds a way to place payments at chosen instants. The documents go straight into the store and
// not through recordPayment, so no ledger, journal entry or local row moves with them. That lets
// the dashboard test tell figures read from payments from figures read from ledgers.
class FeeRepositoryTest : public FeeBackendTest
{
protected:
    void payment(const char *id, const QDateTime &at, double amount)
    {
        // The ledger id "L" matches no ledger these tests store, so these amounts can reach the
        // day and month figures but not the totals taken from ledgers. The date is written as a
        // tagged cloud time stamp, the form the cloud holds.
        put(QStringLiteral("fee_payments/") + id,
            Json {{"schoolId", "s1"}, {"ledgerId", "L"}, {"studentId", "st"}, {"amount", amount}, {"paymentMode", "cash"},
                  {"paymentDate", platform::cloud::timestampValue(Timestamp::fromDateTime(at))},
                  {"receiptNumber", "R"}, {"notes", ""}});
    }
};

} // namespace

TEST_F(FeeRepositoryTest, CloudRecordsReadIntegersAndAPaymentIsAppliedOnce)
{
    // A payment into a ledger that does not exist is posted all the same: the books hold more than the ledgers.
    checkBooks = false;
    auto repo = cloudRepository();
    // toJson() is taken first and two amounts are then replaced by plain integers, because a store
    // may hand back 2000 where 2000.0 was written. Reading the ledger must accept both and still
    // give rs(2000).
    Json stored = storedLedger(QStringLiteral("st1"), 2000).toJson();
    stored["totalAmount"] = 2000;
    stored["paidAmount"] = 0;
    put(QStringLiteral("fee_ledgers/s1_2025-2026_st1"), stored);
    auto ledger = run(repo->getLedgerForStudent(QStringLiteral("s1"), QStringLiteral("st1"), QStringLiteral("2025-2026")));
    ASSERT_TRUE(ledger && *ledger);
    EXPECT_EQ((*ledger)->totalAmount, rs(2000));
    auto none = run(repo->getLedgerForStudent(QStringLiteral("s1"), QStringLiteral("nobody"), QStringLiteral("2025-2026")));
    // Two layers are checked. The outer one says the read succeeded, the inner one that no ledger
    // was found. A student without a ledger is an ordinary empty answer and not an error, and
    // callers must test both before using the value.
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    FeePayment p;
    p.id = QStringLiteral("p1");
    p.schoolId = QStringLiteral("s1");
    p.ledgerId = (*ledger)->id;
    p.studentId = QStringLiteral("st1");
    p.amount = rs(2500);
    p.paymentMode = QStringLiteral("Cash");
    p.paymentDate = clock->now();
    p.receiptNumber = QStringLiteral("FEE-20250305-0001");
    // Beyond what is due only when the payment says what it took above it.
    EXPECT_FALSE(run(repo->recordPayment(p)).has_value());
    // The refusal leaves no payment document behind. 2500 against 2000 due is 500 too much, and
    // the next call gets through because aboveDue states exactly that 500.
    EXPECT_TRUE(cloudDocs("fee_payments").empty());
    p.aboveDue = rs(500);
    ASSERT_TRUE(run(repo->recordPayment(p)).has_value());
    ASSERT_TRUE(run(repo->recordPayment(p)).has_value()); // a repeat changes nothing
    // Sent twice with the same id "p1", the payment counts once: paid is 2500 and not 5000, and
    // there is one payment document and one journal entry. The pending amount stops at zero
    // instead of 2000 - 2500 = -500, and the status is the paid one.
    auto after = run(repo->getLedgerForStudent(QStringLiteral("s1"), QStringLiteral("st1"), QStringLiteral("2025-2026")));
    EXPECT_EQ((*after)->paidAmount, rs(2500));
    EXPECT_TRUE((*after)->pendingAmount.isZero()); // never negative
    EXPECT_EQ((*after)->status, QString::fromLatin1(kLedgerPaid));
    auto payments = run(repo->getPayments(QStringLiteral("s1"), (*ledger)->id));
    ASSERT_TRUE(payments && payments->size() == 1);
    EXPECT_EQ(payments->front(), p);
    size_t journals = cloudDocs("fin_journal_entries").size();
    EXPECT_EQ(journals, 1u);

    // A payment for a ledger that does not exist is stored and posted all the same.
    p.id = QStringLiteral("p2");
    // With the ledger gone there is nothing to compare the 2500 with, and the payment is still
    // accepted. It brings the second payment document and the second journal entry, while no
    // ledger grows by it.
    p.ledgerId = QStringLiteral("missing");
    ASSERT_TRUE(run(repo->recordPayment(p)).has_value());
    EXPECT_EQ(cloudDocs("fee_payments").size(), 2u);
    EXPECT_EQ(cloudDocs("fin_journal_entries").size(), 2u);
}

// The day and month figures come from the payments' dates, the totals and the defaulters from the
// ledgers. The two sets of data are deliberately unrelated here: the ledgers hold 1500 paid, while
// the five payments sum to 1113.75.
TEST_F(FeeRepositoryTest, DashboardCountsFromLocalMidnightAndTheFirst)
{
    // The boundaries are built in local time because the day begins at the machine's local
    // midnight. Both are inclusive: a payment at 00:00 on the 5th counts for today, one at 00:00
    // on the 1st for the month, and one a millisecond before today's midnight for the month alone.
    const QDateTime today0 = QDateTime(QDate(2025, 3, 5), QTime(0, 0), Qt::LocalTime);
    payment("before-month", QDateTime(QDate(2025, 2, 28), QTime(23, 59, 59), Qt::LocalTime), 1000);
    payment("month-start", QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::LocalTime), 100);
    payment("yesterday", today0.addMSecs(-1), 10);
    payment("midnight", today0, 1.5);
    payment("morning", today0.addSecs(9 * 3600), 2.25);
    storedLedger(QStringLiteral("a"), 2000, 500);  // pending 1500
    storedLedger(QStringLiteral("b"), 1000, 1000); // pending exactly 0: no defaulter
    storedLedger(QStringLiteral("c"), 300.1, 0);
    auto metrics = run(cloudRepository()->getDashboardMetrics(QStringLiteral("s1"), QStringLiteral("2025-2026")));
    ASSERT_TRUE(metrics.has_value());
    // Today is 1.5 + 2.25 = 3.75. The month adds yesterday's 10 and the 100 of the 1st, giving
    // 113.75; the 1000 of 28 February stays out. Collected is 500 + 1000 + 0 and pending 1500 + 0
    // + 300.1. Ledgers "a" and "c" owe something, hence two defaulters.
    EXPECT_EQ(metrics->todayCollection, rs(3.75));
    EXPECT_EQ(metrics->monthlyCollection, rs(113.75));
    EXPECT_EQ(metrics->totalCollected, rs(1500));
    EXPECT_EQ(metrics->totalPending, rs(1800.1));
    EXPECT_EQ(metrics->defaultersCount, 2);
}

TEST_F(FeeRepositoryTest, LocalRowsQueueItemsAndReadingBack)
{
    auto repo = hybridRepository();
    setOnline(false);
    FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    ledger.discountApplied = rs(100);
    // The discount is set by hand, so withStatus has to run again before the save to bring the
    // derived fields in line with it. The later comparison with the ledger read back offline
    // covers those fields as well.
    ledger = FeeCollectionEngine().withStatus(ledger);
    ASSERT_TRUE(run(repo->saveFeeLedger(ledger)).has_value());
    ASSERT_TRUE(run(repo->saveFeeStructure(repoStructure())).has_value());

    // A local row's id is the kind as a prefix, "ledger_", and then the record's own id. Ledgers,
    // structures and payments share one table, and the prefix keeps their keys apart. The payload
    // inside keeps the id without the prefix.
    const auto row = run(db->getById(database::LocalEntityType::fee, QStringLiteral("ledger_") + ledger.id));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->value("kind", std::string()), "ledger");
    EXPECT_EQ(row->value("entityId", std::string()), ledger.id.toStdString());
    EXPECT_EQ(row->value("studentId", std::string()), "st1");
    EXPECT_EQ(row->value("academicYear", std::string()), "2025-2026");
    EXPECT_EQ(row->value("dirty", false), true);
    EXPECT_EQ(row->value("syncStatus", std::string()), "pending");
    EXPECT_EQ((*row)["payload"].value("id", std::string()), ledger.id.toStdString());

    const auto items = run(queue->allItems());
    ASSERT_EQ(items.size(), 2u);
    // The map holds pointers into items, so items must outlive it and must not be changed.
    // Indexing by type frees the checks from the order in which the queue returns the two saves.
    std::map<QString, const sync::SyncQueueItemModel *> byType;
    for (const auto &item : items) {
        byType[item.entityType] = &item;
    }
    ASSERT_TRUE(byType.count(QStringLiteral("fee_ledger")) && byType.count(QStringLiteral("fee_structure")));
    EXPECT_EQ(byType[QStringLiteral("fee_ledger")]->operation, QStringLiteral("UPSERT"));
    EXPECT_EQ(byType[QStringLiteral("fee_ledger")]->priority, 3);
    EXPECT_EQ(byType[QStringLiteral("fee_ledger")]->entityId, ledger.id);

    // Read back offline: the record's own id, and saved again under the same row.
    auto listed = run(repo->getStudentLedgers(QStringLiteral("s1"), QStringLiteral("2025-2026")));
    ASSERT_TRUE(listed && listed->size() == 1);
    EXPECT_EQ(listed->front(), ledger);
    // Saving the record that was just read back must land on the row it came from. If the prefixed
    // row id leaked into the record, this save would make a third row.
    ASSERT_TRUE(run(repo->saveFeeLedger(listed->front())).has_value());
    EXPECT_EQ(localRows().size(), 2u);
    auto structures = run(repo->getFeeStructures(QStringLiteral("s1"), QStringLiteral("2025-2026")));
    ASSERT_TRUE(structures && structures->size() == 1);
    EXPECT_EQ(structures->front(), repoStructure());
    EXPECT_TRUE(run(repo->getFeeStructures(QStringLiteral("s1"), QStringLiteral("2024-2025")))->empty());

    // Offline a payment is refused before anything is written, and the dashboard answers its offline map.
    FeePayment p;
    p.id = QStringLiteral("p1");
    p.schoolId = QStringLiteral("s1");
    p.ledgerId = ledger.id;
    p.amount = rs(10);
    p.paymentDate = clock->now();
    auto refused = run(repo->recordPayment(p));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), QString::fromLatin1(HybridFeeRepository::kOffline));
    EXPECT_TRUE(cloudDocs("fee_payments").empty());
    auto offline = run(repo->getDashboardMetrics(QStringLiteral("s1"), QStringLiteral("2025-2026")));
    ASSERT_TRUE(offline.has_value());
    // The whole map is compared, so an added key fails too. The day, the month and the defaulters
    // are absent rather than zero, which lets a caller tell "not known offline" from "nothing
    // collected".
    EXPECT_EQ(offline->toJson(), (Json {{"feesAcademicYear", "2025-2026"}, {"offline", true}, {"totalCollected", 0}, {"totalPending", 0}}));
}

TEST_F(FeeRepositoryTest, ASaveStoresTheRecordsOwnJsonAndRowsWithTaggedTimeStampsStillRead)
{
    auto repo = hybridRepository();
    setOnline(false);
    const FeeLedger ledger = FeeCollectionEngine().withStatus(storedLedger(QStringLiteral("st1"), 2000));
    ASSERT_TRUE(run(repo->saveFeeLedger(ledger)).has_value());
    const auto row = run(db->getById(database::LocalEntityType::fee, QStringLiteral("ledger_") + ledger.id));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->at("payload"), ledger.toJson());

    // A payment row as an older version stored it: the payment date a tagged cloud time stamp.
    const QDateTime paidAt(QDate(2025, 7, 1), QTime(10, 15), Qt::UTC);
    // An empty payload gives just the frame of a row, so the id, school, entity and ledger that
    // the lookups use are filled in by hand below, and the payload after them.
    Json old = HybridFeeRepository::localRow(FeeRows::payments, Json::object(), false);
    old["id"] = "payment_p-old";
    old["schoolId"] = "s1";
    old["entityId"] = "p-old";
    old["ledgerId"] = ledger.id.toStdString();
    old["payload"] = Json {{"id", "p-old"},         {"schoolId", "s1"},     {"ledgerId", ledger.id.toStdString()},
                           {"studentId", "st1"},     {"amount", 150},        {"paymentMode", "Cash"},
                           {"paymentDate", platform::cloud::timestampValue(Timestamp::fromDateTime(paidAt))},
                           {"receiptNumber", "R-9"}, {"notes", ""}};
    // Stored as it is (the plain put leaves a new row untouched).
    run(db->putAllNormalized(database::LocalEntityType::fee, {old}));
    const auto payments = run(repo->getPayments(QStringLiteral("s1"), ledger.id));
    ASSERT_TRUE(payments.has_value()) << payments.error().message().toStdString();
    ASSERT_EQ(payments->size(), 1u);
    // The instants are compared in milliseconds since the epoch, so the time zone in which the
    // date is read back does not matter. The amount was stored as the integer 150 and must read as
    // rs(150).
    EXPECT_EQ(payments->front().paymentDate.toMSecsSinceEpoch(), paidAt.toMSecsSinceEpoch());
    EXPECT_EQ(payments->front().amount, rs(150));
}

TEST_F(FeeRepositoryTest, LocalListsReadToTheEndAndOnlineFetchesWhenEmpty)
{
    auto repo = hybridRepository();
    std::vector<Json> rows;
    // 7000 rows of one entity type: 3000 ledgers of this session, 1000 of the earlier one and 3000
    // structures. A list that stopped at a page limit, or that counted the structures, would miss
    // the expected 3000 and 1000.
    for (int i = 0; i < 4000; ++i) {
        FeeLedger l;
        l.id = QStringLiteral("L%1").arg(i);
        l.schoolId = QStringLiteral("s1");
        l.studentId = QStringLiteral("st%1").arg(i);
        l.academicYear = i < 3000 ? QStringLiteral("2025-2026") : QStringLiteral("2024-2025");
        l.feeStructureId = QStringLiteral("fs1");
        l.totalAmount = rs(100);
        rows.push_back(HybridFeeRepository::localRow(FeeRows::ledgers, FeeCollectionEngine().withStatus(l).toJson(), false));
    }
    for (int i = 0; i < 3000; ++i) {
        Json structureRow = HybridFeeRepository::localRow(FeeRows::structures, repoStructure().toJson(), false);
        // The 3000 structure rows are built from the same record, so each gets its own row id
        // here; otherwise they would overwrite one another and leave a single row.
        structureRow["id"] = QStringLiteral("structure_x%1").arg(i).toStdString();
        rows.push_back(structureRow);
    }
    run(db->putAll(database::LocalEntityType::fee, std::move(rows)));
    setOnline(false);
    EXPECT_EQ(run(repo->getStudentLedgers(QStringLiteral("s1"), QStringLiteral("2025-2026")))->size(), 3000u);
    EXPECT_EQ(run(repo->getStudentLedgers(QStringLiteral("s1"), QStringLiteral("2024-2025")))->size(), 1000u);

    // Online with nothing local: the cloud list, stored as clean rows.
    setOnline(true);
    storedLedger(QStringLiteral("new1"), 10);
    // The only new cloud ledger belongs to "s1", so the answer for "s2" is empty. An empty answer
    // must not be remembered as final, since the same question below has to find the ledger added
    // in between.
    auto fetched = run(repo->getStudentLedgers(QStringLiteral("s2"), QStringLiteral("2025-2026")));
    EXPECT_TRUE(fetched->empty());
    put(QStringLiteral("fee_ledgers/s2_x"), Json {{"schoolId", "s2"}, {"studentId", "x"}, {"academicYear", "2025-2026"},
                                                  {"feeStructureId", "f"}, {"totalAmount", 5}, {"paidAmount", 0},
                                                  {"pendingAmount", 5}, {"discountApplied", 0}, {"fineApplied", 0},
                                                  {"status", "Pending"}});
    fetched = run(repo->getStudentLedgers(QStringLiteral("s2"), QStringLiteral("2025-2026")));
    ASSERT_EQ(fetched->size(), 1u);
    // The cloud document has no "id" field; the row id "ledger_s2_x" shows that the document's own
    // id was taken. Reading "dirty" with the default true makes a missing flag fail as well as a
    // set one.
    const auto row = run(db->getById(database::LocalEntityType::fee, QStringLiteral("ledger_s2_x")));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->value("dirty", true), false);
}

TEST_F(FeeRepositoryTest, RaisingLedgersTwiceRaisesEachOnce)
{
    // Two of the five students count: st1 is active and st2, which has no "active" field, is taken
    // as active. st3 is inactive, st4 archived, and st5 sits in another class.
    put(QStringLiteral("students/st1"), Json {{"schoolId", "s1"}, {"classId", "c5"}, {"active", true}});
    put(QStringLiteral("students/st2"), Json {{"schoolId", "s1"}, {"classId", "c5"}});
    put(QStringLiteral("students/st3"), Json {{"schoolId", "s1"}, {"classId", "c5"}, {"active", false}});
    put(QStringLiteral("students/st4"), Json {{"schoolId", "s1"}, {"classId", "c5"}, {"archived", true}});
    put(QStringLiteral("students/st5"), Json {{"schoolId", "s1"}, {"classId", "c6"}});
    auto repo = hybridRepository();
    auto first = run(repo->raiseLedgers(repoStructure()));
    ASSERT_TRUE(first.has_value()) << first.error().message().toStdString();
    EXPECT_EQ(*first, 2);
    // One was paid into meanwhile: a second run leaves it alone and raises nothing.
    auto paid = storedLedger(QStringLiteral("st1"), 14000.5, 100);
    auto second = run(repo->raiseLedgers(repoStructure()));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, 0);
    // The id is made of school, session and student, which is what lets the second run recognise
    // the ledgers of the first. st1 still shows the 100 paid in between, and st2 carries the
    // structure's 14000.5 as pending.
    const auto ledgers = cloudDocs("fee_ledgers");
    ASSERT_EQ(ledgers.size(), 2u);
    EXPECT_EQ(ledgers[0].id, QStringLiteral("s1_2025-2026_st1"));
    EXPECT_EQ(ledgers[0].data.value("paidAmount", 0.0), 100.0);
    EXPECT_EQ(ledgers[1].id, QStringLiteral("s1_2025-2026_st2"));
    EXPECT_EQ(ledgers[1].data.value("totalAmount", 0.0), 14000.5);
    EXPECT_EQ(ledgers[1].data.value("status", std::string()), "Pending");
    EXPECT_EQ(localRows().size(), 2u);

    setOnline(false);
    EXPECT_FALSE(run(repo->raiseLedgers(repoStructure())).has_value());
}

TEST_F(FeeRepositoryTest, CheckedRepositoryNeedsTheRightsOfTheSchool)
{
    auto repo = cloudRepository(true);
    // Reading and managing are separate rights. Without canManage a save is refused while the same
    // school's structures can still be read; another school's are refused, and with no actor at
    // all everything asked here is.
    actor->canManage = false;
    EXPECT_FALSE(run(repo->saveFeeStructure(repoStructure())).has_value());
    EXPECT_TRUE(run(repo->getFeeStructures(QStringLiteral("s1"), QStringLiteral("2025-2026"))).has_value());
    EXPECT_FALSE(run(repo->getFeeStructures(QStringLiteral("s2"), QStringLiteral("2025-2026"))).has_value());
    actor.reset();
    EXPECT_FALSE(run(repo->getFeeStructures(QStringLiteral("s1"), QStringLiteral("2025-2026"))).has_value());

    // The local-first repository asks the same before it touches the local store.
    fees::HybridFeeRepository::Collaborators c;
    c.cloud = repo;
    c.localDb = db;
    c.connectivity = connectivity;
    c.queue = queue;
    auto local = std::make_shared<fees::HybridFeeRepository>(std::move(c));
    // Offline, a permitted reader would get local rows and the offline dashboard map, both
    // successful answers. A refusal here therefore comes from the check of rights and not from the
    // missing connection.
    setOnline(false);
    EXPECT_FALSE(run(local->getStudentLedgers(QStringLiteral("s1"), QStringLiteral("2025-2026"))).has_value());
    EXPECT_FALSE(run(local->getDashboardMetrics(QStringLiteral("s1"), QStringLiteral("2025-2026"))).has_value());
    actor = fees::FeeActor {QStringLiteral("t1"), QStringLiteral("teacher"), QStringLiteral("s1"), false, false, false};
    EXPECT_FALSE(run(local->saveFeeStructure(repoStructure())).has_value());
    EXPECT_FALSE(run(local->getFeeStructures(QStringLiteral("s1"), QStringLiteral("2025-2026"))).has_value());
    EXPECT_TRUE(localRows().empty());
    EXPECT_EQ(run(queue->count()), 0);
}

// A student or parent (feesViewOwn alone) reads through the cloud, where the access rules keep them to their
// family; the machine's local rows, which the fee desk may have filled with every family's records, are
// never their answer.
TEST_F(FeeRepositoryTest, OwnOnlyReadersNeverReadTheLocalCopies)
{
    // The cloud holds st1's ledger alone; st2's ledger and payment exist just as local rows. So
    // whoever sees st2's records must have been answered from the local store.
    const FeeLedger own = storedLedger(QStringLiteral("st1"), 1000);
    FeeLedger other = own;
    other.id = QStringLiteral("s1_2025-2026_st2");
    other.studentId = QStringLiteral("st2");
    FeePayment paid;
    paid.id = QStringLiteral("p2");
    paid.schoolId = QStringLiteral("s1");
    paid.ledgerId = other.id;
    paid.studentId = QStringLiteral("st2");
    paid.amount = rs(200);
    paid.paymentMode = QStringLiteral("Cash");
    paid.paymentDate = clock->now();
    run(db->putAll(database::LocalEntityType::fee,
                   {HybridFeeRepository::localRow(FeeRows::ledgers, own.toJson(), false),
                    HybridFeeRepository::localRow(FeeRows::ledgers, other.toJson(), false),
                    HybridFeeRepository::localRow(FeeRows::payments, paid.toJson(), false)}));
    fees::HybridFeeRepository::Collaborators c;
    c.cloud = cloudRepository(true);
    c.localDb = db;
    c.connectivity = connectivity;
    c.queue = queue;
    auto repo = std::make_shared<fees::HybridFeeRepository>(std::move(c));
    const QString school = QStringLiteral("s1");
    const QString year = QStringLiteral("2025-2026");

    struct Case
    {
        const char *who;
        fees::FeeActor actor;
        bool online;
        bool seesOther;
        size_t ledgers;
        size_t payments;
    };
    const fees::FeeActor desk {QStringLiteral("acc1"), QStringLiteral("accountant"), school, true, true, true};
    fees::FeeActor family {QStringLiteral("st1"), QStringLiteral("student"), school, false, false, false};
    family.canViewOwn = true;
    const Case cases[] = {
        {"desk offline", desk, false, true, 2, 1},
        {"family offline", family, false, false, 1, 0},
        {"family online", family, true, false, 1, 0},
    };
    // The actor and the connection change under one repository object, so both must be looked up
    // at every call. The family is served with the connection reported down as well, which shows
    // that its reads go to the cloud store and do not fall back to local rows.
    for (const Case &k : cases) {
        actor = k.actor;
        setOnline(k.online);
        auto found = run(repo->getLedgerForStudent(school, QStringLiteral("st2"), year));
        ASSERT_TRUE(found.has_value()) << k.who << found.error().message().toStdString();
        EXPECT_EQ(found->has_value(), k.seesOther) << k.who;
        auto ledgers = run(repo->getStudentLedgers(school, year));
        ASSERT_TRUE(ledgers.has_value()) << k.who;
        EXPECT_EQ(ledgers->size(), k.ledgers) << k.who;
        auto payments = run(repo->getPayments(school, other.id));
        ASSERT_TRUE(payments.has_value()) << k.who;
        EXPECT_EQ(payments->size(), k.payments) << k.who;
        auto mine = run(repo->getLedgerForStudent(school, QStringLiteral("st1"), year));
        ASSERT_TRUE(mine.has_value() && mine->has_value()) << k.who;
    }
    // Without feesViewOwn nothing is read at all.
    family.canViewOwn = false;
    actor = family;
    EXPECT_FALSE(run(repo->getLedgerForStudent(school, QStringLiteral("st1"), year)).has_value());
}

TEST_F(FeeRepositoryTest, ReportRowsOfPaymentsAndPendingLedgers)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    storedLedger(QStringLiteral("st2"), 1000);
    auto paid = run(service().collectPayment(ledger, rs(500), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(paid.has_value());
    FeeLedger settled = storedLedger(QStringLiteral("st3"), 300, 300);
    auto repo = hybridRepository();
    // The report sources are given the local store, so a ledger must have a local row to be
    // reported. st1 has its row through the collection; st2 and the settled st3 are stored here as
    // clean rows, the way fetched records are.
    run(repo->storeCleanOne(FeeRows::ledgers, storedLedger(QStringLiteral("st2"), 1000).toJson()));
    run(repo->storeCleanOne(FeeRows::ledgers, settled.toJson()));

    reporting::ReportDataSource source(db);
    registerFeeReportSources(source, db);
    const auto payments = run(source.fetch(QStringLiteral("fees"), {}, QStringLiteral("s1")));
    ASSERT_EQ(payments.size(), 1u);
    EXPECT_EQ(payments[0]["receiptNumber"], "FEE-20250305-0001");
    EXPECT_EQ(payments[0]["amount"], 500.0);
    const auto pending = run(source.fetch(QStringLiteral("fees_pending"), {}, QStringLiteral("s1")));
    ASSERT_EQ(pending.size(), 2u); // the partly paid ledger and the untouched one; the settled one is not due
    std::set<std::string> statuses;
    for (const Json &row : pending) {
        statuses.insert(row["status"].get<std::string>());
    }
    // A set is used because the order of the rows is not part of the promise. st1 owes 1500 after
    // paying 500, st2 owes its whole 1000, and st3, with 300 of 300 paid, drops out.
    EXPECT_EQ(statuses, (std::set<std::string> {"Partial Payment", "Pending"}));
    EXPECT_TRUE(run(source.fetch(QStringLiteral("fees_pending"), {}, QStringLiteral("s2"))).empty());
}
