// Sorted pages of a local student list whose rows were loaded from the table files (held as their stored
// text, read only for the fields the list sorts and filters on) are those of the same rows held as objects.
#include "core/database/local_database.h"
#include "core/database/local_database_io.h"
#include "core/database/local_database_memory.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_repository_impl.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace veltra::students {
namespace {

// Rows that keep the list fields in each place a reader looks: a first name, only a full name, only a
// student name, no payload at all (fields on the row), flags on the row or in the record, text flags and
// other spellings of the roll number and class.
std::vector<Json> filesPageRows(int count)
{
    static const char *const names[] = {"Meera", "arjun", "Zoya", "Émile", "Arjun", "kabir"};
    std::vector<Json> rows;
    for (int i = 0; i < count; ++i) {
        const std::string id = "fs" + std::to_string(100 + i);
        Json record = Json::object();
        record["id"] = id;
        record["schoolId"] = "s1";
        const std::string name = names[i % 6];
        switch (i % 4) {
        case 0:
            record["firstName"] = name;
            record["lastName"] = "K" + std::to_string(i);
            break;
        case 1:
            record["name"] = name + " Rao";
            break;
        case 2:
            record["studentName"] = name;
            break;
        default:
            break;
        }
        record[i % 3 ? "rollNumber" : "roll"] = std::to_string(i % 7);
        record[i % 5 ? "classId" : "className"] = "Class " + std::to_string(1 + i % 2);
        record["sectionId"] = i % 2 ? "A" : "B";
        record["gender"] = i % 3 ? "Male" : "Female";
        record["category"] = i % 4 ? "General" : "OBC";
        record["admissionDate"] = "202" + std::to_string(i % 5) + "-04-01T00:00:00.000";
        if (i % 9 == 4) {
            record["archived"] = "yes";
        }
        if (i % 5 == 3) {
            record["active"] = i % 2 ? Json(false) : Json("no");
        }
        Json row;
        if (i % 10 == 7) {
            // A row without a payload: the record's fields are the row's.
            row = record;
            row["active"] = i % 20 != 7;
        } else {
            row = HybridStudentRepository::studentLocalRow(record, false);
        }
        row["updatedAt"] = "2026-01-0" + std::to_string(1 + i % 3) + "T00:00:00.000";
        row["createdAt"] = "2025-12-01T00:00:00.000"; // the same rows in both stores, whenever written
        rows.push_back(std::move(row));
    }
    return rows;
}

std::shared_ptr<HybridStudentRepository> filesPageRepository(std::shared_ptr<database::LocalDatabase> db)
{
    HybridStudentRepository::Collaborators c;
    c.cloud = std::make_shared<StudentRepositoryImpl>(nullptr, QStringLiteral("s1"));
    c.localDb = std::move(db);
    return std::make_shared<HybridStudentRepository>(std::move(c));
}

std::vector<Student> filesPageList(HybridStudentRepository &repository, StudentQueryParams query)
{
    query.schoolId = QStringLiteral("s1");
    auto result = QCoro::waitFor(repository.getStudents(query));
    EXPECT_TRUE(result.has_value());
    return result.value_or(std::vector<Student> {});
}

TEST(StudentSortedPageFiles, PagesFromStoredTextsEqualPagesFromObjects)
{
    // A few rows, and a school's worth that the store reads in blocks on several threads.
    for (const int count : {60, 2600}) {
        auto objects = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        QCoro::waitFor(objects->initialize());
        QCoro::waitFor(objects->putAll(database::LocalEntityType::student, filesPageRows(count)));
        QTemporaryDir folder;
        {
            auto written = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(folder.path()));
            QCoro::waitFor(written->initialize());
            QCoro::waitFor(written->putAll(database::LocalEntityType::student, filesPageRows(count)));
            QCoro::waitFor(written->flush());
        }
        auto texts = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(folder.path()));
        QCoro::waitFor(texts->initialize());
        const auto stored = texts->store().storedRowNow(database::LocalEntityType::student, QStringLiteral("fs100"));
        ASSERT_TRUE(stored);
        ASSERT_TRUE(stored->isText()) << "the rows are meant to be read from their stored text";

        const std::vector<std::pair<const char *, std::function<void(StudentQueryParams &)>>> filters {
            {"all", [](StudentQueryParams &) {}},
            {"class", [](StudentQueryParams &q) { q.classId = QStringLiteral("Class 2"); }},
            {"gender and category", [](StudentQueryParams &q) {
                 q.gender = QStringLiteral("Female");
                 q.category = QStringLiteral("OBC");
             }},
            {"inactive", [](StudentQueryParams &q) { q.active = false; }},
            {"archived", [](StudentQueryParams &q) { q.archived = true; }},
        };
        // One repository goes through every list in turn (each adding the fields it needs to what the earlier
        // ones read); a fresh one reads each list as the first of its session.
        auto reused = filesPageRepository(texts);
        auto oracle = filesPageRepository(objects);
        for (const char *sortBy : {"name", "rollNumber", "admissionDate"}) {
            for (const auto &[filterName, filter] : filters) {
                for (const bool ascending : {true, false}) {
                    StudentQueryParams q;
                    filter(q);
                    q.sortBy = QString::fromLatin1(sortBy);
                    q.sortAscending = ascending;
                    // Far enough in for a row missing before the page to shift it.
                    q.offset = count > 100 ? 100 : 3;
                    q.limit = 20;
                    const std::vector<Student> expected = filesPageList(*oracle, q);
                    ASSERT_FALSE(expected.empty()) << count << " rows, " << sortBy << " " << filterName;
                    auto fresh = filesPageRepository(texts);
                    const std::vector<Student> first = filesPageList(*fresh, q);
                    const std::vector<Student> again = filesPageList(*reused, q);
                    ASSERT_EQ(first.size(), expected.size()) << count << " rows, " << sortBy << " " << filterName;
                    ASSERT_EQ(again.size(), expected.size()) << count << " rows, " << sortBy << " " << filterName;
                    for (size_t i = 0; i < expected.size(); ++i) {
                        EXPECT_EQ(first[i], expected[i]) << count << " rows, " << sortBy << " " << filterName << " " << i << " "
                                                         << first[i].id.toStdString() << " " << expected[i].id.toStdString();
                        EXPECT_EQ(again[i], expected[i]) << count << " rows, " << sortBy << " " << filterName << " " << i << " "
                                                         << again[i].id.toStdString() << " " << expected[i].id.toStdString();
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace veltra::students
