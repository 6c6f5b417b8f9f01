// The shared server's file store and push messages over HTTP, and Google sign-in through the server: roles
// and schools, path tricks, sizes and missing tokens, and what one desktop sends reaching another.
#include "server/server_test_support.h"

#include "veltra/foundation/json_text.h"
#include "veltra/platform/remote_file_storage.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::Desktop;
using veltra::test::ServerTest;

namespace {

Json member(const char *role, const char *school)
{
    Json profile {{"role", role}, {"approved", true}, {"approvalStatus", "approved"}};
    if (school) {
        profile["schoolId"] = school;
    }
    return profile;
}

struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

QCoro::Task<HttpAnswer> httpGet(QUrl url)
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(co_await network.get(QNetworkRequest(url)));
    co_return HttpAnswer {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                          reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
}

class ServerFiles : public ServerTest
{
protected:
    // One raw request (no socket), with a query.
    server::Reply request(const QString &path, const QString &query, const QByteArray &body,
                          const QByteArray &authorization, QByteArray method = QByteArrayLiteral("POST"))
    {
        server::BackendServer::Incoming in;
        in.path = path;
        in.method = std::move(method);
        in.authorization = authorization;
        in.body = body;
        in.query = query;
        return wait(server->handle(in));
    }

    QByteArray bearerOf(Desktop &d)
    {
        auto token = wait(d.identity->getIdToken(false));
        EXPECT_TRUE(token.has_value());
        return token ? "Bearer " + token->toLatin1() : QByteArray();
    }

    static QString putQuery(const QString &path)
    {
        return QStringLiteral("path=") + QString::fromLatin1(QUrl::toPercentEncoding(path));
    }
};

} // namespace

TEST_F(ServerFiles, StoragePathsByRoleAndSchool)
{
    account(QStringLiteral("t@s1.in"), member("teacher", "S1"));
    account(QStringLiteral("a@s1.in"), member("schooladmin", "S1"));
    account(QStringLiteral("h@s1.in"), member("hrmanager", "S1"));
    account(QStringLiteral("p@s1.in"), member("parent", "S1"));
    account(QStringLiteral("a@s2.in"), member("schooladmin", "S2"));
    account(QStringLiteral("op@veltra.in"), member("superadmin", nullptr));
    account(QStringLiteral("w@s1.in"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", false},
                                            {"approvalStatus", "pending_school_approval"}});
    std::map<QString, Desktop> desktops;
    for (const char *email : {"t@s1.in", "a@s1.in", "h@s1.in", "p@s1.in", "a@s2.in", "op@veltra.in", "w@s1.in"}) {
        desktops.emplace(QString::fromLatin1(email), desktop(QString::fromLatin1(email)));
    }
    struct Case
    {
        const char *who;
        const char *path;
        bool mayWrite;
        bool mayRead;
    };
    const std::vector<Case> cases {
        {"t@s1.in", "homework_attachments/S1/hw1/sheet.pdf", true, true},
        {"t@s1.in", "homework_attachments/S2/hw1/sheet.pdf", false, false},
        {"t@s1.in", "hr/S1/e1/contract.pdf", false, false},
        {"p@s1.in", "homework_attachments/S1/hw2/sheet.pdf", false, true},
        {"p@s1.in", "homework_submissions/S1/hw1/answer.pdf", true, true},
        {"h@s1.in", "hr/S1/e2/contract.pdf", true, true},
        {"a@s1.in", "schools/S1/compliance/c1/v1/fire.pdf", true, true},
        {"a@s2.in", "hr/S1/e3/contract.pdf", false, false},
        {"a@s2.in", "documents/S2/d1/policy.pdf", true, true},
        {"op@veltra.in", "documents/S1/d2/policy.pdf", true, true},
        {"op@veltra.in", "documents/S2/d3/policy.pdf", true, true},
        {"w@s1.in", "documents/S1/d4/policy.pdf", false, false},
        {"t@s1.in", "unknown_area/S1/x.pdf", false, false},
    };
    // The objects every read case looks at exist (written by the operator, who may write everywhere).
    auto operatorFiles = std::make_shared<RemoteFileStorage>(desktops.at(QStringLiteral("op@veltra.in")).backend);
    for (const auto &c : cases) {
        if (QString::fromLatin1(c.path).startsWith(QLatin1String("unknown_area"))) {
            continue;
        }
        ASSERT_TRUE(wait(operatorFiles->putData(QString::fromLatin1(c.path), "seed")).has_value()) << c.path;
    }
    for (const auto &c : cases) {
        Desktop &d = desktops.at(QString::fromLatin1(c.who));
        RemoteFileStorage files(d.backend);
        const QString path = QString::fromLatin1(c.path);
        const QByteArray content = QByteArray("by ") + c.who;
        const auto written = wait(files.putData(path, content, QStringLiteral("application/pdf")));
        EXPECT_EQ(written.has_value(), c.mayWrite) << c.who << " write " << c.path;
        if (!written) {
            EXPECT_TRUE(written.error().is("permission-denied")) << written.error().toString().toStdString();
        }
        const auto metadata = wait(files.getMetadata(path));
        EXPECT_EQ(metadata.has_value(), c.mayRead) << c.who << " metadata " << c.path;
        if (metadata) {
            EXPECT_EQ(metadata->size, c.mayWrite ? content.size() : 4) << c.path;
        }
        EXPECT_EQ(wait(files.getDownloadUrl(path)).has_value(), c.mayRead) << c.who << " url " << c.path;
        const auto removed = wait(files.deleteObject(path));
        EXPECT_EQ(removed.has_value(), c.mayWrite) << c.who << " delete " << c.path;
    }
}

TEST_F(ServerFiles, PathTricksSizesAndMissingTokensAreRefused)
{
    account(QStringLiteral("a@s1.in"), member("schooladmin", "S1"));
    auto admin = desktop(QStringLiteral("a@s1.in"));
    const QByteArray auth = bearerOf(admin);
    ASSERT_EQ(request(QStringLiteral("/v1/storage/put"), putQuery(QStringLiteral("documents/S1/d1/a.txt")), "kept", auth)
                  .status,
              200);
    struct Case
    {
        const char *name;
        const char *call;
        QString query;
        QByteArray body;
        QByteArray authorization;
        int status;
    };
    const QString dotDot = QStringLiteral("documents/S1/../S2/a.txt");
    const std::vector<Case> cases {
        {"dot-dot in a put", "/v1/storage/put", putQuery(dotDot), "x", auth, 400},
        {"absolute path", "/v1/storage/put", putQuery(QStringLiteral("/etc/passwd")), "x", auth, 400},
        {"empty segment", "/v1/storage/put", putQuery(QStringLiteral("documents//S1/a.txt")), "x", auth, 400},
        {"dot segment", "/v1/storage/put", putQuery(QStringLiteral("documents/S1/./a.txt")), "x", auth, 400},
        {"backslash", "/v1/storage/put", putQuery(QStringLiteral("documents\\S1\\a.txt")), "x", auth, 400},
        {"no path", "/v1/storage/put", QString(), "x", auth, 400},
        {"dot-dot in a metadata read", "/v1/storage/metadata", {}, R"({"path": "documents/S1/../../accounts.sqlite"})", auth, 400},
        {"dot-dot in a delete", "/v1/storage/delete", {}, R"({"path": "documents/S1/.."})", auth, 400},
        {"dot-dot in an address", "/v1/storage/url", {}, R"({"path": "../storage.key"})", auth, 400},
        {"no school segment", "/v1/storage/put", putQuery(QStringLiteral("documents/a.txt")), "x", auth, 403},
        {"over the size limit", "/v1/storage/put", putQuery(QStringLiteral("documents/S1/d1/big.bin")),
         QByteArray(server->options().maxObjectBytes + 1, 'x'), auth, 413},
        {"no token", "/v1/storage/put", putQuery(QStringLiteral("documents/S1/d1/b.txt")), "x", {}, 401},
        {"no token, read", "/v1/storage/metadata", {}, R"({"path": "documents/S1/d1/a.txt"})", {}, 401},
        {"no token, delete", "/v1/storage/delete", {}, R"({"path": "documents/S1/d1/a.txt"})", {}, 401},
        {"forged token", "/v1/storage/delete", {}, R"({"path": "documents/S1/d1/a.txt"})", auth.chopped(3) + "abc", 401},
        {"missing object", "/v1/storage/metadata", {}, R"({"path": "documents/S1/d1/none.txt"})", auth, 404},
        {"unknown call", "/v1/storage/list", {}, R"({"path": "documents/S1/d1/a.txt"})", auth, 404},
    };
    for (const auto &c : cases) {
        const auto reply = request(QString::fromLatin1(c.call), c.query, c.body, c.authorization);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_TRUE(reply.body.contains("error")) << c.name;
    }
    // Nothing was written outside the store or past the refusals; the object first stored is as it was.
    const QDir data(folder.filePath(QStringLiteral("server")));
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("storage/documents/S2/a.txt"))));
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("storage/documents/S1/d1/big.bin"))));
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("storage/documents/S1/d1/b.txt"))));
    const auto kept = request(QStringLiteral("/v1/storage/metadata"), {}, R"({"path": "documents/S1/d1/a.txt"})", auth);
    ASSERT_EQ(kept.status, 200);
    EXPECT_EQ(kept.body.value("size", 0), 4);
    // The stored files are private to the server's user.
    EXPECT_EQ(QFileInfo(data.filePath(QStringLiteral("storage/documents/S1/d1/a.txt"))).permissions()
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

TEST_F(ServerFiles, AFileWrittenOnOneDesktopIsReadOnAnother)
{
    account(QStringLiteral("t@s1.in"), member("teacher", "S1"));
    account(QStringLiteral("s@s1.in"), member("student", "S1"));
    account(QStringLiteral("a@s2.in"), member("schooladmin", "S2"));
    auto teacher = desktop(QStringLiteral("t@s1.in"));
    auto student = desktop(QStringLiteral("s@s1.in"));
    auto otherSchool = desktop(QStringLiteral("a@s2.in"));
    RemoteFileStorage teacherFiles(teacher.backend);
    RemoteFileStorage studentFiles(student.backend);
    const QString path = QStringLiteral("homework_attachments/S1/hw1/worksheet.pdf");
    QByteArray content(200 * 1024, '\0');
    for (int i = 0; i < content.size(); ++i) {
        content[i] = char(i * 7);
    }
    const auto stored = wait(teacherFiles.putData(path, content));
    ASSERT_TRUE(stored.has_value()) << stored.error().toString().toStdString();
    EXPECT_EQ(stored->contentType, QStringLiteral("application/pdf"));

    const auto address = wait(studentFiles.getDownloadUrl(path));
    ASSERT_TRUE(address.has_value()) << address.error().toString().toStdString();
    const QUrl url(*address);
    EXPECT_TRUE(studentFiles.isOwnDownloadUrl(url));
    EXPECT_TRUE(teacherFiles.isOwnDownloadUrl(url));
    EXPECT_FALSE(studentFiles.isOwnDownloadUrl(QUrl(QStringLiteral("https://example.org/v1/storage/download?path=a/b/c&token=x"))));
    const auto fetched = wait(httpGet(url));
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, content);
    EXPECT_EQ(fetched.contentType, QByteArray("application/pdf"));

    // The address's token names that path only; a changed token or another path is refused.
    QUrlQuery query(url);
    const QString token = query.queryItemValue(QStringLiteral("token"));
    const auto withQuery = [&](const QString &p, const QString &t) {
        QUrl changed = url;
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("path"), QString::fromLatin1(QUrl::toPercentEncoding(p)));
        q.addQueryItem(QStringLiteral("token"), t);
        changed.setQuery(q);
        return changed;
    };
    EXPECT_EQ(wait(httpGet(withQuery(path, token.chopped(2) + QStringLiteral("xy")))).status, 403);
    ASSERT_TRUE(wait(teacherFiles.putData(QStringLiteral("homework_attachments/S1/hw1/other.pdf"), "other")).has_value());
    EXPECT_EQ(wait(httpGet(withQuery(QStringLiteral("homework_attachments/S1/hw1/other.pdf"), token))).status, 403);
    EXPECT_EQ(wait(httpGet(withQuery(QStringLiteral("homework_attachments/S1/../../storage.key"), token))).status, 400);

    // Another school neither gets an address nor reads the metadata.
    RemoteFileStorage otherFiles(otherSchool.backend);
    const auto refused = wait(otherFiles.getDownloadUrl(path));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is("permission-denied"));

    // Deleted: the address no longer serves it.
    ASSERT_TRUE(wait(teacherFiles.deleteObject(path)).has_value());
    EXPECT_EQ(wait(httpGet(url)).status, 404);
    const auto gone = wait(studentFiles.getMetadata(path));
    ASSERT_FALSE(gone.has_value());
    EXPECT_TRUE(gone.error().is("object-not-found")) << gone.error().toString().toStdString();
}
