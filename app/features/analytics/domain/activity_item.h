#pragma once

#include "veltra/foundation/json.h"

#include <nlohmann/json_fwd.hpp>

#include <QDateTime>
#include <QString>

namespace veltra::analytics {

// One entry of a dashboard activity feed.
struct ActivityItem
{
    QString title;
    QString description;
    qint64 iconCodePoint = 0xE000;
    quint32 colorValue = 0xFF000000u;
    quint32 bgColorValue = 0xFFEEEEEEu;
    QDateTime timestamp;

    // "title" (else "Activity"), "description", "iconCodePoint", "colorValue", "bgColorValue" and
    // "timestamp": milliseconds since the epoch, a cloud time stamp or ISO-8601 text; `now` otherwise.
    static ActivityItem fromJson(const Json &map, const QDateTime &now);

    // "5m ago", "3h ago", "1 day ago", "12 days ago", else the day as "d/M/yyyy".
    QString timeAgo(const QDateTime &now) const;

    bool operator==(const ActivityItem &) const = default;
};

// The class order of the dashboards: nursery and kindergarten first, then classes 1 to 12, then every
// other name (1000 to 1999, by a fixed hash of the name).
int classSortRank(const QString &displayName);
// A fixed hash of a text (32-bit FNV-1a over its UTF-16 code units), the same in every run and build.
quint32 classNameHash(const QString &text);

} // namespace veltra::analytics
