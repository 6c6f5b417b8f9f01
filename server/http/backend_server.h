#pragma once

#include "http/log_budget.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/platform_error.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QPointer>
#include <QTcpSocket>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

class QHttpServerResponder;
class QHostAddress;
class QSslCertificate;
class QSslConfiguration;
class QSslKey;
class QThread;

namespace veltra::platform {
class IdentityAdmin;
class AccountStore;
}

namespace veltra::server {

class CallerCache;
class VerifiedCaller;
class PgDocumentStore;
class PgPushStore;
class PushDelivery;
class PgAccountEvents;

struct BackendServerOptions
{
    // libpq connection string of the database.
    QString conninfo;
    // The server's own folder: working files and stored objects live below it.
    QString dataFolder;
    // The accounts file of an earlier server version (accounts and sessions now live in the database):
    // imported once at start when it exists, then kept as "<file>.imported". Empty: "<data
    // folder>/accounts.sqlite".
    QString accountsDatabase;
    // The largest request body taken; a larger one is refused with 413 and nothing done.
    qint64 maxBodyBytes = qint64(8) * 1024 * 1024;
    // The largest file the file store takes (the embedded store's limit); a larger upload gets 413.
    qint64 maxObjectBytes = qint64(32) * 1024 * 1024;
    // Threads that answer requests, each with its own database connections (0: the main thread answers).
    int workers = 4;
    // The most connections the process holds to the database (0: what `workers` needs,
    // BackendServer::databaseConnectionsFor); fewer than the workers need lowers their number to fit.
    int maxDatabaseConnections = 0;
    // How long a verified id token and a caller's "users" profile are kept at most; any change of the caller
    // drops them at once.
    std::chrono::milliseconds callerLifetime = std::chrono::seconds(2);
    // A connection that has not sent a whole request head this long after it opened (or after a head began)
    // is closed.
    std::chrono::milliseconds headWindow = std::chrono::seconds(10);
    // A body must arrive whole within this window plus the time its length takes at the lowest rate; a
    // connection whose requests are answered and that begins no other is closed after the keep-alive window.
    std::chrono::milliseconds bodyWindow = std::chrono::seconds(10);
    qint64 minBodyBytesPerSecond = 32 * 1024;
    std::chrono::milliseconds keepAliveWindow = std::chrono::seconds(15);
    // Connections held at once, in all and from one peer (an IPv4 address or an IPv6 /64); more are closed as
    // they are accepted.
    int maxConnections = 1000;
    int maxConnectionsPerPeer = 256;
    // Requests of one connection taken and not answered yet; the one past it is refused and the connection
    // closed.
    int maxRequestsInFlight = 16;
    // Identity calls (sign-in, sign-up, tokens, codes) of one peer (an IPv4 address or an IPv6 /64; behind a
    // trusted proxy, the client it names) with the workers at once; the peer's others wait their turn in
    // order without holding a worker. 0: a quarter of the workers, at least 2.
    int identityCallsPerPeer = 0;
    // The longest one statement of a request may run on the database (waiting for a lock included); a longer
    // one is cancelled and its request answered "unavailable". Zero: no limit. The schema set-up at start is
    // not held to it.
    std::chrono::milliseconds statementTimeout = std::chrono::seconds(30);
    // The largest body taken without a valid id token in the request's head (webhooks: their own limit).
    qint64 maxAnonymousBodyBytes = 64 * 1024;
    // Addresses of the proxies in front of the server (a TLS proxy on the loopback address): only from them is
    // X-Forwarded-For believed, for the client's address that limits count against.
    QStringList trustedProxies;
    // How often the accounts that never proved their address, past their code's lifetime, are removed.
    std::chrono::milliseconds unclaimedPurgeInterval = std::chrono::minutes(10);
    // How often the deletion marks older than their keep window are removed (also once at the start).
    std::chrono::milliseconds deletionMarksPurgeInterval = std::chrono::hours(6);
    // Listeners one live connection may hold at once; one more is refused.
    int maxListenersPerSession = 256;
    // The live connections ("/v1/live", the only path that becomes a WebSocket): the largest message taken
    // (a larger one closes the connection), how long a connection may stay without a valid id token, and how
    // many may be open from one peer address at once.
    qint64 maxLiveMessageBytes = qint64(256) * 1024;
    std::chrono::milliseconds liveAuthWindow = std::chrono::seconds(10);
    int maxLivePerPeer = 64;
    // How long a download address of the file store serves its object.
    std::chrono::seconds downloadLifetime = std::chrono::minutes(15);
    // Sends the accounts' e-mail verification codes. None: each message is written into `outboxFolder`
    // (empty: "outbox" in the data folder), where the operator reads it.
    platform::IdentityMailer mailer;
    QString outboxFolder;
};

// One reply: status and JSON body (or, with a content type, the raw bytes of a stored file).
struct Reply
{
    int status = 200;
    Json body;
    QByteArray raw;
    QByteArray contentType;
    // `raw` is JSON text the server wrote (a query's answer spliced from the stored texts), sent as every JSON
    // body is rather than with a stored file's headers.
    bool rawJson = false;

    // What is sent: the raw bytes, or the JSON body written out.
    QByteArray bytes() const;
};

// The shared back end's HTTP server. Every request to the documents runs through the access rules of
// the system (the same table and enforcer as the embedded back end's), for the caller that its id token
// names; a request without a token is a caller who is not signed in, and a token that is forged, expired,
// of another issuer or of an ended session is refused with 401 before anything is read.
// What answering a request needs, one set per thread.
struct ServerResources
{
    std::shared_ptr<PgDocumentStore> documents;
    std::shared_ptr<platform::IdentityAdmin> admin;
    std::shared_ptr<PgPushStore> push;
    // The accounts and sessions, in the same database (the admin works over them too).
    std::shared_ptr<platform::AccountStore> accounts;
};

class BackendServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    explicit BackendServer(BackendServerOptions options, QObject *parent = nullptr);
    ~BackendServer() override;

    // Opens the database and the accounts; fails with "unavailable" when either cannot be opened.
    platform::PlatformResult<void> open();

    // The connections to the database a process with that many workers holds, whatever the number of
    // desktops, sessions and listeners: three for each worker, the main thread and the live listeners' thread
    // (documents, accounts, push messages), one that sends the change notices and one that listens to
    // notifications. The workers are lowered to fit `maxDatabaseConnections`.
    static int databaseConnectionsFor(int workers);
    static constexpr int kConnectionsPerWorker = 3;
    // The fewest connections a process can work with (no worker: the main thread answers).
    static int minDatabaseConnections() { return databaseConnectionsFor(0); }

    // Listens on that address (TLS once `sslSetup` was called); answers the port, 0 when it cannot. Every
    // connection's request heads are checked as they arrive, before the HTTP server reads a body: a
    // declared body above the limits is refused with 413 and the connection closed unread (these hide the
    // base class's, which would listen without the checks).
    quint16 listen(const QHostAddress &address, quint16 port);
    void sslSetup(const QSslCertificate &certificate, const QSslKey &privateKey);

    const std::shared_ptr<PgDocumentStore> &documents() const { return m_documents; }
    const BackendServerOptions &options() const { return m_options; }
    // The identity calls one peer may have with the workers at once (`identityCallsPerPeer`).
    int identityShare() const;
    // The desktops' live connections open on this process.
    size_t liveConnectionCount() const { return m_live.size(); }

    struct Incoming
    {
        QString path;
        QByteArray method;
        QByteArray authorization;
        QByteArray previewSchool;
        // The client's own installation header: never trusted for any limit (the client chooses it).
        QByteArray installation;
        // The peer address of the connection: sign-in attempts are counted against it.
        QString peer;
        QByteArray body;
        // The URL's query ("path=..&token=..").
        QString query;
        // The headers by lower-cased name, kept for the gateways' webhooks only (their signatures).
        QHash<QByteArray, QByteArray> headers;
    };
    // Answers one request on the calling thread, with the main thread's connections (tests call it
    // without a socket).
    QCoro::Task<Reply> handle(Incoming request);

Q_SIGNALS:
    // An account was disabled or deleted through this server: its open connections are to end.
    void accountEnded(const QString &uid);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Worker;
    struct IdentityShares;
    struct LiveSession;
    struct LiveListening;
    void acceptLiveConnections();
    void onLiveMessage(const std::shared_ptr<LiveSession> &session, const QString &text);
    // On the listening thread: makes the listener that a "listen" message asks for.
    void startListener(std::weak_ptr<LiveSession> session, std::shared_ptr<LiveListening> listening, qint64 id,
                       const Json &message);
    // Ends the session's listeners (on the listening thread).
    void endListening(LiveSession &session);
    void endLiveSessionsOf(const QString &uid);
    void attachPush(const std::shared_ptr<LiveSession> &session, const QString &token);
    platform::PlatformResult<ServerResources> openResources() const;
    QCoro::Task<Reply> handleWith(ServerResources resources, Incoming request);
    QCoro::Task<Reply> documentsCall(ServerResources resources, QString call, Json body,
                                     std::shared_ptr<VerifiedCaller> caller, QString previewSchool);
    QCoro::Task<Reply> identityCall(ServerResources resources, QString call, Json body, QString installation,
                                    QByteArray authorization);
    // Hands the request to the worker with the fewest in hand (or answers it on this thread without
    // workers); `sharePeer`: the peer whose identity share it holds (empty: none).
    void dispatch(quint64 id, Incoming in, QPointer<QTcpSocket> socket, QString sharePeer);
    // One of the peer's identity calls was answered: the next of its waiting ones goes to a worker.
    void identityCallDone(const QString &peer);
    void reply(quint64 id, const Reply &answer);
    void replyWritten(quint64 id, int status, const QByteArray &body, const QByteArray &contentType = {});
    // The caller of a bearer token (its uid, e-mail and session standing): from the caller cache, else
    // verified against the accounts.
    platform::PlatformResult<std::shared_ptr<VerifiedCaller>> verifiedCaller(const ServerResources &resources,
                                                                            const QByteArray &token);

    BackendServerOptions m_options;
    std::shared_ptr<PgDocumentStore> m_documents;
    ServerResources m_main;
    std::vector<std::unique_ptr<Worker>> m_workers;
    // The thread of the live listeners' queries.
    std::unique_ptr<Worker> m_listening;
    size_t m_nextWorker = 0;
    quint64 m_nextRequest = 1;
    std::map<quint64, std::pair<std::shared_ptr<QHttpServerResponder>, QPointer<QTcpSocket>>> m_pending;
    // The access log's start of each pending request's line: peer, method and path (never its query, body or
    // headers, which carry tokens and records).
    std::map<quint64, QString> m_accessLines;
    LogBudget m_accessLog {20, std::chrono::seconds(1)};
    std::map<const void *, std::shared_ptr<LiveSession>> m_live;
    // Each peer's identity calls with the workers, and those waiting for their turn.
    std::unique_ptr<IdentityShares> m_identityShares;
    std::unique_ptr<PushDelivery> m_push;

    // Sessions ended through any server process on the database: the live connections of that account (of
    // every account: none) whose session is no longer live are closed.
    void recheckLiveSessions(const std::optional<QString> &uid);
    // Removes the sign-ups that never proved their address and whose code no longer holds.
    void purgeUnclaimedAccounts();
    // Removes the deletion marks older than their keep window (a run that finds the previous one busy is
    // dropped).
    void purgeDeletionMarks();
    bool m_purgingMarks = false;
    std::unique_ptr<PgAccountEvents> m_accountEvents;
    // Verified tokens and callers' profiles, shared by every thread that answers.
    std::shared_ptr<CallerCache> m_callers;
    // The TLS configuration of `sslSetup`.
    std::unique_ptr<QSslConfiguration> m_tls;
};

// The HTTP status of a platform error code.
int statusOf(const QString &code);

} // namespace veltra::server
