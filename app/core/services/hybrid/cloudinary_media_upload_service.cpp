#include "core/services/hybrid/cloudinary_media_upload_service.h"

#include "veltra/foundation/backend_config.h"

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace veltra::hybrid {

namespace {

std::unexpected<MediaUploadException> refused(QString message)
{
    return std::unexpected(MediaUploadException {MediaUploadException::Kind::refused, std::move(message)});
}

QString uploadTextField(const QJsonObject &object, const char *first, const char *second)
{
    for (const char *key : {first, second}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString()) {
            return value.toString();
        }
    }
    return {};
}

std::optional<qint64> intField(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble()) {
        return std::nullopt;
    }
    return qint64(value.toDouble());
}

// A file name fit for a quoted header parameter: no quotes, back slashes or line breaks.
QString headerSafeFileName(const QString &fileName)
{
    QString safe = fileName;
    for (QChar &c : safe) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('\r')
            || c == QLatin1Char('\n')) {
            c = QLatin1Char('_');
        }
    }
    return safe;
}

} // namespace

MediaUploadSettings MediaUploadSettings::fromBackendConfig()
{
    const QString base = BackendConfig::commsBaseUrl();
    return MediaUploadSettings {base.isEmpty() ? QUrl() : QUrl(base), BackendConfig::commsApiKey()};
}

CloudinaryMediaUploadService::CloudinaryMediaUploadService(QNetworkAccessManager *network,
                                                           MediaUploadSettings settings)
    : m_network(network)
    , m_settings(std::move(settings))
{
}

QString CloudinaryMediaUploadService::contentTypeFor(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (extension == QLatin1String("png")) {
        return QStringLiteral("image/png");
    }
    if (extension == QLatin1String("webp")) {
        return QStringLiteral("image/webp");
    }
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) {
        return QStringLiteral("image/jpeg");
    }
    if (extension == QLatin1String("pdf")) {
        return QStringLiteral("application/pdf");
    }
    return QStringLiteral("application/octet-stream");
}

QCoro::Task<MediaUploadOutcome>
CloudinaryMediaUploadService::uploadGenericFile(QByteArray bytes, std::optional<QString> contentType,
                                                QString fileName, QString folder)
{
    if (bytes.isEmpty()) {
        co_return refused(QStringLiteral("Empty file"));
    }
    if (bytes.size() > kMaxBytes) {
        co_return refused(QStringLiteral("File too large. Maximum is 10MB."));
    }
    if (m_settings.uploadKey.trimmed().isEmpty()) {
        co_return refused(QStringLiteral("Media upload is not configured: the upload key is not set."));
    }
    if (!m_settings.baseUrl.isValid() || m_settings.baseUrl.host().isEmpty()) {
        co_return refused(
            QStringLiteral("Media upload is not configured: the upload server address is not set."));
    }

    QUrl url = m_settings.baseUrl;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/api/upload"));

    QNetworkRequest request(url);
    const QByteArray key = m_settings.uploadKey.trimmed().toUtf8();
    request.setRawHeader("X-ERP-Upload-Key", key);
    request.setRawHeader("X-Api-Key", key);
    request.setRawHeader("Accept", "application/json");

    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart folderPart;
    folderPart.setHeader(QNetworkRequest::ContentDispositionHeader,
                         QStringLiteral("form-data; name=\"folder\""));
    folderPart.setBody(folder.toUtf8());
    multipart->append(folderPart);
    QHttpPart filePart;
    filePart.setHeader(
        QNetworkRequest::ContentDispositionHeader,
        QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(headerSafeFileName(fileName)));
    const QString type = contentType && !contentType->isEmpty() ? *contentType : contentTypeFor(fileName);
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, type);
    filePart.setBody(bytes);
    multipart->append(filePart);

    QPointer<QNetworkReply> reply = m_network->post(request, multipart);
    multipart->setParent(reply);

    // The limit covers sending and the response head; once the head is in, the body is read to its end.
    auto timedOut = std::make_shared<bool>(false);
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, &QTimer::stop);
    timer->start(m_timeout);

    co_await qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(-1));
    if (!reply) {
        co_return std::unexpected(MediaUploadException {MediaUploadException::Kind::transport,
                                                        QStringLiteral("The upload was cancelled")});
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply.data(), [](QNetworkReply *r) { r->deleteLater(); });
    if (*timedOut) {
        co_return std::unexpected(MediaUploadException {
            MediaUploadException::Kind::timeout, QStringLiteral("The upload server did not answer in time")});
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        co_return std::unexpected(
            MediaUploadException {MediaUploadException::Kind::transport, reply->errorString()});
    }
    co_return detail::parseUploadResponse(statusAttribute.toInt(), reply->readAll());
}

namespace detail {

MediaUploadOutcome parseUploadResponse(int status, const QByteArray &body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return refused(QStringLiteral("Invalid upload response (%1)").arg(status));
    }
    const QJsonObject root = document.object();
    const bool successFalse = root.value(QLatin1String("success")) == QJsonValue(false);
    if (status >= 200 && status <= 299 && !successFalse) {
        const QJsonValue dataValue = root.value(QLatin1String("data"));
        const QJsonObject data = dataValue.isObject() ? dataValue.toObject() : root;
        const QJsonValue fileValue = data.value(QLatin1String("file"));
        const QJsonObject file = fileValue.isObject() ? fileValue.toObject() : data;
        CloudinaryUploadResult result;
        result.url = uploadTextField(file, "url", "secure_url");
        result.publicId = uploadTextField(file, "publicId", "public_id");
        result.width = intField(file, "width");
        result.height = intField(file, "height");
        if (file.value(QLatin1String("format")).isString()) {
            result.format = file.value(QLatin1String("format")).toString();
        }
        result.bytes = intField(file, "bytes");
        if (result.url.isEmpty()) {
            return refused(QStringLiteral("Upload succeeded but URL missing"));
        }
        return result;
    }
    const QJsonValue message = root.value(QLatin1String("message"));
    if (message.isString()) {
        return refused(message.toString());
    }
    return refused(QStringLiteral("Upload failed (%1)").arg(status));
}

} // namespace detail

} // namespace veltra::hybrid
