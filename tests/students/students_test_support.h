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
    StudentsBackendTest();
    ~StudentsBackendTest() override;
    void SetUp() override;
    void TearDown() override;

    void setOnline(bool online);
    void putDoc(const QString &path, Json data);
    std::optional<Json> doc(const QString &path);
    std::optional<Json> localRow(const QString &id);
    std::vector<sync::SyncQueueItemModel> queueItems();

    template<typename T> T wait(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

    static students::Student student(const QString &first, const QString &classId = QStringLiteral("Class 5"),
                                     const QString &school = QStringLiteral("s1"));

    std::unique_ptr<HybridPlatform> platform;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<students::StudentRepositoryImpl> cloudRepo;
    std::shared_ptr<students::HybridStudentRepository> hybridRepo;
    int backgroundSyncs = 0;
};

} // namespace veltra::test
