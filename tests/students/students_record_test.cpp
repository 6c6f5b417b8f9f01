/*
 * Tests the parts of the student feature that work on plain values, with no database or cloud
 * behind them. JSON text goes through the loose mapper to a `Student`, and a `Student` goes
 * through its DTO to JSON and back. Class names are brought to one normal form while document ids
 * are left alone. The list rules filter, search, sort and cut pages from a vector, and a query key
 * tells one query from another.
 */
#include "features/students/data/student_dto.h"
#include "features/students/domain/student_class_key.h"
#include "features/students/domain/student_list_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::students {
namespace {

// Takes the full path from text to domain object. Text that is not valid JSON makes `parse` throw,
// which fails the test.
Student mapped(const char *json)
{
    return StudentJsonMapper::fromLooseMap(Json::parse(json)).toDomain();
}

TEST(StudentRecordTest, AMapWithOnlyANameGetsEveryDefault)
{
    const Student s = mapped(R"({"name": "Asha  Rani Verma"})");
    // The first word becomes the first name and the rest the last name; the doubled space must not
    // leave a blank in front of "Rani".
    EXPECT_EQ(s.firstName, "Asha");
    EXPECT_EQ(s.lastName, "Rani Verma");
    EXPECT_EQ(s.id, "unknown");
    EXPECT_EQ(s.gender, "Unknown");
    EXPECT_EQ(s.country, "India");
    EXPECT_TRUE(s.active);
    EXPECT_FALSE(s.archived);
    // A missing date of birth or admission gets a marker date that this function recognizes, while
    // `createdAt` is optional and simply stays empty.
    EXPECT_TRUE(isUnknownStudentDate(s.dateOfBirth));
    EXPECT_TRUE(isUnknownStudentDate(s.admissionDate));
    EXPECT_EQ(s.createdAt, std::nullopt);

    const Student one = mapped(R"({"name": "Asha"})");
    EXPECT_EQ(one.lastName, "");
    EXPECT_EQ(one.fullName(), "Asha ");
    // An empty first name does not fall through to "name".
    EXPECT_EQ(mapped(R"({"firstName": "", "name": "Asha Verma"})").firstName, "Student");
}

TEST(StudentRecordTest, LooseValuesReadAsTheirFields)
{
    struct Case
    {
        const char *json;
        // A function and not an expected value, so that one input can be checked in several
        // fields.
        std::function<void(const Student &)> check;
    };
    const std::vector<Case> cases {
        {R"({"active": "inactive"})", [](const Student &s) { EXPECT_FALSE(s.active); }},
        {R"({"active": "maybe"})", [](const Student &s) { EXPECT_TRUE(s.active); }},
        {R"({"archived": 1})", [](const Student &s) { EXPECT_TRUE(s.archived); }},
        {R"({"transportEnabled": "  YES "})", [](const Student &s) { EXPECT_TRUE(s.transportEnabled); }},
        {R"({"admissionNo": "A-17"})",
         [](const Student &s) {
             // One key fills two fields here, as `caste` does in the next case.
             EXPECT_EQ(s.admissionNumber, "A-17");
             EXPECT_EQ(s.nicNumber, "A-17");
         }},
        {R"({"caste": "OBC"})",
         [](const Student &s) {
             EXPECT_EQ(s.category, "OBC");
             EXPECT_EQ(s.caste, "OBC");
         }},
        {R"({"mobile": 9876543210, "rollNo": 12, "class": " 5 "})",
         [](const Student &s) {
             // This number is above 4294967295, so reading it as a 32-bit integer would spoil it.
             EXPECT_EQ(s.mobile, "9876543210");
             EXPECT_EQ(s.rollNumber, "12");
             // The mapper only trims: "5" does not become "Class 5" here, as that is the work of
             // `StudentClassKey`.
             EXPECT_EQ(s.classId, "5");
         }},
        {R"({"dob": "2015-06-01"})",
         [](const Student &s) {
             EXPECT_EQ(s.dateOfBirth.date(), QDate(2015, 6, 1));
             // Under the short key `dob` the admission date stays unknown, whereas a birth date
             // given as `dateOfBirth` in the next case also fills a missing admission date.
             EXPECT_TRUE(isUnknownStudentDate(s.admissionDate));
         }},
        {R"({"dateOfBirth": "01/06/2015"})",
         [](const Student &s) {
             // Slashed dates are read day first: 1 June, not 6 January.
             EXPECT_EQ(s.dateOfBirth.date(), QDate(2015, 6, 1));
             EXPECT_EQ(s.admissionDate, s.dateOfBirth);
         }},
        {R"({"dateOfBirth": "not a date", "createdAt": "never"})",
         [](const Student &s) {
             EXPECT_TRUE(isUnknownStudentDate(s.dateOfBirth));
             EXPECT_EQ(s.createdAt, std::nullopt);
         }},
        {R"({"middleName": "  ", "firstName": "Ravi", "lastName": "Kumar"})",
         [](const Student &s) { EXPECT_EQ(s.fullName(), "Ravi Kumar"); }},
        {R"({"middleName": "Lal", "firstName": "Ravi", "lastName": "Kumar"})",
         [](const Student &s) { EXPECT_EQ(s.fullName(), "Ravi Lal Kumar"); }},
    };
    for (const auto &c : cases) {
        // Adds the input to each failure message, since the checks alone do not tell which case
        // was running.
        SCOPED_TRACE(c.json);
        c.check(mapped(c.json));
    }
}

TEST(StudentRecordTest, TheJsonFormRoundTripsThroughTheMapper)
{
    Student s;
    s.id = "st1";
    s.firstName = "Meera";
    s.lastName = "Iyer";
    s.rollNumber = "7";
    s.schoolId = "s1";
    s.classId = "Class 5";
    // A leap day at midnight, while the admission date below has a time of day; both parts must
    // survive the trip.
    s.dateOfBirth = QDateTime(QDate(2016, 2, 29), QTime(0, 0));
    s.admissionDate = QDateTime(QDate(2022, 4, 1), QTime(9, 30));
    s.hostelEnabled = true;
    s.gender = QStringLiteral("Female");
    const Json json = StudentDto::fromDomain(s).toJson();
    // `at` throws on a missing key, so this demands a key that is present and null. `customFields`
    // must be absent altogether.
    EXPECT_TRUE(json.at("createdAt").is_null());
    EXPECT_TRUE(json.at("middleName").is_null());
    EXPECT_FALSE(json.contains("customFields"));
    // Holds only if keys keep their insertion order; sorted, `createdAt` would come before `id`.
    EXPECT_EQ(json.begin().key(), "id");
    // Compares the whole record, so a field written by `toJson` but not read by the mapper shows
    // up here once it is set.
    EXPECT_EQ(StudentJsonMapper::fromLooseMap(json).toDomain(), s);
}

TEST(StudentClassKeyTest, NamesTakeTheirNormalFormAndDocumentIdsStayAsTheyAre)
{
    // Digits, Roman numerals and number words meet in one form, but only up to 12, so "13" stays.
    // A section is dropped from "X-A" and "Nursery B", yet "lkg a" and "10th" are left as they
    // came.
    const std::vector<std::pair<QString, QString>> names {
        {"5", "Class 5"},        {"05", "Class 5"},      {"Std. 5", "Class 5"},   {"class-V", "Class 5"},
        {"v", "Class 5"},        {"Fifth", "Class 5"},   {"five", "Class 5"},     {"Class 5", "Class 5"},
        {"13", "13"},            {"LKG", "LKG"},         {"lower kg", "LKG"},     {"lkg a", "lkg a"},
        {"Nursery B", "Nursery"}, {"10th", "10th"},      {"X-A", "Class 10"},     {"  grade   12 ", "Class 12"},
        {"", ""},
    };
    for (const auto &[raw, normal] : names) {
        EXPECT_EQ(StudentClassKey::storedForm(raw), normal) << raw.toStdString();
    }
    // A class document id is never rewritten: the structure's own ids, and any id of the school's classes.
    EXPECT_EQ(StudentClassKey::normalizeName("cls_s1_class_5"), "_s1_class_5"); // what a name rewrite would do
    EXPECT_EQ(StudentClassKey::storedForm("cls_s1_class_5"), "cls_s1_class_5");
    // An id that happens to start with "Std" loses those letters as if they were the class word.
    // Passing the school's known ids prevents it, because an exact match is returned untouched.
    EXPECT_EQ(StudentClassKey::storedForm("Std4xQ9vLm2PzT7kYw1R"), "4xQ9vLm2PzT7kYw1R");
    EXPECT_EQ(StudentClassKey::storedForm("Std4xQ9vLm2PzT7kYw1R", {"Std4xQ9vLm2PzT7kYw1R"}), "Std4xQ9vLm2PzT7kYw1R");
    // Known ids protect only themselves; other names are still normalized.
    EXPECT_EQ(StudentClassKey::storedForm("V", {"Std4xQ9vLm2PzT7kYw1R"}), "Class 5");
}

TEST(StudentListRulesTest, FiltersSearchSortAndPages)
{
    std::vector<Student> students;
    // Names run against the index: 0 is `Name44` and 44 is `Name00`, so a sort that does nothing
    // would be noticed. Every third student, 15 in all, has an empty class.
    for (int i = 0; i < 45; ++i) {
        Student s;
        s.id = QStringLiteral("id-%1").arg(i);
        s.firstName = QStringLiteral("Name%1").arg(44 - i, 2, 10, QLatin1Char('0'));
        s.classId = i % 3 == 0 ? QString() : QStringLiteral("Class 5");
        s.gender = i % 2 ? QStringLiteral("Male") : QStringLiteral("Female");
        students.push_back(s);
    }
    StudentQueryParams q;
    // Skipping 40 of 45 leaves 5; an offset equal to the size gives an empty page, not an error.
    q.offset = 40;
    EXPECT_EQ(studentFilteredPage(students, q, {}).size(), 5U);
    q.offset = 45;
    EXPECT_TRUE(studentFilteredPage(students, q, {}).empty());

    // An empty class filter: ignored by cloud rules, applied (empty classes only) by local rules.
    q = {};
    // Raised above 45 so that the page size cannot hide a wrong count.
    q.limit = 100;
    q.classId = QString();
    EXPECT_EQ(studentFilteredPage(students, q, {}).size(), 45U);
    StudentListRules local;
    local.applyEmptyPlacementFilters = true;
    EXPECT_EQ(studentFilteredPage(students, q, local).size(), 15U);

    q = {};
    q.sortBy = QStringLiteral("name");
    // The limit must be applied after sorting; cutting first would leave only `Name44` and
    // `Name43`.
    q.limit = 2;
    const auto sorted = studentFilteredPage(students, q, {});
    ASSERT_EQ(sorted.size(), 2U);
    EXPECT_EQ(sorted[0].firstName, "Name00");
    q.sortAscending = false;
    EXPECT_EQ(studentFilteredPage(students, q, {})[0].firstName, "Name44");

    // Searching the exact id finds the student with cloud rules, not with local rules.
    q = {};
    // Upper case on purpose, as the stored id is `id-7`. No name contains this text, so a hit can
    // only come from the id.
    q.searchQuery = QStringLiteral("ID-7");
    EXPECT_EQ(studentFilteredPage(students, q, {}).size(), 1U);
    local.searchId = false;
    EXPECT_TRUE(studentFilteredPage(students, q, local).empty());
}

TEST(StudentListRulesTest, TheQueryKeyTellsPagesApart)
{
    StudentQueryParams a;
    a.schoolId = QStringLiteral("s1");
    a.classId = QStringLiteral("Class 5");
    StudentQueryParams b = a;
    EXPECT_EQ(studentQueryKey(a), studentQueryKey(b));
    b.classId = QStringLiteral("Class 6");
    EXPECT_NE(studentQueryKey(a), studentQueryKey(b));
    // Starts again from `a`, so that each comparison differs in a single field.
    b = a;
    b.classId = std::nullopt;
    EXPECT_NE(studentQueryKey(a), studentQueryKey(b));
    b = a;
    // Tells the keys apart only while the default limit is something other than 50.
    b.limit = 50;
    EXPECT_NE(studentQueryKey(a), studentQueryKey(b));
}

} // namespace
} // namespace veltra::students
