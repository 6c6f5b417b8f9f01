#pragma once

#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "features/chat/data/chat_repository_impl.h"
#include "features/chat/data/hybrid_chat_repository.h"
#include "support/await_task.h"
#include "support/test_env.h"
#include "sync/hybrid_fixture.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/faulty_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace veltra::test {

// The back end as the tests see it: faults of the decorator, a count of committed batches, and batches that
// can be made to fail while everything else goes through.
class DeskStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override;

    int commits = 0;
    bool failCommits = false;
};

// One desktop: an embedded back end behind a DeskStore, a memory local store, a switchable network
// (online at first), a pinned clock and counted ids.
class SupportDeskTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    void setOnline(bool online);
    // The cloud and local-first chat of the user's school.
    std::shared_ptr<chat::ChatRepositoryImpl> chatCloud(const QString &schoolId = QStringLiteral("S1"));
    std::shared_ptr<chat::HybridChatRepository> chatRepository(const QString &schoolId = QStringLiteral("S1"));

    void putCloud(const QString &path, Json data);
    std::optional<Json> cloudDoc(const QString &path);
    std::vector<platform::DocumentSnapshot> cloudAll(const QString &collection);
    // A user profile of the school.
    void putUser(const QString &uid, const QString &schoolId, const QString &role = QStringLiteral("teacher"));

    template<typename T> T wait(QCoro::Task<T> task) { return awaitTask(std::move(task)); }

    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<HybridPlatform> platform;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<DeskStore> store;
    int syncRuns = 0;
};

} // namespace veltra::test
