// The access rules of the examination results, every role through the checked store over the embedded back
// end: report cards (the school's staff read, the holders of examManage write, a family reads its own cards
// once published), marks locks and result-run claims; a mark of a locked subject refused, also when it was
// queued offline (dead-lettered at upload with the refusal); and the report-card repository as a parent.
#include "access/access_test_support.h"
#include "features/examinations/data/examination_repository_impl.h"
#include "features/examinations/data/hybrid_examination_repository.h"
#include "features/examinations/data/report_card_repository_impl.h"
#include "sync/sync_engine_fixture.h"
#include "veltra/foundation/clock.h"

#include <QScopeGuard>

using namespace veltra;
using namespace veltra::platform;

namespace {

Json resultsProfile(const char *role, const char *school = "S1", Json extra = Json::object())
{
    Json profile {{"role", role}, {"approved", true}, {"approvalStatus", "approved"}};
    if (school) {
        profile["schoolId"] = school;
    }
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        profile[it.key()] = it.value();
    }
    return profile;
}

Json cardDoc(const char *school, const char *student, const char *status)
{
    return Json {{"id", "x"},           {"schoolId", school},       {"studentId", student},  {"classId", "10"},
                 {"sectionId", "A"},    {"examId", "e1"},           {"academicYear", "2025-26"}, {"term", "Term 1"},
                 {"subjectMarks", Json::array()}, {"totalMarksObtained", 150}, {"totalMaxMarks", 200},
                 {"percentage", 75.0},  {"finalGrade", "B+"},       {"passFailStatus", "Pass"}, {"status", status},
                 {"createdAt", "2026-03-05T09:30:00.000"}};
}

Json markDoc(const char *school, const char *exam, const char *subject, const char *student = "kid2")
{
    return Json {{"schoolId", school}, {"examId", exam}, {"studentId", student}, {"subject", subject}, {"marksObtained", 40}};
}

// Every role of the school, the operator and a teacher of another school.
struct RoleCase
{
    const char *name;
    const char *uid;
    Json profile;
};

std::vector<RoleCase> resultRoles()
{
    return {
        {"operator", "op1", resultsProfile("superadmin", nullptr)},
        {"school administrator", "a1", resultsProfile("schooladmin")},
        {"campus administrator", "ca1", resultsProfile("campusadmin")},
        {"principal", "p1", resultsProfile("principal")},
        {"vice principal", "vp1", resultsProfile("viceprincipal")},
        {"teacher", "t1", resultsProfile("teacher")},
        {"class teacher", "ct1", resultsProfile("classteacher")},
        {"accountant", "acc1", resultsProfile("accountant")},
        {"librarian", "lib1", resultsProfile("librarian")},
        {"receptionist", "rec1", resultsProfile("receptionist")},
        {"transport manager", "tm1", resultsProfile("transportmanager")},
        {"inventory manager", "im1", resultsProfile("inventorymanager")},
        {"HR manager", "hr1", resultsProfile("hrmanager")},
        {"parent of kid1", "parent1", resultsProfile("parent", "S1", Json {{"parentRecordId", "prec1"}})},
        {"student kid1", "stu1", resultsProfile("student")},
        {"student kid2", "stu2", resultsProfile("student")},
        {"teacher of another school", "t9", resultsProfile("teacher", "S2")},
    };
}

bool isAdmin(const std::string &name)
{
    return name == "operator" || name == "school administrator" || name == "campus administrator"
        || name == "principal" || name == "vice principal";
}

class ResultsAccessTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        for (const char *school : {"S1", "S2"}) {
            put(QStringLiteral("schools/") + school, Json {{"active", true}, {"tenantId", std::string("T") + school}});
        }
        put(QStringLiteral("students/kid1"), Json {{"schoolId", "S1"}, {"userId", "stu1"}, {"classId", "10"}});
        put(QStringLiteral("students/kid2"), Json {{"schoolId", "S1"}, {"userId", "stu2"}, {"classId", "10"}});
        put(QStringLiteral("parents/prec1"), Json {{"schoolId", "S1"}, {"userId", "parent1"}, {"linkedStudentIds", {"kid1"}}});
        put(QStringLiteral("report_cards/pub1"), cardDoc("S1", "kid1", "Published"));
        put(QStringLiteral("report_cards/gen1"), cardDoc("S1", "kid1", "Generated"));
        put(QStringLiteral("report_cards/pub2"), cardDoc("S1", "kid2", "Published"));
        put(QStringLiteral("report_cards/far"), cardDoc("S2", "kid9", "Published"));
    }
    // A desktop of school S1 over the checked store with its sync stack, the examination "e1" (out of 100) in
    // its local store, and kid1's Maths mark of 60, not saved yet.
    struct MarksDesk
    {
        test::SyncStack stack;
        std::shared_ptr<examinations::HybridExaminationRepository> repository;
        examinations::StudentMark maths;
    };
    MarksDesk marksDesk()
    {
        MarksDesk desk {test::SyncStack::create(store, QStringLiteral("desk-1")), nullptr, {}};
        hybrid::OfflineFirstServices services;
        services.localDb = desk.stack.db;
        services.connectivity = desk.stack.connectivity;
        services.queue = desk.stack.queue;
        desk.repository = std::make_shared<examinations::HybridExaminationRepository>(
            std::make_shared<examinations::ExaminationRepositoryImpl>(store, hybrid::RecordWriteGuard::always()), services,
            hybrid::RecordWriteGuard::always());
        examinations::Examination exam;
        exam.id = QStringLiteral("e1");
        exam.schoolId = QStringLiteral("S1");
        exam.maxMarks = 100;
        wait(desk.stack.db->put(database::LocalEntityType::result,
                                examinations::HybridExaminationRepository::examinationRow(exam, false)));
        desk.maths.schoolId = QStringLiteral("S1");
        desk.maths.examId = QStringLiteral("e1");
        desk.maths.studentId = QStringLiteral("kid1");
        desk.maths.subject = QStringLiteral("Maths");
        desk.maths.marksObtained = 60;
        return desk;
    }
    bool reads(const QString &path) { return wait(store->get(path)).has_value(); }
    // A write naming the version the back end holds (or that there is none), as every writer of a record does:
    // only the access rules decide it.
    bool writes(const QString &path, Json data)
    {
        const auto held = wait(raw->get(path));
        const bool exists = held && held->exists;
        WriteBatch batch;
        batch.write(WriteOperation {WriteOperation::Kind::Set, path, std::move(data), false,
                                    WritePrecondition {exists, exists ? QStringLiteral("syncRevision") : QString(),
                                                       exists ? held->data.value("syncRevision", Json()) : Json()}});
        const auto done = wait(store->commit(std::move(batch)));
        if (!done) {
            EXPECT_TRUE(denied(done.error())) << done.error().toString().toStdString();
        }
        return done.has_value();
    }
    QStringList listed(const char *collection, const char *school = "S1")
    {
        QStringList ids;
        const auto got = wait(store->runQuery(Query(QString::fromLatin1(collection)).whereEqualTo(QStringLiteral("schoolId"), school)));
        if (got) {
            for (const auto &doc : got->docs) {
                ids << doc.id;
            }
        }
        ids.sort();
        return ids;
    }
};

} // namespace

TEST_F(ResultsAccessTest, ReportCardsByRole)
{
    const QStringList all {QStringLiteral("gen1"), QStringLiteral("pub1"), QStringLiteral("pub2")};
    // The teachers teach the cards' class (10) in their own schools; staff without a part in results read none.
    put(QStringLiteral("teachers/t1"), Json {{"schoolId", "S1"}, {"userId", "t1"}, {"assignedClassIds", {"10"}}});
    put(QStringLiteral("teachers/t9"), Json {{"schoolId", "S2"}, {"userId", "t9"}, {"assignedClassIds", {"10"}}});
    for (const RoleCase &c : resultRoles()) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        signInAs(QString::fromLatin1(c.uid), c.profile);
        QStringList readable; // of S1's cards
        if (name == "parent of kid1" || name == "student kid1") {
            readable = {QStringLiteral("pub1")};
        } else if (name == "student kid2") {
            readable = {QStringLiteral("pub2")};
        } else if (isAdmin(name) || name == "teacher") {
            readable = all;
        }
        for (const QString &id : all) {
            EXPECT_EQ(reads(QStringLiteral("report_cards/") + id), readable.contains(id)) << id.toStdString();
        }
        EXPECT_EQ(listed("report_cards"), readable);
        EXPECT_EQ(reads(QStringLiteral("report_cards/far")), name == "operator" || name == "teacher of another school");

        const bool manages = isAdmin(name);
        EXPECT_EQ(writes(QStringLiteral("report_cards/new_") + QString::fromLatin1(c.uid), cardDoc("S1", "kid1", "Generated")),
                  manages);
        EXPECT_EQ(writes(QStringLiteral("report_cards/pub1"), cardDoc("S1", "kid1", "Published")), manages);
        // A card of another school is written only by its own school's administrators (or the operator).
        EXPECT_EQ(writes(QStringLiteral("report_cards/far_") + QString::fromLatin1(c.uid), cardDoc("S2", "kid9", "Generated")),
                  name == "operator");
        const auto removed = wait(store->remove(QStringLiteral("report_cards/new_") + QString::fromLatin1(c.uid)));
        EXPECT_EQ(removed.has_value(), manages);
    }
}

TEST_F(ResultsAccessTest, MarksLocksAndResultRunClaimsByRole)
{
    put(QStringLiteral("exam_marks_locks/e1__Maths"), Json {{"schoolId", "S1"}, {"examId", "e1"}, {"subject", "Maths"}, {"locked", true}});
    put(QStringLiteral("result_processing_claims/c1"), Json {{"schoolId", "S1"}, {"token", "t"}, {"claimedAtMs", 1}});
    for (const RoleCase &c : resultRoles()) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        wait(raw->remove(QStringLiteral("exam_marks_locks/e1__Science")));
        signInAs(QString::fromLatin1(c.uid), c.profile);
        const bool member = name != "teacher of another school";
        const bool manages = isAdmin(name);
        // Every member of the school reads the locks; the holders of examManage set them.
        EXPECT_EQ(reads(QStringLiteral("exam_marks_locks/e1__Maths")), member);
        EXPECT_EQ(listed("exam_marks_locks"), member ? QStringList {QStringLiteral("e1__Maths")} : QStringList {});
        EXPECT_EQ(writes(QStringLiteral("exam_marks_locks/e1__Science"),
                         Json {{"schoolId", "S1"}, {"examId", "e1"}, {"subject", "Science"}, {"locked", false}}),
                  manages);
        // The claims of result runs are the administrators' alone.
        EXPECT_EQ(reads(QStringLiteral("result_processing_claims/c1")), manages);
        EXPECT_EQ(writes(QStringLiteral("result_processing_claims/c2"), Json {{"schoolId", "S1"}, {"token", "u"}, {"claimedAtMs", 2}}),
                  manages);
    }
}

TEST_F(ResultsAccessTest, AMarkOfALockedSubjectIsRefused)
{
    put(QStringLiteral("exam_marks_locks/e1__Maths"), Json {{"schoolId", "S1"}, {"examId", "e1"}, {"subject", "Maths"}, {"locked", true}});
    put(QStringLiteral("exam_marks_locks/e1__Art"), Json {{"schoolId", "S1"}, {"examId", "e1"}, {"subject", "Art"}, {"locked", false}});
    // A lock under the same id that another school wrote does not hold here.
    put(QStringLiteral("exam_marks_locks/e2__Maths"), Json {{"schoolId", "S2"}, {"examId", "e2"}, {"subject", "Maths"}, {"locked", true}});
    put(QStringLiteral("student_marks/locked1"), markDoc("S1", "e1", "Maths"));
    struct Case
    {
        const char *name;
        Json mark;
        bool accepted;
    };
    const std::vector<Case> cases {
        {"a locked subject", markDoc("S1", "e1", "Maths"), false},
        {"another subject", markDoc("S1", "e1", "Science"), true},
        {"a subject unlocked again", markDoc("S1", "e1", "Art"), true},
        {"the same subject of another examination", markDoc("S1", "e3", "Maths"), true},
        {"a lock of another school", markDoc("S1", "e2", "Maths"), true},
    };
    for (const char *role : {"schooladmin", "teacher"}) {
        signInAs(QStringLiteral("u_") + QString::fromLatin1(role), resultsProfile(role));
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(role) + ": " + c.name);
            EXPECT_EQ(writes(QStringLiteral("student_marks/new_") + QString::fromLatin1(role), c.mark), c.accepted);
            wait(raw->remove(QStringLiteral("student_marks/new_") + QString::fromLatin1(role)));
        }
        // A stored mark of the locked subject is neither changed nor deleted.
        SCOPED_TRACE(role);
        Json changed = markDoc("S1", "e1", "Maths");
        changed["marksObtained"] = 99;
        EXPECT_FALSE(writes(QStringLiteral("student_marks/locked1"), changed));
        EXPECT_FALSE(wait(store->remove(QStringLiteral("student_marks/locked1"))).has_value());
    }
}

TEST_F(ResultsAccessTest, AMarkQueuedOfflineForALockedSubjectIsDeadLetteredAtUpload)
{
    signInAs(QStringLiteral("t1"), resultsProfile("teacher"));
    MarksDesk desk = marksDesk();
    test::SyncStack &stack = desk.stack;
    examinations::HybridExaminationRepository &repository = *desk.repository;
    const examinations::StudentMark maths = desk.maths;
    examinations::StudentMark science = maths;
    science.subject = QStringLiteral("Science");
    // Saved while offline; the subject is locked on the back end before the desktop comes online.
    ASSERT_TRUE(QCoro::waitFor(repository.saveMarks({maths, science})).has_value());
    put(QStringLiteral("exam_marks_locks/e1__Maths"), Json {{"schoolId", "S1"}, {"examId", "e1"}, {"subject", "Maths"}, {"locked", true}});

    stack.setOnline(true);
    wait(stack.manager->syncAll(true, std::nullopt));
    // The uploaded item leaves the queue; the refused one stays as a dead letter with the refusal.
    const auto items = wait(stack.queue->allItems());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].payload.value("subject", std::string()), "Maths");
    EXPECT_EQ(items[0].status, sync::SyncOperationStatus::deadLetter);
    EXPECT_TRUE(items[0].lastError.value_or(QString()).contains(QStringLiteral("permission-denied")))
        << items[0].lastError.value_or(QString()).toStdString();
    // The refused mark is kept on this desktop, still marked as not uploaded; the other one reached the cloud.
    int dirtyMaths = 0;
    for (const Json &row : stack.db->store().queryNow(database::LocalEntityType::result, database::LocalQuery {})) {
        dirtyMaths += row["kind"] == "mark" && row["payload"].value("subject", std::string()) == "Maths" && row["dirty"] == true
            ? 1
            : 0;
    }
    EXPECT_EQ(dirtyMaths, 1);
    const auto uploaded = wait(raw->runQuery(Query(QStringLiteral("student_marks")).whereEqualTo(QStringLiteral("examId"), "e1")));
    ASSERT_TRUE(uploaded.has_value());
    ASSERT_EQ(uploaded->docs.size(), 1u);
    EXPECT_EQ(uploaded->docs[0].data["subject"], "Science");
}

// A mark corrected at marks entry after its first upload reaches the back end: the correction was made from
// the version the first upload wrote, which the back end still holds, so no clock decides. Here this
// machine's clock even runs behind the back end's stamp of the first upload.
TEST_F(ResultsAccessTest, AMarkCorrectedAfterItsUploadReachesTheBackEnd)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
    Clock::setInstance(clock);
    const auto restoreClock = qScopeGuard([] { Clock::setInstance(std::make_shared<SystemClock>()); });
    signInAs(QStringLiteral("a1"), resultsProfile("schooladmin"));
    MarksDesk desk = marksDesk();
    desk.stack.setOnline(true);
    ASSERT_TRUE(QCoro::waitFor(desk.repository->saveMarks({desk.maths})).has_value());
    wait(desk.stack.manager->syncAll(true, std::nullopt));
    clock->advanceSeconds(-30);
    auto saved = QCoro::waitFor(desk.repository->getStudentMarks(QStringLiteral("S1"), QStringLiteral("e1"), std::nullopt));
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->size(), 1u);

    saved->front().marksObtained = 75;
    ASSERT_TRUE(QCoro::waitFor(desk.repository->saveMarks(*saved)).has_value());
    wait(desk.stack.manager->syncAll(true, std::nullopt));
    EXPECT_EQ(wait(desk.stack.queue->count()), 0);
    const auto uploaded = wait(raw->runQuery(Query(QStringLiteral("student_marks")).whereEqualTo(QStringLiteral("examId"), "e1")));
    ASSERT_TRUE(uploaded.has_value());
    ASSERT_EQ(uploaded->docs.size(), 1u);
    EXPECT_EQ(uploaded->docs[0].data["marksObtained"], 75);
}

TEST_F(ResultsAccessTest, AParentReadsOnlyThePublishedCardsOfTheirChild)
{
    signInAs(QStringLiteral("parent1"), resultsProfile("parent", "S1", Json {{"parentRecordId", "prec1"}}));
    const examinations::ExamActorResolver parent = [] {
        return std::optional<examinations::ExamActor>(
            examinations::ExamActor {QStringLiteral("parent1"), QStringLiteral("parent"), QStringLiteral("S1"), false, false, false});
    };
    examinations::ReportCardRepositoryImpl cards(store, parent);
    const auto child = wait(cards.getReportCardsByStudent(QStringLiteral("kid1"), QStringLiteral("S1")));
    ASSERT_TRUE(child.has_value()) << child.error().message().toStdString();
    ASSERT_EQ(child->size(), 1u);
    EXPECT_EQ(child->front().id, QStringLiteral("pub1"));
    EXPECT_EQ(child->front().status, QStringLiteral("Published"));
    const auto other = wait(cards.getReportCardsByStudent(QStringLiteral("kid2"), QStringLiteral("S1")));
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->empty());
    for (const char *id : {"gen1", "pub2", "far"}) {
        SCOPED_TRACE(id);
        const auto one = wait(cards.getReportCard(QString::fromLatin1(id), QStringLiteral("S1")));
        ASSERT_FALSE(one.has_value());
        EXPECT_EQ(one.error().message(), QStringLiteral("Report card not found"));
    }
    EXPECT_TRUE(wait(cards.getReportCard(QStringLiteral("pub1"), QStringLiteral("S1"))).has_value());
    // Publishing is not a parent's.
    const auto published = wait(cards.publishReportCards(QStringLiteral("e1"), QStringLiteral("S1")));
    ASSERT_FALSE(published.has_value());
    EXPECT_EQ(wait(raw->get(QStringLiteral("report_cards/gen1")))->data["status"], "Generated");
}
