/*
 * Turns workspace layouts, dock widgets and recovery records into JSON and back, and keeps them in
 * a native storage provider under separate keys. A layout comes from the built-in catalogue or
 * from stored JSON, becomes the current state and is announced by signal. The dock starts from a
 * fixed set of widgets and lays stored overrides over it, so initialization must finish before the
 * overrides count. Session recovery gathers a plan from the saved session, the running operations
 * and the backup checkpoint, then closes the interrupted work and writes one history entry.
 */
#include "core/desktop/workspace/desktop_workspace_manager.h"

#include "core/desktop/native_storage_provider.h"
#include "core/desktop/workspace/desktop_notification_center.h"

#include <QDebug>

#include <stdexcept>

namespace veltra::desktop {

namespace {

// The position of a name is cast to and from its enumerator, so each of these three lists must
// keep the order of its enum. The names are also the stored form: renaming one makes layouts saved
// earlier fall back to the default for that field.
const char *const kWorkspaceRegionNames[] = {"left", "right", "bottom", "center"};
const char *const kWorkspaceModeNames[] = {"docked", "floating", "hidden"};
const char *const kWorkspaceProfileNames[] = {"defaultLayout", "teacher", "accounts", "exam", "admin",
                                              "reception", "library", "principal", "custom"};

// Finds the exact, case-sensitive name and returns its index as the enumerator. A missing key
// arrives here as a JSON null and, like a number or an unknown name, gives no value, so the caller
// picks the fallback.
template<typename E, size_t N>
std::optional<E> workspaceEnumFromName(const char *const (&names)[N], const Json &value)
{
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string text = value.get<std::string>();
    for (size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            return E(i);
        }
    }
    return std::nullopt;
}

// An unset number is written as null instead of being left out; workspaceFloat reads that null
// back as unset.
Json workspaceOptionalNumber(const std::optional<double> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Missing and null both mean unset, while a text such as "300" throws instead of being converted.
// An integer 300 is accepted and read as 300.0.
std::optional<double> workspaceFloat(const Json &map, const char *key)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_number()) {
        throw std::invalid_argument(std::string("panel value ") + key + " is not a number");
    }
    return it->get<double>();
}

// A stored value as text: a text as it is, any other value but null in its JSON form.
std::optional<QString> workspaceText(const Json &map, const char *key)
{
    // Callers may pass list entries that are not objects: find then returns end, so such an entry
    // simply has no value for the key.
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return std::nullopt;
    }
    // The JSON form lets an id stored as the number 42 match the text "42" when operations are
    // compared.
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

} // namespace

// Indexes the name list without a range check, so the profile must be one of the declared
// enumerators.
QString desktopLayoutProfileName(DesktopLayoutProfile profile)
{
    return QString::fromLatin1(kWorkspaceProfileNames[int(profile)]);
}

// Wraps the name in a JSON text to share the lookup used for stored values; an unknown name gives
// none.
std::optional<DesktopLayoutProfile> desktopLayoutProfileFromName(const QString &name)
{
    return workspaceEnumFromName<DesktopLayoutProfile>(kWorkspaceProfileNames, Json(name.toStdString()));
}

// Built once on first use, so the returned reference stays valid between calls. A new profile has
// to be added here as well as to the name list.
const std::vector<DesktopLayoutProfile> &allDesktopLayoutProfiles()
{
    static const std::vector<DesktopLayoutProfile> profiles {
        DesktopLayoutProfile::defaultLayout, DesktopLayoutProfile::teacher,   DesktopLayoutProfile::accounts,
        DesktopLayoutProfile::exam,          DesktopLayoutProfile::admin,     DesktopLayoutProfile::reception,
        DesktopLayoutProfile::library,       DesktopLayoutProfile::principal, DesktopLayoutProfile::custom};
    return profiles;
}

// Cycles through the built-in profiles and never yields custom. Teacher, index 1, leads to
// accounts, index 2; principal, index 7, would step onto custom and therefore wraps to the default
// layout, as does custom itself.
DesktopLayoutProfile nextDesktopLayoutProfile(DesktopLayoutProfile current)
{
    if (current == DesktopLayoutProfile::custom || current == DesktopLayoutProfile::principal) {
        return DesktopLayoutProfile::defaultLayout;
    }
    return DesktopLayoutProfile(int(current) + 1);
}

// Region and mode are stored by name, not by number, which is what fromMap looks up.
Json DesktopPanelState::toMap() const
{
    return Json {{"id", id.toStdString()},
                 {"region", kWorkspaceRegionNames[int(region)]},
                 {"mode", kWorkspaceModeNames[int(mode)]},
                 {"floatX", workspaceOptionalNumber(floatX)},
                 {"floatY", workspaceOptionalNumber(floatY)},
                 {"floatW", workspaceOptionalNumber(floatW)},
                 {"floatH", workspaceOptionalNumber(floatH)},
                 {"order", order}};
}

// Unknown region or mode names are tolerated and become left and docked. A wrong type for the id,
// the order or a floating value throws instead, and the caller then loses the whole layout, not
// just this panel.
DesktopPanelState DesktopPanelState::fromMap(const Json &map)
{
    if (!map.is_object()) {
        throw std::invalid_argument("panel is not an object");
    }
    DesktopPanelState panel;
    panel.id = QString::fromStdString(map.value("id", std::string()));
    panel.region = workspaceEnumFromName<DesktopWorkspaceRegion>(kWorkspaceRegionNames, map.value("region", Json()))
                       .value_or(DesktopWorkspaceRegion::left);
    panel.mode = workspaceEnumFromName<DesktopPanelMode>(kWorkspaceModeNames, map.value("mode", Json()))
                     .value_or(DesktopPanelMode::docked);
    panel.floatX = workspaceFloat(map, "floatX");
    panel.floatY = workspaceFloat(map, "floatY");
    panel.floatW = workspaceFloat(map, "floatW");
    panel.floatH = workspaceFloat(map, "floatH");
    panel.order = map.value("order", 0);
    return panel;
}

// The keys written here are the ones fromMap reads; a change to one side needs the same change on
// the other.
Json DesktopWorkspaceState::toMap() const
{
    Json sizes = Json::object();
    for (const auto &[region, size] : regionSizes) {
        sizes[region.toStdString()] = size;
    }
    Json visible = Json::object();
    for (const auto &[region, shown] : regionVisible) {
        visible[region.toStdString()] = shown;
    }
    Json panelMaps = Json::object();
    for (const auto &[id, panel] : panels) {
        panelMaps[id.toStdString()] = panel.toMap();
    }
    return Json {{"profile", desktopLayoutProfileName(profile).toStdString()},
                 {"regionSizes", sizes},
                 {"regionVisible", visible},
                 {"panels", panelMaps},
                 {"splitRatio", splitRatio}};
}

QString DesktopWorkspaceState::toJson() const
{
    return QString::fromStdString(toMap().dump());
}

// Missing sections read as empty and an unknown profile as the default, but a map that is not an
// object, a size that is not a number or a broken panel throws.
// DesktopWorkspaceManager::initialize relies on that exception to fall back to the default layout.
DesktopWorkspaceState DesktopWorkspaceState::fromMap(const Json &map)
{
    DesktopWorkspaceState state;
    state.profile = workspaceEnumFromName<DesktopLayoutProfile>(kWorkspaceProfileNames, map.value("profile", Json()))
                        .value_or(DesktopLayoutProfile::defaultLayout);
    const Json sizes = map.value("regionSizes", Json::object());
    const Json visible = map.value("regionVisible", Json::object());
    const Json panelMaps = map.value("panels", Json::object());
    for (const auto &[region, size] : sizes.items()) {
        if (!size.is_number()) {
            throw std::invalid_argument("region size is not a number");
        }
        state.regionSizes[QString::fromStdString(region)] = size.get<double>();
    }
    for (const auto &[region, shown] : visible.items()) {
        // Anything but a true boolean hides the region, so a stored 1 or "true" counts as hidden
        // rather than as an error.
        state.regionVisible[QString::fromStdString(region)] = shown.is_boolean() && shown.get<bool>();
    }
    for (const auto &[id, panel] : panelMaps.items()) {
        // The state is keyed by the name in the surrounding map, while the panel's own id is read
        // from its "id" field; toMap writes both.
        state.panels[QString::fromStdString(id)] = DesktopPanelState::fromMap(panel);
    }
    const auto ratio = map.find("splitRatio");
    // A missing or non-numeric ratio becomes 0.5. A number is taken as stored, without a range
    // check.
    state.splitRatio = ratio != map.end() && ratio->is_number() ? ratio->get<double>() : 0.5;
    return state;
}

// Builds a fresh state from a fixed table, so changes made to a returned state never reach the
// catalogue.
DesktopWorkspaceState DesktopLayoutCatalog::layoutFor(DesktopLayoutProfile profile)
{
    using R = DesktopWorkspaceRegion;
    struct PanelSpec
    {
        const char *id;
        R region;
        int order;
    };
    struct LayoutSpec
    {
        // The members are filled by position in the table below. For exam that gives left 0.26,
        // right 0.22, bottom 0.20, right hidden and bottom shown.
        std::vector<PanelSpec> panels;
        double left, right, bottom;
        bool rightShown, bottomShown;
    };
    static const std::map<DesktopLayoutProfile, LayoutSpec> catalogue {
        {DesktopLayoutProfile::defaultLayout,
         {{{"explorer", R::left, 0}, {"properties", R::right, 0}, {"console", R::bottom, 0},
           {"notifications", R::bottom, 1}, {"syncMonitor", R::bottom, 2}},
          0.22, 0.22, 0.18, true, true}},
        {DesktopLayoutProfile::teacher,
         {{{"explorer", R::left, 0}, {"properties", R::right, 0}, {"console", R::bottom, 0}}, 0.24, 0.22, 0.18,
          true, true}},
        {DesktopLayoutProfile::accounts,
         {{{"explorer", R::left, 0}, {"properties", R::right, 0}, {"syncMonitor", R::bottom, 0}}, 0.20, 0.28, 0.16,
          true, true}},
        {DesktopLayoutProfile::exam, {{{"explorer", R::left, 0}, {"console", R::bottom, 0}}, 0.26, 0.22, 0.20, false, true}},
        {DesktopLayoutProfile::admin,
         {{{"explorer", R::left, 0}, {"properties", R::right, 0}, {"notifications", R::bottom, 0},
           {"syncMonitor", R::bottom, 1}},
          0.22, 0.24, 0.22, true, true}},
        {DesktopLayoutProfile::reception, {{{"explorer", R::left, 0}}, 0.28, 0.22, 0.18, false, false}},
        {DesktopLayoutProfile::library,
         {{{"explorer", R::left, 0}, {"properties", R::right, 0}}, 0.25, 0.25, 0.18, true, false}},
        {DesktopLayoutProfile::principal,
         {{{"explorer", R::left, 0}, {"properties", R::right, 0}, {"notifications", R::bottom, 0}}, 0.20, 0.26, 0.20,
          true, true}},
    };
    // Custom has no entry in the table, and at() would throw for it, so it takes the default
    // layout. The returned state then also carries defaultLayout as its profile, not custom.
    const DesktopLayoutProfile key = profile == DesktopLayoutProfile::custom ? DesktopLayoutProfile::defaultLayout : profile;
    const LayoutSpec &spec = catalogue.at(key);
    DesktopWorkspaceState state;
    state.profile = key;
    // A hidden region still gets its size: reception hides the right side but keeps 0.22 for it.
    // The center has a visibility but no size entry.
    state.regionSizes = {{QStringLiteral("left"), spec.left}, {QStringLiteral("right"), spec.right},
                         {QStringLiteral("bottom"), spec.bottom}};
    state.regionVisible = {{QStringLiteral("left"), true}, {QStringLiteral("right"), spec.rightShown},
                           {QStringLiteral("bottom"), spec.bottomShown}, {QStringLiteral("center"), true}};
    for (const PanelSpec &p : spec.panels) {
        DesktopPanelState panel;
        panel.id = QString::fromLatin1(p.id);
        panel.region = p.region;
        panel.order = p.order;
        // Panels are keyed by id, so an id may appear only once within a layout; a second one
        // would replace the first.
        state.panels[panel.id] = panel;
    }
    state.splitRatio = 0.5;
    return state;
}

// ---- workspace

DesktopWorkspaceManager::DesktopWorkspaceManager(std::shared_ptr<NativeStorageProvider> storage,
                                                 DesktopWorkspaceState initial, QObject *parent)
    : QObject(parent)
    , m_storage(std::move(storage))
    , m_state(std::move(initial))
{
    // Lets the state travel as a signal argument through queued connections, which need the type
    // registered at run time.
    qRegisterMetaType<DesktopWorkspaceState>();
}

// Replaces the state given to the constructor only when a layout is stored; without storage or a
// stored value that initial state stays. The signal is sent in either case, so listeners can wait
// for it.
QCoro::Task<> DesktopWorkspaceManager::initialize()
{
    // The manager can be destroyed while the read is suspended. After the await no member may be
    // touched until this pointer has been checked, and the local copy of the storage keeps the
    // provider alive meanwhile.
    QPointer<DesktopWorkspaceManager> self(this);
    auto storage = m_storage;
    const QString key = QStringLiteral("workspace.layout");
    std::optional<Json> stored;
    if (storage) {
        stored = co_await storage->getJson(key);
    }
    if (!self) {
        co_return;
    }
    if (stored) {
        try {
            m_state = DesktopWorkspaceState::fromMap(*stored);
        } catch (const std::exception &) {
            // One unreadable part discards the whole stored layout, so a half-read state is never
            // shown. The stored value itself is not overwritten here.
            m_state = DesktopLayoutCatalog::layoutFor(DesktopLayoutProfile::defaultLayout);
        }
    }
    Q_EMIT stateChanged(m_state);
}

// The new state is current before the write starts, but listeners hear of it only after the write
// has finished.
QCoro::Task<> DesktopWorkspaceManager::applyProfile(DesktopLayoutProfile profile)
{
    QPointer<DesktopWorkspaceManager> self(this);
    m_state = DesktopLayoutCatalog::layoutFor(profile);
    // The copy serves both the write and the signal, so they carry this profile's layout even if
    // another call changes m_state during the await or the manager is destroyed.
    const DesktopWorkspaceState applied = m_state;
    if (m_storage) {
        auto storage = m_storage;
        const QString key = QStringLiteral("workspace.layout");
        co_await storage->setJson(key, applied.toMap());
    }
    if (self) {
        Q_EMIT stateChanged(applied);
    }
}

// ---- dock

DesktopDockWidgetManager::DesktopDockWidgetManager(std::shared_ptr<NativeStorageProvider> storage, QObject *parent)
    : QObject(parent)
    , m_storage(std::move(storage))
{
}

// Order numbers count separately per region: right runs from 0 to 6, bottom from 0 to 1.
void DesktopDockWidgetManager::registerDefaults()
{
    const struct
    {
        const char *id;
        const char *title;
        const char *region;
        int order;
    } catalogue[] = {{"calendar", "Calendar", "right", 0},
                     {"today_attendance", "Today's Attendance", "right", 1},
                     {"pending_fees", "Pending Fees", "right", 2},
                     {"pending_approvals", "Pending Approvals", "right", 3},
                     {"homework", "Homework", "right", 4},
                     {"messages", "Messages", "right", 5},
                     {"upcoming_exams", "Upcoming Exams", "right", 6},
                     {"transport_alerts", "Transport Alerts", "bottom", 0},
                     {"server_health", "Server Health", "bottom", 1}};
    for (const auto &w : catalogue) {
        const QString id = QString::fromLatin1(w.id);
        // Skipping known ids makes a repeated call harmless: m_order gets no duplicates and
        // overrides already applied are kept.
        if (m_widgets.count(id)) {
            continue;
        }
        m_order.push_back(id);
        m_widgets[id] = DesktopDockWidget {id, QString::fromUtf8(w.title), QString::fromLatin1(w.region), true, w.order,
                                           Json::object()};
    }
}

QCoro::Task<> DesktopDockWidgetManager::initialize()
{
    QPointer<DesktopDockWidgetManager> self(this);
    // The defaults must exist before the overrides are read, since an override only changes a
    // widget that is already registered.
    registerDefaults();
    auto storage = m_storage;
    const QString key = QStringLiteral("dock.widgets");
    std::optional<Json> stored;
    if (storage) {
        stored = co_await storage->getJson(key);
    }
    if (!self) {
        co_return;
    }
    const Json items = stored ? stored->value("items", Json::object()) : Json::object();
    if (!items.is_object()) {
        qDebug().noquote() << "DesktopDockWidgetManager: stored dock overrides are unreadable; taken as empty";
    } else {
        for (const auto &[rawId, entry] : items.items()) {
            const QString id = QString::fromStdString(rawId);
            const auto it = m_widgets.find(id);
            // An override for an id that is not registered is dropped without a message.
            if (it == m_widgets.end()) {
                continue;
            }
            try {
                if (!entry.is_object()) {
                    throw std::invalid_argument("entry is not an object");
                }
                // The changes go to a copy that is assigned only after every field has been read.
                // With {"region": "left", "enabled": "yes"} the second field throws, so the widget
                // keeps its old region too, and the loop goes on with the next entry.
                DesktopDockWidget widget = it->second;
                if (entry.contains("region")) {
                    widget.region = QString::fromStdString(entry.at("region").get<std::string>());
                }
                if (entry.contains("enabled")) {
                    widget.enabled = entry.at("enabled").get<bool>();
                }
                if (entry.contains("order")) {
                    widget.order = entry.at("order").get<int>();
                }
                widget.config = Json::object();
                it->second = widget;
            } catch (const std::exception &error) {
                qDebug().noquote() << QStringLiteral("DesktopDockWidgetManager: override for ") + id
                                          + QStringLiteral(" is unreadable (") + QString::fromUtf8(error.what())
                                          + QStringLiteral("); ignored");
            }
        }
    }
    Q_EMIT widgetsChanged();
}

// Sorts by order number across all regions. The stable sort settles ties by registration: the
// defaults begin with calendar (0), transport_alerts (0), today_attendance (1), server_health (1).
// A caller that shows one region has to filter the result.
std::vector<DesktopDockWidget> DesktopDockWidgetManager::all() const
{
    std::vector<DesktopDockWidget> widgets;
    for (const QString &id : m_order) {
        widgets.push_back(m_widgets.at(id));
    }
    std::stable_sort(widgets.begin(), widgets.end(),
                     [](const DesktopDockWidget &a, const DesktopDockWidget &b) { return a.order < b.order; });
    return widgets;
}

// ---- session recovery

DesktopSessionRecovery::DesktopSessionRecovery(std::shared_ptr<NativeStorageProvider> storage,
                                               std::shared_ptr<DesktopOperationHistory> history)
    : m_storage(std::move(storage))
    , m_history(std::move(history))
{
}

QCoro::Task<> DesktopSessionRecovery::saveSession(Json map)
{
    // Anything but an object is replaced by an empty one, because the timestamp below needs an
    // object to be added to. A "savedAt" supplied by the caller is overwritten.
    Json snapshot = map.is_object() ? std::move(map) : Json::object();
    snapshot["savedAt"] = detail::localIsoNow().toStdString();
    const QString key = QStringLiteral("session.state");
    co_await detail::storeJsonOrThrow(m_storage, key, std::move(snapshot));
}

QCoro::Task<std::optional<Json>> DesktopSessionRecovery::loadSession()
{
    if (!m_storage) {
        co_return std::nullopt;
    }
    auto storage = m_storage;
    const QString key = QStringLiteral("session.state");
    co_return co_await storage->getJson(key);
}

QCoro::Task<std::vector<Json>> DesktopSessionRecovery::recoveryList()
{
    const QString key = QStringLiteral("session.recovery");
    const QString owner = QStringLiteral("DesktopSessionRecovery");
    co_return co_await detail::readStoredItems(m_storage, key, owner);
}

// Keeps the entries whose status is exactly "running"; an entry without a status does not count as
// unfinished.
QCoro::Task<std::vector<Json>> DesktopSessionRecovery::unfinishedOperations()
{
    std::vector<Json> running;
    const std::vector<Json> listed1 = co_await recoveryList();
    for (const Json &entry : listed1) {
        if (workspaceText(entry, "status") == QLatin1String("running")) {
            running.push_back(entry);
        }
    }
    co_return running;
}

// Rewrites the list without the given operation and also drops every entry that is not running.
// With A running, B done and C running, completing A leaves only C. The list is written back even
// when the id matches nothing.
QCoro::Task<> DesktopSessionRecovery::completeOperation(QString operationId)
{
    Json kept = Json::array();
    const std::vector<Json> listed2 = co_await recoveryList();
    for (const Json &entry : listed2) {
        if (workspaceText(entry, "operationId") == operationId
            || workspaceText(entry, "status") != QLatin1String("running")) {
            continue;
        }
        kept.push_back(entry);
    }
    const QString key = QStringLiteral("session.recovery");
    // The array is stored under "items" in an object, not as a bare list.
    Json map {{"items", std::move(kept)}};
    co_await detail::storeJsonOrThrow(m_storage, key, std::move(map));
}

// Only reads storage; nothing is closed until recoverAutomatically acts on the plan. The order is
// session, running operations, backup checkpoint, and sync last.
QCoro::Task<SessionRecoveryPlan> DesktopSessionRecovery::buildRecoveryPlan()
{
    SessionRecoveryPlan plan;
    const std::optional<Json> session = co_await loadSession();
    // An empty session adds no action. One written by saveSession always holds at least its
    // timestamp, so it does.
    if (session && !session->empty()) {
        plan.actions.push_back(SessionRecoveryAction {QStringLiteral("session"), *session});
    }
    const std::vector<Json> listed3 = co_await unfinishedOperations();
    for (const Json &entry : listed3) {
        plan.actions.push_back(
            SessionRecoveryAction {workspaceText(entry, "kind").value_or(QStringLiteral("unknown")), entry});
    }
    // The checkpoint lives under its own key, apart from the operation list, and has to be checked
    // separately.
    if (m_storage) {
        auto storage = m_storage;
        const QString key = QStringLiteral("backup.checkpoint");
        const std::optional<Json> checkpoint = co_await storage->getJson(key);
        if (checkpoint && workspaceText(*checkpoint, "status") == QLatin1String("running")) {
            plan.actions.push_back(SessionRecoveryAction {QStringLiteral("backup"), *checkpoint});
        }
    }
    // Added unconditionally, so the plan is never empty, even without storage.
    plan.actions.push_back(SessionRecoveryAction {QStringLiteral("sync"), Json::object()});
    co_return plan;
}

// Works on the plan taken at the start. With a saved session, a running export that has an
// operationId, and no checkpoint, the history names the actions session, export and sync, and the
// count is 1.
QCoro::Task<SessionRecoveryResult> DesktopSessionRecovery::recoverAutomatically()
{
    const SessionRecoveryPlan plan = co_await buildRecoveryPlan();
    int count = 0;
    Json kinds = Json::array();
    for (const SessionRecoveryAction &action : plan.actions) {
        kinds.push_back(action.kind.toStdString());
        // Every kind is listed for the history, but only backup, export and import operations are
        // closed here. Running operations of other kinds stay in the list and appear in the next
        // plan.
        if (action.kind != QLatin1String("backup") && action.kind != QLatin1String("export")
            && action.kind != QLatin1String("import")) {
            continue;
        }
        std::optional<QString> operationId = workspaceText(action.payload, "operationId");
        if (!operationId) {
            operationId = workspaceText(action.payload, "id");
        }
        // An action with neither id is passed over and not counted.
        if (operationId) {
            co_await completeOperation(*operationId);
            ++count;
        }
    }
    if (m_storage) {
        auto storage = m_storage;
        const QString key = QStringLiteral("backup.checkpoint");
        // Read again because the loop above changes only the operation list, not the checkpoint.
        const std::optional<Json> checkpoint = co_await storage->getJson(key);
        if (checkpoint && workspaceText(*checkpoint, "status") == QLatin1String("running")) {
            Json interrupted = *checkpoint;
            // Once the status is no longer "running", the next plan does not pick this checkpoint
            // up again. Its other fields are kept from the copy.
            interrupted["status"] = "interrupted";
            interrupted["recoveredAt"] = detail::localIsoNow().toStdString();
            co_await detail::storeJsonOrThrow(storage, key, std::move(interrupted));
            ++count;
        }
    }
    const QString kind = QStringLiteral("restore");
    const QString message = QStringLiteral("Session recovery completed (%1 items)").arg(count);
    // Holds the kinds of all planned actions, including those that needed no closing, so this list
    // can be longer than the count in the message.
    Json details {{"actions", std::move(kinds)}};
    auto history = m_history;
    co_await history->record(kind, true, message, std::nullopt, std::nullopt, std::move(details));
    co_return SessionRecoveryResult {};
}

} // namespace veltra::desktop
