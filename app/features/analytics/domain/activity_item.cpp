/*
 * Builds dashboard feed entries from loosely typed JSON, words their age and ranks class names for
 * sorting. An entry falls back on the caller's `now` when parsed and is later given another `now`
 * to tell its age, so no clock is read here. The ranking stands apart from the feed: it compares a
 * normalised name with known forms and ends in a hash of the name as given.
 */
#include "features/analytics/domain/activity_item.h"

#include "core/services/hybrid/record_json.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QStringList>

namespace veltra::analytics {

namespace {

// Reads 64 bits because an opaque ARGB colour such as 0xFF2196F3 (4280391411) does not fit a
// signed 32-bit integer; the cast keeps the low 32 bits. Text and fractional numbers give the
// fallback.
quint32 activityColour(const Json &map, const char *key, quint32 fallback)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_number_integer() ? quint32(it->get<qint64>()) : fallback;
}

QString activityNormalisedName(const QString &name)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return name.trimmed().toLower().replace(blanks, QStringLiteral(" "));
}

} // namespace

ActivityItem ActivityItem::fromJson(const Json &map, const QDateTime &now)
{
    ActivityItem item;
    item.title = json::getString(map, "title", QStringLiteral("Activity"));
    item.description = json::getString(map, "description");
    const auto icon = map.find("iconCodePoint");
    if (icon != map.end() && icon->is_number_integer()) {
        item.iconCodePoint = icon->get<qint64>();
    }
    item.colorValue = activityColour(map, "colorValue", item.colorValue);
    item.bgColorValue = activityColour(map, "bgColorValue", item.bgColorValue);
    item.timestamp = now;
    const auto stamp = map.find("timestamp");
    if (stamp != map.end()) {
        if (stamp->is_number_integer()) {
            item.timestamp = QDateTime::fromMSecsSinceEpoch(stamp->get<qint64>());
        } else if (const auto cloud = platform::cloud::asTimestamp(*stamp)) {
            item.timestamp = cloud->toDateTime();
        } else if (stamp->is_string()) {
            // Text that does not parse ends as `now`, like a missing stamp or one of another kind.
            item.timestamp = hybrid::record_json::parseIso(QString::fromStdString(stamp->get<std::string>())).value_or(now);
        }
    }
    return item;
}

// Each unit is cut from the one before, not rounded: 119 minutes give "1h ago" and 47 hours "1 day
// ago".
QString ActivityItem::timeAgo(const QDateTime &now) const
{
    const qint64 minutes = timestamp.secsTo(now) / 60;
    if (minutes < 60) {
        return QString::number(minutes) + QStringLiteral("m ago");
    }
    const qint64 hours = minutes / 60;
    if (hours < 24) {
        return QString::number(hours) + QStringLiteral("h ago");
    }
    const qint64 days = hours / 24;
    if (days == 1) {
        return QStringLiteral("1 day ago");
    }
    if (days < 30) {
        return QString::number(days) + QStringLiteral(" days ago");
    }
    const QDate day = timestamp.toLocalTime().date();
    return QStringLiteral("%1/%2/%3").arg(day.day()).arg(day.month()).arg(day.year());
}

quint32 classNameHash(const QString &text)
{
    quint32 hash = 2166136261u;
    for (const QChar c : text) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return hash;
}

int classSortRank(const QString &displayName)
{
    const QString name = activityNormalisedName(displayName);
    static const QStringList fixed = [] {
        QStringList list {QStringLiteral("nursery"), QStringLiteral("lkg"), QStringLiteral("ukg")};
        for (int n = 1; n <= 12; ++n) {
            list << QStringLiteral("class ") + QString::number(n);
        }
        return list;
    }();
    // The list position is the rank: "ukg" is 2 and "class 1" is 3, hence the n + 2 below.
    if (const qsizetype at = fixed.indexOf(name); at >= 0) {
        return int(at);
    }
    // "Grade-05" reads as 5 and ranks 7. The lookahead refuses "class 123" instead of taking it
    // for class 12.
    static const QRegularExpression numbered(QStringLiteral("(?:class|grade|std)[\\s\\-_.]*0*(\\d{1,2})(?!\\d)"));
    if (const auto match = numbered.match(name); match.hasMatch()) {
        const int n = match.captured(1).toInt();
        if (n >= 1 && n <= 12) {
            return n + 2;
        }
    }
    // Tested before the kg forms, so "pre-lkg" ranks 0 and not 1.
    if (name.contains(QLatin1String("nursery")) || name.contains(QLatin1String("pre"))) {
        return 0;
    }
    if (name == QLatin1String("kg") || name.contains(QLatin1String("lkg")) || name.contains(QLatin1String("kg-1"))) {
        return 1;
    }
    if (name.contains(QLatin1String("ukg")) || name.contains(QLatin1String("kg-2"))) {
        return 2;
    }
    // The hash takes the name as given, so spellings that differ in case may rank apart. The
    // modulo is done unsigned, which keeps the rank from going negative.
    return 1000 + int(classNameHash(displayName) % 1000);
}

} // namespace veltra::analytics
