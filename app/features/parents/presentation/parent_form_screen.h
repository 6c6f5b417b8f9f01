#pragma once

#include "core/presentation/records/record_form_screen.h"
#include "core/providers/provider_container.h"
#include "features/parents/domain/parent.h"

#include <optional>
#include <vector>

namespace veltra::parents {

// Adds a parent, or edits one (`parentId` given): father, mother, primary contact and address, and the
// document buttons; a new parent's code is generated (eight characters). Saving a new parent opens the parent list;
// saving an edit (which keeps the linked children, the code and every field the form does not show) returns to
// the previous page; a failure stays on the form with its message. Text fields are looked up by key: "fatherName", "fatherOccupation",
// "fatherMobile", "fatherEmail", the same four for the mother, "primaryContactName", "primaryContactNumber",
// "address", "city".
class ParentFormScreen : public presentation::RecordFormScreen
{
    Q_OBJECT
public:
    // The five document buttons.
    static const std::vector<DocumentButton> &documentButtons();

    ParentFormScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                     std::optional<QString> parentId = std::nullopt, QWidget *parent = nullptr);
    ~ParentFormScreen() override;

    const std::optional<Parent> &loaded() const { return m_loaded; }

protected:
    QString ownerId() const override;
    void submit() override;

private:
    void buildUi();
    void fill(const Parent &parent);
    Parent parentFromFields() const;
    void load(QString id);

    providers::ProviderContainer &m_container;
    std::optional<Parent> m_loaded;
};

} // namespace veltra::parents
