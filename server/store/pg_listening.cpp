/*
 * Keeps one LISTEN connection on its own thread and fans PostgreSQL's notifications out to
 * subscribers on theirs. Subscribing registers an entry under the mutex, then has the listening
 * thread run ensureListening, which opens the connection, issues the LISTENs still needed and arms
 * a socket notifier. When the socket turns readable, onReadable takes the notifications and
 * dispatch passes each subscriber its share. Failures go through retryLater, which tries again and
 * reports the gap once listening works. Subscribers are shared under the mutex; the connection,
 * notifier and listened set belong to the listening thread.
 */
#include "store/pg_listening.h"

#include "store/pg_connection.h"

#include <QDebug>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace veltra::server {

namespace {

// What a subscriber hears with; `active` is read and cleared on the subscriber's own thread only, so nothing
// queued for it runs once its subscription ended.
struct Entry
{
    PgListening::Handler handler;
    bool active = true;
};

struct Subscriber
{
    std::vector<std::string> channels;
    QObject *context = nullptr;
    // Shared with the calls queued for this subscriber, so they can still read `active` after it
    // has left the map.
    std::shared_ptr<Entry> entry;
};

} // namespace

struct PgListening::State
{
    QString conninfo;
    QThread thread;
    QObject *context = nullptr;

    // The listening thread's own.
    std::unique_ptr<PgConnection> connection;
    std::unique_ptr<QSocketNotifier> notifier;
    // The channels the present session has run LISTEN for; a new session starts with none.
    std::set<std::string> listened;
    bool retrying = false;
    // The connection was down (or never up) while someone subscribed: they hear `missed` once it is back.
    bool missedSinceDown = false;

    // Shared with the subscribers' threads.
    std::mutex mutex;
    std::map<quint64, Subscriber> subscribers;
    // Starts at 1 because an id of 0 marks a Subscription that holds nothing.
    quint64 nextId = 1;

    // Returns a copy, so the database work that follows runs without the mutex. Subscribers naming
    // {a} and {a, b} give {a, b}.
    std::set<std::string> wanted()
    {
        const std::lock_guard lock(mutex);
        std::set<std::string> channels;
        for (const auto &[id, subscriber] : subscribers) {
            channels.insert(subscriber.channels.begin(), subscriber.channels.end());
        }
        return channels;
    }

    // Opens (or re-establishes) the connection and listens on every channel a subscriber names; false when
    // the database cannot be reached (tried again a second later).
    bool ensureListening()
    {
        const auto channels = wanted();
        if (channels.empty()) {
            closeIfUnused();
            return true;
        }
        if (!connection || !connection->isOk()) {
            // The notifier goes first because it watches the old connection's socket. The set is
            // emptied so that the loop below listens on every wanted channel again.
            notifier.reset();
            listened.clear();
            if (connection && !connection->reset()) {
                connection.reset();
            }
            if (!connection) {
                auto opened = PgConnection::open(conninfo, "veltra-listening");
                if (!opened) {
                    retryLater();
                    return false;
                }
                connection = std::move(*opened);
            }
        }
        for (const std::string &channel : channels) {
            if (listened.count(channel)) {
                continue;
            }
            // LISTEN takes an identifier, not a bound parameter, so the name is joined in as it
            // is.
            const std::string statement = "LISTEN " + channel;
            if (auto ok = connection->run(statement.c_str()); !ok) {
                retryLater();
                return false;
            }
            // Noted only after success, so a retry on the same session goes on with the channels
            // still lacking.
            listened.insert(channel);
        }
        if (!notifier) {
            notifier = std::make_unique<QSocketNotifier>(connection->socket(), QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, context, [this] { onReadable(); });
        }
        return true;
    }

    void retryLater()
    {
        // Set before the early return, so a failure while a retry is pending still counts as a
        // gap.
        missedSinceDown = true;
        if (retrying) {
            return;
        }
        retrying = true;
        QTimer::singleShot(1000, context, [this] {
            // Cleared first: a failing ensureListening calls retryLater again, which would
            // otherwise return without starting the next timer.
            retrying = false;
            // A new subscription may have restored the connection before the timer fired; the flag
            // is still set then, and the others hear of the gap here.
            if (ensureListening() && missedSinceDown) {
                missedSinceDown = false;
                dispatch({}, true);
            }
        });
    }

    void onReadable()
    {
        if (!connection || !connection->isOk()) {
            notifier.reset();
            retryLater();
            return;
        }
        const Notifications notifications = connection->takeNotifications();
        if (!connection->isOk()) {
            // Reading found the connection gone: what was read is handed over, the rest may be lost.
            notifier.reset();
            retryLater();
        }
        if (!notifications.empty()) {
            dispatch(notifications, false);
        }
    }

    // Of (a, 1) and (b, 2), a subscriber to b gets only (b, 2). With `missed` set everyone is
    // called, even with an empty list.
    void dispatch(const Notifications &notifications, bool missed)
    {
        const std::lock_guard lock(mutex);
        for (const auto &[id, subscriber] : subscribers) {
            Notifications own;
            for (const auto &notification : notifications) {
                if (std::find(subscriber.channels.begin(), subscriber.channels.end(), notification.first)
                    != subscriber.channels.end()) {
                    own.push_back(notification);
                }
            }
            if (own.empty() && !missed) {
                continue;
            }
            QMetaObject::invokeMethod(subscriber.context, [entry = subscriber.entry, own = std::move(own), missed] {
                if (entry->active) {
                    entry->handler(own, missed);
                }
            });
        }
    }

    // Checks again under the lock, since someone may have subscribed after the caller found the
    // map empty.
    void closeIfUnused()
    {
        {
            const std::lock_guard lock(mutex);
            if (!subscribers.empty()) {
                return;
            }
        }
        notifier.reset();
        connection.reset();
        listened.clear();
        missedSinceDown = false;
    }
};

PgListening::PgListening(QString conninfo)
    : m_state(std::make_unique<State>())
{
    m_state->conninfo = std::move(conninfo);
    m_state->context = new QObject();
    // Whatever is invoked on the context now runs on the listening thread.
    m_state->context->moveToThread(&m_state->thread);
    m_state->thread.start();
}

PgListening::~PgListening()
{
    State *state = m_state.get();
    // The notifier and connection must end on the thread that uses them, before it quits. Deleting
    // the context also drops a pending retry. A blocking call to one's own thread would deadlock,
    // so the last reference must go on another thread.
    QMetaObject::invokeMethod(
        state->context,
        [state] {
            state->notifier.reset();
            state->connection.reset();
            delete state->context;
        },
        Qt::BlockingQueuedConnection);
    state->thread.quit();
    state->thread.wait();
}

std::shared_ptr<PgListening> PgListening::of(const QString &conninfo)
{
    static std::mutex registryMutex;
    // Weak pointers, so the registry keeps no hub alive. The key is the exact text of conninfo.
    static std::map<QString, std::weak_ptr<PgListening>> registry;
    const std::lock_guard lock(registryMutex);
    std::erase_if(registry, [](const auto &entry) { return entry.second.expired(); });
    auto &slot = registry[conninfo];
    auto hub = slot.lock();
    if (!hub) {
        hub = std::shared_ptr<PgListening>(new PgListening(conninfo));
        slot = hub;
    }
    return hub;
}

PgListening::Subscription PgListening::subscribe(const std::shared_ptr<PgListening> &hub,
                                                 std::vector<std::string> channels, QObject *context, Handler handler)
{
    State *state = hub->m_state.get();
    Subscription subscription;
    subscription.m_hub = hub;
    {
        // Registered before ensureListening so that wanted() includes these channels; the lock is
        // released first because wanted() takes it on the other thread.
        const std::lock_guard lock(state->mutex);
        subscription.m_id = state->nextId++;
        auto entry = std::make_shared<Entry>();
        entry->handler = std::move(handler);
        state->subscribers.emplace(subscription.m_id, Subscriber {std::move(channels), context, std::move(entry)});
    }
    bool listening = false;
    QMetaObject::invokeMethod(state->context, [state, &listening] { listening = state->ensureListening(); },
                              QThread::currentThread() == &state->thread ? Qt::DirectConnection
                                                                         : Qt::BlockingQueuedConnection);
    subscription.m_listening = listening;
    return subscription;
}

void PgListening::unsubscribe(quint64 id)
{
    State *state = m_state.get();
    {
        const std::lock_guard lock(state->mutex);
        const auto it = state->subscribers.find(id);
        if (it == state->subscribers.end()) {
            return;
        }
        it->second.entry->active = false;
        state->subscribers.erase(it);
    }
    // Not waited for. While other subscribers remain, the connection stays open and the channel
    // stays listened on; dispatch finds no taker for it.
    QMetaObject::invokeMethod(state->context, [state] { state->closeIfUnused(); });
}

PgListening::Subscription::Subscription(Subscription &&other) noexcept
    : m_hub(std::move(other.m_hub))
    , m_id(std::exchange(other.m_id, 0))
    , m_listening(other.m_listening)
{
}

PgListening::Subscription &PgListening::Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        // Ends the subscription held so far before taking over the other one.
        reset();
        m_hub = std::move(other.m_hub);
        m_id = std::exchange(other.m_id, 0);
        m_listening = other.m_listening;
    }
    return *this;
}

PgListening::Subscription::~Subscription()
{
    reset();
}

void PgListening::Subscription::reset()
{
    if (m_hub && m_id != 0) {
        m_hub->unsubscribe(m_id);
    }
    m_id = 0;
    // Comes last, as dropping the final reference destroys the hub that unsubscribe needs.
    m_hub.reset();
}

} // namespace veltra::server
