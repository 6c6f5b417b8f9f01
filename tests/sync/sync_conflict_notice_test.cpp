#include "core/offline_core/offline_sync_repository_impl.h"
#include "core/presentation/toast.h"
#include "core/sync/presentation/offline_sync_dashboard_screen.h"
#include "core/sync/presentation/sync_conflict_notice.h"
#include "core/sync/sync_field_conflicts.h"
#include "core/sync/sync_log_store.h"
#include "seam_desktop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QLabel>

using namespace veltra;
using namespace veltra::test;

namespace {

QStringList conflictNoticeTexts(QWidget &screen)
{
    QStringList texts;
    for (const QLabel *label : screen.findChildren<QLabel *>(QStringLiteral("offlineSyncConflictText"))) {
        if (label->isVisibleTo(&screen)) {
            texts << label->text();
        }
    }
    return texts;
}

} // namespace

// This desk, offline, changes Diya's mobile and Aarav's address; meanwhile another desk saves another mobile of
// Diya. When this desk uploads, the office is told of Diya's mobile with both values at once in the program (a
// toast), the desktop's notification names the record and field without either value, and the office finds it
// on the offline sync screen afterwards; Aarav's address, changed here only, is no conflict.
TEST(SyncFieldConflictNotice, AFieldChangedOnBothDesksIsToldAndListedWithBothValues)
{
    SeamSchoolDesk school;
    ASSERT_TRUE(school.writeSchool());
    ASSERT_TRUE(school.start());
    seam::Desktop &a = school.desk;
    hybrid::HybridOfflineBootstrap &desktop = *school.desktop;
    ASSERT_EQ(seam::admitStudentsForTheList(a).toStdString(), "");

    QWidget window;
    window.resize(900, 600);
    window.show();
    std::vector<std::pair<QString, QString>> notified;
    sync::showFieldConflicts(*desktop.syncManager(), &window,
                             [&](const QString &title, const QString &body) { notified.emplace_back(title, body); });

    ASSERT_EQ(seam::editStudentOffline(a, QStringLiteral("kid1"), QStringLiteral("mobile"), QStringLiteral("9000000001"))
                  .toStdString(),
              "");
    ASSERT_EQ(seam::editStudentOffline(a, QStringLiteral("kid0"), QStringLiteral("address"), QStringLiteral("7 Lake Road"))
                  .toStdString(),
              "");
    // The other desk's save: its mobile, as a new version of the record.
    ASSERT_TRUE(school.mobileSavedElsewhere(QStringLiteral("students/kid1"), "9111111111", "another-desk-1"));
    ASSERT_EQ(seam::settleMarks(a).toStdString(), "");

    const QString told = QStringLiteral("Diya Sharma · Mobile: this desk \"9000000001\", the other desk \"9111111111\" (kept)");
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].first, "Changed on both desks");
    EXPECT_EQ(notified[0].second, QStringLiteral("Diya Sharma · Mobile"));
    EXPECT_FALSE(notified[0].second.contains(QStringLiteral("9000000001")) || notified[0].second.contains(QStringLiteral("9111111111")));
    const auto *toast = window.findChild<presentation::Toast *>();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), QStringLiteral("Changed on both desks: ") + told);

    sync::OfflineSyncDashboardScreen screen(
        std::make_shared<offline_core::OfflineSyncRepositoryImpl>(desktop.localDb(), desktop.syncQueue()));
    screen.resize(900, 700);
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return !conflictNoticeTexts(screen).isEmpty(); })) << "no conflict listed";
    EXPECT_EQ(conflictNoticeTexts(screen), QStringList {told});
    school.stop();
}

// A record of another kind is told by the name its list shows (a homework's title, a vehicle's name), never by its
// id; a day's attendance mark, which has no name of its own, as an attendance mark.
TEST(SyncFieldConflictNotice, EveryKindIsToldByItsNameOrWhatItIs)
{
    const struct
    {
        const char *type;
        Json record;
        const char *told;
    } cases[] = {
        {"homework", Json {{"title", "Fractions"}, {"classId", "cls_10"}}, "Fractions"},
        {"transport_vehicle", Json {{"vehicleName", "Bus 2"}, {"vehicleNumber", "MH-12-1"}}, "Bus 2"},
        {"examination", Json {{"name", "Unit Test 1"}}, "Unit Test 1"},
        {"attendance", Json {{"targetId", "kid1"}, {"status", "absent"}}, "An attendance mark"},
    };
    for (const auto &c : cases) {
        sync::SyncLogEntry entry;
        entry.event = QStringLiteral("sync.conflict");
        entry.entityType = QString::fromLatin1(c.type);
        entry.details = Json {{"recordName", sync::syncRecordName(c.record).toStdString()},
                              {"conflicts", Json::array({Json {{"field", "status"}, {"here", "leave"}, {"elsewhere", "absent"}}})}};
        const auto told = sync::syncFieldConflicts(entry);
        ASSERT_EQ(told.size(), 1u) << c.type;
        EXPECT_EQ(told[0].record, QString::fromLatin1(c.told)) << c.type;
    }
}
