#pragma once

#include "veltra/foundation/json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace veltra::communication {

// The relay's answer to one request.
struct NotifyDispatchResult
{
    bool success = false;
    std::optional<QString> providerMessageId;
    std::optional<QString> error;
    // The base URL the request went to.
    std::optional<QString> host;

    static NotifyDispatchResult ok(QString providerMessageId, std::optional<QString> host)
    {
        return NotifyDispatchResult {true, std::move(providerMessageId), std::nullopt, std::move(host)};
    }
    static NotifyDispatchResult fail(QString error, std::optional<QString> host)
    {
        return NotifyDispatchResult {false, std::nullopt, std::move(error), std::move(host)};
    }
};

// Where the relay is and the key it expects. Deployment settings without built-in values.
struct RelaySettings
{
    // Trimmed, without one trailing "/"; empty when not configured.
    QString baseUrl;
    // Sent as "X-Api-Key" and "X-ERP-Upload-Key", and only to the configured relay.
    QString apiKey;
    // How long a request may take before it fails.
    std::chrono::milliseconds timeLimit {20000};

    // ERP_COMMS_BASE_URL and ERP_COMMS_API_KEY (BackendConfig).
    static RelaySettings fromBackendConfig();
};

// One relay request as it goes on the wire.
struct RelayRequest
{
    QString url;
    // In the order they are set.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// The client of the notification relay server: every SMS, e-mail, WhatsApp and server-side push request
// is one POST of JSON to "<base>/api/notify". It never throws: every outcome is a NotifyDispatchResult.
//
// The relay key goes only to the configured relay. A base URL that a caller passes (from a school's
// configuration) is used as given, but a request to any other origin carries no key.
class NotificationBackendClient
{
public:
    NotificationBackendClient(QNetworkAccessManager *network, RelaySettings settings);

    const RelaySettings &settings() const { return m_settings; }

    QCoro::Task<NotifyDispatchResult> send(QString channel, QString to, QString subject, QString text,
                                           std::optional<QString> html, std::optional<QString> schoolId,
                                           QString type, Json data, std::optional<QString> baseUrl);
    QCoro::Task<NotifyDispatchResult> sendEmail(QString to, QString subject, QString text,
                                                std::optional<QString> html, std::optional<QString> schoolId,
                                                QString type, Json data, std::optional<QString> baseUrl = {});
    // With no user ids: a failure "No FCM recipients" and no request.
    QCoro::Task<NotifyDispatchResult> sendPush(QStringList userIds, QString title, QString body,
                                               std::optional<QString> schoolId, QString type, QString deepLink,
                                               QString relatedUserId);

    // The base URL a request goes to: the given one trimmed without one trailing "/", else the relay's.
    QString resolveBaseUrl(const std::optional<QString> &baseUrl) const;
    // Whether the base URL has the configured relay's scheme, host and port.
    bool isConfiguredRelay(const QString &baseUrl) const;
    // The request for one message (the key headers only when `withKey`).
    RelayRequest buildRequest(const QString &baseUrl, bool withKey, const QString &channel, const QString &to,
                              const QString &subject, const QString &text, const std::optional<QString> &html,
                              const std::optional<QString> &schoolId, const QString &type, const Json &data) const;
    // The text with the relay key and any user information of URLs replaced, for logs and error texts.
    QString scrub(QString text) const;

private:
    QCoro::Task<NotifyDispatchResult> post(RelayRequest request, QString channel, QString baseUrl);

    QNetworkAccessManager *m_network;
    RelaySettings m_settings;
};

} // namespace veltra::communication
