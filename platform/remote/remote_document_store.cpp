/*
 * Reads, writes and watches documents on the back-end server, with requests made through
 * RemoteBackend::call(). Single writes are wrapped in a batch and pass through commit(). Listeners
 * live in a shared State: each is polled soon after it is added, then a timer polls it until the
 * live channel reports ready, when the server pushes results and the timer's rounds do nothing.
 * Both ways end in deliver(), which drops an answer equal to the last. Callbacks hold State
 * weakly, so an answer that arrives after the store is gone is dropped.
 */
#include "veltra/platform/remote_document_store.h"

#include "../cloud/fast_json_parse.h"

#include "veltra/foundation/json_text.h"
#include "veltra/platform/document_wire.h"
#include "veltra/platform/remote_backend.h"

#include "remote_live_channel.h"

#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <map>

namespace veltra::platform {

namespace {

// One attempt of a transaction: reads come from the server and are remembered by digest.
class RemoteTransaction : public Transaction
{
public:
    explicit RemoteTransaction(std::shared_ptr<RemoteBackend> backend)
        : m_backend(std::move(backend))
    {
    }

    // Records a digest for each path read successfully; a failed request or an unreadable answer
    // records nothing. emplace() keeps the first digest, so a second read of the same path is
    // compared with the first.
    QCoro::Task<PlatformResult<DocumentSnapshot>> get(QString documentPath) override
    {
        if (!m_writes.empty()) {
            co_return platformError(QStringLiteral("invalid-argument"),
                                    QStringLiteral("A transaction must do all its reads before its writes"));
        }
        const auto backend = m_backend;
        const Json request = Json {{"path", documentPath.toStdString()}};
        auto reply = co_await backend->call(QStringLiteral("/v1/documents/get"), request);
        if (!reply) {
            co_return std::unexpected(reply.error());
        }
        auto snapshot = wire::snapshotFromJson(reply->json);
        if (snapshot) {
            noteRead(documentPath, *snapshot);
            const QString digest = wire::readDigest(*snapshot);
            const auto placed = m_reads.emplace(documentPath, digest);
            if (!placed.second && placed.first->second != digest) {
                // Read twice with different contents: this attempt cannot commit.
                placed.first->second = QStringLiteral("changed");
            }
        }
        co_return snapshot;
    }

    Json reads() const
    {
        Json out = Json::array();
        for (const auto &[path, digest] : m_reads) {
            out.push_back({{"path", path.toStdString()}, {"digest", digest.toStdString()}});
        }
        return out;
    }

private:
    std::shared_ptr<RemoteBackend> m_backend;
    std::map<QString, QString> m_reads;
};

} // namespace

// Holds what the listeners need apart from the store object, so registrations and pending answers
// can refer to it weakly. It must be owned by a shared_ptr, because weak_from_this() is empty
// otherwise and the callbacks would do nothing.
struct RemoteDocumentStore::State : std::enable_shared_from_this<State>
{
    struct Listener
    {
        quint64 id = 0;
        QString documentPath;
        std::optional<Query> query;
        DocumentListener onDocument;
        QueryListener onQuery;
        std::optional<Json> last;
        // Set while a poll is under way; poll() then skips the round, so a slow server does not
        // collect a pile of requests from one listener.
        bool busy = false;
    };

    std::shared_ptr<RemoteBackend> backend;
    int pollMs = 1000;
    QObject context;
    QTimer timer;
    std::map<quint64, std::shared_ptr<Listener>> listeners;
    // Grows and is not reused, so a late push for a removed listener finds nothing instead of a
    // newer listener. The same number is the listener's id on the live connection.
    quint64 nextId = 1;
    // The live connection (the desktop's one, shared with push messaging): while it is open and signed in,
    // the server pushes every listener's results and polling rests; without it (not reachable, refused) the
    // listeners ask again at the interval.
    std::shared_ptr<RemoteLiveChannel> channel;
    // Zero means that no user is registered on the channel.
    int liveUser = 0;
    bool liveReady = false;

    ~State()
    {
        if (channel && liveUser) {
            channel->removeUser(liveUser);
        }
    }

    void startTimer()
    {
        timer.setInterval(pollMs);
        if (!timer.isActive()) {
            timer.start();
        }
    }

    // With no listeners the timer stops, and add() starts it again. While the live connection is
    // ready the timer keeps ticking without polling, so polling resumes by itself once onDown
    // clears liveReady.
    void pollAll()
    {
        if (listeners.empty()) {
            timer.stop();
            return;
        }
        if (liveReady) {
            return;
        }
        for (const auto &[id, listener] : listeners) {
            poll(listener);
        }
    }

    // Hands one answer ({"docs": [...]} of a query, or a document) to its listener when it changed.
    void deliver(const std::shared_ptr<Listener> &listener, const Json &answer)
    {
        if (listener->last && *listener->last == answer) {
            return;
        }
        if (listener->query) {
            auto snapshot = wire::querySnapshotFromJson(answer);
            if (!snapshot) {
                return;
            }
            for (auto &doc : snapshot->docs) {
                doc.path = documentpath::child(listener->query->collectionPath(), doc.id);
            }
            // Stored only for an answer that could be read: a malformed one is skipped and does
            // not count as the last result.
            listener->last = answer;
            listener->onQuery(*snapshot);
        } else {
            auto snapshot = wire::snapshotFromJson(answer);
            if (!snapshot) {
                return;
            }
            listener->last = answer;
            listener->onDocument(*snapshot);
        }
    }

    // Ends the listener for good. It is erased before its callback hears the error, so a
    // registration cancelled from inside the callback finds nothing and sends no unlisten.
    void fail(const std::shared_ptr<Listener> &listener, const PlatformError &error)
    {
        listeners.erase(listener->id);
        if (listener->query) {
            listener->onQuery(std::unexpected(error));
        } else {
            listener->onDocument(std::unexpected(error));
        }
    }

    // Asks once for the listener's current result. The answer's callback keeps the listener alive
    // but holds State weakly, and it looks the id up again, because the listener may have been
    // removed, or the store destroyed, while the request was under way.
    void poll(std::shared_ptr<Listener> listener)
    {
        if (listener->busy) {
            return; // the previous look is still under way
        }
        listener->busy = true;
        std::weak_ptr<State> weak = weak_from_this();
        QCoro::connect(look(backend, listener), &context, [weak, listener](const PlatformResult<RemoteAnswer> &answer) {
            listener->busy = false;
            auto self = weak.lock();
            if (!self || !self->listeners.count(listener->id)) {
                return;
            }
            if (!answer) {
                if (answer.error().is("unavailable")) {
                    return; // offline: ask again at the next round
                }
                self->fail(listener, answer.error());
                return;
            }
            self->deliver(listener, answer->json);
        });
    }

    // Static and given its shared pointers by value, so the coroutine keeps what it uses alive
    // without touching State, which may be gone when it resumes.
    static QCoro::Task<PlatformResult<RemoteAnswer>> look(std::shared_ptr<RemoteBackend> backend,
                                                          std::shared_ptr<Listener> listener)
    {
        if (listener->query) {
            const Json request = Json {{"query", wire::queryToJson(*listener->query)}};
            co_return co_await backend->call(QStringLiteral("/v1/documents/query"), request);
        }
        const Json request = Json {{"path", listener->documentPath.toStdString()}};
        co_return co_await backend->call(QStringLiteral("/v1/documents/get"), request);
    }

    Json listenMessage(const Listener &listener) const
    {
        Json message = {{"op", "listen"}, {"id", qint64(listener.id)}};
        // The server narrows the listener to the previewed school, as it does every call.
        if (const auto &preview = backend->previewSchool(); preview && !preview->isEmpty()) {
            message["previewSchool"] = preview->toStdString();
        }
        if (listener.query) {
            message["query"] = wire::queryToJson(*listener.query);
        } else {
            message["path"] = listener.documentPath.toStdString();
        }
        return message;
    }

    void sendLive(const Json &message)
    {
        if (channel) {
            channel->send(message);
        }
    }

    // Registers one user on the shared channel and keeps it until State is destroyed; later calls
    // return at once. Its callbacks hold State weakly, so the channel does not keep State alive
    // through them.
    void openLive()
    {
        if (liveUser || listeners.empty()) {
            return;
        }
        channel = backend->live();
        std::weak_ptr<State> weak = weak_from_this();
        RemoteLiveChannel::User user;
        user.onReady = [weak] {
            if (auto self = weak.lock()) {
                self->liveReady = true;
                // Announces every listener on each ready report, since those added while the
                // connection was down have not been sent yet.
                for (const auto &[id, listener] : self->listeners) {
                    self->sendLive(self->listenMessage(*listener));
                }
            }
        };
        user.onMessage = [weak](const Json &message) {
            if (auto self = weak.lock()) {
                self->onLiveMessage(message);
            }
        };
        user.onDown = [weak] {
            // Polling covers the gap until the connection is back.
            if (auto self = weak.lock()) {
                self->liveReady = false;
            }
        };
        liveUser = channel->addUser(std::move(user));
    }

    void onLiveMessage(const Json &message)
    {
        const std::string op = message.value("op", std::string());
        const auto idIt = message.find("id");
        // Messages of other kinds, and those without an integer id, are passed over before get()
        // reads the id, which would throw on text.
        if (op != "result" || idIt == message.end() || !idIt->is_number_integer()) {
            return;
        }
        const auto it = listeners.find(quint64(idIt->get<qint64>()));
        if (it == listeners.end()) {
            return;
        }
        // A copy of the pointer, because fail() erases the map entry and the listener must last
        // through its callback.
        const auto listener = it->second;
        if (message.contains("error")) {
            fail(listener, wire::errorFromJson(message));
            return;
        }
        if (listener->query) {
            // A result without docs counts as an empty list, so the listener hears that nothing
            // matches; a document result without its document is ignored.
            deliver(listener, Json {{"docs", message.value("docs", Json::array())}});
        } else if (const auto doc = message.find("document"); doc != message.end()) {
            deliver(listener, *doc);
        }
    }

    // Gives the listener its id, stores it and returns the registration that removes it. The first
    // poll waits for the event loop, so the caller holds the registration before that poll can
    // call back, and a listener cancelled before then sends no request.
    ListenerRegistration add(std::shared_ptr<Listener> listener)
    {
        listener->id = nextId++;
        listeners.emplace(listener->id, listener);
        startTimer();
        std::weak_ptr<State> weak = weak_from_this();
        QTimer::singleShot(0, &context, [weak, listener] {
            if (auto self = weak.lock(); self && self->listeners.count(listener->id)) {
                // The first result at once, by a plain request; pushes follow when the live connection is up.
                self->poll(listener);
                if (self->liveReady) {
                    self->sendLive(self->listenMessage(*listener));
                } else {
                    self->openLive();
                }
            }
        });
        const quint64 id = listener->id;
        return ListenerRegistration([weak, id] {
            if (auto self = weak.lock()) {
                // erase() returns 0 for a listener already gone, so a second cancel, or one after
                // fail(), sends nothing. Without a ready live connection only the local entry is
                // removed.
                if (self->listeners.erase(id) && self->liveReady) {
                    self->sendLive(Json {{"op", "unlisten"}, {"id", qint64(id)}});
                }
            }
        });
    }
};

RemoteDocumentStore::RemoteDocumentStore(std::shared_ptr<RemoteBackend> backend)
    : m_state(std::make_shared<State>())
{
    m_state->backend = std::move(backend);
    // A plain pointer, because the timer is a member of State: a shared pointer held by its
    // connection would form a cycle and State would not be destroyed.
    State *state = m_state.get();
    QObject::connect(&m_state->timer, &QTimer::timeout, &m_state->context, [state] { state->pollAll(); });
}

RemoteDocumentStore::~RemoteDocumentStore() = default;

void RemoteDocumentStore::setPollInterval(int milliseconds)
{
    // At least 10 ms, so zero or a negative value cannot make the timer fire without pause.
    m_state->pollMs = std::max(10, milliseconds);
    m_state->timer.setInterval(m_state->pollMs);
}

QCoro::Task<PlatformResult<DocumentSnapshot>> RemoteDocumentStore::get(QString documentPath)
{
    if (!documentpath::isDocumentPath(documentPath)) {
        co_return platformError(QStringLiteral("invalid-argument"), QStringLiteral("Invalid document path: %1").arg(documentPath));
    }
    const auto backend = m_state->backend;
    const Json request = Json {{"path", documentPath.toStdString()}};
    auto reply = co_await backend->call(QStringLiteral("/v1/documents/get"), request);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    co_return wire::snapshotFromJson(reply->json);
}

QCoro::Task<PlatformResult<void>> RemoteDocumentStore::set(QString documentPath, Json data, SetOptions options)
{
    WriteBatch batch;
    batch.set(documentPath, std::move(data), options);
    co_return co_await commit(std::move(batch));
}

QCoro::Task<PlatformResult<void>> RemoteDocumentStore::update(QString documentPath, Json fields)
{
    WriteBatch batch;
    batch.update(documentPath, std::move(fields));
    co_return co_await commit(std::move(batch));
}

QCoro::Task<PlatformResult<void>> RemoteDocumentStore::remove(QString documentPath)
{
    WriteBatch batch;
    batch.remove(documentPath);
    co_return co_await commit(std::move(batch));
}

QCoro::Task<PlatformResult<QString>> RemoteDocumentStore::add(QString collectionPath, Json data)
{
    if (!documentpath::isCollectionPath(collectionPath)) {
        co_return platformError(QStringLiteral("invalid-argument"),
                                QStringLiteral("Invalid collection path: %1").arg(collectionPath));
    }
    // The path is chosen before the request, so it need not be read from the answer; the caller
    // gets it only if the commit succeeds.
    const QString path = newDocumentPath(collectionPath);
    WriteBatch batch;
    batch.set(path, std::move(data));
    auto done = co_await commit(std::move(batch));
    if (!done) {
        co_return std::unexpected(done.error());
    }
    co_return path;
}

QCoro::Task<PlatformResult<void>> RemoteDocumentStore::commit(WriteBatch batch)
{
    // An empty batch succeeds without a request.
    if (batch.empty()) {
        co_return PlatformResult<void> {};
    }
    const auto backend = m_state->backend;
    const Json request = Json {{"writes", wire::batchToJson(batch)}};
    auto reply = co_await backend->call(QStringLiteral("/v1/documents/commit"), request);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    co_return PlatformResult<void> {};
}

// Runs the handler, then sends its reads and writes together, and starts over only when the server
// answers "aborted". The handler can run several times, so its effects outside the transaction
// must bear repeating. An error from the handler ends the transaction with nothing written.
QCoro::Task<PlatformResult<void>> RemoteDocumentStore::runTransaction(TransactionHandler handler,
                                                                      TransactionOptions options)
{
    // A limit of zero or less still gives one attempt.
    const int attempts = std::max(1, options.maxAttempts);
    const auto backend = m_state->backend;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // New for each attempt, so the digests and writes of an aborted one are not sent again.
        RemoteTransaction transaction(backend);
        auto outcome = co_await handler(transaction);
        if (!outcome) {
            co_return outcome;
        }
        const Json request {{"reads", transaction.reads()}, {"writes", wire::batchToJson(transaction.writes())}};
        auto reply = co_await backend->call(QStringLiteral("/v1/documents/transaction"), request);
        if (reply) {
            co_return PlatformResult<void> {};
        }
        if (!reply.error().is("aborted")) {
            co_return std::unexpected(reply.error());
        }
        if (attempt < attempts) {
            // The random wait keeps rivals from retrying in step, and its ceiling doubles: attempt
            // 1 gives 5 << 1 = 10, so 1 to 10 ms, and attempt 5 gives 160. From attempt 6 the 320
            // is cut to 250.
            const int ceiling = std::min(250, 5 << std::min(attempt, 6));
            co_await QCoro::sleepFor(std::chrono::milliseconds(1 + QRandomGenerator::global()->bounded(ceiling)));
        }
    }
    co_return platformError(
        QStringLiteral("aborted"),
        QStringLiteral("The transaction was aborted after %1 attempts because of contention").arg(attempts));
}

QCoro::Task<PlatformResult<QuerySnapshot>> RemoteDocumentStore::runQuery(Query query)
{
    const auto backend = m_state->backend;
    const Json request = Json {{"query", wire::queryToJson(query)}};
    // The two flags ask for a token and for the answer as text, so call() builds no JSON tree for
    // the result.
    auto reply = co_await backend->call(QStringLiteral("/v1/documents/query"), request, true, true);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    // Read straight into the snapshot; the answer's own tree only where that way cannot decide.
    const std::string_view text(reply->text.constData(), size_t(reply->text.size()));
    PlatformResult<QuerySnapshot> snapshot = platformError(QStringLiteral("unavailable"),
                                                           QStringLiteral("The server's answer is not JSON"));
    if (auto read = detail::querySnapshotFromTextFast(text)) {
        snapshot = std::move(*read);
    } else if (std::optional<Json> parsed = detail::parseJsonFast(text)) {
        snapshot = wire::querySnapshotFromJson(std::move(*parsed));
    }
    if (snapshot) {
        for (auto &doc : snapshot->docs) {
            doc.path = documentpath::child(query.collectionPath(), doc.id);
        }
    }
    co_return snapshot;
}

QCoro::Task<PlatformResult<qint64>> RemoteDocumentStore::count(Query query)
{
    const auto backend = m_state->backend;
    const Json request = Json {{"query", wire::queryToJson(query)}};
    auto reply = co_await backend->call(QStringLiteral("/v1/documents/count"), request);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    const auto it = reply->json.find("count");
    // A missing or non-integer count is reported as an error, not as zero, so it cannot pass for
    // an empty result.
    if (it == reply->json.end() || !it->is_number_integer()) {
        co_return platformError(QStringLiteral("unavailable"), QStringLiteral("The server's count is malformed"));
    }
    co_return it->get<qint64>();
}

// Any failure counts as not allowed, an unreachable server included, so false does not prove that
// the rules refuse the query.
QCoro::Task<bool> RemoteDocumentStore::mayRunQuery(Query query)
{
    const auto backend = m_state->backend;
    const Json request = Json {{"query", wire::queryToJson(query)}};
    auto reply = co_await backend->call(QStringLiteral("/v1/documents/allowed"), request);
    if (!reply) {
        co_return false;
    }
    const auto it = reply->json.find("allowed");
    co_return it != reply->json.end() && it->is_boolean() && it->get<bool>();
}

ListenerRegistration RemoteDocumentStore::listenDocument(QString documentPath, DocumentListener listener)
{
    auto entry = std::make_shared<State::Listener>();
    // The query is left unset, which marks this as a document listener: look(), listenMessage(),
    // deliver() and fail() choose the request or the callback by it.
    entry->documentPath = documentPath;
    entry->onDocument = std::move(listener);
    return m_state->add(entry);
}

ListenerRegistration RemoteDocumentStore::listenQuery(Query query, QueryListener listener)
{
    auto entry = std::make_shared<State::Listener>();
    entry->query = query;
    entry->onQuery = std::move(listener);
    return m_state->add(entry);
}

} // namespace veltra::platform

