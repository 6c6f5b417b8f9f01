#pragma once

#include "core/providers/provider.h"

#include <memory>

namespace veltra::platform {
class FileDialogs;
class PackageInfo;
class Printing;
class UrlLauncher;
}

namespace veltra::presentation {

// The desktop's services that screens call on: file dialogs, printing (print dialog and PDF files) and the
// opening of links in outside applications. Each defaults to the Qt implementation; tests replace it in
// their container with the platform's scripted or recording double.
extern const providers::Provider<std::shared_ptr<platform::FileDialogs>> fileDialogsProvider;
extern const providers::Provider<std::shared_ptr<platform::Printing>> printingProvider;
extern const providers::Provider<std::shared_ptr<platform::UrlLauncher>> urlLauncherProvider;
// The installed application's name, version and build number.
extern const providers::Provider<std::shared_ptr<platform::PackageInfo>> packageInfoProvider;

} // namespace veltra::presentation
