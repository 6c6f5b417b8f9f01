// The six forecasts: thresholds, cut figures and no figure without an input.
#include "features/ai/domain/ai_analytics_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::ai {
namespace {

TEST(AiAnalyticsPredictions, ThresholdsAndFigures)
{
    struct Case
    {
        Json metrics;
        AiPredictionCategory category;
        IconDataHint severity;
        const char *message;
    };
    // The rows sit on the edges: 15 pending fees are medium and 16 are high. The count 3.7 is cut
    // to 3, not rounded to 4. Loads of 6.0 and 6.04 print the same text but differ in severity, so
    // the level is taken from the unrounded value. Zero open leads is a real figure and still
    // gives a forecast.
    const Case cases[] = {
        {Json {{"feePendingCount", 15}}, AiPredictionCategory::feeDefault, IconDataHint::medium,
         "15 accounts show delayed payment patterns for the current term."},
        {Json {{"feePendingCount", 16}}, AiPredictionCategory::feeDefault, IconDataHint::high,
         "16 accounts show delayed payment patterns for the current term."},
        {Json {{"feePendingCount", 3.7}}, AiPredictionCategory::feeDefault, IconDataHint::medium,
         "3 accounts show delayed payment patterns for the current term."},
        {Json {{"avgTeacherPeriods", 6.0}}, AiPredictionCategory::teacherWorkload, IconDataHint::low,
         "Average load 6.0 periods/day; some staff may exceed thresholds."},
        {Json {{"avgTeacherPeriods", 6.04}}, AiPredictionCategory::teacherWorkload, IconDataHint::medium,
         "Average load 6.0 periods/day; some staff may exceed thresholds."},
        {Json {{"openLeads", 0}}, AiPredictionCategory::admissionTrend, IconDataHint::low,
         "0 open leads; conversion outlook moderate for next 30 days (heuristic)."},
        {Json {{"lowStockItems", 2}}, AiPredictionCategory::inventoryShortage, IconDataHint::high,
         "2 SKUs may stock-out within 14 days (heuristic)."},
        {Json {{"lowAttendanceCount", 4}}, AiPredictionCategory::attendanceRisk, IconDataHint::medium,
         "4 students may trend below 75% if pattern continues (estimate)."},
    };
    for (const Case &c : cases) {
        const auto predictions = AiAnalyticsService().buildPredictions(c.metrics);
        ASSERT_EQ(predictions.size(), 6u);
        // The category's numeric value serves as the index, so the forecasts must come in the
        // order of the enum; the next check fails if the two drift apart.
        const AiPrediction &p = predictions[size_t(c.category)];
        EXPECT_EQ(p.category, c.category);
        EXPECT_TRUE(p.hasData);
        EXPECT_EQ(p.severity, c.severity) << c.message;
        EXPECT_EQ(p.message, QString::fromUtf8(c.message));
        EXPECT_EQ(p.confidenceBasis, "heuristic estimate");
        EXPECT_FALSE(p.actions.isEmpty());
    }
}

TEST(AiAnalyticsPredictions, MissingInputsGiveNotEnoughDataNotTheFixedFigures)
{
    // An empty object, keys holding null and a null document must be treated alike, as input that
    // is absent.
    for (const Json &metrics : {Json::object(), Json {{"feePendingCount", nullptr}, {"openLeads", nullptr}}, Json()}) {
        const auto predictions = AiAnalyticsService().buildPredictions(metrics);
        ASSERT_EQ(predictions.size(), 6u);
        // The titles stay in their fixed order even without data, so a caller gets six entries to
        // show whatever the input.
        const char *titles[] = {"Elevated fee default risk", "Students at attendance risk", "Academic support needed",
                                "Teacher workload imbalance", "Inventory shortage forecast", "Admission pipeline outlook"};
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(predictions[i].title, titles[i]);
            EXPECT_EQ(predictions[i].message, "Not enough data");
            EXPECT_FALSE(predictions[i].hasData);
            EXPECT_EQ(predictions[i].confidence, 0.0);
            EXPECT_TRUE(predictions[i].actions.isEmpty());
        }
    }
    // One known metric fills its own forecast and leaves its neighbour without data.
    const auto some = AiAnalyticsService().buildPredictions(Json {{"feePendingCount", 2}});
    EXPECT_DOUBLE_EQ(some[0].confidence, 0.78);
    EXPECT_EQ(some[1].message, "Not enough data");
    // A value of the wrong type is an error, not a missing figure: text where a number belongs
    // throws.
    EXPECT_THROW(AiAnalyticsService().buildPredictions(Json {{"openLeads", "many"}}), std::invalid_argument);
}

} // namespace
} // namespace veltra::ai
