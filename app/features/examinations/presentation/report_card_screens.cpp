/*
 * Builds the report card screens: the cards of one examination, a single card with its remarks,
 * the class analytics, a student's own cards and a plain entry point for the marksheet export.
 * Except for that entry point, each screen listens to a provider and redraws when a new value
 * arrives. Actions such as generating, publishing, saving remarks or printing run as detached
 * coroutines. Because listeners and coroutines can outlive a screen, they hold it through a
 * QPointer and check that pointer before they touch it.
 */
#include "features/examinations/presentation/examination_screens.h"

#include "core/forms/form_fields.h"
#include "core/presentation/action_list.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/list_state.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/shell/app_navigation.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/examinations/data/report_card_repository_impl.h"
#include "features/examinations/presentation/examination_providers.h"
#include "features/examinations/presentation/examination_screen_support.h"
#include "features/examinations/presentation/report_card_document.h"
#include "core/cloud/cloud_instance_providers.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/pdf_saving.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/printing.h"
#include "veltra/foundation/async_utils.h"
#include "core/presentation/kit_theme_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::examinations {

using namespace detail;
using presentation::Toast;
using presentation::ToastKind;

// ---------------------------------------------------------------------------------------------------------

ReportCardListScreen::ReportCardListScreen(providers::ProviderContainer &container, QString examinationId,
                                           ExamNavigate push, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_examinationId(std::move(examinationId))
{
    setObjectName(QStringLiteral("reportCardListScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Report Cards"));
    // The manager's right includes publishing. A user with marksPublish alone sees "Publish All"
    // but not "Generate Report Cards".
    const bool manager = examHas(m_container, auth::AppPermission::examManage);
    const bool publisher = manager || examHas(m_container, auth::AppPermission::marksPublish);
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QWidget;
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 16, 16, 16);
    m_total = new QLabel;
    m_total->setObjectName(QStringLiteral("reportCardTotal"));
    m_total->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    headerLayout->addWidget(m_total);
    headerLayout->addStretch(1);
    m_publish = new presentation::VeltraPrimaryButton(QStringLiteral("Publish All"));
    m_publish->setObjectName(QStringLiteral("reportCardPublish"));
    m_publish->setVisible(publisher);
    connect(m_publish, &QPushButton::clicked, this, [this] { publish(); });
    headerLayout->addWidget(m_publish);
    layout->addWidget(header);
    // The order of the columns is a contract: showCards() fills the cells of each row in this
    // order, and the badge column below is named by its index, 2, which is the status.
    m_list = new ActionList({{QStringLiteral("Student")}, {QStringLiteral("Grade")}, examStatusColumn(QStringLiteral("Status"))});
    m_list->setObjectName(QStringLiteral("reportCardList"));
    m_list->setEmptyState(presentation::icons::kGrading, QStringLiteral("No report cards yet"),
                          QStringLiteral("Generate the cards of this examination."));
    // The button lives in the list's empty state, so generating is offered where there are no
    // cards to show.
    m_generate = new QPushButton(QStringLiteral("Generate Report Cards"));
    m_generate->setObjectName(QStringLiteral("reportCardGenerate"));
    m_generate->setIcon(presentation::kitThemeIcon(presentation::icons::kAutoAwesome, &theme::ThemeData::primary));
    m_generate->setVisible(manager);
    connect(m_generate, &QPushButton::clicked, this, [this] { generate(); });
    m_list->list()->emptyState()->setActionWidget(m_generate);
    examBadgeColumn(m_list, 2);
    // The row number is used as an index into m_cards, so the rows must be set in the order of
    // that vector. The range check covers a row that no longer has a card, for instance row 5
    // after a reload left five cards (0 to 4).
    m_list->addRowAction(QStringLiteral("Open"), QStringLiteral("reportCardOpen"), [](int) { return true; },
                         [this, push](int row) {
                             if (push && row >= 0 && row < int(m_cards.size())) {
                                 push(kExamBase + QStringLiteral("/report-cards/detail/") + m_cards[size_t(row)].id);
                             }
                         });
    // Shared by the retry and refresh actions. It draws nothing itself: invalidating the provider
    // makes it read anew, and the outcome arrives through the listener below.
    const auto reread = [this] { m_container.invalidate(reportCardListProvider(m_examinationId)); };
    connect(m_list, &ActionList::retryRequested, this, reread);
    frame->setRefreshAction(reread);
    layout->addWidget(m_list, 1);
    frame->setBody(body);
    // Kept as a replaceable function: generate() and publish() go on only when it returns true,
    // and an empty function means that no question is asked.
    m_confirm = [this](const QString &question) {
        return presentation::ConfirmDialog::ask(this, question,
                                                QStringLiteral("Families see published cards. This cannot be undone "
                                                               "from here."),
                                                QStringLiteral("Confirm"));
    };
    // The QPointer turns null when the screen is destroyed, which lets the listener notice a late
    // call; a captured raw pointer could not tell.
    QPointer<ReportCardListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        reportCardListProvider(m_examinationId),
        [self](const auto &, const providers::AsyncValue<std::vector<ReportCard>> &next) {
            if (!self) {
                return;
            }
            // Loading and error both return early and leave m_cards as it was; only data replaces
            // it. The total is cleared in both cases so that an old count does not stand beside a
            // list that no longer shows it.
            if (next.isLoading()) {
                self->m_list->setLoading();
                self->m_total->clear();
                return;
            }
            if (next.hasError()) {
                self->m_list->setError(QStringLiteral("Error: ") + examErrorOf(next));
                self->m_total->clear();
                return;
            }
            // m_cards has to be replaced before showCards() and the search for unnamed students,
            // since both read it.
            self->m_cards = next.valueOrPrevious().value_or(std::vector<ReportCard> {});
            self->m_total->setText(self->m_cards.empty() ? QString()
                                                         : QStringLiteral("Total: %1").arg(self->m_cards.size()));
            self->m_publish->setEnabled(!self->m_cards.empty());
            self->showCards();
            // Only students missing from m_studentNames are looked up, so a reload with the same,
            // already named students reads no records. A student whose record gave no name never
            // enters the map and is asked for again when the next data arrives.
            QStringList unnamed;
            for (const ReportCard &c : self->m_cards) {
                if (!self->m_studentNames.contains(c.studentId)) {
                    unnamed << c.studentId;
                }
            }
            if (!unnamed.isEmpty()) {
                fireAndForget(self->loadStudentNames(unnamed), QStringLiteral("ReportCardNames"));
            }
        },
        providers::ListenOptions {true}));
}

// The students by name: the office never reads a card by its student's id.
void ReportCardListScreen::showCards()
{
    // Runs once when the cards arrive and again when names come in. A student not yet in
    // m_studentNames gets an empty cell in the meantime, because value() returns an empty string
    // for an unknown key. Rows and ids are built in one pass, which keeps them in step with
    // m_cards.
    QList<QVariantList> rows;
    QStringList ids;
    for (const ReportCard &c : m_cards) {
        rows.append(QVariantList {m_studentNames.value(c.studentId),
                                  QStringLiteral("Grade: ") + c.finalGrade + QStringLiteral(" - ") +
                                      examPercentText(c.percentage) + QLatin1Char('%'),
                                  c.status});
        ids << c.id;
    }
    m_list->setRows(std::move(rows), std::move(ids));
}

QCoro::Task<> ReportCardListScreen::loadStudentNames(QStringList studentIds)
{
    // Taken before the co_await, while the screen is certain to exist. After it, the members may
    // be touched only once this pointer has been checked.
    QPointer<ReportCardListScreen> self(this);
    const auto names =
        co_await readReportCardStudentNames(m_container.read(saas::firebaseFirestoreInstanceProvider), studentIds);
    // Without any new name the rows would come out the same, so redrawing them is skipped.
    if (!self || names.isEmpty()) {
        co_return;
    }
    // Merges into the map instead of replacing it: the lookup covered only the unnamed students,
    // and the names found earlier must stay.
    self->m_studentNames.insert(names);
    self->showCards();
}

ReportCardListScreen::~ReportCardListScreen() = default;

QString ReportCardListScreen::totalText() const
{
    return m_total->text();
}

void ReportCardListScreen::generate()
{
    // Asks before any work starts, and a refusal leaves everything untouched.
    if (m_confirm && !m_confirm(QStringLiteral("Generate report cards?"))) {
        return;
    }
    // The call returns at once, before the cards exist. The screen listens to this same provider,
    // so a new state of the list reaches it there and not through this call.
    fireAndForget(m_container.read(reportCardListProvider(m_examinationId).notifier()).generateReportCards(),
                  QStringLiteral("ReportCardsGenerate"));
}

void ReportCardListScreen::publish()
{
    // The empty check comes first so that nobody is asked to confirm publishing nothing. It also
    // covers callers other than the button, which is itself disabled for an empty list.
    if (m_cards.empty() || (m_confirm && !m_confirm(QStringLiteral("Publish all report cards?")))) {
        return;
    }
    fireAndForget(m_container.read(reportCardListProvider(m_examinationId).notifier()).publishReportCards(),
                  QStringLiteral("ReportCardsPublish"));
}

// ---------------------------------------------------------------------------------------------------------

ReportCardDetailScreen::ReportCardDetailScreen(providers::ProviderContainer &container, QString reportCardId,
                                               QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_reportCardId(std::move(reportCardId))
{
    setObjectName(QStringLiteral("reportCardDetailScreen"));
    // Read once, when the screen is built. The read-only state of both fields, the visibility of
    // the save button and the check in saveRemarks() all rest on this one value.
    m_canEdit = examHas(m_container, auth::AppPermission::examManage);
    ScreenFrame *frame = examFrame(this, QStringLiteral("Report Card"));
    // The card on paper or as a PDF file: an office without a printer still hands one out.
    m_print = frame->addAction(QStringLiteral("Print"), [this] { print(); }, ScreenFrame::ActionKind::secondary,
                               presentation::icons::kReceipt, QKeySequence::Print);
    m_print->setObjectName(QStringLiteral("reportCardPrint"));
    m_print->setAccessibleName(QStringLiteral("Print"));
    m_savePdf = frame->addAction(QStringLiteral("Save as PDF"), [this] { savePdf(); }, ScreenFrame::ActionKind::primary,
                                 presentation::icons::kDescription, QKeySequence::Save);
    m_savePdf->setObjectName(QStringLiteral("reportCardSavePdf"));
    m_savePdf->setAccessibleName(QStringLiteral("Save as PDF"));
    // Neither action has anything to work on until show() has stored a card in m_card, and show()
    // turns them on.
    m_print->setEnabled(false);
    m_savePdf->setEnabled(false);
    QVBoxLayout *body = examScrollBody(frame, 16);
    m_heading = new QLabel;
    m_heading->setObjectName(QStringLiteral("reportCardHeading"));
    m_heading->setWordWrap(true);
    body->addWidget(m_heading);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("reportCardError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->hide();
    body->addWidget(m_error);
    // show() throws away and rebuilds what is inside m_content. The heading, the error and the
    // remarks fields stand outside it, so a reload does not destroy a field somebody is typing in.
    m_content = new QWidget;
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(theme::tokens::kSpaceM);
    body->addWidget(m_content);
    body->addWidget(examBold(QStringLiteral("Remarks")));
    m_teacher = new QPlainTextEdit;
    m_teacher->setObjectName(QStringLiteral("teacherRemarks"));
    m_teacher->setPlaceholderText(QStringLiteral("Teacher Remarks"));
    // Lets the Tab key move on to the next field; by default a QPlainTextEdit would insert a tab
    // character.
    m_teacher->setTabChangesFocus(true);
    m_teacher->setMaximumHeight(96);
    m_principal = new QPlainTextEdit;
    m_principal->setObjectName(QStringLiteral("principalRemarks"));
    m_principal->setPlaceholderText(QStringLiteral("Principal Remarks"));
    m_principal->setTabChangesFocus(true);
    m_principal->setMaximumHeight(96);
    for (auto pair : {std::pair {QStringLiteral("Teacher Remarks"), m_teacher},
                      std::pair {QStringLiteral("Principal Remarks"), m_principal}}) {
        auto *caption = new QLabel(pair.first);
        caption->setProperty("kitText", QStringLiteral("muted"));
        body->addWidget(caption);
        // Read-only instead of disabled: the text can still be selected and copied by a user who
        // may not change it.
        pair.second->setReadOnly(!m_canEdit);
        body->addWidget(pair.second);
    }
    m_saveRemarks = new presentation::VeltraPrimaryButton(QStringLiteral("Save Remarks"));
    m_saveRemarks->setObjectName(QStringLiteral("saveRemarks"));
    m_saveRemarks->setVisible(m_canEdit);
    // Stays off until the first card arrives. Before that the fields are empty, and saving them
    // would send blank remarks in place of the stored ones.
    m_saveRemarks->setEnabled(false);
    connect(m_saveRemarks, &QPushButton::clicked, this, [this] { saveRemarks(); });
    body->addWidget(m_saveRemarks, 0, Qt::AlignLeft);
    if (!m_canEdit) {
        auto *note = new QLabel(QStringLiteral("Remarks are read-only: saving them needs the examination manager's right."));
        note->setProperty("kitText", QStringLiteral("muted"));
        body->addWidget(note);
    }
    auto *insights = new presentation::VeltraCard;
    insights->setPadding(16);
    insights->setTappable(true);
    insights->setObjectName(QStringLiteral("reportCardInsights"));
    auto *insightsLayout = new QVBoxLayout(insights->body());
    insightsLayout->setContentsMargins(0, 0, 0, 0);
    insightsLayout->addWidget(examBold(QStringLiteral("AI Insights")));
    auto *insightsText = new QLabel(QStringLiteral("Performance Analysis & Improvement Suggestions"));
    insightsText->setProperty("kitText", QStringLiteral("muted"));
    insightsLayout->addWidget(insightsText);
    connect(insights, &presentation::VeltraCard::tapped, this,
            [this] { Toast::show(this, QStringLiteral("AI insights are not available yet")); });
    body->addWidget(insights);
    body->addStretch(1);
    QPointer<ReportCardDetailScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        reportCardDetailProvider(m_reportCardId),
        [self](const auto &, const providers::AsyncValue<ReportCard> &next) {
            if (!self) {
                return;
            }
            // A loading state matches neither this branch nor the next, so during a reload the
            // card already shown stays in place. An error hides the card but leaves the remarks
            // fields alone, and what was typed there is still present once a later read succeeds.
            if (next.hasError()) {
                self->m_error->setText(QStringLiteral("Error: ") + examErrorOf(next));
                self->m_error->show();
                self->m_content->hide();
                self->m_saveRemarks->setEnabled(false);
                return;
            }
            // Checks the state as well as the value: valueOrPrevious() is dereferenced below and
            // must hold a card.
            if (next.isData() && next.hasValue()) {
                self->m_error->hide();
                self->m_content->show();
                self->show(*next.valueOrPrevious());
            }
        },
        providers::ListenOptions {true}));
}

ReportCardDetailScreen::~ReportCardDetailScreen() = default;

// Takes over a newly read card: keeps it for printing, starts the lookup of its names and rebuilds
// the content area. It shares its name with QWidget::show() but does not make the widget visible.
void ReportCardDetailScreen::show(const ReportCard &card)
{
    // A copy, because print() and savePdf() run later, when the reference passed in may no longer
    // be valid.
    m_card = card;
    m_print->setEnabled(true);
    m_savePdf->setEnabled(true);
    // The names arrive later through loadNames(), which fills the heading; the card's figures do
    // not wait for them.
    fireAndForget(loadNames(card), QStringLiteral("ReportCardNames"));
    // takeAt() hands the item over to the caller, so both the widget and its layout item must be
    // deleted here. Deleting at once, and not through deleteLater(), also means that contentText()
    // cannot find labels of the former card.
    while (QLayoutItem *item = m_contentLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto *statusCard = new presentation::VeltraCard;
    statusCard->setPadding(16);
    auto *statusLayout = new QVBoxLayout(statusCard->body());
    statusLayout->setContentsMargins(0, 0, 0, 0);
    auto *statusRow = new QHBoxLayout;
    statusRow->addWidget(examBold(QStringLiteral("Status: ") + card.status));
    statusRow->addStretch(1);
    auto *qr = new QPushButton(QStringLiteral("QR Verification"));
    qr->setProperty("variant", QStringLiteral("text"));
    // A new button is made for each card, and its connection goes with it when the loop above
    // deletes the old status card.
    connect(qr, &QPushButton::clicked, this, [this] { Toast::show(this, QStringLiteral("QR verification is not available yet")); });
    statusRow->addWidget(qr);
    statusLayout->addLayout(statusRow);
    auto *divider = new QFrame;
    divider->setProperty("kitRole", QStringLiteral("divider"));
    statusLayout->addWidget(divider);
    auto *signRow = new QHBoxLayout;
    signRow->addWidget(new QLabel(QStringLiteral("Digital Signature:")));
    signRow->addStretch(1);
    auto *sign = new QPushButton(QStringLiteral("Sign"));
    sign->setProperty("variant", QStringLiteral("text"));
    connect(sign, &QPushButton::clicked, this, [this] { Toast::show(this, QStringLiteral("Digital signing is not available yet")); });
    signRow->addWidget(sign);
    statusLayout->addLayout(signRow);
    m_contentLayout->addWidget(statusCard);

    auto *totals = new presentation::VeltraCard;
    totals->setPadding(16);
    auto *totalsLayout = new QVBoxLayout(totals->body());
    totalsLayout->setContentsMargins(0, 0, 0, 0);
    // With 430 of 500 marks the first part reads "Total: 430 / 500 (", and the percentage text and
    // the closing bracket follow.
    totalsLayout->addWidget(examBold(QStringLiteral("Total: %1 / %2 (").arg(card.totalMarksObtained).arg(card.totalMaxMarks) +
                                         examPercentText(card.percentage) + QStringLiteral("%)"),
                                     theme::TextStyle::headlineSmall));
    totalsLayout->addWidget(new QLabel(QStringLiteral("Grade: ") + card.finalGrade + QStringLiteral(" | ") + card.passFailStatus));
    m_contentLayout->addWidget(totals);

    m_contentLayout->addWidget(examBold(QStringLiteral("Subjects")));
    auto *subjects = new presentation::VeltraCard;
    subjects->setPadding(12);
    auto *subjectsLayout = new QVBoxLayout(subjects->body());
    subjectsLayout->setContentsMargins(0, 0, 0, 0);
    for (const SubjectMark &m : card.subjectMarks) {
        auto *line = new QHBoxLayout;
        line->addWidget(new QLabel(m.subject));
        line->addStretch(1);
        // Gives "78/100 - A". The grade is appended after the arg() calls, so a percent sign in it
        // could never be taken for a placeholder.
        line->addWidget(new QLabel(QStringLiteral("%1/%2 - ").arg(m.marksObtained).arg(m.maxMarks) + m.grade));
        subjectsLayout->addLayout(line);
    }
    m_contentLayout->addWidget(subjects);
    // The stored remarks fill the fields once; a later reload never overwrites what is being typed.
    if (!m_filled) {
        m_teacher->setPlainText(card.teacherRemarks);
        m_principal->setPlainText(card.principalRemarks);
        // Set even when both stored remarks were empty; otherwise the next reload would fill the
        // fields again and wipe out remarks typed for the first time.
        m_filled = true;
    }
    // An error switches the button off, so each card that arrives has to switch it on again, for
    // users who may edit.
    m_saveRemarks->setEnabled(m_canEdit);
}

QCoro::Task<> ReportCardDetailScreen::loadNames(ReportCard card)
{
    // The card is a parameter by value and the screen is held weakly, because both the caller's
    // card and the screen may be gone when the names arrive.
    QPointer<ReportCardDetailScreen> self(this);
    const ReportCardNames names = co_await readReportCardNames(m_container.read(saas::firebaseFirestoreInstanceProvider), card);
    if (!self) {
        co_return;
    }
    // print() and savePdf() take the names from here, so this also decides what stands on the
    // paper and in the PDF's title.
    m_names = names;
    // Each part is added only when its main name is known: an admission number without a student
    // name, or a section without a class, is left out of the heading. With everything present, the
    // student's name and "(501)", "Class 5 - A" and "Mid Term" appear, parted by middle dots.
    QStringList parts;
    if (!names.studentName.isEmpty()) {
        parts << names.studentName
                + (names.admissionNumber.isEmpty() ? QString() : QStringLiteral(" (") + names.admissionNumber + QLatin1Char(')'));
    }
    if (!names.className.isEmpty()) {
        parts << names.className + (names.sectionName.isEmpty() ? QString() : QStringLiteral(" - ") + names.sectionName);
    }
    if (!names.examinationName.isEmpty()) {
        parts << names.examinationName;
    }
    m_heading->setText(parts.join(QStringLiteral(" \u00b7 ")));
    // Emitted after the heading is set, so a receiver can read headingText() straight away.
    emit namesLoaded();
}

void ReportCardDetailScreen::print()
{
    // The action is off without a card, but the check stays because m_card is dereferenced below.
    if (!m_card) {
        return;
    }
    auto printing = m_container.read(presentation::printingProvider);
    // Two cases end the same way: no printing service at all, and a service that reports it cannot
    // print. The message points to the PDF, which does not depend on this check.
    if (!printing || !printing->canPrint()) {
        Toast::show(this, QStringLiteral("No printer is installed: use Save as PDF"), ToastKind::error);
        return;
    }
    // The lambda captures nothing and gets all it needs as parameters. The parameters are copied
    // into the coroutine's frame, while captures would live in the lambda object, which is gone at
    // the end of this statement, long before printing is done.
    fireAndForget(
        [](QPointer<ReportCardDetailScreen> screen, std::shared_ptr<platform::Printing> printer,
           platform::PrintDocument doc) -> QCoro::Task<> {
            auto printed = co_await printer->print(doc);
            // Only a failure is reported, and only if the screen still exists to carry the
            // message. The printing itself does not depend on the screen: the printer and the
            // document belong to the coroutine.
            if (screen && !printed) {
                // Prefers the error's own message and falls back to its general text, so that the
                // toast is not left blank.
                Toast::show(screen, printed.error().message.isEmpty() ? printed.error().toString() : printed.error().message,
                            ToastKind::error);
            }
        }(QPointer<ReportCardDetailScreen>(this), printing, reportCardDocument(*m_card, m_names)),
        QStringLiteral("ReportCardPrint"));
}

void ReportCardDetailScreen::savePdf()
{
    if (!m_card) {
        return;
    }
    auto printing = m_container.read(presentation::printingProvider);
    auto dialogs = m_container.read(presentation::fileDialogsProvider);
    // Unlike print(), this does not ask canPrint(): writing a PDF uses the same service but needs
    // no installed printer. It does need the file dialogs to choose a place.
    if (!printing || !dialogs) {
        Toast::show(this, QStringLiteral("Saving files is not available on this computer"), ToastKind::error);
        return;
    }
    // Written like the lambda in print(): parameters in place of captures. The document is built
    // before the coroutine starts, so a reload while the dialog is open does not change what gets
    // saved.
    fireAndForget(
        [](QPointer<ReportCardDetailScreen> screen, std::shared_ptr<platform::Printing> printer,
           std::shared_ptr<platform::FileDialogs> files, platform::PrintDocument doc) -> QCoro::Task<> {
            platform::FileDialogOptions options;
            options.title = QStringLiteral("Save report card as PDF");
            options.nameFilters = {QStringLiteral("PDF documents (*.pdf)")};
            // The name comes from the document's title, such as "Report Card.pdf" while the
            // student's name is not known.
            options.suggestedName = doc.title + QStringLiteral(".pdf");
            const auto path = co_await presentation::savePdfAs(screen.data(), printer, files, options, doc);
            // The signal needs both a path and a screen still alive to send it; without a path
            // this method stays silent.
            if (path && screen) {
                emit screen->pdfSaved(*path);
            }
        }(QPointer<ReportCardDetailScreen>(this), printing, dialogs, reportCardDocument(*m_card, m_names)),
        QStringLiteral("ReportCardPdf"));
}

QString ReportCardDetailScreen::headingText() const
{
    return m_heading->text();
}

QString ReportCardDetailScreen::contentText() const
{
    // Gathers only the labels inside m_content, at any depth. The heading, the error and the
    // remarks are outside it, and button texts are not labels, so none of these appear.
    QStringList texts;
    for (const QLabel *label : m_content->findChildren<QLabel *>()) {
        texts << label->text();
    }
    return texts.join(QLatin1Char('\n'));
}

QString ReportCardDetailScreen::errorText() const
{
    // isHidden() tells whether the label itself was hidden, even if the window is not on screen
    // yet; isVisible() would be false until then and lose the message.
    return m_error->isHidden() ? QString() : m_error->text();
}

void ReportCardDetailScreen::saveRemarks()
{
    // The method can be reached without the button, so the right is checked again here. The
    // button's state doubles as the sign that a card is loaded and, through runSave(), that a save
    // is under way.
    if (!m_canEdit || !m_saveRemarks->isEnabled()) {
        return;
    }
    // The texts are read now, so whatever is typed while the save is running is not part of it.
    fireAndForget(runSave(m_teacher->toPlainText(), m_principal->toPlainText()), QStringLiteral("ReportCardRemarks"));
}

QCoro::Task<> ReportCardDetailScreen::runSave(QString teacher, QString principal)
{
    QPointer<ReportCardDetailScreen> self(this);
    // Switching the button off before the first wait makes a second click do nothing while this
    // save is pending.
    m_saveRemarks->setEnabled(false);
    const auto result = co_await m_container.read(reportCardRepositoryProvider)->saveRemarks(m_reportCardId, teacher, principal);
    // The remarks may have been stored although the screen was closed meanwhile; in that case
    // there is nobody left to tell, and no signal is sent.
    if (!self) {
        co_return;
    }
    // Comes before the check of the result, so that a failed save can be tried again. The fields
    // are not touched, and the typed text is still there.
    m_saveRemarks->setEnabled(true);
    if (!result) {
        Toast::show(this, result.error().message(), ToastKind::error, 6000);
        emit remarksSaved(false);
        co_return;
    }
    Toast::show(this, QStringLiteral("Remarks saved"), ToastKind::success);
    emit remarksSaved(true);
}

// ---------------------------------------------------------------------------------------------------------

ResultAnalyticsScreen::ResultAnalyticsScreen(providers::ProviderContainer &container, QString examinationId,
                                             QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("resultAnalyticsScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Class Analytics"));
    QVBoxLayout *body = examScrollBody(frame, 16);
    // The content area must exist before the chooser is created: the chooser's callback runs
    // showExam(), whose listener draws into m_contentLayout.
    m_content = new QWidget;
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(theme::tokens::kSpaceM);
    // The examination by name: the route's, or one chosen here when the hub opened the screen.
    body->addWidget(examChooser(container, examinationId, this, m_subscriptions, [this](const QString &id) { showExam(id); }));
    body->addWidget(m_content);
    body->addStretch(1);
}

void ResultAnalyticsScreen::showExam(const QString &examinationId)
{
    QPointer<ResultAnalyticsScreen> self(this);
    // Held in a single member, apart from m_subscriptions, so that choosing another examination
    // replaces the handle of the former one and they do not pile up.
    m_analytics = m_container.listen(
        resultAnalyticsProvider(examinationId),
        [self](const auto &, const providers::AsyncValue<Json> &next) {
            if (!self) {
                return;
            }
            QVBoxLayout *layout = self->m_contentLayout;
            // Each state starts from an empty area, so loading text, an error or older figures are
            // never left standing above the new content.
            while (QLayoutItem *item = layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            // Only the first load shows the loading text. When earlier figures exist, they are
            // drawn again below while the new ones are on their way.
            if (next.isLoading() && !next.hasValue()) {
                layout->addWidget(new QLabel(QStringLiteral("Loading\u2026")));
                return;
            }
            if (next.hasError()) {
                auto *error = new QLabel(QStringLiteral("Error: ") + examErrorOf(next));
                error->setAlignment(Qt::AlignCenter);
                layout->addWidget(error);
                return;
            }
            const Json map = next.valueOrPrevious().value_or(Json::object());
            // Adds a titled card to the area and returns its inner layout, so that a caller can
            // append lines of its own. The grade and subject cards below do so; the first two pass
            // their single line along and ignore the result.
            auto card = [layout](const QString &title, const QString &line) {
                auto *c = new presentation::VeltraCard;
                c->setPadding(16);
                auto *l = new QVBoxLayout(c->body());
                l->setContentsMargins(0, 0, 0, 0);
                l->addWidget(examBold(title));
                // A null string means that no line is wanted, which is what QString() passes. An
                // empty but non-null string would still add a label.
                if (!line.isNull()) {
                    l->addWidget(new QLabel(line));
                }
                layout->addWidget(c);
                return l;
            };
            card(QStringLiteral("Class Result Summary"),
                 QStringLiteral("Pass: ") + examFigureText(examField(map, "passPercentage")) + QStringLiteral("%, Fail: ") +
                     examFigureText(examField(map, "failPercentage")) + QLatin1Char('%'));
            card(QStringLiteral("Score Metrics"),
                 QStringLiteral("Highest: ") + examFigureText(examField(map, "highestMarks")) + QStringLiteral(", Lowest: ") +
                     examFigureText(examField(map, "lowestMarks")) + QStringLiteral(", Avg: ") +
                     examFigureText(examField(map, "averageMarks")));
            QVBoxLayout *grades = card(QStringLiteral("Grade Distribution"), QString());
            const Json &distribution = examField(map, "gradeDistribution");
            // Without a usable distribution the card keeps its title and simply has no lines.
            if (distribution.is_object()) {
                for (auto it = distribution.begin(); it != distribution.end(); ++it) {
                    auto *line = new QHBoxLayout;
                    line->addWidget(new QLabel(QStringLiteral("Grade ") + QString::fromStdString(it.key())));
                    line->addStretch(1);
                    // The unit follows the number as displayed: "1 student", but "0 students" and
                    // "12 students".
                    line->addWidget(new QLabel(examNumberText(it.value())
                                               + (examNumberText(it.value()) == QLatin1String("1") ? QStringLiteral(" student")
                                                                                                  : QStringLiteral(" students"))));
                    grades->addLayout(line);
                }
            }
            QVBoxLayout *subjects = card(QStringLiteral("Subject Analysis"), QString());
            subjects->addWidget(new QLabel(QStringLiteral("Strong Subjects: ") + examNames(examField(map, "strongSubjects"))));
            subjects->addWidget(new QLabel(QStringLiteral("Weak Subjects: ") + examNames(examField(map, "weakSubjects"))));
            auto *trend = new presentation::VeltraCard;
            trend->setPadding(16);
            trend->setTappable(true);
            trend->setObjectName(QStringLiteral("analyticsTrend"));
            auto *trendLayout = new QVBoxLayout(trend->body());
            trendLayout->setContentsMargins(0, 0, 0, 0);
            trendLayout->addWidget(examBold(QStringLiteral("AI Student Progress Trend")));
            auto *subtitle = new QLabel(QStringLiteral("Advanced predictive analytics over time"));
            subtitle->setProperty("kitText", QStringLiteral("muted"));
            trendLayout->addWidget(subtitle);
            // The screen is the context object, so Qt drops the connection when it is destroyed
            // and the raw pointer in the lambda is not used after that.
            QObject::connect(trend, &presentation::VeltraCard::tapped, self, [screen = self.data()] {
                Toast::show(screen, QStringLiteral("Progress trends are not available yet"));
            });
            layout->addWidget(trend);
        },
        providers::ListenOptions {true});
}

ResultAnalyticsScreen::~ResultAnalyticsScreen() = default;

QString ResultAnalyticsScreen::contentText() const
{
    // Returns what is on display at the moment, which may be the loading text or an error instead
    // of figures.
    QStringList texts;
    for (const QLabel *label : m_content->findChildren<QLabel *>()) {
        texts << label->text();
    }
    return texts.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------------------------------------------------

ResultListScreen::ResultListScreen(ExamNavigate push, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("resultListScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Student Results"));
    // This screen reads no data: it consists of the empty state and one button that leads on to
    // the marksheet export.
    auto *empty = new presentation::ErpEmptyState(presentation::icons::kGrading,
                                                  QStringLiteral("Student Subject-wise Result List"), QString());
    auto *button = new QPushButton(QStringLiteral("PDF Marksheet Export"));
    button->setObjectName(QStringLiteral("pdfMarksheetExport"));
    // Resolved once, while the screen is built. The lambda keeps its own copies of the route and
    // of push, since the constructor's parameters are gone by the time of a click.
    const QString route = presentation::PremiumNavigation::resolveRoute(QStringLiteral("PDF Marksheet"));
    connect(button, &QPushButton::clicked, this, [push, route] {
        // push may be an empty function, and calling an empty std::function throws; the click then
        // does nothing.
        if (push) {
            push(route);
        }
    });
    empty->setActionWidget(button);
    frame->setBody(empty);
}

// ---------------------------------------------------------------------------------------------------------

StudentReportCardsScreen::StudentReportCardsScreen(providers::ProviderContainer &container, QString studentId,
                                                   ExamNavigate push, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("studentReportCardsScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("My Results"));
    // As in the list of an examination's cards, the cells set below must follow this order, and
    // index 2 in the badge call is the status.
    m_list = new ActionList({{QStringLiteral("Examination")}, {QStringLiteral("Result")}, examStatusColumn(QStringLiteral("Status"))});
    m_list->setObjectName(QStringLiteral("studentReportCards"));
    m_list->setEmptyState(presentation::icons::kGrading, QStringLiteral("No report cards available."),
                          QStringLiteral("Published report cards appear here."));
    examBadgeColumn(m_list, 2);
    m_list->addRowAction(QStringLiteral("Open"), QStringLiteral("studentReportCardOpen"), [](int) { return true; },
                         [this, push](int row) {
                             // The row counts into m_cards, which the listener below replaces
                             // together with the rows. The lower bound is tested before the cast
                             // to size_t, where a negative row would become a huge index.
                             if (push && row >= 0 && row < int(m_cards.size())) {
                                 push(kExamBase + QStringLiteral("/report-cards/detail/") + m_cards[size_t(row)].id);
                             }
                         });
    frame->setBody(m_list);
    QPointer<StudentReportCardsScreen> self(this);
    m_subscriptions.push_back(container.listen(
        studentReportCardsProvider(studentId),
        [self](const auto &, const providers::AsyncValue<std::vector<ReportCard>> &next) {
            if (!self) {
                return;
            }
            const auto errorOf = [](const auto &failed) { return QStringLiteral("Error: ") + examErrorOf(failed); };
            // Loading, error and empty states are left to the shared helper, with errorOf
            // supplying the error text. The last lambda captures by reference, so it must run
            // before this listener returns and must not be stored.
            presentation::showListState(self->m_list, next, errorOf, [&](const std::vector<ReportCard> &cards) {
                // Copied into the member because the "Open" action looks the card up long after
                // this call, when the provider's value may have changed.
                self->m_cards = cards;
                QList<QVariantList> rows;
                QStringList ids;
                for (const ReportCard &c : self->m_cards) {
                    rows.append(QVariantList {c.academicYear + QStringLiteral(" - Term ") + c.term,
                                              QStringLiteral("Grade: ") + c.finalGrade + QStringLiteral(" | ") +
                                                  examPercentText(c.percentage) + QLatin1Char('%'),
                                              c.status});
                    ids << c.id;
                }
                // Rows and ids come from the same pass over m_cards, so entry n of each belongs to
                // the same card.
                self->m_list->setRows(std::move(rows), std::move(ids));
            });
        },
        providers::ListenOptions {true}));
}

StudentReportCardsScreen::~StudentReportCardsScreen() = default;

} // namespace veltra::examinations
