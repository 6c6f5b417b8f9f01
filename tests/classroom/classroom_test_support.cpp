/*
 * Builds an offline-first stack on an embedded platform and offers helpers to look at each layer.
 * A repository write can be followed through the local rows and the sync queue to the cloud
 * documents. Repositories reach the cloud through a wrapper store, while putCloud and cloudDoc use
 * the store beneath it. Tests start offline; those that check uploads go online first and then
 * drain the queue. The record builders return valid defaults that a test can change before saving.
 */
#include "classroom_test_support.h"

#include "core/cache/app_cache.h"

namespace veltra::test {

namespace {

// Stands in for a school sync: it finishes at once and does no work, as the caller has already
// noted the school.
QCoro::Task<> classroomRecordedSync()
{
    co_return;
}

} // namespace

// The id generator and clock are installed before anything that could use them is built, so ids
// and times repeat from run to run. The clock starts at 09:30 local time on 5 March 2026.
void ClassroomTest::SetUp()
{
    IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
    clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 5), QTime(9, 30), Qt::LocalTime));
    Clock::setInstance(clock);
    platform = std::make_unique<HybridPlatform>();
    platform->setOnline(false);
    faulty = std::make_shared<platform::FaultyDocumentStore>(platform->cloud);
    // Only this copy of the services gets the wrapper store; the platform keeps its direct one for
    // the cloud helpers.
    auto platformServices = platform->services();
    platformServices.cloud = faulty;
    bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(platformServices);
    awaitTask(bootstrap->ensureInitialized());
    makeRepositories();
}

void ClassroomTest::TearDown()
{
    // Background refreshes and synchronisation runs end before the back end they read goes.
    EXPECT_TRUE(waitUntil([] { return hybrid::OfflineFirstRecords::backgroundWork() == 0; }, 10000));
    // The hybrid repositories were built from the bootstrap's services, so they are released
    // before it.
    attendanceRepo.reset();
    homeworkRepo.reset();
    examRepo.reset();
    // Disposal is awaited while the bootstrap that owns the manager is still alive.
    awaitTask(bootstrap->syncManager()->dispose());
    bootstrap.reset();
    platform.reset();
    // Both instances are global, so the test's own must not stay installed for the next test.
    Clock::setInstance(nullptr);
    IdGenerator::setInstance(nullptr);
}

// Returns once the bootstrap has noticed the change, not just the platform. A timeout fails the
// test but ends only this helper, so the caller's next lines still run.
void ClassroomTest::setOnline(bool online)
{
    platform->setOnline(online);
    ASSERT_TRUE(waitUntil([&] { return bootstrap->connectivity()->isOnline() == online; }));
}

hybrid::OfflineFirstServices ClassroomTest::services()
{
    auto s = hybrid::OfflineFirstServices::fromBootstrap(*bootstrap);
    // Without realSync, a requested sync only adds the school to syncRuns, so tests can check that
    // it was asked for.
    if (!realSync) {
        s.syncSchool = [this](QString school) {
            syncRuns << school;
            return classroomRecordedSync();
        };
    }
    return s;
}

// The lambda reads signedIn at each check, so changing the flag also affects repositories that
// already exist.
hybrid::RecordWriteGuard ClassroomTest::guard()
{
    return hybrid::RecordWriteGuard {[this] { return signedIn; }};
}

// Each cloud repository is created first because its hybrid partner wraps it. Calling this again
// picks up a changed realSync.
void ClassroomTest::makeRepositories()
{
    attendanceCloud = std::make_shared<attendance::AttendanceRepositoryImpl>(faulty, guard());
    attendanceRepo = std::make_shared<attendance::HybridAttendanceRepository>(attendanceCloud, services(), guard());
    homeworkCloud = std::make_shared<homework::HomeworkRepositoryImpl>(faulty, platform->files, guard());
    homeworkRepo = std::make_shared<homework::HybridHomeworkRepository>(homeworkCloud, services(), guard());
    examCloud = std::make_shared<examinations::ExaminationRepositoryImpl>(faulty, guard());
    examRepo = std::make_shared<examinations::HybridExaminationRepository>(examCloud, services(), guard());
}

// Each poll waits out a running sync, then checks the queue, and starts another run if items
// remain. An empty queue counts only while no run is active. An item that keeps failing makes this
// return false at the time limit.
bool ClassroomTest::uploadAll()
{
    return waitUntil([&] {
        if (bootstrap->syncManager()->status().isRunning) {
            return false;
        }
        if (awaitTask(bootstrap->syncQueue()->count()) == 0) {
            return true;
        }
        awaitTask(bootstrap->syncManager()->syncAll(true, QStringLiteral("s1")));
        return false;
    }, 20000);
}

void ClassroomTest::putCloud(const QString &path, Json data)
{
    // Laid down as the seeding writer: a fixture replaces a record whatever version it holds.
    platform::WriteBatch batch;
    batch.replace(path, std::move(data), QStringLiteral("seeding"));
    const auto written = awaitTask(platform->cloud->commit(std::move(batch)));
    ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
}

// A failed read and a missing document both give nullopt, so an empty result alone does not prove
// that the document is absent.
std::optional<Json> ClassroomTest::cloudDoc(const QString &path)
{
    const auto read = awaitTask(platform->cloud->get(path));
    if (!read || !read->exists) {
        return std::nullopt;
    }
    return read->data;
}

std::optional<Json> ClassroomTest::row(database::LocalEntityType table, const QString &id)
{
    return bootstrap->localDb()->store().rowNow(table, id);
}

std::vector<sync::SyncQueueItemModel> ClassroomTest::queueItems()
{
    return awaitTask(bootstrap->syncQueue()->allItems());
}

// Sorted by name so that expectations do not depend on queue order; repeated operations stay in
// the list.
QStringList ClassroomTest::operationsOf(const QString &entityId)
{
    QStringList operations;
    for (const auto &item : queueItems()) {
        if (item.entityId == entityId) {
            operations << item.operation;
        }
    }
    operations.sort();
    return operations;
}

std::optional<Json> ClassroomTest::cacheEntry(const QString &key)
{
    return awaitTask(bootstrap->cache()->getJson(key));
}

// Leaves the id unset, so saving has to supply it. The target is always a student of "s1".
attendance::AttendanceRecord ClassroomTest::attendanceOf(const QString &target, const QDateTime &day,
                                                        attendance::AttendanceStatus status,
                                                        std::optional<QString> classId)
{
    attendance::AttendanceRecord record;
    record.schoolId = QStringLiteral("s1");
    record.targetId = target;
    record.targetType = QStringLiteral("student");
    record.date = day;
    record.status = status;
    record.classId = std::move(classId);
    return record;
}

homework::Homework ClassroomTest::homeworkOf(const QString &title, const QString &classId, const QString &subject)
{
    homework::Homework h;
    h.schoolId = QStringLiteral("s1");
    h.classId = classId;
    h.sectionId = QStringLiteral("A");
    h.subject = subject;
    h.teacherId = QStringLiteral("t1");
    h.title = title;
    h.description = QStringLiteral("Exercises 1 to 5");
    h.assignedDate = QDateTime(QDate(2026, 3, 5), QTime(0, 0), Qt::LocalTime);
    h.dueDate = QDateTime(QDate(2026, 3, 9), QTime(0, 0), Qt::LocalTime);
    h.createdAt = QDateTime(QDate(2026, 3, 5), QTime(8, 0), Qt::LocalTime);
    return h;
}

// The passing mark stays 33 whatever maxMarks is, so a test about passing with a smaller maximum
// sets it itself.
examinations::Examination ClassroomTest::examinationOf(const QString &name, int maxMarks)
{
    examinations::Examination e;
    e.schoolId = QStringLiteral("s1");
    e.name = name;
    e.type = examinations::ExamType::halfYearly;
    e.academicYear = QStringLiteral("2025-26");
    e.term = QStringLiteral("Term 1");
    e.classId = QStringLiteral("10");
    e.sectionId = QStringLiteral("A");
    e.subjects = {QStringLiteral("Maths"), QStringLiteral("Science")};
    e.startDate = QDateTime(QDate(2026, 3, 10), QTime(0, 0), Qt::LocalTime);
    e.endDate = QDateTime(QDate(2026, 3, 20), QTime(0, 0), Qt::LocalTime);
    e.maxMarks = maxMarks;
    e.passingMarks = 33;
    e.createdAt = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::LocalTime);
    return e;
}

// Marks and grace are stored apart: 30 and 3 stay 30 and 3, not 33.
examinations::StudentMark ClassroomTest::markOf(const QString &examId, const QString &studentId, const QString &subject,
                                                int marks, int grace)
{
    examinations::StudentMark m;
    m.schoolId = QStringLiteral("s1");
    m.examId = examId;
    m.studentId = studentId;
    m.subject = subject;
    m.marksObtained = marks;
    m.graceMarks = grace;
    return m;
}

} // namespace veltra::test
