#include "features/accounting/data/accounting_posting_service.h"
#include "features/accounting/domain/accounting_engine.h"
#include "ledger_backend_fixture.h"

using namespace veltra;
using namespace veltra::accounting;
using namespace veltra::test;

namespace {

const QString kPostingSchool = QStringLiteral("s1");

class AccountingPostingServiceTest : public LedgerBackendTest
{
protected:
    AccountingPostingService service(bool withLocal = true)
    {
        auto documents = cloud;
        auto local = withLocal ? cache : nullptr;
        return AccountingPostingService({[documents] { return std::shared_ptr<platform::DocumentStore>(documents); },
                                         [local] { return local; }});
    }

    std::vector<JournalEntry> payrollEntries()
    {
        std::vector<JournalEntry> entries;
        for (auto &entry : ledgerRun(repository()->listJournals(kPostingSchool))) {
            if (entry.sourceModule == QLatin1String("payroll")) {
                entries.push_back(entry);
            }
        }
        return entries;
    }
};

} // namespace

TEST_F(AccountingPostingServiceTest, PostsNothingForEmptyArgumentsAndPrintsRefusals)
{
    LedgerConsole console;
    auto posting = service();
    ledgerRun(posting.postFeePayment(kPostingSchool, QString(), money(10), QStringLiteral("Cash"), QStringLiteral("Fee")));
    ledgerRun(posting.postFeePayment(kPostingSchool, QStringLiteral("p1"), Money(), QStringLiteral("Cash"), QStringLiteral("Fee")));
    ledgerRun(posting.postFeePayment(QString(), QStringLiteral("p1"), money(10), QStringLiteral("Cash"), QStringLiteral("Fee")));
    ledgerRun(posting.postPayroll(kPostingSchool, QString(), 4, 2026, money(10)));
    ledgerRun(posting.postLibraryFine(kPostingSchool, QStringLiteral("loan1"), Money(), QStringLiteral("Fine")));
    EXPECT_TRUE(cloudDocs("fin_journal_entries").empty());
    EXPECT_TRUE(cloudDocs("fin_accounts").empty());
    EXPECT_TRUE(console.matching(QStringLiteral("GL ")).isEmpty());

    // Without a local store a write the cloud refuses is a failure, printed as skipped and kept nowhere.
    cloud->setUnreachable(true);
    auto offline = service(false);
    ledgerRun(offline.postFeePayment(kPostingSchool, QStringLiteral("p1"), money(10), QStringLiteral("Cash"),
                                     QStringLiteral("Fee payment p1")));
    ledgerRun(offline.postPayroll(kPostingSchool, QStringLiteral("R1"), 4, 2026, money(10)));
    ledgerRun(offline.postLibraryFine(kPostingSchool, QStringLiteral("loan1"), money(5), QStringLiteral("Fine")));
    const QStringList printed = console.matching(QStringLiteral("GL "));
    ASSERT_EQ(printed.size(), 3);
    EXPECT_TRUE(printed[0].startsWith(QLatin1String("GL fee post skipped: unavailable"))) << printed[0].toStdString();
    EXPECT_TRUE(printed[1].startsWith(QLatin1String("GL payroll post skipped: unavailable")));
    EXPECT_TRUE(printed[2].startsWith(QLatin1String("GL library fine skipped: unavailable")));
    EXPECT_EQ(ledgerRun(queue->count()), 0);

    // With the local store the same postings are kept and queued: the chart first, then the entries.
    ledgerRun(service().postLibraryFine(kPostingSchool, QStringLiteral("loan1"), money(5), QStringLiteral("Fine")));
    const auto items = ledgerRun(queue->allItems());
    EXPECT_EQ(items.size(), 12u);
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const sync::SyncQueueItemModel &item) { return item.entityType == "fin_journal"; }),
              1);
}

// The worked example of the school's year, posted the way the modules post.
TEST_F(AccountingPostingServiceTest, WorkedExample)
{
    auto posting = service();
    const AccountingEngine engine;
    auto capital = ledgerRun(repository()->ensureDefaultChart(kPostingSchool));
    ASSERT_TRUE(capital.has_value());
    ASSERT_TRUE(ledgerRun(repository()->postJournal(kPostingSchool, QDateTime(QDate(2026, 4, 1), QTime(9, 0)),
                                                    QStringLiteral("Capital"),
                                                    {line("1010", 500000, 0), line("3000", 0, 500000)}))
                    .has_value());
    ledgerRun(posting.postFeePayment(kPostingSchool, QStringLiteral("pay1"), money(1500), QStringLiteral("Cash"),
                                     QStringLiteral("Fee payment pay1")));
    ledgerRun(posting.postFeePayment(kPostingSchool, QStringLiteral("pay2"), money(12345.67), QStringLiteral("UPI"),
                                     QStringLiteral("Fee payment pay2")));
    // The hybrid fee repository may post a payment twice.
    ledgerRun(posting.postFeePayment(kPostingSchool, QStringLiteral("pay2"), money(12345.67), QStringLiteral("UPI"),
                                     QStringLiteral("Fee payment pay2")));
    ledgerRun(posting.postPayroll(kPostingSchool, QStringLiteral("R1"), 4, 2026, money(25613.63)));
    ledgerRun(posting.reversePayroll(kPostingSchool, QStringLiteral("R1")));
    ledgerRun(posting.postPayroll(kPostingSchool, QStringLiteral("R2"), 4, 2026, money(25613.63)));
    ledgerRun(posting.postLibraryFine(kPostingSchool, QStringLiteral("loan7"), money(35), QStringLiteral("Library fine loan7")));
    ASSERT_TRUE(ledgerRun(repository()->postJournal(kPostingSchool, QDateTime(QDate(2026, 4, 20), QTime(12, 0)),
                                                    QStringLiteral("Repairs"),
                                                    engine.simpleExpenseLines(money(1234.56), QStringLiteral("Repairs"), false),
                                                    QStringLiteral("expense")))
                    .has_value());
    auto voided = ledgerRun(repository()->postJournal(kPostingSchool, QDateTime(QDate(2026, 4, 21), QTime(12, 0)),
                                                      QStringLiteral("Mistake"),
                                                      {line("5300", 999.99, 0), line("1000", 0, 999.99)}));
    ASSERT_TRUE(voided.has_value());
    ASSERT_TRUE(ledgerRun(embedded->update(QStringLiteral("fin_journal_entries/") + voided->id, Json {{"status", "void"}}))
                    .has_value());

    auto rows = ledgerRun(repository()->trialBalance(kPostingSchool));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(trialBalanceText(*rows), "1000 Dr 300.44; 1010 Dr 486732.04; 3000 Cr 500000.0; 4000 Cr 13845.67; "
                                       "4100 Cr 35.0; 5000 Dr 25613.63; 5300 Dr 1234.56; "
                                       "total Dr 513880.67 Cr 513880.67");
    auto statement = ledgerRun(repository()->incomeStatement(kPostingSchool));
    ASSERT_TRUE(statement.has_value());
    EXPECT_EQ(statement->totalIncome, money(13880.67));
    EXPECT_EQ(statement->totalExpense, money(26848.19));
    EXPECT_EQ(statement->netSurplus, money(-12967.52));
    auto sheet = ledgerRun(repository()->balanceSheet(kPostingSchool));
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->totalAssets, money(487032.48));
    EXPECT_TRUE(sheet->totalLiabilities.isZero());
    EXPECT_EQ(sheet->totalEquity, money(487032.48));

    const auto payroll = payrollEntries();
    ASSERT_EQ(payroll.size(), 3u);
    const auto reversal = std::find_if(payroll.begin(), payroll.end(), [](const JournalEntry &e) {
        return e.sourceId == QStringLiteral("R1:reversal");
    });
    ASSERT_NE(reversal, payroll.end());
    const auto run = std::find_if(payroll.begin(), payroll.end(),
                                  [](const JournalEntry &e) { return e.sourceId == QStringLiteral("R1"); });
    EXPECT_EQ(reversal->narration, QStringLiteral("Reversal of ") + run->entryNo);
    EXPECT_EQ(reversal->date, QDateTime(QDate(2026, 4, 28), QTime(0, 0)));
    EXPECT_EQ(reversal->lines[0].accountCode, "5000");
    EXPECT_EQ(reversal->lines[0].credit, money(25613.63));
    EXPECT_EQ(reversal->lines[1].accountCode, "1010");
    EXPECT_EQ(reversal->lines[1].debit, money(25613.63));
    // Postings through the service carry no user.
    EXPECT_FALSE(run->createdBy.has_value());
    EXPECT_TRUE(cloudDocs("audit_logs").empty());
}

TEST_F(AccountingPostingServiceTest, ReversalIsPostedOnceAndOnlyForAPostedRun)
{
    auto posting = service();
    ledgerRun(posting.reversePayroll(kPostingSchool, QStringLiteral("R9")));
    EXPECT_TRUE(payrollEntries().empty());

    ledgerRun(posting.postPayroll(kPostingSchool, QStringLiteral("R1"), 4, 2026, money(100)));
    // Voided twice: reversed once.
    ledgerRun(posting.reversePayroll(kPostingSchool, QStringLiteral("R1")));
    ledgerRun(posting.reversePayroll(kPostingSchool, QStringLiteral("R1")));
    EXPECT_EQ(payrollEntries().size(), 2u);

    // A reversal asked for while the run's posting is still under way waits for it and nets it out.
    cloud->setDelay(std::chrono::milliseconds(3));
    auto post = posting.postPayroll(kPostingSchool, QStringLiteral("R2"), 5, 2026, money(250.5));
    auto reverse = posting.reversePayroll(kPostingSchool, QStringLiteral("R2"));
    ledgerRun(std::move(post));
    ledgerRun(std::move(reverse));
    cloud->setDelay(std::chrono::milliseconds(0));
    EXPECT_EQ(payrollEntries().size(), 4u);
    auto rows = ledgerRun(repository()->trialBalance(kPostingSchool));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(trialBalanceText(*rows), "total Dr 0.0 Cr 0.0");
}
