/*
 * Remembers whether a screen holds unsaved input and asks before it is dropped. connectUserEdits
 * picks the signal that suits each kind of editor, watch() routes it to markDirty(), and
 * confirmLeave() later finds the guards by searching the pages' child objects, so no register of
 * them is kept. The question itself is a replaceable function, which lets a caller answer without
 * a dialog.
 */
#include "core/presentation/leave_guard.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/veltra_text_field.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTextEdit>
#include <QWidget>

namespace veltra::presentation {

// Being a child of the screen does two jobs: the guard is deleted with it, and confirmLeave can
// find it there. The parent also serves as the dialog's parent.
LeaveGuard::LeaveGuard(QWidget *screen)
    : QObject(screen)
{
    setObjectName(QStringLiteral("leaveGuard"));
    m_confirmer = [this] {
        return ConfirmDialog::ask(qobject_cast<QWidget *>(parent()), QStringLiteral("Discard changes?"),
                                  QStringLiteral("You have unsaved changes. Leave without saving them?"),
                                  QStringLiteral("Discard"), QStringLiteral("Keep editing"), true);
    };
}

bool LeaveGuard::isDirty() const
{
    return m_dirty;
}

void LeaveGuard::markDirty()
{
    // The signal marks a change of state, so ten edits in a row emit it once.
    if (!m_dirty) {
        m_dirty = true;
        emit dirtyChanged(true);
    }
}

void LeaveGuard::markClean()
{
    if (m_dirty) {
        m_dirty = false;
        emit dirtyChanged(false);
    }
}

void LeaveGuard::watch(QWidget *editor)
{
    connectUserEdits(editor, this, [this] { markDirty(); });
}

void LeaveGuard::setConfirmer(std::function<bool()> confirmer)
{
    m_confirmer = std::move(confirmer);
}

bool LeaveGuard::confirmDiscard()
{
    if (!isDirty()) {
        return true;
    }
    // An empty confirmer counts as consent: the changes are given up without a question. The flag
    // is not cleared here; confirmLeave does that, and a direct caller must do it itself.
    return m_confirmer ? m_confirmer() : true;
}

bool LeaveGuard::confirmLeave(const QList<QWidget *> &pages)
{
    // Guarded pointers: asking runs a nested event loop, in which any of these may be deleted.
    QList<QPointer<LeaveGuard>> guards;
    for (QWidget *page : pages) {
        if (!page) {
            continue;
        }
        // The search goes through all levels, so guards of nested forms are included. Where one
        // page lies inside another a guard is listed twice, which does no harm, since one answer
        // settles the whole list.
        for (LeaveGuard *guard : page->findChildren<LeaveGuard *>()) {
            // A guard inside a closed dialog of the page (hidden, waiting for deletion) holds nothing back.
            auto *screen = qobject_cast<QWidget *>(guard->parent());
            // All three conditions must hold to skip a guard. One in a dialog still open counts,
            // and so does one in the page's own window even while the page is hidden.
            if (screen && screen->window() != page->window() && !screen->window()->isVisible()) {
                continue;
            }
            guards += guard;
        }
    }
    for (const QPointer<LeaveGuard> &guard : guards) {
        if (!guard || !guard->isDirty()) {
            continue;
        }
        // A refusal returns before anything is marked clean, so every guard keeps its state. With
        // guards clean, dirty, dirty the second one asks; on consent all are cleaned and the third
        // never asks.
        if (!guard->confirmDiscard()) {
            return false;
        }
        // Asked once: the other guards of these pages go with it.
        for (const QPointer<LeaveGuard> &other : guards) {
            // Checked again because the question just asked may have outlived this guard.
            if (other) {
                other->markClean();
            }
        }
        return true;
    }
    return true;
}

// Tries the known kinds in turn and connects the first match. Date and time editors are covered by
// their base QDateTimeEdit. A null or unknown widget connects nothing and gives no sign of it, so
// a new kind of editor needs its own branch. The connection ends when either the editor or
// `context` is deleted.
void connectUserEdits(QWidget *editor, QObject *context, std::function<void()> onEdit)
{
    // Qt lets a slot take fewer arguments than the signal sends, so this one lambda fits all the
    // signals below.
    const auto edited = [onEdit = std::move(onEdit)] { onEdit(); };
    if (auto *w = qobject_cast<VeltraTextField *>(editor)) {
        QObject::connect(w, &VeltraTextField::edited, context, edited);
    } else if (auto *w = qobject_cast<QLineEdit *>(editor)) {
        // Sent for typing but not for setText(), so filling the field from code does not count.
        QObject::connect(w, &QLineEdit::textEdited, context, edited);
    } else if (auto *w = qobject_cast<QComboBox *>(editor)) {
        // Sent when the user picks an entry, even the one already chosen, and not when code
        // changes the index. Typing into an editable box does not raise it, hence the second
        // connection.
        QObject::connect(w, &QComboBox::activated, context, edited);
        if (w->isEditable()) {
            QObject::connect(w, &QComboBox::editTextChanged, context, edited);
        }
    } else if (auto *w = qobject_cast<QDateTimeEdit *>(editor)) {
        QObject::connect(w, &QDateTimeEdit::dateTimeChanged, context, edited);
    } else if (auto *w = qobject_cast<QSpinBox *>(editor)) {
        QObject::connect(w, &QSpinBox::valueChanged, context, edited);
    } else if (auto *w = qobject_cast<QDoubleSpinBox *>(editor)) {
        QObject::connect(w, &QDoubleSpinBox::valueChanged, context, edited);
    } else if (auto *w = qobject_cast<QAbstractButton *>(editor)) {
        // Not raised by setChecked(), so loading a check box from a record does not count as an
        // edit.
        QObject::connect(w, &QAbstractButton::clicked, context, edited);
    } else if (auto *w = qobject_cast<QPlainTextEdit *>(editor)) {
        QObject::connect(w, &QPlainTextEdit::textChanged, context, edited);
    } else if (auto *w = qobject_cast<QTextEdit *>(editor)) {
        QObject::connect(w, &QTextEdit::textChanged, context, edited);
    }
}

} // namespace veltra::presentation
