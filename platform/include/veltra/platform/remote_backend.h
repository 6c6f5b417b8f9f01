#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/platform_error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QWebSocket;

namespace veltra::platform {

class RemoteLiveChannel;

// The JSON answer of one call (wrapped: a task of an expected plain JSON value does not compile).
struct RemoteAnswer
{
    Json json;
    // The answer as it came, instead of `json`, when the call asked to read it itself.
    QByteArray text;
};

// Where and how the desktop reaches a shared back-end server. None of it has a built-in value.
struct RemoteBackendSettings
{
    // "https://school-server:8471" (http only on a trusted network or loopback).
    QUrl url;
    // A PEM certificate file to trust besides the system's (the school's own certificate authority).
    QString caCertificateFile;
    // The SHA-256 of the server certificate (hex, colons allowed): a self-signed certificate on the
    // school's own network is accepted when, and only when, it is this one.
    QByteArray pinnedSha256;
    // Names this installation to the server's limit on failed sign-ins.
    QString installationId;

    bool isSet() const { return url.isValid() && !url.isEmpty(); }

    // Why that address may not be used: "http://" or "ws://" to a host other than the loopback would carry
    // passwords, session tokens and records in clear. Empty when it may (https, wss, or plain on loopback).
    static QString plainTransportRefusal(const QUrl &url);

    // The pin as compared: lower-case hex without colons or spaces. Takes the fingerprint alone ("AB:CD:…")
    // or the whole line `openssl x509 -noout -fingerprint -sha256` prints ("sha256 Fingerprint=AB:CD:…").
    static QByteArray pinFromText(QString text);

    // VELTRA_BACKEND_URL (VELTRA_BACKEND_CA, VELTRA_BACKEND_PIN) from the environment, else the preferences
    // "backend.url", "backend.caFile" and "backend.pinSha256" of the application folder; unset when neither
    // names a server (the embedded back end is then used).
    static RemoteBackendSettings fromEnvironment();
};

// The connection of one program to the server: JSON calls over HTTP(S) with the caller's id token, TLS
// checked as the settings say, and failures of the network reported as "unavailable" with a back-off
// before the next try (1 s doubling to 30 s; a call in that time fails at once, so an offline desktop
// does not wait on every call).
class RemoteBackend
{
public:
    // Answers the id token of the signed-in account, or none when nobody is signed in; `forceRefresh` after
    // the server refused the last one.
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>(bool forceRefresh)>;

    explicit RemoteBackend(RemoteBackendSettings settings);
    ~RemoteBackend();

    // The program's connection, made from fromEnvironment() on first use; null when no server is set.
    static std::shared_ptr<RemoteBackend> shared();

    // The documents a download asks the server for per page: every call pays a fixed cost (a round trip,
    // the token check) that a local store does not, so pages are larger than on the embedded back end. A
    // page of 2,000 is a few hundred kilobytes; the download reads the next pages while it stores one.
    static constexpr int kDownloadPageSize = 2000;

    const RemoteBackendSettings &settings() const { return m_settings; }
    void setTokenSource(TokenSource source);
    void setPreviewSchool(std::optional<QString> schoolId);
    // The school the operator previews (sent with every call and live listener), none outside a preview.
    const std::optional<QString> &previewSchool() const { return m_previewSchool; }

    // POSTs `body` to the call's path ("/v1/documents/get"), with the id token when someone is signed in;
    // answers the reply's JSON or its error. A refused token is refreshed once and the call sent again.
    // With `asText`, a successful answer comes as its text, unparsed, for a caller that reads it itself.
    QCoro::Task<PlatformResult<RemoteAnswer>> call(QString path, Json body, bool withToken = true, bool asText = false);

    // POSTs raw bytes (a file) to a call, with `query` as the URL's query and the id token; otherwise as
    // `call`.
    QCoro::Task<PlatformResult<RemoteAnswer>> callBytes(QString path, QString query, QByteArray body,
                                                        QByteArray contentType);

    // The id token of the signed-in account (none when nobody is signed in).
    QCoro::Task<std::optional<QString>> idToken(bool forceRefresh = false);
    // The address of the server's live connection ("ws(s)://host:port/v1/live"), and the TLS checks of
    // the calls applied to a socket for it.
    QUrl liveUrl() const;
    void configureLiveSocket(QWebSocket &socket) const;
    // The desktop's one live connection, shared by its listeners and push messaging (made on first use, on
    // the thread that asks).
    std::shared_ptr<RemoteLiveChannel> live();

    // Whether the last call reached the server.
    bool reachable() const { return m_reachable; }

private:
    QCoro::Task<PlatformResult<RemoteAnswer>> send(QString path, QByteArray body, std::optional<QString> token,
                                                   QByteArray contentType = QByteArrayLiteral("application/json"),
                                                   QString query = {}, bool asText = false);

    RemoteBackendSettings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_network;
    TokenSource m_tokens;
    std::optional<QString> m_previewSchool;
    bool m_reachable = true;
    qint64 m_retryAtMs = 0;
    int m_backoffMs = 0;
    std::shared_ptr<RemoteLiveChannel> m_live;
};

} // namespace veltra::platform
