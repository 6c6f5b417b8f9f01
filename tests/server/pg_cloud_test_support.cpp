// The document store conformance tests (tests/platform/cloud_*_test.cpp) against the store over
// PostgreSQL: the same fixture, with its store made here.
#include "platform/cloud_test_support.h"
#include "server/pg_test_cluster.h"
#include "store/pg_document_store.h"

namespace veltra::test {


void CloudStoreTest::SetUp()
{
    QString whyNot;
    PgTestCluster *cluster = PgTestCluster::shared(&whyNot);
    if (!cluster) {
        GTEST_SKIP() << whyNot.toStdString();
    }
    m_path = cluster->sharedDatabase();
    auto opened = server::PgDocumentStore::open(cluster->sharedDatabase());
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    // Every test starts from an empty database.
    ASSERT_TRUE((*opened)->clearAll().has_value());
    store = *opened;
}

std::shared_ptr<platform::DocumentStore> CloudStoreTest::openStore()
{
    auto opened = server::PgDocumentStore::open(m_path);
    return opened ? std::shared_ptr<platform::DocumentStore>(*opened) : nullptr;
}

std::shared_ptr<platform::DocumentStore> CloudStoreTest::secondStore()
{
    auto second = openStore();
    EXPECT_TRUE(second != nullptr);
    return second;
}

platform::PlatformResult<QStringList> CloudStoreTest::deletionMarkCollections()
{
    return std::static_pointer_cast<server::PgDocumentStore>(store)->deletionMarkCollections();
}

} // namespace veltra::test
