/*
 * Keeps one adapter per notification channel in a map and hands it out by channel. The defaults
 * put a printing adapter on the local channel and a refusing one on the others, then initialize
 * what the map holds, one after another. Sending goes straight from a caller to the adapter it
 * looked up, so a lookup before registration, or after a reset, gives null.
 */
#include "core/enterprise/unified_notification_service.h"

#include <QDebug>

namespace veltra::enterprise {

namespace {

class LocalDebugAdapter : public ChannelAdapter
{
public:
    QCoro::Task<> initialize() override
    {
        m_initialized = true;
        // The co_return makes this a coroutine; there is nothing to wait for.
        co_return;
    }
    bool isInitialized() const override { return m_initialized; }
    bool send(const QString &title, const QString &body) override
    {
        qDebug().noquote() << "[Notification][local]" << title << "-" << body;
        return true;
    }

private:
    bool m_initialized = false;
};

class UnavailableAdapter : public ChannelAdapter
{
public:
    explicit UnavailableAdapter(NotificationChannel channel)
        : m_channel(channel)
    {
    }
    QCoro::Task<> initialize() override
    {
        // Records only that initialize() ran; send() still answers false afterwards.
        m_initialized = true;
        co_return;
    }
    bool isInitialized() const override { return m_initialized; }
    bool send(const QString &, const QString &) override
    {
        qDebug().noquote() << "[Notification]" << notificationChannelName(m_channel)
                           << "channel is not available";
        return false;
    }

private:
    NotificationChannel m_channel;
    bool m_initialized = false;
};

} // namespace

QString notificationChannelName(NotificationChannel channel)
{
    switch (channel) {
    case NotificationChannel::local:
        return QStringLiteral("local");
    case NotificationChannel::fcm:
        return QStringLiteral("fcm");
    case NotificationChannel::desktop:
        return QStringLiteral("desktop");
    case NotificationChannel::email:
        return QStringLiteral("email");
    case NotificationChannel::sms:
        return QStringLiteral("sms");
    case NotificationChannel::whatsapp:
        return QStringLiteral("whatsapp");
    }
    // Reached only by a value outside the enumerators, such as a cast integer, and gives a null
    // string.
    return {};
}

UnifiedNotificationService &UnifiedNotificationService::instance()
{
    static UnifiedNotificationService service;
    return service;
}

void UnifiedNotificationService::registerAdapter(NotificationChannel channel,
                                                 std::shared_ptr<ChannelAdapter> adapter)
{
    // Replaces an adapter already held for the channel; a caller still holding the old pointer
    // keeps that one alive.
    m_adapters[channel] = std::move(adapter);
}

std::shared_ptr<ChannelAdapter> UnifiedNotificationService::adapter(NotificationChannel channel) const
{
    const auto it = m_adapters.find(channel);
    return it == m_adapters.end() ? nullptr : it->second;
}

QCoro::Task<> UnifiedNotificationService::initializeDefaults()
{
    // Overwrites earlier registrations of these channels, so an adapter meant to replace a default
    // is registered after this call and initialized by its owner.
    registerAdapter(NotificationChannel::local, std::make_shared<LocalDebugAdapter>());
    for (const auto channel :
         {NotificationChannel::fcm, NotificationChannel::desktop, NotificationChannel::email,
          NotificationChannel::sms, NotificationChannel::whatsapp}) {
        registerAdapter(channel, std::make_shared<UnavailableAdapter>(channel));
    }
    for (const auto &[channel, adapter] : m_adapters) {
        // Holds its own reference across the wait, so replacing the map entry meanwhile does not
        // destroy the adapter being initialized.
        auto kept = adapter;
        co_await kept->initialize();
    }
}

} // namespace veltra::enterprise
