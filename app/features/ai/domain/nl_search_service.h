#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace veltra::ai {

enum class NlSearchIntent {
    attendanceToday,
    attendanceLow,
    feesPending,
    feeCollectionSummary,
    transportUtilizationSummary,
    academicSummary,
    homeworkToday,
    timetableToday,
    teacherWorkload,
    transportRoutes,
    teachersAbsent,
    libraryOverdue,
    inventoryStock,
    students,
    unknown,
};

struct NlSearchIntentX
{
    static QString label(NlSearchIntent intent);
    static QString routeHint(NlSearchIntent intent);
    static QString name(NlSearchIntent intent);
};

// One result row: column name and text, in column order.
using NlSearchRow = std::vector<std::pair<QString, QString>>;

struct NlSearchResult
{
    NlSearchIntent intent = NlSearchIntent::unknown;
    QString explanation;
    // The ERP filters, keys in the rule's order; "threshold" is an integer, the rest texts.
    Json filters;
    QString route;
    double confidence = 0.0;
    // The school's own records from the target module (see NaturalLanguageSearch); never made up.
    std::vector<NlSearchRow> rows;
};

// Maps a plain-English question onto a search intent with its filters, explanation, route and confidence,
// by a fixed keyword rule set. Pure; no rows.
class NlSearchService
{
public:
    NlSearchResult parse(const QString &query) const;

    static NlSearchIntent detectIntent(const QString &lowered);
    // The percentage the query names ("60%", "below 60"): one to three ASCII digits; none without one.
    static std::optional<int> extractPercentage(const QString &lowered);
};

} // namespace veltra::ai
