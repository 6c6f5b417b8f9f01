/*
 * Gives each report test a fresh embedded database, a recording printer that says it cannot print,
 * and a fixed process-wide clock, and puts the system clock back afterwards. Tests seed documents
 * with put, then open screens on a container whose overrides hand the report providers that same
 * store, so the screens read what was seeded. SetUp has to succeed first, since put and container
 * use the objects it creates.
 */
#include "reports_test_support.h"

#include "core/enterprise/audit_logger.h"
#include "features/reports/data/export_service.h"
#include "features/reports/presentation/report_providers.h"
#include "support/test_env.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/printing.h"

#include <QDir>

#include <atomic>

namespace veltra::test {

void ReportsTest::SetUp()
{
    // The counter outlives each fixture, so the first test opens reports-1.sqlite, the second
    // reports-2.sqlite, and no test meets documents left by another.
    static std::atomic<int> counter {0};
    auto opened = platform::EmbeddedBackend::open(
        QDir(veltraHome()).filePath(QStringLiteral("reports-%1.sqlite").arg(++counter)));
    ASSERT_TRUE(opened.has_value());
    store = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
    printing = std::make_shared<platform::RecordingPrinting>();
    printing->setCanPrint(false);
    clock = std::make_shared<FakeClock>(QDateTime(QDate(2024, 6, 15), QTime(10, 0)));
    Clock::setInstance(clock);
}

void ReportsTest::TearDown()
{
    // The clock instance is global, so without this a later test in the process would still see
    // 2024-06-15.
    Clock::setInstance(std::make_shared<SystemClock>());
}

void ReportsTest::put(const QString &path, const Json &data)
{
    const auto written = QCoro::waitFor(store->set(path, data));
    ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
}

std::unique_ptr<providers::ProviderContainer> ReportsTest::container(const QString &branding)
{
    std::vector<providers::Override> overrides;
    overrides.push_back(reports::reportsCloudProvider.overrideWithValue(store));
    overrides.push_back(reports::reportsSchoolIdProvider.overrideWithValue(QStringLiteral("S1")));
    overrides.push_back(reports::reportsBrandingNameProvider.overrideWithValue(branding));
    overrides.push_back(
        reports::exportServiceProvider.overrideWithValue(std::make_shared<reports::ExportService>(
            documents(), std::static_pointer_cast<platform::Printing>(printing))));
    overrides.push_back(reports::reportsAuditLoggerProvider.overrideWithValue(
        std::make_shared<enterprise::AuditLogger>(store, enterprise::AuditLogger::SubjectSource {})));
    return std::make_unique<providers::ProviderContainer>(std::move(overrides));
}

} // namespace veltra::test

void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << '"' << bytes.toStdString() << '"';
}
