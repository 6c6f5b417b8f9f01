/*
 * Cuts one page of students out of a list held in memory and builds a text key for a query.
 * studentFilteredPage prepares the search text once, drops the students that fail the filters or
 * the search, sorts the rest and only then applies offset and limit, so offsets count matching
 * students. The two functions in the rules may be left unset, and their steps are then skipped.
 */
#include "features/students/domain/student_list_rules.h"

#include <QStringList>

#include <algorithm>

namespace veltra::students {

namespace {

// Only the haystack is lower-cased, so the needle must arrive in lower case; an empty needle
// matches any text.
bool listRulesContains(const QString &haystack, const QString &needle)
{
    return haystack.toLower().contains(needle);
}

} // namespace

bool studentMatchesFilters(const Student &s, const StudentQueryParams &q, const StudentListRules &rules)
{
    // An unset filter never applies. A set but empty one applies only under
    // applyEmptyPlacementFilters; for the section it then keeps just the students whose sectionId
    // is empty.
    const auto placement = [&rules](const std::optional<QString> &filter) {
        return filter && (rules.applyEmptyPlacementFilters || !filter->isEmpty());
    };
    if (placement(q.classId)) {
        // Only the wanted value is converted; the student's classId is compared as it stands, case
        // included.
        const QString wanted = rules.classForm ? rules.classForm(*q.classId) : *q.classId;
        if (s.classId != wanted) {
            return false;
        }
    }
    if (placement(q.sectionId) && s.sectionId != *q.sectionId) {
        return false;
    }
    if (q.active && s.active != *q.active) {
        return false;
    }
    if (s.archived != q.archived) {
        return false;
    }
    if (q.gender && s.gender != *q.gender) {
        return false;
    }
    if (q.category && s.category != q.category) {
        return false;
    }
    return true;
}

bool studentMatchesSearch(const Student &s, const QString &needle, const StudentListRules &rules)
{
    if (listRulesContains(s.fullName(), needle) || listRulesContains(s.admissionNumber, needle)
        || listRulesContains(s.mobile, needle)) {
        return true;
    }
    for (const auto *optional : {&s.rollNumber, &s.penNumber, &s.schoolRegisterNumber, &s.nicNumber}) {
        if (*optional && listRulesContains(**optional, needle)) {
            return true;
        }
    }
    if (rules.searchId && listRulesContains(s.id, needle)) {
        return true;
    }
    // The custom values come last, so they are fetched only for a student whose own fields did not
    // match.
    if (rules.customValues) {
        const QStringList values = rules.customValues(s.id);
        for (const QString &value : values) {
            if (listRulesContains(value, needle)) {
                return true;
            }
        }
    }
    return false;
}

std::vector<Student> studentFilteredPage(std::vector<Student> students, const StudentQueryParams &q,
                                         const StudentListRules &rules)
{
    QString needle = q.searchQuery.value_or(QString());
    if (rules.trimSearch) {
        needle = needle.trimmed();
    }
    needle = needle.toLower();
    std::erase_if(students, [&](const Student &s) {
        return !studentMatchesFilters(s, q, rules) || (!needle.isEmpty() && !studentMatchesSearch(s, needle, rules));
    });

    const QString sortBy = q.sortBy.value_or(QString());
    const bool ascending = q.sortAscending;
    // Descending swaps the operands instead of negating the result: equal values stay equal, as a
    // strict ordering requires, and the stable sorts keep their incoming order in both directions.
    const auto ordered = [ascending](const auto &a, const auto &b) { return ascending ? a < b : b < a; };
    if (sortBy == QLatin1String("name")) {
        std::stable_sort(students.begin(), students.end(),
                         [&](const Student &a, const Student &b) { return ordered(a.firstName, b.firstName); });
    } else if (sortBy == QLatin1String("admissionDate")) {
        std::stable_sort(students.begin(), students.end(), [&](const Student &a, const Student &b) {
            return ordered(a.admissionDate.toMSecsSinceEpoch(), b.admissionDate.toMSecsSinceEpoch());
        });
    } else if (sortBy == QLatin1String("rollNumber")) {
        // Compared as text, so "10" comes before "2"; a missing roll number counts as empty and
        // comes first when ascending.
        std::stable_sort(students.begin(), students.end(), [&](const Student &a, const Student &b) {
            return ordered(a.rollNumber.value_or(QString()), b.rollNumber.value_or(QString()));
        });
    }

    const qsizetype offset = std::max(0, q.offset);
    if (offset >= qsizetype(students.size())) {
        return {};
    }
    // With 45 matches, offset 40 and limit 20, end is min(45, 60) = 45 and the page holds five
    // students. A negative limit counts as 0 and gives an empty page.
    const qsizetype end = std::min<qsizetype>(qsizetype(students.size()), offset + std::max(0, q.limit));
    return std::vector<Student>(std::make_move_iterator(students.begin() + offset),
                                std::make_move_iterator(students.begin() + end));
}

QString studentQueryKey(const StudentQueryParams &q)
{
    // The prefix separates a set but empty value ("=") from an unset one ("~"); a value that is
    // itself "~" becomes "=~".
    const auto text = [](const std::optional<QString> &value) {
        return value ? QStringLiteral("=") + *value : QStringLiteral("~");
    };
    const auto flag = [](const std::optional<bool> &value) {
        return value ? (*value ? QStringLiteral("1") : QStringLiteral("0")) : QStringLiteral("~");
    };
    QStringList parts {text(q.schoolId),
                       text(q.searchQuery),
                       text(q.classId),
                       text(q.sectionId),
                       text(q.gender),
                       text(q.category),
                       flag(q.active),
                       q.archived ? QStringLiteral("1") : QStringLiteral("0"),
                       QString::number(q.offset),
                       QString::number(q.limit),
                       text(q.sortBy),
                       q.sortAscending ? QStringLiteral("1") : QStringLiteral("0")};
    return parts.join(QLatin1Char('\x1f'));
}

} // namespace veltra::students
