#include "campus_fixture.h"

#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/sync/sync_manager.h"
#include "veltra/foundation/id_generator.h"

namespace veltra::test {

QCoro::Task<Result<void>> RecordingNoticePublisher::publish(enterprise::CampusNotice notice)
{
    if (failing) {
        co_return fail(ServerFailure(QStringLiteral("notice service down")));
    }
    notices.push_back(std::move(notice));
    co_return Result<void> {};
}

WriteFaultStore::WriteFaultStore(std::shared_ptr<platform::DocumentStore> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> WriteFaultStore::get(QString path)
{
    return m_inner->get(std::move(path));
}

QCoro::Task<platform::PlatformResult<void>> WriteFaultStore::set(QString path, Json data, platform::SetOptions options)
{
    if (refuses(path)) {
        return [] () -> QCoro::Task<platform::PlatformResult<void>> {
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("write refused"));
        }();
    }
    return m_inner->set(std::move(path), std::move(data), options);
}

QCoro::Task<platform::PlatformResult<void>> WriteFaultStore::update(QString path, Json fields)
{
    if (refuses(path)) {
        return [] () -> QCoro::Task<platform::PlatformResult<void>> {
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("write refused"));
        }();
    }
    return m_inner->update(std::move(path), std::move(fields));
}

QCoro::Task<platform::PlatformResult<void>> WriteFaultStore::remove(QString path)
{
    return m_inner->remove(std::move(path));
}

QCoro::Task<platform::PlatformResult<QString>> WriteFaultStore::add(QString collection, Json data)
{
    return m_inner->add(std::move(collection), std::move(data));
}

QCoro::Task<platform::PlatformResult<void>> WriteFaultStore::commit(platform::WriteBatch batch)
{
    for (const platform::WriteOperation &write : batch.operations()) {
        if (refuses(write.path)) {
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("write refused"));
        }
    }
    co_return co_await m_inner->commit(std::move(batch));
}

QCoro::Task<platform::PlatformResult<void>> WriteFaultStore::runTransaction(platform::TransactionHandler handler,
                                                                           platform::TransactionOptions options)
{
    const QString failingPath = failing;
    const platform::TransactionHandler wrapped = [handler, failingPath](platform::Transaction &tx) -> QCoro::Task<platform::PlatformResult<void>> {
        auto outcome = co_await handler(tx);
        if (!outcome) {
            co_return outcome;
        }
        for (const platform::WriteOperation &write : tx.writes().operations()) {
            if (!failingPath.isEmpty() && write.path.contains(failingPath)) {
                co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("write refused"));
            }
        }
        co_return outcome;
    };
    co_return co_await m_inner->runTransaction(wrapped, options);
}

QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> WriteFaultStore::runQuery(platform::Query query)
{
    auto answer = co_await m_inner->runQuery(std::move(query));
    if (afterQueries > 0 && afterQuery) {
        --afterQueries;
        co_await afterQuery();
    }
    co_return answer;
}

QCoro::Task<platform::PlatformResult<qint64>> WriteFaultStore::count(platform::Query query)
{
    return m_inner->count(std::move(query));
}

platform::ListenerRegistration WriteFaultStore::listenDocument(QString path, platform::DocumentListener listener)
{
    return m_inner->listenDocument(std::move(path), std::move(listener));
}

platform::ListenerRegistration WriteFaultStore::listenQuery(platform::Query query, platform::QueryListener listener)
{
    return m_inner->listenQuery(std::move(query), std::move(listener));
}

QString WriteFaultStore::newDocumentPath(const QString &collection)
{
    return m_inner->newDocumentPath(collection);
}

void CampusTest::SetUp()
{
    clock = std::make_shared<FakeClock>(QDateTime(QDate(2025, 6, 1), QTime(9, 0)));
    Clock::setInstance(clock);
    platform = std::make_unique<HybridPlatform>(cloudFile);
    platform->setOnline(true);
    bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(platform->services());
    run(bootstrap->ensureInitialized());
    setOnline(true);
    faults = std::make_shared<WriteFaultStore>(platform->cloud);
    platform::AccessSubject subject;
    subject.uid = QStringLiteral("u1");
    subject.role = QStringLiteral("schooladmin");
    subject.schoolId = QStringLiteral("S1");
    subject.approved = true;
    subject.hasProfile = true;
    audit = std::make_shared<enterprise::AuditLogger>(platform->cloud, enterprise::AuditLogger::fixedSubject(subject));
}

void CampusTest::TearDown()
{
    run(bootstrap->syncManager()->dispose());
    bootstrap.reset();
    platform.reset();
    Clock::setInstance(std::make_shared<SystemClock>());
}

void CampusTest::setOnline(bool online)
{
    platform->setOnline(online);
    ASSERT_TRUE(waitUntil([&] { return bootstrap->connectivity()->isOnline() == online; }));
}

void CampusTest::putDoc(const QString &path, Json data)
{
    // Laid down as the back end's seeding writer: a record desks hold copies of takes no blind write.
    platform::WriteBatch batch;
    batch.replace(path, std::move(data), QStringLiteral("seeding"));
    auto written = QCoro::waitFor(platform->cloud->commit(std::move(batch)));
    ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
}

std::optional<Json> CampusTest::doc(const QString &path)
{
    auto read = QCoro::waitFor(platform->cloud->get(path));
    if (!read || !read->exists) {
        return std::nullopt;
    }
    return read->data;
}

bool CampusTest::uploadedTo(const QString &path)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        run(bootstrap->syncManager()->syncAll(true));
        if (waitUntil([&] { return doc(path).has_value(); }, 200)) {
            return true;
        }
    }
    return false;
}

std::vector<Json> CampusTest::docs(const QString &collection)
{
    auto read = QCoro::waitFor(platform->cloud->runQuery(platform::Query(collection)));
    std::vector<Json> out;
    if (read) {
        for (const auto &document : read->docs) {
            Json data = document.data;
            data["id"] = document.id.toStdString();
            out.push_back(std::move(data));
        }
    }
    return out;
}

QStringList CampusTest::audits()
{
    QStringList out;
    for (const Json &entry : docs(QStringLiteral("audit_logs"))) {
        out << QString::fromStdString(entry.value("action", std::string())) + QLatin1Char('|')
                + QString::fromStdString(entry.value("details", std::string()));
    }
    return out;
}

campus::CampusListStore::Collaborators CampusTest::collaborators(bool localFirst)
{
    campus::CampusListStore::Collaborators c;
    c.cloud = faults;
    if (localFirst) {
        c.localDb = bootstrap->localDb();
        c.connectivity = bootstrap->connectivity();
        c.queue = bootstrap->syncQueue();
        c.cache = bootstrap->cache();
    }
    return c;
}

campus::CampusSideEffects CampusTest::sideEffects(bool signedIn)
{
    campus::CampusSideEffects effects;
    effects.audit = audit;
    effects.notices = notices;
    effects.actingUserId = [signedIn]() -> std::optional<QString> {
        return signedIn ? std::optional(QStringLiteral("u1")) : std::nullopt;
    };
    return effects;
}

} // namespace veltra::test
