/*
 * Receives push messages over the shared live connection and manages this installation's token,
 * its topics and its saved permission. The state lives in one shared State object, which queued
 * callbacks reach weakly and suspended coroutines hold strongly. Whatever changes the token or the
 * message handlers calls update(), which joins the live channel when a token and a listener both
 * exist and leaves it otherwise. Once the channel is signed in the token is attached, and incoming
 * messages are then queued to either the foreground handlers or the background handler. Topic
 * changes, token deletion and sending go through the backend's request calls instead.
 */
#include "veltra/platform/remote_push_messaging.h"

#include "veltra/foundation/json_text.h"
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/remote_backend.h"

#include "remote_live_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <map>

namespace veltra::platform {

namespace {

// Draws 32 random bytes and writes them as URL-safe Base64 without padding, which gives a token of
// 43 characters.
QString remotePushNewToken()
{
    QByteArray raw(32, Qt::Uninitialized);
    // sodium_init() returns 1 when the library was initialised before, so only a negative result
    // is a failure. There is no fallback to a weaker source of randomness.
    if (sodium_init() < 0) {
        qFatal("libsodium could not be initialised");
    }
    randombytes_buf(raw.data(), size_t(raw.size()));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Absent fields become empty strings or 0. The notification is set only when the server sent an
// object for it, so the receiver can tell a data-only message from one with an empty title.
PushMessage remotePushMessageOf(const Json &json)
{
    PushMessage message;
    message.messageId = QString::fromStdString(json.value("messageId", std::string()));
    message.from = QString::fromStdString(json.value("from", std::string()));
    if (const auto it = json.find("notification"); it != json.end() && it->is_object()) {
        message.notification = PushNotification {QString::fromStdString(it->value("title", std::string())),
                                                 QString::fromStdString(it->value("body", std::string()))};
    }
    if (const auto it = json.find("data"); it != json.end() && it->is_object()) {
        for (auto field = it->begin(); field != it->end(); ++field) {
            // Data values are strings by contract of PushMessage; a number or nested object is
            // left out rather than converted.
            if (field->is_string()) {
                message.data.insert(QString::fromStdString(field.key()), QString::fromStdString(field->get<std::string>()));
            }
        }
    }
    message.sentTimeMicros = json.value("sentTime", qint64(0));
    return message;
}

std::unexpected<PlatformError> remotePushInvalidTopic(const QString &topic)
{
    // The rejected name is cut to 64 characters, so an overlong topic cannot swell the error text.
    return platformError(QStringLiteral("invalid-argument"), QStringLiteral("Invalid topic name: ") + topic.left(64));
}

} // namespace

struct RemotePushMessaging::State : std::enable_shared_from_this<State>
{
    std::shared_ptr<RemoteBackend> backend;
    QString stateFile;
    QString token;
    // Tells a replacement token from the first one. It stays true after deleteToken(), but load()
    // sets it only when a token was saved.
    bool hadToken = false;
    PushAuthorizationStatus status = PushAuthorizationStatus::notDetermined;
    bool foregroundAlert = false;
    bool background = false;
    // One counter serves all three handler maps, so an id is not reused in any of them.
    int nextHandler = 1;
    std::map<int, std::shared_ptr<MessageHandler>> messageHandlers;
    std::map<int, std::shared_ptr<MessageHandler>> openedHandlers;
    std::map<int, std::shared_ptr<TokenHandler>> tokenHandlers;
    MessageHandler backgroundHandler;

    // Receiver of the queued handler calls; those still waiting when the State is destroyed are
    // dropped with it.
    QObject context;
    // The desktop's live connection, shared with the document listeners; `liveUser` while registered.
    std::shared_ptr<RemoteLiveChannel> channel;
    // The channel numbers its users from 1, which leaves 0 free to mean not registered.
    int liveUser = 0;
    // True only between a successful "push.attach" reply and the next drop or close; a signed-in
    // channel alone is not enough.
    bool receiving = false;

    ~State() { close(); }

    // A missing or unreadable file leaves the defaults, and malformed JSON reads as an empty
    // object, so both act like a new installation. A permission other than "authorized" stays
    // notDetermined.
    void load()
    {
        QFile file(stateFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return;
        }
        const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        token = saved.value(QStringLiteral("token")).toString();
        hadToken = !token.isEmpty();
        if (saved.value(QStringLiteral("permission")).toString() == QLatin1String("authorized")) {
            status = PushAuthorizationStatus::authorized;
        }
    }

    // Writes token and permission together through QSaveFile, which replaces the old file only on
    // commit(). A failure is logged but not returned: the values in memory stay in use for this
    // run.
    void save()
    {
        QDir().mkpath(QFileInfo(stateFile).absolutePath());
        QJsonObject saved;
        saved.insert(QStringLiteral("token"), token);
        saved.insert(QStringLiteral("permission"),
                     status == PushAuthorizationStatus::authorized ? QStringLiteral("authorized") : QString());
        QSaveFile file(stateFile);
        if (!file.open(QIODevice::WriteOnly)) {
            qWarning().noquote() << "[FCM] installation state not saved";
            return;
        }
        // Access is narrowed to the owner before the token is written.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(saved).toJson(QJsonDocument::Compact));
        if (!file.commit()) {
            qWarning().noquote() << "[FCM] installation state not saved";
        }
    }

    // Returns the current token or makes one locally, without asking the server. On a new
    // installation the first token is created silently; after deleteToken() the next call creates
    // another and tells the refresh handlers, because hadToken is still true.
    QString ensureToken()
    {
        if (token.isEmpty()) {
            token = remotePushNewToken();
            save();
            if (hadToken) {
                deliver(tokenHandlers, token);
            }
            hadToken = true;
            // A token is one of the conditions in wanted(), so handlers registered before it
            // existed can start to listen only now.
            update();
        }
        return token;
    }

    template<typename Handler, typename Value>
    void deliver(const std::map<int, std::shared_ptr<Handler>> &handlers, const Value &value)
    {
        for (const auto &[id, handler] : handlers) {
            // Handlers run on a later turn, never inside the caller. The weak pointer skips one
            // that was unsubscribed in the meantime, and the lock keeps it alive if it
            // unsubscribes itself while running.
            std::weak_ptr<Handler> weak = handler;
            QMetaObject::invokeMethod(
                &context,
                [weak, value] {
                    if (auto alive = weak.lock()) {
                        (*alive)(value);
                    }
                },
                Qt::QueuedConnection);
        }
    }

    // Token and opened-message handlers do not count, since neither needs the live connection.
    bool wanted() const { return !token.isEmpty() && (!messageHandlers.empty() || backgroundHandler); }

    // Joins or leaves the live connection as listening requires.
    void update()
    {
        if (!wanted()) {
            close();
            return;
        }
        // Already registered: further handlers share the one registration, so update() may be
        // called after any change.
        if (liveUser) {
            return;
        }
        channel = backend->live();
        // The channel stores these callbacks and this State owns a share of the channel. Strong
        // captures would form a cycle that keeps both alive.
        std::weak_ptr<State> weak = weak_from_this();
        RemoteLiveChannel::User user;
        // Runs after each new sign-in, so the token is attached again after a reconnect. It reads
        // the token at that moment instead of keeping a copy.
        user.onReady = [weak] {
            if (auto self = weak.lock()) {
                self->channel->send(Json {{"op", "push.attach"}, {"token", self->token.toStdString()}});
            }
        };
        user.onMessage = [weak](const Json &message) {
            if (auto self = weak.lock()) {
                self->onMessage(message);
            }
        };
        // The registration stays in place when the connection drops; only the attachment is lost
        // until the next onReady.
        user.onDown = [weak] {
            if (auto self = weak.lock()) {
                self->receiving = false;
            }
        };
        // addUser() does not call onReady itself but leaves it to a later turn, so liveUser is set
        // before any callback runs.
        liveUser = channel->addUser(std::move(user));
    }

    // Can be called repeatedly: liveUser is 0 after the first call, so the same id is not removed
    // twice. Removing the channel's last user also closes the socket.
    void close()
    {
        receiving = false;
        if (channel && liveUser) {
            channel->removeUser(liveUser);
        }
        liveUser = 0;
    }

    // The connection also carries replies meant for its other users, so any operation not named
    // here is ignored.
    void onMessage(const Json &message)
    {
        const std::string op = message.value("op", std::string());
        if (op == "push.attach") {
            receiving = !message.contains("error");
            return;
        }
        if (op == "push" && message.contains("message")) {
            const PushMessage push = remotePushMessageOf(message.at("message"));
            // The background flag selects exactly one route. While it is set the foreground
            // handlers hear nothing, and without a background handler the message is not
            // delivered.
            if (background) {
                if (backgroundHandler) {
                    // The queued call holds its own copy, so replacing the background handler does
                    // not affect a message already on its way.
                    auto handler = backgroundHandler;
                    QMetaObject::invokeMethod(&context, [handler, push] { handler(push); }, Qt::QueuedConnection);
                }
            } else {
                deliver(messageHandlers, push);
            }
        }
    }
};

// Only restores the saved state. No connection is opened until a handler is registered and a token
// exists.
RemotePushMessaging::RemotePushMessaging(std::shared_ptr<RemoteBackend> backend, QString stateFile)
    : m_state(std::make_shared<State>())
{
    m_state->backend = std::move(backend);
    m_state->stateFile = stateFile.isEmpty() ? BackendFolders::pushFolder() + QStringLiteral("/remote_installation.json")
                                             : std::move(stateFile);
    m_state->load();
}

RemotePushMessaging::~RemotePushMessaging()
{
    // A suspended coroutine may hold the State longer than this object lives, so the registration
    // is ended here and not left to the State's destructor.
    m_state->close();
}

QCoro::Task<PlatformResult<PushAuthorizationStatus>> RemotePushMessaging::requestPermission(bool, bool, bool)
{
    // Desktop notifications need no grant from the user on this platform.
    m_state->status = PushAuthorizationStatus::authorized;
    m_state->save();
    co_return m_state->status;
}

PushAuthorizationStatus RemotePushMessaging::authorizationStatus() const
{
    return m_state->status;
}

void RemotePushMessaging::setForegroundNotificationPresentationOptions(bool alert, bool, bool)
{
    m_state->foregroundAlert = alert;
}

QCoro::Task<PlatformResult<QString>> RemotePushMessaging::getToken()
{
    co_return m_state->ensureToken();
}

// The server is told first and the local token is cleared only afterwards, so after a failed
// request the token is still there for another try. An "unauthenticated" answer does not stop the
// local deletion.
QCoro::Task<PlatformResult<void>> RemotePushMessaging::deleteToken()
{
    // The coroutine keeps its own share of the State, because this object may be destroyed while
    // the request is under way.
    auto state = m_state;
    if (!state->token.isEmpty()) {
        const Json request {{"token", state->token.toStdString()}};
        auto answer = co_await state->backend->call(QStringLiteral("/v1/push/deleteToken"), request);
        if (!answer && !answer.error().is("unauthenticated")) {
            co_return std::unexpected(answer.error());
        }
    }
    state->token.clear();
    state->save();
    // Without a token wanted() is false, so this leaves the live connection. The handlers stay
    // registered and take effect again once a new token is made.
    state->update();
    co_return PlatformResult<void> {};
}

// Does not call update(), since waiting for token changes needs no connection. The cancel function
// holds the State weakly and does nothing once it is gone.
ServiceSubscription RemotePushMessaging::onTokenRefresh(TokenHandler handler)
{
    const int id = m_state->nextHandler++;
    m_state->tokenHandlers[id] = std::make_shared<TokenHandler>(std::move(handler));
    std::weak_ptr<State> weak = m_state;
    return ServiceSubscription([weak, id] {
        if (auto self = weak.lock()) {
            self->tokenHandlers.erase(id);
        }
    });
}

QCoro::Task<PlatformResult<void>> RemotePushMessaging::subscribeToTopic(QString topic)
{
    // The topic is checked before ensureToken(), so a bad name neither creates a token nor reaches
    // the server.
    if (!isValidTopic(topic)) {
        co_return remotePushInvalidTopic(topic);
    }
    auto state = m_state;
    const Json request {{"token", state->ensureToken().toStdString()}, {"topic", topic.toStdString()}};
    auto answer = co_await state->backend->call(QStringLiteral("/v1/push/subscribe"), request);
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    // The token may have changed hands on the server (another account signed in here): the live
    // connection signs in again, and the server ends it when it was the other account's.
    if (state->channel && state->liveUser) {
        state->channel->reauthenticate();
    }
    co_return PlatformResult<void> {};
}

QCoro::Task<PlatformResult<void>> RemotePushMessaging::unsubscribeFromTopic(QString topic)
{
    if (!isValidTopic(topic)) {
        co_return remotePushInvalidTopic(topic);
    }
    auto state = m_state;
    // As with subscribing, a token is made here if none exists yet. The live connection is left as
    // it is.
    const Json request {{"token", state->ensureToken().toStdString()}, {"topic", topic.toStdString()}};
    auto answer = co_await state->backend->call(QStringLiteral("/v1/push/unsubscribe"), request);
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    co_return PlatformResult<void> {};
}

ServiceSubscription RemotePushMessaging::onMessage(MessageHandler handler)
{
    const int id = m_state->nextHandler++;
    m_state->messageHandlers[id] = std::make_shared<MessageHandler>(std::move(handler));
    // The first handler joins the connection if a token exists. Removing the last one leaves it
    // again, unless a background handler is set.
    m_state->update();
    std::weak_ptr<State> weak = m_state;
    return ServiceSubscription([weak, id] {
        if (auto self = weak.lock()) {
            self->messageHandlers.erase(id);
            self->update();
        }
    });
}

ServiceSubscription RemotePushMessaging::onMessageOpenedApp(MessageHandler handler)
{
    // Messages come in over the live connection; their desktop notifications are shown (and opened) by
    // the program itself, which tells the handlers.
    const int id = m_state->nextHandler++;
    m_state->openedHandlers[id] = std::make_shared<MessageHandler>(std::move(handler));
    std::weak_ptr<State> weak = m_state;
    return ServiceSubscription([weak, id] {
        if (auto self = weak.lock()) {
            self->openedHandlers.erase(id);
        }
    });
}

QCoro::Task<PlatformResult<std::optional<PushMessage>>> RemotePushMessaging::getInitialMessage()
{
    // A program started by the operating system for a message is the embedded hub's case only.
    co_return std::optional<PushMessage>();
}

// There is one background handler, and a new one replaces it. An empty function removes it, which
// may end the connection when no message handler is left.
void RemotePushMessaging::setBackgroundMessageHandler(MessageHandler handler)
{
    m_state->backgroundHandler = std::move(handler);
    m_state->update();
}

void RemotePushMessaging::setAppInBackground(bool background)
{
    // Only changes the route of later messages; the connection and its registration are not
    // touched.
    m_state->background = background;
}

bool RemotePushMessaging::isReceiving() const
{
    return m_state->receiving;
}

// Sends the title, body and string data of the message. Its messageId, from and sentTimeMicros are
// not passed on; the id returned is the one in the server's answer, or empty if it gave none.
QCoro::Task<PlatformResult<QString>> sendToTopicThroughServer(std::shared_ptr<RemoteBackend> backend, QString schoolId,
                                                              QString topic, PushMessage message)
{
    if (!PushMessaging::isValidTopic(topic)) {
        co_return remotePushInvalidTopic(topic);
    }
    // Starts as an object so that a message without data is sent as {} and not as null.
    Json data = Json::object();
    for (auto it = message.data.cbegin(); it != message.data.cend(); ++it) {
        data[it.key().toStdString()] = it.value().toStdString();
    }
    Json request {{"schoolId", schoolId.toStdString()}, {"topic", topic.toStdString()}, {"data", std::move(data)}};
    if (message.notification) {
        request["notification"] = Json {{"title", message.notification->title.toStdString()},
                                        {"body", message.notification->body.toStdString()}};
    }
    auto answer = co_await backend->call(QStringLiteral("/v1/push/send"), request);
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    const QString id = QString::fromStdString(answer->json.value("messageId", std::string()));
    co_return id;
}

} // namespace veltra::platform
