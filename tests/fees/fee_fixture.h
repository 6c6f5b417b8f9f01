#pragma once

#include "core/database/local_database.h"
#include "core/sync/sync_queue_store.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/data/fee_repository_impl.h"
#include "features/fees/data/hybrid_fee_repository.h"
#include "support/await_task.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/faulty_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace veltra::platform {
class FakeConnectivity;
}
namespace veltra::hybrid {
class HybridConnectivityService;
}
namespace veltra::accounting {
class AccountingPostingService;
}
namespace veltra::enterprise {
class AuditLogger;
}
namespace veltra::cache {
class AppCache;
}

namespace veltra::test {

inline Money rs(double rupees)
{
    return Money::fromRupees(rupees);
}

// A fresh embedded back end behind a fault decorator, a memory local store with its write queue, a
// switchable connection, the real posting service over the same back end, and a clock at 5 March 2025
// 10:00 local time. The acting user is an accountant of school "s1" unless a test changes `actor`.
class FeeBackendTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    template<typename T> static T run(QCoro::Task<T> task) { return awaitTask(std::move(task)); }

    std::shared_ptr<fees::FeeRepositoryImpl> cloudRepository(bool checked = false);
    std::shared_ptr<fees::HybridFeeRepository> hybridRepository();
    fees::FeeCollectionService service(std::shared_ptr<platform::DocumentStore> documents = {});

    void setOnline(bool online);
    void put(const QString &path, Json data);
    std::vector<platform::DocumentSnapshot> cloudDocs(const char *collection);
    std::vector<Json> localRows();
    // A ledger of school s1 for the student, stored in the cloud.
    fees::FeeLedger storedLedger(const QString &studentId, double total, double paid = 0);

    QString cloudFile;
    std::shared_ptr<platform::EmbeddedDocumentStore> embedded;
    std::shared_ptr<platform::FaultyDocumentStore> cloud;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<sync::SyncQueueStore> queue;
    std::shared_ptr<platform::FakeConnectivity> network;
    std::shared_ptr<hybrid::HybridConnectivityService> connectivity;
    std::shared_ptr<accounting::AccountingPostingService> posting;
    std::shared_ptr<FakeClock> clock;
    std::optional<fees::FeeActor> actor;
    std::shared_ptr<enterprise::AuditLogger> audit;
    // Optional: the hybrid repositories' cache of answers and overview figures (none unless a test sets it).
    std::shared_ptr<cache::AppCache> figures;
    // Optional: what the collection services tell after a change of the fee records.
    std::function<void(QString)> feeChanged;
    // The actions of the audit trail, oldest first.
    QStringList auditActions();
    // The trial balance's fee income (credit less debit of "4000") equals what the school's fee ledgers hold
    // paid beyond what `storedLedger` stored as paid before the test (GoogleTest expectations). Run after
    // every test that collected or refunded, unless `checkBooks` is off.
    void expectBooksAgree();
    bool checkBooks = true;
    Money seededPaid;
};

} // namespace veltra::test
