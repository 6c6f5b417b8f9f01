#include "local_store_fixture.h"


#include <stdexcept>

namespace veltra::test {

namespace {

QCoro::Task<std::string> localStoreFixtureCatching(QCoro::Task<> inner)
{
    try {
        co_await std::move(inner);
    } catch (const std::invalid_argument &e) {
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
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FakeClockScope::FakeClockScope(const QDateTime &at)
    : m_clock(std::make_shared<FakeClock>(at))
{
    Clock::setInstance(m_clock);
}

FakeClockScope::~FakeClockScope()
{
    Clock::setInstance(std::make_shared<SystemClock>());
}

std::shared_ptr<database::LocalDatabase> openStore(const QString &supportFolder)
{
    auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(supportFolder));
    run(db->initialize());
    return db;
}

QString tableFile(const QString &supportFolder, const QString &member)
{
    return QDir(supportFolder).filePath(QStringLiteral("local_store/v1/") + member + QStringLiteral(".json"));
}

} // namespace veltra::test
