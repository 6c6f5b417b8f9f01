#pragma once

// Typed input is never dropped without asking. A screen that holds input keeps a LeaveGuard (a FormView keeps
// one of its own); before pages are left (another location, Back, the sidebar) the router asks
// LeaveGuard::confirmLeave, which asks "Discard changes?" once when a guard inside them has unsaved changes.
//
//     auto *guard = new LeaveGuard(this);          // a form screen built without FormView
//     guard->watch(nameField);                      // typing, choosing, picking and ticking count as edits
//     guard->markClean();                           // after loading the record, and once it is saved
//     if (!LeaveGuard::confirmLeave({page})) return; // what the router does before dropping `page`

#include <QList>
#include <QObject>

#include <functional>

class QWidget;

namespace veltra::presentation {

class LeaveGuard : public QObject
{
    Q_OBJECT
public:
    explicit LeaveGuard(QWidget *screen);

    bool isDirty() const;
    void markDirty();
    void markClean();
    // Counts the user's changes of `editor` as edits (a text field, line edit, combo box, spin box, date edit,
    // check box or text edit); values that the code sets do not count.
    void watch(QWidget *editor);
    // Replaces the question; it answers true to discard.
    void setConfirmer(std::function<bool()> confirmer);
    // True when clean, else the user's answer to "Discard changes?".
    bool confirmDiscard();

    // Asks once, for the first guard with unsaved changes inside `pages`; true when they may be left. Once the
    // user agreed, every guard inside them counts as clean.
    static bool confirmLeave(const QList<QWidget *> &pages);

signals:
    void dirtyChanged(bool dirty);

private:
    std::function<bool()> m_confirmer;
    bool m_dirty = false;
};

// Calls `onEdit` whenever the user changes `editor` (the kinds LeaveGuard::watch knows), for as long as
// `context` lives.
void connectUserEdits(QWidget *editor, QObject *context, std::function<void()> onEdit);

} // namespace veltra::presentation
