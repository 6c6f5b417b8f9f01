// Result processing over the embedded back end: the whole section graded and ranked, the class's cards
// replaced (new ones first, a failed run leaves the earlier set), runs that never overlap, the marks locks,
// and the report cards read, published, remarked and generated again.
#include "classroom_test_support.h"

#include "core/enterprise/audit_logger.h"
#include "core/reporting/report_data_source.h"
#include "features/examinations/data/examination_result_service.h"
#include "features/examinations/data/report_card_report_sources.h"
#include "features/examinations/data/report_card_repository_impl.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_repository_impl.h"
#include "features/students/domain/student_repository.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/record_catalogue.h"

#include <map>
#include <set>

using namespace veltra;
using namespace veltra::examinations;
using database::LocalEntityType;

namespace {

// The local row of a report card of school s1.
QString cardRowId(const QString &cardId)
{
    // Asks the catalogue for the id instead of spelling it out, so the tests follow the mapping
    // from school and card id to local row.
    return platform::RecordCatalogue::standard().at(QStringLiteral("report_cards")).localRowId(QStringLiteral("s1"), cardId);
}

// The active students of each school, class and section, served a page at a time as the query asks.
class PagedRoster : public test::ListedStudents
{
public:
    // The defaults match the class and section of the examinations used below, so a bare id is
    // enough for a student who should be graded.
    void add(const QString &id, const QString &classId = QStringLiteral("10"), const QString &sectionId = QStringLiteral("A"))
    {
        students::Student s;
        s.id = id;
        s.schoolId = QStringLiteral("s1");
        s.classId = classId;
        s.sectionId = sectionId;
        m_students.push_back(s);
    }
    QCoro::Task<Result<std::vector<students::Student>>> getStudents(students::StudentQueryParams query) override
    {
        ++calls;
        std::vector<students::Student> matching;
        for (const auto &s : m_students) {
            // An unset class or section matches any. The query must ask for active students
            // explicitly and leave archived unset or false; one that leaves "active" open gets
            // nobody, which would show up as an empty section.
            if ((!query.classId || s.classId == *query.classId) && (!query.sectionId || s.sectionId == *query.sectionId)
                && query.active == std::optional<bool>(true) && !query.archived) {
                matching.push_back(s);
            }
        }
        std::vector<students::Student> page;
        // Serves the slice from offset up to offset + limit and stops at the end of the matches.
        // An offset past the end gives an empty page, not an error, so a caller can keep asking
        // until it runs out.
        for (int i = query.offset; i < int(matching.size()) && i < query.offset + query.limit; ++i) {
            page.push_back(matching[size_t(i)]);
        }
        co_return page;
    }

    int calls = 0;

private:
    std::vector<students::Student> m_students;
};

// The examinations of another repository whose marks cannot be read.
class UnreadableMarks : public ExaminationRepository
{
public:
    // Shares ownership of the wrapped repository, so it stays alive as long as this wrapper does.
    explicit UnreadableMarks(std::shared_ptr<ExaminationRepository> inner)
        : m_inner(std::move(inner))
    {
    }
    QCoro::Task<Result<std::vector<Examination>>> getExaminations(QString school, std::optional<QString> classId,
                                                                  std::optional<QString> term) override
    {
        // Hands back the inner repository's task as it is; except for the marks of an examination,
        // the calls behave exactly as on the wrapped repository.
        return m_inner->getExaminations(std::move(school), std::move(classId), std::move(term));
    }
    QCoro::Task<Result<Examination>> createExamination(Examination e) override { return m_inner->createExamination(std::move(e)); }
    QCoro::Task<Result<Examination>> updateExamination(Examination e) override { return m_inner->updateExamination(std::move(e)); }
    QCoro::Task<Result<void>> deleteExamination(QString id) override { return m_inner->deleteExamination(std::move(id)); }
    QCoro::Task<Result<std::vector<ExamSchedule>>> getExamSchedules(QString school, QString id) override
    {
        return m_inner->getExamSchedules(std::move(school), std::move(id));
    }
    QCoro::Task<Result<std::vector<StudentMark>>> getStudentMarks(QString, QString, std::optional<QString>) override
    {
        // Ignores its arguments and fails for any examination. The caller is expected to pass this
        // text on unchanged, which the test using this class checks.
        co_return fail(UnknownFailure(QStringLiteral("Failed to fetch marks: unavailable")));
    }
    QCoro::Task<Result<std::vector<StudentMark>>> getMarksForStudent(QString school, QString student) override
    {
        return m_inner->getMarksForStudent(std::move(school), std::move(student));
    }
    QCoro::Task<Result<void>> saveMarks(std::vector<StudentMark> marks) override { return m_inner->saveMarks(std::move(marks)); }

private:
    std::shared_ptr<ExaminationRepository> m_inner;
};

// Wires one processing service and one card repository to the same counting store, roster and
// actor. Tests arrange the data, change the actor, the connection or the store's failure setting,
// run the service and then compare what is left in the cloud, the local database and the audit
// log.
class ResultProcessingTest : public test::ClassroomTest
{
protected:
    void SetUp() override
    {
        ClassroomTest::SetUp();
        // Wraps the cloud store to record the size of each batch commit and to fail a chosen one.
        // Reads and seeds made by the tests go straight to the platform's cloud and so do not
        // disturb the record.
        store = std::make_shared<test::CommitCountingStore>(platform->cloud);
        roster = std::make_shared<PagedRoster>();
        platform::AccessSubject subject;
        subject.uid = QStringLiteral("admin1");
        subject.role = QStringLiteral("schooladmin");
        subject.schoolId = QStringLiteral("s1");
        // The logger gets a fixed subject, so changing the actor in a test does not change the
        // identity the logger works with.
        audit = std::make_shared<enterprise::AuditLogger>(platform->cloud, enterprise::AuditLogger::fixedSubject(subject));
        actor = adminActor();
        service = makeService();
        // The card repository needs the service because generating cards is done by a processing
        // run.
        cards = std::make_shared<ReportCardRepositoryImpl>(store, actorResolver(), service);
        // Processing reads the school's marks from the cloud: it runs online.
        setOnline(true);
    }
    void TearDown() override
    {
        // The cards hold a reference to the service, so they go first, and both are released
        // before the base class tears down what they were built on.
        cards.reset();
        service.reset();
        ClassroomTest::TearDown();
    }
    static ExamActor adminActor()
    {
        // The three flags are managing examinations, entering marks and publishing them, in that
        // order. The refusal tests turn them off one at a time.
        return ExamActor {QStringLiteral("admin1"), QStringLiteral("schoolAdmin"), QStringLiteral("s1"), true, true, true};
    }
    ExamActorResolver actorResolver()
    {
        // Reads the field at the time of the call, so a test switches user or signs out by
        // assigning to it, without building the service again. It captures the fixture and must
        // not outlive it.
        return [this] { return actor; };
    }
    // Over `students` when given, else the paged roster.
    std::shared_ptr<ExaminationResultService> makeService(std::shared_ptr<ResultRunRegistry> runs = nullptr,
                                                          std::shared_ptr<students::StudentRepository> students = nullptr)
    {
        ExaminationResultService::Collaborators c;
        c.documents = store;
        c.examinations = examRepo;
        c.students = students ? std::move(students) : roster;
        c.localDb = bootstrap->localDb();
        c.audit = audit;
        c.actor = actorResolver();
        // Two services given the same registry behave like two windows of one program. A service
        // that does not share it can learn of the other's run only through the claim in the cloud.
        c.runs = std::move(runs);
        return std::make_shared<ExaminationResultService>(std::move(c));
    }
    // An examination of class 10 section A with Maths and Science out of 100, and `students` students of
    // that section with both marks (student i scores 40 + i % 50 in Maths).
    Examination classWithMarks(int students, int firstStudent = 0)
    {
        // Marks are out of 100 for each subject. The examination is created first because the
        // marks need its id.
        Examination exam = wait(examRepo->createExamination(examinationOf(QStringLiteral("Half Yearly"), 100))).value();
        std::vector<StudentMark> marks;
        for (int i = firstStudent; i < firstStudent + students; ++i) {
            // Padded to four digits, as in "kid0007". The cards made by seedOldCards use unpadded
            // ids, so these students never coincide with those.
            const QString kid = QStringLiteral("kid%1").arg(i, 4, 10, QLatin1Char('0'));
            roster->add(kid);
            // Maths runs from 40 to 89 and then repeats, so with 60 in Science everybody passes
            // and larger classes contain ties.
            marks.push_back(markOf(exam.id, kid, QStringLiteral("Maths"), 40 + i % 50));
            marks.push_back(markOf(exam.id, kid, QStringLiteral("Science"), 60));
        }
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(wait(examRepo->saveMarks(marks)).has_value());
        return exam;
    }
    std::vector<Json> cloudCards(const QString &examId)
    {
        const auto got = wait(platform->cloud->runQuery(
            platform::Query(QStringLiteral("report_cards")).whereEqualTo(QStringLiteral("examId"), examId.toStdString())));
        std::vector<Json> out;
        for (const auto &doc : got.value().docs) {
            Json data = doc.data;
            // Keeps the document's own id beside its data, so a test can compare it with the "id"
            // field stored in the card or tell old cards from new.
            data["__id"] = doc.id.toStdString();
            out.push_back(data);
        }
        return out;
    }
    // The student ids here are unpadded ("kid7", not "kid0007"), so they belong to nobody
    // classWithMarks adds. A run therefore has to delete these cards; it cannot simply overwrite
    // them. They are seeded as published, the state in which losing them would hurt most.
    void seedOldCards(const QString &examId, int count)
    {
        for (int i = 0; i < count; ++i) {
            putCloud(QStringLiteral("report_cards/old%1").arg(i),
                     Json {{"schoolId", "s1"}, {"examId", examId.toStdString()}, {"classId", "10"}, {"sectionId", "A"},
                           {"studentId", QStringLiteral("kid%1").arg(i).toStdString()}, {"status", "Published"}});
        }
    }
    // Returns whole log entries, including action and module, not just the details. The query asks
    // for no order, so callers with several entries have to sort them.
    std::vector<Json> auditDetails()
    {
        std::vector<Json> out;
        const auto logs = wait(platform->cloud->runQuery(platform::Query(QStringLiteral("audit_logs"))));
        for (const auto &doc : logs.value().docs) {
            out.push_back(doc.data);
        }
        return out;
    }

    std::shared_ptr<test::CommitCountingStore> store;
    std::shared_ptr<PagedRoster> roster;
    std::shared_ptr<enterprise::AuditLogger> audit;
    // Empty means signed out.
    std::optional<ExamActor> actor;
    std::shared_ptr<ExaminationResultService> service;
    std::shared_ptr<ReportCardRepositoryImpl> cards;
};

} // namespace

TEST_F(ResultProcessingTest, ThreeStudentsOneUnmarkedGiveTwoRankedCards)
{
    Examination exam = wait(examRepo->createExamination(examinationOf(QStringLiteral("Unit"), 100))).value();
    for (const char *kid : {"kid1", "kid2", "kid3"}) {
        // kid3 joins the roster but gets no marks below, so the run must leave that student out
        // rather than write a card full of zeros.
        roster->add(QString::fromLatin1(kid));
    }
    ASSERT_TRUE(wait(examRepo->saveMarks({markOf(exam.id, QStringLiteral("kid1"), QStringLiteral("Maths"), 70),
                                          markOf(exam.id, QStringLiteral("kid2"), QStringLiteral("Maths"), 90),
                                          markOf(exam.id, QStringLiteral("kid1"), QStringLiteral("Science"), 80),
                                          markOf(exam.id, QStringLiteral("kid2"), QStringLiteral("Science"), 40)}))
                    .has_value());
    const auto written = wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    // The result is the number of cards written, not the three students on the roster.
    EXPECT_EQ(*written, 2);

    // The query gives no order to rely on, so the cards are looked up by student.
    std::map<std::string, Json> byStudent;
    for (const Json &card : cloudCards(exam.id)) {
        byStudent[card["studentId"].get<std::string>()] = card;
    }
    ASSERT_EQ(byStudent.size(), 2u);
    EXPECT_EQ(byStudent["kid1"]["rank"], 1); // 75 %
    EXPECT_EQ(byStudent["kid2"]["rank"], 2); // 65 %
    // 150 of 200 is 75 %, inside the B+ band that starts at 70.
    EXPECT_EQ(byStudent["kid1"]["finalGrade"], "B+");
    EXPECT_EQ(byStudent["kid1"]["status"], "Generated");
    EXPECT_EQ(byStudent["kid1"]["academicYear"], "2025-26");
    // The card repeats its document id as a field; the two must agree, or a copy read without its
    // document name would point to another card.
    EXPECT_EQ(byStudent["kid1"]["id"], byStudent["kid1"]["__id"]);
    // In the cloud the creation time is a real timestamp, while the local copy checked further
    // down holds ISO text.
    EXPECT_EQ(platform::cloud::kindOf(byStudent["kid1"]["createdAt"]), platform::cloud::ValueKind::Timestamp);

    const auto logs = auditDetails();
    // One entry for the whole run, not one for each card.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["action"], "exam.results.process");
    EXPECT_EQ(logs[0]["module"], "examination");
    EXPECT_EQ(logs[0]["details"], (exam.id + QStringLiteral(" class=10 section=A n=2")).toStdString());

    // The local copy: the clock's time as ISO text, the row a download of the card writes (kind "reportCard",
    // so examination and mark reads never see it).
    const QString cardId = QString::fromStdString(byStudent["kid1"]["id"].get<std::string>());
    const auto local = row(LocalEntityType::result, cardRowId(cardId));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ((*local)["kind"], "reportCard");
    EXPECT_EQ((*local)["entityId"], cardId.toStdString());
    EXPECT_EQ((*local)["name"], "kid1");
    EXPECT_EQ((*local)["payload"]["createdAt"], "2026-03-05T09:30:00.000");
    EXPECT_EQ((*local)["payload"]["updatedAt"], "2026-03-05T09:30:00.000");
    // The local payload carries "marks" and "grade" in addition to the card's own names for them,
    // which is what the report reads: 70 + 80 = 150.
    EXPECT_EQ((*local)["payload"]["marks"], 150);
    EXPECT_EQ((*local)["payload"]["grade"], "B+");
    EXPECT_EQ(wait(examRepo->getStudentMarks(QStringLiteral("s1"), exam.id, std::nullopt))->size(), 4u);

    // "Exam Results" and "Class Result Sheet" read the cards, never examination or mark rows.
    reporting::ReportDataSource source(bootstrap->localDb());
    // The sources have to be registered before fetch can serve "results".
    registerReportCardReportSources(source, bootstrap->localDb());
    const auto rows = wait(source.fetch(QStringLiteral("results"), {}, QStringLiteral("s1")));
    ASSERT_EQ(rows.size(), 2u);
    for (const Json &r : rows) {
        EXPECT_EQ(r["examId"], exam.id.toStdString());
        EXPECT_EQ(r["classId"], "10");
        EXPECT_EQ(r["sectionId"], "A");
        EXPECT_TRUE(r["rank"].is_number());
        // Promotion is written as one of two words, never as a boolean or left out, so the report
        // can print it directly.
        EXPECT_TRUE(r["promotionStatus"] == "Eligible" || r["promotionStatus"] == "NotEligible");
    }

    // A card row an older version wrote (no kind, the card id as row id) and one downloaded from the cloud
    // (the stored card: its total and grade only as "totalMarksObtained" and "finalGrade") read the same.
    struct Older
    {
        Json row;
        int marks;
        const char *grade;
    };
    const Older others[] = {
        {Json {{"id", "old1"}, {"schoolId", "s1"}, {"payload", {{"id", "old1"}, {"examId", "e0"}, {"marks", 90}, {"grade", "A"}}}}, 90, "A"},
        {Json {{"id", cardRowId(QStringLiteral("dl1")).toStdString()}, {"kind", "reportCard"}, {"schoolId", "s1"},
               {"payload", {{"id", "dl1"}, {"examId", "e0"}, {"totalMarksObtained", 70}, {"finalGrade", "B"}}}}, 70, "B"},
    };
    for (const Older &o : others) {
        // Written straight into the local database, without the service, to reproduce rows in
        // shapes the current code does not write itself.
        wait(bootstrap->localDb()->put(LocalEntityType::result, o.row));
    }
    std::map<std::string, Json> byCard;
    for (const Json &r : wait(source.fetch(QStringLiteral("results"), {}, QStringLiteral("s1")))) {
        byCard[r["id"].get<std::string>()] = r;
    }
    // The two cards from the run plus the two rows just added.
    ASSERT_EQ(byCard.size(), 4u);
    for (const Older &o : others) {
        // Looks the row up by the id inside the payload. For "dl1" the local row id is a different
        // string, so this also shows that the report lists the card's id and not the row's.
        const Json &r = byCard[o.row["payload"]["id"].get<std::string>()];
        EXPECT_EQ(r["marks"], o.marks) << o.row.dump();
        EXPECT_EQ(r["grade"], o.grade) << o.row.dump();
    }
}

TEST_F(ResultProcessingTest, TheWholeSectionIsGraded)
{
    const Examination exam = classWithMarks(45);
    roster->add(QStringLiteral("elsewhere"), QStringLiteral("10"), QStringLiteral("B"));
    const auto written = wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    // The roster answers in pages, so the full 45 come out only if the service collects them until
    // nobody is left, whatever page size it asks for.
    EXPECT_EQ(*written, 45);
    EXPECT_EQ(cloudCards(exam.id).size(), 45u);
}

TEST_F(ResultProcessingTest, NewCardsReplaceTheEarlierOnesInCommitsOfAtMost400)
{
    const Examination exam = classWithMarks(250);
    seedOldCards(exam.id, 250);
    // A card of another section stays.
    putCloud(QStringLiteral("report_cards/otherSection"),
             Json {{"schoolId", "s1"}, {"examId", exam.id.toStdString()}, {"classId", "10"}, {"sectionId", "B"}});
    // Drops what the setup may have committed, so that the list holds this run alone.
    store->commits.clear();
    const auto written = wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    EXPECT_EQ(*written, 250);
    // The first entry is the 250 new cards, the second the deletion of the 250 old ones. In that
    // order a failure in between can leave too many cards for a moment, but not too few. The run's
    // claim and its audit entry do not appear in this list.
    EXPECT_EQ(store->commits, (std::vector<int> {250, 250}));
    const auto now = cloudCards(exam.id);
    // 250 new cards and the one of section B.
    EXPECT_EQ(now.size(), 251u);
    for (const Json &card : now) {
        EXPECT_FALSE(QString::fromStdString(card["__id"].get<std::string>()).startsWith(QStringLiteral("old")));
    }

    // 450 students: the writes go in 400 and 50.
    const Examination big = classWithMarks(450, 1000);
    store->commits.clear();
    const auto more = wait(service->processAndWriteResults(QStringLiteral("s1"), big.id, QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_TRUE(more.has_value());
    // There are no earlier cards for this examination, so no deletion follows. The 250 students of
    // the first examination are still on the roster but have no marks in this one, and so add no
    // cards.
    EXPECT_EQ(store->commits, (std::vector<int> {400, 50}));
}

TEST_F(ResultProcessingTest, AFailedRunLeavesTheEarlierCards)
{
    struct Case
    {
        const char *name;
        int students;
        // Which commit of the run fails, counted from 1.
        int failCommit;
    };
    // 450 students: the second write commit fails; 250: the deletion of the earlier cards fails.
    for (const Case &c : {Case {"after the first write commit", 450, 2}, Case {"while deleting the earlier set", 250, 2},
                          Case {"at the first commit", 250, 1}}) {
        SCOPED_TRACE(c.name);
        const Examination exam = classWithMarks(c.students, 5000 + c.failCommit * 1000 + c.students);
        seedOldCards(exam.id, 250);
        // The number of the commit to fail is counted from this emptied list, so 1 means the run's
        // first batch and not one from the setup.
        store->commits.clear();
        // Just the commit with this number fails. The batches with which the run undoes its work
        // come later and go through, although the setting is still in place.
        store->failCommit = c.failCommit;
        const auto written = wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
        // Put back to 0, which fails nothing, before the assertions, so that the second run below
        // works normally.
        store->failCommit = 0;
        ASSERT_FALSE(written.has_value());
        EXPECT_TRUE(written.error().message().contains(QStringLiteral("injected")));
        const auto left = cloudCards(exam.id);
        // Besides the count, each remaining card must be an old one: with 450 students, the 400
        // new cards of the successful first commit have to be removed again.
        EXPECT_EQ(left.size(), 250u);
        for (const Json &card : left) {
            EXPECT_TRUE(QString::fromStdString(card["__id"].get<std::string>()).startsWith(QStringLiteral("old")));
        }
        // The claim is released: the next run goes through.
        const auto again = wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
        ASSERT_TRUE(again.has_value()) << again.error().message().toStdString();
        // The second run finishes what the failed one could not: the new set is complete and the
        // 250 old cards are gone.
        EXPECT_EQ(cloudCards(exam.id).size(), size_t(c.students));
    }
}

// A failed run over cards of the same students: the cards it had already overwritten get their earlier values
// back, none goes missing.
TEST_F(ResultProcessingTest, AFailedRerunPutsTheOverwrittenCardsBack)
{
    const Examination exam = classWithMarks(450, 9000);
    ASSERT_TRUE(wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A"))).has_value());
    // Publishing marks the earlier state. The rerun writes "Generated", so a card that still says
    // "Published" afterwards has its old content back.
    ASSERT_TRUE(wait(cards->publishReportCards(exam.id, QStringLiteral("s1"))).has_value());
    store->commits.clear();
    // The rerun's first commit overwrites 400 published cards, the second, with the remaining 50,
    // fails.
    store->failCommit = 2;
    const auto written = wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
    store->failCommit = 0;
    ASSERT_FALSE(written.has_value());
    const auto left = cloudCards(exam.id);
    // Undoing by deletion would leave 50 cards here, because the rerun writes to the ids that
    // already exist.
    EXPECT_EQ(left.size(), 450u);
    int published = 0;
    for (const Json &card : left) {
        published += card["status"] == "Published" ? 1 : 0;
    }
    // The count alone would also be right if the 400 had kept their new values; the status proves
    // that they were restored.
    EXPECT_EQ(published, 450);
}

TEST_F(ResultProcessingTest, MarksThatCannotBeReadLeaveTheEarlierCards)
{
    const Examination exam = classWithMarks(3);
    seedOldCards(exam.id, 3);
    // Built by hand because makeService takes its examinations from the fixture. Audit and run
    // registry are left unset, which the service has to accept.
    ExaminationResultService::Collaborators c;
    c.documents = store;
    c.examinations = std::make_shared<UnreadableMarks>(examRepo);
    c.students = roster;
    c.localDb = bootstrap->localDb();
    c.actor = actorResolver();
    ExaminationResultService blind(std::move(c));
    store->commits.clear();
    const auto written = wait(blind.processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), QStringLiteral("Failed to fetch marks: unavailable"));
    // Stronger than counting cards: the run stops before its first batch, so nothing was written
    // and put back. Treating unreadable marks as no marks would have emptied the section.
    EXPECT_TRUE(store->commits.empty());
    EXPECT_EQ(cloudCards(exam.id).size(), 3u);
}

// A run after a changed mark overwrites each student's card under its id, so that a desktop which downloaded
// the earlier cards holds one card per student, with the new figures.
TEST_F(ResultProcessingTest, ReprocessingAPublishedClassOverwritesEachStudentsCard)
{
    const Examination exam = classWithMarks(3);
    ASSERT_TRUE(wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A"))).has_value());
    ASSERT_TRUE(wait(cards->publishReportCards(exam.id, QStringLiteral("s1"))).has_value());
    // The ids of the published cards, to compare with those after the second run.
    QSet<std::string> before;
    for (const Json &card : cloudCards(exam.id)) {
        EXPECT_EQ(card["status"], "Published");
        before.insert(card["__id"].get<std::string>());
    }
    // The remarks written on a card stay through the run: it works out the figures, not what was written.
    const QString remarked = QString::fromStdString(*before.begin());
    ASSERT_TRUE(wait(cards->saveRemarks(remarked, QStringLiteral("Works hard"), QStringLiteral("Well done"))).has_value());
    // kid0000's Maths mark goes from 40 to 90, saved as marks entry saves it: the same mark record.
    auto marks = wait(examRepo->getStudentMarks(QStringLiteral("s1"), exam.id, std::nullopt)).value();
    const auto maths = std::find_if(marks.begin(), marks.end(), [](const StudentMark &m) {
        return m.studentId == QLatin1String("kid0000") && m.subject == QLatin1String("Maths");
    });
    // Must hold before the iterator is used, since it would otherwise point past the end.
    ASSERT_NE(maths, marks.end());
    // Changed on the record that was read, so it keeps its id and saving replaces the mark instead
    // of adding a second one for Maths.
    maths->marksObtained = 90;
    ASSERT_TRUE(wait(examRepo->saveMarks({*maths})).has_value());

    ASSERT_TRUE(wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A"))).has_value());
    const auto after = cloudCards(exam.id);
    ASSERT_EQ(after.size(), 3u);
    for (const Json &card : after) {
        const std::string id = card["__id"].get<std::string>();
        // New figures take the card back from "Published" to "Generated", so it has to be
        // published again before it counts as released.
        EXPECT_EQ(card["status"], "Generated");
        // Together with the count of three this shows that the cards were overwritten in place: an
        // unknown id would mean a new card beside or instead of the old one.
        EXPECT_TRUE(before.contains(id)) << id;
        const auto local = row(LocalEntityType::result, cardRowId(QString::fromStdString(id)));
        ASSERT_TRUE(local.has_value()) << id;
        // The local row has to follow the cloud, or this desktop would go on showing the total
        // from before the correction.
        EXPECT_EQ((*local)["payload"]["totalMarksObtained"], card["totalMarksObtained"]);
        if (card["studentId"] == "kid0000") {
            // 90 in Maths and 60 in Science; the first run had 40 + 60 = 100.
            EXPECT_EQ(card["totalMarksObtained"], 150);
        }
        // The other two cards must have empty remarks, so a run cannot spread one student's text
        // over the class.
        EXPECT_EQ(card["teacherRemarks"], id == remarked.toStdString() ? "Works hard" : "") << id;
        EXPECT_EQ(card["principalRemarks"], id == remarked.toStdString() ? "Well done" : "") << id;
    }
}

TEST_F(ResultProcessingTest, AnExaminationKnownOnlyInTheCloud)
{
    // Built in memory and never passed to the repository, so this desktop has no row for it and
    // the run must find it in the cloud.
    Examination exam = examinationOf(QStringLiteral("Annual"), 50);
    exam.subjects = {QStringLiteral("Maths")};
    Json doc = exam.toJson();
    // A cloud document carries its id as its name, not as a field.
    doc.erase("id");
    for (const char *key : {"startDate", "endDate", "createdAt"}) {
        // Cloud documents hold dates as timestamps, so the values from toJson are replaced to
        // match what the service will really read.
        doc[key] = platform::cloud::timestampValue(Timestamp::fromDateTime(QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::LocalTime)));
    }
    putCloud(QStringLiteral("examinations/cloudExam"), doc);
    roster->add(QStringLiteral("kid1"));
    StudentMark m = markOf(QStringLiteral("cloudExam"), QStringLiteral("kid1"), QStringLiteral("Maths"), 45);
    m.id = QStringLiteral("m1");
    Json mark = m.toJson();
    mark.erase("id");
    putCloud(QStringLiteral("student_marks/m1"), mark);
    setOnline(true);
    const auto written = wait(service->processAndWriteResults(QStringLiteral("s1"), QStringLiteral("cloudExam"),
                                                              QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    EXPECT_EQ(*written, 1);
    const auto card = cloudCards(QStringLiteral("cloudExam")).at(0);
    // The maximum comes from the cloud examination: 45 of 50 is 90 %, the edge of A+.
    EXPECT_EQ(card["percentage"], 90.0);
    EXPECT_EQ(card["finalGrade"], "A+");
    EXPECT_EQ(card["term"], "Term 1");
}

// Marks entered on another desktop are in the cloud only; this desktop's own are not sent yet. Processing
// grades from both, and refuses offline rather than grading from this desktop's copy alone.
TEST_F(ResultProcessingTest, GradesFromTheCloudsMarksAndThisDesktopsUnsentOnes)
{
    Examination exam = wait(examRepo->createExamination(examinationOf(QStringLiteral("Unit"), 100))).value();
    roster->add(QStringLiteral("kid1"));
    ASSERT_TRUE(wait(examRepo->saveMarks({markOf(exam.id, QStringLiteral("kid1"), QStringLiteral("Maths"), 80)})).has_value());
    // Another desktop's mark, in the cloud only.
    StudentMark science = markOf(exam.id, QStringLiteral("kid1"), QStringLiteral("Science"), 20);
    // Given an id by hand, since the mark does not pass through the repository that would save it
    // locally.
    science.id = QStringLiteral("elsewhere1");
    Json scienceDoc = science.toJson();
    scienceDoc.erase("id");
    putCloud(QStringLiteral("student_marks/elsewhere1"), scienceDoc);

    setOnline(false);
    const auto refused = wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), QStringLiteral("Processing needs a connection"));
    // The refusal has to come before writing. Grading now would have produced a card with Maths
    // alone and 80 %.
    EXPECT_TRUE(cloudCards(exam.id).empty());

    setOnline(true);
    const auto written = wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    const auto card = cloudCards(exam.id).at(0);
    // One line from each source; losing either would leave a single subject.
    EXPECT_EQ(card["subjectMarks"].size(), 2u);
    EXPECT_EQ(card["percentage"], 50.0);
    // 100 of 200 would be enough overall, so the fail comes from the 20 in Science, a mark this
    // desktop did not have.
    EXPECT_EQ(card["passFailStatus"], "Fail");
}

// The roster is the back end's, as the marks are: a student admitted on another desktop (known only to the back
// end) gets a card and keeps none of an earlier run, a student admitted here and not uploaded yet counts too,
// and offline the run is refused before anything is written.
TEST_F(ResultProcessingTest, TheRosterIsTheBackEndsWithThisDesktopsUnsentStudents)
{
    students::HybridStudentRepository::Collaborators sc;
    sc.cloud = std::make_shared<students::StudentRepositoryImpl>(platform->cloud, QStringLiteral("s1"));
    sc.localDb = bootstrap->localDb();
    sc.connectivity = bootstrap->connectivity();
    sc.queue = bootstrap->syncQueue();
    sc.cache = bootstrap->cache();
    // The real local-first repository replaces the paged roster here, because the question is how
    // it merges the two places a student can be stored.
    auto students = std::make_shared<students::HybridStudentRepository>(sc);
    const auto admitted = [](const char *first) {
        students::Student s;
        s.schoolId = QStringLiteral("s1");
        // Derived from the first name so that the two students do not share an admission number.
        s.admissionNumber = QStringLiteral("ADM-") + QString::fromLatin1(first);
        s.firstName = QString::fromLatin1(first);
        s.lastName = QStringLiteral("Rao");
        s.gender = QStringLiteral("Female");
        s.dateOfBirth = QDateTime(QDate(2012, 1, 1), QTime(0, 0), Qt::LocalTime);
        s.fatherName = QStringLiteral("Suresh Rao");
        s.mobile = QStringLiteral("9876543210");
        s.address = QStringLiteral("1 Hill Road");
        s.city = QStringLiteral("Pune");
        s.state = QStringLiteral("Maharashtra");
        s.pincode = QStringLiteral("411001");
        s.classId = QStringLiteral("10");
        s.sectionId = QStringLiteral("A");
        return s;
    };
    // Created directly in the cloud, bypassing this desktop's repository, so no local row exists
    // for this student.
    const auto elsewhere = wait(sc.cloud->createStudent(admitted("Asha")));
    ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error().message().toStdString();
    // Offline, so the next student is stored here and waits to be uploaded.
    setOnline(false);
    const auto here = wait(students->createStudent(admitted("Bina")));
    ASSERT_TRUE(here.has_value()) << here.error().message().toStdString();
    const auto results = makeService(nullptr, students);
    Examination unit = examinationOf(QStringLiteral("Unit"), 100);
    unit.subjects = {QStringLiteral("Maths")};
    Examination exam = wait(examRepo->createExamination(unit)).value();
    ASSERT_TRUE(wait(examRepo->saveMarks({markOf(exam.id, elsewhere->id, QStringLiteral("Maths"), 70),
                                          markOf(exam.id, here->id, QStringLiteral("Maths"), 60)}))
                    .has_value());
    // An earlier card of the student known only to the cloud. It is what a run offline could
    // wrongly delete, having no such student on its own list.
    putCloud(QStringLiteral("report_cards/earlier"),
             Json {{"schoolId", "s1"}, {"examId", exam.id.toStdString()}, {"classId", "10"}, {"sectionId", "A"},
                   {"studentId", elsewhere->id.toStdString()}, {"status", "Published"}});

    const auto refused = wait(results->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), QStringLiteral("Processing needs a connection"));
    // The earlier card is still there and nothing has joined it.
    EXPECT_EQ(cloudCards(exam.id).size(), 1u);

    setOnline(true);
    const auto written = wait(results->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    // One student comes from the cloud and one from the rows waiting on this desktop; either
    // source alone would give 1.
    EXPECT_EQ(*written, 2);
    std::set<std::string> carded;
    for (const Json &card : cloudCards(exam.id)) {
        carded.insert(card["studentId"].get<std::string>());
    }
    EXPECT_EQ(carded, (std::set<std::string> {elsewhere->id.toStdString(), here->id.toStdString()}));
}

TEST_F(ResultProcessingTest, RefusalsComeBeforeAnythingIsWritten)
{
    const Examination exam = classWithMarks(2);
    seedOldCards(exam.id, 2);
    struct Case
    {
        const char *name;
        QString examId;
        QString sectionId;
        std::optional<ExamActor> actor;
        QString message;
    };
    // Differs from the administrator in this one flag, so the right to enter or publish marks is
    // shown not to be enough.
    ExamActor teacher = adminActor();
    teacher.canManage = false;
    const std::vector<Case> cases {
        {"unknown examination", QStringLiteral("nope"), QStringLiteral("A"), adminActor(), QStringLiteral("Examination not found")},
        {"empty section", exam.id, QStringLiteral("Z"), adminActor(), QStringLiteral("No active students in class/section")},
        {"signed out", exam.id, QStringLiteral("A"), std::nullopt, QStringLiteral("Not authenticated")},
        {"without examManage", exam.id, QStringLiteral("A"), teacher, QStringLiteral("permission-denied: examManage is required")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        actor = c.actor;
        // Emptied for each case, so a batch written under one refusal is not blamed on the next.
        store->commits.clear();
        const auto written = wait(service->processAndWriteResults(QStringLiteral("s1"), c.examId, QStringLiteral("10"), c.sectionId));
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().message(), c.message);
        EXPECT_TRUE(store->commits.empty());
        // The examination's own cards are counted even where the case names another examination or
        // section, so a refused run is seen not to touch them either.
        EXPECT_EQ(cloudCards(exam.id).size(), 2u);
    }
    // Refused runs leave no trace in the audit log, which records just what was done.
    EXPECT_TRUE(auditDetails().empty());
}

TEST_F(ResultProcessingTest, RunsOfOneClassNeverOverlap)
{
    const Examination exam = classWithMarks(30);
    // Slows the store down so that the first run is still busy when the second one asks.
    store->setDelay(std::chrono::milliseconds(5));
    struct Case
    {
        const char *name;
        bool twoPrograms;
    };
    for (const Case &c : {Case {"one program", false}, Case {"two programs", true}}) {
        SCOPED_TRACE(c.name);
        // A fresh registry for each case, so that nothing carries over from the first.
        auto runs = std::make_shared<ResultRunRegistry>();
        auto first = makeService(runs);
        // With one program both services share the registry. With two, the second does not know of
        // it and has to be stopped by the claim in the cloud.
        auto second = c.twoPrograms ? makeService() : makeService(runs);
        auto a = first->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A"));
        // QCoro tasks start running when they are created, so the first run is already under way
        // at this point. Waiting for it before this line would make the two runs follow each other
        // and test nothing.
        auto b = second->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A"));
        const auto ra = wait(std::move(a));
        const auto rb = wait(std::move(b));
        ASSERT_TRUE(ra.has_value()) << ra.error().message().toStdString();
        ASSERT_FALSE(rb.has_value());
        EXPECT_EQ(rb.error().message(), QStringLiteral("Result processing already running"));
        // The refused run neither removed nor doubled any of the first run's cards.
        EXPECT_EQ(cloudCards(exam.id).size(), 30u);
    }
    store->setDelay(std::chrono::milliseconds(0));

    // A claim left by a program that stopped is taken over after ten minutes.
    const QString claim = QStringLiteral("result_processing_claims/") + ExaminationResultService::claimId(
        QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A"));
    // Carries a foreign token and the present time of the test clock, like a program that claimed
    // the class just now.
    putCloud(claim, Json {{"schoolId", "s1"}, {"token", "gone"}, {"claimedAtMs", clock->now().toMSecsSinceEpoch()}});
    const auto blocked = wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().message(), QStringLiteral("Result processing already running"));
    // Eleven minutes, one more than a claim is honoured. Moving the test clock avoids a real wait.
    clock->advanceMs(11 * 60 * 1000);
    const auto taken = wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_TRUE(taken.has_value()) << taken.error().message().toStdString();
    // The run that took the claim over also removes it at the end, so the class is free for the
    // next one.
    EXPECT_FALSE(cloudDoc(claim).has_value());
}

TEST_F(ResultProcessingTest, LocksHoldForTheirSubject)
{
    const Examination exam = classWithMarks(1);
    const StudentMark maths = markOf(exam.id, QStringLiteral("kid0000"), QStringLiteral("Maths"), 77);
    const StudentMark science = markOf(exam.id, QStringLiteral("kid0000"), QStringLiteral("Science"), 66);
    // The document is built in place by a lambda that drops the id, which the document's name
    // already holds.
    putCloud(QStringLiteral("examinations/") + exam.id, [&] {
        Json doc = exam.toJson();
        doc.erase("id");
        return doc;
    }());
    ASSERT_TRUE(wait(service->setMarksLock(exam.id, true, QStringLiteral("s1"), QStringLiteral("Maths"))).has_value());
    // The lock's id joins examination and subject, so each subject has a document of its own and
    // locking Maths leaves Science alone.
    const auto lock = cloudDoc(QStringLiteral("exam_marks_locks/") + exam.id + QStringLiteral("__Maths"));
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ((*lock)["locked"], true);
    EXPECT_EQ((*lock)["updatedBy"], "admin1");
    EXPECT_EQ((*lock)["subject"], "Maths");

    // The cloud repository and, online, the local-first one refuse before writing anything.
    const auto before = store->commits.size();
    // Science is open and comes first, yet the whole batch is refused: one locked subject is
    // enough, and no part of the list is saved.
    const auto refused = wait(examCloud->saveMarks({science, maths}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), QStringLiteral("Marks are locked for Maths"));
    EXPECT_EQ(store->commits.size(), before);
    setOnline(true);
    const auto queued = queueItems().size();
    const auto refusedLocally = wait(examRepo->saveMarks({maths}));
    ASSERT_FALSE(refusedLocally.has_value());
    EXPECT_EQ(refusedLocally.error().message(), QStringLiteral("Marks are locked for Maths"));
    // Nothing may wait in the queue either, or the refused mark would be uploaded later.
    EXPECT_EQ(queueItems().size(), queued);
    // Other subjects are open.
    EXPECT_TRUE(wait(examCloud->saveMarks({science})).has_value());

    ASSERT_TRUE(wait(service->setMarksLock(exam.id, false, QStringLiteral("s1"), QStringLiteral("Maths"))).has_value());
    // The same mark that was refused above is accepted once the lock is off.
    EXPECT_TRUE(wait(examCloud->saveMarks({maths})).has_value());
    EXPECT_TRUE(wait(examRepo->saveMarks({maths})).has_value());

    std::vector<std::string> actions;
    for (const Json &entry : auditDetails()) {
        // Leaves out processing runs, so the list holds lock changes alone.
        if (entry["action"] != "exam.results.process") {
            actions.push_back(entry["action"].get<std::string>() + " " + entry["details"].get<std::string>());
        }
    }
    // The log is read without an order; sorting puts "lock" before "unlock" whatever order the
    // entries come back in.
    std::sort(actions.begin(), actions.end());
    EXPECT_EQ(actions, (std::vector<std::string> {"exam.marks.lock " + exam.id.toStdString() + " Maths",
                                                  "exam.marks.unlock " + exam.id.toStdString() + " Maths"}));

    // Locking needs examManage; signed out is refused and writes nothing.
    ExamActor teacher = adminActor();
    teacher.canManage = false;
    for (const auto &[who, message] : std::vector<std::pair<std::optional<ExamActor>, QString>> {
             {std::nullopt, QStringLiteral("Not authenticated")},
             {teacher, QStringLiteral("permission-denied: examManage is required")}}) {
        actor = who;
        const auto denied = wait(service->setMarksLock(exam.id, true, QStringLiteral("s1"), QStringLiteral("Science")));
        ASSERT_FALSE(denied.has_value());
        EXPECT_EQ(denied.error().message(), message);
    }
    // The denied calls named Science, which has not been locked before, so a document here could
    // come just from them.
    EXPECT_FALSE(cloudDoc(QStringLiteral("exam_marks_locks/") + exam.id + QStringLiteral("__Science")).has_value());
}

TEST_F(ResultProcessingTest, SavingMarksNeedsTheRight)
{
    const Examination exam = classWithMarks(1);
    const StudentMark mark = markOf(exam.id, QStringLiteral("kid0000"), QStringLiteral("Maths"), 50);
    struct Case
    {
        const char *name;
        std::optional<ExamActor> who;
        // Empty when the save is expected to succeed; otherwise the full message, including the
        // prefix the repository puts in front.
        std::optional<QString> refusal;
    };
    // The teacher may enter marks but not manage or publish; the accountant has none of the three
    // rights.
    ExamActor teacher {QStringLiteral("t1"), QStringLiteral("teacher"), QStringLiteral("s1"), false, true, false};
    ExamActor accountant {QStringLiteral("a1"), QStringLiteral("accountant"), QStringLiteral("s1"), false, false, false};
    const std::vector<Case> cases {
        {"administrator", adminActor(), std::nullopt},
        {"teacher", teacher, std::nullopt},
        {"accountant", accountant, QStringLiteral("Failed to save marks: permission-denied: marksEnter or examManage is required")},
        {"signed out", std::nullopt, QStringLiteral("Failed to save marks: Not authenticated")},
    };
    // Given the fixture's resolver, so that the right is checked against the actor set for each
    // case.
    auto local = std::make_shared<HybridExaminationRepository>(examCloud, services(), guard(), actorResolver());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        actor = c.who;
        const auto saved = wait(local->saveMarks({mark}));
        EXPECT_EQ(saved.has_value(), !c.refusal);
        if (c.refusal) {
            EXPECT_EQ(saved.error().message(), *c.refusal);
        }
    }
}

TEST_F(ResultProcessingTest, ReportCardReadsPublishAndRemarks)
{
    const Examination exam = classWithMarks(3);
    ASSERT_TRUE(wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A"))).has_value());
    const auto listed = wait(cards->getReportCardsByExam(exam.id, QStringLiteral("s1")));
    ASSERT_TRUE(listed.has_value()) << listed.error().message().toStdString();
    // Must hold before the first card is taken from the list.
    ASSERT_EQ(listed->size(), 3u);
    // A processed card's server-time "createdAt" reads back as its creation time.
    const ReportCard first = listed->front();
    EXPECT_TRUE(first.createdAt.isValid());
    EXPECT_EQ(first.status, QStringLiteral("Generated"));
    EXPECT_EQ(first.subjectMarks.size(), 2u);
    const auto one = wait(cards->getReportCard(first.id, QStringLiteral("s1")));
    ASSERT_TRUE(one.has_value());
    // Compares whole cards, so reading one by id and reading the list have to decode the document
    // in the same way.
    EXPECT_EQ(*one, first);
    const auto ofStudent = wait(cards->getReportCardsByStudent(first.studentId, QStringLiteral("s1")));
    ASSERT_TRUE(ofStudent.has_value());
    EXPECT_EQ(ofStudent->size(), 1u);

    // Another school's card, or none, is "Report card not found".
    putCloud(QStringLiteral("report_cards/far"), first.toJson());
    Json far = first.toJson();
    // The same content under another school: just this field can make the read refuse it.
    far["schoolId"] = "s2";
    putCloud(QStringLiteral("report_cards/far"), far);
    for (const char *id : {"far", "missing"}) {
        const auto none = wait(cards->getReportCard(QString::fromLatin1(id), QStringLiteral("s1")));
        ASSERT_FALSE(none.has_value());
        // Both cases answer alike, so the message does not reveal that the card exists in another
        // school.
        EXPECT_EQ(none.error().message(), QStringLiteral("Report card not found"));
    }

    // Remarks need examManage and a card of the school.
    ASSERT_TRUE(wait(cards->saveRemarks(first.id, QStringLiteral("Works hard"), QStringLiteral("Well done"))).has_value());
    const auto remarked = wait(cards->getReportCard(first.id, QStringLiteral("s1")));
    EXPECT_EQ(remarked->teacherRemarks, QStringLiteral("Works hard"));
    EXPECT_EQ(remarked->principalRemarks, QStringLiteral("Well done"));
    // Saving remarks also stamps the card as changed.
    EXPECT_TRUE(remarked->updatedAt.has_value());
    EXPECT_EQ(wait(cards->saveRemarks(QStringLiteral("far"), QStringLiteral("x"), QStringLiteral("y"))).error().message(),
              QStringLiteral("Report card not found"));
    // May enter and publish marks but not manage examinations, which separates the right to write
    // remarks from the right to publish.
    ExamActor publisher {QStringLiteral("p1"), QStringLiteral("teacher"), QStringLiteral("s1"), false, true, true};
    actor = publisher;
    EXPECT_EQ(wait(cards->saveRemarks(first.id, QStringLiteral("x"), QStringLiteral("y"))).error().message(),
              QStringLiteral("Failed to save remarks: permission-denied: examManage is required"));
    // ...while publishing needs marksPublish (or examManage).
    EXPECT_TRUE(wait(cards->publishReportCards(exam.id, QStringLiteral("s1"))).has_value());
    // Has lost the publishing right as well; entering marks alone does not allow publishing.
    actor = ExamActor {QStringLiteral("t1"), QStringLiteral("teacher"), QStringLiteral("s1"), false, true, false};
    EXPECT_EQ(wait(cards->publishReportCards(exam.id, QStringLiteral("s1"))).error().message(),
              QStringLiteral("Failed to publish report cards: permission-denied: marksPublish or examManage is required"));
    actor = std::nullopt;
    EXPECT_EQ(wait(cards->publishReportCards(exam.id, QStringLiteral("s1"))).error().message(),
              QStringLiteral("Failed to publish report cards: Not authenticated"));
}

TEST_F(ResultProcessingTest, PublishingSixHundredCardsAndFinishingAFailedPublish)
{
    for (int i = 0; i < 600; ++i) {
        // The cards are spread over three classes, because publishing goes by examination and
        // school and has to reach them all.
        putCloud(QStringLiteral("report_cards/c%1").arg(i, 3, 10, QLatin1Char('0')),
                 Json {{"schoolId", "s1"}, {"examId", "e600"}, {"classId", QString::number(i % 3).toStdString()},
                       {"sectionId", "A"}, {"status", "Generated"}});
    }
    store->failCommit = 2;
    const auto broken = wait(cards->publishReportCards(QStringLiteral("e600"), QStringLiteral("s1")));
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message().startsWith(QStringLiteral("Failed to publish report cards: ")));
    // The list includes the commit that failed: 200 cards were tried in it but not changed.
    EXPECT_EQ(store->commits, (std::vector<int> {400, 200}));
    int published = 0;
    for (const Json &card : cloudCards(QStringLiteral("e600"))) {
        published += card["status"] == "Published" ? 1 : 0;
    }
    // Unlike a processing run, a failed publish keeps what it has done. A published card is
    // complete in itself, so the 400 stay and the rest can follow.
    EXPECT_EQ(published, 400);
    // Publishing again completes it, touching only what is left.
    store->failCommit = 0;
    store->commits.clear();
    ASSERT_TRUE(wait(cards->publishReportCards(QStringLiteral("e600"), QStringLiteral("s1"))).has_value());
    // Just the 200 cards still unpublished are written; going over the first 400 again would have
    // made it 400 and 200.
    EXPECT_EQ(store->commits, (std::vector<int> {200}));
    for (const Json &card : cloudCards(QStringLiteral("e600"))) {
        EXPECT_EQ(card["status"], "Published");
        EXPECT_EQ(platform::cloud::kindOf(card["updatedAt"]), platform::cloud::ValueKind::Timestamp);
    }
}

TEST_F(ResultProcessingTest, GeneratingRunsProcessingForTheExaminationsOwnClass)
{
    const Examination exam = classWithMarks(4);
    seedOldCards(exam.id, 4);
    // The older generator's fixed class and section are gone: the cards are the examination's class's.
    ASSERT_TRUE(wait(cards->generateReportCards(exam.id, QStringLiteral("s1"))).has_value());
    // Run a second time to show that the cards are replaced: still four, not eight.
    ASSERT_TRUE(wait(cards->generateReportCards(exam.id, QStringLiteral("s1"))).has_value());
    const auto now = cloudCards(exam.id);
    ASSERT_EQ(now.size(), 4u);
    for (const Json &card : now) {
        // The call names no class or section, so both must have come from the examination.
        EXPECT_EQ(card["classId"], "10");
        EXPECT_EQ(card["sectionId"], "A");
        EXPECT_NE(card["subjectMarks"][0]["subject"], "Unknown");
        EXPECT_TRUE(card["rank"].is_number());
    }
    const auto missing = wait(cards->generateReportCards(QStringLiteral("nope"), QStringLiteral("s1")));
    ASSERT_FALSE(missing.has_value());
    // The service's own message appears behind the prefix the card repository adds.
    EXPECT_EQ(missing.error().message(), QStringLiteral("Failed to generate report cards: Examination not found"));
}

TEST_F(ResultProcessingTest, AnalyticsOfStoredCards)
{
    // With no cards stored, the answer equals the engine's for an empty list, so a caller sees the
    // same keys in both cases.
    EXPECT_EQ(wait(service->analyticsFromCards(QStringLiteral("none"), QStringLiteral("s1")))->map,
              ExaminationResultEngine::instance().analytics({}));
    const Examination exam = classWithMarks(6);
    ASSERT_TRUE(wait(service->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A"))).has_value());
    const auto engine = wait(service->analyticsFromCards(exam.id, QStringLiteral("s1")));
    ASSERT_TRUE(engine.has_value());
    EXPECT_EQ(engine->map["classResultSummary"], (Json {{"pass", 6}, {"fail", 0}}));
    EXPECT_EQ(engine->map["strongSubjects"], (Json {"Science"}));
    EXPECT_EQ(engine->map["weakSubjects"], (Json {"Maths"}));
    // Maths goes from 40 to 45 with 60 in Science throughout, so the last student leads with 105
    // marks.
    EXPECT_EQ(engine->map["topPerformers"][0]["studentId"], "kid0005");
    putCloud(QStringLiteral("report_cards/bad"), Json {{"schoolId", "s1"}, {"examId", exam.id.toStdString()}, {"percentage", "high"}});
    // One card with text for its percentage fails the whole request. Skipping it would give
    // figures that look complete but leave out a student.
    EXPECT_FALSE(wait(service->analyticsFromCards(exam.id, QStringLiteral("s1"))).has_value());

    // The older summary: at most two weak and two strong subjects, missing grades under "N/A".
    const auto line = [](const char *subject, int marks) { return Json {{"subject", subject}, {"marksObtained", marks}}; };
    // The line without a subject name has the lowest marks. It must be ignored, or it would be
    // listed as the weakest subject.
    putCloud(QStringLiteral("report_cards/o1"), Json {{"schoolId", "s1"}, {"examId", "old"}, {"passFailStatus", "Pass"},
                                                      {"totalMarksObtained", 210}, {"finalGrade", "A"},
                                                      {"subjectMarks", {line("P", 80), line("Q", 70), line("R", 60), line("", 5)}}});
    // Has neither a status nor a grade: it counts as a fail and goes under "N/A" instead of being
    // dropped from the summary.
    putCloud(QStringLiteral("report_cards/o2"), Json {{"schoolId", "s1"}, {"examId", "old"}, {"totalMarksObtained", 90}});
    const auto older = wait(cards->getResultAnalytics(QStringLiteral("old"), QStringLiteral("s1")));
    ASSERT_TRUE(older.has_value());
    EXPECT_EQ(older->map["weakSubjects"], (Json {"R"})) << "the middle subject is neither";
    EXPECT_EQ(older->map["strongSubjects"], (Json {"P"}));
    EXPECT_EQ(older->map["gradeDistribution"], (Json {{"A", 1}, {"N/A", 1}}));
    EXPECT_EQ(older->map["classResultSummary"], (Json {{"pass", 1}, {"fail", 1}}));
    EXPECT_EQ(older->map["highestMarks"], 210.0);
    EXPECT_EQ(older->map["lowestMarks"], 90.0);
    // The older summary has no list of best students, which tells it apart from the engine's
    // analytics above.
    EXPECT_FALSE(older->map.contains("topPerformers"));
}
