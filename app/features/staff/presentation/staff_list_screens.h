#pragma once

#include "core/presentation/records/record_list_of.h"
#include "features/staff/domain/staff.h"

#include <functional>
#include <vector>

namespace veltra::staff {

class StaffRepository;

// The routes of the staff screens.
namespace staffroutes {
inline const QString kDashboard = QStringLiteral("/dashboard/staffs");
inline const QString kList = QStringLiteral("/dashboard/staffs/list");
inline const QString kArchived = QStringLiteral("/dashboard/staffs/archived");
inline const QString kNew = QStringLiteral("/dashboard/staffs/new");
inline const QString kImport = QStringLiteral("/dashboard/staffs/import");
QString details(const QString &id);
QString edit(const QString &id);
} // namespace staffroutes

using StaffRecordsBase = presentation::RecordListOf<Staff, StaffQueryParams, StaffRepository>;

} // namespace veltra::staff

extern template class veltra::presentation::RecordListOf<
    veltra::staff::Staff, veltra::staff::StaffQueryParams, veltra::staff::StaffRepository>;

namespace veltra::staff {

// The working and the archived list of staff: one card per staff member,
// search, selection by long press (or Space) and bulk actions behind a
// confirmation. Both drive the shared staff query and selection.
class StaffRecordsScreen : public StaffRecordsBase
{
    Q_OBJECT
public:
    ~StaffRecordsScreen() override;

    // The staff shown, in list order.
    const std::vector<Staff> &staffs() const { return records(); }

protected:
    // `subtitle`: the line under a staff member's name.
    StaffRecordsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                       bool archived, const std::function<QString(const Staff &)> &subtitle, QWidget *parent);
};

class StaffListScreen : public StaffRecordsScreen
{
    Q_OBJECT
public:
    StaffListScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                    QWidget *parent = nullptr);

    void bulkArchive() { runBulk(Bulk::archive); }

protected:
    void onRowAction(const QString &id) override;
};

class ArchivedStaffsScreen : public StaffRecordsScreen
{
    Q_OBJECT
public:
    ArchivedStaffsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                         QWidget *parent = nullptr);

    void bulkRestore() { runBulk(Bulk::restore); }
    void bulkDelete() { runBulk(Bulk::remove); }

protected:
    void onRowAction(const QString &id) override { restoreRow(id); }
};

// The launcher of the staff area: "Active Staff", "Add Staff", "Import Staff",
// "Archived Staff".
class StaffDashboardScreen : public presentation::RecordDashboardScreen
{
    Q_OBJECT
public:
    explicit StaffDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent = nullptr);
};

} // namespace veltra::staff
