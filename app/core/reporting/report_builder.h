#pragma once

#include "core/reporting/report_types.h"

#include <optional>
#include <vector>

namespace veltra::reporting {

struct ReportTemplate;

// Turns matched rows into a printable table: columns, calculated columns, sort, groups, totals and meta.
// Keeps no state and never changes the rows it is given.
class ReportBuilder
{
public:
    ReportDataSet build(const ReportDefinition &definition, const std::vector<Json> &rows,
                        const ReportFilterSet &filters, const ReportTemplate *reportTemplate,
                        const std::optional<QString> &groupBy, bool hideSensitive, bool includeTotals) const;

    // The value of a calculated-field expression for one row; null when the expression has no colon.
    static Json evaluateExpression(const QString &expression, const Json &row);
};

// An exact sum of decimal numbers: values are added as decimals (25613.63 five hundred times is 12806815.0),
// falling back to floating-point addition only for values beyond eighteen decimals or thirty-six digits.
class ReportDecimalSum
{
public:
    // Adds the number written in `text` (an integer or decimal, trimmed), whose parsed value is `value`.
    void add(const QString &text, double value);
    bool isEmpty() const { return m_count == 0; }
    double value() const;

private:
    __int128 m_mantissa = 0;
    int m_scale = 0;
    bool m_inexact = false;
    double m_floating = 0;
    qint64 m_count = 0;
};

} // namespace veltra::reporting
