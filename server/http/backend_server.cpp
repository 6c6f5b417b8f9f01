#include "http/backend_server.h"

#include "http/google_calls.h"
#include "http/push_calls.h"
#include "http/push_delivery.h"
#include "http/storage_calls.h"
#include "http/caller_cache.h"
#include "http/request_guard.h"
#include "http/verified_caller.h"
#include "http/webhook_calls.h"
#include "store/pg_account_events.h"
#include "store/pg_account_store.h"
#include "store/pg_connection.h"
#include "store/pg_document_store.h"
#include "store/pg_push_store.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/private_files.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/deletion_mark_purge.h"
#include "veltra/platform/proved_address_repair.h"
#include "veltra/platform/student_marks_fold.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/document_wire.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTimer>
#include <QThread>
#include <QUuid>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <deque>
#include <set>

namespace veltra::server {

using namespace veltra::platform;

namespace {

// A connection's property: the index of the worker that answered its last request.
constexpr const char *kLastWorkerProperty = "veltraLastWorker";

Reply failure(const PlatformError &error)
{
    return Reply {statusOf(error.code), wire::errorToJson(error)};
}

Reply failure(const char *code, const QString &message)
{
    return failure(PlatformError {QString::fromLatin1(code), message});
}

std::optional<QString> textOf(const Json &body, const char *key)
{
    if (!body.is_object()) {
        return std::nullopt;
    }
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

// The e-mail the (already verified) token names: its claims part.
QString emailOfToken(const QByteArray &token)
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3) {
        return {};
    }
    const auto claims = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    return claims.value(QStringLiteral("email")).toString();
}

// The working session files of identity calls live for one call; any left from a server that stopped in the
// middle of one (a crash) hold a session token and go at the next start. A file younger than a minute may be
// another server process's call under way on the same folder, and stays.
void clearStaleSessionFiles(const QString &workFolder)
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QFileInfoList files = QDir(workFolder).entryInfoList({QStringLiteral("session-*.json")}, QDir::Files);
    for (const QFileInfo &file : files) {
        if (file.lastModified().toUTC() < before) {
            QFile::remove(file.absoluteFilePath());
        }
    }
}

// Whether the account's "users" profile, as stored, asks for its password to be changed.
bool profileAsksPasswordChange(const std::shared_ptr<PgDocumentStore> &documents, const QString &uid)
{
    auto snapshot = documents->getVersioned(QStringLiteral("users/") + uid, nullptr);
    if (!snapshot || !snapshot->exists || !snapshot->data.is_object()) {
        return false;
    }
    const auto must = snapshot->data.find("mustChangePassword");
    return must != snapshot->data.end() && must->is_boolean() && must->get<bool>();
}

// The session the (already verified) token names: its "sid" claim.
QString sessionOfToken(const QByteArray &token)
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3) {
        return {};
    }
    const auto claims = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    return claims.value(QStringLiteral("sid")).toString();
}

// Appends `text` as a JSON string: quotes, backslashes and control characters escaped, the rest as UTF-8.
void appendJsonString(QByteArray &out, const QString &text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
}

// A query's answer as wire::querySnapshotToJson writes it, each document's data as the text it is stored as
// when the store kept the texts (the data is that very text's value, so a client reads the same values from
// it as from an encoding of the data), else encoded; none when a document has neither.
std::optional<QByteArray> queryAnswerText(TextedQuerySnapshot &&answer)
{
    const auto &docs = answer.snapshot.docs;
    const bool texted = answer.texts.size() == docs.size();
    if (!texted && std::any_of(docs.begin(), docs.end(), [](const DocumentSnapshot &d) { return d.data.is_discarded(); })) {
        return std::nullopt;
    }
    size_t size = 16;
    for (size_t i = 0; texted && i < docs.size(); ++i) {
        size += answer.texts[i].size() + size_t(docs[i].id.size()) + 24;
    }
    QByteArray out;
    out.reserve(qsizetype(size));
    const auto append = [&out](const std::string &text) { out.append(text.data(), qsizetype(text.size())); };
    out += "{\"docs\":[";
    for (size_t i = 0; i < docs.size(); ++i) {
        out += i == 0 ? "{\"id\":" : ",{\"id\":";
        appendJsonString(out, docs[i].id);
        out += ",\"data\":";
        append(texted ? answer.texts[i] : json::dumpText(docs[i].data));
        out += '}';
    }
    out += "]}";
    return out;
}

Json userToJson(const IdentityUser &user)
{
    Json providers = Json::array();
    for (const auto &p : user.providerIds) {
        providers.push_back(p.toStdString());
    }
    return {{"uid", user.uid.toStdString()},       {"email", user.email.toStdString()},
            {"displayName", user.displayName.toStdString()}, {"photoUrl", user.photoUrl.toStdString()},
            {"providerIds", providers},             {"disabled", user.disabled},
            {"emailVerified", user.emailVerified}};
}

// What failed sign-ins are counted against: the peer address the server sees, never a header the client
// writes.
QString signInOrigin(const BackendServer::Incoming &request)
{
    return request.peer.isEmpty() ? QStringLiteral("server") : QStringLiteral("peer ") + request.peer;
}

} // namespace

int statusOf(const QString &code)
{
    static const std::map<QString, int> statuses {
        {QStringLiteral("invalid-argument"), 400},  {QStringLiteral("unauthenticated"), 401},
        {QStringLiteral("permission-denied"), 403}, {QStringLiteral("not-found"), 404},
        {QStringLiteral("already-exists"), 409},    {QStringLiteral("aborted"), 409},
        {QStringLiteral("failed-precondition"), 412}, {QStringLiteral("payload-too-large"), 413},
        {QStringLiteral("too-many-requests"), 429}, {QStringLiteral("unavailable"), 503},
        {QStringLiteral("data-loss"), 500},           {QStringLiteral("object-not-found"), 404},
    };
    const auto it = statuses.find(code);
    // Identity codes ("wrong-password", "user-disabled", ...) are answers to the request, not server faults.
    return it == statuses.end() ? 400 : it->second;
}

// What a live connection's listeners need: made, used and ended on the listening thread only, whose
// database connection runs their queries (never the main thread's, which answers every connection).
struct BackendServer::LiveListening
{
    std::shared_ptr<AccessControl> access;
    std::shared_ptr<AuthorizedDocumentStore> store;
    std::map<qint64, ListenerRegistration> listeners;
};

// One desktop's live connection: its listeners, pushed a result whenever a commit (of any server process,
// through PostgreSQL's notifications) changes what they see, checked by the access rules as every read is.
struct BackendServer::LiveSession
{
    std::unique_ptr<QWebSocket> socket;
    QString uid;
    // The identity session its id token names ("sid"): the connection lasts as long as that session.
    QString sessionDigest;
    // The caller, once authenticated.
    std::shared_ptr<VerifiedCaller> caller;
    // Its listeners' state on the listening thread (handed there to end).
    std::shared_ptr<LiveListening> listening;
    // The ids of its listeners (counted against the cap here, on the main thread).
    std::set<qint64> listenerIds;

    void send(const Json &message)
    {
        if (socket) {
            socket->sendTextMessage(QString::fromStdString(json::dumpText(message)));
        }
    }
};

BackendServer::BackendServer(BackendServerOptions options, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_options(std::move(options))
    , m_identityShares(std::make_unique<IdentityShares>())
    , m_callers(std::make_shared<CallerCache>(m_options.callerLifetime))
{
    // Every connection of the process (the workers', the listeners', the notices') holds its statements to
    // the limit from its start, and again after a reconnection.
    m_options.conninfo = PgConnection::withStatementTimeout(m_options.conninfo, m_options.statementTimeout);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &BackendServer::acceptLiveConnections);
    // Emitted by a worker; ends the account's live connections on this thread.
    connect(this, &BackendServer::accountEnded, this, &BackendServer::endLiveSessionsOf, Qt::QueuedConnection);
    if (m_options.accountsDatabase.isEmpty()) {
        m_options.accountsDatabase = QDir(m_options.dataFolder).filePath(QStringLiteral("accounts.sqlite"));
    }
}

// A peer's identity calls with the workers, and those waiting for their turn (in the order they came).
struct BackendServer::IdentityShares
{
    struct Waiting
    {
        quint64 id;
        Incoming in;
        QPointer<QTcpSocket> socket;
    };
    struct Peer
    {
        int inHand = 0;
        std::deque<Waiting> waiting;
    };
    std::map<QString, Peer> byPeer;
};

// A thread that answers requests with connections of its own.
struct BackendServer::Worker
{
    QThread thread;
    QObject *context = nullptr;
    ServerResources resources;
    // Requests handed to it and not answered yet (counted on the main thread).
    int inHand = 0;

    ~Worker()
    {
        // The connections close on the worker's thread, then the thread ends.
        QMetaObject::invokeMethod(context, [this] {
            resources = {};
            delete context;
        }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

BackendServer::~BackendServer()
{
    for (auto &[key, session] : m_live) {
        endListening(*session);
        if (session->socket) {
            session->socket->disconnect();
            session->socket->abort();
        }
    }
    m_live.clear();
    m_listening.reset();
    m_workers.clear();
}

void BackendServer::endListening(LiveSession &session)
{
    session.listenerIds.clear();
    if (!session.listening || !m_listening) {
        session.listening.reset();
        return;
    }
    // Its listeners end on their own thread, with the last hold on them.
    QMetaObject::invokeMethod(m_listening->context, [listening = std::move(session.listening)]() mutable {
        listening->listeners.clear();
        listening.reset();
    });
}

quint16 BackendServer::listen(const QHostAddress &address, quint16 port)
{
    RequestLimits limits;
    limits.livePath = QStringLiteral("/v1/live");
    limits.headWindow = m_options.headWindow;
    limits.bodyWindow = m_options.bodyWindow;
    limits.minBodyBytesPerSecond = m_options.minBodyBytesPerSecond;
    limits.keepAliveWindow = m_options.keepAliveWindow;
    limits.maxConnections = m_options.maxConnections;
    limits.maxConnectionsPerPeer = m_options.maxConnectionsPerPeer;
    limits.maxRequestsInFlight = m_options.maxRequestsInFlight;
    limits.trustedProxies = m_options.trustedProxies;
    const qint64 anonymousLimit = m_options.maxAnonymousBodyBytes;
    limits.anonymousBodyLimit = [anonymousLimit](const QString &path) {
        // A gateway signs its webhook's body, and sends no token: its own (small) limit holds.
        return isWebhookCall(path) ? kMaxWebhookBodyBytes : anonymousLimit;
    };
    limits.tokenVerified = [this](const QByteArray &authorization) {
        static const QByteArray bearer = QByteArrayLiteral("Bearer ");
        return authorization.startsWith(bearer) && verifiedCaller(m_main, authorization.mid(bearer.size()).trimmed()).has_value();
    };
    const qint64 bodyLimit = m_options.maxBodyBytes;
    // A file's upload carries its bytes and little else.
    const qint64 objectLimit = m_options.maxObjectBytes + 64 * 1024;
    limits.bodyLimit = [bodyLimit, objectLimit](const QString &path) {
        if (isWebhookCall(path)) {
            return std::min(bodyLimit, kMaxWebhookBodyBytes);
        }
        return isStorageCall(path) ? std::max(bodyLimit, objectLimit) : bodyLimit;
    };
    QTcpServer *server = makeGuardedServer(limits, this, m_tls.get());
    if (!server->listen(address, port)) {
        delete server;
        return 0;
    }
    bind(server);
    return server->serverPort();
}

void BackendServer::sslSetup(const QSslCertificate &certificate, const QSslKey &privateKey)
{
    auto tls = std::make_unique<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
    tls->setLocalCertificate(certificate);
    tls->setPrivateKey(privateKey);
    tls->setProtocol(QSsl::SecureProtocols);
    m_tls = std::move(tls);
}

void BackendServer::acceptLiveConnections()
{
    while (hasPendingWebSocketConnections()) {
        auto session = std::make_shared<LiveSession>();
        session->socket = nextPendingWebSocketConnection();
        if (!session->socket) {
            continue;
        }
        QWebSocket *socket = session->socket.get();
        // At most so many live connections from one peer (an IPv6 /64 is one).
        const QString peer = peerGroup(socket->peerAddress());
        int fromPeer = 0;
        for (const auto &[key, other] : m_live) {
            if (other->socket && peerGroup(other->socket->peerAddress()) == peer) {
                ++fromPeer;
            }
        }
        if (fromPeer >= m_options.maxLivePerPeer) {
            socket->abort();
            session->socket.release()->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingFrameSize(quint64(m_options.maxLiveMessageBytes));
        socket->setMaxAllowedIncomingMessageSize(quint64(m_options.maxLiveMessageBytes));
        m_live.emplace(socket, session);
        // A connection that has not authenticated within the window is closed.
        std::weak_ptr<LiveSession> pending = session;
        QTimer::singleShot(m_options.liveAuthWindow, socket, [pending] {
            if (auto live = pending.lock(); live && live->socket && live->uid.isEmpty()) {
                live->socket->abort();
            }
        });
        std::weak_ptr<LiveSession> weak = session;
        connect(socket, &QWebSocket::textMessageReceived, this, [this, weak](const QString &text) {
            if (auto live = weak.lock()) {
                onLiveMessage(live, text);
            }
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            const auto it = m_live.find(socket);
            if (it != m_live.end()) {
                auto session = it->second;
                m_live.erase(it);
                if (m_push) {
                    m_push->detach(socket);
                }
                endListening(*session);
                session->socket.release()->deleteLater();
            }
        });
    }
}

void BackendServer::endLiveSessionsOf(const QString &uid)
{
    // Closing a socket may emit its disconnection at once, which removes the session from m_live: the
    // sessions to end are picked first.
    std::vector<std::shared_ptr<LiveSession>> ending;
    for (const auto &[key, session] : m_live) {
        if (session->uid == uid) {
            ending.push_back(session);
        }
    }
    for (const auto &session : ending) {
        if (session->socket) {
            endListening(*session);
            session->send(wire::errorToJson(PlatformError {QStringLiteral("unauthenticated"),
                                                           QStringLiteral("The account has been disabled")}));
            session->socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        }
    }
}

void BackendServer::onLiveMessage(const std::shared_ptr<LiveSession> &session, const QString &text)
{
    std::optional<Json> message = json::parseTextWithin(text.toStdString(), json::kMaxOutsideTextDepth);
    const auto refuse = [&](const char *code, const QString &why) {
        session->send(wire::errorToJson(PlatformError {QString::fromLatin1(code), why}));
    };
    if (!message || !message->is_object()) {
        refuse("invalid-argument", QStringLiteral("A message is a JSON object nested at most %1 deep")
                                       .arg(json::kMaxOutsideTextDepth));
        return;
    }
    const QString op = textOf(*message, "op").value_or(QString());
    if (op == QLatin1String("auth")) {
        const QString token = textOf(*message, "token").value_or(QString());
        auto verified = m_main.admin->verifyIdToken(token);
        if (!verified || (!session->uid.isEmpty() && session->uid != *verified)) {
            refuse("unauthenticated", QStringLiteral("The id token is not valid"));
            endListening(*session);
            session->socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            return;
        }
        session->sessionDigest = sessionOfToken(token.toLatin1());
        if (session->uid.isEmpty()) {
            session->uid = *verified;
            const IdentityUser user {*verified, emailOfToken(token.toLatin1()), {}, {},
                                     {QString::fromLatin1(kPasswordProviderId)}, false};
            session->caller = std::make_shared<VerifiedCaller>(user, standingOfIdToken(*m_main.accounts, token.toLatin1()));
            session->listening = std::make_shared<LiveListening>();
            QMetaObject::invokeMethod(m_listening->context, [listening = session->listening, caller = session->caller,
                                                             documents = m_listening->resources.documents] {
                listening->access = std::make_shared<AccessControl>(caller, documents);
                listening->store = std::make_shared<AuthorizedDocumentStore>(documents, listening->access);
            });
        }
        session->send(Json {{"op", "auth"}, {"ok", true}});
        return;
    }
    if (!session->listening) {
        refuse("unauthenticated", QStringLiteral("Send an id token first"));
        return;
    }
    if (op == QLatin1String("push.attach")) {
        attachPush(session, textOf(*message, "token").value_or(QString()));
        return;
    }
    const auto idIt = message->find("id");
    if (idIt == message->end() || !idIt->is_number_integer()) {
        refuse("invalid-argument", QStringLiteral("A listener needs an integer id"));
        return;
    }
    const qint64 id = idIt->get<qint64>();
    if (op == QLatin1String("unlisten")) {
        session->listenerIds.erase(id);
        QMetaObject::invokeMethod(m_listening->context, [listening = session->listening, id] {
            listening->listeners.erase(id);
        });
        return;
    }
    if (op != QLatin1String("listen")) {
        refuse("invalid-argument", QStringLiteral("Unknown message"));
        return;
    }
    if (!session->listenerIds.contains(id) && int(session->listenerIds.size()) >= m_options.maxListenersPerSession) {
        Json answer = wire::errorToJson(PlatformError {
            QStringLiteral("too-many-requests"),
            QStringLiteral("A live connection holds at most %1 listeners").arg(m_options.maxListenersPerSession)});
        answer["op"] = "result";
        answer["id"] = id;
        session->send(answer);
        return;
    }
    session->listenerIds.insert(id);
    // The listener is made on the listening thread; what it delivers comes back here as text.
    QMetaObject::invokeMethod(m_listening->context, [this, weak = std::weak_ptr<LiveSession>(session),
                                                     listening = session->listening, id,
                                                     message = std::move(*message)] {
        startListener(weak, listening, id, message);
    });
}

void BackendServer::startListener(std::weak_ptr<LiveSession> session, std::shared_ptr<LiveListening> listening,
                                  qint64 id, const Json &message)
{
    if (!listening->store) {
        return;
    }
    // A result's text goes back to the main thread, which writes it to the connection (if it is still
    // open); an error ends the listener.
    const auto deliver = [this, session, id](Json answer, bool failed) {
        answer["op"] = "result";
        answer["id"] = id;
        QMetaObject::invokeMethod(this, [this, session, id, failed, text = QString::fromStdString(json::dumpText(answer))] {
            auto live = session.lock();
            if (!live || !live->socket) {
                return;
            }
            live->socket->sendTextMessage(text);
            if (failed && live->listenerIds.erase(id) > 0 && live->listening) {
                QMetaObject::invokeMethod(m_listening->context, [listening = live->listening, id] {
                    listening->listeners.erase(id);
                });
            }
        });
    };
    const auto failed = [deliver](const PlatformError &error) { deliver(wire::errorToJson(error), true); };
    // A listener of an operator's preview sees what the preview's calls see (honoured only for the operator:
    // the rules read it through the caller's own profile).
    std::shared_ptr<AuthorizedDocumentStore> store = listening->store;
    if (const auto preview = textOf(message, "previewSchool"); preview && !preview->isEmpty()) {
        auto access = std::make_shared<AccessControl>(listening->access->identity(), m_listening->resources.documents);
        access->setPreviewSchool(*preview);
        store = std::make_shared<AuthorizedDocumentStore>(m_listening->resources.documents, access);
    }
    if (const auto path = textOf(message, "path")) {
        if (!wire::isSafeDocumentPath(*path)) {
            failed(PlatformError {QStringLiteral("invalid-argument"), QStringLiteral("Invalid document path")});
            return;
        }
        listening->listeners[id] = store->listenDocument(*path, [deliver, failed](const PlatformResult<DocumentSnapshot> &r) {
            if (!r) {
                failed(r.error());
                return;
            }
            deliver(Json {{"document", wire::snapshotToJson(*r)}}, false);
        });
        return;
    }
    auto query = wire::queryFromJson(message.contains("query") ? message.at("query") : Json());
    if (!query) {
        failed(query.error());
        return;
    }
    listening->listeners[id] = store->listenQuery(*query, [deliver, failed](const PlatformResult<QuerySnapshot> &r) {
        if (!r) {
            failed(r.error());
            return;
        }
        deliver(wire::querySnapshotToJson(*r), false);
    });
}

PlatformResult<ServerResources> BackendServer::openResources() const
{
    auto documents = PgDocumentStore::open(m_options.conninfo);
    if (!documents) {
        return std::unexpected(documents.error());
    }
    auto accounts = PgAccountStore::open(m_options.conninfo);
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    auto push = PgPushStore::open(m_options.conninfo);
    if (!push) {
        return std::unexpected(push.error());
    }
    auto admin = std::make_shared<IdentityAdmin>(QString(), PasswordHashing::standard(), *accounts);
    (*documents)->setCallerChangeHandler([callers = m_callers](const QString &uid) { callers->forget(uid); }, false);
    return ServerResources {*documents, admin, *push, *accounts};
}

int BackendServer::databaseConnectionsFor(int workers)
{
    return kConnectionsPerWorker * (std::max(workers, 0) + 2) + 2;
}

PlatformResult<void> BackendServer::open()
{
    if (m_options.maxDatabaseConnections > 0) {
        if (m_options.maxDatabaseConnections < minDatabaseConnections()) {
            return platformError(QStringLiteral("invalid-argument"),
                                 QStringLiteral("The server needs at least %1 connections to the database")
                                     .arg(minDatabaseConnections()));
        }
        const int fit = (m_options.maxDatabaseConnections - databaseConnectionsFor(0)) / kConnectionsPerWorker;
        if (m_options.workers > fit) {
            qInfo().noquote() << QStringLiteral("[Server] %1 workers instead of %2, to hold at most %3 connections to "
                                                "the database")
                                     .arg(fit)
                                     .arg(m_options.workers)
                                     .arg(m_options.maxDatabaseConnections);
            m_options.workers = fit;
        }
    }
    // The file store's folders exist from the start, so a copy of them never fails for a school that never
    // stored a file.
    const QDir data(m_options.dataFolder);
    if (!privatefiles::ensurePrivateFolder(m_options.dataFolder)
        || !privatefiles::ensurePrivateFolder(data.filePath(QStringLiteral("work")))
        || !privatefiles::ensurePrivateFolder(data.filePath(QStringLiteral("storage")))
        || !privatefiles::ensurePrivateFolder(data.filePath(QStringLiteral("storage_meta")))) {
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("Cannot create the server's data folder: %1").arg(m_options.dataFolder));
    }
    clearStaleSessionFiles(QDir(m_options.dataFolder).filePath(QStringLiteral("work")));
    auto main = openResources();
    if (!main) {
        return std::unexpected(main.error());
    }
    m_main = *main;
    if (auto imported = importAccountsFile(m_options.conninfo, m_options.accountsDatabase); !imported) {
        return std::unexpected(imported.error());
    } else if (imported->has_value()) {
        qInfo().noquote() << QStringLiteral("[Server] accounts file imported into the database: %1 account(s), "
                                            "%2 left out (already there); kept as %3.imported")
                                 .arg((*imported)->accounts)
                                 .arg((*imported)->skipped)
                                 .arg(QFileInfo(m_options.accountsDatabase).fileName());
    }
    auto events = PgAccountEvents::open(m_options.conninfo,
                                        [this](const std::optional<QString> &uid) {
                                            // A verified token kept a moment ago may name the session that ended.
                                            m_callers->forget(uid.value_or(QStringLiteral("*")));
                                            recheckLiveSessions(uid);
                                        });
    if (!events) {
        return std::unexpected(events.error());
    }
    m_accountEvents = std::move(*events);
    m_documents = m_main.documents;
    auto delivery = PushDelivery::open(m_options.conninfo, m_main.push);
    if (!delivery) {
        return std::unexpected(delivery.error());
    }
    m_push = std::move(*delivery);
    // The main thread's store hears the changes of callers that other server processes announce.
    m_main.documents->setCallerChangeHandler([callers = m_callers](const QString &uid) { callers->forget(uid); }, true);
    // Sign-ups that never proved their address go once their code no longer holds, on a schedule.
    purgeUnclaimedAccounts();
    auto *purge = new QTimer(this);
    connect(purge, &QTimer::timeout, this, &BackendServer::purgeUnclaimedAccounts);
    purge->start(m_options.unclaimedPurgeInterval);
    // Deletion marks are kept for their window only: at the start and on a schedule.
    purgeDeletionMarks();
    // Once per database: the accounts' addresses as their identities hold them, over what earlier releases let
    // an account write into its own profile or application (the console lists what changed).
    QCoro::connect(platform::repairProvedAddresses(m_main.documents, m_main.accounts), this,
                   [](const PlatformResult<platform::ProvedAddressRepair> &done) {
                       if (!done) {
                           qWarning().noquote()
                               << QStringLiteral("[Server] accounts' addresses not repaired: %1").arg(done.error().code);
                           return;
                       }
                       for (const auto &change : done->changes) {
                           qInfo().noquote() << QStringLiteral("[Server] address repair: %1 %2 \"%3\" -> \"%4\"")
                                                    .arg(change.path, change.field, change.before, change.after);
                       }
                   });
    // Once per database: one mark per examination, subject and student, under the id made of them.
    QCoro::connect(platform::foldStudentMarks(m_main.documents), this,
                   [](const PlatformResult<platform::StudentMarksFold> &done) {
                       if (!done) {
                           qWarning().noquote() << QStringLiteral("[Server] marks not folded: %1").arg(done.error().code);
                       } else if (done->ran) {
                           qInfo().noquote() << QStringLiteral("[Server] marks folded: %1 copies removed, %2 moved")
                                                    .arg(done->folded)
                                                    .arg(done->moved);
                       }
                   });
    auto *marks = new QTimer(this);
    connect(marks, &QTimer::timeout, this, &BackendServer::purgeDeletionMarks);
    marks->start(m_options.deletionMarksPurgeInterval);
    // The thread whose connection runs the live listeners' queries, first at once and again after commits.
    {
        auto listening = std::make_unique<Worker>();
        listening->context = new QObject();
        listening->context->moveToThread(&listening->thread);
        listening->thread.start();
        PlatformResult<ServerResources> opened;
        QMetaObject::invokeMethod(listening->context, [&] { opened = openResources(); }, Qt::BlockingQueuedConnection);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        listening->resources = *opened;
        m_listening = std::move(listening);
    }
    for (int i = 0; i < m_options.workers; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->context = new QObject();
        worker->context->moveToThread(&worker->thread);
        worker->thread.start();
        PlatformResult<ServerResources> opened;
        QMetaObject::invokeMethod(worker->context, [&] { opened = openResources(); }, Qt::BlockingQueuedConnection);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        worker->resources = *opened;
        m_workers.push_back(std::move(worker));
    }
    return {};
}

bool BackendServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (socket) {
        requestRead(socket);
    }
    // The live connection's upgrade is taken without a reply: the HTTP server then hands the socket over
    // as a WebSocket (a reply written here would corrupt its first frames).
    if (request.value(QByteArrayLiteral("Upgrade")).toLower() == "websocket") {
        return true;
    }
    Incoming in;
    in.path = request.url().path();
    in.method = request.method() == QHttpServerRequest::Method::Get ? QByteArrayLiteral("GET")
                                                                    : QByteArrayLiteral("POST");
    if (request.method() != QHttpServerRequest::Method::Get && request.method() != QHttpServerRequest::Method::Post) {
        in.method = QByteArrayLiteral("OTHER");
    }
    in.authorization = request.value(QByteArrayLiteral("Authorization"));
    in.previewSchool = request.value(QByteArrayLiteral("X-Veltra-Preview-School"));
    in.installation = request.value(QByteArrayLiteral("X-Veltra-Installation"));
    in.peer = socket ? clientAddress(socket->peerAddress(), request.value(QByteArrayLiteral("X-Forwarded-For")),
                                     m_options.trustedProxies)
                     : QString();
    in.body = request.body();
    in.query = request.url().query(QUrl::FullyEncoded);
    if (isWebhookCall(in.path)) {
        for (const auto &[name, value] : request.headers()) {
            in.headers.insert(name.toLower(), value);
        }
    }
    // The responder stays on this thread; a worker answers and hands the reply back by the request's id.
    const quint64 id = m_nextRequest++;
    m_pending.emplace(id, std::make_pair(std::make_shared<QHttpServerResponder>(makeResponder(request, socket)),
                                         QPointer<QTcpSocket>(socket)));
    m_accessLines.emplace(id, in.peer + QLatin1Char(' ') + QString::fromLatin1(in.method) + QLatin1Char(' ') + in.path);
    // A sign-in waiting on the throttle asks the accounts again and again until it may go: one peer's identity
    // calls take at most its share of the workers at once, and the rest wait here without holding one.
    QString sharePeer;
    static const QString identityPrefix = QStringLiteral("/v1/identity/");
    if (!in.peer.isEmpty() && in.path.startsWith(identityPrefix)) {
        const QHostAddress address(in.peer);
        sharePeer = address.isNull() ? in.peer : peerGroup(address);
        IdentityShares::Peer &calls = m_identityShares->byPeer[sharePeer];
        if (calls.inHand >= identityShare()) {
            calls.waiting.push_back({id, std::move(in), QPointer<QTcpSocket>(socket)});
            return true;
        }
        ++calls.inHand;
    }
    dispatch(id, std::move(in), QPointer<QTcpSocket>(socket), std::move(sharePeer));
    return true;
}

int BackendServer::identityShare() const
{
    return m_options.identityCallsPerPeer > 0 ? m_options.identityCallsPerPeer
                                              : std::max(2, int(m_workers.size()) / 4);
}

void BackendServer::identityCallDone(const QString &peer)
{
    auto it = m_identityShares->byPeer.find(peer);
    if (it == m_identityShares->byPeer.end()) {
        return;
    }
    --it->second.inHand;
    // Found again each round: an answer given at once (no workers) comes back here before dispatch returns.
    while ((it = m_identityShares->byPeer.find(peer)) != m_identityShares->byPeer.end() && !it->second.waiting.empty()
           && it->second.inHand < identityShare()) {
        IdentityShares::Waiting next = std::move(it->second.waiting.front());
        it->second.waiting.pop_front();
        if (!next.socket) {
            // Its client went away while it waited: nobody to answer, nothing to do.
            replyWritten(next.id, 503, QByteArray());
            continue;
        }
        ++it->second.inHand;
        dispatch(next.id, std::move(next.in), next.socket, peer);
    }
    if (it != m_identityShares->byPeer.end() && it->second.inHand <= 0 && it->second.waiting.empty()) {
        m_identityShares->byPeer.erase(it);
    }
}

void BackendServer::dispatch(quint64 id, Incoming in, QPointer<QTcpSocket> socket, QString sharePeer)
{
    if (m_workers.empty()) {
        QCoro::connect(handleWith(m_main, std::move(in)), this, [this, id, sharePeer](const Reply &answer) {
            reply(id, answer);
            if (!sharePeer.isEmpty()) {
                identityCallDone(sharePeer);
            }
        });
        return;
    }
    // The worker with the fewest requests in hand (taking turns among equals): one slow answer (a commit
    // waiting for the disk) does not hold up the requests queued behind it while other workers are free.
    // Among equals, the worker that answered the connection's last request: a caller's requests one after
    // another (a download's pages) then find that worker's database connection and caches warm, where taking
    // turns sent each page to a worker that had not run the query for a while.
    size_t chosenIndex = m_nextWorker % m_workers.size();
    for (size_t n = 1; n < m_workers.size(); ++n) {
        const size_t index = (m_nextWorker + n) % m_workers.size();
        if (m_workers[index]->inHand < m_workers[chosenIndex]->inHand) {
            chosenIndex = index;
        }
    }
    ++m_nextWorker;
    if (socket) {
        bool known = false;
        const uint previous = socket->property(kLastWorkerProperty).toUInt(&known);
        if (known && previous < m_workers.size() && m_workers[previous]->inHand <= m_workers[chosenIndex]->inHand) {
            chosenIndex = previous;
        }
        socket->setProperty(kLastWorkerProperty, uint(chosenIndex));
    }
    Worker *chosen = m_workers[chosenIndex].get();
    ++chosen->inHand;
    const ServerResources resources = chosen->resources;
    QObject *context = chosen->context;
    QMetaObject::invokeMethod(context, [this, resources, in = std::move(in), context, id, chosen, sharePeer]() mutable {
        QCoro::connect(handleWith(resources, std::move(in)), context, [this, id, chosen, sharePeer](const Reply &answer) {
            // Written out on the worker: only the text (shared, not copied) goes back to this thread.
            const QByteArray body = answer.bytes();
            QMetaObject::invokeMethod(this, [this, id, chosen, sharePeer, status = answer.status, body,
                                             type = answer.contentType] {
                --chosen->inHand;
                replyWritten(id, status, body, type);
                if (!sharePeer.isEmpty()) {
                    identityCallDone(sharePeer);
                }
            });
        });
    });
}

QByteArray Reply::bytes() const
{
    return contentType.isEmpty() && !rawJson ? QByteArray::fromStdString(json::dumpText(body)) : raw;
}

void BackendServer::reply(quint64 id, const Reply &answer)
{
    replyWritten(id, answer.status, answer.bytes(), answer.contentType);
}

void BackendServer::replyWritten(quint64 id, int status, const QByteArray &body, const QByteArray &contentType)
{
    if (const auto line = m_accessLines.find(id); line != m_accessLines.end()) {
        // At most so many lines a second, whatever a client sends; the number left out goes with the next.
        qint64 skipped = 0;
        if (m_accessLog.take(&skipped)) {
            qInfo().noquote() << QStringLiteral("[Access] %1 %2 %3%4")
                                     .arg(line->second)
                                     .arg(status)
                                     .arg(body.size())
                                     .arg(skipped > 0 ? QStringLiteral(" (%1 requests before not logged)").arg(skipped)
                                                      : QString());
        }
        m_accessLines.erase(line);
    }
    const auto it = m_pending.find(id);
    if (it == m_pending.end()) {
        return;
    }
    auto [responder, socket] = it->second;
    m_pending.erase(it);
    if (!socket) {
        // The client went away with its socket: the responder still points at it, so it is left alone
        // (kept, never destroyed) rather than run its destructor on a deleted socket.
        new std::shared_ptr<QHttpServerResponder>(std::move(responder));
        return;
    }
    if (!contentType.isEmpty()) {
        // A stored file is served as data: a browser that opens its address runs nothing in it.
        responder->write(body,
                         {{QByteArrayLiteral("Content-Type"), contentType},
                          {QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff")},
                          {QByteArrayLiteral("Content-Security-Policy"), QByteArrayLiteral("sandbox")}},
                         QHttpServerResponder::StatusCode(status));
    } else {
        responder->write(body, QByteArrayLiteral("application/json"), QHttpServerResponder::StatusCode(status));
    }
    // The connection's keep-alive window starts once it has no other request in hand.
    requestAnswered(socket);
}

void BackendServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(QByteArray::fromStdString(json::dumpText(
                                             wire::errorToJson(PlatformError {QStringLiteral("not-found"),
                                                                             QStringLiteral("No such call")}))),
                                         QByteArrayLiteral("application/json"), QHttpServerResponder::StatusCode::NotFound);
    if (socket) {
        requestAnswered(socket);
    }
}

PlatformResult<std::shared_ptr<VerifiedCaller>> BackendServer::verifiedCaller(const ServerResources &resources,
                                                                              const QByteArray &token)
{
    const auto callerOf = [](const CallerCache::Verified &v) {
        IdentityUser user {v.uid, v.email, {}, {}, {QString::fromLatin1(kPasswordProviderId)}, false};
        user.emailVerified = v.emailVerified;
        return std::make_shared<VerifiedCaller>(user, v.standing);
    };
    const qint64 nowSeconds = Clock::instance().nowMicros() / 1000000;
    if (auto kept = m_callers->token(token, nowSeconds)) {
        return callerOf(*kept);
    }
    const quint64 generation = m_callers->generation();
    auto verified = resources.admin->verifyIdToken(QString::fromLatin1(token));
    if (!verified) {
        return std::unexpected(verified.error());
    }
    // The claims of a token whose signature was just checked: its e-mail and expiry.
    const QList<QByteArray> parts = token.split('.');
    const auto claims = QJsonDocument::fromJson(QByteArray::fromBase64(parts.value(1), QByteArray::Base64UrlEncoding)).object();
    const QString email = claims.value(QStringLiteral("email")).toString();
    const auto expiresAt = qint64(claims.value(QStringLiteral("exp")).toDouble());
    // The session's standing goes with the caller: a temporary password lapses here as on a desktop.
    // Whether the account has verified that e-mail, as the account store says now (a verification since the
    // token was issued counts).
    const auto verifiedEmail = resources.accounts->emailVerified(*verified, email);
    CallerCache::Verified caller {*verified, email, verifiedEmail && *verifiedEmail,
                                  standingOfIdToken(*resources.accounts, token)};
    m_callers->rememberToken(token, caller, expiresAt, generation);
    return callerOf(caller);
}

QCoro::Task<Reply> BackendServer::handle(Incoming request)
{
    co_return co_await handleWith(m_main, std::move(request));
}

QCoro::Task<Reply> BackendServer::handleWith(ServerResources resources, Incoming request)
{
    if (isStorageCall(request.path)) {
        co_return co_await storageCall(resources, m_options, std::move(request));
    }
    if (request.body.size() > m_options.maxBodyBytes) {
        co_return failure("payload-too-large",
                          QStringLiteral("The request is larger than %1 bytes").arg(m_options.maxBodyBytes));
    }
    if (isWebhookCall(request.path)) {
        co_return co_await webhookCall(resources, std::move(request));
    }
    if (request.method == "GET" && request.path == QLatin1String("/v1/time")) {
        // The clock that stamps the commits' server times.
        const auto micros = resources.documents->serverTimeMicros();
        if (!micros) {
            co_return failure(micros.error());
        }
        co_return Reply {200, {{"micros", *micros}}};
    }
    if (request.method != "POST") {
        co_return failure("not-found", QStringLiteral("No such call"));
    }
    // Parsed within a nesting limit (a deeper body is refused before it is built), then moved, never copied.
    std::optional<Json> body = json::parseTextWithin(std::string_view(request.body.constData(), size_t(request.body.size())),
                                                     json::kMaxOutsideTextDepth);
    if (!body || !body->is_object()) {
        co_return failure("invalid-argument", QStringLiteral("The request body is not a JSON object nested at most %1 deep")
                                                  .arg(json::kMaxOutsideTextDepth));
    }
    static const QString documentsPrefix = QStringLiteral("/v1/documents/");
    static const QString identityPrefix = QStringLiteral("/v1/identity/");
    if (isGoogleCall(request.path)) {
        co_return co_await googleCall(resources, m_options, request.path, std::move(*body), signInOrigin(request));
    }
    if (isPushCall(request.path)) {
        co_return co_await pushCall(resources, request.path, std::move(*body), request.authorization, request.previewSchool);
    }
    if (request.path.startsWith(identityPrefix)) {
        co_return co_await identityCall(resources, request.path.mid(identityPrefix.size()), std::move(*body),
                                        signInOrigin(request), request.authorization);
    }
    if (!request.path.startsWith(documentsPrefix)) {
        co_return failure("not-found", QStringLiteral("No such call"));
    }
    auto caller = std::make_shared<VerifiedCaller>(std::nullopt);
    if (!request.authorization.isEmpty()) {
        static const QByteArray bearer = QByteArrayLiteral("Bearer ");
        if (!request.authorization.startsWith(bearer)) {
            co_return failure("unauthenticated", QStringLiteral("The request's credentials are malformed"));
        }
        const QByteArray token = request.authorization.mid(bearer.size()).trimmed();
        auto verified = verifiedCaller(resources, token);
        if (!verified && verified.error().is("unavailable")) {
            // The token could not be checked (the database out of reach): not a verdict on the token.
            co_return failure(verified.error());
        }
        if (!verified) {
            // Never the token itself, nor why exactly it failed beyond the code.
            co_return failure("unauthenticated", QStringLiteral("The id token is not valid (%1)").arg(verified.error().code));
        }
        caller = *verified;
    }
    co_return co_await documentsCall(resources, request.path.mid(documentsPrefix.size()), std::move(*body), std::move(caller),
                                     QString::fromUtf8(request.previewSchool));
}

QCoro::Task<Reply> BackendServer::documentsCall(ServerResources resources, QString call, Json body,
                                                std::shared_ptr<VerifiedCaller> caller, QString previewSchool)
{
    const auto documents = resources.documents;
    auto access = std::make_shared<AccessControl>(caller, CallerCache::profileStore(m_callers, documents));
    if (!previewSchool.isEmpty()) {
        // Honoured only for the operator: the rules read it through the caller's own profile.
        access->setPreviewSchool(previewSchool);
    }
    AuthorizedDocumentStore store(documents, access);

    if (call == QLatin1String("get")) {
        const auto path = textOf(body, "path");
        if (!path || !wire::isSafeDocumentPath(*path)) {
            co_return failure("invalid-argument", QStringLiteral("A get needs a valid document path"));
        }
        auto snapshot = co_await store.get(*path);
        co_return snapshot ? Reply {200, wire::snapshotToJson(*snapshot)} : failure(snapshot.error());
    }
    if (call == QLatin1String("commit")) {
        auto batch = wire::batchFromJson(body.contains("writes") ? body.at("writes") : Json());
        if (!batch) {
            co_return failure(batch.error());
        }
        auto done = co_await store.commit(*batch);
        co_return done ? Reply {200, Json::object()} : failure(done.error());
    }
    if (call == QLatin1String("query") || call == QLatin1String("count") || call == QLatin1String("allowed")) {
        auto query = wire::queryFromJson(body.contains("query") ? body.at("query") : Json());
        if (!query) {
            co_return failure(query.error());
        }
        if (call == QLatin1String("allowed")) {
            const bool allowed = co_await store.mayRunQuery(*query);
            co_return Reply {200, {{"allowed", allowed}}};
        }
        if (call == QLatin1String("count")) {
            auto counted = co_await store.count(*query);
            co_return counted ? Reply {200, {{"count", *counted}}} : failure(counted.error());
        }
        auto result = co_await store.runQueryKeepingTexts(*query);
        if (!result) {
            co_return failure(result.error());
        }
        auto text = queryAnswerText(std::move(*result));
        if (!text) {
            co_return failure("data-loss", QStringLiteral("A query's documents came without their data"));
        }
        co_return Reply {200, Json(), std::move(*text), QByteArray(), true};
    }
    if (call == QLatin1String("transaction")) {
        // The client ran its handler against what it read; the writes commit only if every document it read
        // is still as it read it (compared by digest), inside one transaction of the store behind the rules.
        auto batch = wire::batchFromJson(body.contains("writes") ? body.at("writes") : Json());
        if (!batch) {
            co_return failure(batch.error());
        }
        std::vector<std::pair<QString, QString>> reads;
        if (const auto it = body.find("reads"); it != body.end()) {
            if (!it->is_array()) {
                co_return failure("invalid-argument", QStringLiteral("The reads must be a list"));
            }
            for (const auto &read : *it) {
                const auto path = textOf(read, "path");
                const auto digest = textOf(read, "digest");
                if (!path || !digest || !wire::isSafeDocumentPath(*path)) {
                    co_return failure("invalid-argument", QStringLiteral("A read needs a document path and a digest"));
                }
                reads.emplace_back(*path, *digest);
            }
        }
        const WriteBatch writes = *batch;
        const TransactionHandler handler =
            [reads, writes](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
                for (const auto &[path, digest] : reads) {
                    auto snapshot = co_await tx.get(path);
                    if (!snapshot) {
                        co_return std::unexpected(snapshot.error());
                    }
                    if (wire::readDigest(*snapshot) != digest) {
                        co_return platformError(QStringLiteral("aborted"),
                                                QStringLiteral("A document read by the transaction has changed"));
                    }
                }
                for (const auto &op : writes.operations()) {
                    tx.write(op);
                }
                co_return PlatformResult<void> {};
            };
        const TransactionOptions options {3};
        auto done = co_await store.runTransaction(handler, options);
        co_return done ? Reply {200, Json::object()} : failure(done.error());
    }
    co_return failure("not-found", QStringLiteral("No such call"));
}

QCoro::Task<Reply> BackendServer::identityCall(ServerResources resources, QString call, Json body, QString installation,
                                               QByteArray authorization)
{
    const auto documents = resources.documents;
    const auto admin = resources.admin;
    // Each call works through an identity instance of its own over the server's accounts, bound to the
    // session token the client holds (kept in a private working file for the call's length only).
    const QString sessionFile = QDir(m_options.dataFolder)
                                    .filePath(QStringLiteral("work/session-%1.json")
                                                  .arg(QUuid::createUuid().toString(QUuid::Id128)));
    const auto cleanup = qScopeGuard([sessionFile] { QFile::remove(sessionFile); });
    if (const auto token = textOf(body, "sessionToken")) {
        QJsonObject saved;
        saved.insert(QStringLiteral("sessionToken"), *token);
        QFile file(sessionFile);
        if (!file.open(QIODevice::WriteOnly)) {
            co_return failure("unavailable", QStringLiteral("The server cannot keep the session"));
        }
        privatefiles::makePrivate(sessionFile);
        file.write(QJsonDocument(saved).toJson(QJsonDocument::Compact));
        file.close();
    }
    EmbeddedIdentityOptions options;
    options.accounts = resources.accounts;
    options.profiles = documents;
    options.mailer = m_options.mailer;
    options.outboxFolder = m_options.outboxFolder.isEmpty() ? QDir(m_options.dataFolder).filePath(QStringLiteral("outbox"))
                                                            : m_options.outboxFolder;
    options.sessionFile = sessionFile;
    options.installationId = installation.isEmpty() ? QStringLiteral("server") : installation;
    // Sign-ups and codes are counted per peer, but for an approved member making a colleague's account.
    options.limitSignUps = true;
    static const QByteArray bearer = QByteArrayLiteral("Bearer ");
    if (call == QLatin1String("signUp") && authorization.startsWith(bearer)) {
        if (auto caller = verifiedCaller(resources, authorization.mid(bearer.size()).trimmed())) {
            const auto access = std::make_shared<AccessControl>(*caller, CallerCache::profileStore(m_callers, documents));
            const AccessSubject subject = co_await access->subject();
            options.limitSignUps = !(subject.approved && subject.hasProfile && (subject.isOperator() || !subject.schoolId.isEmpty()));
        }
    }
    auto identity = std::make_shared<EmbeddedIdentityService>(options);
    const QString email = textOf(body, "email").value_or(QString());
    const QString password = textOf(body, "password").value_or(QString());
    if (call == QLatin1String("signUp") || call == QLatin1String("signIn")) {
        PlatformResult<IdentityUser> user;
        if (call == QLatin1String("signUp")) {
            user = co_await identity->createUserWithEmailAndPassword(email, password);
        } else {
            user = co_await identity->signInWithEmailAndPassword(email, password);
        }
        if (!user) {
            co_return failure(user.error());
        }
        if (call == QLatin1String("signIn")) {
            // A temporary password past its lifetime signs nobody in: the administrator issues a new one.
            auto standing = co_await identity->sessionStanding();
            AccessSubject subject;
            subject.mustChangePassword = profileAsksPasswordChange(documents, user->uid);
            if (standing) {
                subject.passwordChangedByUser = standing->passwordSetByUser;
                subject.passwordSetAt = standing->passwordSetAt;
            }
            if (AccessControl::temporaryPasswordLapsed(subject, Clock::instance().nowMicros() / 1000)) {
                (void)co_await identity->signOut();
                co_return failure("temporary-password-expired",
                                  QStringLiteral("Your temporary password has expired. Ask your administrator for a new one."));
            }
        }
        auto token = co_await identity->getIdToken(false);
        if (!token) {
            co_return failure(token.error());
        }
        QFile file(sessionFile);
        file.open(QIODevice::ReadOnly);
        const auto saved = QJsonDocument::fromJson(file.readAll()).object();
        Json answer = Json::object();
        answer["user"] = userToJson(*user);
        answer["sessionToken"] = saved.value(QStringLiteral("sessionToken")).toString().toStdString();
        answer["idToken"] = token->toStdString();
        co_return Reply {200, answer};
    }
    if (call == QLatin1String("reset")) {
        auto done = co_await identity->sendPasswordResetEmail(email);
        co_return done ? Reply {200, Json::object()} : failure(done.error());
    }
    // Every other call acts on the session of the token sent.
    if (!identity->currentUser()) {
        co_return failure("user-token-expired", QStringLiteral("The session has ended"));
    }
    if (call == QLatin1String("token")) {
        auto token = co_await identity->getIdToken(true);
        if (!token) {
            co_return failure(token.error());
        }
        co_return Reply {200, {{"idToken", token->toStdString()}, {"user", userToJson(*identity->currentUser())}}};
    }
    if (call == QLatin1String("standing")) {
        auto standing = co_await identity->sessionStanding();
        if (!standing) {
            co_return failure(standing.error());
        }
        co_return Reply {200,
                         {{"accepted", standing->accepted},
                          {"passwordSetAt", standing->passwordSetAt},
                          {"passwordSetByUser", standing->passwordSetByUser}}};
    }
    const QString callerUid = identity->currentUser()->uid;
    if (call == QLatin1String("sendVerification")) {
        auto done = co_await identity->sendEmailVerification();
        co_return done ? Reply {200, Json::object()} : failure(done.error());
    }
    if (call == QLatin1String("verifyEmail")) {
        auto done = co_await identity->verifyEmail(textOf(body, "code").value_or(QString()));
        if (done) {
            // The caller's kept tokens are read again, with the verified address.
            (void)documents->announceCallerChanged(callerUid);
        }
        co_return done ? Reply {200, Json::object()} : failure(done.error());
    }
    if (call == QLatin1String("deciders")) {
        auto deciders = co_await identity->signupDeciders();
        if (!deciders) {
            co_return failure(deciders.error());
        }
        Json uids = Json::array();
        for (const QString &uid : *deciders) {
            uids.push_back(uid.toStdString());
        }
        co_return Reply {200, {{"uids", std::move(uids)}}};
    }
    if (call == QLatin1String("provedEmails")) {
        // Decided by the accounts on the caller's session and the profiles this server keeps.
        QStringList uids;
        if (const auto it = body.find("uids"); it != body.end() && it->is_array()) {
            if (it->size() > std::size_t(IdentityService::kProvedEmailsPageSize)) {
                co_return failure("invalid-argument", QStringLiteral("Ask for at most %1 accounts at a time.")
                                                          .arg(IdentityService::kProvedEmailsPageSize));
            }
            for (const Json &uid : *it) {
                if (uid.is_string()) {
                    uids << QString::fromStdString(uid.get<std::string>());
                }
            }
        }
        auto proved = co_await identity->provedEmails(uids);
        if (!proved) {
            co_return failure(proved.error());
        }
        Json emails = Json::object();
        for (const auto &[uid, email] : *proved) {
            emails[uid.toStdString()] = email.toStdString();
        }
        co_return Reply {200, {{"emails", std::move(emails)}}};
    }
    if (call == QLatin1String("provedAccount")) {
        // The operator's look-up of an account by the address its identity proved.
        auto found = co_await identity->provedAccount(email);
        if (!found) {
            co_return failure(found.error());
        }
        co_return Reply {200, *found ? Json {{"uid", (*found)->toStdString()}} : Json::object()};
    }
    if (call == QLatin1String("createAccount")) {
        // An administrator's account for a school, decided by the accounts on the caller's session and the
        // profiles this server keeps.
        auto made = co_await identity->createSchoolAccount(email, password, textOf(body, "schoolId").value_or(QString()),
                                                           textOf(body, "uid").value_or(QString()));
        co_return made ? Reply {200, {{"uid", made->toStdString()}}} : failure(made.error());
    }
    if (call == QLatin1String("signOut")) {
        auto done = co_await identity->signOut();
        (void)documents->announceCallerChanged(callerUid);
        co_return done ? Reply {200, Json::object()} : failure(done.error());
    }
    if (call == QLatin1String("password")) {
        auto done = co_await identity->updatePassword(textOf(body, "newPassword").value_or(QString()));
        (void)documents->announceCallerChanged(callerUid);
        if (!done) {
            co_return failure(done.error());
        }
        // The forced change of a temporary password ends with the change itself: the profile here says so.
        Json fields = Json::object();
        fields["mustChangePassword"] = false;
        fields["passwordChangedAt"] = cloud::serverTimestamp();
        fields["temporaryPasswordIssuedAt"] = cloud::deleteField();
        auto updated = co_await documents->update(QStringLiteral("users/") + callerUid, std::move(fields));
        if (!updated && !updated.error().is("not-found")) {
            co_return failure(updated.error());
        }
        co_return Reply {200, Json::object()};
    }
    if (call == QLatin1String("delete")) {
        auto done = co_await identity->deleteCurrentUser();
        (void)documents->announceCallerChanged(callerUid);
        co_return done ? Reply {200, Json::object()} : failure(done.error());
    }
    if (call == QLatin1String("disable") || call == QLatin1String("deleteAccount")) {
        // Decided on the profiles this server keeps, by the rule the embedded back end applies.
        const bool deleting = call == QLatin1String("deleteAccount");
        const QString target = textOf(body, "uid").value_or(QString()).trimmed();
        const auto profileText = [documents](const QString &uid) -> QString {
            if (!documentpath::isDocumentPath(QStringLiteral("users/") + uid)) {
                return {};
            }
            auto snapshot = documents->getVersioned(QStringLiteral("users/") + uid, nullptr);
            return snapshot && snapshot->exists ? QString::fromStdString(json::dumpText(snapshot->data)) : QString();
        };
        if (auto refused = accountAdministrationRefusal(callerUid, profileText(callerUid), target,
                                                        target.isEmpty() ? QString() : profileText(target), deleting)) {
            co_return failure(*refused);
        }
        PlatformResult<void> done;
        if (deleting) {
            done = admin->deleteAccount(target);
        } else {
            const auto it = body.find("disabled");
            done = admin->setDisabled(target, it != body.end() && it->is_boolean() && it->get<bool>());
        }
        if (!target.isEmpty()) {
            (void)documents->announceCallerChanged(target);
        }
        if (done && (deleting || (body.contains("disabled") && body.at("disabled") == true))) {
            emit accountEnded(target);
        }
        co_return done ? Reply {200, Json::object()} : failure(done.error());
    }
    co_return failure("not-found", QStringLiteral("No such call"));
}

void BackendServer::attachPush(const std::shared_ptr<LiveSession> &session, const QString &token)
{
    std::weak_ptr<LiveSession> weak = session;
    auto attached = m_push->attach(session->socket.get(), session->uid, token, [weak](const Json &message) {
        if (auto live = weak.lock()) {
            live->send(message);
        }
    });
    Json answer = attached ? Json {{"op", "push.attach"}, {"ok", true}} : wire::errorToJson(attached.error());
    answer["op"] = "push.attach";
    session->send(answer);
}

void BackendServer::purgeUnclaimedAccounts()
{
    const qint64 now = Clock::instance().nowMicros();
    const qint64 lifetime = EmbeddedIdentityService::kEmailCodeLifetimeSeconds * 1000000;
    auto removed = m_main.accounts->removeUnclaimed(now - lifetime, now);
    if (!removed) {
        qWarning().noquote() << QStringLiteral("[Server] unproved sign-ups not removed: %1").arg(removed.error().code);
    } else if (*removed > 0) {
        qInfo().noquote() << QStringLiteral("[Server] %1 sign-up(s) that never proved their address removed").arg(*removed);
    }
}

void BackendServer::purgeDeletionMarks()
{
    if (m_purgingMarks || !m_main.documents) {
        return;
    }
    const auto collections = m_main.documents->deletionMarkCollections();
    const auto now = m_main.documents->serverTimeMicros();
    if (!collections || !now) {
        qWarning().noquote() << QStringLiteral("[Server] deletion marks not purged: %1")
                                    .arg((!collections ? collections.error() : now.error()).code);
        return;
    }
    // The window counts on the database's clock, which stamps the marks.
    const qint64 window = qint64(documentpath::kDeletionMarksKeptDays) * 86'400'000'000LL;
    m_purgingMarks = true;
    QCoro::connect(platform::purgeDeletionMarks(m_main.documents, *collections, Timestamp::fromMicros(*now - window)), this,
                   [this](const PlatformResult<DeletionMarkPurge> &done) {
                       m_purgingMarks = false;
                       if (!done) {
                           qWarning().noquote()
                               << QStringLiteral("[Server] deletion marks not purged: %1").arg(done.error().code);
                       } else if (done->removed > 0 || done->trimmed > 0) {
                           qInfo().noquote() << QStringLiteral("[Server] deletion marks: %1 past their window removed, "
                                                               "%2 trimmed to what a mark keeps")
                                                    .arg(done->removed)
                                                    .arg(done->trimmed);
                       }
                   });
}

// Sessions that ended on any server process reach this one through the database's notifications.
void BackendServer::recheckLiveSessions(const std::optional<QString> &uid)
{
    std::vector<std::shared_ptr<LiveSession>> ending;
    for (const auto &[key, session] : m_live) {
        if (session->uid.isEmpty() || (uid && session->uid != *uid) || !session->socket
            || session->socket->state() != QAbstractSocket::ConnectedState) {
            continue;
        }
        auto live = m_main.accounts->findSessionByDigest(session->sessionDigest);
        if (!live) {
            continue; // the database does not answer: no verdict on the session
        }
        if (!live->has_value() || (*live)->uid != session->uid) {
            ending.push_back(session);
        }
    }
    // Closing may remove a session from m_live at once: the sessions to end were picked first.
    for (const auto &session : ending) {
        if (session->socket) {
            endListening(*session);
            session->send(wire::errorToJson(PlatformError {QStringLiteral("unauthenticated"),
                                                           QStringLiteral("The session has ended")}));
            session->socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        }
    }
}

} // namespace veltra::server
