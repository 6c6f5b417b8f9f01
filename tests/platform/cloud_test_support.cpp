/*
 * Gives each cloud test its own embedded back end, in a file under a directory named with a fresh
 * UUID so that tests share no data. SetUp must run first, since the other helpers work from the
 * path and back end it stores.
 */
#include "cloud_test_support.h"

#include <QDir>
#include <QUuid>

namespace veltra::test {

void CloudStoreTest::SetUp()
{
    m_path = QDir(veltraHome())
                 .filePath(QStringLiteral("cloud-%1/cloud.sqlite").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto opened = platform::EmbeddedBackend::open(m_path);
    // A fatal failure here leaves SetUp before the result is dereferenced, and GoogleTest then
    // skips the test body.
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    backend = *opened;
    auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(backend);
    embedded->setPollInterval(10);
    store = embedded;
}

std::shared_ptr<platform::DocumentStore> CloudStoreTest::openStore()
{
    auto opened = platform::EmbeddedBackend::open(m_path);
    if (!opened) {
        // Null tells the caller that opening failed.
        return nullptr;
    }
    return std::make_shared<platform::EmbeddedDocumentStore>(*opened);
}

std::shared_ptr<platform::DocumentStore> CloudStoreTest::secondStore()
{
    auto other = backend->openAnotherConnection();
    EXPECT_TRUE(other.has_value());
    auto second = std::make_shared<platform::EmbeddedDocumentStore>(*other);
    second->setPollInterval(10);
    return second;
}

platform::PlatformResult<QStringList> CloudStoreTest::deletionMarkCollections()
{
    return backend->deletionMarkCollections();
}

} // namespace veltra::test
