/*
 * Takes spreadsheet imports from raw cells to stored records, and back again by rollback, on an
 * in-memory local database and the test platform's cloud. A test first makes a preview, which
 * sorts the rows and assigns the batch id and record ids, then hands it to commitImport or to
 * ImportConfirmedRun; the batch id ties together the records, queue items, history and kept file
 * that are checked afterwards. The fixture starts offline, so queued records stay on the device
 * until a test goes online and uploads them. Clock, id generator and extras store are
 * process-wide, which is why set-up and teardown both reset them.
 */
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/desktop/import/enterprise_import_engine.h"
#include "core/desktop/import/entity_extras_store.h"
#include "core/desktop/import/import_workflow.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "support/await_task.h"
#include "support/loop_turn_counter.h"
#include "support/test_env.h"
#include "sync/hybrid_fixture.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>


using namespace veltra;
using namespace veltra::desktop;
using database::LocalEntityType;

namespace {

// A memory store whose table writes fail on request, as a full disk would.
class ImportFailingStore : public database::LocalDatabaseMemory
{
public:
    // The table whose writes fail; while unset, every write succeeds. Tests set it through the
    // fixture's raw store pointer, in the middle of a run.
    std::optional<LocalEntityType> failOn;

protected:
    // The co_return makes this a coroutine even though it awaits nothing, so the exception travels
    // in the task and comes out where the task is awaited, as with a real write.
    QCoro::Task<> persist(LocalEntityType type) override
    {
        if (failOn && *failOn == type) {
            throw database::LocalStoreWriteError("disk full");
        }
        co_return;
    }
};

// Json itself accepts brace lists, so a bare list inside the rows could be taken for a single
// array value. Naming the vector type here makes each element one cell.
std::vector<Json> importCells(std::initializer_list<Json> cells)
{
    return std::vector<Json>(cells);
}

// Holds the platform, the offline bootstrap started from its services, and the engine that uses
// both. The engine keeps working through a raw bootstrap pointer, so the bootstrap must outlive
// it.
class ImportEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EntityExtrasStore::instance().clear();
        // Set before the platform and the engine exist, so that nothing they create gets a random
        // id or the real time. The fixed time comes back as importedAt in the history test.
        IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
        Clock::setInstance(std::make_shared<FakeClock>(QDateTime(QDate(2026, 1, 15), QTime(10, 30))));
        platform = std::make_unique<veltra::test::HybridPlatform>();
        auto failing = std::make_unique<ImportFailingStore>();
        // Taken before the store is moved into the database; afterwards this pointer is the only
        // way to reach failOn.
        store = failing.get();
        // The database is swapped before the bootstrap asks for the platform's services, so that
        // bootstrap and engine work on the same failing store.
        platform->db = database::LocalDatabase::createForTest(std::move(failing));
        // Offline before the bootstrap starts, so that queued items are still pending when a test
        // looks at them.
        platform->setOnline(false);
        bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(platform->services());
        veltra::test::run(bootstrap->ensureInitialized());
        engine = std::make_unique<EnterpriseImportEngine>(platform->db, MasterDataResolver {}, platform->cloud,
                                                          bootstrap.get());
    }
    void TearDown() override
    {
        // Reverse order of creation. The engine goes first because it was given the bootstrap's
        // raw pointer, and the sync manager is disposed while the bootstrap that hands it out is
        // still alive. The clock and the id generator are dropped only when no object is left that
        // could ask them for something.
        engine.reset();
        veltra::test::run(bootstrap->syncManager()->dispose());
        bootstrap.reset();
        platform.reset();
        Clock::setInstance(nullptr);
        IdGenerator::setInstance(nullptr);
        EntityExtrasStore::instance().clear();
    }

    // Waits until the connectivity service agrees with the platform, because an upload started
    // before that could still act on the old state. The assertion ends only this helper, not the
    // calling test.
    void setOnline(bool online)
    {
        platform->setOnline(online);
        ASSERT_TRUE(veltra::test::waitUntil([&] { return bootstrap->connectivity()->isOnline() == online; }));
    }

    // The text of the exception the task ends with, or "none".
    template<typename T> static std::string failureOf(QCoro::Task<T> task)
    {
        // The task is a by-value parameter, so it lives in this coroutine's own frame, and the
        // lambda captures nothing that could dangle. Only exceptions derived from std::exception
        // become text; others leave through waitFor.
        auto catching = [](QCoro::Task<T> inner) -> QCoro::Task<std::string> {
            try {
                co_await std::move(inner);
            } catch (const std::exception &e) {
                co_return std::string(e.what());
            }
            co_return std::string("none");
        };
        return QCoro::waitFor(catching(std::move(task)));
    }

    // Overrides map a zero-based column index to a field key and take the place of what the header
    // would give. Most tests need neither them nor another school, hence the defaults.
    ImportPreviewReport preview(const QString &module, std::vector<Json> headers, std::vector<std::vector<Json>> rows,
                                const QString &school = QStringLiteral("s1"), std::map<int, QString> overrides = {})
    {
        return veltra::test::run(engine->generatePreview(module, std::move(overrides), std::move(headers), std::move(rows), school));
    }

    // The preview of `count` generated students (admission number, name, class, section, father, mobile,
    // address and a hobby club that no field takes).
    ImportPreviewReport previewOfStudents(int count, int first = 0)
    {
        const std::vector<Json> headers {"Admission No", "Student Name", "Class", "Section", "Father Name", "Mobile",
                                         "Address", "Hobby Club"};
        std::vector<std::vector<Json>> rows;
        for (int i = first; i < first + count; ++i) {
            const std::string n = std::to_string(i);
            // Row 13, for example, is ADM-13 in class 2 (1 + 13 % 12), section B (13 % 4 is 1),
            // mobile 9800000013, club Chess. The class and the mobile are numbers, not text, so
            // the preview meets both cell types. Another start value for first gives a second
            // batch with admission numbers of its own.
            rows.push_back(importCells({"ADM-" + n, "Student " + n, 1 + i % 12, std::string(1, char('A' + i % 4)),
                                        "Father " + n, 9800000000.0 + i, n + " MG Road, Pune", i % 2 ? "Chess" : "Music"}));
        }
        return preview(QStringLiteral("student"), headers, std::move(rows));
    }

    // A failed read and a document that does not exist both give nullopt.
    std::optional<Json> cloudDoc(const QString &path)
    {
        auto read = QCoro::waitFor(platform->cloud->get(path));
        if (!read || !read->exists) {
            return std::nullopt;
        }
        return read->data;
    }
    // Writes directly to the cloud, past the local database and its queue, as if the document had
    // come from elsewhere.
    void putCloud(const QString &path, Json data)
    {
        auto written = QCoro::waitFor(platform->cloud->set(path, std::move(data)));
        ASSERT_TRUE(written.has_value());
    }

    // The query sets no filter, so rows that were there before an import are counted too.
    std::vector<Json> localRows(LocalEntityType type)
    {
        return platform->db->store().queryNow(type, database::LocalQuery {});
    }
    std::vector<Json> batchRows(LocalEntityType type, const QString &batchId)
    {
        std::vector<Json> rows;
        for (const Json &row : localRows(type)) {
            // A row without a batch id reads as an empty string here and so matches no batch,
            // which keeps records from outside the import out of the result.
            if (row.value("importBatchId", std::string()) == batchId.toStdString()) {
                rows.push_back(row);
            }
        }
        return rows;
    }
    // Filters on the batch id alone, whatever the status, so that tests can also examine cancelled
    // and completed items.
    std::vector<sync::SyncQueueItemModel> batchItems(const QString &batchId)
    {
        std::vector<sync::SyncQueueItemModel> items;
        for (auto &item : veltra::test::run(bootstrap->syncQueue()->allItems())) {
            if (item.batchId == batchId) {
                items.push_back(item);
            }
        }
        return items;
    }

    // A student sheet with a valid row, a blank row, a repeat of the first admission number, a row without
    // any identity, a second valid row and a row that repeats a stored student.
    ImportPreviewReport studentPreview()
    {
        // The number stands only inside the payload, not at the top level, and the sheet writes it
        // as " A9 ". The match therefore needs both the look into the payload and the trimming.
        veltra::test::run(platform->db->put(LocalEntityType::student,
                                    Json {{"id", "existing-1"}, {"schoolId", "s1"}, {"payload", {{"admissionNumber", "A9"}}}}));
        // Two columns have no student field: "Hobby Club", which becomes a custom field, and the
        // one with an empty header, whose cell is dropped.
        const std::vector<Json> headers {"Admission No", "Student Name", "Class", "Section", "Hobby Club", "", "Father Name"};
        // Rows may be shorter than the header; cells that are not there count as empty. The blank
        // row has null, empty text and spaces, which must all be treated alike.
        std::vector<std::vector<Json>> rows {
            importCells({"A1", "Asha Rao", 5, "a", "Chess", "ignored", "Ravi Rao"}),
            importCells({nullptr, "", "  "}),
            importCells({"A1", "Dup Person"}),
            importCells({nullptr, nullptr, "V", nullptr, nullptr, nullptr, "Father Only"}),
            importCells({"A2", "Bala Iyer", "std-vii", "b 2", 3}),
            importCells({" A9 ", "Old Student"}),
        };
        // Nothing is committed yet. Callers take the batch id and the record ids from this report
        // to find what a later commit stored.
        return preview(QStringLiteral("student"), headers, rows);
    }

    std::unique_ptr<veltra::test::HybridPlatform> platform;
    // Points into the database that the platform holds, so it is valid only until platform is
    // reset.
    ImportFailingStore *store = nullptr;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::unique_ptr<EnterpriseImportEngine> engine;
};

TEST_F(ImportEngineTest, PreviewSortsRowsIntoValidInvalidAndDuplicate)
{
    const ImportPreviewReport report = studentPreview();
    // Every row ends in exactly one group: 6 rows give 2 valid, 2 invalid and 2 duplicate.
    EXPECT_EQ(report.totalRowCount, 6);
    ASSERT_EQ(report.validRowCount, 2);
    ASSERT_EQ(report.invalidRows.size(), 2u);
    ASSERT_EQ(report.duplicateRows.size(), 2u);
    EXPECT_FALSE(report.batchId.isEmpty());

    const Json &asha = report.validRows[0];
    EXPECT_EQ(asha["admissionNumber"], "A1");
    EXPECT_EQ(asha["firstName"], "Asha");
    EXPECT_EQ(asha["lastName"], "Rao");
    // Classes and sections are brought to one spelling: the number 5 and "V" both give "Class 5",
    // "std-vii" gives "Class 7", "a" gives "A" and "b 2" gives "B2".
    EXPECT_EQ(asha["classId"], "Class 5");
    EXPECT_EQ(asha["sectionId"], "A");
    EXPECT_EQ(asha["customFields"], (Json {{"cf_hobby_club", "Chess"}}));
    EXPECT_FALSE(asha.contains("ignored"));
    EXPECT_TRUE(asha.contains("id"));
    EXPECT_EQ(report.validRows[1]["classId"], "Class 7");
    EXPECT_EQ(report.validRows[1]["sectionId"], "B2");
    // Custom values are kept as text, so the numeric cell 3 becomes "3".
    EXPECT_EQ(report.validRows[1]["customFields"], (Json {{"cf_hobby_club", "3"}}));

    // Row numbers are those a user sees in the sheet, with the header as row 1. The blank row is
    // the second data row and so has number 3; the repeat of A1 has 4 and the row with only a
    // father has 5.
    EXPECT_EQ(report.invalidRows[0], (Json {{"_row", 3},
                                            {"_error", "Row empty or columns not mapped. Use Import Mapping Preview."},
                                            {"name", "Row 3"}}));
    EXPECT_EQ(report.invalidRows[1]["_row"], 5);
    EXPECT_EQ(report.invalidRows[1]["_error"], "Missing student name / first name / admission number.");
    // An invalid row keeps the values that could be mapped, and with no student name the father's
    // name serves to identify it.
    EXPECT_EQ(report.invalidRows[1]["name"], "Father Only");
    EXPECT_EQ(report.invalidRows[1]["classId"], "Class 5");

    // The first A1 stays valid; only the later one is set aside.
    EXPECT_EQ(report.duplicateRows[0]["_error"], "Duplicate (admissionNumber=A1)");
    EXPECT_EQ(report.duplicateRows[0]["_row"], 4);
    EXPECT_EQ(report.duplicateRows[1]["_error"], "Duplicate (admissionNumber=A9)"); // from the stored payload

    // The unknown header became a custom field of the school: both definitions for students.
    const auto def = cloudDoc(QStringLiteral("entity_custom_fields/s1_student_cf_hobby_club"));
    ASSERT_TRUE(def);
    EXPECT_EQ((*def)["label"], "Hobby Club");
    EXPECT_EQ((*def)["dataType"], "string");
    // Equal to the zero-based index of the Hobby Club column in the sheet.
    EXPECT_EQ((*def)["sortOrder"], 4);
    EXPECT_TRUE(cloudDoc(QStringLiteral("student_custom_fields/s1_cf_hobby_club")));
    // Nothing else was written.
    EXPECT_EQ(localRows(LocalEntityType::student).size(), 1u);
    // A preview queues no upload, and the student that studentPreview stored directly caused none
    // either.
    EXPECT_TRUE(veltra::test::run(bootstrap->syncQueue()->allItems()).empty());
}

TEST_F(ImportEngineTest, MappingOverridesAndRepeatedColumns)
{
    // Column 0 is forced to "name"; two columns map to mobile (the first non-empty wins) and two to the same
    // custom field (the last wins).
    const std::vector<Json> headers {"Pupil", "Phone", "Mobile", "Bus", "Bus"};
    // Phone stands left of Mobile. For Kiran it is null, so 222 from the second column gets
    // through; for Mira 111 is already there and 222 is passed over.
    const auto report = preview(QStringLiteral("student"), headers,
                                {importCells({"Kiran", nullptr, "222", "R1", "R2"}), importCells({"Mira", "111", "222"})},
                                QStringLiteral("s1"), {{3, QStringLiteral("cf_bus")}, {4, QStringLiteral("cf_bus")}});
    ASSERT_EQ(report.validRowCount, 2);
    EXPECT_EQ(report.validRows[0]["mobile"], "222");
    EXPECT_EQ(report.validRows[1]["mobile"], "111");
    EXPECT_EQ(report.validRows[0]["customFields"]["cf_bus"], "R2");

    // A teacher column makes only the general definition; a stored type stays, a missing one is filled.
    putCloud(QStringLiteral("entity_custom_fields/s1_teacher_cf_locker"),
             Json {{"schoolId", "s1"}, {"fieldKey", "cf_locker"}, {"dataType", ""}});
    putCloud(QStringLiteral("entity_custom_fields/s1_teacher_cf_house"),
             Json {{"schoolId", "s1"}, {"fieldKey", "cf_house"}, {"dataType", "number"}, {"label", "Old"}});
    // Three columns that no teacher field takes. Locker has a definition with an empty type, which
    // "12" fills as number. House stays number with its old label although the cell says Red. Club
    // has no definition yet and "yes" makes it boolean.
    preview(QStringLiteral("teacher"), {"Name", "Locker", "House", "Club"},
            {importCells({"Meera", "12", "Red", "yes"})});
    EXPECT_EQ((*cloudDoc(QStringLiteral("entity_custom_fields/s1_teacher_cf_locker")))["dataType"], "number");
    EXPECT_EQ((*cloudDoc(QStringLiteral("entity_custom_fields/s1_teacher_cf_house")))["dataType"], "number");
    EXPECT_EQ((*cloudDoc(QStringLiteral("entity_custom_fields/s1_teacher_cf_house")))["label"], "Old");
    EXPECT_EQ((*cloudDoc(QStringLiteral("entity_custom_fields/s1_teacher_cf_club")))["dataType"], "boolean");
    EXPECT_FALSE(cloudDoc(QStringLiteral("student_custom_fields/s1_cf_club")));
}

TEST_F(ImportEngineTest, TeacherDatesAreStoredAsIsoTextOrTheRowIsInvalid)
{
    const auto report = preview(QStringLiteral("teacher"), {"Teacher Name", "DOB", "Joining Date"},
                                {importCells({"Meera Das", "12/05/1990", "2020-06-01"}),
                                 importCells({"Ravi", "someday", nullptr})});
    ASSERT_EQ(report.validRowCount, 1);
    ASSERT_EQ(report.invalidRows.size(), 1u);
    // The message uses the field's label, not the sheet's header "DOB", and quotes the cell so the
    // user can find it. One bad date makes the whole row invalid.
    EXPECT_EQ(report.invalidRows[0]["_error"],
              "Unreadable date in column \"Date of Birth\": \"someday\". Use dd/MM/yyyy or yyyy-MM-dd.");
    const auto done = veltra::test::run(engine->commitImport({}, QStringLiteral("teacher"), QStringLiteral("t.xlsx"), report,
                                                     QStringLiteral("s1"), QStringLiteral("u1")));
    const auto rows = batchRows(LocalEntityType::teacher, done.batchId);
    ASSERT_EQ(rows.size(), 1u);
    // Slashed dates are read day first: 12/05/1990 is the 12th of May. Both spellings are stored
    // as midnight in the same ISO form.
    EXPECT_EQ(rows[0]["dateOfBirth"], "1990-05-12T00:00:00.000");
    EXPECT_EQ(rows[0]["joiningDate"], "2020-06-01T00:00:00.000");
}

TEST_F(ImportEngineTest, CommitWritesRecordsQueueAndHistoryThenRollbackRemovesThemEverywhere)
{
    const ImportPreviewReport report = studentPreview();
    // The first argument is the sheet's content as Base64. It is kept with the batch and comes
    // back unchanged from getImportedFileBase64 below.
    const ImportDashboardReport done = veltra::test::run(engine->commitImport(
        QStringLiteral("QUJD"), QStringLiteral("student"), QStringLiteral("students.xlsx"), report, QStringLiteral("s1"),
        QStringLiteral("admin-1")));
    // The commit keeps the preview's batch id and does not make a new one, which lets tests look
    // for leftovers even after a commit that threw.
    EXPECT_EQ(done.batchId, report.batchId);
    EXPECT_EQ(done.importedCount, 2);
    EXPECT_EQ(done.newRecordsCount, 2);
    EXPECT_EQ(done.updatedRecordsCount, 0);
    // The rows the preview set aside are passed on to the report: the invalid ones as failed, the
    // duplicates as skipped.
    EXPECT_EQ(done.failedRows.size(), 2u);
    EXPECT_EQ(done.skippedRows.size(), 2u);

    const auto rows = batchRows(LocalEntityType::student, done.batchId);
    ASSERT_EQ(rows.size(), 2u);
    for (const Json &row : rows) {
        EXPECT_EQ(row["schoolId"], "s1");
        EXPECT_EQ(row["importedBy"], "admin-1");
        EXPECT_EQ(row["sourceFileName"], "students.xlsx");
        EXPECT_EQ(row["dirty"], true);
        EXPECT_EQ(row["version"], 1);
        // The batch id is stored twice, on the row and in its payload, while a sync mark such as
        // dirty stays out of the payload.
        EXPECT_EQ(row["payload"]["importBatchId"], done.batchId.toStdString());
        EXPECT_FALSE(row["payload"].contains("dirty"));
    }
    const QString ashaId = QString::fromStdString(report.validRows[0]["id"].get<std::string>());
    // Custom field values also go to the process-wide extras store, under the id the preview gave
    // the record.
    EXPECT_EQ(EntityExtrasStore::instance().get(ashaId, QStringLiteral("cf_hobby_club")), QStringLiteral("Chess"));

    const auto items = batchItems(done.batchId);
    // One insert per valid row; the failed and skipped rows must never reach the queue.
    ASSERT_EQ(items.size(), 2u);
    for (const auto &item : items) {
        EXPECT_EQ(item.priority, 1);
        EXPECT_EQ(item.entityType, QStringLiteral("students"));
        EXPECT_EQ(item.operation, QStringLiteral("INSERT"));
        EXPECT_EQ(item.schoolId, QStringLiteral("s1"));
        EXPECT_FALSE(item.idempotencyKey.has_value());
    }

    const auto history = veltra::test::run(engine->getImportHistory(QStringLiteral("s1")));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].importedRows, 2);
    EXPECT_EQ(history[0].failedRows, 2);
    EXPECT_EQ(history[0].duplicateRows, 2);
    EXPECT_EQ(history[0].importedAt, QStringLiteral("2026-01-15T10:30:00.000"));
    EXPECT_EQ(Json::parse(history[0].failedDataJson.toStdString()).size(), 2u);
    // The platform is still offline, yet the history document is there already: it does not wait
    // for the queue as the student records do.
    const auto cloudHistory = cloudDoc(QStringLiteral("import_history/") + done.batchId);
    ASSERT_TRUE(cloudHistory);
    EXPECT_EQ((*cloudHistory)["status"], "Success");
    EXPECT_EQ(veltra::test::run(engine->getImportedFileBase64(done.batchId, QStringLiteral("s1"))), QStringLiteral("QUJD"));

    // Another school sees none of it and cannot touch it.
    EXPECT_TRUE(veltra::test::run(engine->getImportHistory(QStringLiteral("s2"))).empty());
    EXPECT_EQ(veltra::test::run(engine->getImportedFileBase64(done.batchId, QStringLiteral("s2"))), std::nullopt);
    // The same message as for a batch that does not exist, as the last check of this test shows,
    // so a school cannot learn that another one has this batch.
    EXPECT_EQ(failureOf(engine->rollbackImport(done.batchId, QStringLiteral("x"), QStringLiteral("s2"))),
              "Import history not found for rollback.");
    // Deleting from the wrong school raises no error and changes nothing, so the next line has to
    // check that the entry is still there.
    veltra::test::run(engine->deleteImportHistory(done.batchId, QStringLiteral("s2")));
    EXPECT_EQ(veltra::test::run(engine->getImportHistory(QStringLiteral("s1"))).size(), 1u);

    // Upload, then roll back: the records go locally and in the cloud.
    setOnline(true);
    veltra::test::run(bootstrap->syncManager()->uploadPending());
    // Has to hold first; otherwise finding no document after the rollback would prove nothing.
    ASSERT_TRUE(cloudDoc(QStringLiteral("students/") + ashaId));
    veltra::test::run(engine->rollbackImport(done.batchId, QStringLiteral("admin-2"), QStringLiteral("s1")));
    EXPECT_TRUE(batchRows(LocalEntityType::student, done.batchId).empty());
    EXPECT_FALSE(cloudDoc(QStringLiteral("students/") + ashaId));
    EXPECT_EQ(localRows(LocalEntityType::student).size(), 1u); // the stored student stays

    const auto after = veltra::test::run(engine->getImportHistory(QStringLiteral("s1")));
    ASSERT_EQ(after.size(), 1u);
    // A rollback removes the records but keeps the history entry, now with who did it and why.
    EXPECT_EQ(after[0].status, QStringLiteral("Rolled Back"));
    EXPECT_EQ(after[0].rollbackBy, QStringLiteral("admin-2"));
    EXPECT_EQ(after[0].rollbackReason, QStringLiteral("Manual Rollback by User"));
    EXPECT_EQ((*cloudDoc(QStringLiteral("import_history/") + done.batchId))["status"], "Rolled Back");

    // Removing the history entry also removes the kept file, after which the batch is unknown to
    // the engine.
    veltra::test::run(engine->deleteImportHistory(done.batchId, QStringLiteral("s1")));
    EXPECT_TRUE(veltra::test::run(engine->getImportHistory(QStringLiteral("s1"))).empty());
    EXPECT_EQ(veltra::test::run(engine->getImportedFileBase64(done.batchId, QStringLiteral("s1"))), std::nullopt);
    EXPECT_EQ(failureOf(engine->rollbackImport(QStringLiteral("missing"), QStringLiteral("x"), QStringLiteral("s1"))),
              "Import history not found for rollback.");
}

TEST_F(ImportEngineTest, AnOfflineRollbackIsPendingUntilItsCloudDeletionsHaveGoneUp)
{
    const ImportPreviewReport report = studentPreview();
    const auto done = veltra::test::run(engine->commitImport({}, QStringLiteral("student"), QStringLiteral("s.xlsx"), report,
                                                             QStringLiteral("s1"), QStringLiteral("admin-1")));
    setOnline(true);
    // The records have to be in the cloud before the rollback, or there would be nothing there to
    // delete later.
    veltra::test::run(bootstrap->syncManager()->uploadPending());
    const QString ashaId = QString::fromStdString(report.validRows[0]["id"].get<std::string>());
    ASSERT_TRUE(cloudDoc(QStringLiteral("students/") + ashaId));

    setOnline(false);
    veltra::test::run(engine->rollbackImport(done.batchId, QStringLiteral("admin-2"), QStringLiteral("s1")));
    EXPECT_TRUE(batchRows(LocalEntityType::student, done.batchId).empty());
    // The cloud's records wait for the queue: their deletions are queued, not lost.
    EXPECT_TRUE(cloudDoc(QStringLiteral("students/") + ashaId));
    // Deletions are queued under a batch id of their own, "rollback_" plus the import's. A search
    // for the original id would return the inserts instead.
    const auto deletions = batchItems(QStringLiteral("rollback_") + done.batchId);
    ASSERT_EQ(deletions.size(), 2u);
    for (const auto &item : deletions) {
        EXPECT_EQ(item.operation, QStringLiteral("DELETE"));
        EXPECT_EQ(item.entityType, QStringLiteral("students"));
        EXPECT_EQ(item.schoolId, QStringLiteral("s1"));
        EXPECT_EQ(item.status, sync::SyncOperationStatus::pending);
    }
    auto history = veltra::test::run(engine->getImportHistory(QStringLiteral("s1")));
    ASSERT_EQ(history.size(), 1u);
    // The local rows are gone already, but the status must not claim a finished rollback while the
    // cloud still holds the records.
    EXPECT_EQ(history[0].status, QStringLiteral("Rollback pending upload"));
    EXPECT_EQ(history[0].rollbackBy, QStringLiteral("admin-2"));

    setOnline(true);
    veltra::test::run(bootstrap->syncManager()->uploadPending());
    EXPECT_FALSE(cloudDoc(QStringLiteral("students/") + ashaId));
    // No further engine call is needed to finish the rollback: once the deletions are up, the next
    // read of the history shows the final status.
    history = veltra::test::run(engine->getImportHistory(QStringLiteral("s1")));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, QStringLiteral("Rolled Back"));
    EXPECT_EQ(history[0].rollbackReason, QStringLiteral("Manual Rollback by User"));
    EXPECT_EQ((*cloudDoc(QStringLiteral("import_history/") + done.batchId))["status"], "Rolled Back");
}

TEST_F(ImportEngineTest, RollbackCancelsUploadsThatHaveNotGoneUp)
{
    const ImportPreviewReport report = studentPreview();
    const auto done = veltra::test::run(engine->commitImport({}, QStringLiteral("student"), QStringLiteral("Unknown"), report,
                                                     QStringLiteral("s1"), QStringLiteral("u1")));
    // The test has been offline up to here, so both inserts are still waiting in the queue when
    // the rollback comes.
    veltra::test::run(engine->rollbackImport(done.batchId, QStringLiteral("u1"), QStringLiteral("s1")));
    for (const auto &item : batchItems(done.batchId)) {
        EXPECT_EQ(item.status, sync::SyncOperationStatus::cancelled);
    }
    setOnline(true);
    veltra::test::run(bootstrap->syncManager()->uploadPending());
    // Asks for the whole collection, not for known ids, so that any student that went up is
    // noticed. The directly stored one is not expected either, since it was never queued.
    const auto uploaded = QCoro::waitFor(platform->cloud->runQuery(platform::Query(QStringLiteral("students"))));
    ASSERT_TRUE(uploaded.has_value());
    EXPECT_TRUE(uploaded->empty()) << "a cancelled item went up";
}

TEST_F(ImportEngineTest, CommitRefusesWithoutSchoolOrValidRows)
{
    const ImportPreviewReport report = studentPreview();
    // A school id of nothing but spaces is refused as if there were none.
    EXPECT_EQ(failureOf(engine->commitImport({}, QStringLiteral("student"), QStringLiteral("f"), report, QStringLiteral("  "),
                                             QStringLiteral("u"))),
              "schoolId is required for import — login as School Admin with a school");
    ImportPreviewReport none = report;
    // Only the valid rows are emptied; the invalid and duplicate ones that remain do not make an
    // import.
    none.validRows.clear();
    EXPECT_EQ(failureOf(engine->commitImport({}, QStringLiteral("student"), QStringLiteral("f"), none, QStringLiteral("s1"),
                                             QStringLiteral("u"))),
              "No valid rows to import");
    // Searching from position 0 backwards makes rfind a test for the beginning of the message, so
    // the text after it is left open.
    EXPECT_EQ(failureOf(engine->commitImport({}, QStringLiteral("hostel"), QStringLiteral("f"), report, QStringLiteral("s1"),
                                             QStringLiteral("u"))).rfind("No ImportModuleDefinition for \"hostel\"", 0),
              0u);
    // All three refusals have to come before the first write.
    EXPECT_TRUE(batchRows(LocalEntityType::student, report.batchId).empty());
    EXPECT_TRUE(batchItems(report.batchId).empty());
}

TEST_F(ImportEngineTest, AFailureMidCommitLeavesNothingBehind)
{
    // The two tables fail at different places of the commit: one holds the queue items, the other,
    // among its rows, the kept file. Whichever fails, the records must not stay behind without the
    // rest.
    for (const LocalEntityType failing : {LocalEntityType::syncQueue, LocalEntityType::settings}) {
        const ImportPreviewReport report = studentPreview();
        // Switched on after the preview and off before the checks, so that only the commit meets
        // the failure.
        store->failOn = failing;
        const std::string error = failureOf(engine->commitImport({}, QStringLiteral("student"), QStringLiteral("f"), report,
                                                                 QStringLiteral("s1"), QStringLiteral("u")));
        store->failOn.reset();
        // Looks for the text anywhere in the message, so the engine may add words of its own
        // around it.
        EXPECT_NE(error.find("disk full"), std::string::npos) << error;
        EXPECT_TRUE(batchRows(LocalEntityType::student, report.batchId).empty()) << int(failing);
        EXPECT_TRUE(batchItems(report.batchId).empty()) << int(failing);
        const QString ashaId = QString::fromStdString(report.validRows[0]["id"].get<std::string>());
        // The extras store lives in memory outside the database, so undoing the table writes alone
        // would not clear it.
        EXPECT_TRUE(EntityExtrasStore::instance().all(QStringLiteral("student"), ashaId).empty());
        EXPECT_TRUE(veltra::test::run(engine->getImportHistory(QStringLiteral("s1"))).empty());
        EXPECT_FALSE(platform->db->store().rowNow(LocalEntityType::settings, QStringLiteral("import_file_") + report.batchId));
    }
}

TEST_F(ImportEngineTest, ParentsAreLinkedToTheSchoolsStudents)
{
    // Three cases for the parent Anil and Sita with child A1: st1 matches by admission number, st2
    // by the names of both parents, and st3 has the number too but belongs to another school, so
    // it must not be linked.
    putCloud(QStringLiteral("students/st1"), Json {{"schoolId", "s1"}, {"admissionNumber", "A1"}});
    putCloud(QStringLiteral("students/st2"), Json {{"schoolId", "s1"}, {"fatherName", "Anil"}, {"motherName", "Sita"}});
    putCloud(QStringLiteral("students/st3"), Json {{"schoolId", "s2"}, {"admissionNumber", "A1"}});
    const auto report = preview(QStringLiteral("parent"), {"Father Name", "Mother Name", "Child Admission"},
                                {importCells({"Anil", "Sita", "A1"}), importCells({"Raj", nullptr, "A7"})});
    ASSERT_EQ(report.validRowCount, 2);
    const auto done = veltra::test::run(engine->commitImport({}, QStringLiteral("parent"), QStringLiteral("p.csv"), report,
                                                     QStringLiteral("s1"), QStringLiteral("u1")));
    const QString first = QString::fromStdString(report.validRows[0]["id"].get<std::string>());
    const auto row = platform->db->store().rowNow(LocalEntityType::parent, first);
    ASSERT_TRUE(row);
    // The links stand on the row and in its payload, and both have to agree.
    EXPECT_EQ((*row)["linkedStudentIds"], Json::array({"st1", "st2"}));
    EXPECT_EQ((*row)["payload"]["linkedStudentIds"], Json::array({"st1", "st2"}));
    // Still offline, so this document was written by the commit itself and not by the queue.
    EXPECT_EQ((*cloudDoc(QStringLiteral("parents/") + first))["linkedStudentIds"], Json::array({"st1", "st2"}));
    const QString second = QString::fromStdString(report.validRows[1]["id"].get<std::string>());
    EXPECT_FALSE(cloudDoc(QStringLiteral("parents/") + second)); // nothing linked, nothing written
    // Both parents are queued as usual, including the one without a linked child.
    EXPECT_EQ(batchItems(done.batchId).size(), 2u);
}

// A parent the back end holds already keeps the children its record lists (another desk linked one) and gains the
// import's.
TEST_F(ImportEngineTest, AStoredParentKeepsItsChildrenAndGainsTheImports)
{
    putCloud(QStringLiteral("students/st1"), Json {{"schoolId", "s1"}, {"admissionNumber", "A1"}});
    const auto report = preview(QStringLiteral("parent"), {"Father Name", "Child Admission"}, {importCells({"Anil", "A1"})});
    ASSERT_EQ(report.validRowCount, 1);
    // The preview has already fixed the id, so a cloud record can be placed under it before the
    // commit runs.
    const QString id = QString::fromStdString(report.validRows[0]["id"].get<std::string>());
    putCloud(QStringLiteral("parents/") + id,
             Json {{"schoolId", "s1"}, {"fatherName", "Anil"}, {"linkedStudentIds", Json::array({"st9"})}});
    veltra::test::run(engine->commitImport({}, QStringLiteral("parent"), QStringLiteral("p.csv"), report, QStringLiteral("s1"),
                                           QStringLiteral("u1")));
    const auto stored = cloudDoc(QStringLiteral("parents/") + id);
    ASSERT_TRUE(stored);
    // The stored child comes first and the import's is appended. Had the list been overwritten,
    // st9 would be gone.
    EXPECT_EQ((*stored)["linkedStudentIds"], Json::array({"st9", "st1"}));
    EXPECT_EQ((*stored)["fatherName"], "Anil");
}

TEST_F(ImportEngineTest, PlaceholderModulesKeepTheirRecordsInSettings)
{
    // Previewed as "vendor" and committed as "vendors": both spellings lead to the same module.
    const auto report = preview(QStringLiteral("vendor"), {"Name", "GSTIN"}, {importCells({"Acme Traders", "29AB"})});
    ASSERT_EQ(report.validRowCount, 1);
    const auto done = veltra::test::run(engine->commitImport({}, QStringLiteral("vendors"), QStringLiteral("v.csv"), report,
                                                     QStringLiteral("s1"), QStringLiteral("u1")));
    // The local rows share the settings table with other data, so only the queue item's entity
    // type tells the cloud side which collection is meant.
    EXPECT_EQ(batchRows(LocalEntityType::settings, done.batchId).size(), 1u);
    const auto items = batchItems(done.batchId);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].entityType, QStringLiteral("vendors"));
}

TEST_F(ImportEngineTest, ALargeConfirmedImportKeepsTheEventLoopTurning)
{
    constexpr int kRows = 3000;
    const ImportPreviewReport report = previewOfStudents(kRows);
    ASSERT_EQ(report.validRowCount, kRows);
    setOnline(true);

    // The run holds the engine by shared pointer, which the fixture's unique pointer cannot give,
    // so this test makes its own on the same database and bootstrap.
    auto shared = std::make_shared<EnterpriseImportEngine>(platform->db, MasterDataResolver {}, platform->cloud,
                                                           bootstrap.get());
    // Counted: the commit and the checks after the upload, with the records saved so far as the probe. Left
    // out: the queue's own reads of every item for the upload's total and the upload itself (the sync
    // manager's, whose writes to this memory store never wait).
    int saved = 0;
    veltra::test::LoopTurnCounter turns([&] { return (long long)saved; });
    std::vector<QString> steps;
    int uploaded = 0;
    ImportConfirmedRun run({shared, bootstrap.get(), platform->cloud}, [&](const ImportRunProgress &progress) {
        // Progress comes many times within a step, so a step is noted only when its text changes;
        // that keeps the list comparable with the expected order.
        if (steps.empty() || steps.back() != progress.step) {
            steps.push_back(progress.step);
            if (progress.step == QStringLiteral("Checking the saved records…")) {
                turns.pause();
            } else if (progress.step == QStringLiteral("Checking the upload…")) {
                turns.resume();
            }
        }
        if (progress.step == QStringLiteral("Saving records on this device…")) {
            // The highest value so far, so that the probe cannot fall back if a lower count is
            // reported later.
            saved = std::max(saved, progress.done);
        }
        if (progress.step == QStringLiteral("Uploading to the cloud…")) {
            uploaded = std::max(uploaded, progress.done);
        }
    });
    const ImportDashboardReport done = veltra::test::run(run.run(QStringLiteral("student"), report, QStringLiteral("big.xlsx"),
                                                                 QStringLiteral("QUJD"), QStringLiteral("s1"),
                                                                 QStringLiteral("admin-1")));
    // Stopped before the checks, whose own waiting would otherwise be counted.
    turns.stop();

    EXPECT_EQ(done.importedCount, kRows);
    // These texts also steer the pause and resume above. Changing one in the run without changing
    // it here breaks more than this comparison.
    EXPECT_EQ(steps, (std::vector<QString> {QStringLiteral("Saving records on this device…"),
                                            QStringLiteral("Checking the saved records…"),
                                            QStringLiteral("Uploading to the cloud…"), QStringLiteral("Checking the upload…"),
                                            QStringLiteral("Checking the cloud records…")}));
    EXPECT_EQ(uploaded, kRows);
    const auto stored = batchRows(LocalEntityType::student, done.batchId);
    ASSERT_EQ(stored.size(), size_t(kRows));
    // Stored in the sheet's order, under the ids the preview gave them.
    for (int i : {0, kRows / 2, kRows - 1}) {
        EXPECT_EQ(stored[size_t(i)]["id"], report.validRows[size_t(i)]["id"]) << i;
        EXPECT_EQ(stored[size_t(i)]["payload"]["admissionNumber"], "ADM-" + std::to_string(i)) << i;
    }
    const auto items = batchItems(done.batchId);
    ASSERT_EQ(items.size(), size_t(kRows));
    EXPECT_TRUE(std::all_of(items.cbegin(), items.cend(), [](const sync::SyncQueueItemModel &item) {
        return item.status == sync::SyncOperationStatus::completed;
    }));
    // The records are saved in pieces with turns of the event loop between them, never all in one. How long
    // the event loop is held is import_bench's to measure.
    EXPECT_LT(turns.largestPiece(), kRows) << "saved in one piece";
    EXPECT_GE(turns.turns(), 2);
}

// A synchronisation run that went on beside the import uploaded the batch and cleared its completed items
// before the import looked at them: the import checks the records in the cloud and succeeds. A record the
// cloud lacks still fails the import.
TEST_F(ImportEngineTest, AnImportWhoseItemsAnotherRunUploadedAndClearedSucceeds)
{
    setOnline(true);
    auto shared = std::make_shared<EnterpriseImportEngine>(platform->db, MasterDataResolver {}, platform->cloud,
                                                           bootstrap.get());
    // The second round starts at number 100, because ADM-0 to ADM-4 are stored by then and would
    // be sorted out as duplicates.
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "a record the cloud lacks" : "every record in the cloud");
        const ImportPreviewReport report = previewOfStudents(5, lost ? 100 : 0);
        ASSERT_EQ(report.validRowCount, 5);
        const QString lostId = QString::fromStdString(report.validRows[2]["id"].get<std::string>());
        ImportConfirmedRun run({shared, bootstrap.get(), platform->cloud}, [&](const ImportRunProgress &progress) {
            // This step is announced after the upload and before the import looks at its items,
            // which is the moment at which another run's clearing would matter.
            if (progress.step == QStringLiteral("Checking the upload…")) {
                veltra::test::run(bootstrap->syncQueue()->clearCompleted());
                // Takes one of the five records out of the cloud again, so that the items are gone
                // in both rounds and only the cloud can tell them apart.
                if (lost) {
                    (void)veltra::test::run(platform->cloud->remove(QStringLiteral("students/") + lostId));
                }
            }
        });
        try {
            const ImportDashboardReport done = veltra::test::awaitTask(run.run(QStringLiteral("student"), report, QStringLiteral("s.xlsx"),
                                                                               QStringLiteral("QUJD"), QStringLiteral("s1"),
                                                                               QStringLiteral("admin-1")));
            // In the round with the lost record the call above has to throw, so getting this far
            // is the failure.
            EXPECT_FALSE(lost) << "the import succeeded without a record in the cloud";
            EXPECT_EQ(done.importedCount, 5);
            // The import succeeds although none of its queue items is left to show that they were
            // completed.
            EXPECT_TRUE(batchItems(done.batchId).empty());
        } catch (const std::exception &error) {
            EXPECT_TRUE(lost) << error.what();
            // The error has to name both the failed step and the id of the record, so that the
            // user knows which one is lacking.
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("FAILED STEP 8:"))) << error.what();
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(lostId)) << error.what();
        }
    }
}

TEST_F(ImportEngineTest, CommittingFiveThousandRowsLetsTheEventLoopTurnBetweenSlices)
{
    constexpr int kRows = 5000;
    const ImportPreviewReport report = previewOfStudents(kRows);
    ASSERT_EQ(report.validRowCount, kRows);

    // The engine takes its own copy of the preview, as the screen makes it on a worker.
    ImportPreviewReport copy = report;
    // Counting starts after the preview and the copy, so only the commit contributes turns.
    veltra::test::LoopTurnCounter turns;

    const ImportDashboardReport done = veltra::test::run(engine->commitImport(
        QStringLiteral("QUJD"), QStringLiteral("student"), QStringLiteral("big.xlsx"), std::move(copy), QStringLiteral("s1"),
        QStringLiteral("admin-1")));
    // Stopped before the rows and items are read back, since the queue read runs the event loop as
    // well.
    turns.stop();
    EXPECT_EQ(done.importedCount, kRows);
    EXPECT_EQ(batchRows(LocalEntityType::student, done.batchId).size(), size_t(kRows));
    EXPECT_EQ(batchItems(done.batchId).size(), size_t(kRows));
    // The rows and their queue items go in slices with turns of the event loop between them (at least one
    // per slice of queue items); the longest hold of the event loop is import_bench's to measure.
    EXPECT_GE(turns.turns(), kRows / 500);
}

} // namespace
