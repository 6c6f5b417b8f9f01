/*
 * Wires homework data to the screens: providers choose the file store and repository, and three
 * notifiers load lists and write changes back. Reads flow from the auth state through a repository
 * query into a notifier's state, and they run again when a watched provider changes. Writes read
 * the repository once, await it, and turn a Failure into an exception. Only after a success does
 * the notifier touch its state, by patching the loaded list or by invalidating itself to load
 * again. A notifier can be disposed while a write is awaited, so each write checks that it still
 * exists before using it.
 */
#include "features/homework/presentation/homework_providers.h"

#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/synced_table_provider.h"
#include "core/session/auth_providers.h"
#include "features/homework/data/homework_repository_impl.h"
#include "features/homework/data/hybrid_homework_repository.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/presentation/student_providers.h"
#include "features/users/data/person_account_link.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/remote_file_storage.h"

#include <QPointer>

namespace veltra::homework {

using providers::AsyncValue;
using providers::Ref;
using providers::valueOrThrow;

namespace {

// Returns a reference into `state`, so a caller that uses the user must keep that state in a local
// variable for as long. Callers that only need the sign-in check may pass a temporary and drop the
// result.
const auth::AppUser &homeworkSignedIn(const auth::AuthState &state)
{
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        throw std::runtime_error("Not authenticated");
    }
    return *user;
}

// Does for calls without a value what valueOrThrow does for the others: the Failure travels inside
// a FailureError, from which hwErrorOf takes the message to show.
void homeworkThrowOnFailure(const Result<void> &result)
{
    if (!result) {
        throw providers::FailureError(result.error());
    }
}

} // namespace

// Hands out the address of a shared instance; whoever reads it doesn't own it and must not delete
// it.
const providers::Provider<hybrid::HybridOfflineBootstrap *> homeworkOfflineBootstrapProvider {
    "homeworkOfflineBootstrapProvider", [](Ref &) { return &hybrid::HybridOfflineBootstrap::instance(); }};

const providers::Provider<std::shared_ptr<platform::FileStorage>> homeworkFileStorageProvider {
    "homeworkFileStorageProvider", [](Ref &ref) -> std::shared_ptr<platform::FileStorage> {
        // A homework's files are decided through the homework (its teacher), read as the caller reads it.
        return std::make_shared<platform::AuthorizedFileStorage>(platform::backendFileStorage(),
                                                                 ref.watch(saas::cloudAccessControlProvider), nullptr,
                                                                 ref.watch(saas::firebaseFirestoreInstanceProvider));
    }};

// Watches the auth state, so signing in or out builds a new repository, and the notifiers that
// watch this provider load again through it.
const providers::Provider<std::shared_ptr<HomeworkRepository>> homeworkRepositoryProvider =
    providers::Provider<std::shared_ptr<HomeworkRepository>>::autoDispose(
        "homeworkRepositoryProvider", [](Ref &ref) -> std::shared_ptr<HomeworkRepository> {
            // Reduced to a bool so that the guard holds a plain copy and needs no `ref` later. The
            // answer is fixed for this repository's lifetime; a changed sign-in reaches writes
            // through the repository built next.
            const bool signedIn = ref.watch(auth::authProvider).userOrNull() != nullptr;
            hybrid::RecordWriteGuard guard {[signedIn] { return signedIn; }};
            auto cloud = std::make_shared<HomeworkRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                                  ref.watch(homeworkFileStorageProvider), guard);
            hybrid::HybridOfflineBootstrap *bootstrap = ref.watch(homeworkOfflineBootstrapProvider);
            // Without an initialised bootstrap there are no offline services to build on, so calls
            // go straight to the cloud repository.
            if (!bootstrap || !bootstrap->isInitialized()) {
                return cloud;
            }
            // Wraps the same cloud repository and shares its guard, so both layers judge a write
            // by the same sign-in state.
            return std::make_shared<HybridHomeworkRepository>(cloud, hybrid::OfflineFirstServices::fromBootstrap(*bootstrap),
                                                              guard);
        });

QCoro::Task<std::vector<Homework>> HomeworkList::build(Ref ref)
{
    // Read again when a synchronisation run brings homework into the local table.
    ref.watch(sync::syncedTableProvider(database::LocalEntityType::homework));
    // `state` stays a local of the coroutine because `user` points into it and is still read after
    // the awaits below.
    const auto repository = ref.watch(homeworkRepositoryProvider);
    const auto state = ref.watch(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        co_return std::vector<Homework> {};
    }
    HomeworkQuery query;
    query.schoolId = user->schoolId.value_or(QString());
    query.classId = m_params.classId;
    query.sectionId = m_params.sectionId;
    query.subject = m_params.subject;
    // A student's class and section replace the filters taken from the parameters, while the
    // subject filter stays. With parameters class "A" and subject "Maths", a student whose record
    // says class "B" queries class "B" and "Maths".
    if (user->role == auth::UserRole::student) {
        const auto students = ref.watch(students::studentRepositoryProvider);
        // Her own record: the school's record her account joined, else the one under her uid.
        const QString record = co_await users::PersonAccountLink(ref.watch(saas::firebaseFirestoreInstanceProvider))
                                   .studentRecordOfAccount(user->uid);
        if (const auto own = co_await students->getStudentById(record)) {
            query.classId = own->classId;
            query.sectionId = own->sectionId;
        }
    }
    co_return valueOrThrow(co_await repository->getHomeworks(query));
}

// The sign-in check comes first, so a signed-out call throws before the repository is reached.
QCoro::Task<void> HomeworkList::addHomework(Homework homework)
{
    homeworkSignedIn(ref().read(auth::authProvider));
    const auto repository = ref().read(homeworkRepositoryProvider);
    QPointer<HomeworkList> self(this);
    const Homework created = valueOrThrow(co_await repository->createHomework(std::move(homework)));
    // The list may have been disposed or begun loading during the await, so its state is examined
    // only now, not before the write.
    if (self && self->mounted() && self->state().hasValue()) {
        std::vector<Homework> list = *self->state().valueOrPrevious();
        // Goes to the front because getHomeworks answers the newest createdAt first.
        list.insert(list.begin(), created);
        self->setState(AsyncValue<std::vector<Homework>>::data(std::move(list)));
    } else if (self && self->mounted()) {
        // Still loading: the read under way began before this write, so read again.
        self->ref().invalidateSelf();
    }
}

// Without the opened copy there is nothing to compare with, so the repository receives the edited
// record as a whole.
QCoro::Task<void> HomeworkList::updateHomework(Homework homework)
{
    return saveEdit(std::nullopt, std::move(homework));
}

QCoro::Task<void> HomeworkList::updateHomework(Homework opened, Homework edited)
{
    return saveEdit(std::move(opened), std::move(edited));
}

// Shared path of both updateHomework overloads; whether `opened` is set decides which repository
// call runs.
QCoro::Task<void> HomeworkList::saveEdit(std::optional<Homework> opened, Homework edited)
{
    homeworkSignedIn(ref().read(auth::authProvider));
    const auto repository = ref().read(homeworkRepositoryProvider);
    QPointer<HomeworkList> self(this);
    auto write = opened ? repository->updateHomeworkFrom(std::move(*opened), std::move(edited))
                        : repository->updateHomework(std::move(edited));
    // The repository's answer goes into the list instead of `edited`, because it can hold fields
    // another desk changed in the meantime.
    const Homework saved = valueOrThrow(co_await std::move(write));
    if (self && self->mounted() && self->state().hasValue()) {
        std::vector<Homework> list = *self->state().valueOrPrevious();
        // Replaces the entry in place, so the order stays as loaded; if no id matches, the list
        // keeps its content.
        for (Homework &item : list) {
            if (item.id == saved.id) {
                item = saved;
            }
        }
        self->setState(AsyncValue<std::vector<Homework>>::data(std::move(list)));
    } else if (self && self->mounted()) {
        self->ref().invalidateSelf();
    }
}

QCoro::Task<void> HomeworkList::deleteHomework(QString id)
{
    homeworkSignedIn(ref().read(auth::authProvider));
    const auto repository = ref().read(homeworkRepositoryProvider);
    QPointer<HomeworkList> self(this);
    // `id` is passed as a copy, since it is needed again below to take the entry out of the list.
    homeworkThrowOnFailure(co_await repository->deleteHomework(id));
    if (self && self->mounted() && self->state().hasValue()) {
        std::vector<Homework> list = *self->state().valueOrPrevious();
        std::erase_if(list, [&id](const Homework &item) { return item.id == id; });
        self->setState(AsyncValue<std::vector<Homework>>::data(std::move(list)));
    } else if (self && self->mounted()) {
        self->ref().invalidateSelf();
    }
}

// Each distinct set of filters has its own notifier, so screens asking with equal filters share
// one loaded list.
const providers::ProviderFamily<providers::AsyncNotifierProvider<HomeworkList, std::vector<Homework>>, HomeworkListParams>
    homeworkListProvider = providers::AsyncNotifierProvider<HomeworkList, std::vector<Homework>>::autoDisposeFamily<
        HomeworkListParams>("homeworkListProvider",
                            [](Ref &, HomeworkListParams params) { return std::make_unique<HomeworkList>(std::move(params)); });

// Leaves the homework id open and fixes the student, giving this student's submissions across all
// homework.
QCoro::Task<std::vector<HomeworkSubmission>> StudentSubmissions::build(Ref ref)
{
    const auto repository = ref.watch(homeworkRepositoryProvider);
    const auto state = ref.watch(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        co_return std::vector<HomeworkSubmission> {};
    }
    co_return valueOrThrow(
        co_await repository->getSubmissions(user->schoolId.value_or(QString()), std::nullopt, m_studentId));
}

QCoro::Task<void> StudentSubmissions::markSubmission(QString homeworkId, QString status, QStringList attachments,
                                                     QString studentRemarks)
{
    // Kept in a local because `user` refers into it and is read again after the account lookup and
    // when the submission is filled.
    const auto state = ref().read(auth::authProvider);
    const auth::AppUser &user = homeworkSignedIn(state);
    // A parent or a teacher looking at a student's submissions reads them; only the student marks, her own (the
    // record her account joined, or the one under her uid).
    const QString studentId = m_studentId;
    const auto repository = ref().read(homeworkRepositoryProvider);
    // Everything needed from the notifier is taken before the first await; afterwards it is
    // reached only through `self`.
    QPointer<StudentSubmissions> self(this);
    QString ownRecord;
    // Other roles are refused below whatever their record is, so the lookup is spared for them.
    if (user.role == auth::UserRole::student) {
        const auto documents = ref().read(saas::firebaseFirestoreInstanceProvider);
        ownRecord = co_await users::PersonAccountLink(documents).studentRecordOfAccount(user.uid);
    }
    // Either match is enough. For uid "u1" joined to record "s7", a notifier for "s7" passes
    // through ownRecord and one for "u1" through the uid; one for "s8" is refused.
    if (user.role != auth::UserRole::student || (user.uid != studentId && ownRecord != studentId)) {
        throw std::runtime_error(kOnlyStudentSubmits.toStdString());
    }
    // The student's mark rewrites the whole submission (a grade given before is cleared), held to the version
    // the back end holds when it goes.
    HomeworkSubmission submission;
    // Homework "h1" and student "s7" give "h1_s7", so marking again replaces the same submission
    // instead of adding a second.
    submission.id = HomeworkSubmission::idFor(homeworkId, studentId);
    submission.schoolId = user.schoolId.value_or(QString());
    submission.homeworkId = homeworkId;
    submission.studentId = studentId;
    submission.status = status;
    // The optional is set even when the caller leaves the remarks out; it then holds an empty
    // string, not nullopt.
    submission.studentRemarks = studentRemarks;
    submission.studentAttachments = attachments;
    submission.markedAt = Clock::instance().now();
    homeworkThrowOnFailure(co_await repository->markSubmission(std::move(submission)));
    // The repository answers no record here, so the list is loaded again instead of patched.
    if (self && self->mounted()) {
        self->ref().invalidateSelf();
    }
}

const providers::ProviderFamily<providers::AsyncNotifierProvider<StudentSubmissions, std::vector<HomeworkSubmission>>,
                                QString>
    studentSubmissionsProvider
    = providers::AsyncNotifierProvider<StudentSubmissions, std::vector<HomeworkSubmission>>::autoDisposeFamily<QString>(
        "studentSubmissionsProvider",
        [](Ref &, QString studentId) { return std::make_unique<StudentSubmissions>(std::move(studentId)); });

// The mirror of the student's list: the homework is fixed and the student left open.
QCoro::Task<std::vector<HomeworkSubmission>> TeacherSubmissions::build(Ref ref)
{
    const auto repository = ref.watch(homeworkRepositoryProvider);
    const auto state = ref.watch(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        co_return std::vector<HomeworkSubmission> {};
    }
    co_return valueOrThrow(
        co_await repository->getSubmissions(user->schoolId.value_or(QString()), m_homeworkId, std::nullopt));
}

QCoro::Task<void> TeacherSubmissions::gradeSubmission(QString submissionId, std::optional<QString> grade,
                                                      std::optional<QString> teacherRemarks)
{
    if (!state().hasValue()) {
        co_return;
    }
    // A copy of the list, so `it` stays valid whatever happens to the notifier's state.
    const std::vector<HomeworkSubmission> loaded = *state().valueOrPrevious();
    const auto it = std::find_if(loaded.begin(), loaded.end(),
                                 [&submissionId](const HomeworkSubmission &s) { return s.id == submissionId; });
    if (it == loaded.end()) {
        throw std::runtime_error("Submission not found: " + submissionId.toStdString());
    }
    HomeworkSubmission graded = *it;
    graded.status = QStringLiteral("graded");
    // Both values replace the earlier ones, so leaving out the grade or the remarks clears what
    // was there.
    graded.grade = std::move(grade);
    graded.teacherRemarks = std::move(teacherRemarks);
    graded.markedAt = Clock::instance().now();
    const auto repository = ref().read(homeworkRepositoryProvider);
    QPointer<TeacherSubmissions> self(this);
    // Only what the grading changed goes, from the copy the list loaded: the student's work sent again
    // meanwhile stays.
    homeworkThrowOnFailure(co_await repository->markSubmissionFrom(*it, graded));
    // markSubmissionFrom answers only success or failure, so the local graded copy is what the
    // list shows. If no list is loaded at this point, nothing is patched.
    if (self && self->mounted() && self->state().hasValue()) {
        std::vector<HomeworkSubmission> list = *self->state().valueOrPrevious();
        for (HomeworkSubmission &item : list) {
            if (item.id == graded.id) {
                item = graded;
            }
        }
        self->setState(AsyncValue<std::vector<HomeworkSubmission>>::data(std::move(list)));
    }
}

const providers::ProviderFamily<providers::AsyncNotifierProvider<TeacherSubmissions, std::vector<HomeworkSubmission>>,
                                QString>
    teacherSubmissionsProvider
    = providers::AsyncNotifierProvider<TeacherSubmissions, std::vector<HomeworkSubmission>>::autoDisposeFamily<QString>(
        "teacherSubmissionsProvider",
        [](Ref &, QString homeworkId) { return std::make_unique<TeacherSubmissions>(std::move(homeworkId)); });

} // namespace veltra::homework
