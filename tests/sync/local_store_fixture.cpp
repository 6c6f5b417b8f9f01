/*
 * Helpers that let plain synchronous tests drive the coroutine-based local store and look at the
 * files it leaves. Stores are opened over a caller's folder and returned only once initialization
 * has finished. Paths, whole-file reads and writes, and hand-framed journal records let a test
 * build or check on-disk states directly, while row snapshots show what a store holds in memory.
 */
#include "local_store_fixture.h"

#include "core/database/detail/table_journal.h"

#include <QFileInfo>


#include <stdexcept>

namespace veltra::test {

namespace {

QCoro::Task<std::string> localStoreFixtureCatching(QCoro::Task<> inner)
{
    try {
        // Awaiting inside the try turns a throw into a returned string, so the outer wait
        // completes normally.
        co_await std::move(inner);
    } catch (const std::invalid_argument &e) {
        // Must precede the std::exception handler, its base class; only this type's text comes
        // back without the "other: " prefix.
        co_return std::string(e.what());
    } catch (const std::exception &e) {
        co_return std::string("other: ") + e.what();
    }
    co_return std::string("none");
}

} // namespace

std::string errorOf(QCoro::Task<> task)
{
    return QCoro::waitFor(localStoreFixtureCatching(std::move(task)));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that can't be opened and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FakeClockScope::FakeClockScope(const QDateTime &at)
    : m_clock(std::make_shared<FakeClock>(at))
{
    Clock::setInstance(m_clock);
}

FakeClockScope::~FakeClockScope()
{
    // Installs a new system clock rather than the one found at construction, so an inner scope
    // does not bring back an outer scope's fake.
    Clock::setInstance(std::make_shared<SystemClock>());
}

std::shared_ptr<database::LocalDatabase> openStore(const QString &supportFolder)
{
    auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(supportFolder));
    run(db->initialize());
    return db;
}

std::shared_ptr<database::LocalDatabase> openStore(const QString &supportFolder, database::LocalStoreJournalPolicy policy)
{
    auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(supportFolder, policy));
    run(db->initialize());
    return db;
}

QString tableFile(const QString &supportFolder, const QString &member)
{
    return QDir(supportFolder).filePath(QStringLiteral("local_store/v1/") + member + QStringLiteral(".json"));
}

NumberedRows numberedRows(database::LocalDatabase &db, database::LocalEntityType type)
{
    NumberedRows rows;
    for (const auto &row : db.store().rowSnapshot(type)) {
        // A row without "n" is listed as -1 instead of throwing.
        rows.emplace_back(row->id, row->json().value("n", -1));
    }
    return rows;
}

void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed assertion returns from this helper only; the calling test runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray journalFrame(const QByteArray &body)
{
    QByteArray record(8, '\0');
    const quint32 length = quint32(body.size());
    const quint32 crc = database::detail::journal::crc32(body.constData(), size_t(body.size()));
    // Both numbers go low byte first, and the length leaves out the 8 header bytes: a 1000-byte
    // body (0x3E8) starts with E8 03 00 00.
    for (int i = 0; i < 4; ++i) {
        record[i] = char((length >> (8 * i)) & 0xFF);
        record[4 + i] = char((crc >> (8 * i)) & 0xFF);
    }
    return record + body;
}

} // namespace veltra::test
