/*
 * Turns a plain-English question into a search intent, a set of module filters, a screen route and
 * a confidence figure by keyword matching alone. parse() trims and lower-cases the text,
 * detectIntent() picks the intent, extractPercentage() supplies the attendance threshold, and a
 * switch then lays down the filters. Labels, names and routes come from one constant table. The
 * two helpers expect text that is already lower-case, because their matching is case-sensitive.
 */
#include "features/ai/domain/nl_search_service.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace veltra::ai {

namespace {

struct NlIntentText
{
    NlSearchIntent intent;
    const char *name;
    const char *label;
    const char *route;
};

// The rows stand in the order of the NlSearchIntent enumerators, because nlText() uses the enum
// value as an unchecked index: libraryOverdue is 11 and so must be the twelfth row. An intent
// added or moved in the enum needs the same change here, or intents get a neighbour's label and
// route.
const NlIntentText kNlIntents[] = {
    {NlSearchIntent::attendanceToday, "attendanceToday", "Today's attendance", "/dashboard/attendance"},
    {NlSearchIntent::attendanceLow, "attendanceLow", "Students below attendance threshold", "/dashboard/attendance"},
    {NlSearchIntent::feesPending, "feesPending", "Pending fees", "/dashboard/financials"},
    {NlSearchIntent::feeCollectionSummary, "feeCollectionSummary", "Fee collection summary", "/dashboard/financials"},
    {NlSearchIntent::transportUtilizationSummary, "transportUtilizationSummary", "Transport utilization summary",
     "/dashboard/facilities/transport"},
    {NlSearchIntent::academicSummary, "academicSummary", "Academic performance summary", "/dashboard/academics"},
    {NlSearchIntent::homeworkToday, "homeworkToday", "Today's homework", "/dashboard/academics"},
    {NlSearchIntent::timetableToday, "timetableToday", "Today's timetable", "/dashboard/calendar"},
    {NlSearchIntent::teacherWorkload, "teacherWorkload", "Teacher workload", "/dashboard/calendar"},
    {NlSearchIntent::transportRoutes, "transportRoutes", "Transport routes", "/dashboard/facilities/transport"},
    {NlSearchIntent::teachersAbsent, "teachersAbsent", "Teachers absent", "/dashboard/attendance"},
    {NlSearchIntent::libraryOverdue, "libraryOverdue", "Library overdue books", "/dashboard/library"},
    {NlSearchIntent::inventoryStock, "inventoryStock", "Inventory stock", "/dashboard/inventory"},
    {NlSearchIntent::students, "students", "Students", "/dashboard/students"},
    {NlSearchIntent::unknown, "unknown", "General search", "/dashboard/ai/decision-support"},
};

const NlIntentText &nlText(NlSearchIntent intent)
{
    return kNlIntents[int(intent)];
}

// The text form of a filter map: "{key: value, ...}".
QString nlFiltersText(const Json &filters)
{
    QStringList parts;
    for (auto it = filters.begin(); it != filters.end(); ++it) {
        // A string is written without quotes and other values in their JSON form, so a threshold
        // of 60 reads "threshold: 60" and a module reads "module: attendance". An empty map gives
        // "{}".
        const QString value = it->is_string() ? QString::fromStdString(it->get<std::string>())
                                              : QString::fromStdString(it->dump());
        parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + value;
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace

QString NlSearchIntentX::label(NlSearchIntent intent)
{
    return QString::fromUtf8(nlText(intent).label);
}

QString NlSearchIntentX::routeHint(NlSearchIntent intent)
{
    return QString::fromLatin1(nlText(intent).route);
}

QString NlSearchIntentX::name(NlSearchIntent intent)
{
    return QString::fromLatin1(nlText(intent).name);
}

// The rules run from top to bottom and the first match wins, so their order is part of the result:
// "overdue fees" ends at the fee rule, while "overdue books" passes it and reaches the library
// rule. Words are matched as substrings, which lets "summar" cover both "summary" and "summarise".
NlSearchIntent NlSearchService::detectIntent(const QString &q)
{
    const auto has = [&q](const char *word) { return q.contains(QLatin1String(word)); };
    const auto any = [&has](std::initializer_list<const char *> words) {
        for (const char *word : words) {
            if (has(word)) {
                return true;
            }
        }
        return false;
    };
    if (has("timetable") || (has("schedule") && has("today"))) {
        return NlSearchIntent::timetableToday;
    }
    if (has("workload") || (has("teacher") && has("period"))) {
        return NlSearchIntent::teacherWorkload;
    }
    if (any({"inventory", "stock", "sku", "reorder"})) {
        return NlSearchIntent::inventoryStock;
    }
    // With today named, the subject decides: "absent teachers today" gives teachersAbsent and "who
    // is absent today" gives attendanceToday. Standing before the threshold rule, it also takes
    // "attendance today below 75".
    if (any({"attendance", "absent", "present"}) && any({"today", "today's"})) {
        return has("teacher") ? NlSearchIntent::teachersAbsent : NlSearchIntent::attendanceToday;
    }
    if (has("teacher") && has("absent")) {
        return NlSearchIntent::teachersAbsent;
    }
    // "below" or "less than" is enough here without the word attendance; a question such as "stock
    // below 10" has already been taken by the inventory rule.
    if (has("below") || has("less than") || (has("attendance") && (has("%") || has("75")))) {
        return NlSearchIntent::attendanceLow;
    }
    // The summary rules come before the pending and route rules, since a question can satisfy
    // both: "summary of pending fees" gives feeCollectionSummary, and "bus utilization" would
    // otherwise end as transportRoutes.
    if (any({"summar", "summary"}) && any({"fee", "collection"})) {
        return NlSearchIntent::feeCollectionSummary;
    }
    if (any({"summar", "utiliz"}) && any({"transport", "bus"})) {
        return NlSearchIntent::transportUtilizationSummary;
    }
    if (any({"summar", "pass", "fail"}) && any({"academic", "exam", "class"})) {
        return NlSearchIntent::academicSummary;
    }
    if (has("fee") && any({"pending", "due", "unpaid", "overdue"})) {
        return NlSearchIntent::feesPending;
    }
    if (has("fees pending") || has("pending fees")) {
        return NlSearchIntent::feesPending;
    }
    if (has("homework") || has("assignment")) {
        return NlSearchIntent::homeworkToday;
    }
    if (any({"transport", "route", "bus"})) {
        return NlSearchIntent::transportRoutes;
    }
    if (any({"library", "overdue", "book"})) {
        return NlSearchIntent::libraryOverdue;
    }
    if (has("student")) {
        return NlSearchIntent::students;
    }
    return NlSearchIntent::unknown;
}

// The percent pattern is tried before the "below" pattern, whatever their positions in the text:
// "below 60 or 80%" gives 80, "below 60" gives 60. The number is not limited to 100, so the result
// can be anything from 0 to 999.
std::optional<int> NlSearchService::extractPercentage(const QString &q)
{
    // ASCII digits only: \d would also take other scripts' digits.
    static const QRegularExpression percent(QStringLiteral("([0-9]{1,3})\\s*%"));
    static const QRegularExpression below(QStringLiteral("below\\s+([0-9]{1,3})"));
    for (const QRegularExpression *pattern : {&percent, &below}) {
        const QRegularExpressionMatch match = pattern->match(q);
        if (match.hasMatch()) {
            bool ok = false;
            const int value = match.captured(1).toInt(&ok);
            if (ok) {
                return value;
            }
        }
    }
    return std::nullopt;
}

// Matching uses the trimmed, lower-cased copy, while the students and unknown filters carry the
// question as it was typed. Blank input returns early with confidence 0 and the search route,
// which differs from the route the table gives to unknown.
NlSearchResult NlSearchService::parse(const QString &query) const
{
    const QString q = query.trimmed().toLower();
    NlSearchResult result;
    if (q.isEmpty()) {
        result.intent = NlSearchIntent::unknown;
        result.explanation = QStringLiteral("Enter a natural language query.");
        result.filters = Json::object();
        result.route = QStringLiteral("/dashboard/search");
        result.confidence = 0.0;
        return result;
    }
    const NlSearchIntent intent = detectIntent(q);
    // "attendance below 60%" gives 60 and "low attendance %" falls back to 75. The value is read
    // for any intent but enters the filters only under attendanceLow.
    const int threshold = extractPercentage(q).value_or(75);
    Json filters = Json::object();
    const auto put = [&filters](const char *key, const char *value) { filters[key] = value; };
    // There is no default branch, so a new intent without a case of its own would leave the
    // filters an empty object.
    switch (intent) {
    case NlSearchIntent::attendanceToday:
        put("module", "attendance");
        put("date", "today");
        break;
    case NlSearchIntent::attendanceLow:
        put("module", "attendance");
        put("metric", "percentage_below");
        filters["threshold"] = threshold;
        break;
    case NlSearchIntent::feesPending:
        put("module", "fees");
        put("status", "pending");
        break;
    case NlSearchIntent::feeCollectionSummary:
        put("module", "fees");
        put("metric", "collection_summary");
        put("period", "month");
        put("mode", "advisory_summary");
        break;
    case NlSearchIntent::transportUtilizationSummary:
        put("module", "transport");
        put("metric", "utilization");
        put("mode", "advisory_summary");
        break;
    case NlSearchIntent::academicSummary:
        put("module", "examination");
        put("metric", "pass_fail");
        put("mode", "advisory_summary");
        break;
    case NlSearchIntent::homeworkToday:
        put("module", "homework");
        put("date", "today");
        break;
    case NlSearchIntent::timetableToday:
        put("module", "timetable");
        put("date", "today");
        break;
    case NlSearchIntent::teacherWorkload:
        put("module", "timetable");
        put("metric", "periods_per_day");
        break;
    case NlSearchIntent::transportRoutes:
        put("module", "transport");
        put("entity", "routes");
        break;
    case NlSearchIntent::teachersAbsent:
        put("module", "attendance");
        put("audience", "teachers");
        put("status", "absent");
        break;
    case NlSearchIntent::libraryOverdue:
        put("module", "library");
        put("status", "overdue");
        break;
    case NlSearchIntent::inventoryStock:
        put("module", "inventory");
        put("status", "stock");
        break;
    case NlSearchIntent::students:
        put("module", "students");
        filters["q"] = query.toStdString();
        break;
    case NlSearchIntent::unknown:
        put("module", "global");
        filters["q"] = query.toStdString();
        break;
    }
    result.intent = intent;
    // The explanation must be built before the filters are moved into the result, because the move
    // takes the content out of the local map.
    result.explanation = QStringLiteral("Mapped to **") + NlSearchIntentX::label(intent)
        + QStringLiteral("** with ERP filters: `") + nlFiltersText(filters) + QStringLiteral("`.");
    result.filters = std::move(filters);
    result.route = NlSearchIntentX::routeHint(intent);
    // The confidence is a fixed figure per outcome, not a measure of how many keywords matched.
    result.confidence = intent == NlSearchIntent::unknown ? 0.35 : 0.88;
    return result;
}

} // namespace veltra::ai
