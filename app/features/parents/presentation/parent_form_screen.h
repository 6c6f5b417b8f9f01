#pragma once

#include "core/presentation/records/record_form_screen.h"
#include "core/providers/provider_container.h"
#include "features/parents/domain/parent.h"

#include <optional>
#include <vector>

namespace veltra::parents {

// Adds a parent, or edits one (`parentId` given): the parent code, father, mother, primary contact and
// address, and the document buttons. Saving creates or updates the parent (an edit keeps the linked
// children and every field the form does not show) and returns to the previous page; a failure stays on the
// form with its message. Text fields are looked up by key: "parentId", "fatherName", "fatherOccupation",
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
