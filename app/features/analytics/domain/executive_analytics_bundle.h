#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/money.h"

#include <nlohmann/json_fwd.hpp>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace veltra::analytics {

// Whether a figure could be told: a value; no data to tell it from (nothing recorded in the window, a
// rate over nothing, no source kept for it); or unavailable because a count or read failed (the reason
// says which). Only a value is shown as a number; the others are shown as "—".
enum class FigureState { Value, NoData, Unavailable };

// One dashboard figure. Counts are whole numbers, amounts are exact rupees (from paise), percentages and
// averages carry the decimals their rule gives.
struct Figure
{
    enum class Kind { Count, Amount, Ratio };

    FigureState state = FigureState::NoData;
    Kind kind = Kind::Ratio;
    double number = 0.0;
    QString reason;

    static Figure count(qint64 value);
    static Figure amount(Money value);
    static Figure ratio(double value);
    static Figure noData(QString why = {});
    static Figure unavailable(QString why);

    bool hasValue() const { return state == FigureState::Value; }
    std::optional<double> value() const
    {
        return hasValue() ? std::optional<double>(number) : std::nullopt;
    }
    // The exact amount of an Amount figure.
    Money money() const { return Money::fromRupees(number); }
    // A derived figure takes the state of its first input that has no value (Unavailable before NoData).
    static std::optional<Figure> firstMissing(std::initializer_list<const Figure *> inputs);

    bool operator==(const Figure &) const = default;
};

// A named KPI map; keys keep the order they were set in. A key that was never set is "not part of the
// map" (a figure without a source is left out that way).
class KpiMap
{
public:
    void set(const QString &key, Figure figure);

    bool contains(const QString &key) const { return find(key) != nullptr; }
    const Figure *find(const QString &key) const;
    // The number of a figure that has one; none for a missing key, no data or an unavailable figure.
    std::optional<double> value(const QString &key) const;
    // NoData for a key that is not in the map.
    FigureState state(const QString &key) const;
    const std::vector<std::pair<QString, Figure>> &entries() const { return m_entries; }
    QStringList keys() const;
    QStringList unavailableKeys() const;
    bool empty() const { return m_entries.empty(); }

    // The figures that have a value, in order (integers for counts); absent ones are left out.
    Json toJson() const;

private:
    std::vector<std::pair<QString, Figure>> m_entries;
};

// One day of a trend: the day as "yyyy-MM-dd" and its total.
struct TrendPoint
{
    QString day;
    double value = 0.0;

    bool operator==(const TrendPoint &) const = default;
};

// A daily trend of at most fourteen points, oldest first; unavailable when its read failed.
struct TrendSeries
{
    FigureState state = FigureState::Value;
    std::vector<TrendPoint> points;
    QString reason;
};

// One school's executive figures for one period. Every KPI section is a KpiMap whose figures say whether
// they have a value (see FigureState); `daily`, `weekly` and `monthly` hold "fee_collection" and
// "attendance_events" for those windows; `trends` holds "fees" and "attendance".
struct ExecutiveAnalyticsBundle
{
    QDateTime generatedAt;
    QString period;
    KpiMap overview;
    KpiMap academic;
    KpiMap financial;
    KpiMap hr;
    KpiMap library;
    KpiMap transport;
    KpiMap inventory;
    KpiMap communication;
    KpiMap daily;
    KpiMap weekly;
    KpiMap monthly;
    std::vector<std::pair<QString, TrendSeries>> trends;

    // The section of that name ("overview", "academic", ..., "monthly"), or none.
    const KpiMap *section(const QString &name) const;
    static QStringList sectionNames();
    const TrendSeries *trend(const QString &name) const;
    // "section.key" of every unavailable figure and trend, with its reason.
    std::vector<std::pair<QString, QString>> unavailable() const;

    // Every section with its valued figures, the trends and an "unavailable" map of "section.key" to the
    // reason; absent figures are left out.
    Json toJson() const;
};

} // namespace veltra::analytics
