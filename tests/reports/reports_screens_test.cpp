/*
 * Drives the reports screens against records put into the fixture's document store and reads back
 * what they show through their own accessors. The dashboard, the report list and the audit trail
 * take their data from a provider container and load asynchronously, so each test waits for them
 * with test::waitUntil before it looks at figures or rows. Records of school S2 stand beside those
 * of S1 to show that the screens keep to one school. Failures are staged by wrapping the same
 * store in a FaultyDocumentStore and handing it to a container through provider overrides.
 */
#include "core/presentation/chart_card.h"
#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/veltra_card.h"
#include "features/reports/presentation/report_list_screens.h"
#include "features/reports/presentation/report_providers.h"
#include "features/reports/presentation/reports_dashboard_screen.h"
#include "reports_test_support.h"
#include "support/test_env.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/faulty_document_store.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>

using namespace veltra;
using namespace veltra::reports;

namespace {

class ReportsScreensTest : public test::ReportsTest
{
protected:
    // Gives school S1 three present marks out of four, 75.00%, and payments of 1600.00. The
    // records around them would change those figures if they were counted.
    void seedFigures()
    {
        // The students' marks as the attendance screens store them; a teacher's absence is not the students'.
        const char *statuses[] = {"present", "present", "absent", "present"};
        int n = 0;
        for (const char *status : statuses) {
            // The counter goes up before use, so the ids run from a1 to a4. A test that adds a
            // mark must go on from a5, or it replaces one of these.
            put(QStringLiteral("attendance/a%1").arg(++n),
                Json {{"schoolId", "S1"}, {"targetType", "student"}, {"targetId", QStringLiteral("kid%1").arg(n).toStdString()},
                      {"date", "2024-06-14T00:00:00.000"}, {"status", status}});
        }
        // Counting this mark would give 3 present out of 5, 60.00% instead of 75.00%.
        put(QStringLiteral("attendance/teacher"), Json {{"schoolId", "S1"}, {"targetType", "teacher"}, {"targetId", "t1"},
                                                        {"date", "2024-06-14T00:00:00.000"}, {"status", "absent"}});
        put(QStringLiteral("attendance/far"), Json {{"schoolId", "S2"}, {"targetType", "student"}, {"targetId", "x"},
                                                    {"date", "2024-06-14T00:00:00.000"}, {"status", "absent"}});
        put(QStringLiteral("fee_payments/p1"), Json {{"schoolId", "S1"}, {"amount", 1500.5}});
        // An amount stored as text has to be added like a number: 1500.5 + 99.50 = 1600.0. The
        // next payment has no amount at all and must add nothing rather than fail the sum.
        put(QStringLiteral("fee_payments/p2"), Json {{"schoolId", "S1"}, {"amount", "99.50"}});
        put(QStringLiteral("fee_payments/p3"), Json {{"schoolId", "S1"}});
        put(QStringLiteral("fee_payments/far"), Json {{"schoolId", "S2"}, {"amount", 9999}});
    }

    // A complete report summary. Tests vary the school, title, category and time; the remaining
    // fields are there because the list may refuse a record that lacks one, as it does for
    // `hasCharts`.
    Json summary(const char *school, const char *title, const char *category, const char *at)
    {
        return Json {{"schoolId", school}, {"title", title},    {"category", category},
                     {"description", "d"}, {"generatedAt", at}, {"generatedBy", "Asha"},
                     {"hasCharts", false}};
    }
};

// Joins the button texts in the order `findChildren` gives them, so one comparison covers which
// buttons there are and how they follow each other.
QString screensButtonText(QWidget *dialog)
{
    QStringList texts;
    for (auto *button : dialog->findChildren<QPushButton *>()) {
        texts.push_back(button->text());
    }
    return texts.join(QLatin1Char(','));
}

} // namespace

TEST_F(ReportsScreensTest, DashboardShowsTheSchoolsFigures)
{
    seedFigures();
    auto branded = container(QStringLiteral("Green Valley School"));
    ReportsDashboardScreen screen(*branded, {});
    // Read before the wait on purpose: the title comes from the branding name and does not depend
    // on the figures being loaded.
    EXPECT_EQ(screen.titleText(), QStringLiteral("Green Valley School — Analytics"));
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isLoading(); }));
    EXPECT_TRUE(screen.errorText().isEmpty()) << screen.errorText().toStdString();
    EXPECT_EQ(screen.attendanceText(), "75.00%");
    // One series for present and one for the rest, 3 and 1 of the 4 student marks.
    EXPECT_EQ(screen.attendanceChart()->seriesCount(), 2);
    EXPECT_EQ(screen.attendanceChart()->legendLabels(),
              (QStringList {QStringLiteral("Present 75.00%"), QStringLiteral("Not present 25.00%")}));
    EXPECT_EQ(screen.feeChart()->seriesCount(), 1);
    // Both amounts and their sum have exact binary values, so comparing for equality holds without
    // a tolerance.
    EXPECT_EQ(screen.totalFees(), 1600.0);

    // Without a branding name the title falls back to the general one.
    auto plain = container();
    ReportsDashboardScreen unbranded(*plain, {});
    EXPECT_EQ(unbranded.titleText(), QStringLiteral("Dashboard Analytics"));
}

TEST_F(ReportsScreensTest, DashboardShowsWholeTextsAndMoneyInRupeesAtBothWindowSizes)
{
    seedFigures();
    // Two of five marks absent: the legend's longest label.
    put(QStringLiteral("attendance/a5"), Json {{"schoolId", "S1"}, {"targetType", "student"}, {"targetId", "kid5"},
                                               {"date", "2024-06-14T00:00:00.000"}, {"status", "absent"}});
    // The page's room beside the sidebar in a window of 1200x700 and of 1600x1000.
    for (const QSize size : {QSize(932, 630), QSize(1332, 930)}) {
        SCOPED_TRACE(size.width());
        auto c = container();
        ReportsDashboardScreen screen(*c, {});
        screen.resize(size);
        screen.show();
        ASSERT_TRUE(test::waitUntil([&] { return !screen.isLoading(); }));
        // The fifth mark makes it 3 present out of 5.
        ASSERT_EQ(screen.attendanceText(), QStringLiteral("60.00%"));
        const auto legend = screen.attendanceChart()->findChildren<QLabel *>(QStringLiteral("chartLegendLabel"));
        ASSERT_EQ(legend.size(), 2);
        // A wrapping label is whole when the height its text needs at the present width fits; any
        // other label when the text is no wider than the label. A hidden label does not count as
        // shown.
        const auto shownWhole = [&](const QLabel *label) {
            return label->isVisible()
                && (label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                      : label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        };
        // Waited for rather than asserted at once, because the layout may still be settling after
        // the data has arrived.
        ASSERT_TRUE(test::waitUntil([&] { return shownWhole(legend[0]) && shownWhole(legend[1]); }));
        EXPECT_EQ(legend[1]->text(), QStringLiteral("Not present 40.00%"));
        for (auto *tile : screen.findChildren<presentation::DashboardCard *>()) {
            // Joining the lines with spaces must give back the title, so a tile may wrap it but
            // not shorten it.
            EXPECT_EQ(tile->titleLines().join(QLatin1Char(' ')), tile->title());
        }
        const QStringList axis = screen.feeChart()->valueAxisLabels();
        ASSERT_FALSE(axis.isEmpty());
        for (const QString &label : axis) {
            // Each label has to carry the rupee sign, not just the top one checked below.
            EXPECT_TRUE(label.startsWith(QStringLiteral("₹"))) << label.toStdString();
        }
        // The school's payments come to ₹1,600.00, under the axis' top.
        EXPECT_EQ(axis.last(), QStringLiteral("₹2.0k"));
    }
}

TEST_F(ReportsScreensTest, DashboardSaysWhatItCannotShow)
{
    auto c = container();
    // Nothing has been put into the store yet. That is a successful load with no records, to be
    // told apart from the failing one further down.
    ReportsDashboardScreen empty(*c, {});
    ASSERT_TRUE(test::waitUntil([&] { return !empty.isLoading(); }));
    EXPECT_EQ(empty.attendanceText(), "No attendance recorded");
    // An actual zero: the payments were read and there were none. After a failure the total has no
    // value at all.
    EXPECT_EQ(empty.totalFees(), 0.0);

    auto faulty = std::make_shared<platform::FaultyDocumentStore>(store);
    // Wraps the fixture's store and refuses access, so the screen meets an error from the cloud
    // rather than an empty collection.
    faulty->setPermissionDenied(true);
    std::vector<providers::Override> overrides;
    // The provider is overridden with a pointer to the base type, hence the cast. The school and
    // branding overrides stand in for what the fixture's `container` would otherwise supply.
    overrides.push_back(
        reportsCloudProvider.overrideWithValue(std::static_pointer_cast<platform::DocumentStore>(faulty)));
    overrides.push_back(reportsSchoolIdProvider.overrideWithValue(QStringLiteral("S1")));
    overrides.push_back(reportsBrandingNameProvider.overrideWithValue(QString()));
    providers::ProviderContainer failing(std::move(overrides));
    ReportsDashboardScreen broken(failing, {});
    ASSERT_TRUE(test::waitUntil([&] { return !broken.isLoading(); }));
    EXPECT_TRUE(broken.errorText().startsWith(QStringLiteral("Error: "))) << broken.errorText().toStdString();
    EXPECT_TRUE(broken.errorText().contains(QStringLiteral("permission-denied")))
        << broken.errorText().toStdString();
    // Neither figure may be shown after a failure, as a zero or "No attendance recorded" would
    // pass for a real answer.
    EXPECT_FALSE(broken.totalFees().has_value());
    EXPECT_TRUE(broken.attendanceText().isEmpty());
}

TEST_F(ReportsScreensTest, ExportCardsAskTheFormatAndSave)
{
    // The value stands under `mode`, while the Mode column is filled from `paymentMode`. That is
    // why the last cell of the CSV row below is expected empty.
    put(QStringLiteral("fee_payments/p1"), Json {{"schoolId", "S1"}, {"amount", 1200}, {"mode", "cash"}});
    put(QStringLiteral("fee_payments/far"), Json {{"schoolId", "S2"}, {"amount", 5}});
    put(QStringLiteral("schools/S1/inventory_items/i1"), Json {{"schoolId", "S1"}, {"name", "Notebooks"}});
    // Has the right school id but lies outside the school's own path, which is where the inventory
    // card reads.
    put(QStringLiteral("inventory_items/top"), Json {{"schoolId", "S1"}, {"name", "Top-level"}});
    auto c = container();
    QString went;
    ReportsDashboardScreen screen(*c, [&went](const QString &to) { went = to; });
    ASSERT_EQ(ReportsDashboardScreen::exportCards().size(), 8u);

    // Cards are addressed by their place in `exportCards()`: 1 is the fee reports here and 4 the
    // inventory further down. Reordering the cards changes what these calls export.
    QDialog *dialog = screen.openExportDialog(1);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Export Fee Reports");
    EXPECT_EQ(screensButtonText(dialog), "PDF,Excel,CSV");
    // The prompt is looked for among all labels of the dialog, so the test does not depend on
    // where it is placed.
    bool asked = false;
    for (auto *label : dialog->findChildren<QLabel *>()) {
        asked = asked || label->text() == QLatin1String("Choose export format:");
    }
    EXPECT_TRUE(asked);
    dialog->findChild<QPushButton *>(QStringLiteral("exportCsv"))->click();
    const QString csv = documents() + QStringLiteral("/Fee Reports.csv");
    // The export runs on after the click, and the message stays empty until it has ended, well or
    // badly.
    ASSERT_TRUE(test::waitUntil([&] { return !screen.lastMessage().isEmpty(); }));
    EXPECT_EQ(screen.lastMessage(), QStringLiteral("Saved to ") + csv);
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Rows with headings and money as a number a spreadsheet adds up, not the record dumped with the export's
    // time.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("\"Receipt No\",\"Date\",\"Student\",\"Amount\",\"Refunded\",\"Mode\"\n"
                             "\"\",\"\",\"\",\"1200.00\",\"\",\"\""));

    // The inventory card reads the school's own inventory records.
    screen.exportCard(4, QStringLiteral("PDF"));
    // The message of the fee export is still there, so waiting for any text would end at once.
    // "Inventory" appears only with the new one.
    ASSERT_TRUE(test::waitUntil([&] { return screen.lastMessage().contains(QStringLiteral("Inventory")); }));
    EXPECT_EQ(screen.lastMessage(),
              QStringLiteral("Saved to ") + documents() + QStringLiteral("/Inventory Reports.pdf"));
    // The card's collection is put under the school's path, so `inventory_items` is read as
    // `schools/S1/inventory_items`.
    EXPECT_EQ(ReportsDashboardScreen::cardCollection(ReportsDashboardScreen::exportCards()[4],
                                                     QStringLiteral("S1")),
              "schools/S1/inventory_items");

    // A collection the rules do not open shows why.
    auto faulty = std::make_shared<platform::FaultyDocumentStore>(store);
    faulty->setPermissionDenied(true);
    std::vector<providers::Override> overrides;
    overrides.push_back(
        reportsCloudProvider.overrideWithValue(std::static_pointer_cast<platform::DocumentStore>(faulty)));
    overrides.push_back(reportsSchoolIdProvider.overrideWithValue(QStringLiteral("S1")));
    overrides.push_back(reportsBrandingNameProvider.overrideWithValue(QString()));
    providers::ProviderContainer failing(std::move(overrides));
    ReportsDashboardScreen broken(failing, {});
    broken.exportCard(0, QStringLiteral("CSV"));
    // This is a new screen with no earlier message, so any text must come from the export that was
    // refused.
    ASSERT_TRUE(test::waitUntil([&] { return !broken.lastMessage().isEmpty(); }));
    EXPECT_TRUE(broken.lastMessage().startsWith(QStringLiteral("Export failed: ")))
        << broken.lastMessage().toStdString();

    screen.findChild<QWidget *>(QStringLiteral("auditLogsCard"));
    EXPECT_TRUE(went.isEmpty());
}

TEST_F(ReportsScreensTest, ListDetailsAndAuditTrail)
{
    // Two summaries of S1 and one of S2. The S2 one has the latest date and would head the list if
    // the school were not checked.
    put(QStringLiteral("reports/old"), summary("S1", "Fee Summary", "Finance", "2024-06-01T09:30:00.000"));
    put(QStringLiteral("reports/new"), summary("S1", "Attendance", "Academic", "2024-06-10T14:05:00.000"));
    put(QStringLiteral("reports/far"), summary("S2", "Theirs", "Finance", "2024-06-12T08:00:00.000"));
    auto c = container();
    QString went;
    ReportListScreen all(*c, QString(), [&went](const QString &to) { went = to; });
    ASSERT_TRUE(test::waitUntil([&] { return !all.isLoading(); }));
    // Newest first: 10 June stands above 1 June. The stored time is shown as day, month and year
    // with hours and minutes.
    EXPECT_EQ(all.rows(),
              QStringList({"Attendance\nAcademic | 10/06/2024 14:05\nGenerated by: Asha",
                           "Fee Summary\nFinance | 01/06/2024 09:30\nGenerated by: Asha"}));
    // Opens by row, counted from zero. Row 1 is the older report, so the route must end in its id,
    // `old`.
    all.open(1);
    EXPECT_EQ(went, "/dashboard/reports/old");

    // The second argument limits the list to one category; the empty string given to the first
    // screen showed all of them.
    ReportListScreen finance(*c, QStringLiteral("Finance"), {});
    ASSERT_TRUE(test::waitUntil([&] { return !finance.isLoading(); }));
    EXPECT_EQ(finance.ids(), QStringList {"old"});
    ReportListScreen none(*c, QStringLiteral("Transport"), {});
    ASSERT_TRUE(test::waitUntil([&] { return !none.isLoading(); }));
    // A category without reports shows the empty panel and its own text, not the error panel.
    EXPECT_EQ(none.list()->visiblePanel(), "empty");
    EXPECT_EQ(none.list()->emptyState()->title(), "No reports found.");

    // One summary without its flag fails the list.
    Json broken = summary("S1", "Broken", "Finance", "2024-06-11T08:00:00.000");
    // Lists loaded earlier are not affected by this record until they are reloaded.
    broken.erase("hasCharts");
    put(QStringLiteral("reports/broken"), broken);
    all.reload();
    // The list has loaded once before, so the wait is for the error panel itself and not for the
    // end of loading, which might already seem reached.
    ASSERT_TRUE(test::waitUntil([&] { return all.list()->visiblePanel() == QLatin1String("error"); }));
    // The error has to name the missing field, so that the faulty record can be traced.
    EXPECT_TRUE(all.errorText().contains(QStringLiteral("hasCharts"))) << all.errorText().toStdString();

    ReportDetailsScreen details(QStringLiteral("abc"));
    // The text is built from the id alone. No report `abc` exists in the store, and no wait is
    // needed.
    EXPECT_EQ(details.text(), "Report Data: abc\nExport data directly from the Dashboard.");

    // Built before any log is put into the store, to see the empty state first.
    AuditLogsScreen emptyTrail(*c);
    ASSERT_TRUE(test::waitUntil([&] { return !emptyTrail.isLoading(); }));
    EXPECT_EQ(emptyTrail.list()->visiblePanel(), "empty");
    EXPECT_EQ(emptyTrail.list()->emptyState()->title(), "No audit logs found.");

    // A timestamp in June 2024 at 9:15 local time, stored in the cloud's own form. It must come
    // back as 09:15 in the rows below.
    const auto at = [](int day) {
        return platform::cloud::timestampValue(
            Timestamp::fromDateTime(QDateTime(QDate(2024, 6, day), QTime(9, 15))));
    };
    put(QStringLiteral("audit_logs/l1"),
        Json {{"schoolId", "S1"},
              {"userId", "u1"},
              {"role", "schoolAdmin"},
              {"action", "library.return"},
              {"module", "library"},
              {"details", "Book b1"},
              {"timestamp", at(3)}});
    put(QStringLiteral("audit_logs/l2"),
        Json {{"schoolId", "S1"},
              {"userId", "u2"},
              {"role", "librarian"},
              {"action", "inventory.move"},
              {"module", "inventory"},
              {"details", "10 pcs"},
              {"timestamp", at(5)}});
    put(QStringLiteral("audit_logs/far"),
        Json {{"schoolId", "S2"},
              {"userId", "x"},
              {"role", "r"},
              {"action", "a"},
              {"module", "m"},
              {"details", ""},
              {"timestamp", at(6)}});
    // A new screen, because the one above has already loaded its empty list.
    AuditLogsScreen trail(*c);
    ASSERT_TRUE(test::waitUntil([&] { return !trail.isLoading(); }));
    EXPECT_TRUE(trail.errorText().isEmpty()) << trail.errorText().toStdString();
    // Latest first: l2 of 5 June stands above l1 of 3 June, and the S2 entry of 6 June must not
    // appear. Each row opens with a capital initial, `I` for inventory and `L` for library.
    EXPECT_EQ(
        trail.rows(),
        QStringList({"I | inventory.move - inventory | 10 pcs | User: u2 (librarian) | 05/06/2024 09:15",
                     "L | library.return - library | Book b1 | User: u1 (schoolAdmin) | 03/06/2024 09:15"}));
}
