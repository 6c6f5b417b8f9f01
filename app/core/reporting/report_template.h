#pragma once

#include "core/reporting/report_types.h"

#include <optional>
#include <vector>

namespace veltra::reporting {

struct CalculatedField
{
    QString key;
    QString label;
    // "operation:argument": sum, value, concat, count, or any other operation for the raw value.
    QString expression;

    Json toMap() const;
    static CalculatedField fromMap(const Json &map);
};

// Stored and read back; no renderer applies it.
struct ConditionalFormat
{
    QString columnKey;
    QString op;
    QString value;
    QString color;
    bool bold = false;

    Json toMap() const;
    static ConditionalFormat fromMap(const Json &map);
};

// A saved way of running one report: columns, calculated columns, sort, grouping, totals and PDF theme.
struct ReportTemplate
{
    QString id;
    QString name;
    QString definitionId;
    QStringList selectedColumns;
    std::optional<QString> sortKey;
    bool sortAscending = true;
    std::optional<QString> groupBy;
    std::vector<CalculatedField> calculatedFields;
    std::vector<ConditionalFormat> conditionalFormats;
    ReportFilterSet defaultFilters;
    ReportOrientation orientation = ReportOrientation::portrait;
    ReportOutputFormat format = ReportOutputFormat::pdf;
    QString theme = QStringLiteral("default");
    bool includeTotals = true;
    bool includeCharts = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QString> userId;

    Json toMap() const;
    static ReportTemplate fromMap(const Json &map);
};

struct ReportFilterPreset
{
    QString id;
    QString name;
    ReportFilterSet filters;
    QString reportId;
    QString userId;

    Json toMap() const;
    static ReportFilterPreset fromMap(const Json &map);
};

} // namespace veltra::reporting
