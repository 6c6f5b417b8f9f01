#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace veltra::structure {

// Named counters that keep the order in which they were declared.
class StructureCounters
{
public:
    StructureCounters() = default;
    explicit StructureCounters(const QStringList &names);

    void add(const QString &name, int amount = 1);
    int value(const QString &name) const;
    const std::vector<std::pair<QString, int>> &entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }
    // "{sessions: 3, classes: 15}".
    QString toString() const;

    bool operator==(const StructureCounters &) const = default;

private:
    std::vector<std::pair<QString, int>> m_entries;
};

// What one check-repair-seed pass of a school found and did.
struct StructureMasterValidationReport
{
    QString schoolId;
    QStringList issues;
    QStringList repairs;
    StructureCounters stats;
    bool ok = true;

    // "StructureMasterValidationReport(school=S, ok=true, issues=0, repairs=6, stats={...})".
    QString toString() const;
};

} // namespace veltra::structure
