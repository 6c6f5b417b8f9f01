/*
 * Builds the chain of providers behind the student screens. The signed-in state yields a school
 * and a user id, these and the local-first layer yield a repository, and the list and detail reads
 * go through that repository. Each step uses ref.watch on the one before, so a new sign-in or
 * school is carried down to the lists. Repository failures are rethrown by valueOrThrow and become
 * the error of the future provider. After a write, invalidateStudentReads makes the cached reads
 * run again.
 */
#include "features/students/presentation/student_providers.h"

#include "core/desktop/import/entity_custom_field_service.h"
#include "core/providers/provider_container.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/synced_table_provider.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_repository_impl.h"
#include "veltra/foundation/async_utils.h"
#include "features/students/presentation/student_photo_loader.h"
#include "features/users/data/person_account_link.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/remote_file_storage.h"
#include "veltra/platform/printing.h"

#include <QDebug>

namespace veltra::students {

using providers::Ref;
using providers::valueOrThrow;

namespace {

// A std::exception while reading the sign-in state is logged and gives the same empty id as nobody
// being signed in, so callers can't tell the two apart.
QString providersUserIdOf(Ref &ref)
{
    try {
        const auto state = ref.watch(auth::authProvider);
        if (const auth::AppUser *user = state.userOrNull()) {
            return user->uid;
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[StudentProviders] sign-in state unreadable: ")
                + QString::fromUtf8(error.what());
    }
    return {};
}

// The query with the user's school when it names none.
StudentQueryParams providersScoped(StudentQueryParams query, const std::optional<QString> &school)
{
    // A blank school counts as none: a query for "  " with the user's school "s1" becomes a query
    // for "s1". A query that names a school keeps it exactly as given, without trimming. When the
    // user has no school either, the query ends with no school at all.
    if (!query.schoolId || query.schoolId->trimmed().isEmpty()) {
        query.schoolId = school;
    }
    return query;
}

} // namespace

// Tries the effective school first and the user's profile second, and returns the trimmed text, so
// " s1 " gives "s1". Blank text counts as absent in both places, so callers get either a non-empty
// id or nullopt. An exception in either read also ends as nullopt, after a warning.
const providers::Provider<std::optional<QString>> studentSchoolIdProvider {
    "studentSchoolIdProvider", [](Ref &ref) -> std::optional<QString> {
        try {
            if (auto school = ref.watch(auth::effectiveSchoolIdProvider); school && !school->trimmed().isEmpty()) {
                return school->trimmed();
            }
            const auto state = ref.watch(auth::authProvider);
            if (const auth::AppUser *user = state.userOrNull(); user && user->schoolId
                && !user->schoolId->trimmed().isEmpty()) {
                return user->schoolId->trimmed();
            }
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[StudentProviders] school unreadable: ")
                    + QString::fromUtf8(error.what());
        }
        return std::nullopt;
    }};

const providers::Provider<QString> studentUserIdProvider {"studentUserIdProvider",
                                                         [](Ref &ref) { return providersUserIdOf(ref); }};

// Hands out a plain pointer to the process-wide instance: users of this provider must not delete
// it.
const providers::Provider<hybrid::HybridOfflineBootstrap *> studentOfflineBootstrapProvider {
    "studentOfflineBootstrapProvider", [](Ref &) { return &hybrid::HybridOfflineBootstrap::instance(); }};

// The cloud repository is built in both cases, because the hybrid one uses it as its remote side.
// Without a school it receives an empty id instead of failing here.
const providers::Provider<std::shared_ptr<StudentRepository>> studentRepositoryProvider {
    "studentRepositoryProvider", [](Ref &ref) -> std::shared_ptr<StudentRepository> {
        auto cloud = std::make_shared<StudentRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                             ref.watch(studentSchoolIdProvider).value_or(QString()));
        hybrid::HybridOfflineBootstrap *bootstrap = ref.watch(studentOfflineBootstrapProvider);
        // The test runs when the provider is built, and the pointer stays the same when the layer
        // starts. Initialise the layer before the first read to get the hybrid repository.
        if (!bootstrap || !bootstrap->isInitialized()) {
            return cloud;
        }
        // The callback below holds the manager weakly, so a repository that outlives the
        // local-first layer does not keep the manager alive. Once the manager is gone, the
        // callback does nothing.
        std::weak_ptr<sync::SyncManager> manager = bootstrap->syncManager();
        HybridStudentRepository::Collaborators c;
        c.cloud = cloud;
        c.localDb = bootstrap->localDb();
        c.connectivity = bootstrap->connectivity();
        c.queue = bootstrap->syncQueue();
        c.cache = bootstrap->cache();
        c.syncInBackground = [manager] {
            if (const auto running = manager.lock()) {
                // The run is not awaited: the repository call that asked for it goes on without
                // waiting for the sync to end.
                fireAndForget(running->syncAll(), QStringLiteral("StudentSync"));
            }
        };
        return std::make_shared<HybridStudentRepository>(std::move(c));
    }};

const providers::StateNotifierProvider<StudentQueryParamsNotifier, StudentQueryParams> studentQueryParamsProvider {
    "studentQueryParamsProvider", [](Ref &) { return std::make_unique<StudentQueryParamsNotifier>(); }};

// The coroutine takes Ref by value, so its own copy stays valid across the co_await. Everything it
// depends on is watched before that suspension.
const providers::FutureProvider<std::vector<Student>> studentListProvider {
    "studentListProvider", [](Ref ref) -> QCoro::Task<std::vector<Student>> {
        // Read again when a synchronisation run brings students into the local table.
        ref.watch(sync::syncedTableProvider(database::LocalEntityType::student));
        // Watching both the query and the school means that a new filter, a new page or a switch
        // of school each lead to a new read.
        const auto query = providersScoped(ref.watch(studentQueryParamsProvider), ref.watch(studentSchoolIdProvider));
        const auto repository = ref.watch(studentRepositoryProvider);
        co_return valueOrThrow(co_await repository->getStudents(query));
    }};

// Keeps a separate provider for each student id. The id is taken by value because the coroutine
// still needs it after the caller has returned.
const providers::ProviderFamily<providers::FutureProvider<Student>, QString> studentDetailProvider =
    providers::FutureProvider<Student>::family<QString>("studentDetailProvider",
                                                        [](Ref ref, QString id) -> QCoro::Task<Student> {
                                                            const auto repository = ref.watch(studentRepositoryProvider);
                                                            co_return valueOrThrow(co_await repository->getStudentById(id));
                                                        });

const providers::FutureProvider<QString> ownStudentRecordIdProvider = providers::FutureProvider<QString>::autoDispose(
    "ownStudentRecordIdProvider", [](Ref ref) -> QCoro::Task<QString> {
        const auth::AuthState state = ref.watch(auth::authProvider);
        const auto user = state.user();
        // Only a student account needs the lookup. For another role the uid is the answer, and for
        // nobody signed in it is "", both without asking the database.
        if (!user || user->role != auth::UserRole::student) {
            co_return user ? user->uid : QString();
        }
        co_return co_await users::PersonAccountLink(ref.watch(saas::firebaseFirestoreInstanceProvider))
            .studentRecordOfAccount(user->uid);
    });

// QSet::remove returns whether the id was there, so one call both tests and removes. With {a, b}
// selected, toggling b gives {a}, and toggling c gives {a, b, c}. The change is made on a copy and
// published through setState, so listeners see one finished set.
void SelectedStudentsNotifier::toggle(const QString &id)
{
    QSet<QString> next = state();
    if (!next.remove(id)) {
        next.insert(id);
    }
    setState(std::move(next));
}

const providers::StateNotifierProvider<SelectedStudentsNotifier, QSet<QString>> selectedStudentsProvider {
    "selectedStudentsProvider", [](Ref &) { return std::make_unique<SelectedStudentsNotifier>(); }};

// Watches the user and the school, so a switch of either builds a new notifier for the new pair
// and does not carry over the old one's state.
const providers::StateNotifierProvider<StudentColumnPrefsNotifier, StudentColumnPrefs> studentColumnPrefsProvider {
    "studentColumnPrefsProvider", [](Ref &ref) {
        const QString userId = ref.watch(studentUserIdProvider);
        const QString school = ref.watch(studentSchoolIdProvider).value_or(QString());
        std::shared_ptr<desktop::EntityCustomFieldService> customFields;
        // Custom fields are optional: when the database can't be had, customFields stays null and
        // the notifier is still built. The preferences are read outside this try, so a failure
        // there does reach the caller.
        try {
            customFields = std::make_shared<desktop::EntityCustomFieldService>(
                ref.watch(saas::firebaseFirestoreInstanceProvider));
        } catch (const std::exception &error) {
            qDebug().noquote() << QStringLiteral("[StudentColumnPrefs] no custom fields: ") + QString::fromUtf8(error.what());
        }
        return std::make_unique<StudentColumnPrefsNotifier>(ref.watch(auth::authPreferencesProvider), userId, school,
                                                            customFields);
    }};

const providers::StateNotifierProvider<StudentModuleViewNotifier, StudentModuleView> studentModuleViewProvider {
    "studentModuleViewProvider",
    [](Ref &ref) { return std::make_unique<StudentModuleViewNotifier>(ref.watch(auth::authPreferencesProvider)); }};

const providers::Provider<std::shared_ptr<platform::Printing>> studentPrintingProvider {
    "studentPrintingProvider", [](Ref &) -> std::shared_ptr<platform::Printing> { return std::make_shared<platform::QtPrinting>(); }};

// Wraps the backend storage in the access control of the signed-in identity. Because that control
// is watched, a change of it gives a new loader instead of one holding the former rights.
const providers::Provider<std::shared_ptr<StudentPhotoLoader>> studentPhotoLoaderProvider {
    "studentPhotoLoaderProvider", [](Ref &ref) -> std::shared_ptr<StudentPhotoLoader> {
        auto storage = std::make_shared<platform::AuthorizedFileStorage>(platform::backendFileStorage(),
                                                                        ref.watch(saas::cloudAccessControlProvider));
        return std::make_shared<StudentPhotoLoader>(std::move(storage));
    }};

// Call this after the write has finished, or the new reads may still see the old data. The class
// counts are built on the roster, so renewing the roster renews them too. Section pages are
// invalidated without a key, which covers each class, section and page already loaded.
void invalidateStudentReads(providers::ProviderContainer &container)
{
    container.invalidate(studentListProvider);
    container.invalidate(studentRosterForClassViewProvider);
    container.invalidate(sectionStudentsProvider);
}

} // namespace veltra::students
