#pragma once

#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QSet>


namespace veltra::test {

// A document store in front of the embedded one that counts the calls that reach it and fails chosen
// ones: writes to given paths, and queries of given collections.
class StructureRecordingStore : public platform::DocumentStore
{
public:
    explicit StructureRecordingStore(std::shared_ptr<platform::DocumentStore> inner);

    int calls = 0;
    QStringList writtenPaths;
    QSet<QString> failingWrites;
    QSet<QString> failingQueries;

    QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString path) override;
    QCoro::Task<platform::PlatformResult<void>> set(QString path, Json data, platform::SetOptions options) override;
    QCoro::Task<platform::PlatformResult<void>> update(QString path, Json fields) override;
    QCoro::Task<platform::PlatformResult<void>> remove(QString path) override;
    QCoro::Task<platform::PlatformResult<QString>> add(QString collection, Json data) override;
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override;
    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options) override;
    QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> runQuery(platform::Query query) override;
    QCoro::Task<platform::PlatformResult<qint64>> count(platform::Query query) override;
    platform::ListenerRegistration listenDocument(QString path, platform::DocumentListener listener) override;
    platform::ListenerRegistration listenQuery(platform::Query query, platform::QueryListener listener) override;
    QString newDocumentPath(const QString &collection) override;

private:
    std::shared_ptr<platform::DocumentStore> m_inner;
};

// A fresh embedded back end per test (its own file), the recording store in front of it, and a clock
// pinned to 15 May 2027 10:00 local time.
class StructureBackendTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    void put(const QString &path, const char *json);
    Json data(const QString &path);
    bool exists(const QString &path);
    std::vector<platform::DocumentSnapshot> all(const char *collection);

    std::shared_ptr<platform::DocumentStore> embedded;
    std::shared_ptr<StructureRecordingStore> store;
    std::shared_ptr<FakeClock> clock;
};

} // namespace veltra::test
