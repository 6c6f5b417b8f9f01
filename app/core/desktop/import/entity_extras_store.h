#pragma once

#include "veltra/foundation/json.h"

#include <QString>
#include <QStringList>

#include <map>
#include <utility>
#include <vector>

// The custom field values of records (students and others), kept in memory per entity type and record id,
// in the order they were stored. Filled as a side effect of every read of a record that carries a
// "customFields" map, and by the forms that edit the values. UI thread only.
namespace veltra::desktop {

class EntityExtrasStore
{
public:
    using Values = std::vector<std::pair<QString, Json>>;

    static EntityExtrasStore &instance();

    // Replaces the values of the record.
    void put(const QString &entityType, const QString &recordId, Values values);
    // One value of a student as text; empty when absent.
    QString get(const QString &recordId, const QString &key) const;
    // A copy of every value of a student, in stored order; empty when none.
    Values all(const QString &recordId) const;
    Values all(const QString &entityType, const QString &recordId) const;
    // The text of every value of a student, in stored order (what a search matches against).
    static QStringList valueTexts(const QString &recordId);
    // Stores the "customFields" map of a loaded student document, when it is a map.
    void putAllFromDoc(const QString &recordId, const Json &document);
    void clear();

    // The text form of a value: texts as they are, other values in their JSON form.
    static QString valueText(const Json &value);

private:
    std::map<std::pair<QString, QString>, Values> m_values;
};

} // namespace veltra::desktop
