/*
 * Covers how ReportDesigner turns stored JSON into templates and presets, and how a template then
 * shapes the table made by ReportBuilder. The fixture writes raw text under the designer's storage
 * keys and initializes a new designer over it, so the cases start from stored data and not from
 * objects in memory. Storage rests on in-memory preferences and on folders inside a temporary
 * directory.
 */
#include "core/desktop/native_path_resolver.h"
#include "core/desktop/native_storage_provider.h"
#include "core/reporting/report_builder.h"
#include "core/reporting/report_designer.h"
#include "core/reporting/report_registry.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/standard_folders.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::reporting;

namespace {

class ReportDesignerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto folders = std::make_shared<platform::FakeStandardFolders>();
        folders->set(platform::StandardFolder::ApplicationSupport, root.filePath(QStringLiteral("support")));
        folders->set(platform::StandardFolder::Temporary, root.filePath(QStringLiteral("tmp")));
        auto paths = std::make_shared<desktop::NativePathResolver>(
            std::make_shared<desktop::NativePathResolverImpl>(folders, root.path()));
        // The lambda needs a local to capture by value; it then shares ownership of the
        // preferences and does not depend on the fixture pointer.
        auto store = prefs;
        storage = std::make_shared<desktop::NativeStorageProvider>(paths, [store] { return store; });
        QCoro::waitFor(storage->initialize());
    }

    // The text is stored before initialize(), so the designer finds it when it loads. Without a
    // presets argument that key is left untouched, so presets from an earlier call in the same
    // test remain.
    ReportDesigner load(const QString &templates, const QString &presets = {})
    {
        QCoro::waitFor(storage->setString(QString::fromLatin1(ReportDesigner::kTemplatesKey), templates));
        if (!presets.isEmpty()) {
            QCoro::waitFor(storage->setString(QString::fromLatin1(ReportDesigner::kPresetsKey), presets));
        }
        ReportDesigner designer(storage);
        QCoro::waitFor(designer.initialize());
        return designer;
    }

    // Declared first and so destroyed last: the directory is removed only after the fixture has
    // let go of the storage.
    QTemporaryDir root;
    std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
    std::shared_ptr<desktop::NativeStorageProvider> storage;
};

} // namespace

TEST_F(ReportDesignerTest, LoadsTemplatesAndPresets)
{
    // Text that does not parse gives no templates instead of an error.
    EXPECT_TRUE(load(QStringLiteral("not json")).templates().empty());

    const auto designer = load(QStringLiteral(R"([
        {"id": "t1", "name": "First", "selectedColumns": ["name", 7], "theme": "dark"},
        3,
        {"id": "t2", "name": "Second", "includeTotals": false, "format": "csv", "orientation": "sideways",
         "calculatedFields": [{"key": "k", "label": "K", "expression": "count:x"}, "skip"],
         "conditionalFormats": [{"columnKey": "amount", "operator": ">", "value": "10", "bold": true}],
         "createdAt": "2024-01-02T03:04:05.000"},
        {"id": "t1", "name": "First again", "sortKey": "name", "sortAscending": false}
    ])"),
        QStringLiteral(R"([{"id": "p1", "name": "7A", "filters": {"classId": "7A"}, "reportId": "students.list"}])"));
    const auto templates = designer.templates();
    // Four elements give two templates: the bare 3 is skipped, and the second t1 replaces the
    // first while keeping its place ahead of t2.
    ASSERT_EQ(templates.size(), 2u);
    EXPECT_EQ(templates[0].id, "t1");
    EXPECT_EQ(templates[0].name, "First again");
    // The replacement is whole, not a merge. The later t1 names no columns and no theme, so the
    // earlier ["name", 7] and "dark" are gone.
    EXPECT_TRUE(templates[0].selectedColumns.isEmpty());
    EXPECT_EQ(templates[0].theme, "default");
    EXPECT_EQ(templates[0].sortKey, QStringLiteral("name"));
    EXPECT_FALSE(templates[0].sortAscending);
    EXPECT_EQ(templates[1].format, ReportOutputFormat::csv);
    // "sideways" is no known orientation, so it falls back to portrait without costing the
    // template its other fields.
    EXPECT_EQ(templates[1].orientation, ReportOrientation::portrait);
    EXPECT_FALSE(templates[1].includeTotals);
    // The plain string "skip" is dropped from the list and the object beside it is kept.
    ASSERT_EQ(templates[1].calculatedFields.size(), 1u);
    EXPECT_EQ(templates[1].calculatedFields[0].expression, "count:x");
    ASSERT_EQ(templates[1].conditionalFormats.size(), 1u);
    EXPECT_TRUE(templates[1].conditionalFormats[0].bold);
    EXPECT_EQ(templates[1].createdAt, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    // A template must survive a trip through its map form unchanged, or saving and reloading would
    // lose settings.
    EXPECT_EQ(ReportTemplate::fromMap(templates[1].toMap()).toMap(), templates[1].toMap());

    const auto preset = designer.preset(QStringLiteral("p1"));
    ASSERT_TRUE(preset.has_value());
    EXPECT_EQ(preset->filters.classId, QStringLiteral("7A"));
    EXPECT_EQ(preset->reportId, "students.list");
    EXPECT_EQ(designer.templatesById().size(), 2);

    // "selectedColumns" elements are taken as text.
    const auto numbers = load(QStringLiteral(R"([{"id": "n", "selectedColumns": ["id", 7, true]}])"));
    EXPECT_EQ(numbers.templates()[0].selectedColumns, QStringList({"id", "7", "true"}));
}

TEST_F(ReportDesignerTest, TemplatesShapeTheBuiltTable)
{
    ReportRegistry registry;
    registry.registerDefaults();
    const auto fees = *registry.lookup(QStringLiteral("fees.collection"));
    const std::vector<Json> rows {Json {{"id", "f1"}, {"amount", 10}, {"status", "paid"}},
        Json {{"id", "f2"}, {"amount", 5}, {"status", "due"}}};
    const auto designer = load(QStringLiteral(
        R"([{"id": "lean", "includeTotals": false, "groupBy": "status", "selectedColumns": ["amount", "id"]}])"));
    // A named copy, because build takes the template by address and the object has to live through
    // that call.
    const auto lean = designer.templatesById().value(QStringLiteral("lean"));
    const auto set = ReportBuilder().build(fees, rows, {}, &lean, lean.groupBy, false, true);
    // Headers follow the template's order, amount before id, and not the order of the fields in
    // the rows.
    EXPECT_EQ(set.headers, QStringList({"Amount", "ID"}));
    EXPECT_TRUE(set.totals.empty());
    // Two group headers and their rows, no subtotal rows.
    EXPECT_EQ(set.rows.size(), 4u);
    // Grouping works by status although the template does not select that column.
    EXPECT_EQ(set.meta["groupBy"], "status");
}
