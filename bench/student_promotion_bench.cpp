// One promotion run of 1,000 students on the embedded back end, as the lifecycle hub starts it: each student
// is read, moved to the target class, gets a history entry, a profile extension and their local copies, and
// the run ends with its run document and an audit entry.
#include "bench_main.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/enterprise/audit_logger.h"
#include "features/admissions/data/admission_repository_impl.h"
#include "features/students/data/student_lifecycle_repository.h"
#include "features/students/data/student_repository_impl.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace veltra;
using namespace veltra::students;

namespace {

// Sets both how many students are seeded and how many the last run must report as promoted, so
// changing it keeps the seed and the check in step.
constexpr int kPromotionStudents = 1000;

// Members are destroyed in reverse order, so `folder` must stay declared first: the directory
// holding the SQLite file is then removed only after the setup has let go of the repository and
// the store.
struct PromotionBenchSetup
{
    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::shared_ptr<StudentLifecycleRepository> lifecycle;
    QStringList ids;

    PromotionBenchSetup()
    {
        auto backend = platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
        // Each write is waited for before the next starts, so the classes, section and year are
        // written before any student.
        const auto put = [this](const QString &path, Json data) { QCoro::waitFor(cloud->set(path, std::move(data))); };
        put(QStringLiteral("classes/cls_5"), Json {{"schoolId", "s1"}, {"name", "Class 5"}, {"displayOrder", 5}});
        put(QStringLiteral("classes/cls_6"), Json {{"schoolId", "s1"}, {"name", "Class 6"}, {"displayOrder", 6}});
        put(QStringLiteral("sections/sec_6a"), Json {{"classId", "cls_6"}, {"name", "A"}});
        put(QStringLiteral("academic_years/ay_2026"), Json {{"schoolId", "s1"}, {"name", "2026-27"}});
        platform::WriteBatch batch;
        for (int i = 0; i < kPromotionStudents; ++i) {
            // Padded to five digits: 0 gives st00000 and 999 gives st00999.
            const QString id = QStringLiteral("st%1").arg(i, 5, 10, QLatin1Char('0'));
            ids << id;
            batch.set(QStringLiteral("students/") + id,
                      Json {{"schoolId", "s1"}, {"firstName", "Student"}, {"lastName", id.toStdString()},
                            {"admissionNumber", QStringLiteral("ADM-%1").arg(i).toStdString()}, {"classId", "cls_5"},
                            {"sectionId", "A"}, {"academicYearId", "ay_2025"}, {"active", true}, {"archived", false}});
            // A full batch is committed and replaced by an empty one, so the loop goes on filling
            // without passing the operation limit; whatever is left over goes out in the commit
            // after the loop.
            if (batch.size() == platform::WriteBatch::kMaxOperations) {
                QCoro::waitFor(cloud->commit(std::exchange(batch, {})));
            }
        }
        QCoro::waitFor(cloud->commit(std::move(batch)));

        // The local copies go to a store in memory that starts with no students, while the cloud
        // side works on a file.
        auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        QCoro::waitFor(db->initialize());
        StudentLifecycleRepository::Collaborators c;
        c.documents = cloud;
        c.students = std::make_shared<StudentRepositoryImpl>(cloud, QStringLiteral("s1"));
        c.admissions = std::make_shared<admissions::AdmissionRepositoryImpl>(cloud, QStringLiteral("s1"));
        c.localDb = db;
        platform::AccessSubject admin;
        admin.uid = QStringLiteral("u1");
        admin.hasProfile = true;
        admin.role = QStringLiteral("schoolAdmin");
        admin.schoolId = QStringLiteral("s1");
        admin.approved = true;
        // The audit subject and the actor below are the same user, u1 of school s1, and must be
        // changed together.
        c.auditLogger = std::make_shared<enterprise::AuditLogger>(cloud, enterprise::AuditLogger::fixedSubject(admin));
        c.actor = [] { return std::optional<LifecycleActor>({QStringLiteral("schoolAdmin"), QStringLiteral("s1"), QStringLiteral("u1")}); };
        lifecycle = std::make_shared<StudentLifecycleRepository>(std::move(c));
    }
};

// The setup is built before the timed loop, so seeding is not measured. The iterations share it:
// the second and third run promote the same ids over the data the run before left behind.
void BM_PromotionRunOf1000Students(benchmark::State &state)
{
    PromotionBenchSetup setup;
    int promoted = 0;
    for (auto _ : state) {
        auto run = QCoro::waitFor(setup.lifecycle->promoteStudents(QStringLiteral("s1"), setup.ids, QStringLiteral("ay_2026"),
                                                                   QStringLiteral("cls_6"), QStringLiteral("sec_6a"),
                                                                   QStringLiteral("Annual promotion")));
        if (!run) {
            // The temporary string behind c_str() lives until the end of this statement, long
            // enough for the call.
            state.SkipWithError(run.error().message().toStdString().c_str());
            return;
        }
        // Overwritten rather than summed, so the counter shows the last run's 1000, not 3000 for
        // three runs.
        promoted = int(run->promoted.size());
    }
    state.counters["promoted"] = promoted;
    if (promoted != kPromotionStudents) {
        state.SkipWithError("not every student was promoted");
    }
}
// The count is fixed at three because every run adds to the same store.
BENCHMARK(BM_PromotionRunOf1000Students)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

VELTRA_BENCHMARK_MAIN()
