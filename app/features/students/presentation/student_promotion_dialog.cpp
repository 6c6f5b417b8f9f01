/*
 * Runs the dialog that moves one student to another class, section and academic session. Pure
 * functions propose a target class and session from the student's current ones, and the user can
 * override each proposal. Class, section and session lists come from providers; a change in one of
 * them calls refresh(), which rebuilds the boxes from the provider values and the remembered
 * choices. promote() works out the target again from those same sources instead of reading the
 * boxes, then starts a coroutine on the repository. Its callback either shows the error and leaves
 * the dialog open, or invalidates the student reads, closes the dialog and shows a toast.
 */
#include "features/students/presentation/student_promotion_dialog.h"

#include "core/presentation/toast.h"
#include "core/theme/app_theme.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/data/student_lifecycle_repository.h"
#include "features/students/presentation/student_lifecycle_providers.h"
#include "features/students/presentation/student_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/number_text.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace veltra::students {

using presentation::Toast;
using presentation::ToastKind;

namespace {

// Takes its arguments by value because a coroutine keeps its parameters in its own frame: the
// strings and the shared repository pointer stay alive across the await, even if the dialog is
// gone by then.
QCoro::Task<Result<PromotionResult>> promotionDialogRun(std::shared_ptr<StudentLifecycleRepository> repository,
                                                        QString schoolId, QString studentId, QString yearId,
                                                        QString classId, QString sectionId, QString reason)
{
    const QStringList ids(studentId);
    co_return co_await repository->promoteStudents(schoolId, ids, yearId, classId, sectionId, reason);
}

// Prefers the message of the typed failure and falls back to the general error text when the error
// carries none.
QString promotionDialogError(const providers::AsyncError &error)
{
    return error.failure() ? error.failure()->message() : error.message();
}

} // namespace

// Counts positions in the list, so the classes must already be in display order, as classes()
// returns them. The result is empty only when the list is.
std::optional<structure::ClassEntity> StudentPromotionDialog::defaultTargetClass(
    const std::vector<structure::ClassEntity> &classes, const QString &studentClassId, int step)
{
    if (classes.empty()) {
        return std::nullopt;
    }
    // The student's class value is compared with both the id and the name, the name without regard
    // to case, so a record that holds a class name is found too.
    const auto current = std::find_if(classes.begin(), classes.end(), [&](const structure::ClassEntity &c) {
        return c.id == studentClassId || c.name.compare(studentClassId, Qt::CaseInsensitive) == 0;
    });
    // With no known starting point the step has no meaning, so the first class is proposed
    // whatever the step is.
    if (current == classes.end()) {
        return classes.front();
    }
    // The position is capped at the last class. With five classes and a student at index 3, step 2
    // gives min(5, 4) = 4, the last one; a student already in the last class gets that same class
    // back.
    const auto position = std::min<qsizetype>(qsizetype(current - classes.begin()) + step, qsizetype(classes.size()) - 1);
    return classes[size_t(position)];
}

// Picks the session that starts next after the student's own, which may be given as an id or a
// name. It returns an id, except that with no sessions the student's own value comes back
// unchanged.
QString StudentPromotionDialog::suggestNextYear(const std::vector<structure::AcademicYear> &years,
                                                const QString &studentYearId)
{
    if (years.empty()) {
        return studentYearId;
    }
    // Sorts a copy, since the caller's list may come in another order and "next" here means the
    // next start date.
    std::vector<structure::AcademicYear> ordered = years;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return a.startDate < b.startDate; });
    const auto current = std::find_if(ordered.begin(), ordered.end(), [&](const structure::AcademicYear &y) {
        return y.id == studentYearId || y.name == studentYearId;
    });
    // Both conditions are needed: an unknown session has no successor, and neither has the latest
    // one. Those two cases go on to the fallbacks below.
    if (current != ordered.end() && current + 1 != ordered.end()) {
        return (current + 1)->id;
    }
    // Walking backwards makes the latest-starting active session win when several are active. If
    // none is active, the session with the latest start date is returned.
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        if (it->active) {
            return it->id;
        }
    }
    return ordered.back().id;
}

StudentPromotionDialog::StudentPromotionDialog(providers::ProviderContainer &container, Student student, QWidget *parent)
    : QDialog(parent)
    , m_container(container)
    , m_student(std::move(student))
{
    setObjectName(QStringLiteral("studentPromotionDialog"));
    setWindowTitle(QStringLiteral("Upgrade Class"));
    buildUi();
    // The listeners hold a guarded pointer, so a notification that arrives after the dialog is
    // destroyed does nothing.
    QPointer<StudentPromotionDialog> self(this);
    const auto onChange = [self](const auto &, const auto &) {
        if (self) {
            self->refresh();
        }
    };
    // The error callbacks are empty because refresh() reads a failed class load from the
    // provider's value. Listening starts after buildUi(), as refresh() writes to the widgets
    // created there.
    m_subscriptions.push_back(m_container.listen(studentModuleClassesProvider, onChange, {}, [](std::exception_ptr) {}));
    m_subscriptions.push_back(m_container.listen(studentModuleSectionsProvider, onChange, {}, [](std::exception_ptr) {}));
    m_subscriptions.push_back(
        m_container.listen(structure::academicYearListProvider, onChange, {}, [](std::exception_ptr) {}));
    // Fills the form from what the providers hold now, without waiting for a first change.
    refresh();
}

StudentPromotionDialog::~StudentPromotionDialog() = default;

void StudentPromotionDialog::buildUi()
{
    setMinimumWidth(440);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("Upgrade Class"), this);
    title->setFont(theme::AppTheme::font(theme::TextStyle::titleLarge, QFont::DemiBold));
    layout->addWidget(title);
    const QString session = m_student.academicYearId.isEmpty() ? QStringLiteral("—") : m_student.academicYearId;
    for (const QString &line : {QStringLiteral("Student: ") + m_student.fullName(),
                                QStringLiteral("Current class: ") + m_student.classId,
                                QStringLiteral("Current session: ") + session}) {
        auto *label = new QLabel(line, this);
        label->setProperty("kitText", QStringLiteral("muted"));
        layout->addWidget(label);
    }

    auto *stepRow = new QHBoxLayout;
    stepRow->addWidget(new QLabel(QStringLiteral("Promote by"), this));
    m_steps = new QButtonGroup(this);
    // The button id is the step itself, so idClicked hands setStep() the number of classes to
    // move.
    for (int step : {1, 2}) {
        auto *choice = new QRadioButton(step == 1 ? QStringLiteral("+1 Class") : QStringLiteral("+2 Classes"), this);
        choice->setObjectName(step == 1 ? QStringLiteral("promotionStepOne") : QStringLiteral("promotionStepTwo"));
        choice->setChecked(step == m_step);
        m_steps->addButton(choice, step);
        stepRow->addWidget(choice);
    }
    stepRow->addStretch();
    layout->addLayout(stepRow);
    connect(m_steps, &QButtonGroup::idClicked, this, [this](int step) { setStep(step); });

    m_body = new QStackedWidget(this);
    m_loading = new QProgressBar(this);
    m_loading->setObjectName(QStringLiteral("promotionLoading"));
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    m_loading->setRange(0, 0);
    m_loading->setMaximumHeight(4);
    m_loading->setTextVisible(false);
    auto *loadingPage = new QWidget(this);
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addWidget(m_loading);
    loadingLayout->addStretch();
    m_loadError = new QLabel(this);
    m_loadError->setObjectName(QStringLiteral("promotionLoadError"));
    m_loadError->setProperty("kitText", QStringLiteral("error"));
    m_loadError->setWordWrap(true);

    auto *form = new QWidget(this);
    auto *fields = new QFormLayout(form);
    fields->setContentsMargins(0, 0, 0, 0);
    m_class = new QComboBox(form);
    m_class->setObjectName(QStringLiteral("promotionTargetClass"));
    m_section = new QComboBox(form);
    m_section->setObjectName(QStringLiteral("promotionTargetSection"));
    m_session = new QComboBox(form);
    m_session->setObjectName(QStringLiteral("promotionTargetSession"));
    fields->addRow(QStringLiteral("Target class"), m_class);
    fields->addRow(QStringLiteral("Target section"), m_section);
    fields->addRow(QStringLiteral("Target academic session"), m_session);
    // The order of the pages matters: refresh() selects loading as index 0 and the form as index
    // 2.
    m_body->addWidget(loadingPage);
    m_body->addWidget(m_loadError);
    m_body->addWidget(form);
    layout->addWidget(m_body);

    // activated is emitted for a user's choice only, not when refresh() clears and refills the
    // box, so rebuilding never records a choice or calls refresh() again.
    connect(m_class, &QComboBox::activated, this, [this](int index) {
        m_chosenClass = m_class->itemData(index).toString();
        // A section belongs to one class, so an earlier section choice is dropped with the class.
        // The chosen session is kept.
        m_chosenSection.reset();
        refresh();
    });
    connect(m_section, &QComboBox::activated, this,
            [this](int index) { m_chosenSection = m_section->itemData(index).toString(); });
    connect(m_session, &QComboBox::activated, this,
            [this](int index) { m_chosenSession = m_session->itemData(index).toString(); });

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("promotionError"));
    m_error->setProperty("kitText", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("promotionCancel"));
    m_promote = new QPushButton(QStringLiteral("Promote"), this);
    m_promote->setObjectName(QStringLiteral("promotionPromote"));
    m_promote->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_promote);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_promote, &QPushButton::clicked, this, &StudentPromotionDialog::promote);
    m_steps->button(1)->setFocus();
}

// The last loaded value is used while a reload runs, and an empty list before any load. The sort
// is what gives "+1" and "+2" their meaning; classes with equal display order keep their incoming
// order.
std::vector<structure::ClassEntity> StudentPromotionDialog::classes() const
{
    const auto value = m_container.read(studentModuleClassesProvider);
    std::vector<structure::ClassEntity> list = value.valueOrPrevious() ? *value.valueOrPrevious()
                                                                       : std::vector<structure::ClassEntity> {};
    std::stable_sort(list.begin(), list.end(),
                     [](const auto &a, const auto &b) { return a.displayOrder < b.displayOrder; });
    return list;
}

// An empty result means either that the class has no sections or that none are loaded yet; callers
// then fall back to the student's own section.
std::vector<structure::Section> StudentPromotionDialog::sectionsOf(const QString &classId) const
{
    const auto value = m_container.read(studentModuleSectionsProvider);
    std::vector<structure::Section> out;
    if (value.valueOrPrevious()) {
        for (const auto &section : *value.valueOrPrevious()) {
            if (section.classId == classId) {
                out.push_back(section);
            }
        }
    }
    return out;
}

// A class picked by hand wins over the step. If that class is no longer in the list, the proposal
// for the current step is used again.
std::optional<structure::ClassEntity> StudentPromotionDialog::targetClass() const
{
    const auto list = classes();
    if (m_chosenClass) {
        for (const auto &c : list) {
            if (c.id == *m_chosenClass) {
                return c;
            }
        }
    }
    return defaultTargetClass(list, m_student.classId, m_step);
}

// A value other than 2 counts as 1. Changing the step discards the class and section choices, so
// the new proposal takes effect, while a chosen session stays.
void StudentPromotionDialog::setStep(int step)
{
    m_step = step == 2 ? 2 : 1;
    if (auto *button = m_steps->button(m_step); button && !button->isChecked()) {
        button->setChecked(true);
    }
    m_chosenClass.reset();
    m_chosenSection.reset();
    refresh();
}

void StudentPromotionDialog::refresh()
{
    const auto classValue = m_container.read(studentModuleClassesProvider);
    // The form is replaced by another page only when there is no class list at all; during a
    // reload the previous list keeps it visible.
    if (!classValue.valueOrPrevious()) {
        // The error page waits until loading has ended, so a retry in progress shows the busy bar
        // instead.
        if (classValue.error() && !classValue.isLoading()) {
            m_loadError->setText(promotionDialogError(*classValue.error()));
            m_body->setCurrentWidget(m_loadError);
        } else {
            m_body->setCurrentIndex(0);
        }
        m_promote->setEnabled(false);
        return;
    }
    m_body->setCurrentIndex(2);

    const auto list = classes();
    const auto target = targetClass();
    m_class->clear();
    for (const auto &c : list) {
        m_class->addItem(c.name, c.id);
    }
    m_class->setCurrentIndex(target ? m_class->findData(target->id) : -1);

    m_section->clear();
    if (target) {
        const auto sections = sectionsOf(target->id);
        if (sections.empty()) {
            // A class without sections offers one entry carrying the student's present section,
            // the same value promote() sends in that case.
            const QString own = m_student.sectionId;
            m_section->addItem(own.isEmpty() ? QStringLiteral("Same section") : own, own);
        } else {
            for (const auto &s : sections) {
                m_section->addItem(s.name, s.id);
            }
        }
        // With no section chosen, the first one is selected, matching the default in promote().
        const int chosen = m_chosenSection ? m_section->findData(*m_chosenSection) : -1;
        m_section->setCurrentIndex(chosen >= 0 ? chosen : 0);
    }

    const auto yearValue = m_container.read(structure::academicYearListProvider);
    const std::vector<structure::AcademicYear> years = yearValue.valueOrPrevious() ? *yearValue.valueOrPrevious()
                                                                                 : std::vector<structure::AcademicYear> {};
    m_session->clear();
    for (const auto &y : years) {
        m_session->addItem(y.name, y.id);
    }
    const QString suggested = m_chosenSession.value_or(suggestNextYear(years, m_student.academicYearId));
    // findData gives -1 when the suggested session is not in the list, for example before the
    // sessions are loaded, and the box then shows no selection.
    m_session->setCurrentIndex(m_session->findData(suggested));
    // A provider can change while a promotion is running; the button must stay disabled then.
    m_promote->setEnabled(!m_busy);
}

// The flag is kept besides the button states because refresh() and promote() both consult it.
void StudentPromotionDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_promote->setText(busy ? QStringLiteral("Promoting…") : QStringLiteral("Promote"));
    m_promote->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
}

void StudentPromotionDialog::promote()
{
    if (m_busy) {
        return;
    }
    // The target is computed afresh from the current class list, and it is empty only when that
    // list is.
    const auto target = targetClass();
    if (!target) {
        m_error->setText(QStringLiteral("Select target class"));
        m_error->show();
        return;
    }
    QString section;
    if (m_chosenSection) {
        section = *m_chosenSection;
    } else {
        const auto sections = sectionsOf(target->id);
        section = sections.empty() ? m_student.sectionId : sections.front().id;
    }
    const auto yearValue = m_container.read(structure::academicYearListProvider);
    const std::vector<structure::AcademicYear> years = yearValue.valueOrPrevious() ? *yearValue.valueOrPrevious()
                                                                                 : std::vector<structure::AcademicYear> {};
    // The order is the user's choice, then the suggestion, then the student's own session if the
    // result is empty.
    QString session = m_chosenSession.value_or(suggestNextYear(years, m_student.academicYearId));
    if (session.isEmpty()) {
        session = m_student.academicYearId;
    }
    QString school = m_container.read(studentSchoolIdProvider).value_or(QString());
    // Without a current school id the one stored on the student is used.
    if (school.isEmpty()) {
        school = m_student.schoolId;
    }
    setBusy(true);
    m_error->clear();
    m_error->hide();
    const QString reason = QStringLiteral("Upgrade Class (+%1) from Active Students").arg(m_step);
    // Where the student goes, by name: the class, and its section when the structure names it.
    QString placeName = target->name;
    // Only a section known to the structure and with a non-blank name is added, giving for example
    // "Class 5 · B"; otherwise the class name stands alone.
    for (const structure::Section &known : sectionsOf(target->id)) {
        if (known.id == section && !known.name.trimmed().isEmpty()) {
            placeName += QStringLiteral(" \u00b7 ") + known.name.trimmed();
        }
    }
    const QString studentName = m_student.fullName().trimmed();
    auto repository = m_container.read(studentLifecycleRepositoryProvider);
    QPointer<StudentPromotionDialog> self(this);
    fireAndForget(promotionDialogRun(repository, school, m_student.id, session, target->id, section, reason),
                  QStringLiteral("StudentPromotion"), this,
                  [self, placeName, studentName](const Result<PromotionResult> &outcome) {
                      // The dialog may have been destroyed while the repository worked, so the
                      // guard is checked before a member is touched.
                      if (!self) {
                          return;
                      }
                      // Done before the outcome is examined, so that after a failure the user can
                      // correct the choice and try again, or cancel.
                      self->setBusy(false);
                      if (!outcome) {
                          self->m_error->setText(outcome.error().message());
                          self->m_error->show();
                          return;
                      }
                      invalidateStudentReads(self->m_container);
                      // The toast is attached to the parent because the dialog closes just below
                      // and, when opened through showStudentPromotionDialog(), is deleted on
                      // close. The dialog itself serves only when it has no parent.
                      QWidget *anchor = self->parentWidget() ? self->parentWidget() : self.data();
                      // The office reads who went where; the run's id stays in its record.
                      const QString who = outcome->promoted.size() == 1 && !studentName.isEmpty()
                          ? studentName
                          : countText(qint64(outcome->promoted.size()), QStringLiteral("student"));
                      // The student's name appears when exactly one promotion is reported and the
                      // name is not blank; otherwise the text gives a count.
                      const QString text = QStringLiteral("Promoted %1 to %2").arg(who, placeName);
                      self->accept();
                      Toast::show(anchor, text, ToastKind::success, 4000);
                  });
}

// Returns at once while the dialog stays open, unlike exec(). The dialog deletes itself on close,
// so a caller must not use the returned pointer after that without a guard such as QPointer.
StudentPromotionDialog *showStudentPromotionDialog(providers::ProviderContainer &container, QWidget *parent,
                                                   const Student &student)
{
    auto *dialog = new StudentPromotionDialog(container, student, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->show();
    return dialog;
}

} // namespace veltra::students
