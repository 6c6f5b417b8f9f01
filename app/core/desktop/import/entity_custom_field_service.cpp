/*
 * Turns the column labels and cell values of an import into custom field definitions, and reads
 * those definitions back. ensureField builds the field key from the label and the document id from
 * that key, so a later import of the same column normally finds its earlier definition. It reads
 * before it writes: a missing definition is created, and a stored one at most gains a data type.
 * Failures there are thrown, while listForEntity logs a failed read and carries on. Both know two
 * collections, the current one and an older one that serves students only.
 */
#include "core/desktop/import/entity_custom_field_service.h"

#include "core/desktop/import/entity_extras_store.h"
#include "core/sync/field_change.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/number_text.h"
#include "veltra/platform/document_store.h"

#include <QDebug>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::desktop {

namespace {

// Tries the keys in the order given and takes the first whose text is not blank, so with
// {"fieldKey", "key"} a "fieldKey" of spaces still falls through to "key". Data that is not an
// object finds nothing and gives an empty text.
QString customFieldText(const Json &data, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto it = data.find(key);
        if (it != data.end() && !it->is_null()) {
            const QString text = EntityExtrasStore::valueText(*it).trimmed();
            if (!text.isEmpty()) {
                return text;
            }
        }
    }
    return {};
}

Json customFieldLegacyMap(const EntityCustomFieldDef &def, const QString &legacyId)
{
    return Json {{"id", legacyId.toStdString()},       {"schoolId", def.schoolId.toStdString()},
                 {"fieldKey", def.fieldKey.toStdString()}, {"label", def.label.toStdString()},
                 {"dataType", def.dataType.toStdString()}, {"sortOrder", def.sortOrder}};
}

Json customFieldTypeOnly(const QString &dataType)
{
    return Json {{"dataType", dataType.toStdString()}};
}

// Writes a new definition at `path`; another writer's definition made there meanwhile is kept (the commit's
// precondition), never written over.
QCoro::Task<> customFieldCreate(std::shared_ptr<platform::DocumentStore> documents, QString path, Json map)
{
    platform::WriteOperation creation;
    creation.kind = platform::WriteOperation::Kind::Set;
    creation.path = path;
    creation.data = std::move(map);
    creation.precondition = platform::WritePrecondition {false};
    platform::WriteBatch batch;
    batch.write(std::move(creation));
    const auto written = co_await documents->commit(std::move(batch));
    // A failed precondition means that the document exists by now, which is all the caller needs:
    // the path comes from the key, so the key it answers fits the other writer's definition too.
    if (!written && !written.error().is("failed-precondition")) {
        throw std::runtime_error(written.error().toString().toStdString());
    }
}

} // namespace

Json EntityCustomFieldDef::toMap() const
{
    return Json {{"id", id.toStdString()},           {"schoolId", schoolId.toStdString()},
                 {"entityType", entityType.toStdString()}, {"fieldKey", fieldKey.toStdString()},
                 {"label", label.toStdString()},     {"dataType", dataType.toStdString()},
                 {"sortOrder", sortOrder},           {"displayName", label.toStdString()}};
}

// " Father's Name " becomes "father's name", then "father_s_name", and is answered as
// "cf_father_s_name"; "2nd Phone" gives "cf_f_2nd_phone". Labels that differ only in case or
// punctuation, such as "Blood Group" and "blood-group", share one key and so one definition.
// Changing these steps would separate stored definitions from their columns.
QString EntityCustomFieldService::sanitizeKey(const QString &label)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    // Lower case has to come first: the pattern below keeps only a-z and digits, so capitals would
    // otherwise turn into underscores.
    QString key = label.trimmed().toLower();
    key.replace(other, QStringLiteral("_"));
    key.replace(underscores, QStringLiteral("_"));
    // Runs are already single underscores here, so removing one character at each end is enough.
    if (key.startsWith(QLatin1Char('_'))) {
        key.remove(0, 1);
    }
    if (key.endsWith(QLatin1Char('_'))) {
        key.chop(1);
    }
    // Has to stand before the digit test, because at(0) needs a key that is not empty.
    if (key.isEmpty()) {
        key = QStringLiteral("field_") + QString::number(Clock::instance().nowMicros() / 1000);
    }
    if (key.at(0).isDigit()) {
        key.prepend(QStringLiteral("f_"));
    }
    return QStringLiteral("cf_") + key;
}

// Judges a single value, JSON type first and then text form. The order of the text tests decides
// overlaps: "1" is a number and not a boolean, and a text of digits only, such as "20240131", is a
// number before the date patterns are tried.
QString EntityCustomFieldService::inferDataType(const Json &value)
{
    if (value.is_null()) {
        return QStringLiteral("string");
    }
    if (value.is_boolean()) {
        return QStringLiteral("boolean");
    }
    if (value.is_number()) {
        return QStringLiteral("number");
    }
    // Lower case lets "YES" match the list, and lets the "T" and "Z" of a timestamp match the
    // small letters in the date pattern.
    const QString text = EntityExtrasStore::valueText(value).trimmed().toLower();
    static const QStringList booleans {QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("yes"),
                                       QStringLiteral("no"),   QStringLiteral("y"),     QStringLiteral("n")};
    if (booleans.contains(text)) {
        return QStringLiteral("boolean");
    }
    static const QRegularExpression number(QStringLiteral("^[-+]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][-+]?\\d+)?$"));
    // Commas are dropped from a copy, so "1,234.50" is tested as "1234.50" while the date patterns
    // still see the text unchanged.
    if (!text.isEmpty() && number.match(QString(text).remove(QLatin1Char(','))).hasMatch()) {
        return QStringLiteral("number");
    }
    // Checks the shape only, not the calendar: "5/3/24" and "99-99-9999" both count as dates.
    static const QRegularExpression dayMonthYear(QStringLiteral("^\\d{1,2}[-/]\\d{1,2}[-/]\\d{2,4}$"));
    // The ISO-8601 forms a date parser of the standard library reads: a date with or without dashes,
    // optionally a time after "t" or a blank, optionally a zone.
    static const QRegularExpression iso(QStringLiteral(
        "^[-+]?\\d{4,6}-?\\d\\d-?\\d\\d([t ]\\d\\d(:?\\d\\d(:?\\d\\d([.,]\\d+)?)?)?\\s?(z|[-+]\\d\\d(:?\\d\\d)?)?)?$"));
    if (dayMonthYear.match(text).hasMatch() || iso.match(text).hasMatch()) {
        return QStringLiteral("date");
    }
    return QStringLiteral("string");
}

// For school "s1", entity type "student" and label "Blood Group" the document is
// "entity_custom_fields/s1_student_cf_blood_group" and the older one
// "student_custom_fields/s1_cf_blood_group". m_documents must be set before this is called.
QCoro::Task<QString> EntityCustomFieldService::ensureField(QString entityType, QString label, QString schoolId,
                                                           QString dataType, int sortOrder)
{
    const QString key = sanitizeKey(label);
    const QString id = schoolId + QLatin1Char('_') + entityType + QLatin1Char('_') + key;
    const QString path = QStringLiteral("entity_custom_fields/") + id;
    const auto existing = co_await m_documents->get(path);
    // A failed read is not the same as an absent document, which is a successful read with
    // `exists` false; only the latter may lead to a creation.
    if (!existing) {
        throw std::runtime_error(existing.error().toString().toStdString());
    }
    if (!existing->exists) {
        EntityCustomFieldDef def;
        def.id = id;
        def.schoolId = schoolId;
        def.entityType = entityType;
        def.fieldKey = key;
        def.label = label.trimmed();
        def.dataType = dataType;
        def.sortOrder = sortOrder;
        co_await customFieldCreate(m_documents, path, def.toMap());
        if (entityType == QLatin1String("student")) {
            // The older definition only where there is none yet: a stored one is the school's, and the new
            // definition is the one read from here on.
            const QString legacyId = schoolId + QLatin1Char('_') + key;
            const QString legacyPath = QStringLiteral("student_custom_fields/") + legacyId;
            const auto legacy = co_await m_documents->get(legacyPath);
            if (!legacy) {
                throw std::runtime_error(legacy.error().toString().toStdString());
            }
            if (!legacy->exists) {
                co_await customFieldCreate(m_documents, legacyPath, customFieldLegacyMap(def, legacyId));
            }
        }
        co_return key;
    }
    const auto stored = existing->data.is_object() ? existing->data.find("dataType") : existing->data.end();
    // The object test comes first so that `stored` is compared and dereferenced only for an
    // object. A definition that already has a type is left as it is, whatever label, type or order
    // this call was given.
    if (!existing->data.is_object() || stored == existing->data.end() || EntityExtrasStore::valueText(*stored).isEmpty()) {
        // The type only, on the definition as stored when it is written (held to the version read).
        sync::StoredChange change;
        change.documents = m_documents;
        change.path = path;
        change.what = QStringLiteral("custom field");
        change.fieldsOf = [dataType](const Json &held) -> Result<Json> {
            const auto type = held.find("dataType");
            // Looks again at the definition held at writing time: if it has gained a type since
            // the read above, that type is written back unchanged instead of the inferred one.
            if (type != held.end() && !EntityExtrasStore::valueText(*type).isEmpty()) {
                return Json {{"dataType", *type}};
            }
            return customFieldTypeOnly(dataType);
        };
        const auto written = co_await sync::writeStoredChange(std::move(change));
        if (!written) {
            throw std::runtime_error(written.error().message().toStdString());
        }
    }
    co_return key;
}

EntityCustomFieldService::EntityCustomFieldService(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

QCoro::Task<std::vector<EntityCustomFieldDef>> EntityCustomFieldService::listForEntity(QString schoolId,
                                                                                      QString entityType)
{
    std::vector<EntityCustomFieldDef> defs;
    if (!m_documents || schoolId.trimmed().isEmpty()) {
        co_return defs;
    }
    // The first collection that yields a definition ends the search, so the two are never mixed. A
    // failed read counts as an empty one, and for students the older collection is then still
    // tried.
    for (const char *collection : {"entity_custom_fields", "student_custom_fields"}) {
        const bool legacy = QLatin1String(collection) == QLatin1String("student_custom_fields");
        if (legacy && entityType != QLatin1String("student")) {
            break;
        }
        const platform::Query query = platform::Query(QString::fromLatin1(collection))
                                          .whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()));
        const auto snapshot = co_await m_documents->runQuery(query);
        if (!snapshot) {
            qWarning().noquote() << QStringLiteral("[CustomFields] ") + snapshot.error().toString();
            continue;
        }
        for (const auto &doc : snapshot->docs) {
            // Older documents are not filtered by type: the ones ensureField writes carry no
            // "entityType", and that collection is read for students only.
            if (!legacy && customFieldText(doc.data, {"entityType"}) != entityType) {
                continue;
            }
            // Only key, label, type and order are taken from the document; id, schoolId and
            // entityType keep their defaults.
            EntityCustomFieldDef def;
            def.fieldKey = customFieldText(doc.data, {"fieldKey", "key"});
            if (def.fieldKey.isEmpty()) {
                continue;
            }
            def.label = customFieldText(doc.data, {"label", "name"});
            if (def.label.isEmpty()) {
                def.label = def.fieldKey;
            }
            def.dataType = customFieldText(doc.data, {"dataType", "type"});
            const auto order = doc.data.find("sortOrder");
            // A missing or non-numeric order counts as 0, and a fraction is cut off, so 2.9 sorts
            // as 2.
            def.sortOrder = order != doc.data.end() && order->is_number() ? int(order->get<double>()) : 0;
            defs.push_back(def);
        }
        if (!defs.empty()) {
            break;
        }
    }
    std::stable_sort(defs.begin(), defs.end(), [](const EntityCustomFieldDef &a, const EntityCustomFieldDef &b) {
        return a.sortOrder != b.sortOrder ? a.sortOrder < b.sortOrder : a.fieldKey < b.fieldKey;
    });
    co_return defs;
}

} // namespace veltra::desktop
