// The assistant's chat on the embedded back end: one chat turn's own cost (settings, limit check on a school
// with 10,000 usage events today, prompt, history, storing both messages and the usage event) with the
// language-model double answering at once, and a search over a user's 200 conversations of 100 messages.
#include <nlohmann/json.hpp>

#include "ai_double/ai_double.h"
#include "bench_main.h"
#include "features/ai/services/ai_http_providers.h"
#include "features/ai/services/ai_prompts.h"
#include "features/ai/services/ai_settings.h"
#include "features/ai/services/ai_settings_repository.h"
#include "features/ai/services/ai_usage.h"
#include "features/ai/services/campus_sage.h"
#include "core/session/app_user.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

using namespace veltra;
using namespace veltra::ai;

namespace {

// Holds what both benchmarks share: the database file, the store over it, the model double and the
// service built on them. Members are destroyed in reverse order of declaration, so the service
// goes before the double and the store, and the temporary folder with the database goes last. Keep
// that order when adding members.
struct SageBenchBackend
{
    QTemporaryDir folder;
    std::shared_ptr<platform::DocumentStore> raw;
    tools::AiDouble model;
    std::unique_ptr<CampusSageService> service;
    auth::AppUser user;

    // Prepares settings, usage events and conversations before it builds the service, and returns
    // false at the first step that fails. The school S1 and the user u1 used in the seeded
    // documents must match the user filled in at the end, or the service would be asked about
    // records that are not there.
    bool open()
    {
        auto backend = platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        if (!backend || !model.start()) {
            return false;
        }
        raw = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
        qputenv("VELTRA_SECRET_GEMINI_API_KEY", "bench-key");
        AiSettings settings;
        settings.providerId = AiProviderId::gemini;
        settings.streaming = false;
        // The limit lies far above the 10,000 seeded events plus the 60 turns of the benchmark, so
        // a count against it does not run out while the turns are measured.
        settings.dailyRequestLimit = 1000000;
        if (!QCoro::waitFor(raw->set(QStringLiteral("ai_settings/S1"), settings.toJson()))) {
            return false;
        }
        const Timestamp now = Timestamp::now();
        // 20 batches of 500 make the 10,000 usage events. They share one time stamp, taken once
        // before the loop.
        for (int batchNo = 0; batchNo < 20; ++batchNo) {
            platform::WriteBatch batch;
            for (int i = 0; i < 500; ++i) {
                batch.set(raw->newDocumentPath(QStringLiteral("ai_usage_events")),
                          Json {{"providerId", "gemini"}, {"userId", "u1"}, {"schoolId", "S1"}, {"success", true},
                                {"createdAt", platform::cloud::timestampValue(now)}});
            }
            if (!QCoro::waitFor(raw->commit(std::move(batch)))) {
                return false;
            }
        }
        // A conversation is one document with its 100 messages inside it. The ids run from c0 to
        // c199, the same range that turn() addresses with n % 200.
        for (int c = 0; c < 200; ++c) {
            Json messages = Json::array();
            for (int m = 0; m < 100; ++m) {
                // Even messages come from the user and odd ones from the assistant. Message 57 of
                // conversation 3 is therefore an assistant message reading "Conversation 3 message
                // 57 about fees and buses".
                messages.push_back(Json {{"id", QStringLiteral("m%1").arg(m).toStdString()},
                                         {"role", m % 2 ? "assistant" : "user"},
                                         {"content", QStringLiteral("Conversation %1 message %2 about fees and buses").arg(c).arg(m).toStdString()},
                                         {"timestamp", platform::cloud::timestampValue(now)}});
            }
            const Json doc {{"title", QStringLiteral("Chat %1").arg(c).toStdString()}, {"userId", "u1"},
                            {"schoolId", "S1"}, {"rolePersona", "teacher"}, {"messages", messages},
                            {"pinned", c % 10 == 0}, {"deleted", false},
                            {"updatedAt", platform::cloud::timestampValue(now)}};
            if (!QCoro::waitFor(raw->set(QStringLiteral("campus_sage_conversations/c%1").arg(c), doc))) {
                return false;
            }
        }
        AiEndpoints endpoints;
        // The double's address is read here because model.start() has succeeded by now. The Gemini
        // provider is pointed at it, which goes with the provider chosen in the settings document.
        endpoints.geminiBaseUrl = model.baseUrl();
        service = std::make_unique<CampusSageService>(
            raw, std::make_shared<AiSettingsRepository>(raw), std::make_shared<AiPromptRepository>(raw),
            std::make_shared<AiUsageAnalyticsService>(raw), std::make_shared<AiQuotaService>(raw),
            httpAiProviderFactories(endpoints), nullptr);
        user.uid = QStringLiteral("u1");
        user.role = auth::UserRole::teacher;
        user.schoolId = QStringLiteral("S1");
        return true;
    }

    // Sends one question and pumps the event loop until the turn reports its end; the result is
    // false if that last event carries an error. The listener writes to the two flags by
    // reference, so they are declared before the subscription and outlive it.
    bool turn(int n)
    {
        bool done = false;
        bool failed = false;
        auto subscription = service->sendMessageStreaming(QStringLiteral("c%1").arg(n % 200), user, QStringLiteral("How are fees?"))
                                .listen([&](const CampusSageTurnEvent &e) {
                                    // Events that come before the final one are ignored, so the
                                    // measured turn runs to its end and not just to its first sign
                                    // of life.
                                    if (e.done) {
                                        done = true;
                                        failed = e.error.has_value();
                                    }
                                });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return !failed;
    }

    // Subscribes to the filtered conversation list and returns the size of the first list
    // delivered. Dropping the subscription on return means that each call starts a new search
    // instead of reusing a running one.
    size_t search(const QString &text)
    {
        bool delivered = false;
        size_t found = 0;
        auto subscription = service->watchConversations(QStringLiteral("u1"), text)
                                .listen([&](const std::vector<CampusSageConversation> &list) {
                                    found = list.size();
                                    delivered = true;
                                });
        while (!delivered) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return found;
    }
};

SageBenchBackend &sageBackend()
{
    static SageBenchBackend backend;
    // The static initialiser runs open() once per process, on the first call. Both benchmarks call
    // this function before their timed loop, so the seeding stays out of the figures.
    static const bool opened = backend.open();
    if (!opened) {
        std::abort();
    }
    return backend;
}

void BM_ChatTurn(benchmark::State &state)
{
    SageBenchBackend &backend = sageBackend();
    int n = 0;
    for (auto _ : state) {
        // The counter starts at 0 again for each repetition, so the three repetitions of 20 turns
        // go to the same conversations, c0 to c19.
        if (!backend.turn(n++)) {
            state.SkipWithError("turn failed");
            return;
        }
    }
}
BENCHMARK(BM_ChatTurn)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_SearchConversations(benchmark::State &state)
{
    SageBenchBackend &backend = sageBackend();
    for (auto _ : state) {
        // The stored text has "message 57 about" in small letters, so the capitals make the search
        // depend on ignoring case. Each of the 200 conversations holds that phrase once, far
        // enough inside that earlier messages have to be passed over.
        benchmark::DoNotOptimize(backend.search(QStringLiteral("MESSAGE 57 ABOUT")));
    }
}
BENCHMARK(BM_SearchConversations)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

VELTRA_BENCHMARK_MAIN()
