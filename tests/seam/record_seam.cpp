#include "seam/record_seam.h"

#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/services/hybrid/offline_first_records.h"
#include "core/services/statistics/erp_statistics_service.h"
#include "core/session/app_user.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "features/analytics/data/executive_analytics_service.h"
#include "features/attendance/data/attendance_repository_impl.h"
#include "features/attendance/data/hybrid_attendance_repository.h"
#include "features/communications/data/communication_platform_service.h"
#include "features/communications/data/communication_repository_impl.h"
#include "features/examinations/data/examination_repository_impl.h"
#include "features/examinations/data/hybrid_examination_repository.h"
#include "features/homework/data/homework_repository_impl.h"
#include "features/homework/data/hybrid_homework_repository.h"
#include "features/library/data/library_repository_impl.h"
#include "features/settings/data/school_backup_service.h"
#include "features/tasks/data/task_repository.h"
#include "support/await_task.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>
#include <QCoro/QCoroTimer>
#include <QFile>

namespace veltra::test::seam {

namespace {

using Figure = std::optional<double>;

hybrid::RecordWriteGuard signedIn()
{
    return hybrid::RecordWriteGuard::always();
}

hybrid::OfflineFirstServices services(Desktop &d)
{
    return hybrid::OfflineFirstServices::fromBootstrap(*d.bootstrap);
}

QDateTime today()
{
    return localDateTime(Clock::instance().now().date(), 0);
}

// The local-first repositories of the classroom, as the screens build them over this desktop.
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

std::shared_ptr<library::LibraryRepositoryImpl> libraryOf(Desktop &d)
{
    library::RecordMirrorCollaborators c;
    c.documents = d.cloud;
    c.localDb = d.bootstrap->localDb();
    c.connectivity = d.bootstrap->connectivity();
    c.queue = d.bootstrap->syncQueue();
    c.cache = d.bootstrap->cache();
    return std::make_shared<library::LibraryRepositoryImpl>(c);
}

std::shared_ptr<communications::CommunicationPlatformService> noticesOf(Desktop &d)
{
    communications::CommunicationPlatformDeps deps;
    deps.documents = d.cloud;
    deps.notices = std::make_shared<communications::CommunicationRepositoryImpl>(
        d.cloud, communications::NoticeScope {kSchool, false, d.uid});
    deps.localDb = d.bootstrap->localDb();
    deps.actor = [uid = d.uid] {
        return std::optional<communications::CommunicationActor>({uid, QStringLiteral("schoolAdmin"), kSchool, true, false});
    };
    return std::make_shared<communications::CommunicationPlatformService>(std::move(deps));
}

auth::AppUser administrator(const Desktop &d)
{
    auth::AppUser admin;
    admin.uid = d.uid;
    admin.role = auth::UserRole::schoolAdmin;
    admin.schoolId = kSchool;
    admin.approved = true;
    return admin;
}

template<typename T> QString failureOf(const Result<T> &result)
{
    return result ? QString() : result.error().message();
}

Figure countOf(std::size_t n)
{
    return double(n);
}

// ---- Readers shared by several kinds -------------------------------------------------------------------

// The number of the collection's documents in a fresh school backup.
ReadFigure inBackup(QString collection)
{
    return [collection](Desktop &d) -> QCoro::Task<Figure> {
        static qint64 stamp = 1765000000000;
        settings::SchoolBackupService backups(d.cloud, d.backupFolder, [] { return ++stamp; });
        const auto path = co_await backups.backup(administrator(d), {});
        if (!path) {
            ADD_FAILURE() << "backup: " << path.error().message().toStdString();
            co_return std::nullopt;
        }
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly)) {
            co_return std::nullopt;
        }
        const Json saved = json::parseTextOrThrow(file.readAll().toStdString());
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
            = co_await analytics::ExecutiveAnalyticsService(d.cloud).load(QStringLiteral("daily"), kSchool);
        const analytics::KpiMap *map = bundle.section(section);
        co_return map ? map->value(key) : std::nullopt;
    };
}

// ---- Writers -------------------------------------------------------------------------------------------

// Four students marked today, three present, on the marking screen's repository.
QCoro::Task<QString> markAttendance(Desktop &d)
{
    auto repository = attendanceOf(d);
    for (int i = 0; i < 4; ++i) {
        attendance::AttendanceRecord record;
        record.schoolId = kSchool;
        record.targetId = QStringLiteral("kid%1").arg(i);
        record.targetType = QStringLiteral("student");
        record.classId = QStringLiteral("10");
        record.sectionId = QStringLiteral("A");
        record.date = today();
        record.status = i < 3 ? attendance::AttendanceStatus::present : attendance::AttendanceStatus::absent;
        const auto saved = co_await repository->saveRecord(record);
        if (!saved) {
            co_return saved.error().message();
        }
    }
    co_return QString();
}

examinations::Examination unitTest()
{
    examinations::Examination e;
    e.schoolId = kSchool;
    e.name = QStringLiteral("Unit Test 1");
    e.type = examinations::ExamType::halfYearly;
    e.academicYear = QStringLiteral("2025-26");
    e.term = QStringLiteral("Term 1");
    e.classId = QStringLiteral("10");
    e.sectionId = QStringLiteral("A");
    e.subjects = {QStringLiteral("Maths")};
    e.startDate = today();
    e.endDate = today().addDays(2);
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
    const auto exams = co_await repository->getExaminations(kSchool, std::nullopt, std::nullopt);
    if (!exams || exams->size() != 1) {
        co_return QStringLiteral("no examination to enter marks for");
    }
    std::vector<examinations::StudentMark> marks;
    for (const auto &[student, obtained] : {std::pair {"kid0", 20}, std::pair {"kid1", 5}}) {
        examinations::StudentMark m;
        m.schoolId = kSchool;
        m.examId = exams->front().id;
        m.studentId = QString::fromLatin1(student);
        m.subject = QStringLiteral("Maths");
        m.marksObtained = obtained;
        marks.push_back(m);
    }
    co_return failureOf(co_await repository->saveMarks(marks));
}

QCoro::Task<QString> setHomework(Desktop &d)
{
    homework::Homework h;
    h.schoolId = kSchool;
    h.classId = QStringLiteral("10");
    h.sectionId = QStringLiteral("A");
    h.subject = QStringLiteral("Maths");
    h.teacherId = QStringLiteral("t1");
    h.title = QStringLiteral("Fractions");
    h.description = QStringLiteral("Exercises 1 to 5");
    h.assignedDate = today();
    h.dueDate = today().addDays(4);
    h.createdAt = today();
    co_return failureOf(co_await homeworkOf(d)->createHomework(h));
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
    lifecycle.schoolId = kSchool;
    lifecycle.status = communications::NoticeLifecycleStatus::published;
    co_return failureOf(co_await noticesOf(d)->createWithLifecycle(notice, lifecycle));
}

QCoro::Task<QString> createTask(Desktop &d)
{
    tasks::SchoolTask task;
    task.schoolId = kSchool;
    task.title = QStringLiteral("Collect the consent forms");
    task.dueDate = today().addDays(3);
    co_return failureOf(co_await tasks::TaskRepository(d.cloud, kSchool).createTask(task));
}

// A book on the shelf, then one copy issued at the desk.
QCoro::Task<QString> issueBook(Desktop &d)
{
    auto repository = libraryOf(d);
    library::Book book;
    book.id = QStringLiteral("seam-book");
    book.schoolId = kSchool;
    book.title = QStringLiteral("Atlas");
    book.accessionNumber = QStringLiteral("ACC-1");
    book.category = QStringLiteral("Science");
    book.author = QStringLiteral("R. Narayan");
    book.language = QStringLiteral("English");
    book.purchaseDate = today();
    book.quantity = 2;
    book.availableCopies = 2;
    book.createdAt = today();
    book.updatedAt = today();
    if (const auto saved = co_await repository->saveBook(book); !saved) {
        co_return saved.error().message();
    }
    library::BookTransaction loan;
    loan.id = QStringLiteral("seam-loan");
    loan.schoolId = kSchool;
    loan.bookId = book.id;
    loan.bookTitle = book.title;
    loan.memberId = QStringLiteral("kid0");
    loan.memberType = QStringLiteral("Student");
    loan.issueDate = Clock::instance().now();
    loan.dueDate = loan.issueDate.addDays(14);
    loan.issuedBy = d.uid;
    loan.createdAt = loan.issueDate;
    loan.updatedAt = loan.issueDate;
    co_return failureOf(co_await repository->issueBook(loan));
}

// ---- Readers of one kind -------------------------------------------------------------------------------

QCoro::Task<Figure> dayList(Desktop &d)
{
    attendance::AttendanceQueryParams day;
    day.schoolId = kSchool;
    day.targetType = QStringLiteral("student");
    day.date = today();
    const auto listed = co_await attendanceOf(d)->getRecords(day);
    co_return listed ? countOf(listed->size()) : std::nullopt;
}

QCoro::Task<Figure> attendanceToday(Desktop &d)
{
    const auto stats = co_await statistics::ErpStatisticsService(d.cloud).recomputeAndGetSchoolStats(kSchool);
    if (!stats) {
        ADD_FAILURE() << "statistics: " << stats.error().message().toStdString();
        co_return std::nullopt;
    }
    co_return stats->todayAttendanceRate;
}

QCoro::Task<Figure> examinationList(Desktop &d)
{
    const auto listed = co_await examinationsOf(d)->getExaminations(kSchool, std::nullopt, std::nullopt);
    co_return listed ? countOf(listed->size()) : std::nullopt;
}

QCoro::Task<Figure> marksOfTheExamination(Desktop &d)
{
    auto repository = examinationsOf(d);
    const auto exams = co_await repository->getExaminations(kSchool, std::nullopt, std::nullopt);
    if (!exams || exams->empty()) {
        co_return std::nullopt;
    }
    const auto marks = co_await repository->getStudentMarks(kSchool, exams->front().id, std::nullopt);
    co_return marks ? countOf(marks->size()) : std::nullopt;
}

QCoro::Task<Figure> homeworkList(Desktop &d)
{
    homework::HomeworkQuery query;
    query.schoolId = kSchool;
    query.classId = QStringLiteral("10");
    const auto listed = co_await homeworkOf(d)->getHomeworks(query);
    co_return listed ? countOf(listed->size()) : std::nullopt;
}

QCoro::Task<Figure> noticeBoard(Desktop &d)
{
    const auto listed = co_await noticesOf(d)->listVisibleNotices();
    co_return listed ? countOf(std::size_t(listed->size())) : std::nullopt;
}

QCoro::Task<Figure> taskList(Desktop &d)
{
    tasks::TaskRepository repository(d.cloud, kSchool);
    std::optional<Figure> first;
    auto registration = repository.watchTasks(kSchool, [&](const Result<QList<tasks::SchoolTask>> &tasks) {
        if (!first) {
            first = tasks ? countOf(std::size_t(tasks->size())) : Figure();
        }
    });
    for (int turn = 0; !first && turn < 600; ++turn) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
    co_return first.value_or(std::nullopt);
}

QCoro::Task<Figure> loanList(Desktop &d)
{
    const auto loans = co_await libraryOf(d)->getTransactions(kSchool);
    co_return loans ? countOf(loans->size()) : std::nullopt;
}

// Waits for the background refreshes of the local-first reads that the table started.
void settle()
{
    waitUntil([] { return hybrid::OfflineFirstRecords::backgroundWork() == 0; }, 20000);
}

} // namespace

const std::vector<Kind> &kinds()
{
    static const std::vector<Kind> table = {
        {QStringLiteral("attendance"), markAttendance,
         {{QStringLiteral("day list"), true, dayList, 4},
          {QStringLiteral("statistics: attendance today %"), false, attendanceToday, 75},
          {QStringLiteral("executive: attendance %"), false, executive(QStringLiteral("overview"), QStringLiteral("attendance_pct")), 75},
          {QStringLiteral("executive: attendance events"), false, executive(QStringLiteral("daily"), QStringLiteral("attendance_events")), 4},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("attendance")), 4}}},
        {QStringLiteral("examination"), createExamination,
         {{QStringLiteral("examination list"), true, examinationList, 1},
          {QStringLiteral("executive: examinations"), false, executive(QStringLiteral("academic"), QStringLiteral("exam_count")), 1},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("examinations")), 1}}},
        {QStringLiteral("marks"), enterMarks,
         {{QStringLiteral("marks entry list"), true, marksOfTheExamination, 2},
          {QStringLiteral("executive: pass %"), false, executive(QStringLiteral("academic"), QStringLiteral("pass_pct")), 50},
          {QStringLiteral("backup"), false, inBackup(QStringLiteral("student_marks")), 2}}},
        {QStringLiteral("homework"), setHomework, {{QStringLiteral("homework list"), true, homeworkList, 1}}},
        {QStringLiteral("notice"), publishNotice,
         {{QStringLiteral("notice board"), false, noticeBoard, 1},
          {QStringLiteral("executive: notices"), false, executive(QStringLiteral("communication"), QStringLiteral("notices")), 1}}},
        {QStringLiteral("task"), createTask, {{QStringLiteral("task list"), false, taskList, 1}}},
        {QStringLiteral("library loan"), issueBook,
         {{QStringLiteral("loan list"), false, loanList, 1},
          {QStringLiteral("executive: issues"), false, executive(QStringLiteral("library"), QStringLiteral("issues")), 1},
          {QStringLiteral("backup: books"), false, inBackup(QStringLiteral("library_books")), 1}}},
    };
    return table;
}

QString writeAll(Desktop &desktop)
{
    desktop.setOnline(true);
    QStringList failures;
    for (const Kind &kind : kinds()) {
        const QString failed = awaitTask(kind.write(desktop));
        if (!failed.isEmpty()) {
            failures << kind.name + QStringLiteral(": ") + failed;
        }
    }
    settle();
    // Uploads until the queue is empty (a run already going when a write was queued may have missed it).
    for (int run = 0; run < 10 && awaitTask(desktop.bootstrap->syncQueue()->count()) > 0; ++run) {
        waitUntil([&] { return !desktop.bootstrap->syncManager()->status().isRunning; }, 30000);
        awaitTask(desktop.bootstrap->syncManager()->syncAll(true, kSchool));
    }
    if (const int left = awaitTask(desktop.bootstrap->syncQueue()->count()); left > 0) {
        failures << QStringLiteral("%1 writes not uploaded").arg(left);
    }
    return failures.join(QStringLiteral("; "));
}

Json readAll(Desktop &desktop)
{
    desktop.setOnline(true);
    waitUntil([&] { return !desktop.bootstrap->syncManager()->status().isRunning; }, 30000);
    awaitTask(desktop.bootstrap->syncManager()->syncAll(true, kSchool));
    Json read = Json::object();
    for (const bool offline : {true, false}) {
        desktop.setOnline(!offline);
        for (const Kind &kind : kinds()) {
            for (const Reader &reader : kind.readers) {
                if (reader.offline != offline) {
                    continue;
                }
                const Figure figure = awaitTask(reader.read(desktop));
                read[kind.name.toStdString()][reader.name.toStdString()] = figure ? Json(*figure) : Json();
            }
        }
        settle();
    }
    return read;
}

void expectAgreement(const Json &read)
{
    for (const Kind &kind : kinds()) {
        for (const Reader &reader : kind.readers) {
            const std::string name = kind.name.toStdString();
            const std::string by = reader.name.toStdString();
            const Json figure = read.contains(name) && read[name].contains(by) ? read[name][by] : Json();
            EXPECT_TRUE(figure.is_number() && figure.get<double>() == reader.expected)
                << name << " read by " << by << ": " << json::dumpText(figure) << ", expected " << reader.expected;
        }
    }
}

} // namespace veltra::test::seam
