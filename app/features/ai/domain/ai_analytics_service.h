#pragma once

#include "veltra/foundation/json.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace veltra::ai {

enum class AiPredictionCategory { feeDefault, attendanceRisk, weakStudents, teacherWorkload, inventoryShortage, admissionTrend };

// The severity of a forecast.
enum class IconDataHint { low, medium, high };

struct AiPrediction
{
    AiPredictionCategory category = AiPredictionCategory::feeDefault;
    QString title;
    QString message;
    // The fixed confidence of the rule: a heuristic estimate, 0 when there was no input to forecast from.
    double confidence = 0.0;
    IconDataHint severity = IconDataHint::low;
    QStringList drivers;
    QStringList actions;
    // Whether the forecast rests on an input figure; without one the message is "Not enough data".
    bool hasData = false;
    // How the confidence was reached: "heuristic estimate" (empty without data).
    QString confidenceBasis;

    bool operator==(const AiPrediction &) const = default;
};

// Six heuristic forecasts from a few counts. A count that is not given is not forecast: its prediction
// says "Not enough data" instead of a figure of its own.
class AiAnalyticsService
{
public:
    // `metrics`: an object of numbers under "feePendingCount", "lowAttendanceCount", "weakStudentCount",
    // "avgTeacherPeriods", "lowStockItems" and "openLeads" (null or absent: no input). Throws
    // std::invalid_argument for a value that is not a number.
    std::vector<AiPrediction> buildPredictions(const Json &metrics) const;
};

} // namespace veltra::ai
