/*
 * Builds a push message for a school's topic and sends it in one of two ways. HubPushTopicSender
 * finds out who the caller is, checks the access rule itself and hands the message to the hub.
 * RemotePushTopicSender makes no check here and passes school, topic and message on to the server.
 * Both report a failed send as a ServerFailure.
 */
#include "core/services/communication/push_topic_sender.h"

#include "veltra/foundation/clock.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/push_hub.h"
#include "veltra/platform/remote_push_messaging.h"

#include <nlohmann/json.hpp>

namespace veltra::communication {

namespace {

// The message of a topic send: the notification, and the data map's values as texts (other values as JSON).
platform::PushMessage topicPushMessage(const QString &title, const QString &body, const Json &data)
{
    platform::PushMessage message;
    message.notification = platform::PushNotification {title, body};
    if (data.is_object()) {
        // The values must all become texts: the number 3 turns into "3" and a nested object into
        // its JSON text. Data that is not an object leaves the map empty.
        for (auto it = data.begin(); it != data.end(); ++it) {
            message.data.insert(QString::fromStdString(it.key()),
                                it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                : QString::fromStdString(it->dump()));
        }
    }
    return message;
}

} // namespace

HubPushTopicSender::HubPushTopicSender(std::shared_ptr<platform::PushHub> hub, SubjectSource subject)
    : m_hub(std::move(hub))
    , m_subject(std::move(subject))
{
}

bool HubPushTopicSender::maySend(const platform::AccessSubject &subject, const QString &schoolId)
{
    // An empty school id is refused first, even for a caller who reaches every school.
    if (!subject.signedIn() || schoolId.isEmpty()) {
        return false;
    }
    if (subject.reachesEverySchool()) {
        return true;
    }
    return (subject.isSchoolAdmin() || subject.isOperator()) && subject.actsFor(schoolId);
}

QCoro::Task<Result<QString>> HubPushTopicSender::sendToTopic(QString schoolId, QString topic, QString title,
                                                             QString body, Json data)
{
    // Copied to a local because the sender may be gone when the coroutine resumes after
    // m_subject(); nothing past that point reads a member.
    const auto hub = m_hub;
    if (!hub) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: push messaging is not available")));
    }
    // Without a subject source, the default subject goes through the same rule.
    platform::AccessSubject subject;
    if (m_subject) {
        subject = co_await m_subject();
    }
    // The rule the shared server applies to the same request.
    if (!platform::AccessRules::maySendToTopic(subject, schoolId, topic)) {
        co_return fail(ServerFailure(QStringLiteral("permission-denied: push topic ") + topic));
    }
    platform::PushMessage message = topicPushMessage(title, body, data);
    // Only this path stamps the time; the remote sender leaves the field as it was created.
    message.sentTimeMicros = Clock::instance().nowMicros();
    auto sent = hub->sendToTopic(topic, std::move(message));
    if (!sent) {
        co_return fail(ServerFailure(sent.error().toString()));
    }
    co_return *sent;
}

RemotePushTopicSender::RemotePushTopicSender(std::shared_ptr<platform::RemoteBackend> backend)
    : m_backend(std::move(backend))
{
}

QCoro::Task<Result<QString>> RemotePushTopicSender::sendToTopic(QString schoolId, QString topic, QString title,
                                                                QString body, Json data)
{
    platform::PushMessage message = topicPushMessage(title, body, data);
    auto sent = co_await platform::sendToTopicThroughServer(m_backend, schoolId, topic, std::move(message));
    if (!sent) {
        co_return fail(ServerFailure(sent.error().toString()));
    }
    co_return *sent;
}

} // namespace veltra::communication
