/*
 * Wraps the kit's text field into a password entry with a trailing show/hide action and an
 * optional length hint. The wrapped field holds the text, the error and the echo mode; this class
 * keeps no copy and reads them back whenever it redraws the toggle or the hint. Validation and
 * errors set from outside go to the field first and the hint is worked out afterwards, because the
 * hint hides itself when the error already says the same.
 */
#include "features/auth/presentation/auth_password_field.h"

#include "core/presentation/kit_icons.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "core/presentation/kit_theme_icon.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace veltra::auth {

namespace {
// Material icon glyphs: lock, visibility, visibility off.
constexpr presentation::IconGlyph kPasswordLockGlyph = 0xe897;
constexpr presentation::IconGlyph kPasswordShowGlyph = 0xe8f4;
constexpr presentation::IconGlyph kPasswordHideGlyph = 0xe8f5;
} // namespace

AuthPasswordField::AuthPasswordField(const QString &label, const QString &objectName, Validator validator,
                                     bool showLengthHint, QWidget *parent, bool submits)
    : QWidget(parent)
    , m_field(new presentation::VeltraTextField(label, this))
{
    setObjectName(objectName + QStringLiteral("Field"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_field);
    m_field->setPrefixIcon(kPasswordLockGlyph);
    m_field->setObscureText(true);
    m_field->setValidator(std::move(validator));
    m_field->setTextInputAction(submits ? presentation::TextInputAction::done : presentation::TextInputAction::next);
    m_field->lineEdit()->setObjectName(objectName);
    // Found by the field's generic label name, then renamed so that two password fields on one
    // screen have distinct error lines. Skipped if there is no such label.
    if (auto *error = m_field->findChild<QLabel *>(QStringLiteral("fieldError"))) {
        error->setObjectName(objectName + QStringLiteral("Error"));
    }
    setFocusProxy(m_field->lineEdit());

    m_toggle = m_field->lineEdit()->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_toggle->setObjectName(objectName + QStringLiteral("Visibility"));
    // The action was added with an empty icon; this gives it its first icon and text, and relies
    // on the echo mode set above.
    refreshToggle();
    connect(m_toggle, &QAction::triggered, this, [this] { toggleObscured(); });

    if (showLengthHint) {
        m_lengthHint = new QLabel(this);
        m_lengthHint->setObjectName(objectName + QStringLiteral("LengthHint"));
        m_lengthHint->setProperty("kitText", QStringLiteral("muted"));
        m_lengthHint->hide();
        column->addWidget(m_lengthHint);
        connect(m_field, &presentation::VeltraTextField::textChanged, this, [this] { updateLengthHint(); });
    }
    if (submits) {
        connect(m_field, &presentation::VeltraTextField::submitted, this, &AuthPasswordField::submitted);
    }
}

QLineEdit *AuthPasswordField::lineEdit() const
{
    return m_field->lineEdit();
}

QString AuthPasswordField::text() const
{
    return m_field->text();
}

bool AuthPasswordField::validate()
{
    const bool valid = m_field->validate();
    // The label exists only when the hint was asked for, and updateLengthHint() does not check for
    // that, so its callers must.
    if (m_lengthHint) {
        updateLengthHint();
    }
    return valid;
}

void AuthPasswordField::setErrorText(const std::optional<QString> &message)
{
    m_field->setErrorText(message.value_or(QString()));
    if (m_lengthHint) {
        updateLengthHint();
    }
}

void AuthPasswordField::setFieldEnabled(bool enabled)
{
    m_field->lineEdit()->setEnabled(enabled);
    m_toggle->setEnabled(enabled);
}

bool AuthPasswordField::isObscured() const
{
    return m_field->lineEdit()->echoMode() == QLineEdit::Password;
}

void AuthPasswordField::toggleObscured()
{
    QLineEdit *edit = m_field->lineEdit();
    const int cursor = edit->cursorPosition();
    m_field->setObscureText(!isObscured());
    refreshToggle();
    // The cursor is put back from the event loop, after the echo mode has changed. The text may be
    // shorter by then, so the position is clamped: 9 remembered with 6 characters left gives 6.
    // With the line edit as context, the call is dropped if the edit is destroyed first.
    QTimer::singleShot(0, edit, [edit, cursor] {
        edit->setCursorPosition(std::min(cursor, static_cast<int>(edit->text().size())));
    });
}

void AuthPasswordField::refreshToggle()
{
    const bool obscured = isObscured();
    m_toggle->setToolTip(obscured ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    m_toggle->setText(m_toggle->toolTip());
    m_toggle->setIcon(presentation::kitThemeIcon(obscured ? kPasswordShowGlyph : kPasswordHideGlyph,
                                                 &theme::ThemeData::onSurfaceVariant, 18));
}

void AuthPasswordField::changeEvent(QEvent *event)
{
    // The icon takes a theme colour, so it is made again when the style or palette changes.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        refreshToggle();
    }
    QWidget::changeEvent(event);
}

void AuthPasswordField::updateLengthHint()
{
    const QString text = m_field->text();
    if (text.isEmpty()) {
        m_lengthHint->hide();
        return;
    }
    // 7 characters ask for more, 8 pass. size() counts UTF-16 units, so a character outside the
    // basic plane counts as two.
    m_lengthHint->setText(text.size() < 8 ? QStringLiteral("Password must contain at least 8 characters.")
                                          : QStringLiteral("Password length is valid."));
    // Said once: not again under an error that says the same.
    m_lengthHint->setVisible(m_lengthHint->text() != m_field->errorText());
}

} // namespace veltra::auth
