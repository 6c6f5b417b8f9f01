/*
 * Push messaging through a SQLite database instead of a network service. PushHub is the sending
 * side: it stores a message once and queues one inbox row for each receiving token.
 * HubPushMessaging is the receiving side: it registers a token, polls the inbox with a timer while
 * someone listens, and marks rows as delivered or opened. Both open the same default database when
 * no path is given. The token and permission are also kept in a state file, so an installation
 * keeps its identity over restarts. Handlers run later from the event loop, not inside the call
 * that found the message.
 */
#include "veltra/platform/push_hub.h"

#include "../identity/sqlite_connection.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/private_files.h"
#include "veltra/platform/backend_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <sodium.h>

namespace veltra::platform {

namespace {

// IF NOT EXISTS lets the list be applied to a database that already has the tables. A payload is
// stored once in push_messages, and push_inbox refers to it for each token. seq gives the order of
// arrival, and a null delivered_at marks a row as still waiting.
const QStringList kPushHubSchema {
    QStringLiteral("CREATE TABLE IF NOT EXISTS push_devices (token TEXT PRIMARY KEY, created_at INTEGER NOT NULL)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS push_subscriptions (token TEXT NOT NULL, topic TEXT NOT NULL, "
                   "subscribed_at INTEGER NOT NULL, PRIMARY KEY (token, topic))"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS push_subscriptions_topic ON push_subscriptions(topic)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS push_messages (id TEXT PRIMARY KEY, sent_at INTEGER NOT NULL, "
                   "payload TEXT NOT NULL)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS push_inbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "token TEXT NOT NULL, message_id TEXT NOT NULL, delivered_at INTEGER, opened_at INTEGER)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS push_inbox_token ON push_inbox(token, delivered_at)"),
};

// An empty path selects the default cloud database. On failure the connection object is destroyed
// here and only the error is returned.
PlatformResult<std::unique_ptr<detail::SqliteConnection>> openDatabase(const QString &path)
{
    auto db = std::make_unique<detail::SqliteConnection>();
    if (auto opened = db->open(path.isEmpty() ? BackendFolders::cloudDatabase() : path, kPushHubSchema); !opened) {
        return std::unexpected(opened.error());
    }
    return db;
}

QString encodePushMessage(const PushMessage &message)
{
    QJsonObject json;
    json.insert(QStringLiteral("messageId"), message.messageId);
    json.insert(QStringLiteral("from"), message.from);
    // Left out when there is no notification, so that decodePushMessage() can tell a data-only
    // message from one with empty title and body.
    if (message.notification) {
        json.insert(QStringLiteral("notification"),
                    QJsonObject {{QStringLiteral("title"), message.notification->title},
                                 {QStringLiteral("body"), message.notification->body}});
    }
    QJsonObject data;
    for (auto it = message.data.cbegin(); it != message.data.cend(); ++it) {
        data.insert(it.key(), it.value());
    }
    json.insert(QStringLiteral("data"), data);
    json.insert(QStringLiteral("sentTime"), message.sentTimeMicros);
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// Does not report errors: missing or malformed fields come back as empty text or 0.
PushMessage decodePushMessage(const QString &payload)
{
    const QJsonObject json = QJsonDocument::fromJson(payload.toUtf8()).object();
    PushMessage message;
    message.messageId = json.value(QStringLiteral("messageId")).toString();
    message.from = json.value(QStringLiteral("from")).toString();
    if (json.contains(QStringLiteral("notification"))) {
        const QJsonObject n = json.value(QStringLiteral("notification")).toObject();
        message.notification =
            PushNotification {n.value(QStringLiteral("title")).toString(), n.value(QStringLiteral("body")).toString()};
    }
    const QJsonObject data = json.value(QStringLiteral("data")).toObject();
    for (auto it = data.begin(); it != data.end(); ++it) {
        message.data.insert(it.key(), it.value().toString());
    }
    // The time passes through a double, which is exact up to 2^53, or 9007199254740992. In
    // microseconds that is about 285 years.
    message.sentTimeMicros = qint64(json.value(QStringLiteral("sentTime")).toDouble());
    return message;
}

// The echoed topic is cut to 64 characters, so an overlong one does not fill the error text.
std::unexpected<PlatformError> invalidTopic(const QString &topic)
{
    return platformError(QStringLiteral("invalid-argument"),
                         QStringLiteral("Invalid topic name: ") + topic.left(64));
}

// 32 random bytes give 43 characters: base64 makes 44, and the one "=" of padding is omitted. The
// buffer may start uninitialised because all of it is overwritten. sodium_init() may be called
// repeatedly and must precede the random call; without it the program stops rather than issue a
// guessable token.
QString newToken()
{
    QByteArray raw(32, Qt::Uninitialized);
    if (sodium_init() < 0) {
        qFatal("libsodium could not be initialised");
    }
    randombytes_buf(raw.data(), size_t(raw.size()));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// An empty topic fails, and so does one with a slash such as a/b. The static pattern is built once
// and reused.
bool PushMessaging::isValidTopic(const QString &topic)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9\\-_.~%]{1,900}$"));
    return pattern.match(topic).hasMatch();
}

// ---- PushHub

PushHub::PushHub(QString databasePath)
    : m_databasePath(std::move(databasePath))
{
}

PushHub::~PushHub() = default;

// Opens the database on first use. A failed open leaves m_db null, so the next call tries again.
// The returned pointer still belongs to m_db.
PlatformResult<detail::SqliteConnection *> PushHub::database()
{
    if (!m_db) {
        auto db = openDatabase(m_databasePath);
        if (!db) {
            return std::unexpected(db.error());
        }
        m_db = std::move(*db);
    }
    return m_db.get();
}

// Overwrites the id, sender and time that the caller may have set. Tokens are not checked here;
// sendToToken() and sendToTopic() supply them from the database or after a lookup. With an empty
// list the message is inserted, then removed by the last statement, and the call still returns an
// id.
PlatformResult<QString> PushHub::send(const QString &from, const QStringList &tokens, PushMessage message)
{
    auto db = database();
    if (!db) {
        return std::unexpected(db.error());
    }
    message.messageId = IdGenerator::instance().cloudId();
    message.from = from;
    message.sentTimeMicros = Clock::instance().nowMicros();
    // One transaction covers storing, queueing and cleaning up, so a reader does not see the
    // message without its inbox rows or an inbox before it is trimmed.
    auto done = (*db)->transaction([&]() -> PlatformResult<void> {
        if (auto stored = (*db)->execute(QStringLiteral("INSERT INTO push_messages (id, sent_at, payload) "
                                                        "VALUES (?, ?, ?)"),
                                         {message.messageId, message.sentTimeMicros, encodePushMessage(message)});
            !stored) {
            return stored;
        }
        for (const QString &token : tokens) {
            if (auto queued = (*db)->execute(
                    QStringLiteral("INSERT INTO push_inbox (token, message_id) VALUES (?, ?)"), {token, message.messageId});
                !queued) {
                return queued;
            }
            // Keeps the newest rows of this token, delivered ones included. If the limit were 3,
            // rows with seq 1 to 4 would lose number 1.
            if (auto trimmed = (*db)->execute(
                    QStringLiteral("DELETE FROM push_inbox WHERE token = ? AND seq NOT IN (SELECT seq FROM push_inbox "
                                   "WHERE token = ? ORDER BY seq DESC LIMIT ?)"),
                    {token, token, kMaxInboxPerToken});
                !trimmed) {
                return trimmed;
            }
        }
        // The cut-off is in microseconds. For 30 days the span would be 2592000000000, far beyond
        // 32 bits, hence the qint64 factor.
        const qint64 oldest = message.sentTimeMicros - kInboxRetentionDays * 24 * 3600 * qint64(1000000);
        // Inbox rows are found through the age of their message, so they must go before the
        // messages themselves.
        if (auto expired = (*db)->execute(QStringLiteral("DELETE FROM push_inbox WHERE message_id IN "
                                                         "(SELECT id FROM push_messages WHERE sent_at < ?)"),
                                          {oldest});
            !expired) {
            return expired;
        }
        // Runs last, when trimming and expiry may have left messages that no inbox refers to. NOT
        // IN depends on message_id being NOT NULL: a single null in the list would make it match
        // nothing.
        return (*db)->execute(QStringLiteral("DELETE FROM push_messages WHERE id NOT IN "
                                             "(SELECT message_id FROM push_inbox)"),
                              {});
    });
    if (!done) {
        return std::unexpected(done.error());
    }
    return message.messageId;
}

// The lookup turns an unknown token into "not-found" instead of queueing a message nobody would
// fetch. A direct message has an empty sender.
PlatformResult<QString> PushHub::sendToToken(const QString &token, PushMessage message)
{
    auto db = database();
    if (!db) {
        return std::unexpected(db.error());
    }
    auto rows = (*db)->query(QStringLiteral("SELECT 1 FROM push_devices WHERE token = ?"), {token});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (rows->empty()) {
        return platformError(QStringLiteral("not-found"), QStringLiteral("No installation has this token."));
    }
    return send(QString(), QStringList {token}, std::move(message));
}

// The subscribers are read at the moment of sending, so later ones do not get this message. A
// topic without subscribers is no error. The sender is given as, for example, /topics/news.
PlatformResult<QString> PushHub::sendToTopic(const QString &topic, PushMessage message)
{
    if (!PushMessaging::isValidTopic(topic)) {
        return invalidTopic(topic);
    }
    auto db = database();
    if (!db) {
        return std::unexpected(db.error());
    }
    auto rows = (*db)->query(QStringLiteral("SELECT token FROM push_subscriptions WHERE topic = ? ORDER BY token"),
                             {topic});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    QStringList tokens;
    for (const auto &row : *rows) {
        tokens.append(row.front().toString());
    }
    return send(QStringLiteral("/topics/") + topic, tokens, std::move(message));
}

// ---- HubPushMessaging

HubPushMessaging::HubPushMessaging(HubPushMessagingOptions options)
    : m_options(std::move(options))
{
    // Values in the options win; the default path and the environment variable only fill gaps.
    if (m_options.stateFile.isEmpty()) {
        m_options.stateFile = BackendFolders::pushFolder() + QStringLiteral("/installation.json");
    }
    if (m_options.launchMessageId.isEmpty()) {
        m_options.launchMessageId = qEnvironmentVariable("VELTRA_PUSH_LAUNCH_MESSAGE");
    }
    // A missing or unreadable state file is no error: the token stays empty, and ensureToken()
    // creates one when it is needed.
    QFile file(m_options.stateFile);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
        m_token = state.value(QStringLiteral("token")).toString();
        // Remembers that an earlier token existed, so that a replacement is announced as a
        // refresh.
        m_hadToken = !m_token.isEmpty();
        const QString permission = state.value(QStringLiteral("permission")).toString();
        if (permission == QLatin1String("authorized")) {
            m_status = PushAuthorizationStatus::authorized;
        }
    }
    // Only the interval is set here; updatePolling() decides when the timer runs. The lambda below
    // may use this because its connection ends with m_timer, which is a member.
    m_timer.setInterval(m_options.pollInterval);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (auto polled = pollNow(); !polled) {
            qWarning().noquote() << "[FCM] inbox check failed:" << polled.error().code;
        }
    });
}

HubPushMessaging::~HubPushMessaging() = default;

// Opens lazily like PushHub::database(), but on a connection of its own.
PlatformResult<detail::SqliteConnection *> HubPushMessaging::database()
{
    if (!m_db) {
        auto db = openDatabase(m_options.databasePath);
        if (!db) {
            return std::unexpected(db.error());
        }
        m_db = std::move(*db);
    }
    return m_db.get();
}

// QSaveFile writes to a temporary file that commit() moves into place, so an interrupted save
// leaves the earlier state. Failures are only logged, and the values in memory remain in use. Any
// status other than authorized is stored as empty text.
void HubPushMessaging::saveState()
{
    privatefiles::ensurePrivateFolder(QFileInfo(m_options.stateFile).absolutePath());
    QJsonObject state;
    state.insert(QStringLiteral("token"), m_token);
    state.insert(QStringLiteral("permission"),
                 m_status == PushAuthorizationStatus::authorized ? QStringLiteral("authorized") : QString());
    QSaveFile file(m_options.stateFile);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "[FCM] installation state not saved";
        return;
    }
    // Set before the content is written, so the token does not go into a file with wider
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        qWarning().noquote() << "[FCM] installation state not saved";
    }
}

// Queues one call per handler on the event loop of m_timer, with its own copy of the value. As no
// handler runs inside this loop, none can change the map during the iteration. The weak pointer
// drops a call whose handler was unsubscribed in the meantime, and the locked one keeps a handler
// alive while it unsubscribes itself.
template<typename Handler, typename Value>
void HubPushMessaging::deliver(std::map<int, std::shared_ptr<Handler>> &handlers, const Value &value)
{
    for (const auto &[id, handler] : handlers) {
        std::weak_ptr<Handler> weak = handler;
        QMetaObject::invokeMethod(
            &m_timer,
            [weak, value] {
                if (auto alive = weak.lock()) {
                    (*alive)(value);
                }
            },
            Qt::QueuedConnection);
    }
}

QCoro::Task<PlatformResult<PushAuthorizationStatus>> HubPushMessaging::requestPermission(bool, bool, bool)
{
    // Desktop notifications need no grant from the user on this platform: the request is granted and
    // remembered for the installation.
    m_status = PushAuthorizationStatus::authorized;
    saveState();
    co_return m_status;
}

// Only the alert flag is kept; the badge and sound arguments have no effect.
void HubPushMessaging::setForegroundNotificationPresentationOptions(bool alert, bool, bool)
{
    m_foregroundAlert = alert;
}

// Returns the present token if push_devices still lists it and otherwise registers a new one, so
// calling it repeatedly is cheap and gives the same answer.
PlatformResult<QString> HubPushMessaging::ensureToken()
{
    auto db = database();
    if (!db) {
        return std::unexpected(db.error());
    }
    if (!m_token.isEmpty()) {
        auto rows = (*db)->query(QStringLiteral("SELECT 1 FROM push_devices WHERE token = ?"), {m_token});
        if (!rows) {
            return std::unexpected(rows.error());
        }
        if (!rows->empty()) {
            return m_token;
        }
    }
    // No token yet, or the back end no longer knows it: a new one, announced as a refresh when it replaces
    // an earlier token.
    const QString token = newToken();
    // The database comes first: if the insert fails, the old token, the state file and m_hadToken
    // are all unchanged.
    if (auto added = (*db)->execute(QStringLiteral("INSERT INTO push_devices (token, created_at) VALUES (?, ?)"),
                                    {token, Clock::instance().nowMicros()});
        !added) {
        return std::unexpected(added.error());
    }
    m_token = token;
    saveState();
    // The first token of an installation is not a refresh. After deleteToken() the flag is still
    // set, so the next token in this process is announced; after a restart the saved empty token
    // clears it.
    if (m_hadToken) {
        deliver(m_tokenHandlers, token);
    }
    m_hadToken = true;
    updatePolling();
    return token;
}

QCoro::Task<PlatformResult<QString>> HubPushMessaging::getToken()
{
    co_return ensureToken();
}

// The rows go first and in one transaction; if that fails, the token is kept and the call can be
// repeated. Without a token there is nothing to delete, and the call succeeds. Queued messages and
// subscriptions go with the token.
QCoro::Task<PlatformResult<void>> HubPushMessaging::deleteToken()
{
    auto db = database();
    if (!db) {
        co_return std::unexpected(db.error());
    }
    if (!m_token.isEmpty()) {
        const QString token = m_token;
        auto removed = (*db)->transaction([&]() -> PlatformResult<void> {
            for (const char *table : {"push_inbox", "push_subscriptions", "push_devices"}) {
                if (auto done = (*db)->execute(QStringLiteral("DELETE FROM %1 WHERE token = ?").arg(QLatin1String(table)),
                                               {token});
                    !done) {
                    return done;
                }
            }
            return {};
        });
        if (!removed) {
            co_return removed;
        }
    }
    m_token.clear();
    saveState();
    updatePolling();
    co_return PlatformResult<void>();
}

// The id counter is shared by the three handler maps. Erasing the entry releases the handler,
// which also cancels calls already queued by deliver(). The closure uses this, so it must not run
// after the object is gone.
ServiceSubscription HubPushMessaging::onTokenRefresh(TokenHandler handler)
{
    const int id = m_nextHandler++;
    m_tokenHandlers[id] = std::make_shared<TokenHandler>(std::move(handler));
    return ServiceSubscription([this, id] { m_tokenHandlers.erase(id); });
}

QCoro::Task<PlatformResult<void>> HubPushMessaging::subscribeToTopic(QString topic)
{
    if (!isValidTopic(topic)) {
        co_return invalidTopic(topic);
    }
    // Subscribing registers the installation if it has no valid token yet.
    auto token = ensureToken();
    if (!token) {
        co_return std::unexpected(token.error());
    }
    // database() needs no check here: ensureToken() succeeded, so the connection is open and held
    // in m_db. Subscribing twice changes nothing, since OR IGNORE keeps the existing row and its
    // first time.
    co_return (*database())->execute(
        QStringLiteral("INSERT OR IGNORE INTO push_subscriptions (token, topic, subscribed_at) VALUES (?, ?, ?)"),
        {*token, topic, Clock::instance().nowMicros()});
}

QCoro::Task<PlatformResult<void>> HubPushMessaging::unsubscribeFromTopic(QString topic)
{
    if (!isValidTopic(topic)) {
        co_return invalidTopic(topic);
    }
    auto token = ensureToken();
    if (!token) {
        co_return std::unexpected(token.error());
    }
    // Deleting a subscription that does not exist affects no row and is not an error.
    co_return (*database())->execute(QStringLiteral("DELETE FROM push_subscriptions WHERE token = ? AND topic = ?"),
                                     {*token, topic});
}

// Polling is reconsidered both when a handler arrives and when it leaves, so the last one to go
// stops the timer unless a background handler is set.
ServiceSubscription HubPushMessaging::onMessage(MessageHandler handler)
{
    const int id = m_nextHandler++;
    m_messageHandlers[id] = std::make_shared<MessageHandler>(std::move(handler));
    updatePolling();
    return ServiceSubscription([this, id] {
        m_messageHandlers.erase(id);
        updatePolling();
    });
}

// Has no influence on polling, because openMessage() delivers to these handlers directly.
ServiceSubscription HubPushMessaging::onMessageOpenedApp(MessageHandler handler)
{
    const int id = m_nextHandler++;
    m_openedHandlers[id] = std::make_shared<MessageHandler>(std::move(handler));
    return ServiceSubscription([this, id] { m_openedHandlers.erase(id); });
}

// There is one background handler: a new one replaces the old, and an empty one removes it.
void HubPushMessaging::setBackgroundMessageHandler(MessageHandler handler)
{
    m_backgroundHandler = std::move(handler);
    updatePolling();
}

// Has to be called after each change to the token or the message handlers. A running timer is left
// alone, because start() would begin its interval anew and delay the next check.
void HubPushMessaging::updatePolling()
{
    const bool listening = !m_token.isEmpty() && (!m_messageHandlers.empty() || m_backgroundHandler);
    if (listening && !m_timer.isActive()) {
        m_timer.start();
    } else if (!listening && m_timer.isActive()) {
        m_timer.stop();
    }
}

// Answers how many messages were taken from the inbox. Without a token that is 0 and the database
// is not opened.
PlatformResult<int> HubPushMessaging::pollNow()
{
    if (m_token.isEmpty()) {
        return 0;
    }
    auto db = database();
    if (!db) {
        return std::unexpected(db.error());
    }
    auto rows = (*db)->query(QStringLiteral("SELECT i.seq, m.payload FROM push_inbox i JOIN push_messages m "
                                            "ON m.id = i.message_id WHERE i.token = ? AND i.delivered_at IS NULL "
                                            "ORDER BY i.seq"),
                             {m_token});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    int handed = 0;
    for (const auto &row : *rows) {
        // Marked before it is handed over, so a message is not delivered again by the next poll.
        // If marking fails, the earlier rows have already been handed on, while this one and the
        // rest stay waiting.
        if (auto marked = (*db)->execute(QStringLiteral("UPDATE push_inbox SET delivered_at = ? WHERE seq = ?"),
                                         {Clock::instance().nowMicros(), row.at(0)});
            !marked) {
            return std::unexpected(marked.error());
        }
        const PushMessage message = decodePushMessage(row.at(1).toString());
        if (m_background) {
            if (m_backgroundHandler) {
                // The copy ties the queued call to the present handler, even if it is replaced
                // before the event loop gets to it.
                auto handler = m_backgroundHandler;
                QMetaObject::invokeMethod(&m_timer, [handler, message] { handler(message); }, Qt::QueuedConnection);
            }
        } else {
            deliver(m_messageHandlers, message);
        }
        ++handed;
    }
    return handed;
}

// Opens a message queued for this token, whether or not a poll has delivered it, and queues the
// onMessageOpenedApp() handlers. An id belonging to another token gives "not-found".
PlatformResult<void> HubPushMessaging::openMessage(const QString &messageId)
{
    auto db = database();
    if (!db) {
        return std::unexpected(db.error());
    }
    auto rows = (*db)->query(QStringLiteral("SELECT i.seq, m.payload FROM push_inbox i JOIN push_messages m "
                                            "ON m.id = i.message_id WHERE i.token = ? AND i.message_id = ?"),
                             {m_token, messageId});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (m_token.isEmpty() || rows->empty()) {
        return platformError(QStringLiteral("not-found"), QStringLiteral("No such message was delivered here."));
    }
    const qint64 now = Clock::instance().nowMicros();
    // COALESCE keeps an earlier delivery time: delivered at 100 and opened at 250 leaves 100. If
    // it was still null it becomes 250, and pollNow() then no longer hands the message out.
    if (auto marked = (*db)->execute(QStringLiteral("UPDATE push_inbox SET opened_at = ?, "
                                                    "delivered_at = COALESCE(delivered_at, ?) WHERE seq = ?"),
                                     {now, now, rows->front().at(0)});
        !marked) {
        return marked;
    }
    deliver(m_openedHandlers, decodePushMessage(rows->front().at(1).toString()));
    return {};
}

// Only the first call can return the launch message; later ones get an empty optional, even when
// the first found no token or failed on the database.
QCoro::Task<PlatformResult<std::optional<PushMessage>>> HubPushMessaging::getInitialMessage()
{
    if (m_initialAnswered || m_options.launchMessageId.isEmpty() || m_token.isEmpty()) {
        m_initialAnswered = true;
        co_return std::optional<PushMessage>();
    }
    m_initialAnswered = true;
    auto db = database();
    if (!db) {
        co_return std::unexpected(db.error());
    }
    auto rows = (*db)->query(QStringLiteral("SELECT i.seq, m.payload FROM push_inbox i JOIN push_messages m "
                                            "ON m.id = i.message_id WHERE i.token = ? AND i.message_id = ?"),
                             {m_token, m_options.launchMessageId});
    if (!rows) {
        co_return std::unexpected(rows.error());
    }
    // A launch id that is not in this token's inbox means there is no initial message, not an
    // error.
    if (rows->empty()) {
        co_return std::optional<PushMessage>();
    }
    const qint64 now = Clock::instance().nowMicros();
    // Marks the row just as openMessage() does, but the message goes only to the caller and not to
    // the onMessageOpenedApp() handlers.
    if (auto marked = (*db)->execute(QStringLiteral("UPDATE push_inbox SET opened_at = ?, "
                                                    "delivered_at = COALESCE(delivered_at, ?) WHERE seq = ?"),
                                     {now, now, rows->front().at(0)});
        !marked) {
        co_return std::unexpected(marked.error());
    }
    co_return std::optional<PushMessage>(decodePushMessage(rows->front().at(1).toString()));
}

} // namespace veltra::platform
