#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

namespace veltra::enterprise {

enum class NotificationChannel { local, fcm, desktop, email, sms, whatsapp };

QString notificationChannelName(NotificationChannel channel);

// One delivery channel. Nothing in the system sends through these yet: the local channel only prints, and
// the others report that they are not available.
class ChannelAdapter
{
public:
    virtual ~ChannelAdapter() = default;
    virtual QCoro::Task<> initialize() = 0;
    virtual bool isInitialized() const = 0;
    // Answers false when the channel cannot deliver.
    virtual bool send(const QString &title, const QString &body) = 0;
};

class UnifiedNotificationService
{
public:
    static UnifiedNotificationService &instance();

    QCoro::Task<> initializeDefaults();
    void registerAdapter(NotificationChannel channel, std::shared_ptr<ChannelAdapter> adapter);
    std::shared_ptr<ChannelAdapter> adapter(NotificationChannel channel) const;
    void reset() { m_adapters.clear(); }

private:
    UnifiedNotificationService() = default;
    std::map<NotificationChannel, std::shared_ptr<ChannelAdapter>> m_adapters;
};

} // namespace veltra::enterprise
