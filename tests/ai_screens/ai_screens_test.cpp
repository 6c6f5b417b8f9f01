/*
 * Drives the assistant's screens the way a user would, by filling fields found by object name and
 * calling send, generate, save or tab methods, then reads back what the screen shows. Model calls
 * go to a local double that replays a prepared reply and records its requests, while stored data
 * sits in a test store reached as `raw`, to plant and inspect, or as `checked`, which applies the
 * signed-in user's access. The fixtures build on one another: the base supplies the store,
 * accounts and double, and the derived ones assemble a provider container that must be in place
 * before a screen is constructed. Screens work asynchronously, so tests poll with `waitUntil`
 * before they look at a result. A few plain tests at both ends need no backend and check pure
 * formatting or routing.
 */
#include "ai/ai_backend_support.h"

#include "core/presentation/veltra_card.h"
#include "core/providers/providers.h"
#include "features/ai/services/ai_content_generator.h"
#include "features/ai/services/ai_http_providers.h"
#include "features/ai/services/ai_providers.h"
#include "features/ai/services/ai_settings.h"
#include "features/ai/services/campus_sage.h"
#include "features/ai/domain/nl_search_service.h"
#include "features/ai/presentation/ai_admin_screens.h"
#include "features/ai/presentation/ai_chat_screen.h"
#include "features/ai/data/ai_assistant_repository.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/foundation/timestamp.h"
#include "features/ai/presentation/ai_screens.h"
#include "features/ai/services/ai_prompts.h"
#include "features/ai/services/ai_usage.h"
#include "veltra/platform/json_file_preferences.h"
#include <QFile>
#include "features/ai/presentation/campus_sage_screen.h"
#include "features/ai/presentation/decision_support_screens.h"
#include "features/ai/domain/ai_decision_support_engine.h"
#include "features/ai/presentation/markdown_lite.h"
#include "core/session/app_user.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "core/cloud/school_name_provider.h"
#include "support/test_env.h"
#include "veltra/foundation/json_text.h"

#include <nlohmann/json.hpp>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

using namespace veltra;
using namespace veltra::ai;
using tools::AiDouble;

namespace {

// ---------------------------------------------------------------------------------------------------------

struct MarkdownCase
{
    // Becomes the suffix of the generated test's name through the lambda at the end of the
    // instantiation, so it has to be unique in the list and made of letters, digits and
    // underscores.
    const char *name;
    // Decoded as UTF-8 before it is rendered.
    const char *text;
    // The expected markup without the outer span, which `inner` takes off.
    const char *html;
};

class MarkdownLiteTest : public ::testing::TestWithParam<MarkdownCase>
{
};

// Strips the wrapper that `toHtml` puts around its output, so the cases list only what lies inside
// it. The 7 is the length of the closing `</span>`. A missing opening tag is reported but does not
// stop the function, so the comparison that follows then fails as well, on a string cut in the
// wrong place.
QString inner(const QString &html)
{
    const QString open = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    EXPECT_TRUE(html.startsWith(open));
    return html.mid(open.size(), html.size() - open.size() - 7);
}

TEST_P(MarkdownLiteTest, RendersTheSubsetAndEscapesMarkup)
{
    EXPECT_EQ(inner(MarkdownLite::toHtml(QString::fromUtf8(GetParam().text))).toStdString(), GetParam().html);
}

// Two groups of cases: spans that must turn into tags, and input that must stay text. A star
// without a partner is dropped while both spaces around it stay, so "3 * 4" gives "3  4". Markup
// is escaped inside bold and code too, and an entity already in the input is escaped once more:
// "&amp;" becomes "&amp;amp;", so the reader sees exactly what was typed.
INSTANTIATE_TEST_SUITE_P(
    Spans, MarkdownLiteTest,
    ::testing::Values(
        MarkdownCase {"bold", "a **bold** b", "a <b>bold</b> b"}, MarkdownCase {"italic", "an *it* word", "an <i>it</i> word"},
        MarkdownCase {"code", "run `ls -l`",
                      "run <span style=\"font-family:monospace; background-color:rgba(0,0,0,31)\">ls -l</span>"},
        MarkdownCase {"lone_star", "3 * 4", "3  4"}, MarkdownCase {"line_break", "one\ntwo", "one<br>two"},
        MarkdownCase {"html_tag", "<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        MarkdownCase {"link_in_bold", "**<a href=\"http://x\">go</a>**",
                      "<b>&lt;a href=&quot;http://x&quot;&gt;go&lt;/a&gt;</b>"},
        MarkdownCase {"entities_and_code", "&amp; & `<b>`",
                      "&amp;amp; &amp; <span style=\"font-family:monospace; background-color:rgba(0,0,0,31)\">&lt;b&gt;</span>"}),
    [](const ::testing::TestParamInfo<MarkdownCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------

TEST(AiDashboardScreenTest, FifteenCardsLeadToTheirRoutes)
{
    // Declared before the screen because the navigation callback keeps a reference to it.
    QStringList went;
    AiDashboardScreen screen([&went](const QString &to) { went << to; });
    const auto tiles = screen.findChildren<presentation::DashboardCard *>();
    // Both sizes are fatal checks, since the loop below indexes the card table and the widget
    // names by the same number from 0 to 14.
    ASSERT_EQ(tiles.size(), 15);
    ASSERT_EQ(AiDashboardScreen::cards().size(), 15U);
    QStringList expected;
    for (int i = 0; i < 15; ++i) {
        // The object name carries the card's index, which ties the widget to its row in the table;
        // `findChildren` alone would give the tiles without saying which row each belongs to.
        auto *tile = screen.findChild<presentation::DashboardCard *>(QStringLiteral("aiCard%1").arg(i));
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->title(), QString::fromUtf8(AiDashboardScreen::cards()[size_t(i)].title));
        // Emits the signal directly, so the test covers the wiring from card to route and needs
        // neither a visible window nor mouse events.
        emit tile->tapped();
        expected << QString::fromLatin1(AiDashboardScreen::cards()[size_t(i)].route);
    }
    EXPECT_EQ(went, expected);
    // The expected list is built from the same table the screen uses, so it would agree with a
    // wrong route there. These four literals pin some of the entries independently.
    EXPECT_EQ(went[0], QStringLiteral("/dashboard/ai/campus-sage"));
    EXPECT_EQ(went[6], QStringLiteral("/dashboard/ai/chat"));
    EXPECT_EQ(went[10], QStringLiteral("/dashboard/ai/generator?type=Exam"));
    EXPECT_EQ(went[14], QStringLiteral("/dashboard/ai/usage"));
}

// ---------------------------------------------------------------------------------------------------------

const char *const kScreensKey = "gm-key-7c21d4";

// Signs in the base fixture's user and gives the screens a container whose store is `checked` and
// whose model providers talk to the double's endpoints. Derived fixtures swap the container for
// one with other overrides, because the overrides are handed over when a container is constructed.
class AiScreensTest : public test::AiBackendTest
{
protected:
    AiScreensTest()
        : AiBackendTest(kScreensKey)
    {
    }

    void SetUp() override
    {
        // The base set-up comes first because the store, the endpoints and the user used below
        // come from it. If it fails fatally, the macro returns here and nothing is built on
        // half-made state.
        ASSERT_NO_FATAL_FAILURE(AiBackendTest::SetUp());
        // Selects Gemini as the provider the screens will use, which is why the tests further down
        // that take away the Gemini key see the no-key message.
        useSettings(AiProviderId::gemini, true);
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(checked),
            aiProviderFactoriesProvider.overrideWithValue(httpAiProviderFactories(endpoints())),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
        // The notifier is built with null collaborators, so it has no sign-in flow to run; its
        // authenticated state is put in place by hand. Screens that ask who is signed in must be
        // created after this line.
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }
    void TearDown() override
    {
        // The container is destroyed while the store and endpoints it was given are still up; the
        // base tears those down afterwards.
        container.reset();
        AiBackendTest::TearDown();
    }

    std::unique_ptr<providers::ProviderContainer> container;
};

// ---------------------------------------------------------------------------------------------------------

TEST_F(AiScreensTest, ChatSendsOnceCreatesSelectsAndStreamsIntoATemporaryBubble)
{
    // The answer comes in three pieces with a delay, so that the polling below has time to see a
    // partial text. The bold markers are part of the content: `bubbleTexts` reports them as they
    // were sent, not as rendered.
    AiDouble::Reply reply;
    reply.parts = {"Hel", "lo ", "**there**"};
    reply.delay = std::chrono::milliseconds(150);
    double_.setReply(reply);
    CampusSageScreen screen(*container);
    screen.resize(1000, 700);
    screen.show();
    auto *input = screen.findChild<QLineEdit *>(QStringLiteral("sageInput"));
    ASSERT_NE(input, nullptr);
    // Lets the screen finish whatever it does on opening, so that the sending flag seen later
    // belongs to this test's own call.
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isSending(); }));

    // A request of nothing but spaces must neither start a call nor create a conversation, hence
    // the empty selection afterwards.
    input->setText(QStringLiteral("   "));
    screen.send();
    EXPECT_FALSE(screen.isSending());
    EXPECT_TRUE(screen.selectedId().isEmpty());

    input->setText(QStringLiteral("When is the PTM?"));
    screen.send();
    // A second press while the first runs starts nothing, whatever the field holds by then.
    input->setText(QStringLiteral("Second press"));
    screen.send();
    input->setText(QStringLiteral("When is the PTM?"));
    ASSERT_TRUE(test::waitUntil([&] { return screen.isSending(); }, 5000));
    // The answer streams into one temporary bubble after the user's message.
    bool sawStream = false;
    // The condition does two jobs: it ends once sending is over, and on the way it latches
    // `sawStream` if it ever finds the temporary bubble. The latch is needed because the bubble is
    // gone by the time the wait returns. Exactly two texts are required, the question and then the
    // partial answer, and any stage of the reply, "Hel" or "Hello ", passes the prefix test.
    ASSERT_TRUE(test::waitUntil([&] {
        const QStringList texts = screen.bubbleTexts();
        const QObject *stream = screen.findChild<QObject *>(QStringLiteral("sageStreamBubble"));
        sawStream = sawStream
            || (stream && texts.size() == 2 && texts.front() == QStringLiteral("When is the PTM?")
                && texts.back().startsWith(QStringLiteral("Hel")));
        return !screen.isSending();
    }, 8000));
    EXPECT_TRUE(sawStream);
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isSending(); }, 8000));
    // The end of sending and the arrival of the stored messages in the list are separate events,
    // so the final texts are polled for. Comparing the whole list also shows that the temporary
    // bubble was replaced by the answer and not left beside it.
    ASSERT_TRUE(test::waitUntil([&] {
        return screen.bubbleTexts() == (QStringList {QStringLiteral("When is the PTM?"), QStringLiteral("Hello **there**")});
    }, 5000)) << screen.bubbleTexts().join(u'|').toStdString();
    EXPECT_FALSE(screen.selectedId().isEmpty());
    EXPECT_EQ(screen.conversationIds(), QStringList {screen.selectedId()});
    // One request and one stored conversation are the proof that the second press did nothing; if
    // it had got through, either count could be 2.
    EXPECT_EQ(double_.requests().size(), 1U);
    EXPECT_EQ(countOf("campus_sage_conversations"), 1);
    EXPECT_TRUE(screen.errorText().isEmpty());
}

TEST_F(AiScreensTest, ChatShowsAFailedCallAsAnErrorNotAnAnswer)
{
    AiDouble::Reply reply;
    reply.status = 500;
    reply.rawBody = "{\"error\":{\"message\":\"boom\"}}";
    double_.setReply(reply);
    CampusSageScreen screen(*container);
    screen.resize(1000, 700);
    screen.show();
    screen.findChild<QLineEdit *>(QStringLiteral("sageInput"))->setText(QStringLiteral("Hi"));
    screen.send();
    // Waits for the error text and not for the end of sending, because the sending flag can also
    // be false before the call has begun.
    ASSERT_TRUE(test::waitUntil([&] { return !screen.errorText().isEmpty(); }, 8000));
    EXPECT_FALSE(screen.isSending());
    // The failure text must not appear inside a bubble either, where it could be taken for
    // something the assistant said.
    for (const QString &text : screen.bubbleTexts()) {
        EXPECT_FALSE(text.contains(screen.errorText())) << text.toStdString();
    }

    // Without a key: the no-key message is an error too.
    qunsetenv("VELTRA_SECRET_GEMINI_API_KEY");
    // The first error is still on the screen, so a wait for a non-empty error would end at once.
    // Remembering the old text lets the wait below hold out for a different one.
    const QString before = screen.errorText();
    screen.findChild<QLineEdit *>(QStringLiteral("sageInput"))->setText(QStringLiteral("Again"));
    screen.send();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isSending() && screen.errorText() != before; }, 8000));
    EXPECT_FALSE(screen.errorText().isEmpty());
    // Still the one request from the failed call: without a key the second question did not reach
    // the double.
    EXPECT_EQ(double_.requests().size(), 1U);
}

TEST_F(AiScreensTest, ChatPanesMenuActionsAndSearch)
{
    CampusSageScreen screen(*container);
    // A window of this width shows a single pane. It is the list until a conversation is chosen
    // and the chat from then on, which the four checks around `selectConversation` establish.
    screen.resize(699, 600);
    screen.show();
    auto service = container->read(campusSageServiceProvider);
    const QString a = *wait(service->createConversation(user));
    const QString b = *wait(service->createConversation(user));
    ASSERT_TRUE(test::waitUntil([&] { return screen.conversationIds().size() == 2; }, 5000));
    EXPECT_TRUE(screen.listPaneVisible());
    EXPECT_FALSE(screen.chatPaneVisible());
    screen.selectConversation(a);
    EXPECT_FALSE(screen.listPaneVisible());
    EXPECT_TRUE(screen.chatPaneVisible());
    // Tries two neighbouring widths and takes the threshold from the screen's own constant. With a
    // threshold of 700, width 699 expects one pane and 700 expects both, so an off-by-one in the
    // comparison shows up.
    for (int w : {699, 700}) {
        screen.resize(w, 600);
        EXPECT_EQ(screen.listPaneVisible() && screen.chatPaneVisible(), w >= CampusSageScreen::kTwoPaneWidth) << w;
    }

    screen.pinConversation(b);
    ASSERT_TRUE(test::waitUntil([&] { return screen.conversationIds().front() == b; }, 5000));
    // Export has no return value to check; its result lands on the clipboard as Markdown, with the
    // title of a fresh conversation as its heading.
    screen.exportConversation(a);
    ASSERT_TRUE(test::waitUntil([&] { return QGuiApplication::clipboard()->text().contains(QStringLiteral("# New chat")); }, 5000))
        << QGuiApplication::clipboard()->text().toStdString();
    // Deleting a conversation that is not open must leave the selection alone, while deleting the
    // open one, two steps further down, must clear it. Conversation `a` has been selected since
    // the pane checks.
    screen.deleteConversation(b);
    ASSERT_TRUE(test::waitUntil([&] { return screen.conversationIds() == QStringList {a}; }, 5000));
    EXPECT_EQ(screen.selectedId(), a);
    screen.deleteConversation(a);
    ASSERT_TRUE(test::waitUntil([&] { return screen.conversationIds().isEmpty(); }, 5000));
    EXPECT_TRUE(screen.selectedId().isEmpty());

    const QString c = *wait(service->createConversation(user));
    ASSERT_TRUE(test::waitUntil([&] { return screen.conversationIds() == QStringList {c}; }, 5000));
    // The search narrows the list of conversations, and an empty search text brings the full list
    // back, so the same conversation has to disappear and return.
    screen.setSearchText(QStringLiteral("nothing like this"));
    ASSERT_TRUE(test::waitUntil([&] { return screen.conversationIds().isEmpty(); }, 5000));
    screen.setSearchText(QString());
    ASSERT_TRUE(test::waitUntil([&] { return screen.conversationIds() == QStringList {c}; }, 5000));
}

// ---------------------------------------------------------------------------------------------------------

TEST_F(AiScreensTest, GeneratorStartsOnTheRoutesTypeAndIgnoresABlankRequest)
{
    // The left side is the value of `type` in the generator route, the right side the kind the
    // screen must open on. An empty type, as from a route without the parameter, falls back to
    // homework. The combo box is compared as well, so that the shown choice and the stored one
    // cannot drift apart.
    const std::pair<const char *, AiContentType> cases[] = {{"Exam", AiContentType::questionPaper},
                                                            {"Remarks", AiContentType::reportCardRemarks},
                                                            {"Circular", AiContentType::circular},
                                                            {"", AiContentType::homework}};
    for (const auto &[type, expected] : cases) {
        AiGeneratorScreen screen(*container, QString::fromLatin1(type));
        EXPECT_EQ(screen.contentType(), expected) << type;
        EXPECT_EQ(screen.findChild<QComboBox *>(QStringLiteral("generatorType"))->currentText(),
                  AiContentTypeX::label(expected));
    }
    AiGeneratorScreen screen(*container, QStringLiteral("Exam"));
    EXPECT_EQ(AiContentTypeX::label(screen.contentType()), QStringLiteral("Question Paper"));
    // Spaces and a line break count as blank. The double's empty request list shows that nothing
    // was sent, which the generating flag alone would not prove.
    screen.findChild<QPlainTextEdit *>(QStringLiteral("generatorRequest"))->setPlainText(QStringLiteral("  \n "));
    screen.generate();
    EXPECT_FALSE(screen.isGenerating());
    EXPECT_TRUE(double_.requests().empty());
}

TEST_F(AiScreensTest, GeneratorStreamsCopiesAndPrintsToAPdf)
{
    AiDouble::Reply reply;
    reply.parts = {"Q1. Name the ", "parts of a leaf."};
    double_.setReply(reply);
    AiGeneratorScreen screen(*container, QStringLiteral("Exam"));
    screen.findChild<QPlainTextEdit *>(QStringLiteral("generatorRequest"))->setPlainText(QStringLiteral("Biology test"));
    screen.generate();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isGenerating(); }, 8000));
    // The pieces must be joined exactly as they came: "Q1. Name the " and "parts of a leaf." meet
    // at the space that the first one ends with.
    EXPECT_EQ(screen.output(), QStringLiteral("Q1. Name the parts of a leaf."));
    EXPECT_TRUE(screen.errorText().isEmpty());
    screen.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), screen.output());

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("paper.pdf"));
    // Prints through the real PDF path and reads the file back, so the check covers what ends up
    // on paper and not just the document object.
    platform::QtPrinting printing;
    const platform::PrintDocument doc = screen.printDocument();
    EXPECT_EQ(doc.layout.margins(QPageLayout::Millimeter), QMarginsF(20, 20, 20, 20));
    ASSERT_TRUE(printing.savePdf(pdf, doc).has_value());
    QProcess text;
    // Needs the `pdftotext` program on the search path; the "-" makes it write the text to
    // standard output. If the program cannot be started, `waitForFinished` returns false and the
    // test fails there.
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(10000));
    const QString read = QString::fromUtf8(text.readAllStandardOutput());
    // The heading comes from the content type's label, since "Question Paper" is in neither the
    // request nor the reply.
    EXPECT_TRUE(read.contains(QStringLiteral("Question Paper"))) << read.toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("Q1. Name the parts of a leaf."))) << read.toStdString();

    // A failed call is shown as an error with Retry, never as generated text.
    reply.status = 500;
    reply.rawBody = "{}";
    double_.setReply(reply);
    screen.generate();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isGenerating(); }, 8000));
    // The text of the earlier successful run must be gone too, or it would look like the answer to
    // the failed request.
    EXPECT_TRUE(screen.output().isEmpty());
    EXPECT_FALSE(screen.errorText().isEmpty());
    EXPECT_TRUE(screen.findChild<QPushButton *>(QStringLiteral("generatorRetry"))->isEnabled());
}

TEST_F(AiScreensTest, ReportSendsThePeriodAndAFailureEndsLoading)
{
    AiDouble::Reply reply;
    reply.parts = {"Attendance is steady."};
    double_.setReply(reply);
    AiReportsScreen screen(*container);
    // Chosen before generating because the period is written into the prompt; the check below
    // looks for it in the user turn that the double received.
    screen.setPeriod(QStringLiteral("This year"));
    screen.generate();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isLoading(); }, 8000));
    EXPECT_EQ(screen.reportText(), QStringLiteral("Attendance is steady."));
    EXPECT_TRUE(userTurnSent().contains(QStringLiteral("for period: This year.\n"))) << userTurnSent().toStdString();
    // The model is given the school's own figures, not the screen's stamp.
    EXPECT_TRUE(userTurnSent().contains(QStringLiteral("Metrics:\noverview."))) << userTurnSent().toStdString();
    EXPECT_FALSE(userTurnSent().contains(QStringLiteral("generatedAt"))) << userTurnSent().toStdString();
    EXPECT_FALSE(userTurnSent().contains(QStringLiteral("erp_summary"))) << userTurnSent().toStdString();

    reply.status = 500;
    reply.rawBody = "{}";
    double_.setReply(reply);
    // The same screen runs again, so this also shows that the earlier report is cleared and that
    // loading ends after a failure, leaving an error and a retry button.
    screen.generate();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isLoading(); }, 8000));
    EXPECT_TRUE(screen.reportText().isEmpty());
    EXPECT_FALSE(screen.errorText().isEmpty());
    EXPECT_NE(screen.findChild<QPushButton *>(QStringLiteral("reportRetry")), nullptr);
}

TEST_F(AiScreensTest, SearchShowsTheGeneralResultAndWholePercentages)
{
    AiNlSearchScreen screen(*container, {});
    // Searching with no query is allowed and gives a result of its own: the general heading, zero
    // confidence and a hint, with no filters and no rows.
    screen.search();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.headingText().isEmpty(); }, 5000));
    EXPECT_EQ(screen.headingText(), QStringLiteral("General search"));
    EXPECT_EQ(screen.confidenceText(), QStringLiteral("Confidence: 0%"));
    // The confidence label holds two lines, the percentage and then the explanation, so the
    // explanation is tested as the ending after a line break.
    EXPECT_TRUE(screen.findChild<QLabel *>(QStringLiteral("nlConfidence"))->text().endsWith(
        QStringLiteral("\nEnter a natural language query.")));
    EXPECT_TRUE(screen.filtersText().isEmpty());
    EXPECT_TRUE(screen.rowTexts().isEmpty());

    // Hands the screen a ready-made result, which makes the formatting testable without depending
    // on what the search finds. A confidence of 0.88 shows as "88%", and a row shows its values
    // without their keys, in the order given: "Asha" and "1200" become "Asha · 1200".
    NlSearchResult result;
    result.intent = NlSearchIntent::feesPending;
    result.confidence = 0.88;
    result.explanation = QStringLiteral("Pending fee ledgers.");
    result.filters = Json {{"status", "pending"}};
    result.rows = {{{QStringLiteral("name"), QStringLiteral("Asha")}, {QStringLiteral("due"), QStringLiteral("1200")}}};
    screen.showResult(result);
    EXPECT_EQ(screen.confidenceText(), QStringLiteral("Confidence: 88%"));
    EXPECT_EQ(screen.rowTexts(), QStringList {QStringLiteral("Asha · 1200")});
    EXPECT_TRUE(screen.filtersText().contains(QStringLiteral("pending")));
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------------------------

class AiDecisionScreensTest : public AiScreensTest
{
protected:
    // Replaces the container from set-up with one whose effective school is fixed, so call it
    // before creating a screen. An empty optional stands for a user with no school chosen. The
    // name lookup is faked: it knows S1 and answers an empty name for any other id, so tests using
    // this do not depend on a school record in the store.
    void useSchool(std::optional<QString> school)
    {
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(checked),
            auth::effectiveSchoolIdProvider.overrideWithValue(school),
            saas::schoolNameProvider.overrideWith([](providers::Ref, QString id) -> QCoro::Task<QString> {
                co_return id == QLatin1String("S1") ? QStringLiteral("Green Valley School") : QString();
            })});
    }
};

TEST_F(AiDecisionScreensTest, WithoutASchoolTheTabsShowTheRuleOutputAndRefreshKeepsTheTab)
{
    useSchool(std::nullopt);
    QStringList went;
    AiDecisionSupportScreen screen(*container, [&went](const QString &to) { went << to; });
    EXPECT_EQ(screen.headerText(), QStringLiteral("Select school context for live KPIs."));
    // Being loaded is not enough by itself, as the body texts are read straight afterwards; the
    // wait asks for both.
    ASSERT_TRUE(test::waitUntil([&] { return screen.isLoaded() && !screen.bodyTexts().isEmpty(); }, 5000));
    EXPECT_FALSE(screen.bodyTexts().join(u'\n').contains(QStringLiteral("Loading")));

    // The fourth tab, counted from 0, lists the summaries. The size is checked fatally before the
    // entries at 0 and 10 are read, because indexing past the end of the list would stop the
    // program instead of failing the test.
    screen.selectTab(3);
    const QStringList summaries = screen.bodyTexts();
    ASSERT_GE(summaries.size(), 13);
    EXPECT_EQ(summaries[0], QStringLiteral("Daily summary"));
    EXPECT_EQ(summaries[10], QStringLiteral("Operational summary"));
    EXPECT_EQ(summaries.back(), QStringLiteral("Confidence: Medium · Sources: executive analytics KPIs · Advisory only"));

    // A refresh rebuilds the texts, so the summary heading is waited for before the tab is
    // checked. Finding it again already hints that the tab was kept, and the index confirms it.
    screen.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return screen.bodyTexts().contains(QStringLiteral("Daily summary")); }, 5000));
    EXPECT_EQ(screen.selectedTab(), 3);

    screen.selectTab(4);
    // A question outside the known topics must still get an answer, labelled general, with a
    // button that leads somewhere. The list of routes holds just the one click.
    screen.ask(QStringLiteral("what is the colour of the sky"));
    EXPECT_TRUE(screen.bodyTexts().contains(QStringLiteral("NL summary: general")))
        << screen.bodyTexts().join(u'|').toStdString();
    auto *open = screen.findChild<QPushButton *>(QStringLiteral("advisoryOpen"));
    ASSERT_NE(open, nullptr);
    open->click();
    EXPECT_EQ(went, QStringList {QStringLiteral("/dashboard/analytics")});
}

TEST_F(AiDecisionScreensTest, OnlyElevatedAndCriticalCardsAreHighlighted)
{
    const std::pair<AiRiskLevel, bool> cases[] = {{AiRiskLevel::info, false}, {AiRiskLevel::watch, false},
                                                  {AiRiskLevel::elevated, true}, {AiRiskLevel::critical, true}};
    for (const auto &[level, highlighted] : cases) {
        AiAdvisoryItem item;
        item.title = QStringLiteral("T");
        item.level = level;
        // Created with a null parent, so the smart pointer is the sole owner and deletes the card
        // at the end of each round.
        std::unique_ptr<QWidget> card(makeAdvisoryCard(item, {}, nullptr));
        EXPECT_EQ(card->property("highlighted").toBool(), highlighted) << int(level);
        // Checks the widget's own state next to the dynamic property. The cast is not verified at
        // run time, so it relies on `makeAdvisoryCard` returning a `VeltraCard`.
        EXPECT_EQ(static_cast<presentation::VeltraCard *>(card.get())->isHighlighted(), highlighted);
    }
}

TEST_F(AiDecisionScreensTest, TheHeaderNamesTheSchoolAndPredictionsWithoutFiguresSayNotEnoughData)
{
    useSchool(QStringLiteral("S1"));
    AiDecisionSupportScreen decision(*container, {});
    // The school by its name, never its id.
    ASSERT_TRUE(test::waitUntil([&] {
        return decision.headerText() == QStringLiteral("Green Valley School · metrics from Executive Analytics");
    })) << decision.headerText().toStdString();
    // The disclaimer's emphasis shows as emphasis, never as asterisks.
    for (const QLabel *label : decision.findChildren<QLabel *>()) {
        // Labels without the marker are left out; one whose text contains a double asterisk must
        // be set to Markdown, as plain text would show the asterisks themselves.
        if (label->text().contains(QStringLiteral("**"))) {
            EXPECT_EQ(label->textFormat(), Qt::MarkdownText) << label->text().toStdString();
        }
    }
    AiAnalyticsScreen analytics(*container, {});
    ASSERT_TRUE(test::waitUntil([&] { return analytics.isLoaded(); }, 5000));
    const QStringList texts = analytics.bodyTexts();
    // The six predictions keep their open buttons even when there are no figures behind them.
    EXPECT_EQ(analytics.findChildren<QPushButton *>(QStringLiteral("predictionOpen")).size(), 6);
    // The texts are joined here because the phrase may be part of a longer label. The check below
    // works differently: `contains` on a list compares whole entries, so it refuses a label that
    // reads exactly "Confidence: High".
    EXPECT_TRUE(texts.join(u'\n').contains(QStringLiteral("Not enough data"))) << texts.join(u'|').toStdString();
    // A prediction without data shows no confidence of its own.
    EXPECT_FALSE(texts.contains(QStringLiteral("Confidence: High")));
}

TEST_F(AiDecisionScreensTest, TheSchoolsNameComesFromItsRecordReadWithTheMembersAccess)
{
    // Both records are planted through `raw`, while the screens read through `checked`, so whether
    // a name appears depends on the signed-in user's access and not on whether the record exists.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("schools/S1"), Json {{"schoolName", "Green Valley School"}})));
    ASSERT_TRUE(wait(raw->set(QStringLiteral("schools/S2"), Json {{"schoolName", "Hill Top School"}})));
    // Unlike `useSchool`, this leaves the name provider as it is, so the real lookup runs against
    // the store. The containers are held in locals declared before the screens that use them, and
    // therefore outlive them.
    const auto screenOf = [&](const QString &school) {
        return std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(checked),
            auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(school))});
    };
    // The teacher's own school, by the name its record gives.
    auto own = screenOf(QStringLiteral("S1"));
    AiDecisionSupportScreen decision(*own, {});
    ASSERT_TRUE(test::waitUntil([&] {
        return decision.headerText() == QStringLiteral("Green Valley School · metrics from Executive Analytics");
    })) << decision.headerText().toStdString();
    // Another school's record is not hers to read: neither its name nor its id is shown.
    auto other = screenOf(QStringLiteral("S2"));
    AiDecisionSupportScreen foreign(*other, {});
    // Set once the name lookup is no longer loading, whether it ended with a value or an error.
    // The header expected for the foreign school is one without a name, which could equally be on
    // show while the lookup is still running, so checking it without this wait would prove
    // nothing.
    bool settled = false;
    const auto heard = other->listen(saas::schoolNameProvider(QStringLiteral("S2")),
                                     [&](const auto &, const providers::AsyncValue<QString> &name) {
                                         settled = settled || !name.isLoading();
                                     },
                                     providers::ListenOptions {true}, [](std::exception_ptr) {});
    ASSERT_TRUE(test::waitUntil([&] { return settled; }));
    // Lets updates that are already queued reach the screen before its header is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(foreign.headerText(), QStringLiteral("Metrics from Executive Analytics"));
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------------------------

class AiSettingsScreenTest : public AiScreensTest
{
protected:
    void SetUp() override
    {
        AiScreensTest::SetUp();
        // Takes the key out of the environment, so that the key status in these tests depends on
        // the preferences file alone. That file lies in a temporary folder and starts without
        // entries.
        qunsetenv("VELTRA_SECRET_GEMINI_API_KEY");
        prefsPath = dir.filePath(QStringLiteral("preferences.json"));
        preferences = std::make_shared<platform::JsonFilePreferences>(prefsPath);
    }
    // Signs in a new user and rebuilds the container to match, so call it before creating a
    // screen. The user exists twice: as a profile in the store, with the role text `stored`, which
    // the access checks go by, and as the `AppUser` that the screens see, with the enum `role`.
    // The two have to agree for the case under test. For the operator the account already exists,
    // `stored` is not used and no school is set.
    void useUser(auth::UserRole role, const char *stored, bool operatorAccount = false)
    {
        auth::AppUser who;
        if (operatorAccount) {
            signIn(identity, QString::fromLatin1(kOperatorEmail));
            who.uid = operatorUid;
        } else {
            const QString email = QStringLiteral("%1@s1.in").arg(QString::fromLatin1(stored));
            who.uid = account(email, Json {{"role", stored}, {"schoolId", "S1"}, {"approved", true},
                                           {"approvalStatus", "approved"}});
            who.schoolId = QStringLiteral("S1");
            signIn(identity, email);
        }
        // Comes after the sign-in has changed, so that the checks that follow go by the new user's
        // profile and not by one remembered from the user before.
        access->invalidateProfile();
        who.role = role;
        who.approved = true;
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(checked),
            auth::authPreferencesProvider.overrideWithValue(std::shared_ptr<platform::Preferences>(preferences)),
            aiProviderFactoriesProvider.overrideWithValue(httpAiProviderFactories(endpoints())),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(who));
    }
    // Collects the text of labels and line edits, to search for a key that must not be visible.
    // For a line edit both forms are taken: a masked field displays dots while `text()` still
    // returns the real content, so a key merely hidden behind a mask would be found too.
    static QStringList shownTexts(const QWidget &screen)
    {
        QStringList texts;
        for (const QLabel *l : screen.findChildren<QLabel *>()) {
            texts << l->text();
        }
        for (const QLineEdit *e : screen.findChildren<QLineEdit *>()) {
            texts << e->text() << e->displayText();
        }
        return texts;
    }

    QTemporaryDir dir;
    // Kept beside the preferences object because one test inspects the permissions of the file
    // itself.
    QString prefsPath;
    std::shared_ptr<platform::JsonFilePreferences> preferences;
};

TEST_F(AiSettingsScreenTest, ATeachersSaveAndKeyChangesAreRefused)
{
    useUser(auth::UserRole::teacher, "teacher2");
    // Taken before the screen exists, so the comparison at the end also covers anything that
    // opening the screen might write.
    const Json before = data(QStringLiteral("ai_settings/S1"));
    AiSettingsScreen screen(*container);
    ASSERT_TRUE(test::waitUntil([&] { return screen.isFilled(); }, 5000));
    screen.findChild<QLineEdit *>(QStringLiteral("aiModel"))->setText(QStringLiteral("changed"));
    screen.save();
    EXPECT_EQ(screen.lastMessage(), QStringLiteral("Admin access required"));
    screen.storeKey(QStringLiteral("gemini_api_key"), QStringLiteral("gm-live-1"));
    EXPECT_EQ(screen.lastMessage(), QStringLiteral("Admin access required"));
    // The condition cannot become true, so this simply keeps the event loop running for 200 ms. A
    // write started by mistake gets time to land before the document is compared; checking at once
    // could miss it.
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(data(QStringLiteral("ai_settings/S1")), before);
    EXPECT_FALSE(preferences->contains(QStringLiteral("secrets.gemini_api_key")));
}

TEST_F(AiSettingsScreenTest, AnAdministratorStoresAndRemovesAKeyOutsideTheDocument)
{
    useUser(auth::UserRole::schoolAdmin, "schooladmin");
    const Json before = data(QStringLiteral("ai_settings/S1"));
    AiSettingsScreen screen(*container);
    ASSERT_TRUE(test::waitUntil([&] { return screen.isFilled(); }, 5000));
    EXPECT_EQ(screen.keyStatus(QStringLiteral("gemini_api_key")), QStringLiteral("No key: set secrets/gemini_api_key"));
    // Without a key the provider is still offered, but marked as a placeholder; the mark has to go
    // once a key is stored, which is awaited further down.
    EXPECT_TRUE(screen.providerLabels().contains(QStringLiteral("Google Gemini (placeholder)")))
        << screen.providerLabels().join(u'|').toStdString();
    EXPECT_TRUE(screen.providerLabels().filter(QStringLiteral("(not a model)")).size() == 2)
        << screen.providerLabels().join(u'|').toStdString();

    const QString key = QStringLiteral("gm-live-secret-4411");
    screen.storeKey(QStringLiteral("gemini_api_key"), key);
    EXPECT_EQ(screen.lastMessage(), QStringLiteral("Key stored on this computer"));
    EXPECT_EQ(preferences->getString(QStringLiteral("secrets.gemini_api_key")), key);
    // The key is stored in this file as plain text, so access by others matters. The mask keeps
    // the read and write bits of group and others and the execute bit of others; what remains must
    // be empty. The owner's bits are masked out and may be anything.
    EXPECT_EQ(QFile(prefsPath).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());
    EXPECT_EQ(screen.keyStatus(QStringLiteral("gemini_api_key")), QStringLiteral("Key set on this computer"));
    ASSERT_TRUE(test::waitUntil([&] { return screen.providerLabels().contains(QStringLiteral("Google Gemini")); }, 3000))
        << screen.providerLabels().join(u'|').toStdString();
    for (const QString &text : shownTexts(screen)) {
        EXPECT_FALSE(text.contains(key)) << text.toStdString();
    }
    // Storing a key changes the preferences on this computer and leaves the school's settings
    // document as it was, since that document is shared data.
    EXPECT_EQ(data(QStringLiteral("ai_settings/S1")), before);

    screen.save();
    // The message from storing the key is still shown, so a wait for a non-empty message would end
    // too early. It has to be a different one.
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isSaving() && !screen.lastMessage().isEmpty()
                                             && screen.lastMessage() != QStringLiteral("Key stored on this computer"); }, 5000));
    EXPECT_EQ(screen.lastMessage(), QStringLiteral("AI settings saved"));
    // Searches the whole document as JSON text, so the key would be found under whatever field it
    // had been written.
    EXPECT_FALSE(QString::fromStdString(json::dumpText(data(QStringLiteral("ai_settings/S1")))).contains(key));

    screen.removeKey(QStringLiteral("gemini_api_key"));
    EXPECT_FALSE(preferences->contains(QStringLiteral("secrets.gemini_api_key")));
    EXPECT_EQ(screen.keyStatus(QStringLiteral("gemini_api_key")), QStringLiteral("No key: set secrets/gemini_api_key"));
}

TEST_F(AiSettingsScreenTest, NumbersThatDoNotParseAreRefusedInline)
{
    useUser(auth::UserRole::schoolAdmin, "schooladmin");
    const Json before = data(QStringLiteral("ai_settings/S1"));
    AiSettingsScreen screen(*container);
    ASSERT_TRUE(test::waitUntil([&] { return screen.isFilled(); }, 5000));
    // One case per field: text that is not a number, nothing at all, and a negative number. All
    // three get the same message beside the field, and saving does not begin.
    const std::pair<const char *, const char *> cases[] = {{"aiMaxTokens", "abc"}, {"aiTokenLimit", ""}, {"aiRequestLimit", "-3"}};
    for (const auto &[field, text] : cases) {
        auto *edit = screen.findChild<QLineEdit *>(QString::fromLatin1(field));
        const QString kept = edit->text();
        edit->setText(QString::fromLatin1(text));
        screen.save();
        EXPECT_EQ(screen.fieldError(QString::fromLatin1(field)), QStringLiteral("Enter a whole number")) << field;
        EXPECT_FALSE(screen.isSaving());
        // Puts the valid number back so that the next round has a single wrong field; otherwise
        // its refusal could be due to the field before.
        edit->setText(kept);
    }
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(data(QStringLiteral("ai_settings/S1")), before);
}

TEST_F(AiSettingsScreenTest, TheOperatorSavesTheGlobalDocument)
{
    useUser(auth::UserRole::superAdmin, "", true);
    AiSettingsScreen screen(*container);
    ASSERT_TRUE(test::waitUntil([&] { return screen.isFilled(); }, 5000));
    // The surrounding spaces must be trimmed on saving, as the stored model is compared with
    // "mock-global" without them. The operator has no school, so the save goes to the `global`
    // document.
    screen.findChild<QLineEdit *>(QStringLiteral("aiModel"))->setText(QStringLiteral("  mock-global  "));
    screen.save();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isSaving() && !screen.lastMessage().isEmpty(); }, 5000));
    EXPECT_EQ(screen.lastMessage(), QStringLiteral("AI settings saved"));
    EXPECT_EQ(data(QStringLiteral("ai_settings/global"))["model"], "mock-global");
}

// ---------------------------------------------------------------------------------------------------------

TEST(AiPromptsScreenTest, TheBodyIsCutAtSixtyCharacters)
{
    struct Case
    {
        int length;
        std::optional<QString> role;
        std::optional<QString> school;
        QString expected;
    };
    const QString sixty(60, QLatin1Char('b'));
    // The lengths sit on both sides of the limit. A body of 60 characters is shown whole; one of
    // 61 loses its last character and gains an ellipsis. Role and school appear in the first line
    // only when they are set, which the empty optionals test.
    const Case cases[] = {
        {60, std::nullopt, std::nullopt, QStringLiteral("system · v2\n") + sixty},
        {61, QStringLiteral("teacher"), std::nullopt, QStringLiteral("system · v2 · role=teacher\n") + sixty + QStringLiteral("…")},
        {5, std::nullopt, QStringLiteral("S1"), QStringLiteral("system · v2 · school=S1\nbbbbb")},
    };
    for (const Case &c : cases) {
        AiPromptRecord record;
        record.version = 2;
        record.body = QString(c.length, QLatin1Char('b'));
        record.role = c.role;
        record.schoolId = c.school;
        EXPECT_EQ(AiPromptsScreen::detailText(record), c.expected) << c.length;
    }
}

TEST(AiUsageScreenTest, EventLinesShowTheDashFailuresAndSimulation)
{
    AiUsageEvent ok;
    ok.providerId = QStringLiteral("gemini");
    ok.model = QStringLiteral("gemini-1.5-flash");
    ok.feature = QStringLiteral("chat");
    ok.userId = QStringLiteral("u1");
    ok.schoolId = QStringLiteral("S1");
    // Prompt and completion tokens are shown as one sum, 7 + 3 = 10. The cost is given to four
    // decimals, so 0.000125 appears as $0.0001.
    ok.promptTokens = 7;
    ok.completionTokens = 3;
    ok.latencyMs = 120;
    ok.estimatedCostUsd = 0.000125;
    EXPECT_EQ(AiUsageScreen::eventTitle(ok), QStringLiteral("gemini · gemini-1.5-flash · chat"));
    EXPECT_EQ(AiUsageScreen::eventLine(ok), QStringLiteral("user=u1 school=S1 tokens=10 latency=120ms cost=$0.0001 ok"));
    // Starts from a copy, so the fields not changed below must read the same in both lines. A
    // missing school shows as a dash, and the simulation mark stands before the error.
    AiUsageEvent failed = ok;
    failed.schoolId.reset();
    failed.simulated = true;
    failed.success = false;
    failed.error = QStringLiteral("timeout");
    failed.estimatedCostUsd = 0.0;
    EXPECT_EQ(AiUsageScreen::eventLine(failed),
              QStringLiteral("user=u1 school=— tokens=10 latency=120ms cost=$0.0000 SIM ERR timeout"));
}

} // namespace

#include "core/theme/app_theme.h"

namespace {

// The assistant's screens in both themes, for looking at them: only when VELTRA_GALLERY_DIR names a folder.
TEST_F(AiSettingsScreenTest, GalleryInBothThemes)
{
    // Hides the fixture's temporary folder of the same name for the rest of this test. The
    // preferences were already created there during set-up, so the key stored below does not end
    // up among the pictures.
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    useUser(auth::UserRole::schoolAdmin, "schooladmin");
    // Copied by value because the container that holds this state is replaced in the next
    // statement. The rebuild adds a fixed effective school to the overrides that `useUser` set.
    auth::AppUser admin = *container->read(auth::authProvider).userOrNull();
    container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
        saas::firebaseFirestoreInstanceProvider.overrideWithValue(checked),
        auth::authPreferencesProvider.overrideWithValue(std::shared_ptr<platform::Preferences>(preferences)),
        aiProviderFactoriesProvider.overrideWithValue(httpAiProviderFactories(endpoints())),
        auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("S1"))),
        auth::authProvider.overrideWith([](providers::Ref &) {
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        })});
    container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(admin));
    preferences->setString(QStringLiteral("secrets.gemini_api_key"), QStringLiteral("gm-gallery"));
    AiDouble::Reply reply;
    reply.parts = {"The next **parent-teacher meeting** is on *Saturday*, 10 am in the `Main Hall`.\n",
                   "Please bring the report card."};
    double_.setReply(reply);
    AiUsageEvent event;
    event.providerId = QStringLiteral("gemini");
    event.model = QStringLiteral("gemini-1.5-flash");
    event.userId = admin.uid;
    event.schoolId = QStringLiteral("S1");
    event.promptTokens = 120;
    event.completionTokens = 48;
    event.latencyMs = 840;
    event.estimatedCostUsd = 0.000031;
    // Logged once as a success and, after the changes below, once as a simulated failure, so that
    // the usage picture shows both kinds of line.
    ASSERT_TRUE(wait(AiUsageAnalyticsService(raw).log(event)).has_value());
    event.success = false;
    event.simulated = true;
    event.error = QStringLiteral("timeout");
    ASSERT_TRUE(wait(AiUsageAnalyticsService(raw).log(event)).has_value());

    ASSERT_TRUE(wait(raw->set(QStringLiteral("ai_conversations/S1_%1_conv_1").arg(user.uid),
                              Json {{"schoolId", "S1"}, {"userId", user.uid.toStdString()}, {"title", "Assistant"},
                                    {"lastUpdated", "2026-03-15T10:00:00.000"},
                                    {"messages", Json::array({Json {{"id", "m0"}, {"role", "user"}, {"content", "Is the bus late today?"},
                                                                    {"timestamp", "2026-03-15T10:00:00.000"}},
                                                              Json {{"id", "m1"}, {"role", "assistant"},
                                                                    {"content", "Route 4 reports a 10 minute delay."},
                                                                    {"timestamp", "2026-03-15T10:00:01.000"}}})}})));
    for (const bool dark : {false, true}) {
        // Applied before the screens of this round are created, so they are built with the theme
        // they are pictured in.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme() : theme::AppTheme::lightTheme());
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Shows the widget at a common size, lets the event loop run for 300 ms so that layout and
        // pending updates settle, then writes the picture. The hub in the light round, for
        // example, is saved as `ai_hub_light.png`.
        auto save = [&](QWidget *widget, const char *name) {
            widget->resize(1100, 720);
            widget->show();
            test::waitUntil([] { return false; }, 300);
            EXPECT_TRUE(widget->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QLatin1Char('_') + suffix
                                            + QStringLiteral(".png")));
        };
        AiDashboardScreen hub({});
        save(&hub, "ai_hub");
        CampusSageScreen chat(*container);
        chat.resize(1100, 720);
        chat.show();
        chat.findChild<QLineEdit *>(QStringLiteral("sageInput"))->setText(QStringLiteral("When is the next PTM?"));
        chat.send();
        // Waits for at least two bubbles, the question and its answer, so the picture does not
        // catch the conversation half way.
        ASSERT_TRUE(test::waitUntil([&] { return !chat.isSending() && chat.bubbleTexts().size() >= 2; }, 8000));
        save(&chat, "ai_campus_sage");
        AiGeneratorScreen generator(*container, QStringLiteral("Exam"));
        generator.findChild<QLineEdit *>(QStringLiteral("generatorClass"))->setText(QStringLiteral("8B"));
        generator.findChild<QPlainTextEdit *>(QStringLiteral("generatorRequest"))->setPlainText(QStringLiteral("Short test on fractions"));
        generator.generate();
        ASSERT_TRUE(test::waitUntil([&] { return !generator.isGenerating(); }, 8000));
        save(&generator, "ai_generator");
        AiReportsScreen reports(*container);
        reports.generate();
        ASSERT_TRUE(test::waitUntil([&] { return !reports.isLoading(); }, 8000));
        save(&reports, "ai_reports");
        AiNlSearchScreen search(*container, {});
        search.setQuery(QStringLiteral("Students below 75%"));
        search.search();
        // The result of this wait, like that of the similar ones below, is not checked: if the
        // time runs out, the screen is pictured in whatever state it has reached.
        test::waitUntil([&] { return !search.headingText().isEmpty(); }, 5000);
        save(&search, "ai_search");
        AiSettingsScreen settings(*container);
        test::waitUntil([&] { return settings.isFilled(); }, 5000);
        save(&settings, "ai_settings");
        AiPromptsScreen prompts(*container);
        save(&prompts, "ai_prompts");
        AiUsageScreen usage(*container);
        test::waitUntil([&] { return !usage.eventLines().isEmpty(); }, 5000);
        save(&usage, "ai_usage");
        AiDecisionSupportScreen decision(*container, {});
        test::waitUntil([&] { return decision.isLoaded(); }, 5000);
        save(&decision, "ai_decision_support");
        AiAnalyticsScreen analytics(*container, {});
        test::waitUntil([&] { return analytics.isLoaded(); }, 5000);
        save(&analytics, "ai_analytics");
        AiChatScreen legacy(*container);
        test::waitUntil([&] { return !legacy.isLoading(); }, 5000);
        save(&legacy, "ai_chat");
    }
    // The theme is set for the whole application, so light is put back for tests that run later in
    // the same process.
    theme::AppTheme::apply(theme::AppTheme::lightTheme());
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------------------------

class AiLegacyChatTest : public AiScreensTest
{
protected:
    // The document id joins school, user and a fixed ending, so a user has one such conversation
    // per school: S1 and parent-s1 give `ai_conversations/S1_parent-s1_conv_1`.
    static QString path(const QString &school, const QString &uid)
    {
        return QStringLiteral("ai_conversations/%1_%2_conv_1").arg(school, uid);
    }
    // Plants a conversation with a single message, through `raw` so that it can belong to someone
    // other than the signed-in user. The message names the school and the user id, which makes a
    // conversation shown to the wrong person recognisable by its text.
    void putConversation(const char *school, const QString &uid)
    {
        const Json doc {{"schoolId", school}, {"userId", uid.toStdString()}, {"title", "Assistant"},
                        {"lastUpdated", platform::cloud::timestampValue(Timestamp::fromMillis(1773549000000))},
                        {"messages", Json::array({Json {{"id", "m0"}, {"role", "assistant"},
                                                        {"content", (QStringLiteral("Welcome to %1 ").arg(QLatin1String(school)) + uid).toStdString()},
                                                        {"timestamp", "2026-03-15T10:00:00.000"}}})}};
        ASSERT_TRUE(wait(raw->set(path(QString::fromLatin1(school), uid), doc)));
    }
};

TEST_F(AiLegacyChatTest, EachUserSeesAndAppendsToTheirOwnConversationAnsweredByTheAssistant)
{
    // Three conversations: the user's own, one of another member of the same school, and one from
    // another school. Just the first may appear on the screen or grow.
    putConversation("S1", user.uid);
    putConversation("S1", QStringLiteral("parent-s1"));
    putConversation("S2", QStringLiteral("teacher-s2"));
    AiDouble::Reply reply;
    reply.parts = {"PTM is on ", "Saturday."};
    double_.setReply(reply);
    AiChatScreen screen(*container);
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isLoading(); }, 5000));
    const QString welcome = QStringLiteral("Welcome to S1 ") + user.uid;
    EXPECT_EQ(screen.messageTexts(), QStringList {welcome});
    screen.findChild<QLineEdit *>(QStringLiteral("aiChatInput"))->setText(QStringLiteral("When is the PTM?"));
    screen.send();
    // Three texts are the planted welcome, the question and the answer. The count is part of the
    // condition because the flags may clear before the list has caught up.
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isSending() && !screen.isLoading()
                                             && screen.messageTexts().size() == 3; }, 8000))
        << screen.errorText().toStdString();
    EXPECT_EQ(screen.messageTexts(), (QStringList {welcome, QStringLiteral("When is the PTM?"),
                                                   QStringLiteral("PTM is on Saturday.")}));
    EXPECT_EQ(data(path("S2", "teacher-s2"))["messages"].size(), 1U);
    EXPECT_EQ(data(path("S1", "parent-s1"))["messages"].size(), 1U) << "another member's conversation";
    EXPECT_EQ(data(path("S1", user.uid))["messages"].size(), 3U);

    // Without a key the assistant's refusal is shown as an error, and only the question is kept.
    qunsetenv("VELTRA_SECRET_GEMINI_API_KEY");
    screen.findChild<QLineEdit *>(QStringLiteral("aiChatInput"))->setText(QStringLiteral("Again"));
    screen.send();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isSending() && !screen.errorText().isEmpty(); }, 8000));
    EXPECT_EQ(screen.errorText(), noLanguageModelMessage());
    // The three messages from before plus the new question; the refusal itself is not stored as a
    // message.
    EXPECT_EQ(data(path("S1", user.uid))["messages"].size(), 4U);
}

TEST_F(AiLegacyChatTest, AUserWithoutAConversationFindsNoneAndTheFirstMessageStartsTheirOwn)
{
    putConversation("S1", QStringLiteral("parent-s1"));
    AiChatScreen screen(*container);
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isLoading(); }, 5000));
    EXPECT_EQ(screen.stateText(), QStringLiteral("No AI conversations found.")) << "another member's is not shown";
    AiDouble::Reply reply;
    reply.parts = {"Hello."};
    double_.setReply(reply);
    // Uses the repository directly, with the same container as the screen, so that the reply and
    // any error can be checked as values.
    auto repository = aiAssistantRepositoryFor(*container);
    const auto sent = wait(repository->sendMessage(QStringLiteral("conv_1"), QStringLiteral("Hi")));
    ASSERT_TRUE(sent.has_value()) << sent.error().message().toStdString();
    EXPECT_EQ(sent->content, QStringLiteral("Hello."));
    // The caller passed just `conv_1`; the document is found under the user's own school and id,
    // which shows that the repository adds both. It holds two messages, the question and the
    // answer, with no welcome before them.
    const Json own = data(path("S1", user.uid));
    EXPECT_EQ(own["userId"], user.uid.toStdString());
    EXPECT_EQ(own["schoolId"], "S1");
    EXPECT_EQ(own["messages"].size(), 2U);
    EXPECT_EQ(data(path("S1", "parent-s1"))["messages"].size(), 1U);
}

// A user reads, lists and appends to their own conversation only: not another member's of the same school,
// not another school's.
TEST_F(AiLegacyChatTest, TheAccessRulesKeepEachUsersConversationToThem)
{
    putConversation("S1", user.uid);
    putConversation("S1", QStringLiteral("parent-s1"));
    putConversation("S2", QStringLiteral("teacher-s2"));
    // A change to a single harmless field is enough, since the point is whether the update is let
    // through, not what it writes.
    const Json append {{"lastUpdated", "2026-03-15T11:00:00.000"}};
    const struct
    {
        QString path;
        bool allowed;
    } cases[] = {{path("S1", user.uid), true}, {path("S1", "parent-s1"), false}, {path("S2", "teacher-s2"), false}};
    for (const auto &c : cases) {
        // Reading and updating are expected to agree for each path: both succeed on the user's own
        // conversation and both fail on the other two.
        EXPECT_EQ(wait(checked->get(c.path)).has_value(), c.allowed) << c.path.toStdString();
        EXPECT_EQ(wait(checked->update(c.path, append)).has_value(), c.allowed) << c.path.toStdString();
    }
    EXPECT_FALSE(wait(checked->remove(path("S1", "parent-s1"))).has_value());
    // The document does not exist yet, so this tests creating one. School and id fit together; it
    // is refused because the owner named in it is not the signed-in user.
    EXPECT_FALSE(wait(checked->set(path("S1", "student-s1"), Json {{"schoolId", "S1"}, {"userId", "student-s1"},
                                                                  {"title", "Assistant"}}))
                     .has_value())
        << "nobody starts a conversation in another's name";
    // An empty user id leaves out the owner condition and asks for the whole school's
    // conversations.
    const auto query = [](const char *school, const QString &uid) {
        platform::Query q = platform::Query(QStringLiteral("ai_conversations")).whereEqualTo(QStringLiteral("schoolId"), Json(school));
        return uid.isEmpty() ? q : q.whereEqualTo(QStringLiteral("userId"), Json(uid.toStdString()));
    };
    const auto own = wait(checked->runQuery(query("S1", user.uid)));
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->docs.size(), 1U);
    // A list request is refused as a whole and not trimmed to the permitted documents, so a caller
    // has to filter by its own user id even though it may read its own conversation within that
    // school.
    EXPECT_FALSE(wait(checked->runQuery(query("S1", QString()))).has_value()) << "the school's conversations";
    EXPECT_FALSE(wait(checked->runQuery(query("S1", QStringLiteral("parent-s1")))).has_value());
    EXPECT_FALSE(wait(checked->runQuery(query("S2", QStringLiteral("teacher-s2")))).has_value());
}

} // namespace
