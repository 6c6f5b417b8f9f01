/*
 * Opens dialogs without blocking the event loop and finds the window they should belong to.
 */
#include "dialog_outcome.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QMainWindow>

#include <memory>

namespace veltra::platform::detail {

QCoro::Task<int> openAndWait(QDialog *dialog)
{
    // Held by the coroutine, so the outcome outlives a dialog that is destroyed while it is
    // awaited.
    auto outcome = std::make_unique<DialogOutcome>(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await qCoro(outcome.get(), &DialogOutcome::done);
    co_return result;
}

QWidget *dialogParent()
{
    QWidget *active = QApplication::activeWindow();
    // A dialog is passed over as parent, since destroying it would destroy its children too.
    if (active && !qobject_cast<QDialog *>(active)) {
        return active;
    }
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow *>(widget) && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

} // namespace veltra::platform::detail
