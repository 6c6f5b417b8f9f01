#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <optional>

class QNetworkAccessManager;

namespace veltra::hybrid {

// The answer of a successful upload.
struct CloudinaryUploadResult
{
    QString url;
    QString publicId;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QString> format;
    std::optional<qint64> bytes;
};

// Why an upload failed. `refused` carries this service's own messages (shown to the user as they are);
// `timeout` and `transport` carry the network layer's errors, unwrapped.
struct MediaUploadException
{
    enum class Kind { refused, timeout, transport };
    Kind kind = Kind::refused;
    QString message;
};

using MediaUploadOutcome = std::expected<CloudinaryUploadResult, MediaUploadException>;

// Where uploads go and the key they carry. Both are deployment settings without a built-in value.
struct MediaUploadSettings
{
    // The upload server's base address; the upload goes to "<base>/api/upload".
    QUrl baseUrl;
    QString uploadKey;

    // The relay server's address and key (the upload server shares both); empty when not configured.
    static MediaUploadSettings fromBackendConfig();
};

// Sends one file to the upload server as a multipart form and reads back its public address. Holds no
// state between uploads and never retries.
class CloudinaryMediaUploadService
{
public:
    static constexpr qint64 kMaxBytes = 10 * 1024 * 1024;

    CloudinaryMediaUploadService(QNetworkAccessManager *network, MediaUploadSettings settings);

    // The limit on sending the request and receiving the response head (60 seconds).
    void setResponseTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    QCoro::Task<MediaUploadOutcome> uploadGenericFile(QByteArray bytes, std::optional<QString> contentType,
                                                      QString fileName, QString folder);

    // The content type sent for a file name when the caller gives none.
    static QString contentTypeFor(const QString &fileName);

private:
    QNetworkAccessManager *m_network;
    MediaUploadSettings m_settings;
    std::chrono::milliseconds m_timeout {60000};
};

namespace detail {
// Reads the upload server's answer: the HTTP status and the raw body.
MediaUploadOutcome parseUploadResponse(int status, const QByteArray &body);
} // namespace detail

} // namespace veltra::hybrid
