#pragma once

#include "core/presentation/records/record_navigation.h"
#include "core/providers/provider_container.h"
#include "features/staff/domain/staff.h"

#include <QStringList>
#include <QWidget>

#include <functional>

#include <vector>

namespace veltra::presentation {
class RecordBulkBar;
class RecordList;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::staff {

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

// The working and the archived list of staff: one card per staff member, search, selection by long press (or
// Space) and bulk actions behind a confirmation. Both drive the shared staff query and selection.
class StaffRecordsScreen : public QWidget
{
    Q_OBJECT
public:
    ~StaffRecordsScreen() override;

    presentation::ScreenFrame *frame() const { return m_frame; }
    presentation::RecordList *list() const { return m_list; }
    presentation::RecordBulkBar *bulkBar() const { return m_bulkBar; }
    // The staff shown, in list order.
    const std::vector<Staff> &staffs() const { return m_staffs; }
    void reload();

protected:
    // `subtitle`: the line under a staff member's name.
    StaffRecordsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation, bool archived,
                         std::function<QString(const Staff &)> subtitle, QWidget *parent);

    // A bulk action: asks, runs it on the selected ids, clears the selection and reloads; a failure shows
    // its message.
    enum class Bulk { archive, restore, remove };
    void runBulk(Bulk bulk);
    virtual void onRowAction(const QString &id) = 0;
    void showFailure(const QString &message);

    providers::ProviderContainer &m_container;
    presentation::RecordNavigation m_navigation;

private:
    void applyQuery();
    void showList();
    void showSelection();

    bool m_archived;
    std::function<QString(const Staff &)> m_subtitle;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::RecordBulkBar *m_bulkBar = nullptr;
    presentation::RecordList *m_list = nullptr;
    std::vector<Staff> m_staffs;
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
    void onRowAction(const QString &id) override;
};

// The launcher of the staff area: "Active Staffs", "Add Staff", "Import Staff", "Archived Staffs".
class StaffDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    explicit StaffDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent = nullptr);

private:
    presentation::RecordNavigation m_navigation;
};

} // namespace veltra::staff
