#pragma once

#include "features/students/domain/student.h"

#include <functional>
#include <vector>

// The in-memory filter, search, sort and page of the student lists, shared by the cloud and the local
// reads, and the key that tells one list query from another.
namespace veltra::students {

struct StudentListRules
{
    // Cloud reads skip empty class and section filters; local reads apply them (matching empty values).
    bool applyEmptyPlacementFilters = false;
    // The search text trimmed (cloud) or as typed (local), then lower-cased.
    bool trimSearch = true;
    // Whether the search also looks at the record id (cloud only).
    bool searchId = true;
    // The custom field values of a student, as text, for the search.
    std::function<QStringList(const QString &studentId)> customValues;
    // The stored form of a class value for the class filter (StudentClassKey::storedForm).
    std::function<QString(const QString &)> classForm;
};

// Filters, searches, sorts and pages the students for the query.
std::vector<Student> studentFilteredPage(std::vector<Student> students, const StudentQueryParams &query,
                                         const StudentListRules &rules);

// Whether the student passes the query's filters (not the search).
bool studentMatchesFilters(const Student &student, const StudentQueryParams &query, const StudentListRules &rules);
// Whether the student matches the lower-cased search text.
bool studentMatchesSearch(const Student &student, const QString &needle, const StudentListRules &rules);

// Everything of the query that decides which students a page holds, school included, as one text: two
// queries with the same key ask for the same page.
QString studentQueryKey(const StudentQueryParams &query);

} // namespace veltra::students
