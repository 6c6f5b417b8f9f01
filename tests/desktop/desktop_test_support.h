#pragma once

#include "core/desktop/native_path_resolver.h"
#include "core/desktop/native_storage_provider.h"
#include "veltra/platform/preferences.h"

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

    DesktopStorageFixture();
};

} // namespace veltra::desktop::test
