#pragma once

#include "core/desktop/native_path_resolver.h"
#include "core/desktop/native_storage_provider.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/standard_folders.h"

#include <QTemporaryDir>

#include <memory>

namespace veltra::desktop::test {

// A native storage over memory preferences, with its folders below a temporary sandbox.
struct DesktopStorageFixture
{
    QTemporaryDir root;
    std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
    std::shared_ptr<NativePathResolver> paths;
    std::shared_ptr<NativeStorageProvider> storage;

    DesktopStorageFixture()
    {
        auto folders = std::make_shared<platform::FakeStandardFolders>();
        folders->set(platform::StandardFolder::ApplicationSupport, root.filePath(QStringLiteral("support")));
        folders->set(platform::StandardFolder::Documents, root.filePath(QStringLiteral("home/Documents")));
        folders->set(platform::StandardFolder::Temporary, root.filePath(QStringLiteral("tmp")));
        paths = std::make_shared<NativePathResolver>(std::make_shared<NativePathResolverImpl>(folders, root.path()));
        auto store = prefs;
        storage = std::make_shared<NativeStorageProvider>(paths, [store] { return store; });
    }
};

} // namespace veltra::desktop::test
