#pragma once

#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QSet>

#include <atomic>

namespace veltra::test {

// A document store in front of the embedded one that counts the calls that reach it and fails chosen
// ones: writes to given paths, and queries of given collections.
class StructureRecordingStore : public platform::DocumentStore
{
public:
    explicit StructureRecordingStore(std::shared_ptr<platform::DocumentStore> inner)
        : m_inner(std::move(inner))
    {
    }

    int calls = 0;
    QStringList writtenPaths;
    QSet<QString> failingWrites;
    QSet<QString> failingQueries;

    QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString path) override
    {
        ++calls;
        return m_inner->get(path);
    }
    QCoro::Task<platform::PlatformResult<void>> set(QString path, Json data, platform::SetOptions options) override
    {
        ++calls;
        if (failingWrites.contains(path)) {
            return failed(QStringLiteral("unavailable"));
        }
        writtenPaths << path;
        return m_inner->set(path, std::move(data), options);
    }
    QCoro::Task<platform::PlatformResult<void>> update(QString path, Json fields) override
    {
        ++calls;
        writtenPaths << path;
        return m_inner->update(path, std::move(fields));
    }
    QCoro::Task<platform::PlatformResult<void>> remove(QString path) override
    {
        ++calls;
        writtenPaths << path;
        return m_inner->remove(path);
    }
    QCoro::Task<platform::PlatformResult<QString>> add(QString collection, Json data) override
    {
        ++calls;
        return m_inner->add(collection, std::move(data));
    }
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        ++calls;
        return m_inner->commit(std::move(batch));
    }
    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options) override
    {
        ++calls;
        return m_inner->runTransaction(std::move(handler), options);
    }
    QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> runQuery(platform::Query query) override
    {
        ++calls;
        if (failingQueries.contains(query.collectionPath())) {
            return failedQuery();
        }
        return m_inner->runQuery(std::move(query));
    }
    QCoro::Task<platform::PlatformResult<qint64>> count(platform::Query query) override
    {
        ++calls;
        return m_inner->count(std::move(query));
    }
    platform::ListenerRegistration listenDocument(QString path, platform::DocumentListener listener) override
    {
        return m_inner->listenDocument(path, std::move(listener));
    }
    platform::ListenerRegistration listenQuery(platform::Query query, platform::QueryListener listener) override
    {
        return m_inner->listenQuery(std::move(query), std::move(listener));
    }
    QString newDocumentPath(const QString &collection) override { return m_inner->newDocumentPath(collection); }

private:
    static QCoro::Task<platform::PlatformResult<void>> failed(QString code)
    {
        co_return platform::platformError(code, QStringLiteral("injected write failure"));
    }
    static QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> failedQuery()
    {
        co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("injected read failure"));
    }

    std::shared_ptr<platform::DocumentStore> m_inner;
};

// A fresh embedded back end per test (its own file), the recording store in front of it, and a clock
// pinned to 15 May 2027 10:00 local time.
class StructureBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::atomic<int> counter {0};
        const QString path = QDir(veltraHome()).filePath(QStringLiteral("structure-%1.sqlite").arg(++counter));
        auto opened = platform::EmbeddedBackend::open(path);
        ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
        embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
        store = std::make_shared<StructureRecordingStore>(embedded);
        clock = std::make_shared<FakeClock>(QDateTime(QDate(2027, 5, 15), QTime(10, 0), Qt::LocalTime));
        Clock::setInstance(clock);
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    void put(const QString &path, const char *json)
    {
        auto written = QCoro::waitFor(embedded->set(path, Json::parse(json)));
        ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
    }
    Json data(const QString &path)
    {
        auto doc = QCoro::waitFor(embedded->get(path));
        EXPECT_TRUE(doc.has_value());
        return doc && doc->exists ? doc->data : Json();
    }
    bool exists(const QString &path)
    {
        auto doc = QCoro::waitFor(embedded->get(path));
        return doc && doc->exists;
    }
    std::vector<platform::DocumentSnapshot> all(const char *collection)
    {
        auto snapshot = QCoro::waitFor(embedded->runQuery(platform::Query(QString::fromLatin1(collection))));
        EXPECT_TRUE(snapshot.has_value());
        return snapshot ? snapshot->docs : std::vector<platform::DocumentSnapshot> {};
    }

    std::shared_ptr<platform::DocumentStore> embedded;
    std::shared_ptr<StructureRecordingStore> store;
    std::shared_ptr<FakeClock> clock;
};

} // namespace veltra::test
