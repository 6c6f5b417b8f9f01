// Sorted pages of a local student list read from the list keys kept beside the table file are those read from
// the rows themselves, before and after students are written, renamed and deleted.
#include "core/database/detail/local_table.h"
#include "core/database/detail/row_keys.h"
#include "core/database/local_database.h"
#include "core/database/local_database_io.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_repository_impl.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>

namespace veltra::students {
namespace {

using database::LocalEntityType;

// Rows with the list fields in every place a reader looks and every value the order must keep apart: names
// that differ only in case or accent, equal names (ties in store order), only a full name or a student name,
// none at all, rows without a payload, flags as texts, missing roll numbers and categories, dates with and
// without a zone.
Json keptKeysStudentRow(int i)
{
    static const char *const names[] = {"Meera", "meera", "Émile", "Arjun", "arjun ", "Zoya", "Ærin", "Kabir"};
    Json record = Json::object();
    record["id"] = "kk" + std::to_string(100 + i);
    record["schoolId"] = i % 23 == 0 ? "s2" : "s1";
    const std::string name = names[i % 8];
    switch (i % 5) {
    case 0:
    case 1:
        record["firstName"] = name;
        record["lastName"] = "L" + std::to_string(i);
        break;
    case 2:
        record["name"] = name + " Rao";
        break;
    case 3:
        record["studentName"] = name;
        break;
    default:
        break;
    }
    if (i % 6 != 5) {
        record[i % 3 ? "rollNumber" : "roll"] = std::to_string(i % 11);
    }
    record[i % 7 ? "classId" : "className"] = "Class " + std::to_string(1 + i % 3);
    record["sectionId"] = i % 2 ? "A" : "B";
    record["gender"] = i % 3 ? "Male" : "Female";
    if (i % 4 != 2) {
        record["category"] = i % 4 ? "General" : "OBC";
    }
    if (i % 13 != 6) {
        record["admissionDate"] = i % 2 ? "202" + std::to_string(i % 5) + "-04-01T00:00:00.000"
                                        : "202" + std::to_string(i % 4) + "-06-15T08:30:00.000Z";
    }
    if (i % 9 == 4) {
        record["archived"] = "yes";
    }
    if (i % 5 == 3) {
        record["active"] = i % 2 ? Json(false) : Json("no");
    }
    Json row;
    if (i % 10 == 7) {
        row = record;
        row["active"] = i % 20 != 7;
    } else {
        row = HybridStudentRepository::studentLocalRow(record, false);
    }
    row["updatedAt"] = "2026-01-0" + std::to_string(1 + i % 4) + "T00:00:00.000";
    return row;
}

struct KeptKeysStore
{
    QTemporaryDir support;

    QString table() const { return QDir(support.path()).filePath(QStringLiteral("local_store/v1/student.json")); }

    std::shared_ptr<database::LocalDatabase> open() const
    {
        auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(support.path()));
        QCoro::waitFor(db->initialize());
        return db;
    }
};

// A page read by a repository made afresh over a store opened afresh: the first read of a session.
std::vector<Student> keptKeysPage(const std::shared_ptr<database::LocalDatabase> &db, StudentQueryParams query)
{
    HybridStudentRepository::Collaborators c;
    c.cloud = std::make_shared<StudentRepositoryImpl>(nullptr, QStringLiteral("s1"));
    c.localDb = db;
    HybridStudentRepository repository(std::move(c));
    query.schoolId = QStringLiteral("s1");
    auto result = QCoro::waitFor(repository.getStudents(query));
    EXPECT_TRUE(result.has_value());
    return result.value_or(std::vector<Student> {});
}

std::vector<QString> keptKeysIds(const std::vector<Student> &students)
{
    std::vector<QString> ids;
    for (const Student &s : students) {
        ids.push_back(s.id);
    }
    return ids;
}

// Whether the store's student rows were loaded with their kept keys, and how many rows have them.
size_t keptKeysRows(database::LocalDatabase &db)
{
    size_t kept = 0;
    const std::string &form = db.store().keptKeysForm(LocalEntityType::student);
    for (const auto &row : db.store().rowSnapshot(LocalEntityType::student)) {
        kept += !form.empty() && !row->keptKeys(form).empty();
    }
    return kept;
}

TEST(StudentKeptKeys, SortedPagesFromKeptKeysEqualPagesFromTheRows)
{
    constexpr int kRows = 400;
    KeptKeysStore kept;
    {
        auto db = kept.open();
        std::vector<Json> rows;
        for (int i = 0; i < kRows; ++i) {
            rows.push_back(keptKeysStudentRow(i));
        }
        QCoro::waitFor(db->putAll(LocalEntityType::student, std::move(rows)));
    }
    // The same files without the keys file: an older program's, read row by row.
    KeptKeysStore plain;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(plain.table()).absolutePath()));
    ASSERT_TRUE(QFile::copy(kept.table(), plain.table()));

    const std::vector<std::pair<const char *, std::function<void(StudentQueryParams &)>>> filters {
        {"all", [](StudentQueryParams &) {}},
        {"class and section", [](StudentQueryParams &q) {
             q.classId = QStringLiteral("Class 2");
             q.sectionId = QStringLiteral("A");
         }},
        {"gender and category", [](StudentQueryParams &q) {
             q.gender = QStringLiteral("Female");
             q.category = QStringLiteral("OBC");
         }},
        {"inactive", [](StudentQueryParams &q) { q.active = false; }},
        {"archived", [](StudentQueryParams &q) { q.archived = true; }},
    };
    for (const char *sortBy : {"name", "rollNumber", "admissionDate"}) {
        for (const auto &[filterName, filter] : filters) {
            for (const bool ascending : {true, false}) {
                for (const int offset : {0, 7}) {
                    StudentQueryParams q;
                    filter(q);
                    q.sortBy = QString::fromLatin1(sortBy);
                    q.sortAscending = ascending;
                    q.offset = offset;
                    q.limit = 25;
                    auto fromKeys = kept.open();
                    auto fromRows = plain.open();
                    ASSERT_EQ(keptKeysRows(*fromKeys), size_t(kRows));
                    ASSERT_EQ(keptKeysRows(*fromRows), 0u);
                    const auto expected = keptKeysPage(fromRows, q);
                    const auto page = keptKeysPage(fromKeys, q);
                    ASSERT_FALSE(expected.empty()) << sortBy << " " << filterName << " " << offset;
                    EXPECT_EQ(keptKeysIds(page), keptKeysIds(expected))
                        << sortBy << " " << filterName << (ascending ? " ascending " : " descending ") << offset;
                    EXPECT_EQ(page, expected) << sortBy << " " << filterName;
                }
            }
        }
    }
}

TEST(StudentKeptKeys, WritesRenamesAndDeletesShowInTheNextSortedPage)
{
    KeptKeysStore store;
    {
        auto db = store.open();
        std::vector<Json> rows;
        for (int i = 0; i < 120; ++i) {
            rows.push_back(keptKeysStudentRow(i));
        }
        QCoro::waitFor(db->putAll(LocalEntityType::student, std::move(rows)));
    }
    StudentQueryParams byName;
    byName.sortBy = QStringLiteral("name");
    byName.limit = 5;
    auto db = store.open();
    ASSERT_EQ(keptKeysRows(*db), 120u);
    const auto before = keptKeysIds(keptKeysPage(db, byName));
    ASSERT_EQ(before.size(), 5u);
    EXPECT_NE(before.front(), QStringLiteral("kk150"));

    // A student renamed to sort first, one written anew, and the first of the page deleted.
    const auto renamed = [](int i, const char *first) {
        Json row = keptKeysStudentRow(i);
        row["payload"]["firstName"] = first;
        row["firstName"] = first;
        return row;
    };
    QCoro::waitFor(db->putNormalized(LocalEntityType::student, renamed(50, "Aaron")));
    QCoro::waitFor(db->putNormalized(LocalEntityType::student, renamed(120, "Aadi")));
    QCoro::waitFor(db->softDelete(LocalEntityType::student, before.front()));
    const auto after = keptKeysIds(keptKeysPage(db, byName));
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[0], QStringLiteral("kk220"));
    EXPECT_EQ(after[1], QStringLiteral("kk150"));
    EXPECT_EQ(std::count(after.begin(), after.end(), before.front()), 0);

    // Renamed back: the page before, less the deleted student.
    QCoro::waitFor(db->putNormalized(LocalEntityType::student, keptKeysStudentRow(50)));
    QCoro::waitFor(db->hardDelete(LocalEntityType::student, QStringLiteral("kk220")));
    const auto restored = keptKeysIds(keptKeysPage(db, byName));
    EXPECT_EQ(std::vector<QString>(restored.begin(), restored.begin() + 4),
              std::vector<QString>(before.begin() + 1, before.end()));

    // The next session reads the keys written on close, with the same page.
    const auto closed = keptKeysPage(db, byName);
    db.reset();
    auto reopened = store.open();
    EXPECT_EQ(keptKeysRows(*reopened), 120u);
    EXPECT_EQ(keptKeysPage(reopened, byName), closed);
}

} // namespace
} // namespace veltra::students
