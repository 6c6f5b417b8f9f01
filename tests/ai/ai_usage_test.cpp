/*
 * Checks the accounting around assistant calls: reserving a slot on the school's counter of the
 * day, pricing tokens, and logging and summing usage events. The counter and the event log are
 * kept apart on purpose in these tests: a quota check decides by the counter, and a summary adds
 * up the log. Test data is written through `raw`, past the rules, and the services mostly work on
 * `checked`. Dates are fixed on 15 March 2026, the day the counters are read for.
 */
#include "../saas/tenancy_backend_support.h"

#include "core/providers/providers.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "support/test_env.h"
#include "features/ai/services/ai_settings.h"
#include "features/ai/services/ai_usage.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/faulty_document_store.h"

using namespace veltra;
using namespace veltra::ai;

namespace {

// Adds helpers for bulk events, a settings object with a given limit, and local times on the fixed
// day.
class AiUsageTest : public test::TenancyBackendTest
{
protected:
    // `count` events of the school at that local time (written unchecked, in one batch per 500).
    void seedEvents(const QString &school, int count, const QDateTime &at)
    {
        platform::WriteBatch batch;
        for (int i = 0; i < count; ++i) {
            AiUsageEvent event;
            event.userId = QStringLiteral("u1");
            event.schoolId = school;
            event.createdAt = at;
            batch.set(raw->newDocumentPath(QStringLiteral("ai_usage_events")), event.toJson());
            // A full batch is committed at once and replaced by a new one, since the old one has
            // been moved from.
            if (batch.size() == platform::WriteBatch::kMaxOperations) {
                ASSERT_TRUE(wait(raw->commit(std::move(batch))).has_value());
                batch = {};
            }
        }
        // Commits the rest. With a count of 0, which several cases use, this is an empty batch and
        // must succeed too. An ASSERT here leaves only the helper, not the calling test.
        ASSERT_TRUE(wait(raw->commit(std::move(batch))).has_value());
    }

    static AiSettings limited(int limit)
    {
        AiSettings settings;
        settings.dailyRequestLimit = limit;
        return settings;
    }

    QDateTime todayAt(int hour, int minute = 0) const
    {
        // The time is passed as milliseconds after midnight: 9:00 is 9 * 3600000 = 32400000. The
        // date has to match the one the tests use in counterPath.
        return localDateTime(QDate(2026, 3, 15), qint64(hour) * 3600000 + qint64(minute) * 60000);
    }
};

} // namespace

// The day's count is the school's counter of the day: yesterday's counter, another school's and the usage
// events (which any member may add of its own) never count.
TEST_F(AiUsageTest, TheDailyLimitCountsTodaysRequestsOfTheSchool)
{
    // `today` and `yesterday` are the reserved values put on the two counters, `events` the number
    // of logged events. `reason` is null where the request is allowed.
    struct Case
    {
        const char *name;
        int today;
        int yesterday;
        int events;
        int limit;
        bool allowed;
        const char *reason;
    };
    // 199 of 200 leaves one slot and 200 of 200 none. A limit of 0 means no limit. A counter
    // already past its limit is refused and reported as it stands, 600 / 500. Yesterday's 300 and
    // the 300 events would each exceed 200 if they were counted.
    const Case cases[] = {
        {"one slot left", 199, 0, 0, 200, true, nullptr},
        {"limit reached", 200, 0, 0, 200, false,
         "Daily AI request limit reached (200 / 200). Try again tomorrow or raise limits in AI Settings."},
        {"no limit", 50, 0, 0, 0, true, nullptr},
        {"above 500", 600, 0, 0, 500, false,
         "Daily AI request limit reached (600 / 500). Try again tomorrow or raise limits in AI Settings."},
        {"yesterday does not count", 10, 300, 0, 200, true, nullptr},
        {"events do not count", 10, 0, 300, 200, true, nullptr},
        {"a first request of the day", 0, 0, 250, 200, true, nullptr},
    };
    AiQuotaService quota(checked);
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a school of its own, S1 to S7, so counters and events do not mix. The
        // checks after the loop rely on this numbering.
        const QString school = QStringLiteral("S%1").arg(++index);
        const auto counter = [&](const QDate &day, int reserved) {
            // For 0 no document is written, so the last case starts without a counter for the day
            // and the check has to create it.
            if (reserved > 0) {
                ASSERT_TRUE(wait(raw->set(AiQuotaService::counterPath(school, day),
                                          Json {{"schoolId", school.toStdString()},
                                                {"day", day.toString(QStringLiteral("yyyy-MM-dd")).toStdString()},
                                                {"reserved", reserved}}))
                                .has_value());
            }
        };
        counter(QDate(2026, 3, 15), c.today);
        counter(QDate(2026, 3, 14), c.yesterday);
        // Midnight is the first moment of the day; events placed there must still be found by
        // countTodayRequests after the loop.
        seedEvents(school, c.events, todayAt(0));
        // Another school's counter never counts.
        ASSERT_TRUE(wait(raw->set(AiQuotaService::counterPath(QStringLiteral("other") + school, QDate(2026, 3, 15)),
                                  Json {{"reserved", 1000}}))
                        .has_value());
        // The check is also the reservation: when it allows a request under a limit, it has
        // already raised the counter.
        const AiQuotaCheck check = wait(quota.check(QStringLiteral("ai_chat"), school, limited(c.limit), false));
        EXPECT_EQ(check.allowed, c.allowed);
        EXPECT_EQ(check.reason.value_or(QString()), c.reason ? QString::fromUtf8(c.reason) : QString());
        if (c.limit > 0 && c.allowed) {
            // The request holds its slot on the day's counter.
            EXPECT_EQ(data(AiQuotaService::counterPath(school, QDate(2026, 3, 15)))["reserved"], c.today + 1);
        }
    }
    // The log still counts the day's events; without a school nothing is counted; the bypass never asks.
    EXPECT_EQ(wait(quota.countTodayRequests(QStringLiteral("S7"))).value_or(-1), 250);
    EXPECT_EQ(wait(quota.countTodayRequests(std::nullopt)).value_or(-1), 0);
    // S2's counter stands at 200 and the limit is 1, so only the bypass flag, the last argument,
    // can let this through.
    EXPECT_TRUE(wait(quota.check(QStringLiteral("ai_chat"), QStringLiteral("S2"), limited(1), true)).allowed);
}

// A member reserves no more than its share of the school's day (a quarter of the limit), however it asks;
// another member still gets its own.
TEST_F(AiUsageTest, AMemberReservesNoMoreThanItsShareOfTheSchoolsDay)
{
    // The limit is stored as well as passed to the service, because the direct write to the
    // counter below does not carry it.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("ai_settings/S1"), Json {{"schoolId", "S1"}, {"dailyRequestLimit", 8}})));
    // Each member gets its own identity, a store checked for that identity and a service on both,
    // so a reservation is booked under the right uid.
    const auto member = [&](const QString &email) {
        auto on = makeIdentity();
        account(email, Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});
        signIn(on, email);
        return std::pair {on, std::make_shared<AiQuotaService>(checkedFor(on), AiPriceTable {}, on)};
    };
    const auto [firstIdentity, first] = member(QStringLiteral("first@s1.in"));
    const auto [secondIdentity, second] = member(QStringLiteral("second@s1.in"));
    // Usage events of its own, as many as the school's limit, without any assistant call: the rules let a
    // member log its own use, and the day's count does not move.
    AiUsageAnalyticsService log(checkedFor(firstIdentity));
    // Eight events equal the school's whole limit; if the log counted, the first check below would
    // be refused.
    for (int i = 0; i < 8; ++i) {
        AiUsageEvent event;
        event.userId = firstIdentity->currentUser()->uid;
        event.schoolId = QStringLiteral("S1");
        event.createdAt = todayAt(9);
        ASSERT_TRUE(wait(log.log(event)).has_value());
    }
    // A quarter of 8 is 2, so two requests pass and the third is refused, although the school has
    // used just 2 of its 8.
    EXPECT_TRUE(wait(first->check(QStringLiteral("ai_chat"), QStringLiteral("S1"), limited(8), false)).allowed);
    EXPECT_TRUE(wait(first->check(QStringLiteral("ai_chat"), QStringLiteral("S1"), limited(8), false)).allowed);
    const AiQuotaCheck third = wait(first->check(QStringLiteral("ai_chat"), QStringLiteral("S1"), limited(8), false));
    EXPECT_FALSE(third.allowed);
    EXPECT_EQ(third.reason.value_or(QString()),
              QStringLiteral("Your share of the school's daily AI requests is used up (2 / 2). Try again tomorrow or "
                             "ask an administrator."));
    // Straight at the counter, past the service: refused alike.
    const QString path = AiQuotaService::counterPath(QStringLiteral("S1"), QDate(2026, 3, 15));
    // Starts from the stored document and raises the total and the member's own count together,
    // from 2 to 3. The two stay consistent with each other, so the write has to be refused for
    // exceeding the share.
    Json raised = data(path);
    raised["reserved"] = raised["reserved"].get<int>() + 1;
    raised["byUser"][firstIdentity->currentUser()->uid.toStdString()] = 3;
    EXPECT_FALSE(wait(checkedFor(firstIdentity)->set(path, raised)).has_value());
    EXPECT_TRUE(wait(second->check(QStringLiteral("ai_chat"), QStringLiteral("S1"), limited(8), false)).allowed);
    // Two from the first member and one from the second; neither the refused check nor the refused
    // write has left a trace.
    EXPECT_EQ(data(path)["reserved"], 3);
    // The administrator, who reads every event of the school, is not held back by the member's events either.
    auto office = makeIdentity();
    account(QStringLiteral("office@s1.in"),
            Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});
    signIn(office, QStringLiteral("office@s1.in"));
    AiQuotaService admin(checkedFor(office), AiPriceTable {}, office);
    EXPECT_TRUE(wait(admin.check(QStringLiteral("ai_chat"), QStringLiteral("S1"), limited(8), false)).allowed);
    // The administrator's request is the fourth of 8, and within its own share of 2.
    EXPECT_EQ(data(path)["reserved"], 4);
}

TEST_F(AiUsageTest, TwoRequestsAtTheLastSlotGiveOneRefusal)
{
    // One slot is left out of 200.
    ASSERT_TRUE(wait(raw->set(AiQuotaService::counterPath(QStringLiteral("S1"), QDate(2026, 3, 15)),
                              Json {{"schoolId", "S1"}, {"day", "2026-03-15"}, {"reserved", 199}}))
                    .has_value());
    AiQuotaService quota(checked);
    // Both checks are called before either is waited for, so they compete for the same slot.
    auto first = quota.check(QStringLiteral("ai_chat"), QStringLiteral("S1"), limited(200), false);
    auto second = quota.check(QStringLiteral("ai_chat"), QStringLiteral("S1"), limited(200), false);
    const AiQuotaCheck a = wait(std::move(first));
    const AiQuotaCheck b = wait(std::move(second));
    // Which of the two wins is left open; what matters is that they do not both read 199 and both
    // pass.
    EXPECT_EQ(int(a.allowed) + int(b.allowed), 1);
    // Reservations count though no event is written.
    EXPECT_FALSE(wait(quota.check(QStringLiteral("ai_chat"), QStringLiteral("S1"), limited(200), false)).allowed);
}

TEST_F(AiUsageTest, AReservationThatFailsRefuses)
{
    auto faulty = std::make_shared<platform::FaultyDocumentStore>(checked);
    // The wrapper fails the service's access to the store, while the fixture's own helpers still
    // reach it.
    faulty->setUnreachable(true);
    AiQuotaService quota(faulty);
    const AiQuotaCheck check = wait(quota.check(QStringLiteral("ai_chat"), QStringLiteral("S1"), limited(200), false));
    // When the counter cannot be reached the request is refused, because letting it pass would
    // leave it uncounted.
    EXPECT_FALSE(check.allowed);
    EXPECT_EQ(check.reason.value_or(QString()), QStringLiteral("Usage limit check failed"));
    // Looked up past the faulty wrapper: the failed attempt has not created a counter.
    EXPECT_FALSE(exists(AiQuotaService::counterPath(QStringLiteral("S1"), QDate(2026, 3, 15))));
}

TEST_F(AiUsageTest, CostsFollowThePriceTable)
{
    const AiQuotaService quota(checked);
    // With a million tokens each way, the result is the input price plus the output price per
    // million.
    EXPECT_DOUBLE_EQ(quota.estimateCostUsd(QStringLiteral("gemini"), 1000000, 1000000), 0.375);
    EXPECT_DOUBLE_EQ(quota.estimateCostUsd(QStringLiteral("openai"), 2000, 500), 0.0006);
    // Both spellings of the provider's name must find the same price.
    EXPECT_DOUBLE_EQ(quota.estimateCostUsd(QStringLiteral("openAi"), 2000, 500), 0.0006);
    EXPECT_DOUBLE_EQ(quota.estimateCostUsd(QStringLiteral("anthropic"), 1000000, 1000000), 18.0);
    EXPECT_DOUBLE_EQ(quota.estimateCostUsd(QStringLiteral("deepSeek"), 1000000, 1000000), 0.42);
    EXPECT_DOUBLE_EQ(quota.estimateCostUsd(QStringLiteral("mock"), 1000000, 1000000), 0.0);
    // A provider without a price costs 0, like the mock, and is not an error.
    EXPECT_DOUBLE_EQ(quota.estimateCostUsd(QStringLiteral("future"), 1000000, 1000000), 0.0);
    // Anthropic's and DeepSeek's list prices are settings.
    qputenv("VELTRA_AI_ANTHROPIC_USD_PER_MTOK_IN", "1.0");
    qputenv("VELTRA_AI_DEEPSEEK_USD_PER_MTOK_OUT", "2.0");
    // The prices are read when the table is built, so the variables can be removed again before
    // the table is used. Removing them keeps them from reaching later tests in the same process.
    const AiPriceTable prices = AiPriceTable::fromEnvironment();
    qunsetenv("VELTRA_AI_ANTHROPIC_USD_PER_MTOK_IN");
    qunsetenv("VELTRA_AI_DEEPSEEK_USD_PER_MTOK_OUT");
    // The tokens of the other direction are 0, so only the price that was set shows in the result.
    EXPECT_DOUBLE_EQ(prices.estimateCostUsd(QStringLiteral("anthropic"), 1000000, 0), 1.0);
    EXPECT_DOUBLE_EQ(prices.estimateCostUsd(QStringLiteral("deepseek"), 0, 1000000), 2.0);
}

TEST_F(AiUsageTest, LogsAndSummarizesEvents)
{
    AiUsageAnalyticsService usage(checked);
    const Json none = wait(usage.summarize(QStringLiteral("S1")));
    // Without events the summary is a full set of zeros. Comparing the dumped text also fixes the
    // order of the keys and that the cost is written as 0.0.
    EXPECT_EQ(none.dump(), R"({"requests":0,"tokens":0,"errors":0,"avgLatencyMs":0,"estimatedCostUsd":0.0,)"
                           R"("simulatedCount":0,"byProvider":{},"byFeature":{}})");

    // One object is changed and logged three times: a Gemini success and a simulated failure for
    // S1, then the same failure for S2.
    AiUsageEvent event;
    event.providerId = QStringLiteral("gemini");
    event.userId = QStringLiteral("u1");
    event.schoolId = QStringLiteral("S1");
    event.latencyMs = 101;
    event.promptTokens = 10;
    event.completionTokens = 5;
    event.feature = QStringLiteral("campus_sage");
    event.estimatedCostUsd = 0.00012345;
    event.createdAt = todayAt(9);
    ASSERT_TRUE(wait(usage.log(event)).has_value());
    event.providerId = QStringLiteral("mock");
    event.success = false;
    event.error = QStringLiteral("Gemini HTTP 429: slow down");
    event.latencyMs = 100;
    event.simulated = true;
    ASSERT_TRUE(wait(usage.log(event)).has_value());
    event.schoolId = QStringLiteral("S2");
    ASSERT_TRUE(wait(usage.log(event)).has_value());

    const Json summary = wait(usage.summarize(QStringLiteral("S1")));
    EXPECT_EQ(summary["requests"], 2);
    // Each event has 10 + 5 tokens, and S1 has two of them.
    EXPECT_EQ(summary["tokens"], 30);
    EXPECT_EQ(summary["errors"], 1);
    // The mean of 101 and 100 is 100.5, which is rounded up.
    EXPECT_EQ(summary["avgLatencyMs"], 101);
    // Twice 0.00012345 is 0.0002469, and the summary keeps four decimals.
    EXPECT_DOUBLE_EQ(summary["estimatedCostUsd"].get<double>(), 0.0002);
    EXPECT_EQ(summary["simulatedCount"], 1);
    EXPECT_EQ(summary["byFeature"], Json::parse(R"({"campus_sage":2})"));
    // Without a school the filter falls away, and the event of S2 is counted too.
    EXPECT_EQ(wait(usage.summarize(std::nullopt))["requests"], 3);

    // The stored document; a missing "feature" reads as "chat".
    const auto stored = wait(raw->runQuery(platform::Query(QStringLiteral("ai_usage_events"))
                                               .whereEqualTo(QStringLiteral("success"), false)
                                               .whereEqualTo(QStringLiteral("schoolId"), "S1")));
    // The two conditions leave one event, the failed one of S1; docs[0] is read next, so the size
    // is asserted.
    ASSERT_TRUE(stored && stored->size() == 1);
    const Json doc = stored->docs[0].data;
    // The test never sets a total; the sum of 10 and 5 is written with the event.
    EXPECT_EQ(doc["totalTokens"], 15);
    EXPECT_EQ(doc["error"], "Gemini HTTP 429: slow down");
    Json withoutFeature = doc;
    withoutFeature.erase("feature");
    const AiUsageEvent read = AiUsageEvent::fromJson(QStringLiteral("e1"), withoutFeature);
    EXPECT_EQ(read.feature, QStringLiteral("chat"));
    // The time must come back from its stored form as the same local moment.
    EXPECT_EQ(read.createdAt, todayAt(9));
    EXPECT_EQ(read.error.value_or(QString()), QStringLiteral("Gemini HTTP 429: slow down"));
    // An empty document is still readable; its provider falls back to "mock".
    EXPECT_EQ(AiUsageEvent::fromJson(QStringLiteral("e2"), Json::object()).providerId, QStringLiteral("mock"));
}

// The summary of the signed-in user's school; while nobody is signed in, the summary of nothing (even for a
// store that could read every school's events).
TEST_F(AiUsageTest, TheSummaryProviderCountsTheSignedInUsersSchool)
{
    seedEvents(QStringLiteral("S1"), 3, todayAt(9));
    seedEvents(QStringLiteral("S2"), 2, todayAt(9));
    // The notifier has no collaborators, so the session is what the test sets with setState.
    providers::ProviderContainer container(std::vector<providers::Override> {
        saas::firebaseFirestoreInstanceProvider.overrideWithValue(checked),
        auth::authProvider.overrideWith([](providers::Ref &) {
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        })});
    auto keepAlive = container.listen(aiUsageSummaryProvider, [](const auto &, const auto &) {});
    // -1 means that no settled value is there yet, which keeps it apart from a real count of 0. A
    // value still loading is left out because it may belong to the earlier session.
    const auto requests = [&container]() -> qint64 {
        const auto value = container.read(aiUsageSummaryProvider);
        return value.hasValue() && !value.isLoading() ? (*value.valueOrPrevious())["requests"].get<qint64>() : -1;
    };
    ASSERT_TRUE(test::waitUntil([&] { return requests() != -1; }));
    // Five events are stored at this point, and none may show while nobody is signed in.
    EXPECT_EQ(requests(), 0);
    EXPECT_EQ(container.read(aiUsageSummaryProvider).valueOrPrevious()->dump(),
              R"({"requests":0,"tokens":0,"errors":0,"avgLatencyMs":0,"estimatedCostUsd":0.0,)"
              R"("simulatedCount":0,"byProvider":{},"byFeature":{}})");

    auth::AppUser user;
    user.uid = QStringLiteral("u1");
    user.role = auth::UserRole::schoolAdmin;
    user.schoolId = QStringLiteral("S1");
    container.read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    // The three events of S1 are counted and the two of S2 are not. The test waits because the
    // summary is computed again after the state change.
    ASSERT_TRUE(test::waitUntil([&] { return requests() == 3; })) << requests();
}
