/*
 * Runs the configuration and log repositories against the document store of the shared fixture,
 * comparing what they return with what lands in the documents. A test seeds paths such as
 * communication_config/S1 with put, calls a repository, blocks on its coroutine with
 * QCoro::waitFor and reads the raw document back with get. Live views deliver their values later
 * than the call that causes them, so those checks poll through test::waitUntil. The log test also
 * goes one layer up and listens through a provider container whose store is overridden with the
 * fixture's own.
 */
#include "core/providers/providers.h"
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/communication_log_repository.h"
#include "core/services/communication/communication_providers.h"
#include "comms_test_support.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::communication;

namespace {

class CommunicationRepositoriesTest : public test::CommsBackendTest
{
};

} // namespace

TEST_F(CommunicationRepositoriesTest, ConfigFallsBackFromSchoolToGlobalToDefault)
{
    CommunicationConfigRepository repository(documents);
    // Neither a school document nor a global one exists yet, and that still counts as a successful
    // read: the result is dereferenced without a check and must equal the built-in defaults.
    EXPECT_EQ(*QCoro::waitFor(repository.getConfig(QString("S1"))), CommunicationConfig::defaults());

    put("communication_config/global", Json::parse(R"({"fcm":{"topicPrefix":"acad"},"sms":{"senderId":"GLOBAL"}})"));
    // S1 now has its own document, which names only sms.enabled. Its other values come from the
    // defaults and not from global: senderId is VELTRA although global says GLOBAL. One document
    // answers a read; the levels are not merged field by field.
    put("communication_config/S1", Json::parse(R"({"sms":{"enabled":false}})"));
    const auto school = *QCoro::waitFor(repository.getConfig(QString("S1")));
    EXPECT_FALSE(school.sms.enabled);
    EXPECT_EQ(school.sms.senderId, "VELTRA");
    EXPECT_EQ(school.fcm.topicPrefix, "school");
    EXPECT_EQ(QCoro::waitFor(repository.getConfig(QString("S2")))->fcm.topicPrefix, "acad");
    EXPECT_EQ(QCoro::waitFor(repository.getConfig(std::nullopt))->sms.senderId, "GLOBAL");

    // The live view of a school without its own document gives the built-in default, not "global".
    std::optional<CommunicationConfig> watched;
    auto subscription = repository.watchConfig(QString("S2")).listen([&](const CommunicationConfig &config) {
        watched = config;
    });
    // The callback runs from the event loop, so watched is empty until this wait ends. The checks
    // below dereference it and depend on that.
    ASSERT_TRUE(test::waitUntil([&] { return watched.has_value(); }));
    EXPECT_EQ(*watched, CommunicationConfig::defaults());
    put("communication_config/S2", Json::parse(R"({"email":{"enabled":false}})"));
    ASSERT_TRUE(test::waitUntil([&] { return !watched->email.enabled; }));

    // An unreachable store must give a failure, not a fallback. Defaults returned here would look
    // like a real configuration and hide the outage.
    documents->setUnreachable(true);
    const auto failed = QCoro::waitFor(repository.getConfig(QString("S1")));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is<ServerFailure>());
    EXPECT_TRUE(failed.error().message().contains("unavailable"));
}

TEST_F(CommunicationRepositoriesTest, SaveMergesStampsAndRemovesClearCredentials)
{
    CommunicationConfigRepository repository(documents);
    // The seed mixes a key the model does not know with two credentials in clear text. The save
    // must treat them differently: custom survives the merge, while accessToken and apiSecret
    // disappear and a reference stands for the token.
    put("communication_config/S1",
        Json::parse(R"({"custom":"kept","whatsapp":{"accessToken":"EAAB-clear"},"sms":{"apiSecret":"s3cr3t"}})"));
    CommunicationConfig config;
    config.fcm.topicPrefix = "acad";
    ASSERT_TRUE(QCoro::waitFor(repository.saveConfig(config, QString("S1"), QString("U1"))).has_value());

    const Json stored = get("communication_config/S1");
    EXPECT_EQ(stored["custom"], "kept");
    EXPECT_EQ(stored["schoolId"], "S1");
    EXPECT_EQ(stored["updatedBy"], "U1");
    EXPECT_TRUE(platform::cloud::asTimestamp(stored["updatedAt"]).has_value());
    EXPECT_FALSE(stored["whatsapp"].contains("accessToken"));
    EXPECT_FALSE(stored["sms"].contains("apiSecret"));
    EXPECT_EQ(stored["whatsapp"]["accessTokenRef"], "secrets/whatsapp_access_token");

    const auto reread = *QCoro::waitFor(repository.getConfig(QString("S1")));
    // The save stamps updatedAt in the document, but the configuration read back leaves the field
    // empty, so callers cannot take the time of the last save from here.
    EXPECT_FALSE(reread.updatedAt.has_value());
    EXPECT_EQ(reread.fcm.topicPrefix, "acad");

    ASSERT_TRUE(QCoro::waitFor(repository.saveConfig(config, std::nullopt, std::nullopt)).has_value());
    EXPECT_FALSE(get("communication_config/global").contains("schoolId"));
}

// A save from the gateway screen writes the sections it changed from the configuration it showed: a section
// another desk saved since is kept, the same section changed on both refuses the save with the other value.
TEST_F(CommunicationRepositoriesTest, SaveFromTheShownConfigurationKeepsAnotherDesksSection)
{
    CommunicationConfigRepository repository(documents);
    put("communication_config/S1", Json::parse(R"({"sms":{"senderId":"GVS"},"email":{"fromEmail":"office@gvs.in"}})"));
    // Both desks start from this snapshot. Passed as the last argument of saveConfig, it is the
    // base against which changed sections are told from those merely shown.
    const CommunicationConfig shown = *QCoro::waitFor(repository.getConfig(QString("S1")));

    CommunicationConfig other = shown;
    other.sms.senderId = "GVSCHL";
    ASSERT_TRUE(QCoro::waitFor(repository.saveConfig(other, QString("S1"), QString("U2"), shown)).has_value());

    // This copy still carries sender id GVS, while the store already holds GVSCHL. Only the email
    // section differs from the snapshot, so only that may be written; saving the whole object
    // would bring GVS back.
    CommunicationConfig mine = shown;
    mine.email.fromEmail = "desk@gvs.in";
    ASSERT_TRUE(QCoro::waitFor(repository.saveConfig(mine, QString("S1"), QString("U1"), shown)).has_value());
    Json stored = get("communication_config/S1");
    EXPECT_EQ(stored["sms"]["senderId"], "GVSCHL") << "the other desk's sender id is kept";
    EXPECT_EQ(stored["email"]["fromEmail"], "desk@gvs.in");
    EXPECT_EQ(stored["updatedBy"], "U1");

    // Here the sms section moved on both sides: GVS to GVSCHL in the store and GVS to GREEN on
    // this desk. The save must fail, name the stored value in its message and leave the document
    // alone.
    CommunicationConfig late = shown;
    late.sms.senderId = "GREEN";
    const auto refused = QCoro::waitFor(repository.saveConfig(late, QString("S1"), QString("U1"), shown));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().contains("GVSCHL")) << refused.error().message().toStdString();
    EXPECT_EQ(get("communication_config/S1")["sms"]["senderId"], "GVSCHL");
}

TEST_F(CommunicationRepositoriesTest, LogsAreWrittenAndWatchedNewestFirstThroughTheFilter)
{
    test::PinnedTime time;
    CommunicationLogRepository repository(documents);
    const auto write = [&](const char *title, DeliveryStatus status, const char *school) {
        CommunicationLog log;
        log.title = title;
        log.status = status;
        log.schoolId = QString(school);
        log.createdAt = Timestamp::fromMicros(time.clock->nowMicros());
        // One second passes after each write, so the entries have distinct creation times and
        // "newest first" is a definite order.
        time.clock->advanceSeconds(1);
        return *QCoro::waitFor(repository.writeLog(log));
    };
    const QString first = write("Fee reminder", DeliveryStatus::failed, "S1");
    write("Exam", DeliveryStatus::failed, "S1");
    write("fee receipt", DeliveryStatus::sent, "S1");
    write("Fee other school", DeliveryStatus::failed, "S2");
    EXPECT_EQ(first.size(), 20);
    EXPECT_EQ(get("communication_logs/" + first)["title"], "Fee reminder");

    CommunicationLog fixed;
    fixed.id = "fixed-id";
    EXPECT_EQ(*QCoro::waitFor(repository.writeLog(fixed)), "fixed-id");

    providers::ProviderContainer container(
        {saas::firebaseFirestoreInstanceProvider.overrideWithValue(embeddedStore)});
    CommunicationLogFilter filter;
    filter.schoolId = QString("S1");
    filter.status = DeliveryStatus::failed;
    // The search ignores case. Of the entries of S1, "Fee reminder" passes, "Exam" lacks the word
    // and "fee receipt" was sent, not failed.
    filter.search = "FEE";
    filter.limit = 100;
    std::optional<QList<CommunicationLog>> shown;
    auto subscription = container.listen(
        communicationLogsProvider(filter),
        [&](const auto &, const providers::AsyncValue<QList<CommunicationLog>> &next) {
            if (next.isData()) {
                shown = *next.valueOrPrevious();
            }
        },
        providers::ListenOptions {true});
    ASSERT_TRUE(test::waitUntil([&] { return shown.has_value(); }));
    ASSERT_EQ(shown->size(), 1);
    EXPECT_EQ(shown->at(0).title, "Fee reminder");

    // The limit applies before the filter: the two newest entries of S1 hold no failed fee message.
    filter.limit = 2;
    // Newest first, S1 holds "fee receipt", "Exam" and "Fee reminder", so a limit of 2 drops the
    // only match. The optional tells an empty result that has arrived from one still pending.
    std::optional<QList<CommunicationLog>> limited;
    auto second = container.listen(
        communicationLogsProvider(filter),
        [&](const auto &, const providers::AsyncValue<QList<CommunicationLog>> &next) {
            if (next.isData()) {
                limited = *next.valueOrPrevious();
            }
        },
        providers::ListenOptions {true});
    ASSERT_TRUE(test::waitUntil([&] { return limited.has_value(); }));
    EXPECT_TRUE(limited->isEmpty());
}
