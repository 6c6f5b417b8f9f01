#pragma once

#include "core/presentation/records/employee_form_screen.h"
#include "core/providers/provider_container.h"
#include "features/staff/domain/staff.h"

#include <optional>

namespace veltra::staff {

// Adds a staff member, or edits one (`staffId` given): personal, professional, contact and address
// fields, every text one required, and the document buttons. Saving creates or updates the record and
// returns to the previous page; a failure stays on the form with its message.
class StaffFormScreen : public presentation::EmployeeFormScreen
{
    Q_OBJECT
public:
    StaffFormScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                    std::optional<QString> staffId = std::nullopt, QWidget *parent = nullptr);
    ~StaffFormScreen() override;

    forms::AppDropdownField *roleField() const { return m_role; }
    // The record being edited, once loaded.
    const std::optional<Staff> &loaded() const { return m_loaded; }

protected:
    QString ownerId() const override;
    void submit() override;

private:
    void load(QString id);

    providers::ProviderContainer &m_container;
    std::optional<Staff> m_loaded;
    forms::AppDropdownField *m_role = nullptr;
};

} // namespace veltra::staff
