#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;

namespace veltra::presentation {
class VeltraTextField;
}

namespace veltra::auth {

// A password field on the kit's text field: lock icon, hidden text with a "Show password"/"Hide password"
// toggle that keeps the cursor, the validator's message under it, and optionally a length hint that follows
// every change. The line edit carries `objectName`, its error line `objectName` + "Error".
class AuthPasswordField : public QWidget
{
    Q_OBJECT
public:
    using Validator = std::function<std::optional<QString>(const QString &text)>;

    // `submits`: Enter submits (the done action) instead of moving to the next field.
    AuthPasswordField(const QString &label, const QString &objectName, Validator validator,
                      bool showLengthHint = false, QWidget *parent = nullptr, bool submits = true);

    QLineEdit *lineEdit() const;
    QString text() const;
    // Runs the validator and shows its message; true when there is none.
    bool validate();
    void setErrorText(const std::optional<QString> &message);
    void setFieldEnabled(bool enabled);
    bool isObscured() const;
    void toggleObscured();

signals:
    void submitted();

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateLengthHint();
    void refreshToggle();

    presentation::VeltraTextField *m_field = nullptr;
    QAction *m_toggle = nullptr;
    QLabel *m_lengthHint = nullptr;
};

} // namespace veltra::auth
