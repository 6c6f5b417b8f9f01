/*
 * Checks how the desktop shell gets its layout, dock widgets and unfinished work back from stored
 * JSON, including text that is incomplete or of the wrong type. A test puts raw text into the
 * preferences under the key the storage provider uses, then builds a fresh manager on that
 * storage, so the assertions see the real parsing. The recovery tests also carry out the plan
 * built from the session, the operation list and the backup checkpoint, and read the outcome from
 * the same storage and the operation history.
 */
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/desktop/workspace/desktop_workspace_manager.h"
#include "desktop_test_support.h"

#include <gtest/gtest.h>

using namespace veltra::desktop;
using veltra::Json;

namespace {

// The storage is initialised on construction, so a test can build managers on it at once.
struct WorkspaceFixture : veltra::desktop::test::DesktopStorageFixture
{
    WorkspaceFixture() { QCoro::waitFor(storage->initialize()); }
    // Writes past the provider, straight into the preferences: "workspace.layout" lands under
    // "native_storage.workspace.layout". That way a test can store text no manager would write.
    // Keys are read as Latin-1, texts as UTF-8.
    void storeText(const char *key, const char *text)
    {
        prefs->setString(QStringLiteral("native_storage.") + QString::fromLatin1(key), QString::fromUtf8(text));
    }
    // A new manager for each call, so the state comes from storage and not from a manager the test
    // has already changed.
    DesktopWorkspaceState loaded()
    {
        DesktopWorkspaceManager workspace(storage, DesktopLayoutCatalog::layoutFor(DesktopLayoutProfile::defaultLayout));
        QCoro::waitFor(workspace.initialize());
        return workspace.state();
    }
};

TEST(DesktopWorkspace, CatalogueAndProfileSwitching)
{
    const auto reception = DesktopLayoutCatalog::layoutFor(DesktopLayoutProfile::reception);
    EXPECT_FALSE(reception.regionVisible.at(QStringLiteral("right")));
    EXPECT_FALSE(reception.regionVisible.at(QStringLiteral("bottom")));
    EXPECT_TRUE(reception.regionVisible.at(QStringLiteral("center")));
    // A hidden region keeps its size: right and bottom are invisible here, yet 0.22 and 0.18 are
    // still held for when they are shown.
    EXPECT_DOUBLE_EQ(reception.regionSizes.at(QStringLiteral("right")), 0.22);
    EXPECT_DOUBLE_EQ(reception.regionSizes.at(QStringLiteral("bottom")), 0.18);
    ASSERT_EQ(reception.panels.size(), 1u);
    EXPECT_EQ(reception.panels.begin()->first, QStringLiteral("explorer"));
    EXPECT_EQ(DesktopLayoutCatalog::layoutFor(DesktopLayoutProfile::defaultLayout).panels.size(), 5u);

    WorkspaceFixture f;
    DesktopWorkspaceManager workspace(f.storage, DesktopLayoutCatalog::layoutFor(DesktopLayoutProfile::defaultLayout));
    int emitted = 0;
    QObject::connect(&workspace, &DesktopWorkspaceManager::stateChanged, [&emitted] { ++emitted; });
    QCoro::waitFor(workspace.initialize());
    EXPECT_EQ(workspace.state().profile, DesktopLayoutProfile::defaultLayout);
    // Asking for custom leaves the profile at defaultLayout, and that is also the name found in
    // storage afterwards.
    QCoro::waitFor(workspace.applyProfile(DesktopLayoutProfile::custom));
    EXPECT_EQ(workspace.state().profile, DesktopLayoutProfile::defaultLayout);
    EXPECT_EQ((*QCoro::waitFor(f.storage->getJson(QStringLiteral("workspace.layout"))))["profile"], "defaultLayout");
    QCoro::waitFor(workspace.applyProfile(DesktopLayoutProfile::reception));
    // One signal for each of the three awaited calls: initialize, the custom request and
    // reception. The handler is connected before initialize, or the first would go uncounted.
    EXPECT_EQ(emitted, 3);
    // A second manager reads the whole reception state from storage, so more than the profile name
    // was saved.
    EXPECT_EQ(f.loaded(), reception);

    // "Switch Layout" walks the built-in profiles and wraps.
    EXPECT_EQ(nextDesktopLayoutProfile(DesktopLayoutProfile::defaultLayout), DesktopLayoutProfile::teacher);
    EXPECT_EQ(nextDesktopLayoutProfile(DesktopLayoutProfile::library), DesktopLayoutProfile::principal);
    EXPECT_EQ(nextDesktopLayoutProfile(DesktopLayoutProfile::principal), DesktopLayoutProfile::defaultLayout);
    // Custom is no step of this walk; leaving it lands at the start.
    EXPECT_EQ(nextDesktopLayoutProfile(DesktopLayoutProfile::custom), DesktopLayoutProfile::defaultLayout);
}

TEST(DesktopWorkspace, StoredLayoutsAreReadWithTheirDefaults)
{
    WorkspaceFixture f;
    // Faulty fields fall back one by one: the unknown profile becomes the default one, "yes" reads
    // as false and the text ratio as 0.5, while the readable neighbours stay.
    f.storeText("workspace.layout",
                R"({"profile":"nope","regionSizes":{"left":0.3},"regionVisible":{"left":"yes","right":true},
                    "panels":{"p":{"id":"p"}},"splitRatio":"x"})");
    DesktopWorkspaceState state = f.loaded();
    EXPECT_EQ(state.profile, DesktopLayoutProfile::defaultLayout);
    // The stored sizes stand alone; the other regions are not filled in from the default layout.
    EXPECT_EQ(state.regionSizes, (std::map<QString, double> {{QStringLiteral("left"), 0.3}}));
    EXPECT_FALSE(state.regionVisible.at(QStringLiteral("left")));
    EXPECT_TRUE(state.regionVisible.at(QStringLiteral("right")));
    const DesktopPanelState panel = state.panels.at(QStringLiteral("p"));
    EXPECT_EQ(panel.region, DesktopWorkspaceRegion::left);
    EXPECT_EQ(panel.mode, DesktopPanelMode::docked);
    EXPECT_EQ(panel.order, 0);
    EXPECT_DOUBLE_EQ(state.splitRatio, 0.5);

    // A stored custom layout keeps what it stored.
    f.storeText("workspace.layout", R"({"profile":"custom","regionSizes":{"left":0.4},"panels":{}})");
    EXPECT_EQ(f.loaded().profile, DesktopLayoutProfile::custom);

    // Here the fallback is for the whole layout: a size that is no number, or a panel that is no
    // object, discards even the readable "teacher" profile.
    for (const char *bad : {R"({"profile":"teacher","regionSizes":{"left":"wide"}})",
                            R"({"profile":"teacher","panels":{"p":5}})"}) {
        f.storeText("workspace.layout", bad);
        EXPECT_EQ(f.loaded(), DesktopLayoutCatalog::layoutFor(DesktopLayoutProfile::defaultLayout)) << bad;
    }
}

TEST(DesktopDock, CatalogueWithOverrides)
{
    WorkspaceFixture f;
    // Overrides go by widget id. The unknown "nope" adds no widget, so the count stays at nine,
    // and order 9 moves messages from its place to the end.
    f.storeText("dock.widgets", R"({"items":{"homework":{"enabled":false},"nope":{"enabled":false},
                                              "messages":{"region":"bottom","order":9},"calendar":{"order":"x"}}})");
    DesktopDockWidgetManager dock(f.storage);
    QCoro::waitFor(dock.initialize());
    const auto all = dock.all();
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[0].id, QStringLiteral("calendar")); // its unreadable override is ignored
    EXPECT_EQ(all[1].id, QStringLiteral("transport_alerts")); // equal order: registration order
    EXPECT_EQ(all.back().id, QStringLiteral("messages"));
    EXPECT_EQ(all.back().region, QStringLiteral("bottom"));
    for (const auto &w : all) {
        // An override changes just the fields it names: homework is disabled but keeps its title
        // and its order 4.
        EXPECT_EQ(w.enabled, w.id != QLatin1String("homework")) << w.id.toStdString();
        if (w.id == QLatin1String("homework")) {
            EXPECT_EQ(w.title, QStringLiteral("Homework"));
            EXPECT_EQ(w.order, 4);
        }
    }
    // With an array where an object of overrides belongs, the full catalogue still comes back.
    f.storeText("dock.widgets", R"({"items":[1,2]})");
    DesktopDockWidgetManager unreadable(f.storage);
    QCoro::waitFor(unreadable.initialize());
    EXPECT_EQ(unreadable.all().size(), 9u);
}

TEST(DesktopSessionRecovery, FirstStartRecordsOnlyTheSyncAction)
{
    WorkspaceFixture f;
    // Shared with the recovery, so the test can read the entries the recovery writes.
    auto history = std::make_shared<DesktopOperationHistory>(f.storage);
    DesktopSessionRecovery recovery(f.storage, history);
    QCoro::waitFor(recovery.saveSession(Json::object()));
    // An empty snapshot (only its savedAt) is no session action.
    f.storeText("session.state", "{}");
    const SessionRecoveryPlan plan = QCoro::waitFor(recovery.buildRecoveryPlan());
    ASSERT_EQ(plan.actions.size(), 1u);
    EXPECT_EQ(plan.actions[0].kind, QStringLiteral("sync"));
    QCoro::waitFor(recovery.recoverAutomatically());
    const auto entries = QCoro::waitFor(history->entries(QStringLiteral("restore")));
    ASSERT_EQ(entries.size(), 1u);
    // Sync is listed in the details but not counted, hence 0 items for a plan of one action.
    EXPECT_EQ(entries[0]["message"], "Session recovery completed (0 items)");
    EXPECT_EQ(entries[0]["details"], (Json {{"actions", {"sync"}}}));
}

TEST(DesktopSessionRecovery, ACrashDuringABackupIsSettled)
{
    WorkspaceFixture f;
    auto history = std::make_shared<DesktopOperationHistory>(f.storage);
    DesktopSessionRecovery recovery(f.storage, history);
    QCoro::waitFor(recovery.saveSession(Json {{"closedAt", "t"}}));
    const auto session = QCoro::waitFor(recovery.loadSession());
    // The caller passed only closedAt; saveSession adds savedAt itself.
    ASSERT_TRUE(session && session->contains("savedAt"));
    f.storeText("backup.checkpoint", R"({"id":"X","status":"running","startedAt":"t"})");
    f.storeText("session.recovery", R"({"items":[{"operationId":"X","kind":"backup","status":"running"},
                                              {"operationId":"Y","status":"running"},
                                              {"operationId":"Z","kind":"export","status":"done"}, 3]})");
    const SessionRecoveryPlan plan = QCoro::waitFor(recovery.buildRecoveryPlan());
    std::vector<QString> kinds;
    for (const auto &action : plan.actions) {
        kinds.push_back(action.kind);
    }
    // Traced: the session, X from the list, Y without a kind as "unknown", X again from the
    // checkpoint, and sync last. Z is done and 3 is no object, so neither gives an action.
    EXPECT_EQ(kinds, (std::vector<QString> {QStringLiteral("session"), QStringLiteral("backup"),
                                            QStringLiteral("unknown"), QStringLiteral("backup"),
                                            QStringLiteral("sync")}));
    QCoro::waitFor(recovery.recoverAutomatically());
    // X is settled twice over (its list entry and the checkpoint); the operation without kind stays.
    const auto left = QCoro::waitFor(recovery.unfinishedOperations());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["operationId"], "Y");
    const Json checkpoint = *QCoro::waitFor(f.storage->getJson(QStringLiteral("backup.checkpoint")));
    // The checkpoint is updated, not replaced: startedAt survives beside the new status and
    // recoveredAt.
    EXPECT_EQ(checkpoint["status"], "interrupted");
    EXPECT_TRUE(checkpoint.contains("recoveredAt"));
    EXPECT_EQ(checkpoint["startedAt"], "t");
    const auto entries = QCoro::waitFor(history->entries(QStringLiteral("restore")));
    // Of five planned actions, sync and the unknown one do not count, which leaves the session and
    // two backups.
    EXPECT_EQ(entries[0]["message"], "Session recovery completed (3 items)");

    // The plain case: nothing in the recovery list, a checkpoint X still running.
    WorkspaceFixture g;
    auto plainHistory = std::make_shared<DesktopOperationHistory>(g.storage);
    DesktopSessionRecovery plain(g.storage, plainHistory);
    QCoro::waitFor(plain.saveSession(Json {{"closedAt", "t"}}));
    g.storeText("backup.checkpoint", R"({"id":"X","status":"running"})");
    QCoro::waitFor(plain.recoverAutomatically());
    const auto plainEntries = QCoro::waitFor(plainHistory->entries(QStringLiteral("restore")));
    EXPECT_EQ(plainEntries[0]["message"], "Session recovery completed (2 items)");
    EXPECT_EQ(plainEntries[0]["details"]["actions"], (Json {"session", "backup", "sync"}));
}

TEST(DesktopSessionRecovery, WithoutAStoreOnlySyncIsPlanned)
{
    veltra::desktop::test::DesktopStorageFixture f;
    // The factory yields no store. Saving the session still ends without an exception, but nothing
    // is kept, so the plan has no session action.
    auto storage = std::make_shared<NativeStorageProvider>(f.paths, [] { return nullptr; });
    QCoro::waitFor(storage->initialize());
    DesktopSessionRecovery recovery(storage, std::make_shared<DesktopOperationHistory>(storage));
    QCoro::waitFor(recovery.saveSession(Json {{"closedAt", "t"}}));
    const auto plan = QCoro::waitFor(recovery.buildRecoveryPlan());
    ASSERT_EQ(plan.actions.size(), 1u);
    EXPECT_EQ(plan.actions[0].kind, QStringLiteral("sync"));
}

} // namespace
