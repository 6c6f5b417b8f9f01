/*
 * Holds custom field values in one map shared by the whole process, keyed by entity type and
 * record id. Writers replace a record's list as a whole, and the calls that take only a record id
 * work on students. Values stay JSON until valueText turns them into text.
 */
#include "core/desktop/import/entity_extras_store.h"

#include <nlohmann/json.hpp>

namespace veltra::desktop {

namespace {
const QString kExtrasStudent = QStringLiteral("student");
}

EntityExtrasStore &EntityExtrasStore::instance()
{
    static EntityExtrasStore store;
    return store;
}

void EntityExtrasStore::put(const QString &entityType, const QString &recordId, Values values)
{
    m_values[{entityType, recordId}] = std::move(values);
}

// Searches the list in order, so the first of two equal keys wins. A stored null reads the same as
// an absent key: empty.
QString EntityExtrasStore::get(const QString &recordId, const QString &key) const
{
    const auto it = m_values.find({kExtrasStudent, recordId});
    if (it == m_values.end()) {
        return {};
    }
    for (const auto &[k, v] : it->second) {
        if (k == key) {
            return valueText(v);
        }
    }
    return {};
}

EntityExtrasStore::Values EntityExtrasStore::all(const QString &recordId) const
{
    return all(kExtrasStudent, recordId);
}

QStringList EntityExtrasStore::valueTexts(const QString &recordId)
{
    QStringList texts;
    for (const auto &[key, value] : instance().all(recordId)) {
        texts << valueText(value);
    }
    return texts;
}

EntityExtrasStore::Values EntityExtrasStore::all(const QString &entityType, const QString &recordId) const
{
    const auto it = m_values.find({entityType, recordId});
    return it == m_values.end() ? Values {} : it->second;
}

void EntityExtrasStore::putAllFromDoc(const QString &recordId, const Json &document)
{
    if (!document.is_object()) {
        return;
    }
    const auto fields = document.find("customFields");
    // A document without the map leaves earlier values in place, while an empty map replaces them
    // with an empty list.
    if (fields == document.end() || !fields->is_object()) {
        return;
    }
    Values values;
    for (const auto &[key, value] : fields->items()) {
        values.emplace_back(QString::fromStdString(key), value);
    }
    put(kExtrasStudent, recordId, std::move(values));
}

void EntityExtrasStore::clear()
{
    m_values.clear();
}

QString EntityExtrasStore::valueText(const Json &value)
{
    if (value.is_null()) {
        return {};
    }
    // Strings must not reach dump(), which would put quotes around them; a number 12 or a true
    // comes out of it as "12" or "true".
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

} // namespace veltra::desktop
