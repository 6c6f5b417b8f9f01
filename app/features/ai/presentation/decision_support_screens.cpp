/*
 * Builds two screens of advice from one snapshot provider: a tabbed one with insights,
 * recommendations, risks, summaries and questions, and a plain list of predictions. Both subscribe
 * in their constructor and turn the loading, error and value states into a body that is emptied
 * with clearLayout and built anew. A refresh invalidates the provider, and the result comes back
 * through the subscription. The tabbed screen keeps a copy of the snapshot for switching tabs and
 * answering questions, while the other draws straight from the delivered value. The bodyTexts
 * methods read the shown texts back by object names and properties set while building.
 */
#include "features/ai/presentation/decision_support_screens.h"

#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_card.h"
#include "core/providers/providers.h"
#include "core/theme/app_theme.h"
#include "features/ai/data/ai_decision_support_service.h"
#include "core/cloud/school_name_provider.h"
#include "core/session/auth_providers.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::ai {

using presentation::ScreenFrame;

namespace {

// The records an advice was counted from, in the office's words ("Attendance, School overview"), never the
// names the program stores them under.
QString advisorySourceNames(const QStringList &sources)
{
    // Keyed by the part of a source before its first dot. Two keys may share a name, as executive
    // and executive_analytics do; the reader then sees it once.
    static const QHash<QString, QString> names {
        {QStringLiteral("academic"), QStringLiteral("Academic records")},
        {QStringLiteral("accounting_transactions"), QStringLiteral("Accounts")},
        {QStringLiteral("attendance"), QStringLiteral("Attendance")},
        {QStringLiteral("examinations"), QStringLiteral("Examinations")},
        {QStringLiteral("executive"), QStringLiteral("Executive figures")},
        {QStringLiteral("executive_analytics"), QStringLiteral("Executive figures")},
        {QStringLiteral("fee_ledgers"), QStringLiteral("Fee ledgers")},
        {QStringLiteral("fee_payments"), QStringLiteral("Fee payments")},
        {QStringLiteral("fin_journal_entries"), QStringLiteral("Journal")},
        {QStringLiteral("financial"), QStringLiteral("Fee collection")},
        {QStringLiteral("hr_employees"), QStringLiteral("Employees")},
        {QStringLiteral("hr_leave_requests"), QStringLiteral("Leave requests")},
        {QStringLiteral("hr_payslips"), QStringLiteral("Payslips")},
        {QStringLiteral("inventory_items"), QStringLiteral("Inventory")},
        {QStringLiteral("library"), QStringLiteral("Library")},
        {QStringLiteral("library_transactions"), QStringLiteral("Library loans")},
        {QStringLiteral("purchase_entries"), QStringLiteral("Purchases")},
        {QStringLiteral("schoolOverview"), QStringLiteral("School overview")},
        {QStringLiteral("student_marks"), QStringLiteral("Marks")},
        {QStringLiteral("transport_assignments"), QStringLiteral("Transport assignments")},
        {QStringLiteral("transport_maintenance"), QStringLiteral("Vehicle maintenance")},
        {QStringLiteral("transport_routes"), QStringLiteral("Transport routes")},
        {QStringLiteral("transport_vehicles"), QStringLiteral("Vehicles")},
    };
    QStringList shown;
    for (const QString &source : sources) {
        // Cuts a field off its record: "attendance.rate" is looked up as "attendance" and shown as
        // "Attendance". An unlisted "exam_halls.count" gives "exam_halls" and then "Exam halls".
        const QString record = source.section(QLatin1Char('.'), 0, 0);
        QString name = names.value(record);
        if (name.isEmpty()) {
            // A record without a name of its own: its words, spaced and capitalised once.
            name = QString(record).replace(QLatin1Char('_'), QLatin1Char(' '));
            name = name.left(1).toUpper() + name.mid(1);
        }
        // Several fields of one record, or records sharing a name, appear once, at the place of
        // the first.
        if (!shown.contains(name)) {
            shown << name;
        }
    }
    return shown.join(QStringLiteral(", "));
}

// Plain text keeps characters such as < or * in the data from being read as markup. The object
// name is what textsOf searches for, so a line made here also turns up in bodyTexts.
QLabel *textLine(const QString &text, QWidget *parent, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("aiText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (bold) {
        label->setStyleSheet(QStringLiteral("font-weight:600;"));
    }
    return label;
}

theme::Accent confidenceAccent(AiConfidenceLabel label)
{
    switch (label) {
    case AiConfidenceLabel::low:
        return theme::Accent::red;
    case AiConfidenceLabel::medium:
        return theme::Accent::amber;
    // High leaves the switch for the green below, which also covers a value outside the enum.
    // Having no default lets the compiler warn when a new label is not handled.
    case AiConfidenceLabel::high:
        break;
    }
    return theme::Accent::green;
}

// The background is the text's own colour at an alpha of 36 out of 255, about 14 percent. The
// colour is taken from the current theme while the chip is made and then fixed in its style sheet.
QLabel *chipLabel(const QString &text, theme::Accent accent, QWidget *parent)
{
    const QColor colour = theme::AppTheme::current().accent(accent);
    auto *label = textLine(text, parent);
    label->setWordWrap(false);
    label->setStyleSheet(QStringLiteral("color:%1;background:rgba(%2,%3,%4,36);border-radius:8px;padding:2px 8px;")
                             .arg(colour.name())
                             .arg(colour.red())
                             .arg(colour.green())
                             .arg(colour.blue()));
    return label;
}

// Handles layouts whose items are widgets, spacers or stretches; what lies inside a widget goes
// with it. Detaching the old widgets also keeps textsOf from finding them in the time before they
// are deleted.
void clearLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of the tree at once (a button of it may be running its click), deleted later.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

// Gives the text lines first and then one "[!]" entry for each highlighted card, so a highlighted
// title occurs twice: as a line and as a mark. The hidden check looks at the label's own flag, so
// the texts can be read while the window is not on screen.
QStringList textsOf(const QWidget *body)
{
    QStringList texts;
    for (const QLabel *label : body->findChildren<QLabel *>(QStringLiteral("aiText"))) {
        if (!label->isHidden() && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    for (const QObject *card : body->findChildren<QObject *>(QStringLiteral("advisoryCard"))) {
        if (card->property("highlighted").toBool()) {
            texts << QStringLiteral("[!] ") + card->property("itemTitle").toString();
        }
    }
    return texts;
}

// Hands the inner widget and its layout back through the two references, while the returned scroll
// area is what the caller places. The layout is installed before setWidget because QScrollArea
// requires that order, and the scroll area then owns the body.
QWidget *scrolledBody(QWidget *&body, QVBoxLayout *&layout, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    body = new QWidget;
    layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    scroll->setWidget(body);
    return scroll;
}

} // namespace

// Makes a card owned by the given parent, for an item of the first three tabs or for the answer to
// a question. Evidence and the button appear when the item has facts or a route.
QWidget *makeAdvisoryCard(const AiAdvisoryItem &item, const AiGo &go, QWidget *parent)
{
    auto *card = new presentation::VeltraCard(parent);
    card->setObjectName(QStringLiteral("advisoryCard"));
    card->setPadding(20);
    // Elevated and critical risks stand out. The result is also stored as a property next to the
    // title, from which textsOf forms its "[!]" entries.
    const bool highlighted = item.level == AiRiskLevel::elevated || item.level == AiRiskLevel::critical;
    card->setHighlighted(highlighted);
    card->setProperty("highlighted", highlighted);
    card->setProperty("itemTitle", item.title);
    auto *column = new QVBoxLayout(card->body());
    auto *top = new QHBoxLayout;
    top->addWidget(textLine(item.title, card->body(), true), 1);
    top->addWidget(chipLabel(QStringLiteral("Confidence: ") + AiDecisionLabels::confidence(item.confidence),
                             confidenceAccent(item.confidence), card->body()));
    column->addLayout(top);
    column->addWidget(textLine(QStringLiteral("Recommendation (advisory)"), card->body()));
    column->addWidget(textLine(item.message, card->body()));
    if (!item.evidence.isEmpty()) {
        column->addWidget(textLine(QStringLiteral("Supporting ERP facts"), card->body(), true));
        for (const QString &fact : item.evidence) {
            column->addWidget(textLine(QStringLiteral("• ") + fact, card->body()));
        }
    }
    column->addWidget(textLine(QStringLiteral("Data sources: ") + advisorySourceNames(item.sources), card->body()));
    if (!item.route.isEmpty()) {
        auto *open = new QPushButton(QStringLiteral("Open module (verify)"), card->body());
        open->setObjectName(QStringLiteral("advisoryOpen"));
        open->setProperty("route", item.route);
        open->setFlat(true);
        // The callback and the route are copied into the handler, so it does not depend on the
        // item, which may be gone by the time of the click. The card is the context object, which
        // ends the connection with it. An empty callback makes the button do nothing.
        QObject::connect(open, &QPushButton::clicked, card, [go, route = item.route] {
            if (go) {
                go(route);
            }
        });
        column->addWidget(open, 0, Qt::AlignRight);
    }
    return card;
}

// ---------------------------------------------------------------------------------------------------------

const QStringList &AiDecisionSupportScreen::tabs()
{
    // The position in this list is the tab number that showSnapshot and ask compare against: 0 to
    // 2 are card lists, 3 the summaries and 4 the questions. Reordering or inserting a name means
    // changing those numbers too.
    static const QStringList all {QStringLiteral("Insights"), QStringLiteral("Recommendations"), QStringLiteral("Risks"),
                                  QStringLiteral("Summaries"), QStringLiteral("NL Report")};
    return all;
}

// Builds the frame, the header card, the tab chips and the scrolling body, then subscribes. The
// callbacks write to the header label and the body, so both have to exist by then.
AiDecisionSupportScreen::AiDecisionSupportScreen(providers::ProviderContainer &container, AiGo go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("aiDecisionSupportScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Decision Support"));
    frame->setRefreshAction([this] { refresh(); })->setObjectName(QStringLiteral("decisionRefresh"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *headerCard = new presentation::VeltraCard(content);
    headerCard->setPadding(20);
    auto *headerColumn = new QVBoxLayout(headerCard->body());
    auto *title = new QLabel(QStringLiteral("AI Decision Support"), headerCard->body());
    title->setStyleSheet(QStringLiteral("font-weight:700;font-size:17px;"));
    headerColumn->addWidget(title);
    auto *disclaimer = new QLabel(AiDecisionSupportEngine::disclaimer(), headerCard->body());
    disclaimer->setObjectName(QStringLiteral("aiDisclaimer"));
    // The disclaimer's emphasis is written as markdown: shown bold, never as asterisks.
    disclaimer->setTextFormat(Qt::MarkdownText);
    disclaimer->setWordWrap(true);
    headerColumn->addWidget(disclaimer);
    m_header = new QLabel(headerCard->body());
    m_header->setObjectName(QStringLiteral("decisionHeader"));
    headerColumn->addWidget(m_header);
    column->addWidget(headerCard);
    auto *chips = new QHBoxLayout;
    m_chips = new QButtonGroup(this);
    m_chips->setExclusive(true);
    for (int i = 0; i < tabs().size(); ++i) {
        auto *chip = new QPushButton(tabs()[i], content);
        chip->setObjectName(QStringLiteral("decisionTab%1").arg(i));
        chip->setCheckable(true);
        chip->setProperty("chip", true);
        chip->setChecked(i == 0);
        // The button's id is its tab number, so idClicked can be connected directly to selectTab.
        m_chips->addButton(chip, i);
        chips->addWidget(chip);
    }
    connect(m_chips, &QButtonGroup::idClicked, this, &AiDecisionSupportScreen::selectTab);
    chips->addStretch(1);
    column->addLayout(chips);
    column->addWidget(scrolledBody(m_body, m_bodyLayout, content), 1);
    frame->setBody(content);

    // Read once while the screen is built and not followed afterwards. An id that is missing or
    // blank leads to the hint to select a school, and no name is requested.
    const std::optional<QString> school = m_container.read(auth::effectiveSchoolIdProvider);
    // The school by its name once read; never its id.
    m_header->setText(school && !school->trimmed().isEmpty()
                          ? QStringLiteral("Metrics from Executive Analytics")
                          : QStringLiteral("Select school context for live KPIs."));

    QPointer<AiDecisionSupportScreen> self(this);
    if (school && !school->trimmed().isEmpty()) {
        // The general line set above stays until a non-empty name arrives. The empty last callback
        // drops the error it is handed, so a failed lookup of the name leaves the header readable.
        m_schoolName = std::make_unique<providers::ProviderSubscription>(m_container.listen(
            saas::schoolNameProvider(*school),
            [self](const auto &, const providers::AsyncValue<QString> &name) {
                if (self && name.hasValue() && !name.valueOrPrevious()->isEmpty()) {
                    self->m_header->setText(*name.valueOrPrevious() + QStringLiteral(" · metrics from Executive Analytics"));
                }
            },
            providers::ListenOptions {true}, [](std::exception_ptr) {}));
    }
    m_subscription = std::make_unique<providers::ProviderSubscription>(m_container.listen(
        aiDecisionSupportSnapshotProvider,
        [self](const auto &, const providers::AsyncValue<AiDecisionSupportSnapshot> &state) {
            if (!self) {
                return;
            }
            // Loading is tested first, so a refresh puts the loading line in place of the old
            // content even when an earlier value is still at hand. The old snapshot is kept
            // meanwhile, and choosing a tab draws it again.
            if (state.isLoading()) {
                self->showState(QStringLiteral("Loading…"));
            } else if (state.hasError()) {
                // With the snapshot gone, showSnapshot returns early, so switching tabs leaves the
                // failure message standing.
                self->m_snapshot.reset();
                self->showState(QStringLiteral("Failed to load: ") + state.error()->message());
            } else if (state.hasValue()) {
                // A copy of its own, because tabs and questions need the data long after this
                // callback has returned.
                self->m_snapshot = std::make_unique<AiDecisionSupportSnapshot>(*state.valueOrPrevious());
                self->showSnapshot();
            }
        },
        providers::ListenOptions {true}));
}

AiDecisionSupportScreen::~AiDecisionSupportScreen() = default;

// Marks the snapshot as out of date and draws nothing itself; the new states reach the screen
// through m_subscription.
void AiDecisionSupportScreen::refresh()
{
    m_container.invalidate(aiDecisionSupportSnapshotProvider);
}

// Takes a number from a chip or from code and forces it into range: -1 becomes 0 and 9 becomes 4.
// Checking the chip matters for calls from code, and does not lead back here since idClicked
// answers to clicks and not to setChecked.
void AiDecisionSupportScreen::selectTab(int tab)
{
    m_tab = std::clamp(tab, 0, int(tabs().size()) - 1);
    if (auto *chip = m_chips->button(m_tab)) {
        chip->setChecked(true);
    }
    showSnapshot();
}

// Replaces the body with a single line, used for loading and failure. The stretch keeps the line
// at the top.
void AiDecisionSupportScreen::showState(const QString &text)
{
    clearLayout(m_bodyLayout);
    m_bodyLayout->addWidget(textLine(text, m_body));
    m_bodyLayout->addStretch(1);
}

// The question is remembered even without a snapshot, so the field shows it once the tab is drawn;
// an answer needs the data and is then not computed. Asked while another tab is open, the answer
// is kept and appears when the question tab is chosen.
void AiDecisionSupportScreen::ask(const QString &question)
{
    m_question = question;
    if (!m_snapshot) {
        return;
    }
    m_answer = std::make_unique<AiAdvisoryItem>(AiDecisionSupportEngine().answerNaturalLanguage(question, m_snapshot->bundle));
    if (m_tab == 4) {
        showSnapshot();
    }
}

// Rebuilds the body for the current tab. Without a snapshot it leaves the body alone, which keeps
// a loading or error line in place.
void AiDecisionSupportScreen::showSnapshot()
{
    if (!m_snapshot) {
        return;
    }
    clearLayout(m_bodyLayout);
    if (m_tab <= 2) {
        const std::vector<AiAdvisoryItem> items = m_tab == 0   ? m_snapshot->insights()
                                                  : m_tab == 1 ? m_snapshot->recommendations()
                                                               : m_snapshot->risks();
        for (const AiAdvisoryItem &item : items) {
            m_bodyLayout->addWidget(makeAdvisoryCard(item, m_go, m_body));
        }
    } else if (m_tab == 3) {
        auto *panel = new presentation::VeltraCard(m_body);
        panel->setObjectName(QStringLiteral("summariesPanel"));
        panel->setPadding(20);
        auto *column = new QVBoxLayout(panel->body());
        // The order of this list is the order on screen, whatever the order in the snapshot. A
        // summary that is missing or empty shows a dash, so the six headings stay in place.
        for (const char *key : {"daily", "weekly", "monthly", "academic", "financial", "operational"}) {
            const QString name = QString::fromLatin1(key);
            QString text = QStringLiteral("—");
            for (const auto &[k, v] : m_snapshot->summaries) {
                if (k == name && !v.isEmpty()) {
                    text = v;
                }
            }
            // The heading comes from the key: "daily" becomes "Daily summary".
            column->addWidget(textLine(name.left(1).toUpper() + name.mid(1) + QStringLiteral(" summary"), panel->body(), true));
            column->addWidget(textLine(text, panel->body()));
        }
        column->addWidget(textLine(QStringLiteral("Confidence: Medium · Sources: executive analytics KPIs · Advisory only"),
                                   panel->body()));
        m_bodyLayout->addWidget(panel);
    } else {
        auto *panel = new QWidget(m_body);
        panel->setObjectName(QStringLiteral("nlPanel"));
        auto *column = new QVBoxLayout(panel);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(textLine(QStringLiteral("Natural language reporting"), panel, true));
        // Each redraw makes a new field, so it is filled from m_question; otherwise the question
        // would vanish as soon as its answer is shown.
        auto *field = new QLineEdit(m_question, panel);
        field->setObjectName(QStringLiteral("decisionQuestion"));
        field->setPlaceholderText(QStringLiteral("Ask for a summary"));
        auto *button = new QPushButton(QStringLiteral("Generate advisory summary"), panel);
        button->setObjectName(QStringLiteral("decisionAsk"));
        button->setProperty("primary", true);
        // On this tab, asking rebuilds the panel while the field or the button is still sending
        // its signal. That works because clearLayout defers the deletion; deleting directly would
        // destroy the sender in the middle of its own call.
        QObject::connect(field, &QLineEdit::returnPressed, this, [this, field] { ask(field->text()); });
        QObject::connect(button, &QPushButton::clicked, this, [this, field] { ask(field->text()); });
        column->addWidget(field);
        column->addWidget(button, 0, Qt::AlignLeft);
        column->addWidget(textLine(QStringLiteral("Examples: \"Summarize fee collection this month\", \"Which classes have "
                                                  "low attendance?\", \"Show top overdue library books\""),
                                   panel));
        // The last answer stays below the field until another question replaces it, also after a
        // visit to other tabs.
        if (m_answer) {
            column->addWidget(makeAdvisoryCard(*m_answer, m_go, panel));
        }
        m_bodyLayout->addWidget(panel);
    }
    m_bodyLayout->addStretch(1);
}

QString AiDecisionSupportScreen::headerText() const
{
    return m_header->text();
}

QStringList AiDecisionSupportScreen::bodyTexts() const
{
    return textsOf(m_body);
}

// ---------------------------------------------------------------------------------------------------------

namespace {

// Both pointers refer to string literals, which live as long as the program, so the struct can be
// returned and copied freely.
struct CategoryInfo
{
    const char *name;
    const char *route;
};

// Gives the button name and target route of a prediction. Admission trends are the final return,
// which also catches a value outside the enum, so the caller gets usable strings in either case.
CategoryInfo categoryInfo(AiPredictionCategory category)
{
    switch (category) {
    case AiPredictionCategory::feeDefault:
        return {"Fee default risk", "/dashboard/financials"};
    case AiPredictionCategory::attendanceRisk:
        return {"Attendance risk", "/dashboard/attendance"};
    case AiPredictionCategory::weakStudents:
        return {"Weak students", "/dashboard/academics"};
    case AiPredictionCategory::teacherWorkload:
        return {"Teacher workload", "/dashboard/teachers"};
    case AiPredictionCategory::inventoryShortage:
        return {"Inventory shortages", "/dashboard/inventory"};
    case AiPredictionCategory::admissionTrend:
        break;
    }
    return {"Admission trends", "/dashboard/hr/crm"};
}

} // namespace

// Much like the tabbed screen's setup, but no snapshot is kept: there are no tabs to redraw, so
// show reads the delivered value during the callback. The body is created before the subscription,
// whose callback fills it.
AiAnalyticsScreen::AiAnalyticsScreen(providers::ProviderContainer &container, AiGo go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("aiAnalyticsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(QStringLiteral("AI Analytics"), this);
    frame->setRefreshAction([this] { m_container.invalidate(aiDecisionSupportSnapshotProvider); });
    frame->addAction(QStringLiteral("Open Decision Support"), [this] {
        // The callback may be empty, in which case the action does nothing; the button on each
        // prediction checks the same way.
        if (m_go) {
            m_go(QStringLiteral("/dashboard/ai/decision-support"));
        }
    }, ScreenFrame::ActionKind::text);
    layout->addWidget(frame);
    frame->setBody(scrolledBody(m_body, m_bodyLayout, frame));
    QPointer<AiAnalyticsScreen> self(this);
    m_subscription = std::make_unique<providers::ProviderSubscription>(m_container.listen(
        aiDecisionSupportSnapshotProvider,
        [self](const auto &, const providers::AsyncValue<AiDecisionSupportSnapshot> &state) {
            if (!self) {
                return;
            }
            // A refresh passes through loading, so the predictions give way to the loading line
            // until the new value or an error comes.
            if (state.isLoading()) {
                self->showState(QStringLiteral("Loading…"));
            } else if (state.hasError()) {
                self->showState(QStringLiteral("Failed to load: ") + state.error()->message());
            } else if (state.hasValue()) {
                self->show(*state.valueOrPrevious());
            }
        },
        providers::ListenOptions {true}));
}

AiAnalyticsScreen::~AiAnalyticsScreen() = default;

// Clears m_loaded before replacing the body, so the flag is false for as long as a loading or
// failure line is shown.
void AiAnalyticsScreen::showState(const QString &text)
{
    m_loaded = false;
    clearLayout(m_bodyLayout);
    m_bodyLayout->addWidget(textLine(text, m_body));
    m_bodyLayout->addStretch(1);
}

// Draws the disclaimer, two heading lines and a card for each prediction. m_loaded is set at the
// very end, when the body is complete.
void AiAnalyticsScreen::show(const AiDecisionSupportSnapshot &snapshot)
{
    clearLayout(m_bodyLayout);
    // The snapshot's own disclaimer wins, with the engine's as fallback when it is empty. textLine
    // makes plain text, so the format is switched afterwards to show the markdown emphasis.
    QLabel *disclaimerLine = textLine(snapshot.disclaimer.isEmpty() ? AiDecisionSupportEngine::disclaimer() : snapshot.disclaimer, m_body);
    disclaimerLine->setTextFormat(Qt::MarkdownText);
    m_bodyLayout->addWidget(disclaimerLine);
    m_bodyLayout->addWidget(textLine(QStringLiteral("Advisory analytics"), m_body, true));
    m_bodyLayout->addWidget(textLine(QStringLiteral("Heuristic predictions (ERP metrics when available)"), m_body));
    for (const AiPrediction &p : snapshot.predictions) {
        auto *card = new presentation::VeltraCard(m_body);
        card->setObjectName(QStringLiteral("predictionCard"));
        card->setPadding(16);
        // Low is green and medium amber; whatever else the severity holds is drawn as red.
        const theme::Accent accent = p.severity == IconDataHint::low      ? theme::Accent::green
                                     : p.severity == IconDataHint::medium ? theme::Accent::amber
                                                                          : theme::Accent::red;
        // The selector ties the coloured edge to the card by its object name. Without it the
        // border would be inherited by the labels and the button inside, and renaming the card
        // means changing it here too.
        card->setStyleSheet(QStringLiteral("#predictionCard{border-left:4px solid %1;}")
                                .arg(theme::AppTheme::current().accent(accent).name()));
        auto *column = new QVBoxLayout(card->body());
        column->addWidget(textLine(p.title, card->body(), true));
        if (p.hasData) {
            // The limits belong to the higher step: 0.75 is High, 0.74 and 0.5 are Medium, 0.49 is
            // Low. A prediction without data gets no confidence line at all.
            const QString label = p.confidence >= 0.75 ? QStringLiteral("High")
                                  : p.confidence >= 0.5 ? QStringLiteral("Medium")
                                                        : QStringLiteral("Low");
            column->addWidget(textLine(QStringLiteral("Confidence: ") + label, card->body()));
        }
        column->addWidget(textLine(p.message, card->body()));
        if (!p.drivers.isEmpty()) {
            column->addWidget(textLine(QStringLiteral("Signals (supporting data)"), card->body(), true));
            for (const QString &d : p.drivers) {
                column->addWidget(textLine(QStringLiteral("• ") + d, card->body()));
            }
        }
        if (!p.actions.isEmpty()) {
            column->addWidget(textLine(QStringLiteral("Suggested next steps (manual)"), card->body(), true));
            for (const QString &a : p.actions) {
                column->addWidget(textLine(QStringLiteral("→ ") + a, card->body()));
            }
        }
        column->addWidget(textLine(QStringLiteral("Data source: ERP live metrics / heuristics · Verify before acting"),
                                   card->body()));
        const CategoryInfo info = categoryInfo(p.category);
        auto *open = new QPushButton(QStringLiteral("Open ") + QString::fromLatin1(info.name), card->body());
        open->setObjectName(QStringLiteral("predictionOpen"));
        // The route is turned into a string of its own inside the handler, and the screen is the
        // context object, so the click reads m_go as it is at that time.
        connect(open, &QPushButton::clicked, this, [this, route = QString::fromLatin1(info.route)] {
            if (m_go) {
                m_go(route);
            }
        });
        column->addWidget(open, 0, Qt::AlignLeft);
        m_bodyLayout->addWidget(card);
    }
    m_bodyLayout->addStretch(1);
    m_loaded = true;
}

// Cards here carry another object name than advisory cards, so the result holds text lines without
// "[!]" entries. The disclaimer is returned as its markdown source, since a label gives back the
// text it was set with.
QStringList AiAnalyticsScreen::bodyTexts() const
{
    return textsOf(m_body);
}

} // namespace veltra::ai
