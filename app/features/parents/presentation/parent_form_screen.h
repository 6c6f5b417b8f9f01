#pragma once

#include "core/presentation/records/record_navigation.h"
#include "core/providers/provider_container.h"
#include "features/parents/domain/parent.h"

#include <QMap>
#include <QWidget>

#include <optional>
#include <vector>

class QPushButton;

namespace veltra::forms {
class PinCodeField;
class SearchableDropdown;
} // namespace veltra::forms

namespace veltra::presentation {
class FormView;
class ScreenFrame;
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::parents {

// Adds a parent, or edits one (`parentId` given): the parent code, father, mother, primary contact and
// address, and the document buttons. Saving creates or updates the parent (an edit keeps the linked
// children and every field the form does not show) and returns to the previous page; a failure stays on the
// form with its message.
class ParentFormScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxFormWidth = 800;

    // The five document buttons: label, kind and category of the upload page.
    struct DocumentButton
    {
        QString label;
        QString kind;
        QString category;
    };
    static const std::vector<DocumentButton> &documentButtons();

    ParentFormScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                     std::optional<QString> parentId = std::nullopt, QWidget *parent = nullptr);
    ~ParentFormScreen() override;

    presentation::FormView *form() const { return m_form; }
    // A text field by its key: "parentId", "fatherName", "fatherOccupation", "fatherMobile", "fatherEmail",
    // the same four for the mother, "primaryContactName", "primaryContactNumber", "address", "city".
    presentation::VeltraTextField *field(const QString &key) const { return m_fields.value(key); }
    forms::PinCodeField *pinCodeField() const { return m_pin; }
    presentation::VeltraTextField *stateField() const;
    presentation::VeltraTextField *districtField() const;
    presentation::VeltraTextField *countryField() const;
    presentation::VeltraPrimaryButton *saveButton() const { return m_saveButton; }
    QPushButton *documentButton(const QString &label) const { return m_documentButtons.value(label); }
    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    const std::optional<Parent> &loaded() const { return m_loaded; }

    // The upload page of a document button: with the parent's id as owner when editing, none for a new one.
    QString documentRoute(const DocumentButton &button) const;
    // Validates and, when every field passes, saves.
    void save();

private:
    void buildUi();
    void fill(const Parent &parent);
    Parent parentFromFields() const;
    void load(QString id);
    void chainTabOrder();

    providers::ProviderContainer &m_container;
    presentation::RecordNavigation m_navigation;
    std::optional<QString> m_parentId;
    std::optional<Parent> m_loaded;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::FormView *m_form = nullptr;
    QMap<QString, presentation::VeltraTextField *> m_fields;
    QList<QWidget *> m_tabOrder;
    forms::PinCodeField *m_pin = nullptr;
    forms::SearchableDropdown *m_state = nullptr;
    forms::SearchableDropdown *m_district = nullptr;
    forms::SearchableDropdown *m_country = nullptr;
    presentation::VeltraPrimaryButton *m_saveButton = nullptr;
    QMap<QString, QPushButton *> m_documentButtons;
    bool m_loading = false;
    bool m_saving = false;
};

} // namespace veltra::parents
