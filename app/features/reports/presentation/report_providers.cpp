/*
 * Connects the report screens to the session, the cloud store, the branding and the export service
 * through providers that watch one another. The school id and the store feed the repository and
 * the dashboard figures, so a change of either builds those again. Lookups of the school and the
 * branding name answer with empty text when they throw, while the two asynchronous reads hand
 * their failure on as the provider's error.
 */
#include "features/reports/presentation/report_providers.h"

#include "core/enterprise/audit_logger_providers.h"
#include "core/providers/async_value.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "features/auth/presentation/tenant_branding_providers.h"
#include "features/reports/data/export_service.h"
#include "features/reports/data/report_repository_impl.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/platform/printing.h"
#include "veltra/platform/standard_folders.h"

#include <QDebug>

namespace veltra::reports {

using providers::Ref;

// Blank text counts as no school at both levels: an effective id of spaces falls through to the
// user's own, and a user without one gives empty text. Ids are trimmed, so " s1 " is used as "s1".
const providers::Provider<QString> reportsSchoolIdProvider {
    "reportsSchoolIdProvider", [](Ref &ref) -> QString {
        try {
            const auto state = ref.watch(auth::authProvider);
            const auth::AppUser *user = state.userOrNull();
            if (!user) {
                return {};
            }
            const std::optional<QString> effective = ref.watch(auth::effectiveSchoolIdProvider);
            if (effective && !effective->trimmed().isEmpty()) {
                return effective->trimmed();
            }
            return user->schoolId.value_or(QString()).trimmed();
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[reports] sign-in state unreadable: ")
                    + QString::fromUtf8(error.what());
            return {};
        }
    }};

const providers::Provider<std::shared_ptr<platform::DocumentStore>> reportsCloudProvider {
    "reportsCloudProvider", [](Ref &ref) { return ref.watch(saas::firebaseFirestoreInstanceProvider); }};

const providers::Provider<std::shared_ptr<ReportRepositoryImpl>> reportRepositoryProvider {
    "reportRepositoryProvider", [](Ref &ref) {
        return std::make_shared<ReportRepositoryImpl>(ref.watch(reportsCloudProvider),
                                                      ref.watch(reportsSchoolIdProvider));
    }};

const providers::StateProvider<ReportQueryParams> reportQueryParamsProvider {
    "reportQueryParamsProvider", [](Ref &) { return ReportQueryParams {}; }};

// Takes Ref by value because the coroutine outlives the call that starts it. The watches come
// before the first co_await, so the dependencies are registered before it suspends, and a new
// query or repository runs the read again.
const providers::FutureProvider<std::vector<ReportSummary>> reportListProvider {
    "reportListProvider", [](Ref ref) -> QCoro::Task<std::vector<ReportSummary>> {
        const auto repository = ref.watch(reportRepositoryProvider);
        const ReportQueryParams params = ref.watch(reportQueryParamsProvider);
        co_return providers::valueOrThrow(co_await repository->getReports(params));
    }};

const providers::FutureProvider<ReportsAnalytics> analyticsProvider {
    "analyticsProvider", [](Ref ref) -> QCoro::Task<ReportsAnalytics> {
        const auto store = ref.watch(reportsCloudProvider);
        const QString schoolId = ref.watch(reportsSchoolIdProvider);
        co_return providers::valueOrThrow(co_await loadReportsAnalytics(store, schoolId));
    }};

// The context is an asynchronous value around an optional one, hence the two dereferences: no
// value yet and no branding both give empty text. A secondName of spaces is passed over for name.
const providers::Provider<QString> reportsBrandingNameProvider {
    "reportsBrandingNameProvider", [](Ref &ref) -> QString {
        try {
            const auto context = ref.watch(auth::tenantBrandingContextProvider);
            if (!context.hasValue() || !*context.valueOrPrevious()) {
                return {};
            }
            const saas::TenantBrandingContext &branding = **context.valueOrPrevious();
            if (branding.secondName && !branding.secondName->trimmed().isEmpty()) {
                return *branding.secondName;
            }
            return branding.name;
        } catch (const std::exception &) {
            return {};
        }
    }};

// Without a known Documents folder the service is built with an empty path.
const providers::Provider<std::shared_ptr<ExportService>> exportServiceProvider {
    "exportServiceProvider", [](Ref &) {
        const auto documents = platform::QtStandardFolders().folder(platform::StandardFolder::Documents);
        return std::make_shared<ExportService>(documents ? *documents : QString(),
                                               std::make_shared<platform::QtPrinting>());
    }};

const providers::Provider<std::shared_ptr<enterprise::AuditLogger>> reportsAuditLoggerProvider {
    "reportsAuditLoggerProvider", [](Ref &ref) { return ref.watch(enterprise::auditLoggerProvider); }};

} // namespace veltra::reports
