/*
 * Turns locations into pages and keeps the open ones on a stack whose last entry is shown. A
 * navigation goes through navigate, which asks the leave guard when it replaces pages, lets
 * resolve follow redirects and build the page, changes the stack and calls show. Pages inside the
 * shell route are handed to one shared frame, the others go straight into the stacked widget. A
 * navigation requested while another is running is queued and runs after it.
 */
#include "core/router/router.h"

#include "veltra/foundation/async_utils.h"

#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace veltra::router {

std::optional<QString> RouterState::pathParameter(const QString &key) const
{
    const auto it = pathParameters.find(key);
    return it == pathParameters.end() ? std::nullopt : std::optional<QString>(it->second);
}

std::optional<QString> RouterState::queryParameter(const QString &key) const
{
    const auto it = queryParameters.find(key);
    return it == queryParameters.end() ? std::nullopt : std::optional<QString>(it->second);
}

RouteEntry route(QString path, PageBuilder builder, std::vector<RouteEntry> children)
{
    return RouteEntry {std::move(path), QString(), std::move(builder), std::move(children), {}};
}

RouteEntry namedRoute(QString path, QString name, PageBuilder builder, std::vector<RouteEntry> children)
{
    return RouteEntry {std::move(path), std::move(name), std::move(builder), std::move(children), {}};
}

RouteEntry shellRoute(ShellBuilder shell, std::vector<RouteEntry> children)
{
    // A shell has no path and no page of its own; its children match as if they stood in its
    // place.
    return RouteEntry {QString(), QString(), {}, std::move(children), std::move(shell)};
}

namespace {

QStringList routerSegments(const QString &path)
{
    // Empty parts are dropped, so "/a//b/" and "/a/b" give the same segments.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Searches depth first in the order of the table, and the first full match wins, so a fixed path
// must stand before a parameter that would also accept it. index is the first segment not yet used
// and prefix the pattern matched so far. out is written on success only.
bool routerMatchEntries(const std::vector<RouteEntry> &entries, const QStringList &segments, qsizetype index,
                        const QString &prefix, bool inShell, RouteMatch &out)
{
    for (const RouteEntry &entry : entries) {
        if (entry.isShell()) {
            if (routerMatchEntries(entry.routes, segments, index, prefix, true, out)) {
                return true;
            }
            continue;
        }
        const QStringList pattern = routerSegments(entry.path);
        if (index + pattern.size() > segments.size()) {
            continue;
        }
        std::map<QString, QString> captured;
        bool matches = true;
        for (qsizetype i = 0; i < pattern.size() && matches; ++i) {
            const QString &part = pattern.at(i);
            const QString &segment = segments.at(index + i);
            if (part.startsWith(QLatin1Char(':'))) {
                // Decoded after splitting, so an escaped slash stays within its value: for ":id",
                // "A%2F7" gives "A/7". Fixed parts are compared with the segment as it stands.
                captured[part.mid(1)] = QUrl::fromPercentEncoding(segment.toUtf8());
            } else {
                matches = part == segment;
            }
        }
        if (!matches) {
            continue;
        }
        const qsizetype next = index + pattern.size();
        const QString fullPath = prefix + QLatin1Char('/') + pattern.join(QLatin1Char('/'));
        if (next == segments.size()) {
            // An entry without a builder only groups its children; the search goes on with the
            // next entry.
            if (!entry.builder) {
                continue;
            }
            out.entry = &entry;
            out.fullPath = fullPath;
            out.pathParameters = std::move(captured);
            out.inShell = inShell;
            return true;
        }
        RouteMatch inner;
        if (routerMatchEntries(entry.routes, segments, next, fullPath, inShell, inner)) {
            // insert keeps keys that are already there, so a child's parameter wins over a
            // parent's of the same name.
            inner.pathParameters.insert(captured.begin(), captured.end());
            out = std::move(inner);
            return true;
        }
    }
    return false;
}

const RouteEntry *routerFindShell(const std::vector<RouteEntry> &entries)
{
    for (const RouteEntry &entry : entries) {
        if (entry.isShell()) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

// The match points into routes, so the table must outlive it. "/" has no segments and matches
// nothing.
std::optional<RouteMatch> matchLocation(const std::vector<RouteEntry> &routes, const QString &path)
{
    RouteMatch match;
    const QStringList segments = routerSegments(path);
    if (segments.isEmpty()) {
        return std::nullopt;
    }
    if (routerMatchEntries(routes, segments, 0, QString(), false, match)) {
        return match;
    }
    return std::nullopt;
}

Router::Router(RouterConfig config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
{
    // Only the first shell at the top level is used, for every page inside a shell. The pointer
    // leads into the stored table, which must not change afterwards.
    m_shellEntry = routerFindShell(m_config.routes);
}

Router::~Router()
{
    // Pages go first, because the frame or the view may be their parent and would delete them
    // along with itself.
    for (Page &page : m_stack) {
        delete page.widget.data();
    }
    delete m_frame.data();
    delete m_view.data();
}

QWidget *Router::view()
{
    if (!m_view) {
        m_view = new QStackedWidget;
        m_view->setObjectName(QStringLiteral("routerView"));
        // A page resolved before the view existed is put into it now.
        show();
    }
    return m_view;
}

void Router::start()
{
    if (m_stack.empty() && !m_navigating) {
        go(m_config.initialLocation);
    }
}

RouterState Router::parseLocation(const QString &location, std::any extra)
{
    RouterState state;
    state.uri = location;
    const qsizetype mark = location.indexOf(QLatin1Char('?'));
    QString path = mark < 0 ? location : location.left(mark);
    // Brings the path to one form while uri keeps the text as given: "students/?x=1&x=2" gives the
    // path "/students". emplace keeps the first value of a repeated key, so x is "1".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    if (!path.startsWith(QLatin1Char('/'))) {
        path.prepend(QLatin1Char('/'));
    }
    state.matchedLocation = path;
    if (mark >= 0) {
        const QUrlQuery query(location.mid(mark + 1));
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
            state.queryParameters.emplace(key, value);
        }
    }
    state.extra = std::move(extra);
    return state;
}

Router::Page Router::resolve(QString location, std::any extra)
{
    // One pass more than the limit: with a limit of 5, five redirects may be followed and a sixth
    // ends in the error page. The redirect is also asked when no route matches, so an unknown
    // location can still be sent elsewhere.
    for (int hop = 0; hop <= m_config.redirectLimit; ++hop) {
        RouterState state = parseLocation(location, extra);
        const auto match = matchLocation(m_config.routes, state.matchedLocation);
        if (match) {
            state.fullPath = match->fullPath;
            state.name = match->entry->name;
            state.pathParameters = match->pathParameters;
        }
        if (m_config.redirect) {
            const auto target = m_config.redirect(state);
            // A target equal to the current location means staying; following it would use up the
            // limit.
            if (target && *target != state.uri && *target != state.matchedLocation) {
                location = *target;
                // The extra was meant for the first destination and must not reach another page.
                extra.reset();
                continue;
            }
        }
        Page page;
        if (!match) {
            state.error = QStringLiteral("No route matches ") + state.uri;
            page.state = state;
            page.widget = m_config.errorBuilder ? m_config.errorBuilder(state) : new QWidget;
            return page;
        }
        page.state = state;
        page.inShell = match->inShell;
        try {
            page.widget = match->entry->builder(state);
        } catch (...) {
            // A page whose building fails is replaced by the failure page; the navigation stands.
            const QString error = detail::describeException(std::current_exception());
            page.widget = m_config.buildFailureBuilder ? m_config.buildFailureBuilder(state, error) : nullptr;
        }
        // The stack entry needs a widget even if a builder returned none, so an empty one stands
        // in.
        if (!page.widget) {
            page.widget = new QWidget;
        }
        return page;
    }
    Page page;
    page.state = parseLocation(location, {});
    page.state.error = QStringLiteral("Too many redirects at ") + location;
    page.widget = m_config.errorBuilder ? m_config.errorBuilder(page.state) : new QWidget;
    return page;
}

void Router::go(const QString &location, std::any extra)
{
    navigate(location, std::move(extra), Mode::replace);
}

void Router::push(const QString &location, std::any extra)
{
    navigate(location, std::move(extra), Mode::push);
}

bool Router::mayLeave(const QList<QWidget *> &pages) const
{
    return pages.isEmpty() || !m_config.leaveGuard || m_config.leaveGuard(pages);
}

void Router::navigate(QString location, std::any extra, Mode mode, bool guarded)
{
    // Changing the stack in the middle of a navigation would pull it from under the running call.
    if (m_navigating) {
        // A builder or redirect that navigates: done once the current navigation is in place.
        m_pending.push_back(Pending {std::move(location), std::move(extra), mode});
        return;
    }
    // Only a replace removes pages, so a push does not ask. The guard gets all open pages, topmost
    // first, and one refusal cancels the navigation before anything is built.
    if (guarded && mode == Mode::replace) {
        QList<QWidget *> leaving;
        for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
            if (it->widget) {
                leaving << it->widget.data();
            }
        }
        if (!mayLeave(leaving)) {
            return;
        }
    }
    m_navigating = true;
    Page page = resolve(std::move(location), std::move(extra));
    if (mode == Mode::replace) {
        for (Page &old : m_stack) {
            dropPage(old);
        }
        m_stack.clear();
    }
    m_stack.push_back(std::move(page));
    show();
    // Cleared before the signal, so a slot that navigates is served at once instead of being
    // queued.
    m_navigating = false;
    emit locationChanged(m_stack.back().state.uri);
    // Takes the oldest request; the nested call takes the next, until the queue is empty. These
    // run without asking the leave guard.
    if (!m_pending.empty()) {
        Pending next = std::move(m_pending.front());
        m_pending.erase(m_pending.begin());
        navigate(std::move(next.location), std::move(next.extra), next.mode, false);
    }
}

bool Router::canPop() const
{
    return m_stack.size() > 1;
}

void Router::pop()
{
    // The last page is never popped, so the view does not become empty.
    if (!canPop() || m_navigating) {
        return;
    }
    if (QWidget *top = m_stack.back().widget; top && !mayLeave({top})) {
        return;
    }
    dropPage(m_stack.back());
    m_stack.pop_back();
    show();
    emit locationChanged(m_stack.back().state.uri);
}

// Several calls in one turn of the event loop lead to one check, which runs after the current code
// has finished. The flag is cleared first, so a refresh asked for during the check is scheduled
// again.
void Router::refresh()
{
    if (m_refreshPending) {
        return;
    }
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshPending = false;
        runRefresh();
    });
}

// Asks the redirect again about the page on top, for example after a sign-out. If it names another
// location, the whole stack is replaced without asking the leave guard, so a page cannot hold the
// user where the redirect no longer allows it. Otherwise the page stays and is not rebuilt.
void Router::runRefresh()
{
    if (m_stack.empty()) {
        start();
        return;
    }
    const Page &top = m_stack.back();
    RouterState state = top.state;
    state.error.clear();
    if (!m_config.redirect) {
        return;
    }
    const auto target = m_config.redirect(state);
    if (target && *target != state.uri && *target != state.matchedLocation) {
        navigate(*target, {}, Mode::replace, false);
    }
}

QString Router::location() const
{
    return m_stack.empty() ? QString() : m_stack.back().state.uri;
}

const RouterState &Router::state() const
{
    // The reference is into the stack, so it holds only until the next navigation or pop.
    return m_stack.empty() ? m_emptyState : m_stack.back().state;
}

QWidget *Router::currentPage() const
{
    return m_stack.empty() ? nullptr : m_stack.back().widget.data();
}

void Router::dropPage(Page &page)
{
    if (page.widget) {
        page.widget->hide();
        // Deleted later, since the call may come from a signal of this very page, whose code is
        // still running.
        page.widget->deleteLater();
        page.widget = nullptr;
    }
}

void Router::show()
{
    if (!m_view || m_stack.empty()) {
        return;
    }
    Page &top = m_stack.back();
    const bool anyInShell = std::any_of(m_stack.begin(), m_stack.end(), [](const Page &p) { return p.inShell; });
    // The frame stays as long as any page of the stack belongs to it, even when a page outside the
    // shell covers it, so going back finds it unchanged. Once none does, it is dropped, and the
    // next shell page builds a new one.
    if (!anyInShell && m_frame) {
        m_frame->hide();
        m_frame->deleteLater();
        m_frame = nullptr;
    }
    if (!top.widget) {
        return;
    }
    if (top.inShell && m_shellEntry) {
        if (!m_frame) {
            m_frame = m_shellEntry->shell();
            m_view->addWidget(m_frame);
        }
        m_frame->showPage(top.widget, top.state);
        m_view->setCurrentWidget(m_frame);
        return;
    }
    // A page uncovered by a pop is already in the view and must not be added twice.
    if (m_view->indexOf(top.widget) < 0) {
        m_view->addWidget(top.widget);
    }
    m_view->setCurrentWidget(top.widget);
}

} // namespace veltra::router
