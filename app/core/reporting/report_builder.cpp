#include "core/reporting/report_builder.h"

#include "core/reporting/report_template.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/number_text.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace veltra::reporting {

namespace {

constexpr int kBuilderMaxScale = 18;
constexpr __int128 kBuilderMantissaLimit = __int128(1000000000000000000LL) * __int128(1000000000000000000LL);

__int128 builderPow10(int n)
{
    __int128 p = 1;
    for (int i = 0; i < n; ++i) {
        p *= 10;
    }
    return p;
}

// Digits of a plain decimal ("-12.50" -> -1250, scale 2); none for exponent forms or too many digits.
std::optional<std::pair<__int128, int>> builderDecimalDigits(const QString &text)
{
    __int128 mantissa = 0;
    int scale = 0;
    bool point = false;
    bool negative = false;
    int digits = 0;
    int i = 0;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('.') && !point) {
            point = true;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        if (mantissa == 0 && c == QLatin1Char('0') && !point) {
            continue;
        }
        if (++digits > 36) {
            return std::nullopt;
        }
        mantissa = mantissa * 10 + (c.unicode() - '0');
        if (point) {
            ++scale;
        }
    }
    if (scale > kBuilderMaxScale) {
        return std::nullopt;
    }
    return std::make_pair(negative ? -mantissa : mantissa, scale);
}

QString builderInt128Text(__int128 value)
{
    if (value == 0) {
        return QStringLiteral("0");
    }
    const bool negative = value < 0;
    unsigned __int128 magnitude = negative ? (unsigned __int128)(-value) : (unsigned __int128)value;
    QString digits;
    while (magnitude > 0) {
        digits.prepend(QChar(char16_t(u'0' + int(magnitude % 10))));
        magnitude /= 10;
    }
    return negative ? QLatin1Char('-') + digits : digits;
}

struct BuilderColumn
{
    std::string key;
    QString label;
    bool numeric = false;
};

// Totals of the numeric columns over some rows: column key -> sum (integer 0 when nothing parsed).
Json builderTotals(const std::vector<BuilderColumn> &columns, const std::vector<const Json *> &rows)
{
    Json totals = Json::object();
    for (const auto &column : columns) {
        if (!column.numeric) {
            continue;
        }
        ReportDecimalSum sum;
        for (const Json *row : rows) {
            const QString text = reportValueText(reportField(*row, column.key.c_str())).trimmed();
            if (const auto number = parseReportNumber(text)) {
                sum.add(text, *number);
            }
        }
        if (sum.isEmpty()) {
            totals[column.key] = 0;
        } else {
            totals[column.key] = sum.value();
        }
    }
    return totals;
}

std::vector<Json> builderCells(const std::vector<BuilderColumn> &columns, const Json &row)
{
    std::vector<Json> cells;
    cells.reserve(columns.size());
    for (const auto &column : columns) {
        cells.push_back(reportField(row, column.key.c_str()));
    }
    return cells;
}

} // namespace

void ReportDecimalSum::add(const QString &text, double value)
{
    ++m_count;
    m_floating += value;
    if (m_inexact) {
        return;
    }
    auto digits = builderDecimalDigits(text);
    if (!digits) {
        digits = builderDecimalDigits(doubleToText(value));
    }
    if (!digits) {
        m_inexact = true;
        return;
    }
    auto [mantissa, scale] = *digits;
    if (scale > m_scale) {
        const __int128 factor = builderPow10(scale - m_scale);
        if (m_mantissa > kBuilderMantissaLimit / factor || m_mantissa < -kBuilderMantissaLimit / factor) {
            m_inexact = true;
            return;
        }
        m_mantissa *= factor;
        m_scale = scale;
    } else if (scale < m_scale) {
        mantissa *= builderPow10(m_scale - scale);
    }
    m_mantissa += mantissa;
    if (m_mantissa > kBuilderMantissaLimit || m_mantissa < -kBuilderMantissaLimit) {
        m_inexact = true;
    }
}

double ReportDecimalSum::value() const
{
    if (m_inexact) {
        return m_floating;
    }
    QString text = builderInt128Text(m_mantissa < 0 ? -m_mantissa : m_mantissa);
    if (m_scale > 0) {
        while (text.size() <= m_scale) {
            text.prepend(QLatin1Char('0'));
        }
        text.insert(text.size() - m_scale, QLatin1Char('.'));
    }
    const double magnitude = text.toDouble();
    return m_mantissa < 0 ? -magnitude : magnitude;
}

Json ReportBuilder::evaluateExpression(const QString &expression, const Json &row)
{
    const QStringList pieces = expression.split(QLatin1Char(':'));
    if (pieces.size() < 2) {
        return nullptr;
    }
    const QString op = pieces.first().toLower();
    const QString argument = pieces.mid(1).join(QLatin1Char(':'));
    const std::string key = argument.toStdString();
    if (op == QLatin1String("sum") || op == QLatin1String("value")) {
        const Json &value = reportField(row, key.c_str());
        if (value.is_null()) {
            return 0;
        }
        const QString text = reportValueText(value).trimmed();
        bool ok = false;
        const qint64 whole = text.toLongLong(&ok);
        if (ok) {
            return whole;
        }
        const auto number = parseReportNumber(text);
        return number ? Json(*number) : Json(0);
    }
    if (op == QLatin1String("concat")) {
        QStringList texts;
        for (const auto &piece : argument.split(QLatin1Char(','))) {
            const std::string pieceKey = piece.trimmed().toStdString();
            texts.push_back(reportValueText(reportField(row, pieceKey.c_str())));
        }
        return json::fromQString(texts.join(QLatin1Char(' ')));
    }
    if (op == QLatin1String("count")) {
        return 1;
    }
    return reportField(row, key.c_str());
}

ReportDataSet ReportBuilder::build(const ReportDefinition &definition, const std::vector<Json> &rows,
                                   const ReportFilterSet &filters, const ReportTemplate *reportTemplate,
                                   const std::optional<QString> &groupBy, bool hideSensitive,
                                   bool includeTotals) const
{
    // Columns.
    std::vector<const ReportColumn *> chosen;
    if (reportTemplate && !reportTemplate->selectedColumns.isEmpty()) {
        for (const auto &key : reportTemplate->selectedColumns) {
            const auto it = std::find_if(definition.columns.begin(), definition.columns.end(),
                [&key](const ReportColumn &column) { return column.key == key; });
            if (it != definition.columns.end()) {
                chosen.push_back(&*it);
            }
        }
    } else {
        for (const auto &column : definition.columns) {
            chosen.push_back(&column);
        }
    }
    std::vector<BuilderColumn> columns;
    for (const ReportColumn *column : chosen) {
        if (hideSensitive && column->sensitive) {
            continue;
        }
        columns.push_back({column->key.toStdString(), column->label, column->numeric});
    }
    const std::vector<CalculatedField> noFields;
    const auto &calculated = reportTemplate ? reportTemplate->calculatedFields : noFields;
    for (const auto &field : calculated) {
        const std::string key = field.key.toStdString();
        const bool present = std::any_of(columns.begin(), columns.end(),
            [&key](const BuilderColumn &column) { return column.key == key; });
        if (!present) {
            columns.push_back({key, field.label, true});
        }
    }

    // Calculated values, on copies of the rows only when there are any.
    std::vector<Json> computed;
    std::vector<const Json *> working;
    working.reserve(rows.size());
    if (!calculated.empty()) {
        computed.reserve(rows.size());
        for (const auto &row : rows) {
            Json copy = row.is_object() ? row : Json::object();
            for (const auto &field : calculated) {
                copy[field.key.toStdString()] = evaluateExpression(field.expression, row);
            }
            computed.push_back(std::move(copy));
        }
        for (const auto &row : computed) {
            working.push_back(&row);
        }
    } else {
        for (const auto &row : rows) {
            working.push_back(&row);
        }
    }

    // Sort.
    std::optional<QString> sortKey;
    if (reportTemplate && reportTemplate->sortKey && !reportTemplate->sortKey->isEmpty()) {
        sortKey = reportTemplate->sortKey;
    } else if (definition.defaultSortKey && !definition.defaultSortKey->isEmpty()) {
        sortKey = definition.defaultSortKey;
    }
    if (sortKey) {
        const bool ascending = reportTemplate ? reportTemplate->sortAscending : true;
        const std::string key = sortKey->toStdString();
        std::vector<ReportSortKey> keys;
        keys.reserve(working.size());
        for (const Json *row : working) {
            const Json &value = reportField(*row, key.c_str());
            keys.push_back(value.is_null() ? ReportSortKey::absent() : ReportSortKey::fromText(reportValueText(value)));
        }
        std::vector<size_t> order(working.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&keys, ascending](size_t a, size_t b) {
            const int c = compareReportSortKeys(keys[a], keys[b]);
            return ascending ? c < 0 : c > 0;
        });
        std::vector<const Json *> sorted;
        sorted.reserve(working.size());
        for (const size_t i : order) {
            sorted.push_back(working[i]);
        }
        working = std::move(sorted);
    }

    const bool makeTotals = includeTotals && (!reportTemplate || reportTemplate->includeTotals);
    std::optional<QString> groupKey = groupBy;
    if ((!groupKey || groupKey->isEmpty()) && reportTemplate && reportTemplate->groupBy
        && !reportTemplate->groupBy->isEmpty()) {
        groupKey = reportTemplate->groupBy;
    }
    if (groupKey && groupKey->isEmpty()) {
        groupKey.reset();
    }

    ReportDataSet dataSet;
    for (const auto &column : columns) {
        dataSet.headers.push_back(column.label);
        dataSet.columnKeys.push_back(QString::fromStdString(column.key));
    }
    const bool anyNumeric
        = std::any_of(columns.begin(), columns.end(), [](const BuilderColumn &column) { return column.numeric; });

    if (!groupKey) {
        dataSet.rows.reserve(working.size());
        for (const Json *row : working) {
            dataSet.rows.push_back(builderCells(columns, *row));
        }
    } else {
        const std::string key = groupKey->toStdString();
        std::map<QString, std::vector<const Json *>> groups;
        for (const Json *row : working) {
            const Json &value = reportField(*row, key.c_str());
            groups[value.is_null() ? QStringLiteral("(none)") : reportValueText(value)].push_back(row);
        }
        for (const auto &[name, members] : groups) {
            std::vector<Json> header(columns.size(), Json(""));
            if (!header.empty()) {
                header[0] = json::fromQString(QStringLiteral("— Group: ") + name + QStringLiteral(" —"));
            }
            dataSet.rows.push_back(std::move(header));
            for (const Json *row : members) {
                dataSet.rows.push_back(builderCells(columns, *row));
            }
            if (makeTotals) {
                const Json subtotals = builderTotals(columns, members);
                std::vector<Json> subtotalRow;
                subtotalRow.reserve(columns.size());
                for (const auto &column : columns) {
                    const auto it = subtotals.find(column.key);
                    subtotalRow.push_back(it == subtotals.end() ? Json("") : *it);
                }
                dataSet.rows.push_back(std::move(subtotalRow));
            }
        }
    }

    if (makeTotals && anyNumeric) {
        dataSet.totals = builderTotals(columns, working);
        dataSet.totals["_label"] = "TOTAL";
    }

    dataSet.meta["definitionId"] = json::fromQString(definition.id);
    dataSet.meta["rowCount"] = qint64(rows.size());
    dataSet.meta["filters"] = filters.toMap();
    dataSet.meta["groupBy"] = groupKey ? json::fromQString(*groupKey) : Json(nullptr);
    dataSet.meta["sortKey"] = sortKey ? json::fromQString(*sortKey) : Json(nullptr);
    return dataSet;
}

} // namespace veltra::reporting
