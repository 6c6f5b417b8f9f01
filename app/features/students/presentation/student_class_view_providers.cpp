// The class view's providers: the school's roster, its classes and sections, and the counts and pages
// built from them.

#include "features/students/presentation/student_providers.h"

#include "core/sync/synced_table_provider.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/domain/student_repository.h"
#include "veltra/foundation/async_utils.h"

namespace veltra::students {

using providers::Ref;

namespace {

// Looks the class up by exact id and gives its name trimmed, or an empty string when no class in
// the list has that id. The section counts and the section pages both resolve their class name
// here.
QString classViewClassName(const std::vector<structure::ClassEntity> &classes, const QString &classId)
{
    for (const auto &c : classes) {
        if (c.id == classId) {
            return c.name.trimmed();
        }
    }
    return {};
}

} // namespace

const providers::FutureProvider<StudentRoster> studentRosterForClassViewProvider {
    "studentRosterForClassViewProvider", [](Ref ref) -> QCoro::Task<StudentRoster> {
        // Read again when a synchronisation run brings students into the local table.
        ref.watch(sync::syncedTableProvider(database::LocalEntityType::student));
        const auto school = ref.watch(studentSchoolIdProvider);
        const auto repository = ref.watch(studentRepositoryProvider);
        // Without a school the repository isn't asked at all. The answer is an empty list rather
        // than a null pointer, because the providers below dereference the roster without checking
        // it.
        if (!school) {
            co_return std::make_shared<const std::vector<Student>>();
        }
        StudentQueryParams query;
        query.schoolId = school;
        // Class counts, section counts and section pages are all computed in memory from this one
        // list, so this limit bounds them all.
        query.limit = 10000;
        auto result = co_await repository->getStudents(query);
        // A failed read also becomes an empty list, so dependants see no students instead of an
        // error. On success the vector is moved into the shared list, not copied.
        co_return result ? std::make_shared<const std::vector<Student>>(std::move(*result))
                         : std::make_shared<const std::vector<Student>>();
    }};

const providers::FutureProvider<std::vector<structure::ClassEntity>> studentModuleClassesProvider {
    "studentModuleClassesProvider", [](Ref ref) -> QCoro::Task<std::vector<structure::ClassEntity>> {
        auto classes = ref.watch(structure::classListProvider.future());
        co_return co_await classes;
    }};

const providers::FutureProvider<std::vector<structure::Section>> studentModuleSectionsProvider {
    "studentModuleSectionsProvider", [](Ref ref) -> QCoro::Task<std::vector<structure::Section>> {
        auto sections = ref.watch(structure::sectionListProvider.future());
        co_return co_await sections;
    }};

const providers::FutureProvider<std::vector<StudentClassStat>> studentClassStatsProvider {
    "studentClassStatsProvider", [](Ref ref) -> QCoro::Task<std::vector<StudentClassStat>> {
        // The three futures are requested before the first co_await, so the dependency on each is
        // in place while the coroutine still waits for an earlier one. The same order is kept in
        // the section providers below.
        auto classes = ref.watch(studentModuleClassesProvider.future());
        auto roster = ref.watch(studentRosterForClassViewProvider.future());
        auto sections = ref.watch(studentModuleSectionsProvider.future());
        const auto classList = co_await classes;
        const auto rosterList = co_await roster;
        const auto sectionList = co_await sections;
        co_return studentClassStats(classList, *rosterList, sectionList);
    }};

const providers::ProviderFamily<providers::FutureProvider<std::vector<StudentSectionStat>>, QString>
    studentSectionStatsProvider = providers::FutureProvider<std::vector<StudentSectionStat>>::family<QString>(
        "studentSectionStatsProvider", [](Ref ref, QString classId) -> QCoro::Task<std::vector<StudentSectionStat>> {
            auto roster = ref.watch(studentRosterForClassViewProvider.future());
            auto sections = ref.watch(studentModuleSectionsProvider.future());
            auto classes = ref.watch(studentModuleClassesProvider.future());
            const auto rosterList = co_await roster;
            const auto sectionList = co_await sections;
            const auto classList = co_await classes;
            // The class name goes along with the id because student records may hold either one;
            // it is empty when the id isn't in the class list.
            co_return studentSectionStats(classId, *rosterList, sectionList, classViewClassName(classList, classId));
        });

const providers::ProviderFamily<providers::FutureProvider<std::vector<Student>>, SectionPageKey> sectionStudentsProvider
    = providers::FutureProvider<std::vector<Student>>::family<SectionPageKey>(
        "sectionStudentsProvider", [](Ref ref, SectionPageKey key) -> QCoro::Task<std::vector<Student>> {
            // A page of the roster: students are matched by the class's id or name and the section's id or
            // name, so records that hold names and those that hold document ids meet in one list.
            auto roster = ref.watch(studentRosterForClassViewProvider.future());
            auto classes = ref.watch(studentModuleClassesProvider.future());
            auto sections = ref.watch(studentModuleSectionsProvider.future());
            const auto [classId, sectionId, page] = key;
            const auto all = co_await roster;
            const auto classList = co_await classes;
            const auto sectionList = co_await sections;
            // Both names stay empty when their id isn't found, in which case the section can match
            // by id alone.
            const QString className = classViewClassName(classList, classId);
            QString sectionName;
            for (const auto &section : sectionList) {
                if (section.id == sectionId) {
                    sectionName = section.name.trimmed();
                    break;
                }
            }
            // These pointers refer into the roster, which the local shared pointer keeps alive
            // until the coroutine ends. Only the students of the requested page are copied.
            std::vector<const Student *> members;
            for (const Student &s : *all) {
                if (!studentInClass(s, classId, className)) {
                    continue;
                }
                const QString section = s.sectionId.trimmed();
                // The id "_none" selects students whose section is blank. Otherwise a section with
                // id "s1" and name "A" takes records holding "S1" or " a ". The check for an empty
                // name matters: without it, an unresolved section would also collect the students
                // that have no section.
                const bool inSection = sectionId == QLatin1String("_none")
                    ? section.isEmpty()
                    : (section.compare(sectionId, Qt::CaseInsensitive) == 0
                       || (!sectionName.isEmpty() && section.compare(sectionName, Qt::CaseInsensitive) == 0));
                if (inSection) {
                    members.push_back(&s);
                }
            }
            // The sort is stable, so students with the same first name keep their roster order and
            // pages cut from the same roster neither repeat nor skip anyone. The comparison is
            // case-sensitive, which puts "Zoe" before "adam".
            std::stable_sort(members.begin(), members.end(),
                             [](const Student *a, const Student *b) { return a->firstName < b->firstName; });
            std::vector<Student> students;
            // Pages count from zero and must not be negative. With 120 members, page 2 starts at
            // 100 and holds 20 students, and page 3 starts at 150 and is empty. The size of 50 has
            // to agree with StudentClassView::kPageSize.
            const qsizetype from = qsizetype(page) * 50;
            for (qsizetype i = from; i < qsizetype(members.size()) && i < from + 50; ++i) {
                students.push_back(*members[size_t(i)]);
            }
            co_return students;
        });

} // namespace veltra::students
