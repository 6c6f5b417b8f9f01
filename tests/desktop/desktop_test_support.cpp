/*
 * Wires the storage used by desktop tests: fake standard folders below the temporary root feed the
 * path resolver, which feeds the storage provider.
 */
#include "desktop_test_support.h"

#include "veltra/platform/standard_folders.h"

namespace veltra::desktop::test {

DesktopStorageFixture::DesktopStorageFixture()
{
    auto folders = std::make_shared<platform::FakeStandardFolders>();
    folders->set(platform::StandardFolder::ApplicationSupport, root.filePath(QStringLiteral("support")));
    folders->set(platform::StandardFolder::Documents, root.filePath(QStringLiteral("home/Documents")));
    folders->set(platform::StandardFolder::Temporary, root.filePath(QStringLiteral("tmp")));
    paths = std::make_shared<NativePathResolver>(std::make_shared<NativePathResolverImpl>(folders, root.path()));
    // Captures a shared pointer instead of this, so the callback does not depend on the fixture.
    auto store = prefs;
    storage = std::make_shared<NativeStorageProvider>(paths, [store] { return store; });
}

} // namespace veltra::desktop::test
