/*
 * Records assistant calls, sums them up and holds each school to its daily number of requests. Two
 * records are kept apart: usage events are a log that is added to, watched and summarised, while a
 * counter document for each school and day is what the limit is judged by. A quota check raises
 * that counter inside a transaction, so a passed check has already taken its request. The event
 * log can fail or lag without changing what the limit allows. The providers at the end join the
 * services to the cloud store and the signed-in user.
 */
#include "features/ai/services/ai_usage.h"

#include "features/ai/services/ai_settings.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/number_text.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace veltra::ai {

namespace {

const QString kUsageCheckFailed = QStringLiteral("Usage limit check failed");

// An unset, unreadable, negative or infinite price gives the fallback. "3.5" is taken as 3.5 and
// "0" as a price of nothing, while "-1" and "abc" are ignored. The finite test is needed because
// Qt also reads "inf" as a number.
double usagePriceSetting(const char *name, double fallback)
{
    bool ok = false;
    const double value = qEnvironmentVariable(name).trimmed().toDouble(&ok);
    return ok && value >= 0 && std::isfinite(value) ? value : fallback;
}

bool usageHasSchool(const std::optional<QString> &schoolId)
{
    return schoolId && !schoolId->isEmpty();
}

// The outcome of one reservation attempt; every run of the transaction overwrites it.
struct UsageReservation
{
    // The count as read, before this request is added. With a limit of 200 the refusal therefore
    // shows 200 / 200.
    qint64 used = 0;
    bool refused = false;
    // The caller's own reservations of the day, and whether its share of the limit is used up.
    qint64 own = 0;
    bool shareUsed = false;
};

// Takes one request on the day's counter, which is the day's count: it rises by exactly one, and the caller's
// own count with it (the rules let a member do no more, and hold a member to its share of the limit). The
// usage events are a log their writers keep, never counted here: a member may add events of its own, and the
// rules can bound neither their number nor their time. `capped`: the caller's share is checked first (a
// member's second attempt, after the rules refused the first).
QCoro::Task<platform::PlatformResult<void>> usageReserve(platform::Transaction &tx, QString path, QString schoolId,
                                                          QString day, QString uid, qint64 limit, bool capped,
                                                          std::shared_ptr<UsageReservation> outcome)
{
    // The read goes through the transaction so that the raise below rests on a value that is still
    // current at commit. Two desks that both read 7 cannot both store 8; one of them runs again
    // and reads 8.
    const auto counter = co_await tx.get(path);
    if (!counter) {
        co_return std::unexpected(counter.error());
    }
    // A missing counter reads as zero, so the first request of a day needs no preparation.
    const qint64 reserved = counter->exists ? json::getInt(counter->data, "reserved", 0) : 0;
    const Json byUser = counter->exists ? json::getObject(counter->data, "byUser") : Json::object();
    const std::string user = uid.toStdString();
    // The contains test must come before the access, because operator[] on a constant nlohmann
    // object is undefined for an absent key. A caller without an id, without an entry or with an
    // entry that is no integer counts as having reserved nothing.
    outcome->own = !user.empty() && byUser.contains(user) && byUser[user].is_number_integer()
        ? byUser[user].get<qint64>()
        : 0;
    outcome->used = reserved;
    // Reaching the limit is enough to refuse. With a limit of 200, a stored 199 passes and becomes
    // 200, and the next request is turned away.
    outcome->refused = outcome->used >= limit;
    // A member reserves no more than its share of the school's day (the rules hold it to that).
    outcome->shareUsed = capped && outcome->own >= platform::AccessRules::assistantMemberShare(limit);
    if (!outcome->refused && !outcome->shareUsed) {
        // Starts from the stored document so that its other fields are still part of what is set.
        // Only a new counter gets its school and day written here.
        Json next = counter->exists && counter->data.is_object()
            ? counter->data
            : Json {{"schoolId", schoolId.toStdString()}, {"day", day.toStdString()}};
        next["reserved"] = reserved + 1;
        // The copy keeps the other users' counts and raises the caller's alone. From 7 in total
        // with a at 3 and b at 4, a request by b stores 8 with a at 3 and b at 5. Without an id
        // only the total rises.
        if (!user.empty()) {
            Json users = byUser.is_object() ? byUser : Json::object();
            users[user] = outcome->own + 1;
            next["byUser"] = std::move(users);
        }
        tx.set(path, std::move(next));
    }
    // Success is returned for a refusal too, with nothing written. The reason travels in
    // `outcome`, which lets check tell a used-up limit from a store that failed.
    co_return platform::PlatformResult<void> {};
}

Json usageCountMap(const std::vector<std::pair<QString, qint64>> &counts)
{
    Json map = Json::object();
    for (const auto &[key, count] : counts) {
        map[key.toStdString()] = count;
    }
    return map;
}

// Keeps the keys in order of first appearance: chat, report, chat gives chat 2 and report 1. The
// search is linear, which suits the few distinct names of providers and features.
void usageTally(std::vector<std::pair<QString, qint64>> &counts, const QString &key)
{
    for (auto &entry : counts) {
        if (entry.first == key) {
            ++entry.second;
            return;
        }
    }
    counts.emplace_back(key, 1);
}

} // namespace

AiUsageEvent AiUsageEvent::fromJson(const QString &id, const Json &data)
{
    AiUsageEvent event;
    event.id = id;
    event.providerId = json::getString(data, "providerId", QStringLiteral("mock"));
    event.model = json::getString(data, "model");
    event.userId = json::getString(data, "userId");
    if (json::has(data, "schoolId") && data["schoolId"].is_string()) {
        event.schoolId = json::getString(data, "schoolId");
    }
    // The counts are read as doubles and then cut, so a value stored as 12.0 reads the same as a
    // plain 12.
    event.latencyMs = qint64(json::getDouble(data, "latencyMs", 0));
    event.promptTokens = int(json::getDouble(data, "promptTokens", 0));
    event.completionTokens = int(json::getDouble(data, "completionTokens", 0));
    // An event without this field counts as a success and so does not raise the error count of a
    // summary.
    event.success = json::getBool(data, "success", true);
    if (json::has(data, "error") && data["error"].is_string()) {
        event.error = json::getString(data, "error");
    }
    event.feature = json::getString(data, "feature", QStringLiteral("chat"));
    // An event with no readable time gets the moment of reading, so it looks new and its time
    // differs from one reading to the next.
    const auto created = json::has(data, "createdAt") ? platform::cloud::asTimestamp(data["createdAt"]) : std::nullopt;
    event.createdAt = created ? created->toDateTime() : Clock::instance().now();
    event.estimatedCostUsd = json::getDouble(data, "estimatedCostUsd", 0.0);
    event.simulated = json::getBool(data, "simulated", false);
    return event;
}

Json AiUsageEvent::toJson() const
{
    Json data = Json::object();
    data["providerId"] = providerId.toStdString();
    data["model"] = model.toStdString();
    data["userId"] = userId.toStdString();
    if (schoolId) {
        data["schoolId"] = schoolId->toStdString();
    }
    data["latencyMs"] = latencyMs;
    data["promptTokens"] = promptTokens;
    data["completionTokens"] = completionTokens;
    // Written for readers of the document only. fromJson ignores it and summaryOf adds the two
    // parts again, so they remain the source of the total.
    data["totalTokens"] = promptTokens + completionTokens;
    data["success"] = success;
    if (error) {
        data["error"] = error->toStdString();
    }
    data["feature"] = feature.toStdString();
    data["estimatedCostUsd"] = estimatedCostUsd;
    data["simulated"] = simulated;
    // This is the event's own time, not one set by the server. watch sorts by this field and
    // countTodayRequests filters on it, so a wrong value moves the event to another place or day.
    data["createdAt"] = platform::cloud::timestampValue(Timestamp::fromDateTime(createdAt));
    return data;
}

// Only the Anthropic and DeepSeek prices can be set from the environment; the OpenAI and Gemini
// prices stay as the table declares them.
AiPriceTable AiPriceTable::fromEnvironment()
{
    AiPriceTable table;
    table.anthropicIn = usagePriceSetting("VELTRA_AI_ANTHROPIC_USD_PER_MTOK_IN", table.anthropicIn);
    table.anthropicOut = usagePriceSetting("VELTRA_AI_ANTHROPIC_USD_PER_MTOK_OUT", table.anthropicOut);
    table.deepSeekIn = usagePriceSetting("VELTRA_AI_DEEPSEEK_USD_PER_MTOK_IN", table.deepSeekIn);
    table.deepSeekOut = usagePriceSetting("VELTRA_AI_DEEPSEEK_USD_PER_MTOK_OUT", table.deepSeekOut);
    return table;
}

double AiPriceTable::estimateCostUsd(const QString &provider, qint64 promptTokens, qint64 completionTokens) const
{
    // Both prices stay zero for a name that matches no branch, so calls to the mock provider cost
    // nothing.
    double in = 0;
    double out = 0;
    // Names arrive as plain text and are compared with their case, hence the two spellings here
    // and for DeepSeek.
    if (provider == QLatin1String("openAi") || provider == QLatin1String("openai")) {
        in = openAiIn;
        out = openAiOut;
    } else if (provider == QLatin1String("gemini")) {
        in = geminiIn;
        out = geminiOut;
    } else if (provider == QLatin1String("anthropic")) {
        in = anthropicIn;
        out = anthropicOut;
    } else if (provider == QLatin1String("deepSeek") || provider == QLatin1String("deepseek")) {
        in = deepSeekIn;
        out = deepSeekOut;
    }
    // Prices are in US dollars per million tokens. At 3 in and 15 out, 2000 prompt and 500
    // completion tokens give 0.006 + 0.0075 = 0.0135.
    return double(promptTokens) / 1000000.0 * in + double(completionTokens) / 1000000.0 * out;
}

AiUsageAnalyticsService::AiUsageAnalyticsService(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

QCoro::Task<Result<void>> AiUsageAnalyticsService::log(AiUsageEvent event)
{
    const auto documents = m_documents;
    // The store picks the document id, and event.id is not part of the written body. The day's
    // counter is not touched, so a failed log entry neither returns nor takes a request.
    const auto added = co_await documents->add(QString::fromLatin1(AiUsageEvent::kCollection), event.toJson());
    if (!added) {
        co_return std::unexpected(ServerFailure(added.error().toString()));
    }
    co_return Result<void> {};
}

providers::Stream<std::vector<AiUsageEvent>> AiUsageAnalyticsService::watch(std::optional<QString> schoolId)
{
    using EventStream = providers::Stream<std::vector<AiUsageEvent>>;
    platform::Query query(QString::fromLatin1(AiUsageEvent::kCollection));
    // Without a school there is no filter, and the query runs over the events of all schools. The
    // same holds in summarize.
    if (usageHasSchool(schoolId)) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), schoolId->toStdString());
    }
    // Newest first, and no more than 50. In Firestore, an equality filter combined with an order
    // on another field needs a composite index, so changing either field means changing the index
    // as well.
    query = query.orderBy(QStringLiteral("createdAt"), true).limit(50);
    const auto documents = m_documents;
    // Listening starts when someone subscribes, not when watch is called. The store and the query
    // are captured by value and `this` is not, so the stream can outlive the service.
    return EventStream([documents, query](EventStream::DataHandler onData, EventStream::ErrorHandler onError) {
        // The registration is shared with the cancel function returned below, which keeps it for
        // as long as the subscription may still need to remove the listener.
        auto registration = std::make_shared<platform::ListenerRegistration>(documents->listenQuery(
            query, [onData, onError](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                if (!snapshot) {
                    if (onError) {
                        onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    }
                    return;
                }
                // Every snapshot is turned into a whole new list, so the receiver replaces what it
                // has and does not append.
                std::vector<AiUsageEvent> events;
                for (const auto &doc : snapshot->docs) {
                    events.push_back(AiUsageEvent::fromJson(doc.id, doc.data));
                }
                onData(events);
            }));
        return providers::StreamSubscription([registration] { registration->remove(); });
    });
}

QCoro::Task<Json> AiUsageAnalyticsService::summarize(std::optional<QString> schoolId)
{
    const auto documents = m_documents;
    platform::Query query(QString::fromLatin1(AiUsageEvent::kCollection));
    if (usageHasSchool(schoolId)) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), schoolId->toStdString());
    }
    // At most 500 events are read, so the request count of a summary does not go above 500.
    const auto snapshot = co_await documents->runQuery(query.limit(500));
    std::vector<AiUsageEvent> events;
    // A failed query leaves the list empty. The caller then gets a summary of zeros, the same as
    // for a school without events, and no error.
    if (snapshot) {
        events.reserve(snapshot->docs.size());
        for (const auto &doc : snapshot->docs) {
            events.push_back(AiUsageEvent::fromJson(doc.id, doc.data));
        }
    }
    co_return summaryOf(events);
}

Json AiUsageAnalyticsService::summaryOf(const std::vector<AiUsageEvent> &events)
{
    qint64 requests = 0;
    qint64 tokens = 0;
    qint64 errors = 0;
    qint64 latency = 0;
    double cost = 0;
    qint64 simulated = 0;
    std::vector<std::pair<QString, qint64>> byProvider;
    std::vector<std::pair<QString, qint64>> byFeature;
    for (const AiUsageEvent &event : events) {
        ++requests;
        tokens += event.promptTokens + event.completionTokens;
        errors += event.success ? 0 : 1;
        latency += event.latencyMs;
        cost += event.estimatedCostUsd;
        simulated += event.simulated ? 1 : 0;
        usageTally(byProvider, event.providerId);
        usageTally(byFeature, event.feature);
    }
    Json summary = Json::object();
    summary["requests"] = requests;
    summary["tokens"] = tokens;
    summary["errors"] = errors;
    // The zero case must be caught, since no events would mean dividing by zero. Latencies of 100,
    // 200 and 250 give 550 / 3, rounded to 183.
    summary["avgLatencyMs"] = requests == 0 ? 0 : roundToInt(double(latency) / double(requests));
    // Rounded once, after adding up. A hundred calls at 0.00004 come to 0.004, whereas rounding
    // each call to four decimals first would give zero.
    summary["estimatedCostUsd"] = roundToDecimals(cost, 4);
    summary["simulatedCount"] = simulated;
    summary["byProvider"] = usageCountMap(byProvider);
    summary["byFeature"] = usageCountMap(byFeature);
    return summary;
}

AiQuotaService::AiQuotaService(std::shared_ptr<platform::DocumentStore> documents, AiPriceTable prices,
                               std::shared_ptr<platform::IdentityService> identity)
    : m_documents(std::move(documents))
    , m_prices(prices)
{
    // The identity service is asked at each check, so a change of user is noticed without building
    // a new quota service. The callback shares ownership of it. Without an identity service the
    // callback stays empty, and check goes on with no user id.
    if (identity) {
        m_callerUid = [identity] {
            const auto user = identity->currentUser();
            return user ? user->uid : QString();
        };
    }
}

AiQuotaService::AiQuotaService(std::shared_ptr<platform::DocumentStore> documents, AiPriceTable prices,
                               std::function<QString()> callerUid)
    : m_documents(std::move(documents))
    , m_prices(prices)
    , m_callerUid(std::move(callerUid))
{
}

// The day is part of the document name, so each day starts on a fresh counter and nothing has to
// be reset at midnight. check must take the path from here, or it would count on another document.
QString AiQuotaService::counterPath(const QString &schoolId, const QDate &day)
{
    return QString::fromLatin1(kCounterCollection) + QLatin1Char('/') + schoolId + QLatin1Char('_')
        + day.toString(QStringLiteral("yyyy-MM-dd"));
}

QCoro::Task<Result<qint64>> AiQuotaService::countTodayRequests(std::optional<QString> schoolId)
{
    if (!usageHasSchool(schoolId)) {
        co_return qint64(0);
    }
    const auto documents = m_documents;
    // The day begins at local midnight, matching the local date that check puts in the counter's
    // name. This count comes from the event log and may differ from the counter that the limit
    // goes by.
    const QDateTime midnight = localDateTime(Clock::instance().now().date(), 0);
    const platform::Query query = platform::Query(QString::fromLatin1(AiUsageEvent::kCollection))
                                      .whereEqualTo(QStringLiteral("schoolId"), schoolId->toStdString())
                                      .where(QStringLiteral("createdAt"), platform::FilterOp::GreaterOrEqual,
                                             platform::cloud::timestampValue(Timestamp::fromDateTime(midnight)));
    const auto counted = co_await documents->count(query);
    if (!counted) {
        co_return std::unexpected(ServerFailure(counted.error().toString()));
    }
    co_return *counted;
}

// Not a mere question: a passed check has taken one request from the school's day, so calling it
// twice for one request costs two. The first argument is ignored; the caller's own count is kept
// under the id that m_callerUid gives.
QCoro::Task<AiQuotaCheck> AiQuotaService::check(QString, std::optional<QString> schoolId, AiSettings settings,
                                                 bool bypass)
{
    // A bypassed request is not counted either, so it leaves the others' allowance as it was.
    if (bypass) {
        co_return AiQuotaCheck::ok();
    }
    const qint64 limit = settings.dailyRequestLimit;
    // A limit of zero or less means no limit. Here too nothing is counted, as is the case without
    // a school, which has no counter to raise.
    if (limit <= 0 || !usageHasSchool(schoolId)) {
        co_return AiQuotaCheck::ok();
    }
    const auto documents = m_documents;
    // The date is taken once, so the document name and its `day` field agree even if midnight
    // passes during the check.
    const QDate today = Clock::instance().now().date();
    const QString path = counterPath(*schoolId, today);
    const QString school = *schoolId;
    const QString day = today.toString(QStringLiteral("yyyy-MM-dd"));
    const QString uid = m_callerUid ? m_callerUid() : QString();
    // Shared because the transaction's handler writes it, possibly in several runs, and the lines
    // after the transaction read it.
    auto outcome = std::make_shared<UsageReservation>();
    // This lambda may capture by reference, since it is called only while this coroutine's frame
    // exists. The handler inside goes to the transaction and so holds copies, which it passes by
    // value to usageReserve; the running task then does not depend on the handler's lifetime.
    const auto reserve = [&](bool capped) {
        platform::TransactionHandler handler = [path, school, day, uid, limit, capped,
                                                outcome](platform::Transaction &tx) {
            return usageReserve(tx, path, school, day, uid, limit, capped, outcome);
        };
        return documents->runTransaction(std::move(handler));
    };
    // The first attempt leaves the share out, because the role of the caller is not known here.
    // Someone whom the rules do not hold to a share can thus go on up to the school's full limit.
    auto reserved = co_await reserve(false);
    if (!reserved && reserved.error().is("permission-denied")) {
        // A member past its share: the rules refused; read again to say so.
        reserved = co_await reserve(true);
    }
    // If the request could not be counted, it is denied, so an unreachable store does not lift the
    // limit. A second refusal by the rules ends here as well, for example when the caller's share
    // is not used up and something else was refused.
    if (!reserved) {
        co_return AiQuotaCheck::deny(kUsageCheckFailed);
    }
    // Only the second attempt can set `shareUsed`. When the school's limit is reached too, that
    // message goes first, since the caller's share no longer matters then.
    if (!outcome->refused && outcome->shareUsed) {
        co_return AiQuotaCheck::deny(QStringLiteral("Your share of the school's daily AI requests is used up (")
                                     + QString::number(outcome->own) + QStringLiteral(" / ")
                                     + QString::number(platform::AccessRules::assistantMemberShare(limit))
                                     + QStringLiteral("). Try again tomorrow or ask an administrator."));
    }
    if (outcome->refused) {
        co_return AiQuotaCheck::deny(QStringLiteral("Daily AI request limit reached (") + QString::number(outcome->used)
                                     + QStringLiteral(" / ") + QString::number(limit)
                                     + QStringLiteral("). Try again tomorrow or raise limits in AI Settings."));
    }
    co_return AiQuotaCheck::ok();
}

double AiQuotaService::estimateCostUsd(const QString &provider, qint64 promptTokens, qint64 completionTokens) const
{
    return m_prices.estimateCostUsd(provider, promptTokens, completionTokens);
}

const providers::Provider<std::shared_ptr<AiUsageAnalyticsService>> aiUsageAnalyticsServiceProvider {
    "aiUsageAnalyticsServiceProvider", [](providers::Ref &ref) {
        return std::make_shared<AiUsageAnalyticsService>(ref.watch(saas::firebaseFirestoreInstanceProvider));
    }};

const providers::Provider<std::shared_ptr<AiQuotaService>> aiQuotaServiceProvider {
    "aiQuotaServiceProvider", [](providers::Ref &ref) {
        // The signed-in user, whose own reservations the counter keeps (none without a session: a member's
        // reservation is then refused by the rules).
        QString uid;
        // A failure while reading the session leaves the id empty and does not stop the service
        // from being built.
        try {
            const auth::AuthState state = ref.watch(auth::authProvider);
            if (const auth::AppUser *user = state.userOrNull()) {
                uid = user->uid;
            }
        } catch (const std::exception &) {
            uid.clear();
        }
        // The id is fixed when the service is built, unlike in the constructor that takes an
        // identity service and asks it at each check. The provider therefore has to watch the
        // session above.
        return std::make_shared<AiQuotaService>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                AiPriceTable::fromEnvironment(), [uid] { return uid; });
    }};

const providers::FutureProvider<Json> aiUsageSummaryProvider = providers::FutureProvider<Json>::autoDispose(
    "aiUsageSummaryProvider", [](providers::Ref ref) -> QCoro::Task<Json> {
        const auth::AuthState state = ref.watch(auth::authProvider);
        const auth::AppUser *user = state.userOrNull();
        // Nobody signed in: nothing to count, and no reading of every school's events.
        if (!user) {
            // The summary of no events has the same keys with zero values, so a reader needs no
            // separate case for it.
            co_return AiUsageAnalyticsService::summaryOf({});
        }
        // `user` points into `state`, which stays in the coroutine's frame, so `state` must remain
        // a named local as long as the pointer is used.
        const std::optional<QString> schoolId = user->schoolId;
        const auto usage = ref.watch(aiUsageAnalyticsServiceProvider);
        co_return co_await usage->summarize(schoolId);
    });

} // namespace veltra::ai
