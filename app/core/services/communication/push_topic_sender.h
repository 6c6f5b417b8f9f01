#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace veltra::platform {
class PushHub;
class RemoteBackend;
struct AccessSubject;
} // namespace veltra::platform

namespace veltra::communication {

// Sends a push message to a topic of a school ("<prefix>_<school>" or "<prefix>_<school>_<role>").
class PushTopicSender
{
public:
    virtual ~PushTopicSender() = default;
    // Answers the new message's id.
    virtual QCoro::Task<Result<QString>> sendToTopic(QString schoolId, QString topic, QString title, QString body,
                                                     Json data) = 0;
};

// The sender over the machine's push hub. Only a caller who manages the school's communications may reach
// its topics: an approved administrator of that school, or the operator (in a preview, of that school).
class HubPushTopicSender : public PushTopicSender
{
public:
    using SubjectSource = std::function<QCoro::Task<platform::AccessSubject>()>;

    HubPushTopicSender(std::shared_ptr<platform::PushHub> hub, SubjectSource subject);
    QCoro::Task<Result<QString>> sendToTopic(QString schoolId, QString topic, QString title, QString body,
                                             Json data) override;

    // Whether that caller may send to the school's topics.
    static bool maySend(const platform::AccessSubject &subject, const QString &schoolId);

private:
    std::shared_ptr<platform::PushHub> m_hub;
    SubjectSource m_subject;
};

// The sender over the shared back-end server, which decides by the same rule for the verified caller.
class RemotePushTopicSender : public PushTopicSender
{
public:
    explicit RemotePushTopicSender(std::shared_ptr<platform::RemoteBackend> backend);
    QCoro::Task<Result<QString>> sendToTopic(QString schoolId, QString topic, QString title, QString body,
                                             Json data) override;

private:
    std::shared_ptr<platform::RemoteBackend> m_backend;
};

} // namespace veltra::communication
