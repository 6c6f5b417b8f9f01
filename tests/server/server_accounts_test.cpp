// Accounts and sessions shared by several server processes on one PostgreSQL database: an account made on
// one signs in on another, sessions ended on one close the live connections on the other, the sign-in
// limits count across all of them, and an earlier server's accounts file is imported once.
#include "server/server_test_support.h"

#include "store/pg_account_store.h"
#include "store/pg_connection.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/password_hashing.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QWebSocket>

#include <map>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::Desktop;
using veltra::test::ServerTest;

namespace {

const Json kAccountsTeacherS1 {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
const Json kAccountsAdminS1 {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
const Json kAccountsOperator {{"role", "superadmin"}, {"approved", true}, {"approvalStatus", "approved"}};

// One live connection to a server, spoken to directly.
struct LiveProbe
{
    QWebSocket socket;
    std::vector<Json> messages;
    bool closed = false;

    bool open(quint16 port, const QString &idToken)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString &text) {
            if (auto message = json::parseText(text.toStdString())) {
                messages.push_back(*message);
            }
        });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket, [this] { closed = true; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/live").arg(port)));
        if (!test::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000)) {
            return false;
        }
        socket.sendTextMessage(QString::fromStdString(json::dumpText(Json {{"op", "auth"}, {"token", idToken.toStdString()}})));
        if (!test::waitUntil([&] { return has("auth"); }, 10000)) {
            return false;
        }
        socket.sendTextMessage(QString::fromStdString(
            json::dumpText(Json {{"op", "listen"}, {"id", 1}, {"path", "students/st_S1"}})));
        return test::waitUntil([&] { return has("result"); }, 10000);
    }

    bool has(const char *op) const
    {
        return std::any_of(messages.begin(), messages.end(),
                           [op](const Json &m) { return m.is_object() && m.value("op", std::string()) == op; });
    }
};

class ServerAccounts : public ServerTest
{
protected:
    void TearDown() override
    {
        if (other.state() != QProcess::NotRunning) {
            other.kill();
            other.waitForFinished();
        }
        ServerTest::TearDown();
    }

    // A second server process on the same database, with a data folder of its own.
    void startOther()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTRA_SERVER_DATABASE"), conninfo);
        other.setProcessEnvironment(env);
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(QCoreApplication::applicationDirPath() + QStringLiteral("/veltra_backend_server"),
                    {QStringLiteral("--data"), folder.filePath(QStringLiteral("server-b")), QStringLiteral("--port"),
                     QStringLiteral("0"), QStringLiteral("--workers"), QStringLiteral("2")});
        ASSERT_TRUE(other.waitForReadyRead(20000)) << "the second server did not start";
        const QString line = QString::fromLatin1(other.readLine()).trimmed();
        const auto match = QRegularExpression(QStringLiteral("^listening on .*:(\\d+)$")).match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        otherPort = quint16(match.captured(1).toUInt());
    }

    // A desktop of the server on that port.
    Desktop desktopAt(quint16 serverPort, const QString &email = {})
    {
        const quint16 own = port;
        port = serverPort;
        Desktop d = desktop(email);
        port = own;
        return d;
    }

    // The HTTP status of one document read on the server of that port, with that id token.
    int readStatus(quint16 serverPort, const QString &idToken)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/documents/get").arg(serverPort)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Authorization", "Bearer " + idToken.toLatin1());
        QNetworkReply *reply = network.post(request, QByteArrayLiteral(R"({"path": "students/st_S1"})"));
        EXPECT_TRUE(test::waitUntil([&] { return reply->isFinished(); }, 10000));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        return status;
    }

    QString idTokenOf(const Desktop &d)
    {
        auto token = wait(d.identity->getIdToken(true));
        EXPECT_TRUE(token.has_value()) << (token ? "" : token.error().toString().toStdString());
        return token.value_or(QString());
    }

    // A teacher of S1 who teaches class C1 (the seeded student's class), so reads the student.
    void makeTeacher(const QString &uid)
    {
        put(QStringLiteral("users/") + uid, kAccountsTeacherS1);
        put(QStringLiteral("teachers/") + uid,
            Json {{"schoolId", "S1"}, {"userId", uid.toStdString()}, {"assignedClassIds", {"C1"}}});
    }

    QString teacherAccount(const QString &email)
    {
        const QString uid = account(email, kAccountsTeacherS1);
        makeTeacher(uid);
        return uid;
    }

    void seedStudent()
    {
        put(QStringLiteral("students/st_S1"), Json {{"schoolId", "S1"}, {"name", "Asha"}, {"classId", "C1"}});
        put(QStringLiteral("schools/S1"), Json {{"name", "School"}, {"schoolCode", "S1"}, {"active", true}});
    }

    static QString codeOf(const PlatformResult<IdentityUser> &result)
    {
        return result ? QStringLiteral("ok") : result.error().code;
    }

    QProcess other;
    quint16 otherPort = 0;
};

} // namespace

TEST_F(ServerAccounts, AnAccountMadeOnOneServerSignsInOnTheOther)
{
    seedStudent();
    startOther();
    // Signed up through this server (A), signed in through the other process (B).
    auto onA = desktopAt(port);
    auto made = wait(onA.identity->createUserWithEmailAndPassword(QStringLiteral("New@S1.in"),
                                                                  QStringLiteral("first-pass-1")));
    ASSERT_TRUE(made.has_value()) << made.error().toString().toStdString();
    makeTeacher(made->uid);
    auto onB = desktopAt(otherPort);
    auto signedIn = wait(onB.identity->signInWithEmailAndPassword(QStringLiteral("new@s1.in"),
                                                                  QStringLiteral("first-pass-1")));
    ASSERT_TRUE(signedIn.has_value()) << signedIn.error().toString().toStdString();
    EXPECT_EQ(signedIn->uid, made->uid);
    // One signing secret and one set of sessions: a token of either process is good on both.
    const QString tokenA = idTokenOf(onA);
    const QString tokenB = idTokenOf(onB);
    EXPECT_EQ(readStatus(otherPort, tokenA), 200);
    EXPECT_EQ(readStatus(port, tokenB), 200);
    // The e-mail is taken on both.
    auto again = wait(desktopAt(otherPort).identity->createUserWithEmailAndPassword(QStringLiteral("new@s1.in"),
                                                                                    QStringLiteral("other-pass-1")));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, "email-already-in-use");

    // A password changed on B holds on A; the session on A (another session) has ended, B's stays.
    ASSERT_TRUE(wait(onB.identity->updatePassword(QStringLiteral("second-pass-2"))).has_value());
    EXPECT_EQ(readStatus(port, tokenA), 401);
    EXPECT_EQ(readStatus(port, idTokenOf(onB)), 200);
    EXPECT_EQ(codeOf(wait(desktopAt(port).identity->signInWithEmailAndPassword(QStringLiteral("new@s1.in"),
                                                                                QStringLiteral("first-pass-1")))),
              "wrong-password");
    EXPECT_EQ(codeOf(wait(desktopAt(port).identity->signInWithEmailAndPassword(QStringLiteral("new@s1.in"),
                                                                                QStringLiteral("second-pass-2")))),
              "ok");
    // The console's view of the accounts is the same database.
    auto listed = admin->accountByEmail(QStringLiteral("new@s1.in"));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->user.uid, made->uid);
}

TEST_F(ServerAccounts, SessionsEndedOnOneServerCloseTheLiveConnectionsOnTheOther)
{
    seedStudent();
    startOther();
    account(QStringLiteral("a@s1.in"), kAccountsAdminS1);
    account(QStringLiteral("op@veltra.in"), kAccountsOperator);
    account(QStringLiteral("bystander@s1.in"), kAccountsTeacherS1);
    auto schoolAdmin = desktopAt(port, QStringLiteral("a@s1.in"));
    auto op = desktopAt(port, QStringLiteral("op@veltra.in"));

    struct Case
    {
        const char *name;
        // Ends the teacher's session on B through A.
        std::function<void(const QString &email, const QString &uid)> end;
        // What the teacher's next sign-in on B says afterwards.
        const char *signInCode;
    };
    const std::vector<Case> cases {
        {"disabled by the school's administrator",
         [&](const QString &, const QString &uid) {
             ASSERT_TRUE(wait(schoolAdmin.identity->setAccountDisabled(uid, true)).has_value());
         },
         "user-disabled"},
        {"deleted by the operator",
         [&](const QString &, const QString &uid) {
             ASSERT_TRUE(wait(op.identity->deleteAccount(uid)).has_value());
         },
         // An unknown e-mail is answered as a wrong password.
         "wrong-password"},
        {"other sessions revoked by a password change",
         [&](const QString &email, const QString &) {
             auto own = desktopAt(port, email);
             ASSERT_TRUE(wait(own.identity->updatePassword(QStringLiteral("changed-pass-9"))).has_value());
         },
         "wrong-password"},
        {"disabled from the server machine's console, straight in the database",
         [&](const QString &, const QString &uid) { ASSERT_TRUE(admin->setDisabled(uid, true).has_value()); },
         "user-disabled"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QStringLiteral("t%1@s1.in").arg(++n);
        const QString uid = teacherAccount(email);
        auto teacher = desktopAt(otherPort, email);
        const QString token = idTokenOf(teacher);
        LiveProbe live;
        ASSERT_TRUE(live.open(otherPort, token));
        auto bystander = desktopAt(otherPort, QStringLiteral("bystander@s1.in"));
        LiveProbe untouched;
        ASSERT_TRUE(untouched.open(otherPort, idTokenOf(bystander)));
        ASSERT_EQ(readStatus(otherPort, token), 200);

        c.end(email, uid);

        // B closes the connection of that session at once, saying why, and refuses the session's next request.
        ASSERT_TRUE(test::waitUntil([&] { return live.closed; }, 5000));
        EXPECT_TRUE(std::any_of(live.messages.begin(), live.messages.end(), [](const Json &m) {
            return m.contains("error") && m["error"].value("code", std::string()) == "unauthenticated";
        }));
        EXPECT_EQ(readStatus(otherPort, token), 401);
        EXPECT_EQ(codeOf(wait(desktopAt(otherPort).identity->signInWithEmailAndPassword(email,
                                                                                         QString::fromLatin1(kPassword)))),
                  QString::fromLatin1(c.signInCode));
        // Another account's connection stays.
        EXPECT_FALSE(untouched.closed);
        EXPECT_EQ(untouched.socket.state(), QAbstractSocket::ConnectedState);
    }
}

TEST_F(ServerAccounts, SignInLimitsCountAcrossServerProcesses)
{
    startOther();
    account(QStringLiteral("ravi@s1.in"), kAccountsTeacherS1);
    auto onA = desktopAt(port);
    auto onB = desktopAt(otherPort);
    // The free wrong passwords from one address, shared between the two processes.
    for (int i = 0; i < EmbeddedIdentityService::kPairFreeFailures; ++i) {
        Desktop &d = i % 2 == 0 ? onA : onB;
        EXPECT_EQ(codeOf(wait(d.identity->signInWithEmailAndPassword(QStringLiteral("ravi@s1.in"),
                                                                     QStringLiteral("wrong-pass-0")))),
                  "wrong-password")
            << i;
    }
    // Both refuse now, also the right password.
    for (Desktop *d : {&onA, &onB}) {
        EXPECT_EQ(codeOf(wait(d->identity->signInWithEmailAndPassword(QStringLiteral("ravi@s1.in"),
                                                                      QString::fromLatin1(kPassword)))),
                  "too-many-requests");
    }
    EXPECT_FALSE(onA.identity->currentUser().has_value());
    EXPECT_FALSE(onB.identity->currentUser().has_value());

    // Attempts at once on both processes, from one address: only checked wrong passwords count, so right
    // ones all pass, and no more wrong ones than the limit are checked between the processes.
    const struct
    {
        const char *email;
        const char *password;
        int attempts;
        int signedIn;
        int wrong;
    } cases[] = {
        {"asha@s1.in", "wrong-pass-0", 12, 0, EmbeddedIdentityService::kPairFreeFailures},
        {"mina@s1.in", kPassword, 12, 12, 0},
    };
    for (const auto &c : cases) {
        account(QString::fromLatin1(c.email), kAccountsTeacherS1);
        std::vector<Desktop> desks;
        for (int i = 0; i < c.attempts; ++i) {
            desks.push_back(desktopAt(i % 2 == 0 ? port : otherPort));
        }
        std::map<QString, int> codes;
        int answered = 0;
        QObject context;
        for (Desktop &d : desks) {
            QCoro::connect(d.identity->signInWithEmailAndPassword(QString::fromLatin1(c.email),
                                                                  QString::fromLatin1(c.password)),
                           &context, [&](const PlatformResult<IdentityUser> &result) {
                               ++codes[codeOf(result)];
                               ++answered;
                           });
        }
        ASSERT_TRUE(test::waitUntil([&] { return answered == c.attempts; }, 60000)) << c.email;
        EXPECT_EQ(codes["ok"], c.signedIn) << c.email;
        EXPECT_EQ(codes["wrong-password"], c.wrong) << c.email;
        EXPECT_EQ(codes["too-many-requests"], c.attempts - c.signedIn - c.wrong) << c.email;
    }
}

TEST_F(ServerAccounts, AnEarlierServersAccountsFileIsImportedOnce)
{
    seedStudent();
    // The data folder of a server from before the accounts moved into the database.
    const QString data = folder.filePath(QStringLiteral("server-c"));
    const QString file = data + QStringLiteral("/accounts.sqlite");
    QString keptUid;
    QString sessionToken;
    {
        IdentityAdmin old(file, PasswordHashing::cheapest());
        auto kept = old.createAccount(QStringLiteral("kept@s1.in"), QString::fromLatin1(kPassword));
        ASSERT_TRUE(kept.has_value());
        keptUid = kept->user.uid;
        ASSERT_TRUE(old.createAccount(QStringLiteral("taken@s1.in"), QStringLiteral("old-pass-77")).has_value());
        // A desktop signed in on the old server: its session token stays good.
        EmbeddedIdentityOptions options;
        options.databasePath = file;
        options.sessionFile = folder.filePath(QStringLiteral("old-session.json"));
        options.hashing = PasswordHashing::cheapest();
        EmbeddedIdentityService signedIn(options);
        ASSERT_TRUE(wait(signedIn.signInWithEmailAndPassword(QStringLiteral("kept@s1.in"),
                                                             QString::fromLatin1(kPassword)))
                        .has_value());
        QFile saved(options.sessionFile);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        sessionToken = QJsonDocument::fromJson(saved.readAll()).object().value(QStringLiteral("sessionToken")).toString();
        ASSERT_FALSE(sessionToken.isEmpty());
    }
    makeTeacher(keptUid);
    // The database already has an account of one of those e-mails: that one stays as the database has it.
    const QString takenUid = account(QStringLiteral("taken@s1.in"), kAccountsTeacherS1);

    server::BackendServerOptions options;
    options.conninfo = conninfo;
    options.dataFolder = data;
    options.workers = 0;
    auto c = std::make_unique<server::BackendServer>(options);
    ASSERT_TRUE(c->open().has_value());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".imported")));

    // The old session goes on through the database: a fresh id token, and a read with it.
    server::BackendServer::Incoming refresh;
    refresh.path = QStringLiteral("/v1/identity/token");
    refresh.method = QByteArrayLiteral("POST");
    refresh.body = QByteArray::fromStdString(json::dumpText(Json {{"sessionToken", sessionToken.toStdString()}}));
    const auto refreshed = wait(c->handle(refresh));
    ASSERT_EQ(refreshed.status, 200) << json::dumpText(refreshed.body);
    const QString idToken = QString::fromStdString(refreshed.body.value("idToken", std::string()));
    EXPECT_EQ(call(QStringLiteral("/v1/documents/get"), R"({"path": "students/st_S1"})", "Bearer " + idToken.toLatin1())
                  .status,
              200);
    auto onA = desktopAt(port);
    EXPECT_EQ(codeOf(wait(onA.identity->signInWithEmailAndPassword(QStringLiteral("kept@s1.in"),
                                                                   QString::fromLatin1(kPassword)))),
              "ok");
    EXPECT_EQ(admin->accountByEmail(QStringLiteral("taken@s1.in"))->user.uid, takenUid);
    EXPECT_EQ(codeOf(wait(desktopAt(port).identity->signInWithEmailAndPassword(QStringLiteral("taken@s1.in"),
                                                                                QStringLiteral("old-pass-77")))),
              "wrong-password");

    // Once only: an account removed since is not brought back by the next start.
    ASSERT_TRUE(admin->deleteAccount(keptUid).has_value());
    c.reset();
    c = std::make_unique<server::BackendServer>(options);
    ASSERT_TRUE(c->open().has_value());
    EXPECT_EQ(admin->accountByEmail(QStringLiteral("kept@s1.in")).error().code, "user-not-found");
}

TEST_F(ServerAccounts, NotificationsMissedWhileTheDatabaseConnectionWasDownAreMadeUp)
{
    seedStudent();
    startOther();
    const QString uid = teacherAccount(QStringLiteral("t@s1.in"));
    auto teacher = desktopAt(otherPort, QStringLiteral("t@s1.in"));
    LiveProbe live;
    ASSERT_TRUE(live.open(otherPort, idTokenOf(teacher)));

    // The servers' connections that wait for account notifications (each process's one listening connection)
    // are cut; the account is disabled before they are back, so its notification reaches none of them.
    auto db = server::PgConnection::open(conninfo);
    ASSERT_TRUE(db.has_value());
    auto cut = (*db)->exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                           "WHERE application_name = 'veltra-listening' AND pid <> pg_backend_pid()");
    ASSERT_TRUE(cut.has_value()) << cut.error().toString().toStdString();
    ASSERT_GE(cut->rows(), 2);
    ASSERT_TRUE(admin->setDisabled(uid, true).has_value());

    // Back on the database, the other process looks at every live connection again.
    ASSERT_TRUE(test::waitUntil([&] { return live.closed; }, 10000));
}
