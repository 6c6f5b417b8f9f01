/*
 * Runs the student lifecycle repository against the test backend and checks promotion, session
 * changes, leaving, teacher assignments and refusals by the documents they leave behind. A test
 * seeds a school structure and students, awaits one repository call, then reads the student,
 * history, profile extension, run and audit documents back by path or by field. The lifecycle,
 * cloudRepo, faulty and platform objects come from the shared fixture, so a test that arms a fault
 * or changes the clock or the sign-in does so before the call it is meant to affect. Refusal tests
 * also check that the collections concerned stayed as they were, since an error result alone would
 * not show a partial write.
 */
#include "students_lifecycle_support.h"

#include <QRegularExpression>

namespace veltra::test {
namespace {

class LifecycleRepositoryTest : public LifecycleBackendTest
{
protected:
    // Turns a JSON array of strings into a QStringList, so that a stored list can be compared in
    // one step, order included, with the list a run returned. An element that is not a string
    // makes get throw, which fails the test instead of dropping the element.
    QStringList texts(const Json &list)
    {
        QStringList out;
        for (const Json &v : list) {
            out << QString::fromStdString(v.get<std::string>());
        }
        return out;
    }
};

// One run over a mix of students that can and cannot be promoted, followed through everything it
// writes: the students, the run document, the history, the extension, the local rows and the audit
// entry.
TEST_F(LifecycleRepositoryTest, PromotionMovesReadableStudentsAndRecordsTheRun)
{
    putStructure();
    putStudent(QStringLiteral("p1"));
    putStudent(QStringLiteral("p2"));
    putStudent(QStringLiteral("gone"), false, true);
    std::vector<std::pair<int, int>> progress;

    // The two failing ids sit between the good ones, so the run has to carry on past a failure to
    // reach p2. The year is passed with spaces around it, and the documents below must hold it
    // trimmed as ay_2026.
    const auto run = wait(lifecycle->promoteStudents(
        QStringLiteral("s1"), {QStringLiteral("p1"), QStringLiteral("gone"), QStringLiteral("nobody"), QStringLiteral("p2")},
        QStringLiteral(" ay_2026 "), QStringLiteral("cls_6"), QStringLiteral("sec_6b"), QStringLiteral("Annual promotion"),
        {}, [&](int done, int total) { progress.emplace_back(done, total); }));
    ASSERT_TRUE(run.has_value()) << run.error().message().toStdString();
    // Both lists keep the order in which the ids were asked for. A student that is stored but
    // refused and one that does not exist are reported alike, as failed and not as an error of the
    // run.
    EXPECT_EQ(run->promoted, (QStringList {QStringLiteral("p1"), QStringLiteral("p2")}));
    EXPECT_EQ(run->failed, (QStringList {QStringLiteral("gone"), QStringLiteral("nobody")}));
    EXPECT_TRUE(run->detained.isEmpty());
    // The run id is PROM, 13 digits and six lowercase hex digits. It has a random-looking tail and
    // so is matched by pattern here, then reused below to find the run document.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^PROM-\\d{13}-[0-9a-f]{6}$")).match(run->runId).hasMatch()) << run->runId.toStdString();
    // Progress is reported once per requested student, failures included: four ids give 1 to 4 of
    // 4 although two were promoted.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>> {{1, 4}, {2, 4}, {3, 4}, {4, 4}}));

    const Json moved = *doc(QStringLiteral("students/p1"));
    EXPECT_EQ(moved.at("classId"), "cls_6");
    EXPECT_EQ(moved.at("sectionId"), "sec_6b");
    EXPECT_EQ(moved.at("academicYearId"), "ay_2026");
    // The refused student keeps its old class, so being listed as failed also means it was not
    // moved.
    EXPECT_EQ(doc(QStringLiteral("students/gone"))->at("classId"), "cls_5");

    const Json runDoc = *doc(QStringLiteral("student_promotion_runs/") + run->runId);
    EXPECT_EQ(texts(runDoc.at("promoted")), run->promoted);
    EXPECT_EQ(texts(runDoc.at("failed")), run->failed);
    EXPECT_EQ(runDoc.at("targetClassId"), "cls_6");
    EXPECT_EQ(runDoc.at("targetAcademicYearId"), "ay_2026");
    EXPECT_EQ(runDoc.at("reason"), "Annual promotion");
    EXPECT_EQ(runDoc.at("performedBy"), "u-admin");
    EXPECT_TRUE(runDoc.contains("createdAt"));

    const auto history = where("student_status_history", "studentId", "p1");
    ASSERT_EQ(history.size(), 1u);
    const Json &h = history.front().data;
    EXPECT_EQ(h.at("fromStatus"), "active");
    EXPECT_EQ(h.at("toStatus"), "promoted");
    EXPECT_EQ(h.at("eventType"), "promotion");
    // The metadata is compared as a whole object, so a key added to it or left out fails the test
    // too.
    EXPECT_EQ(h.at("metadata"), (Json {{"runId", run->runId.toStdString()}, {"fromClass", "cls_5"}, {"toClass", "cls_6"},
                                       {"toSection", "sec_6b"}, {"toYear", "ay_2026"}}));
    // The unique code is UID, the school id in capitals and the student id: s1 and p1 give
    // UID-S1-p1. Fields nobody has filled in are stored as null or false, not left out.
    const Json extension = *doc(QStringLiteral("student_profile_extensions/p1"));
    EXPECT_EQ(extension.at("lifecycleStatus"), "promoted");
    EXPECT_EQ(extension.at("uniqueStudentCode"), "UID-S1-p1");
    EXPECT_EQ(extension.at("documentVerified"), false);
    EXPECT_TRUE(extension.at("medicalNotes").is_null());

    // Local copies of the history entry and the extension; nothing queued for upload.
    const auto historyRow = lifecycleRow(history.front().id);
    ASSERT_TRUE(historyRow.has_value());
    EXPECT_EQ(historyRow->at("name"), "p1");
    EXPECT_EQ(historyRow->at("payload").at("toStatus"), "promoted");
    // The profile row is found under the student id with a profile_ prefix, while the history row
    // above is found under the bare id of its document.
    const auto profileRow = lifecycleRow(QStringLiteral("profile_p1"));
    ASSERT_TRUE(profileRow.has_value());
    EXPECT_EQ(profileRow->at("schoolId"), "s1");
    EXPECT_TRUE(queueItems().empty());

    const auto audits = where("audit_logs", "action", "student.promotion");
    ASSERT_EQ(audits.size(), 1u);
    // The audit text counts the students moved and detained; the two failed ones do not appear in
    // it.
    EXPECT_EQ(audits.front().data.at("details"), (run->runId + QStringLiteral(" promoted=2 detained=0")).toStdString());
    EXPECT_EQ(audits.front().data.at("userId"), "u-admin");
}

// Target checks come before any write: a bad class, section or year refuses the whole run, and the
// student and the run collection stay untouched.
TEST_F(LifecycleRepositoryTest, PromotionTargetsMustBeTheSchools)
{
    putStructure();
    putStudent(QStringLiteral("p1"));
    struct Case
    {
        const char *year, *cls, *section, *message;
    };
    // Each row spoils one value and keeps the others acceptable, so the message shows which check
    // refused. The last row names its section by the name A, which is valid for cls_6, leaving the
    // year as the cause.
    const Case cases[] = {
        {"ay_2026", "", "sec_6a", "Target class required"},
        {"ay_2026", "cls_6", "", "Target section required"},
        {"", "cls_6", "sec_6a", "Target academic year required"},
        {"ay_2026", "cls_x", "sec_6a", "Target class not found"},
        {"ay_2026", "cls_66", "sec_6a", "Target class not found"},
        {"ay_2026", "cls_6", "sec_5a", "Target section not found"},
        {"ay_x", "cls_6", "sec_6a", "Target academic year not found"},
        {"ay_2027", "cls_6", "A", "Target academic year not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const auto run = wait(lifecycle->promoteStudents(QStringLiteral("s1"), {QStringLiteral("p1")},
                                                         QString::fromLatin1(c.year), QString::fromLatin1(c.cls),
                                                         QString::fromLatin1(c.section), QStringLiteral("r")));
        // Stops the test before the error is read from a result that holds none.
        ASSERT_FALSE(run.has_value());
        EXPECT_EQ(run.error().message(), c.message);
    }
    // Refused targets leave no run document, unlike a run that stops midway, which does leave one.
    EXPECT_TRUE(all("student_promotion_runs").empty());
    EXPECT_EQ(doc(QStringLiteral("students/p1"))->at("classId"), "cls_5");

    // A class without sections takes the section given, an empty one included; a section's name counts.
    for (const char *section : {"", "Same"}) {
        // The same student is promoted twice without a reset. The empty section comes first and
        // Same second, so the second pass has to overwrite what the first one stored.
        const auto run = wait(lifecycle->promoteStudents(QStringLiteral("s1"), {QStringLiteral("p1")},
                                                         QStringLiteral("ay_2026"), QStringLiteral("cls_7"),
                                                         QString::fromLatin1(section), QStringLiteral("r")));
        ASSERT_TRUE(run.has_value()) << run.error().message().toStdString();
        EXPECT_EQ(doc(QStringLiteral("students/p1"))->at("sectionId"), section);
    }
    // In a class that has sections, the name A is accepted where the cases above used ids such as
    // sec_6a.
    ASSERT_TRUE(wait(lifecycle->promoteStudents(QStringLiteral("s1"), {QStringLiteral("p1")}, QStringLiteral("ay_2026"),
                                                QStringLiteral("cls_6"), QStringLiteral("A"), QStringLiteral("r")))
                    .has_value());
}

// A lock stops a run just when it can be read as a lock. The same student and target are used
// twice, with the session state replaced in between.
TEST_F(LifecycleRepositoryTest, ALockedTargetSessionRefusesAndAnUnreadableOneDoesNot)
{
    putStructure();
    putStudent(QStringLiteral("p1"));
    putDoc(QStringLiteral("academic_session_state/ay_2026"), Json {{"schoolId", "s1"}, {"isLocked", true}});
    const auto locked = wait(lifecycle->promoteStudents(QStringLiteral("s1"), {QStringLiteral("p1")}, QStringLiteral("ay_2026"),
                                                        QStringLiteral("cls_6"), QStringLiteral("sec_6a"), QStringLiteral("r")));
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().message(), "Target academic session is locked");
    EXPECT_TRUE(all("student_promotion_runs").empty());

    // Here isLocked is a text and not a boolean. The state counts as unreadable, and the promotion
    // goes ahead as if no lock were set.
    putDoc(QStringLiteral("academic_session_state/ay_2026"), Json {{"schoolId", "s1"}, {"isLocked", "yes"}});
    const auto unreadable = wait(lifecycle->promoteStudents(QStringLiteral("s1"), {QStringLiteral("p1")},
                                                            QStringLiteral("ay_2026"), QStringLiteral("cls_6"),
                                                            QStringLiteral("sec_6a"), QStringLiteral("r")));
    ASSERT_TRUE(unreadable.has_value()) << unreadable.error().message().toStdString();
    EXPECT_EQ(unreadable->promoted, QStringList {QStringLiteral("p1")});
}

// A write failure in the middle of a run is returned as an error, but the students already moved
// must still be on record.
TEST_F(LifecycleRepositoryTest, AStoppedRunStillWritesItsRunDocument)
{
    putStructure();
    for (const char *id : {"p1", "p2", "p3"}) {
        putStudent(QString::fromLatin1(id));
    }
    // Lets one write into the history collection through and fails the next. With p1, p2 and p3 in
    // order, the entry of p1 is stored and that of p2 fails.
    faulty->failSetsInto = QStringLiteral("student_status_history");
    faulty->setsBeforeFailure = 1;
    const auto run = wait(lifecycle->promoteStudents(QStringLiteral("s1"),
                                                     {QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3")},
                                                     QStringLiteral("ay_2026"), QStringLiteral("cls_6"),
                                                     QStringLiteral("sec_6a"), QStringLiteral("r")));
    ASSERT_FALSE(run.has_value());
    EXPECT_TRUE(run.error().message().contains(QStringLiteral("injected write failure")));

    // The caller got an error and no run object, so the run document is looked up by reading the
    // whole collection; this run is expected to have left exactly one.
    const auto runs = all("student_promotion_runs");
    ASSERT_EQ(runs.size(), 1u);
    // p2 was moved before its history entry failed; p3 was never reached.
    EXPECT_EQ(texts(runs.front().data.at("promoted")), (QStringList {QStringLiteral("p1"), QStringLiteral("p2")}));
    EXPECT_EQ(doc(QStringLiteral("students/p2"))->at("classId"), "cls_6");
    EXPECT_EQ(doc(QStringLiteral("students/p3"))->at("classId"), "cls_5");
    // The audit entry belongs to a finished run, so a stopped one writes none.
    EXPECT_TRUE(where("audit_logs", "action", "student.promotion").empty());
}

// Follows the current flag from one year to another, then checks actions refused by the state of
// the session and years refused by the school.
TEST_F(LifecycleRepositoryTest, SessionActions)
{
    putStructure();
    // Opening ay_2025 makes it the current session, which gives the next call something to clear.
    ASSERT_TRUE(wait(lifecycle->mutateSession(QStringLiteral("s1"), QStringLiteral("ay_2025"), QStringLiteral("open"))).has_value());
    const auto b = wait(lifecycle->mutateSession(QStringLiteral("s1"), QStringLiteral("ay_2026"), QStringLiteral("set_current")));
    ASSERT_TRUE(b.has_value()) << b.error().message().toStdString();
    EXPECT_TRUE(b->isCurrent);
    EXPECT_FALSE(b->isClosed);
    // Setting a new current session takes the flag from the old one, so the school does not end up
    // with two.
    EXPECT_EQ(doc(QStringLiteral("academic_session_state/ay_2025"))->at("isCurrent"), false);
    EXPECT_EQ(doc(QStringLiteral("academic_session_state/ay_2026"))->at("isCurrent"), true);
    EXPECT_EQ(doc(QStringLiteral("academic_session_state/ay_2026"))->at("schoolId"), "s1");
    const auto read = wait(lifecycle->getSessionState(QStringLiteral("s1"), QStringLiteral("ay_2026")));
    ASSERT_TRUE(read.has_value());
    // The state returned by the action must equal the state read back, so a caller may use the
    // result without a second read.
    EXPECT_EQ(*read, *b);

    // A refused action writes nothing and names the action.
    ASSERT_TRUE(wait(lifecycle->mutateSession(QStringLiteral("s1"), QStringLiteral("ay_2026"), QStringLiteral("lock"))).has_value());
    // Taken after the lock, since the lock itself changes the document. The comparison after the
    // loop then covers every field of it.
    const Json before = *doc(QStringLiteral("academic_session_state/ay_2026"));
    // The first two are refused because the session is locked, the third because no such action
    // exists; all get the same form of message, ending in the action as given.
    for (const char *action : {"close", "archive", "frobnicate"}) {
        const auto refused = wait(lifecycle->mutateSession(QStringLiteral("s1"), QStringLiteral("ay_2026"), QString::fromLatin1(action)));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), QStringLiteral("Session action not allowed: ") + QString::fromLatin1(action));
    }
    EXPECT_EQ(*doc(QStringLiteral("academic_session_state/ay_2026")), before);
    EXPECT_EQ(where("audit_logs", "action", "session.close").size(), 0u);
    // The count stays at one: the refused actions added no audit entry under this name.
    EXPECT_EQ(where("audit_logs", "action", "session.set_current").size(), 1u);

    // Only the school's own years.
    for (const char *year : {"ay_x", "ay_9999", ""}) {
        const auto other = wait(lifecycle->mutateSession(QStringLiteral("s1"), QString::fromLatin1(year), QStringLiteral("open")));
        ASSERT_FALSE(other.has_value());
        EXPECT_EQ(other.error().message(), "Academic year not found");
    }
    // A refused year must not get a state document created for it.
    EXPECT_FALSE(doc(QStringLiteral("academic_session_state/ay_x")).has_value());
    EXPECT_EQ(doc(QStringLiteral("academic_session_state/ay_2026"))->at("isCurrent"), true);
}

// Setting the current session touches two documents, so a lost write between them could leave the
// school with no current session or with two.
TEST_F(LifecycleRepositoryTest, AFailedSetCurrentLeavesTheCurrentSessionAsItWas)
{
    putStructure();
    ASSERT_TRUE(wait(lifecycle->mutateSession(QStringLiteral("s1"), QStringLiteral("ay_2025"), QStringLiteral("open"))).has_value());
    // The clearing and the new state are one batch: when it fails, neither is written.
    struct FailingCommit : LifecycleFaultyStore
    {
        using LifecycleFaultyStore::LifecycleFaultyStore;
        QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch) override
        {
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("commit lost"));
        }
    };
    students::StudentLifecycleRepository::Collaborators c;
    // Wraps the same cloud store the fixture reads from, so the checks below see what this second
    // repository did or did not write.
    c.documents = std::make_shared<FailingCommit>(platform->cloud);
    c.students = cloudRepo;
    students::StudentLifecycleRepository failing(std::move(c));
    const auto outcome = wait(failing.mutateSession(QStringLiteral("s1"), QStringLiteral("ay_2026"), QStringLiteral("set_current")));
    ASSERT_FALSE(outcome.has_value());
    // The old session is still current and the new one has no document, which rules out both
    // halves of the change having been written by themselves.
    EXPECT_EQ(doc(QStringLiteral("academic_session_state/ay_2025"))->at("isCurrent"), true);
    EXPECT_FALSE(doc(QStringLiteral("academic_session_state/ay_2026")).has_value());
}

// Leaving the school archives the student and writes a transfer record, a history entry and the
// extension status. The kind of leaving decides the status: a withdrawal gives withdrawn, a
// migration gives transferred.
TEST_F(LifecycleRepositoryTest, WithdrawalAndMigration)
{
    // The certificate number contains the year and month, so the clock is fixed before the call:
    // 20 May 2026 gives 202605.
    Clock::setInstance(std::make_shared<FakeClock>(QDateTime(QDate(2026, 5, 20), QTime(11, 0))));
    putStudent(QStringLiteral("wd00001"));
    putStudent(QStringLiteral("mg00002"));
    const auto student = wait(cloudRepo->getStudentById(QStringLiteral("wd00001")));
    ASSERT_TRUE(student.has_value());

    const auto record = wait(lifecycle->transferOrWithdraw(*student, QStringLiteral("withdrawal"), QStringLiteral("Parent request")));
    ASSERT_TRUE(record.has_value()) << record.error().message().toStdString();
    // The number ends in the last six characters of the student id, in capitals: wd00001 gives
    // D00001.
    EXPECT_EQ(record->tcNumber, "TC-202605-D00001");
    const Json s = *doc(QStringLiteral("students/wd00001"));
    EXPECT_EQ(s.at("archived"), true);
    EXPECT_EQ(s.at("active"), false);

    const auto transfers = where("student_transfers", "studentId", "wd00001");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers.front().data.at("status"), "completed");
    EXPECT_EQ(transfers.front().data.at("type"), "withdrawal");
    EXPECT_EQ(transfers.front().data.at("performedBy"), "u-admin");
    const auto history = where("student_status_history", "studentId", "wd00001");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().data.at("fromStatus"), "active");
    EXPECT_EQ(history.front().data.at("toStatus"), "withdrawn");
    EXPECT_EQ(history.front().data.at("eventType"), "withdrawal");
    // No destination was passed, and the key is kept with null.
    EXPECT_EQ(history.front().data.at("metadata"), (Json {{"tcNumber", "TC-202605-D00001"}, {"destination", nullptr}}));
    const Json extension = *doc(QStringLiteral("student_profile_extensions/wd00001"));
    EXPECT_EQ(extension.at("lifecycleStatus"), "withdrawn");
    EXPECT_EQ(extension.at("uniqueStudentCode"), "UID-S1-wd00001");
    const auto audit = where("audit_logs", "action", "student.withdrawal");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit.front().data.at("details"), "wd00001 TC-202605-D00001");

    // Nobody signed in: "system" acts and no audit entry is written.
    signedIn = false;
    const auto other = wait(cloudRepo->getStudentById(QStringLiteral("mg00002")));
    const auto migration = wait(lifecycle->transferOrWithdraw(*other, QStringLiteral("migration"), QStringLiteral("Moved city")));
    ASSERT_TRUE(migration.has_value());
    EXPECT_EQ(migration->type, "migration");
    const auto moved = where("student_status_history", "studentId", "mg00002");
    ASSERT_EQ(moved.size(), 1u);
    // A migration keeps its own name as the record type but is entered in the history as a
    // transfer.
    EXPECT_EQ(moved.front().data.at("toStatus"), "transferred");
    EXPECT_EQ(moved.front().data.at("eventType"), "transfer");
    EXPECT_EQ(moved.front().data.at("performedBy"), "system");
    EXPECT_EQ(doc(QStringLiteral("student_profile_extensions/mg00002"))->at("lifecycleStatus"), "transferred");
    EXPECT_TRUE(where("audit_logs", "action", "student.migration").empty());
    // The one entry left is that of the withdrawal made while somebody was signed in.
    EXPECT_EQ(all("audit_logs").size(), 1u);
    // The clock is set for the whole process, so the fake one is removed before other tests run.
    Clock::setInstance(nullptr);
}

// A step of a student's life writes only what it changes. Another desk saves a mobile and a custom value after
// this desk read the student (promotion and detention read it themselves; transfer and withdrawal take the copy
// their screen read earlier): both are kept beside the step's own change.
TEST_F(LifecycleRepositoryTest, AStepKeepsWhatAnotherDeskSavedSinceTheStudentWasRead)
{
    putStructure();
    struct Case
    {
        const char *step;
        // Reads of the student before the other desk's save: the step's own read, or none (the screen read it).
        int readsBefore;
        Json expected;
    };
    // A detained student keeps class, section and year, although the run below is given ay_2026,
    // cls_6 and sec_6b as its target. Transfer and withdrawal also leave the class alone and
    // change the two flags.
    const Case cases[] = {
        {"promotion", 1, Json {{"classId", "cls_6"}, {"sectionId", "sec_6b"}, {"academicYearId", "ay_2026"}, {"archived", false}}},
        {"detention", 1, Json {{"classId", "cls_5"}, {"sectionId", "sec_5a"}, {"academicYearId", "ay_2025"}, {"archived", false}}},
        {"transfer", 0, Json {{"classId", "cls_5"}, {"active", false}, {"archived", true}}},
        {"withdrawal", 0, Json {{"classId", "cls_5"}, {"active", false}, {"archived", true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        // Each step gets a student of its own, so a step that archives does not spoil the next
        // case.
        const QString id = QStringLiteral("st_") + QString::fromLatin1(c.step);
        const QString path = QStringLiteral("students/") + id;
        putDoc(path, Json {{"schoolId", "s1"}, {"firstName", "Asha"}, {"lastName", "Rao"}, {"classId", "cls_5"},
                           {"sectionId", "sec_5a"}, {"academicYearId", "ay_2025"}, {"active", true}, {"archived", false},
                           {"mobile", "9000000001"}, {"customFields", Json {{"House", "Red"}, {"Bus", "Route 4"}}}});
        // The copy a screen would hold, with the old mobile. It is read before the hook is set, so
        // it is not counted as a read of the step.
        const auto screen = wait(cloudRepo->getStudentById(id));
        ASSERT_TRUE(screen.has_value());
        int reads = 0;
        // Runs before a document is read and returns the other desk's save when its moment has
        // come. Other paths are skipped before the counter moves. With readsBefore 1, the first
        // read finds 0 and saves nothing, and the second finds 1 and saves; with readsBefore 0,
        // the first read already saves.
        faulty->beforeGet = [&, path](const QString &read) -> std::optional<Json> {
            if (read != path || reads++ != c.readsBefore) {
                return std::nullopt;
            }
            return Json {{"mobile", "9111111111"}, {"customFields", Json {{"House", "Blue"}, {"Bus", "Route 4"}}}};
        };
        const QString step = QString::fromLatin1(c.step);
        if (step == QLatin1String("promotion") || step == QLatin1String("detention")) {
            // The id goes into one list and the other stays empty, so the same call covers both
            // steps. The trailing empty braces pass no progress callback.
            const QStringList promoted = step == QLatin1String("promotion") ? QStringList {id} : QStringList {};
            const QStringList detained = step == QLatin1String("detention") ? QStringList {id} : QStringList {};
            const auto run = wait(lifecycle->promoteStudents(QStringLiteral("s1"), promoted, QStringLiteral("ay_2026"),
                                                             QStringLiteral("cls_6"), QStringLiteral("sec_6b"),
                                                             QStringLiteral("Annual"), detained, {}));
            ASSERT_TRUE(run.has_value()) << run.error().message().toStdString();
            EXPECT_TRUE(run->failed.isEmpty());
        } else {
            // Passes the copy read before the other desk's save, so the step must not write its
            // old values back.
            const auto record = wait(lifecycle->transferOrWithdraw(*screen, step, QStringLiteral("Moved city")));
            ASSERT_TRUE(record.has_value()) << record.error().message().toStdString();
        }
        // The hook refers to the counter and the case of this pass by reference, so it is cleared
        // before they go out of scope, and before the checks read the student.
        faulty->beforeGet = nullptr;
        // Shows that the save really took place: it is handed out at read number readsBefore,
        // counted from zero, so the counter must have gone past it.
        EXPECT_GT(reads, c.readsBefore);
        const Json stored = *doc(path);
        // A field that is missing reads as null and fails the comparison, where at would throw and
        // hide the remaining checks.
        EXPECT_EQ(stored.value("mobile", Json()), "9111111111");
        // The changed House and the untouched Bus are compared together, so the custom fields must
        // survive as a whole.
        EXPECT_EQ(stored.value("customFields", Json()), (Json {{"House", "Blue"}, {"Bus", "Route 4"}}));
        for (const auto &[field, value] : c.expected.items()) {
            EXPECT_EQ(stored.value(field, Json()), value) << field;
        }
    }
}

// Saves an assignment with no id, role or section set. The store supplies the id, the role is
// expected to be classTeacher, and the unset section is stored as null.
TEST_F(LifecycleRepositoryTest, ClassTeacherAssignment)
{
    students::TeacherAssignment assignment;
    assignment.schoolId = QStringLiteral("s1");
    assignment.teacherId = QStringLiteral("t7");
    assignment.classId = QStringLiteral("cls_6");
    assignment.academicYearId = QStringLiteral("ay_2026");
    const auto saved = wait(lifecycle->saveTeacherAssignment(assignment));
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->id.isEmpty());
    const Json stored = *doc(QStringLiteral("teacher_assignments/") + saved->id);
    EXPECT_EQ(stored.at("role"), "classTeacher");
    EXPECT_TRUE(stored.at("sectionId").is_null());
    EXPECT_EQ(stored.at("active"), true);
    // The size is asserted first, because front on an empty list is undefined.
    ASSERT_EQ(where("audit_logs", "action", "teacher.assign").size(), 1u);
    EXPECT_EQ(where("audit_logs", "action", "teacher.assign").front().data.at("details"), "classTeacher t7 class=cls_6");
}

// A step writes the lifecycle status of a stored profile extension and nothing else: what the profile holds
// besides (a stream, medical notes, siblings, the verified documents) is kept.
TEST_F(LifecycleRepositoryTest, AStepKeepsWhatTheProfileExtensionHolds)
{
    putStructure();
    // The student id is left blank here and filled in for each step, since one profile serves all
    // three.
    const Json profile = Json {{"studentId", ""}, {"schoolId", "s1"}, {"uniqueStudentCode", "UID-KEPT"},
                               {"stream", "Science"}, {"medicalNotes", "Asthma"}, {"siblingStudentIds", Json::array({"p9"})},
                               {"emergencyContactName", "Ravi"}, {"emergencyContactMobile", "9000000009"},
                               {"lifecycleStatus", "active"}, {"documentVerified", true}};
    const std::pair<const char *, const char *> steps[] = {
        {"promotion", "promoted"}, {"transfer", "transferred"}, {"withdrawal", "withdrawn"}};
    for (const auto &[step, status] : steps) {
        SCOPED_TRACE(step);
        const QString id = QStringLiteral("px_") + QString::fromLatin1(step);
        putStudent(id);
        Json stored = profile;
        stored["studentId"] = id.toStdString();
        putDoc(QStringLiteral("student_profile_extensions/") + id, stored);
        if (QLatin1String(step) == QLatin1String("promotion")) {
            const auto run = wait(lifecycle->promoteStudents(QStringLiteral("s1"), {id}, QStringLiteral("ay_2026"),
                                                             QStringLiteral("cls_6"), QStringLiteral("sec_6b"),
                                                             QStringLiteral("Annual")));
            ASSERT_TRUE(run.has_value()) << run.error().message().toStdString();
            ASSERT_EQ(run->promoted, QStringList {id});
        } else {
            const auto student = wait(cloudRepo->getStudentById(id));
            ASSERT_TRUE(student.has_value());
            const auto record = wait(lifecycle->transferOrWithdraw(*student, QString::fromLatin1(step), QStringLiteral("r")));
            ASSERT_TRUE(record.has_value()) << record.error().message().toStdString();
        }
        // The expected document is the stored one with a single field changed, so a lost, added or
        // altered field fails the comparison.
        Json expected = stored;
        expected["lifecycleStatus"] = status;
        Json written = *doc(QStringLiteral("student_profile_extensions/") + id);
        // The revision is not among the fields the test stored, so it is taken out before
        // comparing. Erasing a key that is absent does nothing.
        written.erase("syncRevision");
        EXPECT_EQ(written, expected);
        // The local copy must hold the full profile as well, not just the new status.
        EXPECT_EQ(lifecycleRow(QStringLiteral("profile_") + id)->at("payload").at("medicalNotes"), "Asthma");
    }
}

// Saving under an id that is already stored must not hand the assignment of t1 over to t7: the
// call fails, the stored teacher stays, and no audit entry is written.
TEST_F(LifecycleRepositoryTest, AnAssignmentNamingAStoredOneIsRefused)
{
    putDoc(QStringLiteral("teacher_assignments/ta1"),
           Json {{"id", "ta1"}, {"schoolId", "s1"}, {"teacherId", "t1"}, {"classId", "cls_5"}, {"role", "classTeacher"}});
    students::TeacherAssignment assignment;
    assignment.id = QStringLiteral("ta1");
    assignment.schoolId = QStringLiteral("s1");
    assignment.teacherId = QStringLiteral("t7");
    assignment.classId = QStringLiteral("cls_6");
    EXPECT_FALSE(wait(lifecycle->saveTeacherAssignment(assignment)).has_value());
    EXPECT_EQ(doc(QStringLiteral("teacher_assignments/ta1"))->at("teacherId"), "t1");
    EXPECT_TRUE(where("audit_logs", "action", "teacher.assign").empty());
}

// Without a school, each operation called here must stop before it writes. A school of blanks
// counts as none, as the single space in two of the calls shows.
TEST_F(LifecycleRepositoryTest, EveryOperationRefusesAnEmptySchool)
{
    putStructure();
    putStudent(QStringLiteral("p1"));
    auto student = *wait(cloudRepo->getStudentById(QStringLiteral("p1")));
    // Changes the copy in memory; the stored student still belongs to s1, so the refusal comes
    // from the object passed in.
    student.schoolId = QStringLiteral(" ");
    // The extension and the assignment below leave their school unset, with their other ids filled
    // in so that the school is what gets refused.
    students::StudentProfileExtension extension;
    extension.studentId = QStringLiteral("p1");
    students::TeacherAssignment assignment;
    assignment.teacherId = QStringLiteral("t1");

    const QString none = QStringLiteral("No school selected");
    EXPECT_EQ(wait(lifecycle->getSessionState(QString(), QStringLiteral("ay_2026"))).error().message(), none);
    EXPECT_EQ(wait(lifecycle->mutateSession(QStringLiteral(" "), QStringLiteral("ay_2026"), QStringLiteral("open"))).error().message(), none);
    EXPECT_EQ(wait(lifecycle->promoteStudents(QString(), {QStringLiteral("p1")}, QStringLiteral("ay_2026"),
                                              QStringLiteral("cls_6"), QStringLiteral("sec_6a"), QStringLiteral("r")))
                  .error()
                  .message(),
              none);
    EXPECT_EQ(wait(lifecycle->transferOrWithdraw(student, QStringLiteral("transfer"), QStringLiteral("r"))).error().message(), none);
    EXPECT_EQ(wait(lifecycle->saveProfileExtension(extension)).error().message(), none);
    EXPECT_EQ(wait(lifecycle->saveTeacherAssignment(assignment)).error().message(), none);

    students::StudentLifecycleRepository::Collaborators c;
    c.documents = platform->cloud;
    c.students = cloudRepo;
    // The admission calls take no school argument, so a second repository is built whose
    // admissions collaborator was given an empty one.
    c.admissions = std::make_shared<admissions::AdmissionRepositoryImpl>(platform->cloud, QString());
    students::StudentLifecycleRepository noAdmissionSchool(std::move(c));
    const auto a = admission(QStringLiteral("ad1"), admissions::AdmissionStatus::pending);
    putAdmission(a);
    EXPECT_EQ(wait(noAdmissionSchool.confirmAdmission(a)).error().message(), none);
    EXPECT_EQ(wait(noAdmissionSchool.markDocumentsVerified(a)).error().message(), none);
    EXPECT_EQ(wait(noAdmissionSchool.cancelAdmission(a)).error().message(), none);

    // The student had archived set to false before the refused transfer, and the collections below
    // must have gained nothing from any of the calls.
    EXPECT_EQ(doc(QStringLiteral("students/p1"))->at("archived"), false);
    EXPECT_TRUE(all("student_status_history").empty());
    EXPECT_TRUE(all("admission_history").empty());
    EXPECT_TRUE(all("academic_session_state").empty());
    EXPECT_TRUE(all("teacher_assignments").empty());
}

} // namespace
} // namespace veltra::test
