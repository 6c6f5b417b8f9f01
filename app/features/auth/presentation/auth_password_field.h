#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace veltra::auth {

// A password field: lock icon, hidden text with a "Show password"/"Hide password" toggle that keeps the
// cursor, the validator's message under it, and optionally a length hint that follows every change.
class AuthPasswordField : public QWidget
{
    Q_OBJECT
public:
    using Validator = std::function<std::optional<QString>(const QString &text)>;

    AuthPasswordField(const QString &label, const QString &objectName, Validator validator,
                      bool showLengthHint = false, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    QString text() const;
    // Runs the validator and shows its message; true when there is none.
    bool validate();
    void setErrorText(const std::optional<QString> &message);
    void setFieldEnabled(bool enabled);
    bool isObscured() const;
    void toggleObscured();

signals:
    void submitted();

private:
    void updateLengthHint();

    QLineEdit *m_edit = nullptr;
    QToolButton *m_toggle = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_lengthHint = nullptr;
    Validator m_validator;
};

} // namespace veltra::auth
