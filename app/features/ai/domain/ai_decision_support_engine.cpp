/*
 * Turns a bundle of KPI figures into advisory texts through fixed rules and thresholds, without
 * changing the bundle or keeping state between calls. Figures are first read into values that may
 * be empty, so a missing figure stays distinct from zero. A rule then starts an item from its
 * fixed head, checks the figures its message rests on, and either fills in the text or hands the
 * item over to be marked as lacking data. The insight, recommendation and risk lists can be built
 * alone or joined into one. The period and topic summaries and the answer to a typed question read
 * the same bundle through the same helpers.
 */
#include "features/ai/domain/ai_decision_support_engine.h"

#include "features/analytics/domain/executive_analytics_bundle.h"
#include "veltra/foundation/number_text.h"

#include <optional>

namespace veltra::ai {

using analytics::ExecutiveAnalyticsBundle;
using analytics::Figure;
using analytics::KpiMap;

namespace {

using Num = std::optional<double>;

// Printed wherever a figure is missing, so that a gap in the data cannot be read as a zero.
const QString kDsNone = QStringLiteral("—");
// The rupee sign lies outside Latin-1, so it has to be decoded from UTF-8 and not with fromLatin1
// as the plain texts are.
const QString kDsRupee = QString::fromUtf8("₹");

// A figure of a map as the rules read it: its number, or none when absent, without data or unavailable.
struct DsValue
{
    // Empty means no figure. A present 0 is a real value, and the rules treat it as data.
    Num number;
    // Set for figures of kind Count, and read only by dsPlain to choose the whole-number form.
    bool count = false;
};

// An absent key and a figure without a value give the same empty result, so the rules need a
// single check for both.
DsValue dsGet(const KpiMap &map, const char *key)
{
    const Figure *figure = map.find(QString::fromLatin1(key));
    if (!figure || !figure->hasValue()) {
        return {};
    }
    return {figure->number, figure->kind == Figure::Kind::Count};
}

// The second map is asked only when the first has no number. A present zero in the first still
// wins: 0 in the first and 500 in the second gives 0.
DsValue dsEither(const KpiMap &first, const char *firstKey, const KpiMap &second, const char *secondKey)
{
    const DsValue a = dsGet(first, firstKey);
    return a.number ? a : dsGet(second, secondKey);
}

// Exactly n decimals, or "—".
QString dsFixed(const DsValue &v, int decimals)
{
    return v.number ? toFixedText(*v.number, decimals) : kDsNone;
}

// For values computed in a rule, such as revenue minus expenses, which have no DsValue of their
// own. A plain double converts to Num but not to DsValue, so such calls pick this overload.
QString dsFixed(Num v, int decimals)
{
    return v ? toFixedText(*v, decimals) : kDsNone;
}

// The ordinary text form: a count as digits, another number as it prints; "—" without a value.
QString dsPlain(const DsValue &v)
{
    if (!v.number) {
        return kDsNone;
    }
    // A count of 12 prints as "12" whatever form doubleToText gives to whole doubles; a figure of
    // another kind goes through that function.
    if (v.count) {
        return QString::number(qint64(*v.number));
    }
    return doubleToText(*v.number);
}

// A missing figure becomes 0 here, so a rule that must tell "none" from "unknown" has to test
// number first. Fractions are cut towards zero: 3.9 gives 3.
qint64 dsInt(const DsValue &v)
{
    return v.number ? qint64(*v.number) : 0;
}

// The derived values of the rules.
struct DsFigures
{
    DsValue att;
    DsValue fees;
    // The two maps use different keys for this figure: "outstanding" in the financial map,
    // "fee_outstanding" in the overview.
    DsValue out;
    // Falls back to the financial map's "income" when the overview has no "revenue".
    DsValue rev;
    DsValue exp;
    DsValue students;
    DsValue low;
    DsValue maint;
    DsValue occ;
    DsValue overdue;

    // Fixes which map wins when two hold the same figure: the financial map for fees collected and
    // outstanding, the overview for revenue and expenses. The other figures have one source and
    // stay empty without it. Changing an order here changes each rule that reads the figure.
    explicit DsFigures(const ExecutiveAnalyticsBundle &b)
        : att(dsGet(b.overview, "attendance_pct"))
        , fees(dsEither(b.financial, "fee_collection", b.overview, "fee_collection"))
        , out(dsEither(b.financial, "outstanding", b.overview, "fee_outstanding"))
        , rev(dsEither(b.overview, "revenue", b.financial, "income"))
        , exp(dsEither(b.overview, "expenses", b.financial, "expenses"))
        , students(dsGet(b.overview, "students"))
        , low(dsGet(b.inventory, "low_stock"))
        , maint(dsGet(b.transport, "maintenance_due"))
        , occ(dsGet(b.transport, "occupancy_pct"))
        , overdue(dsGet(b.library, "overdue"))
    {
    }

    // Rates confidence by headcount alone, not by the figure a rule speaks about: 50 students or
    // more give high, 49 gives medium, 9 gives low. A missing headcount counts as 0 and so gives
    // low.
    AiConfidenceLabel sample() const
    {
        const qint64 n = dsInt(students);
        return n >= 50 ? AiConfidenceLabel::high : n >= 10 ? AiConfidenceLabel::medium : AiConfidenceLabel::low;
    }
};

// The gate in front of messages that need several figures. It must pass before a rule dereferences
// the numbers, and one missing figure is enough to fail it; zeros pass.
bool dsAll(std::initializer_list<const DsValue *> values)
{
    for (const DsValue *v : values) {
        if (!v->number) {
            return false;
        }
    }
    return true;
}

// The constant part of an item, written inline at each rule. It only points at its texts and its
// source list, so it is meant to live no longer than the dsItem call, which copies what it needs
// into QStrings.
struct DsHead
{
    const char *id;
    const char *title;
    const char *area;
    std::initializer_list<const char *> sources;
    const char *route;
};

// Starts an item with everything that does not depend on the figures. The message is left unset
// for the rule to fill, and the level starts at info, so a rule has to touch it only to raise it.
AiAdvisoryItem dsItem(const DsHead &head, const QString &kind, AiConfidenceLabel confidence)
{
    AiAdvisoryItem item;
    item.id = QString::fromLatin1(head.id);
    item.title = QString::fromLatin1(head.title);
    item.confidence = confidence;
    for (const char *source : head.sources) {
        item.sources << QString::fromLatin1(source);
    }
    item.kind = kind;
    item.level = AiRiskLevel::info;
    item.route = QString::fromLatin1(head.route);
    return item;
}

// The item of a rule whose figures the bundle does not hold.
AiAdvisoryItem dsNotEnough(AiAdvisoryItem item, const char *area)
{
    // The item came in by value, so these changes do not reach the caller's copy. Id, title, kind,
    // sources and route stay, which lets the reader still see the topic and open its module.
    // Confidence, level and evidence are reset, whatever the rule had set before.
    item.message = QStringLiteral("Not enough data for ") + QString::fromLatin1(area) + QLatin1Char('.');
    item.confidence = AiConfidenceLabel::low;
    item.level = AiRiskLevel::info;
    item.evidence.clear();
    return item;
}

} // namespace

// The asterisks are part of the returned text. The general reply of answerNaturalLanguage ends
// with this same text.
QString AiDecisionSupportEngine::disclaimer()
{
    return QStringLiteral("These outputs are **recommendations only**. ERP modules remain the source of truth. Verify data "
                          "and obtain approvals before acting.");
}

QString AiDecisionLabels::confidence(AiConfidenceLabel label)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a label is added.
    switch (label) {
    case AiConfidenceLabel::low:
        return QStringLiteral("low");
    case AiConfidenceLabel::medium:
        return QStringLiteral("medium");
    case AiConfidenceLabel::high:
        return QStringLiteral("high");
    }
    // Reached only by a value outside the named enumerators, which then gives an empty text.
    return {};
}

QString AiDecisionLabels::level(AiRiskLevel level)
{
    switch (level) {
    case AiRiskLevel::info:
        return QStringLiteral("info");
    case AiRiskLevel::watch:
        return QStringLiteral("watch");
    case AiRiskLevel::elevated:
        return QStringLiteral("elevated");
    case AiRiskLevel::critical:
        return QStringLiteral("critical");
    }
    return {};
}

// Returns eight items in a fixed order whatever the bundle holds, since a rule without its figures
// still adds a not-enough-data item. Each rule sits in its own block, so the name item can be
// reused. No rule here raises the level above info.
std::vector<AiAdvisoryItem> AiDecisionSupportEngine::buildInsights(const ExecutiveAnalyticsBundle &b) const
{
    const DsFigures f(b);
    const QString kind = QStringLiteral("insight");
    const auto medium = AiConfidenceLabel::medium;
    std::vector<AiAdvisoryItem> items;

    {
        // Confidence follows the headcount here, while rules given the constant medium keep it
        // however large the school is.
        AiAdvisoryItem item = dsItem({"insight.attendance", "Attendance pattern insight", "attendance",
                                      {"attendance", "schoolOverview.attendance_pct"}, "/dashboard/attendance"},
                                     kind, f.sample());
        if (!f.att.number) {
            items.push_back(dsNotEnough(item, "attendance"));
        } else {
            // A school whose attendance is full has no class below it to review.
            item.message = *f.att.number >= 100.0
                ? QStringLiteral("Attendance is ") + dsFixed(f.att, 1)
                    + QStringLiteral("% overall. Compare with prior week in Attendance module.")
                : QStringLiteral("Review classes with attendance near or below ") + dsFixed(f.att, 1)
                    + QStringLiteral("% overall. Compare with prior week in Attendance module.");
            // The headcount only supports the message and is not required: without it the line
            // reads "—" and the item is still given.
            item.evidence = {QStringLiteral("School attendance KPI: ") + dsFixed(f.att, 1) + QLatin1Char('%'),
                             QStringLiteral("Students headcount: ") + dsPlain(f.students)};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"insight.fees", "Fee collection trend insight", "fee collection",
                                      {"fee_payments", "fee_ledgers", "financial.fee_collection"}, "/dashboard/financials"},
                                     kind, f.sample());
        // Both amounts appear in the message, so both must be present. The monthly figure below is
        // evidence only and may print as "—".
        if (!dsAll({&f.fees, &f.out})) {
            items.push_back(dsNotEnough(item, "fee collection"));
        } else {
            item.message = QStringLiteral("Collection ") + kDsRupee + dsFixed(f.fees, 0) + QStringLiteral(" vs outstanding ")
                + kDsRupee + dsFixed(f.out, 0)
                + QStringLiteral(". Prioritize recovery for aged balances in Fees workflow (manual review only).");
            item.evidence = {QStringLiteral("Collected: ") + kDsRupee + dsFixed(f.fees, 0),
                             QStringLiteral("Outstanding: ") + kDsRupee + dsFixed(f.out, 0),
                             QStringLiteral("Monthly fee KPI: ") + kDsRupee + dsFixed(dsGet(b.monthly, "fee_collection"), 0)};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"insight.revenue_expense", "Revenue vs expense insight", "revenue and expenses",
                                      {"accounting_transactions", "fin_journal_entries", "schoolOverview"},
                                      "/dashboard/financials"},
                                     kind, medium);
        if (!dsAll({&f.rev, &f.exp})) {
            items.push_back(dsNotEnough(item, "revenue and expenses"));
        } else {
            // Revenue minus expenses: 500000 and 420000 give a net of 80000, and higher expenses
            // give a negative net. The check above has established that both numbers exist, which
            // the dereferences need.
            item.message = QStringLiteral("Net position from executive KPIs is ") + kDsRupee
                + dsFixed(*f.rev.number - *f.exp.number, 0)
                + QStringLiteral(". Validate journals in Accounting before board reporting.");
            item.evidence = {QStringLiteral("Revenue: ") + kDsRupee + dsFixed(f.rev, 0),
                             QStringLiteral("Expenses: ") + kDsRupee + dsFixed(f.exp, 0)};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"insight.library", "Library overdue pattern", "library",
                                      {"library_transactions", "library.overdue"}, "/dashboard/library"},
                                     kind, f.sample());
        const DsValue fines = dsGet(b.library, "fines");
        // A library with nothing overdue and no fines still passes, because present zeros are
        // data; the message then speaks of 0 overdue issues.
        if (!dsAll({&f.overdue, &fines})) {
            items.push_back(dsNotEnough(item, "library"));
        } else {
            item.message = dsPlain(f.overdue) + QStringLiteral(" overdue issues and fines ") + kDsRupee + dsFixed(fines, 0)
                + QStringLiteral(". Use Library workflow for follow-up — do not auto-charge.");
            item.evidence = {QStringLiteral("Books: ") + dsPlain(dsGet(b.library, "books")),
                             QStringLiteral("Issues: ") + dsPlain(dsGet(b.library, "issues")),
                             QStringLiteral("Overdue: ") + dsPlain(f.overdue)};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"insight.transport", "Transport utilization insight", "transport",
                                      {"transport_vehicles", "transport_routes", "transport_assignments"},
                                      "/dashboard/facilities/transport"},
                                     kind, medium);
        const DsValue vehicles = dsGet(b.transport, "vehicles");
        const DsValue routes = dsGet(b.transport, "active_routes");
        // The three figures named in the message are required. Assignments and maintenance appear
        // only as evidence, so a gap there does not suppress the insight.
        if (!dsAll({&f.occ, &vehicles, &routes})) {
            items.push_back(dsNotEnough(item, "transport"));
        } else {
            item.message = QStringLiteral("Occupancy approx ") + dsFixed(f.occ, 1) + QStringLiteral("% across ")
                + dsPlain(vehicles) + QStringLiteral(" vehicles / ") + dsPlain(routes)
                + QStringLiteral(" routes. Review assignments in Transport module.");
            item.evidence = {QStringLiteral("Vehicles: ") + dsPlain(vehicles),
                             QStringLiteral("Assignments: ") + dsPlain(dsGet(b.transport, "assignments")),
                             QStringLiteral("Maintenance due: ") + dsPlain(f.maint)};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"insight.inventory", "Inventory consumption insight", "inventory",
                                      {"inventory_items", "purchase_entries"}, "/dashboard/inventory"},
                                     kind, f.sample());
        const DsValue purchases = dsGet(b.inventory, "purchase_total");
        // Low stock alone is not enough, since the message also quotes the purchase total. Assets
        // and expiring warranties are optional evidence.
        if (!dsAll({&f.low, &purchases})) {
            items.push_back(dsNotEnough(item, "inventory"));
        } else {
            item.message = dsPlain(f.low) + QStringLiteral(" low-stock items and purchase total ") + kDsRupee
                + dsFixed(purchases, 0) + QStringLiteral(". Reorder only after Inventory Manager approval.");
            item.evidence = {QStringLiteral("Assets/items: ") + dsPlain(dsGet(b.inventory, "assets")),
                             QStringLiteral("Low stock: ") + dsPlain(f.low),
                             QStringLiteral("Warranty expiring ≤90d: ") + dsPlain(dsGet(b.inventory, "warranty_expiring"))};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"insight.hr", "HR staffing overview", "HR",
                                      {"hr_employees", "hr_leave_requests", "hr_payslips"}, "/dashboard/hr"},
                                     kind, medium);
        const DsValue employees = dsGet(b.hr, "employees");
        const DsValue active = dsGet(b.hr, "active_employees");
        const DsValue pending = dsGet(b.hr, "pending_leaves");
        // Employees, active employees and pending leaves all stand in one sentence, so one gap
        // turns the whole item into a not-enough-data entry. Departments and payroll may be
        // missing.
        if (!dsAll({&employees, &active, &pending})) {
            items.push_back(dsNotEnough(item, "HR"));
        } else {
            item.message = dsPlain(employees) + QStringLiteral(" employees (") + dsPlain(active) + QStringLiteral(" active), ")
                + dsPlain(pending) + QStringLiteral(" pending leaves. Use HR leave approve flows — AI will not approve leave.");
            item.evidence = {QStringLiteral("Departments: ") + dsPlain(dsGet(b.hr, "departments")),
                             QStringLiteral("Payroll total (sample): ") + kDsRupee + dsFixed(dsGet(b.hr, "payroll_total"), 0)};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"insight.academic", "Academic performance snapshot", "academic performance",
                                      {"student_marks", "examinations", "academic"}, "/dashboard/academics/examination"},
                                     kind, medium);
        const DsValue pass = dsGet(b.academic, "pass_pct");
        const DsValue fail = dsGet(b.academic, "fail_pct");
        // Pass and fail are separate figures and neither is worked out from the other: a pass rate
        // of 80 without a fail rate counts as not enough data.
        if (!dsAll({&pass, &fail})) {
            items.push_back(dsNotEnough(item, "academic performance"));
        } else {
            item.message = QStringLiteral("Pass ") + dsFixed(pass, 1) + QStringLiteral("% / fail ") + dsFixed(fail, 1)
                + QStringLiteral("% on sampled marks. Open Examination module for class-level detail.");
            item.evidence = {QStringLiteral("Exam count: ") + dsPlain(dsGet(b.academic, "exam_count")),
                             QStringLiteral("Avg performance: ") + dsPlain(dsGet(b.academic, "class_performance"))};
            items.push_back(item);
        }
    }
    return items;
}

// Returns six items in a fixed order, each either advice, an all-clear text or a not-enough-data
// entry. The figures choose the wording only; the level stays at info, because grading is left to
// buildRisks.
std::vector<AiAdvisoryItem> AiDecisionSupportEngine::buildRecommendations(const ExecutiveAnalyticsBundle &b) const
{
    const DsFigures f(b);
    const QString kind = QStringLiteral("recommendation");
    const auto medium = AiConfidenceLabel::medium;
    std::vector<AiAdvisoryItem> items;

    {
        AiAdvisoryItem item = dsItem({"rec.attendance", "Attendance improvement suggestion", "attendance",
                                      {"attendance", "schoolOverview.attendance_pct"}, "/dashboard/attendance"},
                                     kind, f.sample());
        if (!f.att.number) {
            items.push_back(dsNotEnough(item, "attendance"));
        } else {
            // Below 85 the advice is outreach; exactly 85 already counts as healthy. The same
            // limit ends the watch band in buildRisks, so moving one without the other would let
            // the two lists disagree about the same school.
            item.message = *f.att.number < 85
                ? QStringLiteral("Consider parent outreach for chronic absentees and class-teacher daily reviews. Confirm "
                                 "lists in Attendance before messaging.")
                : QStringLiteral("Attendance is healthy at ") + dsFixed(f.att, 1)
                    + QStringLiteral("%. Maintain weekly class reviews; no urgent action suggested.");
            item.evidence = {QStringLiteral("Attendance KPI: ") + dsFixed(f.att, 1) + QLatin1Char('%')};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"rec.fee_recovery", "Fee recovery suggestion", "fee collection",
                                      {"fee_ledgers", "fee_payments"}, "/dashboard/financials"},
                                     kind, f.sample());
        if (!f.out.number) {
            items.push_back(dsNotEnough(item, "fee collection"));
        } else {
            // Only the outstanding amount decides, so this advice can be given where the fee
            // insight, which also needs the collected amount, cannot. An amount of 0 takes the
            // all-clear text.
            item.message = *f.out.number > 0
                ? QStringLiteral("Segment outstanding ") + kDsRupee + dsFixed(f.out, 0)
                    + QStringLiteral(" by aging in Fees, then run manual reminder campaigns via Communication — AI will not "
                                     "send messages or waive fees.")
                : QStringLiteral("No material outstanding in sampled ledgers. Continue scheduled collection.");
            item.evidence = {QStringLiteral("Outstanding: ") + kDsRupee + dsFixed(f.out, 0),
                             QStringLiteral("Collected: ") + kDsRupee + dsFixed(dsGet(b.financial, "fee_collection"), 0)};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"rec.inventory_reorder", "Inventory reorder suggestion", "inventory",
                                      {"inventory_items"}, "/dashboard/inventory"},
                                     kind, medium);
        if (!f.low.number) {
            items.push_back(dsNotEnough(item, "inventory"));
        } else {
            // The check above matters here: dsInt alone would turn a missing figure into 0 and so
            // into the all-clear text.
            item.message = dsInt(f.low) > 0
                ? QStringLiteral("Raise purchase requests for ") + dsPlain(f.low)
                    + QStringLiteral(" low-stock SKUs after manager verification. Do not auto-create purchase entries.")
                : QStringLiteral("No low-stock flags in sample. Keep periodic stock audits.");
            item.evidence = {QStringLiteral("Low stock count: ") + dsPlain(f.low)};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"rec.transport", "Transport optimization suggestion", "transport",
                                      {"transport_maintenance", "transport_assignments"}, "/dashboard/facilities/transport"},
                                     kind, medium);
        // Vehicle maintenance is advised only from maintenance figures, occupancy only from occupancy.
        if (dsInt(f.maint) > 0) {
            // Due maintenance goes before occupancy when both are known. A missing maintenance
            // figure reads as 0 through dsInt and so falls to the occupancy branch, just as a real
            // 0 does.
            item.message = QStringLiteral("Schedule maintenance for ") + dsPlain(f.maint)
                + QStringLiteral(" due vehicles and rebalance route loads using Transport workflow (manual).");
        } else if (f.occ.number) {
            item.message = QStringLiteral("Review occupancy ") + dsFixed(f.occ, 1)
                + QStringLiteral("% for underused routes; optimize assignments manually.");
        }
        // An empty message means neither branch ran. Besides a bundle with no transport figures,
        // this covers maintenance 0 with no occupancy: there is nothing to schedule and no
        // occupancy to review.
        if (item.message.isEmpty()) {
            items.push_back(dsNotEnough(item, "transport"));
        } else {
            // One of the two may be missing here and then prints as "—"; the message rests on the
            // other.
            item.evidence = {QStringLiteral("Maintenance due: ") + dsPlain(f.maint),
                             QStringLiteral("Occupancy: ") + dsFixed(f.occ, 1) + QLatin1Char('%')};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"rec.library", "Library overdue follow-up suggestion", "library",
                                      {"library_transactions"}, "/dashboard/library"},
                                     kind, f.sample());
        if (!f.overdue.number) {
            items.push_back(dsNotEnough(item, "library"));
        } else {
            // With 7 overdue the text asks for notices on 7 items; with 0 it reports a clear
            // queue. The fines are evidence only and choose nothing.
            item.message = dsInt(f.overdue) > 0
                ? QStringLiteral("Generate overdue notices for ") + dsPlain(f.overdue)
                    + QStringLiteral(" items via Library/Communication after staff confirmation. Fines remain "
                                     "module-controlled.")
                : QStringLiteral("Overdue queue is clear in sample. Continue standard due-date checks.");
            item.evidence = {QStringLiteral("Overdue: ") + dsPlain(f.overdue),
                             QStringLiteral("Fines: ") + kDsRupee + dsFixed(dsGet(b.library, "fines"), 0)};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"rec.academic", "Academic performance summary suggestion", "academic performance",
                                      {"student_marks", "examinations"}, "/dashboard/academics/examination"},
                                     kind, medium);
        const DsValue fail = dsGet(b.academic, "fail_pct");
        // The message quotes the fail rate alone, so the pass rate is not required, unlike in the
        // academic insight. Without it the evidence line reads "—".
        if (!fail.number) {
            items.push_back(dsNotEnough(item, "academic performance"));
        } else {
            item.message = QStringLiteral("Focus remedial support where fail rate is ") + dsFixed(fail, 1)
                + QStringLiteral("%. Teachers should confirm with Examination marks before parent meetings.");
            item.evidence = {QStringLiteral("Pass %: ") + dsFixed(dsGet(b.academic, "pass_pct"), 1),
                             QStringLiteral("Fail %: ") + dsFixed(fail, 1)};
            items.push_back(item);
        }
    }
    return items;
}

// Returns five items in a fixed order. Of the methods that build items, this is the one that
// raises the level above info, so the thresholds for watch, elevated and critical are found here.
std::vector<AiAdvisoryItem> AiDecisionSupportEngine::buildRisks(const ExecutiveAnalyticsBundle &b) const
{
    const DsFigures f(b);
    const QString kind = QStringLiteral("risk");
    const auto medium = AiConfidenceLabel::medium;
    std::vector<AiAdvisoryItem> items;

    {
        AiAdvisoryItem item = dsItem({"risk.attendance", "Attendance risk (advisory)", "attendance", {"attendance"},
                                      "/dashboard/attendance"},
                                     kind, f.sample());
        if (!f.att.number) {
            items.push_back(dsNotEnough(item, "attendance"));
        } else {
            const double att = *f.att.number;
            // The bands are tested from the lowest up: 74.9 is elevated, 75 and 84.9 are watch,
            // and 85 or more keeps the info level set by dsItem.
            if (att < 75) {
                item.level = AiRiskLevel::elevated;
                item.message = QStringLiteral("Elevated attendance risk — investigate chronic absences in ERP.");
            } else if (att < 85) {
                item.level = AiRiskLevel::watch;
                item.message = QStringLiteral("Watch attendance; trend may need class-level attention.");
            } else {
                item.message = QStringLiteral("Attendance risk low based on current KPI sample.");
            }
            item.evidence = {QStringLiteral("Attendance %: ") + dsFixed(f.att, 1)};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"risk.fee_default", "Fee default risk (advisory)", "fee collection",
                                      {"fee_ledgers", "fee_payments"}, "/dashboard/financials"},
                                     kind, f.sample());
        if (!dsAll({&f.fees, &f.out})) {
            items.push_back(dsNotEnough(item, "fee collection"));
        } else {
            // The share is measured against collected plus outstanding, not against collected
            // alone: 60000 collected and 40000 outstanding give 40000 / 100000 = 0.4, shown as
            // 40%.
            const double whole = *f.fees.number + *f.out.number;
            // With nothing collected and nothing outstanding the division would be 0 by 0, so the
            // ratio is set to 0 instead.
            const double ratio = whole > 0 ? *f.out.number / whole : 0.0;
            // Watch is the lowest level of this rule, even at a ratio of 0. A ratio of 0.4 is
            // elevated, and so is exactly 0.5; critical begins above it. The message below changes
            // at the same 0.35, so the high-share text goes with elevated and critical.
            item.level = ratio > 0.5 ? AiRiskLevel::critical : ratio > 0.35 ? AiRiskLevel::elevated : AiRiskLevel::watch;
            item.message = ratio > 0.35 ? QStringLiteral("Outstanding share high (") + toFixedText(ratio * 100, 0)
                    + QStringLiteral("% of collection+outstanding). Review defaulters manually.")
                                        : QStringLiteral("Fee default risk moderate/low from sample KPIs.");
            item.evidence = {QStringLiteral("Outstanding ratio: ") + toFixedText(ratio * 100, 1) + QLatin1Char('%')};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"risk.inventory", "Inventory shortage risk (advisory)", "inventory",
                                      {"inventory_items"}, "/dashboard/inventory"},
                                     kind, medium);
        if (!f.low.number) {
            items.push_back(dsNotEnough(item, "inventory"));
        } else {
            const qint64 low = dsInt(f.low);
            // 11 items are elevated, 1 to 10 are watch, and 0 stays at info with the no-shortage
            // text.
            item.level = low > 10 ? AiRiskLevel::elevated : low > 0 ? AiRiskLevel::watch : AiRiskLevel::info;
            item.message = low > 0 ? QStringLiteral("Shortage risk on ") + dsPlain(f.low)
                    + QStringLiteral(" items — verify reorder levels.")
                                   : QStringLiteral("No shortage flags in sample.");
            item.evidence = {QStringLiteral("Low stock: ") + dsPlain(f.low)};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"risk.transport", "Transport capacity / maintenance warning", "transport",
                                      {"transport_assignments", "transport_maintenance"}, "/dashboard/facilities/transport"},
                                     kind, medium);
        // Capacity is judged from occupancy and maintenance from its own figure; with neither there is no risk
        // to tell.
        if (!f.occ.number && !f.maint.number) {
            items.push_back(dsNotEnough(item, "transport"));
        } else {
            // The presence test comes first, so a missing occupancy is never dereferenced and
            // simply does not count as crowded. Exactly 95 is not crowded either.
            const bool crowded = f.occ.number && *f.occ.number > 95;
            // Unknown maintenance becomes 0 and raises no warning; the evidence line still shows
            // it as "—", which tells it from a real 0.
            const qint64 maint = dsInt(f.maint);
            // Either cause can raise the level by itself: occupancy 96 with no maintenance is
            // elevated, occupancy 90 with 4 units due is elevated, and with 2 units due it is
            // watch.
            item.level = crowded || maint > 3 ? AiRiskLevel::elevated : maint > 0 ? AiRiskLevel::watch : AiRiskLevel::info;
            // One message is chosen, with capacity ahead of maintenance. When both apply, the
            // maintenance count is found only in the evidence.
            if (crowded) {
                item.message = QStringLiteral("Capacity pressure — occupancy ") + dsFixed(f.occ, 1)
                    + QStringLiteral("%. Review routes.");
            } else if (maint > 0) {
                item.message = QStringLiteral("Maintenance due on ") + dsPlain(f.maint)
                    + QStringLiteral(" units — schedule inspections.");
            } else {
                item.message = QStringLiteral("Transport capacity within sample norms.");
            }
            item.evidence = {QStringLiteral("Occupancy: ") + dsFixed(f.occ, 1) + QLatin1Char('%'),
                             QStringLiteral("Maintenance due: ") + dsPlain(f.maint)};
            items.push_back(item);
        }
    }
    {
        AiAdvisoryItem item = dsItem({"risk.library", "Library overdue warning", "library", {"library_transactions"},
                                      "/dashboard/library"},
                                     kind, f.sample());
        if (!f.overdue.number) {
            items.push_back(dsNotEnough(item, "library"));
        } else {
            const qint64 overdue = dsInt(f.overdue);
            // 21 overdue items are elevated, 1 to 20 are watch, and 0 stays at info. The message
            // changes only between 0 and more.
            item.level = overdue > 20 ? AiRiskLevel::elevated : overdue > 0 ? AiRiskLevel::watch : AiRiskLevel::info;
            item.message = overdue > 0 ? QStringLiteral("Overdue warning: ") + dsPlain(f.overdue)
                    + QStringLiteral(" items — staff follow-up advised.")
                                       : QStringLiteral("No overdue warning from sample.");
            item.evidence = {QStringLiteral("Overdue: ") + dsPlain(f.overdue)};
            items.push_back(item);
        }
    }
    return items;
}

// Joins the three lists in the order insights, recommendations, risks: 8 + 6 + 5 = 19 items for
// any bundle. A topic can come up in more than one list, but the id prefixes "insight.", "rec."
// and "risk." keep the ids distinct.
std::vector<AiAdvisoryItem> AiDecisionSupportEngine::buildAll(const ExecutiveAnalyticsBundle &bundle) const
{
    std::vector<AiAdvisoryItem> all = buildInsights(bundle);
    for (auto &item : buildRecommendations(bundle)) {
        // The loop runs over a temporary list that nothing else uses, so its items can be moved
        // out instead of copied.
        all.push_back(std::move(item));
    }
    for (auto &item : buildRisks(bundle)) {
        all.push_back(std::move(item));
    }
    return all;
}

// Returns six pairs of a key and a text in a fixed order: three periods, then three topics. There
// is no not-enough-data form here: a missing figure prints as "—" inside its sentence, and the
// sentence is kept.
std::vector<std::pair<QString, QString>>
AiDecisionSupportEngine::buildExecutiveSummaries(const ExecutiveAnalyticsBundle &b) const
{
    // Each of these helpers reads exactly the map it is given, without the second source that
    // DsFigures tries. A figure held only in another map therefore prints as "—".
    const auto money = [](const KpiMap &map, const char *key) { return kDsRupee + dsFixed(dsGet(map, key), 0); };
    const auto plain = [](const KpiMap &map, const char *key) { return dsPlain(dsGet(map, key)); };
    // Adds no percent sign; the texts below append it themselves.
    const auto pct = [](const KpiMap &map, const char *key) { return dsFixed(dsGet(map, key), 1); };
    return {
        {QStringLiteral("daily"),
         QStringLiteral("Daily summary (advisory): fee collection in window ") + money(b.daily, "fee_collection")
             + QStringLiteral("; attendance events ") + plain(b.daily, "attendance_events")
             + QStringLiteral(". Source: executive KPIs sample. Verify before acting.")},
        {QStringLiteral("weekly"),
         QStringLiteral("Weekly summary (advisory): fees ") + money(b.weekly, "fee_collection")
             + QStringLiteral("; attendance events ") + plain(b.weekly, "attendance_events")
             + QStringLiteral(". Cross-check Attendance & Fees modules.")},
        {QStringLiteral("monthly"),
         QStringLiteral("Monthly summary (advisory): fees ") + money(b.monthly, "fee_collection")
             + QStringLiteral("; headcount students ") + plain(b.overview, "students") + QStringLiteral(", teachers ")
             + plain(b.overview, "teachers") + QStringLiteral(". Net position ") + money(b.overview, "net_position")
             + QLatin1Char('.')},
        {QStringLiteral("academic"),
         QStringLiteral("Academic summary (advisory): pass ") + pct(b.academic, "pass_pct") + QStringLiteral("%, fail ")
             + pct(b.academic, "fail_pct") + QStringLiteral("%, exams ") + plain(b.academic, "exam_count")
             + QStringLiteral(". Source: student_marks / examinations samples.")},
        {QStringLiteral("financial"),
         QStringLiteral("Financial summary (advisory): collection ") + money(b.financial, "fee_collection")
             + QStringLiteral(", outstanding ") + money(b.financial, "outstanding") + QStringLiteral(", cash flow ")
             + money(b.financial, "cash_flow") + QStringLiteral(". Source: fees + accounting samples.")},
        {QStringLiteral("operational"),
         QStringLiteral("Operational summary (advisory): library overdue ") + plain(b.library, "overdue")
             + QStringLiteral(", inventory low stock ") + plain(b.inventory, "low_stock")
             + QStringLiteral(", transport maintenance ") + plain(b.transport, "maintenance_due")
             + QStringLiteral(", HR pending leaves ") + plain(b.hr, "pending_leaves") + QLatin1Char('.')},
    };
}

// Matches the question against keywords and answers from the first topic that fits, so the order
// of the tests is part of the behaviour. Once a topic fits, its missing figures end the call with
// a not-enough-data item, and later topics are not tried. The answers put their figures in the
// message and fill no evidence.
AiAdvisoryItem AiDecisionSupportEngine::answerNaturalLanguage(const QString &question,
                                                              const ExecutiveAnalyticsBundle &b) const
{
    const DsFigures f(b);
    // Lower-casing makes the match independent of case, so keywords below must be written in lower
    // case. The untouched question is kept for the fallback message.
    const QString q = question.trimmed().toLower();
    // A plain substring test, which lets a stem cover several forms: "summar" finds both "summary"
    // and "summarize", and "book" finds "books".
    const auto has = [&q](const char *word) { return q.contains(QLatin1String(word)); };
    const QString kind = QStringLiteral("summary");
    const auto medium = AiConfidenceLabel::medium;

    // "fee" needs a second word from the group. "Fee collection this month" is answered here,
    // while "fee waiver" matches no topic and reaches the general reply.
    if (has("fee") && (has("summar") || has("month") || has("collection"))) {
        AiAdvisoryItem item = dsItem({"nl.fees", "NL summary: fee collection", "fee collection",
                                      {"fee_payments", "fee_ledgers", "executive.monthly"}, "/dashboard/financials"},
                                     kind, f.sample());
        // Prefers the month's own figure and takes the financial one only when that is missing.
        // The shared fees figure is not used, since it never looks at the monthly map.
        const DsValue collected = dsEither(b.monthly, "fee_collection", b.financial, "fee_collection");
        if (!dsAll({&collected, &f.out})) {
            return dsNotEnough(item, "fee collection");
        }
        item.message = QStringLiteral("This month (sample KPI): collected ") + kDsRupee + dsFixed(collected, 0)
            + QStringLiteral(", outstanding ") + kDsRupee + dsFixed(f.out, 0)
            + QStringLiteral(". Open Fees for authoritative ledgers.");
        return item;
    }
    // Also needs a second word, so "attendance" alone gets the general reply. "Which class has low
    // attendance" is answered with the school-wide figure, since that is the one attendance figure
    // read here.
    if (has("attendance") && (has("low") || has("class") || has("which"))) {
        AiAdvisoryItem item = dsItem({"nl.attendance", "NL summary: low attendance", "attendance",
                                      {"attendance", "schoolOverview.attendance_pct"}, "/dashboard/attendance"},
                                     kind, medium);
        if (!f.att.number) {
            return dsNotEnough(item, "attendance");
        }
        item.message = QStringLiteral("School attendance KPI is ") + dsFixed(f.att, 1)
            + QStringLiteral("%. Class-level low attendance requires Attendance module filters — AI does not list student "
                             "PII here. Confidence limited to aggregate sample.");
        return item;
    }
    // One of these words is enough. The fee test runs earlier, so "overdue fee collection" is
    // answered as a fee question, while "overdue books" comes here.
    if (has("library") || has("overdue") || has("book")) {
        AiAdvisoryItem item = dsItem({"nl.library", "NL summary: library overdue", "library", {"library_transactions"},
                                      "/dashboard/library"},
                                     kind, f.sample());
        const DsValue fines = dsGet(b.library, "fines");
        const DsValue issues = dsGet(b.library, "issues");
        // The number of issues is required as well, because this message quotes it; the library
        // insight shows it only as evidence and can do without it.
        if (!dsAll({&f.overdue, &fines, &issues})) {
            return dsNotEnough(item, "library");
        }
        item.message = QStringLiteral("Overdue count ") + dsPlain(f.overdue) + QStringLiteral(", fines ") + kDsRupee
            + dsFixed(fines, 0) + QStringLiteral(", issues ") + dsPlain(issues)
            + QStringLiteral(". Use Library workflow for top overdue titles.");
        return item;
    }
    if (has("transport") || has("bus") || has("utiliz")) {
        AiAdvisoryItem item = dsItem({"nl.transport", "NL summary: transport utilization", "transport",
                                      {"transport_vehicles", "transport_assignments"}, "/dashboard/facilities/transport"},
                                     kind, medium);
        const DsValue vehicles = dsGet(b.transport, "vehicles");
        const DsValue routes = dsGet(b.transport, "active_routes");
        // Maintenance is left out of the check although the message mentions it: without that
        // figure the sentence ends in "maintenance due —".
        if (!dsAll({&f.occ, &vehicles, &routes})) {
            return dsNotEnough(item, "transport");
        }
        item.message = QStringLiteral("Occupancy ") + dsFixed(f.occ, 1) + QStringLiteral("% on ") + dsPlain(vehicles)
            + QStringLiteral(" vehicles / ") + dsPlain(routes) + QStringLiteral(" routes; maintenance due ")
            + dsPlain(f.maint) + QLatin1Char('.');
        return item;
    }
    // The last topic tried, so a question that also names an earlier topic does not reach it:
    // "exam books" is answered as a library question.
    if (has("exam") || has("academic") || has("pass")) {
        AiAdvisoryItem item = dsItem({"nl.academic", "NL summary: academic", "academic performance",
                                      {"student_marks", "examinations"}, "/dashboard/academics/examination"},
                                     kind, medium);
        const DsValue pass = dsGet(b.academic, "pass_pct");
        const DsValue fail = dsGet(b.academic, "fail_pct");
        // Pass and fail are required; the exam count is not and may print as "—".
        if (!dsAll({&pass, &fail})) {
            return dsNotEnough(item, "academic performance");
        }
        item.message = QStringLiteral("Pass ") + dsFixed(pass, 1) + QStringLiteral("%, fail ") + dsFixed(fail, 1)
            + QStringLiteral("%, exams ") + dsPlain(dsGet(b.academic, "exam_count")) + QLatin1Char('.');
        return item;
    }
    // Nothing matched, so no figure is quoted and the confidence is fixed at low whatever the
    // headcount.
    AiAdvisoryItem item = dsItem({"nl.general", "NL summary: general", "", {"executive_analytics"}, "/dashboard/analytics"},
                                 kind, AiConfidenceLabel::low);
    // Quotes the question as it was typed, with its case and outer spaces, then suggests wordings.
    // Three of the suggestions lead to the fee, attendance and transport topics, and "overdue
    // library books" to the library one.
    item.message = QStringLiteral("Could not map \"") + question
        + QStringLiteral("\" to a specific ERP summary. Try: fee collection this month, low attendance, overdue library "
                         "books, transport utilization. ")
        + disclaimer();
    return item;
}

} // namespace veltra::ai
