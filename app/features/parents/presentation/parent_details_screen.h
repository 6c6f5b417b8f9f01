#pragma once

#include "core/presentation/records/record_details_screen.h"
#include "core/providers/provider_container.h"
#include "features/parents/domain/parent.h"

#include <optional>

namespace veltra::parents {

// One family: the parents' names and code, father, mother, primary contact, address, the linked students
// and the documents (uploaded by administrators, restricted for everybody else). Read once when opened.
class ParentDetailsScreen : public presentation::RecordDetailsScreen
{
    Q_OBJECT
public:
    ParentDetailsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                        QString parentId, QWidget *parent = nullptr);
    ~ParentDetailsScreen() override;

    const std::optional<Parent> &record() const { return m_parent; }
    // The upload page of one document kind of this parent.
    QString documentRoute(const QString &kind) const { return uploadRoute(kind, QStringLiteral("Parent")); }

protected:
    QString ownerId() const override { return m_parent ? m_parent->id : m_recordId; }

private:
    void load();
    void showParent();

    providers::ProviderContainer &m_container;
    std::optional<Parent> m_parent;
};

} // namespace veltra::parents
