/*
 * Gives each test its own embedded database and lets it replace the global clock and id generator
 * for a while. Code under test goes through `documents`, where faults and delays can be switched
 * on, while the helpers use the store beneath it and so keep working during a simulated failure.
 */
#include "comms_test_support.h"

#include "veltra/platform/embedded_backend.h"

#include <QCoroTask>

#include <atomic>

namespace veltra::test {

void CommsBackendTest::SetUp()
{
    // The counter gives every set-up in this process a new file name, so no test sees another's
    // records.
    static std::atomic<int> next {0};
    databasePath = veltraHome() + QStringLiteral("/comms-%1.sqlite").arg(++next);
    auto opened = platform::EmbeddedBackend::open(databasePath);
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
    embedded->setPollInterval(10);
    embeddedStore = embedded;
    documents = std::make_shared<platform::FaultyDocumentStore>(embedded);
}

void CommsBackendTest::put(const QString &path, const Json &data)
{
    // Laid down as another program writes it: a record already there is replaced by the seeding writer.
    platform::WriteBatch batch;
    batch.replace(path, data, QStringLiteral("seeding"));
    ASSERT_TRUE(QCoro::waitFor(embeddedStore->commit(std::move(batch))).has_value());
}

// A failed read and a missing document both come back as null Json.
Json CommsBackendTest::get(const QString &path)
{
    auto snapshot = QCoro::waitFor(embeddedStore->get(path));
    return snapshot && snapshot->exists ? snapshot->data : Json();
}

std::vector<platform::DocumentSnapshot> CommsBackendTest::all(const QString &collection)
{
    auto result = QCoro::waitFor(embeddedStore->runQuery(platform::Query(collection)));
    return result ? result->docs : std::vector<platform::DocumentSnapshot> {};
}

PinnedTime::PinnedTime(const QDateTime &at)
    : clock(std::make_shared<FakeClock>(at))
{
    Clock::setInstance(clock);
    IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
}

PinnedTime::~PinnedTime()
{
    // The instances are global, so without this later tests would keep the fake ones.
    Clock::setInstance(std::make_shared<SystemClock>());
    IdGenerator::setInstance(std::make_shared<RandomIdGenerator>());
}

} // namespace veltra::test
