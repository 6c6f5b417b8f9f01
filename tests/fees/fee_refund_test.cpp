// Refunds of collected fees as every reader of payments sees them: each collection figure net of what was
// refunded in its period (a refund counts on its day), receipts that say they were refunded, refund notes, and
// the refund's journal entry owed until it is posted.
#include "fee_fixture.h"

#include "core/reporting/report_data_source.h"
#include "features/ai/data/ai_report_figures.h"
#include "features/analytics/data/executive_analytics_service.h"
#include "features/analytics/domain/executive_analytics_bundle.h"
#include "features/fees/data/fee_receipt_builder.h"
#include "features/fees/presentation/fee_receipt_document.h"
#include "features/fees/presentation/fee_receipt_screen.h"
#include "features/fees/reports/fee_report_sources.h"
#include "features/reports/data/report_repository_impl.h"

#include <QLabel>

using namespace veltra;
using namespace veltra::fees;
using namespace veltra::test;

namespace {

// Adds the school and student records that receipts need, and two helpers: one collects and
// refunds in a single step, the other builds a desk whose journal postings can be made to fail on
// their own.
class FeeRefundTest : public FeeBackendTest
{
protected:
    void SetUp() override
    {
        // The base must come first, as it creates the stores that put() writes to.
        FeeBackendTest::SetUp();
        put(QStringLiteral("schools/s1"), Json {{"schoolName", "Green Valley Public School"}});
        put(QStringLiteral("students/st1"), Json {{"schoolId", "s1"}, {"firstName", "Asha"}, {"lastName", "Verma"},
                                                  {"admissionNumber", "ADM-042"}});
    }

    // Collects `amount` from st1 at `at`, then refunds `back` of it now (5 March 2025 10:00).
    FeePayment collectThenRefund(QDateTime at, double amount, double back, const QString &refundId = QStringLiteral("rf1"))
    {
        // The present is saved before the clock moves to the collection time and is put back
        // before the refund, so the two can fall in different periods.
        const QDateTime now = clock->now();
        clock->set(at);
        // The ledger of 5000 is larger than any amount these tests collect, so the collection is
        // not held back by the balance. Each call stores a ledger, so a test calls this once per
        // fresh store.
        const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
        auto desk = service();
        auto paid = run(desk.collectPayment(ledger, rs(amount), QStringLiteral("Cash"), QStringLiteral("Term 1")));
        EXPECT_TRUE(paid.has_value()) << paid.error().message().toStdString();
        clock->set(now);
        // EXPECT_TRUE does not stop the helper, so it leaves here with an empty payment before
        // paid->id is read below.
        if (!paid) {
            return {};
        }
        auto reversed = run(desk.reversePayment(QStringLiteral("s1"), paid->id, rs(back), refundId, QStringLiteral("Overpaid")));
        // This can also fail with a value present, when the call succeeded but reversed is false;
        // the message therefore asks for error() only when there is no value.
        EXPECT_TRUE(reversed.has_value() && reversed->reversed) << (reversed ? "" : reversed.error().message().toStdString());
        // This is the payment as collected, before the refund, so its own refund fields are not up
        // to date.
        return *paid;
    }

    // A desk whose postings go through `postingStore`, which a test can make unreachable; the fee records do
    // not.
    FeeCollectionService deskPostingThrough(std::shared_ptr<platform::FaultyDocumentStore> &postingStore)
    {
        // A second fault decorator over the same back end as `cloud`: what is posted through it
        // lands among the same documents, but its faults leave the fee records reachable.
        postingStore = std::make_shared<platform::FaultyDocumentStore>(embedded);
        // The service gets its store through a function that holds a shared pointer of its own, so
        // the store lives as long as the posting service does.
        auto flaky = std::make_shared<accounting::AccountingPostingService>(accounting::AccountingPostingService::Collaborators {
            [store = postingStore] { return std::shared_ptr<platform::DocumentStore>(store); }, {}});
        FeeCollectionService::Collaborators c;
        c.documents = cloud;
        c.local = hybridRepository();
        c.ledger = flaky;
        // Reads the fixture's actor at each call, so a later change of `actor` takes effect. The
        // desk must not outlive the fixture.
        c.actor = [this] { return actor; };
        return FeeCollectionService(std::move(c));
    }
    // Filled by deskPostingThrough, whose parameter of the same name hides it there; null until
    // then.
    std::shared_ptr<platform::FaultyDocumentStore> postingStore;
};

// ---- Every reader of payments ----------------------------------------------------------------------------

struct RefundReader
{
    const char *name;
    // An empty result means the figure was not found, which the test tells apart from a figure of
    // zero.
    std::function<std::optional<double>(std::shared_ptr<platform::DocumentStore>, std::shared_ptr<database::LocalDatabase>)> read;
};

// Hands out the fixture's cloud store and local database as the types that `RefundReader::read`
// takes.
class RefundReadersTest : public FeeRefundTest
{
public:
    std::shared_ptr<platform::DocumentStore> store() { return cloud; }
    std::shared_ptr<database::LocalDatabase> local() { return db; }
};

// Loads the analytics of school "s1" for the period and looks up one figure by section and key. A
// missing section gives an empty result, so it fails the test instead of passing as zero. Period
// and section are separate: the "daily" load also supplies the weekly and monthly sections.
std::optional<double> refundExecutive(std::shared_ptr<platform::DocumentStore> store, QString period, QString section,
                                      QString key)
{
    const analytics::ExecutiveAnalyticsBundle bundle
        = awaitTask(analytics::ExecutiveAnalyticsService(store).load(period, QStringLiteral("s1")));
    const analytics::KpiMap *map = bundle.section(section);
    return map ? map->value(key) : std::nullopt;
}

// The order is part of the contract: entry i is compared with `expected[i]` of every case, so a
// reader added or moved here needs the same change in each case. The first two entries return
// nothing, because the test fills them by position from the dashboard metrics.
const std::vector<RefundReader> &refundReaders()
{
    using Store = std::shared_ptr<platform::DocumentStore>;
    using Local = std::shared_ptr<database::LocalDatabase>;
    // Built once and kept for the whole run, which is sound because the readers capture nothing
    // and get their stores as arguments.
    static const std::vector<RefundReader> readers = {
        {"fee overview: today's collection",
         [](Store, Local) -> std::optional<double> { return std::nullopt; }},
        {"fee overview: monthly collection",
         [](Store, Local) -> std::optional<double> { return std::nullopt; }},
        {"executive: daily fee collection",
         [](Store s, Local) { return refundExecutive(s, QStringLiteral("daily"), QStringLiteral("daily"), QStringLiteral("fee_collection")); }},
        {"executive: weekly fee collection",
         [](Store s, Local) { return refundExecutive(s, QStringLiteral("daily"), QStringLiteral("weekly"), QStringLiteral("fee_collection")); }},
        {"executive: monthly fee collection",
         [](Store s, Local) { return refundExecutive(s, QStringLiteral("daily"), QStringLiteral("monthly"), QStringLiteral("fee_collection")); }},
        {"executive: revenue of the month",
         [](Store s, Local) { return refundExecutive(s, QStringLiteral("monthly"), QStringLiteral("overview"), QStringLiteral("revenue")); }},
        {"executive: fee collection of the month",
         [](Store s, Local) { return refundExecutive(s, QStringLiteral("monthly"), QStringLiteral("financial"), QStringLiteral("fee_collection")); }},
        {"reports: total fees",
         [](Store s, Local) -> std::optional<double> {
             // An empty answer is passed on as a missing figure, not turned into 0.
             const auto figures = awaitTask(reports::loadReportsAnalytics(s, QStringLiteral("s1")));
             return figures ? std::optional<double>(figures->totalFees) : std::nullopt;
         }},
        {"fee collection report",
         [](Store, Local l) -> std::optional<double> {
             reporting::ReportDataSource rows(l);
             // The "fees" source has to be registered before it can be fetched below.
             registerFeeReportSources(rows, l);
             double sum = 0;
             // Refunds are rows of their own with a negative amount, so a plain sum is already
             // net: 1000 and -400 give 600.
             for (const Json &row : awaitTask(rows.fetch(QStringLiteral("fees"), reporting::ReportFilterSet {}, QStringLiteral("s1")))) {
                 sum += row.value("amount", 0.0);
             }
             return sum;
         }},
        {"assistant: fee collection this month",
         [](Store s, Local) -> std::optional<double> {
             const analytics::ExecutiveAnalyticsBundle bundle
                 = awaitTask(analytics::ExecutiveAnalyticsService(s).load(QStringLiteral("monthly"), QStringLiteral("s1")));
             // The assistant's figures are name and text pairs, so the amount has to be read back
             // out of its printed form.
             for (const auto &[name, text] : ai::aiReportFigures(bundle, ai::AiReportType::fees)) {
                 if (name == QLatin1String("monthly.fee_collection")) {
                     QString number = text;
                     number.remove(QString::fromUtf8("\u20b9")).remove(QLatin1Char(','));
                     bool ok = false;
                     const double value = number.toDouble(&ok);
                     return ok ? std::optional<double>(value) : std::nullopt;
                 }
             }
             return std::nullopt;
         }},
    };
    return readers;
}

// One payment with one refund, and what each reader must then show.
struct RefundCase
{
    const char *name;
    // When the payment was collected; the refund is made on 5 March 2025 at 10:00.
    QDateTime collectedAt;
    double amount;
    double refunded;
    // The figure of each reader, in the order of `refundReaders`.
    std::vector<double> expected;
};

TEST_F(RefundReadersTest, EveryCollectionFigureIsNetOfTheRefundsOfItsPeriod)
{
    // An hour before the fixture's present of 10:00, so the payment precedes its refund on the
    // same day.
    const QDateTime today(QDate(2025, 3, 5), QTime(9, 0), Qt::LocalTime);
    const QDateTime lastMonth(QDate(2025, 2, 20), QTime(11, 0), Qt::LocalTime);
    // Readers: today, month, exec daily, weekly, monthly, revenue, financial month, reports total, report rows,
    // assistant.
    const RefundCase cases[] = {
        {"₹400 collected online and refunded in full the same day", today, 400, 400, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"₹1,000 collected today, ₹400 of it refunded", today, 1000, 400, {600, 600, 600, 600, 600, 600, 600, 600, 600, 600}},
        // The refund counts on its day: last month keeps its ₹1,000, this month and today lose ₹400.
        {"₹1,000 collected last month, ₹400 refunded today", lastMonth, 1000, 400,
         {-400, -400, -400, -400, -400, -400, -400, 600, 600, -400}},
    };
    for (const RefundCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs empty stores, or the payments of the case before would add to its
        // figures. GoogleTest has already run SetUp for the first case and runs TearDown after the
        // last, so the pair is called in this order to keep them matched.
        TearDown();
        SetUp();
        // For the last case the period figures are 0 - 400 = -400, because February's ₹1,000 lies
        // outside them. The reports total and the report rows have no period and give 1000 - 400 =
        // 600.
        collectThenRefund(c.collectedAt, c.amount, c.refunded);
        // Read once per case; it supplies the first two figures, today's and this month's
        // collection.
        const auto metrics = run(cloudRepository()->getDashboardMetrics(QStringLiteral("s1"), QStringLiteral("2025-2026")));
        ASSERT_TRUE(metrics.has_value());
        const auto &readers = refundReaders();
        for (size_t i = 0; i < readers.size(); ++i) {
            std::optional<double> figure = readers[i].read(store(), local());
            if (i == 0) {
                figure = metrics->todayCollection.rupees();
            } else if (i == 1) {
                figure = metrics->monthlyCollection.rupees();
            }
            // Must stop the test when there is no figure, as the next line dereferences it.
            ASSERT_TRUE(figure.has_value()) << readers[i].name;
            // Compared with a small tolerance because the figures are doubles, some of them summed
            // or parsed from text.
            EXPECT_NEAR(*figure, c.expected[i], 1e-6) << readers[i].name;
        }
    }
}

// The payment's own rows show the refund beside it: the ledger's payments and the report's row of the
// payment carry what was refunded, and the report lists the refund on its own day.
TEST_F(FeeRefundTest, PaymentListsShowTheRefundBesideThePayment)
{
    // Payment and refund share one moment here, so both belong to 5 March and the checks turn on
    // how they are listed, not on periods.
    const FeePayment paid = collectThenRefund(clock->now(), 1000, 250);
    auto payments = run(hybridRepository()->getPayments(QStringLiteral("s1"), paid.ledgerId));
    ASSERT_TRUE(payments.has_value());
    ASSERT_EQ(payments->size(), 1u);
    EXPECT_EQ(payments->front().refundedAmount, rs(250));
    ASSERT_EQ(payments->front().refunds.size(), 1u);
    EXPECT_EQ(payments->front().refunds.front().refundId, QStringLiteral("rf1"));
    // 1000 collected less 250 refunded.
    EXPECT_EQ(payments->front().net(), rs(750));

    reporting::ReportDataSource rows(db);
    registerFeeReportSources(rows, db);
    const auto found = run(rows.fetch(QStringLiteral("fees"), reporting::ReportFilterSet {}, QStringLiteral("s1")));
    // Two rows for one payment: first the payment, then its refund.
    ASSERT_EQ(found.size(), 2u);
    // The payment's row names the refund without a minus sign; the refund's own row below carries
    // it as -250, the one that lowers a sum.
    EXPECT_EQ(found[0].value("refundedAmount", 0.0), 250.0);
    EXPECT_EQ(found[1].value("status", std::string()), "Refunded");
    EXPECT_EQ(found[1].value("amount", 0.0), -250.0);
}

// ---- Receipts and refund notes ---------------------------------------------------------------------------

TEST_F(FeeRefundTest, ARefundedReceiptSaysSoAndAPartRefundHasItsNote)
{
    // ₹250 of ₹1,000 goes back, leaving ₹750 for the second refund further down.
    const FeePayment part = collectThenRefund(clock->now(), 1000, 250);
    FeeReceiptBuilder builder(cloud);
    // The copy handed in may predate the refund: the stored payment and receipt say what went back.
    const FeeReceiptData receipt = run(builder.build(part, QStringLiteral("Meena Iyer")));
    // A part refund reads REFUNDED; once nothing of the payment is left, the same receipt reads
    // CANCELLED.
    EXPECT_EQ(receipt.refundStatus, QStringLiteral("REFUNDED"));
    EXPECT_EQ(receipt.refundedAmount, rs(250));
    EXPECT_EQ(receipt.refundLine(), QString::fromUtf8("REFUNDED \u20b9250.00 on 05/03/2025"));
    const auto notes = run(builder.refundNotes(part, QStringLiteral("Meena Iyer")));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].refundNote);
    // Refund notes are numbered with their own prefix, and the note points back to the receipt it
    // belongs to.
    EXPECT_EQ(notes[0].receiptNumber, QStringLiteral("RFN-20250305-0001"));
    EXPECT_EQ(notes[0].refundedReceipt, part.receiptNumber);
    EXPECT_EQ(notes[0].amount, rs(250));
    EXPECT_EQ(notes[0].studentName, QStringLiteral("Asha Verma"));
    EXPECT_EQ(notes[0].documentName(), QStringLiteral("Refund_Note_RFN-20250305-0001.pdf"));

    // The rest of it back: the receipt is cancelled, and no note is made for the whole.
    auto desk = service();
    // This needs a new refund id, as it is a second refund and not a repeat of rf1. 250 + 750
    // makes the full 1000.
    auto rest = run(desk.reversePayment(QStringLiteral("s1"), part.id, rs(750), QStringLiteral("rf2"), QStringLiteral("Left")));
    ASSERT_TRUE(rest.has_value());
    const FeeReceiptData cancelled = run(builder.build(part, QStringLiteral("Meena Iyer")));
    EXPECT_EQ(cancelled.refundStatus, QStringLiteral("CANCELLED"));
    // The line shows the total of both refunds, ₹1,000.00, not the ₹750 of the last one.
    EXPECT_EQ(cancelled.refundLine(), QString::fromUtf8("CANCELLED \u20b91,000.00 on 05/03/2025"));
    // Still one: the note for rf1 stays, and the refund that completed the cancellation adds none.
    EXPECT_EQ(run(builder.refundNotes(part, QStringLiteral("Meena Iyer"))).size(), 1u);

    // On screen and on paper.
    FeeReceiptScreen screen(cancelled, nullptr);
    // The screens here get no printing service, as the test reads their labels and never presses
    // Print.
    auto *line = screen.findChild<QLabel *>(QStringLiteral("receiptRefund"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), cancelled.refundLine());
    // The same screen class shows a refund note when the data is marked as one, with another title
    // and the receipt it stands against.
    FeeReceiptScreen note(notes[0], nullptr);
    EXPECT_EQ(note.findChild<QLabel *>(QStringLiteral("receiptTitle"))->text(), QStringLiteral("REFUND NOTE"));
    EXPECT_EQ(note.findChild<QLabel *>(QStringLiteral("receiptAgainst"))->text(),
              QStringLiteral("Against Receipt #: ") + part.receiptNumber);
    EXPECT_EQ(feeReceiptDocument(notes[0]).title, QStringLiteral("Refund_Note_RFN-20250305-0001.pdf"));

    // A receipt nothing was refunded from says nothing of refunds.
    const FeeLedger other = storedLedger(QStringLiteral("st2"), 800);
    // Another student with a ledger of their own, so the refunds above can't show up on this
    // receipt.
    auto kept = run(desk.collectPayment(other, rs(100), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(kept.has_value());
    const FeeReceiptData plain = run(builder.build(*kept, QStringLiteral("Meena Iyer")));
    EXPECT_TRUE(plain.refundStatus.isEmpty());
    EXPECT_TRUE(plain.refundLine().isEmpty());
    EXPECT_TRUE(run(builder.refundNotes(*kept, QStringLiteral("Meena Iyer"))).empty());
}

// ---- The refund's journal entry is owed until posted -----------------------------------------------------

TEST_F(FeeRefundTest, ARefundsReversalFailedOnceIsPostedByTheNextRun)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    FeeCollectionService desk = deskPostingThrough(postingStore);
    // Collected while postings still get through, so the fee's own journal entry is in the books
    // and the refund's is the one that will fail.
    auto paid = run(desk.collectPayment(ledger, rs(400), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(paid.has_value());

    // From here the journal can't be written, while the refund's own records go through `cloud`
    // and still can.
    postingStore->setUnreachable(true);
    auto back = run(desk.reversePayment(QStringLiteral("s1"), paid->id, rs(400), QStringLiteral("rf1"), QStringLiteral("Left")));
    // The refund must succeed although its entry could not be posted; the missing entry is kept as
    // a debt on the refund record.
    ASSERT_TRUE(back.has_value() && back->reversed);
    // Counts the journal entries whose sourceId is the refund id rf1: 0 while the entry is owed
    // and 1 once it is posted.
    const auto refundedWithoutEntry = [&] {
        int reversals = 0;
        for (const auto &doc : cloudDocs("fin_journal_entries")) {
            reversals += doc.data.value("sourceId", std::string()) == "rf1" ? 1 : 0;
        }
        return reversals;
    };
    EXPECT_EQ(refundedWithoutEntry(), 0);
    auto record = run(embedded->get(QStringLiteral("fee_refunds/rf1")));
    ASSERT_TRUE(record && record->exists);
    // This mark is what a later run goes by; it is stored with the refund, so it doesn't depend on
    // the desk that made it.
    EXPECT_EQ(record->data.value("journal", std::string()), "owed");
    // Still unreachable: the run posts nothing and the entry stays owed.
    EXPECT_EQ(run(desk.postOwedJournals(QStringLiteral("s1"))), 0);

    postingStore->setUnreachable(false);
    // The result is the number of entries posted by this run.
    EXPECT_EQ(run(desk.postOwedJournals(QStringLiteral("s1"))), 1);
    EXPECT_EQ(refundedWithoutEntry(), 1);
    record = run(embedded->get(QStringLiteral("fee_refunds/rf1")));
    EXPECT_EQ(record->data.value("journal", std::string()), "posted");
    // Once: a later run finds nothing owed.
    EXPECT_EQ(run(desk.postOwedJournals(QStringLiteral("s1"))), 0);
    // Counts the entries themselves as well, so a second posting would show even if the run
    // reported 0.
    EXPECT_EQ(refundedWithoutEntry(), 1);
}

// A refund undone (the gateway failed it) before its reversal was ever posted owes nothing: the books never
// lost the income. One undone after its reversal was posted owes the fee entry again.
TEST_F(FeeRefundTest, AnUndoneRefundOwesTheFeeEntryOnlyWhenItsReversalWasPosted)
{
    // One payment of ₹400 carries both halves of the test: rf1 is undone before its reversal
    // reaches the books, rf2 after.
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    FeeCollectionService desk = deskPostingThrough(postingStore);
    auto paid = run(desk.collectPayment(ledger, rs(400), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(paid.has_value());

    postingStore->setUnreachable(true);
    ASSERT_TRUE(run(desk.reversePayment(QStringLiteral("s1"), paid->id, rs(100), QStringLiteral("rf1"), QStringLiteral("a"))));
    // Undone while its reversal is still owed, so the two cancel out and the run below has nothing
    // to post.
    ASSERT_TRUE(run(desk.restoreReversal(QStringLiteral("s1"), QStringLiteral("rf1"), QStringLiteral("gateway failed it"))));
    postingStore->setUnreachable(false);
    EXPECT_EQ(run(desk.postOwedJournals(QStringLiteral("s1"))), 0);
    // Checked here as well, before rf2 changes the books: ₹400 is paid on the ledger again, and
    // the income entry of ₹400 was never reversed.
    expectBooksAgree();

    // The store is reachable again, so this reversal is posted at once and the books stand at 400
    // - 150 = 250.
    ASSERT_TRUE(run(desk.reversePayment(QStringLiteral("s1"), paid->id, rs(150), QStringLiteral("rf2"), QStringLiteral("b"))));
    // Cut off between the refund and its undoing, so the reversal is in the books but the entry
    // that makes up for it can't be.
    postingStore->setUnreachable(true);
    ASSERT_TRUE(run(desk.restoreReversal(QStringLiteral("s1"), QStringLiteral("rf2"), QStringLiteral("gateway failed it"))));
    auto record = run(embedded->get(QStringLiteral("fee_refunds/rf2")));
    // A different mark from "owed": what is missing is the fee income to be put back, not a
    // reversal.
    EXPECT_EQ(record->data.value("journal", std::string()), "restoreOwed");
    postingStore->setUnreachable(false);
    // Posts the ₹150 again, which brings the fee income back to the ₹400 that the ledger holds as
    // paid.
    EXPECT_EQ(run(desk.postOwedJournals(QStringLiteral("s1"))), 1);
    record = run(embedded->get(QStringLiteral("fee_refunds/rf2")));
    EXPECT_EQ(record->data.value("journal", std::string()), "restorePosted");
}

} // namespace
