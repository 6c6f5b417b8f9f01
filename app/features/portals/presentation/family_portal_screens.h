#pragma once

// The parent, student and staff portals: their homes and screens. Each screen shows what the owning
// feature yields for its person: the parent's linked children (the first one for the child screens), the
// student's own records (by uid), the staff member's own attendance and payslips.

#include "core/providers/provider_container.h"
#include "features/portals/presentation/portal_widgets.h"

#include <QWidget>

class QLineEdit;

namespace veltra::portals {

std::vector<PortalTile> parentPortalTiles();
std::vector<PortalTile> studentPortalTiles();
std::vector<PortalTile> staffPortalTiles();
QWidget *makeParentPortalDashboardScreen(PortalNavigate go);
QWidget *makeStudentPortalDashboardScreen(PortalNavigate go);
QWidget *makeStaffPortalDashboardScreen(PortalNavigate go);

// Parent screens.
PortalListScreen *makeParentPortalChildScreen(providers::ProviderContainer &container, PortalNavigate push);
PortalListScreen *makeParentPortalAttendanceScreen(providers::ProviderContainer &container);
PortalListScreen *makeParentPortalResultsScreen(providers::ProviderContainer &container);
PortalListScreen *makeParentPortalHomeworkScreen(providers::ProviderContainer &container);
PortalListScreen *makeParentPortalTimetableScreen(providers::ProviderContainer &container);
PortalListScreen *makeParentPortalFeesScreen(providers::ProviderContainer &container, PortalNavigate push);
// Books of the school's library, in any of the portals (`withSearch`: the student's search field).
PortalListScreen *makePortalLibraryScreen(providers::ProviderContainer &container, const QString &screenClass,
                                          bool withSearch);
// The signed-in user's notifications (a row marks its notification read) and chat rooms.
PortalListScreen *makePortalNotificationsScreen(providers::ProviderContainer &container, const QString &screenClass);
PortalListScreen *makePortalMessagesScreen(providers::ProviderContainer &container, const QString &screenClass);

// Student screens.
class StudentPortalProfileScreen : public QWidget
{
    Q_OBJECT
public:
    explicit StudentPortalProfileScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    QStringList texts() const;

private:
    providers::ProviderSubscription m_subscription;
};
PortalListScreen *makeStudentPortalAttendanceScreen(providers::ProviderContainer &container);
PortalListScreen *makeStudentPortalHomeworkScreen(providers::ProviderContainer &container);
PortalListScreen *makeStudentPortalResultsScreen(providers::ProviderContainer &container);
PortalListScreen *makeStudentPortalTimetableScreen(providers::ProviderContainer &container);
// A book is listed when its title or author contains the text in any case.
bool studentLibraryMatches(const QString &title, const QString &author, const QString &search);

// Staff screens.
PortalListScreen *makeStaffPortalAttendanceScreen(providers::ProviderContainer &container);
QWidget *makeStaffPortalFinanceScreen(PortalNavigate go);
QWidget *makeStaffPortalLibraryScreen(PortalNavigate go);
// "Current Month Pay" (the first own payslip's net as en_IN currency, or "Not generated yet") over the
// signed-in person's payslips of this month.
PortalListScreen *makeStaffPortalSalaryScreen(providers::ProviderContainer &container, PortalNavigate go);

} // namespace veltra::portals
