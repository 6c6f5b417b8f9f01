/*
 * Wires the teacher area together: which school and repository apply, what the signed-in user may
 * do, the list being shown, and the classes a picker may offer. Providers watch one another, so a
 * change of user or school passes through the repository to the teacher list. The class scope
 * joins the signed-in user's role with the teacher's own record, and classesToChoose applies it to
 * the class list. followClassPicker tells a picker when either of those changes, so that it can
 * fill itself again.
 */
#include "features/teachers/presentation/teacher_providers.h"

#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/synced_table_provider.h"
#include "core/session/auth_providers.h"
#include "features/people/presentation/record_access.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/teachers/data/hybrid_teacher_repository.h"
#include "features/teachers/data/teacher_repository_impl.h"
#include "features/teachers/data/teacher_substitute_service.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/users/data/person_account_link.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QPointer>

#include <algorithm>

namespace veltra::teachers {

using providers::Ref;
using providers::valueOrThrow;

const providers::Provider<QString> teacherSchoolIdProvider {"teacherSchoolIdProvider", [](Ref &ref) {
    return people::recordSchoolId(ref, people::RecordSchool::effective, "TeacherProviders");
}};

// The pointer is borrowed from instance(), so readers must not delete it.
const providers::Provider<hybrid::HybridOfflineBootstrap *> teacherOfflineBootstrapProvider {
    "teacherOfflineBootstrapProvider", [](Ref &) { return &hybrid::HybridOfflineBootstrap::instance(); }};

// Picks one of three sources: the public directory for a parent or student, the cloud alone while
// the offline store is not initialised, and otherwise the hybrid of cloud and local database. What
// is watched here rebuilds the repository when it changes, so consumers should fetch it from the
// provider instead of keeping an old one.
const providers::Provider<std::shared_ptr<TeacherRepository>> teacherRepositoryProvider {
    "teacherRepositoryProvider", [](Ref &ref) -> std::shared_ptr<TeacherRepository> {
        // Families see the teachers' public directory, read from the cloud; the records are the staff's.
        bool family = false;
        try {
            const auto state = ref.watch(auth::authProvider);
            const auth::AppUser *user = state.userOrNull();
            family = user && (user->role == auth::UserRole::parent || user->role == auth::UserRole::student);
        } catch (const std::exception &) {
            // Without a signed-in subject nothing is a family's: the records' own rule decides.
        }
        // Decided before the offline parts are touched, so a family's session does not get the
        // hybrid repository with its local database and queue.
        if (family) {
            return std::make_shared<TeacherRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                           ref.watch(teacherSchoolIdProvider), std::chrono::seconds(20),
                                                           TeacherRepositoryImpl::Source::directory);
        }
        auto cloud = std::make_shared<TeacherRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                             ref.watch(teacherSchoolIdProvider));
        hybrid::HybridOfflineBootstrap *bootstrap = ref.watch(teacherOfflineBootstrapProvider);
        // Checked when the repository is built. The collaborators below are taken from the
        // bootstrap only after this test has passed.
        if (!bootstrap || !bootstrap->isInitialized()) {
            return cloud;
        }
        // Held weakly so that the repository does not keep the sync manager alive. Once the
        // manager is gone, lock() gives null and a sync request does nothing.
        std::weak_ptr<sync::SyncManager> manager = bootstrap->syncManager();
        HybridTeacherRepository::Collaborators c;
        c.cloud = cloud;
        c.localDb = bootstrap->localDb();
        c.connectivity = bootstrap->connectivity();
        c.queue = bootstrap->syncQueue();
        c.cache = bootstrap->cache();
        c.syncSchool = [manager](QString schoolId) {
            if (const auto running = manager.lock()) {
                // Started without waiting, so the caller is not held up by the synchronisation.
                fireAndForget(running->syncAll(false, schoolId), QStringLiteral("TeacherSync"));
            }
        };
        return std::make_shared<HybridTeacherRepository>(std::move(c));
    }};

// With nobody signed in, the viewer keeps its default values.
const providers::Provider<TeacherViewer> teacherViewerProvider {"teacherViewerProvider", [](Ref &ref) {
    TeacherViewer viewer;
    const auto state = ref.watch(auth::authProvider);
    if (const auth::AppUser *user = state.userOrNull()) {
        viewer.signedIn = true;
        viewer.uid = user->uid;
        const QString name = user->fullName().trimmed();
        // The approver falls back to the account id: a full name of only spaces with uid "u7"
        // gives "u7".
        viewer.approverName = name.isEmpty() ? user->uid : name;
        viewer.canManageDocuments = user->hasAdminAccess();
    }
    return viewer;
}};

const providers::Provider<std::shared_ptr<TeacherSubstituteService>> teacherSubstituteServiceProvider {
    "teacherSubstituteServiceProvider", [](Ref &ref) -> std::shared_ptr<TeacherSubstituteService> {
        const QString school = ref.watch(teacherSchoolIdProvider);
        // Without a school there is no service, so whoever reads this provider has to expect null.
        if (school.trimmed().isEmpty()) {
            return nullptr;
        }
        return std::make_shared<TeacherSubstituteService>(ref.watch(saas::firebaseFirestoreInstanceProvider), school);
    }};

const providers::StateNotifierProvider<TeacherQueryParamsNotifier, TeacherQueryParams> teacherQueryParamsProvider {
    "teacherQueryParamsProvider", [](Ref &) { return std::make_unique<TeacherQueryParamsNotifier>(); }};

// Two empty answers differ here: nullopt means the user is not a teacher and no class limit
// applies, while an empty list means a teacher with no known classes.
const providers::FutureProvider<std::optional<QStringList>> signedInTeacherClassIdsProvider
    = providers::FutureProvider<std::optional<QStringList>>::autoDispose(
        "signedInTeacherClassIdsProvider", [](Ref ref) -> QCoro::Task<std::optional<QStringList>> {
            const auth::AuthState state = ref.watch(auth::authProvider);
            const auto user = state.user();
            if (!user || (user->role != auth::UserRole::teacher && user->role != auth::UserRole::classTeacher)) {
                co_return std::nullopt;
            }
            // Watched before the first co_await, so the dependency is registered before the
            // coroutine can suspend.
            const auto repository = ref.watch(teacherRepositoryProvider);
            // The teacher's own record: the one her profile names ("teacherRecordId", which names her back),
            // else the one under her account's id.
            const QString recordId = co_await users::PersonAccountLink(ref.watch(saas::firebaseFirestoreInstanceProvider))
                                         .recordOfAccount(user->uid, users::PersonAccountLink::Kind::teacher);
            const auto own = co_await repository->getTeacherById(recordId);
            // A failed read gives an empty list, not nullopt, so a teacher whose record cannot be
            // read is not treated as unlimited.
            co_return own ? own->assignedClassIds : QStringList {};
        });

// The immediate form of the provider above, for code that cannot wait. The role is tested again
// from the current session, so a user who is not a teacher gets nullopt without waiting for the
// record.
std::optional<QStringList> teacherClassScope(providers::ProviderContainer &container)
{
    const auto user = container.read(auth::authProvider).user();
    if (!user || (user->role != auth::UserRole::teacher && user->role != auth::UserRole::classTeacher)) {
        return std::nullopt;
    }
    const auto state = container.read(signedInTeacherClassIdsProvider);
    const auto &classes = state.valueOrPrevious();
    // While the ids are loading or could not be read, a teacher's scope is empty, which keeps a
    // picker from briefly offering every class. The checks run in order: a value is there, the
    // pointer is set, and the optional inside it is filled.
    return state.hasValue() && classes && *classes ? **classes : QStringList {};
}

// `kept` is an id that stays on offer even outside the teacher's scope, so a record's present
// class does not drop out of its picker. With classes 1, 2 and 3, scope {2} and kept 3, the result
// is 2 and 3.
std::vector<structure::ClassEntity> classesToChoose(providers::ProviderContainer &container, const QString &kept)
{
    const auto state = container.read(structure::classListProvider);
    std::vector<structure::ClassEntity> classes = state.hasValue() ? *state.valueOrPrevious()
                                                                   : std::vector<structure::ClassEntity> {};
    std::stable_sort(classes.begin(), classes.end(),
                     [](const auto &a, const auto &b) { return a.displayOrder < b.displayOrder; });
    // No scope leaves the list whole; an empty scope removes everything but `kept`.
    if (const auto scope = teacherClassScope(container)) {
        std::erase_if(classes, [&](const structure::ClassEntity &entity) {
            return !scope->contains(entity.id) && entity.id != kept;
        });
    }
    return classes;
}

// The subscriptions are handed to the caller, who owns them from then on.
std::vector<providers::ProviderSubscription> followClassPicker(providers::ProviderContainer &container, QObject *owner,
                                                               std::function<void()> fillClasses,
                                                               std::function<void()> fillSections)
{
    const QPointer<QObject> guard(owner);
    // Wraps a fill function so that the owner is checked at the time of each call: a change
    // arriving after the owner's destruction must not reach widgets that are gone.
    auto whileOwned = [guard](std::function<void()> fill) {
        return [guard, fill = std::move(fill)](const auto &, const auto &) {
            if (guard) {
                fill();
            }
        };
    };
    std::vector<providers::ProviderSubscription> subscriptions;
    subscriptions.push_back(container.listen(structure::classListProvider, whileOwned(fillClasses),
                                             providers::ListenOptions {true}, [](std::exception_ptr) {}));
    // The scope can arrive after the class list, so it triggers the same fill. teacherClassScope
    // only reads this provider, and this listener is what announces the ids.
    subscriptions.push_back(container.listen(signedInTeacherClassIdsProvider, whileOwned(fillClasses),
                                             providers::ListenOptions {false}, [](std::exception_ptr) {}));
    subscriptions.push_back(container.listen(structure::sectionListProvider, whileOwned(std::move(fillSections)),
                                             providers::ListenOptions {true}, [](std::exception_ptr) {}));
    return subscriptions;
}

const providers::FutureProvider<std::vector<Teacher>> teacherListProvider {
    "teacherListProvider", [](Ref ref) -> QCoro::Task<std::vector<Teacher>> {
        // The school (and through it the user and the effective school) rebuilds the list.
        ref.watch(teacherSchoolIdProvider);
        // Read again when a synchronisation run brings teachers into the local table.
        ref.watch(sync::syncedTableProvider(database::LocalEntityType::teacher));
        // Changing the search or another query parameter reads the list again, since the whole
        // parameter object is watched.
        const auto params = ref.watch(teacherQueryParamsProvider);
        const auto repository = ref.watch(teacherRepositoryProvider);
        // A failed read is thrown, so it becomes the provider's error state and cannot be mistaken
        // for a school without teachers.
        co_return valueOrThrow(co_await repository->getTeachers(params));
    }};

// One selection of ids serves both the working and the archived list.
const presentation::SelectionProvider selectedTeachersProvider {
    "selectedTeachersProvider", [](Ref &) { return std::make_unique<presentation::SelectedIdsNotifier>(); }};

} // namespace veltra::teachers
