#pragma once

// The parent, student and staff portals: their homes and screens. Each screen shows what the owning
// feature yields for its person: the parent's linked children (the first one for the child screens), the
// student's own records (by uid), the staff member's own attendance and payslips.

#include "core/providers/provider_container.h"
#include "features/portals/presentation/portal_widgets.h"

#include <QWidget>

#include <functional>

class QLineEdit;
class QStackedWidget;

namespace veltra::auth {
struct AppUser;
}

namespace veltra::portals {

std::vector<PortalTile> parentPortalTiles();
std::vector<PortalTile> studentPortalTiles();
// The staff home's tiles; "Admissions" only for a staff member whose role may see the school's admissions
// (without a user: every tile).
std::vector<PortalTile> staffPortalTiles(const auth::AppUser *user = nullptr);
// The homes greet the signed-in user by name.
QWidget *makeParentPortalDashboardScreen(providers::ProviderContainer &container, PortalNavigate go);
QWidget *makeStudentPortalDashboardScreen(providers::ProviderContainer &container, PortalNavigate go);
QWidget *makeStaffPortalDashboardScreen(providers::ProviderContainer &container, PortalNavigate go);

// Parent screens.
PortalListScreen *makeParentPortalChildScreen(providers::ProviderContainer &container, PortalNavigate push);
PortalListScreen *makeParentPortalAttendanceScreen(providers::ProviderContainer &container);
PortalListScreen *makeParentPortalResultsScreen(providers::ProviderContainer &container);
PortalListScreen *makeParentPortalHomeworkScreen(providers::ProviderContainer &container);
PortalListScreen *makeParentPortalTimetableScreen(providers::ProviderContainer &container);
PortalListScreen *makeParentPortalFeesScreen(providers::ProviderContainer &container, PortalNavigate push);
// Builds the fee ledger page of one student (the fee desk's ledger screen); the composition root supplies it.
using PortalLedgerBuilder = std::function<QWidget *(const QString &studentId)>;

// A portal's fee page: the fee ledger of a student the signed-in person may see, or why there is none
// ("loading", "error", "message" or "ledger").
class PortalFeeLedgerHost : public QWidget
{
    Q_OBJECT
public:
    PortalFeeLedgerHost(providers::ProviderContainer &container, const QString &screenClass, PortalLedgerBuilder build,
                        QWidget *parent = nullptr);
    ~PortalFeeLedgerHost() override;

    QString state() const;
    QString stateText() const;
    // The student whose ledger is shown; empty while none is.
    QString studentId() const { return m_studentId; }
    QWidget *ledger() const { return m_ledger; }
    PortalListScreen *waiting() const { return m_waiting; }

    void showLoading();
    void showError(const QString &text);
    void showMessage(const QString &text);
    // Shows the ledger of that student (built once per student), titled with the student's name once known.
    void showLedger(const QString &studentId);
    // The student's name that titles the ledger page; empty until the student's record gives it (the page
    // says "Student <id>" until then).
    QString studentName() const { return m_studentName; }

private:
    void dropLedger();

    providers::ProviderContainer &m_container;
    PortalLedgerBuilder m_build;
    providers::ProviderSubscription m_name;
    QStackedWidget *m_stack;
    PortalListScreen *m_waiting;
    QWidget *m_ledger = nullptr;
    QString m_studentId;
    QString m_studentName;
};

// "/dashboard/student/fees": the signed-in student's own ledger (the uid is the student id); "Not logged
// in" without a user.
PortalFeeLedgerHost *makeStudentPortalFeesScreen(providers::ProviderContainer &container, PortalLedgerBuilder build);
// "/dashboard/parent/fees/ledger/:studentId": the ledger of that child once the parent's record lists it;
// any other child is refused without reading its ledger.
PortalFeeLedgerHost *makeParentPortalFeeLedgerScreen(providers::ProviderContainer &container, const QString &childId,
                                                     PortalLedgerBuilder build);

// Books of the school's library, in any of the portals (`withSearch`: the student's search field).
PortalListScreen *makePortalLibraryScreen(providers::ProviderContainer &container, const QString &screenClass,
                                          bool withSearch);
// The signed-in user's notifications (a row marks its notification read) and chat rooms.
// A notification opened (activated) is marked read and opens what it is about, through `go`.
PortalListScreen *makePortalNotificationsScreen(providers::ProviderContainer &container, const QString &screenClass,
                                                std::function<void(const QString &)> go = {});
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
