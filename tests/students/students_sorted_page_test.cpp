// Sorted pages of the local student list, against a stable sort of the whole filtered list.
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_repository_impl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <algorithm>

namespace veltra::students {
namespace {

// Rows of every shape the store holds: a first name or only a full name or neither, names that differ only
// by case or accents, many equal names, flags as text, the other spellings of the roll number and missing
// dates.
std::vector<Json> sortedPageRows()
{
    static const char *const names[] = {"asha", "Asha", "ASHA", "Émile", "Zed", "ravi", "Ravi", "Ravi", "Ravi", ""};
    std::vector<Json> rows;
    for (int i = 0; i < 120; ++i) {
        Json payload = Json::object();
        payload["id"] = QStringLiteral("st%1").arg(i, 3, 10, QLatin1Char('0')).toStdString();
        payload["schoolId"] = "s1";
        const char *name = names[i % 10];
        if (i % 7 == 3) {
            payload["name"] = std::string(name) + " Kumar " + std::to_string(i);
        } else if (*name) {
            payload["firstName"] = name;
            payload["lastName"] = "L" + std::to_string(i);
        }
        if (i % 4 == 1) {
            payload["rollNo"] = std::to_string(i % 13);
        } else if (i % 4 == 2) {
            payload["rollNumber"] = std::to_string(i % 9);
        }
        if (i % 6 != 5) {
            payload["admissionDate"] = QStringLiteral("202%1-04-0%2T00:00:00.000").arg(i % 4).arg(1 + i % 3).toStdString();
        }
        payload["classId"] = QStringLiteral("Class %1").arg(1 + i % 3).toStdString();
        payload["sectionId"] = i % 2 ? "A" : "B";
        payload["gender"] = i % 3 ? "Male" : "Female";
        if (i % 11 == 10) {
            payload["archived"] = "yes";
        }
        if (i % 8 == 7) {
            payload["active"] = false;
        }
        Json row = HybridStudentRepository::studentLocalRow(payload, false);
        // Two groups of equal stamps: ties of the store's order too.
        row["updatedAt"] = i % 2 ? "2026-01-01T00:00:00.000" : "2026-02-01T00:00:00.000";
        rows.push_back(std::move(row));
    }
    return rows;
}

class StudentSortedPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        QCoro::waitFor(db->initialize());
        QCoro::waitFor(db->putAll(database::LocalEntityType::student, sortedPageRows()));
        HybridStudentRepository::Collaborators c;
        c.cloud = std::make_shared<StudentRepositoryImpl>(nullptr, QStringLiteral("s1"));
        c.localDb = db;
        repository = std::make_shared<HybridStudentRepository>(std::move(c));
    }

    std::vector<Student> list(StudentQueryParams query)
    {
        query.schoolId = QStringLiteral("s1");
        auto result = QCoro::waitFor(repository->getStudents(query));
        EXPECT_TRUE(result.has_value());
        return result.value_or(std::vector<Student> {});
    }

    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<HybridStudentRepository> repository;
};

QStringList sortedPageIds(const std::vector<Student> &students)
{
    QStringList ids;
    for (const Student &s : students) {
        ids << s.id + QLatin1Char(':') + s.firstName;
    }
    return ids;
}

TEST_F(StudentSortedPageTest, PagesMatchAStableSortOfTheWholeList)
{
    const std::vector<std::pair<const char *, std::function<void(StudentQueryParams &)>>> filters {
        {"all", [](StudentQueryParams &) {}},
        {"class", [](StudentQueryParams &q) { q.classId = QStringLiteral("Class 2"); }},
        {"section and gender", [](StudentQueryParams &q) {
             q.sectionId = QStringLiteral("A");
             q.gender = QStringLiteral("Male");
         }},
        {"inactive", [](StudentQueryParams &q) { q.active = false; }},
        {"archived", [](StudentQueryParams &q) { q.archived = true; }},
    };
    const std::vector<std::pair<int, int>> pages {{0, 7}, {5, 9}, {30, 50}, {100, 50}, {0, 0}};
    for (const char *sortBy : {"name", "rollNumber", "admissionDate"}) {
        for (const bool ascending : {true, false}) {
            for (const auto &[filterName, filter] : filters) {
                // The whole filtered list in the store's order, sorted as a stable sort of students does.
                StudentQueryParams whole;
                filter(whole);
                whole.limit = 100000;
                std::vector<Student> expected = list(whole);
                const auto ordered = [ascending](const auto &a, const auto &b) { return ascending ? a < b : b < a; };
                std::stable_sort(expected.begin(), expected.end(), [&](const Student &a, const Student &b) {
                    if (QLatin1String(sortBy) == QLatin1String("name")) {
                        return ordered(a.firstName, b.firstName);
                    }
                    if (QLatin1String(sortBy) == QLatin1String("rollNumber")) {
                        return ordered(a.rollNumber.value_or(QString()), b.rollNumber.value_or(QString()));
                    }
                    return ordered(a.admissionDate.toMSecsSinceEpoch(), b.admissionDate.toMSecsSinceEpoch());
                });
                for (const auto &[offset, limit] : pages) {
                    StudentQueryParams q = whole;
                    q.sortBy = QString::fromLatin1(sortBy);
                    q.sortAscending = ascending;
                    q.offset = offset;
                    q.limit = limit;
                    const auto first = std::min<size_t>(size_t(offset), expected.size());
                    const auto last = std::min<size_t>(first + size_t(limit), expected.size());
                    const std::vector<Student> slice(expected.begin() + qsizetype(first), expected.begin() + qsizetype(last));
                    const auto page = list(q);
                    EXPECT_EQ(sortedPageIds(page), sortedPageIds(slice))
                        << sortBy << (ascending ? " ascending " : " descending ") << filterName << " " << offset << "+"
                        << limit;
                    // The students of the page are whole, not only their sort fields.
                    for (size_t i = 0; i < page.size() && i < slice.size(); ++i) {
                        EXPECT_EQ(page[i], slice[i]) << page[i].id.toStdString();
                    }
                }
            }
        }
    }
}

TEST_F(StudentSortedPageTest, APageFollowsARowWrittenSinceTheLastRead)
{
    StudentQueryParams q;
    q.sortBy = QStringLiteral("name");
    q.limit = 1;
    ASSERT_EQ(list(q).front().firstName, "ASHA");
    // The row read last time is replaced: its new name sorts first.
    auto row = QCoro::waitFor(db->getById(database::LocalEntityType::student, QStringLiteral("st050")));
    ASSERT_TRUE(row.has_value());
    (*row)["payload"]["firstName"] = "AAA";
    QCoro::waitFor(db->put(database::LocalEntityType::student, *row));
    const auto page = list(q);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page.front().id, "st050");
    EXPECT_EQ(page.front().firstName, "AAA");
}


// A repository made afresh over the same store starts from the list keys an earlier one read: its pages
// follow the rows written since, and equal those of a repository over a store that never read them.
TEST_F(StudentSortedPageTest, ANewRepositoryOverTheSameStoreFollowsTheRowsWrittenSince)
{
    StudentQueryParams q;
    q.sortBy = QStringLiteral("name");
    q.limit = 100000;
    ASSERT_FALSE(list(q).empty());
    auto row = QCoro::waitFor(db->getById(database::LocalEntityType::student, QStringLiteral("st050")));
    ASSERT_TRUE(row.has_value());
    (*row)["payload"]["firstName"] = "AAA";
    (*row)["payload"]["rollNumber"] = "0";
    QCoro::waitFor(db->put(database::LocalEntityType::student, *row));
    QCoro::waitFor(db->hardDelete(database::LocalEntityType::student, QStringLiteral("st020")));

    const auto repositoryOver = [](std::shared_ptr<database::LocalDatabase> store) {
        HybridStudentRepository::Collaborators c;
        c.cloud = std::make_shared<StudentRepositoryImpl>(nullptr, QStringLiteral("s1"));
        c.localDb = std::move(store);
        return std::make_shared<HybridStudentRepository>(std::move(c));
    };
    auto fresh = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
    QCoro::waitFor(fresh->initialize());
    QCoro::waitFor(fresh->putAll(database::LocalEntityType::student,
                                 QCoro::waitFor(db->getAll(database::LocalEntityType::student))));
    const auto again = repositoryOver(db);
    const auto unread = repositoryOver(fresh);
    for (const char *sortBy : {"name", "rollNumber"}) {
        for (const bool archived : {false, true}) {
            StudentQueryParams page;
            page.schoolId = QStringLiteral("s1");
            page.sortBy = QString::fromLatin1(sortBy);
            page.archived = archived;
            page.limit = 100000;
            const auto kept = QCoro::waitFor(again->getStudents(page));
            const auto read = QCoro::waitFor(unread->getStudents(page));
            ASSERT_TRUE(kept && read);
            EXPECT_EQ(sortedPageIds(*kept), sortedPageIds(*read)) << sortBy << archived;
        }
    }
    StudentQueryParams first = q;
    first.schoolId = QStringLiteral("s1");
    first.limit = 1;
    const auto top = QCoro::waitFor(again->getStudents(first));
    ASSERT_TRUE(top && top->size() == 1);
    EXPECT_EQ(top->front().id, "st050");
}

} // namespace
} // namespace veltra::students
