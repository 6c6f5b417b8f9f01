/*
 * Carries out the moves of the record screens through optional callbacks, and goes back by finding
 * the shell that surrounds a screen.
 */
#include "core/presentation/records/record_navigation.h"

#include "core/presentation/shell/app_top_bar.h"
#include "core/presentation/shell/dashboard_shell.h"

#include <QWidget>

namespace veltra::presentation {

void RecordNavigation::open(const QString &location) const
{
    if (go) {
        go(location);
    }
}

void RecordNavigation::openOnTop(const QString &location) const
{
    if (push) {
        push(location);
    }
}

void RecordNavigation::back(QWidget *screen, const QString &fallback) const
{
    if (onBack) {
        onBack();
        return;
    }
    if (goBackFromScreen(screen)) {
        return;
    }
    open(fallback);
}

bool goBackFromScreen(QWidget *screen)
{
    // The climb starts at the parent, so a null screen skips the loop; the false result then makes
    // back() open its fallback.
    for (QWidget *w = screen ? screen->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *shell = qobject_cast<DashboardShell *>(w)) {
            emit shell->topBar()->backRequested();
            return true;
        }
    }
    return false;
}

} // namespace veltra::presentation
