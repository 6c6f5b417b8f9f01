/*
 * Runs the desktop path, file and backup code against real files below a QTemporaryDir, with
 * FakeStandardFolders answering for the platform's folders. The coroutine calls go through
 * QCoro::waitFor, so each has finished before its effect on the disk is checked. The path tests
 * start with the bare joining rule, go on to a complete start-up and end with the fallbacks. The
 * backup test joins the two halves: one resolver is shared with NativeFileManager, and whether it
 * has been initialised decides if a backup lands in a folder or stays in memory.
 */
#include "core/desktop/native_file_manager.h"
#include "core/desktop/native_path_resolver.h"
#include "core/desktop/safe_file_io.h"

#include "veltra/foundation/atomic_file.h"
#include "support/test_env.h"
#include "veltra/platform/standard_folders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace veltra::desktop;
using veltra::platform::FakeStandardFolders;
using veltra::platform::StandardFolder;

namespace {

// Answers "<missing>" when the file cannot be opened, so a lost file is told apart from an empty
// one in the comparisons.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Matches names with ".tmp." in the middle. QDir::Hidden is needed because a temporary file whose
// name starts with a dot would otherwise be skipped and the check would pass wrongly.
QStringList tmpLeftovers(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.tmp.*")}, QDir::Files | QDir::Hidden);
}

TEST(NativePathResolver, ErpSubpathFollowsTheSeparatorOfTheSupportFolder)
{
    EXPECT_EQ(NativePathResolverImpl::joinErpSubpath(QStringLiteral("/Users/a/Library/Application Support/x"),
                                                     QStringLiteral("crash")),
              QStringLiteral("/Users/a/Library/Application Support/x/veltra_erp/crash"));
    // A path that holds both separators gets backslashes for the added parts, while the slash
    // already in it stays as it is.
    EXPECT_EQ(NativePathResolverImpl::joinErpSubpath(QStringLiteral("C:\\Users\\a\\AppData/Roaming"),
                                                     QStringLiteral("backups")),
              QStringLiteral("C:\\Users\\a\\AppData/Roaming\\veltra_erp\\backups"));
}

TEST(NativePathResolver, ResolvesThePlatformFoldersAndCreatesTheTree)
{
    QTemporaryDir root;
    auto folders = std::make_shared<FakeStandardFolders>();
    // Home is never handed to the resolver. It is expected to come out as the parent of the
    // Documents folder, so "home/Documents" gives "home".
    const QString home = root.filePath(QStringLiteral("home"));
    folders->set(StandardFolder::Documents, home + QStringLiteral("/Documents"));
    folders->set(StandardFolder::ApplicationSupport, root.filePath(QStringLiteral("support")));
    folders->set(StandardFolder::Temporary, root.filePath(QStringLiteral("tmp")));
    folders->set(StandardFolder::Cache, root.filePath(QStringLiteral("cache")));
    // Desktop is made beforehand and Downloads is not, which lets the checks below tell a folder
    // that was found from one that was created.
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Desktop")));
    // The second argument is where the sandbox would go. A folder of its own makes it possible to
    // check at the end that the sandbox was not used.
    auto impl = std::make_shared<NativePathResolverImpl>(folders, root.filePath(QStringLiteral("systemp")));
    NativePathResolver resolver(impl);

    // Both lookups answer nullopt until initialize() has run, even though the folders are already
    // set; callers have to handle that.
    EXPECT_EQ(resolver.erpSubpath(QStringLiteral("crash")), std::nullopt);
    EXPECT_EQ(resolver.temporary(), std::nullopt);
    QCoro::waitFor(resolver.initialize());
    ASSERT_TRUE(impl->isInitialized());
    EXPECT_EQ(impl->home(), home);
    EXPECT_EQ(impl->desktop(), home + QStringLiteral("/Desktop"));
    // The platform names no downloads folder: one below home is made.
    EXPECT_EQ(impl->downloads(), home + QStringLiteral("/Downloads"));
    EXPECT_TRUE(QFileInfo(home + QStringLiteral("/Downloads")).isDir());
    EXPECT_EQ(resolver.temporary(), root.filePath(QStringLiteral("tmp")));
    EXPECT_EQ(resolver.erpSubpath(QStringLiteral("crash")),
              root.filePath(QStringLiteral("support")) + QStringLiteral("/veltra_erp/crash"));
    for (const QString &name : NativePathResolverImpl::erpSubfolders()) {
        EXPECT_TRUE(QFileInfo(*resolver.erpSubpath(name)).isDir()) << name.toStdString();
    }
    // Pins the number of subfolders. A folder added to the list needs this number raised too,
    // while the loop above covers its creation without a change.
    EXPECT_EQ(NativePathResolverImpl::erpSubfolders().size(), 8);
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("systemp/veltra_erp_sandbox"))));
}

TEST(NativePathResolver, FallsBackToTheSandboxWhenThePlatformNamesNothingOrTheTreeCannotBeMade)
{
    QTemporaryDir root;
    // The resolver adds this folder name to the root it is given. Both blocks below share that
    // root, so the second one also shows that a sandbox left by an earlier start can be used
    // again.
    const QString sandbox = root.filePath(QStringLiteral("veltra_erp_sandbox"));
    {
        // No platform folder at all: each step falls back on its own.
        NativePathResolverImpl impl(std::make_shared<FakeStandardFolders>(), root.path());
        QCoro::waitFor(impl.initialize());
        ASSERT_TRUE(impl.isInitialized());
        EXPECT_EQ(impl.home(), sandbox);
        EXPECT_EQ(impl.documents(), sandbox + QStringLiteral("/Documents"));
        EXPECT_EQ(impl.applicationSupport(), sandbox + QStringLiteral("/Application Support"));
        EXPECT_EQ(impl.temporary(), sandbox + QStringLiteral("/tmp"));
        // With no cache folder named, the cache goes below the application-support folder. This
        // differs from the complete fallback in the next block, where it lies directly in the
        // sandbox.
        EXPECT_EQ(impl.cache(), sandbox + QStringLiteral("/Application Support/cache"));
        EXPECT_TRUE(
            QFileInfo(sandbox + QStringLiteral("/Application Support/veltra_erp/media_meta")).isDir());
    }
    {
        // The application-support folder is a file: the tree cannot be made and the whole sandbox is used.
        const QString blocked = root.filePath(QStringLiteral("blocked"));
        // A plain file takes the place of the folder, so creating "veltra_erp" below it has to
        // fail.
        ASSERT_TRUE(veltra::writeFileAtomically(blocked, "x").has_value());
        auto folders = std::make_shared<FakeStandardFolders>();
        folders->set(StandardFolder::Documents, root.filePath(QStringLiteral("docs/Documents")));
        folders->set(StandardFolder::ApplicationSupport, blocked);
        folders->set(StandardFolder::Temporary, root.filePath(QStringLiteral("t")));
        folders->set(StandardFolder::Cache, root.filePath(QStringLiteral("c")));
        NativePathResolverImpl impl(folders, root.path());
        QCoro::waitFor(impl.initialize());
        ASSERT_TRUE(impl.isInitialized());
        EXPECT_EQ(impl.applicationSupport(), sandbox + QStringLiteral("/Application Support"));
        // The platform did name a cache folder, yet the sandbox's is expected: one failure in the
        // tree moves the cache as well, so the folders do not end up split between two places.
        EXPECT_EQ(impl.cache(), sandbox + QStringLiteral("/cache"));
        EXPECT_TRUE(QFileInfo(sandbox + QStringLiteral("/cache")).isDir());
        EXPECT_TRUE(QFileInfo(*impl.erpSubpath(QStringLiteral("storage"))).isDir());
    }
}

TEST(SafeFileIo, WritesCreateFoldersReplaceFilesAndLeaveNoTemporary)
{
    QTemporaryDir dir;
    SafeFileIo io;
    const QString path = dir.filePath(QStringLiteral("a/b/notes.json"));
    // Neither "a" nor "b" exists yet, so the write has to make both. The rupee sign takes three
    // bytes in UTF-8 and would come back changed under a one-byte encoding.
    ASSERT_TRUE(QCoro::waitFor(io.writeString(path, QStringLiteral("₹ one"))).has_value());
    EXPECT_EQ(QString::fromUtf8(readAll(path)), QStringLiteral("₹ one"));
    // "two" is shorter than the seven bytes written before, so a write over the old content
    // without replacing it would leave a visible tail.
    ASSERT_TRUE(QCoro::waitFor(io.writeBytes(path, "two")).has_value());
    EXPECT_EQ(readAll(path), "two");
    EXPECT_TRUE(tmpLeftovers(dir.filePath(QStringLiteral("a/b"))).isEmpty());

    // A failing write keeps the previous file and removes its temporary file.
    veltra::detail::setAtomicWriteFaultHook(
        [](veltra::detail::AtomicWriteStep step) { return step == veltra::detail::AtomicWriteStep::Rename; });
    const auto failed = QCoro::waitFor(io.writeBytes(path, "three"));
    // The hook is set through a free function and outlives this test unless it is cleared.
    // Clearing it before the assertion matters, because a failing ASSERT returns from the test at
    // once.
    veltra::detail::setAtomicWriteFaultHook({});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(readAll(path), "two");
    EXPECT_TRUE(tmpLeftovers(dir.filePath(QStringLiteral("a/b"))).isEmpty());

    // A parent that is a file cannot hold the new file.
    EXPECT_FALSE(QCoro::waitFor(io.writeBytes(path + QStringLiteral("/child"), "x")).has_value());
}

TEST(SafeFileIo, ListsDirectEntriesAndDeletesFilesAndFolders)
{
    QTemporaryDir dir;
    SafeFileIo io;
    // A folder that does not exist lists as empty and is not an error.
    EXPECT_TRUE(QCoro::waitFor(io.list(dir.filePath(QStringLiteral("missing")))).isEmpty());
    ASSERT_TRUE(QCoro::waitFor(io.writeBytes(dir.filePath(QStringLiteral("f.txt")), "x")).has_value());
    ASSERT_TRUE(
        QCoro::waitFor(io.writeBytes(dir.filePath(QStringLiteral("sub/deep/g.txt")), "y")).has_value());
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("sub")), dir.filePath(QStringLiteral("link"))));
    QStringList listed = QCoro::waitFor(io.list(dir.path()));
    // Sorted because the order of the listing is not part of what is promised. The link is listed
    // as itself, and "deep/g.txt" is absent since the listing does not descend.
    listed.sort();
    EXPECT_EQ(listed,
              (QStringList {dir.filePath(QStringLiteral("f.txt")), dir.filePath(QStringLiteral("link")),
                            dir.filePath(QStringLiteral("sub"))}));

    // Deleting the link leaves what it points to.
    ASSERT_TRUE(QCoro::waitFor(io.deletePath(dir.filePath(QStringLiteral("link")))).has_value());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("sub/deep/g.txt"))));
    // "sub" still holds "deep/g.txt", so this shows that a folder is deleted together with its
    // content.
    ASSERT_TRUE(QCoro::waitFor(io.deletePath(dir.filePath(QStringLiteral("sub")))).has_value());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("sub"))));
    ASSERT_TRUE(QCoro::waitFor(io.deletePath(dir.filePath(QStringLiteral("f.txt")))).has_value());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("f.txt"))));
    // Deleting a path that was never there counts as success, so a repeated deletion does no harm.
    EXPECT_TRUE(QCoro::waitFor(io.deletePath(dir.filePath(QStringLiteral("never")))).has_value());
    EXPECT_TRUE(QCoro::waitFor(io.list(dir.path())).isEmpty());
}

TEST(SafeFileIo, EnsureDirectoryIgnoresTheRootLikePathsAndCreatesOthers)
{
    QTemporaryDir dir;
    SafeFileIoImpl io;
    const QString cwd = QDir::currentPath();
    // The current folder becomes the empty temporary one. On Unix a backslash is an ordinary file
    // name, so a folder made for it by mistake would appear here and be caught by the listing
    // below.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const QString &path : {QString(), QStringLiteral("."), QStringLiteral("/"), QStringLiteral("\\")}) {
        EXPECT_TRUE(io.ensureDirectory(path).has_value()) << path.toStdString();
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    // The loop uses EXPECT, which does not return, so the old folder is restored before the
    // temporary one is removed.
    QDir::setCurrent(cwd);
    ASSERT_TRUE(io.ensureDirectory(dir.filePath(QStringLiteral("x/y/z"))).has_value());
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("x/y/z"))).isDir());
}

TEST(NativeFileManager, WritesBackupsIntoTheBackupFolderOrKeepsThemInMemory)
{
    QTemporaryDir root;
    auto folders = std::make_shared<FakeStandardFolders>();
    folders->set(StandardFolder::Documents, root.filePath(QStringLiteral("home/Documents")));
    folders->set(StandardFolder::ApplicationSupport, root.filePath(QStringLiteral("support")));
    folders->set(StandardFolder::Temporary, root.filePath(QStringLiteral("tmp")));
    folders->set(StandardFolder::Cache, root.filePath(QStringLiteral("cache")));
    // The file manager shares this resolver, so the later initialize() changes where it writes
    // without a new manager.
    auto paths = std::make_shared<NativePathResolver>(
        std::make_shared<NativePathResolverImpl>(folders, root.path()));
    NativeFileManager files(paths, std::make_shared<SafeFileIo>());

    // Before initialisation the backup folder is not known.
    const auto early = QCoro::waitFor(files.writeBackup(QStringLiteral("veltra_backup_v1_a.zip"), "PK1"));
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(*early, QStringLiteral("memory://backups/veltra_backup_v1_a.zip"));
    EXPECT_EQ(files.memoryBackup(*early), QByteArray("PK1"));
    // Taken as a relative path, the address would have made a folder named "memory:" in the
    // current folder.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("memory:")));

    QCoro::waitFor(paths->initialize());
    const auto written = QCoro::waitFor(files.writeBackup(QStringLiteral("veltra_backup_v1_b.zip"), "PK2"));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, root.filePath(QStringLiteral("support/veltra_erp/backups/veltra_backup_v1_b.zip")));
    EXPECT_EQ(readAll(*written), "PK2");

    // Separators, the parent folder and the empty name are refused. "a\\b.zip" is refused on each
    // platform, also where a backslash is a legal character in a name.
    for (const QString &bad : {QStringLiteral("../escape.zip"), QStringLiteral("a/b.zip"),
                               QStringLiteral(".."), QString(), QStringLiteral("a\\b.zip")}) {
        EXPECT_FALSE(QCoro::waitFor(files.writeBackup(bad, "x")).has_value()) << bad.toStdString();
    }
    // From the "backups" folder, "../escape.zip" would have landed exactly here.
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("support/veltra_erp/escape.zip"))));
}

} // namespace
