// The inventory and transport list holders: the school scope, writes that answer their outcome, and the
// purchase entry that raises the stock.
#include "campus_fixture.h"

#include "core/providers/provider_container.h"
#include "features/inventory/data/inventory_repository_impl.h"
#include "features/inventory/presentation/inventory_providers.h"
#include "features/transport/data/transport_repository_impl.h"
#include "features/transport/presentation/transport_providers.h"

using namespace veltra;
using namespace veltra::inventory;

namespace {

// Runs the providers over repositories in their local-first setting, the default of
// collaborators(), and keeps what a test has listened to until its teardown.
class CampusProvidersTest : public test::CampusTest
{
protected:
    // Both features get the same school, and no value stands for a session without one. Each
    // repository is cast to its interface because the provider is typed on that, not on the
    // implementation.
    std::unique_ptr<providers::ProviderContainer> container(std::optional<QString> school)
    {
        std::vector<providers::Override> overrides;
        overrides.push_back(inventorySchoolIdProvider.overrideWithValue(school));
        overrides.push_back(inventoryRepositoryProvider.overrideWithValue(
            std::static_pointer_cast<InventoryRepository>(std::make_shared<InventoryRepositoryImpl>(collaborators()))));
        overrides.push_back(transport::transportSchoolIdProvider.overrideWithValue(school));
        overrides.push_back(transport::transportRepositoryProvider.overrideWithValue(
            std::static_pointer_cast<transport::TransportRepository>(
                std::make_shared<transport::TransportRepositoryImpl>(collaborators()))));
        return std::make_unique<providers::ProviderContainer>(std::move(overrides));
    }

    // Listens before it reads, so the provider stays in use after the call, then waits for data or
    // an error. It answers the state in either case, and after a timeout too, where the test is
    // marked failed but goes on; callers that need data must check isData() themselves.
    template<typename P> auto loaded(providers::ProviderContainer &c, const P &provider)
    {
        // make_shared needs the type of the subscription, so the listen call is written twice. The
        // one inside decltype is never evaluated; only the second one subscribes.
        subscriptions.push_back(std::make_shared<decltype(c.listen(provider, [](const auto &, const auto &) {}, {},
                                                                   [](std::exception_ptr) {}))>(
            c.listen(provider, [](const auto &, const auto &) {}, {}, [](std::exception_ptr) {})));
        EXPECT_TRUE(test::waitUntil([&] { return c.read(provider).isData() || c.read(provider).error().has_value(); }));
        return c.read(provider);
    }

    // Subscription types differ from provider to provider, so they are held as void. The shared
    // pointer still remembers how to destroy the real object.
    std::vector<std::shared_ptr<void>> subscriptions;

    void TearDown() override
    {
        // Listeners go first, before the base class tears down the stores behind the providers.
        subscriptions.clear();
        test::CampusTest::TearDown();
    }
};

// Leaves the id empty, which is how a save recognises a new category.
InventoryCategory category(const char *name)
{
    InventoryCategory c;
    c.name = QString::fromLatin1(name);
    c.description = QStringLiteral("-");
    return c;
}

TEST_F(CampusProvidersTest, WithoutASchoolListsAreEmptyAndWritesRefused)
{
    auto c = container(std::nullopt);
    EXPECT_TRUE(loaded(*c, inventoryItemsProvider).valueOrPrevious()->empty());
    EXPECT_TRUE(loaded(*c, inventoryNamedListProvider(QStringLiteral("units"))).valueOrPrevious()->empty());
    EXPECT_TRUE(loaded(*c, transport::vehiclesProvider).valueOrPrevious()->empty());
    // The refusal comes back as a result with a message to show, not as an exception.
    const auto saved = run(c->read(inventoryCategoriesProvider.notifier()).save(category("Office")));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), QStringLiteral("No school selected"));
    EXPECT_FALSE(run(c->read(inventoryNamedListProvider(QStringLiteral("units")).notifier()).add(QStringLiteral("box"))));
    EXPECT_FALSE(run(c->read(transport::vehiclesProvider.notifier()).deleteVehicle(QStringLiteral("v1"))));
    // A refused category must not be filed under this school id instead.
    EXPECT_TRUE(docs(QStringLiteral("schools/SUPERADMIN_SCHOOL/inventory_categories")).empty());
}

TEST_F(CampusProvidersTest, ACategoryGetsANewIdAndAFailedWriteKeepsTheList)
{
    auto c = container(QStringLiteral("S1"));
    // The list is loaded first, so the saves below are seen to change a list that is already
    // shown.
    ASSERT_TRUE(loaded(*c, inventoryCategoriesProvider).isData());
    auto &notifier = c->read(inventoryCategoriesProvider.notifier());
    ASSERT_TRUE(run(notifier.save(category("Office"))));
    // A copy of the list, so renaming its entry below does not touch what the provider holds. The
    // new name seen later can only come from the save.
    auto shown = *c->read(inventoryCategoriesProvider).valueOrPrevious();
    ASSERT_EQ(shown.size(), 1U);
    // The id was empty going in, so the save has assigned it.
    EXPECT_EQ(shown[0].id.size(), 20);
    shown[0].name = QStringLiteral("Office supplies");
    // With its id set, the category overwrites its own document: the collection still counts one,
    // not two.
    ASSERT_TRUE(run(notifier.save(shown[0])));
    EXPECT_EQ(docs(QStringLiteral("schools/S1/inventory_categories")).size(), 1U);
    EXPECT_EQ(c->read(inventoryCategoriesProvider).valueOrPrevious()->at(0).name, QStringLiteral("Office supplies"));

    // Matched as a part of the document path, so writes to this collection fail in the store and
    // the others go through.
    faults->failing = QStringLiteral("inventory_categories");
    const auto failed = run(notifier.save(category("Sports")));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().contains(QStringLiteral("write refused")));
    const auto after = c->read(inventoryCategoriesProvider);
    // The failure is reported by the returned result alone. The provider stays in its data state
    // with the one category it had, and "Sports" is not added.
    ASSERT_TRUE(after.isData());
    ASSERT_EQ(after.valueOrPrevious()->size(), 1U);

    // The same for transport master data.
    ASSERT_TRUE(loaded(*c, transport::vehiclesProvider).isData());
    // The fault store holds one path fragment at a time, so this also lifts the fault on the
    // categories.
    faults->failing = QStringLiteral("transport_vehicles");
    transport::Vehicle bus;
    bus.id = QStringLiteral("v1");
    bus.vehicleNumber = QStringLiteral("KA-1");
    bus.vehicleName = QStringLiteral("Bus");
    bus.vehicleType = QStringLiteral("Bus");
    bus.capacity = 30;
    EXPECT_FALSE(run(c->read(transport::vehiclesProvider.notifier()).saveVehicle(bus)));
    EXPECT_TRUE(c->read(transport::vehiclesProvider).valueOrPrevious()->empty());
    // An empty fragment refuses nothing, so the very same vehicle can now be saved.
    faults->failing.clear();
    ASSERT_TRUE(run(c->read(transport::vehiclesProvider.notifier()).saveVehicle(bus)));
    ASSERT_EQ(c->read(transport::vehiclesProvider).valueOrPrevious()->size(), 1U);
    // The test never sets the school on the vehicle; it is filled in from the school scope on
    // saving.
    EXPECT_EQ(c->read(transport::vehiclesProvider).valueOrPrevious()->front().schoolId, QStringLiteral("S1"));
}

TEST_F(CampusProvidersTest, APurchaseEntryPostsIncomingTransactions)
{
    // Different opening stocks, so that an increase booked on the wrong item would show.
    for (const auto &[id, stock] : {std::pair {"pen", 1}, std::pair {"ink", 2}}) {
        putDoc(QStringLiteral("schools/S1/inventory_items/") + QLatin1String(id),
               Json {{"id", id}, {"schoolId", "S1"}, {"name", id}, {"code", "C"}, {"category", "C"}, {"unit", "pcs"},
                     {"purchasePrice", 2}, {"sellingPrice", 3}, {"openingStock", stock}, {"currentStock", stock},
                     {"minStock", 0}, {"createdAt", "2025-01-01T00:00:00.000"}, {"updatedAt", "2025-01-01T00:00:00.000"}});
    }
    auto c = container(QStringLiteral("S1"));
    ASSERT_TRUE(loaded(*c, purchaseEntriesProvider).isData());
    PurchaseEntry entry;
    entry.vendorId = QStringLiteral("v1");
    entry.invoiceNumber = QStringLiteral("INV-1");
    entry.purchaseDate = clock->now();
    entry.items = {{QStringLiteral("pen"), QStringLiteral("Pen"), 10, Money::fromRupees(2)},
                   {QStringLiteral("ink"), QStringLiteral("Ink"), 5, Money::fromRupees(30)}};
    // Matches the lines: 10 x 2 + 5 x 30 = 170.
    entry.totalAmount = Money::fromRupees(170);
    entry.createdAt = clock->now();
    ASSERT_TRUE(run(c->read(purchaseEntriesProvider.notifier()).save(entry)));
    EXPECT_EQ(c->read(purchaseEntriesProvider).valueOrPrevious()->size(), 1U);
    // The quantities are added to the stock and do not replace it: 1 + 10 = 11 for the pen and 2 +
    // 5 = 7 for the ink.
    EXPECT_EQ(doc(QStringLiteral("schools/S1/inventory_items/pen"))->value("currentStock", 0), 11);
    EXPECT_EQ(doc(QStringLiteral("schools/S1/inventory_items/ink"))->value("currentStock", 0), 7);
    const auto transactions = docs(QStringLiteral("schools/S1/inventory_transactions"));
    // One transaction for each line of the purchase. The loop checks only what both share, so it
    // does not depend on their order.
    ASSERT_EQ(transactions.size(), 2U);
    for (const Json &tx : transactions) {
        EXPECT_EQ(tx["transactionType"], "IN");
        EXPECT_EQ(tx["remarks"], "Purchase entry");
        EXPECT_EQ(tx["referenceNumber"], "INV-1");
    }
}

} // namespace
