#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_notifier_provider.h"
#include "features/academics/domain/academic_records.h"

#include <memory>
#include <vector>

namespace veltra::academics {

// The repository of the signed-in user's own school.
extern const providers::Provider<std::shared_ptr<AcademicRepository>> academicRepositoryProvider;

class AcademicQueryParamsNotifier : public providers::StateNotifier<AcademicQueryParams>
{
public:
    AcademicQueryParamsNotifier()
        : StateNotifier(AcademicQueryParams {})
    {
    }
};
class TermQueryParamsNotifier : public AcademicQueryParamsNotifier
{
};
class ExamQueryParamsNotifier : public AcademicQueryParamsNotifier
{
};
extern const providers::StateNotifierProvider<TermQueryParamsNotifier, AcademicQueryParams> termQueryParamsProvider;
extern const providers::StateNotifierProvider<ExamQueryParamsNotifier, AcademicQueryParams> examQueryParamsProvider;

// Every term / exam of the school; a Failure is the error.
extern const providers::FutureProvider<std::vector<Term>> termListProvider;
extern const providers::FutureProvider<std::vector<Exam>> examListProvider;

} // namespace veltra::academics
