#include "core/providers/providers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QObject>

#include <map>

using namespace veltra::providers;
using veltra::ServerFailure;

namespace {

// A unity batch can bring veltra::detail into view beside the providers' own, so this one goes by a name of its own.
namespace async_test_detail = veltra::providers::detail;

// A result that the test hands out when it chooses; the tasks waiting for it go on from the event loop.
class Gate
{
public:
    async_test_detail::FutureAwaitable<QString> wait()
    {
        return async_test_detail::FutureAwaitable<QString>(m_completion);
    }
    void open(const QString &value)
    {
        m_completion->resolve(value, nullptr);
        QCoreApplication::processEvents();
    }
    void fail(std::exception_ptr error)
    {
        m_completion->resolve(std::nullopt, std::move(error));
        QCoreApplication::processEvents();
    }

private:
    std::shared_ptr<async_test_detail::Completion<QString>> m_completion
        = std::make_shared<async_test_detail::Completion<QString>>();
};

// One gate per school id; a new load of the same school gets a new gate.
std::map<QString, std::vector<std::unique_ptr<Gate>>> gates;
Gate &lastGate(const QString &schoolId)
{
    return *gates[schoolId].back();
}

const StateProvider<QString> schoolProvider {"schoolProvider", [](Ref &) { return QStringLiteral("s1"); }};

const FutureProvider<QString> schoolNameProvider {"schoolNameProvider", [](Ref ref) -> QCoro::Task<QString> {
                                                      const QString schoolId = ref.watch(schoolProvider);
                                                      auto &list = gates[schoolId];
                                                      list.push_back(std::make_unique<Gate>());
                                                      const QString name = co_await list.back()->wait();
                                                      co_return schoolId + QStringLiteral(":") + name;
                                                  }};

class ProvidersAsyncTest : public ::testing::Test
{
protected:
    void SetUp() override { gates.clear(); }
    void TearDown() override { QCoreApplication::processEvents(); }
};

TEST_F(ProvidersAsyncTest, FutureGoesFromLoadingToDataAndListenersHearBoth)
{
    ProviderContainer container;
    std::vector<AsyncValue<QString>> heard;
    auto subscription = container.listen(schoolNameProvider,
                                         [&](const std::optional<AsyncValue<QString>> &,
                                             const AsyncValue<QString> &next) { heard.push_back(next); },
                                         {.fireImmediately = true});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].isLoading());
    EXPECT_FALSE(heard[0].hasValue());

    lastGate("s1").open(QStringLiteral("Green Valley"));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[1].isData());
    EXPECT_EQ(heard[1].valueOrPrevious(), QStringLiteral("s1:Green Valley"));
    EXPECT_EQ(container.read(schoolNameProvider), heard[1]);
}

TEST_F(ProvidersAsyncTest, ReloadKeepsThePreviousValueWhileLoadingAndAfterAnError)
{
    struct Case
    {
        const char *name;
        bool byInvalidate;
    };
    for (const Case c : {Case {"invalidated", true}, Case {"dependency changed", false}}) {
        SCOPED_TRACE(c.name);
        gates.clear();
        ProviderContainer container;
        auto subscription = container.listen(schoolNameProvider, [](const auto &, const auto &) {});
        lastGate("s1").open(QStringLiteral("One"));

        QString reloadedSchool = QStringLiteral("s1");
        if (c.byInvalidate) {
            container.invalidate(schoolNameProvider);
        } else {
            reloadedSchool = QStringLiteral("s2");
            container.read(schoolProvider.notifier()).setState(reloadedSchool);
        }
        AsyncValue<QString> state = container.read(schoolNameProvider);
        EXPECT_TRUE(state.isLoading());
        EXPECT_EQ(state.valueOrPrevious(), QStringLiteral("s1:One"));
        EXPECT_EQ(state.isRefreshing(), c.byInvalidate);
        EXPECT_EQ(state.isReloading(), !c.byInvalidate);
        // A refresh keeps showing the data; a reload for another school shows loading.
        EXPECT_EQ(state.when([](const QString &) { return QStringLiteral("data"); },
                             [](const AsyncError &) { return QStringLiteral("error"); },
                             [] { return QStringLiteral("loading"); }),
                  c.byInvalidate ? QStringLiteral("data") : QStringLiteral("loading"));

        lastGate(reloadedSchool)
            .fail(std::make_exception_ptr(FailureError(ServerFailure("Failed to load school"))));
        state = container.read(schoolNameProvider);
        ASSERT_TRUE(state.hasError());
        EXPECT_FALSE(state.isLoading());
        EXPECT_EQ(state.error()->message(), QStringLiteral("ServerFailure: Failed to load school"));
        ASSERT_TRUE(state.error()->failure().has_value());
        EXPECT_TRUE(state.error()->failure()->is<ServerFailure>());
        EXPECT_EQ(state.valueOrPrevious(), QStringLiteral("s1:One"));
    }
}

TEST_F(ProvidersAsyncTest, LateResultOfADiscardedLoadNeverOverwritesTheNewerState)
{
    struct Case
    {
        const char *name;
        bool staleFirst;
    };
    for (const Case c : {Case {"stale result first", true}, Case {"stale result last", false}}) {
        SCOPED_TRACE(c.name);
        gates.clear();
        ProviderContainer container;
        std::vector<QString> heardData;
        auto subscription
            = container.listen(schoolNameProvider, [&](const auto &, const AsyncValue<QString> &next) {
                  if (next.isData()) {
                      heardData.push_back(*next.valueOrPrevious());
                  }
              });
        container.read(schoolProvider.notifier()).setState(QStringLiteral("s2"));
        Gate &stale = lastGate("s1");
        Gate &current = lastGate("s2");
        if (c.staleFirst) {
            stale.open(QStringLiteral("Old"));
            EXPECT_TRUE(container.read(schoolNameProvider).isLoading());
            current.open(QStringLiteral("New"));
        } else {
            current.open(QStringLiteral("New"));
            stale.open(QStringLiteral("Old"));
        }
        EXPECT_EQ(container.read(schoolNameProvider), AsyncValue<QString>::data(QStringLiteral("s2:New")));
        EXPECT_EQ(heardData, std::vector<QString> {QStringLiteral("s2:New")});
    }
}

const FutureProvider<int> immediateProvider {"immediateProvider",
                                             [](Ref) -> QCoro::Task<int> { co_return 7; }};
const FutureProvider<int> failingAsyncProvider {"failingProvider", [](Ref) -> QCoro::Task<int> {
                                               co_return veltra::providers::valueOrThrow(veltra::Result<int>(
                                                   veltra::fail(ServerFailure("Failed to count students"))));
                                           }};

TEST_F(ProvidersAsyncTest, TaskThatEndsAtOnceGivesDataWithoutLoading)
{
    ProviderContainer container;
    EXPECT_EQ(container.read(immediateProvider), AsyncValue<int>::data(7));
    AsyncValue<int> failed = container.read(failingAsyncProvider);
    ASSERT_EQ(failed.kind(), AsyncValue<int>::Kind::Error);
    EXPECT_EQ(failed.error()->message(), QStringLiteral("ServerFailure: Failed to count students"));
}

// A provider that waits for another one's value.
const FutureProvider<QString> greetingProvider {"greetingProvider", [](Ref ref) -> QCoro::Task<QString> {
                                                    const QString name
                                                        = co_await ref.watch(schoolNameProvider.future());
                                                    co_return QStringLiteral("Welcome to ") + name;
                                                }};

TEST_F(ProvidersAsyncTest, FutureOfAProviderWaitsForItsValue)
{
    ProviderContainer container;
    auto subscription = container.listen(greetingProvider, [](const auto &, const auto &) {});
    EXPECT_TRUE(container.read(greetingProvider).isLoading());
    lastGate("s1").open(QStringLiteral("Hill School"));
    QCoreApplication::processEvents();
    EXPECT_EQ(container.read(greetingProvider),
              AsyncValue<QString>::data(QStringLiteral("Welcome to s1:Hill School")));
    // Once loaded, the future ends at once.
    EXPECT_EQ(QCoro::waitFor(container.read(schoolNameProvider.future())), QStringLiteral("s1:Hill School"));
}

const auto transientNameProvider
    = FutureProvider<QString>::autoDispose("transientNameProvider", [](Ref ref) -> QCoro::Task<QString> {
          auto &list = gates[QStringLiteral("transient")];
          list.push_back(std::make_unique<Gate>());
          Gate *gate = list.back().get();
          const QString value = co_await gate->wait();
          co_return value + (ref.mounted() ? QStringLiteral(" (mounted)") : QStringLiteral(" (gone)"));
      });

TEST_F(ProvidersAsyncTest, DisposingWhileLoadingDropsTheResultAndEndsWaitingFutures)
{
    ProviderContainer container;
    std::optional<QString> outcome;
    auto waiter = [](ProviderContainer *container, std::optional<QString> *outcome) -> QCoro::Task<void> {
        try {
            *outcome = co_await container->read(transientNameProvider.future());
        } catch (const ProviderDisposedError &) {
            *outcome = QStringLiteral("disposed");
        }
    };
    {
        auto subscription = container.listen(transientNameProvider, [](const auto &, const auto &) {});
        auto running = waiter(&container, &outcome);
    }
    EXPECT_FALSE(container.exists(transientNameProvider));
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome, QStringLiteral("disposed"));
    // The late result reaches nobody and harms nothing.
    lastGate("transient").open(QStringLiteral("late"));
    EXPECT_FALSE(container.exists(transientNameProvider));
}

// ---- streams ----

std::map<QString, StreamController<int>> feeds;
const StreamProvider<int> unreadCountProvider {
    "unreadCountProvider", [](Ref &ref) { return feeds[ref.watch(schoolProvider)].stream(); }};

TEST_F(ProvidersAsyncTest, StreamStatesKeepThePreviousValue)
{
    feeds.clear();
    ProviderContainer container;
    std::vector<AsyncValue<int>> heard;
    auto subscription = container.listen(
        unreadCountProvider, [&](const auto &, const AsyncValue<int> &next) { heard.push_back(next); });
    EXPECT_TRUE(container.read(unreadCountProvider).isLoading());
    EXPECT_EQ(feeds["s1"].listenerCount(), 1);

    feeds["s1"].add(3);
    feeds["s1"].add(4);
    feeds["s1"].addError(AsyncError(ServerFailure("Failed to watch notifications")));
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0], AsyncValue<int>::data(3));
    EXPECT_EQ(heard[1], AsyncValue<int>::data(4));
    EXPECT_TRUE(heard[2].hasError());
    EXPECT_EQ(heard[2].valueOrPrevious(), 4);

    // Another school: the old subscription ends, the new stream loads with the old value kept.
    container.read(schoolProvider.notifier()).setState(QStringLiteral("s2"));
    EXPECT_EQ(feeds["s1"].listenerCount(), 0);
    EXPECT_EQ(feeds["s2"].listenerCount(), 1);
    AsyncValue<int> state = container.read(unreadCountProvider);
    EXPECT_TRUE(state.isReloading());
    EXPECT_EQ(state.valueOrPrevious(), 4);
    // What the old stream still sends is ignored.
    feeds["s1"].add(99);
    feeds["s2"].add(0);
    EXPECT_EQ(container.read(unreadCountProvider), AsyncValue<int>::data(0));
}

const auto titleProvider = StreamProvider<QString>::autoDisposeFamily<QObject *>(
    "titleProvider", [](Ref &, QObject *const &object) {
        return Stream<QString>::fromSignal(object, &QObject::objectNameChanged);
    });

TEST_F(ProvidersAsyncTest, SignalStreamFeedsTheProviderUntilTheLastListenerLeaves)
{
    ProviderContainer container;
    QObject source;
    QStringList heard;
    {
        auto subscription
            = container.listen(titleProvider(&source), [&](const auto &, const AsyncValue<QString> &next) {
                  heard << next.valueOr(QStringLiteral("-"));
              });
        source.setObjectName(QStringLiteral("first"));
        source.setObjectName(QStringLiteral("second"));
    }
    EXPECT_FALSE(container.exists(titleProvider(&source)));
    source.setObjectName(QStringLiteral("unheard"));
    EXPECT_EQ(heard, (QStringList {"first", "second"}));

    // A single value arrives at once.
    static const StreamProvider<int> oneProvider {"oneProvider", [](Ref &) { return Stream<int>::value(5); }};
    EXPECT_EQ(container.read(oneProvider), AsyncValue<int>::data(5));
}

// What the scripted stream sends at once when listened to: numbers are values, "x" an error.
const StateProvider<QStringList> scriptProvider {"scriptProvider",
                                                 [](Ref &) { return QStringList {QStringLiteral("5")}; }};
const StreamProvider<int> scriptedProvider {"scriptedProvider", [](Ref &ref) {
                                                const QStringList script = ref.watch(scriptProvider);
                                                return Stream<int>([script](Stream<int>::DataHandler onData,
                                                                            Stream<int>::ErrorHandler onError) {
                                                    for (const QString &step : script) {
                                                        if (step == QStringLiteral("x")) {
                                                            onError(AsyncError(ServerFailure("Failed to load")));
                                                        } else {
                                                            onData(step.toInt());
                                                        }
                                                    }
                                                    return StreamSubscription();
                                                });
                                            }};

TEST_F(ProvidersAsyncTest, ResultsSentDuringABuildEndItOnceWithTheLastOne)
{
    using Kind = AsyncValue<int>::Kind;
    struct Case
    {
        QStringList script;
        Kind kind;
        int value;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("1"), QStringLiteral("x")}, Kind::Error, 5}, // the error keeps the value from before
        {{QStringLiteral("x"), QStringLiteral("2")}, Kind::Data, 2},
        {{}, Kind::Loading, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script.join(QLatin1Char(',')).toStdString());
        ProviderContainer container;
        std::vector<AsyncValue<int>> heard;
        auto subscription = container.listen(
            scriptedProvider, [&](const auto &, const AsyncValue<int> &next) { heard.push_back(next); },
            {.fireImmediately = true});
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0], AsyncValue<int>::data(5));

        container.read(scriptProvider.notifier()).setState(c.script);
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(heard[1].kind(), c.kind);
        EXPECT_EQ(heard[1].valueOrPrevious(), c.value);
        EXPECT_EQ(container.read(scriptedProvider), heard[1]);
    }
}

} // namespace

namespace {

TEST(AsyncValueTest, StatesKeepWhatThePreviousStateKnew)
{
    const auto data = AsyncValue<int>::data(3);
    const auto failed = AsyncValue<int>::error(AsyncError(ServerFailure("Failed to load")));
    struct Case
    {
        const char *name;
        AsyncValue<int> state;
        std::optional<int> value;
        bool hasError;
        const char *shown;
    };
    const Case cases[] = {
        {"first loading", AsyncValue<int>::loading(), std::nullopt, false, "loading"},
        {"data", data, 3, false, "data 3"},
        {"refresh after data", AsyncValue<int>::loading().copyWithPrevious(data, true), 3, false, "data 3"},
        {"reload after data", AsyncValue<int>::loading().copyWithPrevious(data, false), 3, false, "loading"},
        {"error after data", failed.copyWithPrevious(data), 3, true, "error ServerFailure: Failed to load"},
        {"refresh after error", AsyncValue<int>::loading().copyWithPrevious(failed, true), std::nullopt, true,
         "error ServerFailure: Failed to load"},
        {"data after error", data.copyWithPrevious(failed), 3, false, "data 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.state.valueOrPrevious(), c.value);
        EXPECT_EQ(c.state.hasError(), c.hasError);
        const QString shown
            = c.state.when([](int v) { return QStringLiteral("data %1").arg(v); },
                           [](const AsyncError &e) { return QStringLiteral("error ") + e.message(); },
                           [] { return QStringLiteral("loading"); });
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
    }
}

} // namespace

namespace {

// ---- asynchronous notifiers ----

class RollNotifier : public AsyncNotifier<QStringList>
{
public:
    QCoro::Task<QStringList> build(Ref ref) override
    {
        const QString schoolId = ref.watch(schoolProvider);
        co_return QStringList {schoolId + QStringLiteral("-roll")};
    }

    // Adds a name once the gate of "roll" opens (or fails).
    QCoro::Task<void> add(QString name) { co_await guard(appended(state().valueOr({}), std::move(name))); }

private:
    static QCoro::Task<QStringList> appended(QStringList current, QString name)
    {
        auto &list = gates[QStringLiteral("roll")];
        list.push_back(std::make_unique<Gate>());
        Gate *gate = list.back().get();
        const QString suffix = co_await gate->wait();
        current << name + suffix;
        co_return current;
    }
};

const AsyncNotifierProvider<RollNotifier, QStringList> rollProvider {
    "rollProvider", [](Ref &) { return std::make_unique<RollNotifier>(); }};

TEST_F(ProvidersAsyncTest, AsyncNotifierGuardsItsOperations)
{
    ProviderContainer container;
    std::vector<AsyncValue<QStringList>> heard;
    auto subscription = container.listen(
        rollProvider, [&](const auto &, const AsyncValue<QStringList> &next) { heard.push_back(next); });
    EXPECT_EQ(container.read(rollProvider), AsyncValue<QStringList>::data({"s1-roll"}));

    auto adding = container.read(rollProvider.notifier()).add(QStringLiteral("Asha"));
    AsyncValue<QStringList> state = container.read(rollProvider);
    EXPECT_TRUE(state.isLoading());
    EXPECT_EQ(state.valueOrPrevious(), QStringList {"s1-roll"});
    lastGate("roll").open(QStringLiteral("!"));
    EXPECT_EQ(container.read(rollProvider), AsyncValue<QStringList>::data({"s1-roll", "Asha!"}));

    auto failing = container.read(rollProvider.notifier()).add(QStringLiteral("Ravi"));
    lastGate("roll").fail(std::make_exception_ptr(FailureError(ServerFailure("Failed to add"))));
    state = container.read(rollProvider);
    ASSERT_TRUE(state.hasError());
    EXPECT_EQ(state.valueOrPrevious(), (QStringList {"s1-roll", "Asha!"}));
    ASSERT_EQ(heard.size(), 4u);

    // A rebuild replaces the notifier; what the old one was still doing is dropped.
    QPointer<RollNotifier> old(&container.read(rollProvider.notifier()));
    auto late = old->add(QStringLiteral("Late"));
    container.read(schoolProvider.notifier()).setState(QStringLiteral("s2"));
    EXPECT_FALSE(old->mounted());
    EXPECT_EQ(container.read(rollProvider), AsyncValue<QStringList>::data({"s2-roll"}));
    lastGate("roll").open(QStringLiteral("?"));
    EXPECT_EQ(container.read(rollProvider), AsyncValue<QStringList>::data({"s2-roll"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(old);
    EXPECT_EQ(QCoro::waitFor(container.read(rollProvider.future())), QStringList {"s2-roll"});
}

} // namespace
