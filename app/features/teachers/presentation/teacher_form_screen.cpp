#include "features/teachers/presentation/teacher_form_screen.h"

#include "core/presentation/form_view.h"
#include "features/teachers/presentation/teacher_list_screens.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QPointer>

namespace veltra::teachers {

namespace {

QCoro::Task<Result<Teacher>> teacherFormLoad(std::shared_ptr<TeacherRepository> repository, QString id)
{
    co_return co_await repository->getTeacherById(id);
}

QCoro::Task<Result<Teacher>> teacherFormSave(std::shared_ptr<TeacherRepository> repository, Teacher teacher, bool create)
{
    if (create) {
        co_return co_await repository->createTeacher(teacher);
    }
    co_return co_await repository->updateTeacher(teacher);
}

} // namespace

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
    buildEmployeeForm([this] {
        auto *work = form()->addRow();
        addLabelled(QStringLiteral("Department"), work);
        addLabelled(QStringLiteral("Designation"), work);
    });
    if (teacherId && !teacherId->isEmpty()) {
        load(*teacherId);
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
                      self->setText(QStringLiteral("Department"), outcome->department);
                      self->setText(QStringLiteral("Designation"), outcome->designation);
                      self->fillEmployee(*outcome);
                      self->form()->markClean();
                  });
}

void TeacherFormScreen::submit()
{
    Teacher teacher = m_loaded.value_or(Teacher {});
    readEmployee(teacher, m_loaded.has_value());
    teacher.department = text(QStringLiteral("Department"));
    teacher.designation = text(QStringLiteral("Designation"));
    QPointer<TeacherFormScreen> self(this);
    fireAndForget(teacherFormSave(m_container.read(teacherRepositoryProvider), teacher, !m_loaded),
                  QStringLiteral("TeacherForm"), this, [self](const Result<Teacher> &outcome) {
                      if (!self || !self->finishSave(outcome ? nullptr : &outcome.error())) {
                          return;
                      }
                      self->m_container.invalidate(teacherListProvider);
                      self->returnToList();
                  });
}

} // namespace veltra::teachers
