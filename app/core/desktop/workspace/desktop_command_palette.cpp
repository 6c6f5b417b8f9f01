/*
 * Holds two registries of the same shape, one for palette commands and one for keyboard shortcuts:
 * a map from id to entry plus a list of ids that remembers the order of registration. Both are
 * filled with defaults that have no behaviour; it is added afterwards, by putting a command back
 * with an action or by binding a handler to a registered shortcut. The palette keeps a query,
 * ranks its commands against it, and executes one by id: run the action, announce it, close. Map
 * and list must grow together, since listing looks up the remembered ids in the map.
 */
#include "core/desktop/workspace/desktop_command_palette.h"

#include "core/desktop/workspace/desktop_preferences.h"

#include <QRegularExpression>

namespace veltra::desktop {

namespace {

// Order of the unfiltered list and tie-break between equal scores. Upper case sorts before lower
// case, so a title starting with Z comes before one starting with a.
bool paletteTitleLess(const DesktopCommand &a, const DesktopCommand &b)
{
    // By character code, as the titles were registered.
    return a.title < b.title;
}

} // namespace

DesktopCommandPalette::DesktopCommandPalette(QObject *parent)
    : QObject(parent)
{
    // The defaults are in place once the constructor returns, so wiring code can fetch and
    // complete them right away.
    registerDefaults();
}

// Actions stay empty here. execute tolerates that, so a command without wiring is still listed and
// found, and choosing it closes the palette. Running this again would replace wired entries by id
// and so drop their actions.
void DesktopCommandPalette::registerDefaults()
{
    const struct
    {
        const char *id;
        const char *title;
        const char *category;
        // Extra search terms, compared by score without regard to case. One keyword may hold
        // several words, such as "low stock".
        std::vector<const char *> keywords;
    } defaults[] = {
        {"nav.students", "Open Student", "Navigation", {"student", "pupils"}},
        {"nav.students.lifecycle", "Open Student Lifecycle", "Navigation", {"promotion", "transfer", "withdrawal", "session"}},
        {"nav.attendance", "Open Attendance", "Navigation", {"attendance", "present"}},
        {"nav.fees", "Open Fees", "Navigation", {"fees", "payment", "invoice"}},
        {"nav.fees.workflow", "Open Fee Collection Workflow", "Navigation", {"collect fees", "receipt", "late fee", "concession"}},
        {"nav.reports", "Open Reports", "Navigation", {"reports", "analytics"}},
        {"nav.executive", "Open Executive Dashboard", "Navigation", {"executive", "kpi", "analytics", "overview"}},
        {"nav.ai.decision", "Open AI Decision Support", "Navigation", {"ai", "insights", "recommendations", "risk", "advisory"}},
        {"nav.teachers", "Open Teacher", "Navigation", {"teacher", "staff"}},
        {"nav.backup", "Open Backup", "Tools", {"backup", "restore"}},
        {"nav.settings", "Open Settings", "Tools", {"settings", "preferences"}},
        {"nav.users", "Open User", "Navigation", {"user", "account", "role"}},
        {"nav.timetable", "Open Timetable", "Navigation", {"timetable", "schedule"}},
        {"nav.results", "Open Result", "Navigation", {"result", "marks", "exam"}},
        {"nav.exam.engine", "Open Exam Result Engine", "Navigation", {"examination", "report card", "grade", "rank"}},
        {"nav.inventory", "Open Inventory", "Navigation", {"inventory", "stock"}},
        {"nav.inventory.workflow", "Open Inventory Workflow", "Navigation", {"assets", "low stock", "purchase", "warranty"}},
        {"nav.payroll", "Open Payroll", "Navigation", {"payroll", "salary", "hr"}},
        {"nav.accounting", "Open Accounting GL", "Navigation", {"accounting", "ledger", "gl", "journal"}},
        {"nav.accounting.coa", "Open Chart of Accounts", "Navigation", {"chart of accounts", "coa"}},
        {"nav.accounting.journals", "Open Journal Entries", "Navigation", {"journal", "voucher"}},
        {"nav.accounting.trial", "Open Trial Balance", "Navigation", {"trial balance"}},
        {"nav.hr", "Open HR Dashboard", "Navigation", {"hr", "human resources", "employees"}},
        {"nav.hr.employees", "Open HR Employees", "Navigation", {"employees", "hr staff", "directory"}},
        {"nav.hr.leave", "Open Leave Management", "Navigation", {"leave", "absence", "hr"}},
        {"nav.hr.masters", "Open HR Masters", "Navigation", {"department", "designation", "masters"}},
        {"nav.hr.documents", "Open HR Documents", "Navigation", {"hr documents", "letters"}},
        {"action.hr.payroll_process", "Process Monthly Payroll", "HR Actions", {"run payroll", "process salary"}},
        {"action.hr.bank_export", "Export Bank Transfer CSV", "HR Actions", {"bank", "neft", "salary export"}},
        {"nav.transport", "Open Transport", "Navigation", {"transport", "bus", "route"}},
        {"nav.transport.workflow", "Open Transport Workflow", "Navigation", {"assign bus", "route occupancy", "driver"}},
        {"nav.library", "Open Library", "Navigation", {"library", "books"}},
        {"nav.library.workflow", "Open Library Workflow", "Navigation", {"issue book", "return", "fine", "reserve"}},
        {"nav.homework", "Open Homework", "Navigation", {"homework", "assignment"}},
        {"nav.messages", "Open Messages", "Navigation", {"message", "chat", "sms"}},
        {"nav.comm.inbox", "Open Communication Inbox", "Navigation", {"inbox", "notices", "circular"}},
        {"nav.comm.notices", "Open Notice Board", "Navigation", {"notice", "notice board", "announcement"}},
        {"nav.comm.compose", "Post a Notice", "Communications", {"notice", "compose", "announcement", "send message"}},
        {"nav.comm.circulars", "Open Circulars", "Navigation", {"circular", "approval", "publish"}},
        {"action.sync", "Sync Now", "Actions", {"sync", "refresh"}},
        {"action.export", "Export Data", "Actions", {"export", "csv", "excel"}},
        {"action.import", "Import Data", "Actions", {"import"}},
        {"action.backup", "Create Backup", "Actions", {"backup"}},
        {"action.restore", "Restore Backup", "Actions", {"restore"}},
        {"action.print", "Print", "Actions", {"print", "pdf"}},
        {"workspace.default", "Layout: Default", "Workspace", {"layout", "default"}},
        {"workspace.teacher", "Layout: Teacher", "Workspace", {"layout", "teacher"}},
        {"workspace.accounts", "Layout: Accounts", "Workspace", {"layout", "accounts", "fees"}},
        {"workspace.exam", "Layout: Exam", "Workspace", {"layout", "exam"}},
        {"workspace.admin", "Layout: Admin", "Workspace", {"layout", "admin"}},
        {"workspace.reception", "Layout: Reception", "Workspace", {"layout", "reception"}},
        {"workspace.library", "Layout: Library", "Workspace", {"layout", "library"}},
        {"workspace.principal", "Layout: Principal", "Workspace", {"layout", "principal"}},
        {"palette.close", "Close Command Palette", "System", {"close", "esc"}},
    };
    for (const auto &d : defaults) {
        DesktopCommand command;
        command.id = QString::fromLatin1(d.id);
        command.title = QString::fromLatin1(d.title);
        command.category = QString::fromLatin1(d.category);
        for (const char *keyword : d.keywords) {
            command.keywords << QString::fromLatin1(keyword);
        }
        put(std::move(command));
    }
}

// Adds or replaces by id. The id joins m_order only the first time, so replacing a command, as the
// wiring does, leaves its position unchanged and creates no duplicate in commands().
void DesktopCommandPalette::put(DesktopCommand command)
{
    if (!m_commands.count(command.id)) {
        m_order.push_back(command.id);
    }
    const QString id = command.id;
    m_commands[id] = std::move(command);
}

// Returns a copy, or nothing for an unknown id. Changes to the copy take effect once it is passed
// to put.
std::optional<DesktopCommand> DesktopCommandPalette::command(const QString &id) const
{
    const auto it = m_commands.find(id);
    return it == m_commands.end() ? std::nullopt : std::optional<DesktopCommand>(it->second);
}

// Copies in registration order. at() throws for an id without an entry, which put prevents by
// filling the list and the map together.
std::vector<DesktopCommand> DesktopCommandPalette::commands() const
{
    std::vector<DesktopCommand> all;
    for (const QString &id : m_order) {
        all.push_back(m_commands.at(id));
    }
    return all;
}

// Starts from an empty query. queryChanged is sent even if the text was empty before, where
// setQuery would stay silent, so a view can rebuild its list from this signal at every opening.
void DesktopCommandPalette::open()
{
    m_open = true;
    m_query.clear();
    Q_EMIT visibilityChanged(true);
    Q_EMIT queryChanged(m_query);
}

// Does not check m_open: closing a closed palette emits visibilityChanged(false) again, as happens
// when an action closes the palette itself and execute then does so too.
void DesktopCommandPalette::close()
{
    m_open = false;
    m_query.clear();
    Q_EMIT visibilityChanged(false);
}

void DesktopCommandPalette::toggle()
{
    if (m_open) {
        close();
    } else {
        open();
    }
}

// Silent when the text is unchanged, so a view that writes the query back on queryChanged does not
// start a loop.
void DesktopCommandPalette::setQuery(const QString &query)
{
    if (query == m_query) {
        return;
    }
    m_query = query;
    Q_EMIT queryChanged(m_query);
}

// Rates one command, 0 meaning no match. The first rule that fits wins, not the highest value: for
// "hr", Export Bank Transfer CSV gets 40 from its id action.hr.bank_export, while Open Payroll
// gets 50 from a keyword. q must come trimmed and in lower case, as search passes it, since only
// the command's texts are lowered here.
int DesktopCommandPalette::score(const DesktopCommand &command, const QString &q)
{
    const QString t = command.title.toLower();
    const QString i = command.id.toLower();
    const QString c = command.category.toLower();
    // The id counts as well: "nav.fees" gives that command 100, while nav.fees.workflow merely
    // contains it and gets 40.
    if (t == q || i == q) {
        return 100;
    }
    if (t.startsWith(q)) {
        return 80;
    }
    if (t.contains(q)) {
        return 60;
    }
    if (i.contains(q) || c.contains(q)) {
        return 40;
    }
    // The first keyword that matches decides, in the order given. For "staff", Open Teacher has a
    // keyword starting with it and gets 50; Open HR Employees has "hr staff", where it comes
    // second, and gets 30.
    for (const QString &keyword : command.keywords) {
        const QString k = keyword.toLower();
        if (k.startsWith(q)) {
            return 50;
        }
        if (k.contains(q)) {
            return 30;
        }
    }
    // Reached when the whole phrase occurs nowhere; from here its words may match separately and
    // in different places.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList words = q.split(spaces, Qt::SkipEmptyParts);
    // Without words the loop below would find nothing missing and the result would be 25, so this
    // case is answered as no match.
    if (words.isEmpty()) {
        return 0;
    }
    // One missing word rejects the command. For "bus driver", Open Transport Workflow gets 25,
    // with "bus" found in the keyword "assign bus" and "driver" in its own keyword; Open Transport
    // has no "driver" and gets 0. The category is not consulted here.
    for (const QString &word : words) {
        bool found = t.contains(word) || i.contains(word);
        for (const QString &keyword : command.keywords) {
            found = found || keyword.toLower().contains(word);
        }
        if (!found) {
            return 0;
        }
    }
    return 25;
}

// Returns copies, so a caller may keep the list while the palette changes. A blank query lists
// everything by title; otherwise commands scoring 0 are dropped and the rest go by falling score,
// then by title.
std::vector<DesktopCommand> DesktopCommandPalette::search(const QString &query) const
{
    const QString q = query.trimmed().toLower();
    std::vector<DesktopCommand> all = commands();
    if (q.isEmpty()) {
        std::stable_sort(all.begin(), all.end(), paletteTitleLess);
        return all;
    }
    std::vector<std::pair<int, DesktopCommand>> scored;
    for (auto &command : all) {
        // Scored before the move below, which takes the contents out of the list; that list is not
        // read again.
        const int s = score(command, q);
        if (s > 0) {
            scored.emplace_back(s, std::move(command));
        }
    }
    // Stable, so commands with equal score and equal title keep the order in which they were
    // registered.
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first) {
            return a.first > b.first;
        }
        return paletteTitleLess(a.second, b.second);
    });
    std::vector<DesktopCommand> result;
    for (auto &[s, command] : scored) {
        result.push_back(std::move(command));
    }
    return result;
}

// Returns false only for an unknown id. True says that the command was found, not that its action
// succeeded or that it had one.
bool DesktopCommandPalette::execute(const QString &id)
{
    const auto it = m_commands.find(id);
    if (it == m_commands.end()) {
        return false;
    }
    // A copy, because the action may put a new command under this id and so replace the stored
    // function while it is running.
    const DesktopCommand command = it->second;
    // Turns null if the action destroys the palette. After that no member may be touched, so the
    // call ends without the signal and without closing.
    QPointer<DesktopCommandPalette> self(this);
    if (command.action) {
        command.action();
    }
    if (!self) {
        return true;
    }
    Q_EMIT executed(command.id);
    // palette.close is left out because its wired action has already closed the palette.
    if (command.id != QLatin1String("palette.close")) {
        close();
    }
    return true;
}

// Repeats the search for the current query, so index counts in the ranked order that search
// returns, provided no command changes in between. With the default commands and an empty query,
// index 0 is Close Command Palette, the first by title. An index outside the results runs nothing.
bool DesktopCommandPalette::executeAt(int index)
{
    const std::vector<DesktopCommand> results = search(m_query);
    if (index < 0 || index >= int(results.size())) {
        return false;
    }
    return execute(results[size_t(index)].id);
}

// ---- shortcuts

DesktopShortcutEngine::DesktopShortcutEngine(std::shared_ptr<DesktopPreferences> preferences)
    : m_preferences(std::move(preferences))
{
}

// Registers the built-in bindings, then lays the stored overrides over them. QCoro tasks start
// running at once, so the defaults exist when the call returns, even if the overrides arrive
// later, and handlers can be bound without waiting. The engine must stay alive until the task is
// done, as m_bindings is used after the wait.
QCoro::Task<> DesktopShortcutEngine::registerDefaults()
{
    const struct
    {
        const char *id;
        const char *label;
        const char *accelerator;
        // The bare Qt key; modifiers are kept apart in the three flags, while accelerator holds
        // the combination as text.
        int key;
        bool ctrl, shift, alt;
    } defaults[] = {
        {"new", "New", "Ctrl+N", Qt::Key_N, true, false, false},
        {"save", "Save", "Ctrl+S", Qt::Key_S, true, false, false},
        {"print", "Print", "Ctrl+P", Qt::Key_P, true, false, false},
        {"find", "Find", "Ctrl+F", Qt::Key_F, true, false, false},
        {"find_advanced", "Advanced Find", "Ctrl+Shift+F", Qt::Key_F, true, true, false},
        {"refresh", "Refresh / Sync", "Ctrl+R", Qt::Key_R, true, false, false},
        {"backup", "Backup", "Ctrl+Shift+B", Qt::Key_B, true, true, false},
        {"export", "Export", "Ctrl+Shift+E", Qt::Key_E, true, true, false},
        {"settings", "Settings", "Ctrl+,", Qt::Key_Comma, true, false, false},
        {"quit", "Quit", "Ctrl+Q", Qt::Key_Q, true, false, false},
        {"command_palette", "Command Palette", "Ctrl+Shift+P", Qt::Key_P, true, true, false},
        {"layout_switch", "Switch Layout", "Ctrl+Shift+L", Qt::Key_L, true, true, false},
        {"next_tab", "Next Tab", "Ctrl+Tab", Qt::Key_Tab, true, false, false},
        {"nav_back", "Navigate Back", "Alt+Left", Qt::Key_Left, false, false, true},
        {"nav_forward", "Navigate Forward", "Alt+Right", Qt::Key_Right, false, false, true},
        {"escape", "Escape / Cancel", "Esc", Qt::Key_Escape, false, false, false},
        {"confirm", "Confirm", "Enter", Qt::Key_Return, false, false, false},
        {"delete", "Delete", "Delete", Qt::Key_Delete, false, false, false},
        {"rename", "Rename", "F2", Qt::Key_F2, false, false, false},
        {"reload", "Reload", "F5", Qt::Key_F5, false, false, false},
        {"fullscreen", "Toggle Fullscreen", "F11", Qt::Key_F11, false, false, false},
    };
    for (const auto &d : defaults) {
        registerBinding(DesktopShortcutBinding {QString::fromLatin1(d.id), QString::fromLatin1(d.label),
                                                QString::fromLatin1(d.accelerator), d.key, d.ctrl, d.shift, d.alt,
                                                false, {}});
    }
    // Without preferences there are no overrides, and the defaults stand as registered.
    if (!m_preferences) {
        co_return;
    }
    // This copy belongs to the coroutine, so the preferences object lives through the wait even if
    // the engine lets go of its own pointer.
    auto preferences = m_preferences;
    const std::map<QString, QString> overrides = co_await preferences->shortcutOverrides();
    for (const auto &[id, accelerator] : overrides) {
        // Looked up after the wait and changed in place: a handler bound in the meantime stays,
        // and an override for an id that is not registered is skipped.
        const auto it = m_bindings.find(id);
        if (it != m_bindings.end()) {
            it->second.accelerator = accelerator;
        }
    }
}

// Same scheme as the palette's put: a known id keeps its place, but its binding is replaced whole,
// handler included. Handlers therefore have to be bound after registration.
void DesktopShortcutEngine::registerBinding(DesktopShortcutBinding binding)
{
    if (!m_bindings.count(binding.id)) {
        m_order.push_back(binding.id);
    }
    const QString id = binding.id;
    m_bindings[id] = std::move(binding);
}

// Replaces an earlier handler. For an unknown id the handler is dropped without any sign to the
// caller.
void DesktopShortcutEngine::bindHandler(const QString &id, std::function<void()> handler)
{
    const auto it = m_bindings.find(id);
    if (it != m_bindings.end()) {
        it->second.onActivate = std::move(handler);
    }
}

// Hands out a copy, so a handler bound later does not appear in a binding fetched before.
std::optional<DesktopShortcutBinding> DesktopShortcutEngine::binding(const QString &id) const
{
    const auto it = m_bindings.find(id);
    return it == m_bindings.end() ? std::nullopt : std::optional<DesktopShortcutBinding>(it->second);
}

// Follows m_order to list the bindings as they were registered, an order the map alone does not
// record.
std::vector<DesktopShortcutBinding> DesktopShortcutEngine::bindings() const
{
    std::vector<DesktopShortcutBinding> all;
    for (const QString &id : m_order) {
        all.push_back(m_bindings.at(id));
    }
    return all;
}

} // namespace veltra::desktop
