// The class view's providers: the school's roster, its classes and sections, and the counts and pages
// built from them.

#include "features/students/presentation/student_providers.h"

#include "features/structure/presentation/structure_providers.h"
#include "features/students/domain/student_repository.h"
#include "veltra/foundation/async_utils.h"

namespace veltra::students {

using providers::Ref;

const providers::FutureProvider<std::vector<Student>> studentRosterForClassViewProvider {
    "studentRosterForClassViewProvider", [](Ref ref) -> QCoro::Task<std::vector<Student>> {
        const auto school = ref.watch(studentSchoolIdProvider);
        const auto repository = ref.watch(studentRepositoryProvider);
        if (!school) {
            co_return std::vector<Student> {};
        }
        StudentQueryParams query;
        query.schoolId = school;
        query.limit = 10000;
        auto result = co_await repository->getStudents(query);
        co_return result ? std::move(*result) : std::vector<Student> {};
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
        auto classes = ref.watch(studentModuleClassesProvider.future());
        auto roster = ref.watch(studentRosterForClassViewProvider.future());
        auto sections = ref.watch(studentModuleSectionsProvider.future());
        const auto classList = co_await classes;
        const auto rosterList = co_await roster;
        const auto sectionList = co_await sections;
        co_return studentClassStats(classList, rosterList, sectionList);
    }};

const providers::ProviderFamily<providers::FutureProvider<std::vector<StudentSectionStat>>, QString>
    studentSectionStatsProvider = providers::FutureProvider<std::vector<StudentSectionStat>>::family<QString>(
        "studentSectionStatsProvider", [](Ref ref, QString classId) -> QCoro::Task<std::vector<StudentSectionStat>> {
            auto roster = ref.watch(studentRosterForClassViewProvider.future());
            auto sections = ref.watch(studentModuleSectionsProvider.future());
            const auto rosterList = co_await roster;
            const auto sectionList = co_await sections;
            co_return studentSectionStats(classId, rosterList, sectionList);
        });

const providers::ProviderFamily<providers::FutureProvider<std::vector<Student>>, SectionPageKey> sectionStudentsProvider
    = providers::FutureProvider<std::vector<Student>>::family<SectionPageKey>(
        "sectionStudentsProvider", [](Ref ref, SectionPageKey key) -> QCoro::Task<std::vector<Student>> {
            const auto school = ref.watch(studentSchoolIdProvider);
            const auto repository = ref.watch(studentRepositoryProvider);
            auto roster = ref.watch(studentRosterForClassViewProvider.future());
            const auto [classId, sectionId, page] = key;
            if (!school) {
                co_return std::vector<Student> {};
            }
            StudentQueryParams query;
            query.schoolId = school;
            query.classId = classId;
            if (sectionId != QLatin1String("_none")) {
                query.sectionId = sectionId;
            }
            query.offset = page * 50;
            query.limit = 50;
            query.sortBy = QStringLiteral("name");
            auto result = co_await repository->getStudents(query);
            std::vector<Student> students = result ? std::move(*result) : std::vector<Student> {};
            if (students.empty() && sectionId != QLatin1String("_none")) {
                const auto all = co_await roster;
                int skipped = 0;
                for (const Student &s : all) {
                    if (s.classId.compare(classId, Qt::CaseInsensitive) != 0
                        || s.sectionId.compare(sectionId, Qt::CaseInsensitive) != 0) {
                        continue;
                    }
                    if (skipped++ < page * 50) {
                        continue;
                    }
                    if (students.size() >= 50) {
                        break;
                    }
                    students.push_back(s);
                }
            }
            co_return students;
        });

} // namespace veltra::students
