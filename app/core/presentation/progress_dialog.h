#pragma once

// Progress of long work: a bar that is determinate when the count is known, a message and "Cancel" when the
// work can stop.
//
//     auto *progress = new ProgressDialog("Importing students", this);
//     progress->setTotal(rows.size());          // 0 = indeterminate
//     progress->setCancellable(true);
//     connect(progress, &ProgressDialog::cancelRequested, task, &Task::cancel);
//     progress->show();
//     ... progress->setValue(done); progress->setMessage("Row 120 of 800");
//     progress->finish();                       // closes it
//
// The work itself runs as a background task; the dialog only shows it and never blocks the event loop.

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace veltra::presentation {

class ProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProgressDialog(const QString &title, QWidget *parent = nullptr);

    void setMessage(const QString &message);
    // The number of steps; 0 shows a moving bar without a count.
    void setTotal(int total);
    void setValue(int done);
    // Progress from 0 to 1.
    void setFraction(double fraction);
    void setCancellable(bool cancellable);
    bool isDeterminate() const;
    bool wasCancelled() const { return m_cancelled; }
    void finish();

    QProgressBar *bar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    void cancelRequested();

protected:
    void reject() override;

private:
    QLabel *m_message;
    QLabel *m_count;
    QProgressBar *m_bar;
    QPushButton *m_cancel;
    bool m_cancellable = false;
    bool m_cancelled = false;
    bool m_finished = false;
};

} // namespace veltra::presentation
