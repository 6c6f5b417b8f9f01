#pragma once

#include "core/providers/async_error_text.h"
#include "core/providers/async_value.h"
#include "veltra/foundation/money.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace veltra::providers {
class ProviderContainer;
}
namespace veltra::presentation {
class FormDialog;
class ScreenFrame;
class VeltraCard;
} // namespace veltra::presentation

// Pieces shared by the inventory and transport screens.
namespace veltra::campus {

// Replaces the current location (the router's go).
using CampusNavigate = std::function<void(const QString &location)>;

// The message of a list state's error: the failure's own text when it carries one.
template<typename T> QString campusErrorOf(const providers::AsyncValue<T> &value)
{
    return providers::asyncErrorText(value);
}
// campusErrorOf as one callable for every value type (the kit's showListState and showListRows).
inline constexpr auto campusError = [](const auto &value) { return campusErrorOf(value); };

// "₹" and the amount in whole rupees, halves away from zero ("₹38" for 37.50).
QString rupeesWhole(Money amount);
// A whole number typed by the user (blanks around it allowed); nothing for letters, decimals or overflow.
std::optional<int> parseWholeNumber(const QString &text);
// A rupee amount typed by the user, not negative; nothing when it does not parse.
std::optional<Money> parseAmount(const QString &text);
// A non-negative number (kilometres); nothing when it does not parse.
std::optional<double> parseDecimal(const QString &text);
// "Jun 1, 2025" and "Jun 1, 2025 9:05 AM".
QString campusDateText(const QDateTime &when);
QString campusDateTimeText(const QDateTime &when);

// A screen of campus operations: its frame, its confirmations and its dialogs. Dialogs open without a nested
// event loop and delete themselves when closed; tests find the open one with `openDialog()` and answer
// confirmations through `setConfirmer`.
class CampusScreen : public QWidget
{
    Q_OBJECT
public:
    CampusScreen(providers::ProviderContainer &container, const QString &title, const QString &objectName,
                 QWidget *parent = nullptr);
    ~CampusScreen() override;

    presentation::ScreenFrame *frame() const { return m_frame; }
    presentation::FormDialog *openDialog() const;
    // Replaces the confirmation question (tests).
    void setConfirmer(std::function<bool(const QString &title, const QString &message)> confirmer)
    {
        m_confirmer = std::move(confirmer);
    }
    // The last result line or toast text shown by the screen.
    QString lastMessage() const { return m_lastMessage; }

protected:
    bool confirm(const QString &title, const QString &message, const QString &confirmLabel = QStringLiteral("Delete"));
    // Shows the dialog (window-modal, not blocking); it deletes itself when closed.
    void showDialog(presentation::FormDialog *dialog);
    void notify(const QString &text, bool failure = false);
    // A scrolling page body with a padded column; returns the column's layout.
    QVBoxLayout *scrollingBody();

    providers::ProviderContainer &m_container;
    presentation::ScreenFrame *m_frame = nullptr;

private:
    std::function<bool(const QString &, const QString &)> m_confirmer;
    QPointer<QObject> m_dialog;
    QString m_lastMessage;
};

// A card with a bold heading; returns the layout under the heading.
QVBoxLayout *campusSection(QVBoxLayout *into, const QString &heading, presentation::VeltraCard **card = nullptr);
// A muted line of text.
QLabel *campusMutedLabel(const QString &text, QWidget *parent = nullptr);

} // namespace veltra::campus
