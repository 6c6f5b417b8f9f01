#include "features/structure/presentation/structure_providers.h"

#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/data/structure_master_bootstrap.h"
#include "features/structure/data/structure_repositories_impl.h"
#include "features/structure/domain/structure_master_normalizer.h"

#include <QDebug>

namespace veltra::structure {

using providers::Ref;
using providers::valueOrThrow;

std::optional<QString> resolveStructureSchoolId(const auth::AuthState &state)
{
    const auth::AppUser *user = state.userOrNull();
    if (!user || !user->schoolId) {
        return std::nullopt;
    }
    const QString schoolId = user->schoolId->trimmed();
    return schoolId.isEmpty() ? std::nullopt : std::optional<QString>(schoolId);
}

const providers::Provider<std::optional<QString>> structureSchoolIdProvider {
    "structureSchoolIdProvider", [](Ref &ref) -> std::optional<QString> {
        try {
            return resolveStructureSchoolId(ref.watch(auth::authProvider));
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[structureSchoolId] sign-in state unreadable: ")
                    + QString::fromUtf8(error.what());
            return std::nullopt;
        }
    }};

const providers::Provider<std::shared_ptr<const auth::AppUser>> structureSignedInUserProvider {
    "structureSignedInUserProvider", [](Ref &ref) -> std::shared_ptr<const auth::AppUser> {
        try {
            const auth::AuthState state = ref.watch(auth::authProvider);
            const auth::AppUser *user = state.userOrNull();
            return user ? std::make_shared<const auth::AppUser>(*user) : nullptr;
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[structureSignedInUser] sign-in state unreadable: ")
                    + QString::fromUtf8(error.what());
            return nullptr;
        }
    }};

const providers::Provider<std::shared_ptr<SchoolRepository>> schoolRepositoryProvider {
    "schoolRepositoryProvider", [](Ref &ref) -> std::shared_ptr<SchoolRepository> {
        return std::make_shared<SchoolRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider));
    }};

const providers::Provider<std::shared_ptr<AcademicYearRepository>> academicYearRepositoryProvider {
    "academicYearRepositoryProvider", [](Ref &ref) -> std::shared_ptr<AcademicYearRepository> {
        return std::make_shared<AcademicYearRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                            ref.watch(structureSchoolIdProvider).value_or(QString()));
    }};

const providers::Provider<std::shared_ptr<ClassRepository>> classRepositoryProvider {
    "classRepositoryProvider", [](Ref &ref) -> std::shared_ptr<ClassRepository> {
        return std::make_shared<ClassRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                     ref.watch(structureSchoolIdProvider).value_or(QString()));
    }};

const providers::Provider<std::shared_ptr<SectionRepository>> sectionRepositoryProvider {
    "sectionRepositoryProvider", [](Ref &ref) -> std::shared_ptr<SectionRepository> {
        return std::make_shared<SectionRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                       ref.watch(structureSchoolIdProvider).value_or(QString()));
    }};

const providers::Provider<std::shared_ptr<SubjectRepository>> subjectRepositoryProvider {
    "subjectRepositoryProvider", [](Ref &ref) -> std::shared_ptr<SubjectRepository> {
        return std::make_shared<SubjectRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                       ref.watch(structureSchoolIdProvider).value_or(QString()));
    }};

const providers::StateNotifierProvider<SchoolQueryParamsNotifier, StructureQueryParams> schoolQueryParamsProvider {
    "schoolQueryParamsProvider", [](Ref &) { return std::make_unique<SchoolQueryParamsNotifier>(); }};
const providers::StateNotifierProvider<AcademicYearQueryParamsNotifier, StructureQueryParams>
    academicYearQueryParamsProvider {"academicYearQueryParamsProvider",
                                     [](Ref &) { return std::make_unique<AcademicYearQueryParamsNotifier>(); }};
const providers::StateNotifierProvider<ClassQueryParamsNotifier, StructureQueryParams> classQueryParamsProvider {
    "classQueryParamsProvider", [](Ref &) { return std::make_unique<ClassQueryParamsNotifier>(); }};
const providers::StateNotifierProvider<SectionQueryParamsNotifier, StructureQueryParams> sectionQueryParamsProvider {
    "sectionQueryParamsProvider", [](Ref &) { return std::make_unique<SectionQueryParamsNotifier>(); }};
const providers::StateNotifierProvider<SubjectQueryParamsNotifier, StructureQueryParams> subjectQueryParamsProvider {
    "subjectQueryParamsProvider", [](Ref &) { return std::make_unique<SubjectQueryParamsNotifier>(); }};

const providers::Provider<std::shared_ptr<StructureMasterBootstrap>> structureMasterBootstrapProvider {
    "structureMasterBootstrapProvider", [](Ref &ref) {
        return std::make_shared<StructureMasterBootstrap>(ref.watch(saas::firebaseFirestoreInstanceProvider));
    }};

namespace {

QCoro::Task<bool> structureReady(std::shared_ptr<StructureMasterBootstrap> bootstrap, std::optional<QString> schoolId)
{
    if (!schoolId) {
        co_return false;
    }
    try {
        auto report = co_await bootstrap->ensure(*schoolId);
        if (!report) {
            qWarning().noquote() << QStringLiteral("[structureMasterReady] ") + report.error().message();
            co_return false;
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[structureMasterReady] ") + QString::fromUtf8(error.what());
        co_return false;
    }
    co_return true;
}

// The query's own parent id when it has one, else the school.
StructureQueryParams structureScopedQuery(StructureQueryParams query, const std::optional<QString> &schoolId)
{
    if (!query.parentId || query.parentId->trimmed().isEmpty()) {
        query.parentId = schoolId;
    }
    return query;
}

} // namespace

const providers::FutureProvider<bool> structureMasterReadyProvider {
    "structureMasterReadyProvider", [](Ref ref) -> QCoro::Task<bool> {
        std::shared_ptr<StructureMasterBootstrap> bootstrap;
        std::optional<QString> schoolId;
        try {
            schoolId = ref.watch(structureSchoolIdProvider);
            bootstrap = ref.watch(structureMasterBootstrapProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[structureMasterReady] ") + QString::fromUtf8(error.what());
            co_return false;
        }
        co_return co_await structureReady(bootstrap, schoolId);
    }};

const providers::FutureProvider<std::vector<School>> schoolListProvider {
    "schoolListProvider", [](Ref ref) -> QCoro::Task<std::vector<School>> {
        const auto repository = ref.watch(schoolRepositoryProvider);
        const StructureQueryParams query = ref.watch(schoolQueryParamsProvider);
        co_return valueOrThrow(co_await repository->getSchools(query));
    }};

const providers::FutureProvider<std::vector<School>> visibleSchoolListProvider {
    "visibleSchoolListProvider", [](Ref ref) -> QCoro::Task<std::vector<School>> {
        const auto user = ref.watch(structureSignedInUserProvider);
        if (user && user->hasPermission(auth::AppPermission::platformManage)) {
            auto every = ref.watch(schoolListProvider.future());
            co_return co_await every;
        }
        const auto schoolId = ref.watch(structureSchoolIdProvider);
        const auto repository = ref.watch(schoolRepositoryProvider);
        const StructureQueryParams query = ref.watch(schoolQueryParamsProvider);
        if (!schoolId) {
            co_return std::vector<School> {};
        }
        auto school = co_await repository->getSchoolById(*schoolId);
        if (!school) {
            // The user's school document is missing: nothing to list; any other failure is the list's error.
            if (school.error().message() == QLatin1String("School not found")) {
                co_return std::vector<School> {};
            }
            throw providers::FailureError(school.error());
        }
        const QString search = query.searchQuery.value_or(QString()).toLower();
        if (!search.isEmpty() && !school->schoolName.toLower().contains(search)
            && !school->schoolCode.toLower().contains(search)) {
            co_return std::vector<School> {};
        }
        co_return std::vector<School> {*school};
    }};

const providers::FutureProvider<std::vector<AcademicYear>> academicYearListProvider {
    "academicYearListProvider", [](Ref ref) -> QCoro::Task<std::vector<AcademicYear>> {
        auto ready = ref.watch(structureMasterReadyProvider.future());
        const auto schoolId = ref.watch(structureSchoolIdProvider);
        const auto repository = ref.watch(academicYearRepositoryProvider);
        const StructureQueryParams query = structureScopedQuery(ref.watch(academicYearQueryParamsProvider), schoolId);
        co_await ready;
        auto years = valueOrThrow(co_await repository->getAcademicYears(query));
        std::erase_if(years, [&schoolId](const AcademicYear &year) {
            return !year.schoolId.isEmpty() && year.schoolId != schoolId.value_or(QString());
        });
        co_return StructureMasterNormalizer::uniqueSessions(years);
    }};

const providers::FutureProvider<std::vector<ClassEntity>> classListProvider {
    "classListProvider", [](Ref ref) -> QCoro::Task<std::vector<ClassEntity>> {
        auto ready = ref.watch(structureMasterReadyProvider.future());
        const auto schoolId = ref.watch(structureSchoolIdProvider);
        const auto repository = ref.watch(classRepositoryProvider);
        const StructureQueryParams query = structureScopedQuery(ref.watch(classQueryParamsProvider), schoolId);
        co_await ready;
        co_return StructureMasterNormalizer::uniqueClasses(valueOrThrow(co_await repository->getClasses(query)));
    }};

const providers::FutureProvider<std::vector<Section>> sectionListProvider {
    "sectionListProvider", [](Ref ref) -> QCoro::Task<std::vector<Section>> {
        auto ready = ref.watch(structureMasterReadyProvider.future());
        const auto repository = ref.watch(sectionRepositoryProvider);
        const StructureQueryParams query = ref.watch(sectionQueryParamsProvider);
        co_await ready;
        co_return StructureMasterNormalizer::uniqueSections(valueOrThrow(co_await repository->getSections(query)));
    }};

const providers::FutureProvider<std::vector<Subject>> subjectListProvider {
    "subjectListProvider", [](Ref ref) -> QCoro::Task<std::vector<Subject>> {
        const auto schoolId = ref.watch(structureSchoolIdProvider);
        const auto repository = ref.watch(subjectRepositoryProvider);
        const StructureQueryParams query = structureScopedQuery(ref.watch(subjectQueryParamsProvider), schoolId);
        co_return valueOrThrow(co_await repository->getSubjects(query));
    }};

} // namespace veltra::structure
