#pragma once

// The end-to-end tests' desk: the program started as the runner starts it, the back-end console run in this
// process, and the text of a PDF the program saved.
//
//     ProgramDesk desk(QSize(1600, 1000));
//     ASSERT_EQ(desk.code, 0);
//     const ConsoleAnswer made = runConsole({"create-school", ...});

#include "support/console_run.h"
#include "veltra/platform/plugin_registry.h"

#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QStringList>

namespace veltra::test {

// The program as the runner starts it: the runner's plugins in their order, a main window (of `size` when
// given) with a view, and the application's entry point, which runs the start-up sequence and then places
// the root widget. `code` is the entry point's answer. Going, it closes the window as the user does, lets the
// program's own close run, and ends the services of the process, as the program's end does.
class ProgramDesk
{
public:
    explicit ProgramDesk(QSize size = {});
    ~ProgramDesk();
    ProgramDesk(const ProgramDesk &) = delete;
    ProgramDesk &operator=(const ProgramDesk &) = delete;

    platform::PluginRegistry registry;
    QMainWindow window;
    int code = -1;
};

// The text of a PDF file as its layout shows it; empty when it cannot be read.
QString pdfText(const QString &path);

} // namespace veltra::test
