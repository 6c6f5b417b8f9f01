/*
 * Checks how report rows are filtered, calculated, sorted, grouped and totalled, and how the
 * results are written as JSON. builderDefinition fetches a stock definition, builderRow makes the
 * input rows, and ReportBuilder::build turns both into a data set whose cells builderColumnTexts
 * reads back as text. In that set, group headings and subtotals are ordinary rows among the data,
 * while grand totals and meta stand apart. Several checks compare whole JSON texts, so the order
 * of the keys and the form of the numbers, 10.0 as against 10, are part of what is tested.
 */
#include "core/reporting/report_builder.h"
#include "core/reporting/report_registry.h"
#include "core/reporting/report_template.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace veltra;
using namespace veltra::reporting;

namespace {

// An unknown id records a failure and yields an empty definition, so the test goes on without
// reading an empty optional.
ReportDefinition builderDefinition(const char *id)
{
    ReportRegistry registry;
    registry.registerDefaults();
    const auto definition = registry.lookup(QString::fromLatin1(id));
    EXPECT_TRUE(definition.has_value()) << id;
    return definition.value_or(ReportDefinition {});
}

Json builderRow(std::initializer_list<std::pair<const char *, Json>> fields)
{
    Json row = Json::object();
    for (const auto &[key, value] : fields) {
        row[key] = value;
    }
    return row;
}

// Covers every row of the set, group headings and subtotals included, so grouped expectations must
// list those too. The column index isn't checked and must be within each row.
QStringList builderColumnTexts(const ReportDataSet &set, int column)
{
    QStringList texts;
    for (const auto &row : set.rows) {
        texts.push_back(reportValueText(row[size_t(column)]));
    }
    return texts;
}

} // namespace

TEST(ReportRegistry, DefaultsInOrderAndReplacementKeepsPlace)
{
    ReportRegistry registry;
    registry.registerDefaults();
    // This is a copy taken before the replacement below, so the search for sensitive columns at
    // the end runs over the default definitions.
    const auto all = registry.all();
    ASSERT_EQ(all.size(), 35u);
    EXPECT_EQ(all.front().id, "students.list");
    EXPECT_EQ(all[26].id, "accounting.trial_balance");
    EXPECT_EQ(all.back().id, "executive.kpis");
    EXPECT_EQ(all.back().sourceKey, "executive_kpis");
    EXPECT_EQ(all.back().description, "School overview operational KPIs");
    EXPECT_EQ(registry.lookup(QStringLiteral("payroll.summary"))->columns.size(), 9u);

    // Registering an id that is already there replaces the entry in its slot: the count stays 35
    // and position 2 now bears the new title.
    ReportDefinition replacement = all[2];
    replacement.title = QStringLiteral("Staff");
    registry.registerDefinition(replacement);
    EXPECT_EQ(registry.size(), 35);
    EXPECT_EQ(registry.all()[2].title, "Staff");
    EXPECT_EQ(registry.lookup(QStringLiteral("teachers.list"))->title, "Staff");
    EXPECT_FALSE(registry.lookup(QStringLiteral("x")).has_value());

    // Only "Gender" and the two payroll amounts are sensitive columns.
    QStringList sensitive;
    for (const auto &definition : all) {
        for (const auto &column : definition.columns) {
            if (column.sensitive) {
                sensitive.push_back(definition.id + QLatin1Char('/') + column.key);
            }
        }
    }
    // The list follows the order of registration and, within a definition, the order of its
    // columns, so moving a report or column can change it.
    EXPECT_EQ(sensitive, QStringList({"students.list/gender", "payroll.summary/amount", "payroll.summary/gross"}));
}

TEST(ReportFilterSet, Matches)
{
    struct Case
    {
        const char *name;
        ReportFilterSet filters;
        Json row;
        bool expected;
    };
    ReportFilterSet emptyClass;
    // The filter is set but holds an empty string, which is not the same as an unset one. It must
    // not drop rows that have no class.
    emptyClass.classId = QString();
    ReportFilterSet class7a;
    class7a.classId = QStringLiteral("7A");
    ReportFilterSet student;
    student.studentId = QStringLiteral("S1");
    ReportFilterSet paid;
    paid.feeStatus = QStringLiteral("PAID");
    ReportFilterSet route;
    route.transportRouteId = QStringLiteral("R9");
    ReportFilterSet upTo;
    // A dateTo of midnight on 31 March reaches one day further, to 1 April 00:00:00 inclusive. One
    // second later is out.
    upTo.dateTo = QDateTime(QDate(2024, 3, 31), QTime(0, 0));
    ReportFilterSet from;
    from.dateFrom = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
    ReportFilterSet custom;
    // Entries that are empty or null ask for nothing: a row with only house set to Red passes
    // although it lacks the other two keys.
    custom.custom = Json {{"house", "Red"}, {"ignored", ""}, {"alsoIgnored", nullptr}};
    ReportFilterSet school;
    school.schoolId = QStringLiteral("S-1");

    // A missing field is treated differently by kind: a row without a date passes a date filter,
    // while a row without the class or school asked for is dropped. The date is taken from date,
    // then dateKey, then updatedAt. A student filter is content with a match in either id or
    // studentId.
    const std::vector<Case> cases {
        {"empty class matches a row without class", emptyClass, builderRow({{"id", "a"}}), true},
        {"class drops a row without class", class7a, builderRow({{"id", "a"}}), false},
        {"class keeps its class", class7a, builderRow({{"classId", "7A"}}), true},
        {"student by id", student, builderRow({{"id", "S1"}, {"studentId", "X"}}), true},
        {"student by studentId", student, builderRow({{"id", "Z"}, {"studentId", "S1"}}), true},
        {"student neither", student, builderRow({{"id", "Z"}, {"studentId", "X"}}), false},
        {"fee status ignores case", paid, builderRow({{"status", "paid"}}), true},
        {"fee status differs", paid, builderRow({{"status", "due"}}), false},
        {"route by transportRouteId", route, builderRow({{"transportRouteId", "R9"}}), true},
        {"dateTo includes the whole day", upTo, builderRow({{"date", "2024-03-31T23:59:00"}}), true},
        {"dateTo excludes the next day", upTo, builderRow({{"date", "2024-04-01T00:00:01"}}), false},
        {"dateTo plus exactly a day", upTo, builderRow({{"date", "2024-04-01T00:00:00"}}), true},
        {"unparseable date passes", upTo, builderRow({{"date", "soon"}}), true},
        {"no date passes", upTo, builderRow({{"id", "x"}}), true},
        {"dateKey used when date absent", from, builderRow({{"dateKey", "2024-02-28"}}), false},
        {"updatedAt used last", from, builderRow({{"updatedAt", "2024-03-02T10:00:00.000"}}), true},
        {"custom equal", custom, builderRow({{"house", "Red"}}), true},
        {"custom differs", custom, builderRow({{"house", "Blue"}}), false},
        {"school without key fails", school, builderRow({{"id", "x"}}), false},
        {"numbers compare by text", class7a, builderRow({{"classId", 7}}), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.filters.matches(c.row), c.expected) << c.name;
    }
}

TEST(ReportBuilder, CalculatedFieldExpressions)
{
    const Json row = builderRow({{"amount", "12.5"}, {"firstName", "Asha"}, {"lastName", "Rao"}, {"a:b", "colon"},
        {"units", 7}, {"word", "abc"}});
    struct Case
    {
        const char *expression;
        Json expected;
    };
    // The operation is the part before the first colon, in upper or lower case; the rest is its
    // argument, further colons included, so raw:a:b reads the field "a:b". Where a number is
    // wanted, a missing field or a text such as "abc" counts as 0. concat trims the names and
    // joins with a space even when a field is missing, hence "Asha " with its trailing space.
    // Without a colon the result is null.
    const std::vector<Case> cases {
        {"sum:amount", 12.5},
        {"SUM:units", 7},
        {"sum:missing", 0},
        {"value:word", 0},
        {"concat:firstName, lastName", "Asha Rao"},
        {"concat:firstName,missing", "Asha "},
        {"count:anything", 1},
        {"nocolon", nullptr},
        {"value:a:b", 0},
        {"raw:a:b", "colon"},
        {"raw:units", 7},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ReportBuilder::evaluateExpression(QString::fromLatin1(c.expression), row), c.expected)
            << c.expression;
    }
}

TEST(ReportBuilder, ColumnsFromTemplateSensitiveAndCalculated)
{
    const ReportBuilder builder;
    const auto students = builderDefinition("students.list");
    const std::vector<Json> rows {builderRow({{"id", "1"}, {"name", "Asha"}, {"gender", "F"}, {"fee", "10"}})};

    ReportTemplate picked;
    // The template's order wins over the definition's, and the unknown key is skipped without an
    // error.
    picked.selectedColumns = {"name", "bogus", "id"};
    auto set = builder.build(students, rows, {}, &picked, std::nullopt, false, true);
    EXPECT_EQ(set.headers, QStringList({"Name", "ID"}));
    EXPECT_EQ(set.columnKeys, QStringList({"name", "id"}));
    EXPECT_TRUE(set.totals.empty());

    // The sixth argument leaves out sensitive columns when true; with false, Gender comes back as
    // the last column.
    set = builder.build(students, rows, {}, nullptr, std::nullopt, true, true);
    EXPECT_EQ(set.headers, QStringList({"ID", "Name", "Admission No", "Class", "Section", "Status"}));
    set = builder.build(students, rows, {}, nullptr, std::nullopt, false, true);
    EXPECT_EQ(set.headers.last(), "Gender");

    // A list naming only unknown keys is never replaced by the defaults: only calculated columns remain.
    ReportTemplate onlyCalculated;
    onlyCalculated.selectedColumns = {"bogus"};
    // A calculated field may reuse the key of a stock column: "id" here becomes the number 1 read
    // from the text "1". Both calculated columns are totalled, giving 10.0 and 1.0.
    onlyCalculated.calculatedFields = {{"feeDue", "Fee due", "sum:fee"}, {"id", "Again", "value:id"}};
    set = builder.build(students, rows, {}, &onlyCalculated, std::nullopt, false, true);
    EXPECT_EQ(set.headers, QStringList({"Fee due", "Again"}));
    ASSERT_EQ(set.rows.size(), 1u);
    EXPECT_EQ(set.rows[0][0], Json(10));
    EXPECT_EQ(set.totals.dump(), R"({"feeDue":10.0,"id":1.0,"_label":"TOTAL"})");
    // The caller's rows are left as they were.
    EXPECT_FALSE(rows[0].contains("feeDue"));
}

TEST(ReportBuilder, SortFollowsKindsThenValues)
{
    const ReportBuilder builder;
    auto definition = builderDefinition("students.list");
    const std::vector<Json> rows {builderRow({{"id", "a"}, {"name", 10}}), builderRow({{"id", "b"}, {"name", "9"}}),
        builderRow({{"id", "c"}}), builderRow({{"id", "d"}, {"name", "apple"}}),
        builderRow({{"id", "e"}, {"name", "Banana"}})};
    auto set = builder.build(definition, rows, {}, nullptr, std::nullopt, false, true);
    // Missing values come first, then numbers by value whether stored as number or text, so "9"
    // precedes 10, then texts regardless of case, so "apple" precedes "Banana". The descending
    // sort below is the exact reverse, which puts the missing value last.
    EXPECT_EQ(builderColumnTexts(set, 0), QStringList({"c", "b", "a", "d", "e"}));

    ReportTemplate descending;
    descending.sortKey = QStringLiteral("name");
    descending.sortAscending = false;
    set = builder.build(definition, rows, {}, &descending, std::nullopt, false, true);
    EXPECT_EQ(builderColumnTexts(set, 0), QStringList({"e", "d", "a", "b", "c"}));

    // A mixed list whose texts and numbers interleave under a text comparison ("10" < "1a" < "9" < "10")
    // sorts the same whatever order it arrives in.
    std::vector<Json> mixed;
    const std::vector<Json> values {"10", "1a", "9", 2.5, "b", "B2", nullptr, -3, "1e3", "  4 ", "x10", "0.5"};
    // The position serves as the id, so each row stays distinct. The names differ from one another
    // too, so no tie can make the order depend on the input.
    for (size_t i = 0; i < values.size(); ++i) {
        mixed.push_back(builderRow({{"id", Json(qint64(i))}, {"name", values[i]}}));
    }
    const auto reference = builderColumnTexts(builder.build(definition, mixed, {}, nullptr, std::nullopt, false, true), 1);
    // "  4 " sorts as the number 4 but keeps its spaces in the output, and "1e3" counts as 1000.
    // "1a" is no number and so opens the texts.
    EXPECT_EQ(reference, QStringList({"", "-3", "0.5", "2.5", "  4 ", "9", "10", "1e3", "1a", "b", "B2", "x10"}));
    // The fixed seed makes a failing round repeatable. Each round shuffles the result of the one
    // before.
    std::mt19937 random(42);
    for (int round = 0; round < 50; ++round) {
        std::shuffle(mixed.begin(), mixed.end(), random);
        ASSERT_EQ(builderColumnTexts(builder.build(definition, mixed, {}, nullptr, std::nullopt, false, true), 1),
            reference);
    }
}

TEST(ReportBuilder, GroupsWithHeadersAndSubtotals)
{
    const ReportBuilder builder;
    const auto students = builderDefinition("students.list");
    const std::vector<Json> rows {builderRow({{"id", "1"}, {"name", "B"}, {"classId", "8"}}),
        builderRow({{"id", "2"}, {"name", "A"}, {"classId", "7"}}),
        builderRow({{"id", "3"}, {"name", "C"}, {"classId", "7"}})};
    auto set = builder.build(students, rows, {}, nullptr, QStringLiteral("classId"), false, true);
    // Two headings, three data rows and two closing rows make 7. Groups come in the order of their
    // key, 7 before 8, and within a group the rows are sorted by name, so id 2 (A) precedes id 3
    // (C).
    ASSERT_EQ(set.rows.size(), 7u);
    EXPECT_EQ(builderColumnTexts(set, 0),
        QStringList({"— Group: 7 —", "2", "3", "", "— Group: 8 —", "1", ""}));
    EXPECT_EQ(set.rows[0][1], Json(""));
    // The closing row is there even with nothing to total, one blank for each of the seven
    // columns. The ids look like numbers, but that alone doesn't get them added up.
    EXPECT_EQ(set.rows[3], std::vector<Json>(7, Json("")));
    EXPECT_TRUE(set.totals.empty());
    // Only the data rows are counted here, not the headings and closing rows that bring set.rows
    // to 7.
    EXPECT_EQ(set.meta["rowCount"], 3);
    EXPECT_EQ(set.meta["groupBy"], "classId");

    // A numeric report: subtotals per group under their column, grand totals over the data rows only.
    const auto fees = builderDefinition("fees.collection");
    const std::vector<Json> feeRows {builderRow({{"id", "f1"}, {"amount", 100}, {"status", "paid"}}),
        builderRow({{"id", "f2"}, {"amount", "50.25"}, {"status", "due"}}),
        builderRow({{"id", "f3"}, {"amount", 0.75}, {"status", "paid"}}), builderRow({{"id", "f4"}})};
    set = builder.build(fees, feeRows, {}, nullptr, QStringLiteral("status"), false, true);
    // A row without a status goes into a group of its own, "(none)", which comes first.
    EXPECT_EQ(builderColumnTexts(set, 0),
        QStringList({"— Group: (none) —", "f4", "", "— Group: due —", "f2", "", "— Group: paid —", "f1", "f3", ""}));
    // The subtotals are 0 for f4, which has no amount, 50.25 for due and 100 + 0.75 = 100.75 for
    // paid. An amount given as text is added like a number.
    EXPECT_EQ(builderColumnTexts(set, 2),
        QStringList({"", "", "0", "", "50.25", "50.25", "", "100", "0.75", "100.75"}));
    // 100 + 50.25 + 0.75 = 151. Counting the subtotal rows as well would double it to 302.
    EXPECT_EQ(set.totals.dump(), R"({"amount":151.0,"_label":"TOTAL"})");

    ReportTemplate noTotals;
    // The template setting removes the subtotal rows as well as the grand totals: three headings
    // and four data rows leave 7 of the former 10.
    noTotals.includeTotals = false;
    set = builder.build(fees, feeRows, {}, &noTotals, QStringLiteral("status"), false, true);
    EXPECT_EQ(set.rows.size(), 7u);
    EXPECT_TRUE(set.totals.empty());
    // The last argument turns totals off without any template.
    set = builder.build(fees, feeRows, {}, nullptr, std::nullopt, false, false);
    EXPECT_TRUE(set.totals.empty());
}

TEST(ReportBuilder, TotalsAreExactDecimals)
{
    const ReportBuilder builder;
    const auto payroll = builderDefinition("payroll.summary");
    // 500 × 25613.63 is exactly 12806815, and 500 × 30000.10 is 15000050. Adding such amounts one
    // after another as doubles can drift in the last digits, which the comparison by text would
    // show.
    std::vector<Json> rows(500, builderRow({{"amount", 25613.63}, {"gross", "30000.10"}}));
    auto set = builder.build(payroll, rows, {}, nullptr, std::nullopt, false, true);
    EXPECT_EQ(reportValueText(set.totals["amount"]), "12806815.0");
    EXPECT_EQ(reportValueText(set.totals["gross"]), "15000050.0");
    EXPECT_EQ(set.totals.back(), "TOTAL");

    // Nothing parses: the integer 0 and the label.
    rows.assign(2, builderRow({{"amount", "n/a"}}));
    set = builder.build(payroll, rows, {}, nullptr, std::nullopt, false, true);
    EXPECT_EQ(set.totals["amount"], Json(0));
    // Equality alone can't tell the integer 0 from 0.0, so the kind is checked separately.
    EXPECT_TRUE(set.totals["amount"].is_number_integer());

    // A sum of percentages is not a total.
    const auto results = builderDefinition("exams.results");
    set = builder.build(results, {builderRow({{"marks", 40}, {"percentage", 80}})}, {}, nullptr, std::nullopt, false,
        true);
    // The percentage of 80 is left out although it is a number; only the marks are added up.
    EXPECT_EQ(set.totals.dump(), R"({"marks":40.0,"_label":"TOTAL"})");

    ReportDecimalSum sum;
    for (const char *text : {"0.1", "0.2", "-0.3", "1e2", " 7 "}) {
        const QString value = QString::fromLatin1(text).trimmed();
        // The sum takes the text together with its parsed value. The parsed number is used
        // unchecked, so each text in the list has to be a valid number: 0.1 + 0.2 - 0.3 + 100 + 7
        // = 107.
        sum.add(value, *parseReportNumber(value));
    }
    EXPECT_EQ(doubleToText(sum.value()), "107.0");
}

TEST(ReportBuilder, MetaAndSerialisedForms)
{
    const ReportBuilder builder;
    ReportFilterSet filters;
    filters.classId = QStringLiteral("7A");
    filters.dateFrom = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5));
    const auto set = builder.build(builderDefinition("teachers.list"), {}, filters, nullptr, std::nullopt, false, true);
    // Unset filters are written as null and not left out, and dates carry milliseconds but no time
    // zone. The sort key comes from the definition, since no template is given.
    EXPECT_EQ(json::dump(set.meta),
        R"({"definitionId":"teachers.list","rowCount":0,"filters":{"dateFrom":"2024-01-02T03:04:05.000","dateTo":null,)"
        R"("classId":"7A","sectionId":null,"teacherId":null,"studentId":null,"gender":null,"transportRouteId":null,)"
        R"("feeStatus":null,"examId":null,"subjectId":null,"academicYear":null,"schoolId":null,"custom":{}},)"
        R"("groupBy":null,"sortKey":"name"})");
    EXPECT_EQ(json::dump(set.toMap()),
        QStringLiteral(R"({"headers":["ID","Name","Employee Code","Department","Status"],"rows":[],"totals":{},"meta":)")
            + json::dump(set.meta) + QStringLiteral(R"(,"rowCount":0})"));

    // The filters are compared through their maps, so a field that toMap didn't write would go
    // unnoticed here.
    const auto back = ReportFilterSet::fromMap(filters.toMap());
    EXPECT_EQ(back.toMap(), filters.toMap());
    // A date that can't be read leaves the filter unset, and a custom entry of the wrong kind must
    // not stop the rest from being read.
    EXPECT_FALSE(ReportFilterSet::fromMap(Json {{"dateTo", "nope"}, {"custom", 3}}).dateTo.has_value());

    ReportRequest request;
    request.definitionId = QStringLiteral("fees.collection");
    request.userRoles = {"admin"};
    request.format = ReportOutputFormat::xlsx;
    QStringList keys;
    // The map is kept in a variable because items() refers to the object it is called on; a
    // temporary could be gone while the loop still runs.
    const Json requestMap = request.toMap();
    for (const auto &[key, value] : requestMap.items()) {
        keys.push_back(QString::fromStdString(key));
    }
    EXPECT_EQ(keys, QStringList({"definitionId", "filters", "columns", "sortKey", "sortAscending", "groupBy", "format",
                        "orientation", "schoolId", "userId", "userRoles", "templateId", "includeCharts", "watermark",
                        "fileName"}));
    EXPECT_EQ(request.toMap()["format"], "xlsx");

    const auto failure = ReportResult::failure("x", ReportOutputFormat::csv, "rpt_1_x", "Unknown report: x");
    EXPECT_EQ(json::dump(failure.toMap()),
        R"({"success":false,"jobId":"rpt_1_x","definitionId":"x","format":"csv","path":null,)"
        R"("message":"Unknown report: x","rowCount":0,"durationMs":0})");
    // An unknown format name falls back to pdf instead of failing.
    EXPECT_EQ(ReportOutputFormatX::from("nope"), ReportOutputFormat::pdf);
    EXPECT_EQ(ReportOutputFormatX::from("ods"), ReportOutputFormat::ods);
}
