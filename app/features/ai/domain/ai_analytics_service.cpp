/*
 * Turns a few counts into a fixed list of advisory forecasts by running a table of rules over
 * them. Each rule names the metric it reads and carries its own title, confidence, drivers and
 * actions, while the loop adds the message and severity that depend on the figure. A missing
 * figure still gives an entry, marked as having no data, so the list keeps its length and order
 * whatever the input. A figure of the wrong type ends the whole call with an exception. Nothing is
 * kept between calls.
 */
#include "features/ai/domain/ai_analytics_service.h"

#include "veltra/foundation/number_text.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace veltra::ai {

namespace {

// Tells three cases apart: no metrics object, an absent key or a null gives nullopt, a number
// gives its value, and another type throws. The object check comes first, so null metrics make
// every rule report no data instead of failing.
std::optional<double> predictionInput(const Json &metrics, const char *key)
{
    if (!metrics.is_object()) {
        return std::nullopt;
    }
    const auto it = metrics.find(key);
    if (it == metrics.end() || it->is_null()) {
        return std::nullopt;
    }
    // Text and booleans count as wrong input, not as missing input: "12" in quotes throws.
    // buildPredictions does not catch it, so the caller gets no partial list.
    if (!it->is_number()) {
        throw std::invalid_argument(std::string("prediction input is not a number: ") + key);
    }
    return it->get<double>();
}

// The constant part of a forecast. What depends on the input figure is not held here but chosen by
// category in the switch of buildPredictions, so a new rule needs both a table entry and a case.
struct PredictionRule
{
    AiPredictionCategory category;
    const char *key;
    const char *title;
    double confidence;
    QStringList drivers;
    QStringList actions;
};

} // namespace

std::vector<AiPrediction> AiAnalyticsService::buildPredictions(const Json &metrics) const
{
    // The order of this table is the order of the returned predictions.
    const PredictionRule rules[] = {
        {AiPredictionCategory::feeDefault, "feePendingCount", "Elevated fee default risk", 0.78,
         {QStringLiteral("Pending invoices > 15 days"), QStringLiteral("Partial payment history"),
          QStringLiteral("SMS reminder open rate declining")},
         {QStringLiteral("ADVISORY: Review fee reminder campaign in Communication (manual send)"),
          QStringLiteral("ADVISORY: Prioritize counsellor callbacks via Fees module"),
          QStringLiteral("ADVISORY: Discuss installment plans — never auto-waive")}},
        {AiPredictionCategory::attendanceRisk, "lowAttendanceCount", "Students at attendance risk", 0.81,
         {QStringLiteral("3+ consecutive absences"), QStringLiteral("Monday/Friday absentee spikes")},
         {QStringLiteral("ADVISORY: Notify class teachers after verifying Attendance lists"),
          QStringLiteral("ADVISORY: Parent counselling for chronic cases")}},
        {AiPredictionCategory::weakStudents, "weakStudentCount", "Academic support needed", 0.74,
         {QStringLiteral("Score < 40% in last two tests"), QStringLiteral("Missing homework streak")},
         {QStringLiteral("ADVISORY: Schedule remedial sessions via academics staff"),
          QStringLiteral("ADVISORY: Assign peer mentors (human decision)")}},
        {AiPredictionCategory::teacherWorkload, "avgTeacherPeriods", "Teacher workload imbalance", 0.69,
         {QStringLiteral("Uneven section distribution"), QStringLiteral("Substitution frequency")},
         {QStringLiteral("ADVISORY: Rebalance timetable in Timetable module"),
          QStringLiteral("ADVISORY: Hire substitute panel if vacancies persist")}},
        {AiPredictionCategory::inventoryShortage, "lowStockItems", "Inventory shortage forecast", 0.72,
         {QStringLiteral("Below reorder level"), QStringLiteral("High issue velocity")},
         {QStringLiteral("ADVISORY: Create purchase requests after manager check"),
          QStringLiteral("ADVISORY: Alert inventory manager — no auto PO")}},
        {AiPredictionCategory::admissionTrend, "openLeads", "Admission pipeline outlook", 0.66,
         {QStringLiteral("Walk-in peak on weekends"), QStringLiteral("WhatsApp lead growth")},
         {QStringLiteral("ADVISORY: Accelerate counselling slots"),
          QStringLiteral("ADVISORY: Follow up warm leads within 24h (manual)")}},
    };

    std::vector<AiPrediction> predictions;
    for (const PredictionRule &rule : rules) {
        AiPrediction p;
        p.category = rule.category;
        p.title = QString::fromLatin1(rule.title);
        const std::optional<double> input = predictionInput(metrics, rule.key);
        // Category and title are already set, so the entry can still be shown under its heading.
        // Confidence, severity, drivers and actions keep their defaults: 0, low and empty lists.
        if (!input) {
            p.message = QStringLiteral("Not enough data");
            predictions.push_back(std::move(p));
            continue;
        }
        p.hasData = true;
        p.confidence = rule.confidence;
        p.confidenceBasis = QStringLiteral("heuristic estimate");
        p.drivers = rule.drivers;
        p.actions = rule.actions;
        // Counts are whole: a fraction is cut off.
        const QString n = QString::number(qint64(*input));
        switch (rule.category) {
        case AiPredictionCategory::feeDefault:
            p.message = n + QStringLiteral(" accounts show delayed payment patterns for the current term.");
            // The limit is tested on the cut figure: 15 and 15.9 both give medium, 16 gives high.
            p.severity = qint64(*input) > 15 ? IconDataHint::high : IconDataHint::medium;
            break;
        case AiPredictionCategory::attendanceRisk:
            p.message = n + QStringLiteral(" students may trend below 75% if pattern continues (estimate).");
            p.severity = IconDataHint::medium;
            break;
        case AiPredictionCategory::weakStudents:
            p.message = n + QStringLiteral(" learners may need support based on recent assessments (sample).");
            p.severity = IconDataHint::medium;
            break;
        case AiPredictionCategory::teacherWorkload:
            p.message = QStringLiteral("Average load ") + toFixedText(*input, 1)
                + QStringLiteral(" periods/day; some staff may exceed thresholds.");
            // An average is not cut to a whole number, here or in the message: 6.0 stays low, 6.2
            // is medium.
            p.severity = *input > 6.0 ? IconDataHint::medium : IconDataHint::low;
            break;
        case AiPredictionCategory::inventoryShortage:
            p.message = n + QStringLiteral(" SKUs may stock-out within 14 days (heuristic).");
            p.severity = IconDataHint::high;
            break;
        case AiPredictionCategory::admissionTrend:
            p.message = n + QStringLiteral(" open leads; conversion outlook moderate for next 30 days (heuristic).");
            p.severity = IconDataHint::low;
            break;
        }
        predictions.push_back(std::move(p));
    }
    return predictions;
}

} // namespace veltra::ai
