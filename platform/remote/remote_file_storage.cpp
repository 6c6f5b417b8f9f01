/*
 * Stores files on a back-end server over HTTP and hands out addresses from which they can be
 * downloaded. Each call that takes a storage path checks it with the embedded store's rules before
 * anything is sent, then awaits the shared backend and turns the JSON answer or its error into a
 * platform result. Download addresses are put together here from the server's base address and the
 * token it issues, and the ownership check takes them apart by the same layout, so the two must
 * change together. Fetching an address runs on its own network manager, after that ownership check
 * has passed.
 */
#include "veltra/platform/remote_file_storage.h"

#include "veltra/platform/remote_backend.h"

#include <QFile>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

#include <nlohmann/json.hpp>

namespace veltra::platform {

namespace {

constexpr const char *kDownloadCall = "/v1/storage/download";

std::unexpected<PlatformError> remoteInvalidPath(const QString &path)
{
    return platformError(QStringLiteral("invalid-argument"), QStringLiteral("Invalid storage path: ") + path);
}

// An error in the answer passes through untouched, so callers can hand over the result of a call
// without looking at it first. A field the server left out becomes an empty string or 0 rather
// than a failure.
PlatformResult<StorageObject> remoteObjectOf(const PlatformResult<RemoteAnswer> &answer)
{
    if (!answer) {
        return std::unexpected(answer.error());
    }
    const Json &json = answer->json;
    StorageObject object;
    object.path = QString::fromStdString(json.value("path", std::string()));
    object.contentType = QString::fromStdString(json.value("contentType", std::string()));
    object.size = json.value("size", qint64(0));
    object.updatedAtMicros = json.value("updatedAtMicros", qint64(0));
    return object;
}

} // namespace

RemoteFileStorage::RemoteFileStorage(std::shared_ptr<RemoteBackend> backend)
    : m_backend(std::move(backend))
{
}

QCoro::Task<PlatformResult<StorageObject>> RemoteFileStorage::putData(QString path, QByteArray data, QString contentType)
{
    if (!EmbeddedFileStorage::isValidPath(path)) {
        co_return remoteInvalidPath(path);
    }
    // The limit itself is still accepted; one byte more is refused here, before any upload starts.
    if (data.size() > EmbeddedFileStorage::kMaxObjectBytes) {
        co_return platformError(QStringLiteral("invalid-argument"),
                                QStringLiteral("The file is larger than the file store accepts (%1 MB).")
                                    .arg(EmbeddedFileStorage::kMaxObjectBytes / (1024 * 1024)));
    }
    QUrlQuery query;
    // The value is percent-encoded by hand because QUrlQuery leaves a plus sign as it is, and a
    // server may read that as a space. A path "a+b.txt" therefore travels as "a%2Bb.txt".
    query.addQueryItem(QStringLiteral("path"), QString::fromLatin1(QUrl::toPercentEncoding(path)));
    if (!contentType.trimmed().isEmpty()) {
        query.addQueryItem(QStringLiteral("contentType"),
                           QString::fromLatin1(QUrl::toPercentEncoding(contentType.trimmed())));
    }
    // The coroutine keeps its own reference, so the backend outlives the wait even if this storage
    // object is destroyed meanwhile. Nothing after the await touches a member.
    const auto backend = m_backend;
    auto answer = co_await backend->callBytes(QStringLiteral("/v1/storage/put"), query.query(QUrl::FullyEncoded), data,
                                              QByteArrayLiteral("application/octet-stream"));
    co_return remoteObjectOf(answer);
}

QCoro::Task<PlatformResult<StorageObject>> RemoteFileStorage::putFile(QString path, QString localFile, QString contentType)
{
    if (!EmbeddedFileStorage::isValidPath(path)) {
        co_return remoteInvalidPath(path);
    }
    QFile source(localFile);
    if (!source.open(QIODevice::ReadOnly)) {
        co_return platformError(QStringLiteral("invalid-argument"), QStringLiteral("The local file cannot be read."));
    }
    // A file that grew since its size was taken is still read no further than the limit allows.
    const QByteArray data = source.read(EmbeddedFileStorage::kMaxObjectBytes + 1);
    // Only the file name's extension is looked at, not the content. An unknown extension yields
    // the default type, which is not passed on: contentType stays blank and putData then leaves it
    // out of the query.
    if (contentType.trimmed().isEmpty()) {
        const QMimeType guessed = QMimeDatabase().mimeTypeForFile(localFile, QMimeDatabase::MatchExtension);
        if (!guessed.isDefault()) {
            contentType = guessed.name();
        }
    }
    // A file over the limit gets here as exactly kMaxObjectBytes + 1 bytes, so putData refuses it.
    // Reading only up to the limit would store a cut-off file as if it were whole.
    co_return co_await putData(std::move(path), data, std::move(contentType));
}

// The server supplies version, expiry and token for the path; the address around them is built on
// this side, so it points at the server as this machine's settings name it.
QCoro::Task<PlatformResult<QString>> RemoteFileStorage::getDownloadUrl(QString path)
{
    if (!EmbeddedFileStorage::isValidPath(path)) {
        co_return remoteInvalidPath(path);
    }
    const auto backend = m_backend;
    const Json request {{"path", path.toStdString()}};
    auto answer = co_await backend->call(QStringLiteral("/v1/storage/url"), request);
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    QUrl url = backend->settings().url;
    // The call is appended to the base path, so a server configured under "/base" gives
    // "/base/v1/storage/download". isOwnDownloadUrl composes its expected path in the same way.
    url.setPath(url.path() + QLatin1String(kDownloadCall));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), QString::fromLatin1(QUrl::toPercentEncoding(path)));
    query.addQueryItem(QStringLiteral("v"), QString::number(answer->json.value("version", qint64(0))));
    query.addQueryItem(QStringLiteral("expires"), QString::number(answer->json.value("expires", qint64(0))));
    query.addQueryItem(QStringLiteral("token"),
                       QString::fromLatin1(QUrl::toPercentEncoding(
                           QString::fromStdString(answer->json.value("token", std::string())))));
    url.setQuery(query);
    const QString address = url.toString(QUrl::FullyEncoded);
    co_return address;
}

QCoro::Task<PlatformResult<StorageObject>> RemoteFileStorage::getMetadata(QString path)
{
    if (!EmbeddedFileStorage::isValidPath(path)) {
        co_return remoteInvalidPath(path);
    }
    const auto backend = m_backend;
    const Json request {{"path", path.toStdString()}};
    auto answer = co_await backend->call(QStringLiteral("/v1/storage/metadata"), request);
    co_return remoteObjectOf(answer);
}

QCoro::Task<PlatformResult<void>> RemoteFileStorage::deleteObject(QString path)
{
    if (!EmbeddedFileStorage::isValidPath(path)) {
        co_return remoteInvalidPath(path);
    }
    const auto backend = m_backend;
    const Json request {{"path", path.toStdString()}};
    auto answer = co_await backend->call(QStringLiteral("/v1/storage/delete"), request);
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    co_return PlatformResult<void> {};
}

bool RemoteFileStorage::isOwnDownloadUrl(const QUrl &url) const
{
    const QUrl server = m_backend->settings().url;
    if (!url.isValid() || url.scheme() != server.scheme() || url.host().compare(server.host(), Qt::CaseInsensitive) != 0
        || url.port(server.scheme() == QLatin1String("https") ? 443 : 80)
            != server.port(server.scheme() == QLatin1String("https") ? 443 : 80)
        || url.path() != server.path() + QLatin1String(kDownloadCall)) {
        return false;
    }
    // The path is decoded before it is checked, so the rules apply to the real characters and not
    // to their percent-encoded form.
    const QUrlQuery query(url);
    return EmbeddedFileStorage::isValidPath(query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded))
        && !query.queryItemValue(QStringLiteral("token")).isEmpty();
}

QString RemoteFileStorage::storagePathOf(const QUrl &url) const
{
    return isOwnDownloadUrl(url) ? QUrlQuery(url).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded) : QString();
}

QCoro::Task<PlatformResult<StoredBytes>> downloadStoredFile(std::shared_ptr<RemoteBackend> backend, QUrl address,
                                                            qint64 maxBytes)
{
    // The null test has to come first, since isOwnDownloadUrl dereferences the backend. The
    // temporary storage object exists only to reach that check.
    if (!backend || !RemoteFileStorage(backend).isOwnDownloadUrl(address)) {
        co_return platformError(QStringLiteral("invalid-argument"), QStringLiteral("Not a download address of the server"));
    }
    const RemoteBackendSettings settings = backend->settings();
    QNetworkRequest request(address);
    request.setTransferTimeout(60000);
    // Answered by the server itself or not at all: a redirect is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (address.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The configured authorities are added to the default ones, so certificates from publicly
        // known issuers keep working.
        if (!settings.caCertificateFile.isEmpty()) {
            auto authorities = tls.caCertificates();
            authorities += QSslCertificate::fromPath(settings.caCertificateFile, QSsl::Pem);
            tls.setCaCertificates(authorities);
        }
        request.setSslConfiguration(tls);
    }
    // Declared before the reply's owner, so it is destroyed after it. The manager is the reply's
    // parent and would otherwise delete the reply first, leaving the unique_ptr to delete it
    // again.
    QNetworkAccessManager network;
    QNetworkReply *raw = network.get(request);
    if (!settings.pinnedSha256.isEmpty()) {
        // As the calls: a self-signed certificate passes only when it is the pinned one.
        const QByteArray pin = settings.pinnedSha256;
        // Connected before the await gives control back to the event loop, so the signal cannot be
        // missed. The digest is compared as lowercase hex without separators, 64 characters for
        // SHA-256, and the pin must be written the same way.
        QObject::connect(raw, &QNetworkReply::sslErrors, raw, [raw, pin](const QList<QSslError> &errors) {
            const QSslCertificate presented = raw->sslConfiguration().peerCertificate();
            if (presented.isNull() || presented.digest(QCryptographicHash::Sha256).toHex() != pin) {
                return;
            }
            // One error outside this list is enough to refuse the connection. A pinned certificate
            // that is self-signed passes, but if it has also expired nothing is ignored and the
            // request fails.
            for (const auto &error : errors) {
                if (error.error() != QSslError::SelfSignedCertificate && error.error() != QSslError::HostNameMismatch
                    && error.error() != QSslError::SelfSignedCertificateInChain
                    && error.error() != QSslError::UnableToGetLocalIssuerCertificate
                    && error.error() != QSslError::CertificateUntrusted
                    && error.error() != QSslError::UnableToVerifyFirstCertificate) {
                    return;
                }
            }
            raw->ignoreSslErrors(errors);
        });
    }
    std::unique_ptr<QNetworkReply> reply(co_await raw);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP answer the attribute is missing and converts to 0. That covers a refused
    // connection, a timeout and a failed TLS handshake alike.
    if (status == 0) {
        co_return platformError(QStringLiteral("unavailable"), QStringLiteral("The back-end server is not reachable"));
    }
    if (status == 404) {
        co_return platformError(QStringLiteral("object-not-found"), QStringLiteral("No object exists at that address"));
    }
    // Redirects end up here too: a 302 is not followed and is reported with its number.
    if (status != 200) {
        co_return platformError(QStringLiteral("permission-denied"), QStringLiteral("The server answered %1").arg(status));
    }
    StoredBytes stored {reply->read(maxBytes)};
    co_return stored;
}

// A shared remote backend takes precedence; without one, files go to the embedded store. Each call
// returns a new storage object, so a caller that holds on to one does not notice a later change of
// backend.
std::shared_ptr<FileStorage> backendFileStorage()
{
    if (auto remote = RemoteBackend::shared()) {
        return std::make_shared<RemoteFileStorage>(remote);
    }
    return std::make_shared<EmbeddedFileStorage>();
}

} // namespace veltra::platform
