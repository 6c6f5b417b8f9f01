// The shared server's file store and push messages over HTTP, and Google sign-in through the server: roles
// and schools, path tricks, sizes and missing tokens, and what one desktop sends reaching another.
#include "server/server_test_support.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/google_sign_in.h"
#include "veltra/platform/remote_file_storage.h"
#include "veltra/platform/remote_push_messaging.h"
#include "store/pg_push_store.h"

#include "openid_double/openid_double.h"
#include "support/browser_double.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::Desktop;
using veltra::test::ServerTest;

namespace {

// Builds the profile of an approved member. A null school leaves schoolId out altogether instead
// of storing an empty one, which is how the tests make a superadmin who belongs to no school.
Json member(const char *role, const char *school)
{
    Json profile {{"role", role}, {"approved", true}, {"approvalStatus", "approved"}};
    if (school) {
        profile["schoolId"] = school;
    }
    return profile;
}

// What a test needs from a finished reply, held by value so that it outlives the reply. A status
// of 0 means that no HTTP answer came back, since the missing attribute converts to 0.
struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QByteArray contentSecurity;
};

// Fetches an address with no Authorization header, so the answer depends on nothing but what the
// address itself carries. The coroutine takes the URL by value and so owns its copy while it is
// suspended.
QCoro::Task<HttpAnswer> httpGet(QUrl url)
{
    QNetworkAccessManager network;
    // Awaiting the reply resumes with the same pointer once it has finished, and the unique_ptr
    // then owns it. Declared after the manager, the reply is destroyed first; the other way round
    // the manager would delete its child reply and the pointer would delete it again.
    std::unique_ptr<QNetworkReply> reply(co_await network.get(QNetworkRequest(url)));
    co_return HttpAnswer {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                          reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                          reply->rawHeader("Content-Security-Policy")};
}

// Fixture for the storage tests, and the base of the push and Google ones. Tests reach the server
// in two ways: through a desktop's own client classes, or through request(), which hands over
// paths, bodies and tokens exactly as written.
class ServerFiles : public ServerTest
{
protected:
    // One raw request (no socket), with a query.
    server::Reply request(const QString &path, const QString &query, const QByteArray &body,
                          const QByteArray &authorization, QByteArray method = QByteArrayLiteral("POST"))
    {
        // The query goes in still percent-encoded, as it would stand in an address, so the
        // server's own decoding is part of what is tested. An empty authorization stands for a
        // caller without a token.
        server::BackendServer::Incoming in;
        in.path = path;
        in.method = std::move(method);
        in.authorization = authorization;
        in.body = body;
        in.query = query;
        return wait(server->handle(in));
    }

    // Makes the Authorization value for raw requests from a signed-in desktop's id token. A helper
    // that returns a value cannot use ASSERT, so a failure is recorded by EXPECT and an empty
    // value returned, after which the requests made with it count as having no token.
    QByteArray bearerOf(Desktop &d)
    {
        auto token = wait(d.identity->getIdToken(false));
        EXPECT_TRUE(token.has_value());
        return token ? "Bearer " + token->toLatin1() : QByteArray();
    }

    // Encodes the whole path as one query value, slashes included: "documents/S1/../S2/a.txt"
    // becomes "path=documents%2FS1%2F..%2FS2%2Fa.txt". Dots stay as they are, so a dot-dot reaches
    // the server's path check.
    static QString putQuery(const QString &path)
    {
        return QStringLiteral("path=") + QString::fromLatin1(QUrl::toPercentEncoding(path));
    }

    // The desktops of a homework's files: its teacher's, a student's of the school, and another school's
    // administrator's, with the homework "hw1" of S1 written by the teacher.
    struct HomeworkDesks
    {
        Desktop teacher;
        Desktop student;
        Desktop otherSchool;
    };
    // Creates the accounts before the desktops that sign in with them, and writes the homework
    // with the teacher's real uid, because access to its files hangs on that entry. The desktops
    // are returned in the order of the struct's fields, which the tests rely on when they unpack
    // them.
    HomeworkDesks homeworkDesks()
    {
        const QString teacherUid = account(QStringLiteral("t@s1.in"), member("teacher", "S1"));
        // The homework whose files these are (its teacher writes them, the school's members read them).
        put(QStringLiteral("homeworks/hw1"), Json {{"schoolId", "S1"}, {"teacherId", teacherUid.toStdString()}});
        account(QStringLiteral("s@s1.in"), member("student", "S1"));
        account(QStringLiteral("a@s2.in"), member("schooladmin", "S2"));
        return {desktop(QStringLiteral("t@s1.in")), desktop(QStringLiteral("s@s1.in")), desktop(QStringLiteral("a@s2.in"))};
    }
};

} // namespace

// Runs one table of who may do what. An operator first stores an object at the paths, then each
// case writes, reads the metadata, asks for an address and deletes, in that order, because the
// reads need the object that the delete removes.
TEST_F(ServerFiles, StoragePathsByRoleAndSchool)
{
    // The uids are kept because they appear inside the data: as the homework's teacher, as the
    // uploader of a catalogue entry and as the folder name of a submission.
    const std::string teacher = account(QStringLiteral("t@s1.in"), member("teacher", "S1")).toStdString();
    const std::string admin = account(QStringLiteral("a@s1.in"), member("schooladmin", "S1")).toStdString();
    account(QStringLiteral("h@s1.in"), member("hrmanager", "S1"));
    const std::string parent = account(QStringLiteral("p@s1.in"), member("parent", "S1")).toStdString();
    // The homework of the files below, set by the teacher.
    put(QStringLiteral("homeworks/hw2"), Json {{"schoolId", "S1"}, {"teacherId", teacher}});
    // Catalogue entries of two files: the administrator's circular and the teacher's notes.
    put(QStringLiteral("documents/d5"), Json {{"schoolId", "S1"}, {"uploadedBy", admin}, {"title", "Circular"}});
    put(QStringLiteral("documents/d6"), Json {{"schoolId", "S1"}, {"uploadedBy", teacher}, {"title", "Notes"}});
    account(QStringLiteral("a@s2.in"), member("schooladmin", "S2"));
    account(QStringLiteral("op@veltra.in"), member("superadmin", nullptr));
    // Differs from the other teacher only in its approval: role and school are those of S1, so its
    // refusal on a path of S1 must come from the pending approval.
    account(QStringLiteral("w@s1.in"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", false},
                                            {"approvalStatus", "pending_school_approval"}});
    // One desktop for each account, made once and looked up by e-mail, since several cases share
    // an account.
    std::map<QString, Desktop> desktops;
    for (const char *email : {"t@s1.in", "a@s1.in", "h@s1.in", "p@s1.in", "a@s2.in", "op@veltra.in", "w@s1.in"}) {
        desktops.emplace(QString::fromLatin1(email), desktop(QString::fromLatin1(email)));
    }
    // One flag covers two calls each: mayWrite is expected of both the put and the delete, mayRead
    // of both the metadata and the download address.
    struct Case
    {
        const char *who;
        std::string path;
        bool mayWrite;
        bool mayRead;
    };
    // Order matters where a path occurs more than once. A case that may write also deletes the
    // object at its end, so the parent's own case on "answer.pdf" stands after the teacher's and
    // the administrator's, which need the seeded object. The administrator's case on "notes.pdf"
    // can follow the teacher's because it writes the file anew before reading.
    const std::vector<Case> cases {
        {"t@s1.in", "homework_attachments/S1/hw1/sheet.pdf", true, true},
        {"t@s1.in", "homework_attachments/S2/hw1/sheet.pdf", false, false},
        {"t@s1.in", "hr/S1/e1/contract.pdf", false, false},
        {"p@s1.in", "homework_attachments/S1/hw2/sheet.pdf", false, true},
        // A submission's files: the uploader's own folder, read by the teacher who set the homework (files of
        // a path without the homework: by the uploader and the administrators).
        {"t@s1.in", "homework_submissions/S1/" + parent + "/hw2/answer.pdf", false, true},
        {"t@s1.in", "homework_submissions/S1/" + parent + "/answer.pdf", false, false},
        {"a@s1.in", "homework_submissions/S1/" + parent + "/answer.pdf", false, true},
        {"p@s1.in", "homework_submissions/S1/" + teacher + "/answer.pdf", false, false},
        {"p@s1.in", "homework_submissions/S1/" + parent + "/answer.pdf", true, true},
        // A catalogued file is written as its entry is: by its uploader or an administrator.
        {"t@s1.in", "documents/S1/d5/circular.pdf", false, true},
        {"t@s1.in", "documents/S1/d6/notes.pdf", true, true},
        {"a@s1.in", "documents/S1/d6/notes.pdf", true, true},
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
        // The seeding below asserts, so one refused write would end the whole test. The unknown
        // area is left out of it; its case expects every call to fail anyway.
        if (QString::fromStdString(c.path).startsWith(QLatin1String("unknown_area"))) {
            continue;
        }
        // Without a seeded object, a read that should be refused would fail merely because nothing
        // is there. The four bytes of "seed" are also the size expected later wherever a case may
        // read but not write.
        ASSERT_TRUE(wait(operatorFiles->putData(QString::fromStdString(c.path), "seed")).has_value()) << c.path;
    }
    for (const auto &c : cases) {
        Desktop &d = desktops.at(QString::fromLatin1(c.who));
        RemoteFileStorage files(d.backend);
        const QString path = QString::fromStdString(c.path);
        const QByteArray content = QByteArray("by ") + c.who;
        const auto written = wait(files.putData(path, content, QStringLiteral("application/pdf")));
        EXPECT_EQ(written.has_value(), c.mayWrite) << c.who << " write " << c.path;
        // Checks the kind of error too, so that a broken connection or a server fault cannot pass
        // for a refusal.
        if (!written) {
            EXPECT_TRUE(written.error().is("permission-denied")) << written.error().toString().toStdString();
        }
        const auto metadata = wait(files.getMetadata(path));
        EXPECT_EQ(metadata.has_value(), c.mayRead) << c.who << " metadata " << c.path;
        if (metadata) {
            // A size of 4 after a refused write shows that the refusal left the stored object
            // untouched, not just that an error was returned.
            EXPECT_EQ(metadata->size, c.mayWrite ? content.size() : 4) << c.path;
        }
        EXPECT_EQ(wait(files.getDownloadUrl(path)).has_value(), c.mayRead) << c.who << " url " << c.path;
        // Deletes last. A refused delete leaves the object for later cases on the same path, while
        // a permitted one removes it.
        const auto removed = wait(files.deleteObject(path));
        EXPECT_EQ(removed.has_value(), c.mayWrite) << c.who << " delete " << c.path;
    }
}

// Sends raw requests, each wrong in one respect, and expects the status that belongs to that
// fault. Afterwards it looks into the server's folder on disk, since an error status alone does
// not prove that nothing was written.
TEST_F(ServerFiles, PathTricksSizesAndMissingTokensAreRefused)
{
    account(QStringLiteral("a@s1.in"), member("schooladmin", "S1"));
    auto admin = desktop(QStringLiteral("a@s1.in"));
    const QByteArray auth = bearerOf(admin);
    // Must succeed before the table runs: it proves that this token and this kind of path are
    // accepted, so a later refusal is due to what the case changes. It also stores the object that
    // the later cases and the final check use.
    ASSERT_EQ(request(QStringLiteral("/v1/storage/put"), putQuery(QStringLiteral("documents/S1/d1/a.txt")), "kept", auth)
                  .status,
              200);
    // A put names its path in the query and carries the bytes in the body; the other calls name
    // the path in a JSON body and leave the query empty.
    struct Case
    {
        const char *name;
        const char *call;
        QString query;
        QByteArray body;
        QByteArray authorization;
        int status;
    };
    // Resolved as a file path this would be "documents/S2/a.txt", in another school's folder. That
    // resolved place is checked on disk at the end.
    const QString dotDot = QStringLiteral("documents/S1/../S2/a.txt");
    // A malformed path gives 400, no valid token 401, a well-formed path without a school 403, an
    // unknown object or call 404, and a body too large 413. Each case is sound apart from its own
    // fault: the reads and deletes without a token name an object that exists, and the large body
    // is a single byte over the limit. The forged token keeps its length and changes only the last
    // three characters.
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
        // Every refusal must also carry an "error" entry in its JSON body, whatever its status.
        EXPECT_TRUE(reply.body.contains("error")) << c.name;
    }
    // Nothing was written outside the store or past the refusals; the object first stored is as it was.
    const QDir data(folder.filePath(QStringLiteral("server")));
    // The first path is where the dot-dot put would have landed, the other two are those of the
    // oversized put and the put without a token.
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("storage/documents/S2/a.txt"))));
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("storage/documents/S1/d1/big.bin"))));
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("storage/documents/S1/d1/b.txt"))));
    // The same object was the target of the deletes with no token and with a forged one, so
    // finding it with the four bytes of "kept" shows that neither took effect. The default of 0
    // makes an answer without a size fail.
    const auto kept = request(QStringLiteral("/v1/storage/metadata"), {}, R"({"path": "documents/S1/d1/a.txt"})", auth);
    ASSERT_EQ(kept.status, 200);
    EXPECT_EQ(kept.body.value("size", 0), 4);
    // The stored files are private to the server's user.
    EXPECT_EQ(QFileInfo(data.filePath(QStringLiteral("storage/documents/S1/d1/a.txt"))).permissions()
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

// Follows one file through its life: the teacher stores it, the student gets an address and
// fetches it, altered addresses and another school are refused, and the delete ends it for the
// address and for the metadata alike.
TEST_F(ServerFiles, AFileWrittenOnOneDesktopIsReadOnAnother)
{
    auto [teacher, student, otherSchool] = homeworkDesks();
    RemoteFileStorage teacherFiles(teacher.backend);
    RemoteFileStorage studentFiles(student.backend);
    const QString path = QStringLiteral("homework_attachments/S1/hw1/worksheet.pdf");
    // 204800 bytes holding every byte value, zero included: i * 7 cut to one byte gives 0, 7, 14
    // and so on, and 259 becomes 3 at i = 37. Treating the content as text, or stopping at a zero
    // byte, would break the comparison below.
    QByteArray content(200 * 1024, '\0');
    for (int i = 0; i < content.size(); ++i) {
        content[i] = char(i * 7);
    }
    const auto stored = wait(teacherFiles.putData(path, content));
    ASSERT_TRUE(stored.has_value()) << stored.error().toString().toStdString();
    // No content type is passed to this put, yet the stored object is a PDF, and the download
    // further down must announce the same type.
    EXPECT_EQ(stored->contentType, QStringLiteral("application/pdf"));

    const auto address = wait(studentFiles.getDownloadUrl(path));
    ASSERT_TRUE(address.has_value()) << address.error().toString().toStdString();
    const QUrl url(*address);
    // An address belongs to the server, not to the desktop that asked for it, so both desktops
    // recognise it. The third address has the same route and the same kind of query on another
    // host, so the host has to count.
    EXPECT_TRUE(studentFiles.isOwnDownloadUrl(url));
    EXPECT_TRUE(teacherFiles.isOwnDownloadUrl(url));
    EXPECT_FALSE(studentFiles.isOwnDownloadUrl(QUrl(QStringLiteral("https://example.org/v1/storage/download?path=a/b/c&token=x"))));
    const auto fetched = wait(httpGet(url));
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, content);
    EXPECT_EQ(fetched.contentType, QByteArray("application/pdf"));
    EXPECT_EQ(fetched.contentSecurity, QByteArray("sandbox")) << "a stored file never runs as a page of the server";

    // The program's own fetch of an address (student photos) reads the same bytes, and nothing elsewhere.
    const auto downloaded = wait(downloadStoredFile(student.backend, url, content.size()));
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error().toString().toStdString();
    EXPECT_EQ(downloaded->bytes, content);
    // The error must be invalid-argument: the address is turned down as an argument, which differs
    // from a fetch that was tried and failed.
    EXPECT_TRUE(wait(downloadStoredFile(student.backend, QUrl(QStringLiteral("https://example.org/x.png")), 100))
                    .error()
                    .is("invalid-argument"));

    // The address's token names that path only; a changed token or another path is refused.
    QUrlQuery query(url);
    const QString token = query.queryItemValue(QStringLiteral("token"));
    // Rebuilds the query from the good address with the same v and expires, changing only the path
    // or the token, so a refusal can be put down to that one change. setQuery replaces the whole
    // query, so the untouched items have to be copied over.
    const auto withQuery = [&](const QString &p, const QString &t) {
        QUrl changed = url;
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("path"), QString::fromLatin1(QUrl::toPercentEncoding(p)));
        q.addQueryItem(QStringLiteral("v"), query.queryItemValue(QStringLiteral("v")));
        q.addQueryItem(QStringLiteral("expires"), query.queryItemValue(QStringLiteral("expires")));
        q.addQueryItem(QStringLiteral("token"), t);
        changed.setQuery(q);
        return changed;
    };
    EXPECT_EQ(wait(httpGet(withQuery(path, token.chopped(2) + QStringLiteral("xy")))).status, 403);
    // The second file is really stored first. Otherwise the request for it could fail because
    // there is no such object, and would say nothing about the token.
    ASSERT_TRUE(wait(teacherFiles.putData(QStringLiteral("homework_attachments/S1/hw1/other.pdf"), "other")).has_value());
    EXPECT_EQ(wait(httpGet(withQuery(QStringLiteral("homework_attachments/S1/hw1/other.pdf"), token))).status, 403);
    // The token does not fit this path either, so 400 instead of 403 shows that the form of the
    // path is judged before the token.
    EXPECT_EQ(wait(httpGet(withQuery(QStringLiteral("homework_attachments/S1/../../storage.key"), token))).status, 400);

    // Another school neither gets an address nor reads the metadata.
    RemoteFileStorage otherFiles(otherSchool.backend);
    const auto refused = wait(otherFiles.getDownloadUrl(path));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is("permission-denied"));

    // Deleted: the address no longer serves it.
    ASSERT_TRUE(wait(teacherFiles.deleteObject(path)).has_value());
    // A deleted object answers 404, unlike an altered token or a replaced file, which answer 403.
    EXPECT_EQ(wait(httpGet(url)).status, 404);
    // The homework still exists and the student may still read its files, so the error is
    // object-not-found and not a refusal.
    const auto gone = wait(studentFiles.getMetadata(path));
    ASSERT_FALSE(gone.has_value());
    EXPECT_TRUE(gone.error().is("object-not-found")) << gone.error().toString().toStdString();
}

// A download address serves one version of its object for a while: a kept address stops working when it
// expires or the file is replaced, and a reader opens the file again through a fresh address, asked with its
// own access.
TEST_F(ServerFiles, ADownloadAddressExpiresAndAReaderAsksForAFreshOne)
{
    // The storages are shared pointers here because currentDownloadUrl is given them as such.
    auto [teacher, student, otherSchool] = homeworkDesks();
    auto teacherFiles = std::make_shared<RemoteFileStorage>(teacher.backend);
    auto studentFiles = std::make_shared<RemoteFileStorage>(student.backend);
    auto otherFiles = std::make_shared<RemoteFileStorage>(otherSchool.backend);
    const QString path = QStringLiteral("homework_attachments/S1/hw1/sheet.txt");
    ASSERT_TRUE(wait(teacherFiles->putData(path, "first")).has_value());
    const auto kept = wait(studentFiles->getDownloadUrl(path));
    ASSERT_TRUE(kept.has_value()) << kept.error().toString().toStdString();
    const QUrl keptUrl(*kept);
    // The storage path can be got back from an address. That matters for a record that holds only
    // an old address, as in the loop further down.
    EXPECT_EQ(studentFiles->storagePathOf(keptUrl), path);
    EXPECT_EQ(wait(httpGet(keptUrl)).body, QByteArray("first"));

    // The expiry is part of what the token signs: a later one written into the address is refused.
    QUrlQuery stretched(keptUrl);
    const qint64 expires = stretched.queryItemValue(QStringLiteral("expires")).toLongLong();
    // A missing or unreadable expiry converts to 0, so this stops the test before it alters an
    // item that is not there.
    ASSERT_GT(expires, 0);
    // Adding an item to a QUrlQuery appends it and does not replace one of the same name, so the
    // old expiry has to go first or the address would carry both.
    stretched.removeQueryItem(QStringLiteral("expires"));
    stretched.addQueryItem(QStringLiteral("expires"), QString::number(expires + 86400));
    QUrl stretchedUrl = keptUrl;
    stretchedUrl.setQuery(stretched);
    EXPECT_EQ(wait(httpGet(stretchedUrl)).status, 403);

    // Past its lifetime the kept address serves nothing.
    const qint64 lifetime = std::chrono::seconds(server->options().downloadLifetime).count();
    // The clock is shared by the whole process, so the server running here sees it too. It is set
    // one second past the lifetime, in microseconds: a lifetime of 3600 seconds gives now +
    // 3,601,000,000. The address was issued a little before now and is therefore surely expired.
    Clock::setInstance(std::make_shared<FakeClock>(SystemClock().nowMicros() + (lifetime + 1) * 1000000));
    const int expiredStatus = wait(httpGet(keptUrl)).status;
    // The real clock comes back before the result is judged and before any further address is
    // issued; fresh addresses made under the shifted clock would carry a wrong expiry.
    Clock::setInstance(std::make_shared<SystemClock>());
    EXPECT_EQ(expiredStatus, 403);

    // The reader opens the record's file through a fresh address, from the kept address or the storage path.
    for (const auto &[address, storagePath] : {std::pair {*kept, QString()}, std::pair {QString(), path}}) {
        // The first turn gives only the expired-style address and no path, the second only the
        // path and no address. Either alone must be enough to reach the file.
        const auto fresh = wait(currentDownloadUrl(studentFiles, address, storagePath));
        ASSERT_TRUE(fresh.has_value()) << fresh.error().toString().toStdString();
        EXPECT_EQ(wait(httpGet(QUrl(*fresh))).body, QByteArray("first"));
    }
    // A web address is opened as it is; another school asking with the kept address gets nothing.
    EXPECT_EQ(wait(currentDownloadUrl(studentFiles, QStringLiteral("https://example.org/a.pdf"))).value_or(QString()),
              QStringLiteral("https://example.org/a.pdf"));
    // The kept address names the file, but the fresh one is asked for with the other school's own
    // access, so holding an old address gains nothing.
    const auto stranger = wait(currentDownloadUrl(otherFiles, *kept));
    ASSERT_FALSE(stranger.has_value());
    EXPECT_TRUE(stranger.error().is("permission-denied")) << stranger.error().toString().toStdString();

    // A file replaced at the same path is not served to an address of the earlier version.
    const auto before = wait(currentDownloadUrl(studentFiles, *kept));
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(wait(teacherFiles->putData(path, "second")).has_value());
    // This address is neither expired nor altered; the replacement alone turns it into a 403. The
    // request must not answer with the new content either.
    EXPECT_EQ(wait(httpGet(QUrl(*before))).status, 403);
    // The same kept address still leads to the file, because a fresh address is asked for the path
    // it names, and that one serves the current content.
    const auto after = wait(currentDownloadUrl(studentFiles, *kept));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(wait(httpGet(QUrl(*after))).body, QByteArray("second"));
}

namespace {

// Fixture for push messages: the storage fixture plus an emptied push store and messengers that
// each have a state file of their own.
class ServerPush : public ServerFiles
{
protected:
    void SetUp() override
    {
        ServerFiles::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for
        // here; otherwise this would go on to open a database that may not be there.
        if (IsSkipped()) {
            return;
        }
        auto push = server::PgPushStore::open(conninfo);
        ASSERT_TRUE(push.has_value());
        // Subscriptions and waiting messages live in the database and would outlast a test, so
        // they are cleared before each one. Leftovers would upset the recipient counts and the
        // lists of received messages.
        ASSERT_TRUE((*push)->clearAll().has_value());
    }

    // Each call gets a new state file, push-1.json, push-2.json and so on, so two messengers never
    // pass for the same installation. The test of a shared machine builds its messengers itself,
    // because there the file must be the same.
    std::unique_ptr<RemotePushMessaging> messaging(Desktop &d)
    {
        return std::make_unique<RemotePushMessaging>(
            d.backend, folder.filePath(QStringLiteral("push-%1.json").arg(++pushStates)));
    }

    int pushStates = 0;
};

// Builds a message with a title, a fixed body and one data entry. It sets neither messageId nor
// from; the tests compare those on arrival with the id the send returned and the topic it was sent
// to.
PushMessage notice(const QString &title)
{
    PushMessage message;
    message.notification = PushNotification {title, QStringLiteral("body")};
    message.data.insert(QStringLiteral("type"), QStringLiteral("notice"));
    return message;
}

} // namespace

// For each case one account tries to subscribe to a topic and then to send to it. The two rights
// are judged apart: an administrator may send to the parents' topic of the school without being
// able to subscribe to it.
TEST_F(ServerPush, TopicsByRoleAndSchool)
{
    account(QStringLiteral("t@s1.in"), member("teacher", "S1"));
    account(QStringLiteral("a@s1.in"), member("schooladmin", "S1"));
    account(QStringLiteral("op@veltra.in"), member("superadmin", nullptr));
    account(QStringLiteral("w@s1.in"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", false},
                                            {"approvalStatus", "pending_school_approval"}});
    std::map<QString, Desktop> desktops;
    for (const char *email : {"t@s1.in", "a@s1.in", "op@veltra.in", "w@s1.in"}) {
        desktops.emplace(QString::fromLatin1(email), desktop(QString::fromLatin1(email)));
    }
    struct Case
    {
        const char *who;
        const char *topic;
        bool maySubscribe;
        bool maySend;
    };
    // The teacher may send to none of these topics, not even those it may subscribe to. The
    // administrator's sending ends at its own school, and the superadmin reaches S2 although its
    // profile names no school.
    const std::vector<Case> cases {
        {"t@s1.in", "all_users", true, false},
        {"t@s1.in", "role_teacher", true, false},
        {"t@s1.in", "role_schooladmin", false, false},
        {"t@s1.in", "school_S1", true, false},
        {"t@s1.in", "school_S1_teacher", true, false},
        {"t@s1.in", "school_S1_parent", false, false},
        {"t@s1.in", "school_S2", false, false},
        {"a@s1.in", "school_S1", true, true},
        {"a@s1.in", "school_S1_parent", false, true},
        {"a@s1.in", "school_S2", false, false},
        {"a@s1.in", "school_S2_teacher", false, false},
        {"a@s1.in", "all_users", true, false},
        {"op@veltra.in", "school_S2_teacher", true, true},
        {"w@s1.in", "school_S1", false, false},
    };
    for (const auto &c : cases) {
        Desktop &d = desktops.at(QString::fromLatin1(c.who));
        // A new messenger for each case starts from an empty state file, so no subscription made
        // in an earlier case carries over into this one.
        auto push = messaging(d);
        const QString topic = QString::fromLatin1(c.topic);
        const auto subscribed = wait(push->subscribeToTopic(topic));
        EXPECT_EQ(subscribed.has_value(), c.maySubscribe) << c.who << " subscribe " << c.topic;
        if (!subscribed) {
            EXPECT_TRUE(subscribed.error().is("permission-denied")) << subscribed.error().toString().toStdString();
        }
        // Takes the second part of the topic as the school: "school_S1_parent" gives "S1". For
        // "all_users" it gives "users" and for "role_teacher" it gives "teacher", which are no
        // schools; every case with such a topic expects the send to be refused.
        const QString school = topic.section(QLatin1Char('_'), 1, 1);
        const auto sent = wait(sendToTopicThroughServer(d.backend, school, topic, notice(QStringLiteral("x"))));
        EXPECT_EQ(sent.has_value(), c.maySend) << c.who << " send " << c.topic;
        if (!sent) {
            EXPECT_TRUE(sent.error().is("permission-denied")) << sent.error().toString().toStdString();
        }
    }
    // Sending to one school's topic in another school's name is refused too.
    Desktop &admin = desktops.at(QStringLiteral("a@s1.in"));
    // The loop always names the school found in the topic, so it never covers a mismatch. Here the
    // administrator names its own school, for which it may send, together with a topic of another.
    EXPECT_FALSE(wait(sendToTopicThroughServer(admin.backend, QStringLiteral("S1"), QStringLiteral("school_S2"),
                                               notice(QStringLiteral("x"))))
                     .has_value());
}

// A send re-checks every subscriber as its account and profile are now: one disabled, deactivated, moved to
// another school or given another role since it subscribed gets nothing, and loses the subscription.
TEST_F(ServerPush, ASendReachesOnlySubscribersWhoStillBelongToTheTopic)
{
    account(QStringLiteral("a@s1.in"), member("schooladmin", "S1"));
    auto office = desktop(QStringLiteral("a@s1.in"));
    struct Case
    {
        const char *email;
        // The profile after subscribing (null: unchanged); whether the identity account is disabled.
        Json profile;
        bool disabled;
        bool receives;
    };
    // Like an ordinary approved teacher of S1 except for isActive, so losing the message can only
    // be due to that one field.
    const Json deactivated {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"},
                            {"isActive", false}};
    // Each case changes one thing after subscribing, and the first changes nothing. That one is
    // the control: without it, a send that reached nobody would look right for all the others.
    const std::vector<Case> cases {
        {"stays@s1.in", nullptr, false, true},
        {"deactivated@s1.in", deactivated, false, false},
        {"moved@s1.in", member("teacher", "S2"), false, false},
        {"librarian@s1.in", member("librarian", "S1"), false, false},
        {"disabled@s1.in", nullptr, true, false},
    };
    const QString topic = QStringLiteral("school_S1_teacher");
    std::map<QString, QString> uids;
    std::vector<std::unique_ptr<RemotePushMessaging>> subscriptions;
    for (const Case &c : cases) {
        const QString email = QString::fromLatin1(c.email);
        // All begin as approved teachers of S1, so that every subscription is granted. The changes
        // come in a second loop, after everyone has subscribed, because a changed account could no
        // longer get in.
        uids[email] = account(email, member("teacher", "S1"));
        auto d = desktop(email);
        subscriptions.push_back(messaging(d));
        ASSERT_TRUE(wait(subscriptions.back()->subscribeToTopic(topic)).has_value()) << c.email;
    }
    for (const Case &c : cases) {
        const QString uid = uids[QString::fromLatin1(c.email)];
        if (!c.profile.is_null()) {
            Json profile = c.profile;
            // The new profile is written as a whole document and does not contain the e-mail, so
            // it is added here.
            profile["email"] = c.email;
            put(QStringLiteral("users/") + uid, profile);
        }
        if (c.disabled) {
            // Only the identity account is disabled; the profile still describes an approved
            // teacher of S1, so the send has to look at both.
            ASSERT_TRUE(admin->setDisabled(uid, true).has_value());
        }
    }
    const auto sent = request(QStringLiteral("/v1/push/send"), {},
                              R"({"schoolId": "S1", "topic": "school_S1_teacher", "notification": {"title": "t", "body": "b"}})",
                              bearerOf(office));
    ASSERT_EQ(sent.status, 200);
    // Five are subscribed and one still qualifies. The raw request is used because its answer
    // gives this count, and the default of -1 makes an answer without it fail.
    EXPECT_EQ(sent.body.value("recipients", -1), 1);
    // Only the member who still belongs keeps the subscription.
    auto push = server::PgPushStore::open(conninfo);
    ASSERT_TRUE(push.has_value());
    const auto remaining = (*push)->subscribers(topic);
    ASSERT_TRUE(remaining.has_value());
    QStringList kept;
    for (const auto &subscriber : *remaining) {
        kept << subscriber.uid;
    }
    QStringList expected;
    for (const Case &c : cases) {
        if (c.receives) {
            expected << uids[QString::fromLatin1(c.email)];
        }
    }
    // The lists are compared in order. With a single receiver that makes no difference, but a
    // second one in the table would make the test depend on the order in which the store returns
    // subscribers.
    EXPECT_EQ(kept, expected);
}

TEST_F(ServerPush, MalformedTopicsTokensAndMissingTokensAreRefused)
{
    account(QStringLiteral("a@s1.in"), member("schooladmin", "S1"));
    auto admin = desktop(QStringLiteral("a@s1.in"));
    const QByteArray auth = bearerOf(admin);
    // A device token of 32 letters and digits. The first case of the table shows that it is
    // accepted, so the refusals below it come from what each case alters.
    const QByteArray token = "abcdefghijklmnopqrstuvwxyz012345";
    struct Case
    {
        const char *name;
        const char *call;
        QByteArray body;
        QByteArray authorization;
        int status;
    };
    // The raw strings are cut around the token, so that it ends up between the quotes of the JSON
    // value. The case with an unknown call has a valid token and a sound body, which leaves only
    // the call itself to explain the 404.
    const std::vector<Case> cases {
        {"valid", "/v1/push/subscribe", R"({"token": ")" + token + R"(", "topic": "school_S1"})", auth, 200},
        {"no token", "/v1/push/subscribe", R"({"token": ")" + token + R"(", "topic": "school_S1"})", {}, 401},
        {"no token, send", "/v1/push/send", R"({"schoolId": "S1", "topic": "school_S1"})", {}, 401},
        {"forged token", "/v1/push/send", R"({"schoolId": "S1", "topic": "school_S1"})", auth.chopped(3) + "abc", 401},
        {"topic with a slash", "/v1/push/subscribe", R"({"token": ")" + token + R"(", "topic": "school/S1"})", auth, 400},
        {"empty topic", "/v1/push/send", R"({"schoolId": "S1", "topic": ""})", auth, 400},
        {"device token too short", "/v1/push/subscribe", R"({"token": "abc", "topic": "school_S1"})", auth, 400},
        {"device token with quotes", "/v1/push/subscribe", R"({"token": "abcdefghijklmnop'; --", "topic": "school_S1"})", auth, 400},
        {"unknown call", "/v1/push/broadcast", R"({"token": ")" + token + R"(", "topic": "school_S1"})", auth, 404},
    };
    for (const auto &c : cases) {
        const auto reply = request(QString::fromLatin1(c.call), {}, c.body, c.authorization);
        EXPECT_EQ(reply.status, c.status) << c.name;
    }
}

// Follows messages to one subscriber by three routes: waiting in the inbox, pushed over the open
// connection, and written to the database by another process. A subscriber of another school
// listens throughout and must receive nothing.
TEST_F(ServerPush, AMessageSentOnOneDesktopReachesASubscriberOnAnother)
{
    account(QStringLiteral("t@s1.in"), member("teacher", "S1"));
    account(QStringLiteral("a@s1.in"), member("schooladmin", "S1"));
    account(QStringLiteral("t@s2.in"), member("teacher", "S2"));
    auto teacher = desktop(QStringLiteral("t@s1.in"));
    auto admin = desktop(QStringLiteral("a@s1.in"));
    auto otherSchool = desktop(QStringLiteral("t@s2.in"));
    auto teacherPush = messaging(teacher);
    auto otherPush = messaging(otherSchool);
    ASSERT_TRUE(wait(teacherPush->subscribeToTopic(QStringLiteral("school_S1_teacher"))).has_value());
    ASSERT_TRUE(wait(otherPush->subscribeToTopic(QStringLiteral("school_S2_teacher"))).has_value());

    // Sent while nobody listens: it waits in the desktop's inbox and arrives once it connects.
    const auto early = wait(sendToTopicThroughServer(admin.backend, QStringLiteral("S1"),
                                                     QStringLiteral("school_S1_teacher"), notice(QStringLiteral("Early"))));
    ASSERT_TRUE(early.has_value()) << early.error().toString().toStdString();
    // The handlers below write into these two lists by reference. The lists are declared before
    // the handles of the listeners, so at the end of the test the handles go first.
    std::vector<PushMessage> received;
    std::vector<PushMessage> otherReceived;
    auto listening = teacherPush->onMessage([&](const PushMessage &m) { received.push_back(m); });
    auto otherListening = otherPush->onMessage([&](const PushMessage &m) { otherReceived.push_back(m); });
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }, 10000));
    // The id returned to the sender is the one that arrives, which shows that this is the very
    // message sent before anyone listened.
    EXPECT_EQ(received[0].messageId, *early);
    // Both desktops must be connected before the next send. Otherwise the message could again
    // arrive by way of the inbox, and the silence of the other school's desktop would prove
    // nothing.
    ASSERT_TRUE(test::waitUntil([&] { return teacherPush->isReceiving() && otherPush->isReceiving(); }, 10000));

    // Sent while connected: pushed at once.
    PushMessage live = notice(QStringLiteral("Exam timetable"));
    live.data.insert(QStringLiteral("deepLink"), QStringLiteral("/dashboard/exams"));
    const auto sent = wait(sendToTopicThroughServer(admin.backend, QStringLiteral("S1"), QStringLiteral("school_S1_teacher"), live));
    ASSERT_TRUE(sent.has_value()) << sent.error().toString().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == 2; }, 5000));
    // Id, sender, title and the extra data entry must all survive the journey. The sender is the
    // topic with "/topics/" in front.
    EXPECT_EQ(received[1].messageId, *sent);
    EXPECT_EQ(received[1].from, QStringLiteral("/topics/school_S1_teacher"));
    ASSERT_TRUE(received[1].notification.has_value());
    EXPECT_EQ(received[1].notification->title, QStringLiteral("Exam timetable"));
    EXPECT_EQ(received[1].data.value(QStringLiteral("deepLink")), QStringLiteral("/dashboard/exams"));

    // Written by another server process (straight into the database, notified on the channel): delivered too.
    auto otherProcess = server::PgPushStore::open(conninfo);
    ASSERT_TRUE(otherProcess.has_value());
    // The result is the number of recipients: 1, because only the teacher's messenger is
    // subscribed to this topic. The text is stored as a finished message with its own id, so that
    // id is what must arrive.
    ASSERT_EQ(*(*otherProcess)->sendToTopic(QStringLiteral("school_S1_teacher"),
                                           R"({"messageId": "m-other", "from": "/topics/school_S1_teacher", "data": {}})",
                                           Clock::instance().nowMicros()),
              1);
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == 3; }, 5000));
    EXPECT_EQ(received[2].messageId, QStringLiteral("m-other"));

    // The desktop's one live connection carries its document listeners too (polling too slow to matter).
    teacher.store->setPollInterval(600000);
    std::vector<QString> names;
    const QString profile = QStringLiteral("users/") + teacher.identity->currentUser()->uid;
    // Collects the note of each snapshot, skipping errors and absent documents. The profile has no
    // note at first, so the first snapshot adds an empty string, which is enough to show that the
    // listener is working.
    auto watching = teacher.store->listenDocument(profile, [&](const PlatformResult<DocumentSnapshot> &result) {
        if (result && result->exists) {
            names.push_back(QString::fromStdString(result->data.value("note", std::string())));
        }
    });
    QElapsedTimer registering;
    registering.start();
    // Keeps the event loop turning for 300 milliseconds so that the listener can register with the
    // server before the document changes. A plain sleep would also hold up the network work of
    // this thread.
    while (registering.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Also protects the check further down, which reads the last element: on an empty list that
    // would be undefined.
    ASSERT_TRUE(test::waitUntil([&] { return !names.empty(); }));
    // Role and school stay the same, so the teacher keeps its access to the document and only the
    // note is new.
    Json changed = member("teacher", "S1");
    changed["email"] = "t@s1.in";
    changed["note"] = "pushed";
    put(profile, changed);
    // The wait is far shorter than the polling interval of 600000 set above, so the change can
    // only have come over the live connection.
    ASSERT_TRUE(test::waitUntil([&] { return names.back() == QStringLiteral("pushed"); }, 5000));
    // The two are the teacher's desktop, which uses its connection for messages and documents
    // together, and the other school's. The administrator's desktop only sends and adds none.
    EXPECT_EQ(server->liveConnectionCount(), 2u) << "one live connection per desktop";

    // Unsubscribed: nothing more. The other school's desktop never saw any of it.
    ASSERT_TRUE(wait(teacherPush->unsubscribeFromTopic(QStringLiteral("school_S1_teacher"))).has_value());
    // A send to a topic without subscribers still succeeds; it simply reaches nobody.
    ASSERT_TRUE(wait(sendToTopicThroughServer(admin.backend, QStringLiteral("S1"), QStringLiteral("school_S1_teacher"),
                                              notice(QStringLiteral("Late"))))
                    .has_value());
    QElapsedTimer settle;
    settle.start();
    // That nothing arrives can only be seen by waiting, so events are processed for half a second
    // before the count is taken. The three are the early message, the live one and the one from
    // the other process.
    while (settle.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(received.size(), 3u);
    EXPECT_TRUE(otherReceived.empty());
}

// Two accounts use one installation in turn, sharing the session file and the push state file.
// What the first subscribed to must not reach the second.
TEST_F(ServerPush, ATokenTakenOverByAnotherAccountLosesTheFormerTopics)
{
    account(QStringLiteral("t@s1.in"), member("teacher", "S1"));
    account(QStringLiteral("a@s1.in"), member("schooladmin", "S1"));
    account(QStringLiteral("t@s2.in"), member("teacher", "S2"));
    auto admin = desktop(QStringLiteral("a@s1.in"));
    // One machine: the teacher of S1 subscribes, signs out; a teacher of S2 signs in on the same installation.
    const QString sessionFile = folder.filePath(QStringLiteral("shared-machine/session.json"));
    auto first = desktop(QStringLiteral("t@s1.in"), sessionFile);
    const QString stateFile = folder.filePath(QStringLiteral("shared-machine/push.json"));
    {
        // The block ends this messenger before the second account opens the same state file. The
        // first account signs out without unsubscribing, so its topic is still on record when the
        // next account takes over.
        RemotePushMessaging push(first.backend, stateFile);
        ASSERT_TRUE(wait(push.subscribeToTopic(QStringLiteral("school_S1_teacher"))).has_value());
        ASSERT_TRUE(wait(first.identity->signOut()).has_value());
    }
    auto second = desktop(QStringLiteral("t@s2.in"), sessionFile);
    RemotePushMessaging push(second.backend, stateFile);
    ASSERT_TRUE(wait(push.subscribeToTopic(QStringLiteral("school_S2_teacher"))).has_value());
    std::vector<PushMessage> received;
    auto listening = push.onMessage([&](const PushMessage &m) { received.push_back(m); });
    // Waits until the new account is connected; before that, receiving nothing would mean nothing.
    ASSERT_TRUE(test::waitUntil([&] { return push.isReceiving(); }, 10000));
    const auto forS1 = wait(sendToTopicThroughServer(admin.backend, QStringLiteral("S1"), QStringLiteral("school_S1_teacher"),
                                                     notice(QStringLiteral("For S1"))));
    ASSERT_TRUE(forS1.has_value());
    // The send itself is accepted and returns a message id, so the silence that follows is not the
    // result of a failed send.
    EXPECT_EQ(forS1->isEmpty(), false);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(received.empty()) << "a message of the former account's school reached the new one";
}

namespace {

// The provider double, the server's settings and the desktop's sign-in all use this one id. An id
// token names the client it was issued to, so a different id in one place would have sound tokens
// refused.
constexpr const char *kGoogleClient = "school-desktop.apps.test";

// The server checks Google's id tokens with the client id and the keys of the provider double.
class ServerGoogle : public ServerFiles
{
protected:
    // The order is needed: the double must be running before its addresses are known, and the
    // environment must be filled before the base sets up the server that uses it.
    void SetUp() override
    {
        ASSERT_TRUE(provider.start());
        qputenv("VELTRA_GOOGLE_CLIENT_ID", kGoogleClient);
        qputenv("VELTRA_GOOGLE_CERTS_URI", provider.certsUrl().toUtf8());
        qputenv("VELTRA_GOOGLE_ISSUER", provider.issuer().toUtf8());
        ServerFiles::SetUp();
    }
    void TearDown() override
    {
        // The server goes first and its settings after it. Environment variables belong to the
        // whole process, so leaving them set would carry these addresses of the double into other
        // tests.
        ServerFiles::TearDown();
        for (const char *name : {"VELTRA_GOOGLE_CLIENT_ID", "VELTRA_GOOGLE_CERTS_URI", "VELTRA_GOOGLE_ISSUER"}) {
            qunsetenv(name);
        }
    }

    // A desktop whose Google sign-in runs the browser flow against the provider double.
    Desktop googleDesktop()
    {
        // Made without an e-mail, so nobody is signed in yet. The opener of the browser double
        // takes the place of the system's browser, which lets the sign-in run without a person.
        Desktop d = desktop();
        d.identity->setGoogleSignIn(std::make_shared<GoogleSignIn>(veltra::test::providerSettings(provider, kGoogleClient), browser.opener()));
        return d;
    }

    // Turns success and failure into one string, so that a table can expect "ok" or an error code
    // in the same column.
    static QString codeOf(const PlatformResult<IdentityUser> &result)
    {
        return result ? QStringLiteral("ok") : result.error().code;
    }

    tools::OpenIdDouble provider {kGoogleClient};
    veltra::test::BrowserDouble browser;
};

} // namespace

// Covers the ways a Google account can meet the server: creating an account, finding the same one
// again, being linked to an existing e-mail account, and being refused. The result is checked both
// on the desktop and straight on the server.
TEST_F(ServerGoogle, SignsInCreatesAndLinksAccountsOnTheServer)
{
    // A new Google account: created on the server, its id token good for the server's documents.
    auto first = googleDesktop();
    provider.setAccount({"g-100", "Priya@Example.com", true, "Priya Sharma", ""});
    const auto created = wait(first.identity->signInWithGoogle());
    ASSERT_TRUE(created.has_value()) << created.error().toString().toStdString();
    // The provider gives the address with capitals; the account is held in lower case, and the
    // lookup on the server below uses that form.
    EXPECT_EQ(created->email, QStringLiteral("priya@example.com"));
    EXPECT_EQ(created->providerIds, QStringList {QStringLiteral("google.com")});
    const auto onServer = admin->accountByEmail(QStringLiteral("priya@example.com"));
    ASSERT_TRUE(onServer.has_value());
    EXPECT_EQ(onServer->user.uid, created->uid);
    // The sign-in creates only the identity account. The profile is written here, and the desktop
    // then reads it with its new sign-in.
    put(QStringLiteral("users/") + created->uid, member("teacher", "S1"));
    const auto own = wait(first.store->get(QStringLiteral("users/") + created->uid));
    ASSERT_TRUE(own.has_value()) << own.error().toString().toStdString();
    EXPECT_TRUE(own->exists);

    // The same Google account on another desktop: the same server account.
    auto second = googleDesktop();
    // The double still presents the account set above, so the same uid means that the account was
    // found again and no second one was made.
    EXPECT_EQ(wait(second.identity->signInWithGoogle())->uid, created->uid);

    // An e-mail account Google vouches for gains Google as a second way in.
    const QString ravi = account(QStringLiteral("ravi@example.com"), member("teacher", "S1"));
    auto third = googleDesktop();
    provider.setAccount({"g-200", "ravi@example.com", true, "Ravi", ""});
    const auto linked = wait(third.identity->signInWithGoogle());
    ASSERT_TRUE(linked.has_value()) << linked.error().toString().toStdString();
    EXPECT_EQ(linked->uid, ravi);
    // The password stays and Google is added behind it, so the earlier way of signing in still
    // works. The comparison includes the order.
    EXPECT_EQ(admin->accountByEmail(QStringLiteral("ravi@example.com"))->user.providerIds,
              (QStringList {QStringLiteral("password"), QStringLiteral("google.com")}));

    // Without a verified e-mail it is refused and the account is left alone.
    account(QStringLiteral("meena@example.com"), member("teacher", "S1"));
    auto fourth = googleDesktop();
    provider.setAccount({"g-300", "meena@example.com", false, "Meena", ""});
    const auto refused = wait(fourth.identity->signInWithGoogle());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is("account-exists-with-different-credential")) << refused.error().toString().toStdString();
    // A refused sign-in must leave no one signed in on the desktop, and on the server the password
    // remains the only provider.
    EXPECT_FALSE(fourth.identity->currentUser().has_value());
    EXPECT_EQ(admin->accountByEmail(QStringLiteral("meena@example.com"))->user.providerIds,
              QStringList {QStringLiteral("password")});
}

// The provider double issues tokens with one chosen fault, and the server must refuse them
// although the rest of the sign-in runs as usual. The sound case uses the same account and shows
// that only the fault makes the difference.
TEST_F(ServerGoogle, TheServerChecksTheIdTokenItself)
{
    provider.setAccount({"g-500", "asha@example.com", true, "Asha", ""});
    struct Case
    {
        const char *name;
        tools::OpenIdDouble::TokenFault fault;
        const char *code;
    };
    const std::vector<Case> cases {
        {"signed with a key the provider does not publish", tools::OpenIdDouble::TokenFault::foreignKey, "invalid-credential"},
        {"nonce of another request", tools::OpenIdDouble::TokenFault::wrongNonce, "invalid-credential"},
        {"sound", tools::OpenIdDouble::TokenFault::none, "ok"},
    };
    for (const auto &c : cases) {
        auto d = googleDesktop();
        // Set anew in every turn, including to none, because the double would otherwise keep the
        // fault of the turn before.
        provider.setTokenFault(c.fault);
        EXPECT_EQ(codeOf(wait(d.identity->signInWithGoogle())), QString::fromLatin1(c.code)) << c.name;
        EXPECT_EQ(d.identity->currentUser().has_value(), c.fault == tools::OpenIdDouble::TokenFault::none) << c.name;
    }
    // Made-up tokens, straight to the server: refused, nobody signed in.
    const auto forged = request(QStringLiteral("/v1/identity/google"), {},
                                R"({"idToken": "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ4In0.", "nonce": "n"})", {});
    // The token has nothing after its last dot, so it carries no signature. It is sent without an
    // Authorization header, as by someone not yet signed in; the request after it leaves the token
    // out entirely and gets the same status.
    EXPECT_EQ(forged.status, 400);
    EXPECT_EQ(forged.body["error"]["code"], "invalid-credential");
    EXPECT_EQ(request(QStringLiteral("/v1/identity/google"), {}, R"({"nonce": "n"})", {}).status, 400);
}

// Undoing a sign-in depends on what that sign-in did. The same call removes an account it created,
// but only takes Google away from an account that was there before.
TEST_F(ServerGoogle, AnUndoneSignInDeletesOnlyWhatItCreated)
{
    // No ERP profile: the desktop undoes the sign-in, and the account it created is gone.
    auto d = googleDesktop();
    provider.setAccount({"g-600", "new@example.com", true, "New", ""});
    ASSERT_TRUE(wait(d.identity->signInWithGoogle()).has_value());
    ASSERT_TRUE(wait(d.identity->undoGoogleSignIn(true)).has_value());
    // The undo also ends the session on the desktop, which lets the same desktop sign in with
    // another account below.
    EXPECT_FALSE(d.identity->currentUser().has_value());
    EXPECT_FALSE(admin->accountByEmail(QStringLiteral("new@example.com")).has_value());

    // A linked account is unlinked, never deleted.
    const QString kiran = account(QStringLiteral("kiran@example.com"), member("teacher", "S1"));
    provider.setAccount({"g-700", "kiran@example.com", true, "Kiran", ""});
    ASSERT_TRUE(wait(d.identity->signInWithGoogle()).has_value());
    // The argument is the same as for the new account above, so it only permits a deletion;
    // whether one happens depends on the sign-in having created the account.
    ASSERT_TRUE(wait(d.identity->undoGoogleSignIn(true)).has_value());
    auto kept = admin->accountByEmail(QStringLiteral("kiran@example.com"));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->user.providerIds, QStringList {QStringLiteral("password")});

    // A desktop that claims its sign-in created an account it only linked deletes nothing.
    auto linked = wait(d.identity->signInWithGoogle());
    ASSERT_TRUE(linked.has_value());
    // Reads the session from the file of the desktop with the highest number. That is the one used
    // here only because this test makes no other; a further desktop made before this point would
    // lead to the wrong file.
    QFile sessionFile(folder.filePath(QStringLiteral("desktop-%1/session.json").arg(desktops)));
    ASSERT_TRUE(sessionFile.open(QIODevice::ReadOnly));
    const QString sessionToken = QJsonDocument::fromJson(sessionFile.readAll()).object().value(QStringLiteral("sessionToken")).toString();
    // An unreadable file or an absent entry yields an empty string, which would make the request
    // below fail for the wrong reason.
    ASSERT_FALSE(sessionToken.isEmpty());
    // Sent by hand because the desktop would report its own sign-in truthfully. The body claims
    // that the account was created and asks for its deletion, though the sign-in before it only
    // linked Google to it.
    const auto claimed = request(QStringLiteral("/v1/identity/undoGoogle"), {},
                                 QByteArray::fromStdString(json::dumpText(Json {{"sessionToken", sessionToken.toStdString()},
                                                                                {"googleEffect", "created"},
                                                                                {"deleteCreatedAccount", true}})),
                                 {});
    EXPECT_EQ(claimed.status, 200);
    kept = admin->accountByEmail(QStringLiteral("kiran@example.com"));
    ASSERT_TRUE(kept.has_value());
    // The request is answered with 200, yet the account is still there. Comparing the uid rules
    // out that it was deleted and made again under the same e-mail.
    EXPECT_EQ(kept->user.uid, kiran);
}
