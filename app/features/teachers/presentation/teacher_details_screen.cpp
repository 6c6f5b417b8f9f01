/*
 * Shows one teacher's details with the substitute cover, and lets the user assign or clear that
 * cover. Control runs in a chain: load reads the teacher, showTeacher builds the page, reloadCover
 * fetches history and active cover, and showCover redraws just the cover rows. Assigning and
 * clearing both end in reloadCover, so the rows show what the service reads back, not what the
 * dialog sent. The reads and writes are asynchronous, and their callbacks hold the screen through
 * a QPointer because it may be gone when the answer comes.
 */
#include "features/teachers/presentation/teacher_details_screen.h"

#include "core/sync/synced_table_provider.h"

#include "core/presentation/records/record_details.h"
#include "core/presentation/toast.h"
#include "core/theme/app_theme.h"
#include "features/teachers/presentation/teacher_list_screens.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "core/presentation/kit_theme_icon.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltra::teachers {

using presentation::RecordInfoSection;
using presentation::Toast;
using presentation::ToastKind;
using theme::AppTheme;
using theme::TextStyle;

namespace {

const QString kTeacherDetailsDash = QStringLiteral("—");
const QString kTeacherCoverAssigned
    = QStringLiteral("Substitute assigned. Dashboard, Timetable and Attendance will use the substitute during this period.");

// Day first, with leading zeros: 3 May 2030 reads "03/05/2030". An invalid date gives an empty
// text.
QString teacherDetailsDay(const QDateTime &date)
{
    return date.toString(QStringLiteral("dd/MM/yyyy"));
}

// How the read of the teacher ended: raised is set when it threw, otherwise result holds the
// teacher or the failure.
struct TeacherDetailsLoad
{
    std::optional<Result<Teacher>> result;
    bool raised = false;
};

// The repository and the id are taken by value, so the coroutine owns them while it is suspended,
// even if the screen is destroyed meanwhile. The other coroutines below take their arguments by
// value for the same reason.
QCoro::Task<TeacherDetailsLoad> teacherDetailsLoad(std::shared_ptr<TeacherRepository> repository, QString id)
{
    TeacherDetailsLoad load;
    try {
        load.result = co_await repository->getTeacherById(id);
    } catch (...) {
        // The exception ends here as a flag, so the callback still runs and can put a message on
        // the screen.
        load.raised = true;
    }
    co_return load;
}

struct TeacherDetailsCover
{
    std::vector<TeacherSubstituteAssignment> history;
    std::optional<TeacherSubstituteAssignment> active;
};

// Reads the history and then the active cover, and hands both over together so that the screen
// replaces them in one step. No day is passed to activeForTeacher, which then takes now.
QCoro::Task<TeacherDetailsCover> teacherDetailsCover(std::shared_ptr<TeacherSubstituteService> service, QString id)
{
    TeacherDetailsCover cover;
    cover.history = co_await service->listForTeacher(id);
    cover.active = co_await service->activeForTeacher(id);
    co_return cover;
}

// Asks for teachers who are not archived, at most 500 of them; openAssignDialog narrows the answer
// further.
QCoro::Task<Result<std::vector<Teacher>>> teacherDetailsCandidates(std::shared_ptr<TeacherRepository> repository)
{
    TeacherQueryParams query;
    query.archived = false;
    query.offset = 0;
    query.limit = 500;
    co_return co_await repository->getTeachers(query);
}

QCoro::Task<Result<TeacherSubstituteAssignment>> teacherDetailsAssign(std::shared_ptr<TeacherSubstituteService> service,
                                                                      SubstituteAssignmentRequest request)
{
    co_return co_await service->assign(request);
}

QCoro::Task<Result<void>> teacherDetailsClear(std::shared_ptr<TeacherSubstituteService> service, QString id)
{
    co_return co_await service->clear(id);
}

} // namespace

// ---- the dialog ----

AssignSubstituteDialog::AssignSubstituteDialog(const Teacher &primary, std::vector<Teacher> candidates, QString approver,
                                               QDateTime now, QWidget *parent)
    : QDialog(parent)
    , m_approver(std::move(approver))
    , m_from(now)
    , m_to(now.addDays(1))
{
    setObjectName(QStringLiteral("assignSubstituteDialog"));
    setWindowTitle(QStringLiteral("Assign Substitute Teacher"));
    setMinimumWidth(440);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Assign Substitute Teacher"), this);
    title->setFont(AppTheme::font(TextStyle::titleLarge, QFont::Bold));
    layout->addWidget(title);
    auto *primaryLabel = new QLabel(QStringLiteral("Primary Teacher: ") + primary.fullName(), this);
    primaryLabel->setObjectName(QStringLiteral("assignPrimary"));
    primaryLabel->setFont(AppTheme::font(TextStyle::bodyLarge, QFont::DemiBold));
    layout->addWidget(primaryLabel);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    m_status = new QComboBox(this);
    m_status->setObjectName(QStringLiteral("assignStatus"));
    // These texts are stored as currentStatus, and isActiveCover recognises all three lower-cased.
    // A text it does not know would be saved but never count as active cover.
    m_status->addItems({QStringLiteral("Absent"), QStringLiteral("On Leave"), QStringLiteral("Covered")});
    form->addRow(QStringLiteral("Current Status"), m_status);
    m_substitute = new QComboBox(this);
    m_substitute->setObjectName(QStringLiteral("assignSubstitute"));
    // The name is what the user sees and the id travels as item data, which substituteId reads
    // back; two teachers of the same name thus stay distinct.
    for (const Teacher &t : candidates) {
        m_substitute->addItem(t.fullName(), t.id);
    }
    form->addRow(QStringLiteral("Substitute Teacher"), m_substitute);
    layout->addLayout(form);

    // Builds one date row and stores its label in the member passed by reference, where
    // refreshDates finds it later. The click handler outlives this call, so it copies from instead
    // of referring to it.
    const auto dateRow = [this, layout](QLabel *&label, const char *name, bool from) {
        auto *row = new QHBoxLayout;
        label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        row->addWidget(label, 1);
        auto *pick = new QToolButton(this);
        pick->setObjectName(QString::fromLatin1(name) + QStringLiteral("Pick"));
        pick->setIcon(presentation::kitThemeIcon(presentation::icons::kCalendarMonth, &theme::ThemeData::primary, 20));
        pick->setToolTip(from ? QStringLiteral("Pick the from date") : QStringLiteral("Pick the to date"));
        connect(pick, &QToolButton::clicked, this, [this, from] { openCalendar(from); });
        row->addWidget(pick);
        layout->addLayout(row);
    };
    dateRow(m_fromLabel, "assignFromDate", true);
    dateRow(m_toLabel, "assignToDate", false);

    m_reason = new QLineEdit(this);
    m_reason->setObjectName(QStringLiteral("assignReason"));
    m_reason->setPlaceholderText(QStringLiteral("Reason"));
    m_reason->setAccessibleName(QStringLiteral("Reason"));
    layout->addWidget(m_reason);
    auto *approvedBy = new QLabel(QStringLiteral("Approved By: ") + m_approver, this);
    approvedBy->setObjectName(QStringLiteral("assignApprovedBy"));
    layout->addWidget(approvedBy);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("assignCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    // Qt would otherwise make Cancel the default button once it takes the focus, and Enter would
    // then close the dialog without assigning.
    m_cancel->setAutoDefault(false);
    m_assign = new QPushButton(QStringLiteral("Assign"), this);
    m_assign->setObjectName(QStringLiteral("assignConfirm"));
    m_assign->setProperty("variant", QStringLiteral("filled"));
    m_assign->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Nothing is checked on accept. The screen drops a result without a substitute, and the
    // service refuses a last day before the first.
    connect(m_assign, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_assign);
    layout->addLayout(buttons);
    // The date labels are still empty at this point. A dialog opened on the 3rd starts with the
    // 3rd to the 4th, and as the last day is inclusive that covers two days.
    refreshDates();
}

void AssignSubstituteDialog::refreshDates()
{
    m_fromLabel->setText(QStringLiteral("From Date: ") + teacherDetailsDay(m_from));
    m_toLabel->setText(QStringLiteral("To Date: ") + teacherDetailsDay(m_to));
}

// Moves the from date alone. Set past the to date, it leaves m_to as it is, and the service
// answers such a span with kSubstituteCoverEndsBeforeStart.
void AssignSubstituteDialog::pickFromDate(const QDate &date)
{
    m_from = localDateTime(date, 0);
    refreshDates();
}

void AssignSubstituteDialog::pickToDate(const QDate &date)
{
    m_to = localDateTime(date, 0);
    refreshDates();
}

// Opens a calendar for one of the two dates and returns at once; the date changes only when the
// picker is accepted, so Cancel leaves it as it was.
void AssignSubstituteDialog::openCalendar(bool from)
{
    auto *picker = new QDialog(this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setObjectName(from ? QStringLiteral("assignFromCalendar") : QStringLiteral("assignToCalendar"));
    picker->setWindowTitle(from ? QStringLiteral("From Date") : QStringLiteral("To Date"));
    auto *layout = new QVBoxLayout(picker);
    auto *calendar = new QCalendarWidget(picker);
    // The to calendar begins at the chosen from date: with a from date of the 10th, the 9th cannot
    // be selected.
    const QDate first = from ? QDate(2020, 1, 1) : m_from.date();
    calendar->setDateRange(first, QDate(2035, 1, 1));
    const QDate current = from ? m_from.date() : m_to.date();
    // A to date before the from date opens on the first day it may take.
    calendar->setSelectedDate(current < first ? first : current);
    layout->addWidget(calendar);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, picker);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, picker, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, picker, &QDialog::reject);
    // Activating a day, by double click or Enter, accepts the picker without a press on Ok.
    connect(calendar, &QCalendarWidget::activated, picker, &QDialog::accept);
    // The calendar can still be read here although the picker deletes itself on close, because Qt
    // defers that deletion to the event loop.
    connect(picker, &QDialog::accepted, this, [this, calendar, from] {
        if (from) {
            pickFromDate(calendar->selectedDate());
        } else {
            pickToDate(calendar->selectedDate());
        }
    });
    picker->open();
}

// An empty list has index -1 and no data, and a candidate may carry an empty id; both read as no
// substitute, which keeps the rule that a substitute id is never the empty text.
std::optional<QString> AssignSubstituteDialog::substituteId() const
{
    const QString id = m_substitute->currentData().toString();
    return m_substitute->currentIndex() < 0 || id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

// Gathers the current choices into what the service's assign takes. The dialog does not keep the
// primary teacher's id, so the caller passes it in.
SubstituteAssignmentRequest AssignSubstituteDialog::request(const QString &primaryTeacherId) const
{
    SubstituteAssignmentRequest r;
    r.primaryTeacherId = primaryTeacherId;
    r.substituteTeacherId = substituteId();
    r.fromDate = m_from;
    r.toDate = m_to;
    r.currentStatus = m_status->currentText();
    const QString reason = m_reason->text().trimmed();
    // A reason of blanks alone counts as none, so the cover row later shows the dash and not an
    // empty value.
    r.reason = reason.isEmpty() ? std::nullopt : std::optional<QString>(reason);
    r.approvedBy = m_approver;
    return r;
}

// ---- the screen ----

TeacherDetailsScreen::TeacherDetailsScreen(providers::ProviderContainer &container,
                                           presentation::RecordNavigation navigation, QString teacherId, QWidget *parent)
    : RecordDetailsScreen(std::move(navigation), QStringLiteral("teacher"), QStringLiteral("Teacher Details"),
                          std::move(teacherId), parent)
    , m_container(container)
    , m_service(container.read(teacherSubstituteServiceProvider))
{
    // The first read starts here. The callback below runs the same load again, which also
    // refreshes the cover, and checks self in case the screen is gone by then.
    load();
    QPointer<TeacherDetailsScreen> self(this);
    m_follow = sync::followSyncedTable(m_container, database::LocalEntityType::teacher, [self] {
        if (self) {
            self->load();
        }
    });
}

TeacherDetailsScreen::~TeacherDetailsScreen() = default;

void TeacherDetailsScreen::loadFailed(const QString &text)
{
    // A record already shown stays (a re-read that failed, offline say); the first read says why it cannot.
    if (!m_teacher) {
        showFailure(text);
    }
}

// Reads the teacher and, on success, rebuilds the page and then the cover. The ways to fail, an
// exception, no result or a Failure, all go through loadFailed, which leaves a teacher already
// shown in place.
void TeacherDetailsScreen::load()
{
    QPointer<TeacherDetailsScreen> self(this);
    fireAndForget(teacherDetailsLoad(m_container.read(teacherRepositoryProvider), m_recordId),
                  QStringLiteral("TeacherDetails"), this, [self](const TeacherDetailsLoad &load) {
                      if (!self) {
                          return;
                      }
                      if (load.raised || !load.result) {
                          self->loadFailed(load.raised ? QStringLiteral("Error loading teacher") : QStringLiteral("Not found"));
                          return;
                      }
                      if (!*load.result) {
                          self->loadFailed(load.result->error().message());
                          return;
                      }
                      // The first star opens the optional, the second the Result. m_teacher must
                      // be set before the two calls: showTeacher dereferences it and reloadCover
                      // returns without it.
                      self->m_teacher = **load.result;
                      self->showTeacher();
                      self->reloadCover();
                  });
}

// Builds the whole profile from m_teacher, which must be set. It runs again after every successful
// load, so the cover section, its button and its progress bar are new widgets each time and the
// members are pointed at them.
void TeacherDetailsScreen::showTeacher()
{
    const Teacher &t = *m_teacher;
    const TeacherViewer viewer = m_container.read(teacherViewerProvider);
    beginProfile(t.fullName(), t.photoUrl.value_or(QString()), viewer.canManageDocuments, QStringLiteral("Identity"),
                 t.employeeId, QStringLiteral("teacherDetailsEmployeeId"));
    addProfessionalSection({{QStringLiteral("Department"), t.department}, {QStringLiteral("Designation"), t.designation}}, t);

    m_coverSection = addSection(QStringLiteral("Substitute Teacher Assignment"));
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    m_assignButton = new QPushButton(QStringLiteral("Assign Substitute"), m_coverSection);
    m_assignButton->setObjectName(QStringLiteral("teacherAssignSubstitute"));
    m_assignButton->setIcon(presentation::kitThemeIcon(presentation::recordicons::kSwapHoriz, &theme::ThemeData::primary, 18));
    connect(m_assignButton, &QPushButton::clicked, this, &TeacherDetailsScreen::openAssignDialog);
    actions->addWidget(m_assignButton);
    m_coverSection->contentLayout()->addLayout(actions);
    m_coverProgress = new QProgressBar(m_coverSection);
    m_coverProgress->setObjectName(QStringLiteral("teacherCoverProgress"));
    // An empty range makes Qt show a busy bar without a percentage, as the length of the read is
    // unknown.
    m_coverProgress->setRange(0, 0);
    m_coverProgress->setTextVisible(false);
    m_coverProgress->setMaximumHeight(3);
    m_coverSection->addWidget(m_coverProgress);

    addPersonalSections(t);
    addDocuments({{"Aadhaar Card", "AadhaarCard"},
                  {"Resume", "Resume"},
                  {"Qualification Certificates", "QualificationCertificates"},
                  {"Experience Certificates", "ExperienceCertificates"},
                  {"Police Verification", "PoliceVerification"},
                  {"Joining Documents", "JoiningDocuments"}},
                 QStringLiteral("Joining"), viewer.canManageDocuments);
    finishProfile();
    // Draws the cover state held so far into the new section, so that after a re-read of the
    // teacher the known rows are there while reloadCover asks again.
    showCover();
}

// Fetches the cover anew and redraws it. m_coverLoading is not raised again here, so rows already
// shown stay until the answer arrives.
void TeacherDetailsScreen::reloadCover()
{
    if (!m_teacher) {
        return;
    }
    // Without a service there is nothing to wait for: the progress bar goes away and the rows are
    // drawn from what is held.
    if (!m_service) {
        m_coverLoading = false;
        showCover();
        return;
    }
    // Each request takes the next number, and the callback drops an answer whose number is no
    // longer the latest. If requests 1 and 2 are out and 2 answers first, the late answer to 1 is
    // ignored and cannot bring back the older cover.
    const int generation = ++m_coverGeneration;
    QPointer<TeacherDetailsScreen> self(this);
    fireAndForget(teacherDetailsCover(m_service, m_teacher->id), QStringLiteral("TeacherCover"), this,
                  [self, generation](const TeacherDetailsCover &cover) {
                      if (!self || generation != self->m_coverGeneration) {
                          return;
                      }
                      self->m_history = cover.history;
                      self->m_active = cover.active;
                      self->m_coverLoading = false;
                      self->showCover();
                  });
}

// One line per cover in the service's order, newest first, such as "Absent: 03/05/2030 →
// 04/05/2030 → T12", where the last part is the substitute's id. A single cover gives no history.
QStringList TeacherDetailsScreen::historyLines() const
{
    QStringList lines;
    if (m_history.size() <= 1) {
        return lines;
    }
    // At most five lines are made while the heading in showCover counts every cover: with eight,
    // "History (8)" stands above five lines.
    for (size_t i = 0; i < m_history.size() && i < 5; ++i) {
        const auto &a = m_history[i];
        QString line = a.currentStatus + QStringLiteral(": ") + teacherDetailsDay(a.fromDate) + QStringLiteral(" → ")
            + teacherDetailsDay(a.toDate);
        if (a.substituteTeacherId) {
            line += QStringLiteral(" → ") + *a.substituteTeacherId;
        }
        lines << line;
    }
    return lines;
}

// Replaces the cover rows with ones built from m_active and m_history. It does nothing before
// showTeacher has made the section, and while the first read runs it leaves only the progress bar.
void TeacherDetailsScreen::showCover()
{
    if (!m_coverSection) {
        return;
    }
    m_coverProgress->setVisible(m_coverLoading);
    // The old rows are retired first and both pointers reset, since the clear button lived inside
    // them and the early return below would otherwise leave the pointers on retired widgets.
    RecordInfoSection::retire(m_coverRows);
    m_coverRows = nullptr;
    m_clearButton = nullptr;
    if (m_coverLoading) {
        return;
    }
    m_coverRows = new QWidget(m_coverSection);
    m_coverRows->setObjectName(QStringLiteral("teacherCoverRows"));
    auto *rows = new QVBoxLayout(m_coverRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    const auto &a = m_active;
    const auto row = [this, rows](const char *label, const QString &value) {
        rows->addWidget(RecordInfoSection::makeRow(QString::fromLatin1(label), value, m_coverRows));
    };
    row("Primary Teacher", m_teacher->fullName());
    // No active cover reads as "Present", with a dash in the other cover rows.
    row("Current Status", a ? a->currentStatus : QStringLiteral("Present"));
    row("Substitute Teacher", a && a->substituteTeacherId ? *a->substituteTeacherId : kTeacherDetailsDash);
    row("From Date", a ? teacherDetailsDay(a->fromDate) : kTeacherDetailsDash);
    row("To Date", a ? teacherDetailsDay(a->toDate) : kTeacherDetailsDash);
    row("Reason", a && a->reason ? *a->reason : kTeacherDetailsDash);
    row("Approved By", a && a->approvedBy ? *a->approvedBy : kTeacherDetailsDash);
    // Clearing needs the id of an active cover, so the button exists only when there is one.
    if (a) {
        auto *clear = new QPushButton(QStringLiteral("Clear Active Cover"), m_coverRows);
        clear->setObjectName(QStringLiteral("teacherClearCover"));
        clear->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::current().error)));
        connect(clear, &QPushButton::clicked, this, &TeacherDetailsScreen::clearActiveCover);
        auto *clearRow = new QHBoxLayout;
        clearRow->addWidget(clear);
        clearRow->addStretch();
        rows->addLayout(clearRow);
        m_clearButton = clear;
    }
    const QStringList lines = historyLines();
    if (!lines.isEmpty()) {
        auto *heading = new QLabel(QStringLiteral("History (") + QString::number(m_history.size()) + QLatin1Char(')'),
                                   m_coverRows);
        heading->setObjectName(QStringLiteral("teacherCoverHistoryHeading"));
        heading->setFont(AppTheme::font(TextStyle::titleSmall, QFont::DemiBold));
        rows->addSpacing(6);
        rows->addWidget(heading);
        for (const QString &line : lines) {
            auto *label = new QLabel(line, m_coverRows);
            label->setObjectName(QStringLiteral("teacherCoverHistoryLine"));
            label->setProperty("kitText", QStringLiteral("muted"));
            rows->addWidget(label);
        }
    }
    m_coverSection->addWidget(m_coverRows);
}

// Loads the candidates first and opens the dialog from the callback, so the page stays usable in
// between. Only one dialog may be open at a time.
void TeacherDetailsScreen::openAssignDialog()
{
    if (!m_teacher || m_dialog) {
        return;
    }
    if (!m_service) {
        Toast::show(this, QStringLiteral("School context required"), ToastKind::error, 4000);
        return;
    }
    QPointer<TeacherDetailsScreen> self(this);
    fireAndForget(teacherDetailsCandidates(m_container.read(teacherRepositoryProvider)), QStringLiteral("TeacherCover"), this,
                  [self](const Result<std::vector<Teacher>> &outcome) {
                      // Checked again because time has passed: two quick clicks start two reads,
                      // and the second answer must not open another dialog.
                      if (!self || self->m_dialog || !self->m_teacher) {
                          return;
                      }
                      std::vector<Teacher> candidates;
                      // A failed read leaves the list empty and the dialog still opens, with no
                      // substitute to choose. Inactive teachers and the covered teacher are left
                      // out.
                      if (outcome) {
                          for (const Teacher &t : *outcome) {
                              if (t.active && t.id != self->m_teacher->id) {
                                  candidates.push_back(t);
                              }
                          }
                      }
                      const TeacherViewer viewer = self->m_container.read(teacherViewerProvider);
                      auto *dialog = new AssignSubstituteDialog(*self->m_teacher, std::move(candidates), viewer.approverName,
                                                                Clock::instance().now(), self);
                      dialog->setAttribute(Qt::WA_DeleteOnClose);
                      self->m_dialog = dialog;
                      const QString primary = self->m_teacher->id;
                      // finished comes for Assign and Cancel alike, so m_dialog is reset either
                      // way and the next click can open a new dialog. The dialog is still readable
                      // here, as its deletion on close is deferred.
                      connect(dialog, &QDialog::finished, self, [self, dialog, primary](int result) {
                          if (!self) {
                              return;
                          }
                          self->m_dialog = nullptr;
                          // Assign without a substitute ends here quietly: no request is made and
                          // no message shown.
                          if (result != QDialog::Accepted || !dialog->substituteId()) {
                              return;
                          }
                          self->assignFrom(dialog->request(primary));
                      });
                      dialog->open();
                  });
}

// Writes the cover and reports the outcome. It relies on m_service being set, which
// openAssignDialog checks before a dialog can exist.
void TeacherDetailsScreen::assignFrom(SubstituteAssignmentRequest request)
{
    QPointer<TeacherDetailsScreen> self(this);
    fireAndForget(teacherDetailsAssign(m_service, std::move(request)), QStringLiteral("TeacherCover"), this,
                  [self](const Result<TeacherSubstituteAssignment> &outcome) {
                      if (!self) {
                          return;
                      }
                      if (outcome) {
                          Toast::show(self, kTeacherCoverAssigned, ToastKind::success, 4000);
                      } else {
                          Toast::show(self, outcome.error().message(), ToastKind::error, 4000);
                      }
                      // Runs after a refusal too, so the rows match the stored covers whichever
                      // way the write went.
                      self->reloadCover();
                  });
}

// Clears the cover held in m_active by its id. Success gets no message, since the redrawn rows
// show it; a failure gets a toast, and the cover is read again in both cases.
void TeacherDetailsScreen::clearActiveCover()
{
    if (!m_service || !m_active) {
        return;
    }
    QPointer<TeacherDetailsScreen> self(this);
    fireAndForget(teacherDetailsClear(m_service, m_active->id), QStringLiteral("TeacherCover"), this,
                  [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      if (!outcome) {
                          Toast::show(self, outcome.error().message(), ToastKind::error, 4000);
                      }
                      self->reloadCover();
                  });
}

} // namespace veltra::teachers
