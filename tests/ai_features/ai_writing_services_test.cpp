// The content generator and the AI reports against the loopback language-model double on the embedded back
// end: request shapes, the school's own figures, failures as failures, the daily limit and usage events.
#include "ai/ai_backend_support.h"

#include "core/providers/provider_container.h"
#include "features/ai/services/ai_content_generator.h"
#include "features/ai/services/ai_http_providers.h"
#include "features/ai/services/ai_prompts.h"
#include "features/ai/services/ai_providers.h"
#include "features/ai/services/ai_reports_service.h"
#include "features/ai/services/ai_settings.h"
#include "features/ai/services/ai_settings_repository.h"
#include "features/ai/services/ai_usage.h"
#include "features/ai/data/ai_report_figures.h"
#include "features/analytics/domain/executive_analytics_bundle.h"
#include "core/session/app_user.h"
#include "core/cloud/cloud_instance_providers.h"
#include "support/test_env.h"
#include "veltra/foundation/json_text.h"

#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::ai;
using tools::AiDouble;

namespace {

const char *const kWriterKey = "gm-key-5a9e";

class AiWritingTest : public test::AiBackendTest
{
protected:
    AiWritingTest()
        : AiBackendTest(kWriterKey)
    {
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AiBackendTest::SetUp());
        useSettings(AiProviderId::gemini, true);
        factories = httpAiProviderFactories(endpoints());
        rebuild();
    }

    void rebuild()
    {
        generator = std::make_unique<AiContentGeneratorService>(
            std::make_shared<AiSettingsRepository>(checked), std::make_shared<AiPromptRepository>(checked),
            std::make_shared<AiUsageAnalyticsService>(checked), std::make_shared<AiQuotaService>(checked, AiPriceTable {}, identity), factories, nullptr);
        reports = std::make_unique<AiReportsService>(
            std::make_shared<AiSettingsRepository>(checked), std::make_shared<AiPromptRepository>(checked),
            std::make_shared<AiUsageAnalyticsService>(checked), std::make_shared<AiQuotaService>(checked, AiPriceTable {}, identity), factories, nullptr,
            [this](AiReportType type, QString school) -> QCoro::Task<std::vector<std::pair<QString, QString>>> {
                co_return school == QLatin1String("S1") ? aiReportFigures(bundle, type)
                                                        : std::vector<std::pair<QString, QString>> {};
            });
    }

    struct Generated
    {
        QString text;
        std::optional<QString> error;
    };
    Generated generate(AiContentType type, const QString &request, AiContentGeneratorService::Context context = {})
    {
        Generated out;
        bool done = false;
        auto subscription = generator->generate(type, request, user, context).listen([&](const AiGenerationEvent &e) {
            if (e.done) {
                done = true;
                out.error = e.error;
            } else {
                out.text += e.delta;
            }
        });
        EXPECT_TRUE(test::waitUntil([&done] { return done; }, 10000));
        return out;
    }

    AiProviderFactories factories;
    analytics::ExecutiveAnalyticsBundle bundle;
    std::unique_ptr<AiContentGeneratorService> generator;
    std::unique_ptr<AiReportsService> reports;
};

TEST(AiContentTypeX, FromQuery)
{
    const std::pair<const char *, AiContentType> cases[] = {
        {"Send the exam paper by Email", AiContentType::email},
        // "wa" inside "forward" is found before the e-mail test, as inside "software".
        {"Forward the exam paper by Email", AiContentType::whatsapp},
        {"software update", AiContentType::whatsapp},
        {"Homework on fractions", AiContentType::homework},
        {"Annual day CIRCULAR", AiContentType::circular},
        {"sports notice", AiContentType::notice},
        {"sms to parents", AiContentType::sms},
        {"assign a project", AiContentType::assignment},
        {"question bank", AiContentType::questionPaper},
        {"lesson on plants", AiContentType::lessonPlan},
        {"term remarks", AiContentType::reportCardRemarks},
        {"xyz", AiContentType::homework},
        {"", AiContentType::homework},
    };
    for (const auto &[text, type] : cases) {
        EXPECT_EQ(AiContentTypeX::fromQuery(text), type) << text;
    }
}

TEST(AiContentGeneratorService, BlankContextEntriesAreLeftOut)
{
    EXPECT_EQ(AiContentGeneratorService::userTurnFor(AiContentType::sms, "Fee reminder",
                                                     {{"class", "10A"}, {"tone", "  "}, {"due", "5 May"}}),
              "Generate SMS content.\n\nUser request:\nFee reminder\n\nContext:\n- class: 10A\n- due: 5 May\n");
    EXPECT_EQ(AiContentGeneratorService::userTurnFor(AiContentType::sms, "Fee reminder", {{"tone", ""}, {"x", " \n"}}),
              "Generate SMS content.\n\nUser request:\nFee reminder\n\n\n");
}

TEST_F(AiWritingTest, GeneratedTextStreamsAndItsUsageIsLogged)
{
    AiDouble::Reply reply;
    reply.parts = {"Hel", "lo"};
    double_.setReply(reply);
    const Generated out = generate(AiContentType::homework, "Fractions for class 5", {{"class", "5A"}});
    EXPECT_FALSE(out.error.has_value()) << out.error.value_or(QString()).toStdString();
    EXPECT_EQ(out.text, "Hello");
    const Json body = json::parseTextOrThrow(double_.requests().at(0).body);
    EXPECT_TRUE(QString::fromStdString(body["systemInstruction"]["parts"][0]["text"].get<std::string>())
                    .contains("Content type: Homework\nInstructions: Generate clear"));
    EXPECT_EQ(userTurnSent(), "Generate Homework content.\n\nUser request:\nFractions for class 5\n\nContext:\n- class: 5A\n");
    const auto logged = events();
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0]["feature"], "generator_homework");
    EXPECT_EQ(logged[0]["success"], true);
    EXPECT_EQ(logged[0]["simulated"], false);
    EXPECT_EQ(logged[0]["promptTokens"], 7);
    EXPECT_EQ(logged[0]["completionTokens"], 3);
    EXPECT_DOUBLE_EQ(logged[0]["estimatedCostUsd"].get<double>(), AiPriceTable {}.estimateCostUsd("gemini", 7, 3));
}

TEST_F(AiWritingTest, ZeroTokenCountsAreEstimated)
{
    AiDouble::Reply reply;
    reply.parts = {"Read  chapter\nfour today"};
    reply.promptTokens = 0;
    reply.completionTokens = 0;
    double_.setReply(reply);
    useSettings(AiProviderId::gemini, false);
    const Generated out = generate(AiContentType::notice, "Library week");
    EXPECT_EQ(out.text, "Read  chapter\nfour today");
    const auto logged = events();
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0]["promptTokens"], 80);
    EXPECT_EQ(logged[0]["completionTokens"], 4);
}

TEST_F(AiWritingTest, AFailedCallIsAFailureWithAFailedEvent)
{
    AiDouble::Reply reply;
    reply.status = 500;
    reply.rawBody = "upstream down";
    double_.setReply(reply);
    const Generated out = generate(AiContentType::circular, "Holiday");
    EXPECT_TRUE(out.text.isEmpty());
    EXPECT_EQ(out.error.value_or(QString()), "Generation failed: Gemini HTTP 500: upstream down");
    const auto logged = events();
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0]["success"], false);
    EXPECT_EQ(logged[0]["error"], "Gemini HTTP 500: upstream down");
    EXPECT_EQ(logged[0]["feature"], "generator_circular");
}

TEST_F(AiWritingTest, TheDailyLimitAndAMissingModelRefuseWithoutACallOrEvent)
{
    useSettings(AiProviderId::gemini, true, 1);
    EXPECT_FALSE(generate(AiContentType::sms, "One").error.has_value());
    const Generated refused = generate(AiContentType::sms, "Two");
    EXPECT_TRUE(refused.text.isEmpty());
    EXPECT_TRUE(refused.error.value_or(QString()).startsWith("Daily AI request limit reached (1 / 1)"))
        << refused.error.value_or(QString()).toStdString();
    EXPECT_EQ(double_.requests().size(), 1U);
    EXPECT_EQ(events().size(), 1U);

    useSettings(AiProviderId::mock, true);
    const Generated none = generate(AiContentType::sms, "Three");
    EXPECT_TRUE(none.text.isEmpty());
    EXPECT_EQ(none.error.value_or(QString()), noLanguageModelMessage());
    EXPECT_EQ(double_.requests().size(), 1U);
    EXPECT_EQ(events().size(), 1U);
}

// Every role that writes with the assistant leaves its own usage event through the access rules.
TEST_F(AiWritingTest, EveryRoleLogsItsOwnUsageThroughTheAccessRules)
{
    const std::pair<auth::UserRole, const char *> roles[] = {
        {auth::UserRole::schoolAdmin, "schooladmin"}, {auth::UserRole::principal, "principal"},
        {auth::UserRole::classTeacher, "classteacher"}, {auth::UserRole::accountant, "accountant"},
        {auth::UserRole::librarian, "librarian"},     {auth::UserRole::hrManager, "hrmanager"},
        {auth::UserRole::parent, "parent"},           {auth::UserRole::student, "student"},
    };
    size_t expected = 0;
    for (const auto &[role, stored] : roles) {
        signInRole(role, stored);
        const Generated out = generate(AiContentType::whatsapp, "PTM reminder");
        EXPECT_FALSE(out.error.has_value()) << stored << ": " << out.error.value_or(QString()).toStdString();
        ++expected;
        const auto logged = events();
        ASSERT_EQ(logged.size(), expected) << stored;
        const auto own = std::count_if(logged.begin(), logged.end(), [this](const Json &e) {
            return e["userId"] == user.uid.toStdString() && e["schoolId"] == "S1";
        });
        EXPECT_EQ(own, 1) << stored;
    }
}

TEST_F(AiWritingTest, AReportWithoutMetricsSendsTheSchoolsOwnFigures)
{
    bundle.financial.set("fee_collection", analytics::Figure::amount(Money::fromRupees(1200.5)));
    bundle.financial.set("outstanding", analytics::Figure::noData("no ledgers"));
    bundle.monthly.set("fee_collection", analytics::Figure::amount(Money::fromRupees(800)));
    AiDouble::Reply reply;
    reply.parts = {"# Fee Report"};
    double_.setReply(reply);
    const auto report = wait(reports->generateReport(AiReportType::fees, "This month", Json::object(), user));
    ASSERT_TRUE(report.has_value()) << report.error().message().toStdString();
    EXPECT_EQ(*report, "# Fee Report");
    EXPECT_EQ(userTurnSent(), QString::fromUtf8("Generate an executive Fee Report for period: This month.\nFocus: collection, "
                                                "pending, defaulters\nMetrics:\nfinancial.fee_collection: ₹1200.50\n"
                                                "monthly.fee_collection: ₹800.00\n\nStructure:\n1. Executive summary\n"
                                                "2. Key KPIs\n3. Risks / exceptions\n4. Recommended actions\n"));
    const Json body = json::parseTextOrThrow(double_.requests().at(0).body);
    EXPECT_DOUBLE_EQ(body["generationConfig"]["temperature"].get<double>(), 0.4);
    const auto logged = events();
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0]["feature"], "report_fees");
    EXPECT_EQ(logged[0]["success"], true);
    EXPECT_EQ(logged[0]["simulated"], false);
    EXPECT_DOUBLE_EQ(logged[0]["estimatedCostUsd"].get<double>(), AiPriceTable {}.estimateCostUsd("gemini", 7, 3));

    // Figures given by the caller go as they are.
    ASSERT_TRUE(wait(reports->generateReport(AiReportType::hr, "May", Json {{"employees", 12}, {"attrition", 2.5}}, user)));
    EXPECT_TRUE(userTurnSent(1).contains("Metrics:\nemployees: 12\nattrition: 2.5\n\n"));
}

TEST_F(AiWritingTest, AReportWithoutFiguresIsRefused)
{
    const auto report = wait(reports->generateReport(AiReportType::transport, "This month", Json::object(), user));
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().message(), "No figures available for this report yet");
    EXPECT_TRUE(double_.requests().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(AiWritingTest, BlankAndFailedAnswersAreFailuresWithFailedEvents)
{
    const Json metrics {{"attendance_pct", 91.5}};
    AiDouble::Reply blank;
    blank.parts = {"  \n "};
    double_.setReply(blank);
    const auto empty = wait(reports->generateReport(AiReportType::attendance, "May", metrics, user));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "Report generation failed: The language model gave an empty answer");

    AiDouble::Reply broken;
    broken.status = 500;
    broken.rawBody = "boom";
    double_.setReply(broken);
    const auto failed = wait(reports->generateReport(AiReportType::attendance, "May", metrics, user));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "Report generation failed: Gemini HTTP 500: boom");

    const auto logged = events();
    ASSERT_EQ(logged.size(), 2U);
    for (const Json &event : logged) {
        EXPECT_EQ(event["success"], false);
        EXPECT_EQ(event["feature"], "report_attendance");
    }

    // The daily limit holds for reports too: two requests today already.
    useSettings(AiProviderId::gemini, false, 2);
    const auto limited = wait(reports->generateReport(AiReportType::attendance, "May", metrics, user));
    ASSERT_FALSE(limited.has_value());
    EXPECT_TRUE(limited.error().message().startsWith("Daily AI request limit reached (2 / 2)"))
        << limited.error().message().toStdString();
    EXPECT_EQ(double_.requests().size(), 2U);

    useSettings(AiProviderId::future, false);
    const auto none = wait(reports->generateReport(AiReportType::attendance, "May", metrics, user));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), noLanguageModelMessage());
    EXPECT_EQ(events().size(), 2U);
}

// The program's reports service reads the school's own monthly figures through the access rules.
TEST_F(AiWritingTest, TheProgramsReportsServiceSendsTheSchoolsMonthlyFigures)
{
    signInRole(auth::UserRole::schoolAdmin, "schooladmin");
    ASSERT_TRUE(wait(raw->set("students/a", Json {{"schoolId", "S1"}, {"firstName", "A"}})));
    ASSERT_TRUE(wait(raw->set("students/b", Json {{"schoolId", "S1"}, {"firstName", "B"}})));
    ASSERT_TRUE(wait(raw->set("students/c", Json {{"schoolId", "S2"}, {"firstName", "C"}})));
    std::vector<providers::Override> overrides;
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(checked));
    overrides.push_back(aiProviderFactoriesProvider.overrideWithValue(factories));
    providers::ProviderContainer container(std::move(overrides));
    const auto service = container.read(aiReportsServiceProvider);
    const auto report = wait(service->generateReport(AiReportType::admissions, "This month", Json::object(), user));
    ASSERT_TRUE(report.has_value()) << report.error().message().toStdString();
    EXPECT_TRUE(userTurnSent().contains("Metrics:\noverview.admissions: 0\noverview.students: 2\n\n"))
        << userTurnSent().toStdString();
}

} // namespace
