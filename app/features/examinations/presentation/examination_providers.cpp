/*
 * Connects the examination screens to their data through providers. The first group builds the
 * repositories and the result service for the signed-in account; the notifiers and futures after
 * it read through them. Reads watch the account and the effective school, so a change of either
 * runs them again, while actions only read the current values. After a successful write the
 * examination list patches its loaded state, whereas marks and report cards invalidate themselves
 * and are read again. A report card run also moves the status of its examination before the cards
 * are reloaded.
 */
#include "features/examinations/presentation/examination_providers.h"

#include "core/session/role_names.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/synced_table_provider.h"
#include "core/session/auth_providers.h"
#include "features/examinations/data/examination_repository_impl.h"
#include "features/examinations/data/examination_result_service.h"
#include "features/examinations/data/hybrid_examination_repository.h"
#include "features/examinations/data/report_card_repository_impl.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/presentation/student_providers.h"

#include <QDebug>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <tuple>

namespace veltra::examinations {

using providers::AsyncValue;
using providers::Ref;
using providers::valueOrThrow;

namespace {

// The school of the signed-in account, or the empty text.
QString examSchoolOf(const auth::AuthState &state, const std::optional<QString> &effective)
{
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        return {};
    }
    // The effective school wins over the account's own. The fallback applies only when no
    // effective school is given at all: one that is present but empty is used as it is.
    return effective.value_or(user->schoolId.value_or(QString()));
}

// The actor of examination changes: signed in with examManage.
ExamActor examManager(const Ref &ref)
{
    // Read, not watched, because this runs inside an action and must not make the caller depend on
    // the account. It reports failure by throwing, so callers run it before they start a write.
    const auto actor = resolveExamActor(ref.read(auth::authProvider), ref.read(auth::effectiveSchoolIdProvider));
    if (!actor) {
        throw providers::FailureError(UnknownFailure(kExamNotAuthenticated));
    }
    if (!actor->canManage) {
        throw providers::FailureError(UnknownFailure(QStringLiteral("permission-denied: examManage is required")));
    }
    return *actor;
}

// Resolves the actor once, while a provider is being built, and returns a function that repeats
// that answer. Both sources are watched, so a change of account or school rebuilds the provider
// with a new actor. An object still held from before the change keeps answering with the old one.
ExamActorResolver examFixedActor(Ref &ref)
{
    const auto actor = resolveExamActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
    return [actor] { return actor; };
}

} // namespace

// Returns nothing when no one is signed in. The right to manage examinations includes entering and
// publishing marks, so a manager needs neither of the other two permissions.
std::optional<ExamActor> resolveExamActor(const auth::AuthState &state, const std::optional<QString> &effectiveSchoolId)
{
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        return std::nullopt;
    }
    ExamActor actor;
    actor.uid = user->uid;
    actor.role = auth::userRoleEnumName(user->role);
    // The same rule as in examSchoolOf. The two must agree, or lists would be read for one school
    // while the actor belongs to another.
    actor.schoolId = effectiveSchoolId.value_or(user->schoolId.value_or(QString()));
    actor.canManage = user->hasPermission(auth::AppPermission::examManage);
    actor.canEnterMarks = actor.canManage || user->hasPermission(auth::AppPermission::marksEnter);
    actor.canPublish = actor.canManage || user->hasPermission(auth::AppPermission::marksPublish);
    return actor;
}

// Orders by class, then by term. Two arguments count as equal in an ordered container when neither
// is less than the other, so leaving a field out would make the lists of different terms
// indistinguishable.
bool ExaminationListArgs::operator<(const ExaminationListArgs &other) const
{
    return std::tie(classId, term) < std::tie(other.classId, other.term);
}

bool ExamMarksArgs::operator<(const ExamMarksArgs &other) const
{
    return std::tie(examinationId, subject) < std::tie(other.examinationId, other.subject);
}

// Hands out the address of the process-wide instance, so a reader must not delete it. Readers
// below also test that it has been initialised before taking services from it.
const providers::Provider<hybrid::HybridOfflineBootstrap *> examinationOfflineBootstrapProvider {
    "examinationOfflineBootstrapProvider", [](Ref &) { return &hybrid::HybridOfflineBootstrap::instance(); }};

// Builds the cloud repository first and wraps it in the offline-first one when local services are
// ready. Both get the same guard and actor, so the rules for writing do not depend on which of
// them is returned.
const providers::Provider<std::shared_ptr<ExaminationRepository>> examinationRepositoryProvider =
    providers::Provider<std::shared_ptr<ExaminationRepository>>::autoDispose(
        "examinationRepositoryProvider", [](Ref &ref) -> std::shared_ptr<ExaminationRepository> {
            // The answer is copied into the guard below and stays fixed for this repository.
            // Watching the account is what replaces it: signing in or out builds a new repository
            // with a new guard.
            const bool signedIn = ref.watch(auth::authProvider).userOrNull() != nullptr;
            hybrid::RecordWriteGuard guard {[signedIn] { return signedIn; }};
            const ExamActorResolver actor = examFixedActor(ref);
            auto cloud = std::make_shared<ExaminationRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                                     guard, actor);
            hybrid::HybridOfflineBootstrap *bootstrap = ref.watch(examinationOfflineBootstrapProvider);
            // Without a ready local store the cloud repository serves alone, and fromBootstrap is
            // not called on a bootstrap that is not initialised.
            if (!bootstrap || !bootstrap->isInitialized()) {
                return cloud;
            }
            return std::make_shared<HybridExaminationRepository>(
                cloud, hybrid::OfflineFirstServices::fromBootstrap(*bootstrap), guard, actor);
        });

// Kept apart from the result service because that service is rebuilt whenever something it watches
// changes. This provider watches nothing, so each rebuilt service receives the same registry and
// the runs recorded in it.
const providers::Provider<std::shared_ptr<ResultRunRegistry>> resultRunRegistryProvider {
    "resultRunRegistryProvider", [](Ref &) { return std::make_shared<ResultRunRegistry>(); }};

// Collects what the service works with. The store, repositories, actor and registry are required,
// and an exception while fetching them stops the build. The audit logger and the local database
// are optional: a failure there is logged and the service is built without them.
const providers::Provider<std::shared_ptr<ExaminationResultService>> examinationResultServiceProvider {
    "examinationResultServiceProvider", [](Ref &ref) -> std::shared_ptr<ExaminationResultService> {
        ExaminationResultService::Collaborators c;
        c.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        c.examinations = ref.watch(examinationRepositoryProvider);
        c.students = ref.watch(students::studentRepositoryProvider);
        c.actor = examFixedActor(ref);
        c.runs = ref.watch(resultRunRegistryProvider);
        // Caught here so that a logger that cannot be built does not take the whole result service
        // down with it.
        try {
            c.audit = ref.watch(enterprise::auditLoggerProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[Results] no audit logger: ") + QString::fromUtf8(error.what());
        }
        if (hybrid::HybridOfflineBootstrap *bootstrap = ref.watch(examinationOfflineBootstrapProvider);
            bootstrap && bootstrap->isInitialized()) {
            // A failure to open the local store leaves that collaborator unset, and the service is
            // still created.
            try {
                c.localDb = bootstrap->localDb();
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("[Results] no local store: ") + QString::fromUtf8(error.what());
            }
        }
        return std::make_shared<ExaminationResultService>(std::move(c));
    }};

// Depends on the result service as well as on the account, so when either changes a new repository
// is built and the report card lists that watch it are read again.
const providers::Provider<std::shared_ptr<ReportCardRepositoryImpl>> reportCardRepositoryProvider =
    providers::Provider<std::shared_ptr<ReportCardRepositoryImpl>>::autoDispose(
        "reportCardRepositoryProvider", [](Ref &ref) -> std::shared_ptr<ReportCardRepositoryImpl> {
            return std::make_shared<ReportCardRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                              examFixedActor(ref),
                                                              ref.watch(examinationResultServiceProvider));
        });

// ---- examinations ----

QCoro::Task<std::vector<Examination>> ExaminationList::build(Ref ref)
{
    // Read again when a synchronisation run brings examinations into the local table.
    ref.watch(sync::syncedTableProvider(database::LocalEntityType::result));
    const auto repository = ref.watch(examinationRepositoryProvider);
    // The account and school are watched before the early return below. A signed-out list is
    // therefore still tied to them and fills itself after sign-in.
    const auto state = ref.watch(auth::authProvider);
    const auto effective = ref.watch(auth::effectiveSchoolIdProvider);
    if (!state.userOrNull()) {
        co_return std::vector<Examination> {};
    }
    // A failed read is thrown, so it is not mistaken for an empty list.
    co_return valueOrThrow(co_await repository->getExaminations(examSchoolOf(state, effective), m_args.classId, m_args.term));
}

// Checks the permission, writes through the repository, then adds the stored examination to the
// loaded list without reading it all again. A refused or failed write throws before the list is
// touched.
QCoro::Task<void> ExaminationList::createExamination(Examination examination)
{
    examManager(ref());
    const auto repository = ref().read(examinationRepositoryProvider);
    // The notifier can be destroyed while the write is awaited. The weak pointer turns null in
    // that case, so members may be used after the wait only through it.
    QPointer<ExaminationList> self(this);
    const Examination created = valueOrThrow(co_await repository->createExamination(std::move(examination)));
    // The list is patched only when it is loaded and at rest. During a load there is no settled
    // list to add to, and the state set by that load would replace the addition. The test for a
    // value also makes the dereference below valid.
    if (self && self->mounted() && !self->state().isLoading() && self->state().hasValue()) {
        std::vector<Examination> list = *self->state().valueOrPrevious();
        list.push_back(created);
        self->setState(AsyncValue<std::vector<Examination>>::data(std::move(list)));
    }
}

// Saves without a starting version, so saveEdit takes the plain update.
QCoro::Task<void> ExaminationList::updateExamination(Examination examination)
{
    return saveEdit(std::nullopt, std::move(examination));
}

// Also passes the version the edit began from, which lets the repository compare it with the
// edited one.
QCoro::Task<void> ExaminationList::updateExamination(Examination opened, Examination edited)
{
    return saveEdit(std::move(opened), std::move(edited));
}

// Shared by both forms of update. The presence of the opened version selects the repository call;
// the permission check, the error handling and the patching of the list are the same for both.
QCoro::Task<void> ExaminationList::saveEdit(std::optional<Examination> opened, Examination edited)
{
    examManager(ref());
    const auto repository = ref().read(examinationRepositoryProvider);
    QPointer<ExaminationList> self(this);
    auto write = opened ? repository->updateExaminationFrom(std::move(*opened), std::move(edited))
                        : repository->updateExamination(std::move(edited));
    const Examination saved = valueOrThrow(co_await std::move(write));
    if (self && self->mounted() && !self->state().isLoading() && self->state().hasValue()) {
        std::vector<Examination> list = *self->state().valueOrPrevious();
        // The repository's answer replaces the entry with the same id, not the text the caller
        // sent. When the list holds no such id, it stays as it was.
        for (Examination &item : list) {
            if (item.id == saved.id) {
                item = saved;
            }
        }
        self->setState(AsyncValue<std::vector<Examination>>::data(std::move(list)));
    }
}

// The id is taken by value because it is needed again after the wait, when a reference to the
// caller's text could be dangling. A failed deletion throws and leaves the entry in the list.
QCoro::Task<void> ExaminationList::deleteExamination(QString examinationId)
{
    examManager(ref());
    const auto repository = ref().read(examinationRepositoryProvider);
    QPointer<ExaminationList> self(this);
    const auto removed = co_await repository->deleteExamination(examinationId);
    if (!removed) {
        throw providers::FailureError(removed.error());
    }
    if (self && self->mounted() && !self->state().isLoading() && self->state().hasValue()) {
        std::vector<Examination> list = *self->state().valueOrPrevious();
        std::erase_if(list, [&examinationId](const Examination &item) { return item.id == examinationId; });
        self->setState(AsyncValue<std::vector<Examination>>::data(std::move(list)));
    }
}

// Each pair of class and term has a notifier of its own, created with those arguments.
const providers::ProviderFamily<providers::AsyncNotifierProvider<ExaminationList, std::vector<Examination>>,
                                ExaminationListArgs>
    examinationListProvider
    = providers::AsyncNotifierProvider<ExaminationList, std::vector<Examination>>::autoDisposeFamily<ExaminationListArgs>(
        "examinationListProvider",
        [](Ref &, ExaminationListArgs args) { return std::make_unique<ExaminationList>(std::move(args)); });

// ---- marks and schedules ----

QCoro::Task<std::vector<StudentMark>> ExamMarks::build(Ref ref)
{
    const auto repository = ref.watch(examinationRepositoryProvider);
    const auto state = ref.watch(auth::authProvider);
    const auto effective = ref.watch(auth::effectiveSchoolIdProvider);
    if (!state.userOrNull()) {
        co_return std::vector<StudentMark> {};
    }
    co_return valueOrThrow(
        co_await repository->getStudentMarks(examSchoolOf(state, effective), m_args.examinationId, m_args.subject));
}

// Unlike the examination list, this does not patch its state: a successful save invalidates the
// notifier, and build reads the marks back from the repository. A failed save throws before that,
// so the marks on display are not reloaded.
QCoro::Task<void> ExamMarks::saveMarks(std::vector<StudentMark> marks)
{
    const auto repository = ref().read(examinationRepositoryProvider);
    QPointer<ExamMarks> self(this);
    const auto saved = co_await repository->saveMarks(std::move(marks));
    if (!saved) {
        throw providers::FailureError(saved.error());
    }
    if (self && self->mounted()) {
        self->ref().invalidateSelf();
    }
}

// Works as saveMarks does, but also hands over the marks as they were when editing began, so the
// repository has both versions at hand.
QCoro::Task<void> ExamMarks::saveMarksFrom(std::vector<StudentMark> opened, std::vector<StudentMark> marks)
{
    const auto repository = ref().read(examinationRepositoryProvider);
    QPointer<ExamMarks> self(this);
    const auto saved = co_await repository->saveMarksFrom(std::move(opened), std::move(marks));
    if (!saved) {
        throw providers::FailureError(saved.error());
    }
    if (self && self->mounted()) {
        self->ref().invalidateSelf();
    }
}

const providers::ProviderFamily<providers::AsyncNotifierProvider<ExamMarks, std::vector<StudentMark>>, ExamMarksArgs>
    examMarksProvider = providers::AsyncNotifierProvider<ExamMarks, std::vector<StudentMark>>::autoDisposeFamily<ExamMarksArgs>(
        "examMarksProvider", [](Ref &, ExamMarksArgs args) { return std::make_unique<ExamMarks>(std::move(args)); });

QCoro::Task<std::vector<ExamSchedule>> ExamScheduleList::build(Ref ref)
{
    const auto repository = ref.watch(examinationRepositoryProvider);
    const auto state = ref.watch(auth::authProvider);
    const auto effective = ref.watch(auth::effectiveSchoolIdProvider);
    if (!state.userOrNull()) {
        co_return std::vector<ExamSchedule> {};
    }
    // The school comes from the session and only the examination id from the family argument, so a
    // caller cannot choose the school.
    co_return valueOrThrow(co_await repository->getExamSchedules(examSchoolOf(state, effective), m_examinationId));
}

const providers::ProviderFamily<providers::AsyncNotifierProvider<ExamScheduleList, std::vector<ExamSchedule>>, QString>
    examScheduleListProvider
    = providers::AsyncNotifierProvider<ExamScheduleList, std::vector<ExamSchedule>>::autoDisposeFamily<QString>(
        "examScheduleListProvider", [](Ref &, QString id) { return std::make_unique<ExamScheduleList>(std::move(id)); });

QCoro::Task<std::vector<StudentMark>> StudentMarks::build(Ref ref)
{
    const auto repository = ref.watch(examinationRepositoryProvider);
    const auto state = ref.watch(auth::authProvider);
    const auto effective = ref.watch(auth::effectiveSchoolIdProvider);
    if (!state.userOrNull()) {
        co_return std::vector<StudentMark> {};
    }
    // No examination id is passed, so the marks are not narrowed to one examination here.
    co_return valueOrThrow(co_await repository->getMarksForStudent(examSchoolOf(state, effective), m_studentId));
}

const providers::ProviderFamily<providers::AsyncNotifierProvider<StudentMarks, std::vector<StudentMark>>, QString>
    studentMarksProvider = providers::AsyncNotifierProvider<StudentMarks, std::vector<StudentMark>>::autoDisposeFamily<QString>(
        "studentMarksProvider", [](Ref &, QString id) { return std::make_unique<StudentMarks>(std::move(id)); });

// ---- report cards ----

QCoro::Task<std::vector<ReportCard>> ReportCardList::build(Ref ref)
{
    const auto repository = ref.watch(reportCardRepositoryProvider);
    const auto state = ref.watch(auth::authProvider);
    const auto effective = ref.watch(auth::effectiveSchoolIdProvider);
    if (!state.userOrNull()) {
        co_return std::vector<ReportCard> {};
    }
    // Here the examination id comes first and the school second, the reverse of the examination
    // repository's reads. Both are plain text, so the compiler would not notice a swap.
    co_return valueOrThrow(co_await repository->getReportCardsByExam(m_examinationId, examSchoolOf(state, effective)));
}

// Carries out one report card run: shows loading, generates or publishes the cards, moves the
// examination's status, then reloads. A failed run ends in an error state and skips the last two
// steps. When no one is signed in it returns without changing anything.
QCoro::Task<void> ReportCardList::runThenRebuild(bool publish)
{
    const auto state = ref().read(auth::authProvider);
    if (!state.userOrNull()) {
        co_return;
    }
    // Taken once before the first wait, so the cards and the examination status are written for
    // the same school even if the effective school changes during the run.
    const QString school = examSchoolOf(state, ref().read(auth::effectiveSchoolIdProvider));
    const auto repository = ref().read(reportCardRepositoryProvider);
    QPointer<ReportCardList> self(this);
    // The previous cards are carried along in the loading state, so they stay available while the
    // run lasts.
    setState(AsyncValue<std::vector<ReportCard>>::loading().copyWithPrevious(this->state()));
    Result<void> done;
    if (publish) {
        done = co_await repository->publishReportCards(m_examinationId, school);
    } else {
        done = co_await repository->generateReportCards(m_examinationId, school);
    }
    // Repeated after each wait, since the list may have been disposed of meanwhile and the code
    // that follows uses its state and ref.
    if (!self || !self->mounted()) {
        co_return;
    }
    if (!done) {
        // The failure is stored in the state and not thrown, so the caller's task ends normally.
        // The earlier cards are kept beside the error.
        self->setState(AsyncValue<std::vector<ReportCard>>::error(providers::AsyncError(done.error()))
                           .copyWithPrevious(self->state()));
        co_return;
    }
    // The examination follows its cards; the cards stand whatever that write answers.
    const auto examinations = self->ref().read(examinationRepositoryProvider);
    // The target status matches the run: publishing moves the examination to kReportCardPublished,
    // generating to kReportCardGenerated.
    const auto moved = co_await moveExaminationToCardStatus(examinations, school, m_examinationId,
                                                            publish ? kReportCardPublished : kReportCardGenerated);
    if (!self || !self->mounted()) {
        co_return;
    }
    if (!moved) {
        qWarning().noquote() << QStringLiteral("[Results] examination status not changed: ") + moved.error().message();
    } else {
        // The examination list read with default arguments still holds the old status and has to
        // be read again. When the status did not move, there is nothing new to fetch.
        self->ref().invalidate(examinationListProvider(ExaminationListArgs {}));
    }
    // Needed whether or not the status moved: the state is still loading from above, and only a
    // new build replaces it with the finished cards.
    self->ref().invalidateSelf();
}

QCoro::Task<void> ReportCardList::publishReportCards()
{
    return runThenRebuild(true);
}

QCoro::Task<void> ReportCardList::generateReportCards()
{
    return runThenRebuild(false);
}

const providers::ProviderFamily<providers::AsyncNotifierProvider<ReportCardList, std::vector<ReportCard>>, QString>
    reportCardListProvider
    = providers::AsyncNotifierProvider<ReportCardList, std::vector<ReportCard>>::autoDisposeFamily<QString>(
        "reportCardListProvider", [](Ref &, QString id) { return std::make_unique<ReportCardList>(std::move(id)); });

// A signed-out reader gets an error here, because a single card has no empty form to return as the
// lists do. The function captures nothing and takes its arguments by value, so they live in the
// coroutine and remain valid across the wait.
const providers::ProviderFamily<providers::FutureProvider<ReportCard>, QString> reportCardDetailProvider
    = providers::FutureProvider<ReportCard>::autoDisposeFamily<QString>(
        "reportCardDetailProvider", [](Ref ref, QString id) -> QCoro::Task<ReportCard> {
            const auto repository = ref.watch(reportCardRepositoryProvider);
            const auto state = ref.watch(auth::authProvider);
            const auto effective = ref.watch(auth::effectiveSchoolIdProvider);
            if (!state.userOrNull()) {
                throw providers::FailureError(UnknownFailure(kExamNotAuthenticated));
            }
            co_return valueOrThrow(co_await repository->getReportCard(id, examSchoolOf(state, effective)));
        });

const providers::ProviderFamily<providers::FutureProvider<Json>, QString> resultAnalyticsProvider
    = providers::FutureProvider<Json>::autoDisposeFamily<QString>(
        "resultAnalyticsProvider", [](Ref ref, QString id) -> QCoro::Task<Json> {
            const auto repository = ref.watch(reportCardRepositoryProvider);
            const auto state = ref.watch(auth::authProvider);
            const auto effective = ref.watch(auth::effectiveSchoolIdProvider);
            if (!state.userOrNull()) {
                // A signed-out reader gets an object without any keys. This differs from the
                // engine's summary of no results, which has all its keys set to zero or empty, so
                // a screen must cope with missing keys.
                co_return Json::object();
            }
            // Takes the plain JSON out of the repository's wrapper, so readers of this provider do
            // not depend on that type.
            co_return valueOrThrow(co_await repository->getResultAnalytics(id, examSchoolOf(state, effective))).map;
        });

// Gives one student's cards, with the student id as the family argument. As in the lists above, a
// signed-out reader gets an empty list, and a failed read is thrown.
const providers::ProviderFamily<providers::FutureProvider<std::vector<ReportCard>>, QString> studentReportCardsProvider
    = providers::FutureProvider<std::vector<ReportCard>>::autoDisposeFamily<QString>(
        "studentReportCardsProvider", [](Ref ref, QString id) -> QCoro::Task<std::vector<ReportCard>> {
            const auto repository = ref.watch(reportCardRepositoryProvider);
            const auto state = ref.watch(auth::authProvider);
            const auto effective = ref.watch(auth::effectiveSchoolIdProvider);
            if (!state.userOrNull()) {
                co_return std::vector<ReportCard> {};
            }
            co_return valueOrThrow(co_await repository->getReportCardsByStudent(id, examSchoolOf(state, effective)));
        });

} // namespace veltra::examinations
