/*
 * Shows homework submissions from three sides: a teacher's list with file viewing and grading, a
 * student's homework list beside a detail panel for handing work in, and a parent's page that
 * builds one student view per linked child. Data comes in through container subscriptions whose
 * callbacks rebuild the widgets; writes go out as coroutines through a provider's notifier. In the
 * student view homework and submissions arrive separately, refresh() joins them by homework id and
 * showDetail() rebuilds the panel from the result. Callbacks and coroutines that may run after
 * their widget is gone hold a QPointer and test it before touching members.
 */
#include "features/homework/presentation/homework_screens.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/list_state.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/homework/presentation/homework_providers.h"
#include "features/homework/presentation/homework_screen_support.h"
#include "veltra/foundation/async_utils.h"

#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace veltra::homework {

using presentation::ActionList;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;
using namespace detail;

// ---------------------------------------------------------------------------------------------------------

TeacherSubmissionsScreen::TeacherSubmissionsScreen(providers::ProviderContainer &container, QString homeworkId,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_homeworkId(std::move(homeworkId))
{
    setObjectName(QStringLiteral("teacherSubmissionsScreen"));
    // hwFramed() fills this pointer in, so it has to run before the first use of frame further
    // down.
    ScreenFrame *frame = nullptr;
    hwFramed(this, QStringLiteral("Submissions"), frame);
    m_list = new ActionList({{QStringLiteral("Student ID")},
                             {QStringLiteral("Status")},
                             {QStringLiteral("Grade")},
                             {QStringLiteral("Student Remarks")},
                             {QStringLiteral("Teacher Remarks")},
                             {QStringLiteral("Files"), Qt::AlignRight | Qt::AlignVCenter}});
    m_list->setObjectName(QStringLiteral("submissionList"));
    m_list->setEmptyState(presentation::icons::kInbox, QStringLiteral("No submissions yet."),
                          QStringLiteral("Submissions appear here as students hand in their work."));
    // Both callbacks index m_submissions by row number, so they depend on that vector having the
    // same order as the rows of the list.
    m_list->addRowAction(QStringLiteral("View File"), QStringLiteral("submissionViewFile"),
                         [this](int row) { return !m_submissions[size_t(row)].studentAttachments.isEmpty(); },
                         [this](int row) { viewFiles(row); });
    m_list->addRowAction(QStringLiteral("Grade Submission"), QStringLiteral("submissionGrade"), [](int) { return true; },
                         [this](int row) { gradeRow(row); });
    // Retry, refresh and the subscription below name the same provider with the same homework id.
    // Invalidating any other key would leave this list as it is.
    connect(m_list, &ActionList::retryRequested, this,
            [this] { m_container.invalidate(teacherSubmissionsProvider(m_homeworkId)); });
    frame->setBody(m_list);
    frame->setRefreshAction([this] { m_container.invalidate(teacherSubmissionsProvider(m_homeworkId)); });
    QPointer<TeacherSubmissionsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        teacherSubmissionsProvider(m_homeworkId),
        [self](const auto &, const providers::AsyncValue<std::vector<HomeworkSubmission>> &next) {
            if (!self) {
                return;
            }
            const auto errorOf = [](const auto &failed) { return QStringLiteral("Error: ") + hwErrorOf(failed); };
            presentation::showListState(self->m_list, next, errorOf, [&](const std::vector<HomeworkSubmission> &submitted) {
                // Assigned before setRows(), so that row callbacks asking about a new row already
                // find its submission. The rows are built from the member in the same loop order,
                // which keeps row i equal to m_submissions[i].
                self->m_submissions = submitted;
                QList<QVariantList> rows;
                QStringList ids;
                for (const HomeworkSubmission &s : self->m_submissions) {
                    // The values follow the column order given to ActionList in the constructor.
                    // Unset grades and remarks become empty cells, and the last cell is a count:
                    // an ungraded submission with two files and no remarks ends in "", "", "", 2.
                    rows.append(QVariantList {s.studentId, s.status, s.grade.value_or(QString()),
                                              s.studentRemarks.value_or(QString()), s.teacherRemarks.value_or(QString()),
                                              int(s.studentAttachments.size())});
                    ids << s.id;
                }
                self->m_list->setRows(std::move(rows), std::move(ids));
            });
        },
        providers::ListenOptions {true}));
}

TeacherSubmissionsScreen::~TeacherSubmissionsScreen() = default;

void TeacherSubmissionsScreen::viewFiles(int row)
{
    if (row < 0 || row >= int(m_submissions.size())) {
        return;
    }
    // A copy, because the menu entries are used after this method has returned and the submissions
    // may have been replaced by then. With one file there is nothing to choose, so it opens
    // directly.
    const QStringList files = m_submissions[size_t(row)].studentAttachments;
    if (files.size() == 1) {
        hwOpenUrl(m_container, this, files.first());
        return;
    }
    // popup() returns at once, so the menu cannot live on the stack; WA_DeleteOnClose frees it
    // when it closes. Entries count from 1 while the list counts from 0: three files give "View
    // File 1" to "View File 3".
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (int i = 0; i < files.size(); ++i) {
        const QString url = files[i];
        menu->addAction(QStringLiteral("View File %1").arg(i + 1), this, [this, url] { hwOpenUrl(m_container, this, url); });
    }
    menu->popup(QCursor::pos());
}

void TeacherSubmissionsScreen::gradeRow(int row)
{
    if (row < 0 || row >= int(m_submissions.size())) {
        return;
    }
    // The id is kept instead of the row number because the dialog does not block. If the list
    // reloads while it is open, the same row may hold another student's submission, but the id
    // still names the one that was chosen.
    const QString submissionId = m_submissions[size_t(row)].id;
    auto *dialog = new presentation::FormDialog(QStringLiteral("Grade Submission"), this);
    dialog->setObjectName(QStringLiteral("gradeDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    presentation::FormView *form = dialog->form();
    form->addTextField(QStringLiteral("grade"), QStringLiteral("Grade (e.g., A, B, 90/100)"));
    form->addTextField(QStringLiteral("remarks"), QStringLiteral("Teacher Remarks"));
    form->saveButton()->setText(QStringLiteral("Save"));
    // The dialog deletes itself on closing, which can happen while a save is still under way. The
    // guard becomes null then, and both the save handler and the coroutine test it before using
    // the form.
    QPointer<presentation::FormDialog> guard(dialog);
    connect(form, &presentation::FormView::saveRequested, dialog, [this, guard, submissionId] {
        if (!guard) {
            return;
        }
        const auto values = guard->form()->values();
        guard->form()->setSaving(true);
        // The lambda captures nothing and takes all it needs as parameters. A coroutine copies its
        // by-value parameters into its own frame, but captures stay in the lambda object, which is
        // gone once this handler returns. The container is the one reference and must outlive the
        // save.
        auto grade = [](providers::ProviderContainer &container, QString homeworkId, QString id, QString g, QString r,
                        QPointer<presentation::FormDialog> dialog) -> QCoro::Task<> {
            QString failure;
            try {
                // Both optionals are set even when a field was left blank, so the notifier
                // receives an empty string, not a missing value.
                co_await container.read(teacherSubmissionsProvider(homeworkId).notifier())
                    .gradeSubmission(id, std::optional<QString>(g), std::optional<QString>(r));
            } catch (const std::exception &error) {
                // An exception must not leave the coroutine, as the form would then stay in its
                // saving state. Its text goes to finishSave() below instead, and an empty text
                // stands for success.
                failure = hwErrorOf(error);
            }
            if (!dialog) {
                co_return;
            }
            // The dialog closes only when finishSave() returns true; otherwise it stays open with
            // what the teacher typed.
            if (dialog->form()->finishSave(failure)) {
                dialog->accept();
            }
        };
        fireAndForget(grade(m_container, m_homeworkId, submissionId, values.value(QStringLiteral("grade")),
                            values.value(QStringLiteral("remarks")), guard),
                      QStringLiteral("HomeworkGrade"));
    });
    connect(form, &presentation::FormView::cancelRequested, dialog, &QDialog::reject);
    if (m_hook) {
        m_hook(dialog);
    }
    // open() shows the dialog without blocking, so this method returns before anything is graded.
    // The hook therefore has to come first, when the form and its connections are complete.
    dialog->open();
}

// ---------------------------------------------------------------------------------------------------------

StudentHomeworkScreen::StudentHomeworkScreen(providers::ProviderContainer &container, std::optional<QString> studentId,
                                             std::optional<QString> classId, std::optional<QString> sectionId,
                                             QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("studentHomeworkScreen"));
    const QString uid = hwUid(m_container);
    // Without a studentId the screen is about the signed-in user. With one, as from the parent's
    // page, it shows that student.
    m_studentId = studentId.value_or(uid);
    // Decides whether the screen may change anything: attaching, submitting and withdrawing all
    // test it. The check for an empty uid keeps a signed-out user with an empty student id from
    // counting as the student.
    m_self = !uid.isEmpty() && uid == m_studentId;
    // m_params is set here and not changed afterwards. It is the key of the homework provider, and
    // the subscription, retry and refresh must all use the same one.
    m_params.classId = std::move(classId);
    m_params.sectionId = std::move(sectionId);
    ScreenFrame *frame = nullptr;
    hwFramed(this, QStringLiteral("Homework"), frame);
    // Signed out, the screen is just this label. The list and detail panel are not created and
    // nothing is subscribed; refresh() returns early on the null m_list, and message() has a text
    // only in this case.
    if (uid.isEmpty()) {
        m_message = new QLabel(QStringLiteral("Please sign in to view homework."));
        m_message->setAlignment(Qt::AlignCenter);
        frame->setBody(m_message);
        return;
    }
    auto *subject = hwSubjectFilter(m_container, QStringLiteral("studentHomeworkSubject"));
    // The filter takes the data of the chosen entry, not its visible text. An entry with empty
    // data turns the subject filter off, since refresh() skips the comparison for an empty
    // subject.
    connect(subject->comboBox(), &QComboBox::currentIndexChanged, this,
            [this, subject] { setSubject(subject->comboBox()->currentData().toString()); });
    auto *search = new presentation::VeltraTextField(QStringLiteral("Search"));
    search->setObjectName(QStringLiteral("studentHomeworkSearch"));
    connect(search, &presentation::VeltraTextField::textChanged, this, [this](const QString &t) { setSearchText(t); });
    auto *filters = new presentation::ResponsiveFormRow;
    filters->addWidget(subject);
    filters->addWidget(search);
    frame->addFilter(filters);

    auto *splitter = new QSplitter(Qt::Horizontal);
    m_list = new ActionList({{QStringLiteral("Title")}, {QStringLiteral("Subject")}, hwDueColumn(),
                             {QStringLiteral("Submission")}, {QStringLiteral("Grade")}});
    m_list->setObjectName(QStringLiteral("studentHomeworkList"));
    m_list->list()->setColumnWidth(0, 240);
    m_list->setEmptyState(presentation::icons::kAssignment, QStringLiteral("No homework assigned yet."),
                          QStringLiteral("Homework of the class appears here."));
    // Losing the current row empties m_selected, which clears the detail panel. The next refresh()
    // then falls back to the first homework shown.
    connect(m_list, &ActionList::selectionEdited, this, [this] {
        const int row = m_list->currentRow();
        m_selected = row >= 0 ? m_list->idAt(row) : QString();
        showDetail();
    });
    // Either provider may have caused the error on display, so both are loaded again.
    connect(m_list, &ActionList::retryRequested, this, [this] {
        m_container.invalidate(homeworkListProvider(m_params));
        m_container.invalidate(studentSubmissionsProvider(m_studentId));
    });
    splitter->addWidget(m_list);
    auto *detailScroll = new QScrollArea;
    detailScroll->setWidgetResizable(true);
    detailScroll->setFrameShape(QFrame::NoFrame);
    m_detail = new QWidget;
    m_detail->setObjectName(QStringLiteral("homeworkDetail"));
    m_detailLayout = new QVBoxLayout(m_detail);
    m_detailLayout->setContentsMargins(16, 12, 16, 12);
    detailScroll->setWidget(m_detail);
    splitter->addWidget(detailScroll);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({640, 420});
    frame->setBody(splitter);
    frame->setRefreshAction([this] {
        m_container.invalidate(homeworkListProvider(m_params));
        m_container.invalidate(studentSubmissionsProvider(m_studentId));
    });

    QPointer<StudentHomeworkScreen> self(this);
    // The two subscriptions may deliver in any order. Each stores its latest state and calls
    // refresh(), which waits until both have reported at least once.
    m_subscriptions.push_back(m_container.listen(
        homeworkListProvider(m_params),
        [self](const auto &, const providers::AsyncValue<std::vector<Homework>> &next) {
            if (self) {
                self->m_homework = next;
                self->refresh();
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        studentSubmissionsProvider(m_studentId),
        [self](const auto &, const providers::AsyncValue<std::vector<HomeworkSubmission>> &next) {
            if (self) {
                self->m_submissions = next;
                self->refresh();
            }
        },
        providers::ListenOptions {true}));
}

StudentHomeworkScreen::~StudentHomeworkScreen() = default;

void StudentHomeworkScreen::setSubject(const QString &subject)
{
    m_subject = subject;
    refresh();
}

void StudentHomeworkScreen::setSearchText(const QString &text)
{
    m_search = text;
    refresh();
}

QString StudentHomeworkScreen::message() const
{
    return m_message ? m_message->text() : QString();
}

// Matches by homework id, and the first match wins. The result is also empty while no submissions
// have been loaded, so a caller cannot tell "not loaded" from "not submitted"; refresh() settles
// the loading case before it builds rows.
std::optional<HomeworkSubmission> StudentHomeworkScreen::submissionOf(const QString &homeworkId) const
{
    if (!m_submissions || !m_submissions->hasValue()) {
        return std::nullopt;
    }
    for (const HomeworkSubmission &s : *m_submissions->valueOrPrevious()) {
        if (s.homeworkId == homeworkId) {
            return s;
        }
    }
    return std::nullopt;
}

void StudentHomeworkScreen::refresh()
{
    if (!m_list || !m_homework || !m_submissions) {
        return;
    }
    // Only a first load, with no value to show, switches to the loading state. A reload that still
    // carries its earlier value falls through and keeps the rows on screen.
    if ((m_homework->isLoading() && !m_homework->hasValue()) ||
        (m_submissions->isLoading() && !m_submissions->hasValue())) {
        m_list->setLoading();
        return;
    }
    // If both failed, the homework error is the one shown. Returning here leaves m_shown and the
    // detail panel as they were.
    if (m_homework->hasError() || m_submissions->hasError()) {
        m_list->setError(QStringLiteral("Error: ") +
                         (m_homework->hasError() ? hwErrorOf(*m_homework) : hwErrorOf(*m_submissions)));
        return;
    }
    m_shown.clear();
    QList<QVariantList> rows;
    QStringList ids;
    // Both filters ignore case, but the subject must match as a whole while the search may match
    // any part of the title. With subject "Math" and search "frac", "Fractions 2" in "math" stays,
    // and the same title in "Mathematics" is dropped.
    const QString needle = m_search.toLower();
    for (const Homework &h : m_homework->valueOrPrevious().value_or(std::vector<Homework> {})) {
        if (!m_subject.isEmpty() && h.subject.toLower() != m_subject.toLower()) {
            continue;
        }
        if (!needle.isEmpty() && !h.title.toLower().contains(needle)) {
            continue;
        }
        m_shown.push_back(h);
        const auto submission = submissionOf(h.id);
        // A homework without a submission record reads "not submitted"; otherwise the stored
        // status is shown unchanged, so "pending" appears as "pending".
        rows.append(QVariantList {h.title, h.subject, SafeDate::shownDate(h.dueDate.date()),
                                  submission ? submission->status : QStringLiteral("not submitted"),
                                  submission ? submission->grade.value_or(QString()) : QString()});
        ids << h.id;
    }
    m_list->setRows(std::move(rows), std::move(ids));
    // The first homework is picked only when nothing is selected. A selection that the filters
    // hide is not replaced here: showDetail() then finds no match in m_shown and leaves the panel
    // empty.
    if (m_selected.isEmpty() && !m_shown.empty()) {
        m_selected = m_shown.front().id;
    }
    if (!m_selected.isEmpty()) {
        m_list->selectId(m_selected);
    }
    showDetail();
    emit changed();
}

void StudentHomeworkScreen::selectHomework(const QString &homeworkId)
{
    // An id that is not among the shown homework is still stored, but gives an empty panel and an
    // empty detailMode().
    m_selected = homeworkId;
    if (m_list) {
        m_list->selectId(homeworkId);
    }
    showDetail();
}

QString StudentHomeworkScreen::detailText() const
{
    QStringList texts;
    for (const QLabel *label : m_detail->findChildren<QLabel *>()) {
        texts << label->text();
    }
    return texts.join(QLatin1Char('\n'));
}

// Rebuilds the whole panel from m_selected, m_shown, the matching submission, m_self and m_busy,
// so a change to any of these shows only after another call. m_mode is set on the way: the status
// for completed or graded work, "submit" for the student's own open work, and empty for no match
// or for another viewer of open work.
void StudentHomeworkScreen::showDetail()
{
    // takeAt() hands over the layout item, which is deleted here; a stretch has no widget and
    // needs nothing more.
    while (QLayoutItem *item = m_detailLayout->takeAt(0)) {
        if (item->widget()) {
            // The call may come from the click handler of a button in this very panel, so that
            // button must outlive the handler and is deleted later. Hiding it keeps the old
            // widgets from showing among the new ones until then.
            item->widget()->deleteLater();
            item->widget()->hide();
        }
        delete item;
    }
    m_mode.clear();
    const auto it = std::find_if(m_shown.begin(), m_shown.end(), [this](const Homework &h) { return h.id == m_selected; });
    if (it == m_shown.end()) {
        return;
    }
    const Homework h = *it;
    auto addLabel = [this](const QString &text, bool bold = false, bool muted = false) {
        auto *label = new QLabel(text);
        label->setWordWrap(true);
        if (bold) {
            label->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
        }
        if (muted) {
            label->setProperty("kitText", QStringLiteral("muted"));
        }
        m_detailLayout->addWidget(label);
        return label;
    };
    // Lays out one button per file. Object names count from 1, such as "teacherFile:1", and each
    // handler keeps its own copy of the url because the list it came from is gone by the time of a
    // click.
    auto addFileButtons = [this](const QString &label, const QStringList &files, const QString &objectPrefix) {
        auto *row = new QWidget;
        auto *flow = new presentation::FlowLayout(row, 8, 8);
        for (int i = 0; i < files.size(); ++i) {
            auto *button = new QPushButton(label);
            button->setObjectName(objectPrefix + QString::number(i + 1));
            const QString url = files[i];
            connect(button, &QPushButton::clicked, this, [this, url] { openFile(url); });
            flow->addWidget(button);
        }
        m_detailLayout->addWidget(row);
    };
    addLabel(h.title, true);
    addLabel(h.subject + QStringLiteral(" \u2022 Due: ") + SafeDate::shownDate(h.dueDate.date()), false, true);
    addLabel(QStringLiteral("Description:"), true);
    addLabel(h.description);
    if (!h.attachments.isEmpty()) {
        addLabel(QStringLiteral("Teacher Attachments:"), true);
        addFileButtons(QStringLiteral("View File"), h.attachments, QStringLiteral("teacherFile:"));
    }
    const auto submission = submissionOf(h.id);
    // Only these two statuses count as handed in. Any other, including the "pending" that
    // unsubmit() writes, falls through to the entry form below.
    if (submission && (submission->status == QLatin1String("completed") || submission->status == QLatin1String("graded"))) {
        m_mode = submission->status;
        addLabel(QStringLiteral("Your Submission"), true);
        if (submission->studentRemarks && !submission->studentRemarks->isEmpty()) {
            addLabel(*submission->studentRemarks);
        }
        addFileButtons(QStringLiteral("Submitted File"), submission->studentAttachments, QStringLiteral("submittedFile:"));
        if (submission->status == QLatin1String("graded")) {
            // "N/A" stands for a grade that was never set; a grade set to an empty text shows as
            // empty.
            addLabel(QStringLiteral("Grade: ") + submission->grade.value_or(QStringLiteral("N/A")), true);
            if (submission->teacherRemarks && !submission->teacherRemarks->isEmpty()) {
                addLabel(QStringLiteral("Teacher Note: ") + *submission->teacherRemarks);
            }
        } else if (m_self) {
            // Reached only for completed work viewed by its own student, so graded work offers no
            // way to withdraw it.
            auto *undo = new QPushButton(QStringLiteral("Unsubmit"));
            undo->setObjectName(QStringLiteral("homeworkUnsubmit"));
            undo->setEnabled(!m_busy);
            connect(undo, &QPushButton::clicked, this, [this] { unsubmit(); });
            m_detailLayout->addWidget(undo, 0, Qt::AlignLeft);
        }
        m_detailLayout->addStretch(1);
        return;
    }
    if (!m_self) {
        addLabel(QStringLiteral("Not submitted yet."), false, true);
        m_detailLayout->addStretch(1);
        return;
    }
    m_mode = QStringLiteral("submit");
    addLabel(QStringLiteral("Your Submission:"), true);
    auto *remarks = new presentation::VeltraTextField(QString());
    remarks->setObjectName(QStringLiteral("homeworkRemarks"));
    remarks->setHint(QStringLiteral("Add remarks (optional)"));
    // The text is restored before the signal is connected, so filling the field does not count as
    // an edit.
    remarks->setText(m_remarks.value(h.id));
    const QString id = h.id;
    // Each rebuild of the panel destroys this field, and attaching a file rebuilds it twice.
    // Saving every change under the homework's id keeps the remarks through that and through a
    // switch to another homework.
    connect(remarks, &presentation::VeltraTextField::textChanged, this,
            [this, id](const QString &text) { m_remarks[id] = text; });
    m_detailLayout->addWidget(remarks);
    const QStringList uploads = m_uploads.value(id);
    auto *chips = new QWidget;
    auto *flow = new presentation::FlowLayout(chips, 8, 8);
    for (int i = 0; i < uploads.size(); ++i) {
        auto *chip = new QPushButton(QStringLiteral("Attached File"));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setObjectName(QStringLiteral("attachedFile:%1").arg(i + 1));
        chip->setToolTip(QStringLiteral("Remove"));
        // The captured index holds only until the list changes, so each change is followed by
        // showDetail(), which numbers the chips anew. With files a, b and c, removing index 1
        // leaves two; an old chip for c would still point at index 2, past the end. Only the entry
        // in the draft is removed, not the stored file.
        connect(chip, &QPushButton::clicked, this, [this, id, i] {
            m_uploads[id].removeAt(i);
            showDetail();
        });
        flow->addWidget(chip);
    }
    m_detailLayout->addWidget(chips);
    auto *buttons = new QWidget;
    auto *buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    auto *attach = new QPushButton(QStringLiteral("Attach File"));
    attach->setObjectName(QStringLiteral("homeworkAttachFile"));
    attach->setEnabled(!m_busy);
    connect(attach, &QPushButton::clicked, this, [this] { attachFile(); });
    auto *submitButton = new presentation::VeltraPrimaryButton(QStringLiteral("Submit Homework"));
    submitButton->setObjectName(QStringLiteral("homeworkSubmit"));
    submitButton->setEnabled(!m_busy);
    connect(submitButton, &QPushButton::clicked, this, [this] { submit(); });
    buttonsLayout->addWidget(attach);
    buttonsLayout->addWidget(submitButton);
    buttonsLayout->addStretch(1);
    m_detailLayout->addWidget(buttons);
    m_detailLayout->addStretch(1);
}

void StudentHomeworkScreen::openFile(const QString &url)
{
    hwOpenUrl(m_container, this, url);
}

void StudentHomeworkScreen::attachFile()
{
    if (m_busy || m_selected.isEmpty() || !m_self) {
        return;
    }
    fireAndForget(upload(m_selected), QStringLiteral("HomeworkSubmissionFile"));
}

// Takes the id by value, so a finished upload is added to the homework it was started for even if
// the student has selected another meanwhile. m_busy covers the whole screen, so no second upload
// or submission can start until this one ends.
QCoro::Task<> StudentHomeworkScreen::upload(QString homeworkId)
{
    QPointer<StudentHomeworkScreen> self(this);
    m_busy = true;
    showDetail();
    // A submission's files live in the uploader's own folder, which only the uploader writes, under the homework
    // (whose teacher reads them).
    const QString folder = QStringLiteral("homework_submissions/") + hwUserSchool(m_container) + QLatin1Char('/') +
                           hwUid(m_container) + QLatin1Char('/') + homeworkId + QLatin1Char('/');
    // Stays empty when the upload throws, in which case the draft keeps its files unchanged and
    // only the busy state is lifted.
    std::optional<QString> url;
    try {
        url = co_await hwPickAndUpload(m_container, folder, QPointer<QWidget>(this));
    } catch (const std::exception &error) {
        if (self) {
            Toast::show(this, hwErrorOf(error), ToastKind::error, 4000);
        }
    }
    // The widget may have been destroyed during the wait. Members, m_busy included, may be touched
    // only after this test.
    if (!self) {
        co_return;
    }
    m_busy = false;
    if (url) {
        m_uploads[homeworkId].append(*url);
    }
    showDetail();
    emit changed();
}

void StudentHomeworkScreen::submit()
{
    if (m_busy || m_selected.isEmpty() || !m_self) {
        return;
    }
    // Files and remarks are both optional: value() gives an empty list or text for a homework
    // without a draft. The draft is not cleared afterwards, so it is there again if the work is
    // withdrawn during the life of this screen.
    fireAndForget(mark(m_selected, QStringLiteral("completed"), m_uploads.value(m_selected), m_remarks.value(m_selected)),
                  QStringLiteral("HomeworkSubmit"));
}

void StudentHomeworkScreen::unsubmit()
{
    if (m_busy || m_selected.isEmpty() || !m_self) {
        return;
    }
    // Withdrawing sends the status "pending" with no files and no remarks, through the same path
    // as submitting.
    fireAndForget(mark(m_selected, QStringLiteral("pending"), {}, QString()), QStringLiteral("HomeworkUnsubmit"));
}

// Parameters are by value because the coroutine outlives its caller's arguments; references would
// dangle after the first suspension. m_busy is set and the panel rebuilt before the wait, which
// disables the buttons at once.
QCoro::Task<> StudentHomeworkScreen::mark(QString homeworkId, QString status, QStringList files, QString remarks)
{
    QPointer<StudentHomeworkScreen> self(this);
    m_busy = true;
    showDetail();
    QString failure;
    try {
        co_await m_container.read(studentSubmissionsProvider(m_studentId).notifier())
            .markSubmission(homeworkId, status, files, remarks);
    } catch (const std::exception &error) {
        failure = hwErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    m_busy = false;
    if (!failure.isEmpty()) {
        Toast::show(this, failure, ToastKind::error, 4000);
    } else {
        Toast::show(this, status == QLatin1String("pending") ? QStringLiteral("Submission withdrawn")
                                                             : QStringLiteral("Homework submitted"),
                    ToastKind::success);
    }
    // Enables the buttons again. m_submissions is not changed here, so a new status reaches the
    // panel only when the submissions subscription delivers it.
    showDetail();
    emit changed();
}

// ---------------------------------------------------------------------------------------------------------

ParentHomeworkScreen::ParentHomeworkScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("parentHomeworkScreen"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("parentHomeworkMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_layout->addWidget(m_message);
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("parentHomeworkTabs"));
    // The tabs appear only for two or more children; until then the page holds the message or a
    // single view.
    m_tabs->hide();
    m_layout->addWidget(m_tabs);
    QPointer<ParentHomeworkScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        parentChildrenProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<students::Student>> &next) {
            if (!self) {
                return;
            }
            // As in the student view, a reload that still has a value skips the loading text and
            // goes on to rebuild the views.
            if (next.isLoading() && !next.hasValue()) {
                self->m_message->setText(QStringLiteral("Loading\u2026"));
                self->m_message->show();
                return;
            }
            if (next.hasError()) {
                self->m_message->setText(QStringLiteral("Error: ") + hwErrorOf(next));
                self->m_message->show();
                return;
            }
            const auto children = next.valueOrPrevious().value_or(std::vector<students::Student> {});
            // Each delivered list replaces the child views entirely, so their filters and
            // selection start afresh. removeTab() does not delete the page, hence the pointer is
            // taken first and the page deleted separately.
            while (self->m_tabs->count() > 0) {
                QWidget *page = self->m_tabs->widget(0);
                self->m_tabs->removeTab(0);
                page->deleteLater();
            }
            // Deleting a null pointer does nothing, so this also suits the first run. The reset
            // matters because the paths for no child and for several children create no new single
            // view, and the next delivery would delete the old one again.
            delete self->m_single;
            self->m_single = nullptr;
            if (children.empty()) {
                self->m_message->setText(QStringLiteral("No linked children found."));
                self->m_message->show();
                self->m_tabs->hide();
                return;
            }
            self->m_message->hide();
            if (children.size() == 1) {
                const students::Student &child = children.front();
                // Passing the child's id makes the view read-only for the parent, whose own uid
                // differs from it. The child's class and section select the homework list.
                self->m_single = new StudentHomeworkScreen(self->m_container, child.id, child.classId, child.sectionId);
                self->m_layout->addWidget(self->m_single);
                self->m_tabs->hide();
                return;
            }
            for (const students::Student &child : children) {
                self->m_tabs->addTab(new StudentHomeworkScreen(self->m_container, child.id, child.classId, child.sectionId),
                                     child.firstName + QLatin1Char(' ') + child.lastName);
            }
            self->m_tabs->show();
        },
        providers::ListenOptions {true}));
}

ParentHomeworkScreen::~ParentHomeworkScreen() = default;

QString ParentHomeworkScreen::message() const
{
    // isHidden() looks at the label's own state, while isVisible() would also be false as long as
    // the window around it is not on screen.
    return m_message->isHidden() ? QString() : m_message->text();
}

} // namespace veltra::homework
