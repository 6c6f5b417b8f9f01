/*
 * Keeps small named counters in a plain list, searched from the front, and renders them and the
 * pass report as one line of text for the log.
 */
#include "features/structure/data/structure_master_validation_report.h"

namespace veltra::structure {

// Each name is entered at zero, so that toString() lists it even when nothing was counted.
StructureCounters::StructureCounters(const QStringList &names)
{
    for (const QString &name : names) {
        m_entries.emplace_back(name, 0);
    }
}

void StructureCounters::add(const QString &name, int amount)
{
    for (auto &entry : m_entries) {
        if (entry.first == name) {
            entry.second += amount;
            return;
        }
    }
    // An unknown name is not refused: it becomes a new counter after the declared ones.
    m_entries.emplace_back(name, amount);
}

int StructureCounters::value(const QString &name) const
{
    for (const auto &entry : m_entries) {
        if (entry.first == name) {
            return entry.second;
        }
    }
    return 0;
}

QString StructureCounters::toString() const
{
    QStringList parts;
    for (const auto &[name, value] : m_entries) {
        parts << name + QStringLiteral(": ") + QString::number(value);
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString StructureMasterValidationReport::toString() const
{
    // Gives only the numbers of issues and repairs; their texts stay in the lists.
    return QStringLiteral("StructureMasterValidationReport(school=") + schoolId + QStringLiteral(", ok=")
        + (ok ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", issues=")
        + QString::number(issues.size()) + QStringLiteral(", repairs=") + QString::number(repairs.size())
        + QStringLiteral(", stats=") + stats.toString() + QLatin1Char(')');
}

} // namespace veltra::structure
