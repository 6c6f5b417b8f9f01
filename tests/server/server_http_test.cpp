// The shared back-end server over HTTP: tokens, malformed requests, roles and schools, disabled accounts,
// and desktops that share one server.
#include "server/server_test_support.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/password_hashing.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QWebSocket>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::Desktop;
using veltra::test::ServerTest;

namespace {

// Drives a running server in two ways, with raw HTTP calls and through signed-in desktops, then
// checks both the reply and what the store holds afterwards. Tests seed accounts and documents
// first, sign in to get a token, and wait for each asynchronous call before looking at its effect.
// A refusal is often checked twice, by its status and by the stored document staying as it was.
// Some tests swap state shared by the whole process, namely the clock, the temporary password
// lifetime and the Qt message handler, and put it back before their assertions or the steps that
// follow.
const Json kTeacherS1 {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
const Json kAdminS1 {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
const Json kAdminS2 {{"role", "schooladmin"}, {"schoolId", "S2"}, {"approved", true}, {"approvalStatus", "approved"}};
const Json kOperator {{"role", "superadmin"}, {"approved", true}, {"approvalStatus", "approved"}};

QByteArray bearer(const QString &token)
{
    return "Bearer " + token.toLatin1();
}

class ServerHttp : public ServerTest
{
protected:
    // A teacher of S1 who teaches class C1 (the class of the seeded students).
    QString teacherAccount(const QString &email)
    {
        // The account comes first because its uid is made at creation, and the teachers document
        // is both named after that uid and holds it.
        const QString uid = account(email, kTeacherS1);
        put(QStringLiteral("teachers/") + uid,
            Json {{"schoolId", "S1"}, {"userId", uid.toStdString()}, {"assignedClassIds", {"C1"}}});
        return uid;
    }

    void seedSchools()
    {
        // The two students differ only in their school: both are called Asha and both sit in class
        // C1. A teacher of S1 assigned to C1 therefore matches st_S2 by class, so a refusal there
        // has to come from the school.
        for (const char *school : {"S1", "S2"}) {
            const QString s = QString::fromLatin1(school);
            put(QStringLiteral("students/st_") + s, Json {{"schoolId", school}, {"name", "Asha"}, {"classId", "C1"}});
            put(QStringLiteral("schools/") + s, Json {{"name", "School"}, {"schoolCode", school}, {"active", true}});
        }
    }
};

} // namespace

TEST_F(ServerHttp, TokensAreCheckedBeforeAnythingIsRead)
{
    seedSchools();
    teacherAccount(QStringLiteral("t@s1.in"));
    auto teacher = desktop(QStringLiteral("t@s1.in"));
    auto token = wait(teacher.identity->getIdToken(false));
    ASSERT_TRUE(token.has_value());
    // A token signed by another back end (its own accounts and secret).
    QTemporaryDir elsewhere;
    // The other back end gets the same email and password, so its token differs in who issued it
    // and not in whom it names.
    IdentityAdmin otherAdmin(elsewhere.filePath(QStringLiteral("accounts.sqlite")), PasswordHashing::cheapest());
    ASSERT_TRUE(otherAdmin.createAccount(QStringLiteral("t@s1.in"), QString::fromLatin1(kPassword)).has_value());
    EmbeddedIdentityOptions options;
    options.databasePath = elsewhere.filePath(QStringLiteral("accounts.sqlite"));
    options.persistSession = false;
    EmbeddedIdentityService other(options);
    ASSERT_TRUE(wait(other.signInWithEmailAndPassword(QStringLiteral("t@s1.in"), QString::fromLatin1(kPassword))).has_value());
    const auto foreign = wait(other.getIdToken(false));
    ASSERT_TRUE(foreign.has_value());
    QByteArray forged = token->toLatin1();
    // Swapping between A and B makes sure the character really changes. The last character is left
    // alone because in unpadded base64 it can carry spare bits, and a change there may decode to
    // the same bytes.
    forged[forged.size() - 2] = forged[forged.size() - 2] == 'A' ? 'B' : 'A';

    const QByteArray read = R"({"path": "students/st_S1"})";
    struct Case
    {
        const char *name;
        QByteArray authorization;
        int status;
    };
    // A missing token and a bad token are told apart. Without one the caller counts as anonymous
    // and the access rules answer 403, while a token that is presented but not accepted gives 401
    // before any rule is asked.
    const std::vector<Case> cases {
        {"valid token", bearer(*token), 200},
        {"no token: a caller who is not signed in", {}, 403},
        {"forged signature", "Bearer " + forged, 401},
        {"token of another back end", bearer(*foreign), 401},
        {"not a bearer token", "Basic " + token->toLatin1(), 401},
        {"garbage", "Bearer abc.def", 401},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(call(QStringLiteral("/v1/documents/get"), read, c.authorization).status, c.status) << c.name;
    }
    // A write with a refused token changes nothing.
    const QByteArray write = R"({"writes": [{"kind": "set", "path": "students/st_new", "data": {"schoolId": "S1"}}]})";
    EXPECT_EQ(call(QStringLiteral("/v1/documents/commit"), write, "Bearer " + forged).status, 401);
    EXPECT_EQ(call(QStringLiteral("/v1/documents/commit"), write).status, 403);
    // The store is read directly, since a status alone would not reveal a write that was applied
    // before the refusal went out.
    EXPECT_FALSE(stored(QStringLiteral("students/st_new")).has_value());

    // Expired: the same token an hour and a minute later.
    auto later = std::make_shared<FakeClock>(Clock::instance().nowMicros() + qint64(3660) * 1000000);
    // The server judges expiry by this same process-wide clock, so moving it ages the token
    // without waiting. The step is 3660 * 1000000 = 3660000000 microseconds, more than a 32-bit
    // int can hold, hence the qint64.
    Clock::setInstance(later);
    const auto expired = call(QStringLiteral("/v1/documents/get"), read, bearer(*token));
    // The real clock returns before the checks, so that neither they nor later tests run 61
    // minutes ahead. The reply is already held in expired.
    Clock::setInstance(std::make_shared<SystemClock>());
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.body["error"]["code"], "unauthenticated");
}

TEST_F(ServerHttp, MalformedRequestsGetAClearRefusalAndChangeNothing)
{
    account(QStringLiteral("a@s1.in"), kAdminS1);
    auto admin1 = desktop(QStringLiteral("a@s1.in"));
    const QByteArray auth = bearer(*wait(admin1.identity->getIdToken(false)));
    // This document is the witness for the whole table: its name must still be Asha after every
    // malformed request has been sent.
    put(QStringLiteral("students/st_S1"), Json {{"schoolId", "S1"}, {"name", "Asha"}});
    struct Case
    {
        const char *name;
        const char *path;
        QByteArray body;
        int status;
    };
    // The caller is an administrator of S1 and the writes aim mostly at an S1 student, so lack of
    // rights does not explain the refusals. The first body is 70 * 1024 + 2 = 71682 bytes of
    // spaces and an empty object, which is valid JSON and can fail on its size. In the two-write
    // batch the first write is well formed and would rename the student to X; only the second,
    // which has no path, is broken.
    const std::vector<Case> cases {
        {"body over the limit", "/v1/documents/commit", QByteArray(70 * 1024, ' ') + "{}", 413},
        {"malformed JSON", "/v1/documents/commit", R"({"writes": [)", 400},
        {"not an object", "/v1/documents/commit", R"([1, 2])", 400},
        {"unknown operator", "/v1/documents/query",
         R"({"query": {"collection": "students", "filters": [{"field": "schoolId", "op": "~=", "value": "S1"}]}})", 400},
        {"unknown write kind", "/v1/documents/commit",
         R"({"writes": [{"kind": "upsert", "path": "students/st_S1", "data": {"name": "X"}}]})", 400},
        {"dot-dot segment in a write", "/v1/documents/commit",
         R"({"writes": [{"kind": "set", "path": "students/../users", "data": {"schoolId": "S1"}}]})", 400},
        {"dot-dot segment in a read", "/v1/documents/get", R"({"path": "students/.."})", 400},
        {"a batch whose second write is malformed", "/v1/documents/commit",
         R"({"writes": [{"kind": "set", "path": "students/st_S1", "data": {"name": "X"}}, {"kind": "set"}]})", 400},
        {"unknown call", "/v1/documents/drop", R"({})", 404},
    };
    for (const auto &c : cases) {
        const auto reply = call(QString::fromLatin1(c.path), c.body, auth);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_TRUE(reply.body.contains("error")) << c.name;
    }
    // Checked once after the loop, this covers all the cases together. It also shows that a batch
    // is refused as a whole, because the good first write of the two-write case left no trace.
    EXPECT_EQ(stored(QStringLiteral("students/st_S1"))->value("name", ""), "Asha");
}

TEST_F(ServerHttp, RolesAndSchoolsOverHttp)
{
    seedSchools();
    teacherAccount(QStringLiteral("t@s1.in"));
    account(QStringLiteral("a@s2.in"), kAdminS2);
    const QString operatorUid = account(QStringLiteral("op@veltra.in"), kOperator);
    auto teacher = desktop(QStringLiteral("t@s1.in"));
    auto admin2 = desktop(QStringLiteral("a@s2.in"));
    auto op = desktop(QStringLiteral("op@veltra.in"));
    // The school picks both the student document and the query filter. The desktop pointers refer
    // to locals declared above, which outlive the table.
    struct Case
    {
        const char *name;
        Desktop *who;
        QString school;
        bool mayRead;
        bool mayWrite;
    };
    const std::vector<Case> cases {
        {"teacher, own school", &teacher, QStringLiteral("S1"), true, false},
        {"teacher, other school", &teacher, QStringLiteral("S2"), false, false},
        {"admin of S2, own school", &admin2, QStringLiteral("S2"), true, true},
        {"admin of S2, other school", &admin2, QStringLiteral("S1"), false, false},
        {"operator, S1", &op, QStringLiteral("S1"), true, true},
        {"operator, S2", &op, QStringLiteral("S2"), true, true},
    };
    for (const auto &c : cases) {
        const QString path = QStringLiteral("students/st_") + c.school;
        // Reading is tried in two ways, by path and by a query on the school, because a rule that
        // holds for one could fail for the other. Both must agree with mayRead.
        const auto got = wait(c.who->store->get(path));
        EXPECT_EQ(got.has_value(), c.mayRead) << c.name << " read";
        const auto listed = wait(c.who->store->runQuery(
            Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), c.school.toStdString())));
        // A refused query and an allowed one that lacks the student both count as not found, so
        // this check holds whichever way the server keeps the document back.
        const bool found = listed && std::any_of(listed->docs.begin(), listed->docs.end(),
                                                  [&](const DocumentSnapshot &d) { return d.path == path; });
        EXPECT_EQ(found, c.mayRead) << c.name << " query";
        // A change of the copy the back end holds, naming its version: only the access rules decide it.
        WriteBatch change;
        // The version is read again in every round because earlier cases change the same
        // documents. The administrator of S2 writes st_S2 before the operator does, so a revision
        // fetched once before the loop would be stale by then and the commit could fail for a
        // reason other than access.
        change.write(WriteOperation {WriteOperation::Kind::Set, path, Json {{"note", c.name}}, true,
                                     WritePrecondition {true, QStringLiteral("syncRevision"),
                                                        stored(path).value_or(Json::object()).value("syncRevision", Json())}});
        const auto written = wait(c.who->store->commit(std::move(change)));
        EXPECT_EQ(written.has_value(), c.mayWrite) << c.name << " write";
        if (!written) {
            EXPECT_TRUE(written.error().is("permission-denied")) << written.error().toString().toStdString();
        }
        // Each case writes its own name as the note, so a note left by an earlier case cannot pass
        // for this one. When the operator writes st_S2, the note must change from "admin of S2,
        // own school" to "operator, S2".
        const auto note = stored(path)->value("note", std::string());
        EXPECT_EQ(note == c.name, c.mayWrite) << c.name;
    }
    // Raising one's own role: refused, the profile unchanged.
    const QString teacherUid = teacher.identity->currentUser()->uid;
    // The target is the teacher's own profile, the document that holds the role. Were this write
    // let through, the teacher would gain the operator's reach over both schools.
    const auto raised = wait(teacher.store->set(QStringLiteral("users/") + teacherUid, Json {{"role", "superadmin"}},
                                                SetOptions {true}));
    EXPECT_FALSE(raised.has_value());
    EXPECT_EQ(stored(QStringLiteral("users/") + teacherUid)->value("role", ""), "teacher");
    // A client's own claims count for nothing: the operator's uid in a header or body is not a token.
    EXPECT_EQ(call(QStringLiteral("/v1/documents/get"), R"({"path": "students/st_S2"})", "Bearer " + operatorUid.toLatin1())
                  .status,
              401);
}

TEST_F(ServerHttp, DisabledAccountIsRefusedAtItsNextRequest)
{
    seedSchools();
    account(QStringLiteral("a@s1.in"), kAdminS1);
    teacherAccount(QStringLiteral("t@s1.in"));
    account(QStringLiteral("a@s2.in"), kAdminS2);
    auto admin1 = desktop(QStringLiteral("a@s1.in"));
    auto admin2 = desktop(QStringLiteral("a@s2.in"));
    auto teacher = desktop(QStringLiteral("t@s1.in"));
    const QString teacherUid = teacher.identity->currentUser()->uid;
    // This read succeeds while the account is still enabled, which ties the failure of the same
    // read further down to the disabling.
    ASSERT_TRUE(wait(teacher.store->get(QStringLiteral("students/st_S1"))).has_value());
    // Declared before the subscription so that it outlives it, as the callback writes to it by
    // reference. Only changes that carry endedBy are kept; an ordinary change of sign-in state is
    // ignored.
    std::optional<IdentityStateChange> ended;
    auto subscription = teacher.identity->listenAuthStateChanges([&](const IdentityStateChange &change) {
        if (change.endedBy) {
            ended = change;
        }
    });

    std::optional<PlatformError> listenerEnded;
    int deliveries = 0;
    auto listening = teacher.store->listenDocument(QStringLiteral("students/st_S1"),
                                                   [&](const PlatformResult<DocumentSnapshot> &result) {
                                                       if (result) {
                                                           ++deliveries;
                                                       } else {
                                                           listenerEnded = result.error();
                                                       }
                                                   });
    // Disabling waits until the listener has delivered once. Otherwise it might end before it ever
    // opened, and the later check would not show that an open listener is cut off.
    ASSERT_TRUE(test::waitUntil([&] { return deliveries > 0; }));

    // Another school's administrator may not; the teacher's own administrator may.
    const auto refused = wait(admin2.identity->setAccountDisabled(teacherUid, true));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is("permission-denied"));
    ASSERT_TRUE(wait(admin1.identity->setAccountDisabled(teacherUid, true)).has_value());

    // It is this refused request that tells the desktop its account is gone. By the time the call
    // returns, the session has ended locally and the callback has run, so the checks below need no
    // further waiting.
    const auto next = wait(teacher.store->get(QStringLiteral("students/st_S1")));
    ASSERT_FALSE(next.has_value());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->endedUid, teacherUid);
    EXPECT_FALSE(teacher.identity->currentUser().has_value());
    // The open listener ends too, at its next look.
    ASSERT_TRUE(test::waitUntil([&] { return listenerEnded.has_value(); }));
    EXPECT_TRUE(listenerEnded->is("permission-denied")) << listenerEnded->toString().toStdString();
    // The password is still the right one, so the code must name the disabled account and not a
    // failed sign-in.
    const auto again = wait(teacher.identity->signInWithEmailAndPassword(QStringLiteral("t@s1.in"),
                                                                          QString::fromLatin1(kPassword)));
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().is("user-disabled")) << again.error().toString().toStdString();
}

TEST_F(ServerHttp, ATemporaryPasswordLapsesAtSignInAndAtEveryRequest)
{
    seedSchools();
    // One day in the clock's unit: 24 * 3600 * 1000000 = 86400000000 microseconds.
    const qint64 day = qint64(24) * 3600 * 1000000;
    struct Case
    {
        const char *email;
        bool mustChange;
        int setDaysAgo;
        const char *signIn; // "ok" or the refusal's code
    };
    // The lifetime put back at the end of this test is 7 days, so 40 days lies beyond it and 2
    // days within it. The third row has the same age as the first but no duty to change the
    // password, which shows that age alone does not lock an account.
    const std::vector<Case> cases {
        {"old-temp@s1.in", true, 40, "temporary-password-expired"},
        {"fresh-temp@s1.in", true, 2, "ok"},
        {"old-own@s1.in", false, 40, "ok"},
    };
    // Taken once, so that all the ages are counted back from the same moment.
    const qint64 now = Clock::instance().nowMicros();
    for (const auto &c : cases) {
        // The account's password was set (by its creator, not itself) that many days ago.
        Clock::setInstance(std::make_shared<FakeClock>(now - c.setDaysAgo * day));
        Json profile = kTeacherS1;
        profile["mustChangePassword"] = c.mustChange;
        const QString uid = account(QString::fromLatin1(c.email), profile);
        // The account was created under the shifted clock, which dates its password. The real
        // clock must be back before the sign-ins below, or the 40-day-old passwords would look
        // new.
        Clock::setInstance(std::make_shared<SystemClock>());
        // A teacher of the seeded students' class.
        put(QStringLiteral("teachers/") + uid,
            Json {{"schoolId", "S1"}, {"userId", uid.toStdString()}, {"assignedClassIds", {"C1"}}});
    }
    for (const auto &c : cases) {
        // Signing in by a raw call and not through a desktop leaves the reply body open to
        // inspection, so the test can see which tokens it holds.
        const auto answer = call(QStringLiteral("/v1/identity/signIn"),
                                 QByteArray::fromStdString(json::dumpText(Json {{"email", c.email}, {"password", kPassword}})));
        const std::string code = answer.status == 200 ? "ok" : answer.body["error"].value("code", "");
        EXPECT_EQ(code, c.signIn) << c.email;
        if (answer.status == 200) {
            EXPECT_TRUE(answer.body.contains("idToken")) << c.email;
        } else {
            EXPECT_FALSE(answer.body.contains("sessionToken")) << c.email;
        }
    }

    // A session opened while the temporary password was good reaches nothing but its own profile once it
    // lapses: every request is checked against the account store's record of the password.
    const auto signedIn = call(QStringLiteral("/v1/identity/signIn"),
                               QByteArray::fromStdString(json::dumpText(Json {{"email", "fresh-temp@s1.in"}, {"password", kPassword}})));
    // Fatal on failure, because the token and uid used from here on are taken from this reply.
    ASSERT_EQ(signedIn.status, 200);
    const QByteArray auth = bearer(QString::fromStdString(signedIn.body.value("idToken", "")));
    const QString uid = QString::fromStdString(signedIn.body["user"].value("uid", ""));
    const QByteArray readStudent = R"({"path": "students/st_S1"})";
    const QByteArray readOwn = QByteArray::fromStdString(json::dumpText(Json {{"path", ("users/" + uid).toStdString()}}));
    EXPECT_EQ(call(QStringLiteral("/v1/documents/get"), readStudent, auth).status, 200);
    // The lifetime is shortened instead of moving the clock, since a later clock would expire the
    // token as well and hide what is being tested. The password is 2 days old, so it lapses once
    // the limit is 1 day, while the token stays good.
    AccessControl::setTemporaryPasswordLifetime(std::chrono::days(1));
    const auto lapsedRead = call(QStringLiteral("/v1/documents/get"), readStudent, auth);
    const auto ownRead = call(QStringLiteral("/v1/documents/get"), readOwn, auth);
    // The setting is shared by the process, so it is put back before the checks and both replies
    // are judged from saved values.
    AccessControl::setTemporaryPasswordLifetime(std::chrono::days(7));
    // The status is 403 and not 401: the token is still accepted, but the access rules now refuse
    // the student. The profile stays readable with the same token.
    EXPECT_EQ(lapsedRead.status, 403);
    EXPECT_EQ(ownRead.status, 200);
}

TEST_F(ServerHttp, SessionFilesLeftByAStoppedServerGoAtTheNextStart)
{
    stopServer();
    const QDir work(folder.filePath(QStringLiteral("server/work")));
    ASSERT_TRUE(work.exists());
    // The file is closed after writing and opened again to set its time, so that flushing the
    // content cannot overwrite the chosen date. ReadWrite does not truncate, and setFileTime needs
    // an open file.
    const auto leave = [&](const QString &name, const QDateTime &modified) {
        QFile file(work.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"sessionToken": "left-behind"})");
        file.close();
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    leave(QStringLiteral("session-left.json"), QDateTime::currentDateTimeUtc().addDays(-1));
    // A file of a call under way in another server process on the same folder (dated ahead, so that no slow
    // start makes it look old).
    leave(QStringLiteral("session-live.json"), QDateTime::currentDateTimeUtc().addSecs(3600));
    startServer();
    // Checked without waiting, so the clearing must be finished by the time startServer returns.
    EXPECT_FALSE(work.exists(QStringLiteral("session-left.json")));
    EXPECT_TRUE(work.exists(QStringLiteral("session-live.json")));
}

namespace {

// A Qt message handler is a plain function and cannot capture anything, so the collected lines
// live in a static that both the handler and the test can reach.
QStringList &accessLogLines()
{
    static QStringList lines;
    return lines;
}

// Returned by reference so that the test can store the handler it replaced. It is null until then,
// which is why the capture function checks it before calling.
QtMessageHandler &accessLogPrevious()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

// Access lines are kept and go no further; all other messages pass to the earlier handler, so the
// rest of the test output is not lost.
void accessLogCapture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("[Access]"))) {
        accessLogLines() << message;
        return;
    }
    if (accessLogPrevious()) {
        accessLogPrevious()(type, context, message);
    }
}

} // namespace

TEST_F(ServerHttp, TheAccessLogNamesEachRequestWithoutItsTokensOrBodies)
{
    seedSchools();
    teacherAccount(QStringLiteral("t@s1.in"));
    accessLogLines().clear();
    // Installed before the desktop signs in, because the sign-in request is one of the lines
    // looked for below.
    accessLogPrevious() = qInstallMessageHandler(accessLogCapture);
    auto teacher = desktop(QStringLiteral("t@s1.in"));
    const auto token = wait(teacher.identity->getIdToken(false));
    const auto student = wait(teacher.store->get(QStringLiteral("students/st_S1")));
    const auto refused = wait(teacher.store->get(QStringLiteral("students/st_S2")));
    // Put back before the first assertion: a failed ASSERT leaves the function at once and would
    // otherwise leave the capture in place for later tests.
    qInstallMessageHandler(accessLogPrevious());
    ASSERT_TRUE(token.has_value());
    ASSERT_TRUE(student.has_value());
    ASSERT_FALSE(refused.has_value());
    const QStringList lines = accessLogLines();
    const auto logged = [&](const QString &part) {
        return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(part); });
    };
    EXPECT_TRUE(logged(QStringLiteral("POST /v1/identity/signIn 200"))) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logged(QStringLiteral("POST /v1/documents/get 200")));
    EXPECT_TRUE(logged(QStringLiteral("POST /v1/documents/get 403")));
    // The list mixes credentials with content from both directions: the path st_S1 is sent in a
    // request body and the name Asha comes back in a reply. The failure message prints at most 12
    // characters, so a leaked token is not repeated in full.
    for (const QString &secret : {*token, QString::fromLatin1(kPassword), QStringLiteral("t@s1.in"), QStringLiteral("Asha"),
                                  QStringLiteral("st_S1")}) {
        EXPECT_FALSE(logged(secret)) << "the access log holds " << secret.left(12).toStdString();
    }
}

TEST_F(ServerHttp, ALiveListenerOfAPreviewSeesOnlyThePreviewedSchool)
{
    seedSchools();
    account(QStringLiteral("ops@veltra.in"), kOperator);
    auto ops = desktop(QStringLiteral("ops@veltra.in"));
    const auto token = wait(ops.identity->getIdToken(false));
    ASSERT_TRUE(token.has_value());
    QWebSocket socket;
    std::vector<Json> messages;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString &text) {
        if (auto message = json::parseText(text.toStdString())) {
            messages.push_back(*message);
        }
    });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/live").arg(port)));
    ASSERT_TRUE(test::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000));
    const auto send = [&](const Json &message) { socket.sendTextMessage(QString::fromStdString(json::dumpText(message))); };
    // Sent first and not waited for. A WebSocket keeps messages in order, so the listen messages
    // reach the server after it.
    send(Json {{"op", "auth"}, {"token", token->toStdString()}});
    struct Case
    {
        qint64 id;
        const char *preview;
        bool delivered;
    };
    // All the listeners ask for the same student of S2, whom an operator may read. What varies is
    // the preview: listener 3 previews S1, so its result must arrive without a document.
    const Case cases[] = {{1, "", true}, {2, "S2", true}, {3, "S1", false}};
    for (const Case &c : cases) {
        Json listen {{"op", "listen"}, {"id", c.id}, {"path", "students/st_S2"}};
        // The key is added only when there is a school to preview, so a listener can also be
        // opened with no previewSchool in its message.
        if (*c.preview) {
            listen["previewSchool"] = c.preview;
        }
        send(listen);
        // Answers are matched by id because messages keeps everything received on the socket,
        // including results for earlier listeners.
        const auto answer = [&]() -> std::optional<Json> {
            for (const Json &m : messages) {
                if (m.value("op", std::string()) == "result" && m.value("id", qint64(0)) == c.id) {
                    return m;
                }
            }
            return std::nullopt;
        };
        ASSERT_TRUE(test::waitUntil([&] { return answer().has_value(); }, 10000)) << "listener " << c.id;
        EXPECT_EQ(answer()->contains("document"), c.delivered) << "preview " << c.preview << ": " << answer()->dump();
    }
}

TEST_F(ServerHttp, TwoDesktopsShareOneServer)
{
    account(QStringLiteral("a@s1.in"), kAdminS1);
    auto first = desktop(QStringLiteral("a@s1.in"));
    auto second = desktop(QStringLiteral("a@s1.in"));
    std::vector<QStringList> seen;
    auto listening = second.store->listenQuery(
        Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), "S1"),
        [&](const PlatformResult<QuerySnapshot> &result) {
            ASSERT_TRUE(result.has_value()) << result.error().toString().toStdString();
            QStringList names;
            for (const auto &doc : result->docs) {
                names << QString::fromStdString(doc.data.value("name", std::string()));
            }
            seen.push_back(names);
        });
    // The first, empty snapshot must arrive before the student is added. That makes Asha's
    // appearance a change that was delivered to an open listener, not part of its starting state.
    ASSERT_TRUE(test::waitUntil([&] { return !seen.empty(); }));
    EXPECT_TRUE(seen.back().isEmpty());
    const auto added = wait(first.store->add(QStringLiteral("students"), Json {{"schoolId", "S1"}, {"name", "Asha"}}));
    ASSERT_TRUE(added.has_value()) << added.error().toString().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return seen.back() == QStringList {QStringLiteral("Asha")}; }));

    // Both desktops count on one number at once: every transaction lands exactly once.
    put(QStringLiteral("students/counter"), Json {{"schoolId", "S1"}, {"next", 0}});
    // Reads the counter and writes it back one higher. If two transactions both read 4, both would
    // write 5 and one count would be lost, so the total comes out right only when the loser runs
    // again on a fresh read. The counter also matches the listener's query above, but nothing
    // below looks at seen.
    const auto take = [](DocumentStore &store) -> QCoro::Task<PlatformResult<void>> {
        co_return co_await store.runTransaction(
            [](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
                auto doc = co_await tx.get(QStringLiteral("students/counter"));
                if (!doc) {
                    co_return std::unexpected(doc.error());
                }
                tx.update(QStringLiteral("students/counter"), Json {{"next", doc->data.value("next", 0) + 1}});
                co_return PlatformResult<void> {};
            },
            TransactionOptions {20});
    };
    int done = 0;
    int failed = 0;
    // Declared after the two counts and so destroyed before them, which keeps callbacks tied to it
    // from touching counts that are gone.
    QObject context;
    // Starts 10 * 2 = 20 transactions without awaiting any, so that they overlap across both
    // desktops.
    for (int i = 0; i < 10; ++i) {
        for (Desktop *d : {&first, &second}) {
            QCoro::connect(take(*d->store), &context, [&](const PlatformResult<void> &r) { r ? ++done : ++failed; });
        }
    }
    // Waits for 20 outcomes of either kind, so a failed transaction shows up in the count below
    // and not as a timeout.
    ASSERT_TRUE(test::waitUntil([&] { return done + failed == 20; }, 30000));
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(stored(QStringLiteral("students/counter"))->value("next", 0), 20);
}

TEST_F(ServerHttp, ListenersArePushedOverTheLiveConnection)
{
    account(QStringLiteral("a@s1.in"), kAdminS1);
    auto first = desktop(QStringLiteral("a@s1.in"));
    auto second = desktop(QStringLiteral("a@s1.in"));
    // Polling so slow that only a push can deliver within the wait below.
    second.store->setPollInterval(600000);
    std::vector<QString> names;
    // The document does not exist yet, so the first delivery is the marker for a missing one. The
    // marker also differs from the empty text that an existing document without a name would give.
    auto listening = second.store->listenDocument(QStringLiteral("students/st_live"),
                                                  [&](const PlatformResult<DocumentSnapshot> &result) {
                                                      ASSERT_TRUE(result.has_value());
                                                      names.push_back(result->exists
                                                                          ? QString::fromStdString(result->data.value("name", std::string()))
                                                                          : QStringLiteral("<missing>"));
                                                  });
    ASSERT_TRUE(test::waitUntil([&] { return !names.empty(); }));
    EXPECT_EQ(names.back(), QStringLiteral("<missing>"));
    // Give the live connection its moment to sign in, then change the document from the other desktop.
    QElapsedTimer settle;
    settle.start();
    // Events are processed during the pause because a plain sleep would block the loop that the
    // live connection needs to finish signing in.
    while (settle.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(wait(first.store->set(QStringLiteral("students/st_live"), Json {{"schoolId", "S1"}, {"name", "Asha"}})).has_value());
    // Only the latest name is compared, so a repeated delivery of an earlier state does no harm.
    ASSERT_TRUE(test::waitUntil([&] { return names.back() == QStringLiteral("Asha"); }, 5000));
    // Written straight to the database, as another server process would: the notification reaches it too.
    put(QStringLiteral("students/st_live"), Json {{"schoolId", "S1"}, {"name", "Bala"}});
    ASSERT_TRUE(test::waitUntil([&] { return names.back() == QStringLiteral("Bala"); }, 5000));
}
