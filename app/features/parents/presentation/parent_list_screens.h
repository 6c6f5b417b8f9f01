#pragma once

#include "core/presentation/records/record_list_of.h"
#include "features/parents/domain/parent.h"

#include <functional>
#include <vector>

namespace veltra::parents {

class ParentRepository;

// The routes of the parent screens.
namespace parentroutes {
inline const QString kDashboard = QStringLiteral("/dashboard/parents");
inline const QString kList = QStringLiteral("/dashboard/parents/list");
inline const QString kArchived = QStringLiteral("/dashboard/parents/archived");
inline const QString kNew = QStringLiteral("/dashboard/parents/new");
inline const QString kImport = QStringLiteral("/dashboard/parents/import");
QString details(const QString &id);
QString edit(const QString &id);
} // namespace parentroutes

using ParentRecordsBase = presentation::RecordListOf<Parent, ParentQueryParams, ParentRepository>;

} // namespace veltra::parents

extern template class veltra::presentation::RecordListOf<
    veltra::parents::Parent, veltra::parents::ParentQueryParams, veltra::parents::ParentRepository>;

namespace veltra::parents {

// The working and the archived list of parents: one card per parent, search,
// selection by long press (or Space) and bulk actions behind a confirmation.
// Both drive the shared parent query and selection.
class ParentRecordsScreen : public ParentRecordsBase
{
    Q_OBJECT
public:
    ~ParentRecordsScreen() override;

    // The parents shown, in list order.
    const std::vector<Parent> &parents() const { return records(); }

protected:
    // `subtitle`: the line under a parent's name.
    ParentRecordsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                        bool archived, const std::function<QString(const Parent &)> &subtitle,
                        QWidget *parent);
};

class ParentListScreen : public ParentRecordsScreen
{
    Q_OBJECT
public:
    ParentListScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                     QWidget *parent = nullptr);

    void bulkArchive() { runBulk(Bulk::archive); }

protected:
    void onRowAction(const QString &id) override;
};

class ArchivedParentsScreen : public ParentRecordsScreen
{
    Q_OBJECT
public:
    ArchivedParentsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                          QWidget *parent = nullptr);

    void bulkRestore() { runBulk(Bulk::restore); }
    void bulkDelete() { runBulk(Bulk::remove); }

protected:
    void onRowAction(const QString &id) override { restoreRow(id); }
};

// The launcher of the parent area: "Active Parents", "Add Parent", "Import
// Parents", "Archived Parents".
class ParentDashboardScreen : public presentation::RecordDashboardScreen
{
    Q_OBJECT
public:
    explicit ParentDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent = nullptr);
};

} // namespace veltra::parents
