/*
 * Checks how communication records, filters and settings turn stored JSON or free text into typed
 * values and back. The readers are lenient: missing, null or unknown input falls back to a default
 * instead of failing, and the tests pin which default applies. The writers are strict about key
 * order and about which empty fields are left out. Secrets get separate treatment: settings carry
 * only references, which are resolved from local preferences or the environment.
 */
#include "core/services/communication/communication_config.h"
#include "core/services/communication/communication_models.h"
#include "core/services/communication/html_text.h"
#include "comms_test_support.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/preferences.h"

using namespace veltra;
using namespace veltra::communication;

TEST(CommunicationRecordsTest, CategoryAndAudienceTextsParse)
{
    // Case, spaces, underscores and hyphens do not matter for categories, and some short or plural
    // forms are accepted too. Text that matches nothing, including empty text, becomes general.
    const std::vector<std::pair<QString, CommunicationCategory>> categories {
        {"fee_reminder", CommunicationCategory::feeReminder},
        {"Fee Reminder", CommunicationCategory::feeReminder},
        {"FEE-REMINDER", CommunicationCategory::feeReminder},
        {"Fee-Reminders", CommunicationCategory::feeReminder},
        {"exam results", CommunicationCategory::examResult},
        {"Emergency", CommunicationCategory::emergencyNotice},
        {"receipt", CommunicationCategory::feeReceipt},
        {"birthday", CommunicationCategory::birthdayWishes},
        {"leave", CommunicationCategory::leaveApproval},
        {"OTP", CommunicationCategory::otp},
        {"homework_summary", CommunicationCategory::homeworkSummary},
        {"xyz", CommunicationCategory::general},
        {"", CommunicationCategory::general},
    };
    for (const auto &[text, expected] : categories) {
        EXPECT_EQ(CommunicationCategoryX::fromString(text), expected) << text.toStdString();
    }
    // Audiences are matched more narrowly than categories. An underscore or different case is
    // accepted, but "super admin" and "super-admin" are not recognised and fall back to `all`,
    // just as "nobody" does.
    const std::vector<std::pair<QString, CommunicationAudience>> audiences {
        {"super_admin", CommunicationAudience::superAdmin}, {"SUPERADMIN", CommunicationAudience::superAdmin},
        {"super admin", CommunicationAudience::all},         {"super-admin", CommunicationAudience::all},
        {"Parent", CommunicationAudience::parent},           {"nobody", CommunicationAudience::all},
    };
    for (const auto &[text, expected] : audiences) {
        EXPECT_EQ(CommunicationAudienceX::fromString(text), expected) << text.toStdString();
    }
    // Two categories that both concern exams part ways here: a reminder is shown as a warning, a
    // result as a success.
    EXPECT_EQ(CommunicationCategoryX::uiCategory(CommunicationCategory::emergencyNotice), "Alert");
    EXPECT_EQ(CommunicationCategoryX::uiCategory(CommunicationCategory::examReminder), "Warning");
    EXPECT_EQ(CommunicationCategoryX::uiCategory(CommunicationCategory::result), "Success");
    EXPECT_EQ(CommunicationCategoryX::uiCategory(CommunicationCategory::otp), "Info");
    EXPECT_EQ(CommunicationCategoryX::displayLabel(CommunicationCategory::admissionConfirmation),
              "Admission Confirmation");
}

TEST(CommunicationRecordsTest, OutboundMessageJsonKeepsKeyOrderAndDefaults)
{
    OutboundMessage message;
    message.channel = CommunicationChannel::sms;
    message.category = CommunicationCategory::feeReminder;
    message.title = "Fees";
    message.body = "Due";
    message.recipientAddress = "+911234";
    const Json json = message.toJson();
    // Comparing the dumped text pins the key order as well as the values. Unset fields such as the
    // id, audience and school are left out, while `variables` and `data` are written even when
    // empty.
    EXPECT_EQ(json.dump(), R"({"channel":"sms","category":"feeReminder","title":"Fees","body":"Due",)"
                           R"("recipientAddress":"+911234","variables":{},"data":{},"priority":0,"maxRetries":3})");

    const auto noChannel = OutboundMessage::fromJson(Json::parse(R"({"title":"t","variables":{"n":5}})"));
    EXPECT_EQ(noChannel.channel, CommunicationChannel::fcm);
    EXPECT_EQ(noChannel.category, CommunicationCategory::general);
    // Variables are text, so the number 5 is read as "5".
    EXPECT_EQ(noChannel.variables["n"], "5");
    EXPECT_EQ(noChannel.maxRetries, 3);
    // Covers values that are present but unusable as they stand: an unknown channel becomes fcm,
    // the priority 2.9 is cut to 2 rather than rounded to 3, and a null retry limit counts as
    // missing and gives 3.
    const auto unknown = OutboundMessage::fromJson(
        Json::parse(R"({"channel":"telegram","audience":"super_admin","priority":2.9,"maxRetries":null})"));
    EXPECT_EQ(unknown.channel, CommunicationChannel::fcm);
    EXPECT_EQ(unknown.audience, CommunicationAudience::superAdmin);
    EXPECT_EQ(unknown.priority, 2);
    EXPECT_EQ(unknown.maxRetries, 3);
    EXPECT_EQ(OutboundMessage::fromJson(message.toJson()), message);
}

TEST(CommunicationRecordsTest, QueueAndLogDocumentsReadWithTheirDefaults)
{
    // The clock is pinned because a queue document without `createdAt` takes the current time,
    // which is compared to the microsecond below.
    test::PinnedTime time;
    platform::DocumentSnapshot queued {"Q1", "communication_queue/Q1", true,
                                       Json::parse(R"({"message":{"id":"other","channel":"email","title":"x"}})")};
    const QueuedMessage read = QueuedMessage::fromFirestore(queued);
    // The document's own id wins over the "other" stored inside the message, so the record always
    // points back to the document it was read from.
    EXPECT_EQ(read.message.id, "Q1");
    EXPECT_EQ(read.message.channel, CommunicationChannel::email);
    EXPECT_EQ(read.status, DeliveryStatus::queued);
    EXPECT_EQ(read.attempts, 0);
    EXPECT_EQ(read.createdAt.toMicros(), time.clock->nowMicros());

    QueuedMessage withSchool = read;
    withSchool.message.schoolId = "S1";
    withSchool.lastError = "boom";
    // The school, channel and category are written beside the message as well as belonging to it.
    // The school is set only on the message above, yet it appears as a top-level key.
    const Json stored = withSchool.toFirestore();
    std::vector<std::string> keys;
    for (const auto &[key, value] : stored.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string> {"message", "status", "createdAt", "attempts", "lastError", "schoolId",
                                               "channel", "category"}));
    EXPECT_TRUE(platform::cloud::asTimestamp(stored["createdAt"]).has_value());

    const CommunicationLog log = CommunicationLog::fromFirestore(
        platform::DocumentSnapshot {"L1", "communication_logs/L1", true, Json::parse(R"({"title":"t"})")});
    // A log entry describes a finished delivery, so its defaults differ from those of a queue
    // item: sent with 1 attempt instead of queued with 0.
    EXPECT_EQ(log.status, DeliveryStatus::sent);
    EXPECT_EQ(log.attempts, 1);
    EXPECT_EQ(log.channel, CommunicationChannel::fcm);
    // An absent error is left out of the document rather than written as empty text.
    EXPECT_FALSE(log.toFirestore().contains("error"));
}

TEST(CommunicationRecordsTest, DateRule)
{
    EXPECT_FALSE(readDate(Json()).has_value());
    // Text without a zone is taken as local time, so it prints back with the same hour in any time
    // zone.
    EXPECT_EQ(readDate(Json("2024-06-01T10:00:00"))->toLocalIso(), "2024-06-01T10:00:00.000");
    EXPECT_FALSE(readDate(Json("yesterday")).has_value());
    // A bare number is not taken as seconds or milliseconds since the epoch; it gives no date.
    EXPECT_FALSE(readDate(Json(12345)).has_value());
    const Timestamp stamp(1717236000, 0);
    EXPECT_EQ(readDate(platform::cloud::timestampValue(stamp)), stamp);
}

TEST(CommunicationRecordsTest, LogFilterKeepsChannelStatusAndSearchMatches)
{
    CommunicationLog failedFee;
    failedFee.status = DeliveryStatus::failed;
    failedFee.title = "FEE due";
    CommunicationLog failedOther = failedFee;
    failedOther.title = "Exam";
    failedOther.recipientAddress = "fees@school.in";
    CommunicationLog sentFee = failedFee;
    sentFee.status = DeliveryStatus::sent;
    CommunicationLogFilter filter;
    filter.status = DeliveryStatus::failed;
    // The spaces and the capital letter are deliberate: the search is trimmed and ignores case, so
    // "  Fee " finds "FEE due".
    filter.search = "  Fee ";
    EXPECT_TRUE(filter.matches(failedFee));
    EXPECT_TRUE(filter.matches(failedOther));
    // The title matches but the status does not. Conditions are combined, so one that fails is
    // enough to drop the entry.
    EXPECT_FALSE(filter.matches(sentFee));
    // The entry's channel was never set to sms, so adding this condition excludes a log that
    // matched a moment ago.
    filter.channel = CommunicationChannel::sms;
    EXPECT_FALSE(filter.matches(failedFee));
}

TEST(CommunicationConfigTest, ReadsSectionsFieldByFieldAndWritesOnlyReferences)
{
    // An empty document must equal the built-in defaults, so a school without stored settings gets
    // a complete configuration.
    const CommunicationConfig defaults = CommunicationConfig::fromJson(Json::object());
    EXPECT_EQ(defaults, CommunicationConfig::defaults());
    EXPECT_TRUE(defaults.fcm.enabled);
    EXPECT_EQ(defaults.fcm.topicPrefix, "school");
    EXPECT_EQ(defaults.rateLimits.maxRetries, 3);
    EXPECT_EQ(defaults.rateLimits.retryBackoffSeconds, 30);
    EXPECT_TRUE(defaults.whatsapp.apiBaseUrl.endsWith("/v19.0"));

    // Each section here is incomplete or holds an odd value, to show that defaults apply to single
    // fields and not to whole sections. Turning sms off, for instance, keeps the default sender
    // id.
    const CommunicationConfig partial = CommunicationConfig::fromJson(Json::parse(
        R"({"sms":{"enabled":false},"email":{"commsBaseUrl":"https://relay.example.in","smtpPort":465.7},
            "whatsapp":{"accessToken":"EAAB-clear-token"},"rateLimits":{"maxRetries":null},"updatedAt":{"x":1}})"));
    EXPECT_FALSE(partial.sms.enabled);
    EXPECT_EQ(partial.sms.senderId, "VELTRA");
    // The stored key is `commsBaseUrl` although the field is called `serverBaseUrl`.
    EXPECT_EQ(partial.email.serverBaseUrl, "https://relay.example.in");
    EXPECT_EQ(partial.email.smtpPort, 465);
    EXPECT_EQ(partial.rateLimits.maxRetries, 3);
    // A map that is not a timestamp is read as no date instead of failing the whole document.
    EXPECT_FALSE(partial.updatedAt.has_value());

    const QString text = QString::fromStdString(partial.toJson().dump());
    for (const char *reference : {"secrets/sms_api_key", "secrets/sms_api_secret", "secrets/email_api_key",
                                  "secrets/whatsapp_access_token"}) {
        EXPECT_TRUE(text.contains(QLatin1String(reference))) << reference;
    }
    // The access token was given in clear text in the input, and writing the settings puts a
    // reference in its place.
    EXPECT_FALSE(text.contains("EAAB-clear-token"));
    EXPECT_EQ(CommunicationConfig::fromJson(partial.toJson()), partial);
}

TEST(CommunicationConfigTest, SecretReferencesResolveOnlyFromLocalSettings)
{
    platform::MemoryPreferences preferences;
    // The slash of the reference becomes a dot in the preference key: secrets/sms_api_key is
    // looked up as secrets.sms_api_key. In the environment the name is put in capitals behind
    // VELTRA_SECRET_.
    preferences.setString("secrets.sms_api_key", "from-preferences");
    qputenv("VELTRA_SECRET_EMAIL_API_KEY", "from-environment");
    qputenv("PATH_SECRET", "never");
    EXPECT_EQ(resolveSecretReference("secrets/sms_api_key", &preferences), "from-preferences");
    EXPECT_EQ(resolveSecretReference("secrets/email_api_key", &preferences), "from-environment");
    // A well-formed reference with no value set gives nothing, unlike the names below, which are
    // not accepted as references at all.
    EXPECT_FALSE(resolveSecretReference("secrets/whatsapp_access_token", &preferences).has_value());
    // PATH normally exists in the environment, so these names show that a settings document cannot
    // make the resolver read an arbitrary variable. A bare name, a path step, a capitalised name
    // and an empty name are all rejected.
    for (const char *notReference : {"PATH", "secrets/../PATH", "secrets/PATH", "YOUR_SMS_API_KEY", "secrets/"}) {
        EXPECT_FALSE(isSecretReference(notReference)) << notReference;
        EXPECT_FALSE(resolveSecretReference(notReference, &preferences).has_value()) << notReference;
    }
    // Environment variables belong to the whole process, so they are removed before other tests
    // run.
    qunsetenv("VELTRA_SECRET_EMAIL_API_KEY");
    qunsetenv("PATH_SECRET");
}

TEST(CommunicationRecordsTest, HtmlEscapeCoversMarkupAndQuotes)
{
    // Each character is escaped exactly once. If the ampersand were replaced after the angle
    // brackets, "&lt;" would turn into "&amp;lt;" and the reader would see the entity instead of
    // the bracket.
    EXPECT_EQ(htmlEscape(R"(<b>Asha & "Ravi"</b> 'x')"),
              "&lt;b&gt;Asha &amp; &quot;Ravi&quot;&lt;/b&gt; &#39;x&#39;");
}
