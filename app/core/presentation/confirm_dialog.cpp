#include "core/presentation/confirm_dialog.h"

#include "core/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::presentation {

ConfirmDialog::ConfirmDialog(const QString &title, const QString &message, const QString &confirmLabel,
                             const QString &cancelLabel, bool destructive, QWidget *parent)
    : QDialog(parent)
    , m_confirm(new QPushButton(confirmLabel, this))
    , m_cancel(new QPushButton(cancelLabel, this))
{
    setObjectName(QStringLiteral("confirmDialog"));
    setWindowTitle(title);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("confirmTitle"));
    heading->setFont(theme::AppTheme::font(theme::TextStyle::titleLarge, QFont::Bold));
    heading->setWordWrap(true);
    auto *text = new QLabel(message, this);
    text->setObjectName(QStringLiteral("confirmMessage"));
    text->setProperty("kitText", QStringLiteral("muted"));
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel->setObjectName(QStringLiteral("confirmCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_confirm->setObjectName(QStringLiteral("confirmAccept"));
    m_confirm->setProperty("variant", destructive ? QStringLiteral("danger") : QStringLiteral("filled"));
    m_confirm->setDefault(true);
    m_confirm->setAutoDefault(true);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_confirm->setFocus();
}

bool ConfirmDialog::ask(QWidget *parent, const QString &title, const QString &message, const QString &confirmLabel,
                        const QString &cancelLabel, bool destructive)
{
    ConfirmDialog dialog(title, message, confirmLabel, cancelLabel, destructive, parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace veltra::presentation
