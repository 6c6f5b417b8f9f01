/*
 * Builds four assistant widgets: a card launcher, a content generator, a report writer and a
 * plain-language search. The last three share one path: an action checks for a signed-in user,
 * reads its service from the provider container, starts asynchronous work, and the callback stores
 * the outcome in members before the view is updated from them. The generator and the report screen
 * put that update in refresh(), which picks a page of a QStackedWidget by index, so the order in
 * which the constructors add pages matters. Navigation leaves through the AiGo callback, and the
 * widgets open no route themselves.
 */
#include "features/ai/presentation/ai_screens.h"

#include "core/presentation/desktop_services.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "core/providers/providers.h"
#include "features/ai/services/ai_content_generator.h"
#include "features/ai/services/ai_reports_service.h"
#include "features/ai/data/ai_report_figures.h"
#include "features/ai/data/natural_language_search.h"
#include "features/ai/domain/nl_search_service.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/json_text.h"

#include <nlohmann/json.hpp>

#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace veltra::ai {

using presentation::ScreenFrame;

namespace {

// Copies the user out of the auth state, because the pointer comes from a local that ends with
// this function. An empty optional means nobody is signed in, and callers turn that into the "Not
// signed in" message.
std::optional<auth::AppUser> currentUser(providers::ProviderContainer &container)
{
    const auth::AuthState state = container.read(auth::authProvider);
    if (const auth::AppUser *user = state.userOrNull()) {
        return *user;
    }
    return std::nullopt;
}

// Shared base for output, error and preview labels. A null parent is accepted: callers pass it
// when the label is handed straight on to a scroll area or a layout.
QLabel *selectableText(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // QLabel guesses the format by default, so a generated text containing something like "<b>"
    // could be rendered as markup. Plain text shows the characters as they were received.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// Marks the label through the dynamic property "kitText" instead of setting colours here, so the
// look is decided outside this function. Text and visibility stay with the caller.
QLabel *errorLabel(QWidget *parent, const char *name)
{
    QLabel *label = selectableText(parent, name);
    label->setProperty("kitText", QStringLiteral("error"));
    return label;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight:600;font-size:15px;"));
    return label;
}

QWidget *scrolled(QWidget *content, QWidget *parent)
{
    auto *scroll = presentation::scrollArea(content, parent);
    return scroll;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

const std::vector<AiDashboardScreen::Card> &AiDashboardScreen::cards()
{
    // The order carries meaning. Cards of one section must stand together, because the constructor
    // opens a new heading whenever the section differs from the card before. The position is also
    // the index into the constructor's icon array and the number in the tile's object name.
    // Section and route are read as Latin-1, the title as UTF-8.
    static const std::vector<Card> all {
        {"Core AI", "Campus Sage", "/dashboard/ai/campus-sage"},
        {"Core AI", "AI Search", "/dashboard/ai/search"},
        {"Core AI", "Content Generator", "/dashboard/ai/generator"},
        {"Core AI", "AI Reports", "/dashboard/ai/reports"},
        {"Core AI", "AI Analytics", "/dashboard/ai/analytics"},
        {"Core AI", "Decision Support", "/dashboard/ai/decision-support"},
        {"Core AI", "Assistant Chat", "/dashboard/ai/chat"},
        {"Quick generators", "Homework", "/dashboard/ai/generator?type=Homework"},
        {"Quick generators", "Circular / Notice", "/dashboard/ai/generator?type=Circular"},
        {"Quick generators", "Lesson Plan", "/dashboard/ai/generator?type=Lesson"},
        {"Quick generators", "Question Paper", "/dashboard/ai/generator?type=Exam"},
        {"Quick generators", "Report Remarks", "/dashboard/ai/generator?type=Remarks"},
        {"Administration", "AI Settings", "/dashboard/ai/settings"},
        {"Administration", "Prompts", "/dashboard/ai/prompts"},
        {"Administration", "Usage", "/dashboard/ai/usage"},
    };
    return all;
}

// Lays out the whole launcher once from cards(); nothing is refreshed later. The callback may be
// empty, in which case tapping a tile does nothing.
AiDashboardScreen::AiDashboardScreen(AiGo go, QWidget *parent)
    : QWidget(parent)
{
    using namespace presentation;
    setObjectName(QStringLiteral("aiDashboardScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(QStringLiteral("Enterprise AI"), this);
    frame->setSubtitle(QStringLiteral("Campus Sage, generators, reports and decision support"));
    layout->addWidget(frame);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(12);
    // Runs parallel to cards(): glyphs[i] belongs to card i, and both hold fifteen entries. A card
    // that is added, removed or moved needs the same change here, or the icons shift and the index
    // can run past the end.
    const IconGlyph glyphs[] = {icons::kSmartToy,  icons::kManageSearch, icons::kEditNote,  icons::kDescription,
                                icons::kInsights,  icons::kPsychology,   icons::kForum,      icons::kAssignment,
                                icons::kCampaign,
                                icons::kMenuBook,  icons::kGrading,      icons::kFactCheck, icons::kTune,
                                icons::kLibraryBooks, icons::kQueryStats};
    QString section;
    ResponsiveCardGrid *grid = nullptr;
    int i = 0;
    for (const Card &card : cards()) {
        // Starts a heading and a fresh grid at i = 0, 7 and 12 with the present cards. The null
        // section string differs from the first card's non-empty name, which is what gives grid a
        // value before the first tile uses it.
        if (section != QLatin1String(card.section)) {
            section = QString::fromLatin1(card.section);
            column->addWidget(heading(section, content));
            grid = new ResponsiveCardGrid(16, content);
            column->addWidget(grid);
        }
        // Only the first card gets the gold accent, whichever card that is; the rest are blue.
        const bool highlighted = i == 0;
        auto *tile = new DashboardCard(QString::fromUtf8(card.title), glyphs[i],
                                       highlighted ? theme::Accent::gold : theme::Accent::blue, grid);
        tile->setObjectName(QStringLiteral("aiCard%1").arg(i));
        tile->setProperty("route", QString::fromLatin1(card.route));
        // Captures go and the route by value, since the constructor's parameter and the loop
        // variable are gone by the time a tile is tapped.
        connect(tile, &DashboardCard::tapped, this, [go, route = QString::fromLatin1(card.route)] {
            if (go) {
                go(route);
            }
        });
        grid->addWidget(tile);
        ++i;
    }
    column->addStretch(1);
    frame->setBody(scrolled(content, frame));
}

// ---------------------------------------------------------------------------------------------------------

AiGeneratorScreen::AiGeneratorScreen(providers::ProviderContainer &container, const QString &type, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("aiGeneratorScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Content Generator"));
    auto *body = new QWidget;
    auto *row = new QHBoxLayout(body);
    row->setSpacing(16);

    auto *input = new presentation::VeltraCard(body);
    input->setPadding(16);
    input->setMaximumWidth(380);
    auto *form = new QFormLayout(input->body());
    m_type = new QComboBox(input->body());
    m_type->setObjectName(QStringLiteral("generatorType"));
    // Each item carries its enum value as data, so selection and contentType() work by value and
    // do not depend on the label or the item's position.
    for (AiContentType t : AiContentTypeX::all()) {
        m_type->addItem(AiContentTypeX::label(t), int(t));
    }
    m_type->setCurrentIndex(m_type->findData(int(AiContentTypeX::fromQuery(type))));
    m_class = new QLineEdit(input->body());
    m_class->setObjectName(QStringLiteral("generatorClass"));
    m_subject = new QLineEdit(input->body());
    m_subject->setObjectName(QStringLiteral("generatorSubject"));
    m_audience = new QLineEdit(QStringLiteral("Parents"), input->body());
    m_audience->setObjectName(QStringLiteral("generatorAudience"));
    m_request = new QPlainTextEdit(input->body());
    m_request->setObjectName(QStringLiteral("generatorRequest"));
    // Tab moves to the next field instead of inserting a tab character, which keeps the form
    // usable from the keyboard.
    m_request->setTabChangesFocus(true);
    m_request->setMinimumHeight(120);
    form->addRow(QStringLiteral("Content type"), m_type);
    form->addRow(QStringLiteral("Class / grade"), m_class);
    form->addRow(QStringLiteral("Subject"), m_subject);
    form->addRow(QStringLiteral("Audience"), m_audience);
    form->addRow(QStringLiteral("Prompt / requirements"), m_request);
    auto *generateButton = new QPushButton(QStringLiteral("Generate"), input->body());
    generateButton->setObjectName(QStringLiteral("generatorGenerate"));
    generateButton->setProperty("primary", true);
    // Plain Return has to stay a line break in the multi-line prompt, so submitting needs the
    // modifier.
    generateButton->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
    connect(generateButton, &QPushButton::clicked, this, &AiGeneratorScreen::generate);
    form->addRow(generateButton);
    auto *note = new QLabel(QStringLiteral("Uses configured AI provider (Gemini / OpenAI / Mock). No production API keys "
                                           "are stored in the app."),
                            input->body());
    note->setWordWrap(true);
    note->setEnabled(false);
    form->addRow(note);
    row->addWidget(input, 0, Qt::AlignTop);

    auto *output = new presentation::VeltraCard(body);
    output->setPadding(24);
    auto *outColumn = new QVBoxLayout(output->body());
    // refresh() addresses the pages by number: 0 is the empty state, 1 the progress label, 2 the
    // result with its buttons and error. Insert or reorder pages only together with refresh().
    m_outputStack = new QStackedWidget(output->body());
    m_outputStack->addWidget(new presentation::ErpEmptyState(presentation::icons::kAutoAwesome,
                                                             QStringLiteral("Generated content appears here"),
                                                             QStringLiteral("Homework, circulars, SMS, lesson plans, and more."),
                                                             m_outputStack));
    auto *progress = new QLabel(QStringLiteral("Generating…"), m_outputStack);
    progress->setAlignment(Qt::AlignCenter);
    m_outputStack->addWidget(progress);
    auto *result = new QWidget(m_outputStack);
    auto *resultColumn = new QVBoxLayout(result);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QHBoxLayout;
    auto *copyButton = new QPushButton(QStringLiteral("Copy"), result);
    copyButton->setObjectName(QStringLiteral("generatorCopy"));
    connect(copyButton, &QPushButton::clicked, this, &AiGeneratorScreen::copy);
    auto *printButton = new QPushButton(QStringLiteral("PDF / Print"), result);
    printButton->setObjectName(QStringLiteral("generatorPrint"));
    connect(printButton, &QPushButton::clicked, this, [this] {
        // Without a printing service the click ends quietly. Otherwise the document is built at
        // the moment of the click, and only a failure is reported, as a toast.
        auto printing = m_container.read(presentation::printingProvider);
        if (!printing) {
            return;
        }
        fireAndForget(printing->print(printDocument()), QStringLiteral("ai-generator"), this,
                      [this](const platform::PlatformResult<bool> &r) {
                          if (!r) {
                              presentation::Toast::show(this, r.error().message, presentation::ToastKind::error);
                          }
                      });
    });
    // Retry calls the same generate() as the main button, so it reads the form again and sends its
    // present contents, not those of the failed run.
    m_retry = new QPushButton(QStringLiteral("Retry"), result);
    m_retry->setObjectName(QStringLiteral("generatorRetry"));
    connect(m_retry, &QPushButton::clicked, this, &AiGeneratorScreen::generate);
    buttons->addWidget(copyButton);
    buttons->addWidget(printButton);
    buttons->addWidget(m_retry);
    buttons->addStretch(1);
    resultColumn->addLayout(buttons);
    m_errorLabel = errorLabel(result, "generatorError");
    resultColumn->addWidget(m_errorLabel);
    m_outputText = selectableText(nullptr, "generatorOutput");
    resultColumn->addWidget(scrolled(m_outputText, result), 1);
    m_outputStack->addWidget(result);
    outColumn->addWidget(m_outputStack, 1);
    row->addWidget(output, 1);
    frame->setBody(body);
    // Must stay last: refresh() dereferences the output, error, retry and stack pointers, which
    // have no initial value until the lines above assign them.
    refresh();
}

AiGeneratorScreen::~AiGeneratorScreen() = default;

// Converts the selected item's data back to the enum. It follows the combo box at the time of the
// call, so the label used for printing changes if the user picks another type after the text was
// written.
AiContentType AiGeneratorScreen::contentType() const
{
    return AiContentType(m_type->currentData().toInt());
}

// Starts one streamed run and returns at once; the text arrives through the listener. A blank
// prompt or a run already in progress leaves everything as it is, including the earlier output.
void AiGeneratorScreen::generate()
{
    const QString request = m_request->toPlainText().trimmed();
    if (request.isEmpty() || m_generating) {
        return;
    }
    const auto user = currentUser(m_container);
    // The old text goes before the user check, so a "Not signed in" message is not shown beside
    // output from an earlier run.
    m_output.clear();
    if (!user) {
        m_error = QStringLiteral("Not signed in");
        refresh();
        return;
    }
    m_error.clear();
    // State is set and drawn before listening, so the first event already finds an empty output
    // and the busy flag set.
    m_generating = true;
    refresh();
    // The fields are trimmed but not checked, so a field left blank travels as an empty string
    // under its key.
    const AiContentGeneratorService::Context context {{QStringLiteral("class"), m_class->text().trimmed()},
                                                      {QStringLiteral("subject"), m_subject->text().trimmed()},
                                                      {QStringLiteral("audience"), m_audience->text().trimmed()}};
    QPointer<AiGeneratorScreen> self(this);
    auto service = m_container.read(aiContentGeneratorServiceProvider);
    // The subscription is kept in a member so that it outlives this function. The listener holds a
    // QPointer, which turns null when the widget is destroyed, and drops an event that arrives
    // after that.
    m_run = service->generate(contentType(), request, *user, context).listen([self](const AiGenerationEvent &e) {
        if (!self) {
            return;
        }
        // The closing event ends the run and sets the error, empty on success; its delta is not
        // appended. Other events add their piece to m_output, so "Dear " followed by "parents"
        // yields "Dear parents". Text received before a failure is kept.
        if (e.done) {
            self->m_generating = false;
            self->m_error = e.error.value_or(QString());
        } else {
            self->m_output += e.delta;
        }
        self->refresh();
    });
}

// Derives the whole output side from m_output, m_error and m_generating, so it has to be called
// after a change to one of them.
void AiGeneratorScreen::refresh()
{
    m_outputText->setText(m_output);
    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_retry->setEnabled(!m_generating);
    // The progress page shows only until the first text arrives; then the growing text takes over
    // while the run goes on. An error, with or without partial text, also selects page 2, where
    // Retry is. A run that ends with neither text nor error falls back to the empty state.
    if (m_generating && m_output.isEmpty()) {
        m_outputStack->setCurrentIndex(1);
    } else if (m_output.isEmpty() && m_error.isEmpty()) {
        m_outputStack->setCurrentIndex(0);
    } else {
        m_outputStack->setCurrentIndex(2);
    }
}

// Takes the text from m_output, the same source that printDocument() uses, so a copy made during a
// run holds what has arrived so far.
void AiGeneratorScreen::copy()
{
    QGuiApplication::clipboard()->setText(m_output);
    presentation::Toast::show(this, QStringLiteral("Copied to clipboard"), presentation::ToastKind::success, 4000);
}

platform::PrintDocument AiGeneratorScreen::printDocument() const
{
    platform::PrintDocument doc;
    const QString label = AiContentTypeX::label(contentType());
    doc.title = label;
    // Escaping has to come before the line breaks are inserted; the other way round the <br> tags
    // would be escaped and printed as text. For example, "a<b", a newline and "c" become
    // "a&lt;b<br>c".
    QString body = m_output.toHtmlEscaped();
    body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    doc.html = QStringLiteral("<p style=\"font-size:18pt;font-weight:bold;margin-bottom:12pt\">") + label.toHtmlEscaped()
        + QStringLiteral("</p><p style=\"font-size:11pt\">") + body + QStringLiteral("</p>");
    doc.layout = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                             QPageLayout::Millimeter);
    return doc;
}

// ---------------------------------------------------------------------------------------------------------

const QStringList &AiReportsScreen::periods()
{
    // These strings serve both as the visible choices and as the value passed to the report
    // service. "This month" is also selected by its text in the constructor, so rewording it here
    // means changing it there.
    static const QStringList all {QStringLiteral("Today"), QStringLiteral("This week"), QStringLiteral("This month"),
                                  QStringLiteral("This term"), QStringLiteral("This year")};
    return all;
}

// Type and period sit in the frame's filter bar and are read only when a report is generated;
// changing them does not touch a report already shown.
AiReportsScreen::AiReportsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("aiReportsScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("AI Reports"));
    m_type = new QComboBox(frame);
    m_type->setObjectName(QStringLiteral("reportType"));
    m_type->setToolTip(QStringLiteral("Report type"));
    for (AiReportType t : AiReportTypeX::all()) {
        m_type->addItem(AiReportTypeX::title(t), int(t));
    }
    m_period = new QComboBox(frame);
    m_period->setObjectName(QStringLiteral("reportPeriod"));
    m_period->setToolTip(QStringLiteral("Period"));
    m_period->addItems(periods());
    m_period->setCurrentText(QStringLiteral("This month"));
    frame->addFilter(new QLabel(QStringLiteral("Report type"), frame));
    frame->addFilter(m_type);
    frame->addFilter(new QLabel(QStringLiteral("Period"), frame));
    frame->addFilter(m_period);
    frame->addAction(QStringLiteral("Generate AI report"), [this] { generate(); }, ScreenFrame::ActionKind::primary,
                     presentation::icons::kAutoAwesome)
        ->setObjectName(QStringLiteral("reportGenerate"));

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    // Page numbers used by refresh(): 0 for no report yet, 1 for loading, 2 for the report, 3 for
    // the failure with its Retry button. The order of the addWidget calls must match.
    m_stack = new QStackedWidget(body);
    m_stack->addWidget(new presentation::ErpEmptyState(presentation::icons::kDescription, QStringLiteral("No report yet"),
                                                       QStringLiteral("Attendance, fees, transport, inventory, HR, "
                                                                      "payroll, admissions."),
                                                       m_stack));
    auto *loading = new QLabel(QStringLiteral("Writing the report…"), m_stack);
    loading->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(loading);
    auto *card = new presentation::VeltraCard(m_stack);
    card->setPadding(20);
    auto *cardColumn = new QVBoxLayout(card->body());
    m_report = selectableText(nullptr, "reportText");
    cardColumn->addWidget(scrolled(m_report, card));
    m_stack->addWidget(card);
    auto *failure = new QWidget(m_stack);
    auto *failureColumn = new QVBoxLayout(failure);
    m_errorLabel = errorLabel(failure, "reportError");
    auto *retry = new QPushButton(QStringLiteral("Retry"), failure);
    retry->setObjectName(QStringLiteral("reportRetry"));
    connect(retry, &QPushButton::clicked, this, &AiReportsScreen::generate);
    failureColumn->addStretch(1);
    failureColumn->addWidget(m_errorLabel, 0, Qt::AlignHCenter);
    failureColumn->addWidget(retry, 0, Qt::AlignHCenter);
    failureColumn->addStretch(1);
    m_stack->addWidget(failure);
    column->addWidget(m_stack, 1);
    frame->setBody(body);
    refresh();
}

// Selects an entry of periods() by exact text. The combo box is not editable, so a text that is
// not in the list leaves the selection unchanged. No report is started.
void AiReportsScreen::setPeriod(const QString &period)
{
    m_period->setCurrentText(period);
}

void AiReportsScreen::refresh()
{
    m_report->setText(m_text);
    m_errorLabel->setText(m_error);
    // Checked in order of precedence: loading, then error, then missing text, then the report. A
    // run that succeeds with an empty text therefore shows page 0, not a blank card.
    m_stack->setCurrentIndex(m_loading ? 1 : !m_error.isEmpty() ? 3 : m_text.isEmpty() ? 0 : 2);
}

// Runs one report at a time; a call while loading is ignored. The earlier text is cleared first,
// so afterwards either a report or an error is held, not both.
void AiReportsScreen::generate()
{
    if (m_loading) {
        return;
    }
    const auto user = currentUser(m_container);
    m_text.clear();
    if (!user) {
        m_error = QStringLiteral("Not signed in");
        refresh();
        return;
    }
    m_error.clear();
    m_loading = true;
    refresh();
    // No figures of the screen's own: the service reads the school's figures for the report's kind.
    Json metrics = Json::object();
    auto service = m_container.read(aiReportsServiceProvider);
    // The arguments are taken from the combo boxes now, so later changes do not affect this run.
    // The callback clears the loading flag on success and failure alike; without that the guard
    // above would block further reports.
    fireAndForget(service->generateReport(AiReportType(m_type->currentData().toInt()), m_period->currentText(),
                                          std::move(metrics), *user),
                  QStringLiteral("ai-reports"), this, [this](const Result<QString> &r) {
                      m_loading = false;
                      if (r) {
                          m_text = *r;
                      } else {
                          m_error = r.error().message();
                      }
                      refresh();
                  });
}

// ---------------------------------------------------------------------------------------------------------

const QStringList &AiNlSearchScreen::examples()
{
    // Each entry is both the chip's label and the literal query sent when the chip is clicked, so
    // rewording one changes what is searched.
    static const QStringList all {
        QStringLiteral("Show today's attendance"), QStringLiteral("Students below 75%"), QStringLiteral("Pending fees"),
        QStringLiteral("Today's homework"),        QStringLiteral("Today's timetable"),  QStringLiteral("Teacher workload"),
        QStringLiteral("Transport routes"),        QStringLiteral("Library overdue books"), QStringLiteral("Inventory stock")};
    return all;
}

// Builds the query row, the example chips and a result card that stays hidden until showResult()
// fills it.
AiNlSearchScreen::AiNlSearchScreen(providers::ProviderContainer &container, AiGo go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("aiNlSearchScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("AI Search"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto *row = new QHBoxLayout;
    m_query = new QLineEdit(content);
    m_query->setObjectName(QStringLiteral("nlQuery"));
    m_query->setPlaceholderText(QStringLiteral("Ask in natural language"));
    connect(m_query, &QLineEdit::returnPressed, this, &AiNlSearchScreen::search);
    auto *searchButton = new QPushButton(QStringLiteral("Search ERP"), content);
    searchButton->setObjectName(QStringLiteral("nlSearch"));
    searchButton->setProperty("primary", true);
    connect(searchButton, &QPushButton::clicked, this, &AiNlSearchScreen::search);
    row->addWidget(m_query, 1);
    row->addWidget(searchButton);
    column->addLayout(row);
    auto *chips = new QWidget(content);
    auto *flow = new presentation::FlowLayout(chips);
    for (const QString &example : examples()) {
        auto *chip = new QPushButton(example, chips);
        chip->setProperty("chip", true);
        // The text goes into the field first because search() reads its query from there; the user
        // also sees what was asked and can edit it.
        connect(chip, &QPushButton::clicked, this, [this, example] {
            m_query->setText(example);
            search();
        });
        flow->addWidget(chip);
    }
    column->addWidget(chips);
    m_errorLabel = errorLabel(content, "nlError");
    m_retry = new QPushButton(QStringLiteral("Retry"), content);
    m_retry->setObjectName(QStringLiteral("nlRetry"));
    connect(m_retry, &QPushButton::clicked, this, &AiNlSearchScreen::search);
    column->addWidget(m_errorLabel);
    column->addWidget(m_retry, 0, Qt::AlignLeft);
    m_errorLabel->hide();
    m_retry->hide();

    auto *card = new presentation::VeltraCard(content);
    card->setPadding(20);
    m_card = card;
    auto *cardColumn = new QVBoxLayout(card->body());
    m_heading = heading(QString(), card->body());
    m_heading->setObjectName(QStringLiteral("nlHeading"));
    m_confidence = selectableText(card->body(), "nlConfidence");
    auto *open = new QPushButton(QStringLiteral("Open module"), card->body());
    open->setObjectName(QStringLiteral("nlOpen"));
    // Acts on the latest stored result. It does nothing without a navigation callback, before the
    // first result, or when the result names no route.
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_go && m_result && !m_result->route.isEmpty()) {
            m_go(m_result->route);
        }
    });
    m_filters = selectableText(card->body(), "nlFilters");
    m_filters->setStyleSheet(QStringLiteral("font-family:monospace;"));
    cardColumn->addWidget(m_heading);
    cardColumn->addWidget(m_confidence);
    cardColumn->addWidget(open, 0, Qt::AlignLeft);
    cardColumn->addWidget(heading(QStringLiteral("ERP filters"), card->body()));
    cardColumn->addWidget(m_filters);
    cardColumn->addWidget(heading(QStringLiteral("Preview rows"), card->body()));
    m_rows = new QVBoxLayout;
    // The rows layout is attached to the card here, so labels added to it later become children of
    // the card's body.
    cardColumn->addLayout(m_rows);
    column->addWidget(card);
    card->hide();
    column->addStretch(1);
    frame->setBody(scrolled(content, frame));
}

// Defined here and not in the header, where NlSearchResult is only forward-declared:
// std::unique_ptr needs the complete type to delete it.
AiNlSearchScreen::~AiNlSearchScreen() = default;

// Only fills the field; the caller has to call search() to run the query.
void AiNlSearchScreen::setQuery(const QString &query)
{
    m_query->setText(query);
}

// The signed-in user is only a precondition here; the service receives the query text and the
// school id. The result comes back later through showResult().
void AiNlSearchScreen::search()
{
    const auto user = currentUser(m_container);
    if (!user) {
        m_error = QStringLiteral("Not signed in");
        m_errorLabel->setText(m_error);
        m_errorLabel->show();
        return;
    }
    m_error.clear();
    m_errorLabel->hide();
    m_retry->hide();
    const std::optional<QString> school = m_container.read(auth::effectiveSchoolIdProvider);
    auto service = m_container.read(naturalLanguageSearchProvider);
    fireAndForget(service->search(m_query->text(), school.value_or(QString())), QStringLiteral("ai-search"), this,
                  [this](const NlSearchResult &result) { showResult(result); });
}

// Fills the card from a result and reveals it, replacing what an earlier result left there.
void AiNlSearchScreen::showResult(const NlSearchResult &result)
{
    // A copy is stored because the Open button needs the route long after this reference has
    // ended. It has to come before confidenceText() below, which reads m_result and returns
    // nothing while it is null.
    m_result = std::make_unique<NlSearchResult>(result);
    m_heading->setText(NlSearchIntentX::label(result.intent));
    m_confidence->setText(confidenceText() + QStringLiteral("\n") + result.explanation);
    // Only a non-empty JSON object is printed. Null, an array or an empty object clears the label,
    // so filters of an earlier result do not linger.
    m_filters->setText(result.filters.is_object() && !result.filters.empty() ? QString::fromStdString(json::dumpText(result.filters)) : QString());
    // takeAt() hands the layout item over to the caller but does not delete it or its widget, so
    // both are deleted here. Taking index 0 until null empties the layout without skipping items.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const NlSearchRow &row : result.rows) {
        QStringList values;
        // Only the second part of each cell is shown and the first is dropped: cells with the
        // values "5A" and "12" become "5A · 12".
        for (const auto &cell : row) {
            values << cell.second;
        }
        auto *line = selectableText(nullptr, "nlRow");
        line->setText(values.join(QStringLiteral(" · ")));
        m_rows->addWidget(line);
    }
    m_card->show();
}

// Empty until a first result has been stored, as with confidenceText().
QString AiNlSearchScreen::headingText() const
{
    return m_result ? m_heading->text() : QString();
}

QString AiNlSearchScreen::confidenceText() const
{
    if (!m_result) {
        return {};
    }
    // Treats confidence as a fraction and rounds to the nearest whole percent: 0.876 gives 87.6
    // and is shown as "Confidence: 88%". The value is not clamped.
    return QStringLiteral("Confidence: %1%").arg(qint64(std::llround(m_result->confidence * 100.0)));
}

QString AiNlSearchScreen::filtersText() const
{
    return m_filters->text();
}

// Reads the rows back from the labels in display order, so it reports what is on the card. Layout
// items that hold no QLabel are skipped.
QStringList AiNlSearchScreen::rowTexts() const
{
    QStringList texts;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (auto *label = qobject_cast<QLabel *>(m_rows->itemAt(i)->widget())) {
            texts << label->text();
        }
    }
    return texts;
}

} // namespace veltra::ai
