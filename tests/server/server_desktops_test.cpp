// Two desktops of one school on one shared back-end server, each its own process with its own application
// folder and the program's client stack (the platform plugins, the local store, the write queue and the
// sync engine); the operator's console as a third process; the server as a process that is killed and
// started again.
#include "server/server_test_support.h"

#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_metrics.h"
#include "core/sync/sync_observability.h"
#include "core/sync/sync_queue_store.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "seam/field_edit_seam.h"
#include "seam/record_seam.h"
#include "sync/local_store_fixture.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/identity.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/record_catalogue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

using namespace veltra;
using namespace veltra::platform;
using database::LocalEntityType;
using veltra::test::ServerTest;

namespace {

constexpr char kDesktopServer[] = "VELTRA_TEST_DESKTOP_SERVER";
constexpr char kDesktopEmail[] = "VELTRA_TEST_DESKTOP_EMAIL";
constexpr char kDesktopHome[] = "VELTRA_TEST_DESKTOP_HOME";
constexpr char kDesktopClockAhead[] = "VELTRA_TEST_DESKTOP_CLOCK_AHEAD_S";
// The password ServerTest gives its accounts.
constexpr char kDesktopPassword[] = "secret-pass-1";
constexpr char kPeerTest[] = "ServerDesktopPeer.AnswersItsTestLineByLine";
// Every answer of a desktop process begins with this, so that other output on its standard output (the
// test framework's, start-up lines) is never taken for one.
constexpr char kAnswer[] = "@@ ";

// The system's clock set forward, as on an office computer whose clock runs ahead of the server's.
class ClockAhead : public Clock
{
public:
    explicit ClockAhead(qint64 seconds)
        : m_micros(seconds * 1000000)
    {
    }
    qint64 nowMicros() const override { return SystemClock().nowMicros() + m_micros; }

private:
    qint64 m_micros;
};

void answer(const QString &text)
{
    std::fputs((QLatin1String(kAnswer) + text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

Json studentPayload(hybrid::HybridOfflineBootstrap &desktop, const QString &id)
{
    const auto row = test::run(desktop.localDb()->getById(LocalEntityType::student, id));
    if (!row || !row->contains("payload") || !(*row)["payload"].is_object()) {
        return Json();
    }
    return (*row)["payload"];
}

// A local-first write as the student repository makes it: the whole record into the local row (dirty),
// then a queue item carrying the whole record.
void writeStudent(hybrid::HybridOfflineBootstrap &desktop, const QString &operation, const QString &id, const Json &fields)
{
    Json record = operation == QLatin1String("UPDATE") ? studentPayload(desktop, id) : Json::object();
    if (!record.is_object()) {
        record = Json::object();
    }
    for (const auto &[key, value] : fields.items()) {
        record[key] = value;
    }
    record["id"] = id.toStdString();
    record["schoolId"] = "S1";
    Json row = record;
    row["dirty"] = true;
    row["syncStatus"] = "pending";
    row["payload"] = record;
    test::run(desktop.localDb()->put(LocalEntityType::student, row));
    sync::SyncQueueStore::Enqueue write;
    write.entityId = id;
    write.entityType = QStringLiteral("student");
    write.operation = operation;
    write.payload = record;
    write.schoolId = QStringLiteral("S1");
    test::run(desktop.syncQueue()->enqueue(write));
}

// One desktop process: the program's plugins for the back end named by VELTRA_BACKEND_URL, its sync layer
// over the local store in its own application folder, and a network the test switches. Reads one command
// a line from standard input and answers each with one line:
//   add ID JSON | edit ID JSON   a student written locally and queued (INSERT, or UPDATE of the whole record)
//   get ID                       the local record, or null
//   sync                         a full run for school S1; answers the queue's count and the last error
//   sync-since                   the same, downloading only what changed since the last run
//   offline | online             the network
//   stats                        the sync counters of the lifetime and of the last run
//   seam-write                   every kind of the record table written by its writer and uploaded
//   seam-download                the school downloaded (the first writes of every kind)
//   seam-rewrite                 every kind that is written again, written again and uploaded
//   seam-read                    the school downloaded, then every reader of the table: its figures as JSON
//   seam-read-next               the same after the desktop's next run (what changed since its last download)
//   seam-school ID               the record table's school from now on (a school a backup is restored into)
//   seam-backup                  the school's backup; answers its path
//   seam-restore PATH            that backup restored into the school
//   seam-admit-list              the four students of the list admitted and uploaded
//   seam-open-list               the school downloaded and followed live, the students' list open
//   seam-remove-student ID       the student deleted and the deletion uploaded
//   seam-lists-after-removal ID  whether the open list, its refresh and the list opened again show the student
//   seam-mark-offline present|absent, seam-settle-marks, seam-childs-day   the child's day (record_seam.h)
//   seam-form-open ID, seam-form-save ID FIELD VALUE, seam-edit-offline ID FIELD VALUE, seam-student ID
//                                a student's form opened, saved online, or opened and saved offline; the student
//                                as shown (record_seam.h); a refused save answers "refused MESSAGE"
//   seam-hold-read FILE          the next read of an attendance record answers "read" and waits for FILE
//   quit
void serveDesktop()
{
    // A desktop started again keeps its application folder: local store, queue, checkpoints, session.
    if (!qEnvironmentVariableIsEmpty(kDesktopHome)) {
        qputenv("VELTRA_HOME", qgetenv(kDesktopHome));
    }
    if (const qint64 ahead = qEnvironmentVariableIntValue(kDesktopClockAhead)) {
        Clock::setInstance(std::make_shared<ClockAhead>(ahead));
    }
    PluginRegistry registry;
    CloudCorePlugin::registerWithRegistrar(registry.registrarForPlugin(QStringLiteral("CloudCorePlugin")));
    IdentityPlugin::registerWithRegistrar(registry.registrarForPlugin(QStringLiteral("IdentityPlugin")));
    CloudDocumentsPlugin::registerWithRegistrar(registry.registrarForPlugin(QStringLiteral("CloudDocumentsPlugin")));
    PreferencesPlugin::registerWithRegistrar(registry.registrarForPlugin(QStringLiteral("PreferencesPlugin")));
    ASSERT_TRUE(test::run(registry.service<CloudCore>()->initializeApp()).has_value());
    auto identity = registry.service<IdentityService>();
    ASSERT_TRUE(identity);
    // Without an e-mail the desktop goes on with the session it stored.
    if (!qEnvironmentVariableIsEmpty(kDesktopEmail)) {
        const auto signedIn = test::run(identity->signInWithEmailAndPassword(qEnvironmentVariable(kDesktopEmail),
                                                                              QString::fromLatin1(kDesktopPassword)));
        ASSERT_TRUE(signedIn.has_value()) << signedIn.error().toString().toStdString();
    }
    ASSERT_TRUE(identity->currentUser().has_value());

    auto services = hybrid::HybridPlatformServices::fromRegistry(registry);
    auto network = std::make_shared<FakeConnectivity>();
    services.connectivity = network;
    const test::seam::ReadHold hold = test::seam::holdReads(services.cloud);
    services.cloud = hold.cloud;
    hybrid::HybridOfflineBootstrap desktop(services);
    test::run(desktop.ensureInitialized());
    const auto idle = [&] { return !desktop.syncManager()->status().isRunning; };
    ASSERT_TRUE(test::waitUntil(idle, 30000));
    answer(QStringLiteral("ready ") + desktop.syncManager()->deviceId());
    QTemporaryDir backups;
    test::seam::Desktop seam;
    seam.bootstrap = &desktop;
    seam.cloud = services.cloud;
    seam.setOnline = [&](bool online) {
        network->setResults({online ? ConnectivityResult::Wifi : ConnectivityResult::None});
        test::waitUntil([&] { return desktop.connectivity()->isOnline() == online; });
    };
    seam.uid = identity->currentUser()->uid;
    seam.backupFolder = backups.path();

    std::string line;
    while (std::getline(std::cin, line)) {
        const QString command = QString::fromStdString(line).trimmed();
        const QString verb = command.section(QLatin1Char(' '), 0, 0);
        const QString id = command.section(QLatin1Char(' '), 1, 1);
        const QString rest = command.section(QLatin1Char(' '), 2);
        if (verb == QLatin1String("add") || verb == QLatin1String("edit")) {
            const auto fields = json::parseText(rest.toStdString());
            if (!fields || !fields->is_object()) {
                answer(QStringLiteral("error not a JSON object"));
                continue;
            }
            writeStudent(desktop, verb == QLatin1String("add") ? QStringLiteral("INSERT") : QStringLiteral("UPDATE"), id,
                         *fields);
            answer(QStringLiteral("ok"));
        } else if (verb == QLatin1String("get")) {
            answer(QStringLiteral("ok ") + QString::fromStdString(json::dumpText(studentPayload(desktop, id))));
        } else if (verb == QLatin1String("sync") || verb == QLatin1String("sync-since")) {
            test::waitUntil(idle, 30000);
            test::run(desktop.syncManager()->syncAll(verb == QLatin1String("sync"), QStringLiteral("S1")));
            const int pending = test::run(desktop.syncQueue()->count());
            answer(QStringLiteral("ok pending=%1 error=%2")
                       .arg(pending)
                       .arg(desktop.syncManager()->status().lastError.value_or(QString())));
        } else if (verb == QLatin1String("offline") || verb == QLatin1String("online")) {
            network->setResults({verb == QLatin1String("online") ? ConnectivityResult::Wifi : ConnectivityResult::None});
            QCoreApplication::processEvents();
            answer(QStringLiteral("ok"));
        } else if (verb == QLatin1String("stats")) {
            answer(QStringLiteral("ok ")
                   + QString::fromStdString(json::dumpText(Json {{"lifetime", desktop.observability()->lifetime().toMap()},
                                                                 {"run", desktop.observability()->session().toMap()}})));
        } else if (verb == QLatin1String("seam-write")) {
            const QString failed = test::seam::writeAll(seam);
            answer(failed.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-download")) {
            test::seam::download(seam);
            answer(QStringLiteral("ok"));
        } else if (verb == QLatin1String("seam-rewrite")) {
            const QString failed = test::seam::rewriteAll(seam);
            answer(failed.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-read") || verb == QLatin1String("seam-read-next")) {
            const bool whole = verb == QLatin1String("seam-read");
            answer(QStringLiteral("ok ") + QString::fromStdString(json::dumpText(test::seam::readAll(seam, whole))));
        } else if (verb == QLatin1String("seam-school")) {
            test::seam::useSchool(id);
            answer(QStringLiteral("ok"));
        } else if (verb == QLatin1String("seam-remove") || verb == QLatin1String("seam-edit-removed")) {
            const QString failed = verb == QLatin1String("seam-remove") ? test::seam::removeAll(seam)
                                                                        : test::seam::editRemovedAll(seam);
            answer(failed.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-read-removed")) {
            answer(QStringLiteral("ok ") + QString::fromStdString(json::dumpText(test::seam::readRemoved(seam))));
        } else if (verb == QLatin1String("seam-backup")) {
            QString path;
            const QString failed = test::seam::backUp(seam, path);
            answer(failed.isEmpty() ? QStringLiteral("ok ") + path : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-restore")) {
            const QString failed = test::seam::restore(seam, command.section(QLatin1Char(' '), 1));
            answer(failed.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-admit-list") || verb == QLatin1String("seam-open-list")
                   || verb == QLatin1String("seam-remove-student")) {
            const QString failed = verb == QLatin1String("seam-admit-list") ? test::seam::admitStudentsForTheList(seam)
                : verb == QLatin1String("seam-open-list")                   ? test::seam::openStudentList(seam)
                                                                            : test::seam::removeStudent(seam, id);
            answer(failed.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-raise-fees") || verb == QLatin1String("seam-open-fees")
                   || verb == QLatin1String("seam-collect")) {
            const QString failed = verb == QLatin1String("seam-raise-fees") ? test::seam::raiseFeesForTheList(seam)
                : verb == QLatin1String("seam-open-fees")                   ? test::seam::openFeeLists(seam)
                                                                            : test::seam::collectFromKid0(seam, id.toInt());
            answer(failed.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-fees-after-payment")) {
            answer(QStringLiteral("ok ")
                   + QString::fromStdString(json::dumpText(test::seam::feeListsAfterPayment(seam, id.toDouble()))));
        } else if (verb == QLatin1String("seam-lists-after-removal")) {
            answer(QStringLiteral("ok ")
                   + QString::fromStdString(json::dumpText(test::seam::listsAfterRemoval(seam, id))));
        } else if (verb == QLatin1String("seam-mark-offline")) {
            const QString failed = test::seam::markChildOffline(seam, id == QLatin1String("present"));
            answer(failed.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-settle-marks")) {
            const QString failed = test::seam::settleMarks(seam);
            answer(failed.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-hold-read")) {
            // The next read of an attendance record says "read", then waits until the file named exists.
            const QString release = command.section(QLatin1Char(' '), 1);
            hold.arm([] { answer(QStringLiteral("read")); }, [release] { return QFile::exists(release); });
            answer(QStringLiteral("ok"));
        } else if (verb == QLatin1String("seam-form-open")) {
            const QString failed = test::seam::openStudentForm(seam, id);
            answer(failed.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-form-save") || verb == QLatin1String("seam-edit-offline")) {
            const QString field = command.section(QLatin1Char(' '), 2, 2);
            const QString value = command.section(QLatin1Char(' '), 3);
            const QString failed = verb == QLatin1String("seam-form-save")
                ? test::seam::saveStudentForm(seam, id, field, value)
                : test::seam::editStudentOffline(seam, id, field, value);
            answer(failed.isEmpty() ? QStringLiteral("ok") : QStringLiteral("refused ") + failed);
        } else if (verb == QLatin1String("seam-student")) {
            answer(QStringLiteral("ok ") + QString::fromStdString(json::dumpText(test::seam::studentAsShown(seam, id))));
        } else if (verb == QLatin1String("seam-write-edited")) {
            const QString failed = test::seam::writeEditedRecords(seam);
            answer(failed.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-edit") || verb == QLatin1String("seam-edit-offline-records")) {
            // "seam-edit <tuition> <examination name>"
            const QString failed = test::seam::editRecords(seam, rest, id.toDouble(), verb != QLatin1String("seam-edit"));
            answer(failed.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-edited")) {
            answer(QStringLiteral("ok ") + QString::fromStdString(json::dumpText(test::seam::editedRecords(seam))));
        } else if (verb == QLatin1String("seam-field-step") || verb == QLatin1String("seam-field-shown")) {
            // "seam-field-step <n> <ids>": the field-edit table's step n; answers the ids as they are after it.
            auto ids = json::parseText(rest.toStdString()).value_or(Json::object());
            if (verb == QLatin1String("seam-field-shown")) {
                answer(QStringLiteral("ok ") + QString::fromStdString(json::dumpText(test::seam::fieldEditsAsShown(seam, ids))));
                continue;
            }
            const QString failed = test::seam::fieldEditStep(seam, id.toInt(), ids);
            answer(failed.isEmpty() ? QStringLiteral("ok ") + QString::fromStdString(json::dumpText(ids))
                                    : QStringLiteral("error ") + failed);
        } else if (verb == QLatin1String("seam-childs-day")) {
            answer(QStringLiteral("ok ") + QString::fromStdString(json::dumpText(test::seam::childsDay(seam))));
        } else if (verb == QLatin1String("quit")) {
            answer(QStringLiteral("ok"));
            return;
        } else {
            answer(QStringLiteral("error unknown command"));
        }
    }
}

// The test's handle on one desktop process.
class DesktopProcess
{
public:
    // `email` empty: the desktop goes on with its stored session. `home` empty: a new application folder.
    // `clockAheadSeconds`: the desktop's clock runs that far ahead.
    DesktopProcess(const QString &name, const QString &serverUrl, const QString &email, const QString &logFile,
                   const QString &home = {}, int clockAheadSeconds = 0)
        : m_name(name)
        , m_log(logFile)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (clockAheadSeconds != 0) {
            env.insert(QString::fromLatin1(kDesktopClockAhead), QString::number(clockAheadSeconds));
        }
        if (!home.isEmpty()) {
            env.insert(QString::fromLatin1(kDesktopHome), home);
        }
        env.insert(QString::fromLatin1(kDesktopServer), QStringLiteral("1"));
        env.insert(QStringLiteral("VELTRA_BACKEND_URL"), serverUrl);
        env.insert(QString::fromLatin1(kDesktopEmail), email);
        m_process.setProcessEnvironment(env);
        m_process.setStandardErrorFile(logFile, QIODevice::Append);
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1String(kPeerTest)});
    }

    ~DesktopProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }

    // The next answer (without its mark); "timeout" when none came. The event loop turns meanwhile.
    QString next(int timeoutMs = 60000)
    {
        QString found;
        const bool came = test::waitUntil(
            [&] {
                while (m_process.canReadLine()) {
                    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                    if (line.startsWith(QLatin1String(kAnswer))) {
                        found = line.mid(int(qstrlen(kAnswer)));
                        return true;
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return came && !found.isEmpty() ? found : QStringLiteral("timeout");
    }

    QString ask(const QString &command, int timeoutMs = 60000)
    {
        send(command);
        return next(timeoutMs);
    }

    // A command whose answers are read later with next().
    void send(const QString &command) { m_process.write((command + QLatin1Char('\n')).toUtf8()); }

    // The local record's field, or an empty text.
    std::string field(const QString &id, const char *name)
    {
        const QString got = ask(QStringLiteral("get ") + id);
        const auto record = json::parseText(got.mid(3).toStdString());
        if (!got.startsWith(QLatin1String("ok ")) || !record || !record->is_object() || !record->contains(name)
            || !(*record)[name].is_string()) {
            return {};
        }
        return (*record)[name].get<std::string>();
    }

    // Runs syncs until the queue is empty (a failed upload waits out its retry pause first).
    bool drained(int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (ask(QStringLiteral("sync")).startsWith(QLatin1String("ok pending=0 "))) {
                return true;
            }
            test::waitUntil([] { return false; }, 500);
        }
        return false;
    }

    // What the process wrote to its standard error, for a failure's message.
    std::string log() const
    {
        QFile file(m_log);
        file.open(QIODevice::ReadOnly);
        return (m_name + QStringLiteral(": ") + QString::fromUtf8(file.readAll().right(3000))).toStdString();
    }

private:
    QString m_name;
    QString m_log;
    QProcess m_process;
};

// What the desktop shows, answered to `command` as "ok " and a JSON object; when it answers otherwise, a failure
// naming the answer (and the desktop's log) and nothing.
std::optional<Json> askShown(DesktopProcess &desk, const QString &command, int timeoutMs = 120000)
{
    const QString answer = desk.ask(command, timeoutMs);
    if (!answer.startsWith(QLatin1String("ok "))) {
        ADD_FAILURE() << answer.toStdString() << desk.log();
        return std::nullopt;
    }
    auto shown = json::parseText(answer.mid(3).toStdString());
    if (!shown || !shown->is_object()) {
        ADD_FAILURE() << answer.toStdString();
        return std::nullopt;
    }
    return shown;
}

// One desktop's command, in the steps a test's desktops take in turn.
struct Step
{
    DesktopProcess &desk;
    QString command;
};

// Asks each step's desktop its command in turn, each given two minutes, and each must answer "ok"; a failure names
// the command, its answer and the desktop's log.
::testing::AssertionResult allOk(std::initializer_list<Step> steps)
{
    for (const Step &step : steps) {
        const QString answer = step.desk.ask(step.command, 120000);
        if (answer != QLatin1String("ok")) {
            return ::testing::AssertionFailure()
                   << step.command.toStdString() << ": " << answer.toStdString() << "\n" << step.desk.log();
        }
    }
    return ::testing::AssertionSuccess();
}

class ServerDesktops : public ServerTest
{
protected:
    void TearDown() override
    {
        deskA.reset();
        deskB.reset();
        if (serverProcess.state() != QProcess::NotRunning) {
            serverProcess.kill();
            serverProcess.waitForFinished();
        }
        ServerTest::TearDown();
    }

    // Two administrators of school S1, each at a desktop of their own (deskA and deskB), on the server program
    // started afresh with them; both desktops are signed in and ready.
    void twoOfficeDesktops()
    {
        const Json office {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}};
        account(QStringLiteral("office1@s1.in"), office);
        account(QStringLiteral("office2@s1.in"), office);
        put(QStringLiteral("schools/S1"), Json {{"name", "Green Valley"}, {"tenantId", "T1"}, {"active", true}});
        stopServer();
        ASSERT_NO_FATAL_FAILURE(startServerProcess());
        deskA = std::make_unique<DesktopProcess>(QStringLiteral("A"), serverUrl(), QStringLiteral("office1@s1.in"),
                                                 folder.filePath(QStringLiteral("a.log")));
        deskB = std::make_unique<DesktopProcess>(QStringLiteral("B"), serverUrl(), QStringLiteral("office2@s1.in"),
                                                 folder.filePath(QStringLiteral("b.log")));
        ASSERT_TRUE(deskA->next().startsWith(QLatin1String("ready "))) << deskA->log();
        ASSERT_TRUE(deskB->next().startsWith(QLatin1String("ready "))) << deskB->log();
    }

    // The server program on the test's database and data folder, on the port the in-process server had.
    void startServerProcess()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTRA_SERVER_DATABASE"), conninfo);
        serverProcess.setProcessEnvironment(env);
        serverProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        serverProcess.start(QCoreApplication::applicationDirPath() + QStringLiteral("/veltra_backend_server"),
                            {QStringLiteral("--data"), folder.filePath(QStringLiteral("server")), QStringLiteral("--port"),
                             QString::number(port), QStringLiteral("--workers"), QStringLiteral("2")});
        ASSERT_TRUE(serverProcess.waitForReadyRead(20000)) << "the server did not start";
        ASSERT_TRUE(serverProcess.readLine().startsWith("listening on"));
    }

    QString serverUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    // The operator's console as its own process, through the server.
    QString operatorDump(const QString &collection)
    {
        QProcess console;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTRA_OPERATOR_PASSWORD"), QString::fromLatin1(kPassword));
        console.setProcessEnvironment(env);
        console.start(QCoreApplication::applicationDirPath() + QStringLiteral("/veltra_backend_console"),
                      {QStringLiteral("--backend"), serverUrl(), QStringLiteral("--operator-email"),
                       QStringLiteral("op@veltra.in"), QStringLiteral("dump"), collection});
        if (!console.waitForFinished(30000) || console.exitCode() != 0) {
            return QStringLiteral("failed: ") + QString::fromUtf8(console.readAllStandardError());
        }
        return QString::fromUtf8(console.readAllStandardOutput());
    }

    QProcess serverProcess;
    std::unique_ptr<DesktopProcess> deskA;
    std::unique_ptr<DesktopProcess> deskB;
};

} // namespace

TEST(ServerDesktopPeer, AnswersItsTestLineByLine)
{
    if (qEnvironmentVariableIsEmpty(kDesktopServer)) {
        return; // Only a desktop process started by the test below runs this.
    }
    serveDesktop();
}

TEST_F(ServerDesktops, TwoDesktopsAndTheOperatorShareOneServerThroughOfflineSpellsConflictsAndARestart)
{
    account(QStringLiteral("office1@s1.in"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    account(QStringLiteral("office2@s1.in"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    account(QStringLiteral("op@veltra.in"), Json {{"role", "superadmin"}, {"approved", true}});
    put(QStringLiteral("schools/S1"), Json {{"name", "Green Valley"}, {"tenantId", "T1"}, {"active", true}});
    stopServer();
    startServerProcess();

    DesktopProcess a(QStringLiteral("A"), serverUrl(), QStringLiteral("office1@s1.in"), folder.filePath(QStringLiteral("a.log")));
    const QString homeB = folder.filePath(QStringLiteral("desktop-b"));
    auto desktopB = std::make_unique<DesktopProcess>(QStringLiteral("B"), serverUrl(), QStringLiteral("office2@s1.in"),
                                                     folder.filePath(QStringLiteral("b.log")), homeB);
    DesktopProcess &b = *desktopB;
    ASSERT_TRUE(a.next().startsWith(QLatin1String("ready "))) << a.log();
    ASSERT_TRUE(b.next().startsWith(QLatin1String("ready "))) << b.log();

    // Created on A, it reaches B.
    ASSERT_EQ(a.ask(QStringLiteral(R"(add st-1 {"name":"Asha","admissionNumber":"A-1"})")), QStringLiteral("ok"));
    ASSERT_TRUE(a.drained()) << a.log();
    ASSERT_TRUE(b.drained()) << b.log();
    EXPECT_EQ(b.field(QStringLiteral("st-1"), "name"), "Asha");
    ASSERT_TRUE(stored(QStringLiteral("students/st-1")).has_value());
    EXPECT_EQ((*stored(QStringLiteral("students/st-1")))["tenantId"], "T1");

    // B edits and adds while offline; the queue waits, the local store answers; back online it uploads.
    ASSERT_EQ(b.ask(QStringLiteral("offline")), QStringLiteral("ok"));
    ASSERT_EQ(b.ask(QStringLiteral(R"(edit st-1 {"name":"Asha Rao"})")), QStringLiteral("ok"));
    ASSERT_EQ(b.ask(QStringLiteral(R"(add st-2 {"name":"Bala"})")), QStringLiteral("ok"));
    EXPECT_TRUE(b.ask(QStringLiteral("sync")).startsWith(QLatin1String("ok pending=2 ")));
    EXPECT_EQ(b.field(QStringLiteral("st-2"), "name"), "Bala");
    EXPECT_EQ((*stored(QStringLiteral("students/st-1")))["name"], "Asha");
    ASSERT_EQ(b.ask(QStringLiteral("online")), QStringLiteral("ok"));
    ASSERT_TRUE(b.drained()) << b.log();
    ASSERT_TRUE(a.drained()) << a.log();
    EXPECT_EQ(a.field(QStringLiteral("st-1"), "name"), "Asha Rao");
    EXPECT_EQ(a.field(QStringLiteral("st-2"), "name"), "Bala");

    // Both edit the same student offline. A student's fields merge: each upload's unsent fields win over
    // the server's copy, and a field only the server's copy has stays; so B, uploading last, wins the name,
    // while A's phone number stays. Both desktops end with the same record.
    ASSERT_EQ(a.ask(QStringLiteral("offline")), QStringLiteral("ok"));
    ASSERT_EQ(b.ask(QStringLiteral("offline")), QStringLiteral("ok"));
    ASSERT_EQ(a.ask(QStringLiteral(R"(edit st-1 {"name":"Asha A","phone":"9000000001"})")), QStringLiteral("ok"));
    ASSERT_EQ(b.ask(QStringLiteral(R"(edit st-1 {"name":"Asha B","bloodGroup":"O+"})")), QStringLiteral("ok"));
    ASSERT_EQ(a.ask(QStringLiteral("online")), QStringLiteral("ok"));
    ASSERT_TRUE(a.drained()) << a.log();
    ASSERT_EQ(b.ask(QStringLiteral("online")), QStringLiteral("ok"));
    ASSERT_TRUE(b.drained()) << b.log();
    ASSERT_TRUE(a.drained()) << a.log();
    for (DesktopProcess *d : {&a, &b}) {
        EXPECT_EQ(d->field(QStringLiteral("st-1"), "name"), "Asha B") << d->log();
        EXPECT_EQ(d->field(QStringLiteral("st-1"), "phone"), "9000000001") << d->log();
        EXPECT_EQ(d->field(QStringLiteral("st-1"), "bloodGroup"), "O+") << d->log();
        EXPECT_EQ(d->field(QStringLiteral("st-1"), "admissionNumber"), "A-1") << d->log();
    }
    const Json cloudCopy = *stored(QStringLiteral("students/st-1"));
    EXPECT_EQ(cloudCopy["name"], "Asha B");
    EXPECT_EQ(cloudCopy["phone"], "9000000001");
    EXPECT_EQ(cloudCopy["dirty"], false);
    const auto stats = json::parseText(b.ask(QStringLiteral("stats")).mid(3).toStdString());
    ASSERT_TRUE(stats && stats->is_object());
    EXPECT_GE((*stats)["lifetime"]["conflictsMerged"].get<int>(), 1);

    // The server is killed: A keeps working on its local store, B even starts on its stored session and
    // writes; both upload once the server is back.
    ::kill(pid_t(serverProcess.processId()), SIGKILL);
    serverProcess.waitForFinished();
    ASSERT_EQ(a.ask(QStringLiteral(R"(add st-3 {"name":"Chitra"})")), QStringLiteral("ok"));
    const QString failed = a.ask(QStringLiteral("sync"));
    EXPECT_TRUE(failed.startsWith(QLatin1String("ok pending=1 "))) << failed.toStdString();
    EXPECT_EQ(a.field(QStringLiteral("st-3"), "name"), "Chitra");
    EXPECT_EQ(a.field(QStringLiteral("st-1"), "name"), "Asha B");
    EXPECT_FALSE(stored(QStringLiteral("students/st-3")).has_value());
    desktopB.reset();
    desktopB = std::make_unique<DesktopProcess>(QStringLiteral("B offline start"), serverUrl(), QString(),
                                                folder.filePath(QStringLiteral("b.log")), homeB);
    ASSERT_TRUE(desktopB->next().startsWith(QLatin1String("ready "))) << desktopB->log();
    EXPECT_EQ(desktopB->field(QStringLiteral("st-2"), "name"), "Bala");
    ASSERT_EQ(desktopB->ask(QStringLiteral(R"(add st-5 {"name":"Farah"})")), QStringLiteral("ok"));
    EXPECT_TRUE(desktopB->ask(QStringLiteral("sync")).startsWith(QLatin1String("ok pending=1 ")));
    startServerProcess();
    ASSERT_TRUE(a.drained()) << a.log();
    ASSERT_TRUE(desktopB->drained()) << desktopB->log();
    ASSERT_TRUE(a.drained()) << a.log();
    EXPECT_EQ(desktopB->field(QStringLiteral("st-3"), "name"), "Chitra");
    EXPECT_EQ(a.field(QStringLiteral("st-5"), "name"), "Farah");

    // The operator, on a third machine, sees what both desktops wrote.
    const QString dump = operatorDump(QStringLiteral("students"));
    EXPECT_TRUE(dump.contains(QStringLiteral("students: 4 documents"))) << dump.toStdString();
    for (const char *name : {"Asha B", "Bala", "Chitra", "Farah"}) {
        EXPECT_TRUE(dump.contains(QStringLiteral("\"name\":\"%1\"").arg(QLatin1String(name)))) << dump.toStdString();
    }

    // B closes; A adds and edits meanwhile. B starts again on its folder with its stored session and
    // downloads only what changed since its last run, after the cursor it kept.
    desktopB.reset();
    ASSERT_EQ(a.ask(QStringLiteral(R"(add st-4 {"name":"Divya"})")), QStringLiteral("ok"));
    ASSERT_EQ(a.ask(QStringLiteral(R"(edit st-2 {"name":"Bala K"})")), QStringLiteral("ok"));
    ASSERT_TRUE(a.drained()) << a.log();
    DesktopProcess again(QStringLiteral("B again"), serverUrl(), {}, folder.filePath(QStringLiteral("b.log")), homeB);
    ASSERT_TRUE(again.next().startsWith(QLatin1String("ready "))) << again.log();
    EXPECT_EQ(again.field(QStringLiteral("st-1"), "name"), "Asha B");
    EXPECT_TRUE(again.ask(QStringLiteral("sync-since")).startsWith(QLatin1String("ok pending=0 "))) << again.log();
    EXPECT_EQ(again.field(QStringLiteral("st-4"), "name"), "Divya");
    EXPECT_EQ(again.field(QStringLiteral("st-2"), "name"), "Bala K");
    EXPECT_EQ(again.field(QStringLiteral("st-3"), "name"), "Chitra");
    const auto run = json::parseText(again.ask(QStringLiteral("stats")).mid(3).toStdString());
    ASSERT_TRUE(run && run->is_object());
    // Each of the other collections a run downloads counts one empty pass; of the five students only those
    // changed since B's last download came: the two A wrote, and Farah when B's upload of her came after B's
    // download in that run (a failed upload's retry pause can end during the download).
    const int others = int(platform::RecordCatalogue::standard().downloaded().size()) - 1;
    const int downloaded = (*run)["run"]["downloadsSucceeded"].get<int>() - others;
    EXPECT_GE(downloaded, 2) << json::dumpText(*run);
    EXPECT_LE(downloaded, 3) << json::dumpText(*run);
}

TEST_F(ServerDesktops, ADesktopWhoseClockRunsAheadStillDownloadsWhatOthersWriteIntoAnEmptyCollection)
{
    account(QStringLiteral("office1@s1.in"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    account(QStringLiteral("office2@s1.in"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    put(QStringLiteral("schools/S1"), Json {{"name", "Green Valley"}, {"tenantId", "T1"}, {"active", true}});
    stopServer();
    startServerProcess();
    const QString homeB = folder.filePath(QStringLiteral("desktop-b"));
    DesktopProcess a(QStringLiteral("A"), serverUrl(), QStringLiteral("office1@s1.in"), folder.filePath(QStringLiteral("a.log")));
    {
        // B, five minutes ahead, finds the school's students empty.
        DesktopProcess b(QStringLiteral("B"), serverUrl(), QStringLiteral("office2@s1.in"),
                         folder.filePath(QStringLiteral("b.log")), homeB, 300);
        ASSERT_TRUE(b.next().startsWith(QLatin1String("ready "))) << b.log();
        ASSERT_TRUE(b.ask(QStringLiteral("sync-since")).startsWith(QLatin1String("ok pending=0 "))) << b.log();
    }
    ASSERT_TRUE(a.next().startsWith(QLatin1String("ready "))) << a.log();
    ASSERT_EQ(a.ask(QStringLiteral(R"(add st-9 {"name":"Esha"})")), QStringLiteral("ok"));
    ASSERT_TRUE(a.drained()) << a.log();

    DesktopProcess b(QStringLiteral("B again"), serverUrl(), {}, folder.filePath(QStringLiteral("b.log")), homeB, 300);
    ASSERT_TRUE(b.next().startsWith(QLatin1String("ready "))) << b.log();
    ASSERT_TRUE(b.ask(QStringLiteral("sync-since")).startsWith(QLatin1String("ok pending=0 "))) << b.log();
    EXPECT_EQ(b.field(QStringLiteral("st-9"), "name"), "Esha");
}

// Each record kind of the seam table is written by its writer on desktop A and uploaded; desktop B downloads
// the school, A writes again what is written twice (results processed again after a changed mark), and every
// reader on B shows the same figures (four attendance records, three present: 4 in the day list and the
// backup, 75 % on the dashboards; one report card per student). Then the kinds a desk deletes are deleted on A
// and edited on B, offline, which had not heard of it: they stay deleted on both, B's edits in its sync log.
// A's backup, restored over the live school, brings them back on B at its next run. Last, a lost server: the
// backup is restored by a third desktop into a new school on an emptied server, with the access rules on:
// every reader shows the same figures there as in the school that was backed up.
TEST_F(ServerDesktops, EveryRecordKindWrittenOnOneDesktopReadsTheSameOnTheOther)
{
    const Json office {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}};
    const Json school {{"name", "Green Valley"}, {"tenantId", "T1"}, {"active", true}};
    const QString office1 = account(QStringLiteral("office1@s1.in"), office);
    const QString office2 = account(QStringLiteral("office2@s1.in"), office);
    put(QStringLiteral("schools/S1"), school);
    stopServer();
    startServerProcess();

    DesktopProcess a(QStringLiteral("A"), serverUrl(), QStringLiteral("office1@s1.in"), folder.filePath(QStringLiteral("a.log")));
    DesktopProcess b(QStringLiteral("B"), serverUrl(), QStringLiteral("office2@s1.in"), folder.filePath(QStringLiteral("b.log")));
    ASSERT_TRUE(a.next().startsWith(QLatin1String("ready "))) << a.log();
    ASSERT_TRUE(b.next().startsWith(QLatin1String("ready "))) << b.log();
    // Writing every kind (some corrected right after their upload) takes longest; a busy machine needs the room.
    ASSERT_EQ(a.ask(QStringLiteral("seam-write"), 300000).toStdString(), "ok") << a.log();
    ASSERT_TRUE(allOk({{b, QStringLiteral("seam-download")},
                       {a, QStringLiteral("seam-rewrite")}}));
    const auto figures = askShown(b, QStringLiteral("seam-read"));
    ASSERT_TRUE(figures);
    test::seam::expectAgreement(*figures);

    const QString backup = a.ask(QStringLiteral("seam-backup"), 120000);
    ASSERT_TRUE(backup.startsWith(QLatin1String("ok "))) << backup.toStdString() << a.log();

    // Records deleted on A; B, offline and not having heard of it, edits them, then synchronises: they stay
    // deleted, every reader on both desktops shows them gone, and B's sync log holds the edits not applied.
    ASSERT_TRUE(allOk({{a, QStringLiteral("seam-remove")},
                       {b, QStringLiteral("seam-edit-removed")}}));
    for (DesktopProcess *desk : {&b, &a}) {
        const auto figuresRemoved = askShown(*desk, QStringLiteral("seam-read-removed"));
        ASSERT_TRUE(figuresRemoved);
        test::seam::expectRemoved(*figuresRemoved, desk == &b);
    }
    // The backup restored over the live school on A: the deleted records come back, and B, which let them go
    // with their deletion, shows them after its next run like every other record.
    ASSERT_EQ(a.ask(QStringLiteral("seam-restore ") + backup.mid(3), 120000).toStdString(), "ok") << a.log();
    const auto againFigures = askShown(b, QStringLiteral("seam-read-next"));
    ASSERT_TRUE(againFigures);
    test::seam::expectAgreement(*againFigures);

    // A lost server: a new one, with the accounts and a new school (another id, as the console makes it); the
    // backup of the school that was lost is restored into it, and reads as that school.
    ::kill(pid_t(serverProcess.processId()), SIGKILL);
    serverProcess.waitForFinished();
    ASSERT_TRUE(raw->clearAll().has_value());
    Json newOffice = office;
    newOffice["schoolId"] = "S9";
    for (const auto &[uid, email] : {std::pair {office1, "office1@s1.in"}, std::pair {office2, "office2@s1.in"}}) {
        Json profile = newOffice;
        profile["email"] = email;
        put(QStringLiteral("users/") + uid, profile);
    }
    put(QStringLiteral("schools/S9"), school);
    startServerProcess();
    DesktopProcess c(QStringLiteral("C"), serverUrl(), QStringLiteral("office2@s1.in"), folder.filePath(QStringLiteral("c.log")));
    ASSERT_TRUE(c.next().startsWith(QLatin1String("ready "))) << c.log();
    ASSERT_EQ(c.ask(QStringLiteral("seam-school S9")).toStdString(), "ok") << c.log();
    ASSERT_EQ(c.ask(QStringLiteral("seam-restore ") + backup.mid(3), 120000).toStdString(), "ok") << c.log();
    const auto restoredFigures = askShown(c, QStringLiteral("seam-read"));
    ASSERT_TRUE(restoredFigures);
    test::seam::expectAgreement(*restoredFigures);
}

// Desktops A and B mark the same child for the same day while offline (A absent, then B present), B uploads
// first, then A: the school keeps one record of the child and day, and both desktops show the same mark.
TEST_F(ServerDesktops, TwoDesktopsMarkingTheSameChildOfflineKeepOneRecord)
{
    ASSERT_NO_FATAL_FAILURE(twoOfficeDesktops());
    DesktopProcess &a = *deskA;
    DesktopProcess &b = *deskB;
    ASSERT_TRUE(allOk({{a, QStringLiteral("seam-mark-offline absent")},
                       {b, QStringLiteral("seam-mark-offline present")},
                       {b, QStringLiteral("seam-settle-marks")},
                       {a, QStringLiteral("seam-settle-marks")},
                       {b, QStringLiteral("seam-settle-marks")}}));
    const auto shownOnA = askShown(a, QStringLiteral("seam-childs-day"));
    const auto shownOnB = askShown(b, QStringLiteral("seam-childs-day"));
    ASSERT_TRUE(shownOnA && shownOnB);
    test::seam::expectOneRecordOfTheChildsDay(*shownOnA, *shownOnB);
}

// Two desktops signed in as the school's administrators, both on the students' list of class 10 A: A deletes a
// student, and B, following its school live as the program does, shows it gone at once in its open list, its
// refresh and the list opened again, without anyone asking it to synchronise.
TEST_F(ServerDesktops, ADeletionOnOneDesktopLeavesTheOtherDesktopsOpenList)
{
    ASSERT_NO_FATAL_FAILURE(twoOfficeDesktops());
    DesktopProcess &a = *deskA;
    DesktopProcess &b = *deskB;
    ASSERT_TRUE(allOk({{a, QStringLiteral("seam-admit-list")},
                       {b, QStringLiteral("seam-open-list")},
                       {a, QStringLiteral("seam-remove-student kid1")}}));
    const auto lists = askShown(b, QStringLiteral("seam-lists-after-removal kid1"));
    ASSERT_TRUE(lists);
    test::seam::expectGoneFromTheLists(*lists);
}

// A payment taken on one desk reaches the other desk's open Student Fee Ledgers list and payment history within
// seconds, without Refresh: the run its live follow starts writes the fee table, which the open lists read again.
TEST_F(ServerDesktops, APaymentOnOneDeskReachesTheOtherDesksOpenLedgerListAndPaymentHistory)
{
    ASSERT_NO_FATAL_FAILURE(twoOfficeDesktops());
    DesktopProcess &a = *deskA;
    DesktopProcess &b = *deskB;
    ASSERT_TRUE(allOk({{a, QStringLiteral("seam-admit-list")},
                       {a, QStringLiteral("seam-raise-fees")},
                       {b, QStringLiteral("seam-open-fees")},
                       {a, QStringLiteral("seam-collect 5000")}}));
    const auto lists = askShown(b, QStringLiteral("seam-fees-after-payment 5000"));
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->value("ledger list paid", Json()), Json(5000.0)) << json::dumpText(*lists);
    EXPECT_EQ(lists->value("payment history", 0), 1) << json::dumpText(*lists);
}

// The same two marks uploaded at the same moment: A has read the back end's copy of the child's day (none yet)
// when B's mark goes up, and only then writes. A's write does not go over B's unseen: it meets B's record as a
// sequential upload would, the policy keeps the newer (B's), and A's sync log holds the conflict.
TEST_F(ServerDesktops, TwoDesktopsUploadingTheSameChildsMarkAtOnceWeighTheSecondAgainstTheFirst)
{
    ASSERT_NO_FATAL_FAILURE(twoOfficeDesktops());
    DesktopProcess &a = *deskA;
    DesktopProcess &b = *deskB;
    ASSERT_TRUE(allOk({{a, QStringLiteral("seam-mark-offline absent")},
                       {b, QStringLiteral("seam-mark-offline present")}}));
    const QString release = folder.filePath(QStringLiteral("b-uploaded"));
    ASSERT_EQ(a.ask(QStringLiteral("seam-hold-read ") + release).toStdString(), "ok") << a.log();
    a.send(QStringLiteral("seam-settle-marks"));
    ASSERT_EQ(a.next(120000).toStdString(), "read") << a.log();
    ASSERT_EQ(b.ask(QStringLiteral("seam-settle-marks"), 120000).toStdString(), "ok") << b.log();
    QFile released(release);
    ASSERT_TRUE(released.open(QIODevice::WriteOnly));
    released.close();
    ASSERT_EQ(a.next(120000).toStdString(), "ok") << a.log();
    ASSERT_EQ(b.ask(QStringLiteral("seam-settle-marks"), 120000).toStdString(), "ok") << b.log();
    const auto shownOnA = askShown(a, QStringLiteral("seam-childs-day"));
    const auto shownOnB = askShown(b, QStringLiteral("seam-childs-day"));
    ASSERT_TRUE(shownOnA && shownOnB);
    test::seam::expectTheHeldUploadWeighed(*shownOnA, *shownOnB, true);
}

// Two office desktops on one student each. B, offline, changes Aarav's address and Diya's mobile; A, online, changes
// Aarav's and Diya's mobiles; B comes online: Aarav keeps both changes, Diya keeps A's mobile and B's sync log names
// the mobile changed on both desks with both values. Kabir's form, open on B since before A changed his mobile,
// refuses B's mobile with A's value, and saves B's address with A's mobile kept.
TEST_F(ServerDesktops, TwoDesksEditingOneStudentKeepEachFieldAndTellTheSecondOfTheSameField)
{
    ASSERT_NO_FATAL_FAILURE(twoOfficeDesktops());
    DesktopProcess &a = *deskA;
    DesktopProcess &b = *deskB;
    ASSERT_TRUE(allOk({{a, QStringLiteral("seam-admit-list")},
                       {b, QStringLiteral("seam-download")},
                       {b, QStringLiteral("seam-form-open kid2")},
                       {b, QStringLiteral("seam-edit-offline kid0 address 7 Lake Road")},
                       {b, QStringLiteral("seam-edit-offline kid1 mobile 9000000001")}}));
    for (const char *id : {"kid0", "kid1", "kid2"}) {
        ASSERT_EQ(a.ask(QStringLiteral("seam-form-open ") + QLatin1String(id), 120000).toStdString(), "ok") << a.log();
        const QString mobile = QStringLiteral("911111111") + QLatin1String(id).right(1);
        ASSERT_EQ(a.ask(QStringLiteral("seam-form-save %1 mobile %2").arg(QLatin1String(id), mobile), 120000).toStdString(),
                  "ok")
            << a.log();
    }
    ASSERT_EQ(b.ask(QStringLiteral("seam-settle-marks"), 120000).toStdString(), "ok") << b.log();
    const QString refused = b.ask(QStringLiteral("seam-form-save kid2 mobile 9000000002"), 120000);
    EXPECT_TRUE(refused.startsWith(QLatin1String("refused ")) && refused.contains(QLatin1String("9111111112")))
        << refused.toStdString();
    EXPECT_EQ(b.ask(QStringLiteral("seam-form-save kid2 address 8 Hill Road"), 120000).toStdString(), "ok") << b.log();
    ASSERT_EQ(a.ask(QStringLiteral("seam-settle-marks"), 120000).toStdString(), "ok") << a.log();
    const auto shown = [](DesktopProcess &desk, const char *id) {
        return askShown(desk, QStringLiteral("seam-student ") + QLatin1String(id)).value_or(Json());
    };
    const Json both = Json {{"mobile", "9111111110"}, {"address", "7 Lake Road"}};
    const Json kept = Json {{"mobile", "9111111111"}, {"address", "12 Park Street"}};
    const Json formed = Json {{"mobile", "9111111112"}, {"address", "8 Hill Road"}};
    for (DesktopProcess *desk : {&a, &b}) {
        const Json aarav = shown(*desk, "kid0");
        EXPECT_EQ(aarav.value("desk", Json()), both) << json::dumpText(aarav);
        EXPECT_EQ(aarav.value("back end", Json()), both) << json::dumpText(aarav);
        const Json diya = shown(*desk, "kid1");
        EXPECT_EQ(diya.value("desk", Json()), kept) << json::dumpText(diya);
        EXPECT_EQ(diya.value("back end", Json()), kept) << json::dumpText(diya);
        const Json kabir = shown(*desk, "kid2");
        EXPECT_EQ(kabir.value("desk", Json()), formed) << json::dumpText(kabir);
    }
    const Json diyaOnB = shown(b, "kid1");
    EXPECT_EQ(diyaOnB.value("conflicts", Json()),
              Json::array({Json {{"field", "mobile"}, {"here", "9000000001"}, {"elsewhere", "9111111111"}}}))
        << json::dumpText(diyaOnB);
}

// A's backup restored over the school on A through the program's backup service: B, which downloaded the school,
// renames the examination and changes the fee structure's tuition fee; A, after its next run, does so again offline
// and comes back. Each edit reaches the server and both desks show it, and nothing is told as changed on both desks.
TEST_F(ServerDesktops, AnExaminationAndAFeeStructureRestoredFromABackupAreEditedFromTheDesksAfterwards)
{
    ASSERT_NO_FATAL_FAILURE(twoOfficeDesktops());
    DesktopProcess &a = *deskA;
    DesktopProcess &b = *deskB;
    ASSERT_TRUE(allOk({{a, QStringLiteral("seam-write-edited")},
                       {b, QStringLiteral("seam-download")}}));
    const QString backup = a.ask(QStringLiteral("seam-backup"), 120000);
    ASSERT_TRUE(backup.startsWith(QLatin1String("ok "))) << backup.toStdString() << a.log();
    ASSERT_EQ(a.ask(QStringLiteral("seam-restore ") + backup.mid(3), 120000).toStdString(), "ok") << a.log();
    const auto edited = [](DesktopProcess &desk) { return askShown(desk, QStringLiteral("seam-edited")).value_or(Json()); };
    ASSERT_TRUE(allOk({{b, QStringLiteral("seam-download")},
                       {b, QStringLiteral("seam-edit 21000 Unit Test 1 (Revised)")}}));
    const Json revised {{"examination", "Unit Test 1 (Revised)"}, {"tuition", 21000.0}};
    Json shown = edited(b);
    EXPECT_EQ(shown.value("desk", Json()), revised) << json::dumpText(shown);
    EXPECT_EQ(shown.value("back end", Json()), revised) << json::dumpText(shown);

    ASSERT_TRUE(allOk({{a, QStringLiteral("seam-download")},
                       {a, QStringLiteral("seam-edit-offline-records 22000 Unit Test 1 (Final)")},
                       {a, QStringLiteral("seam-settle-marks")},
                       {b, QStringLiteral("seam-download")}}));
    const Json final {{"examination", "Unit Test 1 (Final)"}, {"tuition", 22000.0}};
    for (DesktopProcess *desk : {&a, &b}) {
        shown = edited(*desk);
        EXPECT_EQ(shown.value("desk", Json()), final) << json::dumpText(shown);
        EXPECT_EQ(shown.value("back end", Json()), final) << json::dumpText(shown);
        EXPECT_EQ(shown.value("told", Json()), Json::array()) << json::dumpText(shown);
    }
}

// Every record kind an office opens on two desks, edited on two office desktops of one server: different fields of
// one record are both kept, the same field is refused online with the other desk's value and, offline, kept and told
// with both values; one form saved twice leaves one record.
TEST_F(ServerDesktops, EveryKindEditedOnTwoDesksKeepsEachFieldAndTellsTheSameField)
{
    ASSERT_NO_FATAL_FAILURE(twoOfficeDesktops());
    DesktopProcess *desks[] = {deskA.get(), deskB.get()};
    QString ids = QStringLiteral("{}");
    for (int step = 0; step < test::seam::fieldEditStepCount(); ++step) {
        DesktopProcess &desk = *desks[step % 2];
        const QString answer = desk.ask(QStringLiteral("seam-field-step %1 %2").arg(step).arg(ids), 600000);
        ASSERT_TRUE(answer.startsWith(QLatin1String("ok "))) << "step " << step << ": " << answer.toStdString() << desk.log();
        ids = answer.mid(3);
    }
    const auto shown = [&ids](DesktopProcess &desk) {
        return askShown(desk, QStringLiteral("seam-field-shown 0 ") + ids).value_or(Json());
    };
    test::seam::expectFieldEdits(shown(*deskA), shown(*deskB));
}
