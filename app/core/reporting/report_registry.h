#pragma once

#include "core/reporting/report_types.h"

#include <QHash>

#include <optional>
#include <vector>

namespace veltra::reporting {

// The report catalogue of the process, in registration order.
class ReportRegistry
{
public:
    // The 35 built-in definitions, in catalogue order.
    static std::vector<ReportDefinition> builtInDefinitions();

    void registerDefaults();
    // A definition whose id is already present replaces it in its place.
    void registerDefinition(ReportDefinition definition);
    std::vector<ReportDefinition> all() const { return m_definitions; }
    std::optional<ReportDefinition> lookup(const QString &id) const;
    int size() const { return int(m_definitions.size()); }

private:
    std::vector<ReportDefinition> m_definitions;
    QHash<QString, size_t> m_index;
};

} // namespace veltra::reporting
