/*
 * Checks how network state is reported through one service interface with three implementations: a
 * fake that answers what it is told, a decorator that adds delay and failure, and the one backed
 * by Qt. A check is a coroutine that ends in a list of results or an "unavailable" error, and
 * changes arrive through a signal.
 */
#include "veltra/platform/connectivity.h"

#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

#include "support/loop_turn_counter.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace veltra::platform;
using enum veltra::platform::ConnectivityResult;

TEST(Connectivity, ResultNamesAreTheSystemsTexts)
{
    EXPECT_EQ(connectivityResultNames({Wifi, Ethernet, Mobile, Vpn, Other, None}),
              (QStringList {"wifi", "ethernet", "mobile", "vpn", "other", "none"}));
}

TEST(Connectivity, FakeAnswersWhatItWasGivenAndEmitsChanges)
{
    FakeConnectivity fake;
    QSignalSpy spy(&fake, &Connectivity::changed);
    EXPECT_EQ(QCoro::waitFor(fake.check()), ConnectivityResults {Wifi});
    fake.setResults({None});
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<ConnectivityResults>(), ConnectivityResults {None});
    EXPECT_EQ(QCoro::waitFor(fake.check()), ConnectivityResults {None});
    fake.setUnavailable(true);
    const auto result = QCoro::waitFor(fake.check());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is("unavailable"));
    // The failed check is counted too: two answered and one refused.
    EXPECT_EQ(fake.checks(), 3);
}

TEST(Connectivity, FaultyDecoratorDelaysAndFailsAndPassesChangesOn)
{
    auto fake = std::make_shared<FakeConnectivity>();
    FaultyConnectivity faulty(fake);
    QSignalSpy spy(&faulty, &Connectivity::changed);
    faulty.setDelay(std::chrono::milliseconds(150));
    auto checking = faulty.check();
    // Looks at the task after two turns of the event loop instead of measuring time, so a slow
    // machine does not upset it.
    EXPECT_TRUE(veltra::test::stillWaitingAfterTwoTurns(checking)) << "the delay was not kept";
    EXPECT_EQ(QCoro::waitFor(std::move(checking)), ConnectivityResults {Wifi});

    faulty.setDelay(std::chrono::milliseconds(0));
    faulty.setUnavailable(true);
    EXPECT_FALSE(QCoro::waitFor(faulty.check()).has_value());
    // Still 1: the delayed check reached the fake, the failed one was answered by the decorator
    // alone.
    EXPECT_EQ(fake->checks(), 1);
    fake->setResults({Ethernet});
    EXPECT_EQ(spy.count(), 0);
    faulty.setUnavailable(false);
    // Only this change arrives. The one made while unavailable was dropped and is not sent later.
    fake->setResults({Ethernet, Vpn});
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<ConnectivityResults>(), (ConnectivityResults {Ethernet, Vpn}));
}

TEST(Connectivity, QtServiceAnswersConsistentlyWithItsBackend)
{
    PluginRegistry registry;
    ConnectivityPlugin::registerWithRegistrar(
        registry.registrarForPlugin(QStringLiteral("ConnectivityPlugin")));
    auto service = registry.service<Connectivity>();
    ASSERT_NE(service, nullptr);
    auto *qt = dynamic_cast<QtConnectivity *>(service.get());
    ASSERT_NE(qt, nullptr);
    const auto result = QCoro::waitFor(service->check());
    // The outcome depends on the machine, so each branch checks only what must hold there; with a
    // backend, both an answer and an "unavailable" error are accepted.
    if (!qt->hasBackend()) {
        // Without a backend nothing is known, and the service says so.
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().is("unavailable"));
    } else if (result) {
        // Being offline is reported as None, so an empty list would say nothing.
        EXPECT_FALSE(result->isEmpty());
    } else {
        EXPECT_TRUE(result.error().is("unavailable"));
    }
}
