// The class view of a school with 10,000 students over the local-first repository, as a user meets it: the
// class grid from a cold start (roster, counts and cards), one section's page, and one keystroke of the
// section search.
#include "bench_main.h"
#include "bench_support.h"
#include "core/database/local_database.h"
#include "core/database/local_database_io.h"
#include "core/database/local_database_memory.h"
#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "core/providers/provider_container.h"
#include "features/structure/domain/structure_records.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_repository_impl.h"
#include "features/students/presentation/student_class_view.h"
#include "features/students/presentation/student_providers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace veltra;
using namespace veltra::students;

namespace {

constexpr int kScreensStudents = 10000;

Student screensBenchStudent(int i)
{
    static const QStringList first {"Aarav", "Diya", "Ishaan", "Ananya", "Vihaan", "Saanvi", "Arjun", "Meera", "Kabir", "Riya"};
    Student s;
    s.id = QStringLiteral("st%1").arg(i, 5, 10, QLatin1Char('0'));
    s.schoolId = QStringLiteral("s1");
    s.firstName = first[i % first.size()];
    s.lastName = QStringLiteral("Kumar") + QString::number(i);
    s.admissionNumber = QString::number(10000 + i);
    s.rollNumber = QString::number(1 + i % 45);
    s.gender = i % 2 ? QStringLiteral("Male") : QStringLiteral("Female");
    s.fatherName = QStringLiteral("Father of ") + s.firstName;
    s.mobile = QStringLiteral("98%1").arg(40000000 + i * 7919 % 9999999);
    // Half the records name their class, half hold the class document id, as imported and typed ones do.
    s.classId = i % 2 ? QStringLiteral("Class %1").arg(1 + i % 12) : QStringLiteral("cls_%1").arg(1 + i % 12);
    s.sectionId = QString(QChar(u'A' + (i / 12) % 4));
    s.dateOfBirth = QDateTime(QDate(2010 + i % 10, 1 + i % 12, 1 + i % 28), QTime(0, 0));
    s.admissionDate = QDateTime(QDate(2024, 4, 1), QTime(0, 0));
    s.updatedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(i);
    return s;
}

std::vector<Json> screensBenchRows()
{
    std::vector<Json> rows;
    for (int i = 0; i < kScreensStudents; ++i) {
        rows.push_back(HybridStudentRepository::studentLocalRow(HybridStudentRepository::studentPayload(screensBenchStudent(i)), false));
    }
    return rows;
}

// The students in a store kept in memory (`fromFiles` false: rows held as JSON objects, as written in this
// run) or in a file-backed store opened afresh over the table file (rows held as the file's text, as
// after a start of the program).
struct ScreensBenchSetup
{
    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<HybridStudentRepository> repository;
    std::vector<structure::ClassEntity> classes;
    std::vector<structure::Section> sections;

    explicit ScreensBenchSetup(bool fromFiles = false)
    {
        if (fromFiles) {
            folder = std::make_unique<QTemporaryDir>();
            {
                auto writer = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(folder->path()));
                QCoro::waitFor(writer->initialize());
                QCoro::waitFor(writer->putAll(database::LocalEntityType::student, screensBenchRows()));
                QCoro::waitFor(writer->flush());
            }
            db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(folder->path()));
            QCoro::waitFor(db->initialize());
        } else {
            db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
            QCoro::waitFor(db->initialize());
            QCoro::waitFor(db->putAll(database::LocalEntityType::student, screensBenchRows()));
        }
        HybridStudentRepository::Collaborators c;
        c.cloud = std::make_shared<StudentRepositoryImpl>(nullptr, QStringLiteral("s1"));
        c.localDb = db;
        repository = std::make_shared<HybridStudentRepository>(std::move(c));
        for (int n = 1; n <= 12; ++n) {
            classes.push_back({QStringLiteral("cls_%1").arg(n), QStringLiteral("s1"), {}, QStringLiteral("Class %1").arg(n), n, true});
            for (const char *letter : {"A", "B", "C", "D"}) {
                sections.push_back({QStringLiteral("sec_%1_%2").arg(n).arg(QLatin1String(letter)), QStringLiteral("cls_%1").arg(n),
                                    QString::fromLatin1(letter), true});
            }
        }
    }

    std::unique_ptr<providers::ProviderContainer> container()
    {
        std::vector<providers::Override> overrides;
        overrides.push_back(studentSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
        overrides.push_back(studentRepositoryProvider.overrideWithValue(std::static_pointer_cast<StudentRepository>(repository)));
        const auto classList = classes;
        const auto sectionList = sections;
        overrides.push_back(studentModuleClassesProvider.overrideWith(
            [classList](providers::Ref &) -> QCoro::Task<std::vector<structure::ClassEntity>> {
                co_return std::vector<structure::ClassEntity>(classList);
            }));
        overrides.push_back(studentModuleSectionsProvider.overrideWith(
            [sectionList](providers::Ref &) -> QCoro::Task<std::vector<structure::Section>> {
                co_return std::vector<structure::Section>(sectionList);
            }));
        return std::make_unique<providers::ProviderContainer>(std::move(overrides));
    }

    static ScreensBenchSetup &instance()
    {
        static ScreensBenchSetup setup;
        return setup;
    }

    static ScreensBenchSetup &fromFilesInstance()
    {
        static ScreensBenchSetup setup(true);
        return setup;
    }
};

bool screensBenchWait(const std::function<bool()> &done, int limitMs = 20000)
{
    return benchsupport::waitUntil(done, limitMs);
}

// From nothing to the class cards on screen: the roster of 10,000, the counts per class and the grid.
void screensBenchClassGrid(benchmark::State &state, ScreensBenchSetup &setup)
{
    int cards = 0;
    for (auto _ : state) {
        auto c = setup.container();
        StudentClassView view(*c, {});
        view.resize(1280, 800);
        view.show();
        if (!screensBenchWait([&] { return view.levelState() == QStringLiteral("data"); })) {
            state.SkipWithError("class grid never loaded");
            return;
        }
        cards = int(view.classCards().size());
        state.PauseTiming();
        view.hide();
        state.ResumeTiming();
    }
    state.counters["cards"] = cards;
}

void BM_ClassGridColdStart(benchmark::State &state)
{
    screensBenchClassGrid(state, ScreensBenchSetup::instance());
}
BENCHMARK(BM_ClassGridColdStart)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same over the rows of a table file, as the program meets them after a start.
void BM_ClassGridColdStartFromFiles(benchmark::State &state)
{
    screensBenchClassGrid(state, ScreensBenchSetup::fromFilesInstance());
}
BENCHMARK(BM_ClassGridColdStartFromFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

// Shows the class view at the bench's size and waits for its first level.
void showClassView(StudentClassView &view)
{
    view.resize(1280, 800);
    view.show();
    screensBenchWait([&] { return view.levelState() == QStringLiteral("data"); });
}

// One section's page of 50, the roster already loaded (a tap on a section card).
void BM_SectionPage(benchmark::State &state)
{
    auto &setup = ScreensBenchSetup::instance();
    auto c = setup.container();
    StudentClassView view(*c, {});
    showClassView(view);
    int n = 0;
    int rows = 0;
    for (auto _ : state) {
        const int cls = 1 + n % 12;
        const QString letter = QString(QChar(u'A' + (n / 12) % 4));
        ++n;
        view.openClass(QStringLiteral("cls_%1").arg(cls), QStringLiteral("Class %1").arg(cls));
        view.openSection(QStringLiteral("sec_%1_%2").arg(cls).arg(letter), letter);
        if (!screensBenchWait([&] { return view.levelState() == QStringLiteral("data"); })) {
            state.SkipWithError("section page never loaded");
            return;
        }
        rows = view.tableModel()->rowCount();
        state.PauseTiming();
        view.back();
        view.back();
        c->invalidate(sectionStudentsProvider);
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_SectionPage)->Unit(benchmark::kMillisecond)->Iterations(24);

// One keystroke in the section search: the page filtered by name, numbers, mobile and custom values.
void BM_SectionSearchKeystroke(benchmark::State &state)
{
    auto &setup = ScreensBenchSetup::instance();
    auto c = setup.container();
    StudentClassView view(*c, {});
    showClassView(view);
    view.openClass(QStringLiteral("cls_5"), QStringLiteral("Class 5"));
    view.openSection(QStringLiteral("sec_5_A"), QStringLiteral("A"));
    screensBenchWait([&] { return view.tableModel()->rowCount() > 0; });
    const QStringList typed {QStringLiteral("k"), QStringLiteral("ka"), QStringLiteral("kab"), QStringLiteral("kabi"),
                             QStringLiteral("kabir"), QString()};
    int n = 0;
    for (auto _ : state) {
        view.setSearch(typed[n++ % typed.size()]);
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = view.tableModel()->rowCount();
}
BENCHMARK(BM_SectionSearchKeystroke)->Unit(benchmark::kMillisecond);

// The kit's list with 10,000 rows: loaded, paged by 50, sorted by a number column and shown (the aim: well
// under 1.5 s on any machine).
void BM_DataListTenThousandRowsSorted(benchmark::State &state)
{
    QList<QVariantList> rows;
    rows.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        rows.append({QStringLiteral("Student %1").arg(i, 5, 10, QLatin1Char('0')), (i * 7919) % 1000,
                     i % 2 ? QStringLiteral("5-A") : QStringLiteral("6-B")});
    }
    for (auto _ : state) {
        state.PauseTiming();
        presentation::KitTableModel model {{{QStringLiteral("Name")},
                                            {QStringLiteral("Due"), Qt::AlignRight | Qt::AlignVCenter,
                                             [](const QVariant &v) { return QStringLiteral("₹%1").arg(v.toInt()); }},
                                            {QStringLiteral("Class")}}};
        presentation::DataList list;
        list.setModel(&model);
        list.resize(900, 600);
        list.show();
        state.ResumeTiming();
        model.setRows(rows);
        list.setPageSize(50);
        list.setReady();
        list.sortByColumn(1, Qt::AscendingOrder);
        QCoreApplication::processEvents();
        if (list.pageCount() != 200) {
            state.SkipWithError("unexpected pages");
            break;
        }
    }
}
BENCHMARK(BM_DataListTenThousandRowsSorted)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
