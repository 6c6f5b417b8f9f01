#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace veltra::database {
class LocalDatabase;
}

namespace veltra::desktop {

class DesktopActivityCenter;
class DesktopBackgroundTaskManager;
class DesktopCommandPalette;
class DesktopNotificationCenter;
class DesktopTaskManager;
class NativeFileManager;
class NativePathResolver;
class NativeStorageProvider;
class SafeFileIo;

// One report definition as the desktop reads it: id, title and the name of its category.
struct DesktopReportDefinition
{
    QString id;
    QString title;
    QString category;
};

// A report request from a palette command: PDF, portrait, ascending, no filters, no charts, for the
// signed-in user's school, uid and roles.
struct DesktopReportRequest
{
    QString definitionId;
    bool sortAscending = true;
    QString format = QStringLiteral("pdf");
    QString orientation = QStringLiteral("portrait");
    QString schoolId;
    QString userId;
    QStringList userRoles;
    bool includeCharts = false;
};

// The ten desktop services the reporting layer is started with.
struct DesktopReportingServices
{
    std::shared_ptr<DesktopActivityCenter> activityCenter;
    std::shared_ptr<DesktopBackgroundTaskManager> tasks;
    std::shared_ptr<DesktopCommandPalette> commandPalette;
    std::shared_ptr<database::LocalDatabase> localStore;
    std::shared_ptr<SafeFileIo> fileIo;
    std::shared_ptr<NativeFileManager> files;
    std::shared_ptr<DesktopNotificationCenter> notificationCenter;
    std::shared_ptr<NativePathResolver> paths;
    std::shared_ptr<NativeStorageProvider> storage;
    std::shared_ptr<DesktopTaskManager> taskManager;
};

// The reporting layer as the desktop bootstrap reaches it.
class DesktopReportingLayer
{
public:
    virtual ~DesktopReportingLayer() = default;
    // Starts the layer once (its registry, engine and scheduler); it may add its own palette commands.
    virtual QCoro::Task<> ensureInitialized(DesktopReportingServices services) = 0;
    // The report definitions in registration order.
    virtual std::vector<DesktopReportDefinition> definitions() const = 0;
    // Starts a report as a background task and answers the task's id.
    virtual QString generateInBackground(DesktopReportRequest request) = 0;
};

// The reporting layer until the report engine is wired: an empty registry, so no report commands.
std::shared_ptr<DesktopReportingLayer> emptyReportingLayer();

} // namespace veltra::desktop
