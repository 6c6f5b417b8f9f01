#pragma once

#include "support/test_env.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::test {

// A JSON value from its text, for short literals in tests.
inline Json j(const char *text)
{
    return Json::parse(text);
}

// A fresh back-end file per test, with a store over one connection to it.
class CloudStoreTest : public ::testing::Test
{
protected:
    void SetUp() override;

    // A second store over its own connection to the same file, as another program would have.
    std::shared_ptr<platform::EmbeddedDocumentStore> secondStore();

    template<typename T> static T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

    QString m_path;
    std::shared_ptr<platform::EmbeddedBackend> backend;
    std::shared_ptr<platform::EmbeddedDocumentStore> store;
};

} // namespace veltra::test
