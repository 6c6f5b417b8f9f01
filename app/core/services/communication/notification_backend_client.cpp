/*
 * Sends messages as HTTP POSTs to a relay server and turns outcomes, including timeouts and caught
 * exceptions, into a NotifyDispatchResult. sendEmail and sendPush shape their arguments for send,
 * which picks the base URL, decides whether the key goes along and builds the request. post then
 * does the network work, bounded by its own timer, and reads the answer. Failure texts from
 * exceptions and answers pass through scrub before they are logged or returned.
 */
#include "core/services/communication/notification_backend_client.h"

#include "veltra/foundation/backend_config.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <exception>
#include <memory>

namespace veltra::communication {

namespace {

// An explicit port wins; otherwise https counts as 443 and any other scheme as 80, so an https URL
// without a port equals the same one with :443.
int relayDefaultPort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

QString relayJsonText(const Json &value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

// A field of the answer that counts: present, not null and not empty text.
std::optional<QString> relayAnswerField(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    // Numeric ids count too: {"id": 7} yields "7", while {"id": ""} yields nothing and lets the
    // caller try its next key.
    QString text = relayJsonText(*it);
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

RelaySettings RelaySettings::fromBackendConfig()
{
    RelaySettings settings;
    settings.baseUrl = BackendConfig::commsBaseUrl();
    settings.apiKey = BackendConfig::commsApiKey();
    return settings;
}

NotificationBackendClient::NotificationBackendClient(QNetworkAccessManager *network, RelaySettings settings)
    : m_network(network)
    , m_settings(std::move(settings))
{
    // Normalised once here, because isConfiguredRelay compares against this value and buildRequest
    // appends a path to it. Trimming turns a key of only spaces into an empty one, which send
    // treats as not configured.
    m_settings.baseUrl = BackendConfig::normalizeBaseUrl(m_settings.baseUrl);
    m_settings.apiKey = m_settings.apiKey.trimmed();
}

QString NotificationBackendClient::resolveBaseUrl(const std::optional<QString> &baseUrl) const
{
    // An address that is empty after normalising counts as not given and falls back to the relay.
    const QString given = baseUrl ? BackendConfig::normalizeBaseUrl(*baseUrl) : QString();
    return given.isEmpty() ? m_settings.baseUrl : given;
}

// send adds the key only when this returns true. With an https relay that names no port, the same
// host with :443 matches, while :8443 or plain http does not; user information in the target also
// rules it out.
bool NotificationBackendClient::isConfiguredRelay(const QString &baseUrl) const
{
    if (m_settings.baseUrl.isEmpty()) {
        return false;
    }
    const QUrl target(baseUrl);
    const QUrl relay(m_settings.baseUrl);
    return target.isValid() && relay.isValid() && !relay.host().isEmpty()
        && target.scheme().compare(relay.scheme(), Qt::CaseInsensitive) == 0
        && target.host().compare(relay.host(), Qt::CaseInsensitive) == 0
        && relayDefaultPort(target) == relayDefaultPort(relay) && target.userInfo().isEmpty();
}

RelayRequest NotificationBackendClient::buildRequest(const QString &baseUrl, bool withKey, const QString &channel,
                                                     const QString &to, const QString &subject, const QString &text,
                                                     const std::optional<QString> &html,
                                                     const std::optional<QString> &schoolId, const QString &type,
                                                     const Json &data) const
{
    RelayRequest request;
    // Expects a base URL without a trailing "/", as resolveBaseUrl gives it, because the path is
    // appended as plain text.
    request.url = baseUrl + QStringLiteral("/api/notify");
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    if (withKey) {
        const QByteArray key = m_settings.apiKey.toUtf8();
        request.headers.append(qMakePair(QByteArray("X-Api-Key"), key));
        request.headers.append(qMakePair(QByteArray("X-ERP-Upload-Key"), key));
    }
    // The first four fields are present even when empty; the others are left out when empty, and
    // data also when it is not an object.
    Json body = Json::object();
    body["channel"] = channel.toStdString();
    body["to"] = to.toStdString();
    body["subject"] = subject.toStdString();
    body["text"] = text.toStdString();
    if (html && !html->isEmpty()) {
        body["html"] = html->toStdString();
    }
    if (schoolId && !schoolId->isEmpty()) {
        body["schoolId"] = schoolId->toStdString();
    }
    if (!type.isEmpty()) {
        body["type"] = type.toStdString();
    }
    if (data.is_object() && !data.empty()) {
        body["data"] = data;
    }
    request.body = json::dumpUtf8(body);
    return request;
}

QString NotificationBackendClient::scrub(QString text) const
{
    // Replacing an empty search text would insert "***" between all characters, so a missing key
    // must skip this step.
    if (!m_settings.apiKey.isEmpty()) {
        text.replace(m_settings.apiKey, QStringLiteral("***"));
    }
    static const QRegularExpression userInfo(QStringLiteral("(\\b[a-zA-Z][a-zA-Z0-9+.-]*://)[^/@\\s]*@"));
    text.replace(userInfo, QStringLiteral("\\1"));
    return text;
}

QCoro::Task<NotifyDispatchResult> NotificationBackendClient::send(QString channel, QString to, QString subject,
                                                                  QString text, std::optional<QString> html,
                                                                  std::optional<QString> schoolId, QString type,
                                                                  Json data, std::optional<QString> baseUrl)
{
    const QString base = resolveBaseUrl(baseUrl);
    try {
        if (base.isEmpty()) {
            co_return NotifyDispatchResult::fail(QString::fromLatin1(kCommsNotConfiguredMessage), std::nullopt);
        }
        // Other servers are called without the key, so a missing key stops only requests to the
        // relay.
        const bool toRelay = isConfiguredRelay(base);
        if (toRelay && m_settings.apiKey.isEmpty()) {
            co_return NotifyDispatchResult::fail(QString::fromLatin1(kCommsNotConfiguredMessage), base);
        }
        RelayRequest request = buildRequest(base, toRelay, channel, to, subject, text, html, schoolId, type, data);
        // Awaited inside the try block, so that an exception from post lands in the handlers
        // below.
        co_return co_await post(std::move(request), channel, base);
    } catch (const std::exception &error) {
        const QString message = scrub(QString::fromUtf8(error.what()));
        qDebug().noquote() << QStringLiteral("[NotifyBackend] ") + channel + QStringLiteral(" host=") + scrub(base)
                + QStringLiteral(" failed: ") + message;
        co_return NotifyDispatchResult::fail(message, base);
    } catch (...) {
        co_return NotifyDispatchResult::fail(QStringLiteral("unknown error"), base);
    }
}

QCoro::Task<NotifyDispatchResult> NotificationBackendClient::post(RelayRequest relayRequest, QString channel,
                                                                  QString baseUrl)
{
    const QString logHost = scrub(baseUrl);
    // The captured references point into the coroutine frame, so this helper stays usable after
    // the wait.
    const auto failed = [&](const QString &error) {
        const QString message = scrub(error);
        qDebug().noquote() << QStringLiteral("[NotifyBackend] ") + channel + QStringLiteral(" host=") + logHost
                + QStringLiteral(" failed: ") + message;
        return NotifyDispatchResult::fail(message, baseUrl);
    };
    const QUrl url(relayRequest.url);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        co_return failed(QStringLiteral("invalid-argument: not an http(s) address: ") + relayRequest.url);
    }
    if (!m_network) {
        co_return failed(QStringLiteral("unavailable: no HTTP client"));
    }
    QNetworkRequest request(url);
    for (const auto &[name, value] : relayRequest.headers) {
        request.setRawHeader(name, value);
    }
    // A redirect is not followed, so the message and key headers go to no second address; a 302
    // ends in the failure branch below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The reply can be destroyed during the wait, for instance together with its network manager.
    // QPointer then turns null, which the check after the wait relies on.
    QPointer<QNetworkReply> reply = m_network->post(request, relayRequest.body);
    auto timedOut = std::make_shared<bool>(false);
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    // The flag must be set before abort(), because abort() emits finished and may resume the
    // waiting coroutine at once, which then reads the flag.
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(m_settings.timeLimit);
    // Waits without a limit of its own (-1), since the timer above ends the request through
    // abort().
    co_await qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(-1));
    if (!reply) {
        co_return failed(QStringLiteral("cancelled: the request was dropped"));
    }
    // Uses deleteLater() and not delete, because the coroutine may be running inside a signal of
    // the reply. From here on, each exit releases the reply.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(),
                                                                     [](QNetworkReply *r) { r->deleteLater(); });
    // Tested before the status, so that the abort is reported as a deadline and not as a general
    // network error.
    if (*timedOut) {
        co_return failed(QStringLiteral("deadline-exceeded: no answer from %1 within %2 ms")
                             .arg(baseUrl)
                             .arg(m_settings.timeLimit.count()));
    }
    // No status means that no HTTP answer arrived, as after a refused connection, so Qt's error
    // text is used. A 404 or 500 has a status and continues, which keeps the relay's own
    // explanation.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        co_return failed(reply->errorString());
    }
    const int status = statusAttribute.toInt();
    const QByteArray raw = reply->readAll();
    const std::optional<Json> decoded = json::parse(raw);
    // Broken JSON, or JSON that is not an object, becomes an empty object, so the lookups below
    // use their fallbacks.
    const Json answer = decoded && decoded->is_object() ? *decoded : Json::object();
    if (status >= 200 && status <= 299) {
        // Prefers "id", then "messageId", then an id made from the clock in milliseconds:
        // 1700000000123456 microseconds give "ok_1700000000123". A 2xx answer thus has an id even
        // with an empty body.
        QString id = relayAnswerField(answer, "id")
                         .value_or(relayAnswerField(answer, "messageId")
                                       .value_or(QStringLiteral("ok_")
                                                 + QString::number(Clock::instance().nowMicros() / 1000)));
        co_return NotifyDispatchResult::ok(std::move(id), baseUrl);
    }
    // Takes "error", then "message", then the raw body: status 500 with {"error": "bad number"}
    // ends as "Notify server 500: bad number".
    const QString err = scrub(relayAnswerField(answer, "error")
                                  .value_or(relayAnswerField(answer, "message").value_or(QString::fromUtf8(raw))));
    qDebug().noquote() << QStringLiteral("[NotifyBackend] ") + channel + QLatin1Char(' ') + QString::number(status)
            + QStringLiteral(" host=") + logHost + QStringLiteral(" err=") + err;
    co_return NotifyDispatchResult::fail(QStringLiteral("Notify server ") + QString::number(status)
                                             + QStringLiteral(": ") + err,
                                         baseUrl);
}

QCoro::Task<NotifyDispatchResult> NotificationBackendClient::sendEmail(QString to, QString subject, QString text,
                                                                       std::optional<QString> html,
                                                                       std::optional<QString> schoolId, QString type,
                                                                       Json data, std::optional<QString> baseUrl)
{
    co_return co_await send(QStringLiteral("email"), std::move(to), std::move(subject), std::move(text),
                            std::move(html), std::move(schoolId), std::move(type), std::move(data),
                            std::move(baseUrl));
}

QCoro::Task<NotifyDispatchResult> NotificationBackendClient::sendPush(QStringList userIds, QString title,
                                                                      QString body, std::optional<QString> schoolId,
                                                                      QString type, QString deepLink,
                                                                      QString relatedUserId)
{
    if (userIds.isEmpty()) {
        co_return NotifyDispatchResult::fail(QStringLiteral("No FCM recipients"), std::nullopt);
    }
    Json ids = Json::array();
    for (const QString &id : userIds) {
        ids.push_back(id.toStdString());
    }
    Json data = Json::object();
    data["userIds"] = ids;
    data["deepLink"] = deepLink.toStdString();
    data["relatedUserId"] = relatedUserId.toStdString();
    // "to" holds one recipient, so it gets the first id while the full list travels in data: u1
    // and u2 give to "u1" and userIds ["u1", "u2"].
    const QString first = userIds.first();
    co_return co_await send(QStringLiteral("fcm"), first, std::move(title), std::move(body), std::nullopt,
                            std::move(schoolId), std::move(type), std::move(data), std::nullopt);
}

} // namespace veltra::communication
