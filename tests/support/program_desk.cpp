#include "support/program_desk.h"

#include "backend_console/backend_console.h"
#include "generated_plugin_registrant.h"
#include "startup/app_runtime.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QTextStream>
#include <QWidget>

extern "C" int veltraAppMain(veltra::platform::PluginRegistry *registry, QMainWindow *window, QWidget *view);

namespace veltra::test {

ProgramDesk::ProgramDesk(QSize size)
{
    if (size.isValid()) {
        window.resize(size);
    }
    auto *view = new QWidget(&window);
    window.setCentralWidget(view);
    RegisterGeneratedPlugins(registry);
    code = veltraAppMain(&registry, &window, view);
    window.show();
}

ProgramDesk::~ProgramDesk()
{
    // The program takes the close over: it saves the session and shuts its services down, then closes the
    // window itself, from the event loop.
    window.close();
    waitUntil([this] { return !window.isVisible(); }, 30000);
    // Then the program goes as it goes at its end: its widgets and providers with the window's contents, and
    // the services of the process before the next desk or the application object.
    delete window.findChild<startup::AppRuntime *>(QString(), Qt::FindDirectChildrenOnly);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    startup::releaseProcessServices();
}

QString pdfText(const QString &path)
{
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    pdftotext.waitForFinished(30000);
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

} // namespace veltra::test
