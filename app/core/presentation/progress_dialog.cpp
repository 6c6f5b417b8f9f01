/*
 * Shows the progress of work that runs elsewhere. The bar's own range holds the mode: a maximum of
 * 0 is the moving bar, and the setters and isDeterminate read it back instead of keeping a
 * separate field. The Cancel button, Esc and the close button all meet in reject, which asks for a
 * stop but leaves the dialog open until finish is called.
 */
#include "core/presentation/progress_dialog.h"

#include "core/presentation/dialog_column.h"

#include "core/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::presentation {

ProgressDialog::ProgressDialog(const QString &title, QWidget *parent)
    : QDialog(parent)
    , m_message(new QLabel(this))
    , m_count(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("progressDialog"));
    QVBoxLayout *layout = dialogColumn(this, title);
    m_message->setObjectName(QStringLiteral("progressMessage"));
    m_message->setProperty("kitText", QStringLiteral("muted"));
    m_message->setWordWrap(true);
    m_count->setObjectName(QStringLiteral("progressCount"));
    m_count->setProperty("kitText", QStringLiteral("muted"));
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    m_bar->setMinimumWidth(380);
    layout->addWidget(m_message);
    layout->addWidget(m_bar);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_count, 1);
    m_cancel->setObjectName(QStringLiteral("progressCancel"));
    m_cancel->hide();
    bottom->addWidget(m_cancel);
    layout->addLayout(bottom);
    connect(m_cancel, &QPushButton::clicked, this, &ProgressDialog::reject);
    setTotal(0);
}

void ProgressDialog::setMessage(const QString &message)
{
    m_message->setText(message);
}

void ProgressDialog::setTotal(int total)
{
    // QProgressBar shows its moving state when minimum and maximum are both 0; a negative total
    // ends up there too.
    m_bar->setRange(0, std::max(0, total));
    m_bar->setValue(0);
    m_count->setText(total > 0 ? QStringLiteral("0 of %1").arg(total) : QString());
}

void ProgressDialog::setValue(int done)
{
    // With a maximum of 0 the text below would read "0 of 0".
    if (!isDeterminate()) {
        return;
    }
    // With a total of 800, setValue(900) shows "800 of 800".
    m_bar->setValue(std::clamp(done, 0, m_bar->maximum()));
    m_count->setText(QStringLiteral("%1 of %2").arg(m_bar->value()).arg(m_bar->maximum()));
}

void ProgressDialog::setFraction(double fraction)
{
    // The maximum stays at 1000 afterwards, so setValue counts out of 1000 until setTotal sets the
    // range again.
    if (m_bar->maximum() != 1000) {
        m_bar->setRange(0, 1000);
    }
    // Adding 0.5 rounds to the nearest thousandth: 0.4567 gives 457, and the label's whole
    // division by 10 shows "45%".
    const int value = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000 + 0.5);
    m_bar->setValue(value);
    m_count->setText(QStringLiteral("%1%").arg(value / 10));
}

void ProgressDialog::setCancellable(bool cancellable)
{
    m_cancellable = cancellable;
    m_cancel->setVisible(cancellable);
}

bool ProgressDialog::isDeterminate() const
{
    return m_bar->maximum() > 0;
}

void ProgressDialog::finish()
{
    m_finished = true;
    accept();
}

void ProgressDialog::reject()
{
    // Esc and the close button only stop work that can stop.
    if (!m_cancellable || m_finished) {
        return;
    }
    // Esc still works after the button is disabled, so the flag keeps cancelRequested to a single
    // emission.
    if (!m_cancelled) {
        m_cancelled = true;
        m_cancel->setEnabled(false);
        m_message->setText(QStringLiteral("Cancelling…"));
        emit cancelRequested();
    }
}

} // namespace veltra::presentation
