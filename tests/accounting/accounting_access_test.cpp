// The posting service through the checked store, as the signed-in librarian, HR manager or parent would
// reach it: the posters post their own module's entries (and the missing chart); a parent posts nothing.
#include "access/access_test_support.h"
#include "features/accounting/data/accounting_posting_service.h"
#include "features/accounting/data/ledger_balances.h"
#include "ledger_backend_fixture.h"

using namespace veltra;
using namespace veltra::accounting;

namespace {

class AccountingAccessTest : public test::AccessTest
{
protected:
    AccountingPostingService posting()
    {
        auto checked = store;
        return AccountingPostingService({[checked] { return std::shared_ptr<platform::DocumentStore>(checked); },
                                         [] { return std::shared_ptr<AccountingLocalCache>(); }});
    }

    void as(const char *uid, const char *role)
    {
        signInAs(QString::fromLatin1(uid), Json {{"role", role}, {"schoolId", "S1"}, {"approved", true}});
    }

    std::vector<platform::DocumentSnapshot> rawDocs(const char *collection)
    {
        return wait(raw->runQuery(platform::Query(QString::fromLatin1(collection))))->docs;
    }
};

} // namespace

TEST_F(AccountingAccessTest, PostersPostTheirOwnModuleAndParentsNothing)
{
    test::LedgerConsole console;
    as("lib1", "librarian");
    auto service = posting();
    wait(service.postLibraryFine(QStringLiteral("S1"), QStringLiteral("loan1"), test::money(35),
                                 QStringLiteral("Library fine loan1")));
    wait(service.postLibraryFine(QStringLiteral("S1"), QStringLiteral("loan1"), test::money(35),
                                 QStringLiteral("Library fine loan1")));
    EXPECT_EQ(rawDocs("fin_accounts").size(), 11u);
    ASSERT_EQ(rawDocs("fin_journal_entries").size(), 1u);

    as("hr1", "hrmanager");
    wait(service.postPayroll(QStringLiteral("S1"), QStringLiteral("R1"), 4, 2026, test::money(100)));
    wait(service.reversePayroll(QStringLiteral("S1"), QStringLiteral("R1")));
    EXPECT_EQ(rawDocs("fin_journal_entries").size(), 3u);
    EXPECT_TRUE(console.matching(QStringLiteral("GL ")).isEmpty()) << console.matching(QStringLiteral("GL ")).join(QLatin1Char('\n')).toStdString();

    // The posters' entries carry no balances: the keepers bring the balances up to them.
    EXPECT_TRUE(rawDocs("fin_account_balances").empty());
    std::vector<QString> entryIds;
    for (const auto &entry : rawDocs("fin_journal_entries")) {
        EXPECT_FALSE(entry.data.contains(LedgerBalances::kHeldField)) << entry.id.toStdString();
        entryIds.push_back(entry.id);
    }
    as("acc1", "accountant");
    const auto brought = wait(LedgerBalances::addEntries(store, QStringLiteral("S1"), entryIds));
    ASSERT_TRUE(brought) << brought.error().message().toStdString();
    EXPECT_EQ(*brought, 3);
    const auto totals = wait(LedgerBalances::read(store, QStringLiteral("S1")));
    ASSERT_TRUE(totals.has_value());

    as("parent1", "parent");
    wait(service.postFeePayment(QStringLiteral("S1"), QStringLiteral("pay1"), test::money(10), QStringLiteral("Cash"),
                                QStringLiteral("Fee payment pay1")));
    EXPECT_EQ(rawDocs("fin_journal_entries").size(), 3u);
    const QStringList printed = console.matching(QStringLiteral("GL fee post skipped: "));
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(printed.front().contains(QLatin1String("permission-denied"))) << printed.front().toStdString();
}

// The simple income and expense register: the school's administrators and accountants read, list and add;
// every other role, and a keeper of another school, is refused.
TEST_F(AccountingAccessTest, TheRegisterIsKeptByAdministratorsAndAccountantsOnly)
{
    put(QStringLiteral("schools/S1"), Json {{"active", true}});
    put(QStringLiteral("accounting_transactions/t1"), Json {{"schoolId", "S1"}, {"type", "Income"}, {"amount", 100}});
    put(QStringLiteral("accounting_transactions/t2"), Json {{"schoolId", "S2"}, {"type", "Income"}, {"amount", 100}});
    const auto list = [this] {
        return wait(store->runQuery(platform::Query(QStringLiteral("accounting_transactions"))
                                        .whereEqualTo(QStringLiteral("schoolId"), Json("S1"))))
            .has_value();
    };
    const struct
    {
        const char *role;
        bool keeps;
    } cases[] = {{"schooladmin", true}, {"principal", true}, {"accountant", true}, {"teacher", false},
                 {"librarian", false},  {"hrmanager", false}, {"parent", false},    {"student", false}};
    for (const auto &c : cases) {
        as(c.role, c.role);
        EXPECT_EQ(wait(store->get(QStringLiteral("accounting_transactions/t1"))).has_value(), c.keeps) << c.role;
        EXPECT_EQ(list(), c.keeps) << c.role;
        EXPECT_EQ(wait(store->add(QStringLiteral("accounting_transactions"),
                                  Json {{"schoolId", "S1"}, {"type", "Expense"}, {"amount", 5}}))
                      .has_value(),
                  c.keeps)
            << c.role;
        EXPECT_FALSE(wait(store->get(QStringLiteral("accounting_transactions/t2"))).has_value()) << c.role;
        EXPECT_FALSE(wait(store->add(QStringLiteral("accounting_transactions"),
                                     Json {{"schoolId", "S2"}, {"type", "Expense"}, {"amount", 5}}))
                         .has_value())
            << c.role;
    }
}
