/*
 * Gives each fee test a back end of its own: a document store in a new file, a local database in
 * memory, a network the test can switch off and a clock it controls. The repositories and services
 * built here share these parts, and by default reach the documents through the `cloud` wrapper.
 * The helpers that seed and read documents go straight to the embedded store beneath it, so faults
 * set on the wrapper do not touch them. After a test that left payments or refunds, the accounting
 * journals are compared with the fee ledgers, less the amounts that were seeded as already paid.
 */
#include "fee_fixture.h"

#include "core/database/local_database_memory.h"
#include "core/enterprise/audit_logger.h"
#include "veltra/platform/access_control.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "features/accounting/data/accounting_posting_service.h"
#include "features/accounting/domain/accounting_engine.h"
#include "features/accounting/domain/accounting_records.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/embedded_backend.h"

#include <QDir>
#include <QUuid>

namespace veltra::test {

void FeeBackendTest::SetUp()
{
    seededPaid = Money();
    // Set again for each test; one that leaves journals and ledgers apart on purpose turns it off
    // in its body.
    checkBooks = true;
    cloudFile = QDir(veltraHome()).filePath(
        QStringLiteral("fees-%1.sqlite").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto opened = platform::EmbeddedBackend::open(cloudFile);
    // On failure this leaves SetUp with `embedded` still null. The test body is then skipped but
    // TearDown still runs, which is why it checks the pointer.
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
    cloud = std::make_shared<platform::FaultyDocumentStore>(embedded);
    db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
    run(db->initialize());
    queue = std::make_shared<sync::SyncQueueStore>(db);
    network = std::make_shared<platform::FakeConnectivity>();
    connectivity = std::make_shared<hybrid::HybridConnectivityService>(network);
    run(connectivity->start());
    // The lambda keeps its own shared pointer to the store, so it depends neither on the fixture
    // nor on a later change of `cloud`.
    auto documents = cloud;
    posting = std::make_shared<accounting::AccountingPostingService>(accounting::AccountingPostingService::Collaborators {
        [documents] { return std::shared_ptr<platform::DocumentStore>(documents); }, {}});
    clock = std::make_shared<FakeClock>(QDateTime(QDate(2025, 3, 5), QTime(10, 0), Qt::LocalTime));
    // The clock is shared by the whole process, so TearDown has to take this one out again.
    Clock::setInstance(clock);
    actor = fees::FeeActor {QStringLiteral("acc1"), QStringLiteral("accountant"), QStringLiteral("s1"), true, true, true};
    // The same accountant as `actor`, but a separate record: a test that changes `actor` later
    // does not change the subject the audit logger was given.
    platform::AccessSubject subject;
    subject.uid = QStringLiteral("acc1");
    subject.role = QStringLiteral("accountant");
    subject.schoolId = QStringLiteral("s1");
    subject.hasProfile = true;
    subject.approved = true;
    audit = std::make_shared<enterprise::AuditLogger>(cloud, enterprise::AuditLogger::fixedSubject(subject));
}

// Sorted, so a test can compare the list without relying on the order of the query. Repeated
// actions stay in, and an entry without one appears as an empty string.
QStringList FeeBackendTest::auditActions()
{
    QStringList actions;
    for (const auto &doc : cloudDocs("audit_logs")) {
        actions << QString::fromStdString(doc.data.value("action", std::string()));
    }
    actions.sort();
    return actions;
}

void FeeBackendTest::TearDown()
{
    // The null check must come before cloudDocs, which uses the store. Seeded ledgers alone do not
    // start the comparison; it takes a payment or a refund. After a fatal failure the test stopped
    // partway, so its books are not compared.
    if (checkBooks && embedded && !HasFatalFailure()
        && (!cloudDocs("fee_payments").empty() || !cloudDocs("fee_refunds").empty())) {
        expectBooksAgree();
    }
    Clock::setInstance(nullptr);
}

// Fee income is the credit less the debit of account 4000 in the trial balance. It must equal the
// paid amounts of all the school's ledgers less seededPaid, which was stored without a journal
// entry. With 500 seeded and 1000 collected, the ledgers show 1500 and the income must be 1000.
void FeeBackendTest::expectBooksAgree()
{
    // cloudDocs returns the whole collection, so documents of other schools have to be left out
    // here.
    const auto ofSchool = [](const platform::DocumentSnapshot &doc) { return doc.data.value("schoolId", std::string()) == "s1"; };
    std::vector<accounting::Account> accounts;
    for (const auto &doc : cloudDocs("fin_accounts")) {
        if (!ofSchool(doc)) {
            continue;
        }
        if (auto account = accounting::Account::fromMap(doc.data)) {
            accounts.push_back(*account);
        }
    }
    std::vector<accounting::JournalEntry> journals;
    for (const auto &doc : cloudDocs("fin_journal_entries")) {
        if (!ofSchool(doc)) {
            continue;
        }
        Json data = doc.data;
        data["id"] = doc.id.toStdString();
        if (auto entry = accounting::JournalEntry::fromMap(data)) {
            journals.push_back(*entry);
        }
    }
    // Stays zero when the trial balance has no row for the account, so money collected but never
    // posted shows up as a difference.
    Money income;
    for (const auto &row : accounting::AccountingEngine().trialBalance(accounts, journals)) {
        if (row.code == QLatin1String("4000")) {
            income = row.credit - row.debit;
        }
    }
    Money paid;
    for (const auto &doc : cloudDocs("fee_ledgers")) {
        if (doc.data.value("schoolId", std::string()) == "s1") {
            paid += Money::fromRupees(doc.data.value("paidAmount", 0.0));
        }
    }
    EXPECT_EQ(income, paid - seededPaid) << "trial balance fee income " << income.text().toStdString()
                                         << ", fee ledgers paid " << (paid - seededPaid).text().toStdString();
}

std::shared_ptr<fees::FeeRepositoryImpl> FeeBackendTest::cloudRepository(bool checked)
{
    fees::FeeRepositoryImpl::Collaborators c;
    c.documents = cloud;
    c.ledger = posting;
    if (checked) {
        // Read through the fixture at each call, so a test can change `actor` after the repository
        // is made. The fixture must outlive the repository.
        c.actor = [this] { return actor; };
    }
    return std::make_shared<fees::FeeRepositoryImpl>(std::move(c));
}

// Each call makes a new repository over the same local database and queue, so a second one finds
// what the first left there.
std::shared_ptr<fees::HybridFeeRepository> FeeBackendTest::hybridRepository()
{
    fees::HybridFeeRepository::Collaborators c;
    c.cloud = cloudRepository();
    c.localDb = db;
    c.connectivity = connectivity;
    c.queue = queue;
    c.cache = figures;
    return std::make_shared<fees::HybridFeeRepository>(std::move(c));
}

fees::FeeCollectionService FeeBackendTest::service(std::shared_ptr<platform::DocumentStore> documents)
{
    fees::FeeCollectionService::Collaborators c;
    // Another store given here replaces `cloud` for the service's own documents only; the local
    // repository, the posting and the audit log keep using `cloud`.
    c.documents = documents ? documents : cloud;
    c.local = hybridRepository();
    c.ledger = posting;
    c.audit = audit;
    c.actor = [this] { return actor; };
    auto state = connectivity;
    c.online = [state] { return state->isOnline(); };
    c.changed = feeChanged;
    return fees::FeeCollectionService(std::move(c));
}

void FeeBackendTest::setOnline(bool online)
{
    network->setResults({online ? platform::ConnectivityResult::Wifi : platform::ConnectivityResult::None});
    // Waits for the check, so the new network state has been taken in before the test goes on.
    run(connectivity->check());
}

void FeeBackendTest::put(const QString &path, Json data)
{
    // Laid down as another program writes it: a record already there is replaced by the seeding writer.
    platform::WriteBatch batch;
    batch.replace(path, std::move(data), QStringLiteral("seeding"));
    auto written = run(embedded->commit(std::move(batch)));
    // Ends this helper only, not the test that called it.
    ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
}

std::vector<platform::DocumentSnapshot> FeeBackendTest::cloudDocs(const char *collection)
{
    auto snapshot = run(embedded->runQuery(platform::Query(QString::fromLatin1(collection))));
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed query is recorded
    // and an empty list returned.
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? snapshot->docs : std::vector<platform::DocumentSnapshot> {};
}

std::vector<Json> FeeBackendTest::localRows()
{
    return run(db->getAll(database::LocalEntityType::fee));
}

// Use it once per student in a test: a second call builds the same id, such as s1_2025-2026_st1,
// and replaces the ledger, while seededPaid would count both paid amounts.
fees::FeeLedger FeeBackendTest::storedLedger(const QString &studentId, double total, double paid)
{
    fees::FeeLedger ledger;
    ledger.id = QStringLiteral("s1_2025-2026_") + studentId;
    ledger.schoolId = QStringLiteral("s1");
    ledger.studentId = studentId;
    ledger.academicYear = QStringLiteral("2025-2026");
    ledger.feeStructureId = QStringLiteral("fs1");
    ledger.totalAmount = Money::fromRupees(total);
    ledger.paidAmount = Money::fromRupees(paid);
    seededPaid += ledger.paidAmount;
    ledger = fees::FeeCollectionEngine().withStatus(ledger);
    put(QStringLiteral("fee_ledgers/") + ledger.id, ledger.toJson());
    return ledger;
}

} // namespace veltra::test
