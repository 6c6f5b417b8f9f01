/*
 * Checks the faults that a FaultyDocumentStore puts in front of a working store, then the start of
 * the cloud services through the plugin registry. The fault tests wrap the fixture's store, switch
 * a fault on and look at the error text, and go back to the inner store where they must show that
 * it was left alone. The registry test depends on its order: services are registered, used before
 * initialisation, initialised on a configured file, and then reached through a second app.
 */
#include "cloud_test_support.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

#include "support/loop_turn_counter.h"

#include <QDir>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::CloudStoreTest;

using CloudFaults = CloudStoreTest;

TEST_F(CloudFaults, DecoratorReportsTheTokensCallersClassify)
{
    ASSERT_TRUE(wait(store->set(QStringLiteral("a/1"), Json {{"school", "S1"}})));
    auto faulty = std::make_shared<FaultyDocumentStore>(store);

    faulty->setUnreachable(true);
    // The list is built before the loop starts, so the three writes have already been tried when
    // the first result is checked. The batch asks to remove a/1, which must therefore still exist
    // in the inner store below.
    for (auto result : {wait(faulty->set(QStringLiteral("a/2"), Json::object())),
                        wait(faulty->commit(WriteBatch().remove(QStringLiteral("a/1")))),
                        wait(faulty->update(QStringLiteral("a/1"), Json::object()))}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().toString().startsWith(QStringLiteral("unavailable")));
    }
    EXPECT_TRUE(wait(faulty->get(QStringLiteral("a/1"))).error().is("unavailable"));
    EXPECT_TRUE(wait(store->get(QStringLiteral("a/1")))->exists); // nothing went through

    faulty->setUnreachable(false);
    faulty->setPermissionDenied(true);
    EXPECT_TRUE(wait(faulty->count(Query(QStringLiteral("a"))))
                    .error()
                    .toString()
                    .startsWith(QStringLiteral("permission-denied")));

    // The denial has to go first, or the queries below could fail for that reason instead of the
    // missing index.
    faulty->clearFaults();
    // The predicate sees the query's field paths. The query that adds updatedAt is refused, while
    // the one on school and document id passes and finds a/1.
    faulty->setMissingIndex(
        [](const Query &q) { return q.fieldPaths().contains(QStringLiteral("updatedAt")); });
    const Query plain = Query(QStringLiteral("a")).whereEqualTo("school", "S1");
    auto refused = wait(faulty->runQuery(plain.where("updatedAt", FilterOp::Greater, 0)));
    ASSERT_FALSE(refused.has_value());
    const QString text = refused.error().toString();
    EXPECT_TRUE(text.contains(QStringLiteral("failed-precondition")));
    EXPECT_TRUE(text.contains(QStringLiteral("requires an index")));
    auto fallback = wait(faulty->runQuery(plain.orderByDocumentId()));
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->size(), 1);
}

TEST_F(CloudFaults, DelaysAreRealAndUnreachableMayFailLate)
{
    auto faulty = std::make_shared<FaultyDocumentStore>(store);
    // A delay alone is no fault: the write is late but still succeeds.
    faulty->setDelay(std::chrono::milliseconds(120));
    auto setting = faulty->set(QStringLiteral("a/1"), Json::object());
    EXPECT_TRUE(test::stillWaitingAfterTwoTurns(setting)) << "the delay was not kept";
    EXPECT_TRUE(wait(std::move(setting)).has_value());

    // The second argument puts off the failure. The 120 ms delay set above has not been cleared,
    // so the test asks that the error does not come at once and expects no exact time.
    faulty->setUnreachable(true, std::chrono::milliseconds(150));
    auto getting = faulty->get(QStringLiteral("a/1"));
    EXPECT_TRUE(test::stillWaitingAfterTwoTurns(getting)) << "the failure came at once";
    EXPECT_TRUE(wait(std::move(getting)).error().is("unavailable"));
}

TEST(CloudCore, InitialisesAppsOnTheConfiguredFileAndPublishesTheServices)
{
    const QString file = QDir(veltra::test::veltraHome()).filePath(QStringLiteral("shared/elsewhere.sqlite"));
    qputenv("VELTRA_CLOUD_DB", file.toUtf8());
    // The path follows the environment variable at the time of the call: with the variable unset,
    // the same call gives the default below the home directory.
    EXPECT_EQ(EmbeddedBackend::defaultDatabasePath(), file);
    qunsetenv("VELTRA_CLOUD_DB");
    EXPECT_EQ(EmbeddedBackend::defaultDatabasePath(),
              QDir(veltra::test::veltraHome()).filePath(QStringLiteral("cloud/cloud.sqlite")));

    PluginRegistry registry;
    CloudCorePlugin::registerWithRegistrar(registry.registrarForPlugin(QStringLiteral("CloudCorePlugin")));
    CloudDocumentsPlugin::registerWithRegistrar(
        registry.registrarForPlugin(QStringLiteral("CloudDocumentsPlugin")));
    auto core = registry.service<CloudCore>();
    auto documents = registry.service<DocumentStore>();
    ASSERT_TRUE(core && documents);

    // Before initialisation the store is unavailable, never silently empty.
    auto early = QCoro::waitFor(documents->get(QStringLiteral("school_directory/1")));
    ASSERT_FALSE(early.has_value());
    EXPECT_TRUE(early.error().is("unavailable"));
    EXPECT_EQ(core->app(), nullptr);

    // The variable is needed while initializeApp() runs. It is unset before openApp(), and the
    // back end still reports this file, so the path was settled by then.
    qputenv("VELTRA_CLOUD_DB", file.toUtf8());
    ASSERT_TRUE(QCoro::waitFor(core->initializeApp()).has_value());
    qunsetenv("VELTRA_CLOUD_DB");
    auto app = core->openApp();
    ASSERT_TRUE(app.has_value());
    // Without a name, openApp() gives the app that is already initialised and does not make
    // another.
    EXPECT_EQ(*app, core->app());
    EXPECT_EQ((*app)->backend()->filePath(), file);
    EXPECT_TRUE(QFile::exists(file));
    // The registry hands out the store checked by the access rules: a collection without a rule is refused.
    const auto refused = QCoro::waitFor(documents->set(QStringLiteral("a/1"), Json {{"v", 1}}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().toString(), QStringLiteral("permission-denied: no access rule for a"));
    // The app's own store accepts the same write that the registry's store refused, as it is not
    // behind the access rules.
    ASSERT_TRUE(QCoro::waitFor((*app)->documents()->set(QStringLiteral("a/1"), Json {{"v", 1}})).has_value());

    // A secondary app reaches the same data through its own connection.
    auto secondary = core->openApp(QStringLiteral("VeltraTenantProvisioner"));
    ASSERT_TRUE(secondary.has_value());
    // Different handles show that the read below crosses connections and does not come from the
    // first app's own.
    EXPECT_NE((*secondary)->backend()->handle(), (*app)->backend()->handle());
    auto read = QCoro::waitFor((*secondary)->documents()->get(QStringLiteral("a/1")));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->data, (Json {{"v", 1}}));
    EXPECT_EQ(core->appNames().size(), 2);
    core->deleteApp(QStringLiteral("VeltraTenantProvisioner"));
    core->deleteApp(QString::fromLatin1(CloudCore::kDefaultAppName));
}
