#pragma once

#include "core/presentation/records/employee_form_screen.h"
#include "core/providers/provider_container.h"
#include "features/teachers/domain/teacher.h"

#include <QStringList>

#include <optional>
#include <vector>

class QCheckBox;

namespace veltra::providers {
class ProviderSubscription;
}

namespace veltra::teachers {

// Adds a teacher, or edits one (`teacherId` given): personal, professional, contact and address fields,
// every one required, the classes the teacher teaches (ticked by name; they decide which students the
// teacher's desktop reads), and the document buttons. Saving a new teacher opens the teacher list; saving an
// edit returns to the previous page; a failure stays on the form with its message.
class TeacherFormScreen : public presentation::EmployeeFormScreen
{
    Q_OBJECT
public:
    TeacherFormScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                      std::optional<QString> teacherId = std::nullopt, QWidget *parent = nullptr);
    ~TeacherFormScreen() override;

    // The record being edited, once loaded.
    const std::optional<Teacher> &loaded() const { return m_loaded; }
    // The class boxes by class name, as shown.
    QList<QCheckBox *> classBoxes() const;
    // The ids of the classes ticked (and of assigned classes no longer in the school's list).
    const QStringList &assignedClassIds() const { return m_assignedClassIds; }

protected:
    QString ownerId() const override;
    void submit() override;

private:
    void load(QString id);
    void showClasses();

    providers::ProviderContainer &m_container;
    std::optional<Teacher> m_loaded;
    QWidget *m_classes = nullptr;
    QStringList m_assignedClassIds;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

} // namespace veltra::teachers
