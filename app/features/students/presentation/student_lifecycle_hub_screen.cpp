/*
 * Builds a four-tab screen for promoting students, transferring or withdrawing one student,
 * changing an academic year's state and naming class teachers. Listeners on the student, class and
 * section providers all lead to showStudents, which redraws the promote button and the transfer
 * list from the container's current values. The four operations share one path: check m_busy and
 * the inputs, call setBusy(true), start a small coroutine over the lifecycle repository through
 * fireAndForget, then clear the busy state and report in the banner. m_busy is common to them, so
 * this screen runs one at a time. Promotion and transfer also ask for confirmation first and
 * invalidate the student reads after a success. buildUi has to come first, since the other methods
 * write to the widgets it creates.
 */
#include "features/students/presentation/student_lifecycle_hub_screen.h"

#include "core/presentation/action_list.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/progress_dialog.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "core/forms/form_fields.h"
#include "features/structure/presentation/structure_pickers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/data/student_lifecycle_repository.h"
#include "features/students/presentation/student_lifecycle_providers.h"
#include "features/students/presentation/student_providers.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QComboBox>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableView>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace veltra::students {

using presentation::ConfirmDialog;
using presentation::VeltraPrimaryButton;
using presentation::VeltraTextField;

namespace {

// Caps only the fallback pick in promoteSelected; an explicit selection is passed on whole. The
// number 50 is also written out in the promote button's text and in the promotion tab's note, so
// the three have to change together.
constexpr int kHubBulkLimit = 50;

// Takes its arguments by value, as the other wrappers here do: the coroutine frame then holds its
// own repository pointer and strings, which stay alive across the await even if the screen is
// closed or its fields are edited meanwhile.
QCoro::Task<Result<PromotionResult>> hubPromote(std::shared_ptr<StudentLifecycleRepository> repository, QString schoolId,
                                                QStringList ids, QString yearId, QString classId, QString sectionId,
                                                QString reason, StudentLifecycleRepository::PromotionProgress progress)
{
    // This screen offers no way to mark students as detained, so the list goes in empty. As a
    // local of the coroutine it lives in the frame until the awaited call has ended.
    const QStringList detained;
    co_return co_await repository->promoteStudents(schoolId, ids, yearId, classId, sectionId, reason, detained, progress);
}

// The reason is fixed here, because the transfer tab has no field for one. The destination is
// filled in by transfer(), which decides by kind whether there is one at all.
QCoro::Task<Result<TransferRecord>> hubTransfer(std::shared_ptr<StudentLifecycleRepository> repository, Student student,
                                                QString kind, std::optional<QString> destination)
{
    co_return co_await repository->transferOrWithdraw(student, kind, QStringLiteral("Parent request"), destination);
}

QCoro::Task<Result<AcademicSessionState>> hubSession(std::shared_ptr<StudentLifecycleRepository> repository,
                                                     QString schoolId, QString yearId, QString action)
{
    co_return co_await repository->mutateSession(schoolId, yearId, action);
}

QCoro::Task<Result<TeacherAssignment>> hubAssign(std::shared_ptr<StudentLifecycleRepository> repository,
                                                 TeacherAssignment assignment)
{
    co_return co_await repository->saveTeacherAssignment(assignment);
}

// The school's teachers that are not archived, as the picker names them: "First Last (employee id)", by name.
QCoro::Task<std::vector<std::pair<QString, QString>>> hubTeachers(std::shared_ptr<teachers::TeacherRepository> repository)
{
    std::vector<std::pair<QString, QString>> named;
    // A missing repository and a failed listing both end in an empty list, so the caller can't
    // tell them from a school without teachers and shows the same "No teachers yet" entry for all
    // three.
    if (!repository) {
        co_return named;
    }
    teachers::TeacherQueryParams query;
    query.archived = false;
    const auto listed = co_await repository->getTeachers(query);
    if (!listed) {
        co_return named;
    }
    for (const teachers::Teacher &teacher : *listed) {
        // The outer trim removes the joining space when one of the two names is blank. With both
        // names and employee id T-7 the entry reads "First Last (T-7)", with no name it is "T-7",
        // and a teacher with neither is left out below because the picker would have nothing to
        // show.
        QString name = (teacher.firstName.trimmed() + QLatin1Char(' ') + teacher.lastName.trimmed()).trimmed();
        if (name.isEmpty()) {
            name = teacher.employeeId.trimmed();
        } else if (!teacher.employeeId.trimmed().isEmpty()) {
            name += QStringLiteral(" (") + teacher.employeeId.trimmed() + QLatin1Char(')');
        }
        if (!name.isEmpty()) {
            named.emplace_back(name, teacher.id);
        }
    }
    // Compares by the user's locale rather than by character code. The sort is stable, so teachers
    // whose entries compare equal keep the order in which the repository listed them.
    std::stable_sort(named.begin(), named.end(),
                     [](const auto &a, const auto &b) { return QString::localeAwareCompare(a.first, b.first) < 0; });
    co_return named;
}

QString hubFlag(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// A tab page: a muted note on top, then the content, in a scroll area so small windows keep every field.
QWidget *hubPage(const QString &note, QWidget *content, QWidget *parent)
{
    // Created without a parent and handed to scrollArea below. The content takes the stretch, so
    // it gets the height the note leaves over.
    auto *inner = new QWidget;
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    auto *noteLabel = new QLabel(note, inner);
    noteLabel->setProperty("kitText", QStringLiteral("muted"));
    noteLabel->setWordWrap(true);
    layout->addWidget(noteLabel);
    layout->addWidget(content, 1);
    auto *scroll = presentation::scrollArea(inner, parent);
    return scroll;
}


} // namespace

StudentLifecycleHubScreen::StudentLifecycleHubScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("studentLifecycleHubScreen"));
    // Before the listeners and the first showStudents call, because showStudents writes to the
    // promote area and the transfer list without checking that they exist.
    buildUi();
    // The callbacks hold a QPointer instead of a bare this: it turns null when the screen is
    // destroyed, so a late notification does nothing.
    QPointer<StudentLifecycleHubScreen> self(this);
    // The values passed to the callback are ignored. showStudents reads the providers itself,
    // which lets the same method serve the student list, the structure lists, setBusy and the
    // first drawing.
    m_subscriptions.push_back(m_container.listen(
        studentListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showStudents();
            }
        },
        {}, [](std::exception_ptr) {}));
    // The rows name classes and sections: shown again when the structure arrives or changes.
    const auto again = [self](const auto &, const auto &) {
        if (self) {
            self->showStudents();
        }
    };
    m_subscriptions.push_back(m_container.listen(structure::classListProvider, again, {}, [](std::exception_ptr) {}));
    m_subscriptions.push_back(m_container.listen(structure::sectionListProvider, again, {}, [](std::exception_ptr) {}));
    // Draws the present state once, so the screen shows loading, an error or the rows without
    // waiting for a provider to change.
    showStudents();
}

StudentLifecycleHubScreen::~StudentLifecycleHubScreen()
{
    // promoteSelected sets m_progress when a run starts and its callback resets it to null, so it
    // is set here only if the screen goes away while a promotion is still running.
    if (m_progress) {
        m_progress->deleteLater();
    }
}

void StudentLifecycleHubScreen::buildUi()
{
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("Student & Academic Lifecycle"));

    auto *body = new QWidget(m_frame);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(12);

    auto *banner = new QFrame(body);
    banner->setObjectName(QStringLiteral("lifecycleBanner"));
    banner->setProperty("kitRole", QStringLiteral("surface"));
    auto *bannerLayout = new QHBoxLayout(banner);
    bannerLayout->setContentsMargins(16, 10, 10, 10);
    m_bannerText = new QLabel(banner);
    m_bannerText->setObjectName(QStringLiteral("lifecycleStatus"));
    m_bannerText->setWordWrap(true);
    m_bannerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *dismiss = new QPushButton(QStringLiteral("Dismiss"), banner);
    dismiss->setObjectName(QStringLiteral("lifecycleDismiss"));
    connect(dismiss, &QPushButton::clicked, this, [this] { setStatus(QString()); });
    bannerLayout->addWidget(m_bannerText, 1);
    bannerLayout->addWidget(dismiss);
    // An explicit hide keeps the banner out of sight when the screen itself is shown. From here on
    // setStatus decides: text shows the banner, and the empty text sent by Dismiss hides it again.
    banner->hide();
    m_banner = banner;
    bodyLayout->addWidget(banner);

    m_tabs = new QTabWidget(body);
    m_tabs->setObjectName(QStringLiteral("lifecycleTabs"));
    // The tabs are all built up front, not on first opening: setBusy enables and disables buttons
    // on each of them, and showStudents fills the first two, whichever tab is in front.
    m_tabs->addTab(buildPromotionTab(), QStringLiteral("Promotion"));
    m_tabs->addTab(buildTransferTab(), QStringLiteral("Transfer / Withdraw"));
    m_tabs->addTab(buildSessionTab(), QStringLiteral("Session"));
    m_tabs->addTab(buildAssignmentTab(), QStringLiteral("Assignments"));
    bodyLayout->addWidget(m_tabs, 1);
    m_frame->setBody(body);
}

QWidget *StudentLifecycleHubScreen::buildPromotionTab()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The target class, section and session are picked by name from the school's structure.
    structure::StructurePicker::Options target;
    target.classLabel = QStringLiteral("Target class");
    target.sectionLabel = QStringLiteral("Target section");
    target.yearLabel = QStringLiteral("Target academic year");
    target.years = true;
    // The picker belongs to the screen, but its fields are placed in this tab's layout below,
    // which reparents them to the tab's content. The picker is kept as a member because
    // promoteSelected asks it for the chosen ids.
    m_target = new structure::StructurePicker(m_container, target, this);
    m_target->classField()->setObjectName(QStringLiteral("promotionTargetClass"));
    m_target->sectionField()->setObjectName(QStringLiteral("promotionTargetSection"));
    m_target->yearField()->setObjectName(QStringLiteral("promotionTargetYear"));
    m_reason = new VeltraTextField(QStringLiteral("Reason / audit note"), content);
    m_reason->setObjectName(QStringLiteral("promotionReason"));
    m_reason->setText(QStringLiteral("Annual promotion"));
    m_reason->setTextInputAction(presentation::TextInputAction::done);
    for (QWidget *field : std::initializer_list<QWidget *> {m_target->classField(), m_target->sectionField(),
                                                             m_target->yearField(), m_reason}) {
        field->setMaximumWidth(520);
        layout->addWidget(field);
    }

    // Three pages share one place: the button, a loading bar and an error text. showStudents picks
    // the page from the state of the student list.
    m_promoteArea = new QStackedWidget(content);
    m_promoteArea->setMaximumWidth(520);
    // Created without text; showStudents writes the label, since it contains the number of active
    // students.
    m_promote = new VeltraPrimaryButton(QString(), m_promoteArea);
    m_promote->setObjectName(QStringLiteral("lifecyclePromote"));
    connect(m_promote, &QPushButton::clicked, this, &StudentLifecycleHubScreen::promoteSelected);
    // Submitting the reason field starts the same promotion as the button. setBusy doesn't disable
    // this field, so the m_busy check at the top of promoteSelected is what stops a second run
    // from here.
    connect(m_reason, &VeltraTextField::submitted, this, &StudentLifecycleHubScreen::promoteSelected);
    m_promoteLoading = new QProgressBar(m_promoteArea);
    m_promoteLoading->setObjectName(QStringLiteral("lifecyclePromoteLoading"));
    // An equal minimum and maximum of 0 makes Qt draw a moving bar without a percentage, which
    // fits a load of unknown length.
    m_promoteLoading->setRange(0, 0);
    m_promoteLoading->setTextVisible(false);
    m_promoteLoading->setMaximumHeight(4);
    m_promoteError = new QLabel(m_promoteArea);
    m_promoteError->setObjectName(QStringLiteral("lifecyclePromoteError"));
    m_promoteError->setProperty("kitText", QStringLiteral("error"));
    m_promoteError->setWordWrap(true);
    m_promoteArea->addWidget(m_promote);
    m_promoteArea->addWidget(m_promoteLoading);
    m_promoteArea->addWidget(m_promoteError);
    // A fixed height keeps the tab from shifting when the page changes between the thin loading
    // bar, the button and the error text.
    m_promoteArea->setFixedHeight(48);
    layout->addWidget(m_promoteArea);
    layout->addStretch();
    return hubPage(QStringLiteral("Promote the chosen students, or the first 50 active ones, to the target class, section and "
                                  "academic year."),
                   content, this);
}

QWidget *StudentLifecycleHubScreen::buildTransferTab()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    auto *hint = new QLabel(QStringLiteral("Choose a student, then Transfer, Withdraw or Migration from its menu."), page);
    hint->setProperty("kitText", QStringLiteral("muted"));
    layout->addWidget(hint);

    m_transferList = new presentation::ActionList({{QStringLiteral("Student")}, {QStringLiteral("Admission No.")},
                                                   {QStringLiteral("Class / Section")}},
                                                  page);
    m_transferList->setObjectName(QStringLiteral("lifecycleTransferList"));
    m_transferList->setEmptyState(presentation::icons::kGroups, QStringLiteral("No active students"),
                                  QStringLiteral("Active students of this school appear here."));
    // Enter or a double click on a row opens its menu; so does the context menu key's mouse twin.
    connect(m_transferList->list(), &presentation::DataList::rowActivated, this, [this](int) { openRowMenu(); });
    // Without this policy the view would not emit customContextMenuRequested. The position in that
    // signal is dropped, because openRowMenu works on the list's current row and places the menu
    // by that row.
    m_transferList->list()->view()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_transferList->list()->view(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint &) { openRowMenu(); });
    // Retry only invalidates the reads. A new list then reaches the screen through the
    // constructor's listener, so there is no separate reload path to keep in step.
    connect(m_transferList, &presentation::ActionList::retryRequested, this,
            [this] { invalidateStudentReads(m_container); });
    layout->addWidget(m_transferList, 1);

    auto *row = new QHBoxLayout;
    m_transferActions = new QPushButton(QStringLiteral("Actions…"), page);
    m_transferActions->setObjectName(QStringLiteral("lifecycleTransferActions"));
    m_transferActions->setToolTip(QStringLiteral("Transfer, Withdraw or Migration of the chosen student"));
    connect(m_transferActions, &QPushButton::clicked, this, [this] { openRowMenu(); });
    row->addStretch();
    row->addWidget(m_transferActions);
    layout->addLayout(row);
    return page;
}

QWidget *StudentLifecycleHubScreen::buildSessionTab()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    structure::StructurePicker::Options session;
    // Only the year is picked in this tab, as the session actions apply to a whole academic year.
    // runSessionAction reads both the year's id and its name from this picker.
    session.classes = false;
    session.years = true;
    m_sessionYear = new structure::StructurePicker(m_container, session, this);
    m_sessionYear->yearField()->setObjectName(QStringLiteral("sessionYear"));
    m_sessionYear->yearField()->setMaximumWidth(520);
    layout->addWidget(m_sessionYear->yearField());
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The stored action names, each on a button in the office's words.
    const std::pair<const char *, const char *> actions[] = {{"open", "Open"},     {"set_current", "Make current"},
                                                             {"lock", "Lock"},     {"unlock", "Unlock"},
                                                             {"close", "Close"},   {"archive", "Archive"}};
    // The first text of a pair is passed to the repository and also names the button:
    // "set_current" gives the object name session_set_current and the label "Make current".
    // Changing it changes the action that is sent, while the label can be reworded freely.
    for (const auto &[action, label] : actions) {
        auto *button = new QPushButton(QString::fromUtf8(label), content);
        button->setObjectName(QStringLiteral("session_") + QString::fromLatin1(action));
        // Capturing the bare pointer is enough: it points to a string literal, which lasts for the
        // whole program, while the actions array ends with this method.
        connect(button, &QPushButton::clicked, this, [this, action] { runSessionAction(QString::fromLatin1(action)); });
        // Collected so that setBusy can switch all the session buttons together; a button left out
        // would stay clickable during a run.
        m_sessionButtons.push_back(button);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();
    return hubPage(QStringLiteral("Open, make current, lock, unlock, close or archive an academic year."),
                   content, this);
}

QWidget *StudentLifecycleHubScreen::buildAssignmentTab()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The teacher by name from the school's teachers; the assignment stores the teacher record's id.
    m_teacher = new forms::AppDropdownField(QStringLiteral("Teacher"), {{QStringLiteral("Select teacher"), QString()}},
                                            QString(), content);
    m_teacher->setObjectName(QStringLiteral("assignTeacher"));
    m_teacher->comboBox()->setAccessibleName(QStringLiteral("Teacher"));
    // Without a readable teacher store (no back end yet) the list stays empty: nobody can be assigned.
    std::shared_ptr<teachers::TeacherRepository> teacherStore;
    try {
        teacherStore = m_container.read(teachers::teacherRepositoryProvider);
    } catch (const std::exception &) {
    }
    QPointer<StudentLifecycleHubScreen> self(this);
    // Runs once, while the tab is being built, and the teachers arrive later. Until then the combo
    // box holds just its placeholder, and a null store goes through the same path to an empty
    // list.
    fireAndForget(hubTeachers(teacherStore), QStringLiteral("StudentLifecycle"),
                  this, [self](const std::vector<std::pair<QString, QString>> &named) {
                      if (!self) {
                          return;
                      }
                      QComboBox *combo = self->m_teacher->comboBox();
                      // The choice is remembered by id, not by position, because the refill can
                      // move the entries. Signals are blocked meanwhile, so clearing and refilling
                      // don't look like a series of user choices to listeners.
                      const QString chosen = combo->currentData().toString();
                      const QSignalBlocker block(combo);
                      combo->clear();
                      combo->addItem(named.empty() ? QStringLiteral("No teachers yet") : QStringLiteral("Select teacher"),
                                     QString());
                      for (const auto &[name, id] : named) {
                          combo->addItem(name, id);
                      }
                      // findData returns -1 when the remembered id is no longer listed. std::max
                      // turns that into 0, the placeholder entry, where -1 would leave the combo
                      // box with nothing shown.
                      combo->setCurrentIndex(std::max(0, combo->findData(chosen)));
                  });
    structure::StructurePicker::Options assigned;
    // The assignment is made for a class as a whole, so this picker offers no section, and
    // assignClassTeacher sets none.
    assigned.sections = false;
    assigned.years = true;
    m_assignClass = new structure::StructurePicker(m_container, assigned, this);
    m_assignClass->classField()->setObjectName(QStringLiteral("assignClass"));
    m_assignClass->yearField()->setObjectName(QStringLiteral("assignYear"));
    for (QWidget *field : std::initializer_list<QWidget *> {m_teacher, m_assignClass->classField(),
                                                             m_assignClass->yearField()}) {
        field->setMaximumWidth(520);
        layout->addWidget(field);
    }
    m_assign = new QPushButton(QStringLiteral("Assign class teacher"), content);
    m_assign->setObjectName(QStringLiteral("assignClassTeacher"));
    connect(m_assign, &QPushButton::clicked, this, &StudentLifecycleHubScreen::assignClassTeacher);
    auto *row = new QHBoxLayout;
    row->addWidget(m_assign);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    return hubPage(QStringLiteral("Make a teacher the class teacher of a class. The timetable keeps the periods."),
                   content, this);
}

QString StudentLifecycleHubScreen::statusMessage() const
{
    // Uses isHidden, not isVisible: isVisible is also false while the screen or a parent is not on
    // show, and the message would then seem to be gone although the banner still holds it.
    return m_banner->isHidden() ? QString() : m_bannerText->text();
}

void StudentLifecycleHubScreen::setStatus(const QString &message)
{
    m_bannerText->setText(message);
    m_banner->setVisible(!message.isEmpty());
}

// The one switch between idle and working. It is called with true before an operation starts and
// with false first thing once the result is handled, on failure too, or the buttons would stay
// disabled. Pickers and text fields remain editable, which is why the operations copy their input
// when they start.
void StudentLifecycleHubScreen::setBusy(bool busy)
{
    // Set before showStudents runs at the end, because that method reads m_busy to choose between
    // "Working…" and the label with the count.
    m_busy = busy;
    m_promote->setEnabled(!busy);
    m_promote->setLoading(busy, QStringLiteral("Working…"));
    for (QPushButton *button : m_sessionButtons) {
        button->setEnabled(!busy);
    }
    m_assign->setEnabled(!busy);
    m_transferActions->setEnabled(!busy);
    showStudents();
}

// Returns a copy of the latest list, or an empty vector if none has arrived yet, so
// promoteSelected can loop over it without caring about loading or errors.
std::vector<Student> StudentLifecycleHubScreen::loadedStudents() const
{
    const auto value = m_container.read(studentListProvider);
    return value.valueOrPrevious() ? *value.valueOrPrevious() : std::vector<Student> {};
}

void StudentLifecycleHubScreen::showStudents()
{
    const auto value = m_container.read(studentListProvider);
    // Loading and error pages appear only when there is no list to show at all; a list that is
    // still held stays on screen during a reload. An error counts only when nothing is loading, so
    // a retry after a failure shows the loading page instead of the old message.
    if (!value.valueOrPrevious()) {
        if (value.error() && !value.isLoading()) {
            const auto &error = *value.error();
            // The failure's own message is preferred when the error carries one; otherwise the
            // general error text is used. Both tabs show the same text.
            const QString text = error.failure() ? error.failure()->message() : error.message();
            m_promoteError->setText(text);
            m_transferList->setError(text);
            m_promoteArea->setCurrentWidget(m_promoteError);
        } else {
            m_promoteArea->setCurrentWidget(m_promoteLoading);
            m_transferList->setLoading();
        }
        return;
    }
    const auto &students = *value.valueOrPrevious();
    // Counts with the same test as the fallback in promoteSelected, but without its limit: with
    // 120 active students the button says "(120 active)" and a run without a selection takes the
    // first 50.
    const auto active = std::count_if(students.begin(), students.end(), [](const Student &s) { return s.active; });
    m_promote->setText(m_busy ? QStringLiteral("Working…")
                              : QStringLiteral("Promote selected / first 50 active (%1 active)").arg(active));
    m_promoteArea->setCurrentWidget(m_promote);

    // Classes and sections by the names the school gave them (an id the structure does not know shows as is).
    QHash<QString, QString> names;
    // The prefixes keep both kinds in one table without clashes: a class and a section that both
    // have the id 5 become "c:5" and "s:5". Until a structure list arrives its names are missing
    // and the lookup falls back to the id; the structure listeners then redraw the rows.
    if (const auto classes = m_container.read(structure::classListProvider); classes.valueOrPrevious()) {
        for (const auto &entity : *classes.valueOrPrevious()) {
            names.insert(QStringLiteral("c:") + entity.id, entity.name);
        }
    }
    if (const auto sections = m_container.read(structure::sectionListProvider); sections.valueOrPrevious()) {
        for (const auto &section : *sections.valueOrPrevious()) {
            names.insert(QStringLiteral("s:") + section.id, section.name);
        }
    }
    // Rebuilt together with the rows and ids, one entry per row in the same order. openRowMenu
    // uses the row number as an index into this vector, so a student skipped or sorted in one of
    // them has to be skipped or sorted in all three.
    m_transferStudents.clear();
    QList<QVariantList> rows;
    QStringList ids;
    for (const Student &s : students) {
        if (!s.active || s.archived) {
            continue;
        }
        m_transferStudents.push_back(s);
        rows.push_back({s.fullName(), s.admissionNumber,
                        names.value(QStringLiteral("c:") + s.classId, s.classId) + QStringLiteral(" - ")
                            + names.value(QStringLiteral("s:") + s.sectionId, s.sectionId)});
        ids << s.id;
    }
    // The list keeps the chosen student across reloads; the first one is chosen to begin with.
    m_transferList->setRows(std::move(rows), std::move(ids));
    if (m_transferList->currentRow() < 0 && m_transferList->rowCount() > 0) {
        m_transferList->selectId(m_transferList->idAt(0));
    }
}

// Makes a fresh menu for one student. It deletes itself on closing, so the caller shows it once
// and must not keep the pointer.
QMenu *StudentLifecycleHubScreen::transferMenu(const Student &student, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("lifecycleTransferMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::pair<const char *, const char *> choices[] = {
        {"Transfer", "transfer"}, {"Withdraw", "withdrawal"}, {"Migration", "migration"}};
    for (const auto &[label, kind] : choices) {
        const QString k = QString::fromLatin1(kind);
        // The student is captured by value, so the action still means the student the menu was
        // opened for if showStudents rebuilds m_transferStudents while the menu is open. The kind
        // is the stored word, such as "withdrawal" for the entry "Withdraw", and transfer()
        // compares against it.
        menu->addAction(QString::fromLatin1(label), this, [this, student, k] { transfer(student, k); });
    }
    return menu;
}

void StudentLifecycleHubScreen::openRowMenu()
{
    // The double click, the context menu and the button all end here, and only the button is
    // disabled while busy, so the check is needed for the other two. The range check covers an
    // empty list and a row without a matching entry in m_transferStudents.
    const int row = m_transferList->currentRow();
    if (m_busy || row < 0 || row >= int(m_transferStudents.size())) {
        return;
    }
    QMenu *menu = transferMenu(m_transferStudents[size_t(row)], this);
    QTableView *view = m_transferList->list()->view();
    const QModelIndex current = view->currentIndex();
    // Places the menu under the last column, 160 pixels in from its right edge. A cell whose right
    // edge is at 800 and bottom at 60 gives the point (640, 60) in the viewport, which is then
    // mapped to the screen.
    const QRect cell = view->visualRect(current.siblingAtColumn(view->model()->columnCount() - 1));
    // popup returns at once instead of waiting for a choice; the chosen action calls transfer()
    // later.
    menu->popup(view->viewport()->mapToGlobal(QPoint(cell.right() - 160, cell.bottom())));
}

// Settles the list of ids, asks for confirmation, then starts the run. Nothing on the screen or in
// the repository has changed up to the confirmation, so answering no needs no undoing.
void StudentLifecycleHubScreen::promoteSelected()
{
    if (m_busy) {
        return;
    }
    const QString school = m_container.read(studentSchoolIdProvider).value_or(QString()).trimmed();
    if (school.isEmpty()) {
        return;
    }
    // The selection comes from a shared provider, not from a list on this screen. If there is one
    // it is used as it stands, without the limit of 50.
    const QSet<QString> selection = m_container.read(selectedStudentsProvider);
    QStringList ids;
    if (!selection.isEmpty()) {
        ids = QStringList(selection.begin(), selection.end());
        // A QSet has no defined order, so the ids are sorted to send the same selection in the
        // same order each time.
        ids.sort();
    } else {
        // Without a selection the first active students are taken in the order of the loaded list.
        // If the list hasn't loaded, ids stays empty and the message below appears.
        for (const Student &s : loadedStudents()) {
            if (s.active && ids.size() < kHubBulkLimit) {
                ids << s.id;
            }
        }
    }
    if (ids.isEmpty()) {
        setStatus(QStringLiteral("No students selected"));
        return;
    }
    const QString question = ids.size() == 1 ? QStringLiteral("Promote 1 student?")
                                             : QStringLiteral("Promote %1 students?").arg(ids.size());
    if (!ConfirmDialog::ask(this, QStringLiteral("Bulk Promotion"), question, QStringLiteral("Promote"))) {
        return;
    }
    setBusy(true);
    m_progress = new presentation::ProgressDialog(QStringLiteral("Promoting students"), this);
    m_progress->setObjectName(QStringLiteral("lifecyclePromotionProgress"));
    m_progress->setTotal(int(ids.size()));
    m_progress->setMessage(QStringLiteral("0 of %1").arg(ids.size()));
    m_progress->show();
    // The callbacks get their own guarded pointer to the dialog, separate from m_progress: they
    // must not touch it once it has been deleted, nor reach it through a screen that may be gone.
    QPointer<presentation::ProgressDialog> progress(m_progress);
    const auto onProgress = [progress](int done, int total) {
        if (progress) {
            progress->setValue(done);
            progress->setMessage(QStringLiteral("%1 of %2").arg(done).arg(total));
        }
    };
    auto repository = m_container.read(studentLifecycleRepositoryProvider);
    QPointer<StudentLifecycleHubScreen> self(this);
    // The target ids and the reason are read now and copied into the coroutine, so editing the
    // fields during the run doesn't affect it.
    fireAndForget(hubPromote(repository, school, ids, m_target->yearId(), m_target->classId(), m_target->sectionId(),
                             m_reason->text().trimmed(), onProgress),
                  QStringLiteral("StudentLifecycle"), this, [self, progress](const Result<PromotionResult> &outcome) {
                      // The dialog is closed before the check on the screen because it has a guard
                      // of its own. It is finished in the same way for a success and for an error.
                      if (progress) {
                          progress->finish();
                          progress->deleteLater();
                      }
                      if (!self) {
                          return;
                      }
                      // Cleared because the dialog is already due for deletion; a pointer left
                      // here would be used again by the destructor.
                      self->m_progress = nullptr;
                      self->setBusy(false);
                      if (!outcome) {
                          self->setStatus(outcome.error().message());
                          return;
                      }
                      // Students that failed don't make the whole run an error: the result carries
                      // all three lists and the banner shows their sizes, as in "promoted 48,
                      // detained 0, failed 2". An error outcome has returned above, without
                      // invalidating the reads.
                      self->setStatus(QStringLiteral("Run %1: promoted %2, detained %3, failed %4")
                                          .arg(outcome->runId)
                                          .arg(outcome->promoted.size())
                                          .arg(outcome->detained.size())
                                          .arg(outcome->failed.size()));
                      invalidateStudentReads(self->m_container);
                  });
}

void StudentLifecycleHubScreen::transfer(const Student &student, const QString &kind)
{
    if (m_busy) {
        return;
    }
    // The title also serves as the label of the confirming button, while the verb opens the
    // question. For a migration the two differ: the button says "Migration" and the question
    // starts "Record the migration of First Last (A-12)?".
    QString title = QStringLiteral("Transfer");
    QString verb = QStringLiteral("Transfer");
    if (kind == QLatin1String("withdrawal")) {
        title = QStringLiteral("Withdraw");
        verb = QStringLiteral("Withdraw");
    } else if (kind == QLatin1String("migration")) {
        title = QStringLiteral("Migration");
        verb = QStringLiteral("Record the migration of");
    }
    const QString question = verb + QLatin1Char(' ') + student.fullName().trimmed() + QStringLiteral(" (")
        + student.admissionNumber + QStringLiteral(")? The student is archived and a TC number issued.");
    if (!ConfirmDialog::ask(this, title, question, title, QStringLiteral("Cancel"), true)) {
        return;
    }
    setBusy(true);
    auto repository = m_container.read(studentLifecycleRepositoryProvider);
    // Only a transfer passes a destination, and it is an empty string because this screen doesn't
    // ask for one. A withdrawal or migration passes no value at all, so the repository can tell
    // the two cases apart.
    const std::optional<QString> destination = kind == QLatin1String("transfer") ? std::optional<QString>(QString())
                                                                                 : std::nullopt;
    QPointer<StudentLifecycleHubScreen> self(this);
    fireAndForget(hubTransfer(repository, student, kind, destination), QStringLiteral("StudentLifecycle"), this,
                  [self](const Result<TransferRecord> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      if (!outcome) {
                          self->setStatus(outcome.error().message());
                          return;
                      }
                      // The message uses the type in the returned record, not the kind that was
                      // asked for, with its first letter raised: "withdrawal" gives "Withdrawal
                      // complete. TC number: " and the number.
                      const QString done = outcome->type.left(1).toUpper() + outcome->type.mid(1);
                      self->setStatus(done + QStringLiteral(" complete. TC number: ") + outcome->tcNumber);
                      invalidateStudentReads(self->m_container);
                  });
}

// Starts directly from a button, without a confirmation. The same method serves the six actions;
// the name is passed to the repository unchanged.
void StudentLifecycleHubScreen::runSessionAction(const QString &action)
{
    if (m_busy) {
        return;
    }
    const QString school = m_container.read(studentSchoolIdProvider).value_or(QString()).trimmed();
    const QString year = m_sessionYear->yearId();
    if (school.isEmpty() || year.isEmpty()) {
        setStatus(QStringLiteral("Select an academic year"));
        return;
    }
    // Kept now and captured by the callback, because the year picker stays usable during the call.
    // The banner then names the year the action ran on, not one picked since.
    const QString yearName = m_sessionYear->yearName();
    setBusy(true);
    auto repository = m_container.read(studentLifecycleRepositoryProvider);
    QPointer<StudentLifecycleHubScreen> self(this);
    fireAndForget(hubSession(repository, school, year, action), QStringLiteral("StudentLifecycle"), this,
                  [self, yearName](const Result<AcademicSessionState> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      if (!outcome) {
                          self->setStatus(outcome.error().message());
                          return;
                      }
                      self->setStatus(QStringLiteral("Session ") + yearName + QStringLiteral(": current ")
                                      + hubFlag(outcome->isCurrent) + QStringLiteral(", locked ")
                                      + hubFlag(outcome->isLocked) + QStringLiteral(", closed ")
                                      + hubFlag(outcome->isClosed));
                  });
}

void StudentLifecycleHubScreen::assignClassTeacher()
{
    if (m_busy) {
        return;
    }
    const QString school = m_container.read(studentSchoolIdProvider).value_or(QString()).trimmed();
    if (school.isEmpty()) {
        return;
    }
    // The placeholder entry carries an empty id, so leaving it chosen stops here with a message
    // before anything is sent.
    const QString teacherId = m_teacher->comboBox()->currentData().toString();
    if (teacherId.isEmpty()) {
        setStatus(QStringLiteral("Select a teacher"));
        return;
    }
    // Names for the message are taken before the call for the same reason as the year's name in
    // runSessionAction. The teacher's text is the whole picker entry, including the employee id.
    const QString teacherName = m_teacher->comboBox()->currentText();
    const QString className = m_assignClass->className();
    TeacherAssignment assignment;
    assignment.schoolId = school;
    assignment.teacherId = teacherId;
    assignment.academicYearId = m_assignClass->yearId();
    assignment.classId = m_assignClass->classId();
    assignment.role = AcademicRole::classTeacher;
    assignment.active = true;
    setBusy(true);
    auto repository = m_container.read(studentLifecycleRepositoryProvider);
    QPointer<StudentLifecycleHubScreen> self(this);
    fireAndForget(hubAssign(repository, assignment), QStringLiteral("StudentLifecycle"), this,
                  [self, teacherName, className](const Result<TeacherAssignment> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      if (!outcome) {
                          self->setStatus(outcome.error().message());
                          return;
                      }
                      // With a class the banner ends in " to " and its name. If no class name was
                      // available, that part is dropped, so the sentence doesn't end in a bare
                      // "to".
                      self->setStatus(QStringLiteral("Assigned class teacher ") + teacherName
                                      + (className.isEmpty() ? QString() : QStringLiteral(" to ") + className));
                  });
}

} // namespace veltra::students
