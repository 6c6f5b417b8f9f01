// Versions every desk can hold, whoever wrote the record: an examination and a fee structure restored from the
// school's backup, or stored without a version by an earlier release of the back end, are edited from a desk
// afterwards; an edit that the record's policy does not apply is told to the office.
#include "core/offline_core/offline_sync_repository_impl.h"
#include "core/sync/presentation/sync_conflict_notice.h"
#include "core/sync/sync_field_conflicts.h"
#include "seam_desktop.h"
#include "veltra/foundation/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <sqlite3.h>

using namespace veltra;
using namespace veltra::test;

namespace {

Json shownAs(const char *examination, double tuition)
{
    return Json {{"examination", examination}, {"tuition", tuition}};
}

// The edits of a desk, online and then offline (settled when it comes back), each kept on the desk and on the
// back end, and nothing told.
void expectEditsKept(seam::Desktop &desk)
{
    ASSERT_EQ(seam::editRecords(desk, QStringLiteral("Unit Test 1 (Revised)"), 21000).toStdString(), "");
    Json shown = seam::editedRecords(desk);
    EXPECT_EQ(shown["desk"], shownAs("Unit Test 1 (Revised)", 21000)) << json::dumpText(shown);
    EXPECT_EQ(shown["back end"], shownAs("Unit Test 1 (Revised)", 21000)) << json::dumpText(shown);
    ASSERT_EQ(seam::editRecords(desk, QStringLiteral("Unit Test 1 (Final)"), 22000, true).toStdString(), "");
    ASSERT_EQ(seam::settleMarks(desk).toStdString(), "");
    shown = seam::editedRecords(desk);
    EXPECT_EQ(shown["desk"], shownAs("Unit Test 1 (Final)", 22000)) << json::dumpText(shown);
    EXPECT_EQ(shown["back end"], shownAs("Unit Test 1 (Final)", 22000)) << json::dumpText(shown);
    EXPECT_EQ(shown["told"], Json::array()) << json::dumpText(shown);
}

// Takes the version off the school's examinations and fee structures in a closed embedded back-end file, as an
// earlier release of the back end left every record that the desks' upload had not written.
bool dropVersions(const QString &cloudFile)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(cloudFile).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const int done = sqlite3_exec(db,
                                  "UPDATE cloud_documents SET data = json_remove(data, '$.syncRevision') "
                                  "WHERE collection IN ('examinations', 'fee_structures')",
                                  nullptr, nullptr, nullptr);
    const int changed = sqlite3_changes(db);
    sqlite3_close(db);
    return done == SQLITE_OK && changed == 2;
}

} // namespace

// The school's backup, restored over the same school on this desk through the program's backup service; the desk's
// next run downloads what the restore wrote. Renaming the examination and changing the structure's tuition fee
// there afterwards, online and offline, reaches the back end and stays on the desk.
TEST(RestoredVersions, AnExaminationAndAFeeStructureRestoredFromABackupAreEditedFromTheDeskAfterwards)
{
    SeamSchoolDesk school;
    ASSERT_TRUE(school.writeSchool());
    ASSERT_TRUE(school.start());
    seam::Desktop &desk = school.desk;
    ASSERT_EQ(seam::writeEditedRecords(desk).toStdString(), "");
    QString backup;
    ASSERT_EQ(seam::backUp(desk, backup).toStdString(), "");
    ASSERT_EQ(seam::restore(desk, backup).toStdString(), "");
    seam::download(desk);
    expectEditsKept(desk);
}

// Records an earlier release of the back end keeps without a version (restored, or written directly, before this
// release): a desk downloads them and edits them; the back end still holds the contents the desk's copy came from,
// so the edits go up and stay.
TEST(RestoredVersions, RecordsAnEarlierReleaseKeptWithoutAVersionAreEditedFromADesk)
{
    QTemporaryDir folder;
    const QString cloudFile = folder.filePath(QStringLiteral("cloud.sqlite"));
    {
        SeamSchoolDesk writer(cloudFile);
        ASSERT_TRUE(writer.writeSchool());
        ASSERT_TRUE(writer.start());
        ASSERT_EQ(seam::writeEditedRecords(writer.desk).toStdString(), "");
    }
    ASSERT_TRUE(dropVersions(cloudFile));
    SeamSchoolDesk school(cloudFile);
    ASSERT_TRUE(school.start());
    seam::download(school.desk);
    expectEditsKept(school.desk);
}

// This desk renames the examination offline while another desk renames it too: the examination's policy keeps the
// other desk's name, and the office is told at once (the "Changed on both desks" notice) and finds it on the offline
// sync screen's list afterwards, with both names.
TEST(RestoredVersions, AnEditThePolicyDoesNotApplyIsToldWithBothValues)
{
    SeamSchoolDesk school;
    ASSERT_TRUE(school.writeSchool());
    ASSERT_TRUE(school.start());
    seam::Desktop &desk = school.desk;
    hybrid::HybridOfflineBootstrap &desktop = *school.desktop;
    ASSERT_EQ(seam::writeEditedRecords(desk).toStdString(), "");
    std::vector<std::pair<QString, QString>> notified;
    QWidget window;
    sync::showFieldConflicts(*desktop.syncManager(), &window,
                             [&](const QString &title, const QString &body) { notified.emplace_back(title, body); });

    ASSERT_EQ(seam::editRecords(desk, QStringLiteral("Unit Test 1 (desk)"), 20000, true).toStdString(), "");
    // The other desk's rename, written to the back end directly.
    const auto exams = run(school.platform.cloud->runQuery(platform::Query(QStringLiteral("examinations"))));
    ASSERT_TRUE(exams.has_value() && exams->docs.size() == 1u);
    const platform::DocumentSnapshot &held = exams->docs.front();
    platform::WriteBatch rename;
    rename.write(platform::WriteOperation {platform::WriteOperation::Kind::Update, held.path,
                                           Json {{"name", "Unit Test 1 (office)"}}, false,
                                           platform::WritePrecondition {true, QStringLiteral("syncRevision"),
                                                                        held.data.value("syncRevision", Json())}});
    ASSERT_TRUE(run(school.platform.cloud->commit(std::move(rename))).has_value());
    ASSERT_EQ(seam::settleMarks(desk).toStdString(), "");

    const Json shown = seam::editedRecords(desk);
    EXPECT_EQ(shown["desk"], shownAs("Unit Test 1 (office)", 20000)) << json::dumpText(shown);
    EXPECT_EQ(shown["back end"], shownAs("Unit Test 1 (office)", 20000)) << json::dumpText(shown);
    const QString told
        = QStringLiteral("Unit Test 1 (office) · Name: this desk \"Unit Test 1 (desk)\", the other desk \"Unit Test 1 (office)\" (kept)");
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].first, "Changed on both desks");
    // The operating system's notification names the record and the field; the values stay in the program.
    EXPECT_EQ(notified[0].second, QStringLiteral("Unit Test 1 (office) · Name"));
    const auto listed = run(offline_core::OfflineSyncRepositoryImpl(desktop.localDb(), desktop.syncQueue()).getFieldConflicts());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().text(), told);
    school.stop();
}
