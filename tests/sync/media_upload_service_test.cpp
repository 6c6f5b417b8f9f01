/*
 * Drives CloudinaryMediaUploadService against a local HTTP double and checks both sides of an
 * upload: what the server received and what outcome the caller gets. Tests program the double's
 * answer first, then upload, mostly through the fixture's helper, and afterwards read the last
 * request or the request count. The count shows whether a refusal came before or after sending.
 * Failures fall into three kinds: refused, timeout and transport.
 */
#include "core/providers/provider_container.h"
#include "core/services/hybrid/cloudinary_media_upload_service.h"
#include "core/services/hybrid/cloudinary_media_upload_service_provider.h"
#include "media_upload_server_double.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>

#include <qcoro/qcorotask.h>

using veltra::hybrid::CloudinaryMediaUploadService;
using veltra::hybrid::MediaUploadException;
using veltra::hybrid::MediaUploadOutcome;
using veltra::hybrid::MediaUploadSettings;
using veltra::test::MediaUploadServerDouble;

namespace {

class MediaUploadTest : public ::testing::Test
{
protected:
    // Builds a new service for each call, so the key and the current value of the timeout member
    // take effect at once. A test that wants another timeout must set it before calling. The
    // folder is fixed to docs/S1, which the header test expects back.
    MediaUploadOutcome upload(QByteArray bytes, QString fileName, std::optional<QString> type = std::nullopt,
                              QString key = QStringLiteral("k-123"))
    {
        CloudinaryMediaUploadService service(&network, MediaUploadSettings {QUrl(server.baseUrl()), key});
        service.setResponseTimeout(timeout);
        return QCoro::waitFor(service.uploadGenericFile(bytes, type, fileName, QStringLiteral("docs/S1")));
    }

    MediaUploadServerDouble server;
    QNetworkAccessManager network;
    // Generous, so that the uploads of the largest allowed file do not time out; the slow-server
    // test lowers it.
    std::chrono::milliseconds timeout {60000};
};

TEST_F(MediaUploadTest, SendsTheFileWithBothKeyHeadersAndTheFolder)
{
    // The file details sit two levels down, under data.file, and the address is called secure_url.
    // The fractional width checks that 640.7 is cut to 640 and not rounded to 641.
    server.respond(200, R"({"success": true, "data": {"file": {"secure_url": "https://m/a.png",
        "public_id": "B", "width": 640.7, "height": 480, "format": "png", "bytes": 3}}})");
    const auto result = upload("abc", QStringLiteral("a.png"));
    ASSERT_TRUE(result.has_value()) << result.error().message.toStdString();
    EXPECT_EQ(result->url, "https://m/a.png");
    EXPECT_EQ(result->publicId, "B");
    EXPECT_EQ(result->width, 640);
    EXPECT_EQ(result->height, 480);
    EXPECT_EQ(result->format, "png");
    EXPECT_EQ(result->bytes, 3);

    const auto received = server.lastRequest();
    ASSERT_TRUE(received);
    // The same key travels in both headers, X-ERP-Upload-Key and X-Api-Key.
    EXPECT_EQ(received->uploadKey, "k-123");
    EXPECT_EQ(received->apiKey, "k-123");
    EXPECT_EQ(received->accept, "application/json");
    EXPECT_EQ(received->folder, "docs/S1");
    EXPECT_EQ(received->fileName, "a.png");
    // No type was passed, so this one was derived from the .png extension.
    EXPECT_EQ(received->contentType, "image/png");
    EXPECT_EQ(received->fileSize, 3);
}

TEST_F(MediaUploadTest, SizeLimitIsCheckedBeforeAnyRequest)
{
    server.respond(200, R"({"url": "https://m/x"})");
    // The limit is inclusive: exactly kMaxBytes is sent, one byte more is refused.
    const auto atLimit
        = upload(QByteArray(CloudinaryMediaUploadService::kMaxBytes, 'x'), QStringLiteral("x.bin"));
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ(server.lastRequest()->fileSize, CloudinaryMediaUploadService::kMaxBytes);
    EXPECT_EQ(server.requestCount(), 1);

    const auto over
        = upload(QByteArray(CloudinaryMediaUploadService::kMaxBytes + 1, 'x'), QStringLiteral("x.bin"));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message, "File too large. Maximum is 10MB.");
    const auto empty = upload(QByteArray(), QStringLiteral("x.bin"));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "Empty file");
    // Still the one request from the upload at the limit, so neither the oversized nor the empty
    // file reached the server.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(MediaUploadTest, AnEmptyKeyRefusesWithoutSending)
{
    // A key of nothing but spaces counts as not set.
    const auto result = upload("abc", QStringLiteral("a.png"), std::nullopt, QStringLiteral("  "));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, MediaUploadException::Kind::refused);
    EXPECT_TRUE(result.error().message.contains(QLatin1String("upload key is not set")));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(MediaUploadTest, TheProvidedServiceTakesTheDeploymentSettings)
{
    server.respond(200, R"({"url": "https://m/p.pdf"})");
    // The variables must be in place before the container creates the service, which takes its
    // address and key from them.
    qputenv("ERP_COMMS_BASE_URL", server.baseUrl().toUtf8());
    qputenv("ERP_COMMS_API_KEY", "deploy-key");
    veltra::providers::ProviderContainer container;
    const auto service = container.read(veltra::hybrid::cloudinaryMediaUploadServiceProvider);
    const auto result = QCoro::waitFor(
        service->uploadGenericFile("%PDF", std::nullopt, QStringLiteral("p.PDF"), QStringLiteral("docs")));
    // Removed before the assertions, because a failed ASSERT leaves the test at once and would
    // otherwise pass these settings on to later tests in the same process.
    qunsetenv("ERP_COMMS_BASE_URL");
    qunsetenv("ERP_COMMS_API_KEY");
    ASSERT_TRUE(result.has_value()) << result.error().message.toStdString();
    EXPECT_EQ(result->url, "https://m/p.pdf");
    EXPECT_EQ(server.lastRequest()->uploadKey, "deploy-key");
    EXPECT_EQ(server.lastRequest()->contentType, "application/pdf");
}

TEST_F(MediaUploadTest, ContentTypeFollowsTheGivenTypeOrTheExtension)
{
    server.respond(200, R"({"url": "https://m/x"})");
    // Extensions are matched without regard to case, and an unlisted or absent one falls back to
    // application/octet-stream. An explicit type wins over the extension, as the a.png row sent as
    // text/plain shows.
    const struct
    {
        const char *name;
        std::optional<QString> given;
        const char *sent;
    } cases[] = {
        {"REPORT.PDF", std::nullopt, "application/pdf"},
        {"photo.JPEG", std::nullopt, "image/jpeg"},
        {"pic.webp", std::nullopt, "image/webp"},
        {"archive.tar.gz", std::nullopt, "application/octet-stream"},
        {"noextension", std::nullopt, "application/octet-stream"},
        {"a.png", QStringLiteral("text/plain"), "text/plain"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(upload("abc", QString::fromLatin1(c.name), c.given).has_value()) << c.name;
        EXPECT_EQ(server.lastRequest()->contentType, c.sent) << c.name;
    }
}

TEST_F(MediaUploadTest, ResponseTable)
{
    // The address may stand at the top level or under data. An empty address is a failure even
    // when success is true, and success false is a failure even with status 200. For failures the
    // server's own message is preferred; without one the text carries the status, as in "Upload
    // failed (500)". A body that is not a JSON object is reported as invalid whatever the status,
    // so the array with status 200 fails too.
    const struct
    {
        int status;
        const char *body;
        const char *contentType;
        const char *url; // success when not null
        const char *message; // otherwise the failure text
    } cases[] = {
        {200, R"({"url": "https://m/top"})", "application/json", "https://m/top", nullptr},
        {201, R"({"data": {"url": "https://m/data"}})", "application/json", "https://m/data", nullptr},
        {200, R"({"success": true, "url": ""})", "application/json", nullptr,
         "Upload succeeded but URL missing"},
        {200, R"({"success": true})", "application/json", nullptr, "Upload succeeded but URL missing"},
        {200, R"({"success": false, "message": "quota"})", "application/json", nullptr, "quota"},
        {413, R"({"message": "too big for us"})", "application/json", nullptr, "too big for us"},
        {500, "{}", "application/json", nullptr, "Upload failed (500)"},
        {502, "<html>bad gateway</html>", "text/html", nullptr, "Invalid upload response (502)"},
        {200, "[1, 2]", "application/json", nullptr, "Invalid upload response (200)"},
    };
    for (const auto &c : cases) {
        server.respond(c.status, c.body, c.contentType);
        const auto result = upload("abc", QStringLiteral("a.png"));
        if (c.url) {
            ASSERT_TRUE(result.has_value()) << c.body;
            EXPECT_EQ(result->url, c.url);
        } else {
            ASSERT_FALSE(result.has_value()) << c.body;
            // The server did answer in these rows, so the failure is a refusal even for status 500
            // or 502, not a transport error.
            EXPECT_EQ(result.error().kind, MediaUploadException::Kind::refused);
            EXPECT_EQ(result.error().message, c.message) << c.body;
        }
    }
}

TEST_F(MediaUploadTest, ASlowServerTimesOutAndAClosedPortIsATransportError)
{
    server.respond(200, R"({"url": "https://m/x"})");
    server.setDelay(std::chrono::milliseconds(1500));
    // The client waits 200 ms while the double holds its answer for 1500 ms, so the client gives
    // up first. The programmed answer would have been a success, which leaves the delay as the
    // sole cause of failure.
    timeout = std::chrono::milliseconds(200);
    const auto slow = upload("abc", QStringLiteral("a.png"));
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().kind, MediaUploadException::Kind::timeout);

    // Built by hand because the helper points at the running double. Nothing is expected to listen
    // on port 1 of the loopback address, so the connection is refused, which must be told apart
    // from a timeout.
    CloudinaryMediaUploadService closed(
        &network, MediaUploadSettings {QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("k")});
    const auto refused = QCoro::waitFor(
        closed.uploadGenericFile("abc", std::nullopt, QStringLiteral("a.png"), QStringLiteral("f")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, MediaUploadException::Kind::transport);
}

} // namespace
