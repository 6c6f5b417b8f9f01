// The general ledger's collections: kept by administrators and accountants, posted to by the HR manager
// (payroll) and the librarian (library fines) for their own module only, closed to everyone else.
#include "access_test_support.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

// Tries the ledger's collections as different roles of school S1, through helpers that sign in,
// read, list and write and answer only whether the store agreed. SetUp seeds one account and two
// journal entries of different source modules, which lets a poster be tried against its own module
// and a foreign one. Writes carry the version read just before, taken from the raw store, so that
// the answer depends on the role and the data and not on a stale copy. Within one test the data
// stays as earlier roles left it.
class AccessLedgerTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        put(QStringLiteral("fin_accounts/S1_1000"),
            Json {{"schoolId", "S1"}, {"code", "1000"}, {"name", "Cash in Hand"}, {"isSystem", true}});
        put(QStringLiteral("fin_journal_entries/fee1"), Json {{"schoolId", "S1"}, {"sourceModule", "fees"}});
        put(QStringLiteral("fin_journal_entries/pay1"), Json {{"schoolId", "S1"}, {"sourceModule", "payroll"}});
    }

    void as(const char *role) { signInAs(QString::fromLatin1(role), Json {{"role", role}, {"schoolId", "S1"}, {"approved", true}}); }

    bool canGet(const char *path) { return wait(store->get(QString::fromLatin1(path))).has_value(); }
    bool canList(const char *collection, const char *school = "S1")
    {
        return wait(store->runQuery(Query(QString::fromLatin1(collection)).whereEqualTo(QStringLiteral("schoolId"), school)))
            .has_value();
    }
    // A change as the ledger's writers make it: naming the version of the copy it was read at (none: a new record).
    bool canSet(const char *path, Json data)
    {
        // The raw store answers whatever the role, so the version is known even where the role
        // itself may not read the record.
        const auto held = wait(raw->get(QString::fromLatin1(path)));
        if (!held) {
            return false;
        }
        WriteBatch batch;
        // For a record that exists the precondition is "exists, with this syncRevision"; for a new
        // one it is "does not exist" with an empty field name and value. Sending the wrong half
        // would make the commit fail for a reason other than the role.
        batch.write(WriteOperation {WriteOperation::Kind::Set, QString::fromLatin1(path), std::move(data), false,
                                    WritePrecondition {held->exists, held->exists ? QStringLiteral("syncRevision") : QString(),
                                                       held->exists ? held->data.value("syncRevision", Json()) : Json()}});
        return wait(store->commit(std::move(batch))).has_value();
    }
};

} // namespace

TEST_F(AccessLedgerTest, KeepersReadAndWriteEverything)
{
    for (const char *role : {"accountant", "schooladmin", "principal"}) {
        as(role);
        EXPECT_TRUE(canGet("fin_journal_entries/fee1")) << role;
        EXPECT_TRUE(canList("fin_journal_entries")) << role;
        EXPECT_TRUE(canList("fin_accounts")) << role;
        // The whole query must be refused here; an empty answer would count as listed, because
        // canList looks only for a result.
        EXPECT_FALSE(canList("fin_accounts", "S2")) << role;
        // The first role in the list creates this account and the later two change it, so both
        // kinds of write are covered.
        EXPECT_TRUE(canSet("fin_accounts/S1_7000", Json {{"schoolId", "S1"}, {"code", "7000"}})) << role;
        EXPECT_TRUE(canSet("fin_journal_entries/fee1", Json {{"schoolId", "S1"}, {"sourceModule", "fees"}, {"status", "void"}}))
            << role;
    }
}

TEST_F(AccessLedgerTest, ParentsStudentsAndTeachersSeeNothing)
{
    for (const char *role : {"parent", "student", "teacher", "receptionist"}) {
        as(role);
        EXPECT_FALSE(canGet("fin_journal_entries/fee1")) << role;
        EXPECT_FALSE(canGet("fin_accounts/S1_1000")) << role;
        EXPECT_FALSE(canList("fin_journal_entries")) << role;
        EXPECT_FALSE(canList("fin_accounts")) << role;
        // Each role tries the same new id; as every attempt is refused, it stays a creation for
        // the next one.
        EXPECT_FALSE(canSet("fin_journal_entries/new", Json {{"schoolId", "S1"}, {"sourceModule", "manual"}})) << role;
    }
}

TEST_F(AccessLedgerTest, PostersReachOnlyTheirOwnModule)
{
    as("hrmanager");
    EXPECT_TRUE(canGet("fin_journal_entries/pay1"));
    EXPECT_FALSE(canGet("fin_journal_entries/fee1"));
    EXPECT_TRUE(canGet("fin_accounts/S1_1000"));
    EXPECT_TRUE(canSet("fin_journal_entries/pay2", Json {{"schoolId", "S1"}, {"sourceModule", "payroll"}}));
    EXPECT_TRUE(canSet("fin_journal_sources/k2", Json {{"schoolId", "S1"}, {"sourceModule", "payroll"}}));
    // The module in the data decides: the same kind of creation as pay2, but under "library", is
    // not the HR manager's.
    EXPECT_FALSE(canSet("fin_journal_entries/lib1", Json {{"schoolId", "S1"}, {"sourceModule", "library"}}));
    EXPECT_FALSE(canSet("fin_journal_entries/pay1", Json {{"schoolId", "S1"}, {"sourceModule", "payroll"}, {"status", "void"}}))
        << "an existing entry is the keepers' to change";
    // A missing standard account may be created; nothing else of the chart.
    EXPECT_TRUE(canSet("fin_accounts/S1_5000", Json {{"schoolId", "S1"}, {"code", "5000"}, {"isSystem", true}}));
    // School, code and system flag all fit, but S1_1000 was seeded, so this would be a change and
    // not a creation.
    EXPECT_FALSE(canSet("fin_accounts/S1_1000", Json {{"schoolId", "S1"}, {"code", "1000"}, {"isSystem", true}}));
    // Id and code agree here, which leaves the false isSystem as the reason for the refusal.
    EXPECT_FALSE(canSet("fin_accounts/S1_9000", Json {{"schoolId", "S1"}, {"code", "9000"}, {"isSystem", false}}));
    // The id has to be made of school and code: code 9000 belongs under S1_9000, not S1_x.
    EXPECT_FALSE(canSet("fin_accounts/S1_x", Json {{"schoolId", "S1"}, {"code", "9000"}, {"isSystem", true}}));

    as("librarian");
    // The HR manager's attempt on lib1 was refused above, so the record does not exist yet and
    // this is a creation.
    EXPECT_TRUE(canSet("fin_journal_entries/lib1", Json {{"schoolId", "S1"}, {"sourceModule", "library"}}));
    EXPECT_FALSE(canGet("fin_journal_entries/pay1"));
}

TEST_F(AccessLedgerTest, OnlyTheKeepersWriteTheBalances)
{
    const Json balance {{"kind", "balance"}, {"schoolId", "S1"}, {"accountCode", "1000"}, {"month", "2026-04"},
                        {"debitPaise", 999999999}, {"creditPaise", 0}};
    const struct
    {
        const char *role;
        bool reads;
        bool writes;
    } cases[] = {{"accountant", true, true}, {"schooladmin", true, true}, {"principal", true, true},
                 {"hrmanager", true, false}, {"librarian", true, false},  {"teacher", false, false},
                 {"parent", false, false}};
    put(QStringLiteral("fin_account_balances/S1_2026-04_1000"), balance);
    for (const auto &c : cases) {
        as(c.role);
        EXPECT_EQ(canGet("fin_account_balances/S1_2026-04_1000"), c.reads) << c.role;
        EXPECT_EQ(canSet("fin_account_balances/S1_2026-04_1000", balance), c.writes) << c.role;
        // The collection also holds a record of another kind, with its own id, and the same roles
        // must be its only writers.
        EXPECT_EQ(canSet("fin_account_balances/S1_entries", Json {{"kind", "entries"}, {"schoolId", "S1"}, {"entries", 0}}),
                  c.writes)
            << c.role;
        // No such balance exists, so an allowed removal succeeds without touching anything and the
        // seeded balance is still there for the next role.
        EXPECT_EQ(wait(store->remove(QStringLiteral("fin_account_balances/S1_none_1000"))).has_value(), c.writes) << c.role;
    }
}
