// The parent and the staff list of a school with 2,000 parents and 2,000 staff members (and 1,000 of each in
// another school) in the embedded back end: the repository's default list, a search, and the list screen from
// opening until its cards are shown.
#include "bench_main.h"
#include "core/presentation/records/record_list.h"
#include "core/presentation/records/record_navigation.h"
#include "core/providers/provider_container.h"
#include "features/parents/data/parent_dto.h"
#include "features/parents/data/parent_repository_impl.h"
#include "features/parents/presentation/parent_list_screens.h"
#include "features/parents/presentation/parent_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/staff/data/staff_dto.h"
#include "features/staff/data/staff_repository_impl.h"
#include "features/staff/presentation/staff_list_screens.h"
#include "features/staff/presentation/staff_providers.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace veltra;

namespace {

// Measures how long the parent and staff repositories and their list screens take over one seeded
// database. PeopleBenchSetup fills it once, on first use, from two generators that derive every
// varying field from an index, so the row counts can be worked out beforehand. The benchmarks then
// go through one of two templates: peopleBenchList() calls a repository directly,
// peopleBenchScreen() builds a screen and turns the event loop until its list appears. Both report
// the rows they got and fail on an unexpected count, so a change to the generators or to the
// number of people has to be carried into the expected numbers.
constexpr int kPeoplePerSchool = 2000;

// Gives the same document for the same index whatever the school; the caller adds schoolId. Index
// 7 becomes PAR-10007 with the mobile number 9840000007.
Json peopleBenchParent(int i)
{
    parents::Parent p;
    p.parentId = QStringLiteral("PAR-%1").arg(10000 + i);
    p.fatherName = QStringLiteral("Father%1 Sharma").arg(i);
    p.motherName = QStringLiteral("Mother%1 Sharma").arg(i);
    p.fatherMobile = QStringLiteral("98%1").arg(40000000 + i);
    p.primaryContactNumber = QStringLiteral("98%1").arg(40000000 + i);
    p.address = QStringLiteral("%1 MG Road").arg(i % 300);
    p.city = QStringLiteral("Pune");
    p.state = QStringLiteral("Maharashtra");
    p.country = QStringLiteral("India");
    p.pincode = QStringLiteral("411001");
    p.linkedStudentIds = {QStringLiteral("st%1").arg(i)};
    // One in 40 is archived: indexes 39, 79 and so on up to 1999, which makes 50 of the 2,000.
    p.archived = i % 40 == 39;
    Json doc = parents::ParentDto::fromDomain(p).toJson();
    // The document's path, chosen while seeding, identifies it, so the body is stored without an
    // id.
    doc.erase("id");
    return doc;
}

Json peopleBenchStaff(int i)
{
    static const QStringList roles {"Office Staff", "Accountant", "Receptionist", "Librarian", "Driver", "Peon"};
    staff::Staff s;
    s.employeeId = QStringLiteral("STF-%1").arg(10000 + i);
    s.firstName = QStringLiteral("Staff%1").arg(i);
    s.lastName = QStringLiteral("Patil");
    s.gender = QStringLiteral("Male");
    // The day stays within 1 to 28, so each combination is a valid date in any month: index 27
    // gives 28 April 1987.
    s.dateOfBirth = QDateTime(QDate(1980 + i % 20, 1 + i % 12, 1 + i % 28), QTime(0, 0));
    s.email = QStringLiteral("staff%1@school.in").arg(i);
    s.mobile = QStringLiteral("97%1").arg(40000000 + i);
    s.address = QStringLiteral("%1 Station Road").arg(i % 200);
    s.city = QStringLiteral("Nashik");
    s.state = QStringLiteral("Maharashtra");
    s.country = QStringLiteral("India");
    s.pincode = QStringLiteral("422001");
    s.qualification = QStringLiteral("B.Com");
    s.experienceYears = i % 25;
    s.joiningDate = QDateTime(QDate(2015 + i % 10, 6, 1), QTime(0, 0));
    s.employmentStatus = QStringLiteral("Full-Time");
    s.emergencyContactName = QStringLiteral("Kin");
    s.emergencyContactNumber = QStringLiteral("9000000000");
    s.emergencyContactRelation = QStringLiteral("Spouse");
    // The roles take turns by index, which fixes how many people a search for one role finds;
    // adding or removing a role changes that number.
    s.role = roles[i % roles.size()];
    s.archived = i % 40 == 39;
    Json doc = staff::StaffDto::fromDomain(s).toJson();
    doc.erase("id");
    return doc;
}

struct PeopleBenchSetup
{
    // Declared before the store because members are destroyed in reverse order: the store is let
    // go before the folder with its file is removed.
    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;

    PeopleBenchSetup()
    {
        auto backend = platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
        for (const char *school : {"s1", "s2"}) {
            const int count = QLatin1String(school) == QLatin1String("s1") ? kPeoplePerSchool : kPeoplePerSchool / 2;
            // Each batch holds 200 people of both kinds, 400 documents, so the first school takes
            // 10 commits and the second 5.
            for (int start = 0; start < count; start += 200) {
                platform::WriteBatch batch;
                for (int i = start; i < std::min(count, start + 200); ++i) {
                    Json parent = peopleBenchParent(i);
                    parent["schoolId"] = school;
                    // The school is part of the path because both schools use the same indexes;
                    // without it the second school would overwrite the first one's documents.
                    batch.set(QStringLiteral("parents/%1-p%2").arg(QLatin1String(school)).arg(i), std::move(parent));
                    Json member = peopleBenchStaff(i);
                    member["schoolId"] = school;
                    batch.set(QStringLiteral("staff/%1-s%2").arg(QLatin1String(school)).arg(i), std::move(member));
                }
                const auto committed = QCoro::waitFor(cloud->commit(std::move(batch)));
                if (!committed) {
                    qFatal("seeding failed: %s", qPrintable(committed.error().toString()));
                }
            }
        }
    }

    // The seeding runs inside whichever benchmark comes first, but before its loop and so outside
    // its timing. The library may call a benchmark function several times to settle the
    // iterations; the static keeps that from seeding again.
    static PeopleBenchSetup &instance()
    {
        static PeopleBenchSetup setup;
        return setup;
    }
};

// Works for any repository made from a store and a school id; the call passed in picks the method.
// The repository is built once, so the iterations share it, and the count of the last one is
// checked after the loop.
template<typename Repo, typename Params, typename Call>
void peopleBenchList(benchmark::State &state, Params params, size_t expected, Call call)
{
    auto repository = std::make_shared<Repo>(PeopleBenchSetup::instance().cloud, QStringLiteral("s1"));
    size_t rows = 0;
    for (auto _ : state) {
        auto result = QCoro::waitFor(call(*repository, params));
        if (!result) {
            state.SkipWithError(result.error().message().toStdString().c_str());
            return;
        }
        rows = result->size();
    }
    state.counters["rows"] = double(rows);
    if (rows != expected) {
        state.SkipWithError("unexpected row count");
    }
}

void BM_ParentList(benchmark::State &state)
{
    // The default parameters leave out archived records: 2,000 less 50 make 1,950. The other
    // school's parents must not appear either.
    peopleBenchList<parents::ParentRepositoryImpl>(state, parents::ParentQueryParams {}, 1950,
                                                   [](auto &r, auto p) { return r.getParents(p); });
}
BENCHMARK(BM_ParentList)->Unit(benchmark::kMillisecond);

void BM_ParentSearch(benchmark::State &state)
{
    parents::ParentQueryParams params;
    // Belongs to index 1234, which isn't archived (1234 % 40 is 34) and is beyond the other
    // school's 1,000 parents.
    params.searchQuery = QStringLiteral("PAR-11234");
    peopleBenchList<parents::ParentRepositoryImpl>(state, params, 1, [](auto &r, auto p) { return r.getParents(p); });
}
BENCHMARK(BM_ParentSearch)->Unit(benchmark::kMillisecond);

void BM_StaffList(benchmark::State &state)
{
    peopleBenchList<staff::StaffRepositoryImpl>(state, staff::StaffQueryParams {}, 1950,
                                                [](auto &r, auto p) { return r.getStaffs(p); });
}
BENCHMARK(BM_StaffList)->Unit(benchmark::kMillisecond);

void BM_StaffSearch(benchmark::State &state)
{
    staff::StaffQueryParams params;
    params.searchQuery = QStringLiteral("RECEPTIONIST");
    // Receptionists are the indexes with i % 6 == 2, from 2 to 1994, which makes 333. None is
    // archived, since those indexes are even and the archived ones odd. The capitals differ from
    // the stored role, so the count holds only if the search ignores case.
    peopleBenchList<staff::StaffRepositoryImpl>(state, params, 333, [](auto &r, auto p) { return r.getStaffs(p); });
}
BENCHMARK(BM_StaffSearch)->Unit(benchmark::kMillisecond);

// From building the screen until its list shows the school's working records.
template<typename Screen> void peopleBenchScreen(benchmark::State &state)
{
    auto &setup = PeopleBenchSetup::instance();
    size_t rows = 0;
    for (auto _ : state) {
        // Both school ids are overridden whichever screen is built, so one set of overrides serves
        // parents and staff.
        std::vector<providers::Override> overrides;
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(setup.cloud)));
        overrides.push_back(parents::parentSchoolIdProvider.overrideWithValue(QStringLiteral("s1")));
        overrides.push_back(staff::staffSchoolIdProvider.overrideWithValue(QStringLiteral("s1")));
        // Declared before the screen that uses it, so it is destroyed after it. Both are made anew
        // in each iteration, and their construction and destruction are part of the time.
        providers::ProviderContainer container(std::move(overrides));
        Screen screen(container, presentation::RecordNavigation {});
        screen.resize(1000, 800);
        screen.show();
        // The list is filled while events are processed, so the loop turns them in slices of up to
        // 5 ms. After 30 s it gives up instead of hanging, and the row count then tells whether
        // the list was filled.
        QDeadlineTimer deadline(30000);
        while (screen.list()->visiblePanel() != QLatin1String("list") && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        rows = screen.list()->rows().size();
    }
    state.counters["rows"] = double(rows);
    if (rows != 1950) {
        state.SkipWithError("unexpected row count");
    }
}

void BM_ParentListScreen(benchmark::State &state)
{
    peopleBenchScreen<parents::ParentListScreen>(state);
}
BENCHMARK(BM_ParentListScreen)->Unit(benchmark::kMillisecond);

void BM_StaffListScreen(benchmark::State &state)
{
    peopleBenchScreen<staff::StaffListScreen>(state);
}
BENCHMARK(BM_StaffListScreen)->Unit(benchmark::kMillisecond);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
