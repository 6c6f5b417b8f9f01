/*
 * Checks how a location typed, clicked or redirected to becomes a page, using googletest and real
 * Qt widgets. Small hand-made route tables exercise the router itself: matching, the page stack,
 * redirects, the error and failure pages, and the question asked before typed input is lost.
 * Tables of role, location and expected answer then pin down what `guardRedirect` decides, and the
 * sidebar, the search button and the landing pages are compared with those decisions. Last, the
 * application's real route table is built without a router, and its builders are called with a
 * parsed state to see which screen and arguments come out.
 */
#include "core/presentation/form_view.h"
#include "core/presentation/leave_guard.h"
#include "startup/app_routes.h"
#include "core/router/nav_destinations.h"
#include "core/router/route_guard.h"
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "core/router/unavailable_screen.h"
#include "core/session/app_user.h"
#include "core/session/landing_routes.h"
#include "support/test_env.h"
#include "veltra/foundation/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QStackedWidget>

#include <algorithm>

namespace veltra::test {

using auth::AppUser;
using auth::AuthState;
using auth::TenantSession;
using auth::UserRole;
using router::RouterState;

namespace {

// A shell frame that leaves two traces for a test: how many frames were built, through a counter
// outside the object, and which location was shown last. Comparing both tells a reused frame from
// a rebuilt one.
class RecordingFrame : public router::ShellFrame
{
public:
    // The counter belongs to the test and must outlive the frame's construction. It is raised here
    // and not lowered on destruction, so it counts frames built, not frames alive.
    explicit RecordingFrame(int *made) { ++*made; }
    void showPage(QWidget *page, const RouterState &state) override
    {
        // Reparenting makes the frame the page's Qt owner, so the page is destroyed with the frame
        // unless it is moved elsewhere first.
        page->setParent(this);
        shown = state.matchedLocation;
    }
    // Holds the path of the latest `showPage` call, without a query. It is overwritten on each
    // call, so after a push and a pop it must name the uncovered page again.
    QString shown;
};

// Builds a page that can be recognised later: the object name equals the text, and the tests find
// out which page is current through `objectName()`. The label has no parent, so whoever receives
// it takes ownership.
QWidget *labelled(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(text);
    return label;
}

// Returns a builder, not a widget. The name is captured by value because the route table keeps the
// builder long after this call's argument is gone, and each run of the builder makes a new label.
router::PageBuilder page(const QString &name)
{
    return [name](const RouterState &) { return labelled(name); };
}

} // namespace

// Works on `parseLocation` and `matchLocation` alone, without a router, so no page is built. The
// returned `fullPath` is the pattern of the winning entry, which is how a case tells a fixed
// segment from a parameter.
TEST(RouterTest, MatchesFixedSegmentsBeforeParametersAndReadsParametersQueryAndExtra)
{
    using router::route;
    std::vector<router::RouteEntry> routes;
    // `new` and `:id` both fit a single segment after `students`, so `/dashboard/students/new`
    // could go to either; the expected pattern requires the fixed one. `books/new` is one entry
    // spanning two segments, competing with `:id` followed by `edit`.
    routes.push_back(route(QStringLiteral("/dashboard/students"), page(QStringLiteral("dashboard")),
                           {route(QStringLiteral("new"), page(QStringLiteral("form"))),
                            route(QStringLiteral("books/new"), page(QStringLiteral("bookForm"))),
                            route(QStringLiteral(":id"), page(QStringLiteral("details")),
                                  {route(QStringLiteral("edit"), page(QStringLiteral("edit")))})}));
    struct Case
    {
        const char *location;
        const char *fullPath;
        // A null pointer means that the match must carry no `id` at all, which is stricter than an
        // empty one.
        const char *id;
    };
    // Two rows show the normalising steps. `s%201` is percent-decoded, so the parameter is `s 1`
    // while the pattern stays `/dashboard/students/:id`; a trailing slash adds no empty segment,
    // so `/dashboard/students/` still finds the parent entry and not `:id` with an empty value.
    const Case cases[] = {
        {"/dashboard/students/new", "/dashboard/students/new", nullptr},
        {"/dashboard/students/books/new", "/dashboard/students/books/new", nullptr},
        {"/dashboard/students/s%201", "/dashboard/students/:id", "s 1"},
        {"/dashboard/students/abc/edit", "/dashboard/students/:id/edit", "abc"},
        {"/dashboard/students/", "/dashboard/students", nullptr},
    };
    for (const Case &c : cases) {
        const RouterState parsed = router::Router::parseLocation(QString::fromLatin1(c.location));
        const auto match = router::matchLocation(routes, parsed.matchedLocation);
        // Must stop the test on failure, since the match is dereferenced in the lines after it.
        ASSERT_TRUE(match.has_value()) << c.location;
        EXPECT_EQ(match->fullPath.toStdString(), c.fullPath) << c.location;
        if (c.id) {
            EXPECT_EQ(match->pathParameters.at(QStringLiteral("id")).toStdString(), c.id);
        } else {
            EXPECT_FALSE(match->pathParameters.count(QStringLiteral("id")));
        }
    }
    // A match has to use up the whole location and the whole pattern. `a/b/c` leaves segments over
    // after `:id`, and `/dashboard` is merely the beginning of the entry's path, so neither gives
    // a result.
    EXPECT_FALSE(router::matchLocation(routes, QStringLiteral("/dashboard/students/a/b/c")));
    EXPECT_FALSE(router::matchLocation(routes, QStringLiteral("/dashboard")));

    // The path is cut at the question mark and the values are decoded, so `A%20B` reads as `A B`.
    // A key that is absent gives an empty optional, which a caller can tell from a key given
    // without a value.
    const RouterState query = router::Router::parseLocation(QStringLiteral("/x?type=bonafide&bulk=1&name=A%20B"));
    EXPECT_EQ(query.matchedLocation, QStringLiteral("/x"));
    EXPECT_EQ(query.queryParameter(QStringLiteral("type")), QStringLiteral("bonafide"));
    EXPECT_EQ(query.queryParameter(QStringLiteral("name")), QStringLiteral("A B"));
    EXPECT_FALSE(query.queryParameter(QStringLiteral("missing")));
}

// Runs one router through a whole session, so each block starts from the stack the previous one
// left. Moving or removing a navigation changes what the later expectations see.
TEST(RouterTest, GoReplacesPushStacksRedirectRunsEveryTimeAndTheShellFrameLivesAcrossItsChildren)
{
    // The route builders and the redirect capture these locals by reference. They are declared
    // before the router, so they are destroyed after it and stay valid for as long as it can call
    // back.
    int framesMade = 0;
    QString redirectFrom;
    bool signedIn = false;
    std::vector<std::any> extras;
    router::RouterConfig config;
    config.initialLocation = QStringLiteral("/a");
    config.routes.push_back(router::route(QStringLiteral("/login"), page(QStringLiteral("login"))));
    // Keeps the extra value of each build of `/a`. The first build, at the start, comes without
    // one, so later checks look at the last element and not the first.
    config.routes.push_back(router::route(QStringLiteral("/a"), [&](const RouterState &s) {
        extras.push_back(s.extra);
        return labelled(QStringLiteral("a"));
    }));
    // Both children belong to one shell entry, and its factory is what raises `framesMade`. Moving
    // between `/in/one` and `/in/two` must therefore leave the count at 1.
    config.routes.push_back(router::shellRoute([&] { return new RecordingFrame(&framesMade); },
                                               {router::route(QStringLiteral("/in/one"), page(QStringLiteral("one"))),
                                                router::route(QStringLiteral("/in/two"), page(QStringLiteral("two")))}));
    // An empty optional lets the navigation through; a value sends it elsewhere. The location is
    // noted before the decision, so `redirectFrom` also changes for navigations that are let
    // through.
    config.redirect = [&](const RouterState &s) -> std::optional<QString> {
        redirectFrom = s.matchedLocation;
        if (!signedIn && s.matchedLocation.startsWith(QLatin1String("/in"))) {
            return QStringLiteral("/login");
        }
        return std::nullopt;
    };
    config.errorBuilder = [](const RouterState &s) { return labelled(QStringLiteral("error:") + s.uri); };
    router::Router r(std::move(config));
    QWidget *view = r.view();
    r.start();
    EXPECT_EQ(r.location(), QStringLiteral("/a"));

    // The same call is made twice with different sign-in state. The first ends on `/login`, the
    // second on `/in/one`, so the router may not remember an earlier redirect answer for a
    // location.
    r.go(QStringLiteral("/in/one"));
    EXPECT_EQ(r.location(), QStringLiteral("/login")) << "the redirect runs on every navigation";
    signedIn = true;
    r.go(QStringLiteral("/in/one"));
    EXPECT_EQ(r.location(), QStringLiteral("/in/one"));
    // The cast is valid because this table's shell factory makes nothing but `RecordingFrame`. A
    // null frame stays null through the cast, so the assertion after it still catches a missing
    // one.
    auto *frame = static_cast<RecordingFrame *>(r.shellFrame());
    ASSERT_NE(frame, nullptr);
    // The stack is now `/in/one` below `/in/two`. Popping has to call `showPage` again for the
    // page underneath, which is why `shown` goes back to `/in/one`, and with one page left
    // `canPop` turns false.
    r.push(QStringLiteral("/in/two"));
    EXPECT_TRUE(r.canPop());
    EXPECT_EQ(r.shellFrame(), frame) << "one frame for every child of the shell";
    EXPECT_EQ(frame->shown, QStringLiteral("/in/two"));
    r.pop();
    EXPECT_EQ(r.location(), QStringLiteral("/in/one"));
    EXPECT_EQ(frame->shown, QStringLiteral("/in/one"));
    EXPECT_FALSE(r.canPop());
    EXPECT_EQ(framesMade, 1);

    r.push(QStringLiteral("/a"), std::any(42));
    ASSERT_FALSE(extras.empty());
    // The pointer form of `any_cast` gives null for another type instead of throwing. Asserting on
    // it first turns a lost or changed extra into a plain test failure rather than an exception
    // from the next line.
    ASSERT_TRUE(std::any_cast<int>(&extras.back()));
    EXPECT_EQ(std::any_cast<int>(extras.back()), 42);

    // The redirect is given the path alone, `/nowhere`, while the error page is built from `uri`,
    // which still has `?x=1`. Before this call the stack held `/in/one` and `/a`; afterwards one
    // page is left, so `canPop` is false.
    r.go(QStringLiteral("/nowhere?x=1"));
    EXPECT_EQ(redirectFrom, QStringLiteral("/nowhere")) << "the redirect sees unknown locations too";
    EXPECT_EQ(r.currentPage()->objectName(), QStringLiteral("error:/nowhere?x=1"));
    EXPECT_FALSE(r.canPop()) << "go replaces the whole stack";
    EXPECT_TRUE(waitUntil([&] { return r.shellFrame() == nullptr; })) << "leaving the shell drops its frame";

    // A refresh runs the redirect on the current location.
    r.go(QStringLiteral("/in/two"));
    // The user loses the sign-in while standing on a shell page and no navigation follows. Only
    // `refresh` can bring the change to the redirect, which then answers `/login` for `/in/two`.
    // The result is waited for, so the refresh may finish after the call returns.
    signedIn = false;
    r.refresh();
    EXPECT_TRUE(waitUntil([&] { return r.location() == QStringLiteral("/login"); }));
    // Looks at the widget really on top, not just at the router's idea of its location. The cast
    // relies on the router's view being a `QStackedWidget`.
    EXPECT_EQ(static_cast<QStackedWidget *>(view)->currentWidget()->objectName(), QStringLiteral("login"));
}

TEST(RouterTest, EndlessRedirectsEndOnTheErrorPage)
{
    router::RouterConfig config;
    config.routes.push_back(router::route(QStringLiteral("/a"), page(QStringLiteral("a"))));
    config.routes.push_back(router::route(QStringLiteral("/b"), page(QStringLiteral("b"))));
    // Sends `/a` to `/b` and everything else to `/a`, so no location ever settles. The router has
    // to run the redirect again on each target and give up by itself; without such a limit `go`
    // would not return.
    config.redirect = [](const RouterState &s) -> std::optional<QString> {
        return s.matchedLocation == QLatin1String("/a") ? QStringLiteral("/b") : QStringLiteral("/a");
    };
    // Uses the router's error text as the page's label, and thereby as its object name, so the
    // reason for stopping can be read back from the current page.
    config.errorBuilder = [](const RouterState &s) { return labelled(s.error); };
    router::Router r(std::move(config));
    r.go(QStringLiteral("/a"));
    EXPECT_TRUE(r.currentPage()->objectName().startsWith(QLatin1String("Too many redirects")));
}

TEST(RouterTest, APageWhoseBuildingThrowsIsReplacedByTheFailurePage)
{
    router::RouterConfig config;
    config.initialLocation = QStringLiteral("/a");
    config.routes.push_back(router::route(QStringLiteral("/a"), [](const router::RouterState &) -> QWidget * {
        return new QWidget;
    }));
    // The return type has to be written out: a lambda that only throws would be deduced as
    // returning `void` and would not fit a page builder.
    config.routes.push_back(router::route(QStringLiteral("/broken"), [](const router::RouterState &) -> QWidget * {
        throw std::runtime_error("the screen fell over");
    }));
    // Receives the text of the caught exception, which the page shows in its detail label. This is
    // separate from `errorBuilder`, which the earlier tests use for locations without a route and
    // for redirects that do not end.
    config.buildFailureBuilder = [](const router::RouterState &, const QString &error) -> QWidget * {
        return new router::ErrorWidgetPage(error);
    };
    router::Router r(std::move(config));
    r.view();
    r.go(QStringLiteral("/broken"));
    // The location stays that of the broken route. The failure page takes the place of the route's
    // page and is not a redirect, so the stack is in order for the next `go`.
    EXPECT_EQ(r.location(), QStringLiteral("/broken"));
    auto *page = qobject_cast<router::ErrorWidgetPage *>(r.currentPage());
    ASSERT_NE(page, nullptr);
    // The labels are found by their object names, so renaming them in the page makes `findChild`
    // return null here.
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("errorWidgetTitle"))->text(),
              QStringLiteral("This component could not be loaded."));
    EXPECT_TRUE(page->findChild<QLabel *>(QStringLiteral("errorWidgetDetail"))->text().contains(
        QLatin1String("the screen fell over")));
    r.go(QStringLiteral("/a"));
    EXPECT_EQ(r.location(), QStringLiteral("/a")) << "navigation goes on after the failure";
}

TEST(RouterTest, TypedInputAsksBeforeGoOrPopDropsItsPage)
{
    bool signedIn = true;
    int asked = 0;
    bool discard = false;
    // Set by the `/form` builder to the form inside the screen it has just made. The screen owns
    // the form, so the pointer is good only while that screen exists; each use below follows a
    // fresh push of `/form`.
    presentation::FormView *form = nullptr;
    router::RouterConfig config;
    config.initialLocation = QStringLiteral("/list");
    config.routes.push_back(router::route(QStringLiteral("/login"), page(QStringLiteral("login"))));
    config.routes.push_back(router::route(QStringLiteral("/list"), page(QStringLiteral("list"))));
    config.routes.push_back(router::route(QStringLiteral("/upload"), page(QStringLiteral("upload"))));
    config.routes.push_back(router::route(QStringLiteral("/form"), [&](const RouterState &) -> QWidget * {
        auto *screen = new QWidget;
        form = new presentation::FormView(screen);
        form->addTextField(QStringLiteral("name"), QStringLiteral("Name"));
        // Plays the user's answer. It counts how often the question is put and returns `discard`:
        // true gives up the typed text and lets the navigation go on, false keeps the page.
        form->setDiscardConfirmer([&] {
            ++asked;
            return discard;
        });
        return screen;
    }));
    // `/login` is left out of the condition on purpose of ending the chain: otherwise a signed-out
    // user would be sent from `/login` to `/login` again and end on the error page.
    config.redirect = [&](const RouterState &s) -> std::optional<QString> {
        if (!signedIn && s.matchedLocation != QLatin1String("/login")) {
            return QStringLiteral("/login");
        }
        return std::nullopt;
    };
    // Connects the router with the forms: it passes the pages about to be dropped, and the
    // returned answer decides whether the navigation takes place.
    config.leaveGuard = [](const QList<QWidget *> &pages) { return presentation::LeaveGuard::confirmLeave(pages); };
    router::Router r(std::move(config));
    r.view()->show();
    r.start();
    r.push(QStringLiteral("/form"));

    // A clean form is left without a question.
    r.pop();
    EXPECT_EQ(r.location(), QStringLiteral("/list"));
    EXPECT_EQ(asked, 0);

    // Both ways of leaving run through the same steps, since `go` replaces the stack and `pop`
    // removes its top, yet either one drops the form's page.
    const struct
    {
        const char *what;
        std::function<void()> leave;
    } ways[] = {{"go", [&] { r.go(QStringLiteral("/list")); }}, {"pop", [&] { r.pop(); }}};
    for (const auto &way : ways) {
        r.push(QStringLiteral("/form"));
        ASSERT_NE(form, nullptr);
        // Typing is what makes the form count as changed; the untouched form above was left
        // without a question. From here `asked` goes 0, then 1 when leaving is refused, stays 1
        // across the push and pop of `/upload`, and reaches 2 when leaving is allowed.
        QTest::keyClicks(form->textField(QStringLiteral("name"))->lineEdit(), QStringLiteral("Asha"));
        asked = 0;
        discard = false;
        way.leave();
        EXPECT_EQ(asked, 1) << way.what;
        EXPECT_EQ(r.location(), QStringLiteral("/form")) << way.what << ": kept";
        EXPECT_EQ(form->textField(QStringLiteral("name"))->text(), QStringLiteral("Asha")) << way.what;
        // A page pushed over the form drops nothing, so nothing is asked.
        r.push(QStringLiteral("/upload"));
        // The page dropped here is `/upload`, which has no form in it. The form below it is still
        // on the stack with its text.
        r.pop();
        EXPECT_EQ(asked, 1) << way.what;
        discard = true;
        way.leave();
        EXPECT_EQ(asked, 2) << way.what;
        EXPECT_EQ(r.location(), QStringLiteral("/list")) << way.what;
    }

    // A redirect after signing out never waits for an answer.
    r.push(QStringLiteral("/form"));
    QTest::keyClicks(form->textField(QStringLiteral("name"))->lineEdit(), QStringLiteral("Ravi"));
    // `discard` is still true from the loop, so arriving at `/login` would not show that the
    // question was skipped. The counter, set back to zero here, is what shows it.
    asked = 0;
    signedIn = false;
    r.refresh();
    EXPECT_TRUE(waitUntil([&] { return r.location() == QStringLiteral("/login"); }));
    EXPECT_EQ(asked, 0);
}

// ---- route guard ----

namespace {

// Makes a user for the guard tests: a probe user of the role, given a user id, a school and an
// approval state. The default is an approved member, so tests about roles need not mention
// approval.
AppUser shellUser(UserRole role, const char *approval = "approved")
{
    AppUser user = router::probeUser(role);
    user.uid = QStringLiteral("u1");
    user.schoolId = QStringLiteral("S1");
    user.approvalStatus = QString::fromLatin1(approval);
    // Derived from the status text so that the two fields cannot disagree. With `rejected` or
    // `pending_school_approval` it is false.
    user.approved = user.approvalStatus == QLatin1String("approved");
    return user;
}

} // namespace

// Calls `guardRedirect` with a sign-in state, a tenant session and a location, and compares its
// single answer. Nothing is followed further: a row gives the next location, not the place where a
// chain of redirects would end.
TEST(RouteGuardTest, EdgeCases)
{
    const AuthState initial = AuthState::initial();
    const AuthState nobody = AuthState::unauthenticated();
    const auto as = [](UserRole role, const char *approval = "approved") {
        return AuthState::authenticated(shellUser(role, approval));
    };
    // Three sessions that differ in one respect each: nothing set, a password change demanded, and
    // a preview of school `S9`, which is not the user's own school `S1`.
    TenantSession none;
    TenantSession mustChange;
    mustChange.mustChangePassword = true;
    TenantSession preview;
    preview.isPreview = true;
    preview.schoolId = QStringLiteral("S9");

    struct Case
    {
        const char *what;
        AuthState auth;
        TenantSession tenant;
        const char *location;
        const char *expected; // nullptr: stays
    };
    // The rows go from the state of the account to the rights of the role. While the session is
    // being restored the answer is the splash page, a signed-out user gets the login, and an
    // unapproved one the approval pages, whatever the role may open. With a forced password
    // change, `/login` first leads to the role's home, while a dashboard page such as
    // `/dashboard/students` leads to the password page. A refused role gets `/unauthorized`,
    // except the super admin without a preview, who is sent to the operator's own home.
    const Case cases[] = {
        {"restoring", initial, none, "/dashboard/students", "/splash"},
        {"restoring on splash", initial, none, "/splash", nullptr},
        {"signed out", nobody, none, "/dashboard/students", "/login"},
        {"signed out on sign-up", nobody, none, "/signup", nullptr},
        {"pending approval", as(UserRole::schoolAdmin, "pending_school_approval"), none, "/dashboard/school-admin",
         "/waiting-approval"},
        {"pending on sign-up", as(UserRole::teacher, "pending_school_approval"), none, "/signup", nullptr},
        {"rejected", as(UserRole::teacher, "rejected"), none, "/dashboard/teacher", "/rejected-approval"},
        {"changes requested", as(UserRole::teacher, "changes_requested"), none, "/login", "/rejected-approval"},
        {"rejected stays", as(UserRole::teacher, "rejected"), none, "/rejected-approval", nullptr},
        {"approved on waiting", as(UserRole::parent), none, "/waiting-approval", "/dashboard/parent"},
        {"forced change", as(UserRole::schoolAdmin), mustChange, "/dashboard/students", "/force-password-change"},
        {"forced change on login", as(UserRole::schoolAdmin), mustChange, "/login", "/dashboard/school-admin"},
        {"forced change stays", as(UserRole::schoolAdmin), mustChange, "/force-password-change", nullptr},
        {"change done", as(UserRole::schoolAdmin), none, "/force-password-change", "/dashboard/school-admin"},
        {"signed in on login", as(UserRole::teacher), none, "/login", "/dashboard/teacher"},
        {"teacher portal", as(UserRole::teacher), none, "/dashboard/teacher/leave", nullptr},
        {"accountant in teacher portal", as(UserRole::accountant), none, "/dashboard/teacher/leave", "/unauthorized"},
        {"admin in teacher portal", as(UserRole::schoolAdmin), none, "/dashboard/teacher/leave", nullptr},
        {"teacher on search", as(UserRole::teacher), none, "/dashboard/search", "/unauthorized"},
        {"receptionist new student", as(UserRole::receptionist), none, "/dashboard/students/new", "/unauthorized"},
        {"receptionist staff list", as(UserRole::receptionist), none, "/dashboard/staffs", nullptr},
        {"super admin without preview", as(UserRole::superAdmin), none, "/dashboard/school-admin",
         "/dashboard/super-admin"},
        {"super admin previewing", as(UserRole::superAdmin), preview, "/dashboard/school-admin", nullptr},
        {"uncovered dashboard location", as(UserRole::schoolAdmin), none, "/dashboard/zzz", "/unauthorized"},
        {"not under dashboard", as(UserRole::parent), none, "/unauthorized", nullptr},
        {"backup needs admin", as(UserRole::accountant), none, "/dashboard/settings/backup-restore", "/unauthorized"},
        // Approving accounts needs administrator access, not any portal permission.
        {"teacher on approvals", as(UserRole::teacher), none, "/dashboard/school-admin/approvals", "/unauthorized"},
        {"parent on approvals", as(UserRole::parent), none, "/dashboard/school-admin/approvals", "/unauthorized"},
        {"student on approvals", as(UserRole::student), none, "/dashboard/school-admin/approvals/x", "/unauthorized"},
        {"principal on approvals", as(UserRole::principal), none, "/dashboard/school-admin/approvals", nullptr},
        // "/facilities" pages are checked as their "/dashboard/facilities" twins.
        {"parent on hostel", as(UserRole::parent), none, "/facilities/hostel", "/unauthorized"},
        {"student on visitors", as(UserRole::student), none, "/facilities/visitors", "/unauthorized"},
        {"parent on facilities", as(UserRole::parent), none, "/facilities", "/unauthorized"},
        {"admin on hostel", as(UserRole::schoolAdmin), none, "/facilities/hostel", nullptr},
        {"transport manager on transport", as(UserRole::transportManager), none, "/facilities/transport", nullptr},
        // The payroll page lists a member's own payslips: every role paid by the school opens it, and only it
        // of HR; a family does not.
        {"librarian on payroll", as(UserRole::librarian), none, "/dashboard/hr/payroll", nullptr},
        {"inventory manager on payroll", as(UserRole::inventoryManager), none, "/dashboard/hr/payroll", nullptr},
        {"transport manager on payroll", as(UserRole::transportManager), none, "/dashboard/hr/payroll", nullptr},
        {"teacher on payroll", as(UserRole::teacher), none, "/dashboard/hr/payroll", nullptr},
        {"librarian on employees", as(UserRole::librarian), none, "/dashboard/hr/employees", "/unauthorized"},
        {"teacher on payroll's neighbour", as(UserRole::teacher), none, "/dashboard/hr/payroll-x", "/unauthorized"},
        {"parent on payroll", as(UserRole::parent), none, "/dashboard/hr/payroll", "/unauthorized"},
        {"student on payroll", as(UserRole::student), none, "/dashboard/hr/payroll", "/unauthorized"},
    };
    for (const Case &c : cases) {
        const auto got = router::guardRedirect(c.auth, c.tenant, QString::fromLatin1(c.location));
        // Both sides are turned into text, with `(stays)` for no redirect, so a failure prints
        // readable locations. The null check on `expected` is needed, because a `std::string` may
        // not be made from a null pointer.
        const std::string shown = got ? got->toStdString() : std::string("(stays)");
        const std::string expected = c.expected ? std::string(c.expected) : std::string("(stays)");
        EXPECT_EQ(shown, expected) << c.what << " at " << c.location;
    }
}

// The prefix rules of the areas below "/dashboard", each with a role it lets in and one it keeps out. The
// first rule whose prefix matches decides, so a longer prefix must come before the shorter one it starts
// with ("/dashboard/students" before "/dashboard/student", "/dashboard/settings/backup-restore" before
// "/dashboard/settings"); the cases marked "order" fail when such a pair is swapped.
TEST(RouteGuardTest, EveryPrefixRuleLetsInItsRolesAndKeepsOthersOut)
{
    struct Case
    {
        UserRole role;
        const char *location;
        // True means that the guard gives no redirect. For false any redirect will do; where a
        // refused user is sent is checked in the table of edge cases above.
        bool allowed;
    };
    // How a swapped pair shows up: `/dashboard/teachers/t1` also starts with `/dashboard/teacher`,
    // whose rule admits teachers, as `/dashboard/teacher-tools` shows. If that shorter prefix were
    // tried first, the teacher would be let in and the row expecting false would fail. Some pairs
    // also show narrower rules inside an area: a parent opens `/dashboard/teachers/t1` but not its
    // `edit` page, and the library's catalogue but not `issue-return`.
    const Case cases[] = {
        {UserRole::superAdmin, "/dashboard/super-admin/tenants", true},
        {UserRole::schoolAdmin, "/dashboard/super-admin/tenants", false},
        {UserRole::schoolAdmin, "/dashboard/schools/s1", false},
        {UserRole::teacher, "/dashboard/school-admin/overview", true},
        {UserRole::accountant, "/dashboard/school-admin/overview", false},
        {UserRole::accountant, "/dashboard/settings/profile", true},
        {UserRole::accountant, "/dashboard/settings/backup-restore/x", false}, // order
        {UserRole::accountant, "/dashboard/payments/history", true},
        {UserRole::librarian, "/dashboard/payments/history", false},
        {UserRole::accountant, "/dashboard/hr/x", true},
        {UserRole::librarian, "/dashboard/hr/x", false},
        {UserRole::teacher, "/dashboard/compliance/calendar", true},
        {UserRole::parent, "/dashboard/compliance/calendar", false},
        {UserRole::librarian, "/dashboard/tasks/planner", true},
        {UserRole::parent, "/dashboard/tasks/planner", false},
        {UserRole::superAdmin, "/dashboard/saas/tenants", true},
        {UserRole::schoolAdmin, "/dashboard/saas/tenants", false},
        {UserRole::schoolAdmin, "/dashboard/reports/x", true},
        {UserRole::accountant, "/dashboard/analytics/x", false},
        {UserRole::parent, "/dashboard/helpdesk/ticket", true},
        {UserRole::student, "/dashboard/notifications/x", true},
        {UserRole::parent, "/dashboard/ai/x", true},
        {UserRole::schoolAdmin, "/dashboard/offline/queue", true},
        {UserRole::teacher, "/dashboard/documents/x", false},
        {UserRole::parent, "/dashboard/events/x", true},
        {UserRole::accountant, "/dashboard/events/x", false},
        {UserRole::receptionist, "/dashboard/admissions/a1", true},
        {UserRole::receptionist, "/dashboard/admissions/new", false},
        {UserRole::teacher, "/dashboard/admissions/a1", false},
        {UserRole::teacher, "/dashboard/students/s1", true},
        {UserRole::teacher, "/dashboard/students/s1/edit", false},
        {UserRole::teacher, "/dashboard/students/archived", false},
        {UserRole::accountant, "/dashboard/students/s1", false},
        {UserRole::student, "/dashboard/students/s1", false}, // order
        {UserRole::student, "/dashboard/student/fees", true},
        {UserRole::teacher, "/dashboard/student/fees", false},
        {UserRole::parent, "/dashboard/teachers/t1", true},
        {UserRole::parent, "/dashboard/teachers/t1/edit", false},
        {UserRole::teacher, "/dashboard/teachers/t1", false}, // order
        {UserRole::teacher, "/dashboard/teacher-tools", true},
        {UserRole::parent, "/dashboard/teacher-tools", false},
        {UserRole::schoolAdmin, "/dashboard/parents/p1", true},
        {UserRole::parent, "/dashboard/parents/p1", false}, // order
        {UserRole::parent, "/dashboard/parent/children", true},
        {UserRole::teacher, "/dashboard/parent/children", false},
        {UserRole::receptionist, "/dashboard/staffs/s1", true},
        {UserRole::receptionist, "/dashboard/staffs/new", false},
        {UserRole::librarian, "/dashboard/staffs/s1", false}, // order
        {UserRole::librarian, "/dashboard/staff/profile", true},
        {UserRole::teacher, "/dashboard/staff/profile", false},
        {UserRole::teacher, "/dashboard/academics/homework/h1", true},
        {UserRole::parent, "/dashboard/academics/examination/e1", true},
        {UserRole::student, "/dashboard/academics/timetable/t1", true},
        {UserRole::parent, "/dashboard/academics/subjects", false},
        {UserRole::accountant, "/dashboard/academics/homework/h1", false},
        {UserRole::librarian, "/dashboard/library/issue-return", true},
        {UserRole::parent, "/dashboard/library/issue-return", false},
        {UserRole::parent, "/dashboard/library/catalogue", true},
        {UserRole::accountant, "/dashboard/library/catalogue", false},
        {UserRole::inventoryManager, "/dashboard/inventory/transactions", true},
        {UserRole::librarian, "/dashboard/inventory/items", false},
        {UserRole::transportManager, "/dashboard/transport/assignments", true},
        {UserRole::receptionist, "/dashboard/transport/routes", false},
        {UserRole::accountant, "/dashboard/fees/collection", true},
        {UserRole::parent, "/dashboard/fees/collection", false},
        {UserRole::parent, "/dashboard/fees/mine", true},
        {UserRole::parent, "/dashboard/financials/structures", false},
        {UserRole::schoolAdmin, "/dashboard/id-cards/print", true},
        {UserRole::teacher, "/dashboard/id-cards/print", false},
        {UserRole::schoolAdmin, "/dashboard/certificates/generate", true},
        {UserRole::teacher, "/dashboard/certificates/generate", false},
        {UserRole::teacher, "/dashboard/communications/logs", true},
        {UserRole::teacher, "/dashboard/communications/gateway", false},
        {UserRole::parent, "/dashboard/communications/x", false},
        {UserRole::schoolAdmin, "/dashboard/support/x", true},
        {UserRole::parent, "/dashboard/support/x", false},
        {UserRole::parent, "/dashboard/chat/room", true},
        {UserRole::accountant, "/dashboard/chat/room", false},
        {UserRole::accountant, "/dashboard/attendance/mine", true},
        {UserRole::teacher, "/dashboard/calendar/x", true},
        {UserRole::accountant, "/dashboard/calendar/x", false},
        {UserRole::schoolAdmin, "/dashboard/structure/classes", true},
        {UserRole::teacher, "/dashboard/structure/classes", false},
        {UserRole::teacher, "/dashboard/users/u1", false},
        {UserRole::parent, "/dashboard/parent/fees/ledger/12", true},
        {UserRole::student, "/dashboard/parent/fees/ledger/12", false},
        {UserRole::receptionist, "/dashboard/parent/fees/ledger/12", false},
        {UserRole::student, "/dashboard/student/fees", true},
        {UserRole::parent, "/dashboard/student/fees", false},
        {UserRole::student, "/dashboard/financials/receipt", true},
        {UserRole::student, "/dashboard/financials/collection/L1", false},
        // The school's administrator opens the assistant and comes back to it from its pages; so does a
        // teacher, whom the class panel sends there.
        {UserRole::schoolAdmin, "/dashboard/ai", true},
        {UserRole::principal, "/dashboard/ai", true},
        {UserRole::schoolAdmin, "/dashboard/ai/decision-support", true},
        {UserRole::teacher, "/dashboard/ai", true},
    };
    for (const Case &c : cases) {
        // The user is approved and the tenant session is the default one, so account state cannot
        // cause a redirect and the role alone decides.
        const auto got = router::guardRedirect(AuthState::authenticated(shellUser(c.role)), {}, QString::fromLatin1(c.location));
        EXPECT_EQ(!got.has_value(), c.allowed)
            << auth::UserRoleX::label(c.role).toStdString() << " at " << c.location << " -> "
            << got.value_or(QStringLiteral("(stays)")).toStdString();
    }
}

TEST(RouteGuardTest, ExactRouteMapComesFromTheSidebarOfEveryRole)
{
    using auth::AppPermission;
    // The list is the source of the map from exact routes to permissions. Adding or removing a
    // sidebar entry changes the count below, which has to be updated along with it.
    const auto destinations = presentation::AppNavigation::allNavDestinations();
    // The operator's entries, every school role's, and the school's User Management and Academics.
    EXPECT_EQ(destinations.size(), 68);
    for (const auto &destination : destinations) {
        // A destination names its permission as text. If the text matches no known permission the
        // lookup is empty, and the message prints the entry's route and the text that did not
        // resolve.
        EXPECT_TRUE(router::navPermission(destination).has_value())
            << destination.route.toStdString() << " names no permission: " << destination.permission.toStdString();
    }
    EXPECT_EQ(router::navPermissionForRoute(QStringLiteral("/dashboard/financials")),
              AppPermission::dashboardStaffView);
    // The teachers' assistant entry comes last and names the route; the guard decides "/dashboard/ai" by its
    // own rule (the case table above), whatever the map says.
    EXPECT_EQ(router::navPermissionForRoute(QStringLiteral("/dashboard/ai")), AppPermission::dashboardTeacherView);
    EXPECT_EQ(router::navPermissionForRoute(QStringLiteral("/dashboard/users")), AppPermission::dashboardAdminView);
    EXPECT_EQ(router::navPermissionForRoute(QStringLiteral("/dashboard/academics")), AppPermission::dashboardAdminView);
    // The staff portal's admissions are offered to those who see the school's admissions.
    EXPECT_EQ(router::navPermissionForRoute(QStringLiteral("/dashboard/staff/admissions")),
              AppPermission::admissionsView);
    EXPECT_EQ(router::navPermissionForRoute(QStringLiteral("/dashboard/library")), AppPermission::libraryManage);
    // The map knows exact routes only. The page below `/dashboard/students` has no sidebar entry,
    // so the lookup is empty instead of falling back to the parent's permission; the guard covers
    // such pages with its prefix rules.
    EXPECT_FALSE(router::navPermissionForRoute(QStringLiteral("/dashboard/students/new")));
}

// The top bar offers the global search to exactly those its page admits: a parent, a student or a teacher
// who pressed it would land on "Access Denied".
TEST(RouteGuardTest, TheSearchIsOfferedToThoseItsPageAdmits)
{
    const TenantSession tenant;
    int refused = 0;
    // The list mixes roles on both sides of the rule, so the comparison is made for users who are
    // admitted and for users who are refused.
    for (const UserRole role : {UserRole::parent, UserRole::student, UserRole::teacher, UserRole::schoolAdmin,
                                UserRole::accountant, UserRole::librarian, UserRole::receptionist}) {
        const AppUser user = shellUser(role);
        // The guard's own answer is the reference: no redirect for the search page means admitted.
        // The button's flag comes from `shellUserOf`, and the two must agree for each role.
        const bool admitted = !router::guardRedirect(AuthState::authenticated(user), tenant, QStringLiteral("/dashboard/search"));
        EXPECT_EQ(router::shellUserOf(user).searchAllowed, admitted) << auth::UserRoleX::storedText(role).toStdString();
        refused += admitted ? 0 : 1;
    }
    // Fixed points beside the comparison. If both sides changed together, say by admitting
    // everyone, the loop would still pass; these lines and the minimum of three refusals would
    // not.
    EXPECT_FALSE(router::shellUserOf(shellUser(UserRole::parent)).searchAllowed);
    EXPECT_TRUE(router::shellUserOf(shellUser(UserRole::accountant)).searchAllowed);
    EXPECT_GE(refused, 3);
}

// A page under a role's home without an entry of its own lights no entry; "Dashboard" stands for the home only.
TEST(RouteGuardTest, APageUnderARolesHomeDoesNotLightItsDashboard)
{
    using presentation::AppNavigation;
    const struct
    {
        const char *role;
        const char *location;
        // An empty string means that no sidebar entry is highlighted.
        const char *active;
    } cases[] = {
        {"teacher", "/dashboard/teacher/leave", ""},
        {"teacher", "/dashboard/teacher", "/dashboard/teacher"},
        {"teacher", "/dashboard/teacher/timetable", "/dashboard/teacher/timetable"},
        {"receptionist", "/dashboard/staff/leave", ""},
        {"schooladmin", "/dashboard/school-admin", "/dashboard/school-admin"},
        {"schooladmin", "/dashboard/students/new", "/dashboard/students"},
    };
    for (const auto &c : cases) {
        const auto items = AppNavigation::rawNavItems(QString::fromLatin1(c.role));
        // Needed for the rows that expect an empty answer: with no items at all nothing could be
        // highlighted, and those rows would pass without testing anything.
        ASSERT_FALSE(items.isEmpty()) << c.role;
        // A page below an ordinary entry lights that entry, so `/dashboard/students/new` gives
        // `/dashboard/students`. A role's home is treated differently: `/dashboard/teacher/leave`
        // does not light `/dashboard/teacher`, although it starts with it, while
        // `/dashboard/teacher/timetable` has its own entry and lights that.
        EXPECT_EQ(AppNavigation::activeRoute(items, QString::fromLatin1(c.location)), QString::fromLatin1(c.active))
            << c.role << " at " << c.location;
    }
}

// Whoever holds the tasks' right finds the tasks in the sidebar, an assignee without Task Manager's rights too,
// and the guard lets each in, with a task to open.
TEST(RouteGuardTest, EveryHolderOfTheTasksRightFindsTheTasksInTheSidebar)
{
    // Goes through the roles the enumeration helper lists, not a list written here, so a role
    // added there is checked without a change to this test.
    for (const UserRole role : auth::UserRoleX::values()) {
        const AppUser user = shellUser(role);
        const auto items = router::navItems(user);
        const bool listed = std::any_of(items.begin(), items.end(), [](const presentation::NavDestination &item) {
            return item.route == QLatin1String("/dashboard/tasks");
        });
        // An equality, so it holds in both directions: a holder of the right must find the entry,
        // and a role without the right must not be shown it.
        EXPECT_EQ(listed, user.hasPermission(auth::AppPermission::tasksView)) << auth::UserRoleX::label(role).toStdString();
        if (listed) {
            // The location is passed with its query. The guard has to judge the path and let
            // `?task=t1` through, or a link to a single task would be refused where the plain page
            // is open.
            EXPECT_FALSE(router::guardRedirect(AuthState::authenticated(user), {}, QStringLiteral("/dashboard/tasks?task=t1")))
                << auth::UserRoleX::label(role).toStdString();
        }
    }
}

TEST(LandingRoutesTest, EachRoleLandsOnItsHome)
{
    // Must name each role that `values()` returns. `at` throws for a missing key, so a new role
    // without a landing page here fails the test instead of being passed over.
    const std::map<UserRole, const char *> expected = {
        {UserRole::superAdmin, "/dashboard/super-admin"},   {UserRole::schoolAdmin, "/dashboard/school-admin"},
        {UserRole::campusAdmin, "/dashboard/school-admin"}, {UserRole::principal, "/dashboard/school-admin"},
        {UserRole::vicePrincipal, "/dashboard/school-admin"}, {UserRole::teacher, "/dashboard/teacher"},
        {UserRole::classTeacher, "/dashboard/teacher"},     {UserRole::accountant, "/dashboard/staff"},
        {UserRole::librarian, "/dashboard/staff"},          {UserRole::receptionist, "/dashboard/staff"},
        {UserRole::transportManager, "/dashboard/staff"},   {UserRole::inventoryManager, "/dashboard/staff"},
        {UserRole::hrManager, "/dashboard/staff"},          {UserRole::parent, "/dashboard/parent"},
        {UserRole::student, "/dashboard/student"},
    };
    for (const UserRole role : auth::UserRoleX::values()) {
        const AppUser user = shellUser(role);
        EXPECT_EQ(auth::homeForRole(user).toStdString(), expected.at(role)) << auth::UserRoleX::label(role).toStdString();
        // Every landing location is a route the guard lets that role see.
        EXPECT_FALSE(router::guardRedirect(AuthState::authenticated(user), {}, auth::homeForRole(user)))
            << auth::UserRoleX::label(role).toStdString();
    }
}

// ---- the route table ----

TEST(AppRoutesTest, EveryScreenIsReachedWithItsArguments)
{
    // Neither a container nor a screen registry is set, so the builders below return an
    // `UnavailableScreen`. It remembers the screen class and the arguments it was asked for, which
    // lets the route table be checked without any real screen.
    router::AppRouteContext context;
    context.shell = [] {
        struct Frame : router::ShellFrame
        {
            void showPage(QWidget *page, const RouterState &) override { page->setParent(this); }
        };
        return new Frame;
    };
    const auto routes = router::buildAppRoutes(context);
    // Asserted, not merely expected, because `back()` is used next and must not be called on an
    // empty table. The shell has to be the last entry for the checks that follow.
    ASSERT_EQ(routes.size(), 8u);
    ASSERT_TRUE(routes.back().isShell());
    EXPECT_EQ(routes.back().routes.size(), 46u);
    // Counts an entry as one plus all entries below it. The small student table in the first test
    // would give 5: the parent, `new`, `books/new`, `:id` and `edit`. It is a `std::function`
    // because a lambda cannot call itself by name otherwise.
    std::function<int(const std::vector<router::RouteEntry> &)> count = [&](const auto &entries) {
        int n = 0;
        for (const auto &e : entries) {
            n += 1 + count(e.routes);
        }
        return n;
    };
    // Any route added to or removed from the shell, at whatever depth, changes this total; the 46
    // above counts its direct children alone.
    EXPECT_EQ(count(routes.back().routes), 303);

    struct Case
    {
        const char *location;
        const char *screen;
        // Lists the arguments to compare, as text, with booleans written `true` or `false`. An
        // argument that is not listed here is not checked.
        std::vector<std::pair<const char *, const char *>> arguments;
    };
    // Rows to read before changing how a query is taken: `offline` counts as set for `1` but not
    // for `true`, whereas `bulk=true` does count. For an upload, `studentId=s1` becomes the owner,
    // but an explicit `ownerId=o1` wins over it, and `kindGiven` tells whether a kind was in the
    // query. The certificate type is lower-cased, `TC` to `tc`, and is `bonafide` when left out.
    // Fixed names win over ids: `/dashboard/reports/audit` opens the audit logs,
    // `/dashboard/reports/r9` a report.
    const std::vector<Case> cases = {
        {"/dashboard/students/new", "StudentFormScreen", {}},
        {"/dashboard/students/import", "StudentImportScreen", {{"moduleKey", "student"}}},
        {"/dashboard/students/import-history", "ImportHistoryScreen", {}},
        {"/dashboard/students/S-7", "StudentDetailsScreen", {{"id", "S-7"}}},
        {"/dashboard/students/S-7/edit", "StudentFormScreen", {{"id", "S-7"}}},
        {"/dashboard/staffs/archived", "ArchivedStaffsScreen", {}},
        {"/dashboard/payments/collect?offline=1", "PaymentCollectScreen", {{"offline", "true"}}},
        {"/dashboard/payments/collect?offline=true", "PaymentCollectScreen", {{"offline", "false"}}},
        {"/dashboard/compliance/portal/aishe", "CompliancePortalScreen", {{"portalKey", "aishe"}}},
        {"/dashboard/saas/tenants/T1", "SaasTenantDetailScreen", {{"tenantId", "T1"}}},
        // One examination form, however it is reached.
        {"/dashboard/academics/exams", "ExaminationListScreen", {}},
        {"/dashboard/academics/exams/new", "ExaminationFormScreen", {}},
        {"/dashboard/academics/exams/e1", "ExaminationFormScreen", {{"id", "e1"}}},
        {"/dashboard/reports/list?category=fees", "ReportListScreen", {{"category", "fees"}}},
        {"/dashboard/reports/audit", "AuditLogsScreen", {}},
        {"/dashboard/reports/r9", "ReportDetailsScreen", {{"id", "r9"}}},
        {"/dashboard/ai/generator", "AiGeneratorScreen", {{"type", "Lesson"}}},
        {"/dashboard/ai/templates", "AiPromptsScreen", {}},
        {"/dashboard/documents/list?favorites=true", "DocumentListScreen", {{"favoritesOnly", "true"}}},
        {"/dashboard/documents/upload?studentId=s1&kind=tc", "DocumentUploadScreen",
         {{"ownerId", "s1"}, {"kind", "tc"}, {"lockCategory", "true"}, {"kindGiven", "true"}}},
        {"/dashboard/documents/upload?ownerId=o1&studentId=s1&lockCategory=1", "DocumentUploadScreen",
         {{"ownerId", "o1"}, {"lockCategory", "true"}, {"kindGiven", "false"}}},
        {"/dashboard/documents/preview/d1", "DocumentPreviewScreen", {{"id", "d1"}}},
        {"/dashboard/schools/new", "SchoolFormScreen", {}},
        {"/dashboard/structure/classes/c1", "ClassFormScreen", {{"id", "c1"}}},
        {"/dashboard/academics/homework/list/pending", "HomeworkListScreen", {}},
        {"/dashboard/academics/homework/edit/h1", "HomeworkFormScreen", {{"id", "h1"}}},
        {"/dashboard/academics/examination/report-cards/detail/rc1", "ReportCardDetailScreen",
         {{"reportCardId", "rc1"}}},
        {"/dashboard/academics/examination/report-cards/e1", "ReportCardListScreen", {{"examId", "e1"}}},
        {"/dashboard/academics/examination/new", "ExaminationFormScreen", {}},
        // The examination hub's tiles: the examination is chosen on the screen.
        {"/dashboard/academics/examination/schedule", "ExamScheduleScreen", {}},
        {"/dashboard/academics/examination/schedule/e2", "ExamScheduleScreen", {{"examId", "e2"}}},
        {"/dashboard/academics/examination/analytics", "ResultAnalyticsScreen", {}},
        {"/dashboard/academics/examination/analytics/e2", "ResultAnalyticsScreen", {{"examId", "e2"}}},
        // A task's notification opens the task.
        {"/dashboard/tasks?task=t1", "TaskDashboardScreen", {{"task", "t1"}}},
        {"/dashboard/academics/examination/e5", "ExaminationFormScreen", {{"id", "e5"}}},
        {"/dashboard/academics/timetable", "TimetableBuilderScreen", {}},
        {"/dashboard/certificates/generate?type=TC&bulk=true", "CertificateGeneratorScreen",
         {{"type", "tc"}, {"bulk", "true"}, {"autoArchive", "false"}}},
        {"/dashboard/certificates/generate", "CertificateGeneratorScreen", {{"type", "bonafide"}}},
        // Withdrawing the student is never read from a location's text.
        {"/dashboard/certificates/generate?type=transfer&studentId=s1&autoArchive=1", "CertificateGeneratorScreen",
         {{"type", "transfer"}, {"studentId", "s1"}, {"autoArchive", "false"}}},
        {"/dashboard/financials/ledgers", "StudentFeesListScreen", {{"filter", "All"}}},
        {"/dashboard/financials/collection/L1", "FeeCollectionScreen", {{"ledgerId", "L1"}}},
        {"/dashboard/financials/bank-book", "CashBankBookScreen", {{"book", "bank"}}},
        {"/dashboard/financials/income", "ExpenseIncomeScreen", {{"expense", "false"}}},
        {"/dashboard/financials/ledgers-gl", "FinancialStatementsScreen", {{"view", "ledgers-gl"}}},
        {"/dashboard/financials/analytics", "ReportsDashboardScreen", {}},
        {"/dashboard/communications/compose?channel=email&category=certificate", "ComposeMessageScreen",
         {{"channel", "email"}, {"category", "certificate"}}},
        {"/dashboard/communications/delivery", "CommunicationLogsScreen",
         {{"title", "Delivery Logs"}, {"deliveryOnly", "true"}}},
        {"/dashboard/chat/room-1", "ChatRoomScreen", {{"roomId", "room-1"}}},
        {"/dashboard/library/books/new", "LibraryBookFormScreen", {}},
        {"/dashboard/facilities/transport/assignments", "TransportAssignmentScreen", {}},
        {"/facilities/hostel", "HostelListScreen", {}},
        {"/dashboard/users/u1", "UserFormScreen", {{"id", "u1"}}},
        {"/dashboard/executive", "ExecutiveDashboardHubScreen", {}},
        // The facilities overview inside the main frame; the visitor desk registered first answers its path.
        {"/dashboard/facilities", "FacilitiesDashboardScreen", {}},
        {"/dashboard/facilities/hostel", "HostelListScreen", {}},
        {"/dashboard/facilities/visitors", "VisitorsDashboardScreen", {}},
        {"/dashboard/parent/fees", "ParentPortalFeesScreen", {}},
        {"/dashboard/parent/fees/ledger/12", "ParentPortalFeeLedgerScreen", {{"studentId", "12"}}},
        {"/dashboard/student/fees", "StudentPortalFeesScreen", {}},
    };
    for (const Case &c : cases) {
        const RouterState parsed = router::Router::parseLocation(QString::fromLatin1(c.location));
        const auto match = router::matchLocation(routes, parsed.matchedLocation);
        ASSERT_TRUE(match.has_value()) << c.location;
        // The path parameters become known only through the match, so they are copied into the
        // state before the builder runs. Without this step the screens with an id in their path
        // would not receive it.
        RouterState state = parsed;
        state.pathParameters = match->pathParameters;
        // No router or parent widget takes the page here, so the unique pointer owns it and
        // destroys it at the end of each case.
        std::unique_ptr<QWidget> built(match->entry->builder(state));
        // Gives null when the builder returned any other kind of widget, and the assertion after
        // it then names the location.
        auto *screen = qobject_cast<router::UnavailableScreen *>(built.get());
        ASSERT_NE(screen, nullptr) << c.location;
        EXPECT_EQ(screen->screenClass().toStdString(), c.screen) << c.location;
        for (const auto &[name, value] : c.arguments) {
            EXPECT_EQ(screen->argument(QString::fromLatin1(name)).toStdString(), value) << c.location << " " << name;
        }
    }

    // Extra values: the receipt map and the admission record.
    Json receipt = {{"receiptNumber", "R-1"}, {"amount", 1500.5}};
    // The second argument travels beside the location as its extra value. The builder reads the
    // receipt's fields from this map, and numbers arrive as text, so 1500.5 is compared as
    // `1500.5`.
    RouterState receiptState = router::Router::parseLocation(QStringLiteral("/dashboard/financials/receipt"), receipt);
    const auto receiptMatch = router::matchLocation(routes, receiptState.matchedLocation);
    ASSERT_TRUE(receiptMatch);
    std::unique_ptr<QWidget> receiptPage(receiptMatch->entry->builder(receiptState));
    auto *receiptScreen = qobject_cast<router::UnavailableScreen *>(receiptPage.get());
    ASSERT_NE(receiptScreen, nullptr);
    EXPECT_EQ(receiptScreen->argument(QStringLiteral("receiptNumber")), QStringLiteral("R-1"));
    EXPECT_EQ(receiptScreen->argument(QStringLiteral("amount")), QStringLiteral("1500.5"));
    // The student list hands the withdrawal over beside the location.
    RouterState handedOver = router::Router::parseLocation(
        QStringLiteral("/dashboard/certificates/generate?type=transfer&studentId=s1"), Json {{"autoArchive", true}});
    // The counterpart of the table row with `autoArchive=1` in the query, which gives `false`.
    // Here the location has no such parameter and the flag comes in the extra map, and that alone
    // turns it to `true`.
    const auto generatorMatch = router::matchLocation(routes, handedOver.matchedLocation);
    ASSERT_TRUE(generatorMatch);
    handedOver.pathParameters = generatorMatch->pathParameters;
    std::unique_ptr<QWidget> generatorPage(generatorMatch->entry->builder(handedOver));
    auto *generator = qobject_cast<router::UnavailableScreen *>(generatorPage.get());
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->argument(QStringLiteral("autoArchive")), QStringLiteral("true"));
    // Without the map the screen opens empty instead of failing.
    RouterState bare = router::Router::parseLocation(QStringLiteral("/dashboard/financials/receipt"), std::any(7));
    // The extra is an integer, not a map. The builder must check the type before reading, so that
    // opening the location by other means gives empty fields and no exception.
    std::unique_ptr<QWidget> barePage(receiptMatch->entry->builder(bare));
    EXPECT_TRUE(qobject_cast<router::UnavailableScreen *>(barePage.get())
                    ->argument(QStringLiteral("receiptNumber"))
                    .isEmpty());

    // The title is the class name without its `Screen` ending, split into words at the capitals. A
    // run of capitals stays together up to the next word, so the result is `QR Attendance` and not
    // `Q R Attendance`.
    EXPECT_EQ(router::UnavailableScreen::titleFor(QStringLiteral("QRAttendanceScreen")), QStringLiteral("QR Attendance"));
    EXPECT_EQ(router::UnavailableScreen::titleFor(QStringLiteral("StudentListScreen")), QStringLiteral("Student List"));
}

// The opposite of the test above: with a factory registered for a class, the same route table
// returns the factory's widget, and the request carries what the route knew.
TEST(AppRoutesTest, ARegisteredScreenReplacesTheUnavailablePageAndGetsTheRouteArguments)
{
    // The context holds plain pointers to the container and the registry. Both are declared before
    // the routes and so outlive the builders that may use them.
    providers::ProviderContainer container;
    router::ScreenRegistry screens;
    std::vector<QString> navigated;
    QString seenId;
    QString seenPath;
    // Runs when the route's page is built, not at registration. It copies what the request carries
    // into locals outside, because the request need not live longer than the call.
    screens.add(QStringLiteral("StudentDetailsScreen"), [&](const router::ScreenRequest &request) -> QWidget * {
        seenId = request.argument(QStringLiteral("id"));
        seenPath = request.state.matchedLocation;
        // Called from inside the factory to show that the request's `go` reaches the one given in
        // the context. That one merely records the location, so no navigation happens while the
        // page is being built.
        request.go(QStringLiteral("/dashboard/students/list"));
        auto *page = new QLabel(QStringLiteral("details"));
        page->setObjectName(QStringLiteral("built"));
        return page;
    });
    router::AppRouteContext context;
    context.container = &container;
    context.go = [&](const QString &location) { navigated.push_back(location); };
    context.screens = &screens;
    context.shell = [] {
        struct Frame : router::ShellFrame
        {
            void showPage(QWidget *page, const RouterState &) override { page->setParent(this); }
        };
        return new Frame;
    };
    const auto routes = router::buildAppRoutes(context);
    const auto build = [&](const char *location) {
        const RouterState parsed = router::Router::parseLocation(QString::fromLatin1(location));
        const auto match = router::matchLocation(routes, parsed.matchedLocation);
        // An `ASSERT` cannot stand here: it returns without a value, and this lambda has to return
        // a widget.
        EXPECT_TRUE(match.has_value()) << location;
        RouterState state = parsed;
        state.pathParameters = match->pathParameters;
        return std::unique_ptr<QWidget>(match->entry->builder(state));
    };

    const auto details = build("/dashboard/students/S-7");
    EXPECT_EQ(details->objectName(), QStringLiteral("built"));
    EXPECT_EQ(seenId, QStringLiteral("S-7"));
    EXPECT_EQ(seenPath, QStringLiteral("/dashboard/students/S-7"));
    // The whole list is compared, so the factory must have run exactly once for the one page
    // built.
    EXPECT_EQ(navigated, std::vector<QString> {QStringLiteral("/dashboard/students/list")});
    // A class without a factory still shows the unavailable page.
    const auto form = build("/dashboard/students/new");
    ASSERT_NE(qobject_cast<router::UnavailableScreen *>(form.get()), nullptr);
    // Asked for after a page without a factory was opened. Looking up `StudentFormScreen` must not
    // have added it to the registry, so the one registered class is still the only one listed.
    EXPECT_EQ(screens.screenClasses(), std::vector<QString> {QStringLiteral("StudentDetailsScreen")});
}

} // namespace veltra::test
