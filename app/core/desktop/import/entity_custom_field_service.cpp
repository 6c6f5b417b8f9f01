#include "core/desktop/import/entity_custom_field_service.h"

#include "core/desktop/import/entity_extras_store.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::desktop {

namespace {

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

} // namespace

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
            if (!legacy && customFieldText(doc.data, {"entityType"}) != entityType) {
                continue;
            }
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
