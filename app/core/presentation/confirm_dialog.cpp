/*
 * Asks the user to confirm or cancel something, returns the answer as a bool, and builds the
 * titled column that a dialog's content sits in. ask() creates the dialog, the constructor gets
 * its column from dialogColumn() and puts the message and buttons under the title, and a button
 * click ends the nested event loop that ask() waits in.
 */
#include "core/presentation/confirm_dialog.h"

#include "core/presentation/dialog_column.h"
#include "core/presentation/dialog_fit.h"

#include "core/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::presentation {

ConfirmDialog::ConfirmDialog(const QString &title, const QString &message, const QString &confirmLabel,
                             const QString &cancelLabel, bool destructive, QWidget *parent)
    : QDialog(parent)
    , m_confirm(new QPushButton(confirmLabel, this))
    , m_cancel(new QPushButton(cancelLabel, this))
{
    setObjectName(QStringLiteral("confirmDialog"));
    QLabel *heading = nullptr;
    QVBoxLayout *layout = dialogColumn(this, title, &heading);
    heading->setObjectName(QStringLiteral("confirmTitle"));
    heading->setWordWrap(true);
    auto *text = new QLabel(message, this);
    text->setObjectName(QStringLiteral("confirmMessage"));
    text->setProperty("kitText", QStringLiteral("muted"));
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    layout->addWidget(text);
    layout->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel->setObjectName(QStringLiteral("confirmCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_confirm->setObjectName(QStringLiteral("confirmAccept"));
    m_confirm->setProperty("variant", destructive ? QStringLiteral("danger") : QStringLiteral("filled"));
    m_confirm->setDefault(true);
    m_confirm->setAutoDefault(true);
    // Without auto-default, Cancel does not take over the default role when it gains focus, so
    // Confirm keeps it.
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_confirm->setFocus();
}

bool ConfirmDialog::ask(QWidget *parent, const QString &title, const QString &message, const QString &confirmLabel,
                        const QString &cancelLabel, bool destructive)
{
    // On the heap: when the parent goes while the question is open (a window closed under it), Qt deletes the
    // dialog with it and the nested loop ends; a dialog on the stack would then be deleted twice.
    QPointer<ConfirmDialog> dialog = new ConfirmDialog(title, message, confirmLabel, cancelLabel, destructive, parent);
    // The second test covers a dialog destroyed during exec(): the QPointer is then null, the
    // answer is false and the delete below does nothing.
    const bool confirmed = dialog->exec() == QDialog::Accepted && dialog;
    delete dialog.data();
    return confirmed;
}

// Heads the dialog with a bold title label and returns the layout, to which the caller appends its
// own rows; the dialog owns both. Call it once per dialog, because Qt refuses a second layout on a
// widget that has one. heading may be null when the caller does not need the label.
QVBoxLayout *dialogColumn(QDialog *dialog, const QString &title, QLabel **heading)
{
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    DialogFit::install();
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    auto *label = new QLabel(title, dialog);
    label->setFont(theme::AppTheme::font(theme::TextStyle::titleLarge, QFont::Bold));
    layout->addWidget(label);
    if (heading) {
        *heading = label;
    }
    return layout;
}

} // namespace veltra::presentation
