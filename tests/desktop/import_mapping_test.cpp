/*
 * Checks the steps that turn spreadsheet content into stored records: picking the sheet and header
 * row, mapping headers to field keys, converting cells, normalising values, and then
 * canonicalising, validating and mapping rows per module. Most tests are tables of input and
 * expected output, with the input printed on failure. Two pieces of global state matter. Tests
 * that look up modules call bootstrapImportModules first, and tests that replace the global Clock
 * take the fake one away again before they go on.
 */
#include "core/desktop/import/entity_custom_field_service.h"
#include "core/desktop/import/import_history_record.h"
#include "core/desktop/import/import_module_registry.h"
#include "core/desktop/import/import_sheet_selection.h"
#include "core/desktop/import/master_data_resolver.h"
#include "core/desktop/import/smart_import_mapper.h"
#include "core/desktop/import/workbook_reader.h"
#include "veltra/foundation/clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::desktop;

namespace {

TEST(SmartImportMapper, MapsHeadersThroughTheAliasTables)
{
    struct Case
    {
        const char *entity;
        const char *header;
        const char *key;
    };
    // Singular and plural entity names share one alias table. Cell wrappers such as
    // "TextCellValue(...)" and invisible characters such as U+200B are removed before matching. A
    // header without an alias becomes its own camel-case key, as "2nd Language" gives
    // "2ndLanguage", and one without letters or digits gives an empty key.
    const Case cases[] = {
        {"student", "Adm. No.", "admissionNumber"},       // exact pass, alias "adm no"
        {"student", "Student's Full Name", "name"},       // fuzzy: "full name" (9) beats "name" (4)
        {"student", "Roll No", "admissionNo"},
        {"student", "Blood Pressure", "bloodGroup"},      // "blood" is contained
        {"student", "Hobby Club", "hobbyClub"},           // nothing: camel case
        {"student", "SR No", "admissionNumber"},          // earlier field than schoolRegisterNumber
        {"students", "  DOB ", "dateOfBirth"},
        {"student", "TextCellValue(Father's Name)", "fatherName"},
        {"student", "Class\u200B", "classId"},
        {"student", "", ""},
        {"student", "  ---  ", ""},
        {"teacher", "Emp No", "employeeId"},
        {"teachers", "Subjects", "assignedSubjectIds"},
        {"staff", "Shift Assignment", "shift"},
        {"staffs", "Role", "role"},
        {"parent", "Mobile", "primaryContactNumber"},
        {"parent", "Children", "linkedStudentIds"},
        {"libraryMember", "Name", "name"},                // any other module uses the student table
        {"student", "Aadhaar", "aadhaarNumber"},
        {"student", "2nd Language", "2ndLanguage"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SmartImportMapper::mapColumn(QString::fromUtf8(c.entity), QString::fromUtf8(c.header)),
                  QString::fromUtf8(c.key))
            << c.entity << " / " << c.header;
    }
    // The arguments are key first and entity second, the reverse of mapColumn. Both are strings,
    // so a swap would still compile.
    EXPECT_TRUE(SmartImportMapper::isKnownField(QStringLiteral("admissionNo"), QStringLiteral("student")));
    EXPECT_FALSE(SmartImportMapper::isKnownField(QStringLiteral("hobbyClub"), QStringLiteral("student")));
    EXPECT_FALSE(SmartImportMapper::isKnownField(QStringLiteral("cf_name"), QStringLiteral("student")));
    // Known fields depend on the module: "shift" is a staff field and is unknown for teachers.
    EXPECT_FALSE(SmartImportMapper::isKnownField(QStringLiteral("shift"), QStringLiteral("teacher")));
    // Adding or removing a known parent field means changing this count.
    EXPECT_EQ(SmartImportMapper::parentKnownFields().size(), 21);
}

TEST(SmartImportMapper, CellToString)
{
    struct Case
    {
        Json cell;
        // nullopt stands for "no value", which is different from an empty text.
        std::optional<QString> text;
    };
    // Whole numbers lose a ".0" tail, whether they arrive as a number or as text, but "12.50" and
    // "007" stay as written so that codes are not damaged. The 12-digit values do not fit in 32
    // bits and must not turn into exponent form. Spreadsheet errors such as "#N/A" count as no
    // value, while other text starting with "#" is kept.
    const Case cases[] = {
        {Json(nullptr), std::nullopt},
        {Json(12.0), QStringLiteral("12")},
        {Json(12.5), QStringLiteral("12.5")},
        {Json(123456789012LL), QStringLiteral("123456789012")},
        {Json(123456789012.0), QStringLiteral("123456789012")},
        {Json("12.50"), QStringLiteral("12.50")},
        {Json("12.0"), QStringLiteral("12")},
        {Json("#N/A"), std::nullopt},
        {Json("#DIV/0!"), std::nullopt},
        {Json("#hashtag-long"), QStringLiteral("#hashtag-long")},
        {Json("TextCellValue(\"Asha\")"), QStringLiteral("Asha")},
        {Json("IntCellValue(5)"), QStringLiteral("5")},
        {Json("'quoted'"), QStringLiteral("quoted")},
        {Json("  NULL "), std::nullopt},
        {Json("   "), std::nullopt},
        {Json(true), QStringLiteral("true")},
        {Json("007"), QStringLiteral("007")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SmartImportMapper::cellToString(c.cell), c.text) << c.cell.dump();
    }
    // Workbook cells as the engine receives them.
    EXPECT_EQ(SmartImportMapper::cellValue(WorkbookCell::numberCell(123456789012.0)), Json(123456789012LL));
    // A fraction is kept, a date cell passes on its text, and an empty cell becomes null.
    EXPECT_EQ(SmartImportMapper::cellValue(WorkbookCell::numberCell(2.5)), Json(2.5));
    EXPECT_EQ(SmartImportMapper::cellValue(WorkbookCell::dateCell(QStringLiteral("2014-05-12"))), Json("2014-05-12"));
    EXPECT_EQ(SmartImportMapper::cellValue(WorkbookCell {}), Json(nullptr));
}

TEST(MasterDataResolver, NormalisesClassesAndSections)
{
    // Prefixes such as "class", "std" and "grade" are removed, and digits, Roman numerals and
    // number words all lead to the same name. A trailing section is dropped, so "Std VIII B" gives
    // "Class 8". What is not recognised as a class keeps its remaining text: "Class 13" gives
    // "13", "grade: 5th" gives "5th", and "senior wing" is only capitalised.
    const std::pair<const char *, const char *> classes[] = {
        {"Class 5", "Class 5"}, {"5", "Class 5"},       {"V", "Class 5"},         {"std-v", "Class 5"},
        {"Fifth", "Class 5"},   {"LKG", "LKG"},         {"l.k.g.", "LKG"},        {"Nursery A", "Nursery"},
        {"Class 13", "13"},     {"grade: 5th", "5th"},  {"  class   12 ", "Class 12"}, {"upper kg", "UKG"},
        {"PP-1", "PP-1"},       {"Std VIII B", "Class 8"}, {"Class 10 A", "Class 10"}, {"senior wing", "Senior Wing"},
        {"Standard: ten", "Class 10"},
    };
    for (const auto &[in, out] : classes) {
        EXPECT_EQ(MasterDataResolver::normalizeClass(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    }
    // The label in front is removed and the rest is put in upper case. A space or underscore
    // between letter and number disappears, so "c_10" gives "C10".
    const std::pair<const char *, const char *> sections[] = {
        {"a", "A"}, {"Section A", "A"}, {"sec-a", "A"}, {"b 2", "B2"}, {"c_10", "C10"},
        {"rose", "ROSE"}, {"Division B", "B"}, {"div: d", "D"},
    };
    for (const auto &[in, out] : sections) {
        EXPECT_EQ(MasterDataResolver::normalizeSection(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    }
    // Unlike the static normalisers, the resolver can answer "no value". Blank text, a missing
    // value and the word "invalid" in mixed case all give nullopt, while " iv " is trimmed and
    // read as 4.
    const MasterDataResolver resolver;
    EXPECT_EQ(resolver.resolveClass(QStringLiteral("InVaLiD")), std::nullopt);
    EXPECT_EQ(resolver.resolveClass(QStringLiteral("  ")), std::nullopt);
    EXPECT_EQ(resolver.resolveClass(std::nullopt), std::nullopt);
    EXPECT_EQ(resolver.resolveClass(QStringLiteral(" iv ")), QStringLiteral("Class 4"));
    EXPECT_EQ(resolver.resolveSection(QStringLiteral("sec b")), QStringLiteral("B"));
}

TEST(EntityCustomFieldService, SanitizeKeyAndInferDataType)
{
    // FakeClock takes microseconds, so the millisecond value is multiplied by 1000. A fixed time
    // is needed because the key for "***" is built from the clock.
    Clock::setInstance(std::make_shared<FakeClock>(qint64(1700000000123) * 1000));
    // Each run of other characters becomes one underscore, with none left at the ends. A leading
    // digit gets "f_" in front, and the accented letter in "Père" is replaced and not
    // transliterated. With nothing usable left, as in "***", the key is "cf_field_" plus the
    // current milliseconds.
    const std::pair<const char *, const char *> keys[] = {
        {"  Blood Group ", "cf_blood_group"}, {"2nd Language", "cf_f_2nd_language"},
        {"Père", "cf_p_re"},                  {"***", "cf_field_1700000000123"},
        {"Bus -- Route / No.", "cf_bus_route_no"},
    };
    for (const auto &[label, key] : keys) {
        EXPECT_EQ(EntityCustomFieldService::sanitizeKey(QString::fromUtf8(label)), QString::fromUtf8(key)) << label;
    }
    // The clock is global, so the frozen time must not leak into later tests.
    Clock::setInstance(nullptr);

    // Text is classified by its form: thousands separators still make a number, and a yes/no word
    // makes a boolean. Dates need slashes or the ISO form, so "12.5.2024" stays a string. Null
    // gives no hint and falls back to string.
    const std::pair<Json, const char *> types[] = {
        {Json("1,234"), "number"},   {Json("Y"), "boolean"},       {Json("12/5/24"), "date"},
        {Json("2024-05-12"), "date"}, {Json("12.5.2024"), "string"}, {Json(nullptr), "string"},
        {Json(3), "number"},         {Json(false), "boolean"},     {Json("2024-05-12T10:30:00Z"), "date"},
        {Json("-4.5"), "number"},    {Json("Route 4"), "string"},  {Json("no"), "boolean"},
    };
    for (const auto &[value, type] : types) {
        EXPECT_EQ(EntityCustomFieldService::inferDataType(value), QString::fromLatin1(type)) << value.dump();
    }
}

TEST(ImportModules, RegistrySynonymsAndTheRequireMessage)
{
    // The lookups below depend on the modules having been registered.
    bootstrapImportModules();
    struct Case
    {
        const char *key;
        const char *module;
    };
    // Lookup ignores case and surrounding spaces and accepts plural names, but the definition
    // returned carries the singular key.
    const Case cases[] = {{" Students ", "student"}, {"staffs", "staff"},         {"libraryMembers", "libraryMember"},
                          {"TEACHER", "teacher"},    {"parents", "parent"},        {"vendors", "vendor"}};
    for (const Case &c : cases) {
        const auto module = ImportModuleRegistry::of(QString::fromUtf8(c.key));
        ASSERT_TRUE(module) << c.key;
        EXPECT_EQ(module->key, QString::fromUtf8(c.module));
    }
    // Transport routes have no entity type of their own here and are stored as settings.
    EXPECT_EQ(ImportModuleRegistry::of(QStringLiteral("transportRoute"))->entityType, database::LocalEntityType::settings);
    // The last choice has an empty key, the same value mapColumn gives for a blank header.
    EXPECT_EQ(ImportModuleRegistry::of(QStringLiteral("student"))->fieldLabels.back(),
              std::make_pair(QString(), QStringLiteral("(Skip / Unmapped)")));
    // The error is caught by hand because the whole message is compared, which EXPECT_THROW cannot
    // do.
    try {
        ImportModuleRegistry::require(QStringLiteral("hostel"));
        FAIL() << "no error";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "No ImportModuleDefinition for \"hostel\". Register via "
                                   "ImportModuleRegistry.register / bootstrapImportModules().");
    }
}

TEST(ImportModules, CanonicalisersAndListOf)
{
    // The canonicalisers change the row in place. The name is trimmed at both ends but keeps its
    // inner double space, and it is split at the first gap: "Ravi" and then "Kumar Singh".
    Json student {{"name", " Ravi  Kumar Singh "}, {"rollno", "x"}};
    detail::importStudentCanonicalize(student);
    EXPECT_EQ(student["name"], "Ravi  Kumar Singh");
    EXPECT_EQ(student["firstName"], "Ravi");
    EXPECT_EQ(student["lastName"], "Kumar Singh");

    // With no "admissionNumber" in the row, the value of "admissionNo" is used for it.
    Json roll {{"admissionNo", "R-17"}};
    detail::importStudentCanonicalize(roll);
    EXPECT_EQ(roll["admissionNumber"], "R-17");

    // The short keys are copied to the standard ones: "fullName" fills the name, and " E9 " is
    // trimmed to "E9". The date text is carried over unparsed, since reading dates is left to a
    // later step.
    Json person {{"fullName", "Meera Das"}, {"lastName", "Old"}, {"empId", " E9 "}, {"dob", "01/02/1990"}};
    detail::importPersonCanonicalize(person);
    EXPECT_EQ(person["name"], "Meera Das");
    EXPECT_EQ(person["firstName"], "Meera");
    EXPECT_EQ(person["lastName"], "Das"); // the split replaces any last name
    EXPECT_EQ(person["employeeId"], "E9");
    EXPECT_EQ(person["dateOfBirth"], "01/02/1990");

    Json parent {{"father", "Anil"}, {"phone", "98765"}, {"family_id", "F1"}, {"childId", "S1"}};
    detail::importParentCanonicalize(parent);
    EXPECT_EQ(parent["fatherName"], "Anil");
    EXPECT_EQ(parent["primaryContactNumber"], "98765");
    EXPECT_EQ(parent["familyId"], "F1");
    EXPECT_EQ(parent["studentId"], "S1");
    // An alias that is absent must not create its target key, not even with a null value.
    EXPECT_FALSE(parent.contains("motherName"));

    // Semicolon, bar and comma all separate items, and pieces that are blank after trimming are
    // dropped. An array is taken item by item, so the number 3 becomes "3".
    EXPECT_EQ(importListOf(Json("Maths; Science | English,, ")),
              (QStringList {QStringLiteral("Maths"), QStringLiteral("Science"), QStringLiteral("English")}));
    EXPECT_EQ(importListOf(Json::array({" a ", "", 3})), (QStringList {QStringLiteral("a"), QStringLiteral("3")}));
    EXPECT_TRUE(importListOf(Json(nullptr)).isEmpty());
}

TEST(ImportModules, RowMappersAndTheirDefaults)
{
    bootstrapImportModules();
    // The time is passed in as an argument, so defaults that use it can be compared exactly
    // without a fake clock.
    const QString now = QStringLiteral("2026-01-02T10:00:00.000");
    const auto map = [&](const char *module, const Json &row) {
        // The arguments are positional and nearly all strings, so a changed field order would
        // compile and only show up as wrong values. The record id "abcdef123456" is long enough to
        // show that defaults taken from it are cut to 8 characters.
        const ImportRowMapperArgs args {row, QStringLiteral("abcdef123456"), QStringLiteral("s1"), now,
                                        QStringLiteral("u1"), QStringLiteral("b1"), QStringLiteral("f.xlsx")};
        return ImportModuleRegistry::require(QString::fromLatin1(module))->rowMapper(args);
    };

    // Only a name is given, so the rest shows the defaults. The admission number is the start of
    // the record id, "abcdef12", and the date of birth falls back to the import time.
    Json student {{"name", "Ravi Kumar Singh"}};
    const Json s = map("student", student);
    EXPECT_EQ(s["firstName"], "Ravi");
    EXPECT_EQ(s["lastName"], "Kumar Singh");
    EXPECT_EQ(s["admissionNumber"], "abcdef12");
    EXPECT_EQ(s["gender"], "Not Specified");
    EXPECT_EQ(s["dateOfBirth"], now.toStdString());
    EXPECT_EQ(s["country"], "India");
    EXPECT_EQ(s["importBatchId"], "b1");
    EXPECT_EQ(s["sourceFileName"], "f.xlsx");
    EXPECT_EQ(s["active"], true);

    // "5 years" is not a plain number, so the experience becomes 0. "12/05/1990" is read day
    // first, giving 12 May. A list with no input becomes an empty array and not null.
    const Json t = map("teacher", Json {{"firstName", "Meera"}, {"subjects", "Maths; Science | English"},
                                        {"experienceYears", "5 years"}, {"dateOfBirth", "12/05/1990"},
                                        {"joiningDate", "2020-06-01"}});
    EXPECT_EQ(t["assignedSubjectIds"], Json::array({"Maths", "Science", "English"}));
    EXPECT_EQ(t["assignedClassIds"], Json::array());
    EXPECT_EQ(t["experienceYears"], 0);
    EXPECT_EQ(t["designation"], "Teacher");
    EXPECT_EQ(t["lastName"], "");
    EXPECT_EQ(t["dateOfBirth"], "1990-05-12T00:00:00.000");
    EXPECT_EQ(t["joiningDate"], "2020-06-01T00:00:00.000");

    // Without a role the designation is used for it. The experience " 7 " is trimmed before it is
    // read, and a missing joining date becomes the import time. The subject list belongs to
    // teachers only.
    const Json staff = map("staff", Json {{"name", "Ramesh"}, {"designation", "Driver"}, {"experienceYears", " 7 "}});
    EXPECT_EQ(staff["role"], "Driver");
    EXPECT_EQ(staff["shift"], "");
    EXPECT_EQ(staff["experienceYears"], 7);
    EXPECT_EQ(staff["joiningDate"], now.toStdString());
    EXPECT_FALSE(staff.contains("assignedSubjectIds"));

    // A general "mobile" fills both the father's number and the primary contact number. With no
    // father's name in the row, the mother's name becomes the primary contact name.
    const Json p = map("parent", Json {{"motherName", "Sita"}, {"mobile", "999"}, {"children", "S1|S2"}});
    EXPECT_EQ(p["parentId"], "abcdef12");
    EXPECT_EQ(p["fatherMobile"], "999");
    EXPECT_EQ(p["primaryContactName"], "Sita");
    EXPECT_EQ(p["primaryContactNumber"], "999");
    EXPECT_EQ(p["linkedStudentIds"], Json::array({"S1", "S2"}));
    // The record is const, so operator[] cannot add the key: it has to be there, holding null.
    EXPECT_TRUE(p["fatherOccupation"].is_null());

    // An empty row is still mapped, with a placeholder name and the "imported" mark.
    const Json v = map("visitor", Json::object());
    EXPECT_EQ(v["name"], "Unnamed");
    EXPECT_EQ(v["imported"], true);
}

TEST(ImportModules, TeacherAndStaffDatesMustBeReadable)
{
    bootstrapImportModules();
    // Teachers and staff follow the same date rules, so both go through the same checks.
    for (const char *module : {"teacher", "staff"}) {
        const auto def = ImportModuleRegistry::require(QString::fromLatin1(module));
        // nullopt from a validator means the row is accepted. Text made of digits only, such as
        // "45000", passes as a readable date.
        EXPECT_EQ(def->validator(Json {{"name", "A"}, {"dateOfBirth", "2001-02-03"}, {"joiningDate", "45000"}}),
                  std::nullopt)
            << module;
        // The message names the column by its label and quotes the value, so a user can find the
        // cell.
        EXPECT_EQ(def->validator(Json {{"name", "A"}, {"joiningDate", "next monday"}}),
                  QStringLiteral("Unreadable date in column \"Joining Date\": \"next monday\". Use dd/MM/yyyy or yyyy-MM-dd."))
            << module;
        // The text has the shape of a date, but there is no month 31. If the row were accepted,
        // value_or gives an empty text and the check fails without an exception.
        EXPECT_TRUE(def->validator(Json {{"name", "A"}, {"dateOfBirth", "31/31/2001"}})
                        .value_or(QString())
                        .startsWith(QStringLiteral("Unreadable date in column \"Date of Birth\": \"31/31/2001\"")))
            << module;
    }
    // A row needs something that identifies the person, and an e-mail address alone is not enough.
    EXPECT_EQ(ImportModuleRegistry::require(QStringLiteral("teacher"))->validator(Json {{"email", "x@y"}}),
              QStringLiteral("Missing teacher name / employee id / mobile."));
    // The mother's mobile does not count as the contact number this rule asks for.
    EXPECT_EQ(ImportModuleRegistry::require(QStringLiteral("parent"))->validator(Json {{"motherMobile", "1"}}),
              QStringLiteral("Missing father/mother name, parent id, or contact number."));
    // Students keep their date text as written.
    EXPECT_EQ(ImportModuleRegistry::require(QStringLiteral("student"))->validator(Json {{"name", "A"}, {"dateOfBirth", "soon"}}),
              std::nullopt);
}

TEST(ImportModules, ParentLinkingRules)
{
    struct Case
    {
        const char *what;
        Json parent;
        Json student;
        bool match;
    };
    // One matching identifier is enough: a student id, admission number, family id, phone or
    // e-mail. Names are weaker, so both parents must agree, ignoring case. Values that are blank
    // or absent on both sides are never counted as equal, which is why the father's name alone
    // does not match even when neither side has a mother.
    const Case cases[] = {
        {"student id = doc id", Json {{"studentId", "doc1"}}, Json::object(), true},
        {"student id = doc field", Json {{"childId", "S-9"}}, Json {{"id", "S-9"}}, true},
        {"admission", Json {{"admissionNo", "A1"}}, Json {{"admissionNumber", " A1 "}}, true},
        {"family", Json {{"family_id", "F"}}, Json {{"familyId", "F"}}, true},
        {"mobile", Json {{"motherMobile", "98"}}, Json {{"alternateMobile", "98"}}, true},
        {"email ignores case", Json {{"fatherEmail", "A@X.IN"}}, Json {{"email", "a@x.in"}}, true},
        {"both names", Json {{"fatherName", "ANIL"}, {"motherName", "sita"}}, Json {{"fatherName", "Anil"}, {"motherName", "Sita"}}, true},
        {"father name alone", Json {{"fatherName", "Anil"}}, Json {{"fatherName", "Anil"}, {"motherName", "Sita"}}, false},
        {"absent on both sides", Json {{"fatherName", "Anil"}}, Json {{"fatherName", "Anil"}}, false},
        {"different admission", Json {{"admissionNumber", "A1"}}, Json {{"admissionNumber", "A2"}}, false},
        {"blank values", Json {{"mobile", " "}}, Json {{"mobile", " "}}, false},
    };
    for (const Case &c : cases) {
        // The document id is the same for all cases. The first case can match only through it, as
        // its student record is empty.
        EXPECT_EQ(detail::importParentMatchesStudent(c.parent, QStringLiteral("doc1"), c.student), c.match) << c.what;
    }
}

TEST(ImportHistoryRecord, MapFormDefaultsAndRollbackCopy)
{
    // A record without an import time gets the current one, so the clock is fixed to make that
    // default comparable.
    Clock::setInstance(std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 1), QTime(9, 0))));
    // An empty map is accepted, and each field falls back to a default that can be shown to a
    // user.
    const ImportHistoryRecord empty = ImportHistoryRecord::fromMap(Json::object());
    EXPECT_EQ(empty.fileName, QStringLiteral("Unknown File"));
    EXPECT_EQ(empty.importedBy, QStringLiteral("System"));
    EXPECT_EQ(empty.status, QStringLiteral("Success"));
    EXPECT_EQ(empty.module, QStringLiteral("Unknown"));
    EXPECT_EQ(empty.importedAt, QStringLiteral("2026-03-01T09:00:00.000"));
    EXPECT_EQ(empty.failedDataJson, QStringLiteral("[]"));
    Clock::setInstance(nullptr);

    ImportHistoryRecord record;
    record.batchId = QStringLiteral("b1");
    record.totalRows = 3;
    // Only the time and the user are given; the status and the reason are filled in by the copy.
    // The original record is left as it was, which the null "rollbackAt" below confirms.
    const ImportHistoryRecord rolled = record.copyWith(QStringLiteral("2026-03-02T10:00:00.000"), QStringLiteral("u2"));
    EXPECT_EQ(rolled.status, QStringLiteral("Rolled Back"));
    EXPECT_EQ(rolled.rollbackReason, QStringLiteral("Manual Rollback by User"));
    const Json map = rolled.toMap();
    // A field added to the map form changes this count. It must also be read by fromMap, or the
    // round trip below fails once the field holds something other than its default.
    EXPECT_EQ(map.size(), 16u);
    EXPECT_EQ(map.begin().key(), "batchId");
    EXPECT_EQ(ImportHistoryRecord::fromMap(map), rolled);
    EXPECT_TRUE(record.toMap()["rollbackAt"].is_null());
    // A count stored as text is refused and not converted, so a damaged record is reported instead
    // of read as 3.
    EXPECT_THROW(ImportHistoryRecord::fromMap(Json {{"totalRows", "3"}}), std::invalid_argument);
}

// Builds one row for the selection test. A null pointer makes an empty cell, while "" makes a text
// cell with no text, and both have to count as blank.
WorkbookRow selectionRow(std::initializer_list<const char *> texts)
{
    WorkbookRow row;
    for (const char *text : texts) {
        row.push_back(text ? WorkbookCell::textCell(QString::fromUtf8(text)) : WorkbookCell {});
    }
    return row;
}

TEST(ImportSheetSelection, ChoosesTheSheetAndFindsTheHeaderRow)
{
    WorkbookSheet empty;
    empty.name = QStringLiteral("Cover");
    WorkbookSheet data;
    data.name = QStringLiteral("Data");
    // The sheet mimics a register with a title row, a blank row, the header in row 3, and data in
    // rows 4 and 6. Row 5 is empty, and row 7 holds only blank cells.
    data.rows = {selectionRow({"Admission Register 2026"}), WorkbookRow {},
                 selectionRow({"Adm No", "Student Name", "Class"}), selectionRow({"A1", "Asha", "5"}), WorkbookRow {},
                 selectionRow({"A2", "Bala", "6", nullptr, nullptr, nullptr, nullptr, "far right"}),
                 selectionRow({nullptr, ""})};
    const std::vector<WorkbookSheet> sheets {empty, data};
    // The result points to a sheet and does not own it, so `sheets` must stay alive while it is
    // used. "Cover" comes first but has no rows, so it is passed over.
    const WorkbookSheet *chosen = importChooseSheet(sheets);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name, QStringLiteral("Data"));

    const ImportSheetSelection selection = importSelectRows(*chosen, QStringLiteral("student"));
    // The header is found by its content: the title above it is neither taken as the header nor
    // returned as data.
    ASSERT_EQ(selection.headers.size(), 3u);
    EXPECT_EQ(selection.headers[1], Json("Student Name"));
    ASSERT_EQ(selection.rows.size(), 2u); // blank rows dropped
    EXPECT_EQ(selection.rows[1][1], Json("Bala"));
    // Each data row keeps the spreadsheet's own row number, and no cell right of the header's last one.
    EXPECT_EQ(selection.rowNumbers, (std::vector<int> {4, 6}));
    // The row ran to eight cells with "far right" in the last, but is cut to the three header
    // columns.
    EXPECT_EQ(selection.rows[1].size(), 3u);

    // A single row is the header, with no data rows.
    WorkbookSheet single;
    // The only row is not treated as data, even though nothing follows it.
    single.rows = {selectionRow({"Name", "Class"})};
    const ImportSheetSelection one = importSelectRows(single, QStringLiteral("student"));
    EXPECT_EQ(one.headers.size(), 2u);
    EXPECT_TRUE(one.rows.empty());
    // With no sheets at all the answer is a null pointer, so callers have to check it before use.
    EXPECT_EQ(importChooseSheet({}), nullptr);
}

} // namespace
