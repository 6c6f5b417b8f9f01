#pragma once

#include "core/reporting/report_template.h"

#include <QHash>

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace veltra::desktop {
class NativeStorageProvider;
}

namespace veltra::reporting {

// The stored report templates and filter presets, loaded once from the native key-value storage.
class ReportDesigner
{
public:
    static constexpr const char *kTemplatesKey = "reporting.templates.v1";
    static constexpr const char *kPresetsKey = "reporting.filter_presets.v1";

    explicit ReportDesigner(std::shared_ptr<desktop::NativeStorageProvider> storage);

    // Loads the templates, then the presets; later calls return at once. Unreadable text is ignored: what
    // was read before the error stays.
    QCoro::Task<> initialize();
    bool isInitialized() const { return m_initialized; }

    // Every template, in the order first stored.
    std::vector<ReportTemplate> templates() const;
    // The templates by id, for the executor.
    QHash<QString, ReportTemplate> templatesById() const;
    std::optional<ReportFilterPreset> preset(const QString &id) const;
    std::vector<ReportFilterPreset> presets() const;

private:
    std::shared_ptr<desktop::NativeStorageProvider> m_storage;
    bool m_initialized = false;
    std::vector<ReportTemplate> m_templates;
    std::vector<ReportFilterPreset> m_presets;
};

} // namespace veltra::reporting
