// The identity tests (tests/platform/identity_*_test.cpp) over the shared server's accounts in PostgreSQL.
#include "platform/identity_accounts.h"
#include "server/pg_test_cluster.h"
#include "store/pg_account_store.h"

namespace veltra::test {

namespace {

// Holds the one account store that both functions below share; the pointer stays null until
// resetIdentityAccounts() has opened a store.
std::shared_ptr<server::PgAccountStore> &pgIdentityAccounts()
{
    static std::shared_ptr<server::PgAccountStore> accounts;
    return accounts;
}

} // namespace

std::shared_ptr<platform::AccountStore> identityAccounts()
{
    return pgIdentityAccounts();
}

// Returns an empty string on success, otherwise the reason there are no accounts to test with. A
// failed open leaves the pointer null, so the next call tries again.
QString resetIdentityAccounts()
{
    QString whyNot;
    PgTestCluster *cluster = PgTestCluster::shared(&whyNot);
    if (!cluster) {
        return whyNot;
    }
    auto &accounts = pgIdentityAccounts();
    if (!accounts) {
        auto opened = server::PgAccountStore::open(cluster->sharedDatabase());
        if (!opened) {
            return opened.error().toString();
        }
        accounts = *opened;
    }
    // Clears also right after opening, since the shared database outlives a single test.
    if (auto cleared = accounts->clearAll(); !cleared) {
        return cleared.error().toString();
    }
    return {};
}

} // namespace veltra::test
