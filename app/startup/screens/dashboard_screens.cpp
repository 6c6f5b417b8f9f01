/*
 * Registers the dashboards, the global search and the teacher, parent, student and staff portals.
 * A name is bound either to a class created with new or to a make function, both giving a QWidget
 * *. The two fee ledger pages work in two stages: ledgerOf takes what it needs from the request
 * and returns a function that creates the ledger once a student id is known. Some portal names are
 * put together in a loop at the end, so a text search for "StaffPortalMessagesScreen" does not
 * find its registration.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/dashboard/presentation/executive_dashboard_hub_screen.h"
#include "features/dashboard/presentation/role_dashboard_screens.h"
#include "features/fees/presentation/fee_screens.h"
#include "features/portals/presentation/family_portal_screens.h"
#include "features/portals/presentation/global_search_screen.h"
#include "features/portals/presentation/teacher_portal_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerDashboardScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    using namespace veltra::portals;
    // The hub gets the container alone, whereas the two admin dashboards below also get go for
    // opening other pages.
    registry.add(QStringLiteral("ExecutiveDashboardHubScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new dashboard::ExecutiveDashboardHubScreen(r.container);
    });
    registry.add(QStringLiteral("SchoolAdminDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new dashboard::SchoolAdminDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("SuperAdminDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new dashboard::SuperAdminDashboardScreen(r.container, r.go);
    });
    // Search takes go and push side by side. Both are navigation callbacks, so check their order
    // against the constructor before changing this call.
    registry.add(QStringLiteral("GlobalSearchScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new GlobalSearchScreen(r.container, r.go, r.push);
    });

    // Teacher portal.
    registry.add(QStringLiteral("TeacherPortalDashboardScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeTeacherPortalDashboardScreen(r.container, r.go); });
    registry.add(QStringLiteral("TeacherPortalProfileScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return new TeacherPortalProfileScreen(r.container); });
    // The attendance, homework, assignments, results and library pages of the teacher portal get
    // go without a container, so the request gives them navigation but no shared objects.
    registry.add(QStringLiteral("TeacherPortalAttendanceScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeTeacherPortalAttendanceScreen(r.go); });
    registry.add(QStringLiteral("TeacherPortalLeaveScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return new TeacherPortalLeaveScreen(r.container); });
    registry.add(QStringLiteral("TeacherPortalHomeworkScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeTeacherPortalHomeworkScreen(r.go); });
    registry.add(QStringLiteral("TeacherPortalAssignmentsScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeTeacherPortalAssignmentsScreen(r.go); });
    registry.add(QStringLiteral("TeacherPortalResultsScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeTeacherPortalResultsScreen(r.go); });
    registry.add(QStringLiteral("TeacherPortalTimetableScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeTeacherPortalTimetableScreen(r.container); });
    // The teacher library is registered here with its own factory, which is why the loop at the
    // end leaves Teacher out of its library branch. Adding it there would register this name a
    // second time.
    registry.add(QStringLiteral("TeacherPortalLibraryScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeTeacherPortalLibraryScreen(r.go); });
    registry.add(QStringLiteral("TeacherPortalSalaryScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeTeacherPortalSalaryScreen(r.container, r.go); });

    // Parent, student and staff portals.
    registry.add(QStringLiteral("ParentPortalDashboardScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeParentPortalDashboardScreen(r.container, r.go); });
    // The child page and the fee page get push where the parent dashboard gets go; the other
    // parent pages between them need the container alone.
    registry.add(QStringLiteral("ParentPortalChildScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeParentPortalChildScreen(r.container, r.push); });
    registry.add(QStringLiteral("ParentPortalAttendanceScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeParentPortalAttendanceScreen(r.container); });
    registry.add(QStringLiteral("ParentPortalResultsScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeParentPortalResultsScreen(r.container); });
    registry.add(QStringLiteral("ParentPortalHomeworkScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeParentPortalHomeworkScreen(r.container); });
    registry.add(QStringLiteral("ParentPortalTimetableScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeParentPortalTimetableScreen(r.container); });
    registry.add(QStringLiteral("ParentPortalFeesScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeParentPortalFeesScreen(r.container, r.push); });
    registry.add(QStringLiteral("StudentPortalDashboardScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeStudentPortalDashboardScreen(r.container, r.go); });
    registry.add(QStringLiteral("StudentPortalProfileScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return new StudentPortalProfileScreen(r.container); });
    registry.add(QStringLiteral("StudentPortalAttendanceScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeStudentPortalAttendanceScreen(r.container); });
    registry.add(QStringLiteral("StudentPortalHomeworkScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeStudentPortalHomeworkScreen(r.container); });
    registry.add(QStringLiteral("StudentPortalResultsScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeStudentPortalResultsScreen(r.container); });
    registry.add(QStringLiteral("StudentPortalTimetableScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeStudentPortalTimetableScreen(r.container); });
    registry.add(QStringLiteral("StaffPortalDashboardScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeStaffPortalDashboardScreen(r.container, r.go); });
    registry.add(QStringLiteral("StaffPortalAttendanceScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeStaffPortalAttendanceScreen(r.container); });
    registry.add(QStringLiteral("StaffPortalFinanceScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeStaffPortalFinanceScreen(r.go); });
    // As with the teacher portal, the staff library has its own factory here and is left out of
    // the loop's library branch.
    registry.add(QStringLiteral("StaffPortalLibraryScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeStaffPortalLibraryScreen(r.go); });
    registry.add(QStringLiteral("StaffPortalSalaryScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return makeStaffPortalSalaryScreen(r.container, r.go); });
    // The fee ledger of the student's own fee page and of a parent's linked child: the fee desk's ledger page,
    // its receipts opened on the receipt page.
    const auto ledgerOf = [](const ScreenRequest &r) -> PortalLedgerBuilder {
        // Keeps the address so that the returned function uses the container itself and not a
        // copy. The container must therefore outlive that function.
        auto *container = &r.container;
        // The callbacks are copied, so they remain usable when the function is called after the
        // request is gone.
        auto push = r.push;
        auto pushWithExtra = r.pushWithExtra;
        // The student id is the one thing not known yet; the portal page that receives this
        // function supplies it. Each call creates a new ledger widget for that id.
        return [container, push, pushWithExtra](const QString &studentId) -> QWidget * {
            return new fees::StudentFeeLedgerScreen(*container, studentId, push,
                                                    [pushWithExtra](const fees::FeeReceiptData &receipt) {
                                                        // Without pushWithExtra, opening a receipt does
                                                        // nothing. There is no fallback to push, since push
                                                        // takes only a location and could not carry the
                                                        // receipt.
                                                        if (pushWithExtra) {
                                                            // The receipt travels as the result of feeReceiptMap
                                                            // inside a std::any. As std::any converts nothing,
                                                            // the receiving page has to ask for exactly the type
                                                            // that function returns.
                                                            pushWithExtra(QStringLiteral("/dashboard/financials/receipt"),
                                                                          std::any(fees::feeReceiptMap(receipt)));
                                                        }
                                                    });
        };
    };
    // ledgerOf is a local of the registration function, so the builder captures a copy; a
    // reference would dangle by the time a screen is requested. No student id is read from the
    // route here, so the page has to find it by other means.
    registry.add(QStringLiteral("StudentPortalFeesScreen"), [ledgerOf](const ScreenRequest &r) -> QWidget * {
        return makeStudentPortalFeesScreen(r.container, ledgerOf(r));
    });
    // Here the child comes from the route's studentId argument, and the same ledger function is
    // passed along beside it.
    registry.add(QStringLiteral("ParentPortalFeeLedgerScreen"), [ledgerOf](const ScreenRequest &r) -> QWidget * {
        return makeParentPortalFeeLedgerScreen(r.container, r.argument(QStringLiteral("studentId")), ledgerOf(r));
    });
    // The library, notifications and messages of every portal.
    for (const char *portal : {"Teacher", "Parent", "Student", "Staff"}) {
        // "Parent" gives the prefix "ParentPortal", to which the page names below are appended.
        // The result must equal the name in the route table letter for letter.
        const QString prefix = QString::fromLatin1(portal) + QStringLiteral("Portal");
        // Wrapping both sides in QLatin1String compares the characters; comparing the const char
        // pointers directly would compare addresses.
        if (QLatin1String(portal) == QLatin1String("Parent") || QLatin1String(portal) == QLatin1String("Student")) {
            // Within this branch the flag is true for Student and false for Parent.
            const bool search = QLatin1String(portal) == QLatin1String("Student");
            // The composed name, for example "StudentPortalLibraryScreen", is used twice: as the
            // registry key and as an argument telling the shared factory which portal's page to
            // make.
            const QString library = prefix + QStringLiteral("LibraryScreen");
            // The name and the flag are captured by value because they end with this loop pass,
            // while the builder runs later.
            registry.add(library, [library, search](const ScreenRequest &r) -> QWidget * {
                return makePortalLibraryScreen(r.container, library, search);
            });
        }
        // Runs for all four portals, from "TeacherPortalNotificationsScreen" to
        // "StaffPortalNotificationsScreen". The notifications page also gets go, which the library
        // and messages pages do not.
        const QString notificationsClass = prefix + QStringLiteral("NotificationsScreen");
        registry.add(notificationsClass, [notificationsClass](const ScreenRequest &r) -> QWidget * {
            return makePortalNotificationsScreen(r.container, notificationsClass, r.go);
        });
        // With this the loop has added ten names: two libraries, four notification pages and four
        // message pages. Another portal in the list would get notifications and messages at once,
        // but a library only through the condition above or a registration of its own.
        const QString messagesClass = prefix + QStringLiteral("MessagesScreen");
        registry.add(messagesClass, [messagesClass](const ScreenRequest &r) -> QWidget * {
            return makePortalMessagesScreen(r.container, messagesClass);
        });
    }
}

} // namespace veltra::startup
