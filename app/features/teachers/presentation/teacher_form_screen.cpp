/*
 * Lays out the form that adds or edits one teacher and moves the data between widgets and
 * repository. The constructor builds the fields, follows the class list and starts a load only if
 * an id was given. The ticked classes live in m_assignedClassIds rather than in the boxes, so the
 * boxes can be thrown away and rebuilt when the class list changes or the record arrives. Saving
 * lays the form's fields over the loaded record and sends both to the repository, and the outcome
 * comes back through a guarded callback.
 */
#include "features/teachers/presentation/teacher_form_screen.h"

#include "core/presentation/form_view.h"
#include "core/presentation/responsive.h"
#include "core/providers/future_provider.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/teachers/presentation/teacher_list_screens.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>

#include <algorithm>

namespace veltra::teachers {

namespace {

// Both arguments are taken by value: the coroutine's frame then holds its own share of the
// repository and its own id while the read is suspended.
QCoro::Task<Result<Teacher>> teacherFormLoad(std::shared_ptr<TeacherRepository> repository, QString id)
{
    co_return co_await repository->getTeacherById(id);
}

QCoro::Task<Result<Teacher>> teacherFormSave(std::shared_ptr<TeacherRepository> repository, Teacher teacher,
                                             std::optional<Teacher> opened)
{
    if (!opened) {
        co_return co_await repository->createTeacher(teacher);
    }
    // Written as a change of the record as the form opened it: a field another desk changed meanwhile is told.
    co_return co_await repository->updateTeacherFrom(*opened, teacher);
}

} // namespace

// An empty id counts as no id, here for the title and again below for the load, so both treat it
// as adding.
TeacherFormScreen::TeacherFormScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                                     std::optional<QString> teacherId, QWidget *parent)
    : EmployeeFormScreen(std::move(navigation),
                         {QStringLiteral("teacher"),
                          teacherId && !teacherId->isEmpty() ? QStringLiteral("Edit Teacher") : QStringLiteral("Add Teacher"),
                          QStringLiteral("Save Teacher"), teacherroutes::kList, documentButtons()},
                         parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("teacherFormScreen"));
    // m_classes has to exist before the class listener and the load are started, because both lead
    // to showClasses, which works on it.
    buildEmployeeForm([this] {
        auto *work = form()->addRow();
        addLabelled(QStringLiteral("Department"), work);
        addLabelled(QStringLiteral("Designation"), work);
        m_classes = new QWidget;
        m_classes->setObjectName(QStringLiteral("teacherClasses"));
        new presentation::FlowLayout(m_classes, 12, 8);
        form()->addField(QStringLiteral("Classes Taught"), m_classes);
    });
    // The pointer turns null when the screen is destroyed, so a later change of the class list
    // does nothing.
    QPointer<TeacherFormScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        structure::classListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showClasses();
            }
        },
        providers::ListenOptions {true}, [](std::exception_ptr) {}));
    if (teacherId && !teacherId->isEmpty()) {
        load(*teacherId);
    }
}

QList<QCheckBox *> TeacherFormScreen::classBoxes() const
{
    return m_classes->findChildren<QCheckBox *>();
}

void TeacherFormScreen::showClasses()
{
    // classBoxes() returns a separate list, so deleting the boxes does not disturb the loop.
    // Deleting at once also keeps old boxes out of later searches by classBoxes().
    for (QCheckBox *box : classBoxes()) {
        delete box;
    }
    for (QLabel *note : m_classes->findChildren<QLabel *>()) {
        delete note;
    }
    const auto state = m_container.read(structure::classListProvider);
    std::vector<structure::ClassEntity> classes;
    if (state.hasValue()) {
        classes = *state.valueOrPrevious();
    }
    // Classes with equal displayOrder keep the order they were read in: A=2, B=1, C=1 gives B, C,
    // A.
    std::stable_sort(classes.begin(), classes.end(), [](const auto &a, const auto &b) {
        return a.displayOrder < b.displayOrder;
    });
    if (classes.empty()) {
        // An error is told before loading, and the call to add classes appears only when neither
        // holds and the list is empty.
        auto *note = new QLabel(state.hasError() ? QStringLiteral("Classes could not be read: ") + state.error()->message()
                                : state.isLoading() ? QStringLiteral("Loading classes…")
                                                    : QStringLiteral("No classes yet: add the school's classes first."),
                                m_classes);
        note->setProperty("kitText", QStringLiteral("muted"));
        m_classes->layout()->addWidget(note);
        return;
    }
    for (const structure::ClassEntity &entity : classes) {
        auto *box = new QCheckBox(entity.name, m_classes);
        box->setObjectName(QStringLiteral("teacherClass:") + entity.name);
        // Ticked before the signals are connected, so showing the stored state does not run the
        // handler below.
        box->setChecked(m_assignedClassIds.contains(entity.id));
        const QString id = entity.id;
        // Only the toggled id changes. With a, b and x assigned and no box for x, unticking a
        // leaves b and x, so x is saved again.
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            if (on && !m_assignedClassIds.contains(id)) {
                m_assignedClassIds << id;
            } else if (!on) {
                m_assignedClassIds.removeAll(id);
            }
        });
        // Qt emits clicked for the user's action but not for setChecked, so a rebuild of the boxes
        // does not mark the form as changed.
        connect(box, &QCheckBox::clicked, form(), &presentation::FormView::markDirty);
        m_classes->layout()->addWidget(box);
    }
}

TeacherFormScreen::~TeacherFormScreen() = default;

QString TeacherFormScreen::ownerId() const
{
    return m_loaded ? m_loaded->id : QString();
}

void TeacherFormScreen::load(QString id)
{
    beginLoad();
    QPointer<TeacherFormScreen> self(this);
    fireAndForget(teacherFormLoad(m_container.read(teacherRepositoryProvider), id), QStringLiteral("TeacherForm"), this,
                  [self](const Result<Teacher> &outcome) {
                      if (!self || !self->finishLoad(outcome ? nullptr : &outcome.error())) {
                          return;
                      }
                      self->m_loaded = *outcome;
                      // Set before showClasses, which takes the ticks from this list.
                      self->m_assignedClassIds = outcome->assignedClassIds;
                      self->showClasses();
                      self->setText(QStringLiteral("Department"), outcome->department);
                      self->setText(QStringLiteral("Designation"), outcome->designation);
                      self->fillEmployee(*outcome);
                      // Comes last, so that filling the fields above does not count as an edit by
                      // the user.
                      self->form()->markClean();
                  });
}

void TeacherFormScreen::submit()
{
    // An edit starts from the loaded record, so values the form does not write are carried over; a
    // new teacher starts from an empty one.
    Teacher teacher = m_loaded.value_or(Teacher {});
    readEmployee(teacher, m_loaded.has_value());
    teacher.department = text(QStringLiteral("Department"));
    teacher.designation = text(QStringLiteral("Designation"));
    teacher.assignedClassIds = m_assignedClassIds;
    QPointer<TeacherFormScreen> self(this);
    // The loaded record goes along as the base for the comparison; without one, the teacher is
    // created. `created` is fixed now, before the answer arrives.
    fireAndForget(teacherFormSave(m_container.read(teacherRepositoryProvider), teacher, m_loaded),
                  QStringLiteral("TeacherForm"), this, [self, created = !m_loaded](const Result<Teacher> &outcome) {
                      if (!self || !self->finishSave(outcome ? nullptr : &outcome.error())) {
                          return;
                      }
                      // Invalidated before navigating, so the list that opens does not rest on
                      // what was read before the save.
                      self->m_container.invalidate(teacherListProvider);
                      if (created) {
                          // A new teacher is shown in the list, whichever page opened the form.
                          self->m_navigation.open(teacherroutes::kList);
                      } else {
                          self->returnToList();
                      }
                  });
}

} // namespace veltra::teachers
