#pragma once

// A yes/no question before something that cannot be undone.
//
//     if (ConfirmDialog::ask(this, "Delete student?", "This removes the record for good.", "Delete", "Cancel",
//                            true)) { ... }
//
// Enter confirms, Esc cancels. A destructive confirmation is drawn in red.

#include <QDialog>

class QLabel;
class QPushButton;

namespace veltra::presentation {

class ConfirmDialog : public QDialog
{
    Q_OBJECT
public:
    ConfirmDialog(const QString &title, const QString &message, const QString &confirmLabel,
                  const QString &cancelLabel, bool destructive, QWidget *parent = nullptr);

    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Runs the dialog modally; true when the user confirmed.
    static bool ask(QWidget *parent, const QString &title, const QString &message,
                    const QString &confirmLabel = QStringLiteral("Confirm"),
                    const QString &cancelLabel = QStringLiteral("Cancel"), bool destructive = false);

private:
    QPushButton *m_confirm;
    QPushButton *m_cancel;
};

} // namespace veltra::presentation
