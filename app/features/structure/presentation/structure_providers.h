#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_notifier_provider.h"
#include "features/structure/domain/structure_records.h"
#include "features/structure/domain/structure_repositories.h"

#include <memory>
#include <optional>
#include <vector>

namespace veltra::auth {
class AuthState;
struct AppUser;
}

namespace veltra::structure {

class StructureMasterBootstrap;

// The school whose structure the lists show: the signed-in user's own school id, trimmed (a school
// preview does not change it); nothing when nobody is signed in or the user has no school. There is no
// stand-in school: without one the repositories and lists fail with missingSchoolFailure().
std::optional<QString> resolveStructureSchoolId(const auth::AuthState &state);
extern const providers::Provider<std::optional<QString>> structureSchoolIdProvider;
// The signed-in user as the structure screens need it (who may change the school of a record, who asks
// for provisioning); nothing when nobody is signed in.
extern const providers::Provider<std::shared_ptr<const auth::AppUser>> structureSignedInUserProvider;

extern const providers::Provider<std::shared_ptr<SchoolRepository>> schoolRepositoryProvider;
// Repositories of the school of structureSchoolIdProvider.
extern const providers::Provider<std::shared_ptr<AcademicYearRepository>> academicYearRepositoryProvider;
extern const providers::Provider<std::shared_ptr<ClassRepository>> classRepositoryProvider;
extern const providers::Provider<std::shared_ptr<SectionRepository>> sectionRepositoryProvider;
extern const providers::Provider<std::shared_ptr<SubjectRepository>> subjectRepositoryProvider;

// The query of each list; screens replace it with setQuery (for example with the typed search text).
class StructureQueryParamsNotifier : public providers::StateNotifier<StructureQueryParams>
{
public:
    StructureQueryParamsNotifier()
        : StateNotifier(StructureQueryParams {})
    {
    }
    void setQuery(StructureQueryParams query) { setState(std::move(query)); }
};
class SchoolQueryParamsNotifier : public StructureQueryParamsNotifier
{
};
class AcademicYearQueryParamsNotifier : public StructureQueryParamsNotifier
{
};
class ClassQueryParamsNotifier : public StructureQueryParamsNotifier
{
};
class SectionQueryParamsNotifier : public StructureQueryParamsNotifier
{
};
class SubjectQueryParamsNotifier : public StructureQueryParamsNotifier
{
};

extern const providers::StateNotifierProvider<SchoolQueryParamsNotifier, StructureQueryParams> schoolQueryParamsProvider;
extern const providers::StateNotifierProvider<AcademicYearQueryParamsNotifier, StructureQueryParams>
    academicYearQueryParamsProvider;
extern const providers::StateNotifierProvider<ClassQueryParamsNotifier, StructureQueryParams> classQueryParamsProvider;
extern const providers::StateNotifierProvider<SectionQueryParamsNotifier, StructureQueryParams>
    sectionQueryParamsProvider;
extern const providers::StateNotifierProvider<SubjectQueryParamsNotifier, StructureQueryParams>
    subjectQueryParamsProvider;

// The shared structure bootstrap (one per container, so once per school and run).
extern const providers::Provider<std::shared_ptr<StructureMasterBootstrap>> structureMasterBootstrapProvider;
// Completes once the school's structure has been checked, repaired and seeded; never fails (an error is
// logged). True when a check ran, false when there is no school.
extern const providers::FutureProvider<bool> structureMasterReadyProvider;

extern const providers::FutureProvider<std::vector<School>> schoolListProvider;
// The schools the signed-in user may see in the school list: every school for a user with `platformManage`
// (schoolListProvider), otherwise only the user's own school, read by its id (the query's search applies).
extern const providers::FutureProvider<std::vector<School>> visibleSchoolListProvider;
// After the structure check: the school's sessions, one per session name, newest first.
extern const providers::FutureProvider<std::vector<AcademicYear>> academicYearListProvider;
// After the structure check: the school's classes, one per name, in catalog order.
extern const providers::FutureProvider<std::vector<ClassEntity>> classListProvider;
// After the structure check: the sections of the query's class, or of all the school's classes.
extern const providers::FutureProvider<std::vector<Section>> sectionListProvider;
extern const providers::FutureProvider<std::vector<Subject>> subjectListProvider;

} // namespace veltra::structure
