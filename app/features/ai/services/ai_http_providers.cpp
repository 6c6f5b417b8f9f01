/*
 * Sends a chat request to a hosted language-model service as a JSON POST and turns the reply into
 * text, token counts or an error text. The base class owns the shared path: complete checks the
 * configuration, lets the subclass's buildCall shape path, headers and body, waits for the reply
 * and hands the decoded JSON to the subclass's readAnswer. Streaming is built on complete, so the
 * full answer is fetched first and then replayed through sliceStream. The factories at the end
 * bind addresses and time limit, leaving the key to be given when a provider is made.
 */
#include "features/ai/services/ai_http_providers.h"

#include "features/ai/services/ai_provider_registry.h"
#include "features/ai/services/ai_settings.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/json_utils.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace veltra::ai {

namespace {

// Blanks are trimmed before slashes are chopped, so " host/api// " gives "host/api". Request paths
// start with a slash, so a base ending in one would double it. An unset variable gives an empty
// string, which isConfigured reads as no address.
QString httpAiSetting(const char *name)
{
    QString value = qEnvironmentVariable(name).trimmed();
    while (value.endsWith(QLatin1Char('/'))) {
        value.chop(1);
    }
    return value;
}

Json httpAiText(const QString &text)
{
    return Json(text.toStdString());
}

// What went wrong on the wire, in our own words (the network layer's texts may quote the address).
QString httpAiNetworkText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("connection closed by the server");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("secure connection failed");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return QStringLiteral("proxy unreachable");
    default:
        return QStringLiteral("network error %1").arg(int(error));
    }
}

// The division is done in double and prints no trailing zeros: 90000 ms gives "90 s", 1500 ms
// gives "1.5 s".
QString httpAiSeconds(std::chrono::milliseconds limit)
{
    return QString::number(double(limit.count()) / 1000.0) + QStringLiteral(" s");
}

// The turns sent to chat services; a request without turns says "Hello".
std::vector<AiChatTurn> httpAiTurnsOrHello(const AiCompletionRequest &request)
{
    if (!request.messages.empty()) {
        return request.messages;
    }
    return {AiChatTurn {QStringLiteral("user"), QStringLiteral("Hello")}};
}

} // namespace

AiEndpoints AiEndpoints::fromEnvironment()
{
    AiEndpoints endpoints;
    endpoints.geminiBaseUrl = httpAiSetting("VELTRA_AI_GEMINI_BASE_URL");
    endpoints.openAiBaseUrl = httpAiSetting("VELTRA_AI_OPENAI_BASE_URL");
    endpoints.anthropicBaseUrl = httpAiSetting("VELTRA_AI_ANTHROPIC_BASE_URL");
    endpoints.deepSeekBaseUrl = httpAiSetting("VELTRA_AI_DEEPSEEK_BASE_URL");
    return endpoints;
}

HttpAiProvider::HttpAiProvider(AiProviderId id, QString key, QString baseUrl, std::chrono::milliseconds timeLimit)
    : m_id(id)
    , m_key(std::move(key))
    , m_baseUrl(std::move(baseUrl))
    , m_timeLimit(timeLimit)
    , m_network(std::make_shared<QNetworkAccessManager>())
{
    while (m_baseUrl.endsWith(QLatin1Char('/'))) {
        m_baseUrl.chop(1);
    }
}

HttpAiProvider::~HttpAiProvider() = default;

QString HttpAiProvider::defaultModel() const
{
    return SimulatedAiProvider::standIn(m_id)->defaultModel();
}

// Both parts are needed: a usable key without an address, or an address with a placeholder key,
// keeps complete and streamComplete on the local reply.
bool HttpAiProvider::isConfigured() const
{
    return !AiSettings::isPlaceholderKey(m_key) && !m_baseUrl.isEmpty();
}

// The checks build on each other: transport first, then HTTP status, then JSON shape, then empty
// text. Callers test the returned result's error.
QCoro::Task<AiCompletionResult> HttpAiProvider::complete(AiCompletionRequest request)
{
    AiCompletionResult result;
    if (!isConfigured()) {
        result.text = aitext::contextReply(request);
        result.promptTokens = aitext::estimateTokens(aitext::promptText(request));
        result.completionTokens = aitext::estimateTokens(result.text);
        co_return result;
    }
    const QString service = serviceName();
    const QString key = m_key;
    const std::chrono::milliseconds limit = m_timeLimit;
    const auto network = m_network;
    const HttpCall call = buildCall(request);
    // Every text that leaves here has the key taken out, whatever the service echoed.
    const auto redacted = [key](QString text) {
        if (!key.isEmpty()) {
            text.replace(key, QStringLiteral("[redacted]"));
        }
        return text;
    };
    // Starts from a new result, so a failure carries no text or counts gathered before it.
    const auto failed = [&redacted](QString error) {
        AiCompletionResult failure;
        failure.error = redacted(std::move(error));
        return failure;
    };

    QNetworkRequest http(QUrl(m_baseUrl + call.path));
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto &[name, value] : call.headers) {
        http.setRawHeader(name, value);
    }
    http.setTransferTimeout(int(limit.count()));
    QNetworkReply *reply = network->post(http, QByteArray::fromStdString(json::dumpText(call.body)));
    co_await qCoro(reply).waitForFinished();
    // deleteLater only queues the deletion. Nothing below suspends again, so the event loop cannot
    // delete the reply before its status and body are read.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // toInt gives 0 when no HTTP status arrived, and only then is the network error the best
    // explanation. A 404 also sets a network error in Qt, but its status and body say more.
    if (status == 0) {
        const QNetworkReply::NetworkError error = reply->error();
        // An expired transfer timeout aborts the reply and can surface as a cancellation, so both
        // codes are reported as a time-out.
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
            co_return failed(service + QStringLiteral(" request timed out after ") + httpAiSeconds(limit));
        }
        co_return failed(service + QStringLiteral(" request failed: ") + httpAiNetworkText(error));
    }
    const QByteArray body = reply->readAll();
    if (status < 200 || status > 299) {
        co_return failed(service + QStringLiteral(" HTTP ") + QString::number(status) + QStringLiteral(": ")
                         + QString::fromUtf8(body));
    }
    const std::optional<Json> answer = json::parseText(std::string_view(body.constData(), size_t(body.size())));
    if (!answer || !answer->is_object()) {
        co_return failed(service + QStringLiteral(" answer is not valid JSON"));
    }
    // -1 marks a count as not reported. Only counts still negative after readAnswer are estimated,
    // so a reported 0 stays 0. With a reported prompt count of 40 and no completion count, the
    // result has 40 and an estimate made from the text.
    result.promptTokens = -1;
    result.completionTokens = -1;
    readAnswer(*answer, result);
    if (result.promptTokens < 0) {
        result.promptTokens = aitext::estimateTokens(aitext::promptText(request));
    }
    if (result.completionTokens < 0) {
        result.completionTokens = aitext::estimateTokens(result.text);
    }
    // A well-formed answer without text counts as a failure, but its token counts stay in the
    // result.
    if (result.text.isEmpty()) {
        result.error = QStringLiteral("Empty ") + service + QStringLiteral(" response");
    }
    co_return result;
}

// The request is already under way when this returns, because a QCoro task starts running when it
// is created, not when it is awaited. Listening only waits for its result.
providers::Stream<AiCompletionChunk> HttpAiProvider::streamComplete(AiCompletionRequest request)
{
    if (!isConfigured()) {
        return aitext::simulateStream(aitext::contextReply(request));
    }
    using ChunkStream = providers::Stream<AiCompletionChunk>;
    auto task = std::make_shared<QCoro::Task<AiCompletionResult>>(complete(std::move(request)));
    const QString fallbackError = serviceName() + QStringLiteral(" error");
    return ChunkStream([task, fallbackError](ChunkStream::DataHandler onData, ChunkStream::ErrorHandler) {
        auto cancelled = std::make_shared<bool>(false);
        auto inner = std::make_shared<providers::StreamSubscription>();
        // This coroutine lambda captures nothing and takes what it needs as parameters. Those are
        // kept in the coroutine frame, while captures would live in the lambda object, which is
        // gone once the listen callback returns, with the request still waiting.
        auto run = [](std::shared_ptr<QCoro::Task<AiCompletionResult>> call, QString fallback,
                      ChunkStream::DataHandler deliver, std::shared_ptr<bool> stop,
                      std::shared_ptr<providers::StreamSubscription> slices) -> QCoro::Task<> {
            const AiCompletionResult result = co_await std::move(*call);
            // Cancelling while the request runs does not abort it; the late result is dropped
            // here.
            if (*stop) {
                co_return;
            }
            // A failure reaches the listener as a closing chunk whose delta is the error text; the
            // stream's error handler is not used.
            if (!result.success()) {
                AiCompletionChunk last;
                last.delta = result.error.value_or(fallback);
                last.done = true;
                last.promptTokens = result.promptTokens;
                last.completionTokens = result.completionTokens;
                deliver(last);
                co_return;
            }
            *slices = aitext::sliceStream(result.text, result.promptTokens, result.completionTokens).listen(deliver);
        };
        fireAndForget(run(task, fallbackError, std::move(onData), cancelled, inner), QStringLiteral("AI"));
        // Two stages to cover: the flag stops a result that has not arrived yet, inner stops
        // slices already being sent.
        return providers::StreamSubscription([cancelled, inner] {
            *cancelled = true;
            inner->cancel();
        });
    });
}

GeminiProvider::GeminiProvider(QString key, QString baseUrl, std::chrono::milliseconds timeLimit)
    : HttpAiProvider(AiProviderId::gemini, std::move(key), std::move(baseUrl), timeLimit)
{
}

QString GeminiProvider::displayName() const
{
    return QStringLiteral("Google Gemini");
}

QString GeminiProvider::serviceName() const
{
    return QStringLiteral("Gemini");
}

// The system prompt has its own field outside contents, so a request without turns would leave
// contents empty; the "Hello" turn fills it. Any role but "assistant" is sent as "user".
HttpAiProvider::HttpCall GeminiProvider::buildCall(const AiCompletionRequest &request) const
{
    HttpCall call;
    // The model name becomes part of the path, so it is percent-encoded: "a/b" turns into "a%2Fb"
    // and adds no path segment.
    call.path = QStringLiteral("/v1beta/models/")
        + QString::fromLatin1(QUrl::toPercentEncoding(request.model)) + QStringLiteral(":generateContent");
    call.headers.emplace_back(QByteArrayLiteral("x-goog-api-key"), key().toUtf8());
    Json contents = Json::array();
    for (const AiChatTurn &turn : httpAiTurnsOrHello(request)) {
        Json entry = Json::object();
        entry["role"] = turn.role == QLatin1String("assistant") ? "model" : "user";
        entry["parts"] = Json::array({Json {{"text", turn.content.toStdString()}}});
        contents.push_back(std::move(entry));
    }
    call.body = Json::object();
    call.body["systemInstruction"] = Json {{"parts", Json::array({Json {{"text", request.systemPrompt.toStdString()}}})}};
    call.body["contents"] = std::move(contents);
    call.body["generationConfig"] = Json {{"temperature", request.temperature}, {"maxOutputTokens", request.maxTokens}};
    return call;
}

// Only the first candidate is used, its parts joined in order without a separator. Without
// candidates the text stays empty, which complete reports as "Empty Gemini response".
void GeminiProvider::readAnswer(const Json &answer, AiCompletionResult &result) const
{
    const Json candidates = json::getArray(answer, "candidates");
    if (!candidates.empty()) {
        const Json content = json::getObject(candidates[0], "content");
        for (const Json &part : json::getArray(content, "parts")) {
            result.text += json::getString(part, "text");
        }
    }
    const Json usage = json::getObject(answer, "usageMetadata");
    result.promptTokens = int(json::getInt(usage, "promptTokenCount", -1));
    result.completionTokens = int(json::getInt(usage, "candidatesTokenCount", -1));
}

OpenAiProvider::OpenAiProvider(QString key, QString baseUrl, std::chrono::milliseconds timeLimit)
    : HttpAiProvider(AiProviderId::openAi, std::move(key), std::move(baseUrl), timeLimit)
{
}

// Lets a subclass reuse the protocol under its own id, which decides what id and defaultModel
// return.
OpenAiProvider::OpenAiProvider(AiProviderId id, QString key, QString baseUrl, std::chrono::milliseconds timeLimit)
    : HttpAiProvider(id, std::move(key), std::move(baseUrl), timeLimit)
{
}

QString OpenAiProvider::displayName() const
{
    return QStringLiteral("OpenAI");
}

QString OpenAiProvider::serviceName() const
{
    return QStringLiteral("OpenAI");
}

// The system prompt is the first message, so the list is never empty and needs no "Hello" turn.
// Roles are passed on as they are, not mapped as for Gemini and Anthropic.
HttpAiProvider::HttpCall OpenAiProvider::buildCall(const AiCompletionRequest &request) const
{
    HttpCall call;
    call.path = QStringLiteral("/v1/chat/completions");
    call.headers.emplace_back(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + key().toUtf8());
    Json messages = Json::array();
    messages.push_back(Json {{"role", "system"}, {"content", request.systemPrompt.toStdString()}});
    for (const AiChatTurn &turn : request.messages) {
        messages.push_back(Json {{"role", turn.role.toStdString()}, {"content", turn.content.toStdString()}});
    }
    call.body = Json::object();
    call.body["model"] = httpAiText(request.model);
    call.body["messages"] = std::move(messages);
    call.body["temperature"] = request.temperature;
    call.body["max_tokens"] = request.maxTokens;
    return call;
}

void OpenAiProvider::readAnswer(const Json &answer, AiCompletionResult &result) const
{
    const Json choices = json::getArray(answer, "choices");
    if (!choices.empty()) {
        result.text = json::getString(json::getObject(choices[0], "message"), "content");
    }
    const Json usage = json::getObject(answer, "usage");
    result.promptTokens = int(json::getInt(usage, "prompt_tokens", -1));
    result.completionTokens = int(json::getInt(usage, "completion_tokens", -1));
}

// Only the id and the names differ from the parent; a change to the inherited buildCall or
// readAnswer affects both services.
DeepSeekProvider::DeepSeekProvider(QString key, QString baseUrl, std::chrono::milliseconds timeLimit)
    : OpenAiProvider(AiProviderId::deepSeek, std::move(key), std::move(baseUrl), timeLimit)
{
}

QString DeepSeekProvider::displayName() const
{
    return QStringLiteral("DeepSeek");
}

QString DeepSeekProvider::serviceName() const
{
    return QStringLiteral("DeepSeek");
}

AnthropicProvider::AnthropicProvider(QString key, QString baseUrl, std::chrono::milliseconds timeLimit)
    : HttpAiProvider(AiProviderId::anthropic, std::move(key), std::move(baseUrl), timeLimit)
{
}

QString AnthropicProvider::displayName() const
{
    return QStringLiteral("Anthropic");
}

QString AnthropicProvider::serviceName() const
{
    return QStringLiteral("Anthropic");
}

// The system prompt goes in the top-level system field, so the messages carry just user and
// assistant turns, and an empty request needs the "Hello" turn.
HttpAiProvider::HttpCall AnthropicProvider::buildCall(const AiCompletionRequest &request) const
{
    HttpCall call;
    call.path = QStringLiteral("/v1/messages");
    call.headers.emplace_back(QByteArrayLiteral("x-api-key"), key().toUtf8());
    // The service requires a version header; it fixes the request and answer format that buildCall
    // and readAnswer rely on.
    call.headers.emplace_back(QByteArrayLiteral("anthropic-version"), QByteArrayLiteral("2023-06-01"));
    Json messages = Json::array();
    for (const AiChatTurn &turn : httpAiTurnsOrHello(request)) {
        messages.push_back(Json {{"role", turn.role == QLatin1String("assistant") ? "assistant" : "user"},
                                 {"content", turn.content.toStdString()}});
    }
    call.body = Json::object();
    call.body["model"] = httpAiText(request.model);
    call.body["system"] = httpAiText(request.systemPrompt);
    call.body["messages"] = std::move(messages);
    call.body["max_tokens"] = request.maxTokens;
    call.body["temperature"] = request.temperature;
    return call;
}

// The texts of the content blocks are appended in order, which relies on complete passing in a
// result whose text is still empty.
void AnthropicProvider::readAnswer(const Json &answer, AiCompletionResult &result) const
{
    for (const Json &block : json::getArray(answer, "content")) {
        result.text += json::getString(block, "text");
    }
    const Json usage = json::getObject(answer, "usage");
    result.promptTokens = int(json::getInt(usage, "input_tokens", -1));
    result.completionTokens = int(json::getInt(usage, "output_tokens", -1));
}

// Each closure holds its own copy of the endpoints, so the argument need not outlive this call. An
// empty address still yields a provider, one that is not configured.
AiProviderFactories httpAiProviderFactories(const AiEndpoints &endpoints)
{
    AiProviderFactories factories;
    factories.gemini = [endpoints](const QString &key) {
        return std::make_shared<GeminiProvider>(key, endpoints.geminiBaseUrl, endpoints.timeLimit);
    };
    factories.openAi = [endpoints](const QString &key) {
        return std::make_shared<OpenAiProvider>(key, endpoints.openAiBaseUrl, endpoints.timeLimit);
    };
    factories.anthropic = [endpoints](const QString &key) {
        return std::make_shared<AnthropicProvider>(key, endpoints.anthropicBaseUrl, endpoints.timeLimit);
    };
    factories.deepSeek = [endpoints](const QString &key) {
        return std::make_shared<DeepSeekProvider>(key, endpoints.deepSeekBaseUrl, endpoints.timeLimit);
    };
    return factories;
}

namespace aitext {

// Work starts when a listener is attached, with separate state for each listener. A text of 30
// characters gives slices of 12, 12 and 6 while next goes 0, 12, 24, 36; the step that finds 36
// past the end sends the closing piece. An empty text gives just that piece.
providers::Stream<AiCompletionChunk> sliceStream(QString text, int promptTokens, int completionTokens)
{
    using ChunkStream = providers::Stream<AiCompletionChunk>;
    return ChunkStream([text, promptTokens, completionTokens](ChunkStream::DataHandler onData, ChunkStream::ErrorHandler) {
        struct Run
        {
            QString text;
            qsizetype next = 0;
            bool cancelled = false;
            ChunkStream::DataHandler onData;
        };
        auto run = std::make_shared<Run>();
        run->text = text;
        run->onData = std::move(onData);
        // The function reschedules itself, so it refers to itself weakly; a strong reference would
        // form a cycle that is never freed. The pending timer's closure keeps it alive between
        // steps.
        auto step = std::make_shared<std::function<void()>>();
        *step = [run, promptTokens, completionTokens, weakStep = std::weak_ptr<std::function<void()>>(step)] {
            if (run->cancelled) {
                return;
            }
            if (run->next >= run->text.size()) {
                AiCompletionChunk last;
                last.done = true;
                last.promptTokens = promptTokens;
                last.completionTokens = completionTokens;
                run->onData(last);
                return;
            }
            AiCompletionChunk chunk;
            chunk.delta = run->text.mid(run->next, 12);
            run->next += 12;
            run->onData(chunk);
            if (const auto again = weakStep.lock()) {
                QTimer::singleShot(8, [again] { (*again)(); });
            }
        };
        // The first step goes through the event loop, so the caller can have its subscription
        // before a piece arrives.
        QTimer::singleShot(0, [step] { (*step)(); });
        // A timer already set still fires after a cancel, but its step sees the flag, delivers
        // nothing and sets no new timer.
        return providers::StreamSubscription([run] { run->cancelled = true; });
    });
}

} // namespace aitext

} // namespace veltra::ai
