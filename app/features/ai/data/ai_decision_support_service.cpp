#include "features/ai/data/ai_decision_support_service.h"

#include "core/records/attendance_figures.h"
#include "core/services/hybrid/record_json.h"
#include "features/analytics/data/executive_analytics_service.h"
#include "features/analytics/domain/executive_analytics_engine.h"
#include "features/analytics/presentation/dashboard_providers.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QHash>

#include <cmath>

namespace veltra::ai {

using analytics::ExecutiveAnalyticsBundle;
using platform::FilterOp;
using platform::Query;

namespace {

std::vector<AiAdvisoryItem> dsOfKind(const std::vector<AiAdvisoryItem> &items, const char *kind)
{
    std::vector<AiAdvisoryItem> out;
    for (const AiAdvisoryItem &item : items) {
        if (item.kind == QLatin1String(kind)) {
            out.push_back(item);
        }
    }
    return out;
}

Query dsOfSchool(const char *collection, const QString &schoolId)
{
    return Query(QString::fromLatin1(collection)).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
}

// Fee accounts of the school with an amount pending; none without fee accounts or when they cannot be counted.
QCoro::Task<Json> dsFeePending(std::shared_ptr<platform::DocumentStore> store, QString schoolId)
{
    const auto all = co_await store->count(dsOfSchool("fee_ledgers", schoolId));
    if (!all || *all == 0) {
        co_return Json();
    }
    const auto pending = co_await store->count(
        dsOfSchool("fee_ledgers", schoolId).where(QStringLiteral("pendingAmount"), FilterOp::Greater, 0));
    co_return pending ? Json(*pending) : Json();
}

// Students whose attended share of this month's marked days is under 75 %; none when nothing was marked.
// Only students with a day not attended can be under it, so only those records are read; a student whose
// days away exceed a quarter of the month's days so far is under it whatever else was marked, and the others
// among them have their marked days counted.
QCoro::Task<Json> dsLowAttendance(std::shared_ptr<platform::DocumentStore> store, QString schoolId,
                                  analytics::PeriodWindow month, QDateTime now)
{
    // The month's days in the stored form of "date", as every reader of the school's attendance counts them.
    const Query students = attendance_figures::studentAttendance(schoolId, month.start.date(), month.end.date());
    const auto marked = co_await store->count(students);
    if (!marked || *marked == 0) {
        co_return Json();
    }
    const auto away = co_await store->runQuery(students.where(QStringLiteral("status"), FilterOp::NotIn, attendance_figures::attendedStatuses()));
    if (!away) {
        co_return Json();
    }
    QHash<QString, qint64> daysAway;
    for (const auto &doc : away->docs) {
        const auto it = doc.data.find("targetId");
        if (it != doc.data.end() && it->is_string()) {
            ++daysAway[QString::fromStdString(it->get<std::string>())];
        }
    }
    const qint64 daysSoFar = std::max<qint64>(1, month.start.daysTo(std::min(now, month.end)) + 1);
    qint64 low = 0;
    for (auto it = daysAway.cbegin(); it != daysAway.cend(); ++it) {
        if (4 * it.value() > daysSoFar) {
            ++low;
            continue;
        }
        const auto all = co_await store->count(students.whereEqualTo(QStringLiteral("targetId"), it.key().toStdString()));
        if (!all) {
            co_return Json();
        }
        // Attended under 75 %: more than a quarter of the marked days away.
        if (4 * it.value() > *all) {
            ++low;
        }
    }
    co_return Json(low);
}

} // namespace

std::vector<AiAdvisoryItem> AiDecisionSupportSnapshot::risks() const
{
    return dsOfKind(items, "risk");
}

std::vector<AiAdvisoryItem> AiDecisionSupportSnapshot::recommendations() const
{
    return dsOfKind(items, "recommendation");
}

std::vector<AiAdvisoryItem> AiDecisionSupportSnapshot::insights() const
{
    return dsOfKind(items, "insight");
}

AiDecisionSupportService::AiDecisionSupportService(std::shared_ptr<analytics::ExecutiveAnalyticsService> analytics,
                                                   std::shared_ptr<platform::DocumentStore> store,
                                                   std::shared_ptr<Clock> clock)
    : m_analytics(std::move(analytics))
    , m_store(std::move(store))
    , m_clock(std::move(clock))
{
}

QCoro::Task<Json> AiDecisionSupportService::derivedMetrics(QString schoolId, ExecutiveAnalyticsBundle bundle)
{
    const auto store = m_store;
    const QDateTime now = m_clock ? m_clock->now() : Clock::instance().now();
    Json metrics = Json::object();
    metrics["feePendingCount"] = Json();
    metrics["lowAttendanceCount"] = Json();
    metrics["weakStudentCount"] = Json();
    metrics["avgTeacherPeriods"] = Json();
    metrics["lowStockItems"] = Json();
    metrics["openLeads"] = Json();
    if (schoolId.trimmed().isEmpty()) {
        co_return metrics;
    }
    metrics["feePendingCount"] = co_await dsFeePending(store, schoolId);
    metrics["lowAttendanceCount"] = co_await dsLowAttendance(
        store, schoolId, analytics::ExecutiveAnalyticsEngine::periodWindow(QStringLiteral("monthly"), now), now);
    if (const auto fail = bundle.academic.value(QStringLiteral("fail_pct"))) {
        metrics["weakStudentCount"] = std::clamp<qint64>(qint64(std::ceil(*fail / 10.0)), 0, 99);
    }
    if (const auto low = bundle.inventory.value(QStringLiteral("low_stock"))) {
        metrics["lowStockItems"] = qint64(*low);
    }
    co_return metrics;
}

QCoro::Task<AiDecisionSupportSnapshot> AiDecisionSupportService::load(QString schoolId)
{
    const auto analytics = m_analytics;
    schoolId = schoolId.trimmed();
    AiDecisionSupportSnapshot snapshot;
    snapshot.bundle = co_await analytics->load(QStringLiteral("monthly"), schoolId);
    const AiDecisionSupportEngine engine;
    // The zero bundle of no school holds no figures of a school: its advice is that there is not enough data.
    ExecutiveAnalyticsBundle figures;
    if (!schoolId.isEmpty()) {
        figures = snapshot.bundle;
    }
    snapshot.items = engine.buildAll(figures);
    snapshot.summaries = engine.buildExecutiveSummaries(figures);
    snapshot.metrics = co_await derivedMetrics(schoolId, figures);
    snapshot.predictions = AiAnalyticsService().buildPredictions(snapshot.metrics);
    snapshot.disclaimer = AiDecisionSupportEngine::disclaimer();
    co_return snapshot;
}

const providers::Provider<std::shared_ptr<AiAnalyticsService>> aiAnalyticsServiceProvider {
    "aiAnalyticsServiceProvider", [](providers::Ref &) { return std::make_shared<AiAnalyticsService>(); }};

const providers::Provider<std::shared_ptr<AiDecisionSupportService>> aiDecisionSupportServiceProvider {
    "aiDecisionSupportServiceProvider", [](providers::Ref &ref) {
        return std::make_shared<AiDecisionSupportService>(ref.watch(analytics::executiveAnalyticsServiceProvider),
                                                          ref.watch(saas::firebaseFirestoreInstanceProvider));
    }};

const providers::FutureProvider<AiDecisionSupportSnapshot> aiDecisionSupportSnapshotProvider
    = providers::FutureProvider<AiDecisionSupportSnapshot>::autoDispose(
        "aiDecisionSupportSnapshotProvider", [](providers::Ref ref) -> QCoro::Task<AiDecisionSupportSnapshot> {
            const std::optional<QString> school = ref.watch(auth::effectiveSchoolIdProvider);
            const auto service = ref.watch(aiDecisionSupportServiceProvider);
            co_return co_await service->load(school.value_or(QString()).trimmed());
        });

} // namespace veltra::ai
