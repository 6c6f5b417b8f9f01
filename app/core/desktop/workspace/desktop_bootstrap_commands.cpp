/*
 * Attaches behaviour to palette commands and keyboard shortcuts by id: an entry gets a lambda that
 * navigates, opens an export, import or print view, starts a sync or backup, switches the layout
 * or queues a report. The general command wiring replaces the action of whatever the palette holds
 * at that moment, so it has to run before the feature wiring, whose more specific actions it would
 * otherwise overwrite. Feature wiring follows a static table of areas and adds commands for the
 * reporting layer's definitions. The lambdas capture this, so the bootstrap object must outlive
 * the entries it filled, and they read services and hooks when they run.
 */
#include "core/desktop/workspace/desktop_bootstrap.h"

#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_command_palette.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/desktop/workspace/desktop_reporting.h"
#include "core/desktop/workspace/desktop_window_manager.h"
#include "core/desktop/workspace/desktop_workspace_manager.h"
#include "core/sync/sync_manager.h"
#include "veltra/foundation/async_utils.h"

#include <QDebug>

// The command palette's and the shortcuts' actions of DesktopBootstrap.
namespace veltra::desktop {

namespace {

// Where the palette's own "Open ..." commands lead when no feature wiring gives them a route: the route
// table's location of the screen each one names.
const std::map<QString, QString> &bootstrapOpenLocations()
{
    // Built on the first call and then shared: wireCommands compares an iterator from one call
    // with the end() of another, which is valid because both calls return this same map.
    static const std::map<QString, QString> locations {
        {QStringLiteral("nav.attendance"), QStringLiteral("/dashboard/attendance")},
        {QStringLiteral("nav.reports"), QStringLiteral("/dashboard/reports")},
        {QStringLiteral("nav.executive"), QStringLiteral("/dashboard/executive")},
        {QStringLiteral("nav.ai.decision"), QStringLiteral("/dashboard/ai/decision-support")},
        {QStringLiteral("nav.teachers"), QStringLiteral("/dashboard/teachers")},
        {QStringLiteral("nav.backup"), QStringLiteral("/dashboard/settings/backup-restore")},
        {QStringLiteral("nav.settings"), QStringLiteral("/dashboard/settings")},
        {QStringLiteral("nav.users"), QStringLiteral("/dashboard/users")},
        {QStringLiteral("nav.timetable"), QStringLiteral("/dashboard/academics/timetable")},
        {QStringLiteral("nav.homework"), QStringLiteral("/dashboard/academics/homework")},
        {QStringLiteral("action.settings"), QStringLiteral("/dashboard/settings")},
    };
    return locations;
}

// One palette command and the location it opens. Both members point at string literals, which live
// as long as the program, and they are read with fromLatin1, so the texts have to stay within
// Latin-1.
struct BootstrapWiringEntry
{
    const char *id;
    const char *route;
};

// A group of commands whose activity records share one type. A further screen needs just a new
// entry in its area, since wireFeatures builds the action from the row.
struct BootstrapWiringArea
{
    // Does two jobs in wireFeatures: it is the category of a command the palette does not know
    // yet, and the exact texts HR and Accounting also trigger the report commands. Renaming either
    // one here without the comparisons there would drop those reports from the palette.
    const char *category;
    // Stored with the record of a navigation in this area, for example hr.navigate for a jump to
    // /dashboard/hr/leave.
    const char *activityType;
    const char *entityType;
    std::vector<BootstrapWiringEntry> entries;
};

const std::vector<BootstrapWiringArea> &bootstrapFeatureAreas()
{
    // The order of HR and Accounting matters: a report definition that both accept gets the same
    // command id twice, and the later area, Accounting, keeps it.
    static const std::vector<BootstrapWiringArea> areas {
        {"HR", "hr.navigate", "hr",
         {{"nav.hr", "/dashboard/hr"}, {"nav.hr.employees", "/dashboard/hr/employees"},
          {"nav.hr.leave", "/dashboard/hr/leave"}, {"nav.hr.masters", "/dashboard/hr/masters"},
          {"nav.hr.documents", "/dashboard/hr/documents"}, {"nav.payroll", "/dashboard/hr/payroll"}}},
        {"Accounting", "accounting.navigate", "accounting",
         {{"nav.accounting", "/dashboard/financials/accounting"}, {"nav.accounting.coa", "/dashboard/financials/coa"},
          {"nav.accounting.journals", "/dashboard/financials/journals"},
          {"nav.accounting.trial", "/dashboard/financials/trial-balance"}}},
        {"Students", "students.navigate", "students",
         {{"nav.students", "/dashboard/students"}, {"nav.students.lifecycle", "/dashboard/students/lifecycle"}}},
        {"Examination", "examination.navigate", "examination",
         {{"nav.results", "/dashboard/academics/examination/results"},
          {"nav.exam.engine", "/dashboard/academics/examination/result-engine"}}},
        {"Communications", "communications.navigate", "communications",
         {{"nav.messages", "/dashboard/chat"}, {"nav.comm.inbox", "/dashboard/communications/inbox"},
          {"nav.comm.circulars", "/dashboard/communications/circulars"},
          {"nav.comm.notices", "/dashboard/communications/notices"},
          {"nav.comm.compose", "/dashboard/communications/compose"}}},
        {"Fees", "fees.navigate", "fees",
         {{"nav.fees", "/dashboard/financials"}, {"nav.fees.workflow", "/dashboard/financials/collection-workflow"}}},
        {"Library", "library.navigate", "library",
         {{"nav.library", "/dashboard/library"}, {"nav.library.workflow", "/dashboard/library/workflow"}}},
        {"Transport", "transport.navigate", "transport",
         {{"nav.transport", "/dashboard/facilities/transport"},
          {"nav.transport.workflow", "/dashboard/facilities/transport/workflow"}}},
        {"Inventory", "inventory.navigate", "inventory",
         {{"nav.inventory", "/dashboard/inventory"}, {"nav.inventory.workflow", "/dashboard/inventory/workflow"}}},
    };
    return areas;
}

} // namespace

// Gives the commands in the palette one shared dispatcher that picks its branch from the id when
// it runs. commands() returns copies, so putting entries back inside the loop does not disturb the
// iteration, and put keeps the place of an id it already has. A call after wireFeatures would
// replace the feature and report actions with this dispatcher, which has no branch for ids such as
// nav.hr.
void DesktopBootstrap::wireCommands()
{
    auto palette = m_commandPalette.get();
    for (DesktopCommand command : palette->commands()) {
        // The lambda holds its own copy of the id, as the command itself is moved into the palette
        // below.
        const QString id = command.id;
        command.action = [this, id] {
            auto palette = m_commandPalette.get();
            if (id.startsWith(QLatin1String("workspace."))) {
                // Takes the part after the last dot: in workspace.teacher the dot is at index 9,
                // so mid(10) gives teacher.
                const QString name = id.mid(id.lastIndexOf(QLatin1Char('.')) + 1);
                // The text default is mapped by hand; other names go through the lookup, and one
                // it does not know falls back to the default layout instead of failing.
                const DesktopLayoutProfile profile
                    = name == QLatin1String("default")
                          ? DesktopLayoutProfile::defaultLayout
                          : desktopLayoutProfileFromName(name).value_or(DesktopLayoutProfile::defaultLayout);
                fireAndForget(m_workspace.get()->applyProfile(profile), QStringLiteral("Desktop"));
                return;
            }
            // Checked before the action ids below, so an id listed in the map ends here even when
            // no navigate hook is set.
            const auto location = bootstrapOpenLocations().find(id);
            if (location != bootstrapOpenLocations().end()) {
                if (m_hooks.navigate) {
                    m_hooks.navigate(location->second);
                }
                return;
            }
            if (id == QLatin1String("action.backup")) {
                startBackup();
            } else if (id == QLatin1String("action.export")) {
                // The argument tells this start from the one by shortcut, which passes manual.
                fireAndForget(m_multiWindow.get()->openExportProgress(QStringLiteral("palette")), QStringLiteral("Desktop"));
            } else if (id == QLatin1String("action.import")) {
                fireAndForget(m_multiWindow.get()->openImportProgress(), QStringLiteral("Desktop"));
            } else if (id == QLatin1String("action.sync")) {
                m_sync.get()->refreshInBackground();
            } else if (id == QLatin1String("action.print")) {
                fireAndForget(m_multiWindow.get()->openPrintPreview(), QStringLiteral("Desktop"));
            } else if (id == QLatin1String("palette.close")) {
                // The palette's execute skips its own closing for this id, so the closing has to
                // happen here.
                palette->close();
            }
        };
        palette->put(std::move(command));
    }
}

// Fills in handlers for bindings that already exist. bindHandler ignores an id it does not find,
// so the engine's defaults must be registered before this runs, or the shortcuts stay without
// effect and no error is reported.
void DesktopBootstrap::wireShortcuts()
{
    auto shortcuts = m_shortcuts.get();
    shortcuts->bindHandler(QStringLiteral("backup"), [this] { startBackup(); });
    shortcuts->bindHandler(QStringLiteral("export"), [this] {
        fireAndForget(m_multiWindow.get()->openExportProgress(QStringLiteral("manual")), QStringLiteral("Desktop"));
    });
    shortcuts->bindHandler(QStringLiteral("settings"), [this] {
        // The hook is tested when the shortcut fires, so one set after the wiring is used too, and
        // without one the shortcut does nothing.
        if (m_hooks.navigate) {
            m_hooks.navigate(QStringLiteral("/dashboard/settings"));
        }
    });
    shortcuts->bindHandler(QStringLiteral("print"), [this] {
        fireAndForget(m_multiWindow.get()->openPrintPreview(), QStringLiteral("Desktop"));
    });
    shortcuts->bindHandler(QStringLiteral("command_palette"), [this] { m_commandPalette.get()->toggle(); });
    shortcuts->bindHandler(QStringLiteral("escape"), [this] { m_commandPalette.get()->close(); });
    // Runs the best match for the current query, the entry that search puts first.
    shortcuts->bindHandler(QStringLiteral("confirm"), [this] { m_commandPalette.get()->executeAt(0); });
    shortcuts->bindHandler(QStringLiteral("fullscreen"), [this] {
        auto window = m_window.get();
        // Asks for the opposite of the state held at the moment of activation, so no flag has to
        // be remembered here.
        fireAndForget(window->setFullscreen(!window->state().fullscreen), QStringLiteral("Desktop"));
    });
    // Reload starts a sync; the window's F5 runs it only where the screen shown has no Refresh of its own.
    shortcuts->bindHandler(QStringLiteral("reload"), [this] { m_sync.get()->refreshInBackground(); });
    shortcuts->bindHandler(QStringLiteral("quit"), [this] { fireAndForget(quit(), QStringLiteral("Desktop")); });
    shortcuts->bindHandler(QStringLiteral("layout_switch"), [this] {
        // The next profile is worked out from the workspace's state at activation, not from a
        // counter kept here.
        auto workspace = m_workspace.get();
        fireAndForget(workspace->applyProfile(nextDesktopLayoutProfile(workspace->state().profile)),
                      QStringLiteral("Desktop"));
    });
}

// Shared ending of the feature commands. The activity entry is started first and not awaited, and
// it is made even when no navigate hook is set. For /dashboard/hr/leave its summary reads "Open
// /dashboard/hr/leave", and the route is passed again as the last argument.
void DesktopBootstrap::navigateAction(QString activityType, QString entityType, QString route)
{
    fireAndForget(m_activityCenter.get()->record(activityType, QStringLiteral("Open ") + route, entityType, route),
                  QStringLiteral("Desktop"));
    if (m_hooks.navigate) {
        m_hooks.navigate(route);
    }
    m_commandPalette.get()->close();
}

// Walks the area table and points its commands at navigateAction. An existing command is fetched,
// given a new action and put back, so its title, keywords and place in the list survive. A second
// run leaves no duplicates, because put replaces by id.
void DesktopBootstrap::wireFeatures()
{
    auto palette = m_commandPalette.get();
    for (const BootstrapWiringArea &area : bootstrapFeatureAreas()) {
        const QString category = QString::fromLatin1(area.category);
        const QString activityType = QString::fromLatin1(area.activityType);
        const QString entityType = QString::fromLatin1(area.entityType);
        for (const BootstrapWiringEntry &entry : area.entries) {
            const QString id = QString::fromLatin1(entry.id);
            const QString route = QString::fromLatin1(entry.route);
            // The fallback uses the id as its title and has no keywords, so an entry the palette
            // does not know can still be found by typing its id. The area's category applies to
            // that fallback alone: nav.payroll keeps its registered category Navigation.
            DesktopCommand command = palette->command(id).value_or(DesktopCommand {id, id, category, {}, {}});
            command.action = [this, activityType, entityType, route] { navigateAction(activityType, entityType, route); };
            palette->put(std::move(command));
        }
        if (category == QLatin1String("HR")) {
            const QString payroll = QStringLiteral("/dashboard/hr/payroll");
            // These two differ from the table rows in that they log a request of their own before
            // opening the payroll screen.
            const struct
            {
                const char *id;
                const char *type;
                const char *summary;
            } actions[] = {{"action.hr.payroll_process", "hr.payroll.task", "Payroll process requested from command palette"},
                           {"action.hr.bank_export", "hr.payroll.export", "Bank export requested"}};
            for (const auto &a : actions) {
                const QString id = QString::fromLatin1(a.id);
                const QString type = QString::fromLatin1(a.type);
                const QString summary = QString::fromLatin1(a.summary);
                DesktopCommand command = palette->command(id).value_or(DesktopCommand {id, id, category, {}, {}});
                // One run leaves two activity entries: for the bank export, first
                // hr.payroll.export with its summary, then hr.navigate with "Open
                // /dashboard/hr/payroll" from navigateAction.
                command.action = [this, type, summary, activityType, entityType, payroll] {
                    fireAndForget(m_activityCenter.get()->record(type, summary, QStringLiteral("payroll")),
                                  QStringLiteral("Desktop"));
                    navigateAction(activityType, entityType, payroll);
                };
                palette->put(std::move(command));
            }
            wireReportCommands(false);
        } else if (category == QLatin1String("Accounting")) {
            wireReportCommands(true);
        }
    }
}

// Adds a command for each report definition that belongs to the chosen side, reading the
// definitions as they are during the call; those added later need another call. The command id is
// the definition id with "report." in front, so a repeated call replaces entries instead of
// doubling them.
void DesktopBootstrap::wireReportCommands(bool accounting)
{
    auto palette = m_commandPalette.get();
    static const QStringList hrCategories {QStringLiteral("hr"), QStringLiteral("leave"), QStringLiteral("payroll"),
                                           QStringLiteral("department"), QStringLiteral("designation")};
    for (const DesktopReportDefinition &definition : m_reportingLayer->definitions()) {
        // Either the id prefix or the category is enough: an id starting with "payroll." is taken
        // on the HR side whatever its category says.
        const bool take = accounting ? (definition.category == QLatin1String("accounting")
                                        || definition.id.startsWith(QLatin1String("accounting.")))
                                     : (definition.id.startsWith(QLatin1String("hr."))
                                        || definition.id.startsWith(QLatin1String("payroll."))
                                        || hrCategories.contains(definition.category));
        if (!take) {
            continue;
        }
        DesktopCommand command;
        command.id = QStringLiteral("report.") + definition.id;
        command.title = QStringLiteral("Generate ") + definition.title;
        command.category = accounting ? QStringLiteral("Accounting Reports") : QStringLiteral("HR Reports");
        // For HR the definition's own category becomes a keyword, so typing leave finds leave
        // reports even when their titles lack the word.
        command.keywords = {QStringLiteral("report"), accounting ? QStringLiteral("accounting") : definition.category,
                            definition.id};
        // The definition is copied into the lambda, which therefore does not depend on the list
        // from definitions() staying alive.
        command.action = [this, definition, accounting] {
            auto palette = m_commandPalette.get();
            // Asked at run time, so the report is made for whoever is signed in then. A missing
            // hook counts as nobody signed in.
            const std::optional<DesktopRequester> requester = m_hooks.requester ? m_hooks.requester() : std::nullopt;
            // A request needs both ids; with either one empty nothing is queued or recorded, and
            // the palette just closes.
            if (!requester || requester->schoolId.isEmpty() || requester->userId.isEmpty()) {
                qDebug().noquote() << "Report command needs a signed-in user with a school: " + definition.id;
                palette->close();
                return;
            }
            DesktopReportRequest request;
            request.definitionId = definition.id;
            request.schoolId = requester->schoolId;
            request.userId = requester->userId;
            request.userRoles = requester->roles;
            // The outcome is not looked at here, which is why the activity entry below says Queued
            // and not finished.
            m_reportingLayer->generateInBackground(request);
            fireAndForget(m_activityCenter.get()->record(
                              accounting ? QStringLiteral("accounting.report") : QStringLiteral("hr.report"),
                              QStringLiteral("Queued ") + definition.title, QStringLiteral("report"), definition.id),
                          QStringLiteral("Desktop"));
            // HR reports also raise a notification; accounting ones leave just the activity entry.
            if (!accounting) {
                fireAndForget(m_notificationCenter.get()->enqueue(QStringLiteral("success"), definition.title,
                                                                  QStringLiteral("HR report queued")),
                              QStringLiteral("Desktop"));
            }
            palette->close();
        };
        palette->put(std::move(command));
    }
}

} // namespace veltra::desktop
