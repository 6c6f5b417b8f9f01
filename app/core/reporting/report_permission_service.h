#pragma once

#include "core/reporting/report_types.h"

#include <QSet>

namespace veltra::reporting {

// Which roles may run which reports, who sees sensitive columns, and the PDF watermark.
class ReportPermissionService
{
public:
    // The union of the keys that the roles (any case) grant; "*" grants everything.
    static QSet<QString> permissionsOf(const QStringList &roles);

    bool canAccess(const QStringList &roles, const ReportDefinition &definition) const;
    bool hideSensitive(const QStringList &roles, const ReportDefinition &definition) const;
    QString watermarkFor(const ReportDefinition &definition, const std::optional<QString> &requested) const;
};

} // namespace veltra::reporting
