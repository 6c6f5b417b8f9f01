#pragma once

// The back-end console run in the test's own process, as an operator runs it at a terminal.
#include "backend_console/backend_console.h"

#include <QStringList>
#include <QTextStream>

namespace veltra::test {

struct ConsoleAnswer
{
    int code = 0;
    QString out;
    QString err;
};

// Runs the back-end console with `arguments`, `input` standing for what is typed at it.
inline ConsoleAnswer runConsole(const QStringList &arguments, QString input = {})
{
    ConsoleAnswer answer;
    QTextStream in(&input);
    QTextStream out(&answer.out);
    QTextStream err(&answer.err);
    answer.code = tools::runBackendConsole(arguments, in, out, err);
    out.flush();
    err.flush();
    return answer;
}

} // namespace veltra::test
