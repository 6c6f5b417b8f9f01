/*
 * Plays a school's office on simulated desktops and checks that one written fact reads the same
 * wherever it is shown. The table of kinds pairs a writer with the readers that must agree on its
 * figure; writeAll and rewriteAll run the writers in table order and upload after each, readAll
 * downloads and collects the figures, and expectAgreement compares them. Deletions, late edits,
 * marks made offline, open lists and open forms have helpers of the same shape: act, synchronise,
 * read back as JSON, then expect. Repositories are built afresh from a Desktop, which holds the
 * shared back end, local store and write queue, while the school in use is one setting for the
 * whole process. Writers answer an empty text for success and a message for failure.
 */
#include "seam/record_seam.h"
#include "seam/local_first.h"
#include "seam/seam_repositories.h"

#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/services/hybrid/offline_first_records.h"
#include "core/services/statistics/erp_statistics_service.h"
#include "core/session/app_user.h"
#include "core/sync/sync_field_conflicts.h"
#include "core/sync/sync_log_store.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_observability.h"
#include "core/sync/sync_queue_store.h"
#include "features/analytics/data/executive_analytics_service.h"
#include "features/attendance/data/attendance_repository_impl.h"
#include "features/attendance/data/hybrid_attendance_repository.h"
#include "features/communications/data/communication_platform_service.h"
#include "features/communications/data/communication_repository_impl.h"
#include "core/reporting/report_data_source.h"
#include "features/ai/data/ai_report_figures.h"
#include "features/analytics/domain/executive_analytics_bundle.h"
#include "features/examinations/data/examination_repository_impl.h"
#include "features/examinations/data/examination_result_service.h"
#include "features/examinations/data/report_card_report_sources.h"
#include "features/examinations/data/report_card_repository_impl.h"
#include "features/accounting/data/accounting_posting_service.h"
#include "features/accounting/domain/accounting_engine.h"
#include "features/accounting/domain/accounting_records.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/data/fee_receipt_builder.h"
#include "features/fees/data/fee_repository_impl.h"
#include "features/fees/data/hybrid_fee_repository.h"
#include "features/fees/reports/fee_report_sources.h"
#include "features/examinations/data/hybrid_examination_repository.h"
#include "features/homework/data/homework_repository_impl.h"
#include "features/homework/data/hybrid_homework_repository.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/data/school_record_mirror.h"
#include "features/students/data/student_lifecycle_repository.h"
#include "features/library/domain/library_records.h"
#include "features/reports/data/report_repository_impl.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_repository_impl.h"
#include "features/settings/data/school_backup_service.h"
#include "features/tasks/data/task_repository.h"
#include "support/await_task.h"
#include "support/test_env.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/faulty_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <map>
#include <cmath>

namespace veltra::test::seam {

namespace {

// The id lives in a function-local static, created on first use, so it is ready even when asked
// for during the start-up of other statics. It is handed out by mutable reference for useSchool
// alone; the rest of the code reads it through school().
QString &schoolInUse()
{
    static QString id = QStringLiteral("S1");
    return id;
}

} // namespace

// The reference is to the live setting, not to a copy, so a caller that keeps it sees the next
// useSchool. Actors and scopes that copied the id when they were built keep the old one.
const QString &school()
{
    return schoolInUse();
}

// Call this before building repositories. feesOf and examManager copy the id into their actor at
// that moment, while the actors of deskOf, lifecycleOn and noticesOf ask school() again on each
// call, so an object kept across a switch could mix two schools.
void useSchool(const QString &id)
{
    schoolInUse() = id;
}

namespace {

using Figure = std::optional<double>;

// The one guard given both to a back end repository and to the hybrid repository around it, so the
// two layers judge a write by the same rule.
hybrid::RecordWriteGuard signedIn()
{
    return hybrid::RecordWriteGuard::always();
}

// The bootstrap is dereferenced here, so the Desktop must have been given one before a repository
// is built over it.
hybrid::OfflineFirstServices services(Desktop &d)
{
    return hybrid::OfflineFirstServices::fromBootstrap(*d.bootstrap);
}

// Class 10 of the school's structure, by its document id as the screens pick it.
QString classTen()
{
    // The id depends on the school: for school S1 it is cls_S1_10. Writers and queries both take
    // it from here, since a class id spelled differently on one side would leave the lists empty.
    return QStringLiteral("cls_") + school() + QStringLiteral("_10");
}

// The date comes from the shared Clock, not straight from the system, so a test that sets the
// clock moves the written records and the queries together. A mark written with today() is found
// by a query with today() as long as the date does not turn between the two.
QDateTime today()
{
    return localDateTime(Clock::instance().now().date(), 0);
}

} // namespace

// A new repository comes back from each call, yet they all work on the same records, because the
// back end and the local services belong to the Desktop. The writers and readers can therefore
// call this freely and need not pass an instance on.
std::shared_ptr<attendance::HybridAttendanceRepository> attendanceOf(Desktop &d)
{
    return std::make_shared<attendance::HybridAttendanceRepository>(
        std::make_shared<attendance::AttendanceRepositoryImpl>(d.cloud, signedIn()), services(d), signedIn());
}

std::shared_ptr<examinations::HybridExaminationRepository> examinationsOf(Desktop &d)
{
    return std::make_shared<examinations::HybridExaminationRepository>(
        std::make_shared<examinations::ExaminationRepositoryImpl>(d.cloud, signedIn()), services(d), signedIn());
}

std::shared_ptr<homework::HybridHomeworkRepository> homeworkOf(Desktop &d)
{
    return std::make_shared<homework::HybridHomeworkRepository>(
        std::make_shared<homework::HomeworkRepositoryImpl>(d.cloud, nullptr, signedIn()), services(d), signedIn());
}

// The back end side is bound to the school in use at this moment, so a repository built before
// useSchool must not be used after it.
std::shared_ptr<students::HybridStudentRepository> studentsOf(Desktop &d)
{
    return std::make_shared<students::HybridStudentRepository>(localFirstOn<students::HybridStudentRepository::Collaborators>(
        d, std::make_shared<students::StudentRepositoryImpl>(d.cloud, school())));
}

// The students and admissions repositories are the caller's, so a test can pass the very instances
// whose records it follows. The actor captures the uid by value and holds no reference to the
// Desktop, but it reads the school anew each time it is asked.
std::shared_ptr<students::StudentLifecycleRepository> lifecycleOn(Desktop &d, std::shared_ptr<students::StudentRepository> students,
                                                                  std::shared_ptr<admissions::AdmissionRepository> admissions)
{
    students::StudentLifecycleRepository::Collaborators c;
    c.documents = d.cloud;
    c.students = std::move(students);
    c.admissions = std::move(admissions);
    c.localDb = d.bootstrap->localDb();
    c.actor = [uid = d.uid] { return std::optional<students::LifecycleActor>({QStringLiteral("schoolAdmin"), school(), uid}); };
    return std::make_shared<students::StudentLifecycleRepository>(std::move(c));
}

// Filled in by hand because localFirstOn sets a member named cloud to a repository, whereas the
// library's mirror takes the document store itself as documents. The other four collaborators are
// the same as there.
library::RecordMirrorCollaborators mirrorOn(Desktop &d)
{
    library::RecordMirrorCollaborators c;
    c.documents = d.cloud;
    c.localDb = d.bootstrap->localDb();
    c.connectivity = d.bootstrap->connectivity();
    c.queue = d.bootstrap->syncQueue();
    c.cache = d.bootstrap->cache();
    return c;
}

// The flag picks one of two actors with opposite rights: the office may view, collect and manage,
// a family may only view its own. The uid is the desktop's in both cases, so a family reading
// differs from an office reading by role and rights, not by account.
std::shared_ptr<fees::HybridFeeRepository> feesOf(Desktop &d, bool family)
{
    fees::FeeActor actor;
    actor.uid = d.uid;
    actor.role = family ? QStringLiteral("parent") : QStringLiteral("schoolAdmin");
    actor.schoolId = school();
    actor.canView = actor.canCollect = actor.canManage = !family;
    actor.canViewOwn = family;
    fees::FeeRepositoryImpl::Collaborators cloud;
    cloud.documents = d.cloud;
    // The actor is captured by value, so the repository keeps the role and school it was built
    // with and does not depend on the local variable that goes out of scope here.
    cloud.actor = [actor] { return std::optional<fees::FeeActor>(actor); };
    return std::make_shared<fees::HybridFeeRepository>(localFirstOn<fees::HybridFeeRepository::Collaborators>(
        d, std::make_shared<fees::FeeRepositoryImpl>(std::move(cloud))));
}

namespace {

// The resolver answers the same snapshot each time: the school in use when it was made, with the
// rights to manage, enter marks and publish all granted.
examinations::ExamActorResolver examManager(const Desktop &d)
{
    examinations::ExamActor actor;
    actor.uid = d.uid;
    actor.role = QStringLiteral("schoolAdmin");
    actor.schoolId = school();
    actor.canManage = actor.canEnterMarks = actor.canPublish = true;
    return [actor] { return std::optional<examinations::ExamActor>(actor); };
}

std::shared_ptr<library::LibraryRepositoryImpl> libraryOf(Desktop &d)
{
    return std::make_shared<library::LibraryRepositoryImpl>(mirrorOn(d));
}

// The notices' scope fixes the school when the service is built, while the actor reads it on each
// call. Build a new service after changing the school so the two do not part.
std::shared_ptr<communications::CommunicationPlatformService> noticesOf(Desktop &d)
{
    communications::CommunicationPlatformDeps deps;
    deps.documents = d.cloud;
    deps.notices = std::make_shared<communications::CommunicationRepositoryImpl>(
        d.cloud, communications::NoticeScope {school(), false, d.uid});
    deps.localDb = d.bootstrap->localDb();
    deps.actor = [uid = d.uid] {
        return std::optional<communications::CommunicationActor>({uid, QStringLiteral("schoolAdmin"), school(), true, false});
    };
    return std::make_shared<communications::CommunicationPlatformService>(std::move(deps));
}

auth::AppUser administrator(const Desktop &d)
{
    auth::AppUser admin;
    admin.uid = d.uid;
    admin.role = auth::UserRole::schoolAdmin;
    admin.schoolId = school();
    admin.approved = true;
    return admin;
}

// Turns a result into the writers' convention, where an empty text means success. The value itself
// is dropped, so a writer that needs the stored record must look at the result before calling
// this.
template<typename T> QString failureOf(const Result<T> &result)
{
    return result ? QString() : result.error().message();
}

// Counts and amounts share one figure type, so that the table can compare them all as doubles; a
// double holds counts of this size exactly.
Figure countOf(std::size_t n)
{
    return double(n);
}

// ---- Readers shared by several kinds -------------------------------------------------------------------

// The number of the collection's documents in a fresh school backup.
ReadFigure inBackup(QString collection)
{
    // The collection's name is kept in the closure, and a coroutine lambda reaches its captures
    // through the closure object and not through its own frame. The closure therefore has to
    // outlive the reading, which it does as an entry of the static table in kinds().
    return [collection](Desktop &d) -> QCoro::Task<Figure> {
        // One counter serves all the readers made here, whatever their collection, and it is
        // raised before use, so the first backup is stamped 1765000000001 and no two of these
        // backups share a stamp. backupsOf counts from another base, 1,000,000,000 further on,
        // which keeps the two series apart.
        static qint64 stamp = 1765000000000;
        settings::SchoolBackupService backups(d.cloud, d.backupFolder, [] { return ++stamp; });
        const auto path = co_await backups.backup(administrator(d), {});
        if (!path) {
            // The reason is put in the test's output at once, because the empty figure that
            // follows only tells the comparison that no number was read.
            ADD_FAILURE() << "backup: " << path.error().message().toStdString();
            co_return std::nullopt;
        }
        QFile file(path->path);
        if (!file.open(QIODevice::ReadOnly)) {
            co_return std::nullopt;
        }
        const Json saved = json::parseTextOrThrow(file.readAll().toStdString());
        // A collection missing from the file gives no figure, which is not the same as zero. After
        // a deletion the table expects 0 here, so that check passes only when the backup still
        // lists the collection, with nothing in it.
        if (!saved.contains(collection.toStdString())) {
            co_return std::nullopt;
        }
        co_return countOf(saved[collection.toStdString()].size());
    };
}

// A figure of the executive analytics' daily bundle ("section", "key").
ReadFigure executive(QString section, QString key)
{
    return [section, key](Desktop &d) -> QCoro::Task<Figure> {
        const analytics::ExecutiveAnalyticsBundle bundle
            = co_await analytics::ExecutiveAnalyticsService(d.cloud).load(QStringLiteral("daily"), school());
        const analytics::KpiMap *map = bundle.section(section);
        // An unknown section gives no map and an unknown key gives no value; both end as an empty
        // figure, which expectAgreement rejects, instead of passing for a zero.
        co_return map ? map->value(key) : std::nullopt;
    };
}

// A figure the assistant's report of that area is given ("monthly.fee_collection"), read back from its text.
ReadFigure assistant(ai::AiReportType type, QString key)
{
    return [type, key](Desktop &d) -> QCoro::Task<Figure> {
        const analytics::ExecutiveAnalyticsBundle bundle
            = co_await analytics::ExecutiveAnalyticsService(d.cloud).load(QStringLiteral("monthly"), school());
        for (const auto &[name, text] : ai::aiReportFigures(bundle, type)) {
            if (name == key) {
                QString number = text;
                number.remove(QString::fromUtf8("₹"));
                bool ok = false;
                const double value = number.toDouble(&ok);
                co_return ok ? Figure(value) : std::nullopt;
            }
        }
        co_return std::nullopt;
    };
}

// The rows of a report source over this desktop's local store: their number, or the sum of a column.
ReadFigure reportRows(QString source, std::string sumOf = {})
{
    return [source, sumOf](Desktop &d) -> QCoro::Task<Figure> {
        reporting::ReportDataSource rows(d.bootstrap->localDb());
        // Both families of sources are registered on a data source made for this one reading, so
        // the name given to the reader may come from either. Nothing is left registered for the
        // next reader.
        fees::registerFeeReportSources(rows, d.bootstrap->localDb());
        examinations::registerReportCardReportSources(rows, d.bootstrap->localDb());
        const reporting::ReportFilterSet everything;
        const std::vector<Json> found = co_await rows.fetch(source, everything, school());
        // Without a column the reader counts rows; with one it adds that column up, as in the
        // results report, where the count is 2 cards and the sum of their marks 20.
        if (sumOf.empty()) {
            co_return countOf(found.size());
        }
        double sum = 0;
        for (const Json &row : found) {
            // A row without the column adds 0. Refund rows count with their own sign, so the fees
            // report still adds up to 6,000 after kid1's refund: 6,000 and 2,000 collected, less
            // 2,000 returned.
            sum += row.value(sumOf, 0.0);
        }
        co_return sum;
    };
}

// ---- Writers -------------------------------------------------------------------------------------------

// Uploads this desktop's write queue, awaited inside a writer (defined below).
QCoro::Task<int> uploaded(Desktop &desktop);

// Four students of class 10 A admitted at the office.
QCoro::Task<QString> admitStudents(Desktop &d)
{
    // Stops at the first student that is refused, leaving those before it admitted, and names the
    // reason. The later kinds rely on all four: fees expect four ledgers, attendance marks four
    // children, and marks are entered for kid0 and kid1.
    auto repository = studentsOf(d);
    const char *const names[] = {"Aarav", "Diya", "Kabir", "Meera"};
    for (int i = 0; i < 4; ++i) {
        students::Student student;
        // The ids are fixed, not generated, because the other writers and readers address these
        // students directly as kid0 to kid3.
        student.id = QStringLiteral("kid%1").arg(i);
        student.schoolId = school();
        student.admissionNumber = QStringLiteral("ADM-%1").arg(101 + i);
        student.firstName = QString::fromLatin1(names[i]);
        student.lastName = QStringLiteral("Sharma");
        student.gender = i % 2 ? QStringLiteral("Female") : QStringLiteral("Male");
        student.dateOfBirth = localDateTime(QDate(2011, 4, 1 + i), 0);
        student.fatherName = QStringLiteral("Rajesh Sharma");
        // Adding to 10 keeps the ending at two digits, so the four numbers are of equal length and
        // all different.
        student.mobile = QStringLiteral("98765432%1").arg(10 + i);
        student.address = QStringLiteral("12 Park Street");
        student.city = QStringLiteral("Pune");
        student.state = QStringLiteral("Maharashtra");
        student.pincode = QStringLiteral("411001");
        student.classId = classTen();
        student.sectionId = QStringLiteral("A");
        student.admissionDate = today();
        const auto created = co_await repository->createStudent(student);
        if (!created) {
            co_return created.error().message();
        }
    }
    co_return QString();
}

// Ledgers are raised and looked up by this text, so writers and readers must share it. The
// examination carries its year in a shorter form, 2025-26, and the two are not interchangeable.
const QString kFeeYear = QStringLiteral("2025-2026");

// The fee desk of the school administrator, posting to the general ledger over this desktop's back end.
fees::FeeCollectionService deskOf(Desktop &d, std::shared_ptr<fees::HybridFeeRepository> repository)
{
    // The repository passed in becomes the desk's local side. Callers hand over the one they read
    // the ledger with, so looking up and paying go through the same instance.
    fees::FeeCollectionService::Collaborators c;
    c.documents = d.cloud;
    c.local = std::move(repository);
    c.ledger = std::make_shared<accounting::AccountingPostingService>(
        accounting::AccountingPostingService::Collaborators {[store = d.cloud] { return store; }, {}});
    c.actor = [uid = d.uid] {
        return std::optional<fees::FeeActor>({uid, QStringLiteral("schoolAdmin"), school(), true, true, true, false});
    };
    // The desk is told that it is online whatever the desktop's own state, so the caller must put
    // the desktop online first, as writeEach and collectFromKid0 do.
    c.online = [] { return true; };
    return fees::FeeCollectionService(std::move(c));
}

// Class 10's fee structure: ₹4,000.00 on admission and ₹20,000.00 tuition, ₹24,000.00 for each student.
fees::FeeStructure classTenFees()
{
    // The id is fixed, so collectFee and raiseFeesForTheList save one and the same structure. Of
    // the two amounts, 4,000 and 20,000, four students make the 96,000 that the collection
    // percentage is measured against.
    fees::FeeStructure structure;
    structure.id = QStringLiteral("fs-10");
    structure.schoolId = school();
    structure.academicYear = kFeeYear;
    structure.classId = classTen();
    structure.admissionFee = Money::fromRupees(4000);
    structure.tuitionFee = Money::fromRupees(20000);
    return structure;
}

// Class 10's fees (₹24,000.00) raised for its students, then ₹6,000.00 collected at the desk from kid0.
QCoro::Task<QString> collectFee(Desktop &d)
{
    auto repository = feesOf(d);
    const fees::FeeStructure structure = classTenFees();
    // The order is fixed by what each step needs: the structure must be stored before ledgers are
    // raised from it, and kid0's ledger must exist before money can be collected on it.
    if (const auto saved = co_await repository->saveFeeStructure(structure); !saved) {
        co_return saved.error().message();
    }
    const auto raised = co_await repository->raiseLedgers(structure);
    // Exactly four ledgers are demanded, one for each admitted student. Fewer would mean that the
    // students had not all arrived when the fees were raised, and the percentage and the ledger
    // backup would then be wrong for a reason hard to see.
    if (!raised || *raised != 4) {
        co_return raised ? QStringLiteral("%1 ledgers raised, expected 4").arg(*raised) : raised.error().message();
    }
    // Two layers are unwrapped here: the outer result tells whether the reading worked, the inner
    // optional whether the student has a ledger. Both failures end in the same message.
    const auto ledger = co_await repository->getLedgerForStudent(school(), QStringLiteral("kid0"), kFeeYear);
    if (!ledger || !*ledger) {
        co_return QStringLiteral("no ledger of kid0");
    }
    fees::FeeCollectionService desk = deskOf(d, repository);
    co_return failureOf(co_await desk.collectPayment(**ledger, Money::fromRupees(6000), QStringLiteral("Cash"),
                                                     QStringLiteral("Term 1")));
}

// kid1 pays ₹2,000.00 at the desk and gets all of it back: the receipt is cancelled and every figure of the
// school is as before (the fee payment's ₹6,000.00).
QCoro::Task<QString> refundFee(Desktop &d)
{
    // Raises nothing itself: kid1's ledger comes from collectFee, so this writer has to run after
    // it, as the order of the table provides.
    auto repository = feesOf(d);
    const auto ledger = co_await repository->getLedgerForStudent(school(), QStringLiteral("kid1"), kFeeYear);
    if (!ledger || !*ledger) {
        co_return QStringLiteral("no ledger of kid1");
    }
    fees::FeeCollectionService desk = deskOf(d, repository);
    const auto paid = co_await desk.collectPayment(**ledger, Money::fromRupees(2000), QStringLiteral("Cash"), QStringLiteral("Term 1"));
    if (!paid) {
        co_return paid.error().message();
    }
    // The whole payment goes back under a fixed refund id. Since the amount equals what was paid,
    // the receipt is expected to read as cancelled, with all of the 2,000 returned.
    const auto back = co_await desk.reversePayment(school(), paid->id, Money::fromRupees(2000), QStringLiteral("seam-refund"),
                                                   QStringLiteral("Paid twice"));
    // A successful answer is not enough: it can also say that nothing was reversed, and that is
    // reported as a failure, or the figures read later would be off without a named cause.
    co_return back ? (back->reversed ? QString() : QStringLiteral("nothing reversed")) : back.error().message();
}

examinations::ExaminationResultService resultsOf(Desktop &d)
{
    examinations::ExaminationResultService::Collaborators c;
    c.documents = d.cloud;
    c.examinations = examinationsOf(d);
    c.students = studentsOf(d);
    c.localDb = d.bootstrap->localDb();
    c.actor = examManager(d);
    return examinations::ExaminationResultService(std::move(c));
}

// The examination's results processed at the result hub: a card for each student with marks.
QCoro::Task<QString> processResults(Desktop &d)
{
    // Exactly one examination must be listed, so that front() below is certainly the one created
    // by this table and not one left over from elsewhere.
    const auto exams = co_await examinationsOf(d)->getExaminations(school(), std::nullopt, std::nullopt);
    if (!exams || exams->size() != 1) {
        co_return QStringLiteral("no examination to process");
    }
    const auto processed = co_await resultsOf(d).processExamination(school(), exams->front().id);
    if (!processed) {
        co_return processed.error().message();
    }
    // Two cards are expected though the class has four students, because only kid0 and kid1 were
    // given marks.
    co_return *processed == 2 ? QString() : QStringLiteral("%1 report cards written, expected 2").arg(*processed);
}

// kid0's Maths mark changed from 20 to 15 at marks entry (the same mark record), then the results processed
// again: each student keeps one card, kid0's with the new marks.
QCoro::Task<QString> reprocessResults(Desktop &d)
{
    // Requires enterMarks and a first processResults to have run. Afterwards the marks add up to
    // 15 and 5, which is 20, and since 15 is still above the passing mark of 9, the pass rate
    // stays at one of two, 50 percent.
    auto repository = examinationsOf(d);
    const auto exams = co_await repository->getExaminations(school(), std::nullopt, std::nullopt);
    if (!exams || exams->size() != 1) {
        co_return QStringLiteral("no examination to process");
    }
    const auto marks = co_await repository->getStudentMarks(school(), exams->front().id, std::nullopt);
    if (!marks) {
        co_return marks.error().message();
    }
    const auto kid0 = std::find_if(marks->begin(), marks->end(),
                                   [](const examinations::StudentMark &m) { return m.studentId == QLatin1String("kid0"); });
    if (kid0 == marks->end()) {
        co_return QStringLiteral("no mark of kid0");
    }
    // The stored record is copied and only its marks changed, so that saving it corrects kid0's
    // mark. A record built anew could count as a third mark where the table expects two.
    std::vector<examinations::StudentMark> changed {*kid0};
    changed.front().marksObtained = 15;
    if (const auto saved = co_await repository->saveMarks(std::move(changed)); !saved) {
        co_return saved.error().message();
    }
    co_return co_await processResults(d);
}

// Four students marked today, three present, on the marking screen's repository.
QCoro::Task<QString> markAttendance(Desktop &d)
{
    // The result is four records of which three are present, hence the 75 percent that the
    // statistics, the executive figures and the reports are all expected to show.
    auto repository = attendanceOf(d);
    for (int i = 0; i < 4; ++i) {
        attendance::AttendanceRecord record;
        record.schoolId = school();
        record.targetId = QStringLiteral("kid%1").arg(i);
        record.targetType = QStringLiteral("student");
        record.classId = classTen();
        record.sectionId = QStringLiteral("A");
        record.date = today();
        // kid3 is marked present by mistake, and corrected to absent right after the mark went up.
        record.status = attendance::AttendanceStatus::present;
        const auto saved = co_await repository->saveRecord(record);
        if (!saved) {
            co_return saved.error().message();
        }
        if (i == 3) {
            // The queue is emptied between the mark and its correction, so the correction meets a
            // record that the back end already holds. Saved straight away, the two writes might
            // reach it as one, and the edit of an uploaded record would go untested.
            if (const int left = co_await uploaded(d); left > 0) {
                co_return QStringLiteral("%1 marks not uploaded").arg(left);
            }
            // Starts from the record as the repository returned it, with whatever identity it was
            // given on saving. That makes this a change to kid3's mark, and the day list stays at
            // four instead of growing to five.
            attendance::AttendanceRecord corrected = *saved;
            corrected.status = attendance::AttendanceStatus::absent;
            if (const auto again = co_await repository->saveRecord(corrected); !again) {
                co_return again.error().message();
            }
        }
    }
    co_return QString();
}

// No id is set here, so the later writers and the readers find the examination by listing the
// school's examinations. That is why most of them ask for the list first and take its first entry.
examinations::Examination unitTest()
{
    examinations::Examination e;
    e.schoolId = school();
    e.name = QStringLiteral("Unit Test 1");
    e.type = examinations::ExamType::halfYearly;
    e.academicYear = QStringLiteral("2025-26");
    e.term = QStringLiteral("Term 1");
    e.classId = classTen();
    e.sectionId = QStringLiteral("A");
    e.subjects = {QStringLiteral("Maths")};
    e.startDate = today();
    e.endDate = today().addDays(2);
    // The limits decide the pass rate: of 25 marks 9 are needed, so 20 and later 15 pass while 5
    // fails, one student in two.
    e.maxMarks = 25;
    e.passingMarks = 9;
    e.createdAt = today();
    return e;
}

QCoro::Task<QString> createExamination(Desktop &d)
{
    const auto created = co_await examinationsOf(d)->createExamination(unitTest());
    co_return failureOf(created);
}

// Two Maths marks of the examination out of 25: 20 passes, 5 fails (the passing mark is 9).
QCoro::Task<QString> enterMarks(Desktop &d)
{
    auto repository = examinationsOf(d);
    const auto exams = co_await repository->getExaminations(school(), std::nullopt, std::nullopt);
    if (!exams || exams->size() != 1) {
        co_return QStringLiteral("no examination to enter marks for");
    }
    // The marks are built without ids of their own, so the correction further down cannot reuse
    // these objects and has to read the stored ones back.
    std::vector<examinations::StudentMark> marks;
    // kid1's 5 is entered as 6 by mistake and corrected right after the marks went up.
    for (const auto &[student, obtained] : {std::pair {"kid0", 20}, std::pair {"kid1", 6}}) {
        examinations::StudentMark m;
        m.schoolId = school();
        m.examId = exams->front().id;
        m.studentId = QString::fromLatin1(student);
        m.subject = QStringLiteral("Maths");
        m.marksObtained = obtained;
        marks.push_back(m);
    }
    if (const auto saved = co_await repository->saveMarks(marks); !saved) {
        co_return saved.error().message();
    }
    // As with attendance, the first marks must be uploaded before the correction is saved, so that
    // an uploaded mark is changed. Marks still in the queue end the writer with their number.
    if (const int left = co_await uploaded(d); left > 0) {
        co_return QStringLiteral("%1 marks not uploaded").arg(left);
    }
    // Reads the marks back to obtain kid1's record as stored. Its change from 6 to 5 then goes to
    // that same record, and the list keeps two marks.
    const auto entered = co_await repository->getStudentMarks(school(), exams->front().id, std::nullopt);
    if (!entered) {
        co_return entered.error().message();
    }
    const auto kid1 = std::find_if(entered->begin(), entered->end(),
                                   [](const examinations::StudentMark &m) { return m.studentId == QLatin1String("kid1"); });
    if (kid1 == entered->end()) {
        co_return QStringLiteral("no mark of kid1");
    }
    std::vector<examinations::StudentMark> corrected {*kid1};
    corrected.front().marksObtained = 5;
    co_return failureOf(co_await repository->saveMarks(std::move(corrected)));
}

QCoro::Task<QString> setHomework(Desktop &d)
{
    homework::Homework h;
    h.schoolId = school();
    h.classId = classTen();
    h.sectionId = QStringLiteral("A");
    h.subject = QStringLiteral("Maths");
    h.teacherId = QStringLiteral("t1");
    // Set as "Fraction", its title corrected right after it went up.
    h.title = QStringLiteral("Fraction");
    h.description = QStringLiteral("Exercises 1 to 5");
    h.assignedDate = today();
    h.dueDate = today().addDays(4);
    h.createdAt = today();
    auto repository = homeworkOf(d);
    const auto created = co_await repository->createHomework(h);
    if (!created) {
        co_return created.error().message();
    }
    if (const int left = co_await uploaded(d); left > 0) {
        co_return QStringLiteral("%1 writes not uploaded").arg(left);
    }
    // The correction starts from the record that createHomework returned, so the update addresses
    // the same homework. The list then shows one entry under the title Fractions, and two entries
    // would show that the correction had been taken for new homework.
    homework::Homework corrected = *created;
    corrected.title = QStringLiteral("Fractions");
    co_return failureOf(co_await repository->updateHomework(corrected));
}

// ---- Deletions and edits of deleted records ---------------------------------------------------------------

const char *const kStudentIds[] = {"kid0", "kid1", "kid2", "kid3"};

// Deletes by the fixed ids and stops at the first refusal, so a failure may leave some of the
// students in place.
QCoro::Task<QString> removeStudents(Desktop &d)
{
    auto repository = studentsOf(d);
    for (const char *id : kStudentIds) {
        if (const auto removed = co_await repository->deleteStudent(QString::fromLatin1(id)); !removed) {
            co_return removed.error().message();
        }
    }
    co_return QString();
}

// Run by editRemovedAll on a desktop that is offline and has not yet heard of the deletions, so
// the students are still found in its own copies. If one were already gone, the reading would fail
// and name the reason.
QCoro::Task<QString> editStudents(Desktop &d)
{
    auto repository = studentsOf(d);
    for (const char *id : kStudentIds) {
        auto student = co_await repository->getStudentById(QString::fromLatin1(id));
        if (!student) {
            co_return student.error().message();
        }
        // The city is changed because an edit needs some difference to carry; no reader in the
        // table looks at it. What is checked is that the student stays deleted and that the lost
        // change is in the sync log.
        student->city = QStringLiteral("Mumbai");
        if (const auto saved = co_await repository->updateStudent(*student); !saved) {
            co_return saved.error().message();
        }
    }
    co_return QString();
}

// A failed listing comes back as an empty list, so callers cannot tell the two apart. The writers
// therefore treat an empty list as a failure.
QCoro::Task<std::vector<homework::Homework>> homeworkOfTheClass(Desktop &d)
{
    homework::HomeworkQuery query;
    query.schoolId = school();
    query.classId = classTen();
    auto listed = co_await homeworkOf(d)->getHomeworks(query);
    co_return listed ? std::move(*listed) : std::vector<homework::Homework>();
}

QCoro::Task<QString> removeHomework(Desktop &d)
{
    const auto listed = co_await homeworkOfTheClass(d);
    if (listed.empty()) {
        co_return QStringLiteral("no homework to delete");
    }
    // The list was fetched whole before the loop, so deleting entries does not disturb the walk
    // through it.
    for (const homework::Homework &h : listed) {
        if (const auto removed = co_await homeworkOf(d)->deleteHomework(h.id); !removed) {
            co_return removed.error().message();
        }
    }
    co_return QString();
}

QCoro::Task<QString> editHomework(Desktop &d)
{
    const auto listed = co_await homeworkOfTheClass(d);
    if (listed.empty()) {
        co_return QStringLiteral("no homework to edit");
    }
    // Each entry is copied, as the list is const and the title has to change. The new title is not
    // the one that homeworkTitledFractions counts, so homework brought back by this edit would
    // show in the plain homework list and the backup, not in the count by title.
    for (homework::Homework h : listed) {
        h.title = QStringLiteral("Fractions, part 2");
        if (const auto saved = co_await homeworkOf(d)->updateHomework(h); !saved) {
            co_return saved.error().message();
        }
    }
    co_return QString();
}

// Deletes all the examinations of the school, not just the first. An empty list is an error, since
// a deletion that found nothing to delete would prove nothing.
QCoro::Task<QString> removeExamination(Desktop &d)
{
    auto repository = examinationsOf(d);
    const auto exams = co_await repository->getExaminations(school(), std::nullopt, std::nullopt);
    if (!exams || exams->empty()) {
        co_return QStringLiteral("no examination to delete");
    }
    for (const examinations::Examination &exam : *exams) {
        if (const auto removed = co_await repository->deleteExamination(exam.id); !removed) {
            co_return removed.error().message();
        }
    }
    co_return QString();
}

// The examinations are listed from the desktop's own copies when editRemovedAll has set it
// offline, so this works only before that desktop downloads the deletion.
QCoro::Task<QString> editExamination(Desktop &d)
{
    auto repository = examinationsOf(d);
    const auto exams = co_await repository->getExaminations(school(), std::nullopt, std::nullopt);
    if (!exams || exams->empty()) {
        co_return QStringLiteral("no examination to edit");
    }
    for (examinations::Examination exam : *exams) {
        exam.name = QStringLiteral("Unit Test 1 (revised)");
        if (const auto saved = co_await repository->updateExamination(exam); !saved) {
            co_return saved.error().message();
        }
    }
    co_return QString();
}

QCoro::Task<QString> publishNotice(Desktop &d)
{
    communications::Notice notice;
    notice.title = QStringLiteral("Sports day");
    notice.content = QStringLiteral("On Friday");
    notice.date = today();
    notice.priority = QStringLiteral("Normal");
    notice.audience = QStringLiteral("All");
    communications::NoticeLifecycle lifecycle;
    // The school is named in the lifecycle, not in the notice. The status is set to published
    // because the notice board and the executive figures are expected to count this notice.
    lifecycle.schoolId = school();
    lifecycle.status = communications::NoticeLifecycleStatus::published;
    co_return failureOf(co_await noticesOf(d)->createWithLifecycle(notice, lifecycle));
}

QCoro::Task<QString> createTask(Desktop &d)
{
    tasks::SchoolTask task;
    task.schoolId = school();
    task.title = QStringLiteral("Collect the consent forms");
    task.dueDate = today().addDays(3);
    // The task repository is given the back end alone, without the local store or the write queue.
    // The task kind therefore has no offline reader.
    co_return failureOf(co_await tasks::TaskRepository(d.cloud, school()).createTask(task));
}

// A book on the shelf, then one copy issued at the desk.
QCoro::Task<QString> issueBook(Desktop &d)
{
    auto repository = libraryOf(d);
    library::Book book;
    book.id = QStringLiteral("seam-book");
    book.schoolId = school();
    book.title = QStringLiteral("Atlas");
    book.accessionNumber = QStringLiteral("ACC-1");
    book.category = QStringLiteral("Science");
    book.author = QStringLiteral("R. Narayan");
    book.language = QStringLiteral("English");
    book.purchaseDate = today();
    // Two copies are bought and both are on the shelf; the one issued below leaves the single
    // available copy that copiesOnTheShelf expects. With one copy the expected figure would be 0,
    // which is harder to tell from a missing update.
    book.quantity = 2;
    book.availableCopies = 2;
    book.createdAt = today();
    book.updatedAt = today();
    if (const auto saved = co_await repository->saveBook(book); !saved) {
        co_return saved.error().message();
    }
    // The book is saved first because the loan refers to it by id and title. The borrower is kid0,
    // whose open loans memberOpenLoans counts under the same member id.
    library::BookTransaction loan;
    loan.id = QStringLiteral("seam-loan");
    loan.schoolId = school();
    loan.bookId = book.id;
    loan.bookTitle = book.title;
    loan.memberId = QStringLiteral("kid0");
    loan.memberType = QStringLiteral("Student");
    // The loan uses the present time instead of the start of the day, and its due, created and
    // updated times are derived from this one reading of the clock, so they cannot disagree.
    loan.issueDate = Clock::instance().now();
    loan.dueDate = loan.issueDate.addDays(14);
    loan.issuedBy = d.uid;
    loan.createdAt = loan.issueDate;
    loan.updatedAt = loan.issueDate;
    co_return failureOf(co_await repository->issueBook(loan));
}

// ---- Readers of one kind -------------------------------------------------------------------------------

QCoro::Task<Figure> studentList(Desktop &d)
{
    students::StudentQueryParams query;
    query.schoolId = school();
    query.classId = classTen();
    // Far above the four students, so that surplus or doubled students would be counted and not
    // cut off by the limit.
    query.limit = 100;
    const auto listed = co_await studentsOf(d)->getStudents(query);
    co_return listed ? countOf(listed->size()) : std::nullopt;
}

// The statistics are recomputed on each call, so a reader never gets a figure from before the last
// write. A failure goes to the test's output here, and the reader then answers with no figure.
QCoro::Task<Result<statistics::SchoolStats>> schoolStats(Desktop &d)
{
    auto stats = co_await statistics::ErpStatisticsService(d.cloud).recomputeAndGetSchoolStats(school());
    if (!stats) {
        ADD_FAILURE() << "statistics: " << stats.error().message().toStdString();
    }
    co_return stats;
}

QCoro::Task<Figure> studentsCounted(Desktop &d)
{
    const auto stats = co_await schoolStats(d);
    co_return stats ? Figure(double(stats->totalStudents)) : std::nullopt;
}

// A failed reading and a student without a ledger both come back as nothing. The flag decides
// whether the office or the family asks, which lets ledgerPaid and familyLedgerPaid share the
// lookup.
QCoro::Task<std::optional<fees::FeeLedger>> ledgerOfKid0(Desktop &d, bool family)
{
    const auto ledger = co_await feesOf(d, family)->getLedgerForStudent(school(), QStringLiteral("kid0"), kFeeYear);
    co_return ledger ? *ledger : std::nullopt;
}

QCoro::Task<Figure> ledgerPaid(Desktop &d)
{
    const auto ledger = co_await ledgerOfKid0(d, false);
    co_return ledger ? Figure(ledger->paidAmount.rupees()) : std::nullopt;
}

QCoro::Task<Figure> familyLedgerPaid(Desktop &d)
{
    const auto ledger = co_await ledgerOfKid0(d, true);
    co_return ledger ? Figure(ledger->paidAmount.rupees()) : std::nullopt;
}

// Payments are listed by ledger, so the ledger has to be found first. No ledger gives nothing,
// while a ledger without payments gives an empty list, which paymentHistory counts as 0.
QCoro::Task<std::optional<std::vector<fees::FeePayment>>> paymentsOfKid0(Desktop &d)
{
    const auto ledger = co_await ledgerOfKid0(d, false);
    if (!ledger) {
        co_return std::nullopt;
    }
    auto payments = co_await feesOf(d)->getPayments(school(), ledger->id);
    co_return payments ? std::optional(std::move(*payments)) : std::nullopt;
}

QCoro::Task<Figure> paymentHistory(Desktop &d)
{
    const auto payments = co_await paymentsOfKid0(d);
    co_return payments ? countOf(payments->size()) : std::nullopt;
}

QCoro::Task<Figure> receiptAmount(Desktop &d)
{
    const auto payments = co_await paymentsOfKid0(d);
    // kid0 pays once, so anything but one payment gives no figure. A payment stored twice is thus
    // caught here and not hidden by a receipt that looks right.
    if (!payments || payments->size() != 1) {
        co_return std::nullopt;
    }
    const fees::FeeReceiptData receipt = co_await fees::FeeReceiptBuilder(d.cloud).build(payments->front(), d.uid);
    // A receipt names the student it was paid for.
    co_return receipt.studentName.contains(QStringLiteral("Aarav")) ? Figure(receipt.amount.rupees()) : std::nullopt;
}

QCoro::Task<Figure> deskTodayCollection(Desktop &d)
{
    const auto metrics = co_await feesOf(d)->getDashboardMetrics(school(), kFeeYear);
    // Metrics marked as offline are refused even if their amount happens to be right, because this
    // reader is to prove what the desk shows from the back end.
    co_return metrics && !metrics->offline ? Figure(metrics->todayCollection.rupees()) : std::nullopt;
}

// The refund is expected to leave kid1 with a single payment that carries the refunded amount. A
// second payment record for the refund would make this answer nothing and fail the readers built
// on it.
QCoro::Task<std::optional<fees::FeePayment>> paymentOfKid1(Desktop &d)
{
    const auto ledger = co_await feesOf(d)->getLedgerForStudent(school(), QStringLiteral("kid1"), kFeeYear);
    if (!ledger || !*ledger) {
        co_return std::nullopt;
    }
    const auto payments = co_await feesOf(d)->getPayments(school(), (*ledger)->id);
    co_return payments && payments->size() == 1 ? std::optional(payments->front()) : std::nullopt;
}

// Asks as the family, and serves two rows of the table: the ledger read offline and the family
// portal read online. Both expect 0, as the 2,000 paid went back in full.
QCoro::Task<Figure> refundedLedgerPaid(Desktop &d)
{
    const auto ledger = co_await feesOf(d, true)->getLedgerForStudent(school(), QStringLiteral("kid1"), kFeeYear);
    co_return ledger && *ledger ? Figure((*ledger)->paidAmount.rupees()) : std::nullopt;
}

QCoro::Task<Figure> refundBesidePayment(Desktop &d)
{
    const auto payment = co_await paymentOfKid1(d);
    co_return payment ? Figure(payment->refundedAmount.rupees()) : std::nullopt;
}

// A cancelled receipt: what it says went back.
QCoro::Task<Figure> cancelledReceipt(Desktop &d)
{
    const auto payment = co_await paymentOfKid1(d);
    if (!payment) {
        co_return std::nullopt;
    }
    const fees::FeeReceiptData receipt = co_await fees::FeeReceiptBuilder(d.cloud).build(*payment, d.uid);
    // The amount counts only when the receipt says it is cancelled. A receipt with the right
    // refund but another status gives no figure, so the table checks both with one number.
    co_return receipt.refundStatus == QLatin1String("CANCELLED") ? Figure(receipt.refundedAmount.rupees()) : std::nullopt;
}

// The fee collection report's refund rows, on the day of the refund.
QCoro::Task<Figure> reportedRefunds(Desktop &d)
{
    reporting::ReportDataSource rows(d.bootstrap->localDb());
    fees::registerFeeReportSources(rows, d.bootstrap->localDb());
    const reporting::ReportFilterSet everything;
    const std::vector<Json> found = co_await rows.fetch(QStringLiteral("fees"), everything, school());
    // Starts from zero, so a report without any refund row reads 0 and not an empty figure; the
    // expected -2,000 shows that the refund must be there and carry a negative amount.
    double sum = 0;
    for (const Json &row : found) {
        if (row.value("status", std::string()) == "Refunded") {
            sum += row.value("amount", 0.0);
        }
    }
    co_return sum;
}

// The trial balance's fee income ("4000", credit less debit).
QCoro::Task<Figure> trialBalanceFeeIncome(Desktop &d)
{
    std::vector<accounting::Account> accounts;
    std::vector<accounting::JournalEntry> journals;
    // Both collections are narrowed to the school in use, because several schools may share one
    // back end and their entries would otherwise add to this balance.
    const auto query = [&](const char *collection) {
        return platform::Query(QString::fromLatin1(collection)).whereEqualTo(QStringLiteral("schoolId"), school().toStdString());
    };
    const auto chart = co_await d.cloud->runQuery(query("fin_accounts"));
    const auto entries = co_await d.cloud->runQuery(query("fin_journal_entries"));
    if (!chart || !entries) {
        co_return std::nullopt;
    }
    for (const auto &doc : chart->docs) {
        // Records that cannot be read as an account are left out and do not end the reading. If
        // the fee income account itself were among them, its row might be missing, and then no
        // figure is returned.
        if (auto account = accounting::Account::fromMap(doc.data)) {
            accounts.push_back(*account);
        }
    }
    for (const auto &doc : entries->docs) {
        // The document's id is not taken from its data, so it is put in under id before the entry
        // is read from the map.
        Json data = doc.data;
        data["id"] = doc.id.toStdString();
        if (auto entry = accounting::JournalEntry::fromMap(data)) {
            journals.push_back(*entry);
        }
    }
    for (const auto &row : accounting::AccountingEngine().trialBalance(accounts, journals)) {
        if (row.code == QLatin1String("4000")) {
            // Taking debit from credit gives the same answer whether the row shows gross or net
            // amounts: 8,000 credited less 2,000 debited for the refund, or 6,000 at once.
            co_return (row.credit - row.debit).rupees();
        }
    }
    co_return std::nullopt;
}

// Worked out, 6,000 paid of the 96,000 asked is 6.25 percent. kid1's 2,000 came and went, so
// counting it as collected would show about 8.33 instead.
QCoro::Task<Figure> feeCollectionRate(Desktop &d)
{
    const auto stats = co_await schoolStats(d);
    co_return stats ? stats->feeCollectionRate : std::nullopt;
}

QCoro::Task<Result<reports::ReportsAnalytics>> reportsFigures(Desktop &d)
{
    co_return co_await reports::loadReportsAnalytics(d.cloud, school());
}

QCoro::Task<Figure> reportsTotalFees(Desktop &d)
{
    const auto figures = co_await reportsFigures(d);
    co_return figures ? Figure(figures->totalFees) : std::nullopt;
}

QCoro::Task<Figure> reportsAttendanceRate(Desktop &d)
{
    const auto figures = co_await reportsFigures(d);
    co_return figures ? figures->attendanceRate : std::nullopt;
}

QCoro::Task<Figure> cardsOfTheExamination(Desktop &d)
{
    const auto exams = co_await examinationsOf(d)->getExaminations(school(), std::nullopt, std::nullopt);
    if (!exams || exams->empty()) {
        co_return std::nullopt;
    }
    // Read from the back end directly, so the cards must have been uploaded. After the second
    // processing two cards are still expected; four would mean that reprocessing had added cards
    // instead of replacing them.
    const auto cards = co_await examinations::ReportCardRepositoryImpl(d.cloud, examManager(d))
                           .getReportCardsByExam(exams->front().id, school());
    co_return cards ? countOf(cards->size()) : std::nullopt;
}

// The cards of kid0 as the family's results page lists them, counted when the first passed.
QCoro::Task<Figure> familyResults(Desktop &d)
{
    const auto cards = co_await examinations::ReportCardRepositoryImpl(d.cloud, examManager(d))
                           .getReportCardsByStudent(QStringLiteral("kid0"), school());
    if (!cards) {
        co_return std::nullopt;
    }
    // Gives 1 or 0 instead of the number of cards, so a second card for kid0 fails the check just
    // as a wrong status does. With 15 of 25 against a passing mark of 9, the card must say Pass.
    co_return cards->size() == 1 && cards->front().passFailStatus == QStringLiteral("Pass") ? countOf(1) : countOf(0);
}

QCoro::Task<Figure> dayList(Desktop &d)
{
    // No class or child is named, so all the student marks of the day in this school are counted.
    // A correction stored as a further record would raise the figure above four.
    attendance::AttendanceQueryParams day;
    day.schoolId = school();
    day.targetType = QStringLiteral("student");
    day.date = today();
    const auto listed = co_await attendanceOf(d)->getRecords(day);
    co_return listed ? countOf(listed->size()) : std::nullopt;
}

QCoro::Task<Figure> attendanceToday(Desktop &d)
{
    const auto stats = co_await schoolStats(d);
    co_return stats ? stats->todayAttendanceRate : std::nullopt;
}

QCoro::Task<Figure> examinationList(Desktop &d)
{
    const auto listed = co_await examinationsOf(d)->getExaminations(school(), std::nullopt, std::nullopt);
    co_return listed ? countOf(listed->size()) : std::nullopt;
}

// The marks of the examination at marks entry: their number, or the sum of the marks obtained.
ReadFigure marksOfTheExamination(bool sum = false)
{
    // One reader with two uses: the count shows that no mark was doubled or lost, the sum that the
    // corrections arrived. After both corrections the sum is 15 and 5, so 20, where the first
    // entries would have given 26.
    return [sum](Desktop &d) -> QCoro::Task<Figure> {
        auto repository = examinationsOf(d);
        const auto exams = co_await repository->getExaminations(school(), std::nullopt, std::nullopt);
        if (!exams || exams->empty()) {
            co_return std::nullopt;
        }
        const auto marks = co_await repository->getStudentMarks(school(), exams->front().id, std::nullopt);
        if (!marks) {
            co_return std::nullopt;
        }
        double obtained = 0;
        for (const examinations::StudentMark &mark : *marks) {
            obtained += mark.marksObtained;
        }
        co_return sum ? Figure(obtained) : countOf(marks->size());
    };
}

QCoro::Task<Figure> homeworkList(Desktop &d)
{
    homework::HomeworkQuery query;
    query.schoolId = school();
    query.classId = classTen();
    const auto listed = co_await homeworkOf(d)->getHomeworks(query);
    co_return listed ? countOf(listed->size()) : std::nullopt;
}

// The class's homework whose title reads as corrected.
QCoro::Task<Figure> homeworkTitledFractions(Desktop &d)
{
    const auto listed = co_await homeworkOfTheClass(d);
    // Looks for the exact corrected title. The list alone would still count one homework if the
    // old title, Fraction, had come back.
    co_return countOf(std::size_t(std::count_if(listed.begin(), listed.end(), [](const homework::Homework &h) {
        return h.title == QLatin1String("Fractions");
    })));
}

QCoro::Task<Figure> noticeBoard(Desktop &d)
{
    const auto listed = co_await noticesOf(d)->listVisibleNotices();
    co_return listed ? countOf(std::size_t(listed->size())) : std::nullopt;
}

QCoro::Task<Figure> taskList(Desktop &d)
{
    tasks::TaskRepository repository(d.cloud, school());
    // Two levels of optional: the outer one tells whether the watch has answered, the inner one
    // whether the answer held a number. An error as first answer thus ends the wait at once. The
    // variable is declared before the registration, so it is destroyed after it, which matters
    // because the callback writes to it.
    std::optional<Figure> first;
    auto registration = repository.watchTasks(school(), [&](const Result<QList<tasks::SchoolTask>> &tasks) {
        if (!first) {
            first = tasks ? countOf(std::size_t(tasks->size())) : Figure();
        }
    });
    // Waits for at most 600 turns of 50 milliseconds, about 30 seconds. It sleeps as a coroutine,
    // so the event loop stays free to deliver the watch's answer.
    for (int turn = 0; !first && turn < 600; ++turn) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
    // No answer in time and an answer with an error both become an empty figure.
    co_return first.value_or(std::nullopt);
}

QCoro::Task<Figure> loanList(Desktop &d)
{
    const auto loans = co_await libraryOf(d)->getTransactions(school());
    co_return loans ? countOf(loans->size()) : std::nullopt;
}

// The copies of the book on the shelf, as the catalogue shows them.
QCoro::Task<Figure> copiesOnTheShelf(Desktop &d)
{
    const auto book = co_await libraryOf(d)->getBookById(QStringLiteral("seam-book"));
    // The figure shows whether issuing lowered the stock: 2 copies less the one lent is 1. A
    // missing book gives no figure.
    co_return book && *book ? Figure((*book)->availableCopies) : std::nullopt;
}

// The open loans the issue desk counts for kid0 against the member's limit.
QCoro::Task<Figure> memberOpenLoans(Desktop &d)
{
    const auto member = co_await d.cloud->get(platform::documentpath::child(
        library::kLibraryMemberLoansCollection, library::libraryMemberLoansId(school(), QStringLiteral("kid0"))));
    // The document must exist and hold the list of open loans; otherwise there is no figure.
    // Reading it as zero would hide that the issue had never been recorded for the member.
    if (!member || !member->exists || !member->data.contains("openLoanIds")) {
        co_return std::nullopt;
    }
    co_return countOf(member->data["openLoanIds"].size());
}

// Waits for the background refreshes of the local-first reads that the table started.
void settle()
{
    // The count of background work is asked of the class and not of one desktop, so this waits for
    // the work of all desktops in the process. The outcome of the wait is not passed on.
    waitUntil([] { return hybrid::OfflineFirstRecords::backgroundWork() == 0; }, 20000);
}

} // namespace

// The order is part of the table. Students come first, as fees are raised for them; marks need the
// examination, report cards need the marks, and the refund needs the ledgers raised by the fee
// payment. A new kind has to stand after those whose records it uses. The expected figures hold
// once the whole table has been written and rewritten, so a new writer that adds to a shared total
// changes the rows of other kinds too.
const std::vector<Kind> &kinds()
{
    // A kind lists its name, writer and readers, then its second write, its deletion, its late
    // edit and the entity type under which the sync log knows it; those left out are skipped. A
    // reader lists its name, whether it reads offline, the function, the expected figure and, for
    // kinds that get deleted, the figure afterwards. The table is built once but holds for any
    // school, because its functions ask for the school when they run.
    static const std::vector<Kind> table = {
        {QStringLiteral("students"), admitStudents,
         {{QStringLiteral("student list"), true, studentList, 4, 0.0},
          {QStringLiteral("statistics: students"), false, studentsCounted, 4, 0.0},
          {QStringLiteral("executive: students"), false, executive(QStringLiteral("overview"), QStringLiteral("students")), 4, 0.0},
          {QStringLiteral("assistant: students"), false, assistant(ai::AiReportType::admissions, QStringLiteral("overview.students")), 4, 0.0},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("students")), 4, 0.0}},
         {}, removeStudents, editStudents, QStringLiteral("student")},
        {QStringLiteral("attendance"), markAttendance,
         {{QStringLiteral("day list"), true, dayList, 4},
          {QStringLiteral("statistics: attendance today %"), false, attendanceToday, 75},
          {QStringLiteral("executive: attendance %"), false, executive(QStringLiteral("overview"), QStringLiteral("attendance_pct")), 75},
          {QStringLiteral("executive: attendance events"), false, executive(QStringLiteral("daily"), QStringLiteral("attendance_events")), 4},
          {QStringLiteral("reports: attendance %"), false, reportsAttendanceRate, 75},
          {QStringLiteral("assistant: attendance %"), false, assistant(ai::AiReportType::attendance, QStringLiteral("overview.attendance_pct")), 75},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("attendance")), 4}}},
        {QStringLiteral("examination"), createExamination,
         {{QStringLiteral("examination list"), true, examinationList, 1, 0.0},
          {QStringLiteral("executive: examinations"), false, executive(QStringLiteral("academic"), QStringLiteral("exam_count")), 1, 0.0},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("examinations")), 1, 0.0}},
         {}, removeExamination, editExamination, QStringLiteral("examination")},
        {QStringLiteral("marks"), enterMarks,
         {{QStringLiteral("marks entry list"), true, marksOfTheExamination(), 2},
          // kid0's 20 corrected to 15 before the results are processed again (the report cards' second write).
          {QStringLiteral("marks entry: marks"), true, marksOfTheExamination(true), 20},
          {QStringLiteral("executive: pass %"), false, executive(QStringLiteral("academic"), QStringLiteral("pass_pct")), 50},
          {QStringLiteral("assistant: pass %"), false, assistant(ai::AiReportType::performance, QStringLiteral("academic.pass_pct")), 50},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("student_marks")), 2}}},
        // Processed, then processed again after a changed mark: one card per student, kid0's with 15 of 25.
        {QStringLiteral("report cards"), processResults,
         {{QStringLiteral("report cards of the examination"), false, cardsOfTheExamination, 2},
          {QStringLiteral("results report"), true, reportRows(QStringLiteral("results")), 2},
          {QStringLiteral("results report: marks"), true, reportRows(QStringLiteral("results"), "marks"), 20},
          {QStringLiteral("family results (passed)"), false, familyResults, 1},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("report_cards")), 2}},
         reprocessResults},
        // Its title corrected right after its upload.
        {QStringLiteral("homework"), setHomework,
         {{QStringLiteral("homework list"), true, homeworkList, 1, 0.0},
          {QStringLiteral("homework list: corrected title"), true, homeworkTitledFractions, 1, 0.0},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("homeworks")), 1, 0.0}},
         {}, removeHomework, editHomework, QStringLiteral("homework")},
        {QStringLiteral("notice"), publishNotice,
         {{QStringLiteral("notice board"), false, noticeBoard, 1},
          {QStringLiteral("executive: notices"), false, executive(QStringLiteral("communication"), QStringLiteral("notices")), 1},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("notices")), 1}}},
        {QStringLiteral("task"), createTask,
         {{QStringLiteral("task list"), false, taskList, 1},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("daily_tasks")), 1}}},
        {QStringLiteral("library loan"), issueBook,
         {{QStringLiteral("loan list"), false, loanList, 1},
          {QStringLiteral("executive: issues"), false, executive(QStringLiteral("library"), QStringLiteral("issues")), 1},
          {QStringLiteral("shelf: copies available"), false, copiesOnTheShelf, 1},
          {QStringLiteral("member's open loans"), false, memberOpenLoans, 1},
          {QStringLiteral("backup: books"), false, inBackup(QStringLiteral("library_books")), 1},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("library_transactions")), 1}}},
        // ₹6,000.00 collected at the desk of the ₹96,000.00 the class's four ledgers ask.
        {QStringLiteral("fee payment"), collectFee,
         {{QStringLiteral("ledger: paid"), true, ledgerPaid, 6000},
          {QStringLiteral("payment history"), true, paymentHistory, 1},
          {QStringLiteral("fee collection report"), true, reportRows(QStringLiteral("fees"), "amount"), 6000},
          {QStringLiteral("receipt"), false, receiptAmount, 6000},
          {QStringLiteral("family portal: paid"), false, familyLedgerPaid, 6000},
          {QStringLiteral("fee desk: today's collection"), false, deskTodayCollection, 6000},
          {QStringLiteral("statistics: fee collection %"), false, feeCollectionRate, 6.25},
          {QStringLiteral("backup: ledgers"), false, inBackup(QStringLiteral("fee_ledgers")), 4},
          {QStringLiteral("backup: structures"), false, inBackup(QStringLiteral("fee_structures")), 1},
          // kid0's receipt and the cancelled one of the next kind.
          {QStringLiteral("backup: receipts"), false, inBackup(QStringLiteral("fee_receipts")), 2},
          {QStringLiteral("executive: fee collection today"), false, executive(QStringLiteral("daily"), QStringLiteral("fee_collection")), 6000},
          {QStringLiteral("reports: total fees"), false, reportsTotalFees, 6000},
          {QStringLiteral("assistant: fee collection this month"), false, assistant(ai::AiReportType::fees, QStringLiteral("monthly.fee_collection")), 6000},
          // kid0's payment and the refunded one of the next kind.
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("fee_payments")), 2}}},
        // kid1's ₹2,000.00 collected and refunded in full: the figures of the school stay at ₹6,000.00.
        {QStringLiteral("fee refund"), refundFee,
         {{QStringLiteral("ledger: paid"), true, refundedLedgerPaid, 0},
          {QStringLiteral("payment history: refunded beside the payment"), true, refundBesidePayment, 2000},
          {QStringLiteral("fee collection report: the refund on its day"), true, reportedRefunds, -2000},
          {QStringLiteral("receipt: cancelled"), false, cancelledReceipt, 2000},
          {QStringLiteral("family portal: paid"), false, refundedLedgerPaid, 0},
          {QStringLiteral("fee desk: today's collection"), false, deskTodayCollection, 6000},
          {QStringLiteral("executive: fee collection today"), false, executive(QStringLiteral("daily"), QStringLiteral("fee_collection")), 6000},
          {QStringLiteral("reports: total fees"), false, reportsTotalFees, 6000},
          {QStringLiteral("assistant: fee collection this month"), false, assistant(ai::AiReportType::fees, QStringLiteral("monthly.fee_collection")), 6000},
          {QStringLiteral("trial balance: fee income"), false, trialBalanceFeeIncome, 6000},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("fee_refunds")), 1}}},
    };
    return table;
}

namespace {

// Whether the condition holds within the limit, looked at from the event loop between short sleeps. A writer
// waits this way, never by turning the event loop itself: it was resumed by the local store's write that it
// awaited, and a loop turned inside that resumption holds the store's writer (and every sync run that writes
// the store) until the wait gives up.
QCoro::Task<bool> eventually(std::function<bool()> condition, int timeoutMs)
{
    // Time is measured from the call and checked after a failed look, so the condition is tested
    // at least once and once more after each sleep. The answer false means that the time ran out.
    QElapsedTimer clock;
    clock.start();
    // Goes back to the event loop before the first look, so that the step which resumed the caller
    // can finish. Without it, a condition that is already true would let the caller go on inside
    // that step.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            co_return false;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    co_return true;
}

// Uploads this desktop's write queue until it is empty (a run already going when a write was queued may have
// missed it); answers how many writes are left.
QCoro::Task<int> uploaded(Desktop &desktop)
{
    // Background refreshes are let finish first, so that they do not overlap with the runs below.
    // The answer is not checked: if the time runs out the upload is tried anyway, and the count at
    // the end tells whether it worked.
    co_await eventually([] { return hybrid::OfflineFirstRecords::backgroundWork() == 0; }, 20000);
    // At most ten runs, so a write that can never be uploaded ends as a count of writes left and
    // not as an endless loop. The queue is counted again before each run, and an empty queue
    // starts none.
    for (int run = 0; run < 10 && co_await desktop.bootstrap->syncQueue()->count() > 0; ++run) {
        // A run still going may have begun before the last write was queued, so it is waited for
        // before a new one is asked for.
        co_await eventually([&] { return !desktop.bootstrap->syncManager()->status().isRunning; }, 30000);
        co_await desktop.bootstrap->syncManager()->syncAll(true, school());
    }
    // Counted anew after the last run, so 0 means that the queue was seen empty and not merely
    // that the runs had been started.
    co_return co_await desktop.bootstrap->syncQueue()->count();
}

// For callers outside a coroutine; writers await uploaded itself, since this one blocks until the
// task ends. The limit of 600,000 leaves room for the waits inside, which can reach 20,000 and ten
// times 30,000, or 320,000, before the runs themselves are counted.
int upload(Desktop &desktop)
{
    return awaitTask(uploaded(desktop), 10 * 60000);
}

settings::SchoolBackupService backupsOf(Desktop &d)
{
    // Shared by all desktops and raised for each use, so backups made on different desktops carry
    // different stamps too.
    static qint64 stamp = 1766000000000;
    return settings::SchoolBackupService(d.cloud, d.backupFolder, [] { return ++stamp; });
}

// Each kind's writer that `writerOf` gives (none: the kind is skipped), its writes uploaded after each; the
// failures, each named by the kind and `label`.
QString writeEach(Desktop &desktop, std::function<std::function<QCoro::Task<QString>(Desktop &)>(const Kind &)> writerOf,
                  const QString &label)
{
    // The desktop is put online here and left so, since both the writers' direct calls and the
    // uploads need the back end.
    desktop.setOnline(true);
    QStringList failures;
    for (const Kind &kind : kinds()) {
        const auto writer = writerOf(kind);
        // A kind without this step, such as one with no second write, is passed over and not
        // counted as a failure.
        if (!writer) {
            continue;
        }
        // A failure is noted and the walk goes on, so one run reports all that went wrong.
        // Whatever the writer did queue is still uploaded below. Later failures may therefore
        // follow from the first one in the text, as when fees find no students.
        const QString failed = awaitTask(writer(desktop));
        if (!failed.isEmpty()) {
            failures << kind.name + label + QStringLiteral(": ") + failed;
        }
        // A later kind builds on this one's records in the cloud (fees are raised for the students uploaded).
        if (const int left = upload(desktop); left > 0) {
            failures << kind.name + label + QStringLiteral(": %1 writes not uploaded").arg(left);
        }
    }
    return failures.join(QStringLiteral("; "));
}

} // namespace

// The empty label leaves the failures named by the kind alone, for example students: followed by
// the reason.
QString writeAll(Desktop &desktop)
{
    return writeEach(desktop, [](const Kind &kind) { return kind.write; }, QString());
}

// Waits for a run that is already going, because the download asked for here must begin after the
// changes the caller wants to see. It leaves the desktop online.
void download(Desktop &desktop)
{
    desktop.setOnline(true);
    waitUntil([&] { return !desktop.bootstrap->syncManager()->status().isRunning; }, 30000);
    awaitTask(desktop.bootstrap->syncManager()->syncAll(true, school()));
}

// Only the report cards have a second write, which also lowers kid0's mark. Before it the marks
// add up to 25, after it to 20, so the figures meant for expectAgreement have to be read after
// this call.
QString rewriteAll(Desktop &desktop)
{
    return writeEach(desktop, [](const Kind &kind) { return kind.rewrite; }, QStringLiteral(" again"));
}

// The path is set only on success; on failure it keeps its old value and the message is returned.
QString backUp(Desktop &desktop, QString &path)
{
    desktop.setOnline(true);
    const auto written = awaitTask(backupsOf(desktop).backup(administrator(desktop), {}));
    if (!written) {
        return written.error().message();
    }
    path = written->path;
    return {};
}

QString restore(Desktop &desktop, const QString &path)
{
    desktop.setOnline(true);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot read ") + path;
    }
    // One service plans and carries out the restore. The plan is kept changeable because the
    // confirmation below has to be written into it between the two steps.
    auto backups = backupsOf(desktop);
    auto plan = awaitTask(backups.planRestore(administrator(desktop), file.readAll()));
    if (!plan) {
        return plan.error().message();
    }
    // Another school's backup (the school as it was on a lost back end): the office confirms.
    plan->otherSchoolConfirmed = plan->otherSchool;
    const auto restored = awaitTask(backups.restore(administrator(desktop), *plan, {}));
    return restored ? QString() : restored.error().message();
}

// With whole the desktop takes a full run first, otherwise only its next one, which shows whether
// a change reaches a desktop by the ordinary way. The answer maps a kind's name to its readers'
// names and figures, the shape that expectAgreement looks up.
Json readAll(Desktop &desktop, bool whole)
{
    if (whole) {
        download(desktop);
    } else {
        // The desktop's next run: what changed since its last download.
        desktop.setOnline(true);
        waitUntil([&] { return !desktop.bootstrap->syncManager()->status().isRunning; }, 30000);
        awaitTask(desktop.bootstrap->syncManager()->downloadLatest(true, school()));
    }
    Json read = Json::object();
    // The offline readers go first, while the local store holds just what the run above brought.
    // If the online readers came before them, their refreshes could fill gaps in the local store
    // and hide a record that the download had missed. The second pass also leaves the desktop
    // online.
    for (const bool offline : {true, false}) {
        desktop.setOnline(!offline);
        for (const Kind &kind : kinds()) {
            for (const Reader &reader : kind.readers) {
                if (reader.offline != offline) {
                    continue;
                }
                const Figure figure = awaitTask(reader.read(desktop));
                // A missing figure is stored as null and not left out, so the failure message can
                // show that the reader ran and gave no number.
                read[kind.name.toStdString()][reader.name.toStdString()] = figure ? Json(*figure) : Json();
            }
        }
        // The refreshes started in this pass must end before the connection is switched or the
        // figures are returned, or they would run on into the next step of the test.
        settle();
    }
    return read;
}

// Deletes in the order of the table and uploads after each kind. Only students, the examination
// and homework have a deletion; the other kinds are skipped.
QString removeAll(Desktop &desktop)
{
    return writeEach(desktop, [](const Kind &kind) { return kind.remove; }, QStringLiteral(" deleted"));
}

// Plays a desktop that edits records which another one has deleted. It has to be called before
// this desktop downloads anything after the deletion, for the edits need its old copies.
QString editRemovedAll(Desktop &desktop)
{
    desktop.setOnline(false);
    QStringList failures;
    for (const Kind &kind : kinds()) {
        if (!kind.edit) {
            continue;
        }
        if (const QString failed = awaitTask(kind.edit(desktop)); !failed.isEmpty()) {
            failures << kind.name + QStringLiteral(" edited: ") + failed;
        }
    }
    // All the edits are made before the connection returns, so they wait in the queue together and
    // meet the deletions only at the upload. Edits that the back end turns down must still leave
    // the queue, since any write left over is reported as a failure.
    desktop.setOnline(true);
    if (const int left = upload(desktop); left > 0) {
        failures << QStringLiteral("%1 edits not uploaded").arg(left);
    }
    return failures.join(QStringLiteral("; "));
}

// Like readAll after a full download, but limited to kinds with a deletion and to readers that
// have a figure for afterwards. Next to the readers' figures it puts the number of conflicts in
// this desktop's sync log.
Json readRemoved(Desktop &desktop)
{
    download(desktop);
    Json read = Json::object();
    for (const bool offline : {true, false}) {
        desktop.setOnline(!offline);
        for (const Kind &kind : kinds()) {
            for (const Reader &reader : kind.readers) {
                if (!kind.remove || !reader.afterRemoval || reader.offline != offline) {
                    continue;
                }
                const Figure figure = awaitTask(reader.read(desktop));
                read[kind.name.toStdString()][reader.name.toStdString()] = figure ? Json(*figure) : Json();
            }
        }
        settle();
    }
    const auto log = awaitTask(desktop.bootstrap->observability()->log().entries());
    for (const Kind &kind : kinds()) {
        if (!kind.remove) {
            continue;
        }
        // Counts only conflicts of this kind's entity type that record a lost change. A conflict
        // without that detail would not show the user what became of the edit, so it does not
        // count.
        const auto conflicts = std::count_if(log.begin(), log.end(), [&kind](const sync::SyncLogEntry &entry) {
            return entry.event == QLatin1String("sync.conflict") && entry.entityType == kind.queuedAs
                && entry.details.contains("lostChange");
        });
        // Stored among the readers' figures under a name of its own, so no reader may be given
        // this name.
        read[kind.name.toStdString()]["conflicts in the sync log"] = qint64(conflicts);
    }
    return read;
}

// Pass edited only for a desktop that has been through editRemovedAll. Another desktop has no lost
// edits in its log, and asking it for conflicts would fail.
void expectRemoved(const Json &read, bool edited)
{
    for (const Kind &kind : kinds()) {
        if (!kind.remove) {
            continue;
        }
        const std::string name = kind.name.toStdString();
        for (const Reader &reader : kind.readers) {
            if (!reader.afterRemoval) {
                continue;
            }
            const std::string by = reader.name.toStdString();
            // The two checks for presence are needed because the JSON is const, and reading a
            // missing key of a const object with brackets is undefined. A missing reading becomes
            // null and fails the check below.
            const Json figure = read.contains(name) && read[name].contains(by) ? read[name][by] : Json();
            // The type is tested first, so a null never reaches the conversion to a number. The
            // small tolerance allows for rounding in percentages and sums of doubles.
            EXPECT_TRUE(figure.is_number() && std::abs(figure.get<double>() - *reader.afterRemoval) < 1e-6)
                << name << " read by " << by << " after its deletion: " << json::dumpText(figure) << ", expected "
                << *reader.afterRemoval;
        }
        if (edited && kind.edit) {
            // Any number above zero will do, because one edit can be logged more than once and
            // students alone have four edited records.
            const Json conflicts = read.contains(name) ? read[name].value("conflicts in the sync log", Json()) : Json();
            EXPECT_TRUE(conflicts.is_number_integer() && conflicts.get<qint64>() > 0)
                << name << ": the edits of its deleted records are not in the sync log (" << json::dumpText(conflicts)
                << ")";
        }
    }
}

// Walks the table and not the readings, so a reader that is missing from the readings fails as
// well. Each mismatch is reported and the walk goes on, which shows in one run which screens agree
// and which do not.
void expectAgreement(const Json &read)
{
    for (const Kind &kind : kinds()) {
        for (const Reader &reader : kind.readers) {
            const std::string name = kind.name.toStdString();
            const std::string by = reader.name.toStdString();
            const Json figure = read.contains(name) && read[name].contains(by) ? read[name][by] : Json();
            EXPECT_TRUE(figure.is_number() && std::abs(figure.get<double>() - reader.expected) < 1e-6)
                << name << " read by " << by << ": " << json::dumpText(figure) << ", expected " << reader.expected;
        }
    }
}

namespace {

const QString kMarkedChild = QStringLiteral("kid3");

// Yesterday, so that these marks stay apart from those that markAttendance writes for today for
// the same child.
QDateTime markedDay()
{
    return today().addDays(-1);
}

} // namespace

// The desktop is left offline with the mark in its queue. Two desktops can thus each mark the same
// child and day without knowing of the other, and settleMarks brings them together later.
QString markChildOffline(Desktop &desktop, bool present)
{
    desktop.setOnline(false);
    attendance::AttendanceRecord record;
    record.schoolId = school();
    record.targetId = kMarkedChild;
    record.targetType = QStringLiteral("student");
    record.classId = classTen();
    record.sectionId = QStringLiteral("A");
    record.date = markedDay();
    record.status = present ? attendance::AttendanceStatus::present : attendance::AttendanceStatus::absent;
    const auto saved = awaitTask(attendanceOf(desktop)->saveRecord(record));
    return saved ? QString() : saved.error().message();
}

// Uploads before downloading, so this desktop's own mark is weighed against the back end's first
// and the download then brings the outcome. The desktop that settles first cannot see the other's
// later result until it settles again.
QString settleMarks(Desktop &desktop)
{
    desktop.setOnline(true);
    if (const int left = upload(desktop); left > 0) {
        return QStringLiteral("%1 writes not uploaded").arg(left);
    }
    download(desktop);
    settle();
    return {};
}

Json childsDay(Desktop &desktop)
{
    // Offline, so the day list comes from this desktop's own copies. Taken online, it could be
    // refreshed by the reading itself and hide a difference between desktop and back end.
    desktop.setOnline(false);
    attendance::AttendanceQueryParams day;
    day.schoolId = school();
    day.targetType = QStringLiteral("student");
    day.targetId = kMarkedChild;
    day.date = markedDay();
    Json shown = Json::object();
    // If the reading fails, the keys stay out of the answer and the expectations, which look for
    // 1, fail on a null.
    if (const auto listed = awaitTask(attendanceOf(desktop)->getRecords(day))) {
        shown["day list"] = listed->size();
        shown["status"] = listed->empty() ? Json() : Json(attendance::attendanceStatusName(listed->front().status).toStdString());
    }
    desktop.setOnline(true);
    // The back end is asked for the child's records without a date, so the count covers all the
    // days. Expecting one record holds only where the child has no other marks in this school.
    const auto stored = awaitTask(desktop.cloud->runQuery(
        platform::Query(QStringLiteral("attendance"))
            .whereEqualTo(QStringLiteral("schoolId"), school().toStdString())
            .whereEqualTo(QStringLiteral("targetId"), kMarkedChild.toStdString())));
    if (stored) {
        shown["back end"] = stored->docs.size();
        if (!stored->docs.empty()) {
            shown["back end status"] = stored->docs.front().data.value("status", Json());
        }
    }
    const auto log = awaitTask(desktop.bootstrap->observability()->log().entries());
    shown["conflicts"] = qint64(std::count_if(log.begin(), log.end(), [](const sync::SyncLogEntry &entry) {
        return entry.event == QLatin1String("sync.conflict") && entry.entityType == QLatin1String("attendance");
    }));
    return shown;
}

namespace {

// The hold of ReadHold: a back end in front of the desktop's own whose next read of an attendance record, once
// armed, waits.
class HeldReads : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    // Called once, when the held read has its answer, to let the test act while the upload waits.
    // An empty function means that nothing is armed and reads pass straight through.
    std::function<void()> read;
    // Asked again and again during the hold; the read goes on once it answers true. It is called
    // without a check, so it must be set whenever the other one is.
    std::function<bool()> released;

    QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString documentPath) override
    {
        // The real read is done before the hold, so the answer is what the back end held at that
        // time. Whatever another desktop writes during the wait makes it out of date, and that is
        // the situation the test needs.
        auto answer = co_await FaultyDocumentStore::get(documentPath);
        if (read && documentPath.startsWith(QLatin1String("attendance/"))) {
            // Both functions are taken out before the first is called, so one arming holds one
            // read. Other attendance reads made during the wait, by this desktop too, are not
            // held.
            auto said = std::exchange(read, {});
            auto until = std::exchange(released, {});
            said();
            QElapsedTimer waited;
            waited.start();
            // Gives up after 120,000 milliseconds, so a test that never releases the read ends
            // with wrong figures and does not hang.
            while (!until() && waited.elapsed() < 120000) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            }
        }
        co_return answer;
    }
};

} // namespace

// The store returned must be the one the desktop is built on, or its reads will not pass through
// the hold. Both the store and the arming function share ownership of it, so either may be kept
// longer than the other.
ReadHold holdReads(std::shared_ptr<platform::DocumentStore> cloud)
{
    auto held = std::make_shared<HeldReads>(std::move(cloud));
    ReadHold hold;
    hold.cloud = held;
    hold.arm = [held](std::function<void()> read, std::function<bool()> released) {
        held->read = std::move(read);
        held->released = std::move(released);
    };
    return hold;
}

// The held desktop read the record before the first one's mark arrived, and its own mark must not
// simply overwrite it. The first mark has to stand on the desktop and on the back end, the held
// desktop logs exactly one conflict, and the first logs none.
void expectTheHeldUploadWeighed(const Json &held, const Json &first, bool firstMarkedPresent)
{
    expectOneRecordOfTheChildsDay(held, first);
    const Json mark = firstMarkedPresent ? Json("present") : Json("absent");
    EXPECT_EQ(held.value("status", Json()), mark) << json::dumpText(held);
    EXPECT_EQ(held.value("back end status", Json()), mark) << json::dumpText(held);
    EXPECT_EQ(held.value("conflicts", Json()), Json(1)) << json::dumpText(held);
    EXPECT_EQ(first.value("conflicts", Json()), Json(0)) << json::dumpText(first);
}

void expectOneRecordOfTheChildsDay(const Json &first, const Json &second)
{
    for (const Json *shown : {&first, &second}) {
        EXPECT_EQ(shown->value("day list", Json()), Json(1)) << json::dumpText(*shown);
        EXPECT_EQ(shown->value("back end", Json()), Json(1)) << json::dumpText(*shown);
    }
    // Checked as text first, because two missing statuses would both be null and would pass the
    // comparison that follows.
    EXPECT_TRUE(first.value("status", Json()).is_string()) << json::dumpText(first);
    EXPECT_EQ(first.value("status", Json()), second.value("status", Json()))
        << json::dumpText(first) << " " << json::dumpText(second);
}

// ---- A deletion and the other desktop's open list ----------------------------------------------------------

// The students' list of class 10 A open on a desktop: the ids its last reading showed, read again whenever a run
// writes the students' table.
struct OpenStudentList
{
    std::shared_ptr<students::HybridStudentRepository> repository;
    QStringList shown;
    int readings = 0;
    QMetaObject::Connection reload;
    // Ends the reading again when the list is closed, so the manager keeps no dead connections for
    // the rest of the test.
    ~OpenStudentList() { QObject::disconnect(reload); }
};

namespace {

// An open list is read again whenever a run of the desktop's synchronisation writes its table (as the program's
// providers watch the synced table), for as long as it is open.
template<typename Open>
QMetaObject::Connection readAgainWhenARunWrites(sync::SyncManager *manager, database::LocalEntityType table,
                                                const std::shared_ptr<Open> &open,
                                                QCoro::Task<> (*read)(std::shared_ptr<Open>))
{
    // The connection holds the list weakly: a strong pointer would keep it open for as long as the
    // manager lives, and its destructor, which cuts the connection, would never run.
    const std::weak_ptr<Open> weak = open;
    return QObject::connect(manager, &sync::SyncManager::localTablesWritten,
                            [weak, table, read](const QList<database::LocalEntityType> &tables) {
                                const auto still = weak.lock();
                                // Once locked, the pointer is handed to the reading, which owns
                                // the list until it is done. Closing the list while a reading is
                                // under way is therefore harmless to that reading.
                                if (still && tables.contains(table)) {
                                    fireAndForget(read(still), QStringLiteral("seam"));
                                }
                            });
}

// A failed listing answers nothing, which callers can tell from an empty list. That matters after
// a deletion, when an error must not pass for a list without the student.
QCoro::Task<std::optional<QStringList>> studentIdsListed(std::shared_ptr<students::HybridStudentRepository> repository)
{
    students::StudentQueryParams query;
    query.schoolId = school();
    query.classId = classTen();
    query.limit = 100;
    const auto listed = co_await repository->getStudents(query);
    if (!listed) {
        co_return std::nullopt;
    }
    QStringList ids;
    for (const students::Student &student : *listed) {
        ids << student.id;
    }
    co_return ids;
}

QCoro::Task<> readOpenList(std::shared_ptr<OpenStudentList> list)
{
    // A failed reading leaves the ids shown before in place, so a passing error does not make the
    // list look empty.
    if (const auto ids = co_await studentIdsListed(list->repository)) {
        list->shown = *ids;
    }
    ++list->readings;
}

} // namespace

QString admitStudentsForTheList(Desktop &desktop)
{
    desktop.setOnline(true);
    if (const QString failed = awaitTask(admitStudents(desktop)); !failed.isEmpty()) {
        return failed;
    }
    return upload(desktop) == 0 ? QString() : QStringLiteral("the students were not uploaded");
}

// Needs the four students of admitStudentsForTheList on the back end. The steps are following the
// school live, waiting for the first run, downloading, reading the list, and only then connecting
// it to later runs, so its first state is known before any change can reach it.
QString openStudentList(Desktop &desktop)
{
    auto *manager = desktop.bootstrap->syncManager().get();
    int runsEnded = 0;
    bool running = manager->status().isRunning;
    const QMetaObject::Connection counting = QObject::connect(
        manager, &sync::SyncManager::statusChanged, [&](const sync::HybridSyncStatus &status) {
            // Counts the moment a run stops: running before and not running now. Repeated reports
            // of an idle manager add nothing, so the wait below really needs a finished run.
            runsEnded += running && !status.isRunning ? 1 : 0;
            running = status.isRunning;
        });
    manager->followLive(school());
    // The listeners' first answers start a run; the school is downloaded after it (which takes any first answer
    // that came late), so that what follows is what the desktop does of itself.
    const bool followed = waitUntil([&] { return manager->followingLive() && runsEnded > 0; }, 30000);
    // The connection writes to local variables by reference, so it is cut on both ways out, before
    // either return.
    QObject::disconnect(counting);
    if (!followed) {
        return QStringLiteral("the school is not followed live");
    }
    download(desktop);
    auto list = std::make_shared<OpenStudentList>();
    list->repository = studentsOf(desktop);
    awaitTask(readOpenList(list));
    settle();
    if (list->shown.size() != 4) {
        return QStringLiteral("the list shows %1 students, not 4").arg(list->shown.size());
    }
    list->reload = readAgainWhenARunWrites(manager, database::LocalEntityType::student, list, readOpenList);
    // The desktop now owns the list, which keeps it open after this function returns. Putting
    // another list here lets go of the old one and so ends its readings.
    desktop.openList = list;
    return {};
}

struct OpenFeeLists
{
    std::shared_ptr<fees::HybridFeeRepository> repository;
    // kid0's paid amount as the ledger list shows it, and the payments of its history.
    std::optional<double> paid;
    size_t payments = 0;
    QMetaObject::Connection reload;
    // Cuts the connection for the same reason as the students' list: closing the lists must end
    // their readings.
    ~OpenFeeLists() { QObject::disconnect(reload); }
};

namespace {

QCoro::Task<> readOpenFees(std::shared_ptr<OpenFeeLists> lists)
{
    if (const auto ledgers = co_await lists->repository->getStudentLedgers(school(), kFeeYear)) {
        for (const fees::FeeLedger &ledger : *ledgers) {
            if (ledger.studentId == QLatin1String("kid0")) {
                // The paid amount is set before the payments are awaited, so for a moment the
                // lists can show the new amount with the old history. feeListsAfterPayment waits
                // for both for this reason.
                lists->paid = ledger.paidAmount.rupees();
                if (const auto payments = co_await lists->repository->getPayments(school(), ledger.id)) {
                    lists->payments = payments->size();
                }
            }
        }
    }
}

} // namespace

// The class's students must be there already, as four ledgers are demanded. Unlike the table's
// writer it collects nothing, so kid0's ledger starts unpaid, as openFeeLists requires.
QString raiseFeesForTheList(Desktop &desktop)
{
    desktop.setOnline(true);
    auto repository = feesOf(desktop);
    const fees::FeeStructure structure = classTenFees();
    if (const auto saved = awaitTask(repository->saveFeeStructure(structure)); !saved) {
        return saved.error().message();
    }
    const auto raised = awaitTask(repository->raiseLedgers(structure));
    return raised && *raised == 4 ? QString()
                                  : (raised ? QStringLiteral("%1 ledgers raised").arg(*raised) : raised.error().message());
}

QString openFeeLists(Desktop &desktop)
{
    auto *manager = desktop.bootstrap->syncManager().get();
    manager->followLive(school());
    if (!waitUntil([&] { return manager->followingLive(); }, 30000)) {
        return QStringLiteral("the school is not followed live");
    }
    download(desktop);
    auto lists = std::make_shared<OpenFeeLists>();
    lists->repository = feesOf(desktop);
    awaitTask(readOpenFees(lists));
    settle();
    // An optional without a value is unequal to 0.0, so a ledger that was not found fails here
    // just as a paid one does. Starting from zero makes a later amount surely the result of the
    // payment.
    if (lists->paid != 0.0 || lists->payments != 0) {
        return QStringLiteral("kid0's ledger is not shown unpaid");
    }
    // Ledgers and payments are both read again when the fee table is written, so one watched table
    // serves the two lists.
    lists->reload = readAgainWhenARunWrites(manager, database::LocalEntityType::fee, lists, readOpenFees);
    desktop.openFees = lists;
    return {};
}

// The ledger is read just before paying, so the desk gets its present state and this can be called
// more than once, from either desktop.
QString collectFromKid0(Desktop &desktop, int rupees)
{
    desktop.setOnline(true);
    auto repository = feesOf(desktop);
    const auto ledger = awaitTask(repository->getLedgerForStudent(school(), QStringLiteral("kid0"), kFeeYear));
    if (!ledger || !*ledger) {
        return QStringLiteral("no ledger of kid0");
    }
    fees::FeeCollectionService desk = deskOf(desktop, repository);
    const auto paid = awaitTask(desk.collectPayment(**ledger, Money::fromRupees(rupees), QStringLiteral("Cash"),
                                                    QStringLiteral("Term 1")));
    return paid ? QString() : paid.error().message();
}

Json feeListsAfterPayment(Desktop &desktop, double paid)
{
    Json shown = Json::object();
    const std::shared_ptr<OpenFeeLists> lists = desktop.openFees;
    if (!lists) {
        return shown;
    }
    // Only what the desktop does by itself: no run is asked for here.
    waitUntil([&] { return lists->paid == paid && lists->payments > 0; }, 20000);
    settle();
    shown["ledger list paid"] = lists->paid ? Json(*lists->paid) : Json();
    shown["payment history"] = lists->payments;
    return shown;
}

// The deletion has to be uploaded before this returns, for the other desktop can learn of it only
// from the back end.
QString removeStudent(Desktop &desktop, const QString &id)
{
    desktop.setOnline(true);
    const auto removed = awaitTask(studentsOf(desktop)->deleteStudent(id));
    if (!removed) {
        return removed.error().message();
    }
    return upload(desktop) == 0 ? QString() : QStringLiteral("the deletion was not uploaded");
}

// Answers for each of three views whether the student is still listed: the open list, the same
// list refreshed, and a list opened with a new repository. The last two can differ from the first
// if a stale copy in the cache or local store brings the student back.
Json listsAfterRemoval(Desktop &desktop, const QString &id)
{
    Json shown = Json::object();
    const std::shared_ptr<OpenStudentList> list = desktop.openList;
    if (!list) {
        return shown;
    }
    // Only what the desktop does by itself: no run is asked for here.
    waitUntil([&] { return !list->shown.contains(id); }, 20000);
    settle();
    shown["open list"] = list->shown.contains(id);
    const auto refreshed = awaitTask(studentIdsListed(list->repository));
    settle();
    // A failed reading counts as still listed, so an error cannot pass for a successful removal.
    shown["refresh"] = !refreshed || refreshed->contains(id);
    const auto again = awaitTask(studentIdsListed(studentsOf(desktop)));
    settle();
    shown["opened again"] = !again || again->contains(id);
    return shown;
}

// Each value must be false and present. If no list was open, listsAfterRemoval returns an empty
// object, and the nulls found here fail all three checks.
void expectGoneFromTheLists(const Json &shown)
{
    for (const char *list : {"open list", "refresh", "opened again"}) {
        EXPECT_EQ(shown.value(list, Json()), Json(false)) << list << ": " << json::dumpText(shown);
    }
}

namespace {

// The students' forms open on each desktop of this process, by desktop and student.
std::map<std::pair<const Desktop *, QString>, students::Student> &openForms()
{
    // The desktop's address is part of the key, so two desktops can have forms of the same student
    // open at once. Saving leaves the form in place: a second save is again measured against the
    // student as first opened, until the form is opened anew.
    static std::map<std::pair<const Desktop *, QString>, students::Student> forms;
    return forms;
}

// Only these two fields can be edited, and studentAsShown reports the same two, so a further field
// has to be added in both places. An unknown name changes nothing and is reported by the caller.
bool setStudentField(students::Student &student, const QString &field, const QString &value)
{
    if (field == QLatin1String("mobile")) {
        student.mobile = value;
    } else if (field == QLatin1String("address")) {
        student.address = value;
    } else {
        return false;
    }
    return true;
}

QString saveOpenedForm(Desktop &desktop, const QString &id, const QString &field, const QString &value)
{
    const auto open = openForms().find({&desktop, id});
    if (open == openForms().end()) {
        return QStringLiteral("no form of %1 is open").arg(id);
    }
    students::Student edited = open->second;
    if (!setStudentField(edited, field, value)) {
        return QStringLiteral("no field %1 on the form").arg(field);
    }
    // Both the student as opened and the edited copy are passed, so the repository can see which
    // field this form changed. With the edited copy alone, an old value in an untouched field
    // would look like an edit and could undo another desktop's change.
    const auto saved = awaitTask(studentsOf(desktop)->updateStudentFrom(open->second, edited));
    settle();
    return saved ? QString() : saved.error().message();
}

} // namespace

// Reads in whatever connection state the desktop is in. The student is kept as it was at this
// moment, and later changes from elsewhere do not reach the open form.
QString openStudentForm(Desktop &desktop, const QString &id)
{
    const auto student = awaitTask(studentsOf(desktop)->getStudentById(id));
    settle();
    if (!student) {
        return student.error().message();
    }
    openForms()[{&desktop, id}] = *student;
    return {};
}

// The form must have been opened before. The time between opening and saving is where a test lets
// the other desktop change the student, so this does not read the student again.
QString saveStudentForm(Desktop &desktop, const QString &id, const QString &field, const QString &value)
{
    desktop.setOnline(true);
    return saveOpenedForm(desktop, id, field, value);
}

// Opens and saves while offline, so the edit starts from this desktop's own copy and waits in its
// queue. The desktop stays offline afterwards.
QString editStudentOffline(Desktop &desktop, const QString &id, const QString &field, const QString &value)
{
    desktop.setOnline(false);
    if (const QString failed = openStudentForm(desktop, id); !failed.isEmpty()) {
        return failed;
    }
    return saveOpenedForm(desktop, id, field, value);
}

Json studentAsShown(Desktop &desktop, const QString &id)
{
    Json shown = Json::object();
    desktop.setOnline(false);
    // Read offline, for the desktop's own copy; the back end's document is read separately once
    // online, so the two can be compared.
    if (const auto student = awaitTask(studentsOf(desktop)->getStudentById(id))) {
        shown["desk"] = Json {{"mobile", student->mobile.toStdString()}, {"address", student->address.toStdString()}};
    }
    desktop.setOnline(true);
    if (const auto held = awaitTask(desktop.cloud->get(QStringLiteral("students/") + id)); held && held->exists) {
        shown["back end"] = Json {{"mobile", held->data.value("mobile", Json())}, {"address", held->data.value("address", Json())}};
    }
    Json conflicts = Json::array();
    for (const sync::SyncLogEntry &entry : awaitTask(desktop.bootstrap->observability()->log().entries())) {
        if (entry.event != QLatin1String("sync.conflict") || entry.entityId.value_or(QString()) != id) {
            continue;
        }
        // One log entry can hold several fields in conflict, so they are gathered into one flat
        // list of field, value here and value elsewhere. A conflict in mobile and another in
        // address give two elements, whether they were logged together or apart.
        for (const Json &conflict : entry.details.value("conflicts", Json::array())) {
            conflicts.push_back(Json {{"field", conflict.value("field", Json())},
                                      {"here", conflict.value("here", Json())},
                                      {"elsewhere", conflict.value("elsewhere", Json())}});
        }
    }
    shown["conflicts"] = std::move(conflicts);
    settle();
    return shown;
}

// ---- An examination and a fee structure edited after a restore ----

namespace {

// An id of its own keeps this structure apart from the table's fs-10, though both belong to the
// same class and year.
const QString kEditedStructure = QStringLiteral("fs-edit");

QCoro::Task<QString> writeEditedRecordsNow(Desktop &d)
{
    if (const auto created = co_await examinationsOf(d)->createExamination(unitTest()); !created) {
        co_return created.error().message();
    }
    fees::FeeStructure structure;
    structure.id = kEditedStructure;
    structure.schoolId = school();
    structure.academicYear = kFeeYear;
    structure.classId = classTen();
    structure.tuitionFee = Money::fromRupees(20000);
    co_return failureOf(co_await feesOf(d)->saveFeeStructure(structure));
}

// The name is taken by value, since a coroutine keeps its own copy of such a parameter across its
// waits, whereas a reference would depend on the caller's text still being there.
QCoro::Task<QString> editRecordsNow(Desktop &d, QString name, double tuition)
{
    auto exams = examinationsOf(d);
    const auto listed = co_await exams->getExaminations(school(), std::nullopt, std::nullopt);
    if (!listed || listed->empty()) {
        co_return listed ? QStringLiteral("no examination") : listed.error().message();
    }
    for (examinations::Examination exam : *listed) {
        exam.name = name;
        if (const auto saved = co_await exams->updateExamination(exam); !saved) {
            co_return saved.error().message();
        }
    }
    // A variable named like the namespace does no harm to the qualified names below, because the
    // lookup of a name before the double colon passes over variables.
    auto fees = feesOf(d);
    const auto structures = co_await fees->getFeeStructures(school(), kFeeYear);
    if (!structures) {
        co_return structures.error().message();
    }
    // Found by id and not by position, as the school may have other structures for the year. The
    // copy taken from it keeps its remaining fields, and only the tuition fee changes.
    const auto found = std::ranges::find_if(*structures, [](const fees::FeeStructure &s) { return s.id == kEditedStructure; });
    if (found == structures->end()) {
        co_return QStringLiteral("no fee structure");
    }
    fees::FeeStructure structure = *found;
    structure.tuitionFee = Money::fromRupees(tuition);
    co_return failureOf(co_await fees->saveFeeStructure(structure));
}

} // namespace

// The records must be on the back end before a test takes its backup, so writes left in the queue
// are reported as a failure.
QString writeEditedRecords(Desktop &desktop)
{
    desktop.setOnline(true);
    const QString failed = awaitTask(writeEditedRecordsNow(desktop));
    if (!failed.isEmpty()) {
        return failed;
    }
    const int left = upload(desktop);
    settle();
    return left > 0 ? QStringLiteral("%1 writes not uploaded").arg(left) : QString();
}

QString editRecords(Desktop &desktop, const QString &name, double tuition, bool offline)
{
    // The forms open from this desk's copies (an online list's refresh, racing the upload, is not what is tried).
    desktop.setOnline(false);
    const QString failed = awaitTask(editRecordsNow(desktop, name, tuition));
    // Offline, the edits stay in the queue and the desktop is left without a connection, so that a
    // test can upload them later. Waiting for the background work comes first on this way out as
    // well.
    if (!failed.isEmpty() || offline) {
        settle();
        return failed;
    }
    desktop.setOnline(true);
    const int left = upload(desktop);
    settle();
    return left > 0 ? QStringLiteral("%1 writes not uploaded").arg(left) : QString();
}

// Shows the examination's name and the tuition fee as this desktop holds them and as the back end
// does, with the conflicts told to the user. It expects one examination in the school, since with
// several the last one listed would give the name.
Json editedRecords(Desktop &desktop)
{
    Json shown = Json::object();
    desktop.setOnline(false);
    Json desk = Json::object();
    if (const auto exams = awaitTask(examinationsOf(desktop)->getExaminations(school(), std::nullopt, std::nullopt))) {
        for (const examinations::Examination &exam : *exams) {
            desk["examination"] = exam.name.toStdString();
        }
    }
    if (const auto structures = awaitTask(feesOf(desktop)->getFeeStructures(school(), kFeeYear))) {
        for (const fees::FeeStructure &structure : *structures) {
            if (structure.id == kEditedStructure) {
                desk["tuition"] = structure.tuitionFee.rupees();
            }
        }
    }
    shown["desk"] = std::move(desk);
    desktop.setOnline(true);
    Json held = Json::object();
    const auto stored = awaitTask(desktop.cloud->runQuery(
        platform::Query(QStringLiteral("examinations")).whereEqualTo(QStringLiteral("schoolId"), school().toStdString())));
    if (stored) {
        for (const auto &doc : stored->docs) {
            held["examination"] = doc.data.value("name", Json());
        }
    }
    if (const auto structure = awaitTask(desktop.cloud->get(QStringLiteral("fee_structures/") + kEditedStructure));
        structure && structure->exists) {
        Json data = structure->data;
        // The document is fetched by its path, so the id is added to its data before the structure
        // is read from it. Using the structure's own reading gives the tuition in rupees, in the
        // same unit as the desk's figure.
        data["id"] = kEditedStructure.toStdString();
        held["tuition"] = fees::FeeStructure::fromJson(data).tuitionFee.rupees();
    }
    shown["back end"] = std::move(held);
    Json told = Json::array();
    for (const sync::SyncLogEntry &entry : awaitTask(desktop.bootstrap->observability()->log().entries())) {
        // The texts are gathered from the whole log, whatever the entity, so conflicts left by
        // earlier steps on this desktop appear here too.
        for (const sync::SyncFieldConflict &conflict : sync::syncFieldConflicts(entry)) {
            told.push_back(conflict.text().toStdString());
        }
    }
    shown["told"] = std::move(told);
    settle();
    return shown;
}

} // namespace veltra::test::seam
