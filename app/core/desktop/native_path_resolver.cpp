/*
 * Works out where the user's folders and the application's own tree lie, and creates what is
 * needed. Initialization first asks the platform for each folder and, if a step fails, moves the
 * whole set below a sandbox root, so real and sandbox paths are not mixed after a failure. The
 * paths are optional members that stay empty until then, which is why a subpath can be absent. The
 * facade at the end forwards to a shared implementation, so its holders see the same state.
 */
#include "core/desktop/native_path_resolver.h"

#include "veltra/platform/standard_folders.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace veltra::desktop {

using platform::StandardFolder;

namespace {

QString below(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

// Creates the folder with its missing parents.
Result<void> createFolder(const QString &path)
{
    // An existing folder is accepted without trying to create anything.
    if (QFileInfo(path).isDir() || QDir().mkpath(path)) {
        return {};
    }
    return fail(GenericFailure(QStringLiteral("Cannot create the folder %1").arg(path)));
}

} // namespace

const QStringList &NativePathResolverImpl::erpSubfolders()
{
    static const QStringList names {QStringLiteral("backups"),    QStringLiteral("exports"),
                                    QStringLiteral("imports"),    QStringLiteral("logs"),
                                    QStringLiteral("crash"),      QStringLiteral("temp"),
                                    QStringLiteral("media_meta"), QStringLiteral("storage")};
    return names;
}

// Null folders select the Qt lookup, and an empty systemTemporary selects the system's temporary
// folder, so both members are usable from here on.
NativePathResolverImpl::NativePathResolverImpl(std::shared_ptr<platform::StandardFolders> folders,
                                               QString systemTemporary)
    : m_folders(folders ? std::move(folders) : std::make_shared<platform::QtStandardFolders>())
    , m_systemTemporary(systemTemporary.isEmpty() ? QDir::tempPath() : std::move(systemTemporary))
{
}

QString NativePathResolverImpl::sandboxRoot() const
{
    const QString root = below(m_systemTemporary, QLatin1String(kSandboxFolder));
    QDir().mkpath(root);
    return root;
}

// Reports failures to the log and not to the caller. If the sandbox fails as well, m_initialized
// stays false and the next call tries again from the start.
QCoro::Task<void> NativePathResolverImpl::initialize()
{
    if (m_initialized) {
        co_return;
    }
    const auto resolved = resolve();
    if (resolved) {
        m_initialized = true;
        co_return;
    }
    qWarning().noquote() << QStringLiteral("NativePathResolverIo init failed: ")
            + resolved.error().toString();
    const auto sandboxed = fallBackToSandbox();
    if (!sandboxed) {
        qWarning().noquote() << QStringLiteral("NativePathResolverIo sandbox failed: ")
                + sandboxed.error().toString();
        co_return;
    }
    m_initialized = true;
}

// Fills the members step by step and stops at the first folder that cannot be created, leaving the
// earlier ones set; fallBackToSandbox then overwrites them all. The order matters, since later
// steps build on home and on application support.
Result<void> NativePathResolverImpl::resolve()
{
    // 1. Documents, and home as its parent.
    if (const auto documents = m_folders->folder(StandardFolder::Documents)) {
        m_documents = *documents;
        // Home is taken as the parent of Documents: /home/user/Documents gives /home/user.
        m_home = QFileInfo(*documents).absolutePath();
    } else {
        const QString sandbox = sandboxRoot();
        m_documents = below(sandbox, QStringLiteral("Documents"));
        m_home = sandbox;
        if (auto created = createFolder(*m_documents); !created) {
            return created;
        }
    }
    // Step 1 sets m_home in both of its branches, so the sandbox part is a second safeguard.
    const auto homeOrSandbox = [this] { return m_home ? *m_home : sandboxRoot(); };

    // 2. Downloads, created in either case.
    if (const auto downloads = m_folders->folder(StandardFolder::Downloads)) {
        m_downloads = *downloads;
    } else {
        m_downloads = below(homeOrSandbox(), QStringLiteral("Downloads"));
    }
    if (auto created = createFolder(*m_downloads); !created) {
        return created;
    }

    // 3. Desktop: the home's "Desktop" when it exists, otherwise one made below home or the sandbox.
    if (m_home && QFileInfo(below(*m_home, QStringLiteral("Desktop"))).isDir()) {
        m_desktop = below(*m_home, QStringLiteral("Desktop"));
    } else {
        // Without an existing Desktop this gives the same path below home, and the call after it
        // creates the folder.
        m_desktop = below(homeOrSandbox(), QStringLiteral("Desktop"));
    }
    if (auto created = createFolder(*m_desktop); !created) {
        return created;
    }

    // 4. Application support.
    if (const auto support = m_folders->folder(StandardFolder::ApplicationSupport)) {
        m_applicationSupport = *support;
    } else {
        m_applicationSupport = below(homeOrSandbox(), QStringLiteral("Application Support"));
        // Only the substitute is created here. A folder named by the platform is made in step 7 if
        // it is missing, as a parent of the application's tree.
        if (auto created = createFolder(*m_applicationSupport); !created) {
            return created;
        }
    }

    // 5. Temporary.
    if (const auto temporary = m_folders->folder(StandardFolder::Temporary)) {
        m_temporary = *temporary;
    } else {
        m_temporary = below(homeOrSandbox(), QStringLiteral("tmp"));
        if (auto created = createFolder(*m_temporary); !created) {
            return created;
        }
    }

    // 6. Cache.
    if (const auto cache = m_folders->folder(StandardFolder::Cache)) {
        m_cache = *cache;
    } else {
        // Needs the application-support path, so step 4 must come before this one.
        m_cache = below(*m_applicationSupport, QStringLiteral("cache"));
        if (auto created = createFolder(*m_cache); !created) {
            return created;
        }
    }

    // 7. The application's folder tree.
    const QString erp = below(*m_applicationSupport, QLatin1String(kErpFolder));
    if (auto created = createFolder(erp); !created) {
        return created;
    }
    for (const QString &name : erpSubfolders()) {
        if (auto created = createFolder(below(erp, name)); !created) {
            return created;
        }
    }
    return {};
}

// Replaces each path member, including those resolve already set, so nothing points outside the
// sandbox afterwards. The members are assigned before the folders are created and keep their
// values even if creation fails.
Result<void> NativePathResolverImpl::fallBackToSandbox()
{
    const QString sandbox = sandboxRoot();
    m_home = sandbox;
    m_documents = below(sandbox, QStringLiteral("Documents"));
    m_downloads = below(sandbox, QStringLiteral("Downloads"));
    m_desktop = below(sandbox, QStringLiteral("Desktop"));
    m_applicationSupport = below(sandbox, QStringLiteral("Application Support"));
    m_temporary = below(sandbox, QStringLiteral("tmp"));
    m_cache = below(sandbox, QStringLiteral("cache"));
    QStringList folders {*m_documents,          *m_downloads, *m_desktop,
                         *m_applicationSupport, *m_temporary, *m_cache};
    // The tree's root needs no entry of its own in the list, because createFolder makes missing
    // parents.
    const QString erp = below(*m_applicationSupport, QLatin1String(kErpFolder));
    for (const char *name : {"backups", "exports", "imports", "logs", "crash", "storage"}) {
        folders.append(below(erp, QLatin1String(name)));
    }
    for (const QString &folder : folders) {
        if (auto created = createFolder(folder); !created) {
            return created;
        }
    }
    return {};
}

// Works on the text alone: C:\data with "backups" gives C:\data\veltra_erp\backups, and /srv/data
// gives /srv/data/veltra_erp/backups.
QString NativePathResolverImpl::joinErpSubpath(const QString &applicationSupport, const QString &name)
{
    const QString separator
        = applicationSupport.contains(QLatin1Char('\\')) ? QStringLiteral("\\") : QStringLiteral("/");
    return applicationSupport + separator + QLatin1String(kErpFolder) + separator + name;
}

// Neither checks the name against erpSubfolders nor creates the folder; an answer does not prove
// that the folder exists.
std::optional<QString> NativePathResolverImpl::erpSubpath(const QString &name) const
{
    if (!m_applicationSupport) {
        return std::nullopt;
    }
    return joinErpSubpath(*m_applicationSupport, name);
}

// A null argument is replaced by a default implementation, so the forwarding methods can use
// m_impl without a check.
NativePathResolver::NativePathResolver(std::shared_ptr<NativePathResolverImpl> impl)
    : m_impl(impl ? std::move(impl) : std::make_shared<NativePathResolverImpl>())
{
}

QCoro::Task<void> NativePathResolver::initialize()
{
    // The local copy keeps the implementation alive until the coroutine ends, even if the facade
    // is destroyed first.
    auto impl = m_impl;
    co_await impl->initialize();
}

std::optional<QString> NativePathResolver::temporary() const
{
    return m_impl->temporary();
}

std::optional<QString> NativePathResolver::erpSubpath(const QString &name) const
{
    return m_impl->erpSubpath(name);
}

} // namespace veltra::desktop
