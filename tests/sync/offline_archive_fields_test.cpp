// An archive or restore made offline travels as the flag it changes: what another desk changed meanwhile stays.
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_repository_impl.h"
#include "features/teachers/data/hybrid_teacher_repository.h"
#include "features/teachers/data/teacher_repository_impl.h"
#include "hybrid_fixture.h"
#include "seam/record_seam.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace veltra;
using namespace veltra::test;

namespace {

struct ArchivedKind
{
    const char *name;
    const char *collection;
    // Writes the record online and uploads it; its id.
    std::function<QString(hybrid::HybridOfflineBootstrap &, seam::Desktop &)> create;
    // Archives (true) or restores the record through the kind's local-first repository.
    std::function<Result<void>(hybrid::HybridOfflineBootstrap &, const QString &id, bool archive)> archive;
};

students::HybridStudentRepository::Collaborators studentDesk(hybrid::HybridOfflineBootstrap &desktop,
                                                             std::shared_ptr<platform::DocumentStore> cloud)
{
    students::HybridStudentRepository::Collaborators c;
    c.cloud = std::make_shared<students::StudentRepositoryImpl>(std::move(cloud), QStringLiteral("S1"));
    c.localDb = desktop.localDb();
    c.connectivity = desktop.connectivity();
    c.queue = desktop.syncQueue();
    c.cache = desktop.cache();
    return c;
}

std::shared_ptr<teachers::HybridTeacherRepository> teacherDesk(hybrid::HybridOfflineBootstrap &desktop,
                                                               std::shared_ptr<platform::DocumentStore> cloud)
{
    teachers::HybridTeacherRepository::Collaborators c;
    c.cloud = std::make_shared<teachers::TeacherRepositoryImpl>(std::move(cloud), QStringLiteral("S1"));
    c.localDb = desktop.localDb();
    c.connectivity = desktop.connectivity();
    c.queue = desktop.syncQueue();
    c.cache = desktop.cache();
    return std::make_shared<teachers::HybridTeacherRepository>(std::move(c));
}

std::vector<ArchivedKind> archivedKinds(std::shared_ptr<platform::DocumentStore> cloud)
{
    return {
        {"student", "students",
         [](hybrid::HybridOfflineBootstrap &, seam::Desktop &d) {
             return seam::admitStudentsForTheList(d).isEmpty() ? QStringLiteral("kid1") : QString();
         },
         [cloud](hybrid::HybridOfflineBootstrap &desktop, const QString &id, bool archive) {
             auto repository = std::make_shared<students::HybridStudentRepository>(studentDesk(desktop, cloud));
             return run(archive ? repository->archiveStudent(id) : repository->restoreStudent(id));
         }},
        {"teacher", "teachers",
         [cloud](hybrid::HybridOfflineBootstrap &desktop, seam::Desktop &d) {
             teachers::Teacher teacher;
             teacher.employeeId = QStringLiteral("T-77");
             teacher.firstName = QStringLiteral("Lata");
             teacher.lastName = QStringLiteral("Menon");
             teacher.email = QStringLiteral("lata.menon@greenvalley.test");
             teacher.mobile = QStringLiteral("9876500002");
             teacher.joiningDate = localDateTime(QDate(2020, 6, 1), 0);
             const auto created = run(teacherDesk(desktop, cloud)->createTeacher(teacher));
             if (!created || !seam::settleMarks(d).isEmpty()) {
                 return QString();
             }
             return created->id;
         },
         [cloud](hybrid::HybridOfflineBootstrap &desktop, const QString &id, bool archive) {
             auto repository = teacherDesk(desktop, cloud);
             return run(archive ? repository->archiveTeacher(id) : repository->restoreTeacher(id));
         }},
    };
}

// Another desk's save of the record's mobile: a new version of it on the back end.
bool changedElsewhere(HybridPlatform &platform, const QString &path, const char *mobile, const char *revision)
{
    const auto held = run(platform.cloud->get(path));
    if (!held || !held->exists) {
        return false;
    }
    Json elsewhere = held->data;
    elsewhere["mobile"] = mobile;
    elsewhere["syncRevision"] = revision;
    return run(platform.cloud->set(path, elsewhere)).has_value();
}

} // namespace

// This desk, offline, archives a record and later restores it; each time another desk saves the record's mobile
// meanwhile. When this desk uploads, the back end holds the flag this desk set and the other desk's mobile.
TEST(OfflineArchiveFields, AnOfflineArchiveOrRestoreKeepsWhatAnotherDeskChanged)
{
    HybridPlatform platform;
    ASSERT_TRUE(run(platform.cloud->set(QStringLiteral("schools/S1"), Json {{"name", "Green Valley"}, {"tenantId", "T1"}}))
                    .has_value());
    hybrid::HybridOfflineBootstrap desktop(platform.services());
    run(desktop.ensureInitialized());
    ASSERT_TRUE(waitUntil([&] { return !desktop.syncManager()->status().isRunning; }));
    seam::Desktop d;
    d.bootstrap = &desktop;
    d.cloud = platform.cloud;
    d.setOnline = [&platform, &desktop](bool online) {
        platform.setOnline(online);
        waitUntil([&] { return desktop.connectivity()->isOnline() == online; });
    };
    d.uid = QStringLiteral("u_admin");
    d.backupFolder = platform.folder.path();

    for (const ArchivedKind &kind : archivedKinds(platform.cloud)) {
        SCOPED_TRACE(kind.name);
        const QString id = kind.create(desktop, d);
        ASSERT_FALSE(id.isEmpty());
        const QString path = QLatin1String(kind.collection) + QLatin1Char('/') + id;
        int round = 0;
        for (const bool archive : {true, false}) {
            ++round;
            const std::string mobile = "91111111" + std::to_string(10 + round);
            d.setOnline(false);
            ASSERT_TRUE(kind.archive(desktop, id, archive).has_value());
            ASSERT_TRUE(changedElsewhere(platform, path, mobile.c_str(), ("another-desk-" + std::to_string(round)).c_str()));
            ASSERT_EQ(seam::settleMarks(d).toStdString(), "");
            const auto held = run(platform.cloud->get(path));
            ASSERT_TRUE(held && held->exists);
            EXPECT_EQ(held->data.value("archived", Json()), Json(archive)) << json::dumpText(held->data);
            EXPECT_EQ(held->data.value("mobile", Json()), Json(mobile)) << json::dumpText(held->data);
        }
    }
    run(desktop.syncManager()->dispose());
}
