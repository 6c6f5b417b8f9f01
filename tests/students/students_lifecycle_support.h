#pragma once

#include "core/enterprise/audit_logger.h"
#include "features/admissions/data/admission_dto.h"
#include "features/admissions/data/admission_repository_impl.h"
#include "features/students/data/student_lifecycle_repository.h"
#include "students_test_support.h"
#include "veltra/platform/faulty_document_store.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace veltra::test {

// Waits after the handler of every transaction attempt, before its commit, so that two desks' attempts
// overlap; fails the writes ("set") into one collection once a number of them went through.
class LifecycleFaultyStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    QString failSetsInto;
    int setsBeforeFailure = 0;
    std::chrono::milliseconds pauseBeforeCommit {0};

    QCoro::Task<platform::PlatformResult<void>> set(QString documentPath, Json data,
                                                    platform::SetOptions options = {}) override
    {
        if (!failSetsInto.isEmpty() && platform::documentpath::collectionOf(documentPath) == failSetsInto
            && setsBeforeFailure-- <= 0) {
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("injected write failure"));
        }
        co_return co_await FaultyDocumentStore::set(std::move(documentPath), std::move(data), options);
    }

    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options = {}) override
    {
        const auto pause = pauseBeforeCommit;
        platform::TransactionHandler paused = [handler, pause](platform::Transaction &transaction) {
            return pausedAttempt(handler, transaction, pause);
        };
        co_return co_await FaultyDocumentStore::runTransaction(std::move(paused), options);
    }

private:
    static QCoro::Task<platform::PlatformResult<void>> pausedAttempt(platform::TransactionHandler handler,
                                                                     platform::Transaction &transaction,
                                                                     std::chrono::milliseconds pause)
    {
        auto outcome = co_await handler(transaction);
        if (pause.count() > 0) {
            co_await QCoro::sleepFor(pause);
        }
        co_return outcome;
    }
};

// The students fixture with the lifecycle repository of school "s1" over it: the cloud student
// repository, the admissions of "s1", the local store and an audit logger, all behind a fault injector;
// a signed-in school administrator unless a test clears `signedIn`.
class LifecycleBackendTest : public StudentsBackendTest
{
protected:
    void SetUp() override
    {
        StudentsBackendTest::SetUp();
        faulty = std::make_shared<LifecycleFaultyStore>(platform->cloud);
        students::StudentLifecycleRepository::Collaborators c;
        c.documents = faulty;
        c.students = std::make_shared<students::StudentRepositoryImpl>(faulty, QStringLiteral("s1"));
        c.admissions = std::make_shared<admissions::AdmissionRepositoryImpl>(faulty, QStringLiteral("s1"));
        c.localDb = bootstrap->localDb();
        c.auditLogger = std::make_shared<enterprise::AuditLogger>(faulty);
        c.actor = [this]() -> std::optional<students::LifecycleActor> {
            if (!signedIn) {
                return std::nullopt;
            }
            return students::LifecycleActor {QStringLiteral("schoolAdmin"), QStringLiteral("s1"), QStringLiteral("u-admin")};
        };
        lifecycle = std::make_shared<students::StudentLifecycleRepository>(std::move(c));
    }
    void TearDown() override
    {
        lifecycle.reset();
        faulty.reset();
        StudentsBackendTest::TearDown();
    }

    // Classes 5 and 6 (6 with sections A and B, 7 without sections) and the years 2025-26 and 2026-27 of
    // "s1"; a class and a year of "s2".
    void putStructure()
    {
        putDoc(QStringLiteral("classes/cls_5"), Json {{"schoolId", "s1"}, {"name", "Class 5"}, {"displayOrder", 5}});
        putDoc(QStringLiteral("classes/cls_6"), Json {{"schoolId", "s1"}, {"name", "Class 6"}, {"displayOrder", 6}});
        putDoc(QStringLiteral("classes/cls_7"), Json {{"schoolId", "s1"}, {"name", "Class 7"}, {"displayOrder", 7}});
        putDoc(QStringLiteral("sections/sec_6a"), Json {{"classId", "cls_6"}, {"name", "A"}});
        putDoc(QStringLiteral("sections/sec_6b"), Json {{"classId", "cls_6"}, {"name", "B"}});
        putDoc(QStringLiteral("sections/sec_5a"), Json {{"classId", "cls_5"}, {"name", "A"}});
        putDoc(QStringLiteral("academic_years/ay_2025"),
               Json {{"schoolId", "s1"}, {"name", "2025-26"}, {"startDate", "2025-04-01T00:00:00.000"}});
        putDoc(QStringLiteral("academic_years/ay_2026"),
               Json {{"schoolId", "s1"}, {"name", "2026-27"}, {"startDate", "2026-04-01T00:00:00.000"}});
        putDoc(QStringLiteral("classes/cls_x"), Json {{"schoolId", "s2"}, {"name", "Class 6"}});
        putDoc(QStringLiteral("academic_years/ay_x"), Json {{"schoolId", "s2"}, {"name", "2026-27"}});
    }

    void putStudent(const QString &id, bool active = true, bool archived = false)
    {
        putDoc(QStringLiteral("students/") + id,
               Json {{"schoolId", "s1"}, {"firstName", id.toStdString()}, {"lastName", "Rao"}, {"classId", "cls_5"},
                     {"sectionId", "sec_5a"}, {"academicYearId", "ay_2025"}, {"active", active}, {"archived", archived}});
    }

    std::vector<platform::DocumentSnapshot> where(const char *collection, const char *field, Json value)
    {
        auto read = wait(platform->cloud->runQuery(platform::Query(QString::fromLatin1(collection)).whereEqualTo(field, value)));
        EXPECT_TRUE(read.has_value());
        return read ? read->docs : std::vector<platform::DocumentSnapshot> {};
    }
    std::vector<platform::DocumentSnapshot> all(const char *collection)
    {
        auto read = wait(platform->cloud->runQuery(platform::Query(QString::fromLatin1(collection))));
        EXPECT_TRUE(read.has_value());
        return read ? read->docs : std::vector<platform::DocumentSnapshot> {};
    }
    std::optional<Json> lifecycleRow(const QString &id)
    {
        return bootstrap->localDb()->store().rowNow(database::LocalEntityType::studentLifecycle, id);
    }

    static admissions::Admission admission(const QString &id, admissions::AdmissionStatus status)
    {
        admissions::Admission a;
        a.id = id;
        a.admissionNumber = QStringLiteral("ADM-") + id;
        a.enquiryNumber = QStringLiteral("ENQ-") + id;
        a.firstName = QStringLiteral("Meera");
        a.lastName = QStringLiteral("Nair");
        a.fatherName = QStringLiteral("Ravi");
        a.motherName = QStringLiteral("Latha");
        a.previousSchool = QStringLiteral("Little Stars");
        a.dateOfBirth = QDateTime(QDate(2016, 8, 9), QTime(0, 0));
        a.gender = QStringLiteral("Female");
        a.bloodGroup = QStringLiteral("B+");
        a.mobile = QStringLiteral("9876543210");
        a.address = QStringLiteral("4 Lake View");
        a.emergencyContact = QStringLiteral("9000000001");
        a.classAppliedFor = QStringLiteral("II");
        a.academicSession = QStringLiteral("2026-27");
        a.status = status;
        a.createdAt = QDateTime(QDate(2026, 1, 5), QTime(10, 0));
        a.updatedAt = a.createdAt;
        return a;
    }
    void putAdmission(const admissions::Admission &a, const char *school = "s1")
    {
        Json doc = admissions::AdmissionDto::fromDomain(a).toJson();
        doc["schoolId"] = school;
        putDoc(QStringLiteral("admissions/") + a.id, doc);
    }

    std::shared_ptr<LifecycleFaultyStore> faulty;
    std::shared_ptr<students::StudentLifecycleRepository> lifecycle;
    bool signedIn = true;
};

} // namespace veltra::test
