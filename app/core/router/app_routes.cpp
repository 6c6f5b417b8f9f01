// The route table: every location of the application and the arguments each screen is built with.
#include "core/router/app_router.h"

#include "core/offline_core/offline_sync_providers.h"
#include "core/router/boot_log.h"
#include "core/router/unavailable_screen.h"
#include "core/sync/presentation/offline_sync_dashboard_screen.h"
#include "features/auth/presentation/force_password_change_screen.h"
#include "features/auth/presentation/login_screen.h"
#include "features/auth/presentation/splash_screen.h"
#include "features/auth/presentation/unauthorized_screen.h"
#include "veltra/foundation/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::router {

namespace {

using Args = UnavailableScreen::Arguments;
using ArgsOf = std::function<Args(const RouterState &)>;

// Screen arguments travel as text, so a flag is written out as a word. The same two words are
// spelled by hand where a route fixes a flag, as for "expense" and "deliveryOnly", and must stay
// in step with these.
QString routesFlag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// True only when the parameter is present and equals one of the accepted spellings exactly, upper
// and lower case included. With {"1", "true"}, "bulk=1" and "bulk=true" count, while "bulk=TRUE",
// "bulk=yes" and a missing "bulk" give false. Each caller passes its own list, so the accepted
// spellings differ from parameter to parameter.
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

// A missing parameter becomes an empty text, so the caller can no longer tell it from one that was
// given empty. Where that difference matters, as with "ownerId" of the document upload, the route
// asks queryParameter itself.
QString routesQuery(const RouterState &s, const char *key)
{
    return s.queryParameter(QString::fromLatin1(key)).value_or(QString());
}

// A screen that is not built yet: the page that says so, with the arguments the route hands it.
PageBuilder screen(const char *screenClass, ArgsOf args = {})
{
    // The class name is copied into the closure once, while the arguments are worked out again for
    // every page from the state of that navigation. The same entry can therefore show record 7 now
    // and record 8 later. Without an argument function the page gets an empty list.
    const QString name = QString::fromLatin1(screenClass);
    return [name, args](const RouterState &state) -> QWidget * {
        return new UnavailableScreen(name, args ? args(state) : Args {});
    };
}

// The record id of a path parameter.
ArgsOf param(const char *key, const char *label = nullptr)
{
    // Both texts are copied because the closure runs long after this call. The argument is shown
    // under the key itself unless a label is given, and a parameter the location lacks becomes an
    // empty text. For example, param("examId") on "schedule/:examId" turns "schedule/7" into the
    // argument examId = 7.
    const QString k = QString::fromLatin1(key);
    const QString shown = label ? QString::fromLatin1(label) : k;
    return [k, shown](const RouterState &s) { return Args {{shown, s.pathParameter(k).value_or(QString())}}; };
}

// Gives an argument that does not depend on the location. It lets several routes share one screen
// class and still differ: "cash-book" and "bank-book" both build CashBankBookScreen, one with book
// = cash and the other with book = bank.
ArgsOf fixed(const char *key, QString value)
{
    const QString k = QString::fromLatin1(key);
    return [k, value](const RouterState &) { return Args {{k, value}}; };
}

// A list entry with its "new" and ":id" form children.
RouteEntry listWithForm(const char *path, const char *name, const char *listScreen, const char *formScreen,
                        const char *newName = nullptr, const char *editName = nullptr)
{
    // Both children build the same form class; only the edit route hands it an "id", so that
    // argument is what separates editing from creating. "new" is listed ahead of ":id" because the
    // pattern would fit the word "new" as well. Children without a given name get an empty one,
    // which lets this helper be used many times without inventing names for each form.
    return namedRoute(QString::fromLatin1(path), name ? QString::fromLatin1(name) : QString(), screen(listScreen),
                      {namedRoute(QStringLiteral("new"), newName ? QString::fromLatin1(newName) : QString(),
                                  screen(formScreen)),
                       namedRoute(QStringLiteral(":id"), editName ? QString::fromLatin1(editName) : QString(),
                                  screen(formScreen, param("id")))});
}

// The records areas of students, teachers, parents and staff: dashboard, list, archived, new, import, and
// the details of one record with its edit form.
RouteEntry recordsArea(const char *path, const char *singular, const char *plural, const char *dashboardScreen,
                       const char *listScreen, const char *archivedScreen, const char *formScreen,
                       const char *importScreen, const char *detailsScreen, const char *moduleKey,
                       std::vector<RouteEntry> extraFixed = {})
{
    // The route names are put together from the two words. With "student" and "students" the
    // children become "students-list", "students-archived", "student-create", "student-import",
    // "student-details" and "student-edit", and the entry itself is "students". Changing either
    // word therefore renames routes, and whatever navigates by those names has to follow.
    const QString s = QString::fromLatin1(singular);
    const QString p = QString::fromLatin1(plural);
    std::vector<RouteEntry> children;
    children.push_back(namedRoute(QStringLiteral("list"), p + QStringLiteral("-list"), screen(listScreen)));
    children.push_back(
        namedRoute(QStringLiteral("archived"), p + QStringLiteral("-archived"), screen(archivedScreen)));
    // The extra entries land between "archived" and "new", and so ahead of the ":id" child that is
    // appended last. They are moved out of the by-value parameter, which leaves the caller's own
    // list untouched if it passed a copy.
    for (RouteEntry &extra : extraFixed) {
        children.push_back(std::move(extra));
    }
    children.push_back(namedRoute(QStringLiteral("new"), s + QStringLiteral("-create"), screen(formScreen)));
    // One import screen class per area still receives the module key, so the page knows which kind
    // of record it is to import. The key is passed separately from the singular word, although the
    // calls in this table give the same text for both.
    children.push_back(namedRoute(QStringLiteral("import"), s + QStringLiteral("-import"),
                                  screen(importScreen, fixed("moduleKey", QString::fromLatin1(moduleKey)))));
    return namedRoute(QString::fromLatin1(path), p, screen(dashboardScreen),
                      [&] {
                          // The fixed children are moved over first and ":id" is appended after
                          // them, because that pattern would also fit words such as "list" or
                          // "import". New fixed children must go in above, into the first vector,
                          // which is not to be used again after this move. "edit" hangs below
                          // ":id" and has no id segment of its own, so
                          // "/dashboard/students/42/edit" takes id = 42 from its parent's segment.
                          std::vector<RouteEntry> all = std::move(children);
                          all.push_back(namedRoute(
                              QStringLiteral(":id"), s + QStringLiteral("-details"),
                              screen(detailsScreen, param("id")),
                              {namedRoute(QStringLiteral("edit"), s + QStringLiteral("-edit"),
                                          screen(formScreen, param("id")))}));
                          return all;
                      }());
}

// Turns path and screen pairs into child entries in the order given. These children have neither a
// name nor arguments, so a page that must be reached by name or needs a value from the location
// has to be written out with namedRoute or route instead.
std::vector<RouteEntry> simpleChildren(std::initializer_list<std::pair<const char *, const char *>> rows)
{
    std::vector<RouteEntry> children;
    for (const auto &[path, screenClass] : rows) {
        children.push_back(route(QString::fromLatin1(path), screen(screenClass)));
    }
    return children;
}

// The text of a value of an extra map: texts as they are, numbers in their JSON form.
QString routesJsonText(const Json &map, const char *key)
{
    // A missing key and a JSON null both give an empty text. Texts are taken out directly because
    // dump would put them in quotation marks: the text "5A" stays 5A, while the number 1500
    // becomes 1500 through dump. Other values also come out in their JSON form, so a true becomes
    // the word "true".
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

// Builds the entries shown inside the main frame. Each top entry carries its full path from the
// root, while its children carry paths relative to it, so "profile" below "/dashboard/teacher"
// means "/dashboard/teacher/profile". The names are plain text that nothing here checks for
// duplicates, so a new entry needs a name that is not yet used in the table.
std::vector<RouteEntry> shellChildren(const AppRouteContext &context)
{
    // The pointer is copied out so that the offline page's closure can hold it by itself. The
    // context is only a reference here, and the closure must not depend on it once the table has
    // been built.
    providers::ProviderContainer *container = context.container;
    std::vector<RouteEntry> r;

    // The four portals for teachers, students, parents and staff hand their pages no arguments and
    // have no id segment. Whose record is shown can therefore not be learned from the location;
    // the screens have to find it another way. Their paths use the singular, as in
    // "/dashboard/teacher", which keeps them apart from the records areas such as
    // "/dashboard/teachers".
    r.push_back(namedRoute(QStringLiteral("/dashboard/teacher"), QStringLiteral("teacher-portal"),
                           screen("TeacherPortalDashboardScreen"),
                           simpleChildren({{"profile", "TeacherPortalProfileScreen"},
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
    // Stands beside "/dashboard/students", the records area further down. The two paths differ by
    // one letter, and so do the first words of their route names, so check which of them a link is
    // meant to open.
    r.push_back(namedRoute(QStringLiteral("/dashboard/student"), QStringLiteral("student-portal"),
                           screen("StudentPortalDashboardScreen"),
                           simpleChildren({{"profile", "StudentPortalProfileScreen"},
                                           {"attendance", "StudentPortalAttendanceScreen"},
                                           {"homework", "StudentPortalHomeworkScreen"},
                                           {"timetable", "StudentPortalTimetableScreen"},
                                           {"library", "StudentPortalLibraryScreen"},
                                           {"results", "StudentPortalResultsScreen"},
                                           {"fees", "StudentPortalFeesScreen"},
                                           {"notifications", "StudentPortalNotificationsScreen"},
                                           {"messages", "StudentPortalMessagesScreen"}})));
    r.push_back(namedRoute(QStringLiteral("/dashboard/parent"), QStringLiteral("parent-portal"),
                           screen("ParentPortalDashboardScreen"),
                           simpleChildren({{"child", "ParentPortalChildScreen"},
                                           {"attendance", "ParentPortalAttendanceScreen"},
                                           {"results", "ParentPortalResultsScreen"},
                                           {"homework", "ParentPortalHomeworkScreen"},
                                           {"timetable", "ParentPortalTimetableScreen"},
                                           {"library", "ParentPortalLibraryScreen"},
                                           {"fees", "ParentPortalFeesScreen"},
                                           {"notifications", "ParentPortalNotificationsScreen"},
                                           {"messages", "ParentPortalMessagesScreen"}})));
    r.push_back(namedRoute(QStringLiteral("/dashboard/staff"), QStringLiteral("staff-portal"),
                           screen("StaffPortalDashboardScreen"),
                           simpleChildren({{"admissions", "StaffPortalAdmissionsScreen"},
                                           {"finance", "StaffPortalFinanceScreen"},
                                           {"library", "StaffPortalLibraryScreen"},
                                           {"attendance", "StaffPortalAttendanceScreen"},
                                           {"salary", "StaffPortalSalaryScreen"},
                                           {"notifications", "StaffPortalNotificationsScreen"},
                                           {"messages", "StaffPortalMessagesScreen"}})));
    r.push_back(namedRoute(QStringLiteral("/dashboard/super-admin"), QStringLiteral("super-admin-dashboard"),
                           screen("SuperAdminDashboardScreen")));
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/payments"), QStringLiteral("payments"), screen("PaymentDashboardScreen"),
        {route(QStringLiteral("collect"), screen("PaymentCollectScreen",
                                                 [](const RouterState &s) {
                                                     // Only "offline=1" sets this flag. "offline=true"
                                                     // gives false here, although other routes of the
                                                     // table accept both spellings for their own flags.
                                                     return Args {{QStringLiteral("offline"),
                                                                   routesFlag(routesQueryIs(s, "offline", {"1"}))}};
                                                 })),
         route(QStringLiteral("settings"), screen("PaymentGatewaySettingsScreen")),
         route(QStringLiteral("history"), screen("PaymentHistoryScreen"))}));
    r.push_back(namedRoute(QStringLiteral("/dashboard/hr"), QStringLiteral("hr"), screen("HrDashboardScreen"),
                           simpleChildren({{"employees", "HrEmployeesScreen"},
                                           {"recruitment", "HrRecruitmentScreen"},
                                           {"masters", "HrMastersScreen"},
                                           {"leave", "HrLeaveScreen"},
                                           {"payroll", "HrPayrollScreen"},
                                           {"crm", "HrCrmScreen"},
                                           {"performance", "HrPerformanceScreen"},
                                           {"documents", "HrDocumentsScreen"},
                                           {"reports", "HrReportsScreen"}})));
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/compliance"), QStringLiteral("compliance"), screen("ComplianceDashboardScreen"),
        {route(QStringLiteral("calendar"), screen("ComplianceCalendarScreen")),
         route(QStringLiteral("portal/:portalKey"),
               screen("CompliancePortalScreen", [](const RouterState &s) {
                   // An empty or missing key falls back to "udise", so the portal screen always
                   // gets a key that is not empty. Any other value is passed on unchanged and
                   // unchecked: "portal/abc" gives portalKey = abc.
                   QString key = s.pathParameter(QStringLiteral("portalKey")).value_or(QString());
                   return Args {{QStringLiteral("portalKey"), key.isEmpty() ? QStringLiteral("udise") : key}};
               }))}));
    r.push_back(namedRoute(QStringLiteral("/dashboard/tasks"), QStringLiteral("tasks"), screen("TaskDashboardScreen"),
                           simpleChildren({{"planner", "TaskPlannerScreen"},
                                           {"calendar", "TaskCalendarScreen"},
                                           {"reports", "TaskReportsScreen"}})));
    // Only the tenants page has a level below it: "/dashboard/saas/tenants/42" opens the details
    // with tenantId = 42. The other pages are siblings of "tenants", so the tenant id is not part
    // of their location.
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/saas"), QStringLiteral("saas"), screen("SaasDashboardScreen"),
        {route(QStringLiteral("tenants"), screen("SaasTenantsScreen"),
               {route(QStringLiteral(":tenantId"), screen("SaasTenantDetailScreen", param("tenantId")))}),
         route(QStringLiteral("branches"), screen("SaasBranchesScreen")),
         route(QStringLiteral("branding"), screen("SaasBrandingScreen")),
         route(QStringLiteral("domains"), screen("SaasDomainsScreen")),
         route(QStringLiteral("usage"), screen("SaasUsageScreen"))}));
    // "list" and "audit" are listed before ":id", since that pattern would fit both words. A
    // further fixed page belongs above ":id" as well, and no report id may be spelled like one of
    // the fixed paths.
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/reports"), QStringLiteral("reports"), screen("ReportsDashboardScreen"),
        {route(QStringLiteral("list"), screen("ReportListScreen",
                                              [](const RouterState &s) {
                                                  // "list?category=fees" narrows the argument to
                                                  // "fees". Without the parameter the category is an
                                                  // empty text, so the screen has to take an empty
                                                  // category as no choice made.
                                                  return Args {{QStringLiteral("category"),
                                                                s.queryParameter(QStringLiteral("category"))
                                                                    .value_or(QString())}};
                                              })),
         route(QStringLiteral("audit"), screen("AuditLogsScreen")),
         route(QStringLiteral(":id"), screen("ReportDetailsScreen", param("id")))}));
    r.push_back(namedRoute(QStringLiteral("/dashboard/analytics"), QStringLiteral("analytics"),
                           screen("ExecutiveDashboardHubScreen")));
    // Opens the same screen class as "/dashboard/analytics" and hands over nothing that tells the
    // two apart. They are two locations with two names, and this name is written in camel case,
    // unlike its hyphenated neighbours, so a lookup by name has to use exactly this spelling.
    r.push_back(namedRoute(QStringLiteral("/dashboard/executive"), QStringLiteral("executiveDashboard"),
                           screen("ExecutiveDashboardHubScreen")));
    r.push_back(namedRoute(QStringLiteral("/dashboard/settings"), QStringLiteral("settings"),
                           screen("SettingsDashboardScreen"),
                           simpleChildren({{"profile", "SchoolProfileScreen"},
                                           {"backup-restore", "BackupRestoreScreen"},
                                           {"general", "GeneralSettingsScreen"},
                                           {"appearance", "AppearanceManagerScreen"}})));
    {
        // The children are gathered in three steps because simpleChildren cannot give a page
        // arguments, and "generator" needs one. The order stays as written: the plain pages, then
        // "generator", then the three report pages. "templates" and "prompts" lead to the same
        // screen class.
        auto ai = simpleChildren({{"chat", "AiChatScreen"},
                                  {"campus-sage", "CampusSageScreen"},
                                  {"search", "AiNlSearchScreen"},
                                  {"settings", "AiSettingsScreen"},
                                  {"prompts", "AiPromptsScreen"},
                                  {"usage", "AiUsageScreen"},
                                  {"templates", "AiPromptsScreen"}});
        ai.push_back(route(QStringLiteral("generator"), screen("AiGeneratorScreen", [](const RouterState &s) {
                               // The default "Lesson" stands in only when the parameter is
                               // missing. A type that is present is passed on as it was written,
                               // without trimming or a change of case.
                               const QString type = s.queryParameter(QStringLiteral("type"))
                                                        .value_or(QStringLiteral("Lesson"));
                               return Args {{QStringLiteral("type"), type}};
                           })));
        // The temporary list lives until the loop ends, so its entries can be moved out one by one
        // instead of being copied.
        for (RouteEntry &e : simpleChildren({{"reports", "AiReportsScreen"},
                                             {"analytics", "AiAnalyticsScreen"},
                                             {"decision-support", "AiDecisionSupportScreen"}})) {
            ai.push_back(std::move(e));
        }
        // The collected children are moved into the entry, so this has to stay the last use of the
        // list. Further children must be added above this line.
        r.push_back(namedRoute(QStringLiteral("/dashboard/ai"), QStringLiteral("ai_assistant"),
                               screen("AiDashboardScreen"), std::move(ai)));
    }
    // The "notifications" child here is a screen class of its own. The separate entry
    // "/dashboard/notifications" opens another class, so the two are not interchangeable as link
    // targets.
    r.push_back(namedRoute(QStringLiteral("/dashboard/events"), QStringLiteral("events"),
                           screen("CalendarDashboardScreen"),
                           simpleChildren({{"list", "EventListScreen"},
                                           {"notifications", "NotificationCenterScreen"}})));
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/documents"), QStringLiteral("documents"), screen("DocumentsDashboardScreen"),
        {route(QStringLiteral("list"),
               screen("DocumentListScreen",
                      [](const RouterState &s) {
                          // An empty category stands for a missing one. The flag listens to the
                          // parameter "favorites", not to the argument's own name "favoritesOnly",
                          // and only the spelling "true" turns it on: "list?favorites=true" gives
                          // true, "list?favorites=1" gives false.
                          return Args {{QStringLiteral("category"), routesQuery(s, "category")},
                                       {QStringLiteral("favoritesOnly"),
                                        routesFlag(routesQueryIs(s, "favorites", {"true"}))}};
                      })),
         route(QStringLiteral("upload"),
               screen("DocumentUploadScreen",
                      [](const RouterState &s) {
                          const QString kind = routesQuery(s, "kind");
                          QString owner = routesQuery(s, "ownerId");
                          // The test is for presence, not for content. "?studentId=42" gives owner
                          // 42, "?ownerId=7&studentId=42" gives 7, and an "ownerId" that is
                          // present but empty keeps the owner empty without falling back to
                          // "studentId".
                          if (!s.queryParameter(QStringLiteral("ownerId"))) {
                              owner = routesQuery(s, "studentId");
                          }
                          // The category is locked by "lock=1", "lock=true", "lockCategory=1", or
                          // by any kind that is not empty. "lockCategory=true" by itself does not
                          // lock it. So "upload?kind=photo" gives lockCategory = true although no
                          // lock parameter was set.
                          const bool lock = routesQueryIs(s, "lock", {"1", "true"})
                              || routesQueryIs(s, "lockCategory", {"1"}) || !kind.isEmpty();
                          // The kind is passed twice, as its text and as "kindGiven", which is
                          // false both for a missing and for an empty kind. Whenever "kindGiven"
                          // is true, "lockCategory" is true as well, but a lock can also be set
                          // without a kind.
                          return Args {{QStringLiteral("category"), routesQuery(s, "category")},
                                       {QStringLiteral("kind"), kind},
                                       {QStringLiteral("ownerId"), owner},
                                       {QStringLiteral("lockCategory"), routesFlag(lock)},
                                       {QStringLiteral("kindGiven"), routesFlag(!kind.isEmpty())}};
                      })),
         route(QStringLiteral("preview/:id"), screen("DocumentPreviewScreen", param("id")))}));
    r.push_back(namedRoute(QStringLiteral("/dashboard/support"), QStringLiteral("support"),
                           screen("SupportDashboardScreen"),
                           simpleChildren({{"tickets", "TicketListScreen"}, {"faqs", "FaqListScreen"}})));
    // This entry builds a real screen instead of the placeholder page. The repository is read from
    // the container each time the page is built, not while the table is put together, so the
    // container has to outlive the router that keeps this closure.
    r.push_back(namedRoute(QStringLiteral("/dashboard/offline"), QStringLiteral("offline"),
                           [container](const RouterState &) -> QWidget * {
                               return new sync::OfflineSyncDashboardScreen(
                                   container->read(offline_core::offlineSyncRepositoryProvider));
                           }));
    // The same two screens are offered again below "/dashboard/structure". Only this entry names
    // its form pages, so "school-create" and "school-edit" lead here and each name occurs once.
    r.push_back(listWithForm("/dashboard/schools", "schools", "SchoolListScreen", "SchoolFormScreen",
                             "school-create", "school-edit"));
    // The "class", "teacher" and "student" timetables get no id from the route, so the choice of
    // class or person is left to the screens. "builder" opens the same screen class as the
    // "timetable" page below "/dashboard/academics".
    r.push_back(namedRoute(QStringLiteral("/dashboard/calendar"), QStringLiteral("calendar-dashboard"),
                           screen("TimetableCalendarDashboardScreen"),
                           simpleChildren({{"view", "AcademicCalendarScreen"},
                                           {"class", "ClassTimetableScreen"},
                                           {"teacher", "TeacherTimetableScreen"},
                                           {"builder", "TimetableBuilderScreen"},
                                           {"reports", "TimetableReportsScreen"},
                                           {"student", "StudentTimetableScreen"}})));
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/admissions"), QStringLiteral("admissions-dashboard"),
        screen("AdmissionDashboardScreen"),
        {route(QStringLiteral("list"), screen("AdmissionListScreen")),
         route(QStringLiteral("new"), screen("AdmissionFormScreen")),
         route(QStringLiteral("details/:id"), screen("AdmissionDetailsScreen", [](const RouterState &s) {
                   // The admission record travels as the extra value; the id segment is not read.
                   const Json *record = s.extraAs<Json>();
                   // The record is written out as JSON text while the state is at hand, so the
                   // page does not depend on the extra value afterwards. If no JSON was handed
                   // over, for instance when the location is opened by its text alone, the
                   // argument is empty even though the location carries an id.
                   return Args {{QStringLiteral("admission"),
                                 record ? QString::fromStdString(record->dump()) : QString()}};
               }))}));
    // The generator and preview pages here take no values from the location, unlike the
    // certificate pages of the same path names, which read both an extra value and query
    // parameters.
    r.push_back(namedRoute(QStringLiteral("/dashboard/id-cards"), QStringLiteral("id-cards-dashboard"),
                           screen("IdCardDashboardScreen"),
                           simpleChildren({{"generate", "IdCardGeneratorScreen"},
                                           {"preview", "IdCardPreviewScreen"},
                                           {"verify", "QrVerificationScreen"}})));
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/certificates"), QStringLiteral("certificates-dashboard"),
        screen("CertificatesDashboardScreen"),
        {route(QStringLiteral("generate"),
               screen("CertificateGeneratorScreen",
                      [](const RouterState &s) {
                          // A text handed over as the extra value comes first and wins even when
                          // it is empty; the query is then not looked at. Only without such a text
                          // does the type come from the location. With the extra "transfer" and
                          // "?type=bonafide" the result is "transfer".
                          QString type;
                          if (const QString *given = s.extraAs<QString>()) {
                              type = *given;
                          } else {
                              type = s.queryParameter(QStringLiteral("type"))
                                         .value_or(s.pathParameter(QStringLiteral("type")).value_or(QString()));
                          }
                          // Trimming and lower case make " Transfer " and "transfer" the same
                          // type. This happens before the test for an empty text, so a type of
                          // nothing but spaces also ends up as "bonafide".
                          type = type.trimmed().toLower();
                          return Args {{QStringLiteral("type"), type.isEmpty() ? QStringLiteral("bonafide") : type},
                                       {QStringLiteral("bulk"), routesFlag(routesQueryIs(s, "bulk", {"1", "true"}))},
                                       {QStringLiteral("studentId"), routesQuery(s, "studentId")},
                                       {QStringLiteral("studentName"), routesQuery(s, "studentName")},
                                       {QStringLiteral("autoArchive"),
                                        routesFlag(routesQueryIs(s, "autoArchive", {"1", "true"}))}};
                      })),
         route(QStringLiteral("preview"), screen("CertificatePreviewScreen", [](const RouterState &s) {
                   Args args;
                   // The preview has two sources. A JSON object handed over as the extra value
                   // fills all the arguments and returns early, so the query is then ignored
                   // altogether. Any other extra, including a JSON list or a bare JSON text, is
                   // treated as none, and the shorter query form below is used.
                   if (const Json *map = s.extraAs<Json>(); map && map->is_object()) {
                       // A type from the map is used as written, while the one from the query is
                       // put in lower case. A missing, null or empty type becomes "bonafide" on
                       // both ways.
                       const QString type = routesJsonText(*map, "type");
                       args.push_back({QStringLiteral("type"), type.isEmpty() ? QStringLiteral("bonafide") : type});
                       // Every key is added even when the map lacks it, with an empty text as its
                       // value. The page therefore gets thirteen arguments, the type and these
                       // twelve, in the same order each time, and a missing entry does not shift
                       // the ones behind it.
                       for (const char *key : {"personName", "session", "personId", "schoolId", "remarks",
                                               "leavingDate", "issueDate", "reasonLeaving", "conduct",
                                               "workingDays", "attendance", "result"}) {
                           args.push_back({QString::fromLatin1(key), routesJsonText(*map, key)});
                       }
                       return args;
                   }
                   // From the query only the type, the person and the school can be given.
                   // "preview?type=Transfer&personId=9" gives type = transfer, personId = 9 and an
                   // empty schoolId. The remaining details are left out of the list altogether,
                   // not passed as empty texts as in the map form.
                   const QString type = routesQuery(s, "type").toLower();
                   args.push_back({QStringLiteral("type"), type.isEmpty() ? QStringLiteral("bonafide") : type});
                   args.push_back({QStringLiteral("personId"), routesQuery(s, "personId")});
                   args.push_back({QStringLiteral("schoolId"), routesQuery(s, "schoolId")});
                   return args;
               }))}));
    // "books/new" is a path of two segments standing beside "books", not a child below it. The
    // form is therefore an entry of its own directly under the library dashboard and does not
    // belong to the entry of the book list.
    r.push_back(namedRoute(QStringLiteral("/dashboard/library"), QStringLiteral("library-dashboard"),
                           screen("LibraryDashboardScreen"),
                           simpleChildren({{"books", "LibraryBooksScreen"},
                                           {"books/new", "LibraryBookFormScreen"},
                                           {"issue-return", "LibraryIssueReturnScreen"},
                                           {"workflow", "LibraryWorkflowScreen"},
                                           {"reports", "LibraryReportsScreen"}})));
    // As with the library, "items/new" is a sibling of "items" written with two segments. None of
    // these pages receives an argument, so a stock movement opened from the item list cannot carry
    // the item in its location; that would need an entry written out with an argument function.
    r.push_back(namedRoute(QStringLiteral("/dashboard/inventory"), QStringLiteral("inventory-dashboard"),
                           screen("InventoryDashboardScreen"),
                           simpleChildren({{"items", "InventoryItemsScreen"},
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
    // The path has three segments, but there is no "/dashboard/facilities" entry above it in this
    // table. Transport and visitors are complete entries of their own, each with its full path,
    // and so neither inherits anything from a common facilities page.
    r.push_back(namedRoute(QStringLiteral("/dashboard/facilities/transport"), QStringLiteral("transport-dashboard"),
                           screen("TransportDashboardScreen"),
                           simpleChildren({{"vehicles", "TransportVehiclesScreen"},
                                           {"drivers", "TransportDriversScreen"},
                                           {"routes", "TransportRoutesScreen"},
                                           {"assignments", "TransportAssignmentScreen"},
                                           {"workflow", "TransportWorkflowScreen"},
                                           {"reports", "TransportReportsScreen"}})));
    r.push_back(namedRoute(QStringLiteral("/dashboard/facilities/visitors"), QStringLiteral("visitors-dashboard"),
                           screen("VisitorsDashboardScreen"),
                           simpleChildren({{"register", "VisitorRegisterScreen"},
                                           {"gate-pass", "GatePassScreen"},
                                           {"staff-exit", "StaffExitScreen"},
                                           {"reports", "VisitorReportsScreen"}})));
    // All pages of the help desk are plain children. It is separate from "/dashboard/support",
    // which has its own ticket and question lists, so a new page has to be put under the one its
    // links point to.
    r.push_back(namedRoute(QStringLiteral("/dashboard/helpdesk"), QStringLiteral("helpdesk-dashboard"),
                           screen("HelpdeskDashboardScreen"),
                           simpleChildren({{"complaints", "ComplaintRegisterScreen"},
                                           {"suggestions", "SuggestionBoxScreen"},
                                           {"service-requests", "ServiceRequestsScreen"},
                                           {"reports", "HelpdeskReportsScreen"},
                                           {"feedback", "FeedbackBugsScreen"}})));
    r.push_back(namedRoute(QStringLiteral("/dashboard/search"), QStringLiteral("global-search"),
                           screen("GlobalSearchScreen")));
    r.push_back(namedRoute(QStringLiteral("/dashboard/notifications"), QStringLiteral("notifications-center"),
                           screen("NotificationsScreen")));
    // The approvals page is written out with namedRoute because it carries a name,
    // "user-approvals", by which it can be reached without spelling the path.
    r.push_back(namedRoute(QStringLiteral("/dashboard/school-admin"), QStringLiteral("school-admin-dashboard"),
                           screen("SchoolAdminDashboardScreen"),
                           {namedRoute(QStringLiteral("approvals"), QStringLiteral("user-approvals"),
                                       screen("UserApprovalCenterScreen"))}));
    r.push_back(recordsArea("/dashboard/students", "student", "students", "StudentDashboardScreen",
                            "StudentListScreen", "ArchivedStudentsScreen", "StudentFormScreen",
                            "StudentImportScreen", "StudentDetailsScreen", "student",
                            [] {
                                // The list is built in a small function so that its entry can be
                                // moved in, and recordsArea then places it between "archived" and
                                // "new". The name "students-lifecycle" is written by hand here,
                                // since the helper builds names only for its own pages.
                                std::vector<RouteEntry> extra;
                                extra.push_back(namedRoute(QStringLiteral("lifecycle"),
                                                           QStringLiteral("students-lifecycle"),
                                                           screen("StudentLifecycleHubScreen")));
                                return extra;
                            }()));
    // "import-history" sits among the fixed children of the students entry, before ":id".
    {
        // This relies on the students entry being the last one added, so the block has to stay
        // directly behind that push_back. The reference points into an element of r and would
        // dangle once r grows, which is why it is confined to these braces.
        auto &students = r.back().routes;
        auto importEntry = std::find_if(students.begin(), students.end(),
                                        [](const RouteEntry &e) { return e.path == QLatin1String("import"); });
        // The new page goes right behind "import", giving the order list, archived, lifecycle,
        // new, import, import-history and ":id". The step past the found entry is valid only
        // because recordsArea always creates a child with the path "import". If that path is ever
        // renamed there, the search above has to be changed along with it.
        students.insert(importEntry + 1, namedRoute(QStringLiteral("import-history"),
                                                    QStringLiteral("student-import-history"),
                                                    screen("ImportHistoryScreen")));
    }
    // The teachers, parents and staff areas use the helper without extra pages, so their children
    // are exactly the common ones. A page added to recordsArea itself appears in all four areas,
    // students included; one meant for a single area goes in through the last parameter.
    r.push_back(recordsArea("/dashboard/teachers", "teacher", "teachers", "TeacherDashboardScreen",
                            "TeacherListScreen", "ArchivedTeachersScreen", "TeacherFormScreen",
                            "TeacherImportScreen", "TeacherDetailsScreen", "teacher"));
    r.push_back(recordsArea("/dashboard/parents", "parent", "parents", "ParentDashboardScreen", "ParentListScreen",
                            "ArchivedParentsScreen", "ParentFormScreen", "ParentImportScreen",
                            "ParentDetailsScreen", "parent"));
    // With "staff" and "staffs" the names come out as "staffs-list" and "staffs-archived" but
    // "staff-create", "staff-import", "staff-details" and "staff-edit". The plural path also keeps
    // this area apart from the portal at "/dashboard/staff".
    r.push_back(recordsArea("/dashboard/staffs", "staff", "staffs", "StaffDashboardScreen", "StaffListScreen",
                            "ArchivedStaffsScreen", "StaffFormScreen", "StaffImportScreen", "StaffDetailsScreen",
                            "staff"));
    // These children are written out one by one because each has a name, which simpleChildren does
    // not give. The names begin with "attendance-" since a bare "students" is already the name of
    // the records area.
    r.push_back(namedRoute(QStringLiteral("/dashboard/attendance"), QStringLiteral("attendance"),
                           screen("AttendanceDashboardScreen"),
                           {namedRoute(QStringLiteral("students"), QStringLiteral("attendance-students"),
                                       screen("StudentAttendanceScreen")),
                            namedRoute(QStringLiteral("staff"), QStringLiteral("attendance-staff"),
                                       screen("StaffAttendanceScreen")),
                            namedRoute(QStringLiteral("teachers"), QStringLiteral("attendance-teachers"),
                                       screen("TeacherAttendanceRosterScreen")),
                            namedRoute(QStringLiteral("reports"), QStringLiteral("attendance-reports"),
                                       screen("AttendanceReportsScreen")),
                            namedRoute(QStringLiteral("qr"), QStringLiteral("attendance-qr"),
                                       screen("QRAttendanceScreen")),
                            namedRoute(QStringLiteral("face"), QStringLiteral("attendance-face"),
                                       screen("FaceRecognitionScreen")),
                            namedRoute(QStringLiteral("rfid"), QStringLiteral("attendance-rfid"),
                                       screen("RfidScanScreen")),
                            namedRoute(QStringLiteral("biometric"), QStringLiteral("attendance-biometric"),
                                       screen("BiometricSyncScreen")),
                            namedRoute(QStringLiteral("gps"), QStringLiteral("attendance-gps"),
                                       screen("GpsAttendanceScreen"))}));
    // In this nested use the paths are relative, so the term form is
    // "/dashboard/academics/terms/new". The homework form is edited below "edit/:id", whereas the
    // examination form uses a bare ":id" that would fit words such as "list" or "results" too; it
    // therefore stays last in its list. "examination/new" and "examination/5" open the same form,
    // the second with id = 5.
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/academics"), QStringLiteral("academics"), screen("AcademicDashboardScreen"),
        {listWithForm("terms", "terms-list", "TermListScreen", "TermFormScreen"),
         listWithForm("exams", "exams-list", "ExamListScreen", "ExamFormScreen"),
         namedRoute(QStringLiteral("timetable"), QStringLiteral("timetable-builder"), screen("TimetableBuilderScreen")),
         namedRoute(QStringLiteral("homework"), QStringLiteral("homework-dashboard"), screen("HomeworkDashboardScreen"),
                    {route(QStringLiteral("list/:status"), screen("HomeworkListScreen")),
                     route(QStringLiteral("new"), screen("HomeworkFormScreen")),
                     route(QStringLiteral("edit/:id"), screen("HomeworkFormScreen", param("id"))),
                     route(QStringLiteral("teacher"), screen("TeacherHomeworkScreen")),
                     route(QStringLiteral("student"), screen("StudentHomeworkScreen")),
                     route(QStringLiteral("parent"), screen("ParentHomeworkScreen")),
                     route(QStringLiteral("reports"), screen("HomeworkReportsScreen"))}),
         namedRoute(QStringLiteral("examination"), QStringLiteral("examination-dashboard"),
                    screen("ExaminationDashboardScreen"),
                    {route(QStringLiteral("list"), screen("ExaminationListScreen")),
                     route(QStringLiteral("new"), screen("ExaminationFormScreen")),
                     route(QStringLiteral("schedule/:examId"), screen("ExamScheduleScreen", param("examId"))),
                     route(QStringLiteral("marks-entry"), screen("MarksEntryScreen")),
                     route(QStringLiteral("result-engine"), screen("ExaminationResultHubScreen")),
                     route(QStringLiteral("results"), screen("ResultListScreen")),
                     route(QStringLiteral("report-cards/detail/:reportCardId"),
                           screen("ReportCardDetailScreen", param("reportCardId"))),
                     route(QStringLiteral("report-cards/:examId"), screen("ReportCardListScreen", param("examId"))),
                     route(QStringLiteral("analytics/:examId"), screen("ResultAnalyticsScreen", param("examId"))),
                     route(QStringLiteral("student-report-cards/:studentId"),
                           screen("StudentReportCardsScreen", param("studentId"))),
                     route(QStringLiteral(":id"), screen("ExaminationFormScreen", param("id")))})}));
    // Several pages share a screen class and are told apart only by a fixed argument: expenses and
    // income by "expense", and the trial balance, statements and general ledgers by "view".
    // Dropping the argument would make those pages look alike to the screen. Mind the ids as well:
    // "ledger" takes a student, "collection" takes a ledger and "salary-history" takes an
    // employee.
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/financials"), QStringLiteral("financials"), screen("FeeDashboardScreen"),
        {route(QStringLiteral("ledgers"), screen("StudentFeesListScreen", fixed("filter", QStringLiteral("All")))),
         route(QStringLiteral("ledger/:studentId"), screen("StudentFeeLedgerScreen", param("studentId"))),
         route(QStringLiteral("collection/:ledgerId"), screen("FeeCollectionScreen", param("ledgerId"))),
         route(QStringLiteral("collection-workflow"), screen("FeeCollectionWorkflowScreen")),
         route(QStringLiteral("accounting"), screen("AccountingHubScreen")),
         route(QStringLiteral("accounting-legacy"), screen("AccountingDashboardScreen")),
         route(QStringLiteral("coa"), screen("ChartOfAccountsScreen")),
         route(QStringLiteral("journals"), screen("JournalEntriesScreen")),
         route(QStringLiteral("cash-book"), screen("CashBankBookScreen", fixed("book", QStringLiteral("cash")))),
         route(QStringLiteral("bank-book"), screen("CashBankBookScreen", fixed("book", QStringLiteral("bank")))),
         route(QStringLiteral("expenses"), screen("ExpenseIncomeScreen", fixed("expense", QStringLiteral("true")))),
         route(QStringLiteral("income"), screen("ExpenseIncomeScreen", fixed("expense", QStringLiteral("false")))),
         route(QStringLiteral("trial-balance"),
               screen("FinancialStatementsScreen", fixed("view", QStringLiteral("trial-balance")))),
         route(QStringLiteral("statements"),
               screen("FinancialStatementsScreen", fixed("view", QStringLiteral("statements")))),
         route(QStringLiteral("ledgers-gl"),
               screen("FinancialStatementsScreen", fixed("view", QStringLiteral("ledgers-gl")))),
         route(QStringLiteral("reports"), screen("FeeReportsScreen")),
         route(QStringLiteral("analytics"), screen("ReportsDashboardScreen")),
         route(QStringLiteral("structures"), screen("FeeStructureListScreen")),
         route(QStringLiteral("receipt"), screen("FeeReceiptScreen",
                                                 [](const RouterState &s) {
                                                     // Without a receipt map the screen shows an empty receipt
                                                     // instead of failing.
                                                     Args args;
                                                     const Json *map = s.extraAs<Json>();
                                                     // The pointer is null when no JSON was handed over,
                                                     // and it may point to a list or a bare value. Both
                                                     // cases count as no map, and the test in the loop
                                                     // keeps the null pointer from being followed.
                                                     const bool isMap = map && map->is_object();
                                                     // The nine arguments are added in this order with or
                                                     // without a map. With {"studentName": "A", "amount":
                                                     // 1500} the name becomes A, the amount becomes 1500,
                                                     // and the other seven are empty texts.
                                                     for (const char *key :
                                                          {"receiptNumber", "studentName", "admissionNumber",
                                                           "className", "date", "paymentMode", "installment",
                                                           "collectedBy", "amount"}) {
                                                         args.push_back({QString::fromLatin1(key),
                                                                         isMap ? routesJsonText(*map, key) : QString()});
                                                     }
                                                     return args;
                                                 })),
         route(QStringLiteral("salary"), screen("SalaryDashboardScreen")),
         route(QStringLiteral("salary-history/:employeeId"), screen("SalaryHistoryScreen", param("employeeId")))}));
    // Each page below has a name beginning with "communications-", which keeps common words such
    // as "search" or "analytics" from clashing with the names of other entries; "analytics" alone
    // is already taken.
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/communications"), QStringLiteral("communications"),
        screen("CommunicationDashboardScreen"),
        {namedRoute(QStringLiteral("notices"), QStringLiteral("communications-notices"), screen("NoticeBoardScreen")),
         namedRoute(QStringLiteral("inbox"), QStringLiteral("communications-inbox"), screen("UnifiedInboxScreen")),
         namedRoute(QStringLiteral("circulars"), QStringLiteral("communications-circulars"),
                    screen("CircularWorkflowScreen")),
         namedRoute(QStringLiteral("compose"), QStringLiteral("communications-compose"),
                    screen("ComposeMessageScreen",
                           [](const RouterState &s) {
                               // Both values are handed on as they stand, and a missing one is
                               // empty. "compose?channel=sms" opens the page with channel = sms
                               // and an empty category, so the screen itself has to cope with
                               // unknown or empty values.
                               return Args {{QStringLiteral("channel"), routesQuery(s, "channel")},
                                            {QStringLiteral("category"), routesQuery(s, "category")}};
                           })),
         namedRoute(QStringLiteral("gateway"), QStringLiteral("communications-gateway"),
                    screen("CommunicationGatewaySettingsScreen")),
         namedRoute(QStringLiteral("logs"), QStringLiteral("communications-logs"),
                    screen("CommunicationLogsScreen", [](const RouterState &) {
                        // The logs and delivery pages build the same screen class. The heading and
                        // the flag are fixed by the route, not taken from the location, so a query
                        // parameter cannot turn this page into the delivery view.
                        return Args {{QStringLiteral("title"), QStringLiteral("Communication Logs")},
                                     {QStringLiteral("deliveryOnly"), QStringLiteral("false")}};
                    })),
         namedRoute(QStringLiteral("delivery"), QStringLiteral("communications-delivery"),
                    screen("CommunicationLogsScreen", [](const RouterState &) {
                        // The counterpart of the "logs" entry above, with its own heading and the
                        // flag set to true. An argument added to one of the two usually has to be
                        // added to the other, since they feed the same screen.
                        return Args {{QStringLiteral("title"), QStringLiteral("Delivery Logs")},
                                     {QStringLiteral("deliveryOnly"), QStringLiteral("true")}};
                    })),
         namedRoute(QStringLiteral("search"), QStringLiteral("communications-search"),
                    screen("CommunicationSearchScreen")),
         namedRoute(QStringLiteral("analytics"), QStringLiteral("communications-analytics"),
                    screen("CommunicationAnalyticsScreen")),
         namedRoute(QStringLiteral("campaigns"), QStringLiteral("communications-campaigns"),
                    screen("CommunicationCampaignsScreen"))}));
    // This entry stands inside the main frame although its path does not begin with "/dashboard".
    // Its transport and visitor lists are other screen classes than the dashboards at
    // "/dashboard/facilities/transport" and "/dashboard/facilities/visitors".
    r.push_back(namedRoute(QStringLiteral("/facilities"), QStringLiteral("facilities"),
                           screen("FacilitiesDashboardScreen"),
                           simpleChildren({{"transport", "TransportListScreen"},
                                           {"hostel", "HostelListScreen"},
                                           {"visitors", "VisitorListScreen"}})));
    // The room is a child of the chat list, so "/dashboard/chat/12" gives roomId = 12. Any text in
    // that place is taken as a room id, so a fixed page added here later should be listed before
    // it.
    r.push_back(namedRoute(QStringLiteral("/dashboard/chat"), QStringLiteral("chat"), screen("ChatListScreen"),
                           {namedRoute(QStringLiteral(":roomId"), QStringLiteral("chat-room"),
                                       screen("ChatRoomScreen", param("roomId")))}));
    // Here the form names are given, so "user-create" opens the empty form and "user-edit" needs
    // an id to fill its ":id" segment.
    r.push_back(listWithForm("/dashboard/users", "users", "UserManagementScreen", "UserFormScreen", "user-create",
                             "user-edit"));
    // The five lists follow one pattern and leave their form pages unnamed, so a form is reached
    // by path, as in "/dashboard/structure/classes/new" or "/dashboard/structure/classes/3". The
    // list names end in "-list", which keeps "schools-list" apart from the "schools" entry above.
    r.push_back(namedRoute(
        QStringLiteral("/dashboard/structure"), QStringLiteral("structure"), screen("SchoolStructureHubScreen"),
        {listWithForm("schools", "schools-list", "SchoolListScreen", "SchoolFormScreen"),
         listWithForm("academic-years", "academic-years-list", "AcademicYearListScreen", "AcademicYearFormScreen"),
         listWithForm("classes", "classes-list", "ClassListScreen", "ClassFormScreen"),
         listWithForm("sections", "sections-list", "SectionListScreen", "SectionFormScreen"),
         listWithForm("subjects", "subjects-list", "SubjectListScreen", "SubjectFormScreen")}));
    return r;
}

// A public page: its navigation requests go to the router.
template<typename Page> QWidget *routesConnected(Page *page, const AppRouteContext &context)
{
    // The page is also the context object of the connection, so the connection ends with the page
    // and no request arrives from a deleted one. The connection keeps its own copy of the go
    // function. Every page type passed in needs a navigateRequested signal whose argument go can
    // take.
    QObject::connect(page, &Page::navigateRequested, page, context.go);
    return page;
}

} // namespace

// Puts the pages outside the main frame first and then one shell entry holding everything else.
// Only closures are stored here; no screen is created until the router calls a builder. A new page
// that must appear without the frame belongs in this function, one inside the frame in
// shellChildren.
std::vector<RouteEntry> buildAppRoutes(const AppRouteContext &context)
{
    providers::ProviderContainer *container = context.container;
    std::vector<RouteEntry> routes;
    // The splash page is where the router starts. Unlike the login page it has no navigation
    // signal connected here, so this entry gives it no way to request another location itself.
    routes.push_back(namedRoute(QStringLiteral("/splash"), QStringLiteral("splash"), [](const RouterState &) {
        bootLog(QStringLiteral("router: building /splash"));
        return new auth::SplashScreen;
    }));
    // The type is passed on unchecked and is empty when the location has none:
    // "/signup?type=trial" gives type = trial. The page stays outside the main frame, as do the
    // two approval pages that follow.
    routes.push_back(namedRoute(QStringLiteral("/signup"), QStringLiteral("school-signup"),
                                screen("SchoolSignupScreen", [](const RouterState &s) {
                                    return Args {{QStringLiteral("type"), routesQuery(s, "type")}};
                                })));
    routes.push_back(namedRoute(QStringLiteral("/waiting-approval"), QStringLiteral("waiting-approval"),
                                screen("WaitingApprovalScreen")));
    routes.push_back(namedRoute(QStringLiteral("/rejected-approval"), QStringLiteral("rejected-approval"),
                                screen("RejectedApprovalScreen")));
    // The context is captured by value because the function only receives a reference, while the
    // builder runs later, after the caller's context may be gone. The container is captured as a
    // pointer and is not copied, so it must still exist whenever the page is built.
    routes.push_back(namedRoute(QStringLiteral("/login"), QStringLiteral("login"),
                                [container, context](const RouterState &) {
                                    bootLog(QStringLiteral("router: building /login"));
                                    return routesConnected(new auth::LoginScreen(*container), context);
                                }));
    // Follows the login entry: a new screen for each build, given the container and connected to
    // the router. Both captures have to be kept, the pointer for the screen and the copied context
    // for its navigation requests.
    routes.push_back(namedRoute(QStringLiteral("/force-password-change"), QStringLiteral("force-password-change"),
                                [container, context](const RouterState &) {
                                    return routesConnected(new auth::ForcePasswordChangeScreen(*container), context);
                                }));
    routes.push_back(namedRoute(QStringLiteral("/unauthorized"), QStringLiteral("unauthorized"),
                                [container, context](const RouterState &) {
                                    return routesConnected(new auth::UnauthorizedScreen(*container), context);
                                }));
    // The frame builder has to be set in the context before this function is called, since it is
    // read right here. All the entries of shellChildren share this one shell entry, so they appear
    // inside the same frame, while the pages pushed above do not.
    routes.push_back(shellRoute(context.shell, shellChildren(context)));
    return routes;
}

} // namespace veltra::router
