// Examinations and marks offline-first: record forms, rows of the result table under their prefixes, the
// marks' bounds, schedules, the cloud's commits of at most 400 marks, and uploads that fail and retry.
#include "classroom_test_support.h"

#include "core/database/entity_json_codec.h"
#include "core/services/hybrid/local_store_upgrades.h"
#include "core/sync/sync_field_conflicts.h"
#include "core/sync/sync_queue_item_model.h"
#include "core/sync/sync_queue_store.h"
#include "features/examinations/domain/result_engine.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/student_marks_fold.h"

#include <array>

using namespace veltra;
using namespace veltra::examinations;
using database::LocalEntityType;
using test::awaitTask;
using test::waitUntil;

namespace {

class ExaminationTest : public test::ClassroomTest
{
protected:
    Examination createExam(int maxMarks = 100)
    {
        auto created = wait(examRepo->createExamination(examinationOf(QStringLiteral("Half Yearly"), maxMarks)));
        EXPECT_TRUE(created.has_value());
        return created ? *created : Examination {};
    }
    std::vector<StudentMark> marksOf(const QString &examId)
    {
        auto got = wait(examRepo->getStudentMarks(QStringLiteral("s1"), examId, std::nullopt));
        EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message().toStdString());
        return got ? *got : std::vector<StudentMark> {};
    }
    static std::vector<StudentMark> classMarks(const QString &examId, int students, int subjects)
    {
        std::vector<StudentMark> marks;
        for (int s = 0; s < students; ++s) {
            for (int j = 0; j < subjects; ++j) {
                marks.push_back(markOf(examId, QStringLiteral("kid%1").arg(s), QStringLiteral("Subject %1").arg(j), 40 + (s + j) % 50));
            }
        }
        return marks;
    }
};

} // namespace

TEST_F(ExaminationTest, RecordsAndTheirTransferForm)
{
    Examination e = examinationOf(QStringLiteral("Annual"), 80);
    e.id = QStringLiteral("e1");
    const Json json = e.toJson();
    EXPECT_EQ(json.size(), 16u);
    EXPECT_EQ(json["type"], "halfYearly");
    EXPECT_EQ(Examination::fromJson(json), e);
    Json odd = json;
    odd["type"] = "olympiad";
    EXPECT_THROW(Examination::fromJson(odd), std::invalid_argument);
    EXPECT_EQ(Examination::fromTransferJson(odd).type, ExamType::custom);
    Json noStatus = json;
    noStatus.erase("status");
    EXPECT_EQ(Examination::fromJson(noStatus).status, QStringLiteral("Draft"));
    EXPECT_THROW(Examination::fromTransferJson(noStatus), std::invalid_argument);

    const StudentMark m = StudentMark::fromJson(
        Json {{"id", "m1"}, {"schoolId", "s1"}, {"examId", "e1"}, {"studentId", "kid1"}, {"subject", "Maths"}, {"marksObtained", 72.9}});
    EXPECT_EQ(m.marksObtained, 72);
    EXPECT_FALSE(m.isAbsent);
    EXPECT_EQ(m.graceMarks, 0);
    EXPECT_EQ(m.remarks, QString());
    EXPECT_EQ(StudentMark::fromJson(m.toJson()), m);
}

TEST_F(ExaminationTest, CloudDatesReadTheSameAsTimeStampsOrText)
{
    setOnline(true);
    auto written = wait(examCloud->createExamination(examinationOf(QStringLiteral("Unit 1"), 25)));
    ASSERT_TRUE(written.has_value());
    const auto stored = cloudDoc(QStringLiteral("examinations/") + written->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(platform::cloud::kindOf((*stored)["startDate"]), platform::cloud::ValueKind::Timestamp);
    // As the queue uploads it: ISO text, and a type text no value has.
    Json uploaded = written->toTransferJson();
    uploaded.erase("id");
    uploaded["type"] = "olympiad";
    putCloud(QStringLiteral("examinations/queued"), uploaded);
    const auto both = wait(examCloud->getExaminations(QStringLiteral("s1"), std::nullopt, std::nullopt));
    ASSERT_TRUE(both.has_value());
    ASSERT_EQ(both->size(), 2u);
    for (const Examination &read : *both) {
        EXPECT_EQ(read.startDate, written->startDate);
        EXPECT_EQ(read.createdAt, written->createdAt);
    }

    // A local row with that type fails the local read; online the cloud list answers instead.
    Examination local = *written;
    local.id = QStringLiteral("bad");
    Json badRow = HybridExaminationRepository::examinationRow(local, true);
    badRow["payload"]["type"] = "olympiad";
    wait(bootstrap->localDb()->put(LocalEntityType::result, badRow));
    const auto offline = wait(examRepo->localExaminations(QStringLiteral("s1"), std::nullopt, std::nullopt));
    ASSERT_FALSE(offline.has_value());
    EXPECT_TRUE(offline.error().message().startsWith(QStringLiteral("Offline examinations: ")));
    const auto online = wait(examRepo->getExaminations(QStringLiteral("s1"), std::nullopt, std::nullopt));
    ASSERT_TRUE(online.has_value());
    EXPECT_EQ(online->size(), 2u);
}

TEST_F(ExaminationTest, RowsCarryPrefixesAndRecordsReadBackTheirOwnIds)
{
    const Examination exam = createExam();
    EXPECT_EQ(exam.createdAt, clock->now());
    const auto examRow = row(LocalEntityType::result, QStringLiteral("exam_") + exam.id);
    ASSERT_TRUE(examRow);
    EXPECT_EQ((*examRow)["kind"], "examination");
    EXPECT_EQ((*examRow)["dirty"], true);
    const auto listed = wait(examRepo->getExaminations(QStringLiteral("s1"), QStringLiteral("10"), QStringLiteral("Term 1")));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, exam.id);
    EXPECT_TRUE(wait(examRepo->getExaminations(QStringLiteral("s1"), QStringLiteral("9"), std::nullopt))->empty());

    Examination renamed = listed->front();
    renamed.name = QStringLiteral("Half Yearly (revised)");
    ASSERT_TRUE(wait(examRepo->updateExamination(renamed)).has_value());
    EXPECT_EQ((*row(LocalEntityType::result, QStringLiteral("exam_") + exam.id))["name"], "Half Yearly (revised)");
    EXPECT_EQ(operationsOf(exam.id), (QStringList {QStringLiteral("INSERT"), QStringLiteral("UPDATE")}));

    // A new mark gets the id made of its examination, student and subject: row "mark_<id>", read back as the id;
    // saving it again replaces that row.
    ASSERT_TRUE(wait(examRepo->saveMarks({markOf(exam.id, QStringLiteral("kid1"), QStringLiteral("Maths"), 70)})).has_value());
    auto marks = marksOf(exam.id);
    ASSERT_EQ(marks.size(), 1u);
    const QString markId = marks[0].id;
    EXPECT_EQ(markId, QStringLiteral("mark_s1_") + exam.id + QStringLiteral("_kid1_Maths"));
    EXPECT_TRUE(row(LocalEntityType::result, QStringLiteral("mark_") + markId).has_value());
    marks[0].marksObtained = 75;
    ASSERT_TRUE(wait(examRepo->saveMarks(marks)).has_value());
    marks = marksOf(exam.id);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].id, markId);
    EXPECT_EQ(marks[0].marksObtained, 75);
    // The first save is a creation (weighed against another desk's first copy by the upload), the next a change.
    EXPECT_EQ(operationsOf(markId), (QStringList {QStringLiteral("INSERT"), QStringLiteral("UPSERT")}));
    const auto forStudent = wait(examRepo->getMarksForStudent(QStringLiteral("s1"), QStringLiteral("kid1")));
    ASSERT_TRUE(forStudent.has_value());
    EXPECT_EQ(forStudent->size(), 1u);

    // A delete queues the old row; one without a row queues {"id"} with no school and starts no run.
    setOnline(true);
    syncRuns.clear();
    const Json before = *row(LocalEntityType::result, QStringLiteral("exam_") + exam.id);
    ASSERT_TRUE(wait(examRepo->deleteExamination(exam.id)).has_value());
    ASSERT_TRUE(wait(examRepo->deleteExamination(QStringLiteral("ghost"))).has_value());
    ASSERT_TRUE(waitUntil([&] { return !syncRuns.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(syncRuns, QStringList {QStringLiteral("s1")});
    for (const auto &item : queueItems()) {
        if (item.operation != QLatin1String("DELETE")) {
            continue;
        }
        const Json expected = item.entityId == exam.id ? before : Json {{"id", "ghost"}};
        EXPECT_EQ(item.payload, expected);
        EXPECT_EQ(item.schoolId, item.entityId == exam.id ? QStringLiteral("s1") : QString());
    }
    setOnline(false);
    EXPECT_TRUE(wait(examRepo->getExaminations(QStringLiteral("s1"), std::nullopt, std::nullopt))->empty());
}

TEST_F(ExaminationTest, MarksOutsideTheirBoundsSaveNothing)
{
    const Examination exam = createExam(50);
    struct Case
    {
        const char *name;
        int marks;
        int grace;
        std::optional<QString> refusal;
    };
    const std::vector<Case> cases {
        {"below zero", -1, 0, QStringLiteral("Marks must be between 0 and 50")},
        {"negative grace", 10, -2, QStringLiteral("Marks must be between 0 and 50")},
        {"above the maximum", 51, 0, QStringLiteral("Marks must be between 0 and 50")},
        {"above with grace", 48, 3, QStringLiteral("Marks must be between 0 and 50")},
        {"the maximum with grace", 47, 3, std::nullopt},
        {"zero", 0, 0, std::nullopt},
    };
    const size_t queuedBefore = queueItems().size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The bad mark comes last: nothing of the call is saved, the good marks before it neither.
        std::vector<StudentMark> marks {markOf(exam.id, QStringLiteral("ok"), QStringLiteral("Art"), 20),
                                        markOf(exam.id, QStringLiteral("kid"), QStringLiteral("Maths"), c.marks, c.grace)};
        const auto saved = wait(examRepo->saveMarks(marks));
        const auto cloudSaved = wait(examCloud->saveMarks(marks));
        if (c.refusal) {
            ASSERT_FALSE(saved.has_value());
            EXPECT_EQ(saved.error().message(), *c.refusal);
            EXPECT_EQ(queueItems().size(), queuedBefore);
            EXPECT_TRUE(marksOf(exam.id).empty());
            EXPECT_FALSE(cloudSaved.has_value());
        } else {
            EXPECT_TRUE(saved.has_value());
        }
    }
    const auto unknown = wait(examRepo->saveMarks({markOf(QStringLiteral("nope"), QStringLiteral("kid"), QStringLiteral("Maths"), 1)}));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), QStringLiteral("Examination not found"));
    EXPECT_TRUE(wait(examRepo->saveMarks({})).has_value());

    signedIn = false;
    const auto signedOut = wait(examRepo->saveMarks({markOf(exam.id, QStringLiteral("kid"), QStringLiteral("Maths"), 1)}));
    ASSERT_FALSE(signedOut.has_value());
    EXPECT_TRUE(signedOut.error().message().endsWith(QStringLiteral("Not authenticated")));
    signedIn = true;
    StudentMark schoolless = markOf(exam.id, QStringLiteral("kid"), QStringLiteral("Maths"), 1);
    schoolless.schoolId.clear();
    EXPECT_FALSE(wait(examRepo->saveMarks({schoolless})).has_value());
    EXPECT_FALSE(wait(examCloud->saveMarks({schoolless})).has_value());
}

TEST_F(ExaminationTest, SchedulesComeFromTheCloudOnly)
{
    putCloud(QStringLiteral("exam_schedules/sc1"),
             Json {{"schoolId", "s1"}, {"examinationId", "e1"}, {"classId", "10"}, {"subject", "Maths"},
                   {"date", platform::cloud::timestampValue(Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 10), QTime(0, 0))))},
                   {"startTime", "09:00"}, {"endTime", "12:00"}});
    EXPECT_TRUE(wait(examRepo->getExamSchedules(QStringLiteral("s1"), QStringLiteral("e1")))->empty());
    setOnline(true);
    const auto online = wait(examRepo->getExamSchedules(QStringLiteral("s1"), QStringLiteral("e1")));
    ASSERT_TRUE(online.has_value());
    ASSERT_EQ(online->size(), 1u);
    EXPECT_EQ(online->front().date, QDateTime(QDate(2026, 3, 10), QTime(0, 0)));
    faulty->setPermissionDenied(true);
    const auto denied = wait(examRepo->getExamSchedules(QStringLiteral("s1"), QStringLiteral("e1")));
    ASSERT_TRUE(denied.has_value());
    EXPECT_TRUE(denied->empty());
}

// Marks saved without the grid's copies are each weighed against the stored mark, read and written in one
// transaction of at most 200 marks (an earlier copy of each goes in the same transaction).
TEST_F(ExaminationTest, CloudSaveMarksCommitsAtMost400WritesAtATime)
{
    auto counting = std::make_shared<test::CommitCountingStore>(platform->cloud);
    const auto cloud = std::make_shared<ExaminationRepositoryImpl>(counting, guard());
    Examination exam = examinationOf(QStringLiteral("Annual"), 100);
    exam.id = QStringLiteral("e1");
    Json doc = exam.toTransferJson();
    doc.erase("id");
    putCloud(QStringLiteral("examinations/e1"), doc);

    // A class of 60 with 10 subjects: 600 writes.
    ASSERT_TRUE(wait(cloud->saveMarks(classMarks(QStringLiteral("e1"), 60, 10))).has_value());
    EXPECT_TRUE(counting->commits.empty());
    EXPECT_EQ(counting->transactions, (std::vector<int> {200, 200, 200}));
    EXPECT_EQ(wait(cloud->getStudentMarks(QStringLiteral("s1"), QStringLiteral("e1"), std::nullopt))->size(), 600u);

    counting->transactions.clear();
    counting->failTransaction = 2;
    std::vector<StudentMark> changed = classMarks(QStringLiteral("e1"), 60, 10);
    for (StudentMark &mark : changed) {
        mark.marksObtained = 7;
    }
    const auto failed = wait(cloud->saveMarks(changed));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().startsWith(QStringLiteral("Failed to save marks: unavailable")));
}

TEST_F(ExaminationTest, AFailedUploadLeavesRowsAndQueueItemsToRetry)
{
    const Examination exam = createExam();
    ASSERT_TRUE(wait(examRepo->saveMarks(classMarks(exam.id, 60, 10))).has_value());
    EXPECT_EQ(queueItems().size(), 601u);
    // The back end is out of reach before the desk comes online: coming online starts a run at once, whose first
    // upload would otherwise pass before the fault is set and clean the rows it carried.
    faulty->setUnreachable(true);
    setOnline(true);
    awaitTask(bootstrap->syncManager()->syncAll(true, QStringLiteral("s1")));
    const auto marks = marksOf(exam.id);
    ASSERT_EQ(marks.size(), 600u);
    for (const auto &mark : marks) {
        ASSERT_EQ((*row(LocalEntityType::result, QStringLiteral("mark_") + mark.id))["dirty"], true);
    }
    int waiting = 0;
    for (const auto &item : queueItems()) {
        waiting += item.status != sync::SyncOperationStatus::completed ? 1 : 0;
    }
    EXPECT_EQ(waiting, 601);

    // Back online the retry uploads them and the rows become clean.
    faulty->clearFaults();
    clock->advanceSeconds(7200);
    awaitTask(bootstrap->syncManager()->syncAll(true, QStringLiteral("s1")));
    ASSERT_TRUE(waitUntil([&] {
        return wait(platform->cloud->count(platform::Query(QStringLiteral("student_marks")))).value_or(0) == 600;
    }, 20000));
    ASSERT_TRUE(waitUntil([&] { return (*row(LocalEntityType::result, QStringLiteral("mark_") + marks[0].id))["dirty"] == false; }));
}

namespace {

// Examinations written on this desktop and on another one stay listed offline after a sync run: the
// download keeps the row kind and id prefix the repository reads.
TEST_F(ExaminationTest, ExaminationsASyncRunWroteStayListedOffline)
{
    const Examination own = createExam();
    setOnline(true);
    const auto elsewhere = wait(examCloud->createExamination(examinationOf(QStringLiteral("Unit Test"), 25)));
    ASSERT_TRUE(elsewhere.has_value());
    // A run already going when the other desktop wrote may have missed it: runs follow until one has brought it.
    const QString theirs = QStringLiteral("exam_") + elsewhere->id;
    ASSERT_TRUE(waitUntil([&] {
        if (!bootstrap->syncManager()->status().isRunning && !row(LocalEntityType::result, theirs)) {
            awaitTask(bootstrap->syncManager()->syncAll(true, QStringLiteral("s1")));
        }
        return row(LocalEntityType::result, theirs) && !bootstrap->syncManager()->status().isRunning;
    }, 20000));
    setOnline(false);
    for (const QString &id : {own.id, elsewhere->id}) {
        const auto stored = row(LocalEntityType::result, QStringLiteral("exam_") + id);
        ASSERT_TRUE(stored) << id.toStdString();
        EXPECT_EQ((*stored)["kind"], "examination") << id.toStdString();
    }
    const auto listed = wait(examRepo->getExaminations(QStringLiteral("s1"), std::nullopt, std::nullopt));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), 2u);
}

// An examination an earlier version downloaded (row kind "exam", which this version's reads do not ask for) is
// listed offline once the local store's upgrade has rewritten it, without a forced download.
TEST_F(ExaminationTest, AnExaminationOfTheEarlierRowKindIsListedAfterTheUpgrade)
{
    Examination earlier = examinationOf(QStringLiteral("Term 1"), 100);
    earlier.id = QStringLiteral("e-old");
    Json data = earlier.toTransferJson();
    data["dirty"] = false;
    data["syncStatus"] = "synced";
    data["kind"] = "exam";
    data["entityId"] = "e-old";
    Json row = data;
    row["id"] = "exam_e-old";
    row["payload"] = data;
    wait(bootstrap->localDb()->put(LocalEntityType::result, row));
    // The store as the earlier version left it: no upgrade made yet.
    wait(bootstrap->localDb()->hardDelete(LocalEntityType::syncMeta, QStringLiteral("local_store_upgrades")));
    setOnline(false);
    EXPECT_TRUE(wait(examRepo->getExaminations(QStringLiteral("s1"), std::nullopt, std::nullopt))->empty());

    wait(hybrid::LocalStoreUpgrades::run(bootstrap->localDb()));
    const auto listed = wait(examRepo->getExaminations(QStringLiteral("s1"), std::nullopt, std::nullopt));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, QStringLiteral("e-old"));
    EXPECT_EQ(listed->front().name, QStringLiteral("Term 1"));
}

// "Save, correct a typo, Save" with the grid an earlier screen sent (marks without ids): one mark per student and
// subject on the desk and on the back end, whichever repository saves it.
TEST_F(ExaminationTest, AGridSavedTwiceKeepsOneMarkPerStudentAndSubject)
{
    setOnline(true);
    const auto exam = wait(examCloud->createExamination(examinationOf(QStringLiteral("Half Yearly"), 100)));
    ASSERT_TRUE(exam.has_value());
    struct Case
    {
        const char *subject;
        std::shared_ptr<ExaminationRepository> repository;
    };
    for (const Case &c : {Case {"Maths", examRepo}, Case {"Science", examCloud}}) {
        const QString subject = QString::fromLatin1(c.subject);
        SCOPED_TRACE(c.subject);
        std::vector<StudentMark> grid;
        for (int i = 0; i < 3; ++i) {
            grid.push_back(markOf(exam->id, QStringLiteral("kid%1").arg(i), subject, 40 + i));
        }
        ASSERT_TRUE(wait(c.repository->saveMarks(grid)).has_value());
        grid[1].marksObtained = 14;
        ASSERT_TRUE(wait(c.repository->saveMarks(grid)).has_value());
        ASSERT_TRUE(uploadAll());

        const auto stored = awaitTask(platform->cloud->runQuery(
            platform::Query(QStringLiteral("student_marks"))
                .whereEqualTo(QStringLiteral("examId"), exam->id.toStdString())
                .whereEqualTo(QStringLiteral("subject"), subject.toStdString())));
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->docs.size(), 3u) << "on the back end";
        for (const bool online : {true, false}) {
            setOnline(online);
            for (const auto &repository : {std::shared_ptr<ExaminationRepository>(examRepo),
                                           std::shared_ptr<ExaminationRepository>(examCloud)}) {
                const auto marks = wait(repository->getStudentMarks(QStringLiteral("s1"), exam->id, subject));
                ASSERT_TRUE(marks.has_value());
                ASSERT_EQ(marks->size(), 3u) << (online ? "online" : "offline");
                for (const StudentMark &mark : *marks) {
                    EXPECT_EQ(mark.id, mark.markRecordId());
                    EXPECT_EQ(mark.marksObtained, mark.studentId == QLatin1String("kid1") ? 14 : mark.marksObtained);
                }
            }
        }
        setOnline(true);
    }
}

// Marks an earlier release stored twice (a new copy at each save) are read as one, the newer, by every reader,
// and folded once: on the back end at its first start, on the desk by the local store's upgrade.
TEST_F(ExaminationTest, MarksAnEarlierReleaseStoredTwiceReadAsOneAndAreFoldedOnce)
{
    const auto copy = [](const char *id, const char *student, int marks, const char *savedAt) {
        StudentMark m = markOf(QStringLiteral("e1"), QString::fromLatin1(student), QStringLiteral("Maths"), marks);
        m.id = QString::fromLatin1(id);
        if (savedAt) {
            m.updatedAt = QDateTime::fromString(QString::fromLatin1(savedAt), Qt::ISODateWithMs);
        }
        return m;
    };
    // kid1: saved twice with times, the later one counts whatever its id; kid2: saved twice without, the greater id
    // counts; kid3: once, under an id of the earlier release.
    const std::vector<StudentMark> stored {copy("zz-old", "kid1", 35, "2026-01-01T10:00:00.000"),
                                           copy("aa-new", "kid1", 53, "2026-01-02T10:00:00.000"),
                                           copy("m-1", "kid2", 20, nullptr), copy("m-2", "kid2", 22, nullptr),
                                           copy("m-3", "kid3", 61, nullptr)};
    Examination exam = examinationOf(QStringLiteral("Annual"), 100);
    exam.id = QStringLiteral("e1");
    Json examDoc = exam.toTransferJson();
    examDoc.erase("id");
    putCloud(QStringLiteral("examinations/e1"), examDoc);
    for (const StudentMark &mark : stored) {
        Json doc = mark.toJson();
        doc.erase("id");
        putCloud(QStringLiteral("student_marks/") + mark.id, doc);
        wait(bootstrap->localDb()->put(LocalEntityType::result, HybridExaminationRepository::markRow(mark, false)));
    }
    const std::map<QString, int> expected {{QStringLiteral("kid1"), 53}, {QStringLiteral("kid2"), 22}, {QStringLiteral("kid3"), 61}};
    const auto asRead = [](const std::vector<StudentMark> &marks) {
        std::map<QString, int> read;
        for (const StudentMark &mark : marks) {
            EXPECT_FALSE(read.contains(mark.studentId)) << mark.studentId.toStdString() << " read twice";
            read[mark.studentId] = mark.marksObtained;
        }
        return read;
    };
    EXPECT_EQ(asRead(*wait(examCloud->getStudentMarks(QStringLiteral("s1"), QStringLiteral("e1"), std::nullopt))), expected);
    setOnline(false);
    EXPECT_EQ(asRead(marksOf(QStringLiteral("e1"))), expected);
    // Grading counts the subject once.
    const auto graded = ExaminationResultEngine::instance().processStudent(exam, QStringLiteral("kid1"), {stored[0], stored[1]});
    ASSERT_EQ(graded.subjectMarks.size(), 1u);
    EXPECT_EQ(graded.totalMarksObtained, 53);

    // The back end's fold: each mark under the id made of its key, the copies gone; made once.
    const auto folded = awaitTask(platform::foldStudentMarks(platform->cloud));
    ASSERT_TRUE(folded.has_value()) << folded.error().toString().toStdString();
    EXPECT_TRUE(folded->ran);
    EXPECT_EQ(folded->folded, 2);
    EXPECT_EQ(folded->moved, 3);
    const auto all = awaitTask(platform->cloud->runQuery(platform::Query(QStringLiteral("student_marks"))));
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->docs.size(), 3u);
    for (const auto &doc : all->docs) {
        const StudentMark mark = StudentMark::fromJson(database::EntityJsonCodec::fromFirestoreData(doc.data, doc.id));
        EXPECT_EQ(doc.id, mark.markRecordId());
        EXPECT_EQ(mark.marksObtained, expected.at(mark.studentId));
    }
    putCloud(QStringLiteral("student_marks/late"), stored[0].toJson());
    const auto again = awaitTask(platform::foldStudentMarks(platform->cloud));
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->ran);
    EXPECT_TRUE(cloudDoc(QStringLiteral("student_marks/late")).has_value());

    // The desk's rows: folded by the upgrade of the local store, the newest kept under the key's id.
    wait(bootstrap->localDb()->hardDelete(LocalEntityType::syncMeta, QStringLiteral("local_store_upgrades")));
    EXPECT_TRUE(wait(hybrid::LocalStoreUpgrades::run(bootstrap->localDb())).contains(QStringLiteral("student_mark_ids")));
    for (const StudentMark &mark : stored) {
        EXPECT_FALSE(row(LocalEntityType::result, HybridExaminationRepository::markRowId(mark.id))) << mark.id.toStdString();
    }
    for (const auto &[student, marks] : expected) {
        StudentMark key = markOf(QStringLiteral("e1"), student, QStringLiteral("Maths"), 0);
        const auto kept = row(LocalEntityType::result, HybridExaminationRepository::markRowId(key.markRecordId()));
        ASSERT_TRUE(kept) << student.toStdString();
        EXPECT_EQ((*kept)["payload"]["marksObtained"], marks);
    }
    EXPECT_EQ(asRead(marksOf(QStringLiteral("e1"))), expected);
}

// A mark two desks change is weighed field by field, as a student's fields are: online, a field the other desk
// changed since the grid was read refuses the save with the other desk's value, and a field changed on one desk
// only is kept; offline, the change goes up as the fields it changed and the same field changed on both is kept
// as the other desk saved it and told with both values.
TEST_F(ExaminationTest, AMarkChangedOnTwoDesksIsToldLikeAStudentsField)
{
    setOnline(true);
    const auto exam = wait(examCloud->createExamination(examinationOf(QStringLiteral("Half Yearly"), 100)));
    ASSERT_TRUE(exam.has_value());
    ASSERT_TRUE(wait(examCloud->saveMarks({markOf(exam->id, QStringLiteral("kid1"), QStringLiteral("Maths"), 40),
                                           markOf(exam->id, QStringLiteral("kid2"), QStringLiteral("Maths"), 30)}))
                    .has_value());
    const auto read = [&] {
        auto marks = wait(examCloud->getStudentMarks(QStringLiteral("s1"), exam->id, QStringLiteral("Maths")));
        EXPECT_TRUE(marks.has_value());
        std::map<QString, StudentMark> byStudent;
        for (const StudentMark &mark : marks.value_or(std::vector<StudentMark> {})) {
            byStudent[mark.studentId] = mark;
        }
        return byStudent;
    };
    const auto opened = read();
    const std::vector<StudentMark> grid {opened.at(QStringLiteral("kid1")), opened.at(QStringLiteral("kid2"))};

    // The other desk: kid1's marks and kid2's remarks.
    std::vector<StudentMark> theirs = grid;
    theirs[0].marksObtained = 35;
    theirs[1].remarks = QStringLiteral("Retest");
    ASSERT_TRUE(wait(examCloud->saveMarksFrom(grid, theirs)).has_value());

    // This desk, online: kid1's marks refused with the other desk's value, nothing of the save written.
    std::vector<StudentMark> mine = grid;
    mine[0].marksObtained = 45;
    mine[1].marksObtained = 33;
    const auto refused = wait(examCloud->saveMarksFrom(grid, mine));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().contains(QStringLiteral("Marks obtained is now \"35\" there (yours: \"45\")")))
        << refused.error().message().toStdString();
    EXPECT_EQ(read().at(QStringLiteral("kid2")).marksObtained, 30);
    // Only kid2's marks: kept beside the other desk's remarks.
    mine[0].marksObtained = 40;
    ASSERT_TRUE(wait(examCloud->saveMarksFrom(grid, mine)).has_value());
    auto now = read();
    EXPECT_EQ(now.at(QStringLiteral("kid1")).marksObtained, 35);
    EXPECT_EQ(now.at(QStringLiteral("kid2")).marksObtained, 33);
    EXPECT_EQ(now.at(QStringLiteral("kid2")).remarks, QStringLiteral("Retest"));

    // This desk reads the grid, goes offline and changes kid1's marks; the other desk changes them meanwhile.
    ASSERT_TRUE(wait(examRepo->getExaminations(QStringLiteral("s1"), std::nullopt, std::nullopt)).has_value());
    const auto deskRead = wait(examRepo->getStudentMarks(QStringLiteral("s1"), exam->id, QStringLiteral("Maths")));
    ASSERT_TRUE(deskRead.has_value());
    ASSERT_EQ(deskRead->size(), 2u);
    setOnline(false);
    std::vector<StudentMark> offline = *deskRead;
    for (StudentMark &mark : offline) {
        mark.marksObtained = mark.studentId == QLatin1String("kid1") ? 25 : mark.marksObtained;
        mark.graceMarks = mark.studentId == QLatin1String("kid2") ? 2 : mark.graceMarks;
    }
    std::vector<StudentMark> elsewhere {now.at(QStringLiteral("kid1"))};
    elsewhere[0].marksObtained = 20;
    ASSERT_TRUE(wait(examCloud->saveMarksFrom({now.at(QStringLiteral("kid1"))}, elsewhere)).has_value());
    ASSERT_TRUE(wait(examRepo->saveMarksFrom(*deskRead, offline)).has_value());
    std::vector<sync::SyncFieldConflict> told;
    QObject::connect(bootstrap->syncManager().get(), &sync::SyncManager::fieldConflictsLogged,
                     [&](const std::vector<sync::SyncFieldConflict> &conflicts) {
                         told.insert(told.end(), conflicts.begin(), conflicts.end());
                     });
    setOnline(true);
    ASSERT_TRUE(uploadAll());
    now = read();
    EXPECT_EQ(now.at(QStringLiteral("kid1")).marksObtained, 20) << "the other desk's value is kept";
    EXPECT_EQ(now.at(QStringLiteral("kid2")).graceMarks, 2) << "a field changed here only goes up";
    EXPECT_EQ(now.at(QStringLiteral("kid2")).remarks, QStringLiteral("Retest"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().text(), QStringLiteral("Maths · Marks: this desk \"25\", the other desk \"20\" (kept)"));
}

// A mark entered new on two desks: the desk that uploads second keeps the other desk's value and is told, as with a
// day's first attendance mark; nothing is written over unseen.
TEST_F(ExaminationTest, AMarkEnteredNewOnTwoDesksKeepsTheFirstAndTellsTheOther)
{
    setOnline(true);
    const auto exam = wait(examCloud->createExamination(examinationOf(QStringLiteral("Unit Test"), 100)));
    ASSERT_TRUE(exam.has_value());
    ASSERT_TRUE(wait(examRepo->getExaminations(QStringLiteral("s1"), std::nullopt, std::nullopt)).has_value());
    setOnline(false);
    ASSERT_TRUE(wait(examRepo->saveMarksFrom({}, {markOf(exam->id, QStringLiteral("kid1"), QStringLiteral("Maths"), 60)}))
                    .has_value());
    ASSERT_TRUE(wait(examCloud->saveMarks({markOf(exam->id, QStringLiteral("kid1"), QStringLiteral("Maths"), 55)})).has_value());
    std::vector<sync::SyncFieldConflict> told;
    QObject::connect(bootstrap->syncManager().get(), &sync::SyncManager::fieldConflictsLogged,
                     [&](const std::vector<sync::SyncFieldConflict> &conflicts) {
                         told.insert(told.end(), conflicts.begin(), conflicts.end());
                     });
    setOnline(true);
    ASSERT_TRUE(uploadAll());
    const auto marks = wait(examCloud->getStudentMarks(QStringLiteral("s1"), exam->id, QStringLiteral("Maths")));
    ASSERT_TRUE(marks.has_value());
    ASSERT_EQ(marks->size(), 1u);
    EXPECT_EQ(marks->front().marksObtained, 55) << "the other desk's value is kept";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().text(), QStringLiteral("Maths · Marks: this desk \"60\", the other desk \"55\" (kept)"));
}

// A change an earlier release queued under the mark's earlier id reaches the mark once the back end's fold moved it
// to the id made of its examination, subject and student; it is never dropped as deleted on another desk.
TEST_F(ExaminationTest, AChangeQueuedUnderAnEarlierIdReachesTheMarkTheFoldMoved)
{
    Examination exam = examinationOf(QStringLiteral("Annual"), 100);
    exam.id = QStringLiteral("e1");
    Json examDoc = exam.toTransferJson();
    examDoc.erase("id");
    putCloud(QStringLiteral("examinations/e1"), examDoc);
    StudentMark mark = markOf(QStringLiteral("e1"), QStringLiteral("kid1"), QStringLiteral("Maths"), 40);
    mark.id = QStringLiteral("old-1");
    Json doc = mark.toJson();
    doc.erase("id");
    putCloud(QStringLiteral("student_marks/old-1"), doc);
    StudentMark changed = mark;
    changed.marksObtained = 45;
    wait(bootstrap->localDb()->put(LocalEntityType::result, HybridExaminationRepository::markRow(changed, true)));
    sync::SyncQueueStore::Enqueue item;
    item.entityType = QStringLiteral("student_mark");
    item.operation = QStringLiteral("UPSERT");
    item.entityId = mark.id;
    item.payload = changed.toJson();
    item.priority = 2;
    item.schoolId = QStringLiteral("s1");
    item.baseValues = Json {{"marksObtained", 40}};
    awaitTask(bootstrap->syncQueue()->enqueue(std::move(item)));

    const auto folded = awaitTask(platform::foldStudentMarks(platform->cloud));
    ASSERT_TRUE(folded.has_value());
    EXPECT_EQ(folded->moved, 1);
    setOnline(true);
    ASSERT_TRUE(uploadAll());
    EXPECT_FALSE(cloudDoc(QStringLiteral("student_marks/old-1")).has_value());
    const auto stored = cloudDoc(QStringLiteral("student_marks/") + mark.markRecordId());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)["marksObtained"], 45);
}

// The mark id is one-to-one: parts holding "_" never join into another mark's id. The fold and the local store's
// upgrade move the marks an earlier release keyed by its ids (the subject alone encoded) to the new ones.
TEST_F(ExaminationTest, MarkIdsAreOneToOneAndTheIdsAnEarlierReleaseGaveAreMoved)
{
    using platform::studentMarkId;
    const std::pair<std::array<const char *, 4>, std::array<const char *, 4>> clashes[] = {
        {{"s1", "e_1", "kid", "Maths"}, {"s1", "e", "1_kid", "Maths"}},
        {{"s1", "e1", "kid", "A_B"}, {"s1", "e1", "kid_A", "B"}},
        {{"s_1", "e1", "kid", "Maths"}, {"s", "1_e1", "kid", "Maths"}},
    };
    for (const auto &[one, other] : clashes) {
        const auto id = [](const std::array<const char *, 4> &p) {
            return studentMarkId(QString::fromLatin1(p[0]), QString::fromLatin1(p[1]), QString::fromLatin1(p[2]),
                                 QString::fromLatin1(p[3]));
        };
        EXPECT_NE(id(one), id(other)) << id(one).toStdString();
    }

    // kid_1's mark under the id an earlier release made of it.
    StudentMark mark = markOf(QStringLiteral("e1"), QStringLiteral("kid_1"), QStringLiteral("Maths"), 62);
    mark.id = QStringLiteral("mark_s1_e1_kid_1_Maths");
    ASSERT_NE(mark.id, mark.markRecordId());
    Json doc = mark.toJson();
    doc.erase("id");
    putCloud(QStringLiteral("student_marks/") + mark.id, doc);
    wait(bootstrap->localDb()->put(LocalEntityType::result, HybridExaminationRepository::markRow(mark, false)));
    const auto folded = awaitTask(platform::foldStudentMarks(platform->cloud));
    ASSERT_TRUE(folded.has_value());
    EXPECT_TRUE(folded->ran);
    EXPECT_EQ(folded->moved, 1);
    EXPECT_FALSE(cloudDoc(QStringLiteral("student_marks/") + mark.id).has_value());
    const auto moved = cloudDoc(QStringLiteral("student_marks/") + mark.markRecordId());
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ((*moved)["marksObtained"], 62);

    wait(bootstrap->localDb()->hardDelete(LocalEntityType::syncMeta, QStringLiteral("local_store_upgrades")));
    wait(hybrid::LocalStoreUpgrades::run(bootstrap->localDb()));
    EXPECT_FALSE(row(LocalEntityType::result, HybridExaminationRepository::markRowId(mark.id)));
    const auto kept = row(LocalEntityType::result, HybridExaminationRepository::markRowId(mark.markRecordId()));
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["payload"]["marksObtained"], 62);
}

} // namespace
