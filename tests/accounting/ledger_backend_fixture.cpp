/*
 * Sets up a ledger on a new back-end file for a test, with time and ids under the test's control.
 * Repositories reach the store through the fault decorator, while cloudDocs() reads beneath it and
 * so works during a simulated outage. The clock and id source are installed globally and must be
 * taken out again in TearDown().
 */
#include "ledger_backend_fixture.h"

#include "core/database/local_database_memory.h"
#include "veltra/platform/embedded_backend.h"

#include <QDir>
#include <QUuid>

namespace veltra::test {

QString LedgerIds::uuidV4()
{
    // The first counted head is 10000001 in hexadecimal; the prefix 3fa2c1 is used up and becomes
    // 3fa2c100.
    const QString head = prefixes.isEmpty() ? QStringLiteral("%1").arg(++m_count, 8, 16, QLatin1Char('0'))
                                             : prefixes.takeFirst().leftJustified(8, QLatin1Char('0'));
    // The serial, shared with cloudId(), keeps ids apart even when two are given the same prefix.
    return head + QStringLiteral("-0000-4000-8000-%1").arg(++m_serial, 12, 10, QLatin1Char('0'));
}

QString LedgerIds::cloudId()
{
    return QStringLiteral("c%1").arg(++m_serial, 19, 10, QLatin1Char('0'));
}

LedgerConsole::LedgerConsole()
{
    // The list outlives the object, so lines from an earlier console are dropped first.
    lines().clear();
    m_previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { lines() << text; });
}

LedgerConsole::~LedgerConsole()
{
    // Nested consoles must end in reverse order, or a handler already replaced comes back.
    qInstallMessageHandler(m_previous);
}

QStringList &LedgerConsole::lines()
{
    // Static because a message handler is a plain function and cannot reach an instance.
    static QStringList collected;
    return collected;
}

void LedgerBackendTest::SetUp()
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

void LedgerBackendTest::TearDown()
{
    Clock::setInstance(nullptr);
    IdGenerator::setInstance(nullptr);
}

std::shared_ptr<accounting::AccountingRepositoryImpl> LedgerBackendTest::repository(bool withLocal)
{
    accounting::AccountingRepositoryCollaborators c;
    c.documents = cloud;
    c.localCache = withLocal ? cache : nullptr;
    return std::make_shared<accounting::AccountingRepositoryImpl>(std::move(c));
}

std::vector<platform::DocumentSnapshot> LedgerBackendTest::cloudDocs(const char *collection)
{
    auto snapshot = ledgerRun(embedded->runQuery(platform::Query(QString::fromLatin1(collection))));
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? snapshot->docs : std::vector<platform::DocumentSnapshot> {};
}

} // namespace veltra::test
