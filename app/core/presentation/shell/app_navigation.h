#pragma once

// What the main frame navigates: the sidebar's destinations by role, page titles, back navigation and the
// feature-title-to-location table.
//
//     const auto items = AppNavigation::navItems(QStringLiteral("teacher"),
//                                               [&](const QString &permission) { return user.has(permission); });
//     frame->setNavItems(items);
//     const QString title = AppNavigation::titleFor("/dashboard/students/new");      // "Students"
//     ErpNavigation::backTarget("/dashboard/students/new", home);                   // "/dashboard/students"
//     PremiumNavigation::resolveRoute("  QR Attendance ");                          // "/dashboard/attendance/qr"
//
// Roles and permissions are named by their stored texts ("schooladmin", "feesView") so this layer needs
// nothing of the accounts layer; the router maps its user onto them.

#include "core/presentation/kit_icons.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace veltra::presentation {

// One sidebar destination.
struct NavDestination
{
    QString label;
    IconGlyph icon = icons::kNone;
    IconGlyph selectedIcon = icons::kNone;
    QString route;
    // The name of the permission needed to see it ("studentView").
    QString permission;

    bool operator==(const NavDestination &) const = default;
};

struct AppNavigation
{
    // The fifteen roles' stored texts in their fixed order (superadmin … student).
    static const QStringList &roles();
    // The unfiltered destinations of a role (by stored text); an unknown role has none.
    static QList<NavDestination> rawNavItems(const QString &role);
    // The role's destinations whose permission the user has; none without a role.
    static QList<NavDestination> navItems(const QString &role,
                                          const std::function<bool(const QString &permission)> &hasPermission);
    // One destination per route over every role: the last role listing a route gives its destination; the
    // routes keep the order of their first appearance.
    static QList<NavDestination> allNavDestinations();
    // Items whose label contains the filter text, both in lower case; an empty filter keeps all.
    static QList<NavDestination> filter(const QList<NavDestination> &items, const QString &filterText);
    // Whether the destination is the current one for a location.
    static bool isActive(const NavDestination &destination, const QString &location);
    // The route of the one destination of `items` shown as current for a location: of the active ones the
    // most specific (longest route), so that a role's dashboard yields to the page of its own item; empty
    // when none is active.
    static QString activeRoute(const QList<NavDestination> &items, const QString &location);
    // The page title of a location ("Dashboard" when nothing matches).
    static QString titleFor(const QString &location);
};

struct ErpNavigation
{
    static const QStringList &roleDashboards();
    static const QStringList &moduleRoots();
    // The location without its query is a role dashboard or a module root.
    static bool isRootLocation(const QString &location);
    // The location one level up, or none with two segments or fewer.
    static std::optional<QString> parentPath(const QString &location);
    static bool shouldShowBack(const QString &location, bool canPop);
    // Where back leads when there is no history to pop: `home` is the signed-in user's landing location
    // (none without a user). None means back does nothing. With `opens`, a parent that opens no page
    // ("/dashboard/financials/ledger" of one student's ledger) is passed over for the next one up.
    static std::optional<QString> backTarget(const QString &location, const std::optional<QString> &home,
                                             const std::function<bool(const QString &)> &opens = {});
};

struct PremiumNavigation
{
    // The location of a feature by its title.
    static QString resolveRoute(const QString &title);
};

} // namespace veltra::presentation
