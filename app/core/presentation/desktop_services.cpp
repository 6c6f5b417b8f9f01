/*
 * Defines the providers through which screens get file dialogs, printing, link opening and package
 * details. Each pairs a name with a factory that builds the Qt implementation and returns it as a
 * shared pointer to its interface, so readers depend on the interface alone.
 */
#include "core/presentation/desktop_services.h"

#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/package_info.h"
#include "veltra/platform/printing.h"
#include "veltra/platform/url_launcher.h"

namespace veltra::presentation {

using providers::Ref;

// The header's extern declaration gives this const object external linkage; without it, the
// definition would be private to this file.
const providers::Provider<std::shared_ptr<platform::FileDialogs>> fileDialogsProvider {
    "fileDialogsProvider", [](Ref &) -> std::shared_ptr<platform::FileDialogs> {
        return std::make_shared<platform::QtFileDialogs>();
    }};

const providers::Provider<std::shared_ptr<platform::Printing>> printingProvider {
    "printingProvider", [](Ref &) -> std::shared_ptr<platform::Printing> {
        return std::make_shared<platform::QtPrinting>();
    }};

const providers::Provider<std::shared_ptr<platform::UrlLauncher>> urlLauncherProvider {
    "urlLauncherProvider", [](Ref &) -> std::shared_ptr<platform::UrlLauncher> {
        return std::make_shared<platform::QtUrlLauncher>();
    }};

const providers::Provider<std::shared_ptr<platform::PackageInfo>> packageInfoProvider {
    "packageInfoProvider", [](Ref &) -> std::shared_ptr<platform::PackageInfo> {
        return std::make_shared<platform::QtPackageInfo>();
    }};

} // namespace veltra::presentation
