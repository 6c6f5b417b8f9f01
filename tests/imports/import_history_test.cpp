/*
 * Checks the import history list and the summary opened from it against batches that the import
 * engine itself has written to the local database. SetUp pins the clock and commits two batches,
 * so the tests start from known ids, counts and times; open() then builds the screen and waits for
 * its records. The tests press buttons found by object name and read the outcome from the screen's
 * message, the table cells, the files in the downloads folder or the student rows left in the
 * database. Loading and downloading finish later than the call that starts them, so results are
 * waited for before they are compared.
 */
#include "imports_test_support.h"

#include "core/desktop/import/enterprise_import_engine.h"
#include "core/presentation/action_list.h"
#include "core/theme/app_theme.h"
#include "features/imports/presentation/import_history_screen.h"
#include "features/imports/presentation/import_summary_dashboard_screen.h"
#include "veltra/foundation/clock.h"

#include <QLabel>
#include <QPushButton>

namespace veltra::imports {
namespace {

using database::LocalEntityType;

// Holds the engine that made the batches, their ids and their source bytes, so a test can compare
// what the screens show with what was really imported.
class ImportHistoryTest : public test::ImportsTest
{
protected:
    void SetUp() override
    {
        ImportsTest::SetUp();
        // The clock must be pinned before the commits below, because they take their import time
        // from it. The expected texts "15/01/2026 10:30" depend on this moment, and so does the
        // rollback time later on.
        Clock::setInstance(std::make_shared<FakeClock>(QDateTime(QDate(2026, 1, 15), QTime(10, 30))));
        engine = std::make_unique<desktop::EnterpriseImportEngine>(bootstrap->localDb(), desktop::MasterDataResolver {},
                                                                   platform->cloud, bootstrap.get());
        // A clean batch, then one with a duplicate of the first and a row without a name.
        firstBatch = commit(QStringLiteral("first.csv"), "Admission Number,Student Name,Class\nA-1,Asha,5\n");
        // Has to follow the first commit: A-1 is a duplicate because it is already stored by then.
        // The three rows give one imported (A-3), one failed (no number and no name) and one
        // duplicate, which are the counts the first test expects.
        secondBatch = commit(QStringLiteral("second.csv"),
                             "Admission Number,Student Name,Class\nA-1,Asha,5\n,,6\nA-3,Ravi,6\n");
    }
    void TearDown() override
    {
        // The engine was built with a raw pointer to bootstrap, so it is released before the base
        // class tears down. The clock is shared by the whole process and would stay pinned for
        // later tests if it were not reset.
        engine.reset();
        Clock::setInstance(nullptr);
        ImportsTest::TearDown();
    }

    // Imports a small CSV text through the engine without a screen, blocking on both coroutines,
    // and returns the new batch id. The text is split at plain commas and line ends with no regard
    // to quotes, so cells must not contain either character.
    QString commit(const QString &fileName, const QByteArray &csv)
    {
        std::vector<Json> headers;
        std::vector<std::vector<Json>> rows;
        // trimmed() drops the closing line end. Without it the split would give one more, empty
        // line, which would become a row with a single null cell and raise the total.
        const QList<QByteArray> lines = csv.trimmed().split('\n');
        for (const QByteArray &header : lines.front().split(',')) {
            headers.push_back(header.toStdString());
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            std::vector<Json> cells;
            for (const QByteArray &cell : lines[i].split(',')) {
                // An empty cell becomes a null value, not an empty string: ",,6" reaches the
                // engine as null, null and "6".
                cells.push_back(cell.isEmpty() ? Json() : Json(cell.toStdString()));
            }
            rows.push_back(std::move(cells));
        }
        auto preview = QCoro::waitFor(engine->generatePreview(QStringLiteral("student"), {}, headers, rows, QStringLiteral("s1")));
        // The engine takes the source file as base64 text, while the download test expects the
        // plain bytes back.
        auto report = QCoro::waitFor(engine->commitImport(QString::fromLatin1(csv.toBase64()), QStringLiteral("student"),
                                                          fileName, preview, QStringLiteral("s1"), QStringLiteral("u1")));
        sources[report.batchId] = csv;
        return report.batchId;
    }

    // Builds a shown screen and waits for `expected` records. Asking for the number as well as for
    // the end of loading keeps a screen that has not begun to load from passing as ready. EXPECT
    // is used because an ASSERT cannot return from a function that has a result.
    std::unique_ptr<ImportHistoryScreen> open(providers::ProviderContainer &c, size_t expected)
    {
        auto screen = std::make_unique<ImportHistoryScreen>(c, [this](const QString &l) { went << l; });
        screen->resize(1200, 900);
        screen->show();
        EXPECT_TRUE(test::waitUntil([&] { return !screen->isLoading() && screen->records().size() == expected; }));
        return screen;
    }
    // The action `name` with the batch selected, or null when the batch is not listed or the action does
    // not apply to it.
    static QPushButton *button(ImportHistoryScreen &screen, const QString &batch, const char *name)
    {
        // Selecting comes first because the enabled state read below is that of the selected
        // batch, and the selection stays there afterwards. Tests that click the result at once
        // rely on the action applying, since null is the answer otherwise.
        if (!screen.selectBatch(batch)) {
            return nullptr;
        }
        auto *action = screen.list()->findChild<QPushButton *>(QString::fromLatin1(name));
        return action && action->isEnabled() ? action : nullptr;
    }
    // The text of a batch's cell in `column` (empty when it is not listed).
    static QString cell(ImportHistoryScreen &screen, const QString &batch, const char *column)
    {
        const int row = screen.list()->rowOf(batch);
        auto *model = screen.list()->model();
        // A negative row keeps the loop from running at all. Columns are found by their header
        // text, so moving one does not disturb the callers, but a misspelt header gives the same
        // empty text as a batch that is not listed.
        for (int c = 0; row >= 0 && c < model->columnCount(); ++c) {
            if (model->headerData(c, Qt::Horizontal).toString() == QLatin1String(column)) {
                return model->index(row, c).data().toString();
            }
        }
        return {};
    }
    // Waits for the screen's next message.
    template<typename Screen> QString messageAfter(Screen &screen, const std::function<void()> &action)
    {
        // Taken before the action runs, so a message set during the click itself is noticed as
        // well as one that comes later. The new message must differ from this one: an action that
        // repeats the same text looks like no message and the wait fails.
        QString seen = screen.lastMessage();
        int changes = 0;
        action();
        EXPECT_TRUE(test::waitUntil([&] {
            if (screen.lastMessage() != seen) {
                seen = screen.lastMessage();
                ++changes;
            }
            return changes > 0;
        }));
        return screen.lastMessage();
    }
    // Counts the student rows stored under the batch id. This is separate from the history record,
    // so the two can be checked apart after a rollback or a delete. Rows without a batch id fall
    // back to an empty text and are not counted.
    size_t batchRows(const QString &batch)
    {
        size_t count = 0;
        for (const Json &row : localRows(LocalEntityType::student)) {
            count += row.value("importBatchId", "") == batch.toStdString() ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<desktop::EnterpriseImportEngine> engine;
    QString firstBatch;
    QString secondBatch;
    // The CSV bytes of each batch by its id, to compare with the downloaded original.
    std::map<QString, QByteArray> sources;
    QStringList went;
};

// The second batch has a failed and a duplicate row, so all six actions apply to it; the clean
// first batch must lack the two reports but can still be rolled back.
TEST_F(ImportHistoryTest, RowsShowTheCountsAndOnlyTheActionsThatApply)
{
    auto &c = container();
    auto screen = open(c, 2);
    ASSERT_EQ(screen->list()->visiblePanel(), QStringLiteral("rows"));
    const std::pair<const char *, QString> cells[] = {{"File", QStringLiteral("second.csv")},
                                                      {"Module", QStringLiteral("student")},
                                                      {"Imported By", QStringLiteral("u1")},
                                                      {"Date", QStringLiteral("15/01/2026 10:30")},
                                                      {"Batch ID", secondBatch.left(8) + QStringLiteral("...")},
                                                      {"Total", QStringLiteral("3")},
                                                      {"Imported", QStringLiteral("1")},
                                                      {"Failed", QStringLiteral("1")},
                                                      {"Dupe", QStringLiteral("1")}};
    for (const auto &[column, text] : cells) {
        EXPECT_EQ(cell(*screen, secondBatch, column), text) << column;
    }
    for (const char *name : {"historyViewSummary", "historyOriginal", "historyErrorReport", "historyDuplicateReport",
                             "historyRollback", "historyDelete"}) {
        EXPECT_NE(button(*screen, secondBatch, name), nullptr) << name;
    }
    EXPECT_EQ(button(*screen, firstBatch, "historyErrorReport"), nullptr);
    EXPECT_EQ(button(*screen, firstBatch, "historyDuplicateReport"), nullptr);
    EXPECT_NE(button(*screen, firstBatch, "historyRollback"), nullptr);

    // An import time that cannot be read shows "-", not the current time.
    const std::pair<const char *, const char *> dates[] = {{"2026-01-15T10:30:00.000", "15/01/2026 10:30"},
                                                           {"2026-01-15T10:30:00.123456", "15/01/2026 10:30"},
                                                           {"2026-01-15T10:30:00", "15/01/2026 10:30"},
                                                           {"yesterday", "-"},
                                                           {"", "-"}};
    // The fraction of a second may have three digits, six or none; the text stops at the minute in
    // each of these cases.
    for (const auto &[in, out] : dates) {
        EXPECT_EQ(importHistoryDateText(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    }
    // commit() stamps the pinned time, so a record with an unreadable one has to be written
    // straight into the settings. Its id and key are "import_history_" plus the batch id, and the
    // record itself goes in as JSON text inside valueJson, not as a nested object.
    desktop::ImportHistoryRecord odd;
    odd.batchId = QStringLiteral("odd-batch-0001");
    odd.schoolId = QStringLiteral("s1");
    odd.importedAt = QStringLiteral("yesterday");
    QCoro::waitFor(bootstrap->localDb()->put(LocalEntityType::settings,
                                             Json {{"id", "import_history_odd-batch-0001"},
                                                   {"key", "import_history_odd-batch-0001"},
                                                   {"valueJson", odd.toJson().toStdString()}}));
    // The record was put into the database behind the screen's back, so the list has to be read
    // again before the third row can show.
    screen->reload();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isLoading() && screen->records().size() == 3; }));
    EXPECT_EQ(cell(*screen, odd.batchId, "Date"), QStringLiteral("-"));
    // The list keeps the first eight characters of an id: "odd-batch-0001" is cut to "odd-batc"
    // and the dots are added.
    EXPECT_EQ(cell(*screen, odd.batchId, "Batch ID"), QStringLiteral("odd-batc..."));
}

// Goes from downloads that work to ones that cannot: first the stored source of one batch is
// removed, then the downloads folder itself is made impossible. Each step is judged by the
// message, and some also by the bytes on disk.
TEST_F(ImportHistoryTest, DownloadsNameTheSavedPathOrTheFailure)
{
    auto &c = container();
    auto screen = open(c, 2);
    QString message = messageAfter(*screen, [&] { button(*screen, secondBatch, "historyOriginal")->click(); });
    const QString original = QDir(downloads).filePath(QStringLiteral("Original_second.csv"));
    EXPECT_EQ(message, QStringLiteral("Original Excel downloaded to ") + original);
    EXPECT_EQ(readAll(original), sources[secondBatch]);

    message = messageAfter(*screen, [&] { button(*screen, secondBatch, "historyErrorReport")->click(); });
    const QString failed = QDir(downloads).filePath(QStringLiteral("Failed_Rows_second.xlsx"));
    EXPECT_EQ(message, QStringLiteral("Error report downloaded to ") + failed);
    // An .xlsx workbook is a ZIP archive, and those begin with the letters PK, so this tells a
    // real workbook from an error text saved under that name.
    EXPECT_TRUE(readAll(failed).startsWith("PK"));
    message = messageAfter(*screen, [&] { button(*screen, secondBatch, "historyDuplicateReport")->click(); });
    EXPECT_EQ(message, QStringLiteral("Duplicate report downloaded to ")
                           + QDir(downloads).filePath(QStringLiteral("Duplicate_Rows_second.xlsx")));
    // A second download of the same name never overwrites the first.
    message = messageAfter(*screen, [&] { button(*screen, secondBatch, "historyOriginal")->click(); });
    EXPECT_EQ(message, QStringLiteral("Original Excel downloaded to ") + QDir(downloads).filePath(QStringLiteral("Original_second (1).csv")));

    // A batch whose source file is gone.
    QCoro::waitFor(bootstrap->localDb()->hardDelete(LocalEntityType::settings, QStringLiteral("import_file_") + firstBatch));
    message = messageAfter(*screen, [&] { button(*screen, firstBatch, "historyOriginal")->click(); });
    EXPECT_EQ(message, QStringLiteral("Original file not found."));

    // A downloads folder that cannot be made: the failure is named, nothing is announced as saved.
    QFile blocker(files.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    downloads = blocker.fileName() + QStringLiteral("/inside");
    // The container and the screen are made after `downloads` was changed, so they start out with
    // the blocked path.
    auto &blocked = container();
    auto other = open(blocked, 2);
    message = messageAfter(*other, [&] { button(*other, secondBatch, "historyOriginal")->click(); });
    EXPECT_TRUE(message.startsWith(QLatin1String("Download failed: The downloads folder cannot be created"))) << message.toStdString();
    message = messageAfter(*other, [&] { button(*other, secondBatch, "historyErrorReport")->click(); });
    EXPECT_TRUE(message.startsWith(QLatin1String("Failed to generate report: "))) << message.toStdString();
}

// Rollback and delete are opposites: a rollback removes the imported students and keeps the
// history row, a delete removes the history row and keeps the students. Each is refused once and
// then accepted, with the database checked after both answers.
TEST_F(ImportHistoryTest, RollbackAndDeleteHappenOnlyWhenConfirmed)
{
    auto &c = container();
    auto screen = open(c, 2);
    ASSERT_EQ(batchRows(secondBatch), 1u);

    // The answer must be in place before the click, because the click is what brings up the
    // question.
    answerNextConfirmation(false);
    button(*screen, secondBatch, "historyRollback")->click();
    EXPECT_EQ(confirmationTitle, QStringLiteral("Confirm Rollback"));
    // The condition is never true, so this is a plain pause that gives an unwanted rollback time
    // to show itself. Its result is ignored on purpose.
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(batchRows(secondBatch), 1u);
    EXPECT_EQ(screen->records().size(), 2u);

    answerNextConfirmation(true);
    button(*screen, secondBatch, "historyRollback")->click();
    // The number of records stays at two through a rollback, so it cannot signal the end; the
    // filled "Rolled back" cell can.
    ASSERT_TRUE(test::waitUntil([&] {
        return !screen->isLoading() && screen->records().size() == 2
            && !cell(*screen, secondBatch, "Rolled back").isEmpty();
    }));
    EXPECT_EQ(batchRows(secondBatch), 0u);
    // The second file also listed A-1, but as a duplicate it was not stored under the second
    // batch, so rolling that batch back must leave the first one's student alone.
    EXPECT_EQ(batchRows(firstBatch), 1u);
    EXPECT_EQ(cell(*screen, secondBatch, "Rolled back"), QStringLiteral("Rolled back by u1 on 15/01/2026 10:30"));
    EXPECT_EQ(cell(*screen, secondBatch, "Status"), QStringLiteral("Rolled Back"));
    // The status cell is taken by the fixed column index 5, unlike cell(), which searches by
    // header. A column inserted before it would shift this check.
    const QModelIndex status = screen->list()->model()->index(screen->list()->rowOf(secondBatch), 5);
    EXPECT_EQ(status.data(Qt::ForegroundRole).value<QColor>(), theme::AppTheme::current().accent(theme::Accent::ruby));
    // Null means disabled here, not unlisted: the cells read just above show that the batch is
    // still in the table.
    EXPECT_EQ(button(*screen, secondBatch, "historyRollback"), nullptr);

    answerNextConfirmation(false);
    button(*screen, firstBatch, "historyDelete")->click();
    EXPECT_EQ(confirmationTitle, QStringLiteral("Confirm Delete"));
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(screen->records().size(), 2u);

    answerNextConfirmation(true);
    button(*screen, firstBatch, "historyDelete")->click();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isLoading() && screen->records().size() == 1; }));
    EXPECT_FALSE(screen->selectBatch(firstBatch));
    // The history went, the imported records stayed.
    EXPECT_EQ(batchRows(firstBatch), 1u);
}

// Follows one summary through its four downloads, then opens two more, for a rolled-back and for a
// clean batch, to see which buttons they leave out.
TEST_F(ImportHistoryTest, TheSummaryOffersTheDownloadsOfItsBatch)
{
    auto &c = container();
    auto screen = open(c, 2);
    button(*screen, secondBatch, "historyViewSummary")->click();
    // The summary is created as a child of the history screen, which is why it can be looked up
    // from there.
    auto *summary = screen->findChild<ImportSummaryDashboardScreen *>();
    ASSERT_NE(summary, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return summary->isVisible(); }));
    EXPECT_EQ(summary->findChild<QLabel *>(QStringLiteral("summaryBatchId"))->text(), QStringLiteral("Batch ID: ") + secondBatch);
    for (const char *name : {"summaryPdfButton", "summaryOriginalButton", "summaryFailedButton", "summaryDuplicatesButton"}) {
        EXPECT_NE(summary->findChild<QPushButton *>(QString::fromLatin1(name)), nullptr) << name;
    }
    QString message = messageAfter(*summary, [&] { summary->downloadPdf(); });
    // The PDF is named after the full batch id, whereas the original is named after the imported
    // file.
    const QString pdf = QDir(downloads).filePath(QStringLiteral("Import_Report_") + secondBatch + QStringLiteral(".pdf"));
    EXPECT_EQ(message, QStringLiteral("PDF Report downloaded to ") + pdf);
    EXPECT_TRUE(readAll(pdf).startsWith("%PDF"));
    message = messageAfter(*summary, [&] { summary->downloadOriginal(); });
    EXPECT_EQ(message, QStringLiteral("Original Excel downloaded to ") + QDir(downloads).filePath(QStringLiteral("Original_second.csv")));
    message = messageAfter(*summary, [&] { summary->downloadFailed(); });
    EXPECT_TRUE(message.startsWith(QLatin1String("Failed rows (Excel) downloaded to "))) << message.toStdString();
    message = messageAfter(*summary, [&] { summary->downloadDuplicates(); });
    EXPECT_TRUE(message.startsWith(QLatin1String("Duplicate rows (Excel) downloaded to "))) << message.toStdString();

    // Removed while the summary is open, so the "not found" message shows that the source is
    // looked up at the time of the download and not kept from when the summary was built.
    QCoro::waitFor(bootstrap->localDb()->hardDelete(LocalEntityType::settings, QStringLiteral("import_file_") + secondBatch));
    message = messageAfter(*summary, [&] { summary->downloadOriginal(); });
    EXPECT_EQ(message, QStringLiteral("Original file not found."));

    summary->findChild<QPushButton *>(QStringLiteral("summaryBackButton"))->click();
    EXPECT_FALSE(summary->isVisible());

    // A rolled-back batch: the notice and no downloads; a clean batch: no failed or duplicate downloads.
    QCoro::waitFor(engine->rollbackImport(secondBatch, QStringLiteral("u9"), QStringLiteral("s1")));
    screen->reload();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isLoading() && button(*screen, secondBatch, "historyRollback") == nullptr; }));
    button(*screen, secondBatch, "historyViewSummary")->click();
    // A summary that was closed may still be a child of the screen, so the last one found is taken
    // as the newest. A plain findChild() could return the first summary again.
    auto *rolled = screen->findChildren<ImportSummaryDashboardScreen *>().last();
    ASSERT_TRUE(test::waitUntil([&] { return rolled->isVisible(); }));
    EXPECT_TRUE(rolled->findChild<QLabel *>(QStringLiteral("summaryRolledBack"))
                    ->text()
                    .startsWith(QLatin1String("This import was rolled back by u9 on ")));
    EXPECT_EQ(rolled->findChild<QPushButton *>(QStringLiteral("summaryPdfButton")), nullptr);
    rolled->findChild<QPushButton *>(QStringLiteral("summaryBackButton"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isLoading(); }));
    button(*screen, firstBatch, "historyViewSummary")->click();
    auto *clean = screen->findChildren<ImportSummaryDashboardScreen *>().last();
    EXPECT_NE(clean->findChild<QPushButton *>(QStringLiteral("summaryOriginalButton")), nullptr);
    EXPECT_EQ(clean->findChild<QPushButton *>(QStringLiteral("summaryFailedButton")), nullptr);
    EXPECT_EQ(clean->findChild<QPushButton *>(QStringLiteral("summaryDuplicatesButton")), nullptr);
}

} // namespace
} // namespace veltra::imports
