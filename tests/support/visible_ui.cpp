/*
 * Finds widgets of the running Qt application by the text they show and works them with mouse
 * events, key events or the signals a user's choice emits. A search starts from searchRoots(),
 * collects visible widgets with visibleUiAll() and compares texts mostly through readable(), so
 * mnemonics and field marks do not matter. The acting functions repeat their search inside
 * waitUntil() until the target appears, then act on it once; a timeout comes back as false or
 * null. rows() and visibleTexts() read the screen for shows(), waitForText() and describe().
 * Nothing is remembered between calls except by whenDialogOpens(), which leaves a timer running
 * and so has to be called before the click that opens the dialog.
 */
#include "visible_ui.h"

#include "test_env.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <limits>

namespace veltra::test::ui {

namespace {

// A view's rows past this many are not read: the road's lists are short.
constexpr int kVisibleUiRowCap = 500;

// QPlainTextEdit is not a subclass of QTextEdit, so both are listed. Date and time boxes come in
// through QAbstractSpinBox.
bool visibleUiIsInput(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget) ||
           qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QComboBox *>(widget) ||
           qobject_cast<const QAbstractSpinBox *>(widget);
}

// The input a person types into for `widget`: the line edit of a combo or spin box is the box itself.
QWidget *visibleUiInputOf(QWidget *widget)
{
    if (!widget) {
        return nullptr;
    }
    // This test comes before the general one because a combo or spin box's inner line edit is
    // itself an input. Callers must get the box, or pick() could not cast the result to a combo
    // box.
    if (qobject_cast<QLineEdit *>(widget)) {
        if (auto *owner = widget->parentWidget(); owner && (qobject_cast<QComboBox *>(owner) || qobject_cast<QAbstractSpinBox *>(owner))) {
            return owner;
        }
    }
    if (visibleUiIsInput(widget)) {
        return widget;
    }
    // A labelled composite (a field of the kit): its first visible input.
    for (auto *child : widget->findChildren<QWidget *>()) {
        // The recursion turns an inner line edit into its owning box, should the search meet that
        // one first.
        if (child->isVisible() && visibleUiIsInput(child)) {
            return visibleUiInputOf(child);
        }
    }
    return nullptr;
}

// The root is tested separately because findChildren() returns descendants only. isVisible() is
// about being shown, not about being on screen: a widget scrolled out of its area or covered by
// another window still counts.
template<typename T> QList<T *> visibleUiAll(QWidget *root)
{
    QList<T *> found;
    if (auto *self = qobject_cast<T *>(root); self && self->isVisible()) {
        found << self;
    }
    for (auto *child : root->findChildren<T *>()) {
        if (child->isVisible()) {
            found << child;
        }
    }
    return found;
}

// The order of the roots is kept, so a match in an earlier root wins. A dialog whose parent is
// another root is found twice, once as a root and once as a descendant, which does not matter to
// callers that take the first match.
template<typename T> QList<T *> visibleUiAll(const QList<QWidget *> &roots)
{
    QList<T *> found;
    for (QWidget *root : roots) {
        found << visibleUiAll<T>(root);
    }
    return found;
}

// What a person types or clicks into is in the window they look at, which a click makes the active one. The
// offscreen platform does not always activate a window that opens (a modal dialog among them); a field of an
// inactive window never has the focus, and a file dialog then reads a typed path as a choice of every folder
// on the way (its "Save" stays disabled).
void visibleUiActivate(QWidget *widget)
{
    // A null widget is accepted and does nothing.
    QWidget *window = widget ? widget->window() : nullptr;
    if (window && !window->isActiveWindow()) {
        QApplication::setActiveWindow(window);
    }
}

// Matches exactly first, then by the start of the text.
template<typename T, typename Text> T *visibleUiMatch(const QList<T *> &candidates, const QString &wanted, Text textsOf)
{
    const QString want = readable(wanted);
    // The text as the screen shows it ("Preview & Print" for a button's "Preview && Print"), or as written.
    const QString shown = wanted.trimmed();
    // The exact pass goes over all candidates before the prefix pass starts, so "Save" finds the
    // button "Save" even when "Save As" is listed earlier.
    for (T *candidate : candidates) {
        for (const QString &text : textsOf(candidate)) {
            // Two forms are compared because readable() drops a lone "&". For a button "Preview &&
            // Print", which reads "Preview & Print", the wanted "Preview && Print" matches through
            // want, and the wanted "Preview & Print" matches through shown.
            if (readable(text) == want || readable(text) == shown) {
                return candidate;
            }
        }
    }
    for (T *candidate : candidates) {
        for (const QString &text : textsOf(candidate)) {
            // Every text starts with an empty one, so without the check an empty want would take
            // the first candidate here.
            if (!want.isEmpty() && readable(text).startsWith(want)) {
                return candidate;
            }
        }
    }
    return nullptr;
}

// Gives the display text, or the accessible text when that is empty, with the description on a
// second line. A record titled "Mathematics" with the description "Class 5" reads
// "Mathematics\nClass 5", so a row can be found by either part.
QString visibleUiCell(const QAbstractItemModel *model, int row, int column, const QModelIndex &parent = {})
{
    const QModelIndex index = model->index(row, column, parent);
    QString text = model->data(index, Qt::DisplayRole).toString();
    if (text.isEmpty()) {
        text = model->data(index, Qt::AccessibleTextRole).toString();
    }
    // A list's secondary line under its title (a record list paints it; it is read as the description).
    const QString secondary = model->data(index, Qt::AccessibleDescriptionRole).toString();
    // A description equal to the text is not added a second time.
    if (!secondary.isEmpty() && secondary != text) {
        text += QLatin1Char('\n') + secondary;
    }
    return text;
}

// Reads the model rather than the painted view, so a row need not be scrolled into sight. The
// match is a case-sensitive part of a cell, and the first hit wins: "Class 1" stops at a "Class
// 10" that stands higher. Only top-level rows 0 to 499 are looked at; an invalid index means no
// hit.
QModelIndex visibleUiFindRow(QAbstractItemView *view, const QString &text)
{
    const QAbstractItemModel *model = view->model();
    if (!model) {
        return {};
    }
    const int rowCount = std::min(model->rowCount(), kVisibleUiRowCap);
    for (int r = 0; r < rowCount; ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            if (visibleUiCell(model, r, c).contains(text)) {
                return model->index(r, c);
            }
        }
    }
    return {};
}

// The input placed right of or under a label that names no buddy, in the label's window.
QWidget *visibleUiInputNear(QLabel *label)
{
    // Global coordinates make the label and the inputs comparable although they may have different
    // parents. The distances are between top left corners.
    const QPoint at = label->mapToGlobal(QPoint(0, 0));
    QWidget *best = nullptr;
    long bestDistance = std::numeric_limits<long>::max();
    for (auto *candidate : visibleUiAll<QWidget>(label->window())) {
        // The second test skips the line edit inside a combo or spin box, for which
        // visibleUiInputOf() answers the box. The box is a candidate of its own.
        if (!visibleUiIsInput(candidate) || visibleUiInputOf(candidate) != candidate) {
            continue;
        }
        const QPoint where = candidate->mapToGlobal(QPoint(0, 0));
        const int dx = where.x() - at.x();
        const int dy = where.y() - at.y();
        // For a label 20 pixels high, an input to the right may start up to 28 pixels higher or
        // lower, and one underneath up to 68 pixels further down and 24 to either side.
        const bool right = dx > 0 && std::abs(dy) <= label->height() + 8;
        const bool below = dy > 0 && dy <= label->height() + 48 && std::abs(dx) <= 24;
        if (!right && !below) {
            continue;
        }
        // The squared distance is enough for finding the smallest. The casts come before the
        // multiplication so that it is done in long.
        const long distance = long(dx) * dx + long(dy) * dy;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return best;
}

} // namespace

// Traced for "&Subject Name *:": the loop drops the "&", then the colon and the star are cut in
// turn with the blanks between them, which leaves "Subject Name". A text made of marks alone
// becomes empty.
QString readable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            // A doubled "&" is Qt's way to write a real one: one is kept and the second is
            // skipped. A single "&" is dropped, also at the end of the text.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    out = out.trimmed();
    // Trimming inside the loop lets it reach a mark that stands behind a blank, in whatever order
    // the marks come.
    while (out.endsWith(QLatin1Char('*')) || out.endsWith(QLatin1Char(':'))) {
        out.chop(1);
        out = out.trimmed();
    }
    return out;
}

// A given `within` is returned as it is, even when hidden; visibleUiAll() then filters by
// visibility.
QList<QWidget *> searchRoots(QWidget *within)
{
    if (within) {
        return {within};
    }
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
        return {modal};
    }
    QList<QWidget *> dialogs;
    QList<QWidget *> others;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        // Tooltips are left out because their text could repeat that of the widget they explain.
        // Open menus and popups stay in, among the other windows.
        if (!top->isVisible() || top->windowType() == Qt::ToolTip) {
            continue;
        }
        (qobject_cast<QDialog *>(top) ? dialogs : others) << top;
    }
    // Dialogs go first, so a "Save" in an open dialog is found before one in the window behind it.
    return dialogs + others;
}

QAbstractButton *button(const QString &text, QWidget *within)
{
    QList<QAbstractButton *> candidates;
    // Disabled buttons are dropped before the matching, so the wait in click() also lasts until a
    // matching button becomes enabled.
    for (auto *candidate : visibleUiAll<QAbstractButton>(searchRoots(within))) {
        if (candidate->isEnabled()) {
            candidates << candidate;
        }
    }
    return visibleUiMatch(candidates, text, [](QAbstractButton *b) { return QStringList {b->text(), b->accessibleName()}; });
}

// A visible widget that is not a button but takes a click (a card, a tile): named by its accessible name, or
// a label inside it that reads `text` (the label passes the click on to its card).
QWidget *visibleUiTappable(const QString &text, QWidget *within)
{
    const QString want = readable(text);
    const QList<QWidget *> roots = searchRoots(within);
    // Accessible names are tried on all widgets before any label is read, so a named card wins
    // over a caption with the same text. Both passes want the whole text; there is no prefix match
    // as there is for buttons.
    for (auto *widget : visibleUiAll<QWidget>(roots)) {
        if (widget->isEnabled() && !visibleUiIsInput(widget) && readable(widget->accessibleName()) == want) {
            return widget;
        }
    }
    for (auto *label : visibleUiAll<QLabel>(roots)) {
        if (label->isEnabled() && readable(label->text()) == want) {
            return label;
        }
    }
    return nullptr;
}

bool click(const QString &text, QWidget *within, int timeoutMs)
{
    QAbstractButton *found = nullptr;
    QAction *entry = nullptr;
    QWidget *tappable = nullptr;
    // Each round tries a button, then a menu entry, then another clickable widget, and stops at
    // the first hit. When the wait succeeds, just one of the three pointers is therefore set, and
    // the branches below can test them in a different order.
    const bool shown = waitUntil(
        [&] {
            found = button(text, within);
            if (found) {
                return true;
            }
            // An entry of an open menu.
            for (QWidget *top : QApplication::topLevelWidgets()) {
                // Menus are windows of their own, so they are searched whatever `within` is.
                if (auto *menu = qobject_cast<QMenu *>(top); menu && menu->isVisible()) {
                    for (QAction *action : menu->actions()) {
                        if (action->isEnabled() && action->isVisible() && readable(action->text()) == readable(text)) {
                            entry = action;
                            return true;
                        }
                    }
                }
            }
            tappable = visibleUiTappable(text, within);
            return tappable != nullptr;
        },
        timeoutMs);
    if (!shown) {
        return false;
    }
    if (tappable) {
        QTest::mouseClick(tappable, Qt::LeftButton, Qt::NoModifier, tappable->rect().center());
        return true;
    }
    if (entry) {
        // trigger() runs the action without a mouse event, so the menu does not close by itself
        // and is closed here. That works for an action whose parent is the menu.
        entry->trigger();
        if (auto *menu = qobject_cast<QMenu *>(entry->parent())) {
            menu->close();
        }
        return true;
    }
    QTest::mouseClick(found, Qt::LeftButton, Qt::NoModifier, found->rect().center());
    return true;
}

QWidget *field(const QString &label, QWidget *within)
{
    const QList<QWidget *> roots = searchRoots(within);
    const QString want = readable(label);
    // Captions are tried first. One that leads to no visible input is passed over, so a later
    // label with the same text still gets its turn.
    for (auto *caption : visibleUiAll<QLabel>(roots)) {
        if (readable(caption->text()) != want) {
            continue;
        }
        if (QWidget *input = visibleUiInputOf(caption->buddy()); input && input->isVisible()) {
            return input;
        }
        // The search by position is for labels without a buddy. A label whose buddy is hidden must
        // not fall back to a neighbour, which would be some other field.
        if (!caption->buddy()) {
            if (QWidget *input = visibleUiInputNear(caption)) {
                return input;
            }
        }
    }
    for (auto *candidate : visibleUiAll<QWidget>(roots)) {
        if (!visibleUiIsInput(candidate)) {
            continue;
        }
        QString placeholder;
        // Spin boxes have no placeholder and are matched by accessible name alone.
        if (auto *edit = qobject_cast<QLineEdit *>(candidate)) {
            placeholder = edit->placeholderText();
        } else if (auto *box = qobject_cast<QPlainTextEdit *>(candidate)) {
            placeholder = box->placeholderText();
        } else if (auto *text = qobject_cast<QTextEdit *>(candidate)) {
            placeholder = text->placeholderText();
        } else if (auto *combo = qobject_cast<QComboBox *>(candidate)) {
            placeholder = combo->placeholderText();
        }
        if (readable(candidate->accessibleName()) == want || (!placeholder.isEmpty() && readable(placeholder) == want)) {
            // The match may be the inner line edit of an editable combo box; the caller gets the
            // combo box.
            return visibleUiInputOf(candidate);
        }
    }
    return nullptr;
}

bool type(const QString &label, const QString &text, QWidget *within, int timeoutMs)
{
    QWidget *input = nullptr;
    // The field is searched again in each round, so one that appears late or is enabled late is
    // still accepted.
    if (!waitUntil([&] { return (input = field(label, within)) != nullptr && input->isEnabled(); }, timeoutMs)) {
        return false;
    }
    QWidget *target = input;
    // Typing needs the line edit of an editable combo box. A combo box that only offers a list
    // gives false; pick() is for those.
    if (auto *combo = qobject_cast<QComboBox *>(input)) {
        if (!combo->isEditable() || !combo->lineEdit()) {
            return false;
        }
        target = combo->lineEdit();
    }
    // The window has to be active before setFocus(), or the field does not get the focus.
    visibleUiActivate(target);
    target->setFocus(Qt::TabFocusReason);
    if (auto *edit = qobject_cast<QLineEdit *>(target)) {
        if (edit->isReadOnly()) {
            return false;
        }
        edit->selectAll();
        // Delete is sent as a key, so the widget reports an edit by the user. Since the old text
        // goes before typing starts, an empty `text` clears the field.
        if (!edit->text().isEmpty()) {
            QTest::keyClick(edit, Qt::Key_Delete);
        }
    } else if (auto *box = qobject_cast<QPlainTextEdit *>(target)) {
        box->selectAll();
        if (!box->toPlainText().isEmpty()) {
            QTest::keyClick(box, Qt::Key_Delete);
        }
    } else if (auto *rich = qobject_cast<QTextEdit *>(target)) {
        rich->selectAll();
        if (!rich->toPlainText().isEmpty()) {
            QTest::keyClick(rich, Qt::Key_Delete);
        }
    } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(target)) {
        // A spin box is not emptied: the first key typed replaces the selection, and an empty
        // `text` leaves the old value.
        spin->selectAll();
    }
    // No Enter is added, so work tied to the end of editing waits until the focus moves on or the
    // caller sends the key.
    QTest::keyClicks(target, text);
    return true;
}

bool pick(const QString &label, const QString &item, QWidget *within, int timeoutMs)
{
    QComboBox *combo = nullptr;
    int at = -1;
    const QString want = readable(item);
    const bool offered = waitUntil(
        [&] {
            combo = qobject_cast<QComboBox *>(field(label, within));
            if (!combo || !combo->isEnabled()) {
                return false;
            }
            // The entries may change between two rounds, so an index from an earlier round must
            // not survive.
            at = -1;
            for (int i = 0; i < combo->count() && at < 0; ++i) {
                if (readable(combo->itemText(i)) == want) {
                    at = i;
                }
            }
            // Runs only if no entry matched exactly, because both loops stop as soon as an index
            // is set.
            for (int i = 0; i < combo->count() && at < 0; ++i) {
                if (readable(combo->itemText(i)).startsWith(want)) {
                    at = i;
                }
            }
            return at >= 0;
        },
        timeoutMs);
    if (!offered) {
        return false;
    }
    visibleUiActivate(combo);
    combo->setFocus(Qt::TabFocusReason);
    // setCurrentIndex() emits the change signals, and those only when the index differs. activated
    // and textActivated belong to a user's choice, so they are emitted by hand, also when the
    // entry was already current.
    combo->setCurrentIndex(at);
    emit combo->activated(at);
    emit combo->textActivated(combo->itemText(at));
    return true;
}

QAbstractItemView *viewShowing(const QString &text, QWidget *within)
{
    for (auto *view : visibleUiAll<QAbstractItemView>(searchRoots(within))) {
        if (visibleUiFindRow(view, text).isValid()) {
            return view;
        }
    }
    return nullptr;
}

bool clickRow(const QString &text, QWidget *within, bool open, int timeoutMs)
{
    QAbstractItemView *view = nullptr;
    if (!waitUntil([&] { return (view = viewShowing(text, within)) != nullptr; }, timeoutMs)) {
        return false;
    }
    const QModelIndex index = visibleUiFindRow(view, text);
    visibleUiActivate(view);
    // visualRect() is in viewport coordinates, so the row must be scrolled into view before its
    // centre is a point that can be clicked. Item views take mouse events on the viewport, hence
    // the target of the click.
    view->scrollTo(index);
    const QPoint centre = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    // The double click comes on top of the single click, so handlers for a plain click run in both
    // cases.
    if (open) {
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    }
    return true;
}

// Waits for that cell and clicks it; answers its view.
QAbstractItemView *visibleUiClickCell(const QString &rowText, const QString &column, QWidget *within, int timeoutMs);

bool clickCell(const QString &rowText, const QString &column, QWidget *within, int timeoutMs)
{
    return visibleUiClickCell(rowText, column, within, timeoutMs) != nullptr;
}

bool typeInCell(const QString &rowText, const QString &column, const QString &text, QWidget *within, int timeoutMs)
{
    // Waits can add up to twice timeoutMs plus the 2 seconds below, 62 seconds with the default.
    // True means the keys were sent, not that the model took the value.
    QAbstractItemView *view = visibleUiClickCell(rowText, column, within, timeoutMs);
    if (!view) {
        return false;
    }
    // The editor the click opened (a double click where one click only selects).
    const auto editor = [view]() -> QWidget * {
        QWidget *focus = QApplication::focusWidget();
        // Item views make their editors children of the viewport, so a focus elsewhere, or on the
        // view itself, does not count as an open editor.
        return focus && focus != view && view->viewport()->isAncestorOf(focus) ? focus : nullptr;
    };
    if (!waitUntil([&] { return editor() != nullptr; }, 2000)) {
        // The click made the cell current, so the double click goes to the same cell.
        const QModelIndex index = view->currentIndex();
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
        if (!waitUntil([&] { return editor() != nullptr; }, timeoutMs)) {
            return false;
        }
    }
    QWidget *input = editor();
    if (auto *edit = qobject_cast<QLineEdit *>(input)) {
        edit->selectAll();
    } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(input)) {
        spin->selectAll();
        // The keys go to the spin box's inner line edit, where the selection made above is
        // replaced by the first one.
        input = spin->findChild<QLineEdit *>() ? static_cast<QWidget *>(spin->findChild<QLineEdit *>()) : spin;
    }
    QTest::keyClicks(input, text);
    QTest::keyClick(input, Qt::Key_Return);
    return true;
}

QAbstractItemView *visibleUiClickCell(const QString &rowText, const QString &column, QWidget *within, int timeoutMs)
{
    QAbstractItemView *view = nullptr;
    int columnAt = -1;
    const bool shown = waitUntil(
        [&] {
            // Only the first view that shows `rowText` is asked for the column. If another view
            // shows the same text earlier, `within` has to narrow the search.
            view = viewShowing(rowText, within);
            if (!view) {
                return false;
            }
            const QAbstractItemModel *model = view->model();
            // The loop does not stop at a hit, so the last of several columns with the same
            // heading is used.
            for (int c = 0; c < model->columnCount(); ++c) {
                if (readable(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) == readable(column)) {
                    columnAt = c;
                }
            }
            return columnAt >= 0;
        },
        timeoutMs);
    if (!shown) {
        return nullptr;
    }
    // The row comes from the cell that holds the text and the column from the heading:
    // "Mathematics" found at row 2, column 0 with the heading at column 3 gives the cell at row 2,
    // column 3.
    const QModelIndex index = view->model()->index(visibleUiFindRow(view, rowText).row(), columnAt);
    visibleUiActivate(view);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
    return view;
}

bool pickInPopup(const QString &item, int timeoutMs)
{
    QAbstractItemView *list = nullptr;
    QModelIndex at;
    const bool shown = waitUntil(
        [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (!top->isVisible() || !(top->windowFlags() & Qt::Popup)) {
                    continue;
                }
                for (auto *view : visibleUiAll<QAbstractItemView>(top)) {
                    const QAbstractItemModel *model = view->model();
                    const QString want = readable(item);
                    // The three ways are the whole text, the whole text in other letter case, and
                    // the start of the text in the same letter case.
                    const auto matches = [&want](const QString &offered, int how) {
                        return how == 0 ? offered == want
                                        : how == 1 ? offered.compare(want, Qt::CaseInsensitive) == 0 : offered.startsWith(want);
                    };
                    // Each way goes over all rows before a looser one is tried. With "Class 10" in
                    // row 0 and "Class 1" in row 1, the wanted "Class 1" takes row 1 in the first
                    // pass instead of row 0 by its start.
                    for (int how = 0; how < 3; ++how) {
                        for (int r = 0; model && r < model->rowCount(); ++r) {
                            // An entry with a description reads as two lines, so its title alone
                            // matches it only in the last pass.
                            if (matches(readable(visibleUiCell(model, r, 0)), how)) {
                                list = view;
                                at = model->index(r, 0);
                                return true;
                            }
                        }
                    }
                }
            }
            return false;
        },
        timeoutMs);
    if (!shown) {
        return false;
    }
    list->scrollTo(at);
    const QPoint centre = list->visualRect(at).center();
    // The pointer moves onto the entry first, as a real mouse would, because a combo box's popup
    // makes the entry under the pointer its current one.
    QTest::mouseMove(list->viewport(), centre);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    return true;
}

bool saveFileAs(const QString &path, int timeoutMs)
{
    QWidget *asking = nullptr;
    QWidget *name = nullptr;
    const bool open = waitUntil(
        [&] {
            asking = QApplication::activeModalWidget();
            // Qt's own file dialog labels the field "File &name:", which readable() turns into
            // "File name".
            name = asking && asking->isVisible() ? field(QStringLiteral("File name"), asking) : nullptr;
            return name != nullptr;
        },
        timeoutMs);
    if (!open || !type(QStringLiteral("File name"), path, asking, timeoutMs)) {
        return false;
    }
    // The search stays inside the dialog found above and waits for an enabled "Save". True means
    // the button was clicked, not that a file was written.
    return click(QStringLiteral("Save"), asking, timeoutMs);
}

QStringList rows(QAbstractItemView *view)
{
    QStringList out;
    const QAbstractItemModel *model = view ? view->model() : nullptr;
    if (!model) {
        return out;
    }
    const int rowCount = std::min(model->rowCount(), kVisibleUiRowCap);
    for (int r = 0; r < rowCount; ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c) {
            // Empty cells are kept so that positions stay the same: "Mathematics", "" and "5" give
            // "Mathematics |  | 5".
            cells << visibleUiCell(model, r, c);
        }
        out << cells.join(QLatin1String(" | "));
    }
    return out;
}

// Texts are collected as the widgets hold them, without readable(), so a button "Sa&ve" is listed
// with its "&". Blank texts are left out.
QStringList visibleTexts(QWidget *within)
{
    QStringList texts;
    const auto add = [&texts](const QString &text) {
        if (!text.trimmed().isEmpty()) {
            texts << text;
        }
    };
    for (QWidget *root : searchRoots(within)) {
        if (root->isWindow()) {
            add(root->windowTitle());
        }
        for (auto *widget : visibleUiAll<QWidget>(root)) {
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                add(label->text());
            } else if (auto *b = qobject_cast<QAbstractButton *>(widget)) {
                add(b->text().isEmpty() ? b->accessibleName() : b->text());
            } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
                add(edit->text());
            } else if (auto *box = qobject_cast<QPlainTextEdit *>(widget)) {
                add(box->toPlainText());
            } else if (auto *rich = qobject_cast<QTextEdit *>(widget)) {
                add(rich->toPlainText());
            } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
                // A combo box gives its current text, not the entries it offers. A spin box has no
                // branch of its own; its value comes in through its inner line edit.
                add(combo->currentText());
            } else if (auto *view = qobject_cast<QAbstractItemView *>(widget)) {
                for (const QString &row : rows(view)) {
                    add(row);
                }
                // A model that leaves its headings to Qt gives column numbers here, so a single
                // column adds the line "1".
                if (auto *model = view->model()) {
                    QStringList headings;
                    for (int c = 0; c < model->columnCount(); ++c) {
                        headings << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
                    }
                    add(headings.join(QLatin1String(" | ")));
                }
            } else if (!widget->accessibleName().isEmpty()) {
                add(widget->accessibleName());
                // What a painted widget shows beside its name (a figure card's figure).
                add(widget->accessibleDescription());
            }
        }
    }
    return texts;
}

bool shows(const QString &text, QWidget *within)
{
    for (const QString &shown : visibleTexts(within)) {
        // A case-sensitive part of a text is enough. Rows are joined by " | ", so a search for
        // "Mathematics | 5" can check two neighbouring cells at once.
        if (shown.contains(text)) {
            return true;
        }
    }
    return false;
}

bool waitForText(const QString &text, QWidget *within, int timeoutMs)
{
    return waitUntil([&] { return shows(text, within); }, timeoutMs);
}

std::string describe(QWidget *within)
{
    QStringList lines;
    for (const QString &text : visibleTexts(within)) {
        // replace() changes the string in place, so it works on a copy. A two-line cell becomes "
        // Mathematics / Class 5".
        lines << QStringLiteral("  ") + QString(text).replace(QLatin1Char('\n'), QLatin1String(" / "));
    }
    return (QStringLiteral("shown:\n") + lines.join(QLatin1Char('\n'))).toStdString();
}

QWidget *dialog(const QString &title, int timeoutMs)
{
    QWidget *found = nullptr;
    // The result of the wait is not needed: `found` is cleared in each round and stays null when
    // the time runs out.
    waitUntil(
        [&] {
            found = nullptr;
            QList<QWidget *> candidates;
            if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
                candidates << modal;
            }
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (qobject_cast<QDialog *>(top) && top->isVisible()) {
                    candidates << top;
                }
            }
            for (QWidget *candidate : candidates) {
                // The title matches by its start, and an empty one takes the first candidate. The
                // modal dialog is listed first and therefore preferred.
                if (title.isEmpty() || readable(candidate->windowTitle()).startsWith(readable(title))) {
                    found = candidate;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

QObject *whenDialogOpens(std::function<void(QWidget *dialog)> handle, bool *handled, int timeoutMs)
{
    if (handled) {
        *handled = false;
    }
    // A modal dialog that is already open is remembered so that the watcher waits for a different
    // one.
    QWidget *before = QApplication::activeModalWidget();
    auto *poll = new QTimer(qApp);
    // The deadline is a child of the poll timer, so deleting the returned object ends both, and
    // the connections go with it.
    auto *deadline = new QTimer(poll);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, poll, [poll] { poll->deleteLater(); });
    QObject::connect(poll, &QTimer::timeout, poll, [poll, before, handle = std::move(handle), handled] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == before || !modal->isVisible()) {
            return;
        }
        // The timer stops before `handle` runs, because `handle` may run an event loop of its own,
        // in which another tick would handle the same dialog again. deleteLater() is used because
        // this code runs from the timer's own signal.
        poll->stop();
        poll->deleteLater();
        // Set before `handle` runs, so true says that a dialog came, not how the handling went.
        // The bool must outlive the watcher, which may write to it until it is gone.
        if (handled) {
            *handled = true;
        }
        handle(modal);
    });
    poll->start(20);
    deadline->start(timeoutMs);
    return poll;
}

} // namespace veltra::test::ui
