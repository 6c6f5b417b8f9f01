#pragma once

#include "veltra/foundation/failure.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace veltra::platform {
class StandardFolders;
}

namespace veltra::desktop {

// Finds the user's standard folders and creates the application's folder tree below the
// application-support folder. Resolution never fails to its caller: what the platform cannot name is
// replaced by folders below a sandbox root in the system temporary folder.
class NativePathResolverImpl
{
public:
    // The folder of the application's tree below the application-support folder, and its subfolders.
    static constexpr const char *kErpFolder = "veltra_erp";
    static const QStringList &erpSubfolders();
    static constexpr const char *kSandboxFolder = "veltra_erp_sandbox";

    // `systemTemporary` is the folder that holds the sandbox root; the system's temporary folder unless a
    // test gives another.
    explicit NativePathResolverImpl(std::shared_ptr<platform::StandardFolders> folders = nullptr,
                                    QString systemTemporary = {});

    // Resolves and creates the folders; returns at once after a successful run.
    QCoro::Task<void> initialize();
    bool isInitialized() const { return m_initialized; }

    const std::optional<QString> &documents() const { return m_documents; }
    const std::optional<QString> &downloads() const { return m_downloads; }
    const std::optional<QString> &desktop() const { return m_desktop; }
    const std::optional<QString> &applicationSupport() const { return m_applicationSupport; }
    const std::optional<QString> &temporary() const { return m_temporary; }
    const std::optional<QString> &cache() const { return m_cache; }
    const std::optional<QString> &home() const { return m_home; }

    // application support + separator + "veltra_erp" + separator + `name`; absent while the
    // application-support folder is not known.
    std::optional<QString> erpSubpath(const QString &name) const;
    // The same join for a given application-support path: the separator is a backslash when that path
    // holds one, otherwise "/".
    static QString joinErpSubpath(const QString &applicationSupport, const QString &name);

    // The sandbox root, created (with its parents) on every call.
    QString sandboxRoot() const;

private:
    Result<void> resolve();
    Result<void> fallBackToSandbox();

    std::shared_ptr<platform::StandardFolders> m_folders;
    QString m_systemTemporary;
    bool m_initialized = false;
    std::optional<QString> m_documents;
    std::optional<QString> m_downloads;
    std::optional<QString> m_desktop;
    std::optional<QString> m_applicationSupport;
    std::optional<QString> m_temporary;
    std::optional<QString> m_cache;
    std::optional<QString> m_home;
};

// The facade the desktop services hold; every call goes to the implementation.
class NativePathResolver
{
public:
    explicit NativePathResolver(std::shared_ptr<NativePathResolverImpl> impl = nullptr);

    QCoro::Task<void> initialize();
    std::optional<QString> temporary() const;
    std::optional<QString> erpSubpath(const QString &name) const;

    NativePathResolverImpl &impl() const { return *m_impl; }

private:
    std::shared_ptr<NativePathResolverImpl> m_impl;
};

} // namespace veltra::desktop
