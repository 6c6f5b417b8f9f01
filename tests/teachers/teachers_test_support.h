/*
 * Gives teacher tests a ready-made teacher and a fixture that plays one desk of a school. SetUp
 * brings the desk up offline and stacks the repositories on it; a test then seeds the cloud with
 * putTeacher or putDoc, switches the network with setOnline, calls a repository and looks at the
 * outcome through doc, localRow, queueItems and syncedSchools. Seeding and doc go to the cloud
 * store itself, while the cloud repository goes through the fault decorator, so an injected fault
 * hits the code under test and not the test's own reads and writes.
 */
#pragma once

#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "features/teachers/data/hybrid_teacher_repository.h"
#include "features/teachers/data/teacher_dto.h"
#include "features/teachers/data/teacher_repository_impl.h"
#include "support/test_env.h"
#include "sync/hybrid_fixture.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/faulty_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::test {

// A complete teacher of the given names.
inline teachers::Teacher teacherNamed(const QString &first, const QString &last = QStringLiteral("Iyer"))
{
    teachers::Teacher t;
    t.employeeId = QStringLiteral("EMP-") + first;
    t.firstName = first;
    t.lastName = last;
    t.gender = QStringLiteral("Female");
    t.dateOfBirth = QDateTime(QDate(1988, 6, 15), QTime(0, 0));
    t.email = first.toLower() + QStringLiteral("@school.in");
    t.mobile = QStringLiteral("9876543210");
    t.address = QStringLiteral("12 MG Road");
    t.city = QStringLiteral("Pune");
    t.state = QStringLiteral("Maharashtra");
    t.country = QStringLiteral("India");
    t.pincode = QStringLiteral("411001");
    t.department = QStringLiteral("Science");
    t.designation = QStringLiteral("TGT");
    t.qualification = QStringLiteral("M.Sc");
    t.experienceYears = 6;
    t.joiningDate = QDateTime(QDate(2019, 6, 1), QTime(0, 0));
    t.employmentStatus = QStringLiteral("Full-Time");
    t.emergencyContactName = QStringLiteral("Ravi");
    t.emergencyContactNumber = QStringLiteral("9000000000");
    t.emergencyContactRelation = QStringLiteral("Spouse");
    return t;
}

// One desktop of school "s1": the embedded back end behind a fault decorator, a memory local store, a
// switchable network, the local-first layer brought up offline, the cloud repository of the school and the
// hybrid one over it.
class TeachersBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before anything else is built, so that ids handed out during the set-up come from
        // the sequence too.
        IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
        platform = std::make_unique<HybridPlatform>();
        // The platform is offline before the bootstrap is made; a test that needs the cloud calls
        // setOnline(true) itself.
        platform->setOnline(false);
        faulty = std::make_shared<platform::FaultyDocumentStore>(platform->cloud);
        bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(platform->services());
        run(bootstrap->ensureInitialized());
        cloudRepo = std::make_shared<teachers::TeacherRepositoryImpl>(faulty, QStringLiteral("s1"));
        hybridRepo = hybridOver(cloudRepo);
    }
    void TearDown() override
    {
        // The hybrid repository holds the bootstrap's database, queue and cache, so it is let go
        // before they are.
        hybridRepo.reset();
        // The sync manager belongs to the bootstrap, so its disposal is awaited before the
        // bootstrap is reset.
        run(bootstrap->syncManager()->dispose());
        bootstrap.reset();
        platform.reset();
        IdGenerator::setInstance(nullptr);
    }

    // Builds a hybrid repository over any cloud repository while sharing this desk's database,
    // connectivity, queue and cache. Two repositories made here therefore see the same local rows
    // and the same queue.
    std::shared_ptr<teachers::HybridTeacherRepository> hybridOver(std::shared_ptr<teachers::TeacherRepositoryImpl> cloud)
    {
        teachers::HybridTeacherRepository::Collaborators c;
        c.cloud = std::move(cloud);
        c.localDb = bootstrap->localDb();
        c.connectivity = bootstrap->connectivity();
        c.queue = bootstrap->syncQueue();
        c.cache = bootstrap->cache();
        // Records the request instead of syncing. The callback holds `this`, so a repository made
        // here must not call it after the fixture is gone.
        c.syncSchool = [this](QString school) { syncedSchools << school; };
        return std::make_shared<teachers::HybridTeacherRepository>(std::move(c));
    }

    // The connectivity service learns of the switch on its own, so this waits until it agrees.
    // ASSERT_TRUE leaves only this helper: after a time-out the failure is recorded, but the
    // calling test runs on.
    void setOnline(bool online)
    {
        platform->setOnline(online);
        ASSERT_TRUE(waitUntil([&] { return bootstrap->connectivity()->isOnline() == online; }));
    }
    // A stored teacher document of `school` named `first`, as the repository writes it.
    void putTeacher(const QString &id, const QString &first, const QString &school = QStringLiteral("s1"),
                    bool archived = false)
    {
        Json data = teachers::TeacherDto::fromDomain(teacherNamed(first)).toJson();
        // The id is carried by the document path, so it is taken out of the data.
        data.erase("id");
        // Set after the conversion, so the arguments win over whatever the DTO wrote for these two
        // fields.
        data["schoolId"] = school.toStdString();
        data["archived"] = archived;
        putDoc(QStringLiteral("teachers/") + id, std::move(data));
    }
    void putDoc(const QString &path, Json data)
    {
        // Laid down as the back end's seeding writer: a record desks hold copies of takes no blind write.
        platform::WriteBatch batch;
        batch.replace(path, std::move(data), QStringLiteral("seeding"));
        auto written = QCoro::waitFor(platform->cloud->commit(std::move(batch)));
        ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
    }
    // A failed read and a document that does not exist both come back as nullopt.
    std::optional<Json> doc(const QString &path)
    {
        auto read = QCoro::waitFor(platform->cloud->get(path));
        if (!read || !read->exists) {
            return std::nullopt;
        }
        return read->data;
    }
    std::optional<Json> localRow(const QString &id)
    {
        return bootstrap->localDb()->store().rowNow(database::LocalEntityType::teacher, id);
    }
    std::vector<sync::SyncQueueItemModel> queueItems() { return QCoro::waitFor(bootstrap->syncQueue()->allItems()); }

    template<typename T> T wait(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

    // The first names of a list result (empty on failure, which fails the test).
    QStringList names(const Result<std::vector<teachers::Teacher>> &result)
    {
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this helper
        // must return a list.
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message().toStdString());
        QStringList out;
        for (const auto &t : result.value_or(std::vector<teachers::Teacher> {})) {
            out << t.firstName;
        }
        return out;
    }

    // The member shares its name with a namespace. A name in front of :: is looked up among
    // namespaces and types, so platform::WriteBatch still means the namespace inside this class.
    std::unique_ptr<HybridPlatform> platform;
    std::shared_ptr<platform::FaultyDocumentStore> faulty;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<teachers::TeacherRepositoryImpl> cloudRepo;
    std::shared_ptr<teachers::HybridTeacherRepository> hybridRepo;
    // Schools that the hybrid repositories asked to have synced, in the order of the calls;
    // repeats are kept.
    QStringList syncedSchools;
};

} // namespace veltra::test
