/*
 * Turns a push path and its JSON body into access checks and push store operations. pushCall first
 * settles who is calling, then whether there is a push store, then whether the topic is well
 * formed, and only after that branches on the call's name. A send finishes in its own branch,
 * since it addresses a topic's subscribers; the other calls work on one device token and share the
 * answer at the end. Failures leave through pushFailure, with a status derived from the error
 * code.
 */
#include "http/push_calls.h"

#include "http/storage_calls.h"
#include "http/verified_caller.h"
#include "store/pg_document_store.h"
#include "store/pg_push_store.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/account_store.h"
#include "veltra/platform/document_wire.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/push_messaging.h"

#include <nlohmann/json.hpp>

#include <map>

namespace veltra::server {

using namespace veltra::platform;

namespace {

const QString kPushPrefix = QStringLiteral("/v1/push/");

Reply pushFailure(const PlatformError &error)
{
    return Reply {statusOf(error.code), wire::errorToJson(error), {}, {}};
}

Reply pushFailure(const char *code, const QString &message)
{
    return pushFailure(PlatformError {QString::fromLatin1(code), message});
}

// A missing key, a value that is not a string and a body that is not an object all give an empty
// string, so callers have one case to check.
QString pushText(const Json &body, const char *key)
{
    const auto it = body.is_object() ? body.find(key) : body.end();
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The message as a receiving desktop decodes it (the embedded hub's form): texts only in its data.
Json pushPayload(const QString &topic, const Json &body, const QString &messageId, qint64 sentAt)
{
    Json payload {{"messageId", messageId.toStdString()}, {"from", ("/topics/" + topic).toStdString()}};
    if (const auto it = body.find("notification"); it != body.end() && it->is_object()) {
        payload["notification"] = Json {{"title", pushText(*it, "title").toStdString()},
                                        {"body", pushText(*it, "body").toStdString()}};
    }
    Json data = Json::object();
    if (const auto it = body.find("data"); it != body.end() && it->is_object()) {
        // Keys stay as they are, but a value that is not a string is turned into its JSON text:
        // the number 7 becomes the text "7", and a nested object becomes one string.
        for (auto field = it->begin(); field != it->end(); ++field) {
            data[field.key()] = field->is_string() ? field->get<std::string>() : json::dumpText(*field);
        }
    }
    payload["data"] = std::move(data);
    payload["sentTime"] = sentAt;
    return payload;
}

// Whether the account behind a subscription may still hear that topic: its identity is neither missing nor
// disabled, and its profile, as it is now, is approved and would be let subscribe.
QCoro::Task<bool> pushStillReceives(ServerResources resources, QString uid, QString topic)
{
    // Without an account store no identity is found, so the answer is no. The identity comes
    // first, which spares a disabled account the profile read.
    const auto account = resources.accounts ? resources.accounts->findByUid(uid)
                                            : PlatformResult<std::optional<AccountRecord>> {std::nullopt};
    if (!account || !*account || (*account)->disabled) {
        co_return false;
    }
    // Read straight from the document store, not through the sender's AccessControl: the
    // subscriber's own rights count here.
    const auto profile = co_await resources.documents->get(QStringLiteral("users/") + uid);
    if (!profile || !profile->exists) {
        co_return false;
    }
    const AccessSubject subject = accessSubjectOfProfile(uid, profile->data);
    co_return subject.approved && AccessRules::maySubscribe(subject, topic);
}

} // namespace

bool isPushCall(const QString &path)
{
    return path.startsWith(kPushPrefix);
}

// The parameters are values because the coroutine uses them after it has been suspended, when a
// caller's references could be gone.
QCoro::Task<Reply> pushCall(ServerResources resources, QString path, Json body, QByteArray authorization,
                            QByteArray previewSchool)
{
    const QString call = path.mid(kPushPrefix.size());
    auto caller = bearerCaller(resources, authorization);
    if (!caller) {
        co_return pushFailure(caller.error());
    }
    const auto store = resources.push;
    if (!store) {
        co_return pushFailure("unavailable", QStringLiteral("Push messages are not available"));
    }
    auto access = std::make_shared<AccessControl>(*caller, resources.documents);
    if (!previewSchool.isEmpty()) {
        // Honoured only for the operator: the rules read it through the caller's own profile.
        access->setPreviewSchool(QString::fromUtf8(previewSchool));
    }
    // The account comes from the bearer token, not from the body, so a body cannot name another
    // uid to act for.
    const QString uid = (*caller)->currentUser()->uid;
    const QString topic = pushText(body, "topic");
    // deleteToken has no topic, so it must stay out of this list or its calls would be refused.
    const bool needsTopic = call == QLatin1String("subscribe") || call == QLatin1String("unsubscribe")
        || call == QLatin1String("send");
    if (needsTopic && !PushMessaging::isValidTopic(topic)) {
        co_return pushFailure("invalid-argument", QStringLiteral("Invalid topic name: ") + topic.left(64));
    }
    if (call == QLatin1String("send")) {
        const QString schoolId = pushText(body, "schoolId");
        const AccessSubject subject = co_await access->subject();
        if (!AccessRules::maySendToTopic(subject, schoolId, topic)) {
            co_return pushFailure("permission-denied", QStringLiteral("Sending to topic %1 is not allowed").arg(topic));
        }
        // Each subscriber is checked again now: an account that was disabled, deactivated or moved to another
        // school or role since it subscribed gets nothing, and its subscription goes.
        auto subscribers = store->subscribers(topic);
        if (!subscribers) {
            co_return pushFailure(subscribers.error());
        }
        // One verdict per account: someone with three subscribed devices is checked once and
        // contributes three tokens.
        std::map<QString, bool> receives;
        std::vector<QString> receivers;
        for (const PgPushStore::Subscriber &subscriber : *subscribers) {
            if (!receives.contains(subscriber.uid)) {
                receives[subscriber.uid] = co_await pushStillReceives(resources, subscriber.uid, topic);
            }
            // A refused account loses only this topic, one token at a time. If the store fails
            // here, the send ends before the message is handed over, yet subscriptions removed
            // earlier in the loop stay removed.
            if (receives[subscriber.uid]) {
                receivers.push_back(subscriber.token);
            } else if (auto dropped = store->unsubscribe(subscriber.token, subscriber.uid, topic); !dropped) {
                co_return pushFailure(dropped.error());
            }
        }
        // Made once, so the id the sender gets back is the one the receivers see.
        const QString messageId = IdGenerator::instance().cloudId();
        const qint64 sentAt = Clock::instance().nowMicros();
        auto sent = store->sendToTopic(topic, json::dumpText(pushPayload(topic, body, messageId, sentAt)), sentAt,
                                       &receivers);
        co_return sent ? Reply {200, Json {{"messageId", messageId.toStdString()}, {"recipients", *sent}}, {}, {}}
                       : pushFailure(sent.error());
    }
    const QString token = pushText(body, "token");
    if (!PgPushStore::isValidToken(token)) {
        co_return pushFailure("invalid-argument", QStringLiteral("Not a device token"));
    }
    PlatformResult<void> done;
    if (call == QLatin1String("subscribe")) {
        const AccessSubject subject = co_await access->subject();
        if (!AccessRules::maySubscribe(subject, topic)) {
            co_return pushFailure("permission-denied", QStringLiteral("Subscribing to topic %1 is not allowed").arg(topic));
        }
        done = store->subscribe(token, uid, topic);
    } else if (call == QLatin1String("unsubscribe")) {
        // No access rule is asked here, so an account that has lost the right to a topic can still
        // leave it.
        done = store->unsubscribe(token, uid, topic);
    } else if (call == QLatin1String("deleteToken")) {
        done = store->deleteToken(token, uid);
    } else {
        // Reached only with a valid device token; an unknown call without one has already got
        // invalid-argument.
        co_return pushFailure("not-found", QStringLiteral("No such call"));
    }
    co_return done ? Reply {200, Json::object(), {}, {}} : pushFailure(done.error());
}

} // namespace veltra::server
