#pragma once

#include "accounting_test_support.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/sync/sync_queue_store.h"
#include "features/accounting/data/accounting_local_cache.h"
#include "features/accounting/data/accounting_repository_impl.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/faulty_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QStringList>
#include <QUuid>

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

    QString uuidV4() override
    {
        const QString head = prefixes.isEmpty() ? QStringLiteral("%1").arg(++m_count, 8, 16, QLatin1Char('0'))
                                                 : prefixes.takeFirst().leftJustified(8, QLatin1Char('0'));
        return head + QStringLiteral("-0000-4000-8000-%1").arg(++m_serial, 12, 10, QLatin1Char('0'));
    }
    QString cloudId() override { return QStringLiteral("c%1").arg(++m_serial, 19, 10, QLatin1Char('0')); }

private:
    int m_count = 0x10000000;
    int m_serial = 0;
};

// Captures every console line printed while it lives.
class LedgerConsole
{
public:
    LedgerConsole()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { lines() << text; });
    }
    ~LedgerConsole() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList collected;
        return collected;
    }
    QStringList matching(const QString &part) const { return lines().filter(part); }

private:
    QtMessageHandler m_previous = nullptr;
};

// A fresh embedded back end (a fault decorator in front of it), a memory local store with its write queue,
// a clock at 5 April 2026 10:00 local time and predictable ids.
class LedgerBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cloudFile = QDir(veltraHome()).filePath(
            QStringLiteral("ledger-%1.sqlite").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        auto opened = platform::EmbeddedBackend::open(cloudFile);
        ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
        embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
        cloud = std::make_shared<platform::FaultyDocumentStore>(embedded);
        db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        ledgerRun(db->initialize());
        queue = std::make_shared<sync::SyncQueueStore>(db);
        cache = std::make_shared<accounting::AccountingLocalCache>(db, queue);
        clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 4, 5), QTime(10, 0), Qt::LocalTime));
        Clock::setInstance(clock);
        ids = std::make_shared<LedgerIds>();
        IdGenerator::setInstance(ids);
    }
    void TearDown() override
    {
        Clock::setInstance(nullptr);
        IdGenerator::setInstance(nullptr);
    }

    // A repository with the local copy (or none) and no user checks.
    std::shared_ptr<accounting::AccountingRepositoryImpl> repository(bool withLocal = true)
    {
        accounting::AccountingRepositoryCollaborators c;
        c.documents = cloud;
        c.localCache = withLocal ? cache : nullptr;
        return std::make_shared<accounting::AccountingRepositoryImpl>(std::move(c));
    }

    std::vector<platform::DocumentSnapshot> cloudDocs(const char *collection)
    {
        auto snapshot = ledgerRun(embedded->runQuery(platform::Query(QString::fromLatin1(collection))));
        EXPECT_TRUE(snapshot.has_value());
        return snapshot ? snapshot->docs : std::vector<platform::DocumentSnapshot> {};
    }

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
