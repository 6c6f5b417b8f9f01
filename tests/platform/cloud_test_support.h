#pragma once

#include "support/test_env.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <utility>

namespace veltra::test {

// A JSON value from its text, for short literals in tests.
inline Json j(const char *text)
{
    return Json::parse(text);
}

// A fresh back end per test, with a store over one connection to it. The same tests run against every
// document store engine: this executable's support file says which one (the embedded file here; the
// shared back-end server's tests link one over PostgreSQL).
class CloudStoreTest : public ::testing::Test
{
protected:
    void SetUp() override;

    // A second store over its own connection to the same back end, as another program would have.
    std::shared_ptr<platform::DocumentStore> secondStore();
    // A further store over its own connection, made on the calling thread (for tests with threads).
    std::shared_ptr<platform::DocumentStore> openStore();

    // The collections of deletion marks the back end lists for its housekeeping.
    platform::PlatformResult<QStringList> deletionMarkCollections();

    template<typename T> static T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

    // 20000 documents "many/m00000" to "many/m19999" of schools S2 and S1 in turn, their names in a scattered
    // order, each with `extra`'s fields.
    void writeMany(const Json &extra = Json::object())
    {
        platform::WriteBatch batch;
        for (int i = 0; i < 20000; ++i) {
            Json doc {{"name", "Name " + std::to_string((i * 7919) % 20000)}, {"school", i % 2 ? "S1" : "S2"},
                      {"note", std::string(200, 'x')}};
            doc.update(extra);
            batch.set(QStringLiteral("many/m%1").arg(i, 5, 10, QLatin1Char('0')), std::move(doc));
            if (batch.size() == platform::WriteBatch::kMaxOperations) {
                ASSERT_TRUE(wait(store->commit(std::exchange(batch, platform::WriteBatch()))));
            }
        }
    }

    QString m_path;
    std::shared_ptr<platform::EmbeddedBackend> backend;
    std::shared_ptr<platform::DocumentStore> store;
};

} // namespace veltra::test
