#pragma once

#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/services/hybrid/offline_first_records.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "features/attendance/data/attendance_repository_impl.h"
#include "features/attendance/data/hybrid_attendance_repository.h"
#include "features/examinations/data/examination_repository_impl.h"
#include "features/examinations/data/hybrid_examination_repository.h"
#include "features/students/domain/student_repository.h"
#include "features/homework/data/homework_repository_impl.h"
#include "features/homework/data/hybrid_homework_repository.h"
#include "support/await_task.h"
#include "support/test_env.h"
#include "sync/hybrid_fixture.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/faulty_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::test {

// Counts the writes of each commit; fails the commit numbered `failCommit` (from 1).
class CommitCountingStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        commits.push_back(int(batch.size()));
        if (int(commits.size()) == failCommit) {
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("injected"));
        }
        co_return co_await FaultyDocumentStore::commit(std::move(batch));
    }
    // The writes of each transaction that committed; the transaction numbered failTransaction fails instead.
    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options = {}) override
    {
        if (int(transactions.size()) + 1 == failTransaction) {
            transactions.push_back(0);
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("injected"));
        }
        auto writes = std::make_shared<int>(0);
        platform::TransactionHandler counted = [handler, writes](platform::Transaction &transaction)
            -> QCoro::Task<platform::PlatformResult<void>> {
            auto result = co_await handler(transaction);
            *writes = int(transaction.writes().size());
            co_return result;
        };
        auto committed = co_await FaultyDocumentStore::runTransaction(std::move(counted), options);
        if (committed) {
            transactions.push_back(*writes);
        }
        co_return committed;
    }
    std::vector<int> commits;
    int failCommit = 0;
    std::vector<int> transactions;
    int failTransaction = 0;
};

// A student repository that only lists: the test gives getStudents (and getStudentById when it needs it);
// every other call fails.
class ListedStudents : public students::StudentRepository
{
public:
    QCoro::Task<Result<students::Student>> getStudentById(QString) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<students::Student>> createStudent(students::Student) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<students::Student>> updateStudent(students::Student) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<void>> deleteStudent(QString) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<void>> archiveStudent(QString) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<void>> restoreStudent(QString) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<void>> bulkArchive(QStringList) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<void>> bulkRestore(QStringList) override { co_return fail(GenericFailure({})); }
    QCoro::Task<Result<void>> bulkDelete(QStringList) override { co_return fail(GenericFailure({})); }
};

// One desktop of school "s1": the embedded back end (behind a fault-injecting store that the cloud
// repositories and the synchronisation use), a memory local store, a switchable network (offline at first), a fixed clock, counted
// ids, and the three local-first repositories, whose background synchronisation runs are only recorded
// unless `realSync` is set.
class ClassroomTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    void setOnline(bool online);
    hybrid::OfflineFirstServices services();
    hybrid::RecordWriteGuard guard();
    // Builds the repositories again (after changing `realSync`).
    void makeRepositories();

    // Online: synchronisation runs until the write queue holds nothing left to upload; false when it never does.
    bool uploadAll();
    void putCloud(const QString &path, Json data);
    std::optional<Json> cloudDoc(const QString &path);
    std::optional<Json> row(database::LocalEntityType table, const QString &id);
    std::vector<sync::SyncQueueItemModel> queueItems();
    // The operations queued for an entity, sorted.
    QStringList operationsOf(const QString &entityId);
    std::optional<Json> cacheEntry(const QString &key);

    template<typename T> T wait(QCoro::Task<T> task) { return awaitTask(std::move(task)); }

    static attendance::AttendanceRecord attendanceOf(const QString &target, const QDateTime &day,
                                                     attendance::AttendanceStatus status,
                                                     std::optional<QString> classId = std::nullopt);
    static homework::Homework homeworkOf(const QString &title, const QString &classId, const QString &subject);
    static examinations::Examination examinationOf(const QString &name, int maxMarks);
    static examinations::StudentMark markOf(const QString &examId, const QString &studentId, const QString &subject,
                                            int marks, int grace = 0);

    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<HybridPlatform> platform;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<platform::FaultyDocumentStore> faulty;
    std::shared_ptr<attendance::AttendanceRepositoryImpl> attendanceCloud;
    std::shared_ptr<attendance::HybridAttendanceRepository> attendanceRepo;
    std::shared_ptr<homework::HomeworkRepositoryImpl> homeworkCloud;
    std::shared_ptr<homework::HybridHomeworkRepository> homeworkRepo;
    std::shared_ptr<examinations::ExaminationRepositoryImpl> examCloud;
    std::shared_ptr<examinations::HybridExaminationRepository> examRepo;
    bool signedIn = true;
    bool realSync = false;
    QStringList syncRuns;
};

} // namespace veltra::test
