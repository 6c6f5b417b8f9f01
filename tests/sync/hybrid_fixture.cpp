/*
 * Replaces Qt's message handler with one that gathers log text, and builds the services a desktop
 * under test starts from. The constructor creates the stores once; services() hands out shared
 * pointers to those same objects, so a test can inspect them or switch the network while the
 * desktop runs.
 */
#include "hybrid_fixture.h"

namespace veltra::test {

LogCapture::LogCapture()
{
    lines().clear();
    // A Qt handler is a plain function pointer, so the lambda captures nothing and reaches the
    // list through the static lines().
    m_previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { lines() << text; });
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList &LogCapture::lines()
{
    static QStringList collected;
    return collected;
}

HybridPlatform::HybridPlatform(const QString &cloudFile)
{
    auto backend = platform::EmbeddedBackend::open(cloudFile.isEmpty() ? folder.filePath(QStringLiteral("cloud.sqlite"))
                                                                       : cloudFile);
    cloud = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
    files = std::make_shared<platform::EmbeddedFileStorage>(folder.filePath(QStringLiteral("storage")));
    db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
}

hybrid::HybridPlatformServices HybridPlatform::services()
{
    hybrid::HybridPlatformServices services;
    services.connectivity = network;
    services.preferences = preferences;
    services.cloud = cloud;
    services.fileStorage = files;
    // Captures this, so the fixture must outlive every copy of the callback; each call counts and
    // reopens the same db.
    services.openLocalDb = [this] {
        ++localDbOpens;
        return open(db);
    };
    return services;
}

// Taking the pointer by value keeps the database alive in the coroutine frame while initialize()
// is suspended.
QCoro::Task<std::shared_ptr<database::LocalDatabase>> HybridPlatform::open(std::shared_ptr<database::LocalDatabase> db)
{
    co_await db->initialize();
    co_return db;
}

void HybridPlatform::setOnline(bool online)
{
    network->setResults({online ? platform::ConnectivityResult::Wifi : platform::ConnectivityResult::None});
    // Runs events already queued by the switch before the caller continues.
    QCoreApplication::processEvents();
}

} // namespace veltra::test
