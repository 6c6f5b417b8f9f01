#pragma once

// A labelled text field with an inline error line.
//
//     auto *email = new VeltraTextField("Email", parent);
//     email->setHint("name@school.in");
//     email->setPrefixIcon(icons::kPerson);
//     email->setValidator([](const QString &v) -> std::optional<QString> {
//         if (v.trimmed().isEmpty()) return QStringLiteral("Email is required");
//         return std::nullopt;
//     });
//     if (!email->validate()) ...              // shows the validator's text under the field
//     email->setObscureText(true);             // passwords
//
// Enter moves to the next field (TextInputAction::next, the default) or only emits `submitted` (done).

#include "core/presentation/kit_icons.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace veltra::presentation {

// Answers the error text for a value, or nothing when the value is fine.
using FieldValidator = std::function<std::optional<QString>(const QString &value)>;

enum class TextInputAction { next, done };

class VeltraTextField : public QWidget
{
    Q_OBJECT
public:
    explicit VeltraTextField(const QString &label, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    // The label as given, without the required mark.
    QString label() const;
    void setLabel(const QString &label);
    // A required field shows "*" after its label (once, also when the label already ends with one).
    void setRequired(bool required);
    bool isRequired() const { return m_required; }
    void setHint(const QString &hint);
    void setPrefixIcon(IconGlyph icon);
    void setValidator(FieldValidator validator);
    void setObscureText(bool obscure);
    void setTextInputAction(TextInputAction action);
    void setReadOnly(bool readOnly);

    // Runs the validator and shows or clears its error; true when the value is fine.
    bool validate();
    // Shows an error from elsewhere (a server answer); an empty text clears it.
    void setErrorText(const QString &error);
    QString errorText() const;

    QLineEdit *lineEdit() const { return m_edit; }

signals:
    // Every change of the text, the code's too.
    void textChanged(const QString &text);
    // A change the user made (typing, pasting, a pick from the field's own chooser); never setText.
    void edited(const QString &text);
    void submitted();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshIcon();
    void refreshLabel();

    QLabel *m_label;
    QString m_labelText;
    bool m_required = false;
    QLineEdit *m_edit;
    QLabel *m_error;
    FieldValidator m_validator;
    IconGlyph m_prefixIcon = icons::kNone;
    QAction *m_prefixAction = nullptr;
    TextInputAction m_action = TextInputAction::next;
};

} // namespace veltra::presentation
