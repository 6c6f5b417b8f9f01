/*
 * Counts students per class and per section by grouping pointers to the roster under the trimmed
 * text of their class or section field. That field may hold an id or a name, so each structure
 * entry merges the groups found under both. Rows are built from the structure first and then from
 * remaining group keys. The pointers refer to the caller's roster and are not kept past the call.
 */
#include "features/students/presentation/student_class_stats.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace veltra::students {

namespace {

// Takes "Boy", " male " and "M", and also longer forms such as "Boys". A value that neither this
// nor classStatsGirl knows counts in total only, so boys plus girls can be less than total.
bool classStatsBoy(const QString &gender)
{
    const QString g = gender.trimmed().toLower();
    return g == QLatin1String("boy") || g == QLatin1String("male") || g == QLatin1String("m")
        || g.startsWith(QLatin1String("boy"));
}

bool classStatsGirl(const QString &gender)
{
    const QString g = gender.trimmed().toLower();
    return g == QLatin1String("girl") || g == QLatin1String("female") || g == QLatin1String("f")
        || g.startsWith(QLatin1String("girl"));
}

// Adds onto active, boys and girls, so the stat must come in with these at zero, as both stat
// types start.
template<typename Stat> void classStatsCount(Stat &stat, const std::vector<const Student *> &students)
{
    stat.total = int(students.size());
    for (const Student *s : students) {
        stat.active += s->active ? 1 : 0;
        stat.boys += classStatsBoy(s->gender) ? 1 : 0;
        stat.girls += classStatsGirl(s->gender) ? 1 : 0;
    }
}

// The students of the groups under the keys, each once.
std::vector<const Student *> classStatsMerge(const std::map<QString, std::vector<const Student *>> &groups,
                                             std::initializer_list<QString> keys)
{
    std::vector<const Student *> out;
    QSet<QString> seen;
    for (const QString &key : keys) {
        const auto it = groups.find(key);
        if (it == groups.end()) {
            continue;
        }
        for (const Student *s : it->second) {
            // Two keys can name the same group, as when a class name is already lower case, so
            // students are told apart by id and taken once.
            if (!seen.contains(s->id)) {
                seen.insert(s->id);
                out.push_back(s);
            }
        }
    }
    return out;
}

} // namespace

std::vector<StudentClassStat> studentClassStats(const std::vector<structure::ClassEntity> &classes,
                                                const std::vector<Student> &roster,
                                                const std::vector<structure::Section> &sections)
{
    // The map keeps its keys sorted, which gives the rows made from leftover keys a fixed order.
    std::map<QString, std::vector<const Student *>> groups;
    for (const Student &s : roster) {
        const QString key = s.classId.trimmed();
        groups[key.isEmpty() ? QStringLiteral("_unassigned") : key].push_back(&s);
    }
    std::vector<structure::ClassEntity> ordered = classes;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return a.displayOrder < b.displayOrder; });

    const auto build = [&](const QString &key, const std::vector<const Student *> &students) {
        const structure::ClassEntity *found = nullptr;
        // An id match anywhere in the list wins over a name match, so names are tried only after
        // all ids have failed.
        for (const auto &c : classes) {
            if (c.id == key) {
                found = &c;
                break;
            }
        }
        if (!found) {
            for (const auto &c : classes) {
                if (c.name.trimmed().toLower() == key.toLower()) {
                    found = &c;
                    break;
                }
            }
        }
        StudentClassStat stat;
        stat.classId = found ? found->id : key;
        stat.className = found ? found->name : key;
        stat.rank = found ? found->displayOrder : 999;
        classStatsCount(stat, students);
        QSet<QString> studentSections;
        for (const Student *s : students) {
            studentSections.insert(s->sectionId);
        }
        for (const auto &section : sections) {
            // A section counts when it belongs to the class or when a student here refers to it by
            // id or name; the single condition counts it once even if several parts hold.
            if (section.classId == key || (found && section.classId == found->id)
                || studentSections.contains(section.id) || studentSections.contains(section.name)) {
                ++stat.sectionCount;
            }
        }
        // With no structure section to count, the distinct non-empty values of the students are
        // counted instead: "A", " A" and "B" give 2.
        if (stat.sectionCount == 0) {
            QSet<QString> distinct;
            for (const Student *s : students) {
                if (!s->sectionId.trimmed().isEmpty()) {
                    distinct.insert(s->sectionId.trimmed());
                }
            }
            stat.sectionCount = int(distinct.size());
        }
        return stat;
    };

    std::vector<StudentClassStat> stats;
    QSet<QString> seen;
    for (const auto &c : ordered) {
        const QString name = c.name.trimmed();
        // For a class with id "c1" and name "Class 1", this gathers the students stored under
        // "c1", "Class 1" and "class 1".
        const auto students = classStatsMerge(groups, {c.id, name, name.toLower()});
        stats.push_back(build(c.id, students));
        seen << c.id << name << name.toLower();
    }
    for (const auto &[key, students] : groups) {
        if (seen.contains(key) || seen.contains(key.toLower())) {
            continue;
        }
        stats.push_back(build(key, students));
    }
    // The sort is stable, so rows of equal rank keep the order they were added in: structure
    // classes before the rows that come from leftover keys.
    std::stable_sort(stats.begin(), stats.end(), [](const auto &a, const auto &b) { return a.rank < b.rank; });
    return stats;
}

bool studentInClass(const Student &student, const QString &classId, const QString &className)
{
    const QString cls = student.classId.trimmed();
    // The same key that studentClassStats gives to students without a class, so the classId of
    // that row can be passed back here.
    if (classId == QLatin1String("_unassigned")) {
        return cls.isEmpty();
    }
    // An empty className is skipped, since it would otherwise match students who have no class.
    return cls.compare(classId, Qt::CaseInsensitive) == 0
        || (!className.isEmpty() && cls.compare(className, Qt::CaseInsensitive) == 0);
}

std::vector<StudentSectionStat> studentSectionStats(const QString &classId, const std::vector<Student> &roster,
                                                    const std::vector<structure::Section> &sections,
                                                    const QString &className)
{
    std::map<QString, std::vector<const Student *>> groups;
    for (const Student &s : roster) {
        if (!studentInClass(s, classId, className)) {
            continue;
        }
        const QString key = s.sectionId.trimmed();
        groups[key.isEmpty() ? QStringLiteral("_none") : key].push_back(&s);
    }
    std::vector<StudentSectionStat> stats;
    QSet<QString> matched;
    for (const auto &section : sections) {
        // Sections are tied to the class by id alone, even when className helped to find the
        // students.
        if (section.classId != classId) {
            continue;
        }
        StudentSectionStat stat;
        stat.sectionId = section.id;
        stat.sectionName = section.name;
        classStatsCount(stat, classStatsMerge(groups, {section.id, section.name}));
        matched << section.id << section.name;
        stats.push_back(stat);
    }
    for (const auto &[key, students] : groups) {
        if (matched.contains(key)) {
            continue;
        }
        StudentSectionStat stat;
        stat.sectionId = key;
        // Only the shown name changes; sectionId stays "_none" for students without a section.
        stat.sectionName = key == QLatin1String("_none") ? QStringLiteral("Unassigned") : key;
        classStatsCount(stat, students);
        stats.push_back(stat);
    }
    return stats;
}

} // namespace veltra::students
