#pragma once

// Drives the program as a person does: by what the screen shows. Buttons are found by their visible text or
// accessible name, fields by the label beside them (or their accessible name or placeholder), lists by the
// text of a row, and waiting is for a text to show. Nothing here knows a screen's class, slots or services.
//
//     ASSERT_TRUE(ui::click("Add"));
//     ASSERT_TRUE(ui::type("Subject Name", "Mathematics"));
//     ASSERT_TRUE(ui::pick("Class", "Class 5"));
//     ASSERT_TRUE(ui::waitForText("Mathematics")) << ui::describe();
//
// Every search looks at visible widgets only. Without a `within` widget it looks at the open modal dialog
// when there is one (the rest of the program cannot be reached then), otherwise at every visible window,
// the most recently shown dialog first.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QAbstractButton;
class QAbstractItemView;
class QObject;
class QWidget;

namespace veltra::test::ui {

// Generous: a busy machine is slow, and nothing is timed here, only waited for.
constexpr int kUiWaitMs = 30000;

// A text as a person reads it: without the mnemonic "&", the required mark "*", a trailing ":" and the
// surrounding blanks.
QString readable(const QString &text);

// The widgets a search without `within` looks at, in the order it looks.
QList<QWidget *> searchRoots(QWidget *within = nullptr);

// The visible, enabled button whose text or accessible name reads `text` (exactly; else the first that
// starts with it), or null.
QAbstractButton *button(const QString &text, QWidget *within = nullptr);
// Waits for that button and clicks it; false when it never showed.
bool click(const QString &text, QWidget *within = nullptr, int timeoutMs = kUiWaitMs);

// The visible input (line edit, text box, combo box, spin or date box) labelled `label`: the buddy of a
// label reading `label`, else an input whose accessible name or placeholder reads it; or null.
QWidget *field(const QString &label, QWidget *within = nullptr);
// Waits for the field, focuses it, clears it and types `text` key by key.
bool type(const QString &label, const QString &text, QWidget *within = nullptr, int timeoutMs = kUiWaitMs);
// Waits until the combo box labelled `label` offers an entry reading `item` (exactly, else the first that
// starts with it), and chooses it as a click on the entry does.
bool pick(const QString &label, const QString &item, QWidget *within = nullptr, int timeoutMs = kUiWaitMs);

// The visible list or table that shows a row holding `text` in one of its cells.
QAbstractItemView *viewShowing(const QString &text, QWidget *within = nullptr);
// Waits for a row holding `text`, then clicks it (twice for `open`: a double click opens a row).
bool clickRow(const QString &text, QWidget *within = nullptr, bool open = false, int timeoutMs = kUiWaitMs);
// Waits for a row holding `rowText` in a view with a column headed `column`, then clicks that row's cell.
bool clickCell(const QString &rowText, const QString &column, QWidget *within = nullptr, int timeoutMs = kUiWaitMs);
// Clicks that cell, waits for its editor and types `text` into it, then Enter.
bool typeInCell(const QString &rowText, const QString &column, const QString &text, QWidget *within = nullptr,
                int timeoutMs = kUiWaitMs);
// Waits for an open drop-down list (a combo box's popup or a completer's list) that offers `item` (exactly,
// else in other letter case, else an entry that starts with it), and clicks the entry.
bool pickInPopup(const QString &item, int timeoutMs = kUiWaitMs);
// Waits for a dialog that asks for a file name ("File name"), types `path` there and presses "Save".
bool saveFileAs(const QString &path, int timeoutMs = kUiWaitMs);
// The shown cells of a view's rows, each row's cells joined by " | ".
QStringList rows(QAbstractItemView *view);

// Every text a person can read in the visible widgets: labels, buttons, fields, window titles, accessible
// names and the cells of lists and tables.
QStringList visibleTexts(QWidget *within = nullptr);
// Whether one of those texts holds `text`.
bool shows(const QString &text, QWidget *within = nullptr);
// Waits until `text` shows.
bool waitForText(const QString &text, QWidget *within = nullptr, int timeoutMs = kUiWaitMs);
// The visible texts in one line each, for a failure message.
std::string describe(QWidget *within = nullptr);

// The visible modal or top-level dialog that came up last (its window title reads `title` when given), or
// null; waits for it.
QWidget *dialog(const QString &title = {}, int timeoutMs = kUiWaitMs);

// Runs `handle` on the next modal dialog that opens, inside the dialog's own event loop (a dialog that waits
// for its answer holds the click that opened it until it closes). Call it before that click; false from
// `handled` means no dialog came within the time. Answers the watcher, which goes once it has handled a dialog
// or its time is up; deleting it earlier (through a QPointer) stops the watch.
QObject *whenDialogOpens(std::function<void(QWidget *dialog)> handle, bool *handled = nullptr, int timeoutMs = kUiWaitMs);

} // namespace veltra::test::ui
