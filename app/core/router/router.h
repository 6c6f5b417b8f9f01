#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QStackedWidget;

namespace veltra::router {

// What a page builder and the redirect receive about one navigation.
struct RouterState
{
    // The whole location, query included.
    QString uri;
    // The path of the location, without the query.
    QString matchedLocation;
    // The pattern of the matched entry ("/dashboard/students/:id"); empty when nothing matched.
    QString fullPath;
    // The name of the matched entry, when it has one.
    QString name;
    std::map<QString, QString> pathParameters;
    std::map<QString, QString> queryParameters;
    // The value the navigating code attached, of any type; empty when none.
    std::any extra;
    // Set on the error page: why no screen was shown.
    QString error;

    std::optional<QString> pathParameter(const QString &key) const;
    std::optional<QString> queryParameter(const QString &key) const;
    // The extra value when it holds a T, else nothing.
    template<typename T> const T *extraAs() const { return std::any_cast<T>(&extra); }
};

// The frame that a shell route keeps alive around the pages of its children (the main frame).
class ShellFrame : public QWidget
{
public:
    using QWidget::QWidget;
    // Shows the page of a child route inside the frame. The frame takes the page into its own layout; the
    // router deletes pages it no longer needs.
    virtual void showPage(QWidget *page, const RouterState &state) = 0;
};

using PageBuilder = std::function<QWidget *(const RouterState &state)>;
using ShellBuilder = std::function<ShellFrame *()>;

// One entry of the route table: a path relative to its parent (absolute at the top; it may span several
// segments, and a segment written ":name" is a path parameter), an optional name, the page builder and
// the child entries. A shell entry has no path: its children are shown inside the frame it builds.
struct RouteEntry
{
    QString path;
    QString name;
    PageBuilder builder;
    std::vector<RouteEntry> routes;
    ShellBuilder shell;

    bool isShell() const { return static_cast<bool>(shell); }
};

RouteEntry route(QString path, PageBuilder builder, std::vector<RouteEntry> children = {});
RouteEntry namedRoute(QString path, QString name, PageBuilder builder, std::vector<RouteEntry> children = {});
RouteEntry shellRoute(ShellBuilder shell, std::vector<RouteEntry> children);

// The entry that a location reaches: the first entry, in table order and depth first, whose segments all
// match. Fixed segments are listed before a parameter of the same parent, so "new" is never read as an id.
struct RouteMatch
{
    const RouteEntry *entry = nullptr;
    QString fullPath;
    std::map<QString, QString> pathParameters;
    bool inShell = false;
};
std::optional<RouteMatch> matchLocation(const std::vector<RouteEntry> &routes, const QString &path);

struct RouterConfig
{
    QString initialLocation = QStringLiteral("/");
    std::vector<RouteEntry> routes;
    // Called on every navigation and every refresh with the state of the requested location (also when no
    // entry matches it); answers where to go instead, or nothing to stay.
    std::function<std::optional<QString>(const RouterState &state)> redirect;
    // The page of a location that no entry matches (state.error says why).
    PageBuilder errorBuilder;
    // The page shown instead of one whose builder threw (the exception's text as the second argument).
    std::function<QWidget *(const RouterState &state, const QString &error)> buildFailureBuilder;
    // Redirects followed for one navigation before it ends on the error page.
    int redirectLimit = 8;
    // Asked before `go` drops the pages of the stack or `pop` drops the top one, with those pages; false keeps
    // them and cancels the navigation (unsaved input). A redirect's navigation after a refresh is not asked,
    // and neither is `push`, which drops nothing.
    std::function<bool(const QList<QWidget *> &pages)> leaveGuard;
};

// A declarative URL router over a stack of pages. `go` replaces the stack with the page of the location;
// `push` puts a page on top and `pop` returns to the one below. Pages of the shell's children are shown
// inside one frame that lives as long as a page of the shell is on the stack.
class Router : public QObject
{
    Q_OBJECT
public:
    explicit Router(RouterConfig config, QObject *parent = nullptr);
    ~Router() override;

    // The widget that shows the current page. Made on first call; whoever places it in a layout owns it.
    QWidget *view();
    // Navigates to the initial location when nothing has been shown yet.
    void start();

    void go(const QString &location, std::any extra = {});
    void push(const QString &location, std::any extra = {});
    bool canPop() const;
    void pop();
    // Runs the redirect again on the current location (on the next turn of the event loop; several calls
    // before then run it once).
    void refresh();

    // The current location, query included; empty before the first navigation.
    QString location() const;
    const RouterState &state() const;
    QWidget *currentPage() const;
    ShellFrame *shellFrame() const { return m_frame; }
    const std::vector<RouteEntry> &routes() const { return m_config.routes; }

    // Parses a location: path parameters empty, the query read into queryParameters.
    static RouterState parseLocation(const QString &location, std::any extra = {});

signals:
    void locationChanged(const QString &location);

private:
    struct Page
    {
        RouterState state;
        QPointer<QWidget> widget;
        bool inShell = false;
    };
    enum class Mode { replace, push };

    void navigate(QString location, std::any extra, Mode mode, bool guarded = true);
    bool mayLeave(const QList<QWidget *> &pages) const;
    Page resolve(QString location, std::any extra);
    void show();
    void dropPage(Page &page);
    void runRefresh();

    RouterConfig m_config;
    QPointer<QStackedWidget> m_view;
    QPointer<ShellFrame> m_frame;
    const RouteEntry *m_shellEntry = nullptr;
    std::vector<Page> m_stack;
    RouterState m_emptyState;
    bool m_navigating = false;
    bool m_refreshPending = false;
    struct Pending
    {
        QString location;
        std::any extra;
        Mode mode;
    };
    std::vector<Pending> m_pending;
};

} // namespace veltra::router
