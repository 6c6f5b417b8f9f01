/*
 * Loads two JSON arrays from the key-value storage into in-memory lists and hands out copies of
 * them. initialize must finish before the lists can be relied on; the getters neither wait nor
 * load. Both lists pass through designerLoad and designerStore, which keep ids unique, so a lookup
 * by id has one answer.
 */
#include "core/reporting/report_designer.h"

#include "core/desktop/native_storage_provider.h"
#include "veltra/foundation/json_utils.h"

namespace veltra::reporting {

namespace {

// Stores `item` under its id: a later item with the same id replaces the earlier one in its place.
template<typename T> void designerStore(std::vector<T> &items, T item)
{
    for (auto &existing : items) {
        if (existing.id == item.id) {
            existing = std::move(item);
            return;
        }
    }
    items.push_back(std::move(item));
}

template<typename T> void designerLoad(const std::optional<QString> &text, std::vector<T> &items)
{
    if (!text) {
        return;
    }
    // Text that cannot be parsed or is not an array leaves the list as it was, without an error.
    const auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_array()) {
        return;
    }
    for (const auto &element : *parsed) {
        if (element.is_object()) {
            designerStore(items, T::fromMap(element));
        }
    }
}

} // namespace

ReportDesigner::ReportDesigner(std::shared_ptr<desktop::NativeStorageProvider> storage)
    : m_storage(std::move(storage))
{
}

QCoro::Task<> ReportDesigner::initialize()
{
    if (m_initialized) {
        co_return;
    }
    // Set before the first await, so a second call during loading does not read the storage again;
    // a failed read is not retried either.
    m_initialized = true;
    if (!m_storage) {
        co_return;
    }
    const QString templatesKey = QString::fromLatin1(kTemplatesKey);
    const QString presetsKey = QString::fromLatin1(kPresetsKey);
    // Each key has its own try block: templates that fail to load do not stop the presets.
    try {
        const auto templates = co_await m_storage->getString(templatesKey);
        designerLoad(templates, m_templates);
    } catch (const std::exception &) {
    }
    try {
        const auto presets = co_await m_storage->getString(presetsKey);
        designerLoad(presets, m_presets);
    } catch (const std::exception &) {
    }
}

std::vector<ReportTemplate> ReportDesigner::templates() const
{
    return m_templates;
}

QHash<QString, ReportTemplate> ReportDesigner::templatesById() const
{
    QHash<QString, ReportTemplate> byId;
    for (const auto &item : m_templates) {
        byId.insert(item.id, item);
    }
    return byId;
}

std::optional<ReportFilterPreset> ReportDesigner::preset(const QString &id) const
{
    for (const auto &item : m_presets) {
        if (item.id == id) {
            return item;
        }
    }
    return std::nullopt;
}

std::vector<ReportFilterPreset> ReportDesigner::presets() const
{
    return m_presets;
}

} // namespace veltra::reporting
