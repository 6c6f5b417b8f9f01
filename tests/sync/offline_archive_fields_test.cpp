// An archive or restore made offline travels as the flag it changes: what another desk changed meanwhile stays.
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_repository_impl.h"
#include "features/teachers/data/hybrid_teacher_repository.h"
#include "features/teachers/data/teacher_repository_impl.h"
#include "seam_desktop.h"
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

// The kind's local-first repository on the desktop, over its cloud repository of the school S1.
template<class Hybrid, class Cloud>
std::shared_ptr<Hybrid> onDesk(hybrid::HybridOfflineBootstrap &desktop, std::shared_ptr<platform::DocumentStore> cloud)
{
    typename Hybrid::Collaborators c;
    c.cloud = std::make_shared<Cloud>(std::move(cloud), QStringLiteral("S1"));
    c.localDb = desktop.localDb();
    c.connectivity = desktop.connectivity();
    c.queue = desktop.syncQueue();
    c.cache = desktop.cache();
    return std::make_shared<Hybrid>(std::move(c));
}

std::vector<ArchivedKind> archivedKinds(std::shared_ptr<platform::DocumentStore> cloud)
{
    return {
        {"student", "students",
         [](hybrid::HybridOfflineBootstrap &, seam::Desktop &d) {
             return seam::admitStudentsForTheList(d).isEmpty() ? QStringLiteral("kid1") : QString();
         },
         [cloud](hybrid::HybridOfflineBootstrap &desktop, const QString &id, bool archive) {
             auto repository = onDesk<students::HybridStudentRepository, students::StudentRepositoryImpl>(desktop, cloud);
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
             const auto created
                 = run(onDesk<teachers::HybridTeacherRepository, teachers::TeacherRepositoryImpl>(desktop, cloud)->createTeacher(teacher));
             if (!created || !seam::settleMarks(d).isEmpty()) {
                 return QString();
             }
             return created->id;
         },
         [cloud](hybrid::HybridOfflineBootstrap &desktop, const QString &id, bool archive) {
             auto repository = onDesk<teachers::HybridTeacherRepository, teachers::TeacherRepositoryImpl>(desktop, cloud);
             return run(archive ? repository->archiveTeacher(id) : repository->restoreTeacher(id));
         }},
    };
}

} // namespace

// This desk, offline, archives a record and later restores it; each time another desk saves the record's mobile
// meanwhile. When this desk uploads, the back end holds the flag this desk set and the other desk's mobile.
TEST(OfflineArchiveFields, AnOfflineArchiveOrRestoreKeepsWhatAnotherDeskChanged)
{
    SeamSchoolDesk school;
    ASSERT_TRUE(school.writeSchool());
    ASSERT_TRUE(school.start());
    seam::Desktop &d = school.desk;
    hybrid::HybridOfflineBootstrap &desktop = *school.desktop;

    for (const ArchivedKind &kind : archivedKinds(school.platform.cloud)) {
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
            ASSERT_TRUE(school.mobileSavedElsewhere(path, mobile, "another-desk-" + std::to_string(round)));
            ASSERT_EQ(seam::settleMarks(d).toStdString(), "");
            const auto held = run(school.platform.cloud->get(path));
            ASSERT_TRUE(held && held->exists);
            EXPECT_EQ(held->data.value("archived", Json()), Json(archive)) << json::dumpText(held->data);
            EXPECT_EQ(held->data.value("mobile", Json()), Json(mobile)) << json::dumpText(held->data);
        }
    }
}
