/*
 * Draws a faint full ring with a brighter arc running round it. Each timer tick moves the angle
 * and asks for a repaint; showing the widget starts the timer and hiding it stops it, so a hidden
 * spinner costs no ticks.
 */
#include "core/presentation/kit_spinner.h"

#include "core/theme/app_theme.h"

#include <QPainter>
#include <QTimer>

namespace veltra::presentation {

KitSpinner::KitSpinner(int size, QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("kitSpinner"));
    setFixedSize(size, size);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Six degrees every 16 ms makes a turn in 60 ticks, just under a second; 354 wraps to 0.
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void KitSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 28 the stroke is 2.8, at 20 it stays at 2.5. The ring is inset by a full stroke
    // because the pen straddles its line and would otherwise be clipped.
    const qreal stroke = std::max(2.5, width() / 10.0);
    const QRectF r = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    painter.setPen(QPen(theme::AppTheme::withOpacity(theme::gold::kAccent, 0.18), stroke));
    painter.drawEllipse(r);
    painter.setPen(QPen(theme::gold::kAccent, stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negated start turns the
    // arc clockwise.
    painter.drawArc(r, -m_angle * 16, 100 * 16);
}

void KitSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void KitSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

} // namespace veltra::presentation
