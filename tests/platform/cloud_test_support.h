#pragma once

#include "support/test_env.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QDir>
#include <QUuid>

#include <gtest/gtest.h>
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
    void SetUp() override
    {
        m_path = QDir(veltraHome())
                     .filePath(QStringLiteral("cloud-%1/cloud.sqlite")
                                   .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        auto opened = platform::EmbeddedBackend::open(m_path);
        ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
        backend = *opened;
        store = std::make_shared<platform::EmbeddedDocumentStore>(backend);
        store->setPollInterval(10);
    }

    // A second store over its own connection to the same file, as another program would have.
    std::shared_ptr<platform::EmbeddedDocumentStore> secondStore()
    {
        auto other = backend->openAnotherConnection();
        EXPECT_TRUE(other.has_value());
        auto second = std::make_shared<platform::EmbeddedDocumentStore>(*other);
        second->setPollInterval(10);
        return second;
    }

    template<typename T> static T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

    QString m_path;
    std::shared_ptr<platform::EmbeddedBackend> backend;
    std::shared_ptr<platform::EmbeddedDocumentStore> store;
};

} // namespace veltra::test
