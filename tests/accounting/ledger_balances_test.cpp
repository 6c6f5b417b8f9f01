// The balances per account and month that the postings keep, against a full recomputation from the
// entries, and their rebuilding.
#include "backend_console/backend_console.h"
#include "features/accounting/data/ledger_balances.h"
#include "features/accounting/domain/accounting_engine.h"
#include "ledger_backend_fixture.h"
#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::accounting;
using namespace veltra::test;

namespace {

const QString kSchool = QStringLiteral("s1");

// Flattens the statements into one string, so a single comparison covers the trial balance, the
// statement lines and the main totals, and a failure prints both sides in full.
QString balancesStatementText(const FinancialStatements &s)
{
    QStringList parts {trialBalanceText(s.trialBalance)};
    const auto lines = [&parts](const char *title, const std::vector<StatementLine> &list) {
        for (const auto &line : list) {
            parts << QString::fromLatin1(title) + QLatin1Char(' ') + line.code + QLatin1Char(' ') + line.amount.text();
        }
    };
    lines("income", s.incomeStatement.income);
    lines("expense", s.incomeStatement.expenses);
    lines("asset", s.balanceSheet.assets);
    lines("liability", s.balanceSheet.liabilities);
    lines("equity", s.balanceSheet.equity);
    parts << QStringLiteral("net ") + s.incomeStatement.netSurplus.text()
          << QStringLiteral("assets ") + s.balanceSheet.totalAssets.text()
          << QStringLiteral("equity ") + s.balanceSheet.totalEquity.text();
    return parts.join(QStringLiteral("; "));
}

// Accounts with zero on both sides are left out, so a balance stored as zero and one not stored at
// all compare as equal. An account with equal debit and credit, such as 900.0/900.0, stays in.
QString balancesTotalsText(const LedgerTotals &totals)
{
    QStringList parts;
    for (const auto &[code, sums] : totals) {
        if (!sums.debit.isZero() || !sums.credit.isZero()) {
            parts << code + QLatin1Char(' ') + sums.debit.text() + QLatin1Char('/') + sums.credit.text();
        }
    }
    return parts.join(QStringLiteral("; "));
}

// Sets the stored balances against two independent recomputations: balances() against
// cloudEntryTotals() for what the cloud holds, and statements() against recomputed() for what a
// user sees. The second pair also covers entries still waiting locally, so the two pairs may
// rightly differ while a write is pending.
class LedgerBalancesTest : public LedgerBackendTest
{
protected:
    void SetUp() override
    {
        LedgerBackendTest::SetUp();
        ASSERT_TRUE(ledgerRun(repository()->ensureDefaultChart(kSchool)).has_value());
    }

    Result<JournalEntry> post(std::vector<JournalLine> lines, QDate day, QString module = QStringLiteral("manual"),
                              std::optional<QString> source = std::nullopt)
    {
        // A new repository is made for the call, so whatever carries over between postings comes
        // from the stores and not from the repository object.
        return ledgerRun(repository()->postJournal(kSchool, QDateTime(day, QTime(9, 0), Qt::LocalTime),
                                                   QStringLiteral("n"), std::move(lines), module, source));
    }

    // The statements recomputed from every entry the repository lists (the cloud's and the pending local
    // ones).
    QString recomputed()
    {
        const AccountingEngine engine;
        const auto accounts = ledgerRun(repository()->listAccounts(kSchool));
        const auto journals = ledgerRun(repository()->listJournals(kSchool));
        return balancesStatementText(engine.statements(accounts, engine.totals(journals)));
    }

    // The totals of every entry document of the cloud, void ones left out.
    QString cloudEntryTotals()
    {
        const AccountingEngine engine;
        LedgerTotals totals;
        for (const auto &doc : cloudDocs("fin_journal_entries")) {
            Json data = doc.data;
            // The id is the document's name and is put into the data before parsing, so that the
            // entry is built with it.
            data["id"] = doc.id.toStdString();
            if (auto entry = JournalEntry::fromMap(data)) {
                engine.addTotals(totals, *entry);
            }
        }
        return balancesTotalsText(totals);
    }

    // The statements as the repository makes them, checked against the three single statements.
    QString statements()
    {
        // The order matters: this reading may add missing balances, so the single statements after
        // it can take the quicker way through the balances. The comparison then checks one way
        // against the other.
        auto all = ledgerRun(repository()->financialStatements(kSchool));
        EXPECT_TRUE(all.has_value());
        if (!all) {
            return {};
        }
        FinancialStatements single;
        // A failed statement becomes an empty one, which then shows up as a difference in the
        // comparison below.
        single.trialBalance = ledgerRun(repository()->trialBalance(kSchool)).value_or(std::vector<TrialBalanceRow> {});
        single.incomeStatement = ledgerRun(repository()->incomeStatement(kSchool)).value_or(IncomeStatement {});
        single.balanceSheet = ledgerRun(repository()->balanceSheet(kSchool)).value_or(BalanceSheet {});
        EXPECT_EQ(balancesStatementText(single), balancesStatementText(*all));
        return balancesStatementText(*all);
    }

    // Reads beneath the repository and so does not set off the adding of missing balances. An
    // empty result means that the stored balances do not match the cloud's entries and must not be
    // used.
    std::optional<LedgerTotals> balances() { return ledgerRun(LedgerBalances::read(embedded, kSchool)); }

    // Writes an entry straight into the cloud, as the write queue or an older program does: no balances.
    void writeWithoutBalances(JournalEntry entry)
    {
        // The school is set here because the count and the balances are kept per school. Merging
        // leaves fields of an existing document that the entry's map does not name.
        entry.schoolId = kSchool;
        platform::SetOptions merge;
        merge.merge = true;
        ASSERT_TRUE(ledgerRun(embedded->set(QStringLiteral("fin_journal_entries/") + entry.id, entry.toMap(), merge)));
    }
};

} // namespace

// Posts two journals, repeats one of them, then posts a payroll run and reverses it, and checks
// the sums, the stored documents and the count that result.
TEST_F(LedgerBalancesTest, EveryPostingKeepsTheBalancesOfItsAccountsAndMonth)
{
    ASSERT_TRUE(post({line("1000", 1500, 0), line("4000", 0, 1500)}, QDate(2026, 4, 2)).has_value());
    ASSERT_TRUE(post({line("1010", 250.75, 0), line("4000", 0, 250.75)}, QDate(2026, 5, 3), QStringLiteral("fees"),
                     QStringLiteral("pay1"))
                    .has_value());
    // The same source again changes nothing.
    ASSERT_TRUE(post({line("1010", 250.75, 0), line("4000", 0, 250.75)}, QDate(2026, 5, 3), QStringLiteral("fees"),
                     QStringLiteral("pay1"))
                    .has_value());
    ASSERT_TRUE(ledgerRun(repository()->postPayrollRun(kSchool, QStringLiteral("R1"), 5, 2026, money(900))).has_value());
    // The reversal is an entry of its own with the sides swapped. It does not take the first one
    // back, so both sides of the accounts grow.
    ASSERT_TRUE(ledgerRun(repository()->reversePayrollRun(kSchool, QStringLiteral("R1"))).has_value());

    const auto held = balances();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(balancesTotalsText(*held), cloudEntryTotals());
    // 1010 has 250.75 from the fee plus 900 from the reversal on the debit side, and 900 from the
    // run on the credit side. 4000 has 1500 + 250.75 = 1750.75.
    EXPECT_EQ(balancesTotalsText(*held), "1000 1500.0/0.0; 1010 1150.75/900.0; 4000 0.0/1750.75; 5000 900.0/900.0");
    // One document per account and month, in paise, and the count of entries.
    const auto april = ledgerRun(embedded->get(LedgerBalances::balancePath(kSchool, QStringLiteral("2026-04"),
                                                                          QStringLiteral("1000"))));
    ASSERT_TRUE(april && april->exists);
    // 1500 rupees are 150000 paise; whole numbers can be added up again and again without
    // rounding.
    EXPECT_EQ(april->data["debitPaise"], 150000);
    EXPECT_EQ(april->data["creditPaise"], 0);
    // Two journals, the run and its reversal; the repeated source is not counted.
    EXPECT_EQ(ledgerRun(embedded->get(LedgerBalances::countPath(kSchool)))->data["entries"], 4);
    // 1000 and 4000 in April; 1010, 4000 and 5000 in May; the count.
    EXPECT_EQ(cloudDocs("fin_account_balances").size(), 6u);
    EXPECT_EQ(statements(), recomputed());
}

// Follows entries that reach the cloud without their balances through the states the code must
// tell apart: pending locally, uploaded but not held, held, and voided after being held.
TEST_F(LedgerBalancesTest, EntriesWithoutBalancesAreCountedAndAddedLater)
{
    ASSERT_TRUE(post({line("1000", 100, 0), line("4000", 0, 100)}, QDate(2026, 4, 2)).has_value());

    // Refused by the cloud: kept here, counted by the statements while the cloud lacks it.
    cloud->setUnreachable(true);
    // 4100 is used by no other entry of this test, so its 40.0 in the statements can only come
    // from this one.
    auto kept = post({line("1000", 40, 0), line("4100", 0, 40)}, QDate(2026, 4, 3));
    ASSERT_TRUE(kept.has_value());
    cloud->clearFaults();
    // The balances still count as complete, since they are measured against the cloud's entries
    // and the pending one is not there yet.
    EXPECT_TRUE(balances().has_value());
    EXPECT_EQ(statements(), recomputed());
    EXPECT_TRUE(statements().contains(QLatin1String("4100 Cr 40.0")));

    // Uploaded by the write queue (no balances), an entry of an older program, and a void one: the
    // statements read every entry until the balances hold them, and a reading adds them.
    writeWithoutBalances(*kept);
    writeWithoutBalances(journal({line("1000", 7, 0), line("4000", 0, 7)}, QDate(2026, 6, 1)));
    JournalEntry voided = journal({line("1000", 1000, 0), line("4000", 0, 1000)});
    voided.status = QStringLiteral("void");
    writeWithoutBalances(voided);
    EXPECT_FALSE(balances().has_value());
    // Taken before the statements are read, because that reading changes what the cloud holds.
    const QString expected = recomputed();
    // 100 + 40 + 7 = 147. Counting the void entry would give 1147, counting the uploaded one twice
    // 187.
    EXPECT_TRUE(expected.contains(QLatin1String("1000 Dr 147.0")));
    EXPECT_EQ(statements(), expected);
    const auto held = balances();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(balancesTotalsText(*held), cloudEntryTotals());
    // Now answered with the balances in place; the result must be the same as from the entries.
    EXPECT_EQ(statements(), expected);
    // The void entry needs the mark too, although it adds nothing to the sums. A missing field
    // reads as false and fails here.
    for (const auto &doc : cloudDocs("fin_journal_entries")) {
        EXPECT_EQ(doc.data.value(LedgerBalances::kHeldField, false), true) << doc.id.toStdString();
    }

    // An entry voided after it was posted leaves the statements, and then the balances.
    auto mistake = post({line("5300", 60, 0), line("1000", 0, 60)}, QDate(2026, 4, 9));
    ASSERT_TRUE(mistake.has_value());
    // Changes the status alone, so the stored sums still contain the 60 and no longer agree with
    // the entries.
    ASSERT_TRUE(ledgerRun(embedded->update(QStringLiteral("fin_journal_entries/") + mistake->id, Json {{"status", "void"}})));
    EXPECT_FALSE(balances().has_value());
    // The same text as before the mistake was posted: with its 60 gone, 1000 is back at 147.
    EXPECT_EQ(statements(), expected);
    ASSERT_TRUE(balances().has_value());
    EXPECT_EQ(balancesTotalsText(*balances()), cloudEntryTotals());

    // A reader without the right to post does not write the balances.
    writeWithoutBalances(journal({line("1000", 3, 0), line("4000", 0, 3)}));
    AccountingRepositoryCollaborators c;
    c.documents = cloud;
    c.actor = [] { return AccountingActor {QStringLiteral("v1"), QStringLiteral("teacher"), kSchool, true, false}; };
    // The reader still gets a trial balance, worked out for this call; the check after it shows
    // that nothing was stored on the way.
    ASSERT_TRUE(ledgerRun(AccountingRepositoryImpl(c).trialBalance(kSchool)).has_value());
    EXPECT_FALSE(balances().has_value());
}

// Damages the balances in several ways, runs the console command on the same file, and checks that
// the result agrees with the entries again.
TEST_F(LedgerBalancesTest, RebuildRecomputesTheBalancesFromTheEntries)
{
    ASSERT_TRUE(post({line("1000", 100, 0), line("4000", 0, 100)}, QDate(2026, 4, 2)).has_value());
    ASSERT_TRUE(post({line("5300", 30, 0), line("1000", 0, 30)}, QDate(2026, 7, 2)).has_value());
    writeWithoutBalances(journal({line("1000", 7, 0), line("4000", 0, 7)}, QDate(2026, 6, 1)));
    // Balances gone wrong: one lost, one that no entry backs, a count that does not match.
    ASSERT_TRUE(ledgerRun(embedded->remove(LedgerBalances::balancePath(kSchool, QStringLiteral("2026-07"),
                                                                      QStringLiteral("5300")))));
    // The account code contains a slash, which also separates the parts of a document path, so the
    // path must be built in a way that copes with it.
    ASSERT_TRUE(ledgerRun(embedded->set(
        LedgerBalances::balancePath(kSchool, QStringLiteral("2025-01"), QStringLiteral("9/9")),
        Json {{"kind", "balance"}, {"schoolId", "s1"}, {"accountCode", "9/9"}, {"month", "2025-01"},
              {"debitPaise", 5}, {"creditPaise", 0}})));
    // Another school's balances stay as they are.
    ASSERT_TRUE(ledgerRun(embedded->set(LedgerBalances::countPath(QStringLiteral("s2")),
                                        Json {{"kind", "entries"}, {"schoolId", "s2"}, {"entries", 3}})));

    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    QTextStream in(stdin);
    // Without a school the command must end with 2 and not pick one itself.
    EXPECT_EQ(tools::runBackendConsole({QStringLiteral("--database"), cloudFile,
                                        QStringLiteral("rebuild-ledger-balances")},
                                       in, outStream, errStream),
              2);
    EXPECT_EQ(tools::runBackendConsole({QStringLiteral("--database"), cloudFile,
                                        QStringLiteral("rebuild-ledger-balances"), QStringLiteral("--school-id"), kSchool},
                                       in, outStream, errStream),
              0)
        << err.toStdString();
    // The six balances are 1000 and 4000 in April, 1000 and 4000 in June, and 5300 and 1000 in
    // July. The one removed is 9/9 of January 2025, and the one marked is the June entry written
    // without balances.
    EXPECT_TRUE(out.contains(QLatin1String("Ledger balances of s1: 3 entries, 6 balances written, 1 removed, "
                                           "1 entries marked")))
        << out.toStdString();

    // The console wrote through its own connection: this one reads the file again.
    auto reopened = platform::EmbeddedBackend::open(cloudFile);
    ASSERT_TRUE(reopened.has_value());
    // Both stores are replaced together, because balances() reads through one and the repository
    // through the other.
    embedded = std::make_shared<platform::EmbeddedDocumentStore>(*reopened);
    cloud = std::make_shared<platform::FaultyDocumentStore>(embedded);
    const auto held = balances();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(balancesTotalsText(*held), cloudEntryTotals());
    EXPECT_EQ(statements(), recomputed());
    // The school s2 has a count of 3 but no entries, so a rebuild that went beyond s1 would have
    // altered it.
    EXPECT_EQ(ledgerRun(embedded->get(LedgerBalances::countPath(QStringLiteral("s2"))))->data["entries"], 3);
}

// Uses the write time on the local rows to tell whether a listing wrote a row again or left it
// alone.
TEST_F(LedgerBalancesTest, TheMirrorRewritesOnlyEntriesTheCloudChanged)
{
    auto first = post({line("1000", 100, 0), line("4000", 0, 100)}, QDate(2026, 4, 2));
    auto second = post({line("1000", 5, 0), line("4000", 0, 5)}, QDate(2026, 4, 3));
    ASSERT_TRUE(first && second);
    // The first listing brings the local rows into step with the cloud; the stamps are read after
    // it so that they show the settled state.
    ASSERT_EQ(ledgerRun(repository()->listJournals(kSchool)).size(), 2u);
    // This is the row's own stamp, outside the payload that holds the entry.
    const auto rowStamp = [this](const QString &id) {
        const auto row = ledgerRun(db->getById(database::LocalEntityType::finJournal, id));
        return row ? QString::fromStdString(row->value("updatedAt", std::string())) : QString();
    };
    const QString firstWritten = rowStamp(first->id);
    const QString secondWritten = rowStamp(second->id);

    // Later, the cloud's copy of one entry changes (a new "updatedAt" from the server).
    clock->advanceMicros(qint64(5) * 60 * 1000 * 1000);
    // The merge keeps the lines and the school of the entry; a plain set would leave just these
    // two fields.
    ASSERT_TRUE(ledgerRun(embedded->set(QStringLiteral("fin_journal_entries/") + second->id,
                                        Json {{"narration", "changed"}, {"updatedAt", platform::cloud::serverTimestamp()}},
                                        platform::SetOptions {true})));
    const auto listed = ledgerRun(repository()->listJournals(kSchool));
    ASSERT_EQ(listed.size(), 2u);
    // With the clock moved on, an equal stamp means the row was not written again.
    EXPECT_EQ(rowStamp(first->id), firstWritten);
    EXPECT_NE(rowStamp(second->id), secondWritten);
    const auto row = ledgerRun(db->getById(database::LocalEntityType::finJournal, second->id));
    ASSERT_TRUE(row.has_value());
    // The new stamp alone would not show that the changed content arrived, so the payload is
    // checked as well.
    EXPECT_EQ((*row)["payload"]["narration"], "changed");
}
