// Examination results of a school of 2,000 students in 40 sections of 50 (ten classes of four sections, one
// examination per class) with 8 subjects: the result engine grading, ranking and summarising every student
// at once, and result processing of every section on the embedded back end, counting the back end's round
// trips and the local store's writes.
#include "bench_cloud.h"
#include "bench_main.h"
#include "core/database/local_database.h"
#include "features/examinations/data/examination_repository_impl.h"
#include "features/examinations/data/examination_result_service.h"
#include "features/examinations/domain/result_engine.h"
#include "features/students/domain/student_repository.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/faulty_document_store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <map>

using namespace veltra;
using namespace veltra::examinations;

namespace {

// Builds a predictable school from a running student number and measures its results in two ways.
// In memory, each student's marks go through processStudent, and the graded list then goes to
// assignRanks and analytics. End to end, the result service works from the same marks and exams
// seeded into an embedded store, which it reaches through a wrapper that counts calls, with its
// students coming from an in-memory roster. Marks and roster take class and student id from the
// same helpers, so the two agree. The store-backed world is built once and kept, so cards written
// by one pass are there for the next.
constexpr int kExamBenchClasses = 10;
constexpr int kExamBenchSections = 4;
constexpr int kExamBenchSectionSize = 50;
constexpr int kExamBenchStudents = kExamBenchClasses * kExamBenchSections * kExamBenchSectionSize; // 2,000
const char *const kExamBenchSubjects[] = {"English", "Hindi", "Maths", "Science", "Social Studies", "Computers", "Art",
                                          "Sanskrit"};

// Integer division puts 200 consecutive students in a class: 0 to 199 give "1", and student 437
// gives 1 + 437 / 200 = "3".
QString examBenchClass(int student)
{
    return QString::number(1 + student / (kExamBenchSections * kExamBenchSectionSize));
}

// The running section number wraps every four sections, so each class has A to D: student 437 is
// in section 8 of the school, and 8 % 4 = 0 gives "A"; student 450 gives "B".
QString examBenchSection(int student)
{
    return QString(QChar(u'A' + (student / kExamBenchSectionSize) % kExamBenchSections));
}

// Padding to four digits (7 becomes "st0007") makes the ids sort as text in number order for the
// whole school.
QString examBenchStudent(int student)
{
    return QStringLiteral("st%1").arg(student, 4, 10, QLatin1Char('0'));
}

// A spread of marks out of 100: a low mark now and then (half of them passed by grace), an absence rarely.
StudentMark examBenchMark(int student, int subject)
{
    StudentMark m;
    // Student and subject number together make the id unique, which the seeding needs because it
    // uses the id as the document name.
    m.id = QStringLiteral("m_%1_%2").arg(student).arg(subject);
    m.schoolId = QStringLiteral("s1");
    m.examId = QStringLiteral("exam_") + examBenchClass(student);
    m.studentId = examBenchStudent(student);
    m.subject = QString::fromLatin1(kExamBenchSubjects[subject]);
    // A student whose number leaves 0 to 7 when divided by 17 gets 28 in that one subject; other
    // marks run from 35 to 100, above the pass mark of 33. Student 20 gets 28 in subject 3, as 20
    // % 17 = 3.
    m.marksObtained = student % 17 == subject ? 28 : 35 + (student * 37 + subject * 11) % 66;
    // 28 can come only from the low branch above, so it serves as the test for it. Five grace
    // marks bring an even-numbered student to exactly 33, the pass mark; student 3 is odd and
    // stays at 28.
    m.graceMarks = m.marksObtained == 28 && student % 2 == 0 ? 5 : 0;
    // Absence is set independently of the mark: student 30 in subject 1 gives 30 * 7 + 1 = 211 and
    // is absent, while marksObtained still holds 100.
    m.isAbsent = (student * 7 + subject) % 211 == 0;
    return m;
}

Examination examBenchExamination(int classNumber)
{
    Examination e;
    // Must keep the form that examBenchMark writes into examId, as this id is what ties the marks
    // to their examination.
    e.id = QStringLiteral("exam_%1").arg(classNumber);
    e.schoolId = QStringLiteral("s1");
    e.name = QStringLiteral("Annual Examination");
    e.type = ExamType::annual;
    e.academicYear = QStringLiteral("2025-26");
    e.term = QStringLiteral("Term 2");
    e.classId = QString::number(classNumber);
    e.sectionId = QStringLiteral("A");
    // Taken from the array that also names the marks' subjects, so the two spellings cannot drift
    // apart.
    for (const char *subject : kExamBenchSubjects) {
        e.subjects << QString::fromLatin1(subject);
    }
    e.startDate = QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime);
    e.endDate = QDateTime(QDate(2026, 3, 14), QTime(0, 0), Qt::LocalTime);
    e.maxMarks = 100;
    e.passingMarks = 33;
    return e;
}

// Counts the calls that reach the back end.
class ExamBenchCountingStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;
    // Each override counts on entry and then forwards, so a call that fails is counted too.
    // Arguments are taken by value because the coroutine may outlive the caller's expression, and
    // are moved on as they are not used again. Calls of the base class that are not overridden
    // here go uncounted.
    QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString path) override
    {
        ++calls["get"];
        co_return co_await FaultyDocumentStore::get(std::move(path));
    }
    QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> runQuery(platform::Query query) override
    {
        ++calls["query"];
        co_return co_await FaultyDocumentStore::runQuery(std::move(query));
    }
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        ++calls["commit"];
        co_return co_await FaultyDocumentStore::commit(std::move(batch));
    }
    // One transaction adds one to this count on entry, however many operations its handler carries
    // out.
    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options = {}) override
    {
        ++calls["transaction"];
        co_return co_await FaultyDocumentStore::runTransaction(std::move(handler), options);
    }
    QCoro::Task<platform::PlatformResult<void>> set(QString path, Json data, platform::SetOptions options = {}) override
    {
        ++calls["set"];
        co_return co_await FaultyDocumentStore::set(std::move(path), std::move(data), options);
    }
    int total() const
    {
        int sum = 0;
        for (const auto &[name, n] : calls) {
            sum += n;
        }
        return sum;
    }
    // Keyed by the kind of call. A key appears with its first call, so clearing the map also
    // removes kinds that a later pass does not use.
    std::map<std::string, int> calls;
};

// The active students of each class and section, a page at a time as the query asks.
class ExamBenchRoster : public students::StudentRepository
{
public:
    // Files the students under "class/section", such as "3/A", in rising student number. Paging
    // depends on that order staying the same between calls.
    ExamBenchRoster()
    {
        for (int i = 0; i < kExamBenchStudents; ++i) {
            students::Student s;
            s.id = examBenchStudent(i);
            s.schoolId = QStringLiteral("s1");
            s.classId = examBenchClass(i);
            s.sectionId = examBenchSection(i);
            m_bySection[s.classId + QLatin1Char('/') + s.sectionId].push_back(s);
        }
    }
    QCoro::Task<Result<std::vector<students::Student>>> getStudents(students::StudentQueryParams query) override
    {
        // A class or section left out of the query becomes an empty string, and a key nobody filed
        // gets a new empty list, so both give an empty page and not an error. The query's other
        // filters are not looked at.
        const auto &all = m_bySection[query.classId.value_or(QString()) + QLatin1Char('/') + query.sectionId.value_or(QString())];
        std::vector<students::Student> page;
        // Stops at the end of the list or of the page, whichever comes first: with a limit of 20,
        // offset 40 in a section of 50 gives 10 students, and offset 50 gives none, which tells a
        // paging caller to stop.
        for (int i = query.offset; i < int(all.size()) && i < query.offset + query.limit; ++i) {
            page.push_back(all[size_t(i)]);
        }
        co_return page;
    }
    // Reading pages is the one operation this roster supports; the remaining methods fail, so code
    // that starts to depend on them shows up as an error in the run.
    QCoro::Task<Result<students::Student>> getStudentById(QString) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<students::Student>> createStudent(students::Student) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<students::Student>> updateStudent(students::Student) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<void>> deleteStudent(QString) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<void>> archiveStudent(QString) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<void>> restoreStudent(QString) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<void>> bulkArchive(QStringList) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<void>> bulkRestore(QStringList) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<void>> bulkDelete(QStringList) override { co_return fail(GenericFailure({})); }

private:
    std::map<QString, std::vector<students::Student>> m_bySection;
};

void BM_ResultEngineOf2000StudentsAnd8Subjects(benchmark::State &state)
{
    // All 2,000 students are graded against this one examination, whatever class their marks name,
    // so the ranking runs over a single list of 2,000.
    const Examination exam = examBenchExamination(1);
    // Prepared before the timed loop, so generating 16,000 marks is not part of the figure.
    std::vector<std::vector<StudentMark>> marks(kExamBenchStudents);
    for (int s = 0; s < kExamBenchStudents; ++s) {
        for (int subject = 0; subject < 8; ++subject) {
            marks[size_t(s)].push_back(examBenchMark(s, subject));
        }
    }
    const ExaminationResultEngine &engine = ExaminationResultEngine::instance();
    size_t ranked = 0;
    int passes = 0;
    for (auto _ : state) {
        // Built anew in each iteration, so the list's allocation and filling are timed along with
        // the grading.
        std::vector<ProcessedStudentResult> graded;
        graded.reserve(marks.size());
        for (int s = 0; s < kExamBenchStudents; ++s) {
            graded.push_back(engine.processStudent(exam, examBenchStudent(s), marks[size_t(s)]));
        }
        const auto ranks = engine.assignRanks(graded);
        const Json summary = engine.analytics(ranks);
        // Keeps the optimiser from dropping the summary as an unused result.
        benchmark::DoNotOptimize(summary);
        ranked = ranks.size();
        passes = summary["classResultSummary"]["pass"].get<int>();
    }
    state.counters["results"] = double(ranked);
    state.counters["passes"] = double(passes);
}
BENCHMARK(BM_ResultEngineOf2000StudentsAnd8Subjects)->Unit(benchmark::kMillisecond)->Iterations(20);

struct ExamBenchWorld
{
    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::shared_ptr<ExamBenchCountingStore> counting;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<ExaminationResultService> service;

    ExamBenchWorld()
    {
        // Set before anything below opens a store, so whatever reads the variable during setup
        // finds the temporary folder.
        qputenv("VELTRA_HOME", folder.path().toUtf8());
        cloud = benchsupport::openSeedStore(QDir(folder.path()).filePath(QStringLiteral("exams.sqlite")));
        benchsupport::SeedDocs docs;
        for (int c = 1; c <= kExamBenchClasses; ++c) {
            Json doc = examBenchExamination(c).toJson();
            // The id is already the last part of the document path, so it is left out of the body;
            // the marks below are treated alike.
            doc.erase("id");
            docs.emplace_back(QStringLiteral("examinations/exam_%1").arg(c), doc);
        }
        for (int s = 0; s < kExamBenchStudents; ++s) {
            for (int subject = 0; subject < 8; ++subject) {
                const StudentMark m = examBenchMark(s, subject);
                Json doc = m.toJson();
                doc.erase("id");
                docs.emplace_back(QStringLiteral("student_marks/") + m.id, doc);
            }
        }
        if (!benchsupport::commitSeed(*cloud, docs)) {
            qFatal("cannot seed the bench database");
        }
        // Wrapped after the seeding, which went straight to the inner store, so the 16,010 seeded
        // documents are not in the counts.
        counting = std::make_shared<ExamBenchCountingStore>(cloud);
        db = std::make_shared<database::LocalDatabase>(database::createLocalDatabase());
        QCoro::waitFor(db->initialize());
        const ExamActorResolver admin = [] {
            return std::optional<ExamActor>(
                ExamActor {QStringLiteral("admin1"), QStringLiteral("schoolAdmin"), QStringLiteral("s1"), true, true, true});
        };
        ExaminationResultService::Collaborators c;
        c.documents = counting;
        // Repository and service share the counting store and the actor resolver, so reads made
        // through either are counted and both act as the same user.
        c.examinations = std::make_shared<ExaminationRepositoryImpl>(counting, hybrid::RecordWriteGuard::always(), admin);
        c.students = std::make_shared<ExamBenchRoster>();
        c.localDb = db;
        c.actor = admin;
        service = std::make_shared<ExaminationResultService>(std::move(c));
    }

    static ExamBenchWorld &instance()
    {
        // Built on first use and deliberately not deleted: the stores stay open until the process
        // ends, and no destructor of theirs runs during static teardown.
        static ExamBenchWorld *world = new ExamBenchWorld;
        return *world;
    }
};

// Every section once; the first iteration writes the school's cards, later ones replace them.
void BM_ProcessEverySectionOf2000Students(benchmark::State &state)
{
    ExamBenchWorld &w = ExamBenchWorld::instance();
    int cards = 0;
    int iteration = 0;
    for (auto _ : state) {
        // Both the call counts and the row count are taken afresh here, so the counters below
        // describe this pass alone.
        w.counting->calls.clear();
        const qint64 rowsBefore = w.db->count(database::LocalEntityType::result);
        QElapsedTimer timer;
        timer.start();
        cards = 0;
        for (int c = 1; c <= kExamBenchClasses; ++c) {
            for (int section = 0; section < kExamBenchSections; ++section) {
                // The letter is formed as in examBenchSection, so A to D reach the 50 students the
                // roster filed under them. The wait makes the sections run strictly one after
                // another.
                const auto written = QCoro::waitFor(w.service->processAndWriteResults(
                    QStringLiteral("s1"), QStringLiteral("exam_%1").arg(c), QString::number(c), QString(QChar(u'A' + section))));
                if (!written) {
                    state.SkipWithError(written.error().message().toStdString().c_str());
                    return;
                }
                cards += *written;
            }
        }
        // Timed separately because the library reports one average over both iterations, which
        // would blend writing new cards with replacing old ones.
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const std::string run = iteration++ == 0 ? "first_" : "replace_";
        state.counters[run + "ms"] = ms;
        state.counters[run + "round_trips"] = w.counting->total();
        // Gives counters such as "first_get" or "replace_commit"; a kind of call that was not made
        // in the pass has no counter.
        for (const auto &[name, n] : w.counting->calls) {
            state.counters[run + name] = n;
        }
        // Shows whether the pass added rows or reused them: a pass that replaces each card in
        // place leaves the count unchanged and reports 0.
        state.counters[run + "local_rows_delta"] = double(w.db->count(database::LocalEntityType::result) - rowsBefore);
    }
    state.counters["cards"] = cards;
    state.counters["local_rows"] = double(w.db->count(database::LocalEntityType::result));
}
// Two iterations fill the "first_" and "replace_" counters once each. The fixed number also spares
// trial runs by the library, which would already write cards into the shared world.
BENCHMARK(BM_ProcessEverySectionOf2000Students)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
