/*
 * Answers model requests without contacting any service, and keeps the table and registry through
 * which providers are found. The table ties each id to its text name, display name and default
 * model, and the static makers of SimulatedAiProvider fill their objects from it. The registry is
 * a plain list searched by id, so registration order is also the order callers get back. A
 * simulated answer is composed by contextReply, then either returned whole or cut into pieces that
 * a chain of timers delivers on the Qt event loop.
 */
#include "features/ai/services/ai_provider.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace veltra::ai {

namespace {

struct AiProviderRow
{
    AiProviderId id;
    const char *name;
    const char *displayName;
    const char *defaultModel;
};

// Each AiProviderId value needs a row here, because aiProviderRow dereferences its search result
// without a fallback. A new value must also go into AiProviderIds::all, which keeps its own list.
const AiProviderRow kAiProviderRows[] = {
    {AiProviderId::gemini, "gemini", "Google Gemini", "gemini-1.5-flash"},
    {AiProviderId::openAi, "openAi", "OpenAI", "gpt-4o-mini"},
    {AiProviderId::anthropic, "anthropic", "Anthropic (Placeholder)", "claude-3-5-sonnet"},
    {AiProviderId::deepSeek, "deepSeek", "DeepSeek (Placeholder)", "deepseek-chat"},
    {AiProviderId::future, "future", "Future Provider", "future-model"},
    {AiProviderId::mock, "mock", "Mock Campus Sage", "mock-campus-sage"},
};

const AiProviderRow &aiProviderRow(AiProviderId id)
{
    return *std::find_if(std::begin(kAiProviderRows), std::end(kAiProviderRows),
                         [id](const AiProviderRow &row) { return row.id == id; });
}

// The pieces of the simulated stream: alternating runs of non-whitespace and whitespace.
QStringList aiStreamPieces(const QString &text)
{
    QStringList pieces;
    QString current;
    bool currentIsSpace = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        // A piece closes where whitespace starts or stops, so joining the pieces gives back the
        // exact text: "Hi all" becomes "Hi", " ", "all". The test for an empty run keeps the first
        // character from closing a piece that has not begun.
        if (!current.isEmpty() && space != currentIsSpace) {
            pieces << current;
            current.clear();
        }
        currentIsSpace = space;
        current.append(c);
    }
    // The loop closes a run only when the next one starts, so the last run is added here. Empty
    // text gives no pieces.
    if (!current.isEmpty()) {
        pieces << current;
    }
    return pieces;
}

} // namespace

QString AiProviderIds::name(AiProviderId id)
{
    return QString::fromLatin1(aiProviderRow(id).name);
}

// The comparison is case-sensitive: "openAi" is found, "openai" gives nullopt.
std::optional<AiProviderId> AiProviderIds::fromName(const QString &text)
{
    for (const AiProviderRow &row : kAiProviderRows) {
        if (text == QLatin1String(row.name)) {
            return row.id;
        }
    }
    return std::nullopt;
}

const std::vector<AiProviderId> &AiProviderIds::all()
{
    static const std::vector<AiProviderId> ids {AiProviderId::gemini, AiProviderId::openAi, AiProviderId::anthropic,
                                                AiProviderId::deepSeek, AiProviderId::future, AiProviderId::mock};
    return ids;
}

void AiProviderRegistry::add(std::shared_ptr<AiLlmProvider> provider)
{
    // The id is read before the pointer is moved into the list. The provider must not be null,
    // since it is dereferenced here.
    const AiProviderId id = provider->id();
    for (auto &entry : m_providers) {
        if (entry.first == id) {
            // Overwriting the slot keeps the earlier provider's place in the order; a new id goes
            // to the end.
            entry.second = std::move(provider);
            return;
        }
    }
    m_providers.emplace_back(id, std::move(provider));
}

std::shared_ptr<AiLlmProvider> AiProviderRegistry::find(AiProviderId id) const
{
    for (const auto &entry : m_providers) {
        if (entry.first == id) {
            return entry.second;
        }
    }
    return nullptr;
}

std::shared_ptr<AiLlmProvider> AiProviderRegistry::require(AiProviderId id) const
{
    if (auto provider = find(id)) {
        return provider;
    }
    throw std::logic_error(("AI provider not registered: AiProviderId." + AiProviderIds::name(id)).toStdString());
}

std::vector<std::shared_ptr<AiLlmProvider>> AiProviderRegistry::all() const
{
    std::vector<std::shared_ptr<AiLlmProvider>> providers;
    providers.reserve(m_providers.size());
    for (const auto &entry : m_providers) {
        providers.push_back(entry.second);
    }
    return providers;
}

SimulatedAiProvider::SimulatedAiProvider(AiProviderId id, QString displayName, QString defaultModel, bool configured,
                                         bool countsTokens)
    : m_id(id)
    , m_displayName(std::move(displayName))
    , m_defaultModel(std::move(defaultModel))
    , m_configured(configured)
    , m_countsTokens(countsTokens)
{
}

std::shared_ptr<SimulatedAiProvider> SimulatedAiProvider::mock()
{
    const AiProviderRow &row = aiProviderRow(AiProviderId::mock);
    return std::make_shared<SimulatedAiProvider>(row.id, QString::fromUtf8(row.displayName),
                                                 QString::fromUtf8(row.defaultModel), true, true);
}

// Counts as configured, so isLiveAiProvider has to exclude it by id. It does not count tokens,
// which leaves both counts of complete at 0.
std::shared_ptr<SimulatedAiProvider> SimulatedAiProvider::future()
{
    const AiProviderRow &row = aiProviderRow(AiProviderId::future);
    return std::make_shared<SimulatedAiProvider>(row.id, QString::fromUtf8(row.displayName),
                                                 QString::fromUtf8(row.defaultModel), true, false);
}

std::shared_ptr<SimulatedAiProvider> SimulatedAiProvider::standIn(AiProviderId id)
{
    const AiProviderRow &row = aiProviderRow(id);
    return std::make_shared<SimulatedAiProvider>(row.id, QString::fromUtf8(row.displayName),
                                                 QString::fromUtf8(row.defaultModel), false, true);
}

QCoro::Task<AiCompletionResult> SimulatedAiProvider::complete(AiCompletionRequest request)
{
    AiCompletionResult result;
    result.text = aitext::contextReply(request);
    if (m_countsTokens) {
        result.promptTokens = aitext::estimateTokens(aitext::promptText(request));
        result.completionTokens = aitext::estimateTokens(result.text);
    }
    co_return result;
}

// The done piece carries token counts whatever m_countsTokens says, because simulateStream
// estimates them itself.
providers::Stream<AiCompletionChunk> SimulatedAiProvider::streamComplete(AiCompletionRequest request)
{
    return aitext::simulateStream(aitext::contextReply(request));
}

namespace aitext {

QString promptText(const AiCompletionRequest &request)
{
    QString text = request.systemPrompt;
    for (const AiChatTurn &turn : request.messages) {
        text += turn.role + QStringLiteral(": ") + turn.content + QLatin1Char('\n');
    }
    return text;
}

int estimateTokens(const QString &text)
{
    // Trimming first makes blank text count as 0 and drops the line break that promptText leaves
    // after the last turn.
    const qsizetype length = text.trimmed().size();
    if (length == 0) {
        return 0;
    }
    // Adding 3 before the integer division rounds up: 8 characters give 11 / 4 = 2 tokens, 9 give
    // 12 / 4 = 3. The upper bound also keeps the conversion to int from losing digits.
    return int(std::clamp<qsizetype>((length + 3) / 4, 1, 1048576));
}

QString contextReply(const AiCompletionRequest &request)
{
    // Calling back() on an empty vector is undefined, so a request without turns quotes an empty
    // text instead.
    const QString last = request.messages.empty() ? QString() : request.messages.back().content;
    QString persona = QStringLiteral("Campus Sage");
    if (const auto it = request.metadata.find("persona"); it != request.metadata.end() && !it->is_null()) {
        // A persona that is not a string is shown as its JSON text, so the number 7 reads "7";
        // get<std::string> would throw on it. A missing or null persona keeps the default.
        persona = it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    }
    return QStringLiteral("**") + persona + QStringLiteral("**\n\nI understood your request:\n\n> ") + last
        + QStringLiteral(
            "\n\nThis is a **simulated** enterprise AI response. Configure a real Gemini or OpenAI API key in AI "
            "Settings to enable live completions.\n\n- Attendance, fees, homework, and transport can be queried "
            "via **AI Search**.\n- Conversations are stored per user with role-aware system prompts.");
}

providers::Stream<AiCompletionChunk> simulateStream(QString text)
{
    using ChunkStream = providers::Stream<AiCompletionChunk>;
    return ChunkStream([text](ChunkStream::DataHandler onData, ChunkStream::ErrorHandler) {
        struct Run
        {
            QStringList pieces;
            int next = 0;
            bool cancelled = false;
            ChunkStream::DataHandler onData;
            int completionTokens = 0;
        };
        // The state is shared between the step function and the subscription, so cancelling from
        // outside reaches the running chain.
        auto run = std::make_shared<Run>();
        run->pieces = aiStreamPieces(text);
        run->onData = std::move(onData);
        run->completionTokens = estimateTokens(text);
        // The step schedules itself again, so it holds only a weak pointer to itself; a strong one
        // would form a cycle that is never freed. The callback of the pending timer owns the step
        // between pieces and releases it after the last one.
        auto step = std::make_shared<std::function<void()>>();
        *step = [run, weakStep = std::weak_ptr<std::function<void()>>(step)] {
            // Cancelling does not stop a timer already set. Its call ends here, and no done piece
            // follows.
            if (run->cancelled) {
                return;
            }
            // Empty text reaches this branch on the first call, so it still gets its done piece.
            if (run->next >= run->pieces.size()) {
                AiCompletionChunk last;
                last.done = true;
                last.completionTokens = run->completionTokens;
                // The prompt is not known here, so its count is taken as half the answer's: 41
                // tokens give 20.
                last.promptTokens = run->completionTokens / 2;
                run->onData(last);
                return;
            }
            AiCompletionChunk chunk;
            chunk.delta = run->pieces.at(run->next++);
            run->onData(chunk);
            if (const auto again = weakStep.lock()) {
                // bounded(25) yields 0 to 24, so the pause lasts 12 to 36 milliseconds.
                QTimer::singleShot(12 + QRandomGenerator::global()->bounded(25), [again] { (*again)(); });
            }
        };
        // Even with no delay the first piece waits for the event loop, so the subscription is
        // returned before onData is called.
        QTimer::singleShot(0, [step] { (*step)(); });
        return providers::StreamSubscription([run] { run->cancelled = true; });
    });
}

} // namespace aitext

} // namespace veltra::ai
