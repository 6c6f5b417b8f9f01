/*
 * Puts a counting, failure-injecting layer in front of a SQLite-backed document store and builds
 * both anew for each test. Reads and writes made through the outer store raise a shared counter,
 * may be answered with an "unavailable" error chosen by path or collection, and otherwise pass on
 * to the wrapped store. The fixture's helpers go straight to the wrapped store, so seeding and
 * checking neither change the counter nor meet the injected failures. Setup must come first, since
 * it creates the stores and pins the global clock.
 */
#include "structure_test_support.h"

#include "veltra/platform/embedded_backend.h"

#include <QDir>

#include <atomic>

namespace veltra::test {

namespace {

// Takes the code by value so that the coroutine frame owns its copy for as long as the task lives.
QCoro::Task<platform::PlatformResult<void>> structureSupportFailedWrite(QString code)
{
    co_return platform::platformError(code, QStringLiteral("injected write failure"));
}

QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> structureSupportFailedQuery()
{
    co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("injected read failure"));
}

} // namespace

StructureRecordingStore::StructureRecordingStore(std::shared_ptr<platform::DocumentStore> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> StructureRecordingStore::get(QString path)
{
    ++calls;
    return m_inner->get(path);
}

QCoro::Task<platform::PlatformResult<void>> StructureRecordingStore::set(QString path, Json data,
                                                                         platform::SetOptions options)
{
    ++calls;
    // The refusal comes before the path is recorded, so a failed path stays out of writtenPaths
    // and the inner store sees nothing.
    if (failingWrites.contains(path)) {
        return structureSupportFailedWrite(QStringLiteral("unavailable"));
    }
    writtenPaths << path;
    return m_inner->set(path, std::move(data), options);
}

QCoro::Task<platform::PlatformResult<void>> StructureRecordingStore::update(QString path, Json fields)
{
    ++calls;
    writtenPaths << path;
    return m_inner->update(path, std::move(fields));
}

QCoro::Task<platform::PlatformResult<void>> StructureRecordingStore::remove(QString path)
{
    ++calls;
    writtenPaths << path;
    return m_inner->remove(path);
}

QCoro::Task<platform::PlatformResult<QString>> StructureRecordingStore::add(QString collection, Json data)
{
    ++calls;
    return m_inner->add(collection, std::move(data));
}

QCoro::Task<platform::PlatformResult<void>> StructureRecordingStore::commit(platform::WriteBatch batch)
{
    ++calls;
    // The whole batch is checked before any of it is recorded. With operations on a and b and only
    // b in failingWrites, the batch fails, neither path is recorded and the inner store receives
    // neither write.
    for (const platform::WriteOperation &operation : batch.operations()) {
        if (failingWrites.contains(operation.path)) {
            return structureSupportFailedWrite(QStringLiteral("unavailable"));
        }
    }
    // The paths have to be read here, before the batch is moved into the inner store.
    for (const platform::WriteOperation &operation : batch.operations()) {
        writtenPaths << operation.path;
    }
    return m_inner->commit(std::move(batch));
}

QCoro::Task<platform::PlatformResult<void>> StructureRecordingStore::runTransaction(
    platform::TransactionHandler handler, platform::TransactionOptions options)
{
    ++calls;
    return m_inner->runTransaction(std::move(handler), options);
}

QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> StructureRecordingStore::runQuery(platform::Query query)
{
    ++calls;
    if (failingQueries.contains(query.collectionPath())) {
        return structureSupportFailedQuery();
    }
    return m_inner->runQuery(std::move(query));
}

QCoro::Task<platform::PlatformResult<qint64>> StructureRecordingStore::count(platform::Query query)
{
    ++calls;
    return m_inner->count(std::move(query));
}

platform::ListenerRegistration StructureRecordingStore::listenDocument(QString path,
                                                                      platform::DocumentListener listener)
{
    // Registering a listener leaves calls unchanged, so it does not show up in a test's call
    // count.
    return m_inner->listenDocument(path, std::move(listener));
}

platform::ListenerRegistration StructureRecordingStore::listenQuery(platform::Query query,
                                                                   platform::QueryListener listener)
{
    return m_inner->listenQuery(std::move(query), std::move(listener));
}

QString StructureRecordingStore::newDocumentPath(const QString &collection)
{
    return m_inner->newDocumentPath(collection);
}

void StructureBackendTest::SetUp()
{
    // The counter outlives the single test: the first setup in a process opens structure-1.sqlite,
    // the next structure-2.sqlite.
    static std::atomic<int> counter {0};
    const QString path = QDir(veltraHome()).filePath(QStringLiteral("structure-%1.sqlite").arg(++counter));
    auto opened = platform::EmbeddedBackend::open(path);
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
    store = std::make_shared<StructureRecordingStore>(embedded);
    clock = std::make_shared<FakeClock>(QDateTime(QDate(2027, 5, 15), QTime(10, 0), Qt::LocalTime));
    Clock::setInstance(clock);
}

void StructureBackendTest::TearDown()
{
    // The clock instance is global, so the pinned one would carry over into the next test if it
    // stayed. GoogleTest runs this even when setup stopped at its assertion.
    Clock::setInstance(nullptr);
}

void StructureBackendTest::put(const QString &path, const char *json)
{
    // Laid down as the seeding writer: a fixture replaces a record whatever version it holds.
    platform::WriteBatch batch;
    batch.replace(path, Json::parse(json), QStringLiteral("seeding"));
    auto written = QCoro::waitFor(embedded->commit(std::move(batch)));
    ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
}

Json StructureBackendTest::data(const QString &path)
{
    auto doc = QCoro::waitFor(embedded->get(path));
    EXPECT_TRUE(doc.has_value());
    // A missing document and a failed read both give a null Json, but the failed read also marks
    // the test as failed.
    return doc && doc->exists ? doc->data : Json();
}

bool StructureBackendTest::exists(const QString &path)
{
    auto doc = QCoro::waitFor(embedded->get(path));
    // A failed read gives false as well, without marking the test as failed.
    return doc && doc->exists;
}

std::vector<platform::DocumentSnapshot> StructureBackendTest::all(const char *collection)
{
    auto snapshot = QCoro::waitFor(embedded->runQuery(platform::Query(QString::fromLatin1(collection))));
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? snapshot->docs : std::vector<platform::DocumentSnapshot> {};
}

} // namespace veltra::test
