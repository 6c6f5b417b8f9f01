#include "http/storage_calls.h"

#include "http/verified_caller.h"
#include "store/pg_document_store.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/private_files.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/account_store.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/document_wire.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/identity_admin.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>
#include <sodium.h>

namespace veltra::server {

using namespace veltra::platform;

namespace {

const QString kStoragePrefix = QStringLiteral("/v1/storage/");

Reply storageFailure(const PlatformError &error)
{
    return Reply {statusOf(error.code), wire::errorToJson(error)};
}

Reply storageFailure(const char *code, const QString &message)
{
    return storageFailure(PlatformError {QString::fromLatin1(code), message});
}

Json objectJson(const StorageObject &object)
{
    return Json {{"path", object.path.toStdString()},
                 {"contentType", object.contentType.toStdString()},
                 {"size", object.size},
                 {"updatedAtMicros", object.updatedAtMicros}};
}

QString storageEmailOfToken(const QByteArray &token)
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3) {
        return {};
    }
    const auto claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    return claims.value(QStringLiteral("email")).toString();
}

// The key that download tokens are derived with: made once per data folder, private to the server's user.
QByteArray downloadKey(const QString &dataFolder)
{
    static QMutex mutex;
    const QMutexLocker lock(&mutex);
    const QString path = QDir(dataFolder).filePath(QStringLiteral("storage.key"));
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        const QByteArray key = existing.readAll();
        if (key.size() >= 32) {
            return key;
        }
    }
    QByteArray key(32, Qt::Uninitialized);
    if (sodium_init() < 0) {
        return {};
    }
    randombytes_buf(key.data(), size_t(key.size()));
    QFile created(path);
    if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // Another process made it first: its key holds.
        QFile other(path);
        return other.open(QIODevice::ReadOnly) ? other.readAll() : QByteArray();
    }
    privatefiles::makePrivate(path);
    if (created.write(key) != key.size()) {
        return {};
    }
    return key;
}

// An address names one version of one object (its `updatedAtMicros`) until a second of the Unix epoch: a
// file replaced at the same path, or an address kept past its time, serves nothing.
QString downloadToken(const QByteArray &key, const QString &path, qint64 version, qint64 expiresAt)
{
    const QByteArray claim = "veltra-download\n" + path.toUtf8() + '\n' + QByteArray::number(version) + '\n'
                             + QByteArray::number(expiresAt);
    return QString::fromLatin1(QMessageAuthenticationCode::hash(claim, key, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

qint64 nowSeconds()
{
    return Clock::instance().nowMicros() / 1000000;
}

bool sameToken(const QString &a, const QString &b)
{
    const QByteArray x = a.toLatin1();
    const QByteArray y = b.toLatin1();
    return x.size() == y.size() && sodium_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

std::optional<QString> storageText(const Json &body, const char *key)
{
    const auto it = body.is_object() ? body.find(key) : body.end();
    if (it == body.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

bool isStorageCall(const QString &path)
{
    return path.startsWith(kStoragePrefix);
}

PlatformResult<std::shared_ptr<VerifiedCaller>> bearerCaller(const ServerResources &resources,
                                                             const QByteArray &authorization)
{
    static const QByteArray bearer = QByteArrayLiteral("Bearer ");
    if (authorization.isEmpty()) {
        return platformError(QStringLiteral("unauthenticated"), QStringLiteral("Sign in first: the request has no id token"));
    }
    if (!authorization.startsWith(bearer)) {
        return platformError(QStringLiteral("unauthenticated"), QStringLiteral("The request's credentials are malformed"));
    }
    const QByteArray token = authorization.mid(bearer.size()).trimmed();
    auto verified = resources.admin->verifyIdToken(QString::fromLatin1(token));
    if (!verified && verified.error().is("unavailable")) {
        // The token could not be checked (the database out of reach): not a verdict on the token.
        return std::unexpected(verified.error());
    }
    if (!verified) {
        return platformError(QStringLiteral("unauthenticated"),
                             QStringLiteral("The id token is not valid (%1)").arg(verified.error().code));
    }
    return std::make_shared<VerifiedCaller>(
        IdentityUser {*verified, storageEmailOfToken(token), {}, {}, {QString::fromLatin1(kPasswordProviderId)}, false},
        standingOfIdToken(*resources.accounts, token));
}

QCoro::Task<Reply> storageCall(ServerResources resources, BackendServerOptions options, BackendServer::Incoming request)
{
    const QString call = request.path.mid(kStoragePrefix.size());
    const QUrlQuery query(request.query);
    const auto files = std::make_shared<EmbeddedFileStorage>(QDir(options.dataFolder).filePath(QStringLiteral("storage")));
    const QByteArray key = downloadKey(options.dataFolder);
    if (key.isEmpty()) {
        co_return storageFailure("unavailable", QStringLiteral("The server cannot keep files"));
    }

    if (call == QLatin1String("download")) {
        // The address's token stands for the caller: it names exactly one path.
        if (request.method != "GET") {
            co_return storageFailure("not-found", QStringLiteral("No such call"));
        }
        const QString path = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
        const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        bool versionRead = false;
        bool expiryRead = false;
        const qint64 version = query.queryItemValue(QStringLiteral("v")).toLongLong(&versionRead);
        const qint64 expiresAt = query.queryItemValue(QStringLiteral("expires")).toLongLong(&expiryRead);
        if (!EmbeddedFileStorage::isValidPath(path)) {
            co_return storageFailure("invalid-argument", QStringLiteral("Invalid storage path"));
        }
        if (token.isEmpty() || !versionRead || !expiryRead
            || !sameToken(token, downloadToken(key, path, version, expiresAt))) {
            co_return storageFailure("permission-denied", QStringLiteral("The download address is not valid"));
        }
        if (nowSeconds() >= expiresAt) {
            co_return storageFailure("permission-denied", QStringLiteral("The download address has expired"));
        }
        auto object = co_await files->getMetadata(path);
        if (!object) {
            co_return storageFailure(object.error());
        }
        if (object->updatedAtMicros != version) {
            co_return storageFailure("permission-denied",
                                     QStringLiteral("The file was replaced since the download address was given"));
        }
        auto local = co_await files->getDownloadUrl(path);
        if (!local) {
            co_return storageFailure(local.error());
        }
        QFile file(QUrl(*local).toLocalFile());
        if (!file.open(QIODevice::ReadOnly)) {
            co_return storageFailure("object-not-found", QStringLiteral("No object exists at ") + path);
        }
        Reply reply;
        reply.raw = file.read(options.maxObjectBytes);
        // Only a type/subtype goes into the answer's headers.
        reply.contentType = EmbeddedFileStorage::isValidContentType(object->contentType)
            ? object->contentType.toUtf8()
            : QByteArrayLiteral("application/octet-stream");
        co_return reply;
    }
    if (request.method != "POST") {
        co_return storageFailure("not-found", QStringLiteral("No such call"));
    }
    auto caller = bearerCaller(resources, request.authorization);
    if (!caller) {
        co_return storageFailure(caller.error());
    }
    auto access = std::make_shared<AccessControl>(*caller, resources.documents);
    if (!request.previewSchool.isEmpty()) {
        // Honoured only for the operator: the rules read it through the caller's own profile.
        access->setPreviewSchool(QString::fromUtf8(request.previewSchool));
    }
    AuthorizedFileStorage storage(files, access, nullptr, resources.documents);

    if (call == QLatin1String("put")) {
        // The body is the file itself, its size checked before anything is stored.
        if (request.body.size() > options.maxObjectBytes) {
            co_return storageFailure("payload-too-large",
                                     QStringLiteral("The file is larger than %1 bytes").arg(options.maxObjectBytes));
        }
        const QString path = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
        const QString contentType = query.queryItemValue(QStringLiteral("contentType"), QUrl::FullyDecoded);
        auto stored = co_await storage.putData(path, request.body, contentType);
        co_return stored ? Reply {200, objectJson(*stored), {}, {}} : storageFailure(stored.error());
    }
    if (request.body.size() > options.maxBodyBytes) {
        co_return storageFailure("payload-too-large",
                                 QStringLiteral("The request is larger than %1 bytes").arg(options.maxBodyBytes));
    }
    const std::optional<Json> body =
        json::parseTextWithin(std::string_view(request.body.constData(), size_t(request.body.size())),
                              json::kMaxOutsideTextDepth);
    const std::optional<QString> path = body ? storageText(*body, "path") : std::nullopt;
    if (!path) {
        co_return storageFailure("invalid-argument", QStringLiteral("The request needs a storage path"));
    }
    if (call == QLatin1String("metadata")) {
        auto object = co_await storage.getMetadata(*path);
        co_return object ? Reply {200, objectJson(*object), {}, {}} : storageFailure(object.error());
    }
    if (call == QLatin1String("delete")) {
        auto done = co_await storage.deleteObject(*path);
        co_return done ? Reply {200, Json::object(), {}, {}} : storageFailure(done.error());
    }
    if (call == QLatin1String("url")) {
        // Read access and the object's presence are checked before its address is given out.
        auto url = co_await storage.getDownloadUrl(*path);
        if (!url) {
            co_return storageFailure(url.error());
        }
        auto object = co_await files->getMetadata(*path);
        if (!object) {
            co_return storageFailure(object.error());
        }
        const qint64 lifetime = std::chrono::duration_cast<std::chrono::seconds>(options.downloadLifetime).count();
        const qint64 expiresAt = nowSeconds() + std::max<qint64>(lifetime, 1);
        co_return Reply {200,
                         Json {{"path", path->toStdString()},
                               {"version", object->updatedAtMicros},
                               {"expires", expiresAt},
                               {"token", downloadToken(key, *path, object->updatedAtMicros, expiresAt).toStdString()}},
                         {},
                         {}};
    }
    co_return storageFailure("not-found", QStringLiteral("No such call"));
}

} // namespace veltra::server
