#pragma once

#include "veltra/platform/platform_error.h"

#include <QString>

#include <map>

namespace veltra::platform {

// The application folder: the value of the environment variable VELTRA_HOME when it is set, otherwise the
// platform's per-user application data folder. Empty when neither can be named.
QString applicationFolder();

enum class StandardFolder { Documents, Downloads, Desktop, ApplicationSupport, Temporary, Cache, Home };

// The user's standard folders as the platform names them. A folder the platform cannot name is reported as
// "unavailable"; nothing is created here.
class StandardFolders
{
public:
    virtual ~StandardFolders() = default;
    virtual PlatformResult<QString> folder(StandardFolder which) const = 0;
};

// The folders from QStandardPaths; the application-support folder is `applicationFolder()`.
class QtStandardFolders : public StandardFolders
{
public:
    PlatformResult<QString> folder(StandardFolder which) const override;
};

// Folders given by a test; a folder never set is "unavailable".
class FakeStandardFolders : public StandardFolders
{
public:
    void set(StandardFolder which, const QString &path) { m_paths[which] = path; }
    void unset(StandardFolder which) { m_paths.erase(which); }
    PlatformResult<QString> folder(StandardFolder which) const override;

private:
    std::map<StandardFolder, QString> m_paths;
};

} // namespace veltra::platform
