// The operator's console of the embedded back end; see backend_console.h for its commands.
#include "backend_console.h"
#include "veltra/foundation/private_files.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // The console opens the same back-end files as the program: keep what it creates private too.
    veltra::privatefiles::restrictNewFilesToOwner();
    QCoreApplication application(argc, argv);
    QTextStream in(stdin);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return veltra::tools::runBackendConsole(application.arguments().mid(1), in, out, err);
}
