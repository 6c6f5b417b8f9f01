#pragma once

#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/faulty_document_store.h"

#include <QCoroTask>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace veltra::test {

// A back-end file of this test alone, its document store (behind a fault decorator) and helpers to put and
// read documents.
class CommsBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::atomic<int> next {0};
        databasePath = veltraHome() + QStringLiteral("/comms-%1.sqlite").arg(++next);
        auto opened = platform::EmbeddedBackend::open(databasePath);
        ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
        auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
        embedded->setPollInterval(10);
        embeddedStore = embedded;
        documents = std::make_shared<platform::FaultyDocumentStore>(embedded);
    }

    void put(const QString &path, const Json &data)
    {
        ASSERT_TRUE(QCoro::waitFor(embeddedStore->set(path, data)).has_value());
    }
    Json get(const QString &path)
    {
        auto snapshot = QCoro::waitFor(embeddedStore->get(path));
        return snapshot && snapshot->exists ? snapshot->data : Json();
    }
    std::vector<platform::DocumentSnapshot> all(const QString &collection)
    {
        auto result = QCoro::waitFor(embeddedStore->runQuery(platform::Query(collection)));
        return result ? result->docs : std::vector<platform::DocumentSnapshot> {};
    }

    QString databasePath;
    std::shared_ptr<platform::DocumentStore> embeddedStore;
    std::shared_ptr<platform::FaultyDocumentStore> documents;
};

// Pins the clock and the id generator for one test.
class PinnedTime
{
public:
    explicit PinnedTime(const QDateTime &at = QDateTime(QDate(2025, 6, 1), QTime(10, 0)))
        : clock(std::make_shared<FakeClock>(at))
    {
        Clock::setInstance(clock);
        IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
    }
    ~PinnedTime()
    {
        Clock::setInstance(std::make_shared<SystemClock>());
        IdGenerator::setInstance(std::make_shared<RandomIdGenerator>());
    }
    std::shared_ptr<FakeClock> clock;
};

} // namespace veltra::test
