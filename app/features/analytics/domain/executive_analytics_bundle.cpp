/*
 * Carries dashboard figures together with the reason a figure is missing, from single values up to
 * the JSON of a whole bundle. Figures are made by the factories, stored under keys in a KpiMap per
 * section, and looked up by section name. A missing state travels with its figure: numbers go into
 * the section's JSON, while failures are gathered separately with their reasons. Section names and
 * section members are paired by position, so the two lists have to stay in step.
 */
#include "features/analytics/domain/executive_analytics_bundle.h"

#include <nlohmann/json.hpp>

namespace veltra::analytics {

Figure Figure::count(qint64 value)
{
    // A double holds whole numbers exactly up to 2^53, so the cast back in KpiMap::toJson loses
    // nothing below that.
    return Figure {FigureState::Value, Kind::Count, double(value), {}};
}

Figure Figure::amount(Money value)
{
    return Figure {FigureState::Value, Kind::Amount, value.rupees(), {}};
}

Figure Figure::ratio(double value)
{
    return Figure {FigureState::Value, Kind::Ratio, value, {}};
}

Figure Figure::noData(QString why)
{
    // The kind and the 0.0 are placeholders; value() hides the number unless the state is Value.
    return Figure {FigureState::NoData, Kind::Ratio, 0.0, std::move(why)};
}

Figure Figure::unavailable(QString why)
{
    return Figure {FigureState::Unavailable, Kind::Ratio, 0.0, std::move(why)};
}

// An Unavailable input ends the search at once, even after a NoData one: {NoData "a", Unavailable
// "b"} gives Unavailable "b". Among several NoData inputs the first lends its reason. The pointers
// must not be null; an empty list gives none.
std::optional<Figure> Figure::firstMissing(std::initializer_list<const Figure *> inputs)
{
    const Figure *noData = nullptr;
    for (const Figure *input : inputs) {
        if (input->state == FigureState::Unavailable) {
            return Figure::unavailable(input->reason);
        }
        if (input->state == FigureState::NoData && !noData) {
            noData = input;
        }
    }
    if (noData) {
        return Figure::noData(noData->reason);
    }
    return std::nullopt;
}

// Setting a key again replaces its figure in place, so keys stay unique and the key keeps its
// first position.
void KpiMap::set(const QString &key, Figure figure)
{
    for (auto &entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(figure);
            return;
        }
    }
    m_entries.emplace_back(key, std::move(figure));
}

// The pointer leads into the vector, so adding a new key with set() may leave it dangling.
const Figure *KpiMap::find(const QString &key) const
{
    for (const auto &entry : m_entries) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

std::optional<double> KpiMap::value(const QString &key) const
{
    const Figure *figure = find(key);
    return figure ? figure->value() : std::nullopt;
}

FigureState KpiMap::state(const QString &key) const
{
    const Figure *figure = find(key);
    return figure ? figure->state : FigureState::NoData;
}

QStringList KpiMap::keys() const
{
    QStringList keys;
    for (const auto &entry : m_entries) {
        keys << entry.first;
    }
    return keys;
}

QStringList KpiMap::unavailableKeys() const
{
    QStringList keys;
    for (const auto &entry : m_entries) {
        if (entry.second.state == FigureState::Unavailable) {
            keys << entry.first;
        }
    }
    return keys;
}

Json KpiMap::toJson() const
{
    Json json = Json::object();
    for (const auto &[key, figure] : m_entries) {
        if (!figure.hasValue()) {
            continue;
        }
        if (figure.kind == Figure::Kind::Count) {
            // Written as an integer so that a count comes out as 12 and not 12.0.
            json[key.toStdString()] = qint64(figure.number);
        } else {
            json[key.toStdString()] = figure.number;
        }
    }
    return json;
}

QStringList ExecutiveAnalyticsBundle::sectionNames()
{
    return {QStringLiteral("overview"),  QStringLiteral("academic"),  QStringLiteral("financial"),
            QStringLiteral("hr"),        QStringLiteral("library"),   QStringLiteral("transport"),
            QStringLiteral("inventory"), QStringLiteral("communication"), QStringLiteral("daily"),
            QStringLiteral("weekly"),    QStringLiteral("monthly")};
}

const KpiMap *ExecutiveAnalyticsBundle::section(const QString &name) const
{
    // Must follow the order of sectionNames(): the index found there picks the map here. A name
    // added without its map would shift the pairing or index past the array.
    const KpiMap *maps[] = {&overview, &academic,      &financial, &hr,     &library, &transport,
                            &inventory, &communication, &daily,     &weekly, &monthly};
    const QStringList names = sectionNames();
    const qsizetype at = names.indexOf(name);
    return at < 0 ? nullptr : maps[at];
}

const TrendSeries *ExecutiveAnalyticsBundle::trend(const QString &name) const
{
    for (const auto &entry : trends) {
        if (entry.first == name) {
            return &entry.second;
        }
    }
    return nullptr;
}

std::vector<std::pair<QString, QString>> ExecutiveAnalyticsBundle::unavailable() const
{
    std::vector<std::pair<QString, QString>> out;
    for (const QString &name : sectionNames()) {
        // section() cannot return null here, because the names come from sectionNames() itself.
        for (const auto &[key, figure] : section(name)->entries()) {
            if (figure.state == FigureState::Unavailable) {
                out.emplace_back(name + QLatin1Char('.') + key, figure.reason);
            }
        }
    }
    for (const auto &[name, series] : trends) {
        if (series.state == FigureState::Unavailable) {
            out.emplace_back(QStringLiteral("trends.") + name, series.reason);
        }
    }
    return out;
}

Json ExecutiveAnalyticsBundle::toJson() const
{
    Json json = Json::object();
    json["generatedAt"] = generatedAt.toString(Qt::ISODateWithMs).toStdString();
    json["period"] = period.toStdString();
    for (const QString &name : sectionNames()) {
        json[name.toStdString()] = section(name)->toJson();
    }
    Json trendJson = Json::object();
    for (const auto &[name, series] : trends) {
        // A trend that failed is left out here but shows up under "unavailable" as
        // "trends.<name>"; one with NoData appears in neither place. A valued trend without points
        // is an empty array.
        if (series.state != FigureState::Value) {
            continue;
        }
        Json points = Json::array();
        for (const TrendPoint &point : series.points) {
            points.push_back(Json {{"day", point.day.toStdString()}, {"value", point.value}});
        }
        trendJson[name.toStdString()] = std::move(points);
    }
    json["trends"] = std::move(trendJson);
    Json missing = Json::object();
    for (const auto &[where, why] : unavailable()) {
        missing[where.toStdString()] = why.toStdString();
    }
    json["unavailable"] = std::move(missing);
    return json;
}

} // namespace veltra::analytics
