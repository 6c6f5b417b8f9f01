#include "features/auth/presentation/auth_password_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltra::auth {

AuthPasswordField::AuthPasswordField(const QString &label, const QString &objectName, Validator validator,
                                     bool showLengthHint, QWidget *parent)
    : QWidget(parent)
    , m_validator(std::move(validator))
{
    setObjectName(objectName + QStringLiteral("Field"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *caption = new QLabel(label, this);
    column->addWidget(caption);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(objectName);
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setPlaceholderText(label);
    caption->setBuddy(m_edit);
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(objectName + QStringLiteral("Visibility"));
    m_toggle->setText(QStringLiteral("Show"));
    m_toggle->setToolTip(QStringLiteral("Show password"));
    m_toggle->setFocusPolicy(Qt::TabFocus);
    row->addWidget(m_edit, 1);
    row->addWidget(m_toggle);
    column->addLayout(row);
    m_error = new QLabel(this);
    m_error->setObjectName(objectName + QStringLiteral("Error"));
    m_error->setStyleSheet(QStringLiteral("color: #EF4444;"));
    m_error->hide();
    column->addWidget(m_error);
    if (showLengthHint) {
        m_lengthHint = new QLabel(this);
        m_lengthHint->setObjectName(objectName + QStringLiteral("LengthHint"));
        m_lengthHint->hide();
        column->addWidget(m_lengthHint);
        connect(m_edit, &QLineEdit::textChanged, this, [this] { updateLengthHint(); });
    }
    connect(m_toggle, &QToolButton::clicked, this, [this] { toggleObscured(); });
    connect(m_edit, &QLineEdit::returnPressed, this, &AuthPasswordField::submitted);
}

QString AuthPasswordField::text() const
{
    return m_edit->text();
}

bool AuthPasswordField::validate()
{
    const auto message = m_validator ? m_validator(m_edit->text()) : std::nullopt;
    setErrorText(message);
    return !message;
}

void AuthPasswordField::setErrorText(const std::optional<QString> &message)
{
    m_error->setText(message.value_or(QString()));
    m_error->setVisible(message.has_value());
}

void AuthPasswordField::setFieldEnabled(bool enabled)
{
    m_edit->setEnabled(enabled);
    m_toggle->setEnabled(enabled);
}

bool AuthPasswordField::isObscured() const
{
    return m_edit->echoMode() == QLineEdit::Password;
}

void AuthPasswordField::toggleObscured()
{
    const int cursor = m_edit->cursorPosition();
    const bool obscure = !isObscured();
    m_edit->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
    m_toggle->setToolTip(obscure ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    m_toggle->setText(obscure ? QStringLiteral("Show") : QStringLiteral("Hide"));
    QTimer::singleShot(0, m_edit, [edit = m_edit, cursor] {
        edit->setCursorPosition(std::min(cursor, static_cast<int>(edit->text().size())));
    });
}

void AuthPasswordField::updateLengthHint()
{
    const QString text = m_edit->text();
    if (text.isEmpty()) {
        m_lengthHint->hide();
        return;
    }
    m_lengthHint->setText(text.size() < 8 ? QStringLiteral("Password must contain at least 8 characters.")
                                          : QStringLiteral("Password length is valid."));
    m_lengthHint->show();
}

} // namespace veltra::auth
