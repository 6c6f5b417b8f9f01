#pragma once

#include "core/services/communication/fcm_service.h"
#include "veltra/platform/service_subscription.h"

#include <chrono>
#include <memory>

namespace veltra::platform {
class DocumentStore;
class IdentityService;
} // namespace veltra::platform

namespace veltra::communication {

class CommunicationConfigRepository;
class CommunicationLogRepository;

struct FcmServiceDeps
{
    std::shared_ptr<platform::PushMessaging> messaging;
    // Null while no cloud app is initialised.
    std::shared_ptr<platform::DocumentStore> documents;
    // Who is signed in; null counts as nobody.
    std::shared_ptr<platform::IdentityService> identity;
    std::shared_ptr<CommunicationConfigRepository> config;
    std::shared_ptr<CommunicationLogRepository> logs;
    // How long after start-up the message that launched the program is handed to the opened handler.
    std::chrono::milliseconds launchMessageDelay {600};
};

// The push-message service over the platform's push messaging and the cloud documents.
class FcmServiceImpl : public FcmService, public std::enable_shared_from_this<FcmServiceImpl>
{
public:
    explicit FcmServiceImpl(FcmServiceDeps deps);
    ~FcmServiceImpl() override;

    QCoro::Task<void> initialize(MessageHandler onOpened, MessageHandler onForeground = {}) override;
    bool isInitialized() const override { return m_initialized; }
    std::optional<QString> currentDeviceToken() const override { return m_token; }
    QCoro::Task<void> saveTokenToDatabase(QString token, std::optional<QString> role,
                                          std::optional<QString> schoolId, std::optional<QString> tenantId) override;
    QCoro::Task<void> subscribeForUser(QString role, std::optional<QString> schoolId) override;
    QCoro::Task<void> unsubscribeForUser(QString role, std::optional<QString> schoolId) override;
    QCoro::Task<void> clearCurrentDeviceToken() override;
    QCoro::Task<void> markRelatedNotificationsRead(std::optional<QString> type,
                                                   std::optional<QString> relatedUserId) override;
    QCoro::Task<SendResult> sendToUser(QString userId, QString title, QString body, CommunicationCategory category,
                                       std::optional<QString> schoolId, Json data) override;
    QCoro::Task<SendResult> enqueueBroadcast(QString title, QString body, CommunicationCategory category,
                                             CommunicationAudience audience, std::optional<QString> schoolId,
                                             Json data) override;

    // The topics of a user: "all_users", "role_<role>", and with a school "<prefix>_<school>" and
    // "<prefix>_<school>_<role>"; duplicates removed, order kept.
    // The prefix of the school's topics: the configured one when the access rules let the school send to
    // topics of it, else the default "school".
    static QString schoolTopicPrefix(const QString &prefix, const QString &schoolId);
    static QStringList topicsFor(const QString &prefix, const QString &role, const std::optional<QString> &schoolId);

    // Stores a foreground message as a notification of the signed-in user, unless the sender already did.
    QCoro::Task<void> persistIncoming(platform::PushMessage message);

private:
    std::optional<QString> signedInUid() const;
    void handleForeground(const platform::PushMessage &message);
    void handleOpened(const platform::PushMessage &message);

    FcmServiceDeps m_deps;
    MessageHandler m_onOpened;
    MessageHandler m_onForeground;
    bool m_initialized = false;
    std::optional<QString> m_token;
    platform::ServiceSubscription m_tokenSubscription;
    platform::ServiceSubscription m_messageSubscription;
    platform::ServiceSubscription m_openedSubscription;
};

} // namespace veltra::communication
