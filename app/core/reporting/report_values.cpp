/*
 * Reads numbers out of report texts and orders values by them: fromText ranks a text through
 * parseReportNumber, and compareReportSortKeys compares the ranks first and the number or
 * lower-cased text only when they are equal.
 */
#include "core/reporting/report_values.h"

#include <cmath>

namespace veltra::reporting {

std::optional<double> parseReportNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 whole = trimmed.toLongLong(&ok);
    if (ok) {
        return double(whole);
    }
    // Decimal digits with an optional sign, point and exponent only; toDouble alone would also take
    // "inf" and "nan".
    for (const QChar c : trimmed) {
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('+')
                || c == QLatin1Char('e') || c == QLatin1Char('E'))) {
            return std::nullopt;
        }
    }
    const double number = trimmed.toDouble(&ok);
    // A text such as "1e999" passes the character test but has no finite value, so it is refused
    // here and sorts as text.
    if (!ok || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

ReportSortKey ReportSortKey::fromText(const QString &text)
{
    ReportSortKey key;
    if (const auto number = parseReportNumber(text)) {
        key.rank = 1;
        key.number = *number;
    } else {
        // Empty text lands here too, after the numbers and ahead of longer texts; a caller that
        // means a missing value has to use absent().
        key.rank = 2;
        key.lowered = text.toLower();
    }
    return key;
}

int compareReportSortKeys(const ReportSortKey &a, const ReportSortKey &b)
{
    if (a.rank != b.rank) {
        return a.rank < b.rank ? -1 : 1;
    }
    if (a.rank == 1) {
        return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
    }
    if (a.rank == 2) {
        return QString::compare(a.lowered, b.lowered, Qt::CaseSensitive);
    }
    return 0;
}

} // namespace veltra::reporting
