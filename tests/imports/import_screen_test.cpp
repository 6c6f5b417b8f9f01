/*
 * Checks the import screen from choosing a file to the stored and uploaded records, for students,
 * teachers, staff and parents. load() hands the screen a prepared file and waits for the preview;
 * the tests then look at headers, mapping, rejected rows and messages, or confirm and follow the
 * rows into the local database, the sync queue and the cloud. Failures are covered too: unreadable
 * files, a mapping without identity fields, no connection and no school. The order is fixed, as
 * confirming needs a preview with at least one valid row.
 */
#include "imports_test_support.h"

#include "core/desktop/import/import_module_registry.h"
#include "core/desktop/import/import_workflow.h"
#include "core/desktop/import/workbook_reader.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/screen_frame.h"
#include "features/imports/presentation/student_import_screen.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace veltra::imports {
namespace {

using database::LocalEntityType;

// Helpers that open a screen for a module, feed it a file and read its widgets by object name.
// Links the screen asks to follow are collected in `went` instead of being opened.
class ImportScreenTest : public test::ImportsTest
{
protected:
    std::unique_ptr<StudentImportScreen> open(providers::ProviderContainer &c, const QString &module = QStringLiteral("student"))
    {
        auto screen = std::make_unique<StudentImportScreen>(c, module, [this](const QString &l) { went << l; });
        screen->resize(1200, 900);
        screen->show();
        return screen;
    }
    // Chooses the file and waits until it is read and previewed (or refused).
    void load(StudentImportScreen &screen, const QString &name, const QByteArray &bytes)
    {
        chooseFile(name, bytes);
        screen.selectFile();
        // A failed ASSERT leaves load() but not the test that called it, so callers check
        // preview() themselves before they use it.
        ASSERT_TRUE(test::waitUntil([&] { return !screen.isBusy(); }, 10000));
    }
    // Gives an empty text for a label that is hidden as well as for one that does not exist, so
    // comparing with an empty text means "not shown". isVisibleTo() asks about the label relative
    // to the screen, whether or not the screen itself is on display.
    static QString text(QWidget &screen, const char *name)
    {
        auto *label = screen.findChild<QLabel *>(QString::fromLatin1(name));
        return label && label->isVisibleTo(&screen) ? label->text() : QString();
    }
    // A disabled button is returned too, and null means that there is no such button; tests that
    // care about the state ask isEnabled().
    static QPushButton *button(QWidget &screen, const char *name)
    {
        return screen.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    static QStringList headerTexts(const StudentImportScreen &screen)
    {
        QStringList texts;
        for (const Json &h : screen.headers()) {
            // Headers are JSON values and may be something other than text; such a one is compared
            // in its JSON form.
            texts << QString::fromStdString(h.is_string() ? h.get<std::string>() : h.dump());
        }
        return texts;
    }

    QStringList went;
};

TEST_F(ImportScreenTest, FindsTheHeaderRowAndRefusesWhatItCannotRead)
{
    // The fixtures folder is a macro that must expand to a string literal, because it is joined to
    // the file name at compile time. The bytes go through load() just like the CSV texts.
    QFile xls(QStringLiteral(VELTRA_IMPORT_FIXTURES "/teachers.xls"));
    ASSERT_TRUE(xls.open(QIODevice::ReadOnly));
    const QByteArray xlsBytes = xls.readAll();
    // An empty `error` marks a file that must be accepted. When it is set, the headers and both
    // counts are not looked at.
    struct Case
    {
        const char *what;
        const char *module;
        const char *file;
        QByteArray bytes;
        QStringList headers;
        size_t rows;
        int valid;
        QString error;
    };
    // In the second case "Student Name,Class" is taken as the header although the next line
    // matches more fields. That line then counts as data, with "Admission Number" as a pupil's
    // name, which makes two valid rows together with Asha. The extension is matched with its case,
    // so list.CSV is refused where .csv is read. A file of blank lines and one without bytes fail
    // with different messages, since the latter has nothing to parse.
    const Case cases[] = {
        {"title and blank row above the header", "student", "register.csv",
         "Admission Register 2026\n\nAdmission Number,Student Name,Class,Section\nA-1,Asha Rao,5,A\nA-2,Ravi Das,6,B\n",
         {"Admission Number", "Student Name", "Class", "Section"}, 2, 2, {}},
        {"the first row with two known fields wins", "student", "two.csv",
         "Student Name,Class\nAdmission Number,Student Name,Class,Section\nAsha,5\n", {"Student Name", "Class"}, 2, 2, {}},
        {"a single row", "student", "single.csv", "Admission Number,Student Name,Class\n",
         {"Admission Number", "Student Name", "Class"}, 0, 0, {}},
        {".xls whose first sheet is empty, title above the header", "teacher", "teachers.xls", xlsBytes,
         {"Employee ID", "First Name", "Last Name", "Mobile", "Joining Date"}, 2, 2, {}},
        {"upper-case extension", "student", "list.CSV", "Student Name\nAsha\n", {}, 0, 0, "Unsupported file format"},
        {"other extension", "student", "list.txt", "Student Name\nAsha\n", {}, 0, 0, "Unsupported file format"},
        {"only blank lines", "student", "blank.csv", "\n,\n\n", {}, 0, 0, "File is empty or invalid."},
        {"no bytes", "student", "zero.csv", "", {}, 0, 0, "Could not read file bytes (withData failed)."},
    };
    auto &c = container();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // A new screen for each case, so that an error or preview from the one before cannot be
        // mistaken for this one's.
        auto screen = open(c, QString::fromLatin1(k.module));
        load(*screen, QString::fromLatin1(k.file), k.bytes);
        EXPECT_EQ(screen->error(), k.error);
        if (!k.error.isEmpty()) {
            EXPECT_EQ(text(*screen, "importErrorBanner"), QStringLiteral("Error: ") + k.error);
            EXPECT_FALSE(screen->preview());
            continue;
        }
        EXPECT_EQ(headerTexts(*screen), k.headers);
        EXPECT_EQ(screen->rows().size(), k.rows);
        ASSERT_TRUE(screen->preview());
        EXPECT_EQ(screen->preview()->validRowCount, k.valid);
        EXPECT_EQ(text(*screen, "importFileLabel"), QStringLiteral("File: ") + QString::fromLatin1(k.file));
    }
    // The .xls dates arrive as ISO dates.
    auto screen = open(c, QStringLiteral("teacher"));
    load(*screen, QStringLiteral("teachers.xls"), xlsBytes);
    ASSERT_TRUE(screen->preview());
    EXPECT_EQ(screen->preview()->validRows[0]["joiningDate"], "2019-06-03");
    EXPECT_EQ(screen->preview()->validRows[1]["employeeId"], "T-102");
}

// Takes the name column out of the mapping and puts it back. With neither name nor admission
// number mapped, both rows lose their identity, so the preview drops from two valid rows to none
// and confirming is refused.
TEST_F(ImportScreenTest, RemappingAColumnToSkipRecomputesThePreviewAndBlocksConfirm)
{
    auto &c = container();
    auto screen = open(c);
    load(*screen, QStringLiteral("pupils.csv"), "Student Name,Class,Section,Bus Route\nAsha,5,A,R1\nRavi,6,B,R2\n");
    ASSERT_TRUE(screen->preview());
    EXPECT_EQ(screen->preview()->validRowCount, 2);
    // The mapped fields are in alphabetical order, not in the order of the columns. Bus Route
    // counts as unmapped here even though its values are kept as a custom field.
    EXPECT_EQ(text(*screen, "importMappedLine"),
              QStringLiteral("Mapped fields: classId, name, sectionId  ·  Unmapped headers: Bus Route"));
    EXPECT_EQ(button(*screen, "importConfirmButton")->text(), QStringLiteral("Confirm Import"));
    EXPECT_EQ(text(*screen, "importReadyLine"), QStringLiteral("2 rows ready to import."));
    EXPECT_EQ(text(*screen, "importBlockedWarning"), QString());
    // An unknown header becomes a custom field of the school, and says so in its drop-down.
    auto *bus = screen->findChild<QComboBox *>(QStringLiteral("mappingCombo_3"));
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->currentText(), QStringLiteral("Custom: Bus Route"));
    // The key is made from the header: "Bus Route" in lower case, with an underscore for the space
    // and "cf_" in front.
    EXPECT_EQ(screen->preview()->validRows[0]["customFields"]["cf_bus_route"], "R1");

    auto *name = screen->findChild<QComboBox *>(QStringLiteral("mappingCombo_0"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->currentText(), QStringLiteral("Student Name"));
    EXPECT_EQ(name->itemText(0), QStringLiteral("(Skip)"));
    name->setCurrentIndex(0);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the test emits it itself to act as one.
    emit name->activated(0);
    // Waiting for the count as well keeps the old preview, with its two valid rows, from being
    // accepted before the new one is ready.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy() && screen->preview()->validRowCount == 0; }));
    // A skipped column keeps its place in the mapping with an empty field name.
    EXPECT_EQ(screen->mapping().at(0), QString());
    EXPECT_EQ(screen->preview()->invalidRows.size(), 2u);
    EXPECT_FALSE(screen->preview()->validRows.size());
    auto *invalid = screen->findChild<QListWidget *>(QStringLiteral("importInvalidRows"));
    ASSERT_EQ(invalid->count(), 2);
    // The first "Row 2" is the position in the spreadsheet, where the header is row 1; the second
    // is the name given to a record that has none.
    EXPECT_EQ(invalid->item(0)->text(), QStringLiteral("Row 2: Row 2\nMissing student name / first name / admission number."));
    EXPECT_EQ(text(*screen, "importMappedLine"),
              QStringLiteral("Mapped fields: classId, sectionId  ·  Unmapped headers: Student Name, Bus Route"));
    EXPECT_EQ(text(*screen, "importBlockedWarning"),
              QStringLiteral("Confirm is blocked until Valid Rows > 0. Use Import Mapping below to map required identity fields."));
    EXPECT_EQ(text(*screen, "importReadyLine"), QString());
    EXPECT_EQ(button(*screen, "importConfirmButton")->text(), QStringLiteral("Confirm Import (blocked — see log)"));
    // The button stays enabled while blocked, so that a click can explain what is missing. The
    // message is there as soon as click() returns and no import is started.
    EXPECT_TRUE(button(*screen, "importConfirmButton")->isEnabled());
    button(*screen, "importConfirmButton")->click();
    EXPECT_EQ(screen->lastMessage(), QStringLiteral("Confirm is blocked: validRows=0. Map Student Name or Admission No in "
                                                    "Import Mapping Preview, or fix invalid rows listed below."));
    EXPECT_FALSE(screen->isImporting());

    // Mapping the column back makes the rows valid again.
    screen->remap(0, QStringLiteral("name"));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy() && screen->preview()->validRowCount == 2; }));
    EXPECT_TRUE(screen->error().isEmpty());
}

// Rows that are dropped on the way, such as the title and the blank lines, must still count in the
// reported numbers, or users would look for the mistake in the wrong line.
TEST_F(ImportScreenTest, RejectedRowsNameTheirOwnSpreadsheetRow)
{
    // The header on row 3 below a title and a blank row; a blank row among the data.
    const QByteArray csv = "Admission Register 2026\n"
                           "\n"
                           "Admission Number,Student Name,Class\n"
                           "A-1,Asha Rao,5\n"
                           "\n"
                           ",,7\n"
                           "A-1,Ravi Das,6\n";
    auto screen = open(container());
    load(*screen, QStringLiteral("register.csv"), csv);
    ASSERT_TRUE(screen->preview());
    const auto &preview = *screen->preview();
    EXPECT_EQ(preview.validRowCount, 1);
    ASSERT_EQ(preview.invalidRows.size(), 1u);
    // Counted from 1 in the text above: title 1, blank 2, header 3, Asha 4, blank 5, the nameless
    // row 6 and Ravi 7. Counting just the data rows would have given 2 here.
    EXPECT_EQ(preview.invalidRows[0]["_row"], 6);
    EXPECT_EQ(preview.invalidRows[0]["name"], "Row 6");
    // Nothing has been imported yet, so the duplicate is found within the file itself. It goes by
    // the admission number: A-1 is repeated although the names differ.
    ASSERT_EQ(preview.duplicateRows.size(), 1u);
    EXPECT_EQ(preview.duplicateRows[0]["_row"], 7);
    auto *invalid = screen->findChild<QListWidget *>(QStringLiteral("importInvalidRows"));
    ASSERT_EQ(invalid->count(), 1);
    EXPECT_EQ(invalid->item(0)->text(), QStringLiteral("Row 6: Row 6\nMissing student name / first name / admission number."));
}

TEST_F(ImportScreenTest, XlsBooleansReadAsBooleans)
{
    // The teachers' sheet with two boolean cells (TRUE on row 4, FALSE on row 5, column E).
    QFile xls(QStringLiteral(VELTRA_IMPORT_FIXTURES "/booleans.xls"));
    ASSERT_TRUE(xls.open(QIODevice::ReadOnly));
    // The reader is called directly, without a screen, because the kind of a cell has to be seen
    // before the rows are turned into a preview.
    const desktop::WorkbookReadResult read = desktop::WorkbookReader::readXls(xls.readAll(), files.path());
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    const desktop::WorkbookSheet *sheet = nullptr;
    // The sheet is picked by name, so its place in the workbook does not matter.
    for (const auto &candidate : read.sheets) {
        if (candidate.name == QLatin1String("Teachers")) {
            sheet = &candidate;
        }
    }
    ASSERT_NE(sheet, nullptr);
    // These checks guard the indexing below, which would read past the end of a short sheet.
    // Indexes count from zero: rows[3][4] is row 4, column E.
    ASSERT_GE(sheet->rows.size(), 5u);
    ASSERT_GE(sheet->rows[3].size(), 5u);
    ASSERT_GE(sheet->rows[4].size(), 5u);
    EXPECT_EQ(sheet->rows[3][4], desktop::WorkbookCell::booleanCell(true));
    EXPECT_EQ(sheet->rows[4][4], desktop::WorkbookCell::booleanCell(false));
    // Numbers stay numbers.
    EXPECT_EQ(sheet->rows[3][3].kind, desktop::WorkbookCell::Kind::Number);
}

// Covers what the screen offers before a file is chosen: confirming leaves a message and nothing
// else happens, and the sample button fills the clipboard.
TEST_F(ImportScreenTest, WithoutAPreviewConfirmSaysSoAndTheSampleGoesToTheClipboard)
{
    auto &c = container();
    auto screen = open(c, QStringLiteral("teacher"));
    EXPECT_EQ(screen->frame()->title(), QStringLiteral("Enterprise Import — Teachers"));
    EXPECT_EQ(text(*screen, "importHint"), QStringLiteral("Download sample, then select an Excel (.xlsx) or CSV file."));
    screen->confirm();
    EXPECT_EQ(screen->lastMessage(), QStringLiteral("No preview loaded."));

    button(*screen, "importSampleButton")->click();
    // The sample is the header line alone, closed by a line end, with no example rows; its 19
    // names are the number given in the message.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Employee ID,First Name,Last Name,Gender,Date of Birth,Email,Mobile,Department,Designation,"
                             "Qualification,Experience Years,Joining Date,Employment Status,Address,City,State,Pincode,"
                             "Subjects,Classes\n"));
    EXPECT_EQ(screen->lastMessage(), QStringLiteral("Sample CSV for Teachers copied to clipboard (19 columns). Paste into "
                                                    "Excel and Save As .xlsx."));

    // A cell with a comma, a quote or a line break is put in quotes, and quotes inside it are
    // doubled; other text passes unchanged.
    const std::pair<const char *, const char *> escapes[] = {
        {"plain", "plain"}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"two\nlines", "\"two\nlines\""}};
    for (const auto &[in, out] : escapes) {
        EXPECT_EQ(desktop::importCsvEscape(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    }

    // A cancelled choice changes nothing.
    screen->selectFile();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    EXPECT_FALSE(screen->preview());
    EXPECT_TRUE(screen->error().isEmpty());
}

// Ties an import module to the local record type and the cloud collection where its rows must end
// up. `csv` has to hold exactly two valid rows, since the test expects that number at each stage.
struct ImportModuleCase
{
    const char *module;
    const char *file;
    QByteArray csv;
    LocalEntityType type;
    const char *collection;
};

TEST_F(ImportScreenTest, AConfirmedImportOfEachModuleGoesAllTheWayToTheCloud)
{
    const ImportModuleCase cases[] = {
        {"student", "students.csv", "Admission Number,Student Name,Class,Section\nA-1,Asha Rao,5,A\nA-2,Ravi Das,6,B\n",
         LocalEntityType::student, "students"},
        {"teacher", "teachers.csv", "Employee ID,First Name,Last Name,Mobile\nT-1,Meera,Iyer,9876500001\nT-2,Arjun,Rao,9876500002\n",
         LocalEntityType::teacher, "teachers"},
        {"staff", "staff.csv", "Employee ID,First Name,Role,Mobile\nS-1,Kiran,Accountant,9876500011\nS-2,Lata,Clerk,9876500012\n",
         LocalEntityType::staff, "staff"},
        {"parent", "parents.csv", "Parent ID,Father Name,Father Mobile\nP-1,Suresh Rao,9876500021\nP-2,Vijay Das,9876500022\n",
         LocalEntityType::parent, "parents"},
    };
    // Needed for the upload: offline, the same import ends with an error and no summary, as the
    // next test shows.
    setOnline(true);
    auto &c = container();
    // The lists as they stood before the import.
    const auto listSizes = [&c] {
        auto students = c.read(students::studentListProvider.future());
        auto teachers = c.read(teachers::teacherListProvider.future());
        auto staff = c.read(staff::staffListProvider.future());
        auto parents = c.read(parents::parentListProvider.future());
        return std::vector<size_t> {QCoro::waitFor(std::move(students)).size(), QCoro::waitFor(std::move(teachers)).size(),
                                    QCoro::waitFor(std::move(staff)).size(), QCoro::waitFor(std::move(parents)).size()};
    };
    // More than a check of the start: it reads the four lists while they are empty, so that the
    // last line of the test shows whether an import makes them read their records again.
    EXPECT_EQ(listSizes(), std::vector<size_t>(4, 0));

    for (const ImportModuleCase &k : cases) {
        SCOPED_TRACE(k.module);
        auto screen = open(c, QString::fromLatin1(k.module));
        load(*screen, QString::fromLatin1(k.file), k.csv);
        ASSERT_TRUE(screen->preview());
        ASSERT_EQ(screen->preview()->validRowCount, 2) << screen->error().toStdString();
        button(*screen, "importConfirmButton")->click();
        ASSERT_TRUE(test::waitUntil([&] { return !screen->isImporting(); }, 30000));
        ASSERT_TRUE(screen->error().isEmpty()) << screen->error().toStdString();
        ASSERT_NE(screen->summary(), nullptr);

        // mid(10) cuts off the ten characters of "Batch ID: " and leaves the bare id. The summary
        // is where the test learns it, as the import ran inside the screen.
        const QString batch = screen->summary()->findChild<QLabel *>(QStringLiteral("summaryBatchId"))->text().mid(10);
        ASSERT_FALSE(batch.isEmpty());
        QStringList ids;
        for (const Json &row : localRows(k.type)) {
            if (row.value("importBatchId", "") == batch.toStdString()) {
                ids << QString::fromStdString(row["id"].get<std::string>());
            }
        }
        EXPECT_EQ(ids.size(), 2);
        int completed = 0;
        // The queue is shared by the modules of this loop, so it also holds the entries of earlier
        // rounds; the batch id picks out the present ones.
        for (const auto &item : queueItems()) {
            if (item.batchId == batch) {
                EXPECT_EQ(item.status, sync::SyncOperationStatus::completed) << item.entityId.toStdString();
                completed += item.status == sync::SyncOperationStatus::completed ? 1 : 0;
            }
        }
        // Counted as well, because the expectation inside the loop would pass without notice if
        // the queue had no entry for the batch.
        EXPECT_EQ(completed, 2);
        for (const QString &id : ids) {
            // The cloud document carries the local row's id, so its path is the collection and
            // that id.
            const auto doc = cloudDoc(QString::fromLatin1(k.collection) + QLatin1Char('/') + id);
            ASSERT_TRUE(doc) << id.toStdString();
            EXPECT_EQ((*doc)["schoolId"], "s1");
            EXPECT_EQ((*doc)["importBatchId"], batch.toStdString());
        }
        auto *imported = screen->summary()->findChild<presentation::EnterpriseKpiCard *>(QStringLiteral("summaryImported"));
        ASSERT_NE(imported, nullptr);
        EXPECT_EQ(imported->value(), QStringLiteral("2"));
        // Right after an import there is no history record, so no original file to download.
        EXPECT_EQ(screen->summary()->findChild<QPushButton *>(QStringLiteral("summaryOriginalButton")), nullptr);
        EXPECT_NE(screen->summary()->findChild<QPushButton *>(QStringLiteral("summaryPdfButton")), nullptr);
        screen->summary()->findChild<QPushButton *>(QStringLiteral("summaryReturnButton"))->click();
        // The way back is the student list for the teacher, staff and parent imports too.
        EXPECT_EQ(went.last(), QStringLiteral("/dashboard/students/list"));
    }
    // The module lists were dropped and show the new records.
    EXPECT_EQ(listSizes(), std::vector<size_t>(4, 2));
}

// setOnline(true) is not called, so the import saves its rows locally and then fails at the
// upload. The rows must survive that failure together with their queue entries.
TEST_F(ImportScreenTest, OfflineTheImportStopsAtTheUploadAndKeepsItsRecords)
{
    auto &c = container();
    auto screen = open(c);
    load(*screen, QStringLiteral("students.csv"), "Admission Number,Student Name,Class\nA-1,Asha,5\nA-2,Ravi,6\n");
    ASSERT_TRUE(screen->preview());
    screen->confirm();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isImporting(); }, 20000));
    EXPECT_EQ(screen->error(), QStringLiteral("FAILED STEP 5: 2 still PENDING after upload\n"
                                              "file=lib/core/sync/sync_manager uploadPending\n"
                                              "reason=queue not drained (concurrent sync or upload skipped)"));
    EXPECT_TRUE(text(*screen, "importErrorBanner").startsWith(QLatin1String("Error: FAILED STEP 5: 2 still PENDING")));
    // No summary appears after the failure, while the preview stays and the confirm button remains
    // enabled.
    EXPECT_EQ(screen->summary(), nullptr);
    ASSERT_TRUE(screen->preview());
    EXPECT_EQ(localRows(LocalEntityType::student).size(), 2u);
    const auto items = queueItems();
    ASSERT_EQ(items.size(), 2u);
    for (const auto &item : items) {
        // The entries are still pending and not marked as failed, so they keep waiting for an
        // upload.
        EXPECT_EQ(item.status, sync::SyncOperationStatus::pending);
    }
    EXPECT_TRUE(button(*screen, "importConfirmButton")->isEnabled());
}

TEST_F(ImportScreenTest, WithoutASchoolNothingIsImported)
{
    // An empty school id is passed for the session. Reading and previewing the file work without a
    // school, so the missing one is noticed on confirming.
    auto &c = container(QString());
    auto screen = open(c);
    load(*screen, QStringLiteral("students.csv"), "Student Name,Class\nAsha,5\n");
    ASSERT_TRUE(screen->preview());
    // Makes sure that the row is valid, so that the refusal below comes from the missing school
    // and not from the block on previews without valid rows.
    ASSERT_EQ(screen->preview()->validRowCount, 1);
    screen->confirm();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isImporting(); }));
    EXPECT_EQ(screen->error(), QStringLiteral("FAILED STEP 1: schoolId empty on session file=student_import_screen"));
    // The check is the first step, ahead of any write, so neither a student nor a queue entry may
    // be left behind.
    EXPECT_TRUE(localRows(LocalEntityType::student).empty());
    EXPECT_TRUE(queueItems().empty());
}

} // namespace
} // namespace veltra::imports
