/*
 * Checks the enterprise services against an in-memory preference store, so each test decides
 * exactly which text the services find. The services are process-wide singletons; the fixture
 * therefore swaps in a fresh store and resets three of them before a test body runs. A test
 * typically writes raw JSON under a service's preference key, runs the coroutine to its end with
 * QCoro::waitFor, then looks at the returned value, at the singleton's state, or at the text
 * written back. Most of the inputs are deliberately damaged or incomplete.
 */
#include "core/enterprise/configuration_center.h"
#include "core/enterprise/data_integrity_service.h"
#include "core/enterprise/device_registry.h"
#include "core/enterprise/enterprise_config.h"
#include "core/enterprise/enterprise_environment.h"
#include "core/enterprise/offline_attachment_queue.h"
#include "core/enterprise/storage_adapter_registry.h"
#include "veltra/platform/preferences.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

using namespace veltra::enterprise;
using veltra::Json;

namespace {

class PlatformServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A new store for each test: keys written by one test never reach the next, although the
        // services themselves live on.
        preferences = std::make_shared<veltra::platform::MemoryPreferences>();
        EnterpriseEnvironment::setPreferences(preferences);
        EnterpriseConfig::instance().reset();
        StorageAdapterRegistry::instance().reset();
        OfflineAttachmentQueue::instance().reset();
    }
    void TearDown() override { EnterpriseEnvironment::setPreferences(nullptr); }

    std::shared_ptr<veltra::platform::MemoryPreferences> preferences;
};

TEST_F(PlatformServicesTest, StoredConfigurationSelectsBackendsAndFlags)
{
    // The reference stays good across both loads because load() changes the singleton's active
    // backend, not the registry object.
    auto &registry = StorageAdapterRegistry::instance();
    registry.registerFuturePlaceholders();
    // The failing backend comes together with a flag that differs from its default. If load()
    // applied flags before opening the backend, or carried on after the failure, diagnostics would
    // turn false here.
    preferences->setString(ConfigurationCenter::kPreferenceKey,
                           R"({"storageBackend": "cloud", "featureFlags": {"diagnostics": false}})");
    QCoro::waitFor(ConfigurationCenter::instance().load());
    EXPECT_EQ(registry.active(), StorageBackendKind::memory); // the cloud backend cannot open
    EXPECT_TRUE(EnterpriseConfig::instance().flag("diagnostics")); // flags after the failure are skipped

    // Same flag value as before, now with a backend that opens, so the flag is reached this time.
    // This also shows that a failed load does not block a later one.
    preferences->setString(
        ConfigurationCenter::kPreferenceKey,
        R"({"storageBackend": "jsonFile", "featureFlags": {"diagnostics": false, "search_index": "no"}})");
    QCoro::waitFor(ConfigurationCenter::instance().load());
    EXPECT_EQ(registry.active(), StorageBackendKind::jsonFile);
    EXPECT_FALSE(EnterpriseConfig::instance().flag("diagnostics"));
    EXPECT_TRUE(EnterpriseConfig::instance().flag("search_index")); // not a boolean: ignored
    // A name that is neither built in nor configured reads as false instead of raising an error.
    EXPECT_FALSE(EnterpriseConfig::instance().flag("no_such_flag"));
}

TEST_F(PlatformServicesTest, IntegrityScanReportsUndecodableJsonUnderFilteredKeys)
{
    // Four values, one expected issue: the first is broken and passes the filter; misc.value is
    // just as broken but its key is filtered out; the auth value parses; the enterprise note
    // passes the filter and is not JSON either, yet plain text must not be reported as corruption.
    preferences->setString("cache.students::S1", "[not json");
    preferences->setString("misc.value", "[not json");
    preferences->setString("auth.local_session.v1", R"({"ok": true})");
    preferences->setString("enterprise.note", "plain text");
    const auto issues
        = QCoro::waitFor(DataIntegrityService::instance().scanPreferences([](const QString &key) {
              return key.contains("cache") || key.contains("auth") || key.contains("enterprise");
          }));
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].kind, IntegrityKind::corruptCache);
    EXPECT_EQ(issues[0].source, "prefs:cache.students::S1");
}

TEST_F(PlatformServicesTest, AttachmentQueueUploadsDueItemsAndKeepsTheRest)
{
    // One item for each path: a1 is ready to go, a2 has already failed twice and must be tried
    // again, and a3 lacks the entity and file fields and has a status no enum value matches.
    const Json stored = Json::array({
        {{"id", "a1"},
         {"entityType", "student"},
         {"entityId", "s1"},
         {"fileName", "x.png"},
         {"status", "pending"}},
        {{"id", "a2"},
         {"entityType", "student"},
         {"entityId", "s2"},
         {"fileName", "y.png"},
         {"status", "failed"},
         {"retryCount", 2}},
        {{"id", "a3"}, {"status", "odd"}},
    });
    preferences->setString(OfflineAttachmentQueue::kPreferenceKey, QString::fromStdString(stored.dump()));
    auto &queue = OfflineAttachmentQueue::instance();
    const int done = QCoro::waitFor(
        queue.processQueue([](const OfflineAttachmentItem &item) -> QCoro::Task<QString> {
            // The lambda is a coroutine because of its co_return, so this exception is kept in the
            // task and surfaces when the queue awaits it, not at the call.
            if (item.id == "a2") {
                throw std::runtime_error("offline");
            }
            // The fixed prefix keeps the answer non-empty even for a3. An empty answer would count
            // as a failed upload.
            co_return QStringLiteral("queued://%1/%2/%3").arg(item.entityType, item.entityId, item.fileName);
        }));
    EXPECT_EQ(done, 2); // a1 and a3 (an unknown status reads as pending)
    // Uploaded items leave the stored list, so only a2 remains, with its retry count raised from 2
    // to 3 and the exception text as its error.
    const Json kept
        = Json::parse(preferences->getString(OfflineAttachmentQueue::kPreferenceKey)->toStdString());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["id"], "a2");
    EXPECT_EQ(kept[0]["retryCount"], 3);
    EXPECT_EQ(kept[0]["lastError"], "offline");
    // The list in memory still holds a1 after its upload, now with the location the uploader
    // returned.
    EXPECT_EQ(queue.items()[0].remotePath, "queued://student/s1/x.png");
}

TEST_F(PlatformServicesTest, AnUploadThatAnswersNoFileLocationFails)
{
    preferences->setString(OfflineAttachmentQueue::kPreferenceKey,
                           R"([{"id": "a1", "entityType": "student", "fileName": "x.png", "status": "pending"}])");
    auto &queue = OfflineAttachmentQueue::instance();
    const int done = QCoro::waitFor(
        queue.processQueue([](const OfflineAttachmentItem &) -> QCoro::Task<QString> { co_return QString(); }));
    // The coroutine ends without an exception, yet the item must not count as done: without a
    // location nothing could find the file again.
    EXPECT_EQ(done, 0);
    ASSERT_EQ(queue.items().size(), 1u);
    const OfflineAttachmentItem &item = queue.items()[0];
    EXPECT_EQ(item.status, AttachmentQueueStatus::failed);
    // The stored item has no retryCount, so counting starts at 0 and this first failure makes it
    // 1.
    EXPECT_EQ(item.retryCount, 1);
    EXPECT_EQ(item.lastError, QStringLiteral("Upload returned no file location"));
    EXPECT_FALSE(item.remotePath.has_value());
    // Kept for the next attempt.
    const Json kept = Json::parse(preferences->getString(OfflineAttachmentQueue::kPreferenceKey)->toStdString());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["status"], "failed");
}

TEST_F(PlatformServicesTest, DeviceRecordIsCreatedOnceAndTouched)
{
    auto &registry = DeviceRegistry::instance();
    // No record exists yet, so touch() has to create one, and it knows no platform. The macOS
    // argument of the next call does not overwrite the "unknown" of a record that is already
    // there.
    QCoro::waitFor(registry.touch());
    const auto first = QCoro::waitFor(registry.currentDevice(QStringLiteral("macOS")));
    EXPECT_EQ(first.platform, "unknown");
    EXPECT_EQ(first.appVersion, "3.0.0");
    // Unreadable text is treated like a missing record: a new identity is made, this time with the
    // platform the caller passes. The id changes, so anything tied to the old one no longer
    // matches.
    preferences->setString(DeviceRegistry::kPreferenceKey, "{broken");
    const auto replaced = QCoro::waitFor(registry.currentDevice(QStringLiteral("macOS")));
    EXPECT_NE(replaced.deviceId, first.deviceId);
    EXPECT_EQ(replaced.platform, "macOS");
}

} // namespace
