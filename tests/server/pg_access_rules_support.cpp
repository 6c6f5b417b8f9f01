// The access-rule tests (tests/access/access_matrix_test.cpp, access_rules_test.cpp) over the store the
// server enforces them on: the same table and enforcer, the documents in PostgreSQL.
#include "access/access_test_support.h"
#include "server/pg_test_cluster.h"
#include "store/pg_document_store.h"

namespace veltra::test {

namespace {

const bool g_registered = [] {
    setAccessStoreFactory([]() -> std::shared_ptr<platform::DocumentStore> {
        PgTestCluster *cluster = PgTestCluster::shared();
        if (!cluster) {
            return nullptr;
        }
        auto opened = server::PgDocumentStore::open(cluster->sharedDatabase());
        if (!opened || !(*opened)->clearAll()) {
            return nullptr;
        }
        return *opened;
    });
    return true;
}();

} // namespace

} // namespace veltra::test
