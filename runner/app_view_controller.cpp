#include "app_view_controller.h"

#include "veltra/platform/plugin_registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

namespace {
using AppEntryPoint = int (*)(veltra::platform::PluginRegistry *, QMainWindow *, QWidget *);
constexpr const char *kEntryPoint = "veltraAppMain";
} // namespace

AppViewController::AppViewController(QWidget *parent)
    : QWidget(parent)
    , m_registry(std::make_unique<veltra::platform::PluginRegistry>())
{
    setObjectName(QStringLiteral("appViewController"));
}

AppViewController::~AppViewController() = default;

bool AppViewController::run(QMainWindow &window)
{
    // The library sits next to the program in the build and the installed tree.
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELTRA_APP_LIBRARY_NAME));
    m_library.setFileName(QFileInfo::exists(path) ? path : QStringLiteral(VELTRA_APP_LIBRARY_NAME));
    if (!m_library.load()) {
        showFailure(QStringLiteral("The application library could not be loaded: %1").arg(m_library.errorString()));
        return false;
    }
    auto entry = reinterpret_cast<AppEntryPoint>(m_library.resolve(kEntryPoint));
    if (!entry) {
        showFailure(QStringLiteral("The application library has no entry point."));
        return false;
    }
    qInfo("[Runner] application library loaded; starting it");
    const int code = entry(m_registry.get(), &window, this);
    if (code != 0) {
        showFailure(QStringLiteral("The application failed to start (code %1).").arg(code));
        return false;
    }
    return true;
}

void AppViewController::showFailure(const QString &text)
{
    qCritical().noquote() << "[Runner]" << text;
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("runnerFailure"));
    label->setWordWrap(true);
    layout->addWidget(label);
}
