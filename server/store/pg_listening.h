#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QObject;

namespace veltra::server {

// The one connection of a process that listens to PostgreSQL's notifications on one database, for every part
// of the process that needs them (the document stores of all threads, the accounts' and the push channels):
// however many stores, sessions and listeners the process holds, it listens on one connection. The
// connection is opened with the first subscription, runs on a thread of its own, and is closed when the last
// subscription ends. A connection that drops is opened again every second; each subscriber then hears that
// notifications may have been missed.
class PgListening
{
public:
    using Notifications = std::vector<std::pair<std::string, std::string>>;
    // The notifications of the subscribed channels (channel, payload), or `missed`: the connection was down
    // for a while, anything may have changed.
    using Handler = std::function<void(const Notifications &notifications, bool missed)>;

    // Ends the subscription when destroyed (on the subscriber's thread; nothing is handed over afterwards).
    class Subscription
    {
    public:
        Subscription() = default;
        Subscription(Subscription &&other) noexcept;
        Subscription &operator=(Subscription &&other) noexcept;
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;
        ~Subscription();

        bool isActive() const { return m_id != 0; }
        // Whether the channels were listened on when it was made (otherwise the connection is tried again).
        bool listening() const { return m_listening; }
        void reset();

    private:
        friend class PgListening;
        std::shared_ptr<PgListening> m_hub;
        quint64 m_id = 0;
        bool m_listening = false;
    };

    // The listening connection of that database in this process (made when none is alive).
    static std::shared_ptr<PgListening> of(const QString &conninfo);
    ~PgListening();
    PgListening(const PgListening &) = delete;
    PgListening &operator=(const PgListening &) = delete;

    // `handler` runs on `context`'s thread for each notification of `channels` (fixed names of this program,
    // never outside input), once the channels are listened on (this call waits for that). The context
    // outlives the subscription.
    static Subscription subscribe(const std::shared_ptr<PgListening> &hub, std::vector<std::string> channels,
                                  QObject *context, Handler handler);

private:
    struct State;
    explicit PgListening(QString conninfo);
    void unsubscribe(quint64 id);

    std::unique_ptr<State> m_state;
};

} // namespace veltra::server
