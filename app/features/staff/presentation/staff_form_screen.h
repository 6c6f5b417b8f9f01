#pragma once

#include "core/presentation/records/record_navigation.h"
#include "core/providers/provider_container.h"
#include "features/staff/domain/staff.h"

#include <QMap>
#include <QWidget>

#include <optional>

class QPushButton;

namespace veltra::forms {
class AppDropdownField;
class PinCodeField;
class SearchableDropdown;
} // namespace veltra::forms

namespace veltra::presentation {
class FormView;
class ScreenFrame;
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::staff {

// Adds a staff member, or edits one (`staffId` given): personal, professional, contact and address
// fields, every text one required, and the document buttons. Saving creates or updates the record and
// returns to the previous page; a failure stays on the form with its message.
class StaffFormScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxFormWidth = 800;

    // The seven document buttons: label, kind and category of the upload page.
    struct DocumentButton
    {
        QString label;
        QString kind;
        QString category;
    };
    static const std::vector<DocumentButton> &documentButtons();

    StaffFormScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                      std::optional<QString> staffId = std::nullopt, QWidget *parent = nullptr);
    ~StaffFormScreen() override;

    presentation::FormView *form() const { return m_form; }
    // A text field by its label ("Employee ID", "First Name", ... "City / Village / Locality").
    presentation::VeltraTextField *field(const QString &label) const { return m_fields.value(label); }
    forms::AppDropdownField *genderField() const { return m_gender; }
    forms::AppDropdownField *employmentStatusField() const { return m_status; }
    forms::AppDropdownField *roleField() const { return m_role; }
    forms::PinCodeField *pinCodeField() const { return m_pin; }
    presentation::VeltraTextField *stateField() const;
    presentation::VeltraTextField *districtField() const;
    presentation::VeltraTextField *countryField() const;
    presentation::VeltraPrimaryButton *saveButton() const { return m_saveButton; }
    QPushButton *documentButton(const QString &label) const;
    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    // The record being edited, once loaded.
    const std::optional<Staff> &loaded() const { return m_loaded; }

    // The upload page of a document button: with the record's id as owner when editing, none for a
    // new staff member.
    QString documentRoute(const DocumentButton &button) const;
    // Validates and, when every field passes, saves.
    void save();

private:
    void buildUi();
    void fill(const Staff &staff);
    Staff staffFromFields() const;
    void load(QString id);
    void chainTabOrder();

    providers::ProviderContainer &m_container;
    presentation::RecordNavigation m_navigation;
    std::optional<QString> m_staffId;
    std::optional<Staff> m_loaded;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::FormView *m_form = nullptr;
    QMap<QString, presentation::VeltraTextField *> m_fields;
    forms::AppDropdownField *m_gender = nullptr;
    forms::AppDropdownField *m_status = nullptr;
    forms::AppDropdownField *m_role = nullptr;
    forms::PinCodeField *m_pin = nullptr;
    forms::SearchableDropdown *m_state = nullptr;
    forms::SearchableDropdown *m_district = nullptr;
    forms::SearchableDropdown *m_country = nullptr;
    presentation::VeltraPrimaryButton *m_saveButton = nullptr;
    QMap<QString, QPushButton *> m_documentButtons;
    bool m_loading = false;
    bool m_saving = false;
};

} // namespace veltra::staff
