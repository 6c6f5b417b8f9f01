#pragma once

#include "core/enterprise/audit_logger.h"
#include "features/admissions/data/admission_dto.h"
#include "features/admissions/data/admission_repository_impl.h"
#include "features/students/data/student_lifecycle_repository.h"
#include "students_test_support.h"
#include "veltra/platform/faulty_document_store.h"


#include <chrono>

namespace veltra::test {

// Waits after the handler of every transaction attempt, before its commit, so that two desks' attempts
// overlap; fails the writes ("set") into one collection once a number of them went through; lets another desk
// save a document just before a read of it.
class LifecycleFaultyStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    QString failSetsInto;
    int setsBeforeFailure = 0;
    std::chrono::milliseconds pauseBeforeCommit {0};
    // Called before each read of a document: fields it answers are merged into that document first, as another
    // desk's save.
    std::function<std::optional<Json>(const QString &documentPath)> beforeGet;

    QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString documentPath) override;

    QCoro::Task<platform::PlatformResult<void>> set(QString documentPath, Json data,
                                                    platform::SetOptions options = {}) override;
    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options = {}) override;

private:
    static QCoro::Task<platform::PlatformResult<void>> pausedAttempt(platform::TransactionHandler handler,
                                                                     platform::Transaction &transaction,
                                                                     std::chrono::milliseconds pause);
};

// The signed-in school administrator that the audit entries of the lifecycle fixtures carry.
platform::AccessSubject lifecycleAuditSubject(const QString &schoolId, const QString &uid = QStringLiteral("u-admin"));

// The students fixture with the lifecycle repository of school "s1" over it: the cloud student
// repository, the admissions of "s1", the local store and an audit logger, all behind a fault injector;
// a signed-in school administrator unless a test clears `signedIn`.
class LifecycleBackendTest : public StudentsBackendTest
{
protected:
    LifecycleBackendTest();
    ~LifecycleBackendTest() override;
    void SetUp() override;
    void TearDown() override;

    // Classes 5 and 6 (6 with sections A and B, 7 without sections) and the years 2025-26 and 2026-27 of
    // "s1"; a class and a year of "s2".
    void putStructure();
    void putStudent(const QString &id, bool active = true, bool archived = false);
    std::vector<platform::DocumentSnapshot> where(const char *collection, const char *field, Json value);
    std::vector<platform::DocumentSnapshot> all(const char *collection);
    std::optional<Json> lifecycleRow(const QString &id);

    static admissions::Admission admission(const QString &id, admissions::AdmissionStatus status);
    void putAdmission(const admissions::Admission &a, const char *school = "s1");

    std::shared_ptr<LifecycleFaultyStore> faulty;
    std::shared_ptr<students::StudentLifecycleRepository> lifecycle;
    bool signedIn = true;
};

} // namespace veltra::test
