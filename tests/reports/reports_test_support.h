#pragma once

#include "core/providers/provider_container.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iosfwd>
#include <memory>

namespace veltra::platform {
class DocumentStore;
class RecordingPrinting;
} // namespace veltra::platform

namespace veltra::test {

// The report screens over an embedded back end, a documents folder of their own, recorded printing and a
// fake clock at 2024-06-15 10:00, for school S1.
class ReportsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    void put(const QString &path, const Json &data);
    // A container for the screens; `branding` is the tenant's branding name.
    std::unique_ptr<providers::ProviderContainer> container(const QString &branding = {});
    QString documents() const { return root.filePath(QStringLiteral("Documents")); }

    QTemporaryDir root;
    std::shared_ptr<platform::DocumentStore> store;
    std::shared_ptr<platform::RecordingPrinting> printing;
    std::shared_ptr<FakeClock> clock;
};

} // namespace veltra::test

// Readable byte arrays in assertion messages.
void PrintTo(const QByteArray &bytes, std::ostream *out);
