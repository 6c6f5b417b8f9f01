#include "features/inventory/presentation/campus_screen_kit.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/form_view.h"
#include "core/presentation/hub_links.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "veltra/foundation/number_text.h"

#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace veltra::campus {

QString rupeesWhole(Money amount)
{
    const qint64 paise = amount.paise();
    const qint64 whole = paise >= 0 ? (paise + 50) / 100 : -((-paise + 50) / 100);
    return QStringLiteral("\u20B9") + QString::number(whole);
}

std::optional<int> parseWholeNumber(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<double> parseDecimal(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 1e12) {
        return std::nullopt;
    }
    return value;
}

std::optional<Money> parseAmount(const QString &text)
{
    const auto value = parseDecimal(text);
    return value ? std::optional<Money>(Money::fromRupees(*value)) : std::nullopt;
}

QString campusDateText(const QDateTime &when)
{
    return SafeDate::shownDate(when.date());
}

QString campusDateTimeText(const QDateTime &when)
{
    return campusDateText(when) + QLatin1Char(' ')
        + QLocale(QLocale::English).toString(when.time(), QStringLiteral("h:mm AP"));
}

CampusScreen::CampusScreen(providers::ProviderContainer &container, const QString &title, const QString &objectName,
                           QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(objectName);
    m_frame = presentation::ScreenFrame::fill(this, title);
}

CampusScreen::~CampusScreen() = default;

presentation::FormDialog *CampusScreen::openDialog() const
{
    return qobject_cast<presentation::FormDialog *>(m_dialog.data());
}

bool CampusScreen::confirm(const QString &title, const QString &message, const QString &confirmLabel)
{
    if (m_confirmer) {
        return m_confirmer(title, message);
    }
    return presentation::ConfirmDialog::ask(this, title, message, confirmLabel, QStringLiteral("Cancel"), true);
}

void CampusScreen::showDialog(presentation::FormDialog *dialog)
{
    if (m_dialog) {
        m_dialog->deleteLater();
    }
    m_dialog = dialog;
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
}

void CampusScreen::notify(const QString &text, bool failure)
{
    m_lastMessage = text;
    presentation::Toast::show(this, text, failure ? presentation::ToastKind::error : presentation::ToastKind::success);
}

QVBoxLayout *CampusScreen::scrollingBody()
{
    return presentation::scrollingColumn(m_frame);
}

QVBoxLayout *campusSection(QVBoxLayout *into, const QString &heading, presentation::VeltraCard **card)
{
    auto *section = new presentation::VeltraCard;
    section->setPadding(16);
    auto *layout = new QVBoxLayout(section->body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::tokens::kSpaceS);
    auto *title = new QLabel(heading);
    title->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::Bold));
    layout->addWidget(title);
    into->addWidget(section);
    if (card) {
        *card = section;
    }
    return layout;
}

QLabel *campusMutedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("kitText", QStringLiteral("muted"));
    label->setWordWrap(true);
    return label;
}

} // namespace veltra::campus
