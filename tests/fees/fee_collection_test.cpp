// The fee desk's collection: one transaction for sequence, payment, receipt and ledger; numbering;
// retries; faults; the posting; concessions, late fees and the family's notifications.
#include "fee_fixture.h"

#include "veltra/platform/embedded_backend.h"

#include <QDir>

#include <QCoro/QCoroTimer>

using namespace veltra;
using namespace veltra::fees;
using namespace veltra::test;

namespace {

// A document store whose transactions fail at a chosen step: the n-th read (1-based) or the commit; and
// whose answers to reads can arrive late (after the document was read), as over a network.
class StepFaultStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    // 0 means that no read fails, since the count starts at 1 with the first read. Reads are
    // counted afresh on each run of the transaction's handler.
    int failRead = 0;
    bool failCommit = false;
    // Applies to plain reads and to reads inside transactions alike; zero skips the wait
    // altogether.
    std::chrono::milliseconds answerDelay {0};

    QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString path) override
    {
        // The document is read first and the wait comes after, so by the time the caller gets its
        // answer another writer may have changed the document. Waiting before the read would not
        // produce that stale answer.
        auto answer = co_await FaultyDocumentStore::get(path);
        if (answerDelay.count() > 0) {
            co_await QCoro::sleepFor(answerDelay);
        }
        co_return answer;
    }

    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options) override
    {
        // The settings are copied when the transaction starts. A test that changes the fields
        // afterwards affects later transactions, not one already running, and the wrapper has no
        // need of this object.
        const int failAt = failRead;
        const bool refuseCommit = failCommit;
        const auto delay = answerDelay;
        platform::TransactionHandler wrapper =
            [handler, failAt, refuseCommit, delay](platform::Transaction &inner) -> QCoro::Task<platform::PlatformResult<void>> {
                // A new wrapper for each run of the handler, so its read count and collected
                // writes start empty if the handler is run again.
                StepTransaction wrapped(inner, failAt, delay);
                // The handler reads and writes through the wrapper. Its writes gather there and
                // have not reached the inner transaction when it returns, which is what lets the
                // commit be refused below.
                auto outcome = co_await handler(wrapped);
                if (!outcome) {
                    // The handler's own failure, including an injected lost read, is passed on
                    // before any write has been handed over.
                    co_return outcome;
                }
                // Stands in for a commit that is lost: the handler has finished and believes in
                // success, but its writes are dropped here and the transaction ends with an error.
                if (refuseCommit) {
                    co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("commit lost"));
                }
                // Hands the collected writes over in the order in which they were made, so that
                // several writes to one document end as the handler meant.
                for (const auto &op : wrapped.writes().operations()) {
                    if (op.kind == platform::WriteOperation::Kind::Set) {
                        platform::SetOptions o;
                        // The merge flag has to be carried over, because a merging set passed on
                        // without it would replace the whole document.
                        o.merge = op.merge;
                        inner.set(op.path, op.data, o);
                    } else if (op.kind == platform::WriteOperation::Kind::Update) {
                        inner.update(op.path, op.data);
                    } else {
                        // Whatever is neither a set nor an update is handed on as a removal; a new
                        // kind of write would need its own branch here.
                        inner.remove(op.path);
                    }
                }
                co_return platform::PlatformResult<void> {};
            };
        auto outcome = co_await FaultyDocumentStore::runTransaction(std::move(wrapper), options);
        co_return outcome;
    }

private:
    // Overrides reading only. Writes are left to the base class, which records them as operations
    // for the wrapper in runTransaction to pass on.
    class StepTransaction : public platform::Transaction
    {
    public:
        StepTransaction(platform::Transaction &inner, int failAt, std::chrono::milliseconds delay)
            : m_inner(inner)
            , m_failAt(failAt)
            , m_delay(delay)
        {
        }
        QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString path) override
        {
            // Counting comes before the comparison, so the first read is number 1 and a limit of 0
            // never matches. The failing read does not reach the inner transaction.
            if (++m_reads == m_failAt) {
                co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("read lost"));
            }
            auto answer = co_await m_inner.get(path);
            // Waiting after the inner read widens the gap between reading and committing, which
            // gives other collections time to get in between.
            if (m_delay.count() > 0) {
                co_await QCoro::sleepFor(m_delay);
            }
            co_return answer;
        }

    private:
        // Not owned: it refers to the transaction given to the handler, so this object may not
        // outlive that run.
        platform::Transaction &m_inner;
        int m_failAt = 0;
        int m_reads = 0;
        std::chrono::milliseconds m_delay;
    };
};

class FeeCollectionTest : public FeeBackendTest
{
protected:
    size_t count(const char *collection) { return cloudDocs(collection).size(); }
    size_t feeJournals()
    {
        // Entries from other modules, or without a sourceModule, are left out; each match adds 1
        // because the comparison converts to 0 or 1.
        size_t n = 0;
        for (const auto &doc : cloudDocs("fin_journal_entries")) {
            n += doc.data.value("sourceModule", std::string()) == "fees";
        }
        return n;
    }
    FeeLedger cloudLedger(const QString &id)
    {
        // Reads the ledger from the embedded backend and not from a copy held by the test, so it
        // shows what a collection really stored.
        auto doc = run(embedded->get(QStringLiteral("fee_ledgers/") + id));
        EXPECT_TRUE(doc && doc->exists);
        Json data = doc->data;
        // The document's id is put into the data before parsing, so the ledger returned can be
        // passed back to the desk.
        data["id"] = id.toStdString();
        return FeeLedger::fromJson(data);
    }
};

} // namespace

// Two schools number their receipts from 0001 on the same day; neither receipt replaces the other.
TEST_F(FeeCollectionTest, TheSameReceiptNumberInTwoSchoolsKeepsBothReceipts)
{
    const FeeLedger first = storedLedger(QStringLiteral("st1"), 2000);
    // Everything but id, school and student is copied, so the two ledgers hold the same amounts
    // and the schools are what separates the collections.
    FeeLedger other = first;
    other.id = QStringLiteral("s2_2025-2026_st9");
    other.schoolId = QStringLiteral("s2");
    other.studentId = QStringLiteral("st9");
    put(QStringLiteral("fee_ledgers/") + other.id, other.toJson());
    auto desk = service();
    auto inFirst = run(desk.collectPayment(first, rs(500), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(inFirst.has_value()) << inFirst.error().message().toStdString();
    // The desk built above consults the actor at each call, so changing the school here moves the
    // same desk to s2. Without it the second collection would be refused as fees of another
    // school.
    actor->schoolId = QStringLiteral("s2");
    auto inOther = run(desk.collectPayment(other, rs(300), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(inOther.has_value()) << inOther.error().message().toStdString();
    // Both are the first of the day in their school. The document ids stay apart because they
    // begin with the school: s1_FEE-20250305-0001 and s2_FEE-20250305-0001.
    EXPECT_EQ(inFirst->receiptNumber, inOther->receiptNumber);
    ASSERT_EQ(count("fee_receipts"), 2u);
    for (const auto &[school, amount] : {std::pair {"s1", 500.0}, std::pair {"s2", 300.0}}) {
        auto receipt = run(embedded->get(QStringLiteral("fee_receipts/") + QString::fromLatin1(school)
                                         + QStringLiteral("_FEE-20250305-0001")));
        ASSERT_TRUE(receipt && receipt->exists) << school;
        EXPECT_EQ(receipt->data.value("schoolId", std::string()), school);
        EXPECT_EQ(receipt->data.value("amount", 0.0), amount);
    }
}

// A receipt is only ever created: a day's counter written back lower (a restore racing the desk, an earlier
// program) or a receipt written under the next number by another writer never has a payment's receipt
// replaced; the collection takes the next number no receipt holds, and a create-only write onto a receipt fails.
TEST_F(FeeCollectionTest, AReceiptNumberAlreadyTakenIsNeverWrittenOver)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
    auto desk = service();
    auto first = run(desk.collectPayment(ledger, rs(500), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(first.has_value()) << first.error().message().toStdString();
    ASSERT_EQ(first->receiptNumber, QStringLiteral("FEE-20250305-0001"));
    const QString counter = QStringLiteral("fee_receipt_sequences/") + FeeCollectionService::sequenceDocumentId(QStringLiteral("s1"), QDate(2025, 3, 5));
    const QString receipts = QStringLiteral("fee_receipts/s1_FEE-20250305-");
    const struct
    {
        const char *name;
        int counterBack;
        // A receipt another writer stored under the next free number, or 0.
        int writtenMeanwhile;
        const char *expected;
    } cases[] = {
        {"the counter written back to 0", 0, 0, "FEE-20250305-0002"},
        {"the counter written back to 1, the next number taken meanwhile", 1, 3, "FEE-20250305-0004"},
    };
    // The second case builds on the first. With the counter at 0, number 1 is held by the first
    // payment, so 0002 is taken. With the counter at 1, number 2 is held by the case before and 3
    // by the other writer, so the result is 0004.
    for (const auto &c : cases) {
        put(counter, Json {{"schoolId", "s1"}, {"dateKey", "s1_20250305"}, {"seq", c.counterBack}});
        if (c.writtenMeanwhile > 0) {
            // Pads the number to four digits, so 3 becomes 0003 and matches the id that the desk
            // would use next.
            put(receipts + QStringLiteral("%1").arg(c.writtenMeanwhile, 4, 10, QLatin1Char('0')),
                Json {{"receiptNumber", "FEE-20250305-0003"}, {"paymentId", "elsewhere"}, {"schoolId", "s1"}, {"amount", 50}});
        }
        auto next = run(desk.collectPayment(ledger, rs(300), QStringLiteral("Cash"), QString()));
        ASSERT_TRUE(next.has_value()) << c.name << ": " << next.error().message().toStdString();
        EXPECT_EQ(next->receiptNumber, QString::fromLatin1(c.expected)) << c.name;
        auto receipt = run(embedded->get(receipts + next->receiptNumber.right(4)));
        ASSERT_TRUE(receipt && receipt->exists) << c.name;
        // The receipt must point to the payment just made; a receipt merely present under that
        // number could belong to someone else.
        EXPECT_EQ(receipt->data.value("paymentId", std::string()), next->id.toStdString()) << c.name;
    }
    // The first payment's receipt stands, and so does the other writer's.
    auto kept = run(embedded->get(receipts + QStringLiteral("0001")));
    ASSERT_TRUE(kept && kept->exists);
    EXPECT_EQ(kept->data.value("paymentId", std::string()), first->id.toStdString());
    EXPECT_EQ(kept->data.value("amount", 0.0), 500.0);
    EXPECT_EQ(run(embedded->get(receipts + QStringLiteral("0003")))->data.value("paymentId", std::string()), "elsewhere");
    // Numbers 0001, 0002 and 0004 come from the desk and 0003 from the other writer.
    EXPECT_EQ(count("fee_receipts"), 4u);

    // The write every receipt writer uses creates, and refuses where a receipt stands.
    platform::WriteBatch over;
    over.write(FeeCollectionService::receiptCreation(receipts + QStringLiteral("0001"), Json {{"paymentId", "another"}}));
    auto refused = run(embedded->commit(std::move(over)));
    ASSERT_FALSE(refused.has_value());
    // The desk has to tell a taken number from other failures, so the error of a real refused
    // commit is put to the function that recognises it.
    EXPECT_TRUE(FeeCollectionService::receiptTaken(refused.error())) << refused.error().toString().toStdString();
    EXPECT_EQ(run(embedded->get(receipts + QStringLiteral("0001")))->data.value("paymentId", std::string()), first->id.toStdString());
}

// A refund marks only its own payment's receipt: where the number holds another payment's receipt (written over
// by an earlier program), the refund is refused, nothing is taken back and that receipt stays as it was.
TEST_F(FeeCollectionTest, ARefundMarksOnlyItsOwnPaymentsReceipt)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
    auto desk = service();
    auto paid = run(desk.collectPayment(ledger, rs(500), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(paid.has_value());
    const QString receipt = FeeCollectionService::receiptDocumentPath(QStringLiteral("s1"), paid->receiptNumber);
    // Replaces the stored receipt as a whole, so the payment's number now leads to a receipt with
    // another paymentId, while the payment itself is untouched.
    put(receipt, Json {{"receiptNumber", paid->receiptNumber.toStdString()}, {"paymentId", "another"}, {"schoolId", "s1"},
                       {"amount", 900}, {"status", "issued"}});
    auto refused = run(desk.reversePayment(QStringLiteral("s1"), paid->id, rs(500), QStringLiteral("rf1"), QStringLiteral("Left")));
    ASSERT_FALSE(refused.has_value());
    // Comparing with this particular message shows that the receipt's owner caused the refusal and
    // not, say, the amount or the actor's rights.
    EXPECT_EQ(refused.error().message(), QString::fromLatin1(FeeCollectionService::kReceiptOfAnother));
    const auto kept = run(embedded->get(receipt));
    EXPECT_EQ(kept->data.value("status", std::string()), "issued");
    EXPECT_EQ(kept->data.value("paymentId", std::string()), "another");
    EXPECT_EQ(cloudLedger(ledger.id).paidAmount, rs(500));
    EXPECT_EQ(count("fee_refunds"), 0u);
}

TEST_F(FeeCollectionTest, NumbersTheDaysReceiptsAndWritesEverythingOnce)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    put(QStringLiteral("students/st1"), Json {{"schoolId", "s1"}, {"firstName", "Asha"}, {"lastName", "Verma"}});
    auto desk = service();
    // The mode is typed with spaces around it and is still accepted as a known one; the stored
    // text keeps them.
    auto first = run(desk.collectPayment(ledger, rs(500), QStringLiteral(" UPI "), QStringLiteral("first")));
    ASSERT_TRUE(first.has_value()) << first.error().message().toStdString();
    EXPECT_EQ(first->receiptNumber, QStringLiteral("FEE-20250305-0001"));
    EXPECT_EQ(first->paymentMode, QStringLiteral(" UPI ")); // stored as typed
    auto counter = run(embedded->get(QStringLiteral("fee_receipt_sequences/s1_20250305")));
    ASSERT_TRUE(counter && counter->exists);
    EXPECT_EQ(counter->data.value("seq", 0), 1);
    EXPECT_EQ(counter->data.value("dateKey", std::string()), "s1_20250305");

    // Passes the ledger from before the first payment on purpose: its paid amount is still zero.
    auto second = run(desk.collectPayment(ledger, rs(250.5), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->receiptNumber, QStringLiteral("FEE-20250305-0002"));

    // The ledger was re-read: the second payment adds to the first although the caller's copy was stale.
    const FeeLedger after = cloudLedger(ledger.id);
    // 500 + 250.50 = 750.50 paid, which leaves 2,000 - 750.50 = 1,249.50 pending and the status
    // partial. Trusting the caller's copy would have given 250.50.
    EXPECT_EQ(after.paidAmount, rs(750.5));
    EXPECT_EQ(after.pendingAmount, rs(1249.5));
    EXPECT_EQ(after.status, QString::fromLatin1(kLedgerPartial));
    EXPECT_EQ(count("fee_payments"), 2u);
    EXPECT_EQ(count("fee_receipts"), 2u);
    auto receipt = run(embedded->get(QStringLiteral("fee_receipts/s1_FEE-20250305-0001")));
    ASSERT_TRUE(receipt && receipt->exists);
    EXPECT_EQ(receipt->data.value("status", std::string()), "issued");
    EXPECT_EQ(receipt->data.value("amount", 0.0), 500.0);
    EXPECT_EQ(feeJournals(), 2u);
    // Each entry says what it is: the receipt and the student, never the payment's id.
    QStringList narrations;
    for (const auto &doc : cloudDocs("fin_journal_entries")) {
        narrations << QString::fromStdString(doc.data.value("narration", std::string()));
    }
    // The order in which the entries come back is not relied on; sorted, the receipt numbers put
    // them in order.
    narrations.sort();
    EXPECT_EQ(narrations, (QStringList {QStringLiteral("Fee receipt FEE-20250305-0001 \u2014 Asha Verma"),
                                        QStringLiteral("Fee receipt FEE-20250305-0002 \u2014 Asha Verma")}));

    // The local rows follow as clean copies.
    int clean = 0;
    for (const Json &row : localRows()) {
        // A row without the flag counts as dirty, so a forgotten flag fails the check as well.
        EXPECT_EQ(row.value("dirty", true), false);
        clean += row.value("kind", std::string()) == "payment";
    }
    EXPECT_EQ(clean, 2);
    // Nothing is left waiting in the queue, since the collection already reached the cloud.
    EXPECT_EQ(run(queue->count()), 0);
}

// A refund's journal entry names the receipt it takes back and the student, never the payment's record id.
TEST_F(FeeCollectionTest, ARefundsJournalEntryNamesTheReceiptAndTheStudent)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    put(QStringLiteral("students/st1"), Json {{"schoolId", "s1"}, {"firstName", "Asha"}, {"lastName", "Verma"}});
    auto desk = service();
    auto paid = run(desk.collectPayment(ledger, rs(500), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(paid.has_value()) << paid.error().message().toStdString();
    auto back = run(desk.reversePayment(QStringLiteral("s1"), paid->id, rs(200), QStringLiteral("rf1"),
                                        QStringLiteral("Overpaid")));
    ASSERT_TRUE(back.has_value()) << back.error().message().toStdString();
    ASSERT_TRUE(back->reversed);
    QStringList narrations;
    for (const auto &doc : cloudDocs("fin_journal_entries")) {
        narrations << QString::fromStdString(doc.data.value("narration", std::string()));
    }
    narrations.sort();
    // Two entries remain after the refund: the one for the collection stands and the refund adds
    // its own. "Fee" sorts before "Refund", which fixes the expected order.
    EXPECT_EQ(narrations, (QStringList {QStringLiteral("Fee receipt FEE-20250305-0001 \u2014 Asha Verma"),
                                        QStringLiteral("Refund of fee receipt FEE-20250305-0001 \u2014 Asha Verma")}));
}

TEST_F(FeeCollectionTest, SequenceStoredAsFloatContinues)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    // The counter holds 4.0, not the integer 4. Numbering has to read it as 4 and go on with 5;
    // starting again from 1 would run into the day's earlier receipts.
    put(QStringLiteral("fee_receipt_sequences/s1_20250305"), Json {{"schoolId", "s1"}, {"dateKey", "s1_20250305"}, {"seq", 4.0}});
    auto paid = run(service().collectPayment(ledger, rs(10), QStringLiteral("cash"), QString()));
    ASSERT_TRUE(paid.has_value());
    EXPECT_EQ(paid->receiptNumber, QStringLiteral("FEE-20250305-0005"));
}

TEST_F(FeeCollectionTest, RetryOfARequestAnswersTheFirstPayment)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    auto desk = service();
    auto first = run(desk.collectPayment(ledger, rs(500), QStringLiteral("cash"), QString(), QStringLiteral("req-1")));
    // The same request id marks this as a repeat of the first call, as when an answer was lost on
    // the way. Calls without an id, as in the tests above, each make a payment of their own.
    auto again = run(desk.collectPayment(ledger, rs(500), QStringLiteral("cash"), QString(), QStringLiteral("req-1")));
    ASSERT_TRUE(first && again);
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(again->receiptNumber, first->receiptNumber);
    EXPECT_EQ(count("fee_payments"), 1u);
    EXPECT_EQ(count("fee_receipts"), 1u);
    EXPECT_EQ(cloudLedger(ledger.id).paidAmount, rs(500));
    EXPECT_EQ(feeJournals(), 1u);
    auto counter = run(embedded->get(QStringLiteral("fee_receipt_sequences/s1_20250305")));
    // The counter stands at 1, so the repeat was answered from the stored payment and took no
    // number. The single audit entry below shows the same for the trail.
    EXPECT_EQ(counter->data.value("seq", 0), 1);
    EXPECT_EQ(auditActions(), QStringList {QStringLiteral("fee.collect")});
}

TEST_F(FeeCollectionTest, RefusalsWriteNothing)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    struct Case
    {
        const char *name;
        double amount;
        const char *mode;
        // Runs after SetUp has built a fresh state and just before the collection, and spoils a
        // single condition. The lambdas reach actor through this, so they act on the actor of the
        // current case.
        std::function<void()> arrange;
        const char *message;
    };
    // Each case breaks one condition and keeps the rest valid: the amount is a good 10 except
    // where the amount itself is tested, and the mode is cash except where the mode is. The
    // message then shows which check refused.
    const Case cases[] = {
        {"online mode", 10, "Online", [] {}, "Unsupported payment mode: Online"},
        {"nothing", 0, "cash", [] {}, "Amount must be positive"},
        {"signed out", 10, "cash", [this] { actor.reset(); }, "Sign in to work with fees"},
        {"no feesCollect", 10, "cash", [this] { actor->canCollect = false; }, "permission-denied: your role may not do this"},
        {"other school", 10, "cash", [this] { actor->schoolId = QStringLiteral("s2"); }, "permission-denied: fees of another school"},
        {"offline", 10, "cash", [this] { setOnline(false); }, HybridFeeRepository::kOffline},
    };
    for (const Case &c : cases) {
        // SetUp and TearDown are called by hand for each case, so a removed actor, another school
        // or the offline state does not leak into the next one, and the counts of zero refer to
        // this case alone.
        SetUp();
        const FeeLedger fresh = storedLedger(QStringLiteral("st1"), 2000);
        c.arrange();
        auto outcome = run(service().collectPayment(fresh, rs(c.amount), QString::fromLatin1(c.mode), QString()));
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error().message(), QString::fromUtf8(c.message)) << c.name;
        EXPECT_EQ(count("fee_receipt_sequences"), 0u) << c.name;
        EXPECT_EQ(count("fee_payments"), 0u) << c.name;
        // A refused collection leaves no local row either, so nothing could be sent to the cloud
        // later.
        EXPECT_TRUE(localRows().empty()) << c.name;
        TearDown();
    }
    (void)ledger;
}

TEST_F(FeeCollectionTest, AFaultAtEachStepLeavesNothingAndConsumesNoNumber)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    // Only the desk goes through the faulty store. The counts and ledger checks read the embedded
    // backend directly and are not disturbed by the faults.
    auto faulty = std::make_shared<StepFaultStore>(embedded);
    // Reads: the earlier payment under the request id, the day's sequence, the ledger, the payment again.
    for (int step = 1; step <= 5; ++step) {
        // Steps 1 to 4 lose the read of that number and step 5 loses the commit after all reads
        // succeeded. A collection that came to read more documents before its writes would need
        // more steps here.
        faulty->failRead = step <= 4 ? step : 0;
        faulty->failCommit = step == 5;
        auto outcome = run(service(faulty).collectPayment(ledger, rs(100), QStringLiteral("cash"), QString()));
        EXPECT_FALSE(outcome.has_value()) << step;
        EXPECT_EQ(count("fee_receipt_sequences"), 0u) << step;
        EXPECT_EQ(count("fee_payments"), 0u) << step;
        EXPECT_EQ(count("fee_receipts"), 0u) << step;
        EXPECT_EQ(cloudLedger(ledger.id).paidAmount, Money()) << step;
        EXPECT_EQ(feeJournals(), 0u) << step;
    }
    faulty->failRead = 0;
    faulty->failCommit = false;
    auto outcome = run(service(faulty).collectPayment(ledger, rs(100), QStringLiteral("cash"), QString()));
    ASSERT_TRUE(outcome.has_value());
    // Five failed attempts came before, yet the first success is numbered 0001, so none of them
    // moved the counter.
    EXPECT_EQ(outcome->receiptNumber, QStringLiteral("FEE-20250305-0001"));
}

TEST_F(FeeCollectionTest, TwoProgramsCollectingAtOnceNumberWithoutGapsOrRepeats)
{
    constexpr int kEach = 100;
    // A ledger per collection: the day's sequence is the one document they share.
    std::vector<FeeLedger> ledgers;
    for (int i = 0; i < 2 * kEach; ++i) {
        // Ids run from st0 to st199, and the total of 1,000 leaves ample room for the single small
        // payment each ledger gets.
        ledgers.push_back(storedLedger(QStringLiteral("st%1").arg(i), 1000));
    }
    // A second backend opened on the same file, so the two desks share stored data but no objects
    // in memory, as two running programs would.
    auto other = platform::EmbeddedBackend::open(cloudFile);
    ASSERT_TRUE(other.has_value());
    // The second program's answers arrive late, so its collections interleave with everything else.
    auto secondProgram = std::make_shared<StepFaultStore>(std::make_shared<platform::EmbeddedDocumentStore>(*other));
    secondProgram->answerDelay = std::chrono::milliseconds(1);
    auto deskA = service();
    auto deskB = service(secondProgram);
    // Declared after both desks, so it is destroyed before them: the tasks it holds work on those
    // services.
    std::vector<QCoro::Task<Result<FeePayment>>> running;
    for (int i = 0; i < kEach; ++i) {
        // A task starts running when it is called, so all 200 collections are under way before the
        // first is waited for. Desk A takes the even ledgers and desk B the odd ones.
        running.push_back(deskA.collectPayment(ledgers[size_t(2 * i)], rs(10), QStringLiteral("cash"), QString()));
        running.push_back(deskB.collectPayment(ledgers[size_t(2 * i + 1)], rs(10.5), QStringLiteral("upi"), QString()));
    }
    QStringList numbers;
    for (auto &task : running) {
        auto paid = run(std::move(task));
        ASSERT_TRUE(paid.has_value()) << paid.error().message().toStdString();
        numbers << paid->receiptNumber;
    }
    // The numbers are padded to four digits, so sorting them as text also sorts them by value.
    numbers.sort();
    for (int i = 0; i < 2 * kEach; ++i) {
        // Position i must hold number i + 1, from 0001 to 0200. A repeat or a gap would shift the
        // numbers after it and fail.
        EXPECT_EQ(numbers[i], FeeCollectionEngine::generateReceiptNumber(QDate(2025, 3, 5), i + 1));
    }
    EXPECT_EQ(count("fee_payments"), size_t(2 * kEach));
    EXPECT_EQ(count("fee_receipts"), size_t(2 * kEach));
    EXPECT_EQ(feeJournals(), size_t(2 * kEach));
    Money paid;
    for (const FeeLedger &ledger : ledgers) {
        paid += cloudLedger(ledger.id).paidAmount;
    }
    // 100 × 10 + 100 × 10.50 = 2,050: each payment arrived on its ledger once and none was lost to
    // a competing transaction.
    EXPECT_EQ(paid, rs(kEach * 10 + kEach * 10.5));
}

TEST_F(FeeCollectionTest, TheFamilyHearsOfItsOwnAmountsOnly)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    put(QStringLiteral("parents/p1"), Json {{"schoolId", "s1"}, {"userId", "u-p1"}, {"linkedStudentIds", {"st1"}}});
    // A parent of the same school linked to another student, who must receive nothing.
    put(QStringLiteral("parents/p2"), Json {{"schoolId", "s1"}, {"userId", "u-p2"}, {"linkedStudentIds", {"st9"}}});
    auto desk = service();
    ASSERT_TRUE(run(desk.collectPayment(ledger, rs(500), QStringLiteral("cash"), QString())).has_value());
    // The ledger is read again first, so the reminder speaks of the 1,500 still pending and not of
    // the original 2,000.
    ASSERT_TRUE(run(desk.sendDueReminder(cloudLedger(ledger.id))).has_value());
    const auto sent = cloudDocs("notifications");
    ASSERT_EQ(sent.size(), 2u);
    for (const auto &doc : sent) {
        EXPECT_EQ(doc.data.value("userId", std::string()), "u-p1");
        // Addressed to one user and not to an audience, which could show a family's amounts to
        // others.
        EXPECT_FALSE(doc.data.contains("audience"));
    }
    // Either notification may come back first, so the two messages are joined and searched for
    // both texts.
    const QString paidText = QString::fromStdString(sent[0].data.value("message", std::string()))
        + QString::fromStdString(sent[1].data.value("message", std::string()));
    EXPECT_TRUE(paidText.contains(QString::fromUtf8("Receipt FEE-20250305-0001: \u20b9500.00 via cash. Pending: \u20b91,500.00.")))
        << paidText.toStdString();
    EXPECT_TRUE(paidText.contains(QString::fromUtf8("Fee pending \u20b91,500.00 for st1 (2025-2026). Please pay at the earliest.")));
}

TEST_F(FeeCollectionTest, ConcessionsAreBoundedByWhatIsDue)
{
    FeeLedger ledger = storedLedger(QStringLiteral("st1"), 25000);
    // An earlier discount is set and stored, so the test can show that a new concession adds to it
    // and does not replace it.
    ledger.discountApplied = rs(1000);
    ledger = FeeCollectionEngine().withStatus(ledger);
    put(QStringLiteral("fee_ledgers/") + ledger.id, ledger.toJson());
    auto desk = service();
    auto granted = run(desk.requestConcession(ledger, 10, QStringLiteral("sibling")));
    ASSERT_TRUE(granted.has_value()) << granted.error().message().toStdString();
    // The percentage is taken of the total of 25,000, not of the 24,000 left after the earlier
    // discount: 10% is 2,500.
    EXPECT_EQ(granted->amountApplied, rs(2500));
    EXPECT_EQ(granted->approvedBy, QStringLiteral("acc1"));
    EXPECT_EQ(cloudLedger(ledger.id).discountApplied, rs(3500));
    // The discounts add up to 1,000 + 2,500 = 3,500, which leaves 25,000 - 3,500 = 21,500 pending.
    EXPECT_EQ(cloudLedger(ledger.id).pendingAmount, rs(21500));

    // 100% would be 25,000 while only 21,500 is due, so the whole request is refused and not cut
    // down to what is left.
    auto tooMuch = run(desk.requestConcession(ledger, 100, QStringLiteral("all")));
    ASSERT_FALSE(tooMuch.has_value());
    EXPECT_EQ(tooMuch.error().message(), QString::fromLatin1(FeeCollectionService::kConcessionTooLarge));
    EXPECT_EQ(cloudDocs("fee_concessions").size(), 1u);

    // The 1% asked for next is 250 and well within what is due, so the missing right is what
    // refuses it. The audit list below still holds the one granted concession.
    actor->canManage = false;
    EXPECT_FALSE(run(desk.requestConcession(ledger, 1, QStringLiteral("x"))).has_value());
    EXPECT_EQ(auditActions(), QStringList {QStringLiteral("fee.concession")});
}

TEST_F(FeeCollectionTest, ALateFeeIsChargedOncePerDueDate)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 10000);
    auto desk = service();
    // Six days late is too early for a charge. The answer is a zero amount and not an error, and
    // no late fee document is written.
    const QDateTime due = clock->now().addDays(-6);
    auto none = run(desk.applyLateFee(due, ledger));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isZero());
    EXPECT_TRUE(cloudDocs("fee_late_fees").empty());

    // 17 days and an hour late: 50 + 10 days of 0.1% of 10000.
    const QDateTime late = clock->now().addSecs(-(17 * 24 + 1) * 3600);
    auto first = run(desk.applyLateFee(late, ledger));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, rs(150));
    // Pressing again on the same day finds the whole 150 already charged for this due date and
    // returns zero, leaving the fine as it was.
    auto again = run(desk.applyLateFee(late, cloudLedger(ledger.id)));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->isZero());
    EXPECT_EQ(cloudLedger(ledger.id).fineApplied, rs(150));

    // Two days on, the second press charges only the growth.
    clock->set(clock->now().addDays(2));
    auto later = run(desk.applyLateFee(late, cloudLedger(ledger.id)));
    ASSERT_TRUE(later.has_value());
    // Now 19 days late: 50 + 12 × 10 = 170 in all, less the 150 already charged, gives 20. The
    // rate still applies to the 10,000 and not to the fine added to it.
    EXPECT_EQ(*later, rs(20));
    EXPECT_EQ(cloudLedger(ledger.id).fineApplied, rs(170));
    // Four presses but two entries: those that charged nothing leave no trace in the audit trail.
    EXPECT_EQ(auditActions(), (QStringList {QStringLiteral("fee.late_fee"), QStringLiteral("fee.late_fee")}));
}
