#pragma once

// The form: labelled fields with validators and inline errors, Save and Cancel, a guard against losing
// changes.
//
//     auto *form = new FormView(parent);
//     auto *name = form->addTextField("name", "Full name", required("Name is required"));
//     auto *row = form->addRow();                                    // side by side, stacked on narrow windows
//     form->addTextField("phone", "Phone", phoneValidator, row);
//     form->addField("Class", classCombo, [=] { return classCombo->currentIndex() < 0 ?
//                    std::optional<QString>("Choose a class") : std::nullopt; });
//     connect(form, &FormView::saveRequested, this, [=] { save(form->values()); });   // only when valid
//     connect(form, &FormView::cancelRequested, this, &Screen::close);
//     form->markClean();                  // after loading a record and after a successful save
//     if (!form->confirmDiscard()) return; // before leaving: asks when there are unsaved changes
//
// Only the user's changes make the form dirty (typing, choosing, ticking), never values the code sets.
// Enter in a text field saves (as does Ctrl+S); the first invalid field takes the focus.
// FormDialog puts a form into a dialog: Esc closes it, asking first when there are unsaved changes.

#include "core/presentation/veltra_text_field.h"

#include <QDialog>
#include <QMap>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace veltra::presentation {

class LeaveGuard;
class ResponsiveFormRow;
class VeltraPrimaryButton;

// A validator that refuses an empty (blank) value with `message`.
FieldValidator requiredField(const QString &message);

class FormView : public QWidget
{
    Q_OBJECT
public:
    explicit FormView(QWidget *parent = nullptr);

    // A text field under `key`; into `row` when given, else on its own line. When `validator` refuses an empty
    // value the field is required and its label carries "*".
    VeltraTextField *addTextField(const QString &key, const QString &label, FieldValidator validator = {},
                                  ResponsiveFormRow *row = nullptr);
    // Any editor with a label; `validate` answers its error. Changes count as edits when the editor has a
    // user-change signal Qt knows (line edits, combo boxes, spin boxes, date edits, check boxes, text edits).
    void addField(const QString &label, QWidget *editor, std::function<std::optional<QString>()> validate = {},
                  ResponsiveFormRow *row = nullptr);
    // Counts the user's changes of an editor placed elsewhere (in a row of its own) as edits of this form.
    void watch(QWidget *editor);
    ResponsiveFormRow *addRow();
    // A caption above a group of fields.
    void addSection(const QString &title);

    VeltraTextField *textField(const QString &key) const { return m_textFields.value(key); }
    // The text of every text field by key.
    QMap<QString, QString> values() const;

    // Runs every validator, shows their errors, focuses the first invalid field; true when all pass.
    bool validate();
    // Validates and emits saveRequested when everything passes.
    void submit();

    bool isDirty() const { return m_dirty; }
    void markDirty();
    void markClean();
    // While saving the Save button spins and ignores clicks.
    void setSaving(bool saving);
    // Ends a save: Save stops spinning; a `failure` (not empty) shows as the form's error and answers false, else
    // the form is clean and answers true.
    bool finishSave(const QString &failure);

    // Answers whether leaving may go on: true when clean, else the user's answer to "Discard changes?". The
    // router asks the same through the form's LeaveGuard before another location, Back or the sidebar drops it.
    bool confirmDiscard();
    LeaveGuard *leaveGuard() const { return m_guard; }
    // Replaces the question (tests, or a screen with its own wording).
    void setDiscardConfirmer(std::function<bool()> confirmer);

    VeltraPrimaryButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    // A line above the buttons for an error of the whole form (a failed save).
    void setFormError(const QString &error);
    // Puts the fields into a scroll area of their own, so that the buttons and the form's error stay in view
    // however tall the fields are (a form in a dialog).
    void setBodyScrolls();

signals:
    void saveRequested();
    void cancelRequested();
    void dirtyChanged(bool dirty);

private:
    struct CustomField
    {
        QWidget *editor;
        QLabel *error;
        std::function<std::optional<QString>()> validate;
    };

    void place(QWidget *widget, ResponsiveFormRow *row);

    QVBoxLayout *m_fields;
    QWidget *m_body = nullptr;
    bool m_bodyScrolls = false;
    QMap<QString, VeltraTextField *> m_textFields;
    QList<VeltraTextField *> m_textOrder;
    QList<CustomField> m_custom;
    QLabel *m_formError;
    VeltraPrimaryButton *m_save;
    QPushButton *m_cancel;
    std::function<bool()> m_confirmer;
    LeaveGuard *m_guard;
    bool m_dirty = false;
};

class FormDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FormDialog(const QString &title, QWidget *parent = nullptr);
    FormView *form() const { return m_form; }

public slots:
    // Esc, the close button and Cancel ask before dropping unsaved changes.
    void reject() override;
    // A saved (or discarded) dialog holds nothing back: a page left while it waits for deletion is not asked.
    void accept() override;

private:
    FormView *m_form;
};

} // namespace veltra::presentation
