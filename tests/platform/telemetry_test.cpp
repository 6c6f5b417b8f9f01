/*
 * Sends crash reports, analytics events and an activation to sinks that write one JSON object per
 * line, then reads the files back and checks them line by line. Because line counts are compared
 * exactly, a call that must leave no trace shows up as a missing line, and each test needs its
 * file to be empty at the start. The fault-injecting wrappers are checked for the error code they
 * return.
 */
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/faulty_telemetry.h"
#include "veltra/platform/telemetry.h"

#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::platform;

namespace {

// Parses the file line by line and skips blank lines. A file that can't be opened gives an empty
// list, which the callers catch by asserting the count first; a line that is not valid JSON makes
// the parser throw and so fails the test.
std::vector<Json> readLines(const QString &path)
{
    std::vector<Json> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return lines;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty()) {
            lines.push_back(Json::parse(line.toStdString()));
        }
    }
    return lines;
}

} // namespace

TEST(TelemetryTest, CrashReportsCarryRecentLogsAndNeverSecrets)
{
    JsonLinesCrashReports reports;
    EXPECT_EQ(reports.filePath(), BackendFolders::applicationFolder() + "/telemetry/crash_reports.jsonl");
    // A log message writes no line of its own. It is held and goes out in the "logs" of the next
    // error.
    ASSERT_TRUE(QCoro::waitFor(reports.log("opening https://relay.example/api/notify?key=abc123&school=S1")));
    ASSERT_TRUE(QCoro::waitFor(reports.recordError("HTTP 401 with Authorization: Bearer eyJhbGciOi.x.y",
                                                   "#0 sync()\n#1 main()", true, "password=hunter2 rejected")));
    // The switch itself is recorded, as the second line. The error after it still reports success
    // but writes nothing, hence two lines in all.
    ASSERT_TRUE(QCoro::waitFor(reports.setCollectionEnabled(false)));
    ASSERT_TRUE(QCoro::waitFor(reports.recordError("not written", "", false)));

    const auto lines = readLines(reports.filePath());
    ASSERT_EQ(lines.size(), size_t(2));
    const Json &report = lines.at(0);
    EXPECT_EQ(report["event"], "error");
    EXPECT_EQ(report["fatal"], true);
    EXPECT_EQ(report["stackTrace"], "#0 sync()\n#1 main()");
    EXPECT_EQ(report["logs"].size(), 1u);
    // The whole report is searched as text, so a secret is found in whichever field it ended up:
    // the logged address, the error message or the last argument.
    const std::string all = report.dump();
    for (const char *secret : {"abc123", "eyJhbGciOi", "hunter2"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
    // The school follows the key in the same address, so masking must stop at the "&" and keep the
    // rest.
    EXPECT_NE(all.find("school=S1"), std::string::npos);
    EXPECT_EQ(lines.at(1)["event"], "collection");
    EXPECT_EQ(lines.at(1)["enabled"], false);
}

TEST(TelemetryTest, AnalyticsChecksEventNamesAndMasksSecretParameters)
{
    JsonLinesAnalytics analytics;
    struct Case
    {
        const char *name;
        bool valid;
    };
    // The last name has 41 characters and is refused for its length. The three before it are
    // refused for their prefix, as their characters alone would be fine.
    for (const Case &c : {Case {"login", true}, Case {"report_export_pdf", true}, Case {"", false},
                          Case {"1st_login", false}, Case {"with space", false}, Case {"firebase_open", false},
                          Case {"ga_x", false}, Case {"google_x", false},
                          Case {"a2345678901234567890123456789012345678901", false}}) {
        EXPECT_EQ(bool(QCoro::waitFor(analytics.logEvent(c.name, Json::object()))), c.valid) << c.name;
    }
    ASSERT_TRUE(QCoro::waitFor(
        analytics.logEvent("sign_up", Json {{"method", "password"}, {"password", "p4ss"}, {"apiKey", "k-1"},
                                            {"nested", {{"refresh_token", "r-1"}, {"count", 2}}}})));
    const auto lines = readLines(analytics.filePath());
    // Two accepted names from the loop plus sign_up below them; the seven refused names wrote
    // nothing. So sign_up is at index 2.
    ASSERT_EQ(lines.size(), size_t(3));
    EXPECT_EQ(lines.at(0)["event"], "login");
    const Json &params = lines.at(2)["parameters"];
    // Masking goes by the key, not the value: "password" as a value stays, while the entry named
    // password is hidden. It also reaches into nested objects and leaves their other entries
    // alone.
    EXPECT_EQ(params["method"], "password");
    EXPECT_EQ(params["password"], "***");
    EXPECT_EQ(params["apiKey"], "***");
    EXPECT_EQ(params["nested"]["refresh_token"], "***");
    EXPECT_EQ(params["nested"]["count"], 2);
    EXPECT_TRUE(lines.at(2).contains("time"));
}

TEST(TelemetryTest, AttestationActivationIsRecordedAndFaultsReportUnavailable)
{
    auto attestation = std::make_shared<JsonLinesAppAttestation>();
    FaultyAppAttestation faulty(attestation);
    faulty.faults().setUnreachable(true);
    EXPECT_EQ(QCoro::waitFor(faulty.activate()).error().code, "unavailable");
    // A failed activation must not leave the wrapper looking activated.
    EXPECT_FALSE(faulty.isActivated());
    faulty.faults().clear();
    ASSERT_TRUE(QCoro::waitFor(faulty.activate()));
    EXPECT_TRUE(faulty.isActivated());
    const auto lines = readLines(attestation->filePath());
    // One line for two attempts: the unreachable one never got to the inner object.
    ASSERT_EQ(lines.size(), size_t(1));
    EXPECT_EQ(lines.at(0)["event"], "activate");
    EXPECT_EQ(lines.at(0)["provider"], "embedded");

    FaultyAnalytics analytics(std::make_shared<JsonLinesAnalytics>());
    analytics.faults().setPermissionDenied(true);
    // "login" is a valid event name, so the refusal comes from the fault.
    EXPECT_EQ(QCoro::waitFor(analytics.logEvent("login", Json::object())).error().code, "permission-denied");
}
