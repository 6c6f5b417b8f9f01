/*
 * Builds a form from labelled editors, validates it, and tracks whether the user has changed
 * anything. The Save button, Ctrl+S and Enter in a line field all lead to submit, which emits
 * saveRequested only when validation passes; the owner then does the saving and reports back
 * through setSaving and finishSave. The dirty flag is kept in step with a LeaveGuard in both
 * directions, and both ask the same replaceable question before changes are dropped. FormDialog
 * wraps such a form and puts that question in front of closing.
 */
#include "core/presentation/form_view.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/dialog_fit.h"
#include "core/presentation/leave_guard.h"
#include "core/presentation/responsive.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/wheel_guard.h"
#include "core/theme/app_theme.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

namespace veltra::presentation {

// Trimming is only for the test, so a value of blanks is refused but an accepted value keeps its
// spaces. In validators a returned string is the error and nullopt means valid.
FieldValidator requiredField(const QString &message)
{
    return [message](const QString &value) -> std::optional<QString> {
        if (value.trimmed().isEmpty()) {
            return message;
        }
        return std::nullopt;
    };
}

FormView::FormView(QWidget *parent)
    : QWidget(parent)
    , m_fields(new QVBoxLayout)
    , m_formError(new QLabel(this))
    , m_save(new VeltraPrimaryButton(QStringLiteral("Save"), this))
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
    , m_guard(new LeaveGuard(this))
{
    setObjectName(QStringLiteral("formView"));
    WheelGuard::install();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    m_fields->setSpacing(16);
    m_fields->setContentsMargins(0, 0, 0, 0);
    // The fields live in a body of their own, which a dialog too small for them lets scroll.
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("formBody"));
    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    // From here on, widgets added to m_fields become children of m_body, so moving m_body later
    // takes the fields along, including those added afterwards.
    bodyLayout->addLayout(m_fields);
    layout->addWidget(m_body);
    m_formError->setObjectName(QStringLiteral("formError"));
    m_formError->setProperty("kitText", QStringLiteral("error"));
    m_formError->setWordWrap(true);
    m_formError->hide();
    layout->addWidget(m_formError);
    layout->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel->setObjectName(QStringLiteral("formCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_save->setObjectName(QStringLiteral("formSave"));
    m_save->setToolTip(QStringLiteral("Save (Ctrl+S)"));
    // Enter reaches Save through the fields, never through a dialog's default button.
    m_save->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
    connect(m_save, &QPushButton::clicked, this, &FormView::submit);
    connect(m_cancel, &QPushButton::clicked, this, &FormView::cancelRequested);
    auto *saveKey = new QShortcut(QKeySequence::Save, this);
    // The shortcut works only while the focus is inside this form, so two forms in one window do
    // not compete for Ctrl+S.
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, &FormView::submit);
    m_confirmer = [this] {
        return ConfirmDialog::ask(this, QStringLiteral("Discard changes?"),
                                  QStringLiteral("You have unsaved changes. Leave without saving them?"),
                                  QStringLiteral("Discard"), QStringLiteral("Keep editing"), true);
    };
    // Looks m_confirmer up when asked rather than copying it, so a question set later through
    // setDiscardConfirmer also applies to the guard.
    m_guard->setConfirmer([this] { return m_confirmer ? m_confirmer() : true; });
    // Covers the guard being cleaned from outside the form. It cannot loop: markClean clears
    // m_dirty before it calls the guard, so a signal coming back finds nothing left to do.
    connect(m_guard, &LeaveGuard::dirtyChanged, this, [this](bool dirty) {
        if (!dirty) {
            markClean();
        }
    });
}

// Swaps the body for a scroll area at the same place in the layout. It takes effect once; further
// calls return at the top.
void FormView::setBodyScrolls()
{
    if (m_bodyScrolls) {
        return;
    }
    m_bodyScrolls = true;
    auto *scroll = new DialogBody(this);
    // The cast relies on the constructor having installed a QVBoxLayout; a form with another kind
    // of layout would break here.
    auto *outer = static_cast<QBoxLayout *>(layout());
    const int at = outer->indexOf(m_body);
    // takeAt hands over the layout item, which has to be deleted here; the body widget itself
    // lives on and moves into the scroll area.
    delete outer->takeAt(at);
    scroll->setWidget(m_body);
    outer->insertWidget(at, scroll, 1);
    // The body takes all the room the form has: the stretch that held the buttons down would share it and
    // leave a blank band between the fields and Save.
    for (int i = 0; i < outer->count(); ++i) {
        if (outer->itemAt(i)->spacerItem()) {
            outer->setStretch(i, 0);
        }
    }
    // Shown with the form (also when the form shows already, as in a dialog fitted while it opens).
    scroll->show();
}

void FormView::place(QWidget *widget, ResponsiveFormRow *row)
{
    if (row) {
        row->addWidget(widget);
    } else {
        m_fields->addWidget(widget);
    }
}

// Keys should be unique: a second field under the same key replaces the first in textField() and
// values(), while both stay in m_textOrder and are validated.
VeltraTextField *FormView::addTextField(const QString &key, const QString &label, FieldValidator validator,
                                        ResponsiveFormRow *row)
{
    auto *field = new VeltraTextField(label, this);
    field->setObjectName(QStringLiteral("field_") + key);
    // A field whose rule refuses an empty value is a required one, and its label says so.
    field->setRequired(validator && validator(QString()).has_value());
    field->setValidator(std::move(validator));
    // In a form Enter saves instead of moving on.
    field->setTextInputAction(TextInputAction::done);
    connect(field, &VeltraTextField::submitted, this, &FormView::submit);
    connect(field, &VeltraTextField::edited, this, [this] { markDirty(); });
    m_textFields.insert(key, field);
    // The map is sorted by key, so this list keeps the order of adding, which validate needs to
    // find the first invalid field.
    m_textOrder.append(field);
    place(field, row);
    return field;
}

// The editor is moved into a box with its caption and error line and belongs to the form from then
// on. Its pointer is kept for validate, so it must not be deleted while the form is in use.
void FormView::addField(const QString &label, QWidget *editor, std::function<std::optional<QString>()> validate,
                        ResponsiveFormRow *row)
{
    auto *box = new QWidget(this);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *caption = new QLabel(label, box);
    caption->setProperty("kitText", QStringLiteral("muted"));
    caption->setFont(theme::AppTheme::font(theme::TextStyle::labelLarge, QFont::DemiBold));
    caption->setBuddy(editor);
    auto *error = new QLabel(box);
    error->setProperty("kitText", QStringLiteral("error"));
    error->setWordWrap(true);
    error->hide();
    editor->setParent(box);
    // A name the caller has set is kept; otherwise the caption also serves screen readers.
    if (editor->accessibleName().isEmpty()) {
        editor->setAccessibleName(label);
    }
    layout->addWidget(caption);
    layout->addWidget(editor);
    layout->addWidget(error);
    m_custom.append({editor, error, std::move(validate)});
    watch(editor);
    // Only an editor that is itself a QLineEdit saves on Enter; combo boxes, spin boxes and others
    // are not connected.
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        connect(line, &QLineEdit::returnPressed, this, &FormView::submit);
    }
    place(box, row);
}

void FormView::watch(QWidget *editor)
{
    connectUserEdits(editor, this, [this] { markDirty(); });
}

ResponsiveFormRow *FormView::addRow()
{
    auto *row = new ResponsiveFormRow(this);
    m_fields->addWidget(row);
    return row;
}

void FormView::addSection(const QString &title)
{
    auto *caption = new QLabel(title.toUpper(), this);
    caption->setProperty("kitText", QStringLiteral("caption"));
    m_fields->addSpacing(8);
    m_fields->addWidget(caption);
}

QMap<QString, QString> FormView::values() const
{
    QMap<QString, QString> result;
    for (auto it = m_textFields.cbegin(); it != m_textFields.cend(); ++it) {
        result.insert(it.key(), it.value()->text());
    }
    return result;
}

// Text fields are checked first, then the custom ones, each group in the order of adding. The
// focus follows that order: a custom editor gets it only when no text field has failed, wherever
// it stands on the form.
bool FormView::validate()
{
    QWidget *firstInvalid = nullptr;
    for (VeltraTextField *field : m_textOrder) {
        // validate() has to stay on the left of the &&: with the operands swapped, fields after
        // the first failure would not be checked and would show no error.
        if (!field->validate() && !firstInvalid) {
            firstInvalid = field;
        }
    }
    for (const CustomField &field : m_custom) {
        const std::optional<QString> error = field.validate ? field.validate() : std::nullopt;
        field.error->setText(error.value_or(QString()));
        field.error->setVisible(error.has_value());
        field.editor->setProperty("invalid", error.has_value());
        // Qt does not apply style sheet rules again when a dynamic property changes, so the editor
        // is unpolished and polished to make its "invalid" look appear or go away.
        field.editor->style()->unpolish(field.editor);
        field.editor->style()->polish(field.editor);
        if (error && !firstInvalid) {
            firstInvalid = field.editor;
        }
    }
    if (firstInvalid) {
        firstInvalid->setFocus(Qt::OtherFocusReason);
    }
    return firstInvalid == nullptr;
}

void FormView::submit()
{
    // Enter and Ctrl+S do not go through the button, so a second save during a running one has to
    // be stopped here.
    if (m_save->isLoading()) {
        return;
    }
    setFormError({});
    if (validate()) {
        emit saveRequested();
    }
}

// Only the step from clean to dirty is reported; further edits emit nothing. The flag is set
// before the guard is told, so a call coming back from it ends at once.
void FormView::markDirty()
{
    if (!m_dirty) {
        m_dirty = true;
        m_guard->markDirty();
        emit dirtyChanged(true);
    }
}

void FormView::markClean()
{
    if (m_dirty) {
        m_dirty = false;
        m_guard->markClean();
        emit dirtyChanged(false);
    }
}

void FormView::setSaving(bool saving)
{
    m_save->setLoading(saving, saving ? QStringLiteral("Saving…") : QString());
    m_cancel->setEnabled(!saving);
}

// After a failure the dirty flag is left alone, so the user's changes are still guarded and can be
// saved again.
bool FormView::finishSave(const QString &failure)
{
    setSaving(false);
    if (!failure.isEmpty()) {
        setFormError(failure);
        return false;
    }
    markClean();
    return true;
}

// Only asks and changes nothing: after a yes the form is still dirty until the caller marks it
// clean, as FormDialog::reject does.
bool FormView::confirmDiscard()
{
    if (!m_dirty) {
        return true;
    }
    return m_confirmer ? m_confirmer() : true;
}

// An empty function turns the question off, and leaving is then allowed even with unsaved changes.
void FormView::setDiscardConfirmer(std::function<bool()> confirmer)
{
    m_confirmer = std::move(confirmer);
}

void FormView::setFormError(const QString &error)
{
    m_formError->setText(error);
    m_formError->setVisible(!error.isEmpty());
}

FormDialog::FormDialog(const QString &title, QWidget *parent)
    : QDialog(parent)
    , m_form(new FormView(this))
{
    setObjectName(QStringLiteral("formDialog"));
    setWindowTitle(title);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("formDialogTitle"));
    heading->setFont(theme::AppTheme::font(theme::TextStyle::titleLarge, QFont::Bold));
    layout->addWidget(heading);
    layout->addWidget(m_form, 1);
    setMinimumWidth(480);
    // Taller than the screen, the fields scroll between the title and Save (DialogFit sees to it).
    DialogFit::install();
    // Only Cancel is wired up. The owner has to connect saveRequested and call accept() once the
    // record is saved, or the dialog stays open.
    connect(m_form, &FormView::cancelRequested, this, &FormDialog::reject);
}

// When the user chooses to keep editing, the base class is not called and the dialog stays open.
// After a yes the form is marked clean first, so its guard does not ask a second time about
// changes already given up.
void FormDialog::reject()
{
    if (m_form->confirmDiscard()) {
        m_form->markClean();
        QDialog::reject();
    }
}

void FormDialog::accept()
{
    m_form->markClean();
    QDialog::accept();
}

} // namespace veltra::presentation
