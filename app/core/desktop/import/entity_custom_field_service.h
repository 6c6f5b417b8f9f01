#pragma once

#include "veltra/foundation/json.h"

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
    // The document id: school id, "_", entity type, "_", field key.
    QString id;
    QString schoolId;
    QString entityType = QStringLiteral("student");

    // "id", "schoolId", "entityType", "fieldKey", "label", "dataType", "sortOrder", "displayName" (the label).
    Json toMap() const;

    bool operator==(const EntityCustomFieldDef &) const = default;
};

class EntityCustomFieldService
{
public:
    explicit EntityCustomFieldService(std::shared_ptr<platform::DocumentStore> documents);

    // The school's definitions for the entity type from "entity_custom_fields", falling back to the older
    // "student_custom_fields" when that holds none; by sort order, then key. A failed read gives none.
    QCoro::Task<std::vector<EntityCustomFieldDef>> listForEntity(QString schoolId, QString entityType);

    // Makes sure the school has a definition of the column `label` for the entity type and answers its key.
    // A new definition is written with the data type and sort order given (students also get the older
    // "student_custom_fields" document); an existing one only receives a data type it lacks. Throws
    // std::runtime_error with the cloud's error text when a read or write fails.
    QCoro::Task<QString> ensureField(QString entityType, QString label, QString schoolId, QString dataType,
                                     int sortOrder);

    // "cf_" + the label in lower case with every run of other characters than a-z and 0-9 made one "_"
    // ("f_" in front of a leading digit; "field_" + the clock's milliseconds when nothing is left).
    static QString sanitizeKey(const QString &label);
    // "string", "number", "boolean" or "date" for a cell value.
    static QString inferDataType(const Json &value);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

} // namespace veltra::desktop
