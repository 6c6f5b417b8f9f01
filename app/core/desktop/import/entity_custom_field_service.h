#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

// The custom field definitions of a school's records.
namespace veltra::desktop {

struct EntityCustomFieldDef
{
    QString fieldKey;
    QString label;
    QString dataType;
    int sortOrder = 0;

    bool operator==(const EntityCustomFieldDef &) const = default;
};

class EntityCustomFieldService
{
public:
    explicit EntityCustomFieldService(std::shared_ptr<platform::DocumentStore> documents);

    // The school's definitions for the entity type from "entity_custom_fields", falling back to the older
    // "student_custom_fields" when that holds none; by sort order, then key. A failed read gives none.
    QCoro::Task<std::vector<EntityCustomFieldDef>> listForEntity(QString schoolId, QString entityType);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

} // namespace veltra::desktop
