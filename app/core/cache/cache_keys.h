/*
 * Defines the names under which module data is cached and joins them with a school id, so that
 * entries of different schools stay apart in both cache levels.
 */
#pragma once

#include <QString>
#include <QStringList>

namespace veltra::cache {

// The module keys of the application cache and their per-school form.
class CacheKeys
{
public:
    // There is nothing to construct, as the members are all static.
    CacheKeys() = delete;

    // Inline gives the whole program one instance of each string. They are built during static
    // initialisation, so initialisers of globals in other source files must not rely on them.
    static inline const QString dashboard = QStringLiteral("cache.dashboard");
    static inline const QString students = QStringLiteral("cache.students");
    static inline const QString teachers = QStringLiteral("cache.teachers");
    static inline const QString attendance = QStringLiteral("cache.attendance");
    static inline const QString fees = QStringLiteral("cache.fees");
    static inline const QString results = QStringLiteral("cache.results");
    static inline const QString settings = QStringLiteral("cache.settings");
    static inline const QString homework = QStringLiteral("cache.homework");
    static inline const QString messages = QStringLiteral("cache.messages");

    // "<key>::<schoolId>".
    static QString schoolScoped(const QString &key, const QString &schoolId)
    {
        return key + QStringLiteral("::") + schoolId;
    }

    // Every module key, in the order invalidateModuleCaches removes them.
    static QStringList moduleKeys()
    {
        // A new key has to be listed here as well, or invalidateModuleCaches leaves its entries
        // behind.
        return {dashboard, students, teachers, attendance, fees, results, settings, homework, messages};
    }
};

} // namespace veltra::cache
