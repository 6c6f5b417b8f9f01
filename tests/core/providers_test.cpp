/*
 * Exercises a container of lazily built, cached values whose bodies watch one another, and pins
 * down how a change travels through them. The provider definitions are constants shared by the
 * whole program, while the values live in the ProviderContainer that each test creates for itself,
 * so a write in one test does not leak into the next. The bodies also bump plain global counters,
 * which lets a test tell a rebuild from a cached read. The fixture zeroes only the first group of
 * counters; a test that compares one of the others resets it first. The usual course is to read or
 * listen, write through a notifier, then check values, notifications and build counts.
 */
#include "core/providers/provider.h"
#include "core/providers/state_notifier_provider.h"
#include "core/providers/state_provider.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

using namespace veltra::providers;

namespace {

// Counts how often each body ran, to tell a rebuild from a cached read.
struct Counters
{
    int a = 0;
    int b = 0;
    int c = 0;
};
Counters builds;

// The body supplies only the starting value. setState replaces the value without running the body
// again, so builds.a counts first uses per container, not writes.
const StateProvider<int> aProvider {"aProvider", [](Ref &) {
                                        ++builds.a;
                                        return 1;
                                    }};
// watch returns the current value and also records the dependency, so a write to aProvider makes
// this value stale. The starting value is 1 * 10 = 10.
const Provider<int> bProvider {"bProvider", [](Ref &ref) {
                                   ++builds.b;
                                   return ref.watch(aProvider) * 10;
                               }};
const Provider<QString> cProvider {"cProvider", [](Ref &ref) {
                                       ++builds.c;
                                       return QStringLiteral("c=%1").arg(ref.watch(bProvider));
                                   }};

class ProvidersTest : public ::testing::Test
{
protected:
    // The counters are global and outlive each container, so without this reset the counts would
    // depend on which tests ran earlier.
    void SetUp() override { builds = {}; }
};

TEST_F(ProvidersTest, ChainRebuildsDependantsOfAWatchedProvider)
{
    ProviderContainer container;
    EXPECT_EQ(container.read(cProvider), QStringLiteral("c=10"));
    // A second read is served from the container.
    EXPECT_EQ(container.read(cProvider), QStringLiteral("c=10"));
    EXPECT_EQ(builds.c, 1);

    container.read(aProvider.notifier()).setState(2);
    // Nobody listens: C is rebuilt on its next read, through B.
    EXPECT_EQ(builds.c, 1);
    EXPECT_EQ(container.read(cProvider), QStringLiteral("c=20"));
    // The read of cProvider pulled bProvider up to date first: 2 * 10 = 20. Each of the two was
    // built once at the start and once after the write.
    EXPECT_EQ(builds.b, 2);
    EXPECT_EQ(builds.c, 2);
    EXPECT_EQ(builds.a, 1);
}

TEST_F(ProvidersTest, ListenerHearsPreviousAndNextAndDependantsRebuildAtOnce)
{
    ProviderContainer container;
    // Declared before the subscription because the callback writes to it by reference; locals are
    // destroyed in reverse order, so the list outlives the subscription.
    std::vector<std::pair<std::optional<QString>, QString>> heard;
    auto subscription
        = container.listen(cProvider, [&](const std::optional<QString> &previous, const QString &next) {
              heard.emplace_back(previous, next);
          });
    // Listening builds the value, which is how "c=10" can be the previous value later, but without
    // fireImmediately the callback is not run for it.
    EXPECT_TRUE(heard.empty());

    container.read(aProvider.notifier()).setState(3);
    // ASSERT rather than EXPECT, because the next lines index the first element and must not run
    // on an empty list.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, QStringLiteral("c=10"));
    EXPECT_EQ(heard[0].second, QStringLiteral("c=30"));

    // The same value again is no change.
    container.read(aProvider.notifier()).setState(3);
    EXPECT_EQ(heard.size(), 1u);
    // One build came from listen and one from the write of 3. The repeated 3 added none.
    EXPECT_EQ(builds.c, 2);

    subscription.close();
    container.read(aProvider.notifier()).setState(4);
    EXPECT_EQ(heard.size(), 1u);
    // With the subscription closed, cProvider has no listener left, so the write of 4 causes
    // neither a notification nor an immediate rebuild.
    EXPECT_EQ(builds.c, 2);
}

TEST_F(ProvidersTest, FireImmediatelyGivesNoPreviousValue)
{
    ProviderContainer container;
    // Starts filled, so that the check for an empty optional can pass only if the callback ran and
    // was handed no previous value.
    std::optional<int> previous = 99;
    int next = 0;
    auto subscription = container.listen(bProvider,
                                         [&](const std::optional<int> &p, int n) {
                                             previous = p;
                                             next = n;
                                         },
                                         {.fireImmediately = true});
    EXPECT_FALSE(previous.has_value());
    EXPECT_EQ(next, 10);
}

// ---- diamond: A -> B, A -> C, B + C -> D ----

const StateProvider<int> rootProvider {"rootProvider", [](Ref &) { return 1; }};
// With the root at 1, left is 1 + 1 = 2 and right is 1 * 2 = 2. With the root at 5 they become 6
// and 10.
const Provider<int> leftProvider {"leftProvider", [](Ref &ref) { return ref.watch(rootProvider) + 1; }};
const Provider<int> rightProvider {"rightProvider", [](Ref &ref) { return ref.watch(rootProvider) * 2; }};
int diamondBuilds = 0;
// Joins both branches into one string, so a build that saw only one updated branch would show up
// as "6/2" or "2/10".
const Provider<QString> joinProvider {
    "joinProvider", [](Ref &ref) {
        ++diamondBuilds;
        return QStringLiteral("%1/%2").arg(ref.watch(leftProvider)).arg(ref.watch(rightProvider));
    }};

TEST_F(ProvidersTest, DiamondRebuildsOnceAndNeverShowsAHalfUpdatedValue)
{
    ProviderContainer container;
    // Must come before listen, which performs the first build and is part of the expected total.
    diamondBuilds = 0;
    QStringList heard;
    auto subscription = container.listen(
        joinProvider, [&](const std::optional<QString> &, const QString &next) { heard << next; });
    container.read(rootProvider.notifier()).setState(5);
    // Comparing the whole list also catches an extra notification, not just a wrong final value.
    EXPECT_EQ(heard, QStringList {QStringLiteral("6/10")});
    // One build from listen and one from the write, even though both watched branches changed.
    EXPECT_EQ(diamondBuilds, 2);
}

// ---- families keyed by a school id that changes ----

const StateProvider<QString> schoolIdProvider {"schoolIdProvider",
                                               [](Ref &) { return QStringLiteral("s1"); }};
int classBuilds = 0;
QStringList disposedSchools;
// Calling the family with a school id yields the member for that id. Each member is built, cached
// and disposed on its own.
const auto classesProvider = Provider<QStringList>::autoDisposeFamily<QString>(
    "classesProvider", [](Ref &ref, const QString &schoolId) {
        ++classBuilds;
        // The id is captured by value because the callback runs after the body has returned, when
        // the reference parameter may no longer be valid.
        ref.onDispose([schoolId] { disposedSchools << schoolId; });
        return QStringList {schoolId + QStringLiteral("-A"), schoolId + QStringLiteral("-B")};
    });
// The inner watch gives the id and the outer one watches the member for that id. When the id
// changes, the rebuild watches another member and the old one loses its watcher.
const Provider<QStringList> currentClassesProvider {
    "currentClassesProvider",
    [](Ref &ref) { return ref.watch(classesProvider(ref.watch(schoolIdProvider))); }};

TEST_F(ProvidersTest, ProviderWatchingAFamilyFollowsTheSchool)
{
    ProviderContainer container;
    classBuilds = 0;
    disposedSchools.clear();
    // Streaming a QStringList into another appends its elements, so each delivery adds two strings
    // instead of one nested list.
    QStringList heard;
    auto subscription = container.listen(
        currentClassesProvider,
        [&](const std::optional<QStringList> &, const QStringList &next) { heard << next; },
        {.fireImmediately = true});
    EXPECT_EQ(heard, (QStringList {"s1-A", "s1-B"}));
    EXPECT_EQ(classesProvider(QStringLiteral("s1")).debugName(), QStringLiteral("classesProvider(s1)"));

    container.read(schoolIdProvider.notifier()).setState(QStringLiteral("s2"));
    EXPECT_EQ(heard, (QStringList {"s1-A", "s1-B", "s2-A", "s2-B"}));
    // The member of the old school is no longer watched and is disposed; the new one lives.
    EXPECT_EQ(disposedSchools, QStringList {"s1"});
    // Asking exists does not build the member; otherwise the build count of 3 below would not
    // hold.
    EXPECT_FALSE(container.exists(classesProvider(QStringLiteral("s1"))));
    EXPECT_TRUE(container.exists(classesProvider(QStringLiteral("s2"))));

    // Back to the first school: its member is made again.
    container.read(schoolIdProvider.notifier()).setState(QStringLiteral("s1"));
    // The three builds are s1, s2 and s1 again, since the first s1 value was disposed and could
    // not be reused. Three deliveries of two strings make the six entries.
    EXPECT_EQ(classBuilds, 3);
    EXPECT_EQ(heard.size(), 6);
}

// A key with only operator< (no ==, no hash).
struct SectionKey
{
    QString classId;
    int section = 0;
    // Compares classId first and section only on a tie. Two keys are equivalent when neither is
    // less than the other, so a field left out here would make different keys share one member.
    friend bool operator<(const SectionKey &a, const SectionKey &b)
    {
        return std::tie(a.classId, a.section) < std::tie(b.classId, b.section);
    }
};
int sectionBuilds = 0;
const auto sectionLabelProvider
    = Provider<QString>::family<SectionKey>("sectionLabelProvider", [](Ref &, const SectionKey &key) {
          ++sectionBuilds;
          return QStringLiteral("%1/%2").arg(key.classId).arg(key.section);
      });

TEST_F(ProvidersTest, FamilyMembersAreKeyedByValue)
{
    ProviderContainer container;
    sectionBuilds = 0;
    // Each call makes a new provider object from a new key. The value is found by the key, not by
    // the identity of that object.
    EXPECT_EQ(container.read(sectionLabelProvider({"c1", 1})), QStringLiteral("c1/1"));
    EXPECT_EQ(container.read(sectionLabelProvider({"c1", 2})), QStringLiteral("c1/2"));
    EXPECT_EQ(container.read(sectionLabelProvider({"c1", 1})), QStringLiteral("c1/1"));
    // The third read has the same key as the first and reuses its value, so three reads cost two
    // builds.
    EXPECT_EQ(sectionBuilds, 2);

    // Invalidating the family rebuilds every member on its next read.
    container.invalidate(sectionLabelProvider);
    container.read(sectionLabelProvider({"c1", 1}));
    container.read(sectionLabelProvider({"c1", 2}));
    // Both members are built once more, 2 + 2 = 4. Invalidating a single member would have given
    // 3.
    EXPECT_EQ(sectionBuilds, 4);
}

// ---- invalidate ----

int stampBuilds = 0;
int stampDisposals = 0;
// The value is the number of its own build, so a reader can tell which build it got and every
// rebuild counts as a change.
const Provider<int> stampProvider {"stampProvider", [](Ref &ref) {
                                       ref.onDispose([] { ++stampDisposals; });
                                       return ++stampBuilds;
                                   }};

TEST_F(ProvidersTest, InvalidateRebuildsAtOnceWhenListenedElseOnNextRead)
{
    struct Case
    {
        const char *name;
        bool listened;
        int buildsRightAfterInvalidate;
    };
    // Both cases have one build before the invalidation, from listen or from read. Only the
    // listened one has reached a second build right afterwards.
    const Case cases[] = {{"listened", true, 2}, {"not listened", false, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stampBuilds = 0;
        stampDisposals = 0;
        ProviderContainer container;
        std::vector<int> heard;
        // Stays default-constructed in the case without a listener. It is declared after the list
        // its callback fills, so it is destroyed first.
        ProviderSubscription subscription;
        if (c.listened) {
            subscription = container.listen(
                stampProvider, [&](const std::optional<int> &, int next) { heard.push_back(next); });
        } else {
            EXPECT_EQ(container.read(stampProvider), 1);
        }
        container.invalidate(stampProvider);
        EXPECT_EQ(stampBuilds, c.buildsRightAfterInvalidate);
        // The dispose callback of the old build runs with the rebuild, not with the invalidation:
        // 2 - 1 = 1 disposal when listened, 1 - 1 = 0 when not.
        EXPECT_EQ(stampDisposals, c.buildsRightAfterInvalidate - 1);
        // Both cases meet here: the listened value was already rebuilt, and this read rebuilds the
        // other one.
        EXPECT_EQ(container.read(stampProvider), 2);
        EXPECT_EQ(stampDisposals, 1);
        EXPECT_EQ(heard, c.listened ? std::vector<int> {2} : std::vector<int> {});
    }
}

TEST_F(ProvidersTest, InvalidatingAProviderThatWasNeverUsedDoesNothing)
{
    ProviderContainer container;
    stampBuilds = 0;
    // Invalidating must not create an entry for a provider the container has not built yet.
    container.invalidate(stampProvider);
    EXPECT_FALSE(container.exists(stampProvider));
    EXPECT_EQ(stampBuilds, 0);
}

// ---- re-entrant writes, cycles ----

const StateProvider<int> sourceProvider {"sourceProvider", [](Ref &) { return 0; }};
// Neither body watches the other provider. The tests below connect the two only through listeners
// that write.
const StateProvider<int> mirrorProvider {"mirrorProvider", [](Ref &) { return 0; }};

TEST_F(ProvidersTest, ListenerThatWritesAnotherProviderIsDeliveredInOrder)
{
    ProviderContainer container;
    QStringList log;
    // Registered before the source listeners, so its last place in the log comes from the delivery
    // order of the writes, not from the order of registration.
    auto mirrorSubscription = container.listen(mirrorProvider, [&](const std::optional<int> &, int next) {
        log << QStringLiteral("mirror %1").arg(next);
    });
    auto sourceSubscription = container.listen(sourceProvider, [&](const std::optional<int> &, int next) {
        log << QStringLiteral("source %1 begin").arg(next);
        container.read(mirrorProvider.notifier()).setState(next * 100);
        // The write is visible at once; its delivery waits until this listener returns.
        log << QStringLiteral("mirror reads %1").arg(container.read(mirrorProvider));
        log << QStringLiteral("source %1 end").arg(next);
    });
    // Shows that the listeners of the first change are all served before the nested write is
    // delivered: "second 7" precedes "mirror 700".
    auto secondSourceSubscription
        = container.listen(sourceProvider, [&](const std::optional<int> &, int next) {
              log << QStringLiteral("second %1").arg(next);
          });

    container.read(sourceProvider.notifier()).setState(7);
    EXPECT_EQ(log,
              (QStringList {"source 7 begin", "mirror reads 700", "source 7 end", "second 7", "mirror 700"}));
}

// The two bodies refer to each other, so one provider has to be reachable before it is defined. A
// declared function allows that where a constant could not.
const Provider<int> &cycleBProvider();
const Provider<int> cycleAProvider {"cycleAProvider",
                                    [](Ref &ref) { return ref.watch(cycleBProvider()) + 1; }};
const Provider<int> &cycleBProvider()
{
    // Constructed on the first call, which happens when the body of cycleAProvider runs.
    static const Provider<int> provider {"cycleBProvider",
                                         [](Ref &ref) { return ref.watch(cycleAProvider) + 1; }};
    return provider;
}

TEST_F(ProvidersTest, CircularDependencyIsReportedNotHung)
{
    ProviderContainer container;
    try {
        // Building cycleAProvider watches cycleBProvider, whose body watches cycleAProvider while
        // that is still being built. The message lists this path with the repeated name at both
        // ends.
        container.read(cycleAProvider);
        FAIL() << "a cycle must raise";
    } catch (const ProviderCycleError &error) {
        EXPECT_STREQ(
            error.what(),
            "circular dependency between providers: cycleAProvider -> cycleBProvider -> cycleAProvider");
    }
}

TEST_F(ProvidersTest, ListenersThatKeepWritingEachOtherAreStopped)
{
    ProviderContainer container;
    QStringList errors;
    // The error arrives as an exception_ptr, so it is rethrown here to find out its type. It
    // reaches this handler rather than the caller of setState, which has no catch around it.
    container.setErrorHandler([&](std::exception_ptr error, const QString &) {
        try {
            std::rethrow_exception(error);
        } catch (const ProviderCycleError &cycle) {
            errors << QString::fromUtf8(cycle.what());
        } catch (...) {
            errors << QStringLiteral("other");
        }
    });
    auto ping = container.listen(sourceProvider, [&](const std::optional<int> &, int next) {
        container.read(mirrorProvider.notifier()).setState(next + 1);
    });
    // Each write is one higher than the last: source 1, mirror 2, source 3, mirror 4 and so on.
    // The values never repeat, so the rule that an equal value is no change cannot end the
    // exchange.
    auto pong = container.listen(mirrorProvider, [&](const std::optional<int> &, int next) {
        container.read(sourceProvider.notifier()).setState(next + 1);
    });
    container.read(sourceProvider.notifier()).setState(1);
    // The whole runaway exchange is reported once, not once per round.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("providers keep changing each other without settling")));
    // The container still works afterwards.
    ping.close();
    // Both listeners have to be gone before the next write, or it would start the same exchange
    // again.
    pong.close();
    container.read(sourceProvider.notifier()).setState(-5);
    EXPECT_EQ(container.read(sourceProvider), -5);
}

// ---- errors ----

const StateProvider<bool> failingSwitchProvider {"failingSwitchProvider", [](Ref &) { return true; }};
const Provider<int> failingProvider {"failingProvider", [](Ref &ref) {
                                         // The watch comes before the throw, so even a failed
                                         // build depends on the switch and is tried again once the
                                         // switch changes.
                                         if (ref.watch(failingSwitchProvider)) {
                                             throw std::runtime_error("no school selected");
                                         }
                                         return 42;
                                     }};
const Provider<int> afterFailingProvider {"afterFailingProvider",
                                          [](Ref &ref) { return ref.watch(failingProvider) + 1; }};

TEST_F(ProvidersTest, ErrorOfABodyReachesReadersDependantsAndListeners)
{
    ProviderContainer container;
    // The watch inside afterFailingProvider passes the error on, and the reader receives it with
    // its original type.
    EXPECT_THROW(container.read(afterFailingProvider), std::runtime_error);
    QStringList heard;
    // The last argument is the error callback. With fireImmediately, a provider that is already in
    // error reports there at once instead of calling the value callback.
    auto subscription = container.listen(
        afterFailingProvider, [&](const std::optional<int> &, int next) { heard << QString::number(next); },
        {.fireImmediately = true},
        [&](std::exception_ptr error) { heard << veltra::providers::detail::describeError(error); });
    EXPECT_EQ(heard, QStringList {"no school selected"});
    container.read(failingSwitchProvider.notifier()).setState(false);
    // The switch change clears the error along the chain: 42 + 1 = 43.
    EXPECT_EQ(container.read(afterFailingProvider), 43);
    EXPECT_EQ(heard, (QStringList {"no school selected", "43"}));
}

// ---- auto-dispose ----

int draftBuilds = 0;
int draftDisposals = 0;
const auto draftProvider = StateProvider<QString>::autoDispose("draftProvider", [](Ref &ref) {
    ++draftBuilds;
    ref.onDispose([] { ++draftDisposals; });
    return QString();
});

TEST_F(ProvidersTest, AutoDisposeProviderIsDroppedWhenTheLastListenerLeaves)
{
    ProviderContainer container;
    draftBuilds = 0;
    draftDisposals = 0;
    auto first = container.listen(draftProvider, [](const std::optional<QString> &, const QString &) {});
    auto second = container.listen(draftProvider, [](const std::optional<QString> &, const QString &) {});
    container.read(draftProvider.notifier()).setState(QStringLiteral("typed"));
    first.close();
    // One listener is still open, so the written value has survived the first close.
    EXPECT_EQ(container.read(draftProvider), QStringLiteral("typed"));
    second.close();
    // Checked without running the event loop, so closing the last listener disposes the provider
    // directly.
    EXPECT_EQ(draftDisposals, 1);
    EXPECT_FALSE(container.exists(draftProvider));

    // Next use starts from the beginning.
    auto third = container.listen(draftProvider, [](const std::optional<QString> &, const QString &) {});
    EXPECT_EQ(container.read(draftProvider), QString());
    EXPECT_EQ(draftBuilds, 2);
}

TEST_F(ProvidersTest, AutoDisposeProviderReadWithoutListenersLivesUntilTheEventLoopRuns)
{
    ProviderContainer container;
    draftDisposals = 0;
    container.read(draftProvider.notifier()).setState(QStringLiteral("kept"));
    EXPECT_EQ(container.read(draftProvider), QStringLiteral("kept"));
    // The two reads above share one value because disposal is still pending. Running the event
    // loop carries it out.
    QCoreApplication::processEvents();
    EXPECT_EQ(draftDisposals, 1);
    EXPECT_FALSE(container.exists(draftProvider));
}

const StateProvider<bool> holdProvider {"holdProvider", [](Ref &) { return true; }};
int cachedBuilds = 0;
const auto cachedProvider = Provider<int>::autoDispose("cachedProvider", [](Ref &ref) {
    ++cachedBuilds;
    // The listener below shares ownership of the link, which keeps it alive after the body
    // returns. Captured copies are const in a lambda, but the pointer still gives access to a link
    // that can be closed.
    auto link = std::make_shared<KeepAliveLink>(ref.keepAlive());
    // The link is closed once the switch turns off.
    ref.listen(holdProvider, [link](const std::optional<bool> &, bool hold) {
        if (!hold) {
            link->close();
        }
    });
    return cachedBuilds;
});

TEST_F(ProvidersTest, KeepAliveLinkKeepsAnAutoDisposeProviderUntilClosed)
{
    ProviderContainer container;
    cachedBuilds = 0;
    {
        auto subscription = container.listen(cachedProvider, [](const std::optional<int> &, int) {});
    }
    // Gives the event loop the chance to dispose of the provider, which now has no listener. Only
    // the link holds it, and the value of 1 shows that it was not rebuilt.
    QCoreApplication::processEvents();
    EXPECT_TRUE(container.exists(cachedProvider));
    EXPECT_EQ(container.read(cachedProvider), 1);

    container.read(holdProvider.notifier()).setState(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(container.exists(cachedProvider));
}

// ---- Ref lifetime ----

TEST_F(ProvidersTest, RefRefusesWorkAfterItsBuildWasDiscarded)
{
    // Static, so the body can reach it without a capture. Each build overwrites it with its own
    // Ref.
    static std::optional<Ref> kept;
    static const Provider<int> keeperProvider {"keeperProvider", [](Ref &ref) {
                                                   kept = ref;
                                                   return ref.watch(aProvider);
                                               }};
    ProviderContainer container;
    container.read(keeperProvider);
    // Copies the Ref of the first build, because the rebuild below overwrites kept.
    Ref first = *kept;
    EXPECT_TRUE(first.mounted());
    EXPECT_EQ(first.read(bProvider), 10);
    container.invalidate(keeperProvider);
    // With no listener, invalidate alone does not rebuild. This read starts the second build,
    // after which the first Ref must be unmounted.
    container.read(keeperProvider);
    EXPECT_FALSE(first.mounted());
    EXPECT_THROW(first.read(bProvider), ProviderDisposedError);
    EXPECT_TRUE(kept->mounted());
    // kept outlives the container its Ref came from, so it is emptied while that container still
    // exists.
    kept.reset();
}

// ---- state notifiers ----

class TallyNotifier : public StateNotifier<int>
{
public:
    explicit TallyNotifier(int start)
        : StateNotifier(start)
    {
    }
    // Goes through setState, so the change is announced to listeners. From a state of 100, add(5)
    // gives 105.
    void add(int amount) { setState(state() + amount); }
};

// Watching aProvider in the body means that a change there replaces the whole notifier. Amounts
// added to the old one are lost: 105 becomes 2 * 100 = 200, not 205.
const StateNotifierProvider<TallyNotifier, int> tallyProvider {
    "tallyProvider", [](Ref &ref) { return std::make_unique<TallyNotifier>(ref.watch(aProvider) * 100); }};

TEST_F(ProvidersTest, StateNotifierNotifiesAndIsReplacedWhenItsDependencyChanges)
{
    ProviderContainer container;
    std::vector<int> heard;
    auto subscription = container.listen(
        tallyProvider, [&](const std::optional<int> &, int next) { heard.push_back(next); });
    TallyNotifier &first = container.read(tallyProvider.notifier());
    first.add(5);
    EXPECT_EQ(container.read(tallyProvider), 105);

    // The plain reference would dangle once the notifier is deleted. QPointer turns null at that
    // point, so the test can observe the deletion.
    QPointer<TallyNotifier> old(&first);
    container.read(aProvider.notifier()).setState(2);
    EXPECT_EQ(heard, (std::vector<int> {105, 200}));
    // The replaced notifier is unmounted at once but deleted later, so code still holding it
    // during the change does not touch freed memory.
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->mounted());
    // An unmounted notifier no longer reaches the container.
    old->add(1);
    EXPECT_EQ(container.read(tallyProvider), 200);
    QCoreApplication::processEvents();
    // processEvents does not deliver deferred deletions in every situation, notably outside a
    // running event loop, so they are sent explicitly. A null receiver means for all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(old);
    EXPECT_NE(&container.read(tallyProvider.notifier()), nullptr);
}

// ---- overrides ----

TEST_F(ProvidersTest, OverridesReplaceProvidersFamiliesAndSingleMembers)
{
    // The family and its s9 member are both overridden. The more specific override wins for s9,
    // while other ids such as s1 use the family one.
    ProviderContainer container({
        aProvider.overrideWithValue(4),
        classesProvider.overrideWith(
            [](Ref &, const QString &schoolId) { return QStringList {schoolId + "-X"}; }),
        classesProvider(QStringLiteral("s9")).overrideWith([](Ref &) { return QStringList {"only"}; }),
        tallyProvider.overrideWith([](Ref &) { return std::make_unique<TallyNotifier>(-1); }),
    });
    EXPECT_EQ(container.read(cProvider), QStringLiteral("c=40"));
    EXPECT_EQ(container.read(classesProvider(QStringLiteral("s1"))), QStringList {"s1-X"});
    EXPECT_EQ(container.read(classesProvider(QStringLiteral("s9"))), QStringList {"only"});
    EXPECT_EQ(container.read(tallyProvider), -1);
    // An overridden provider still reacts like the original.
    container.read(aProvider.notifier()).setState(6);
    EXPECT_EQ(container.read(cProvider), QStringLiteral("c=60"));

    // Overrides belong to the container they were given to, so the same constants still yield 1 *
    // 10 here.
    ProviderContainer plain;
    EXPECT_EQ(plain.read(cProvider), QStringLiteral("c=10"));
}

// ---- container lifetime ----

TEST_F(ProvidersTest, DestroyingTheContainerDisposesDependantsFirst)
{
    QStringList disposed;
    // The providers below are static and outlive this call, so their callbacks go through a static
    // pointer that is set on each run instead of capturing the local list.
    static QStringList *log = nullptr;
    log = &disposed;
    static const Provider<int> baseProvider {"baseProvider", [](Ref &ref) {
                                                 ref.onDispose([] { *log << "base"; });
                                                 return 1;
                                             }};
    static const Provider<int> topProvider {"topProvider", [](Ref &ref) {
                                                ref.onDispose([] { *log << "top"; });
                                                return ref.watch(baseProvider) + 1;
                                            }};
    // Declared outside the block so that it outlives the container.
    std::optional<ProviderSubscription> subscription;
    {
        ProviderContainer container;
        // Building topProvider also builds baseProvider through the watch, so both have a dispose
        // callback waiting.
        subscription = container.listen(topProvider, [](const std::optional<int> &, int) {});
    }
    // The dependant goes first, so its callback runs before the value it was built on is disposed.
    EXPECT_EQ(disposed, (QStringList {"top", "base"}));
    // Closing a subscription of a destroyed container is harmless.
    subscription->close();
    EXPECT_TRUE(subscription->isClosed());
}

} // namespace
