#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace veltra::analytics {
struct ExecutiveAnalyticsBundle;
}

namespace veltra::ai {

enum class AiConfidenceLabel { low, medium, high };
enum class AiRiskLevel { info, watch, elevated, critical };

// One advisory item: it names the module screen where a person acts; the assistant never acts itself.
struct AiAdvisoryItem
{
    QString id;
    QString title;
    QString message;
    AiConfidenceLabel confidence = AiConfidenceLabel::low;
    QStringList sources;
    QStringList evidence;
    // "insight", "recommendation", "risk" or "summary".
    QString kind;
    AiRiskLevel level = AiRiskLevel::info;
    QString route;
    bool advisoryOnly = true;

    bool operator==(const AiAdvisoryItem &) const = default;
};

// The fixed rule set that turns one school's executive figures into advisories. A figure the bundle does
// not hold (absent, no data or unavailable) is never read as 0: an item that rests on it says "Not enough
// data for <area>." at level info with low confidence, and a figure shown only as evidence or in a summary
// reads "—".
class AiDecisionSupportEngine
{
public:
    // Shared with the decision-support service and its screens.
    static QString disclaimer();

    std::vector<AiAdvisoryItem> buildInsights(const analytics::ExecutiveAnalyticsBundle &bundle) const;
    std::vector<AiAdvisoryItem> buildRecommendations(const analytics::ExecutiveAnalyticsBundle &bundle) const;
    std::vector<AiAdvisoryItem> buildRisks(const analytics::ExecutiveAnalyticsBundle &bundle) const;
    // Insights, then recommendations, then risks (19 items).
    std::vector<AiAdvisoryItem> buildAll(const analytics::ExecutiveAnalyticsBundle &bundle) const;
    // "daily", "weekly", "monthly", "academic", "financial" and "operational", in that order.
    std::vector<std::pair<QString, QString>> buildExecutiveSummaries(const analytics::ExecutiveAnalyticsBundle &bundle) const;
    AiAdvisoryItem answerNaturalLanguage(const QString &question, const analytics::ExecutiveAnalyticsBundle &bundle) const;
};

struct AiDecisionLabels
{
    static QString confidence(AiConfidenceLabel label);
    static QString level(AiRiskLevel level);
};

} // namespace veltra::ai
