/*
 * Decides which sidebar entries a role gets, which entry is lit, what a page is called and where
 * Back leads, all from route strings. A role selects a fixed menu, which navItems then narrows by
 * permission. Titles come from an ordered prefix table first and from the merged menus of all
 * roles second. Back climbs the path one segment at a time until a page can be opened. Separately,
 * resolveRoute turns a free-text feature title into a route, by exact name and then by ordered
 * keyword rules. The tables are built once on first use, and in several of them the order decides
 * the result.
 */
#include "core/presentation/shell/app_navigation.h"

#include <QHash>
#include <QSet>

namespace veltra::presentation {

namespace {

using namespace icons;

// The values fill NavDestination by position, so their order must follow its fields. Where an
// entry has a single glyph, callers pass it twice, for the normal and the selected state.
NavDestination navDest(const char *label, IconGlyph icon, IconGlyph selected, const char *route, const char *permission)
{
    return {QString::fromUtf8(label), icon, selected, QString::fromLatin1(route), QString::fromLatin1(permission)};
}

// Builds one menu in two variants. The shared entries are written once, and the superAdmin
// branches around them keep each variant's own entries in their place in the sidebar.
QList<NavDestination> navAdminItems(bool superAdmin)
{
    QList<NavDestination> items;
    if (superAdmin) {
        items << navDest("Platform Overview", kDashboard, kDashboard, "/dashboard/super-admin", "platformManage");
    } else {
        items << navDest("Dashboard", kDashboard, kDashboard, "/dashboard/school-admin", "dashboardAdminView");
    }
    if (superAdmin) {
        items << navDest("Schools", kApartment, kApartment, "/dashboard/schools", "platformManage")
              << navDest("Multi-Tenant SaaS", kCloudQueue, kCloudQueue, "/dashboard/saas", "platformManage")
              << navDest("Enterprise AI", kAutoAwesome, kAutoAwesome, "/dashboard/ai", "platformManage");
    }
    items << navDest("Admissions", kPersonAdd, kPersonAdd, "/dashboard/admissions", "admissionsView")
          << navDest("Students", kSchool, kSchool, "/dashboard/students", "studentView")
          << navDest("Teachers", kCoPresent, kCoPresent, "/dashboard/teachers", "teacherView")
          << navDest("Staff", kGroups, kGroups, "/dashboard/staffs", "staffView");
    if (!superAdmin) {
        // The school's own accounts and the assistant, beside the records they serve.
        items << navDest("User Management", kAccountCircle, kAccountCircle, "/dashboard/users", "dashboardAdminView");
    }
    items << navDest("Academics", kMenuBook, kMenuBook, "/dashboard/academics", "dashboardAdminView")
          << navDest("Attendance", kFactCheck, kFactCheck, "/dashboard/attendance", "attendanceView")
          << navDest("Financials", kWallet, kWallet, "/dashboard/financials", "feesView")
          << navDest("Payments", kPayments, kPayments, "/dashboard/payments", "feesView")
          << navDest("HR & Payroll", kWork, kWork, "/dashboard/hr", "staffView")
          << navDest("Compliance Center", kGavel, kGavel, "/dashboard/compliance", "complianceView")
          << navDest("Task Manager", kTaskAlt, kTaskAlt, "/dashboard/tasks", "tasksView")
          << navDest("Calendar & Timetable", kCalendarMonth, kCalendarMonth, "/dashboard/calendar", "calendarView")
          << navDest("Library", kLocalLibrary, kLocalLibrary, "/dashboard/library", "libraryManage")
          << navDest("ID Cards", kBadge, kBadge, "/dashboard/id-cards", "idCardsView")
          << navDest("Certificates", kWorkspacePremium, kWorkspacePremium, "/dashboard/certificates", "certificatesView")
          << navDest("Inventory", kInventory, kInventory, "/dashboard/inventory", "inventoryView")
          << navDest("Transport", kBus, kBus, "/dashboard/facilities/transport", "transportView")
          << navDest("Visitors", kVisitors, kVisitors, "/dashboard/facilities/visitors", "visitorsView")
          << navDest("Communications", kCampaign, kCampaign, "/dashboard/communications", "communicationsView")
          << navDest("Live Chat", kForum, kForum, "/dashboard/chat", "chatView")
          << navDest("Helpdesk & Support", kSupportAgent, kSupportAgent, "/dashboard/support", "supportView")
          << navDest("Executive Analytics", kInsights, kInsights, "/dashboard/analytics", "analyticsView");
    if (!superAdmin) {
        // The superadmin variant already has this route as "Enterprise AI" with another
        // permission, so adding it only here keeps the route unique within each menu.
        items << navDest("AI Assistant", kSmartToy, kSmartToy, "/dashboard/ai", "dashboardAdminView");
    }
    items << navDest("Settings", kSettings, kSettings, "/dashboard/settings", "settingsView");
    return items;
}

QList<NavDestination> navTeacherItems()
{
    // One permission covers the whole portal, except for the tasks entry, which leads to a page
    // shared with other roles and asks for that page's own permission.
    const char *p = "dashboardTeacherView";
    return {navDest("Dashboard", kDashboard, kDashboard, "/dashboard/teacher", p),
            navDest("Profile", kPersonOutline, kPerson, "/dashboard/teacher/profile", p),
            navDest("Attendance", kFactCheck, kFactCheck, "/dashboard/teacher/attendance", p),
            navDest("Homework", kEditNote, kEditNote, "/dashboard/teacher/homework", p),
            navDest("Assignments", kAssignment, kAssignment, "/dashboard/teacher/assignments", p),
            navDest("Results", kGrading, kGrading, "/dashboard/teacher/results", p),
            navDest("Timetable", kSchedule, kSchedule, "/dashboard/teacher/timetable", p),
            // The tasks given to her, to see and complete.
            navDest("My Tasks", kTaskAlt, kTaskAlt, "/dashboard/tasks", "tasksView"),
            navDest("Library", kMenuBook, kMenuBook, "/dashboard/teacher/library", p),
            navDest("Salary", kSavings, kSavings, "/dashboard/teacher/salary", p),
            navDest("Notifications", kNotificationsNone, kNotifications, "/dashboard/teacher/notifications", p),
            navDest("Messages", kChatOutline, kChat, "/dashboard/teacher/messages", p),
            navDest("AI Assistant", kSmartToy, kSmartToy, "/dashboard/ai", p)};
}

QList<NavDestination> navStudentItems()
{
    const char *p = "dashboardStudentView";
    return {navDest("Dashboard", kDashboard, kDashboard, "/dashboard/student", p),
            navDest("Profile", kPersonOutline, kPerson, "/dashboard/student/profile", p),
            navDest("Attendance", kFactCheck, kFactCheck, "/dashboard/student/attendance", p),
            navDest("Homework", kAssignment, kAssignment, "/dashboard/student/homework", p),
            navDest("Timetable", kCalendarMonth, kCalendarMonth, "/dashboard/student/timetable", p),
            navDest("Library", kLocalLibrary, kLocalLibrary, "/dashboard/student/library", p),
            navDest("Results", kGrading, kGrading, "/dashboard/student/results", p),
            navDest("Finance", kWallet, kWallet, "/dashboard/student/fees", p),
            navDest("Notifications", kNotificationsNone, kNotifications, "/dashboard/student/notifications", p),
            navDest("Messages", kChatOutline, kChat, "/dashboard/student/messages", p)};
}

QList<NavDestination> navParentItems()
{
    // The same pattern as the student menu: every entry asks for the portal's permission, so a
    // parent without it gets an empty sidebar from navItems.
    const char *p = "dashboardParentView";
    return {navDest("Dashboard", kDashboard, kDashboard, "/dashboard/parent", p),
            navDest("My Children", kFamily, kFamily, "/dashboard/parent/child", p),
            navDest("Attendance", kFactCheck, kFactCheck, "/dashboard/parent/attendance", p),
            navDest("Results", kGrading, kGrading, "/dashboard/parent/results", p),
            navDest("Homework", kAssignment, kAssignment, "/dashboard/parent/homework", p),
            navDest("Timetable", kCalendarMonth, kCalendarMonth, "/dashboard/parent/timetable", p),
            navDest("Library", kMenuBook, kMenuBook, "/dashboard/parent/library", p),
            navDest("Finance", kReceipt, kReceipt, "/dashboard/parent/fees", p),
            navDest("Notifications", kNotificationsNone, kNotifications, "/dashboard/parent/notifications", p),
            navDest("Messages", kChatOutline, kChat, "/dashboard/parent/messages", p)};
}

QList<NavDestination> navStaffItems()
{
    // This portal permission guards most entries, including "Fees Collection" and "Student
    // Search", whose routes lie outside "/dashboard/staff". Admissions and tasks ask for their own
    // permission because only some staff roles hold it.
    const char *p = "dashboardStaffView";
    return {navDest("Dashboard", kDashboard, kDashboard, "/dashboard/staff", p),
            // Only staff whose role sees the school's admissions (the guard also asks for the staff portal).
            navDest("Admissions", kPersonAdd, kPersonAdd, "/dashboard/staff/admissions", "admissionsView"),
            navDest("Finance", kWallet, kWallet, "/dashboard/staff/finance", p),
            navDest("Library", kLocalLibrary, kLocalLibrary, "/dashboard/staff/library", p),
            navDest("Fees Collection", kPointOfSale, kPointOfSale, "/dashboard/financials", p),
            navDest("Student Search", kManageSearch, kManageSearch, "/dashboard/search", p),
            navDest("Salary", kSavings, kSavings, "/dashboard/staff/salary", p),
            navDest("Own Attendance", kFactCheck, kFactCheck, "/dashboard/staff/attendance", p),
            // The tasks given to them, for the roles that hold tasks.
            navDest("My Tasks", kTaskAlt, kTaskAlt, "/dashboard/tasks", "tasksView"),
            navDest("Messages", kChatOutline, kChat, "/dashboard/staff/messages", p)};
}

// Several prefixes may share one title, for a module that can be reached under two paths, such as
// transport with and without "/facilities".
struct NavTitleRow
{
    QStringList prefixes;
    const char *title;
};

const QList<NavTitleRow> &navTitleRows()
{
    // titleFor takes the first row that matches, so a longer prefix has to stand above a shorter
    // one that contains it. "/dashboard/school-admin/approvals" comes before
    // "/dashboard/school-admin", and the transport and visitors rows come before
    // "/dashboard/facilities".
    static const QList<NavTitleRow> rows = [] {
        const auto s = [](const char *text) { return QString::fromLatin1(text); };
        return QList<NavTitleRow> {
            {{s("/dashboard/super-admin")}, "Platform Overview"},
            {{s("/dashboard/school-admin/approvals")}, "User Approval Center"},
            {{s("/dashboard/school-admin")}, "Overview"},
            {{s("/dashboard/schools")}, "Schools"},
            {{s("/dashboard/students")}, "Students"},
            {{s("/dashboard/teachers")}, "Teachers"},
            {{s("/dashboard/staffs")}, "Staff"},
            {{s("/dashboard/attendance")}, "Attendance"},
            {{s("/dashboard/financials")}, "Financials"},
            {{s("/dashboard/communications")}, "Communications"},
            {{s("/dashboard/payments")}, "Payments"},
            {{s("/dashboard/hr")}, "HR & Payroll"},
            {{s("/dashboard/analytics"), s("/dashboard/executive")}, "Executive Analytics"},
            {{s("/dashboard/settings")}, "Settings"},
            {{s("/dashboard/ai")}, "Enterprise AI"},
            {{s("/dashboard/calendar")}, "Calendar & Timetable"},
            {{s("/dashboard/admissions")}, "Admissions"},
            {{s("/dashboard/id-cards")}, "ID Cards"},
            {{s("/dashboard/certificates")}, "Certificates"},
            {{s("/dashboard/library")}, "Library"},
            {{s("/dashboard/inventory")}, "Inventory"},
            {{s("/dashboard/transport"), s("/dashboard/facilities/transport")}, "Transport"},
            {{s("/dashboard/visitors"), s("/dashboard/facilities/visitors")}, "Visitors & Gate Pass"},
            {{s("/dashboard/support")}, "Helpdesk & Support"},
            {{s("/dashboard/helpdesk")}, "Helpdesk & Support"},
            {{s("/dashboard/chat")}, "Live Chat"},
            {{s("/dashboard/search")}, "Global Search"},
            {{s("/dashboard/notifications")}, "Notifications"},
            {{s("/dashboard/saas")}, "Multi-Tenant SaaS"},
            {{s("/dashboard/academics")}, "Academics"},
            {{s("/dashboard/documents")}, "Documents"},
            {{s("/dashboard/offline")}, "Offline Sync"},
            {{s("/dashboard/structure")}, "School Structure"},
            {{s("/dashboard/users")}, "User Management"},
            {{s("/dashboard/fees")}, "Fees"},
            {{s("/dashboard/parents")}, "Parents"},
            {{s("/dashboard/reports")}, "Reports"},
            {{s("/dashboard/events")}, "Events"},
            {{s("/dashboard/facilities")}, "Facilities"},
            {{s("/dashboard/tasks")}, "Task Manager"},
        };
    }();
    return rows;
}

// "/dashboard/hr?tab=1" gives "/dashboard/hr", and a location without a question mark comes back
// unchanged.
QString navWithoutQuery(const QString &location)
{
    const qsizetype q = location.indexOf(QLatin1Char('?'));
    return q < 0 ? location : location.left(q);
}

} // namespace

const QStringList &AppNavigation::roles()
{
    // The order carries meaning: rawNavItems treats the first five as administrators and the very
    // first as the superadmin, and allNavDestinations merges the menus in this order. A new role
    // placed among the first five gets the administrator menu and pushes the last of them out of
    // it.
    static const QStringList order {
        QStringLiteral("superadmin"),   QStringLiteral("schooladmin"),      QStringLiteral("campusadmin"),
        QStringLiteral("principal"),    QStringLiteral("viceprincipal"),    QStringLiteral("teacher"),
        QStringLiteral("classteacher"), QStringLiteral("accountant"),       QStringLiteral("librarian"),
        QStringLiteral("receptionist"), QStringLiteral("transportmanager"), QStringLiteral("inventorymanager"),
        QStringLiteral("hrmanager"),    QStringLiteral("parent"),           QStringLiteral("student"),
    };
    return order;
}

QList<NavDestination> AppNavigation::rawNavItems(const QString &role)
{
    const int index = int(roles().indexOf(role));
    // An unknown role gets no entries at all. Without this check it would have index -1, pass the
    // test below and receive the administrator menu.
    if (index < 0) {
        return {};
    }
    // Indexes 0 to 4 run from superadmin to viceprincipal, and only index 0 gets the platform
    // entries.
    if (index <= 4) {
        return navAdminItems(index == 0);
    }
    if (role == QLatin1String("teacher") || role == QLatin1String("classteacher")) {
        return navTeacherItems();
    }
    if (role == QLatin1String("parent")) {
        return navParentItems();
    }
    if (role == QLatin1String("student")) {
        return navStudentItems();
    }
    // The six roles left over, accountant to hrmanager, share the staff menu. A role added to the
    // list after the first five also lands here unless it gets a branch above.
    return navStaffItems();
}

QList<NavDestination> AppNavigation::navItems(const QString &role,
                                              const std::function<bool(const QString &permission)> &hasPermission)
{
    QList<NavDestination> visible;
    // Without a way to check permissions nothing is shown, rather than everything.
    if (!hasPermission) {
        return visible;
    }
    for (const NavDestination &item : rawNavItems(role)) {
        if (hasPermission(item.permission)) {
            visible.append(item);
        }
    }
    return visible;
}

// Merges the menus of all roles into one entry per route. The position comes from the first menu
// that has the route, but the label, icons and permission come from the last. "/dashboard/ai" thus
// keeps its early place from the superadmin menu and ends up as the teacher's "AI Assistant".
QList<NavDestination> AppNavigation::allNavDestinations()
{
    QStringList order;
    QHash<QString, NavDestination> byRoute;
    for (const QString &role : roles()) {
        for (const NavDestination &item : rawNavItems(role)) {
            if (!byRoute.contains(item.route)) {
                order.append(item.route);
            }
            // This insert replaces an earlier entry, so the order of roles() decides whose label
            // titleFor sees for a shared route.
            byRoute.insert(item.route, item);
        }
    }
    QList<NavDestination> result;
    for (const QString &route : order) {
        result.append(byRoute.value(route));
    }
    return result;
}

// Matches the label only, ignoring case, anywhere in the text: "fin" keeps both "Finance" and
// "Financials". An empty text keeps the whole list, and spaces are not trimmed.
QList<NavDestination> AppNavigation::filter(const QList<NavDestination> &items, const QString &filterText)
{
    if (filterText.isEmpty()) {
        return items;
    }
    const QString needle = filterText.toLower();
    QList<NavDestination> kept;
    for (const NavDestination &item : items) {
        if (item.label.toLower().contains(needle)) {
            kept.append(item);
        }
    }
    return kept;
}

bool AppNavigation::isActive(const NavDestination &destination, const QString &location)
{
    // A role's home is its "Dashboard" only: a page under it without an entry of its own (a teacher's
    // "/dashboard/teacher/leave") lights no entry rather than "Dashboard".
    if (ErpNavigation::roleDashboards().contains(destination.route)) {
        // The query is cut first, so "/dashboard/teacher?tab=1" still lights the home entry. The
        // exact comparison also keeps "/dashboard/student" from lighting up on
        // "/dashboard/students".
        return navWithoutQuery(location) == destination.route;
    }
    // A plain prefix test, so "/dashboard/students/42" and any query after the route still light
    // "Students". It does not look for a slash, so a route that merely begins with the same
    // letters would match too.
    return location.startsWith(destination.route);
}

// When several entries match, the longest route wins, as it is the most specific. On equal length
// the earlier entry stays, and the result is empty when nothing matches.
QString AppNavigation::activeRoute(const QList<NavDestination> &items, const QString &location)
{
    QString active;
    for (const NavDestination &item : items) {
        if (isActive(item, location) && item.route.size() > active.size()) {
            active = item.route;
        }
    }
    return active;
}

QString AppNavigation::titleFor(const QString &location)
{
    // The table is tried before the menus, so it overrides their labels: "/dashboard/school-admin"
    // is titled "Overview", although its sidebar entry says "Dashboard".
    for (const NavTitleRow &row : navTitleRows()) {
        for (const QString &prefix : row.prefixes) {
            if (location.startsWith(prefix)) {
                return QString::fromUtf8(row.title);
            }
        }
    }
    // Otherwise the page is named as its sidebar entry names it (the nearest entry above it): a portal's
    // "Attendance", the "Task Manager"; only a role's home is its "Dashboard".
    const QString path = navWithoutQuery(location);
    QString title;
    qsizetype matched = 0;
    for (const NavDestination &item : allNavDestinations()) {
        // Asking for a slash after the route makes "/dashboard/staff" contain
        // "/dashboard/staff/salary" but not "/dashboard/staffroom".
        const bool within = path == item.route || path.startsWith(item.route + QLatin1Char('/'));
        if (within && item.route.size() > matched) {
            matched = item.route.size();
            title = item.label;
        }
    }
    // A page of a role's home that has no entry of its own ("/dashboard/teacher/leave") is named by its part.
    if (matched > 0 && path.size() > matched && ErpNavigation::roleDashboards().contains(path.left(matched))) {
        // For "/dashboard/teacher/leave-request/7" the matched home is 18 characters long, so the
        // text from position 19 is "leave-request/7". Its first section becomes "leave request"
        // and is returned as "Leave request".
        QString part = path.mid(matched + 1).section(QLatin1Char('/'), 0, 0);
        part.replace(QLatin1Char('-'), QLatin1Char(' '));
        // A part starting with a colon is a route parameter and no name, and a trailing slash
        // leaves an empty part. Both fall through to the label of the matched entry.
        if (!part.isEmpty() && !part.startsWith(QLatin1Char(':'))) {
            return part.left(1).toUpper() + part.mid(1);
        }
    }
    return title.isEmpty() ? QStringLiteral("Dashboard") : title;
}

// These homes are handled apart in three places: isActive compares them exactly, titleFor names
// the pages under them by their path, and isRootLocation counts them as top level. A new portal
// has to be listed here to get all three.
const QStringList &ErpNavigation::roleDashboards()
{
    static const QStringList list {
        QStringLiteral("/dashboard/super-admin"), QStringLiteral("/dashboard/school-admin"),
        QStringLiteral("/dashboard/teacher"),     QStringLiteral("/dashboard/student"),
        QStringLiteral("/dashboard/parent"),      QStringLiteral("/dashboard/staff"),
    };
    return list;
}

const QStringList &ErpNavigation::moduleRoots()
{
    // Only exact matches are looked up in this list, so its order does not matter.
    // "/dashboard/facilities" and the two modules under it are listed separately because each is a
    // root in its own right.
    static const QStringList list = [] {
        QStringList roots;
        for (const char *path :
             {"/dashboard/students",   "/dashboard/teachers",
              "/dashboard/parents",    "/dashboard/staffs",
              "/dashboard/attendance", "/dashboard/academics",
              "/dashboard/financials", "/dashboard/communications",
              "/dashboard/payments",   "/dashboard/hr",
              "/dashboard/saas",       "/dashboard/reports",
              "/dashboard/settings",   "/dashboard/ai",
              "/dashboard/calendar",   "/dashboard/admissions",
              "/dashboard/id-cards",   "/dashboard/certificates",
              "/dashboard/library",    "/dashboard/inventory",
              "/dashboard/facilities/transport", "/dashboard/facilities/visitors",
              "/dashboard/facilities", "/dashboard/documents",
              "/dashboard/support",    "/dashboard/offline",
              "/dashboard/chat",       "/dashboard/search",
              "/dashboard/notifications", "/dashboard/helpdesk",
              "/dashboard/schools",    "/dashboard/analytics",
              "/dashboard/structure",  "/dashboard/users"}) {
            roots.append(QString::fromLatin1(path));
        }
        return roots;
    }();
    return list;
}

// "/dashboard/hr?tab=1" is a root because the query is ignored, while "/dashboard/hr/payroll" is
// not, since the whole path has to match.
bool ErpNavigation::isRootLocation(const QString &location)
{
    const QString path = navWithoutQuery(location);
    return roleDashboards().contains(path) || moduleRoots().contains(path);
}

std::optional<QString> ErpNavigation::parentPath(const QString &location)
{
    if (location.isEmpty() || location == QLatin1String("/")) {
        return std::nullopt;
    }
    QStringList segments = location.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Two segments are the top: "/dashboard/hr" has no parent, so the bare "/dashboard" is never
    // returned. From "/dashboard/hr/payroll/5" repeated calls give "/dashboard/hr/payroll", then
    // "/dashboard/hr", then nothing.
    if (segments.size() <= 2) {
        return std::nullopt;
    }
    // The query travels with the last segment and goes with it.
    segments.removeLast();
    return QStringLiteral("/") + segments.join(QLatin1Char('/'));
}

// Back is hidden only on a root page with nothing to pop, so a deep page opened directly still
// offers a way out through backTarget.
bool ErpNavigation::shouldShowBack(const QString &location, bool canPop)
{
    return canPop || !isRootLocation(location);
}

std::optional<QString> ErpNavigation::backTarget(const QString &location, const std::optional<QString> &home,
                                                 const std::function<bool(const QString &)> &opens)
{
    // A root page has no page above it, so Back leads to the role's home. The result is empty when
    // no home is given.
    if (isRootLocation(location)) {
        return home;
    }
    // Each step drops one segment, so the loop ends at the top at the latest. From
    // "/dashboard/facilities/transport/reports" it tries the transport page and then
    // "/dashboard/facilities", and takes the first that opens accepts. Without an opens check the
    // direct parent is taken.
    for (auto parent = parentPath(location); parent; parent = parentPath(*parent)) {
        if (!opens || opens(*parent)) {
            return parent;
        }
    }
    // Reached when no ancestor opens or when there is none, as with the two-segment
    // "/dashboard/tasks", which is not a listed root.
    return home ? *home : QStringLiteral("/dashboard/school-admin");
}

// Looks up the whole title first and then goes down a list of keyword rules, where the first hit
// wins. The order of these rules is therefore part of the result, and a new rule has to be placed
// with regard to the words above and below it.
QString PremiumNavigation::resolveRoute(const QString &title)
{
    // Titles are trimmed and lowered here, so the map keys and rule words below must be lower
    // case, or they can never match.
    const QString key = title.trimmed().toLower();
    // Holds titles whose page is more precise than, or different from, what the rules would find.
    // "advanced timetable & sync" opens the academics timetable, whereas the word "timetable"
    // alone would lead to the calendar.
    static const QHash<QString, QString> exact = [] {
        QHash<QString, QString> map;
        const auto put = [&map](std::initializer_list<const char *> keys, const char *location) {
            for (const char *k : keys) {
                map.insert(QString::fromUtf8(k), QString::fromLatin1(location));
            }
        };
        put({"qr attendance"}, "/dashboard/attendance/qr");
        put({"face recognition"}, "/dashboard/attendance/face");
        put({"fingerprint attendance", "biometric machine sync"}, "/dashboard/attendance/biometric");
        put({"rfid attendance"}, "/dashboard/attendance/rfid");
        put({"gps attendance"}, "/dashboard/attendance/gps");
        put({"auto attendance reports pdf"}, "/dashboard/attendance/reports");
        put({"live gps tracking"}, "/dashboard/facilities/transport/reports");
        put({"parent instant notifications"}, "/dashboard/communications/compose?channel=fcm&category=attendance");
        put({"payment gateway integration"}, "/dashboard/payments/settings");
        put({"hr management"}, "/dashboard/hr");
        put({"advanced timetable & sync"}, "/dashboard/academics/timetable");
        put({"ai search"}, "/dashboard/ai/search");
        put({"ai analytics"}, "/dashboard/ai/analytics");
        put({"ai reports"}, "/dashboard/ai/reports");
        put({"ai content generator"}, "/dashboard/ai/generator");
        put({"ai chat / campus sage", "campus sage"}, "/dashboard/ai/campus-sage");
        put({"ai assistant"}, "/dashboard/ai");
        put({"transport ai"}, "/dashboard/facilities/transport");
        put({"finance ai"}, "/dashboard/financials");
        put({"communication ai"}, "/dashboard/communications");
        put({"advanced reports"}, "/dashboard/reports");
        // Needed for "qr scanner" in particular: without this entry the "qr" rule below would send
        // it to attendance.
        put({"barcode scanner", "qr scanner", "barcode"}, "/dashboard/inventory/items");
        put({"pdf export", "pdf", "premium print", "premium certificate"}, "/dashboard/certificates");
        put({"email certificate", "email"}, "/dashboard/communications/compose?channel=email&category=certificate");
        put({"school logo upload", "logo upload", "logo", "digital signature image", "digital signature", "signature"},
            "/dashboard/settings");
        put({"bulk certificate generation", "bulk certificates"},
            "/dashboard/certificates/generate?type=bonafide&bulk=1");
        put({"qr verified certificates"}, "/dashboard/certificates/generate?type=bonafide");
        return map;
    }();
    if (const auto it = exact.constFind(key); it != exact.constEnd()) {
        return it.value();
    }
    // Tests for substrings and not whole words, so "mail" also matches inside "email". Short words
    // can hit by accident, which is why their place in the list matters.
    const auto has = [&key](std::initializer_list<const char *> words) {
        for (const char *w : words) {
            if (key.contains(QLatin1String(w))) {
                return true;
            }
        }
        return false;
    };
    // The exception leaves attendance reports to their own rule: "monthly attendance report pdf"
    // skips this one and ends at "/dashboard/attendance/reports".
    if (has({"pdf export", "pdf"}) && !key.contains(QLatin1String("attendance report"))) {
        return QStringLiteral("/dashboard/certificates");
    }
    if (has({"logo", "signature"})) {
        return QStringLiteral("/dashboard/settings");
    }
    // Stands above the "qr" rule, so a title with both words, such as "certificate qr code", opens
    // certificates and not attendance.
    if (has({"certificate"})) {
        return QStringLiteral("/dashboard/certificates");
    }
    if (has({"qr"})) {
        return QStringLiteral("/dashboard/attendance/qr");
    }
    if (has({"face"})) {
        return QStringLiteral("/dashboard/attendance/face");
    }
    if (has({"rfid"})) {
        return QStringLiteral("/dashboard/attendance/rfid");
    }
    if (has({"biometric", "fingerprint"})) {
        return QStringLiteral("/dashboard/attendance/biometric");
    }
    // The pair has to be tested before "gps" alone: "gps attendance log" belongs to attendance,
    // while "gps map" falls to the transport reports.
    if (has({"gps"}) && has({"attendance"})) {
        return QStringLiteral("/dashboard/attendance/gps");
    }
    if (has({"gps", "tracking", "vehicle"})) {
        return QStringLiteral("/dashboard/facilities/transport/reports");
    }
    // Comes after the device rules, so "rfid attendance report" has already gone to the RFID page.
    if (has({"attendance"}) && has({"report"})) {
        return QStringLiteral("/dashboard/attendance/reports");
    }
    if (has({"email", "mail"}) && !has({"gmail", "mail config"})) {
        return QStringLiteral("/dashboard/communications/compose?channel=email");
    }
    if (has({"notification", "fcm", "push"})) {
        return QStringLiteral("/dashboard/communications/compose?channel=fcm");
    }
    // Wins over the fee rule below, so "payment reminder" opens the payment settings, while "fee
    // reminder" opens the financials.
    if (has({"payment", "razorpay", "stripe", "upi", "gateway"})) {
        return QStringLiteral("/dashboard/payments/settings");
    }
    if (has({"fee", "reminder", "defaulter"})) {
        return QStringLiteral("/dashboard/financials");
    }
    if (has({"homework", "plagiarism", "assignment"})) {
        return QStringLiteral("/dashboard/academics/homework");
    }
    // "report card" has to be caught here, before the general "report" rule near the end. As this
    // rule also precedes the timetable one, "exam timetable" opens examinations.
    if (has({"exam", "mark", "result", "report card"})) {
        return QStringLiteral("/dashboard/academics/examination");
    }
    if (has({"timetable", "calendar", "period"})) {
        return QStringLiteral("/dashboard/calendar");
    }
    if (has({"library", "book"})) {
        return QStringLiteral("/dashboard/library");
    }
    if (has({"inventory", "stock", "warehouse", "vendor"})) {
        return QStringLiteral("/dashboard/inventory");
    }
    // "vehicle" and "tracking" were already taken by the GPS rule, so only the remaining transport
    // words arrive here: "bus driver" opens the module, "bus tracking" its reports.
    if (has({"transport", "bus", "route", "driver"})) {
        return QStringLiteral("/dashboard/facilities/transport");
    }
    if (has({"visitor", "gate pass", "gatepass"})) {
        return QStringLiteral("/dashboard/facilities/visitors");
    }
    if (has({"helpdesk", "complaint", "ticket", "suggestion"})) {
        return QStringLiteral("/dashboard/helpdesk");
    }
    if (has({"id card", "id-card", "idcard"})) {
        return QStringLiteral("/dashboard/id-cards");
    }
    if (has({"admission"})) {
        return QStringLiteral("/dashboard/admissions");
    }
    if (has({"hr", "payroll", "leave", "employee"})) {
        return QStringLiteral("/dashboard/hr");
    }
    // "payroll" is taken by the rule above and opens the HR root, so only a title such as "salary
    // slip" reaches the payroll page.
    if (has({"salary"})) {
        return QStringLiteral("/dashboard/hr/payroll");
    }
    // The letters "ai" also occur in "complaint" and "email", so this rule must stay below the
    // helpdesk and email rules, or those titles would open the AI page.
    if (has({"ai", "gpt", "nl search", "generator"})) {
        return QStringLiteral("/dashboard/ai");
    }
    // A title with both words, such as "ai chat", has already gone to the AI page.
    if (has({"chat", "message"})) {
        return QStringLiteral("/dashboard/chat");
    }
    // These general words come late so that a subject decides first: "fee report" has already
    // opened the financials and "library report" the library.
    if (has({"report", "analytics", "audit"})) {
        return QStringLiteral("/dashboard/reports");
    }
    if (has({"document"})) {
        return QStringLiteral("/dashboard/documents");
    }
    if (has({"support", "faq"})) {
        return QStringLiteral("/dashboard/support");
    }
    if (has({"saas", "tenant"})) {
        return QStringLiteral("/dashboard/saas");
    }
    // Near the end for the same reason: "notification settings" is caught much earlier by the word
    // "notification".
    if (has({"setting", "appearance", "backup"})) {
        return QStringLiteral("/dashboard/settings");
    }
    // The result is never empty: an empty title or one without a known word opens the
    // notifications.
    return QStringLiteral("/dashboard/notifications");
}

} // namespace veltra::presentation
