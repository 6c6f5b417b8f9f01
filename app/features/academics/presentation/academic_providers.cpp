#include "features/academics/presentation/academic_providers.h"

#include "features/academics/data/academic_repository_impl.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/presentation/structure_providers.h"

namespace veltra::academics {

using providers::Ref;
using providers::valueOrThrow;

const providers::Provider<std::shared_ptr<AcademicRepository>> academicRepositoryProvider {
    "academicRepositoryProvider", [](Ref &ref) -> std::shared_ptr<AcademicRepository> {
        return std::make_shared<AcademicRepositoryImpl>(
            ref.watch(saas::firebaseFirestoreInstanceProvider),
            ref.watch(structure::structureSchoolIdProvider).value_or(QString()));
    }};

const providers::StateNotifierProvider<TermQueryParamsNotifier, AcademicQueryParams> termQueryParamsProvider {
    "termQueryParamsProvider", [](Ref &) { return std::make_unique<TermQueryParamsNotifier>(); }};
const providers::StateNotifierProvider<ExamQueryParamsNotifier, AcademicQueryParams> examQueryParamsProvider {
    "examQueryParamsProvider", [](Ref &) { return std::make_unique<ExamQueryParamsNotifier>(); }};

const providers::FutureProvider<std::vector<Term>> termListProvider {
    "termListProvider", [](Ref ref) -> QCoro::Task<std::vector<Term>> {
        const auto repository = ref.watch(academicRepositoryProvider);
        const AcademicQueryParams params = ref.watch(termQueryParamsProvider);
        co_return valueOrThrow(co_await repository->getTerms(params));
    }};

const providers::FutureProvider<std::vector<Exam>> examListProvider {
    "examListProvider", [](Ref ref) -> QCoro::Task<std::vector<Exam>> {
        const auto repository = ref.watch(academicRepositoryProvider);
        const AcademicQueryParams params = ref.watch(examQueryParamsProvider);
        co_return valueOrThrow(co_await repository->getExams(params));
    }};

} // namespace veltra::academics
