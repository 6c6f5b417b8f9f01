#pragma once

#include "veltra/foundation/json.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::desktop {

class DesktopOperationHistory;
class NativeStorageProvider;

enum class DesktopWorkspaceRegion { left, right, bottom, center };
enum class DesktopPanelMode { docked, floating, hidden };
enum class DesktopLayoutProfile { defaultLayout, teacher, accounts, exam, admin, reception, library, principal, custom };

QString desktopLayoutProfileName(DesktopLayoutProfile profile);
std::optional<DesktopLayoutProfile> desktopLayoutProfileFromName(const QString &name);
const std::vector<DesktopLayoutProfile> &allDesktopLayoutProfiles();
// The profile that "Switch Layout" moves to: the next built-in profile in declaration order, from the last
// back to the first; from `custom` the default layout.
DesktopLayoutProfile nextDesktopLayoutProfile(DesktopLayoutProfile current);

struct DesktopPanelState
{
    QString id;
    DesktopWorkspaceRegion region = DesktopWorkspaceRegion::left;
    DesktopPanelMode mode = DesktopPanelMode::docked;
    std::optional<double> floatX;
    std::optional<double> floatY;
    std::optional<double> floatW;
    std::optional<double> floatH;
    int order = 0;

    Json toMap() const;
    // Throws when a value has the wrong kind.
    static DesktopPanelState fromMap(const Json &map);
    bool operator==(const DesktopPanelState &) const = default;
};

struct DesktopWorkspaceState
{
    DesktopLayoutProfile profile = DesktopLayoutProfile::defaultLayout;
    std::map<QString, double> regionSizes;
    std::map<QString, bool> regionVisible;
    std::map<QString, DesktopPanelState> panels;
    double splitRatio = 0.5;

    Json toMap() const;
    QString toJson() const;
    // Throws when a region size is not a number or a panel is not an object.
    static DesktopWorkspaceState fromMap(const Json &map);
    bool operator==(const DesktopWorkspaceState &) const = default;
};

struct DesktopLayoutCatalog
{
    static DesktopWorkspaceState layoutFor(DesktopLayoutProfile profile);
};

// The arrangement of the main window's docking regions, kept under "workspace.layout".
class DesktopWorkspaceManager : public QObject
{
    Q_OBJECT
public:
    DesktopWorkspaceManager(std::shared_ptr<NativeStorageProvider> storage, DesktopWorkspaceState initial,
                            QObject *parent = nullptr);

    QCoro::Task<> initialize();
    QCoro::Task<> applyProfile(DesktopLayoutProfile profile);
    const DesktopWorkspaceState &state() const { return m_state; }

Q_SIGNALS:
    void stateChanged(const veltra::desktop::DesktopWorkspaceState &state);

private:
    std::shared_ptr<NativeStorageProvider> m_storage;
    DesktopWorkspaceState m_state;
};

struct DesktopDockWidget
{
    QString id;
    QString title;
    QString region;
    bool enabled = true;
    int order = 0;
    Json config = Json::object();
};

// The catalogue of dashboard widgets for the right and bottom docks, with overrides from "dock.widgets".
class DesktopDockWidgetManager : public QObject
{
    Q_OBJECT
public:
    explicit DesktopDockWidgetManager(std::shared_ptr<NativeStorageProvider> storage, QObject *parent = nullptr);

    void registerDefaults();
    // Overrides that cannot be read (an "items" or entry that is not an object, a value of the wrong kind)
    // are logged and left out; the catalogue stays.
    QCoro::Task<> initialize();
    std::vector<DesktopDockWidget> all() const;

Q_SIGNALS:
    void widgetsChanged();

private:
    std::shared_ptr<NativeStorageProvider> m_storage;
    std::vector<QString> m_order;
    std::map<QString, DesktopDockWidget> m_widgets;
};

struct SessionRecoveryAction
{
    QString kind;
    Json payload = Json::object();
};

struct SessionRecoveryPlan
{
    std::vector<SessionRecoveryAction> actions;
};

struct SessionRecoveryResult
{
};

// The session snapshot, the list of unfinished operations, and the recovery after a restart.
class DesktopSessionRecovery
{
public:
    DesktopSessionRecovery(std::shared_ptr<NativeStorageProvider> storage,
                           std::shared_ptr<DesktopOperationHistory> history);

    QCoro::Task<> saveSession(Json map);
    QCoro::Task<std::optional<Json>> loadSession();
    QCoro::Task<std::vector<Json>> unfinishedOperations();
    QCoro::Task<> completeOperation(QString operationId);
    QCoro::Task<SessionRecoveryPlan> buildRecoveryPlan();
    QCoro::Task<SessionRecoveryResult> recoverAutomatically();

private:
    QCoro::Task<std::vector<Json>> recoveryList();

    std::shared_ptr<NativeStorageProvider> m_storage;
    std::shared_ptr<DesktopOperationHistory> m_history;
};

} // namespace veltra::desktop

Q_DECLARE_METATYPE(veltra::desktop::DesktopWorkspaceState)
