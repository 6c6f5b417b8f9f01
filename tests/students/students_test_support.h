#pragma once

#include "core/database/local_database.h"
#include "core/desktop/import/entity_extras_store.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_repository_impl.h"
#include "support/test_env.h"
#include "sync/hybrid_fixture.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::test {

// One desktop of school "s1": the embedded back end, a memory local store, a switchable network, the
// local-first layer brought up offline, the cloud repository of the school and the hybrid one over it.
class StudentsBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        desktop::EntityExtrasStore::instance().clear();
        IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
        platform = std::make_unique<HybridPlatform>();
        platform->setOnline(false);
        bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(platform->services());
        run(bootstrap->ensureInitialized());
        cloudRepo = std::make_shared<students::StudentRepositoryImpl>(platform->cloud, QStringLiteral("s1"));
        students::HybridStudentRepository::Collaborators c;
        c.cloud = cloudRepo;
        c.localDb = bootstrap->localDb();
        c.connectivity = bootstrap->connectivity();
        c.queue = bootstrap->syncQueue();
        c.cache = bootstrap->cache();
        c.syncInBackground = [this] { ++backgroundSyncs; };
        hybridRepo = std::make_shared<students::HybridStudentRepository>(std::move(c));
    }
    void TearDown() override
    {
        hybridRepo.reset();
        run(bootstrap->syncManager()->dispose());
        bootstrap.reset();
        platform.reset();
        IdGenerator::setInstance(nullptr);
        desktop::EntityExtrasStore::instance().clear();
    }

    void setOnline(bool online)
    {
        platform->setOnline(online);
        ASSERT_TRUE(waitUntil([&] { return bootstrap->connectivity()->isOnline() == online; }));
    }
    void putDoc(const QString &path, Json data)
    {
        auto written = QCoro::waitFor(platform->cloud->set(path, std::move(data)));
        ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
    }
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
        return bootstrap->localDb()->store().rowNow(database::LocalEntityType::student, id);
    }
    std::vector<sync::SyncQueueItemModel> queueItems() { return QCoro::waitFor(bootstrap->syncQueue()->allItems()); }

    template<typename T> T wait(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

    static students::Student student(const QString &first, const QString &classId = QStringLiteral("Class 5"),
                                     const QString &school = QStringLiteral("s1"))
    {
        students::Student s;
        s.firstName = first;
        s.lastName = QStringLiteral("Sharma");
        s.schoolId = school;
        s.classId = classId;
        s.sectionId = QStringLiteral("A");
        s.gender = QStringLiteral("Female");
        s.admissionNumber = QStringLiteral("ADM-") + first;
        s.mobile = QStringLiteral("98765");
        return s;
    }

    std::unique_ptr<HybridPlatform> platform;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<students::StudentRepositoryImpl> cloudRepo;
    std::shared_ptr<students::HybridStudentRepository> hybridRepo;
    int backgroundSyncs = 0;
};

} // namespace veltra::test
