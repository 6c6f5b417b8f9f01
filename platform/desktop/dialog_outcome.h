#pragma once

#include <QDialog>
#include <QObject>

#include <QCoro/QCoroTask>

namespace veltra::platform::detail {

// The outcome of a dialog opened with `open()`: its result code when it finishes, or Rejected when the
// dialog is destroyed first (for example together with its parent window).
class DialogOutcome : public QObject
{
    Q_OBJECT
public:
    explicit DialogOutcome(QDialog *dialog)
    {
        connect(dialog, &QDialog::finished, this, &DialogOutcome::done);
        connect(dialog, &QObject::destroyed, this, [this] { Q_EMIT done(QDialog::Rejected); });
    }

Q_SIGNALS:
    void done(int result);
};

// Opens the dialog window-modal and waits for its outcome.
QCoro::Task<int> openAndWait(QDialog *dialog);

// The window a dialog belongs to: the active window unless that is itself a dialog, else the first visible
// main window; none when neither exists.
QWidget *dialogParent();

} // namespace veltra::platform::detail
