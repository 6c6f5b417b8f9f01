#pragma once

#include "accounting_test_support.h"
#include "core/database/local_database.h"
#include "core/sync/sync_queue_store.h"
#include "features/accounting/data/accounting_local_cache.h"
#include "features/accounting/data/accounting_repository_impl.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/faulty_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QStringList>

#include <memory>

namespace veltra::test {

template<typename T> T ledgerRun(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Ids that begin with the given prefixes in turn ("3fa2c1" gives 3fa2c1..-....), then counted ones.
class LedgerIds : public IdGenerator
{
public:
    QStringList prefixes;

    QString uuidV4() override;
    QString cloudId() override;

private:
    int m_count = 0x10000000;
    int m_serial = 0;
};

// Captures every console line printed while it lives.
class LedgerConsole
{
public:
    LedgerConsole();
    ~LedgerConsole();
    static QStringList &lines();
    QStringList matching(const QString &part) const { return lines().filter(part); }

private:
    QtMessageHandler m_previous = nullptr;
};

// A fresh embedded back end (a fault decorator in front of it), a memory local store with its write queue,
// a clock at 5 April 2026 10:00 local time and predictable ids.
class LedgerBackendTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A repository with the local copy (or none) and no user checks.
    std::shared_ptr<accounting::AccountingRepositoryImpl> repository(bool withLocal = true);

    std::vector<platform::DocumentSnapshot> cloudDocs(const char *collection);

    QString cloudFile;
    std::shared_ptr<platform::EmbeddedDocumentStore> embedded;
    std::shared_ptr<platform::FaultyDocumentStore> cloud;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<sync::SyncQueueStore> queue;
    std::shared_ptr<accounting::AccountingLocalCache> cache;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<LedgerIds> ids;
};

} // namespace veltra::test
