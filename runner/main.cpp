#include "app_delegate.h"
#include "app_view_controller.h"
#include "main_window.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/private_files.h"
#include "veltra/foundation/process_memory.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    // Before any thread starts: local time is read without checking the zone file each time.
    veltra::settleLocalTimeZone();
    // The pages of a download reuse the memory of the page before instead of faulting in fresh memory.
    veltra::keepFreedMemoryForReuse();
    // Everything the program and its back end write is private to the user running it.
    veltra::privatefiles::restrictNewFilesToOwner();
    QApplication application(argc, argv);
    AppDelegate delegate(application);
    delegate.installTerminationHandlers();

    MainWindow window;
    window.awakeFromNib();
    window.viewController()->run(window);
    window.show();
    QTimer::singleShot(0, &window, [] { qInfo("[Runner] main window shown"); });

    const int code = application.exec();
    qInfo("[Runner] exiting with code %d", code);
    return code;
}
