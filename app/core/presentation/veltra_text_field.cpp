/*
 * Stacks a label, a line edit and an error line, and makes them act as one field. Changes in the
 * edit are passed on as the field's own signals, and Enter is caught by an event filter.
 * Validation hands its result to setErrorText, which shows or hides the error line and marks the
 * edit for styling. Whether that line is hidden is the error state itself: errorText and the check
 * during typing both read it.
 */
#include "core/presentation/veltra_text_field.h"

#include "core/theme/app_theme.h"
#include "core/presentation/kit_theme_icon.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace veltra::presentation {

using theme::AppTheme;

VeltraTextField::VeltraTextField(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
    , m_labelText(label)
    , m_edit(new QLineEdit(this))
    , m_error(new QLabel(this))
{
    setObjectName(QStringLiteral("veltraTextField"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_label->setObjectName(QStringLiteral("fieldLabel"));
    m_label->setProperty("kitText", QStringLiteral("muted"));
    m_label->setFont(AppTheme::font(theme::TextStyle::labelLarge, QFont::DemiBold));
    m_label->setBuddy(m_edit);
    m_label->setVisible(!label.isEmpty());
    m_edit->setObjectName(QStringLiteral("fieldInput"));
    m_edit->setAccessibleName(label);
    // The edit holds the keyboard focus, so its key presses reach this class only through a
    // filter.
    m_edit->installEventFilter(this);
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->setProperty("kitText", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_label);
    layout->addWidget(m_edit);
    layout->addWidget(m_error);
    // Focus given to the field as a whole lands in the edit.
    setFocusProxy(m_edit);
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        // isHidden() tells whether this label itself was hidden; isVisible() would also be false
        // while the whole form is not shown. Validation comes before the signal, so listeners
        // already see the updated error.
        if (!m_error->isHidden() && m_validator) {
            // Once an error shows, it follows the typing.
            validate();
        }
        emit textChanged(text);
    });
    connect(m_edit, &QLineEdit::textEdited, this, &VeltraTextField::edited);
}

QString VeltraTextField::text() const
{
    return m_edit->text();
}

void VeltraTextField::setText(const QString &text)
{
    m_edit->setText(text);
}

QString VeltraTextField::label() const
{
    return m_labelText;
}

void VeltraTextField::setLabel(const QString &label)
{
    m_labelText = label;
    refreshLabel();
}

void VeltraTextField::setRequired(bool required)
{
    m_required = required;
    refreshLabel();
}

void VeltraTextField::refreshLabel()
{
    // A required "Email" is shown as "Email *", while "Email *" stays as it is. m_labelText never
    // receives the added mark, so label() answers the text as given.
    const bool marked = m_labelText.trimmed().endsWith(QLatin1Char('*'));
    m_label->setText(m_required && !marked && !m_labelText.isEmpty() ? m_labelText + QStringLiteral(" *") : m_labelText);
    m_label->setVisible(!m_labelText.isEmpty());
}

void VeltraTextField::setHint(const QString &hint)
{
    m_edit->setPlaceholderText(hint);
}

void VeltraTextField::setPrefixIcon(IconGlyph icon)
{
    m_prefixIcon = icon;
    refreshIcon();
}

void VeltraTextField::setValidator(FieldValidator validator)
{
    // Does not run the new validator: an error already showing stays until the next text change or
    // validate().
    m_validator = std::move(validator);
}

void VeltraTextField::setObscureText(bool obscure)
{
    m_edit->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

void VeltraTextField::setTextInputAction(TextInputAction action)
{
    m_action = action;
}

void VeltraTextField::setReadOnly(bool readOnly)
{
    m_edit->setReadOnly(readOnly);
}

bool VeltraTextField::validate()
{
    // Without a validator every value is fine, and the call also clears an error set through
    // setErrorText.
    const std::optional<QString> error = m_validator ? m_validator(m_edit->text()) : std::nullopt;
    setErrorText(error.value_or(QString()));
    return !error;
}

void VeltraTextField::setErrorText(const QString &error)
{
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    m_edit->setProperty("invalid", !error.isEmpty());
    // Changing a dynamic property does not by itself make Qt apply the style sheet rules that
    // select on it; the edit has to be polished again.
    m_edit->style()->unpolish(m_edit);
    m_edit->style()->polish(m_edit);
}

QString VeltraTextField::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

bool VeltraTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            // Emitted in both modes and before the focus moves, so listeners run while the edit
            // still has it.
            emit submitted();
            if (m_action == TextInputAction::next) {
                focusNextChild();
                // Swallows the key, so the edit does not see this Enter and sends no
                // returnPressed. With `done` the key goes on to the edit.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VeltraTextField::changeEvent(QEvent *event)
{
    // The icon is drawn in a theme colour, so it has to be made again when the style or palette
    // changes.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        refreshIcon();
    }
    QWidget::changeEvent(event);
}

void VeltraTextField::refreshIcon()
{
    if (m_prefixIcon == icons::kNone) {
        if (m_prefixAction) {
            m_edit->removeAction(m_prefixAction);
            // removeAction only detaches the action, so it is deleted here; the null pointer makes
            // a later icon add a new one.
            delete m_prefixAction;
            m_prefixAction = nullptr;
        }
        return;
    }
    // Replaced in place: removing the action deletes its button widget, which a theme change (that
    // re-polishes every widget and lands here) would then touch.
    const QIcon icon = kitThemeIcon(m_prefixIcon, &theme::ThemeData::onSurfaceVariant, 18);
    if (m_prefixAction) {
        m_prefixAction->setIcon(icon);
    } else {
        m_prefixAction = m_edit->addAction(icon, QLineEdit::LeadingPosition);
    }
}

} // namespace veltra::presentation
