// The student list of a school with 10,000 students, read from the local store as the list screen does:
// the first page, a filtered and a sorted page, and searches.
#include "bench_main.h"
#include "core/database/local_database.h"
#include "core/database/local_database_io.h"
#include "core/database/local_database_memory.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_repository_impl.h"

#include "loop_meters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace veltra;
using namespace veltra::students;

namespace {

constexpr int kStudents = 10000;

students::Student benchStudent(int i, const QString &school)
{
    static const QStringList first {"Aarav", "Diya", "Ishaan", "Ananya", "Vihaan", "Saanvi", "Arjun", "Meera", "Kabir", "Riya"};
    static const QStringList last {"Sharma", "Iyer", "Reddy", "Nair", "Gupta", "Patel", "Das", "Menon"};
    Student s;
    s.id = QStringLiteral("%1-st%2").arg(school).arg(i, 5, 10, QLatin1Char('0'));
    s.schoolId = school;
    s.firstName = first[i % first.size()];
    s.lastName = last[i % last.size()] + QString::number(i);
    s.admissionNumber = QStringLiteral("ADM-%1").arg(10000 + i);
    s.rollNumber = QString::number(1 + i % 45);
    s.gender = i % 2 ? QStringLiteral("Male") : QStringLiteral("Female");
    s.category = i % 5 ? QStringLiteral("General") : QStringLiteral("OBC");
    s.fatherName = QStringLiteral("Father of ") + s.firstName;
    s.motherName = QStringLiteral("Mother of ") + s.firstName;
    s.mobile = QStringLiteral("98%1").arg(40000000 + i * 7919 % 9999999);
    s.address = QStringLiteral("%1 MG Road").arg(i % 300);
    s.city = QStringLiteral("Pune");
    s.state = QStringLiteral("Maharashtra");
    s.pincode = QStringLiteral("4110%1").arg(10 + i % 80);
    s.classId = QStringLiteral("Class %1").arg(1 + i % 12);
    s.sectionId = QString(QChar(u'A' + i % 4));
    s.academicYearId = QStringLiteral("ay_2026_27");
    s.dateOfBirth = QDateTime(QDate(2010 + i % 10, 1 + i % 12, 1 + i % 28), QTime(0, 0));
    s.admissionDate = QDateTime(QDate(2020 + i % 6, 4, 1), QTime(0, 0));
    s.archived = i % 50 == 49;
    s.updatedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(i);
    return s;
}

// A local store holding the school's 10,000 students and 2,000 of another school, and the local-first
// repository over it (offline, no cache: every read goes to the store).
struct StudentsBenchSetup
{
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<HybridStudentRepository> repository;

    StudentsBenchSetup()
    {
        db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        QCoro::waitFor(db->initialize());
        std::vector<Json> rows;
        for (int i = 0; i < kStudents; ++i) {
            rows.push_back(HybridStudentRepository::studentLocalRow(
                HybridStudentRepository::studentPayload(benchStudent(i, QStringLiteral("s1"))), false));
        }
        for (int i = 0; i < 2000; ++i) {
            rows.push_back(HybridStudentRepository::studentLocalRow(
                HybridStudentRepository::studentPayload(benchStudent(i, QStringLiteral("s2"))), false));
        }
        QCoro::waitFor(db->putAll(database::LocalEntityType::student, std::move(rows)));
        HybridStudentRepository::Collaborators c;
        c.cloud = std::make_shared<StudentRepositoryImpl>(nullptr, QStringLiteral("s1"));
        c.localDb = db;
        repository = std::make_shared<HybridStudentRepository>(std::move(c));
    }

    static StudentsBenchSetup &instance()
    {
        static StudentsBenchSetup setup;
        return setup;
    }
};

void studentsBenchRun(benchmark::State &state, StudentQueryParams query, size_t expected)
{
    auto &setup = StudentsBenchSetup::instance();
    query.schoolId = QStringLiteral("s1");
    size_t rows = 0;
    for (auto _ : state) {
        auto result = QCoro::waitFor(setup.repository->getStudents(query));
        if (!result) {
            state.SkipWithError(result.error().message().toStdString().c_str());
            return;
        }
        rows = result->size();
    }
    state.counters["rows"] = double(rows);
    if (expected && rows != expected) {
        state.SkipWithError("unexpected row count");
    }
}

void BM_StudentsFirstPage(benchmark::State &state)
{
    StudentQueryParams query;
    query.limit = 50;
    studentsBenchRun(state, query, 50);
}
BENCHMARK(BM_StudentsFirstPage)->Unit(benchmark::kMillisecond);

void BM_StudentsThirdPageOfAClass(benchmark::State &state)
{
    StudentQueryParams query;
    query.classId = QStringLiteral("Class 5");
    query.offset = 100;
    query.limit = 50;
    studentsBenchRun(state, query, 50);
}
BENCHMARK(BM_StudentsThirdPageOfAClass)->Unit(benchmark::kMillisecond);

void BM_StudentsFirstPageSortedByName(benchmark::State &state)
{
    StudentQueryParams query;
    query.limit = 50;
    query.sortBy = QStringLiteral("name");
    studentsBenchRun(state, query, 50);
}
BENCHMARK(BM_StudentsFirstPageSortedByName)->Unit(benchmark::kMillisecond);

// The same page from a repository that has not read the rows before (the first sorted read of a session).
void BM_StudentsFirstPageSortedByNameFirstRead(benchmark::State &state)
{
    auto &setup = StudentsBenchSetup::instance();
    StudentQueryParams query;
    query.schoolId = QStringLiteral("s1");
    query.limit = 50;
    query.sortBy = QStringLiteral("name");
    for (auto _ : state) {
        HybridStudentRepository::Collaborators c;
        c.cloud = std::make_shared<StudentRepositoryImpl>(nullptr, QStringLiteral("s1"));
        c.localDb = setup.db;
        HybridStudentRepository repository(std::move(c));
        auto result = QCoro::waitFor(repository.getStudents(query));
        if (!result || result->size() != 50) {
            state.SkipWithError("unexpected page");
        }
    }
}
BENCHMARK(BM_StudentsFirstPageSortedByNameFirstRead)->Unit(benchmark::kMillisecond);

// The same school kept in table files, as the program finds it when it starts: a store opened on them holds
// the rows as their stored text until something reads them. The table file has its list keys kept beside it
// (written with it on close); the old form's files are the same table file alone, as a program that kept no
// keys left it.
struct StudentsColdFiles
{
    QTemporaryDir folder;
    QTemporaryDir oldForm;

    StudentsColdFiles()
    {
        {
            auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(folder.path()));
            QCoro::waitFor(db->initialize());
            QCoro::waitFor(db->putAll(database::LocalEntityType::student,
                                      QCoro::waitFor(StudentsBenchSetup::instance().db->getAll(database::LocalEntityType::student))));
            QCoro::waitFor(db->flush());
        }
        const QString table = QStringLiteral("/local_store/v1/student.json");
        QDir().mkpath(oldForm.path() + QStringLiteral("/local_store/v1"));
        QFile::copy(folder.path() + table, oldForm.path() + table);
    }

    static StudentsColdFiles &instance()
    {
        static StudentsColdFiles files;
        return files;
    }
};

// A page read right after the store opened on the table files, by a repository that has not read the rows
// before: the first page a list shows at start, sorted by name or in the store's order.
void studentsColdRun(benchmark::State &state, std::optional<QString> sortBy, bool oldForm = false)
{
    auto &files = StudentsColdFiles::instance();
    const QString folder = oldForm ? files.oldForm.path() : files.folder.path();
    StudentQueryParams query;
    query.schoolId = QStringLiteral("s1");
    query.limit = 50;
    query.sortBy = std::move(sortBy);
    bench::ProcessCpuMeter cpu;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(folder));
        QCoro::waitFor(db->initialize());
        HybridStudentRepository::Collaborators c;
        c.cloud = std::make_shared<StudentRepositoryImpl>(nullptr, QStringLiteral("s1"));
        c.localDb = db;
        auto repository = std::make_shared<HybridStudentRepository>(std::move(c));
        state.ResumeTiming();
        cpu.resume();
        auto result = QCoro::waitFor(repository->getStudents(query));
        cpu.pause();
        state.PauseTiming();
        if (!result || result->size() != 50) {
            state.SkipWithError("unexpected page");
        }
        repository.reset();
        db.reset();
        state.ResumeTiming();
    }
    // Every thread's processor time per page (the store reads a whole table on workers).
    state.counters["processCpuMs"] = cpu.totalMs() / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void BM_StudentsColdFirstPage(benchmark::State &state)
{
    studentsColdRun(state, std::nullopt);
}
BENCHMARK(BM_StudentsColdFirstPage)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StudentsColdFirstPageSortedByName(benchmark::State &state)
{
    studentsColdRun(state, QStringLiteral("name"));
}
BENCHMARK(BM_StudentsColdFirstPageSortedByName)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same page from a table file without kept keys: every row is read for its list fields.
void BM_StudentsColdFirstPageSortedByNameOldFiles(benchmark::State &state)
{
    studentsColdRun(state, QStringLiteral("name"), true);
}
BENCHMARK(BM_StudentsColdFirstPageSortedByNameOldFiles)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StudentsSearchAdmissionNumber(benchmark::State &state)
{
    StudentQueryParams query;
    query.limit = 50;
    query.searchQuery = QStringLiteral("ADM-17421");
    studentsBenchRun(state, query, 1);
}
BENCHMARK(BM_StudentsSearchAdmissionNumber)->Unit(benchmark::kMillisecond);

void BM_StudentsSearchCommonName(benchmark::State &state)
{
    StudentQueryParams query;
    query.limit = 50;
    query.searchQuery = QStringLiteral("meera");
    studentsBenchRun(state, query, 50);
}
BENCHMARK(BM_StudentsSearchCommonName)->Unit(benchmark::kMillisecond);

} // namespace

VELTRA_BENCHMARK_MAIN()
