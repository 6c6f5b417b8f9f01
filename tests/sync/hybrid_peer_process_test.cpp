// Two desktops, each its own process with its own local store, meet through one embedded back-end file.
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "hybrid_fixture.h"
#include "seam_desktop.h"
#include "seam/field_edit_seam.h"
#include "seam/record_seam.h"
#include "veltra/foundation/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <optional>

using namespace veltra;
using namespace veltra::test;
using database::LocalEntityType;

namespace {

constexpr char kPeerCloud[] = "VELTRA_TEST_PEER_CLOUD";
constexpr char kPeerRole[] = "VELTRA_TEST_PEER_ROLE";
constexpr char kTestName[] = "HybridPeerProcess.ARecordCrossesBetweenTwoDesktopProcesses";
// The seam test's reading desktop writes what its readers show into this file.
constexpr char kSeamOut[] = "VELTRA_TEST_SEAM_OUT";
constexpr char kSeamTest[] = "HybridPeerProcess.EveryRecordKindWrittenOnOneDesktopReadsTheSameOnTheOther";
// A school backup file the seam test's reading desktop restores before it reads.
constexpr char kSeamRestore[] = "VELTRA_TEST_SEAM_RESTORE";
// The school the seam test's reading desktop works in (a new school the backup is restored into).
constexpr char kSeamSchool[] = "VELTRA_TEST_SEAM_SCHOOL";
// A folder where the seam test's reading desktop says it downloaded the first writes ("downloaded"), then
// waits for the writing desktop to say it wrote again ("rewritten") before it reads.
constexpr char kSeamPause[] = "VELTRA_TEST_SEAM_PAUSE";

// A folder where the two desktops marking the same child offline meet: the other desktop says it uploaded its
// mark ("b-uploaded"), waits for this one's ("a-uploaded"), then writes what it shows ("b.json").
constexpr char kMarkMeeting[] = "VELTRA_TEST_SEAM_MARKS";
constexpr char kMarkTest[] = "HybridPeerProcess.TwoDesktopsMarkingTheSameChildOfflineKeepOneRecord";

// A folder where the desktop with the open list says it opened it ("b-open"), waits for the other to say it
// deleted a student ("a-removed"), then writes what its lists show ("b.json").
constexpr char kListMeeting[] = "VELTRA_TEST_SEAM_LIST";
constexpr char kListTest[] = "HybridPeerProcess.ADeletionOnOneDesktopLeavesTheOtherDesktopsOpenList";
// A folder where two desktops uploading the same child's mark at once meet: this one says it has read the back
// end's copy ("a-read"), the other then uploads its mark and says so ("b-uploaded"), waits for this one's write
// ("a-uploaded") and writes what it shows ("b.json").
constexpr char kRaceMeeting[] = "VELTRA_TEST_SEAM_RACE";
constexpr char kRaceTest[] = "HybridPeerProcess.TwoDesktopsUploadingTheSameChildsMarkAtOnceWeighTheSecondAgainstTheFirst";

// A folder where two desktops editing one student meet: the other desktop says it has the students and edited two
// of them offline ("b-offline"), waits for this one's saves ("a-saved"), then writes what it shows ("b.json").
constexpr char kEditMeeting[] = "VELTRA_TEST_SEAM_EDITS";
constexpr char kEditTest[] = "HybridPeerProcess.TwoDesksEditingOneStudentKeepEachFieldAndTellTheSecondOfTheSameField";

// A folder where two desktops run the field-edit table's steps in turn: each says it ran step n ("step-n"); the
// first step's record ids are in "ids.json"; the other desktop writes its failures and what it shows ("b.json").
constexpr char kFieldMeeting[] = "VELTRA_TEST_SEAM_FIELDS";
constexpr char kFieldTest[] = "HybridPeerProcess.EveryKindEditedOnTwoDesksKeepsEachFieldAndTellsTheSameField";

// A local-first write as the repositories make it: the row, then the queue item.
void writeStudent(hybrid::HybridOfflineBootstrap &desktop, const QString &operation, const Json &fields)
{
    Json row = fields;
    row["schoolId"] = "S1";
    row["dirty"] = true;
    row["payload"] = fields;
    run(desktop.localDb()->put(LocalEntityType::student, row));
    sync::SyncQueueStore::Enqueue write;
    write.entityId = QString::fromStdString(fields["id"].get<std::string>());
    write.entityType = QStringLiteral("student");
    write.operation = operation;
    write.payload = fields;
    write.schoolId = QStringLiteral("S1");
    run(desktop.syncQueue()->enqueue(write));
}

QString localName(hybrid::HybridOfflineBootstrap &desktop, const QString &id)
{
    const auto row = run(desktop.localDb()->getById(LocalEntityType::student, id));
    return row ? QString::fromStdString((*row)["payload"].value("name", std::string())) : QString();
}

// The other desktop: "write" queues and uploads a new student; "check" downloads and expects the edit made
// by the first desktop. Its test verdict is the process's exit code.
void runPeer(const QString &cloudFile, const QString &role)
{
    SeamSchoolDesk school(cloudFile);
    ASSERT_TRUE(school.start());
    hybrid::HybridOfflineBootstrap &desktop = *school.desktop;
    if (role == QLatin1String("write")) {
        writeStudent(desktop, QStringLiteral("INSERT"), Json {{"id", "st-peer"}, {"name", "Written on B"}});
    }
    run(desktop.syncManager()->syncAll(false, QStringLiteral("S1")));
    EXPECT_EQ(run(desktop.syncQueue()->count()), 0);
    if (role == QLatin1String("check")) {
        EXPECT_EQ(localName(desktop, QStringLiteral("st-peer")), QStringLiteral("Edited on A"));
    }
}

// A word one desktop leaves the other in their meeting folder: an empty file of that name.
bool say(const QString &meeting, const QString &word)
{
    QFile file(QDir(meeting).filePath(word));
    return file.open(QIODevice::WriteOnly);
}

bool heard(const QString &meeting, const QString &word)
{
    return QFile::exists(QDir(meeting).filePath(word));
}

// The other desktop's process, started; `seam` names the seam test's variables and their values.
std::unique_ptr<QProcess> launchPeer(const QString &cloudFile, const QString &role, const char *testName,
                                     const std::vector<std::pair<const char *, QString>> &seam = {})
{
    auto peer = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kPeerCloud), cloudFile);
    env.insert(QString::fromLatin1(kPeerRole), role);
    for (const auto &[name, value] : seam) {
        if (!value.isEmpty()) {
            env.insert(QString::fromLatin1(name), value);
        }
    }
    peer->setProcessEnvironment(env);
    peer->setProcessChannelMode(QProcess::ForwardedChannels);
    peer->start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + QLatin1String(testName)});
    return peer;
}

// What a desktop's process saw, written as JSON for the other one to read; false when it is not written.
bool writeSeen(const QString &path, const Json &seen)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return false;
    }
    return out.write(QByteArray::fromStdString(json::dumpText(seen))) > 0;
}

// What the other desktop's process wrote there, when it could be read as JSON.
std::optional<Json> readSeen(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return json::parseText(in.readAll().toStdString());
}

// What the other desktop's process saw, written to the meeting folder for this one to read.
bool writePeerReport(const QString &meeting, const Json &seen)
{
    return writeSeen(QDir(meeting).filePath(QStringLiteral("b.json")), seen);
}

// The other desktop's report, when it wrote one that is an object.
std::optional<Json> readPeerReport(const QString &meeting)
{
    auto seen = readSeen(QDir(meeting).filePath(QStringLiteral("b.json")));
    if (!seen || !seen->is_object()) {
        return std::nullopt;
    }
    return seen;
}

// The peer's exit code once it ends (the event loop turns meanwhile); negative when it did not end well.
int exitOf(QProcess &peer, int timeoutMs = 60000)
{
    if (!peer.waitForStarted() || !waitUntil([&] { return peer.state() == QProcess::NotRunning; }, timeoutMs)) {
        return -1;
    }
    return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -2;
}

int startPeer(const QString &cloudFile, const QString &role)
{
    return exitOf(*launchPeer(cloudFile, role, kTestName));
}

} // namespace

TEST(HybridPeerProcess, ARecordCrossesBetweenTwoDesktopProcesses)
{
    const QString role = qEnvironmentVariable(kPeerRole);
    if (!role.isEmpty()) {
        runPeer(qEnvironmentVariable(kPeerCloud), role);
        return;
    }

    SeamSchoolDesk school;
    ASSERT_TRUE(school.writeSchool(Json {{"tenantId", "T1"}}));
    ASSERT_TRUE(school.start());
    hybrid::HybridOfflineBootstrap &desktop = *school.desktop;

    ASSERT_EQ(startPeer(school.cloudFile(), QStringLiteral("write")), 0);
    run(desktop.syncManager()->syncAll(false, QStringLiteral("S1")));
    EXPECT_EQ(localName(desktop, QStringLiteral("st-peer")), QStringLiteral("Written on B"));
    const auto uploaded = run(school.platform.cloud->get(QStringLiteral("students/st-peer")));
    ASSERT_TRUE(uploaded && uploaded->exists);
    EXPECT_EQ(uploaded->data["tenantId"], "T1");
    EXPECT_NE(uploaded->data["clientDeviceId"], Json(desktop.syncManager()->deviceId().toStdString()));

    writeStudent(desktop, QStringLiteral("UPDATE"), Json {{"id", "st-peer"}, {"name", "Edited on A"}});
    run(desktop.syncManager()->syncAll(true, QStringLiteral("S1")));
    EXPECT_EQ(run(desktop.syncQueue()->count()), 0);
    EXPECT_EQ(startPeer(school.cloudFile(), QStringLiteral("check")), 0);
}

// Each record kind of the seam table is written by its writer on this desktop and uploaded; a second desktop
// process downloads the school, this desktop writes again what is written twice (results processed again
// after a changed mark), and every reader there shows the same figures (four attendance records, three
// present: 4 in the day list and the backup, 75 % on the dashboards; one report card per student). The kinds a
// desk deletes are deleted here while the other desktop edits them offline; the school's backup, taken here
// before, restored over the live school brings them back on the other desktop at its next run. Last, the
// backup is restored by a third desktop into a new school on an empty back end (a lost disk): every reader
// shows the same figures there as in the school that was backed up.
TEST(HybridPeerProcess, EveryRecordKindWrittenOnOneDesktopReadsTheSameOnTheOther)
{
    if (!qEnvironmentVariableIsEmpty(kSeamOut)) {
        SeamSchoolDesk school(qEnvironmentVariable(kPeerCloud));
        ASSERT_TRUE(school.start());
        test::seam::Desktop &b = school.desk;
        if (const QString schoolId = qEnvironmentVariable(kSeamSchool); !schoolId.isEmpty()) {
            test::seam::useSchool(schoolId);
        }
        const QString backup = qEnvironmentVariable(kSeamRestore);
        if (!backup.isEmpty()) {
            ASSERT_EQ(test::seam::restore(b, backup).toStdString(), "");
        }
        if (const QString pause = qEnvironmentVariable(kSeamPause); !pause.isEmpty()) {
            test::seam::download(b);
            ASSERT_TRUE(say(pause, "downloaded"));
            ASSERT_TRUE(waitUntil([&] { return heard(pause, "rewritten"); }, 120000));
        }
        const Json read = test::seam::readAll(b);
        ASSERT_TRUE(writeSeen(qEnvironmentVariable(kSeamOut), read));
        if (const QString pause = qEnvironmentVariable(kSeamPause); !pause.isEmpty()) {
            // Then the records the other desktop deletes meanwhile are edited here, offline, not having heard
            // of it; what every reader shows afterwards goes to "removed.json".
            ASSERT_TRUE(say(pause, "read"));
            ASSERT_TRUE(waitUntil([&] { return heard(pause, "removed"); }, 120000));
            EXPECT_EQ(test::seam::editRemovedAll(b).toStdString(), "");
            ASSERT_TRUE(writeSeen(QDir(pause).filePath(QStringLiteral("removed.json")), test::seam::readRemoved(b)));
            // Then the other desktop restores the backup over the school; what every reader shows after this
            // desktop's next run goes to "again.json".
            ASSERT_TRUE(say(pause, "edited"));
            ASSERT_TRUE(waitUntil([&] { return heard(pause, "restored"); }, 120000));
            ASSERT_TRUE(writeSeen(QDir(pause).filePath(QStringLiteral("again.json")), test::seam::readAll(b, false)));
        }
        return;
    }

    const auto greenValley = Json {{"name", "Green Valley"}, {"tenantId", "T1"}};
    SeamSchoolDesk school;
    ASSERT_TRUE(school.writeSchool(greenValley));
    const auto figuresOf = [](QProcess &peer, const QString &out) -> std::optional<Json> {
        if (exitOf(peer, 120000) != 0) {
            ADD_FAILURE() << "the reading desktop failed";
            return std::nullopt;
        }
        QFile in(out);
        if (!in.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "the reading desktop wrote no figures";
            return std::nullopt;
        }
        return json::parseText(in.readAll().toStdString());
    };

    QString backup;
    std::optional<Json> read;
    std::optional<Json> removedThere;
    std::optional<Json> removedHere;
    std::optional<Json> again;
    {
        ASSERT_TRUE(school.start());
        test::seam::Desktop &a = school.desk;
        EXPECT_EQ(test::seam::writeAll(a).toStdString(), "");
        // The reading desktop holds the first writes before this one writes again.
        const QString pause = school.platform.folder.filePath(QStringLiteral("pause"));
        ASSERT_TRUE(QDir().mkpath(pause));
        const QString out = school.platform.folder.filePath(QStringLiteral("seam.json"));
        auto peer = launchPeer(school.cloudFile(), QStringLiteral("read"), kSeamTest, {{kSeamOut, out}, {kSeamPause, pause}});
        EXPECT_TRUE(waitUntil([&] { return heard(pause, "downloaded")
                                           || peer->state() == QProcess::NotRunning; }, 120000));
        EXPECT_EQ(test::seam::rewriteAll(a).toStdString(), "");
        EXPECT_TRUE(say(pause, "rewritten"));
        EXPECT_TRUE(waitUntil([&] { return heard(pause, "read")
                                           || peer->state() == QProcess::NotRunning; }, 120000));
        read = readSeen(out);
        EXPECT_EQ(test::seam::backUp(a, backup).toStdString(), "");
        // The kinds a desk deletes are deleted here, while the other desktop edits them offline.
        EXPECT_EQ(test::seam::removeAll(a).toStdString(), "");
        EXPECT_TRUE(say(pause, "removed"));
        EXPECT_TRUE(waitUntil([&] { return heard(pause, "edited")
                                           || peer->state() == QProcess::NotRunning; }, 120000));
        removedThere = readSeen(QDir(pause).filePath(QStringLiteral("removed.json")));
        removedHere = test::seam::readRemoved(a);
        // The backup restored over the live school: the other desktop, which let the deleted records go,
        // shows them again after its next run.
        EXPECT_EQ(test::seam::restore(a, backup).toStdString(), "");
        EXPECT_TRUE(say(pause, "restored"));
        again = figuresOf(*peer, QDir(pause).filePath(QStringLiteral("again.json")));
        school.stop();
    }
    ASSERT_TRUE(read && read->is_object());
    test::seam::expectAgreement(*read);
    // Deleted records stay deleted on both desktops, and the edits made of them elsewhere are in the sync log.
    ASSERT_TRUE(removedThere && removedThere->is_object());
    test::seam::expectRemoved(*removedThere, true);
    ASSERT_TRUE(removedHere && removedHere->is_object());
    test::seam::expectRemoved(*removedHere, false);
    ASSERT_TRUE(again && again->is_object());
    test::seam::expectAgreement(*again);

    // A lost back end: a new one with a new school (another id, as the console makes it), into which the
    // backup of the lost school is restored.
    ASSERT_FALSE(backup.isEmpty());
    HybridPlatform empty;
    const QString emptyFile = empty.folder.filePath(QStringLiteral("cloud.sqlite"));
    ASSERT_TRUE(run(empty.cloud->set(QStringLiteral("schools/S9"), greenValley)).has_value());
    const QString out = empty.folder.filePath(QStringLiteral("seam.json"));
    auto restoring = launchPeer(emptyFile, QStringLiteral("read"), kSeamTest,
                                {{kSeamOut, out}, {kSeamRestore, backup}, {kSeamSchool, QStringLiteral("S9")}});
    const auto restored = figuresOf(*restoring, out);
    ASSERT_TRUE(restored && restored->is_object());
    test::seam::expectAgreement(*restored);
}

// Two desktops, each its own process, mark the same child for the same day while offline (this one absent, the
// other present), then each uploads and downloads: the school keeps one record of the child and day, and both
// desktops show the same mark.
TEST(HybridPeerProcess, TwoDesktopsMarkingTheSameChildOfflineKeepOneRecord)
{
    if (const QString meeting = qEnvironmentVariable(kMarkMeeting); !meeting.isEmpty()) {
        SeamSchoolDesk school(qEnvironmentVariable(kPeerCloud));
        ASSERT_TRUE(school.start());
        test::seam::Desktop &b = school.desk;
        ASSERT_EQ(test::seam::markChildOffline(b, true).toStdString(), "");
        ASSERT_EQ(test::seam::settleMarks(b).toStdString(), "");
        ASSERT_TRUE(say(meeting, "b-uploaded"));
        ASSERT_TRUE(waitUntil([&] { return heard(meeting, "a-uploaded"); }, 120000));
        ASSERT_EQ(test::seam::settleMarks(b).toStdString(), "");
        ASSERT_TRUE(writePeerReport(meeting, test::seam::childsDay(b)));
        return;
    }

    SeamSchoolDesk school;
    ASSERT_TRUE(school.writeSchool());
    ASSERT_TRUE(school.start());
    test::seam::Desktop &a = school.desk;
    ASSERT_EQ(test::seam::markChildOffline(a, false).toStdString(), "");

    const QString meeting = school.platform.folder.filePath(QStringLiteral("marks"));
    ASSERT_TRUE(QDir().mkpath(meeting));
    auto peer = launchPeer(school.cloudFile(), QStringLiteral("mark"), kMarkTest, {{kMarkMeeting, meeting}});
    EXPECT_TRUE(waitUntil([&] { return heard(meeting, "b-uploaded")
                                       || peer->state() == QProcess::NotRunning; }, 120000));
    EXPECT_EQ(test::seam::settleMarks(a).toStdString(), "");
    EXPECT_TRUE(say(meeting, "a-uploaded"));
    ASSERT_EQ(exitOf(*peer, 120000), 0);
    const std::optional<Json> other = readPeerReport(meeting);
    ASSERT_TRUE(other);
    test::seam::expectOneRecordOfTheChildsDay(test::seam::childsDay(a), *other);
}

// Two desktops, each its own process, on the students' list of class 10 A: this one deletes a student, and the
// other, following its school live as the program does, shows it gone at once in its open list, its refresh and
// the list opened again, without anyone asking it to synchronise.
TEST(HybridPeerProcess, ADeletionOnOneDesktopLeavesTheOtherDesktopsOpenList)
{
    if (const QString meeting = qEnvironmentVariable(kListMeeting); !meeting.isEmpty()) {
        SeamSchoolDesk school(qEnvironmentVariable(kPeerCloud));
        ASSERT_TRUE(school.start());
        test::seam::Desktop &b = school.desk;
        ASSERT_EQ(test::seam::openStudentList(b).toStdString(), "");
        ASSERT_TRUE(say(meeting, "b-open"));
        ASSERT_TRUE(waitUntil([&] { return heard(meeting, "a-removed"); }, 120000));
        ASSERT_TRUE(writePeerReport(meeting, test::seam::listsAfterRemoval(b, QStringLiteral("kid1"))));
        b.openList.reset();
        return;
    }

    SeamSchoolDesk school;
    ASSERT_TRUE(school.writeSchool());
    ASSERT_TRUE(school.start());
    test::seam::Desktop &a = school.desk;
    ASSERT_EQ(test::seam::admitStudentsForTheList(a).toStdString(), "");

    const QString meeting = school.platform.folder.filePath(QStringLiteral("list"));
    ASSERT_TRUE(QDir().mkpath(meeting));
    auto peer = launchPeer(school.cloudFile(), QStringLiteral("list"), kListTest, {{kListMeeting, meeting}});
    ASSERT_TRUE(waitUntil([&] { return heard(meeting, "b-open")
                                       || peer->state() == QProcess::NotRunning; }, 120000));
    EXPECT_EQ(test::seam::removeStudent(a, QStringLiteral("kid1")).toStdString(), "");
    EXPECT_TRUE(say(meeting, "a-removed"));
    ASSERT_EQ(exitOf(*peer, 120000), 0);
    const std::optional<Json> shown = readPeerReport(meeting);
    ASSERT_TRUE(shown);
    test::seam::expectGoneFromTheLists(*shown);
}

// The same two marks uploaded at the same moment: this desktop has read the back end's copy of the child's day
// (none yet) when the other's mark goes up, and only then writes. Its write does not go over the other's unseen:
// it meets that record as a sequential upload would, the policy keeps the newer (the other's), and this desktop's
// sync log holds the conflict.
TEST(HybridPeerProcess, TwoDesktopsUploadingTheSameChildsMarkAtOnceWeighTheSecondAgainstTheFirst)
{
    if (const QString meeting = qEnvironmentVariable(kRaceMeeting); !meeting.isEmpty()) {
        SeamSchoolDesk school(qEnvironmentVariable(kPeerCloud));
        ASSERT_TRUE(school.start());
        test::seam::Desktop &b = school.desk;
        ASSERT_EQ(test::seam::markChildOffline(b, true).toStdString(), "");
        ASSERT_TRUE(waitUntil([&] { return heard(meeting, "a-read"); }, 120000));
        ASSERT_EQ(test::seam::settleMarks(b).toStdString(), "");
        ASSERT_TRUE(say(meeting, "b-uploaded"));
        ASSERT_TRUE(waitUntil([&] { return heard(meeting, "a-uploaded"); }, 120000));
        ASSERT_EQ(test::seam::settleMarks(b).toStdString(), "");
        ASSERT_TRUE(writePeerReport(meeting, test::seam::childsDay(b)));
        return;
    }

    SeamSchoolDesk school;
    ASSERT_TRUE(school.writeSchool());
    auto services = school.platform.services();
    const test::seam::ReadHold hold = test::seam::holdReads(services.cloud);
    services.cloud = hold.cloud;
    ASSERT_TRUE(school.start(services));
    test::seam::Desktop &a = school.desk;
    ASSERT_EQ(test::seam::markChildOffline(a, false).toStdString(), "");

    const QString meeting = school.platform.folder.filePath(QStringLiteral("race"));
    ASSERT_TRUE(QDir().mkpath(meeting));
    auto peer = launchPeer(school.cloudFile(), QStringLiteral("race"), kRaceTest, {{kRaceMeeting, meeting}});
    QProcess *other = peer.get();
    hold.arm([&] { EXPECT_TRUE(say(meeting, "a-read")); },
             [meeting, other] {
                 return heard(meeting, "b-uploaded") || other->state() == QProcess::NotRunning;
             });
    EXPECT_EQ(test::seam::settleMarks(a).toStdString(), "");
    EXPECT_TRUE(say(meeting, "a-uploaded"));
    ASSERT_EQ(exitOf(*peer, 120000), 0);
    const std::optional<Json> shownOnB = readPeerReport(meeting);
    ASSERT_TRUE(shownOnB);
    test::seam::expectTheHeldUploadWeighed(test::seam::childsDay(a), *shownOnB, true);
}

// Two desktops, each its own process, on one student each. The other desktop, offline, changes Aarav's address and
// Diya's mobile; this one, online, changes Aarav's and Diya's mobiles; the other comes online: Aarav keeps both
// changes, Diya keeps this desktop's mobile and the other's sync log names the mobile changed on both desks with both
// values. Kabir's form, open on the other desktop since before this one changed his mobile, refuses its mobile
// with this desktop's value, and saves its address with this desktop's mobile kept.
TEST(HybridPeerProcess, TwoDesksEditingOneStudentKeepEachFieldAndTellTheSecondOfTheSameField)
{
    const Json both = Json {{"mobile", "9111111110"}, {"address", "7 Lake Road"}};
    const Json kept = Json {{"mobile", "9111111111"}, {"address", "12 Park Street"}};
    const Json formed = Json {{"mobile", "9111111112"}, {"address", "8 Hill Road"}};
    if (const QString meeting = qEnvironmentVariable(kEditMeeting); !meeting.isEmpty()) {
        SeamSchoolDesk school(qEnvironmentVariable(kPeerCloud));
        ASSERT_TRUE(school.start());
        test::seam::Desktop &b = school.desk;
        test::seam::download(b);
        ASSERT_EQ(test::seam::openStudentForm(b, QStringLiteral("kid2")).toStdString(), "");
        ASSERT_EQ(test::seam::editStudentOffline(b, QStringLiteral("kid0"), QStringLiteral("address"),
                                                 QStringLiteral("7 Lake Road")).toStdString(), "");
        ASSERT_EQ(test::seam::editStudentOffline(b, QStringLiteral("kid1"), QStringLiteral("mobile"),
                                                 QStringLiteral("9000000001")).toStdString(), "");
        ASSERT_TRUE(say(meeting, "b-offline"));
        ASSERT_TRUE(waitUntil([&] { return heard(meeting, "a-saved"); }, 120000));
        ASSERT_EQ(test::seam::settleMarks(b).toStdString(), "");
        Json seen = Json::object();
        seen["refused"] = test::seam::saveStudentForm(b, QStringLiteral("kid2"), QStringLiteral("mobile"),
                                                      QStringLiteral("9000000002")).toStdString();
        seen["saved"] = test::seam::saveStudentForm(b, QStringLiteral("kid2"), QStringLiteral("address"),
                                                    QStringLiteral("8 Hill Road")).toStdString();
        for (const char *id : {"kid0", "kid1", "kid2"}) {
            seen[id] = test::seam::studentAsShown(b, QString::fromLatin1(id));
        }
        ASSERT_TRUE(writePeerReport(meeting, seen));
        return;
    }

    SeamSchoolDesk school;
    ASSERT_TRUE(school.writeSchool());
    ASSERT_TRUE(school.start());
    test::seam::Desktop &a = school.desk;
    ASSERT_EQ(test::seam::admitStudentsForTheList(a).toStdString(), "");

    const QString meeting = school.platform.folder.filePath(QStringLiteral("edits"));
    ASSERT_TRUE(QDir().mkpath(meeting));
    auto peer = launchPeer(school.cloudFile(), QStringLiteral("edits"), kEditTest, {{kEditMeeting, meeting}});
    ASSERT_TRUE(waitUntil([&] { return heard(meeting, "b-offline") || peer->state() == QProcess::NotRunning; }, 120000));
    for (const char *id : {"kid0", "kid1", "kid2"}) {
        EXPECT_EQ(test::seam::openStudentForm(a, QString::fromLatin1(id)).toStdString(), "");
        EXPECT_EQ(test::seam::saveStudentForm(a, QString::fromLatin1(id), QStringLiteral("mobile"),
                                              QStringLiteral("911111111") + QLatin1String(id).right(1))
                      .toStdString(),
                  "");
    }
    EXPECT_TRUE(say(meeting, "a-saved"));
    ASSERT_EQ(exitOf(*peer, 120000), 0);
    const std::optional<Json> other = readPeerReport(meeting);
    ASSERT_TRUE(other);
    EXPECT_NE((*other)["refused"].get<std::string>().find("9111111112"), std::string::npos) << json::dumpText(*other);
    EXPECT_EQ((*other)["saved"], "") << json::dumpText(*other);
    ASSERT_EQ(test::seam::settleMarks(a).toStdString(), "");
    const Json shownOnA = Json {{"kid0", test::seam::studentAsShown(a, QStringLiteral("kid0"))},
                                {"kid1", test::seam::studentAsShown(a, QStringLiteral("kid1"))},
                                {"kid2", test::seam::studentAsShown(a, QStringLiteral("kid2"))}};
    for (const Json *shown : {&shownOnA, &*other}) {
        EXPECT_EQ((*shown)["kid0"].value("desk", Json()), both) << json::dumpText(*shown);
        EXPECT_EQ((*shown)["kid0"].value("back end", Json()), both) << json::dumpText(*shown);
        EXPECT_EQ((*shown)["kid1"].value("desk", Json()), kept) << json::dumpText(*shown);
        EXPECT_EQ((*shown)["kid1"].value("back end", Json()), kept) << json::dumpText(*shown);
        EXPECT_EQ((*shown)["kid2"].value("desk", Json()), formed) << json::dumpText(*shown);
    }
    EXPECT_EQ((*other)["kid1"].value("conflicts", Json()),
              Json::array({Json {{"field", "mobile"}, {"here", "9000000001"}, {"elsewhere", "9111111111"}}}))
        << json::dumpText(*other);
}

// Every record kind an office opens on two desks, edited on two desktops, each its own process: different fields of
// one record are both kept, the same field is refused online with the other desk's value and, offline, kept and told
// with both values; one form saved twice leaves one record.
TEST(HybridPeerProcess, EveryKindEditedOnTwoDesksKeepsEachFieldAndTellsTheSameField)
{
    const auto stepWord = [](int step) { return QStringLiteral("step-%1").arg(step); };
    const int steps = test::seam::fieldEditStepCount();
    if (const QString meeting = qEnvironmentVariable(kFieldMeeting); !meeting.isEmpty()) {
        SeamSchoolDesk school(qEnvironmentVariable(kPeerCloud));
        ASSERT_TRUE(school.start());
        test::seam::Desktop &b = school.desk;
        Json ids = Json::object();
        Json failures = Json::array();
        for (int step = 1; step < steps; step += 2) {
            ASSERT_TRUE(waitUntil([&] { return heard(meeting, stepWord(step - 1)); }, 300000)) << "step " << step - 1;
            if (step == 1) {
                const std::optional<Json> written = readSeen(QDir(meeting).filePath(QStringLiteral("ids.json")));
                ASSERT_TRUE(written);
                ids = *written;
            }
            const QString failed = test::seam::fieldEditStep(b, step, ids);
            if (!failed.isEmpty()) {
                failures.push_back(QStringLiteral("step %1: %2").arg(step).arg(failed).toStdString());
            }
            ASSERT_TRUE(say(meeting, stepWord(step)));
        }
        ASSERT_TRUE(waitUntil([&] { return heard(meeting, stepWord(steps - 1)); }, 300000));
        ASSERT_TRUE(writePeerReport(meeting, Json {{"failures", failures}, {"shown", test::seam::fieldEditsAsShown(b, ids)}}));
        return;
    }

    SeamSchoolDesk school;
    ASSERT_TRUE(school.writeSchool());
    ASSERT_TRUE(school.start());
    test::seam::Desktop &a = school.desk;

    const QString meeting = school.platform.folder.filePath(QStringLiteral("fields"));
    ASSERT_TRUE(QDir().mkpath(meeting));
    auto peer = launchPeer(school.cloudFile(), QStringLiteral("fields"), kFieldTest, {{kFieldMeeting, meeting}});
    Json ids = Json::object();
    for (int step = 0; step < steps; step += 2) {
        if (step > 0) {
            ASSERT_TRUE(waitUntil([&] { return heard(meeting, stepWord(step - 1)) || peer->state() == QProcess::NotRunning; }, 300000));
            ASSERT_TRUE(heard(meeting, stepWord(step - 1))) << "the other desktop ended before step " << step - 1;
        }
        EXPECT_EQ(test::seam::fieldEditStep(a, step, ids).toStdString(), "") << "step " << step;
        if (step == 0) {
            ASSERT_TRUE(writeSeen(QDir(meeting).filePath(QStringLiteral("ids.json")), ids));
        }
        ASSERT_TRUE(say(meeting, stepWord(step)));
    }
    ASSERT_EQ(exitOf(*peer, 300000), 0);
    const std::optional<Json> other = readPeerReport(meeting);
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)["failures"], Json::array()) << json::dumpText(*other);
    test::seam::expectFieldEdits(test::seam::fieldEditsAsShown(a, ids), (*other)["shown"]);
}
