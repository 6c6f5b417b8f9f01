#pragma once

#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/faulty_document_store.h"

#include <QCoroTask>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace veltra::test {

// A back-end file of this test alone, its document store (behind a fault decorator) and helpers to put and
// read documents.
class CommsBackendTest : public ::testing::Test
{
protected:
    void SetUp() override;

    void put(const QString &path, const Json &data);
    Json get(const QString &path);
    std::vector<platform::DocumentSnapshot> all(const QString &collection);

    QString databasePath;
    std::shared_ptr<platform::DocumentStore> embeddedStore;
    std::shared_ptr<platform::FaultyDocumentStore> documents;
};

// Pins the clock and the id generator for one test.
class PinnedTime
{
public:
    explicit PinnedTime(const QDateTime &at = QDateTime(QDate(2025, 6, 1), QTime(10, 0)));
    ~PinnedTime();
    std::shared_ptr<FakeClock> clock;
};

} // namespace veltra::test
