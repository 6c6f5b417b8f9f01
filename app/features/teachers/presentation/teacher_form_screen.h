#pragma once

#include "core/presentation/records/employee_form_screen.h"
#include "core/providers/provider_container.h"
#include "features/teachers/domain/teacher.h"

#include <optional>

namespace veltra::teachers {

// Adds a teacher, or edits one (`teacherId` given): personal, professional, contact and address fields,
// every one required, and the document buttons. Saving creates or updates the teacher and returns to the
// previous page; a failure stays on the form with its message.
class TeacherFormScreen : public presentation::EmployeeFormScreen
{
    Q_OBJECT
public:
    TeacherFormScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                      std::optional<QString> teacherId = std::nullopt, QWidget *parent = nullptr);
    ~TeacherFormScreen() override;

    // The record being edited, once loaded.
    const std::optional<Teacher> &loaded() const { return m_loaded; }

protected:
    QString ownerId() const override;
    void submit() override;

private:
    void load(QString id);

    providers::ProviderContainer &m_container;
    std::optional<Teacher> m_loaded;
};

} // namespace veltra::teachers
