/*
 * Answers from a fixed role table whether a user may run a report, whether its sensitive columns
 * are hidden, and which watermark it gets. permissionsOf() merges the keys of the user's roles,
 * and both role checks start from that set. The class holds no state, so calls may come in any
 * order.
 */
#include "core/reporting/report_permission_service.h"

#include <QHash>

namespace veltra::reporting {

namespace {

// Role names must be lower case here, because permissionsOf() lowers the role before the lookup.
// "*" counts only as a whole key; a pattern such as "reports.*" would match nothing.
const QHash<QString, QStringList> &permissionRoleTable()
{
    static const QHash<QString, QStringList> table {
        {QStringLiteral("admin"), {"*"}},
        {QStringLiteral("principal"),
            {"reports.students", "reports.teachers", "reports.attendance", "reports.fees", "reports.results",
                "reports.homework", "reports.admissions", "reports.system", "reports.hr", "reports.leave",
                "reports.payroll"}},
        {QStringLiteral("schooladmin"), {"*"}},
        {QStringLiteral("accountant"), {"reports.fees", "reports.students", "reports.payroll", "reports.hr"}},
        {QStringLiteral("teacher"),
            {"reports.students", "reports.attendance", "reports.results", "reports.homework", "reports.timetable",
                "reports.leave"}},
        {QStringLiteral("receptionist"),
            {"reports.students", "reports.admissions", "reports.attendance", "reports.hr"}},
        {QStringLiteral("hr"),
            {"reports.hr", "reports.leave", "reports.payroll", "reports.students", "reports.teachers"}},
    };
    return table;
}

} // namespace

QSet<QString> ReportPermissionService::permissionsOf(const QStringList &roles)
{
    QSet<QString> granted;
    for (const auto &role : roles) {
        // An unknown role yields an empty list and so grants nothing. "Teacher" and "HR" together
        // give nine keys, the two they share counted once.
        for (const auto &key : permissionRoleTable().value(role.toLower())) {
            granted.insert(key);
        }
    }
    return granted;
}

bool ReportPermissionService::canAccess(const QStringList &roles, const ReportDefinition &definition) const
{
    // A report without a key is open to everyone, even a user with no roles.
    if (definition.permissionKey.isEmpty()) {
        return true;
    }
    const auto granted = permissionsOf(roles);
    return granted.contains(QStringLiteral("*")) || granted.contains(definition.permissionKey);
}

// Separate from access: an accountant may run a sensitive "reports.payroll" report, yet its
// sensitive columns are hidden.
bool ReportPermissionService::hideSensitive(const QStringList &roles, const ReportDefinition &definition) const
{
    const auto granted = permissionsOf(roles);
    if (granted.contains(QStringLiteral("*"))) {
        return false;
    }
    if (!definition.sensitive) {
        return false;
    }
    const bool admin = std::any_of(roles.begin(), roles.end(),
        [](const QString &role) { return role.toLower() == QLatin1String("admin"); });
    return !granted.contains(definition.permissionKey) || !admin;
}

QString ReportPermissionService::watermarkFor(const ReportDefinition &definition,
                                              const std::optional<QString> &requested) const
{
    // An empty request counts as none, so it cannot remove the mark from a sensitive report.
    if (requested && !requested->isEmpty()) {
        return *requested;
    }
    return definition.sensitive ? QStringLiteral("CONFIDENTIAL") : QString();
}

} // namespace veltra::reporting
