// The route table: every location of the application and the arguments each screen is built with.
#include "startup/app_routes.h"

#include "core/offline_core/offline_sync_providers.h"
#include "core/router/boot_log.h"
#include "core/router/screen_registry.h"
#include "core/router/unavailable_screen.h"
#include "core/sync/presentation/offline_sync_dashboard_screen.h"
#include "features/auth/presentation/approval_status_screens.h"
#include "features/auth/presentation/force_password_change_screen.h"
#include "features/auth/presentation/login_screen.h"
#include "features/auth/presentation/school_signup_screen.h"
#include "features/auth/presentation/splash_screen.h"
#include "features/auth/presentation/unauthorized_screen.h"
#include "features/auth/presentation/user_approval_center_screen.h"
#include "features/notifications/presentation/notifications_screen.h"
#include "features/students/presentation/student_lifecycle_hub_screen.h"
#include "features/students/presentation/student_list_screen.h"
#include "veltra/foundation/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::router {

namespace {

using RoutesArgs = UnavailableScreen::Arguments;
using RoutesArgsOf = std::function<RoutesArgs(const RouterState &)>;

// Screen arguments travel as texts, so a flag becomes the word "true" or "false". The constant
// arguments further down, such as "expense" for the expense and income screens and "deliveryOnly"
// for the message logs, are written by hand in the same two words, so a new spelling here would
// have to reach them as well.
QString routesFlag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Whether the navigation handed `key` over as true beside the location (a JSON map), never from its text.
bool routesHandsOver(const RouterState &s, const char *key)
{
    // A navigation without a JSON extra gives a null pointer here, which ends the test below at
    // once.
    const Json *given = s.extraAs<Json>();
    // The is_object test comes first because nlohmann's value() throws on JSON that is not an
    // object. A missing key yields JSON null, which differs from true, and so do the text "true"
    // and the number 1, as the comparison looks at the type too. For the key "autoArchive",
    // {"autoArchive": true} passes and {"autoArchive": "true"} does not.
    return given && given->is_object() && given->value(key, Json()) == Json(true);
}

// Compares the query parameter with each accepted spelling, exactly and with regard to case; a
// missing parameter is false. With {"1", "true"} the query "?bulk=1" passes, while "?bulk=TRUE"
// and "?bulk=yes" do not. The callers give different lists, so a spelling that switches one flag
// on may leave another off.
bool routesQueryIs(const RouterState &s, const char *key, std::initializer_list<const char *> values)
{
    const auto v = s.queryParameter(QString::fromLatin1(key));
    if (!v) {
        return false;
    }
    for (const char *candidate : values) {
        if (*v == QLatin1String(candidate)) {
            return true;
        }
    }
    return false;
}

// A missing parameter becomes an empty text, so an argument filled from here cannot tell "not
// given" from "given empty". Code that needs the difference asks queryParameter itself, as the
// owner of a document upload does.
QString routesQuery(const RouterState &s, const char *key)
{
    return s.queryParameter(QString::fromLatin1(key)).value_or(QString());
}

// The context of the route table being built, for the screen builders below.
const AppRouteContext *routesBuilding = nullptr;

// The screen of a route by its class: the registered factory when the screen is built, else the page that
// says it is not available yet; either gets the arguments the route hands the screen.
PageBuilder routesScreen(const char *screenClass, RoutesArgsOf args = {})
{
    // Kept as a QString because the placeholder's builder carries the name along and shows it when
    // the location is opened.
    const QString name = QString::fromLatin1(screenClass);
    // The lookup happens while the table is built, not when the location is opened, so a factory
    // registered later is not seen by this route until the table is built again. It depends on the
    // context that buildAppRoutes publishes in routesBuilding for the length of its run; without a
    // context, a registry or a container the route gets the placeholder page. A misspelt class
    // name ends there too, with no error at build time.
    const ScreenFactory *factory = routesBuilding && routesBuilding->screens && routesBuilding->container
        ? routesBuilding->screens->find(name)
        : nullptr;
    if (factory) {
        // The builder runs after routesBuilding has been cleared, so it must hold what it needs:
        // copies of the factory and of the navigation functions, and the container as a plain
        // pointer. The container therefore has to outlive the routes, whereas the registry may
        // change without touching them.
        return [factory = *factory, args, container = routesBuilding->container, go = routesBuilding->go,
                push = routesBuilding->push,
                pushWithExtra = routesBuilding->pushWithExtra](const RouterState &state) -> QWidget * {
            // The arguments are worked out anew from the state at each build, so the same route
            // serves /dashboard/students/42 and /dashboard/students/43. The test on args is needed
            // because a route may have no argument function, and calling an empty std::function
            // throws. The named local keeps the list alive until the factory has returned.
            const RoutesArgs values = args ? args(state) : RoutesArgs {};
            return factory(ScreenRequest {*container, go, push, state, values, pushWithExtra});
        };
    }
    // The placeholder gets the same arguments as the real screen would, so a wrong argument
    // function can be noticed before the screen exists. Nothing here touches the container, which
    // may be null on this path.
    return [name, args](const RouterState &state) -> QWidget * {
        return new UnavailableScreen(name, args ? args(state) : RoutesArgs {});
    };
}

// The record id of a path parameter.
RoutesArgsOf routesParam(const char *key, const char *label = nullptr)
{
    // The key names the path segment to read, and the argument carries the label or, without one,
    // the key itself. For the path "/dashboard/saas/tenants/:tenantId" opened with 17,
    // routesParam("tenantId") gives the pair tenantId and 17. A parameter that the state does not
    // hold gives an empty text, not a missing argument.
    const QString k = QString::fromLatin1(key);
    const QString shown = label ? QString::fromLatin1(label) : k;
    return [k, shown](const RouterState &s) { return RoutesArgs {{shown, s.pathParameter(k).value_or(QString())}}; };
}

// Gives a screen a constant that depends on the route and not on the location, so that one screen
// class can serve several entries. The cash book and the bank book, for instance, both build
// CashBankBookScreen, with "book" set to "cash" and to "bank".
RoutesArgsOf routesFixed(const char *key, QString value)
{
    // Both texts are copied into the function, which is called each time the screen is built.
    const QString k = QString::fromLatin1(key);
    return [k, value](const RouterState &) { return RoutesArgs {{k, value}}; };
}

// A list entry with its "new" and ":id" form children.
RouteEntry routesListWithForm(const char *path, const char *name, const char *listScreen, const char *formScreen,
                        const char *newName = nullptr, const char *editName = nullptr)
{
    // "new" and ":id" build the same form class, and the "id" argument tells them apart:
    // /dashboard/schools/new passes none, /dashboard/schools/17 passes 17. The fixed "new" stands
    // ahead of ":id", a pattern that would match the word "new" as well. A null name leaves the
    // route with an empty name, as for the form children of the structure lists.
    return namedRoute(QString::fromLatin1(path), name ? QString::fromLatin1(name) : QString(), routesScreen(listScreen),
                      {namedRoute(QStringLiteral("new"), newName ? QString::fromLatin1(newName) : QString(),
                                  routesScreen(formScreen)),
                       namedRoute(QStringLiteral(":id"), editName ? QString::fromLatin1(editName) : QString(),
                                  routesScreen(formScreen, routesParam("id")))});
}

// The records areas of students, teachers, parents and staff: dashboard, list, archived, new, import, and
// the details of one record with its edit form.
RouteEntry routesRecordsArea(const char *path, const char *singular, const char *plural, const char *dashboardScreen,
                       const char *listScreen, const char *archivedScreen, const char *formScreen,
                       const char *importScreen, const char *detailsScreen, const char *moduleKey,
                       std::vector<RouteEntry> extraFixed = {})
{
    // Route names are put together from the two words. For "student" and "students" they are
    // "students", "students-list" and "students-archived", then "student-create",
    // "student-import", "student-details" and "student-edit". Changing either word therefore
    // renames several routes at once, and anything that navigates by name has to follow.
    const QString s = QString::fromLatin1(singular);
    const QString p = QString::fromLatin1(plural);
    std::vector<RouteEntry> children;
    // The fixed children are collected first and ":id" is added last, further down. The students
    // entry later looks up "list", "import" and "lifecycle" by their paths, so these words are
    // more than the visible location.
    children.push_back(namedRoute(QStringLiteral("list"), p + QStringLiteral("-list"), routesScreen(listScreen)));
    children.push_back(
        namedRoute(QStringLiteral("archived"), p + QStringLiteral("-archived"), routesScreen(archivedScreen)));
    // Additional fixed entries go in here, between "archived" and "new", and so ahead of ":id",
    // which would otherwise take their path for a record id. The loop variable is a non-const
    // reference so that the entries can be moved out of the parameter.
    for (RouteEntry &extra : extraFixed) {
        children.push_back(std::move(extra));
    }
    children.push_back(namedRoute(QStringLiteral("new"), s + QStringLiteral("-create"), routesScreen(formScreen)));
    // The module key is a constant of the area and does not come from the location. It is given
    // apart from the singular word, even though the four areas below pass the same text for both.
    children.push_back(namedRoute(QStringLiteral("import"), s + QStringLiteral("-import"),
                                  routesScreen(importScreen, routesFixed("moduleKey", QString::fromLatin1(moduleKey)))));
    // The area's own location builds the dashboard, while the list is a child of it:
    // /dashboard/teachers opens the dashboard and /dashboard/teachers/list the list.
    return namedRoute(QString::fromLatin1(path), p, routesScreen(dashboardScreen),
                      [&] {
                          // The lambda is called on the spot, takes over the collected children
                          // and adds the record entry behind them, so that ":id" comes after the
                          // fixed words. The edit form sits below ":id" and has no id segment of
                          // its own: for /dashboard/students/42/edit, its routesParam("id") reads
                          // the 42 matched by the entry above it.
                          std::vector<RouteEntry> all = std::move(children);
                          all.push_back(namedRoute(
                              QStringLiteral(":id"), s + QStringLiteral("-details"),
                              routesScreen(detailsScreen, routesParam("id")),
                              {namedRoute(QStringLiteral("edit"), s + QStringLiteral("-edit"),
                                          routesScreen(formScreen, routesParam("id")))}));
                          return all;
                      }());
}

// Makes a flat list of unnamed children, in the order given, from pairs of path and screen class.
// These screens get no arguments; an entry that needs some has to be written out with route() or
// namedRoute(). A path may hold more than one segment, as "books/new" does, and is then still a
// sibling of "books" and not its child.
std::vector<RouteEntry> routesSimpleChildren(std::initializer_list<std::pair<const char *, const char *>> rows)
{
    std::vector<RouteEntry> children;
    for (const auto &[path, screenClass] : rows) {
        children.push_back(route(QString::fromLatin1(path), routesScreen(screenClass)));
    }
    return children;
}

// The text of a value of an extra map: texts as they are, numbers in their JSON form.
QString routesJsonText(const Json &map, const char *key)
{
    // A missing key and a JSON null both give an empty text, so a screen sees no difference
    // between them.
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return {};
    }
    // Texts are taken out with get because dump() would leave them in quotes. Other values go
    // through dump(): the number 2500 becomes "2500" and true becomes "true", while a nested
    // object arrives as its JSON text.
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

// Builds the entries that sit inside the shell. The order of the push_back calls is part of the
// behaviour: where two entries can match one location the earlier one answers, so a narrower path
// has to stand before a wider one. It must run while routesBuilding is set, or its routesScreen
// calls would all end in the placeholder page.
std::vector<RouteEntry> routesShellChildren(const AppRouteContext &context)
{
    // Builders that create a screen directly capture this pointer by value. They must not capture
    // the context by reference, since they run when a location is opened and the reference may
    // have ended by then.
    providers::ProviderContainer *container = context.container;
    std::vector<RouteEntry> r;

    // The portal's path is the singular "/dashboard/teacher", while the records area further down
    // is "/dashboard/teachers". The two differ by one letter and lead to unrelated screens. Its
    // children take no argument from the location, so no record id appears in the path.
    r.push_back(namedRoute(QStringLiteral("/dashboard/teacher"), QStringLiteral("teacher-portal"),
                           routesScreen("TeacherPortalDashboardScreen"),
                           routesSimpleChildren({{"profile", "TeacherPortalProfileScreen"},
                                           {"attendance", "TeacherPortalAttendanceScreen"},
                                           {"leave", "TeacherPortalLeaveScreen"},
                                           {"homework", "TeacherPortalHomeworkScreen"},
                                           {"assignments", "TeacherPortalAssignmentsScreen"},
                                           {"results", "TeacherPortalResultsScreen"},
                                           {"timetable", "TeacherPortalTimetableScreen"},
                                           {"library", "TeacherPortalLibraryScreen"},
                                           {"salary", "TeacherPortalSalaryScreen"},
                                           {"notifications", "TeacherPortalNotificationsScreen"},
                                           {"messages", "TeacherPortalMessagesScreen"}})));
    // Singular again: "/dashboard/student" is the portal and "/dashboard/students" the records
    // area. Class names are plain texts that the compiler does not check, so a screen renamed in
    // its registration must be renamed here as well, or the route falls back to the placeholder
    // page.
    r.push_back(namedRoute(QStringLiteral("/dashboard/student"), QStringLiteral("student-portal"),
                           routesScreen("StudentPortalDashboardScreen"),
                           routesSimpleChildren({{"profile", "StudentPortalProfileScreen"},
                                           {"attendance", "StudentPortalAttendanceScreen"},
                                           {"homework", "StudentPortalHomeworkScreen"},
                                           {"timetable", "StudentPortalTimetableScreen"},
                                           {"library", "StudentPortalLibraryScreen"},
                                           {"results", "StudentPortalResultsScreen"},
                                           {"fees", "StudentPortalFeesScreen"},
                                           {"notifications", "StudentPortalNotificationsScreen"},
                                           {"messages", "StudentPortalMessagesScreen"}})));
    // The fee ledger of a single child is not among these children. It has an entry with its full
    // path at the end of the function, because it needs the student's id and routesSimpleChildren
    // cannot pass arguments.
    r.push_back(namedRoute(QStringLiteral("/dashboard/parent"), QStringLiteral("parent-portal"),
                           routesScreen("ParentPortalDashboardScreen"),
                           routesSimpleChildren({{"child", "ParentPortalChildScreen"},
                                           {"attendance", "ParentPortalAttendanceScreen"},
                                           {"results", "ParentPortalResultsScreen"},
                                           {"homework", "ParentPortalHomeworkScreen"},
                                           {"timetable", "ParentPortalTimetableScreen"},
                                           {"library", "ParentPortalLibraryScreen"},
                                           {"fees", "ParentPortalFeesScreen"},
                                           {"notifications", "ParentPortalNotificationsScreen"},
                                           {"messages", "ParentPortalMessagesScreen"}})));
    // The portal holds "/dashboard/staff", which is why the records area of the staff further down
    // uses the path "/dashboard/staffs".
    r.push_back(namedRoute(QStringLiteral("/dashboard/staff"), QStringLiteral("staff-portal"),
                           routesScreen("StaffPortalDashboardScreen"),
                           routesSimpleChildren({{"admissions", "StaffPortalAdmissionsScreen"},
                                           {"finance", "StaffPortalFinanceScreen"},
                                           {"library", "StaffPortalLibraryScreen"},
                                           {"attendance", "StaffPortalAttendanceScreen"},
                                           {"salary", "StaffPortalSalaryScreen"},
                                           {"notifications", "StaffPortalNotificationsScreen"},
                                           {"messages", "StaffPortalMessagesScreen"}})));
    r.push_back(namedRoute(QStringLiteral("/dashboard/super-admin"), QStringLiteral("super-admin-dashboard"),
                           routesScreen("SuperAdminDashboardScreen")));
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/payments"), QStringLiteral("payments"), routesScreen("PaymentDashboardScreen"),
        {route(QStringLiteral("collect"), routesScreen("PaymentCollectScreen",
                                                 [](const RouterState &s) {
                                                     // Just "?offline=1" switches this on.
                                                     // "?offline=true" and a location without the
                                                     // parameter both give "false", so a link to the
                                                     // offline form of the payment has to use the digit.
                                                     return RoutesArgs {{QStringLiteral("offline"),
                                                                   routesFlag(routesQueryIs(s, "offline", {"1"}))}};
                                                 })),
         route(QStringLiteral("settings"), routesScreen("PaymentGatewaySettingsScreen")),
         route(QStringLiteral("history"), routesScreen("PaymentHistoryScreen"))}));
    r.push_back(namedRoute(QStringLiteral("/dashboard/hr"), QStringLiteral("hr"), routesScreen("HrDashboardScreen"),
                           routesSimpleChildren({{"employees", "HrEmployeesScreen"},
                                           {"recruitment", "HrRecruitmentScreen"},
                                           {"masters", "HrMastersScreen"},
                                           {"leave", "HrLeaveScreen"},
                                           {"payroll", "HrPayrollScreen"},
                                           {"crm", "HrCrmScreen"},
                                           {"performance", "HrPerformanceScreen"},
                                           {"documents", "HrDocumentsScreen"},
                                           {"reports", "HrReportsScreen"}})));
    // The calendar has an entry of its own, while the portals share one screen class and differ by
    // the key in the path.
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/compliance"), QStringLiteral("compliance"), routesScreen("ComplianceDashboardScreen"),
        {route(QStringLiteral("calendar"), routesScreen("ComplianceCalendarScreen")),
         route(QStringLiteral("portal/:portalKey"),
               routesScreen("CompliancePortalScreen", [](const RouterState &s) {
                   // An empty or missing key falls back to "udise", so the screen is never handed
                   // an empty portal key. A key that is given passes through unchanged, without a
                   // check against a list, and the screen has to cope with one that it does not
                   // know.
                   QString key = s.pathParameter(QStringLiteral("portalKey")).value_or(QString());
                   return RoutesArgs {{QStringLiteral("portalKey"), key.isEmpty() ? QStringLiteral("udise") : key}};
               }))}));
    // "?task=<id>" opens that task (a notification's link).
    r.push_back(namedRoute(QStringLiteral("/dashboard/tasks"), QStringLiteral("tasks"),
                           routesScreen("TaskDashboardScreen",
                                        [](const RouterState &s) {
                                            // The argument is present even without "?task=", with
                                            // an empty text, so the screen must read empty as
                                            // "open no particular task". The three children below
                                            // do not get it.
                                            return RoutesArgs {{QStringLiteral("task"), routesQuery(s, "task")}};
                                        }),
                           routesSimpleChildren({{"planner", "TaskPlannerScreen"},
                                           {"calendar", "TaskCalendarScreen"},
                                           {"reports", "TaskReportsScreen"}})));
    // A single tenant is nested below "tenants", so its location reads /dashboard/saas/tenants/17,
    // and the argument keeps the segment's name "tenantId" instead of the usual "id". The
    // remaining children are siblings of "tenants" and get no arguments.
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/saas"), QStringLiteral("saas"), routesScreen("SaasDashboardScreen"),
        {route(QStringLiteral("tenants"), routesScreen("SaasTenantsScreen"),
               {route(QStringLiteral(":tenantId"), routesScreen("SaasTenantDetailScreen", routesParam("tenantId")))}),
         route(QStringLiteral("branches"), routesScreen("SaasBranchesScreen")),
         route(QStringLiteral("branding"), routesScreen("SaasBrandingScreen")),
         route(QStringLiteral("domains"), routesScreen("SaasDomainsScreen")),
         route(QStringLiteral("usage"), routesScreen("SaasUsageScreen"))}));
    // "list" and "audit" have to stay ahead of ":id", the last child. Behind it,
    // /dashboard/reports/audit would match as the details of a report whose id is "audit". A new
    // fixed page of the reports belongs before ":id" for the same reason.
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/reports"), QStringLiteral("reports"), routesScreen("ReportsDashboardScreen"),
        {route(QStringLiteral("list"), routesScreen("ReportListScreen",
                                              [](const RouterState &s) {
                                                  // Without a category in the location the screen gets
                                                  // an empty text, so empty has to mean that no
                                                  // category was chosen.
                                                  return RoutesArgs {{QStringLiteral("category"),
                                                                s.queryParameter(QStringLiteral("category"))
                                                                    .value_or(QString())}};
                                              })),
         route(QStringLiteral("audit"), routesScreen("AuditLogsScreen")),
         route(QStringLiteral(":id"), routesScreen("ReportDetailsScreen", routesParam("id")))}));
    // This location and "/dashboard/executive" below build the same screen class and hand over no
    // arguments. They differ in path and route name, so a change to the hub shows in both places.
    r.push_back(namedRoute(QStringLiteral("/dashboard/analytics"), QStringLiteral("analytics"),
                           routesScreen("ExecutiveDashboardHubScreen")));
    r.push_back(namedRoute(QStringLiteral("/dashboard/executive"), QStringLiteral("executiveDashboard"),
                           routesScreen("ExecutiveDashboardHubScreen")));
    r.push_back(namedRoute(QStringLiteral("/dashboard/settings"), QStringLiteral("settings"),
                           routesScreen("SettingsDashboardScreen"),
                           routesSimpleChildren({{"profile", "SchoolProfileScreen"},
                                           {"backup-restore", "BackupRestoreScreen"},
                                           {"general", "GeneralSettingsScreen"},
                                           {"appearance", "AppearanceManagerScreen"}})));
    {
        // The children are put together in three steps because "generator" needs an argument
        // function, which routesSimpleChildren cannot carry. "prompts" and "templates" are two
        // paths to one screen class, with no argument to tell them apart.
        auto ai = routesSimpleChildren({{"chat", "AiChatScreen"},
                                  {"campus-sage", "CampusSageScreen"},
                                  {"search", "AiNlSearchScreen"},
                                  {"settings", "AiSettingsScreen"},
                                  {"prompts", "AiPromptsScreen"},
                                  {"usage", "AiUsageScreen"},
                                  {"templates", "AiPromptsScreen"}});
        ai.push_back(route(QStringLiteral("generator"), routesScreen("AiGeneratorScreen", [](const RouterState &s) {
                               // The default applies only when the parameter is absent:
                               // "/dashboard/ai/generator" gives "Lesson". A given type is passed
                               // on as written, capital letters included, with no trimming or
                               // lowering as the certificates do.
                               const QString type = s.queryParameter(QStringLiteral("type"))
                                                        .value_or(QStringLiteral("Lesson"));
                               return RoutesArgs {{QStringLiteral("type"), type}};
                           })));
        // The loop keeps the temporary list alive until it ends, so its entries can be moved out
        // one by one. They land behind "generator", which keeps the order in which the children
        // are written.
        for (RouteEntry &e : routesSimpleChildren({{"reports", "AiReportsScreen"},
                                             {"analytics", "AiAnalyticsScreen"},
                                             {"decision-support", "AiDecisionSupportScreen"}})) {
            ai.push_back(std::move(e));
        }
        r.push_back(namedRoute(QStringLiteral("/dashboard/ai"), QStringLiteral("ai_assistant"),
                               routesScreen("AiDashboardScreen"), std::move(ai)));
    }
    // "CalendarDashboardScreen" belongs to the events, while "/dashboard/calendar" further down
    // builds "TimetableCalendarDashboardScreen". The two names are easily mixed up, and since they
    // are plain texts a swap would still compile.
    r.push_back(namedRoute(QStringLiteral("/dashboard/events"), QStringLiteral("events"),
                           routesScreen("CalendarDashboardScreen"),
                           routesSimpleChildren({{"list", "EventListScreen"},
                                           {"notifications", "NotificationCenterScreen"}})));
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/documents"), QStringLiteral("documents"), routesScreen("DocumentsDashboardScreen"),
        {route(QStringLiteral("list"),
               routesScreen("DocumentListScreen",
                      [](const RouterState &s) {
                          // Both arguments are passed in each case, with an empty category and
                          // "false" when the location names neither. The favourites filter accepts
                          // just the word "true", so "?favorites=1" leaves it off, unlike the
                          // flags that are written as "1" elsewhere in the table.
                          return RoutesArgs {{QStringLiteral("category"), routesQuery(s, "category")},
                                       {QStringLiteral("favoritesOnly"),
                                        routesFlag(routesQueryIs(s, "favorites", {"true"}))}};
                      })),
         route(QStringLiteral("upload"),
               routesScreen("DocumentUploadScreen",
                      [](const RouterState &s) {
                          // The kind is read first because it decides two of the flags below as
                          // well as being an argument itself.
                          const QString kind = routesQuery(s, "kind");
                          QString owner = routesQuery(s, "ownerId");
                          // The student's id stands in for the owner only when "ownerId" is
                          // absent. The test asks queryParameter and not whether the text is
                          // empty, so an "ownerId" that is present always wins over "studentId".
                          // With "?studentId=8" the owner is 8; with "?ownerId=5&studentId=8" it
                          // is 5.
                          if (!s.queryParameter(QStringLiteral("ownerId"))) {
                              owner = routesQuery(s, "studentId");
                          }
                          // Any of three things locks the category: "lock" as "1" or "true",
                          // "lockCategory" as "1", or a kind that is not empty. A link that names
                          // a kind therefore locks the category without asking for it, and
                          // "lock=0" beside a kind does not undo that.
                          const bool lock = routesQueryIs(s, "lock", {"1", "true"})
                              || routesQueryIs(s, "lockCategory", {"1"}) || !kind.isEmpty();
                          // "kindGiven" repeats as a flag whether "kind" holds a text, so the
                          // screen need not test for that itself. For "?kind=x&studentId=8" the
                          // screen gets an empty category, the kind x, the owner 8, and "true" for
                          // both flags.
                          return RoutesArgs {{QStringLiteral("category"), routesQuery(s, "category")},
                                       {QStringLiteral("kind"), kind},
                                       {QStringLiteral("ownerId"), owner},
                                       {QStringLiteral("lockCategory"), routesFlag(lock)},
                                       {QStringLiteral("kindGiven"), routesFlag(!kind.isEmpty())}};
                      })),
         route(QStringLiteral("preview/:id"), routesScreen("DocumentPreviewScreen", routesParam("id")))}));
    r.push_back(namedRoute(QStringLiteral("/dashboard/support"), QStringLiteral("support"),
                           routesScreen("SupportDashboardScreen"),
                           routesSimpleChildren({{"tickets", "TicketListScreen"}, {"faqs", "FaqListScreen"}})));
    r.push_back(namedRoute(QStringLiteral("/dashboard/offline"), QStringLiteral("offline"),
                           [container](const RouterState &) -> QWidget * {
                               // Created directly and not through routesScreen, so a factory
                               // registered for this screen would have no effect on the route. The
                               // repository is read from the container when the location is
                               // opened, not while the table is built. Unlike the routes with a
                               // placeholder, this one cannot do without a container.
                               return new sync::OfflineSyncDashboardScreen(
                                   container->read(offline_core::offlineSyncRepositoryProvider));
                           }));
    // The same list and form classes appear again below "/dashboard/structure", under other route
    // names. Here the form children are named, so they can be reached by "school-create" and
    // "school-edit".
    r.push_back(routesListWithForm("/dashboard/schools", "schools", "SchoolListScreen", "SchoolFormScreen",
                             "school-create", "school-edit"));
    // The timetable screens for a class, a teacher and a student take no id from the path, and the
    // location does not say whose timetable is meant. The builder is also reachable below the
    // academics, through the same class.
    r.push_back(namedRoute(QStringLiteral("/dashboard/calendar"), QStringLiteral("calendar-dashboard"),
                           routesScreen("TimetableCalendarDashboardScreen"),
                           routesSimpleChildren({{"view", "AcademicCalendarScreen"},
                                           {"class", "ClassTimetableScreen"},
                                           {"teacher", "TeacherTimetableScreen"},
                                           {"builder", "TimetableBuilderScreen"},
                                           {"reports", "TimetableReportsScreen"},
                                           {"student", "StudentTimetableScreen"}})));
    // Details stand under "details/:id" and not directly under ":id", so the fixed words "list"
    // and "new" cannot be taken for an id, whatever their order.
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/admissions"), QStringLiteral("admissions-dashboard"),
        routesScreen("AdmissionDashboardScreen"),
        {route(QStringLiteral("list"), routesScreen("AdmissionListScreen")),
         route(QStringLiteral("new"), routesScreen("AdmissionFormScreen")),
         route(QStringLiteral("details/:id"), routesScreen("AdmissionDetailsScreen", [](const RouterState &s) {
                   // The admission record travels as the extra value; the id segment is not read.
                   const Json *record = s.extraAs<Json>();
                   // Arguments are texts, so the whole record is handed over as its compact JSON,
                   // for example {"id":7}, and the screen has to parse it again. Opening the
                   // location without the record, say by typing it, gives an empty text even
                   // though the path holds an id.
                   return RoutesArgs {{QStringLiteral("admission"),
                                 record ? QString::fromStdString(record->dump()) : QString()}};
               }))}));
    r.push_back(namedRoute(QStringLiteral("/dashboard/id-cards"), QStringLiteral("id-cards-dashboard"),
                           routesScreen("IdCardDashboardScreen"),
                           routesSimpleChildren({{"generate", "IdCardGeneratorScreen"},
                                           {"preview", "IdCardPreviewScreen"},
                                           {"verify", "QrVerificationScreen"}})));
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/certificates"), QStringLiteral("certificates-dashboard"),
        routesScreen("CertificatesDashboardScreen"),
        {route(QStringLiteral("generate"),
               routesScreen("CertificateGeneratorScreen",
                      [](const RouterState &s) {
                          QString type;
                          // A text handed over with the navigation wins over the location: with
                          // the extra " Transfer " and "?type=bonafide" the result is "transfer".
                          // A caller that hands over a JSON map instead, as "autoArchive"
                          // requires, gives its type in the query, because the extra is then not a
                          // plain text.
                          if (const QString *given = s.extraAs<QString>()) {
                              type = *given;
                          } else {
                              type = s.queryParameter(QStringLiteral("type"))
                                         .value_or(s.pathParameter(QStringLiteral("type")).value_or(QString()));
                          }
                          // Trimming and lowering come before the test for empty below, so a type
                          // of blanks also falls back to "bonafide" and "TC" reaches the screen as
                          // "tc".
                          type = type.trimmed().toLower();
                          // Of these arguments only "autoArchive" ignores the location; the others
                          // may come from a link. The student's id and name are passed as they
                          // stand and may be empty, and "bulk" accepts both "1" and "true".
                          return RoutesArgs {{QStringLiteral("type"), type.isEmpty() ? QStringLiteral("bonafide") : type},
                                       {QStringLiteral("bulk"), routesFlag(routesQueryIs(s, "bulk", {"1", "true"}))},
                                       {QStringLiteral("studentId"), routesQuery(s, "studentId")},
                                       {QStringLiteral("studentName"), routesQuery(s, "studentName")},
                                       // Withdrawing the student only as the student list hands it over,
                                       // never from the location's text (a link may come from anyone).
                                       {QStringLiteral("autoArchive"), routesFlag(routesHandsOver(s, "autoArchive"))}};
                      })),
         route(QStringLiteral("preview"), routesScreen("CertificatePreviewScreen", [](const RouterState &s) {
                   // The preview has two sources, and they give lists of different length. A map
                   // handed over by the navigation fills the type and twelve further fields, while
                   // the location alone fills the type and two ids.
                   RoutesArgs args;
                   // An extra of another kind, or JSON that is not an object, is passed over, and
                   // the query is read as if nothing had been handed over. When a map is there the
                   // query is not looked at, not even for a field that the map lacks.
                   if (const Json *map = s.extraAs<Json>(); map && map->is_object()) {
                       const QString type = routesJsonText(*map, "type");
                       args.push_back({QStringLiteral("type"), type.isEmpty() ? QStringLiteral("bonafide") : type});
                       // Each key is passed on even if the map lacks it, with an empty text, so
                       // the screen finds the full set in this case. Numbers are turned into text
                       // on the way: workingDays 210 arrives as "210".
                       for (const char *key : {"personName", "session", "personId", "schoolId", "remarks",
                                               "leavingDate", "issueDate", "reasonLeaving", "conduct",
                                               "workingDays", "attendance", "result"}) {
                           args.push_back({QString::fromLatin1(key), routesJsonText(*map, key)});
                       }
                       return args;
                   }
                   // Names, dates and remarks are not read from the location. On this path those
                   // arguments are absent, not empty, so the screen has to manage with the type,
                   // the person's id and the school's id.
                   const QString type = routesQuery(s, "type").toLower();
                   args.push_back({QStringLiteral("type"), type.isEmpty() ? QStringLiteral("bonafide") : type});
                   args.push_back({QStringLiteral("personId"), routesQuery(s, "personId")});
                   args.push_back({QStringLiteral("schoolId"), routesQuery(s, "schoolId")});
                   return args;
               }))}));
    // "books/new" is a sibling of "books" with a path of two segments, since routesSimpleChildren
    // makes no nested entries. There is no location here for editing a book by its id; the form is
    // reached without arguments.
    r.push_back(namedRoute(QStringLiteral("/dashboard/library"), QStringLiteral("library-dashboard"),
                           routesScreen("LibraryDashboardScreen"),
                           routesSimpleChildren({{"books", "LibraryBooksScreen"},
                                           {"books/new", "LibraryBookFormScreen"},
                                           {"issue-return", "LibraryIssueReturnScreen"},
                                           {"workflow", "LibraryWorkflowScreen"},
                                           {"reports", "LibraryReportsScreen"}})));
    // The item form follows the pattern of the library's book form: "items/new" lies beside
    // "items" and gets no arguments. The pages for stock movements, such as "stock-entry" and
    // "stock-transfer", are entries of their own and take nothing from the location.
    r.push_back(namedRoute(QStringLiteral("/dashboard/inventory"), QStringLiteral("inventory-dashboard"),
                           routesScreen("InventoryDashboardScreen"),
                           routesSimpleChildren({{"items", "InventoryItemsScreen"},
                                           {"items/new", "InventoryItemFormScreen"},
                                           {"transactions", "InventoryTransactionsScreen"},
                                           {"categories", "InventoryCategoriesScreen"},
                                           {"vendors", "InventoryVendorsScreen"},
                                           {"purchases", "PurchaseEntriesScreen"},
                                           {"units", "InventoryUnitsScreen"},
                                           {"warehouses", "InventoryWarehousesScreen"},
                                           {"stock-entry", "InventoryStockEntryScreen"},
                                           {"goods-receive", "InventoryGoodsReceiveScreen"},
                                           {"stock-transfer", "InventoryStockTransferScreen"},
                                           {"stock-adjustment", "InventoryStockAdjustmentScreen"},
                                           {"issue-stock", "InventoryIssueStockScreen"},
                                           {"low-stock", "InventoryLowStockScreen"},
                                           {"workflow", "InventoryWorkflowScreen"},
                                           {"reports", "InventoryReportsScreen"}})));
    // A top-level entry with its full path, not a child of "/dashboard/facilities". It has to stay
    // ahead of that wider entry near the end, whose "transport" child would otherwise answer with
    // TransportListScreen instead of this dashboard.
    r.push_back(namedRoute(QStringLiteral("/dashboard/facilities/transport"), QStringLiteral("transport-dashboard"),
                           routesScreen("TransportDashboardScreen"),
                           routesSimpleChildren({{"vehicles", "TransportVehiclesScreen"},
                                           {"drivers", "TransportDriversScreen"},
                                           {"routes", "TransportRoutesScreen"},
                                           {"assignments", "TransportAssignmentScreen"},
                                           {"workflow", "TransportWorkflowScreen"},
                                           {"reports", "TransportReportsScreen"}})));
    // The same order rule holds as for the transport. If this entry came after the facilities
    // overview, /dashboard/facilities/visitors would open VisitorListScreen. The class names match
    // the screens declared in visitor_screens.h, whose dashboard takes a navigation function; the
    // factory gets one in its request.
    r.push_back(namedRoute(QStringLiteral("/dashboard/facilities/visitors"), QStringLiteral("visitors-dashboard"),
                           routesScreen("VisitorsDashboardScreen"),
                           routesSimpleChildren({{"register", "VisitorRegisterScreen"},
                                           {"gate-pass", "GatePassScreen"},
                                           {"staff-exit", "StaffExitScreen"},
                                           {"reports", "VisitorReportsScreen"}})));
    // Five registers beside the dashboard, none of which gets an argument. A location therefore
    // cannot open a single complaint or request, only the page that lists them.
    r.push_back(namedRoute(QStringLiteral("/dashboard/helpdesk"), QStringLiteral("helpdesk-dashboard"),
                           routesScreen("HelpdeskDashboardScreen"),
                           routesSimpleChildren({{"complaints", "ComplaintRegisterScreen"},
                                           {"suggestions", "SuggestionBoxScreen"},
                                           {"service-requests", "ServiceRequestsScreen"},
                                           {"reports", "HelpdeskReportsScreen"},
                                           {"feedback", "FeedbackBugsScreen"}})));
    r.push_back(namedRoute(QStringLiteral("/dashboard/search"), QStringLiteral("global-search"),
                           routesScreen("GlobalSearchScreen")));
    // The navigation function is copied into the builder, because the context is just a reference
    // here and the screen is made later.
    r.push_back(namedRoute(QStringLiteral("/dashboard/notifications"), QStringLiteral("notifications-center"),
                           [container, go = context.go](const RouterState &) -> QWidget * {
                               auto *screen = new notifications::NotificationsScreen(*container);
                               // The navigator is set before the screen is returned, so the screen
                               // already has it when it is first shown.
                               screen->setNavigator(go);
                               return screen;
                           }));
    // The dashboard comes from the registry, whereas its approvals page is created directly and
    // thus needs the container to be set. The page is named "user-approvals" although its path
    // ends in "approvals".
    r.push_back(namedRoute(QStringLiteral("/dashboard/school-admin"), QStringLiteral("school-admin-dashboard"),
                           routesScreen("SchoolAdminDashboardScreen"),
                           {namedRoute(QStringLiteral("approvals"), QStringLiteral("user-approvals"),
                                       [container](const RouterState &) -> QWidget * {
                                           return new auth::UserApprovalCenterScreen(*container);
                                       })}));
    // The students are the one records area with changes after it is built: a further page is
    // passed in here, and the block below adds another and replaces two builders. That block works
    // on the last entry of r, so nothing may be added between the two.
    r.push_back(routesRecordsArea("/dashboard/students", "student", "students", "StudentDashboardScreen",
                            "StudentListScreen", "ArchivedStudentsScreen", "StudentFormScreen",
                            "StudentImportScreen", "StudentDetailsScreen", "student",
                            [] {
                                // This page goes in through extraFixed and thus lands between
                                // "archived" and "new". The class name only serves until the block
                                // below swaps the builder.
                                std::vector<RouteEntry> extra;
                                extra.push_back(namedRoute(QStringLiteral("lifecycle"),
                                                           QStringLiteral("students-lifecycle"),
                                                           routesScreen("StudentLifecycleHubScreen")));
                                return extra;
                            }()));
    // "import-history" sits among the fixed children of the students entry, before ":id".
    {
        // A reference into the last element of r, valid until the next push_back, which may move
        // the elements. The block keeps it from being used beyond that point.
        auto &students = r.back().routes;
        // The result is used without a test for end, so routesRecordsArea has to keep a child
        // whose path is exactly "import". The same holds for "list" and "lifecycle" below; a
        // changed path there would make these lines read past the children.
        auto importEntry = std::find_if(students.begin(), students.end(),
                                        [](const RouteEntry &e) { return e.path == QLatin1String("import"); });
        // Placed right behind "import", which gives the order list, archived, lifecycle, new,
        // import, import-history, :id. Appended at the end it would follow ":id", and
        // "import-history" would be taken for a student's id.
        students.insert(importEntry + 1, namedRoute(QStringLiteral("import-history"),
                                                    QStringLiteral("student-import-history"),
                                                    routesScreen("ImportHistoryScreen")));
        // Searched for after the insertion, because inserting into a vector may move its elements
        // and makes earlier iterators invalid.
        auto listEntry = std::find_if(students.begin(), students.end(),
                                      [](const RouteEntry &e) { return e.path == QLatin1String("list"); });
        // Replaces the builder that routesScreen made, so this route no longer depends on a
        // registered factory; path and name stay as they were. The screen gets two ways to
        // navigate, go and push, both copied from the context.
        listEntry->builder = [container, go = context.go, push = context.push](const RouterState &) -> QWidget * {
            return new students::StudentListScreen(*container, {go, push});
        };
        auto lifecycleEntry = std::find_if(students.begin(), students.end(),
                                           [](const RouteEntry &e) { return e.path == QLatin1String("lifecycle"); });
        // The lifecycle page is created directly as well and needs just the container. A factory
        // registered under its class name is not used for this location.
        lifecycleEntry->builder = [container](const RouterState &) -> QWidget * {
            return new students::StudentLifecycleHubScreen(*container);
        };
    }
    // No extra pages here, so the children are those of routesRecordsArea: list, archived, new,
    // import and the record with its edit form. The route names begin with "teacher" or "teachers"
    // and do not meet the portal's "teacher-portal".
    r.push_back(routesRecordsArea("/dashboard/teachers", "teacher", "teachers", "TeacherDashboardScreen",
                            "TeacherListScreen", "ArchivedTeachersScreen", "TeacherFormScreen",
                            "TeacherImportScreen", "TeacherDetailsScreen", "teacher"));
    // Mind the plural: "/dashboard/parents" holds the records of the parents and
    // "/dashboard/parent" is what a parent sees.
    r.push_back(routesRecordsArea("/dashboard/parents", "parent", "parents", "ParentDashboardScreen", "ParentListScreen",
                            "ArchivedParentsScreen", "ParentFormScreen", "ParentImportScreen",
                            "ParentDetailsScreen", "parent"));
    // "staffs" serves as the plural in the path and the names, giving "staffs-list" beside
    // "staff-create". With "staff" in its place the area would share its path with the portal
    // registered above.
    r.push_back(routesRecordsArea("/dashboard/staffs", "staff", "staffs", "StaffDashboardScreen", "StaffListScreen",
                            "ArchivedStaffsScreen", "StaffFormScreen", "StaffImportScreen", "StaffDetailsScreen",
                            "staff"));
    // These children carry names, so they are written out one by one and not through
    // routesSimpleChildren. None has a parameter in its path, so their order does not matter: no
    // two of them can match the same location.
    r.push_back(namedRoute(QStringLiteral("/dashboard/attendance"), QStringLiteral("attendance"),
                           routesScreen("AttendanceDashboardScreen"),
                           {namedRoute(QStringLiteral("students"), QStringLiteral("attendance-students"),
                                       routesScreen("StudentAttendanceScreen")),
                            namedRoute(QStringLiteral("staff"), QStringLiteral("attendance-staff"),
                                       routesScreen("StaffAttendanceScreen")),
                            namedRoute(QStringLiteral("teachers"), QStringLiteral("attendance-teachers"),
                                       routesScreen("TeacherAttendanceRosterScreen")),
                            namedRoute(QStringLiteral("reports"), QStringLiteral("attendance-reports"),
                                       routesScreen("AttendanceReportsScreen")),
                            namedRoute(QStringLiteral("qr"), QStringLiteral("attendance-qr"),
                                       routesScreen("QRAttendanceScreen")),
                            namedRoute(QStringLiteral("face"), QStringLiteral("attendance-face"),
                                       routesScreen("FaceRecognitionScreen")),
                            namedRoute(QStringLiteral("rfid"), QStringLiteral("attendance-rfid"),
                                       routesScreen("RfidScanScreen")),
                            namedRoute(QStringLiteral("biometric"), QStringLiteral("attendance-biometric"),
                                       routesScreen("BiometricSyncScreen")),
                            namedRoute(QStringLiteral("gps"), QStringLiteral("attendance-gps"),
                                       routesScreen("GpsAttendanceScreen"))}));
    // "exams" and "examination" lead to the same list and form classes, so
    // /dashboard/academics/exams/5 and /dashboard/academics/examination/5 both open
    // ExaminationFormScreen with id 5. Within "examination", ":id" stands last; ahead of "results"
    // or "schedule" it would take those words for ids. "schedule" and "analytics" exist with and
    // without ":examId", and their screens must do without the argument.
    // "report-cards/detail/:reportCardId" has one segment more than "report-cards/:examId", so the
    // two do not collide.
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/academics"), QStringLiteral("academics"), routesScreen("AcademicDashboardScreen"),
        {routesListWithForm("terms", "terms-list", "TermListScreen", "TermFormScreen"),
         // One examination form: the academics' exams are the examination module's.
         routesListWithForm("exams", "exams-list", "ExaminationListScreen", "ExaminationFormScreen"),
         namedRoute(QStringLiteral("timetable"), QStringLiteral("timetable-builder"), routesScreen("TimetableBuilderScreen")),
         namedRoute(QStringLiteral("homework"), QStringLiteral("homework-dashboard"), routesScreen("HomeworkDashboardScreen"),
                    {route(QStringLiteral("list/:status"), routesScreen("HomeworkListScreen")),
                     route(QStringLiteral("new"), routesScreen("HomeworkFormScreen")),
                     route(QStringLiteral("edit/:id"), routesScreen("HomeworkFormScreen", routesParam("id"))),
                     route(QStringLiteral("teacher"), routesScreen("TeacherHomeworkScreen")),
                     route(QStringLiteral("student"), routesScreen("StudentHomeworkScreen")),
                     route(QStringLiteral("parent"), routesScreen("ParentHomeworkScreen")),
                     route(QStringLiteral("reports"), routesScreen("HomeworkReportsScreen"))}),
         namedRoute(QStringLiteral("examination"), QStringLiteral("examination-dashboard"),
                    routesScreen("ExaminationDashboardScreen"),
                    {route(QStringLiteral("list"), routesScreen("ExaminationListScreen")),
                     route(QStringLiteral("new"), routesScreen("ExaminationFormScreen")),
                     // Without an id the screen has the examination chosen by name (its hub's tile).
                     route(QStringLiteral("schedule"), routesScreen("ExamScheduleScreen")),
                     route(QStringLiteral("schedule/:examId"), routesScreen("ExamScheduleScreen", routesParam("examId"))),
                     route(QStringLiteral("marks-entry"), routesScreen("MarksEntryScreen")),
                     route(QStringLiteral("result-engine"), routesScreen("ExaminationResultHubScreen")),
                     route(QStringLiteral("results"), routesScreen("ResultListScreen")),
                     route(QStringLiteral("report-cards/detail/:reportCardId"),
                           routesScreen("ReportCardDetailScreen", routesParam("reportCardId"))),
                     route(QStringLiteral("report-cards/:examId"), routesScreen("ReportCardListScreen", routesParam("examId"))),
                     route(QStringLiteral("analytics"), routesScreen("ResultAnalyticsScreen")),
                     route(QStringLiteral("analytics/:examId"), routesScreen("ResultAnalyticsScreen", routesParam("examId"))),
                     route(QStringLiteral("student-report-cards/:studentId"),
                           routesScreen("StudentReportCardsScreen", routesParam("studentId"))),
                     route(QStringLiteral(":id"), routesScreen("ExaminationFormScreen", routesParam("id")))})}));
    // Several entries share a screen class and differ by a constant from routesFixed: the two
    // books by "book", expenses and income by "expense", and trial balance, statements and general
    // ledgers by "view". A new value there needs support in the screen, since the table does not
    // check it. The parameters keep their own names: a student's ledger is opened by "studentId",
    // a collection by "ledgerId" and a salary history by "employeeId".
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/financials"), QStringLiteral("financials"), routesScreen("FeeDashboardScreen"),
        {route(QStringLiteral("ledgers"), routesScreen("StudentFeesListScreen", routesFixed("filter", QStringLiteral("All")))),
         route(QStringLiteral("ledger/:studentId"), routesScreen("StudentFeeLedgerScreen", routesParam("studentId"))),
         route(QStringLiteral("collection/:ledgerId"), routesScreen("FeeCollectionScreen", routesParam("ledgerId"))),
         route(QStringLiteral("collection-workflow"), routesScreen("FeeCollectionWorkflowScreen")),
         route(QStringLiteral("accounting"), routesScreen("AccountingHubScreen")),
         route(QStringLiteral("accounting-legacy"), routesScreen("AccountingDashboardScreen")),
         route(QStringLiteral("coa"), routesScreen("ChartOfAccountsScreen")),
         route(QStringLiteral("journals"), routesScreen("JournalEntriesScreen")),
         route(QStringLiteral("cash-book"), routesScreen("CashBankBookScreen", routesFixed("book", QStringLiteral("cash")))),
         route(QStringLiteral("bank-book"), routesScreen("CashBankBookScreen", routesFixed("book", QStringLiteral("bank")))),
         route(QStringLiteral("expenses"), routesScreen("ExpenseIncomeScreen", routesFixed("expense", QStringLiteral("true")))),
         route(QStringLiteral("income"), routesScreen("ExpenseIncomeScreen", routesFixed("expense", QStringLiteral("false")))),
         route(QStringLiteral("trial-balance"),
               routesScreen("FinancialStatementsScreen", routesFixed("view", QStringLiteral("trial-balance")))),
         route(QStringLiteral("statements"),
               routesScreen("FinancialStatementsScreen", routesFixed("view", QStringLiteral("statements")))),
         route(QStringLiteral("ledgers-gl"),
               routesScreen("FinancialStatementsScreen", routesFixed("view", QStringLiteral("ledgers-gl")))),
         route(QStringLiteral("reports"), routesScreen("FeeReportsScreen")),
         route(QStringLiteral("analytics"), routesScreen("ReportsDashboardScreen")),
         route(QStringLiteral("structures"), routesScreen("FeeStructureListScreen")),
         route(QStringLiteral("receipt"), routesScreen("FeeReceiptScreen",
                                                 [](const RouterState &s) {
                                                     // Without a receipt map the screen shows an empty receipt
                                                     // instead of failing.
                                                     RoutesArgs args;
                                                     const Json *map = s.extraAs<Json>();
                                                     // Worked out once before the loop. It is false for a
                                                     // missing extra and for JSON that is not an object,
                                                     // and guards the dereference of map below.
                                                     const bool isMap = map && map->is_object();
                                                     // Nine arguments are passed in this order in either
                                                     // case, so the screen finds each of them and just
                                                     // the texts may be empty.
                                                     for (const char *key :
                                                          {"receiptNumber", "studentName", "admissionNumber",
                                                           "className", "date", "paymentMode", "installment",
                                                           "collectedBy", "amount"}) {
                                                         // An amount handed over as the number 2500 arrives
                                                         // as "2500", without currency or grouping, as
                                                         // routesJsonText gives numbers in their JSON form.
                                                         // Formatting is left to the giver of the map or to
                                                         // the screen.
                                                         args.push_back({QString::fromLatin1(key),
                                                                         isMap ? routesJsonText(*map, key) : QString()});
                                                     }
                                                     return args;
                                                 })),
         route(QStringLiteral("salary"), routesScreen("SalaryDashboardScreen")),
         route(QStringLiteral("salary-history/:employeeId"), routesScreen("SalaryHistoryScreen", routesParam("employeeId")))}));
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/communications"), QStringLiteral("communications"),
        routesScreen("CommunicationDashboardScreen"),
        {namedRoute(QStringLiteral("notices"), QStringLiteral("communications-notices"), routesScreen("NoticeBoardScreen")),
         namedRoute(QStringLiteral("inbox"), QStringLiteral("communications-inbox"), routesScreen("UnifiedInboxScreen")),
         namedRoute(QStringLiteral("circulars"), QStringLiteral("communications-circulars"),
                    routesScreen("CircularWorkflowScreen")),
         namedRoute(QStringLiteral("compose"), QStringLiteral("communications-compose"),
                    routesScreen("ComposeMessageScreen",
                           [](const RouterState &s) {
                               // Both values come straight from the query and are not checked
                               // against known channels or categories. Opened without a query, the
                               // screen gets two empty texts.
                               return RoutesArgs {{QStringLiteral("channel"), routesQuery(s, "channel")},
                                            {QStringLiteral("category"), routesQuery(s, "category")}};
                           })),
         namedRoute(QStringLiteral("gateway"), QStringLiteral("communications-gateway"),
                    routesScreen("CommunicationGatewaySettingsScreen")),
         namedRoute(QStringLiteral("logs"), QStringLiteral("communications-logs"),
                    routesScreen("CommunicationLogsScreen", [](const RouterState &) {
                        // "logs" and "delivery" build the same class. Two constants, the title and
                        // the "deliveryOnly" flag, make the difference, and since the state is
                        // ignored the location cannot change them.
                        return RoutesArgs {{QStringLiteral("title"), QStringLiteral("Communication Logs")},
                                     {QStringLiteral("deliveryOnly"), QStringLiteral("false")}};
                    })),
         namedRoute(QStringLiteral("delivery"), QStringLiteral("communications-delivery"),
                    routesScreen("CommunicationLogsScreen", [](const RouterState &) {
                        // The counterpart of the "logs" entry with the flag switched on. An
                        // argument added to one of the two belongs in the other as well, or the
                        // shared screen will miss it on one of its locations.
                        return RoutesArgs {{QStringLiteral("title"), QStringLiteral("Delivery Logs")},
                                     {QStringLiteral("deliveryOnly"), QStringLiteral("true")}};
                    })),
         namedRoute(QStringLiteral("search"), QStringLiteral("communications-search"),
                    routesScreen("CommunicationSearchScreen")),
         namedRoute(QStringLiteral("analytics"), QStringLiteral("communications-analytics"),
                    routesScreen("CommunicationAnalyticsScreen")),
         namedRoute(QStringLiteral("campaigns"), QStringLiteral("communications-campaigns"),
                    routesScreen("CommunicationCampaignsScreen"))}));
    // The same four classes as under "/dashboard/facilities" at the end of the function, at a path
    // outside "/dashboard". No earlier entry covers this path, so "/facilities/visitors" does open
    // VisitorListScreen, while "/dashboard/facilities/visitors" opens the visitors dashboard.
    r.push_back(namedRoute(QStringLiteral("/facilities"), QStringLiteral("facilities"),
                           routesScreen("FacilitiesDashboardScreen"),
                           routesSimpleChildren({{"transport", "TransportListScreen"},
                                           {"hostel", "HostelListScreen"},
                                           {"visitors", "VisitorListScreen"}})));
    // The room is the sole child and its path is a bare parameter, so any single segment after
    // "/dashboard/chat/" is read as a room id. A fixed page added here would have to stand before
    // it.
    r.push_back(namedRoute(QStringLiteral("/dashboard/chat"), QStringLiteral("chat"), routesScreen("ChatListScreen"),
                           {namedRoute(QStringLiteral(":roomId"), QStringLiteral("chat-room"),
                                       routesScreen("ChatRoomScreen", routesParam("roomId")))}));
    // "new" and "link-reviews" are fixed and come before ":id", for otherwise they would open the
    // form of a user with that id. The form is told by the "id" argument whether it edits:
    // /dashboard/users/new passes none, /dashboard/users/9 passes 9.
    r.push_back(namedRoute(QStringLiteral("/dashboard/users"), QStringLiteral("users"), routesScreen("UserManagementScreen"),
                           {namedRoute(QStringLiteral("new"), QStringLiteral("user-create"), routesScreen("UserFormScreen")),
                            namedRoute(QStringLiteral("link-reviews"), QStringLiteral("user-link-reviews"),
                                       routesScreen("LinkReviewScreen")),
                            namedRoute(QStringLiteral(":id"), QStringLiteral("user-edit"),
                                       routesScreen("UserFormScreen", routesParam("id")))}));
    // Five lists made by routesListWithForm, each with "new" and ":id" below it. The names of the
    // form children are left out, so those routes have empty names and are reached by location.
    // The schools list here is named "schools-list", which keeps it apart from the "schools" of
    // the entry "/dashboard/schools".
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/structure"), QStringLiteral("structure"), routesScreen("SchoolStructureHubScreen"),
        {routesListWithForm("schools", "schools-list", "SchoolListScreen", "SchoolFormScreen"),
         routesListWithForm("academic-years", "academic-years-list", "AcademicYearListScreen", "AcademicYearFormScreen"),
         routesListWithForm("classes", "classes-list", "ClassListScreen", "ClassFormScreen"),
         routesListWithForm("sections", "sections-list", "SectionListScreen", "SectionFormScreen"),
         routesListWithForm("subjects", "subjects-list", "SubjectListScreen", "SubjectFormScreen")}));
    // The facilities overview inside the main frame; the transport and visitor-desk dashboards registered
    // above answer its "transport" and "visitors" paths first.
    r.push_back(namedRoute(QStringLiteral("/dashboard/facilities"), QStringLiteral("facilities-overview"),
                           routesScreen("FacilitiesDashboardScreen"),
                           routesSimpleChildren({{"transport", "TransportListScreen"},
                                           {"hostel", "HostelListScreen"},
                                           {"visitors", "VisitorListScreen"}})));
    // The fee ledger of a parent's linked child, opened from the parent portal's fee list.
    r.push_back(route(QStringLiteral("/dashboard/parent/fees/ledger/:studentId"),
                      routesScreen("ParentPortalFeeLedgerScreen", routesParam("studentId"))));
    // The facilities overview stands near the end on purpose of the order, so an entry for a path
    // below "/dashboard/facilities" has to be added above it and not here.
    return r;
}

// A public page: its navigation requests go to the router.
template<typename Page> QWidget *routesConnected(Page *page, const AppRouteContext &context)
{
    // The page is the sender and also the context object of the connection, so the connection ends
    // with the page. The navigation function is copied into it and does not depend on how long the
    // context lives. A page class must declare a navigateRequested signal whose arguments fit that
    // function, or the template does not compile.
    QObject::connect(page, &Page::navigateRequested, page, context.go);
    return page;
}

} // namespace

// Lists the pages outside the shell first and then the shell with everything inside it. The
// context is needed by reference only during the call, as the builders take copies, but the
// container it points to must live as long as the routes do.
std::vector<RouteEntry> buildAppRoutes(const AppRouteContext &context)
{
    providers::ProviderContainer *container = context.container;
    // Has to be set before the first routesScreen call, which reads the registry through it. It is
    // one variable for the whole program, so two tables must not be built at the same time.
    routesBuilding = &context;
    struct RoutesBuildingReset
    {
        // Clearing in a destructor covers a return as well as an exception, so the pointer does
        // not outlast the context it refers to. A routesScreen call after that finds null and
        // gives the placeholder page.
        ~RoutesBuildingReset() { routesBuilding = nullptr; }
    } routesBuildingReset;
    std::vector<RouteEntry> routes;
    // The splash page is the one page out of the shell that is not passed through routesConnected,
    // so it makes no navigation requests through the router here. It needs neither the container
    // nor the context.
    routes.push_back(namedRoute(QStringLiteral("/splash"), QStringLiteral("splash"), [](const RouterState &) {
        bootLog(QStringLiteral("router: building /splash"));
        return new auth::SplashScreen;
    }));
    // The context is captured by value, with its navigation function, because the builder runs
    // after buildAppRoutes has returned. The same goes for the pages that follow.
    routes.push_back(namedRoute(QStringLiteral("/signup"), QStringLiteral("school-signup"),
                                [container, context](const RouterState &s) {
                                    // The type goes to the screen as queryParameter returns it,
                                    // without value_or, so the screen can tell a missing type from
                                    // an empty one. The pages below take nothing from the
                                    // location.
                                    return routesConnected(
                                        new auth::SchoolSignupScreen(*container, s.queryParameter(QStringLiteral("type"))),
                                        context);
                                }));
    // Waiting and rejected are two locations with a screen class each, so the state of the
    // approval is told by the route and not by an argument.
    routes.push_back(namedRoute(QStringLiteral("/waiting-approval"), QStringLiteral("waiting-approval"),
                                [container, context](const RouterState &) {
                                    return routesConnected(new auth::WaitingApprovalScreen(*container), context);
                                }));
    routes.push_back(namedRoute(QStringLiteral("/rejected-approval"), QStringLiteral("rejected-approval"),
                                [container, context](const RouterState &) {
                                    return routesConnected(new auth::RejectedApprovalScreen(*container), context);
                                }));
    routes.push_back(namedRoute(QStringLiteral("/login"), QStringLiteral("login"),
                                [container, context](const RouterState &) {
                                    // Written to the boot log each time the page is built, not
                                    // once per start, so a later return to the login adds another
                                    // line.
                                    bootLog(QStringLiteral("router: building /login"));
                                    return routesConnected(new auth::LoginScreen(*container), context);
                                }));
    // The page gets just the container and nothing from the location, so the path does not reveal
    // whose password is to be changed.
    routes.push_back(namedRoute(QStringLiteral("/force-password-change"), QStringLiteral("force-password-change"),
                                [container, context](const RouterState &) {
                                    return routesConnected(new auth::ForcePasswordChangeScreen(*container), context);
                                }));
    routes.push_back(namedRoute(QStringLiteral("/unauthorized"), QStringLiteral("unauthorized"),
                                [container, context](const RouterState &) {
                                    return routesConnected(new auth::UnauthorizedScreen(*container), context);
                                }));
    // Everything from routesShellChildren shares the shell that the context supplies, while the
    // pages above are shown without it. The call must stay in this function: its routesScreen
    // lookups need routesBuilding, which is cleared on leaving.
    routes.push_back(shellRoute(context.shell, routesShellChildren(context)));
    return routes;
}

} // namespace veltra::router
