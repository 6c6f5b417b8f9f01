/*
 * Adds a loading state to a push button: it is disabled, its own text is blanked, and a spinner
 * with an optional label is painted over the empty button. A timer advances the angle and asks for
 * a repaint, and paintEvent draws the arc from that angle. The normal label is kept apart, so it
 * returns when loading ends.
 */
#include "core/presentation/veltra_primary_button.h"

#include "core/theme/app_theme.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QTimer>

namespace veltra::presentation {

VeltraPrimaryButton::VeltraPrimaryButton(const QString &label, QWidget *parent)
    : QPushButton(label, parent)
    , m_label(label)
    , m_spin(new QTimer(this))
{
    setProperty("variant", QStringLiteral("filled"));
    setCursor(Qt::PointingHandCursor);
    m_spin->setInterval(16);
    connect(m_spin, &QTimer::timeout, this, [this] {
        // 8 degrees every 16 ms makes a full turn in 45 ticks, about 0.7 seconds.
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void VeltraPrimaryButton::setLabel(const QString &label)
{
    m_label = label;
    // While loading, the new label is only stored; setLoading(false) shows it.
    if (!m_loading) {
        setText(label);
    }
}

void VeltraPrimaryButton::setLoading(bool loading, const QString &loadingLabel)
{
    m_loading = loading;
    m_loadingLabel = loadingLabel;
    setEnabled(!loading);
    setText(loading ? QString() : m_label);
    if (loading && !loadingLabel.isEmpty()) {
        // Keep room for the loading label.
        setMinimumWidth(std::max(minimumWidth(), fontMetrics().horizontalAdvance(loadingLabel) + 28 + 48));
    }
    if (loading) {
        m_spin->start();
    } else {
        m_spin->stop();
    }
    update();
}

void VeltraPrimaryButton::setFullWidth(bool fullWidth)
{
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

void VeltraPrimaryButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    if (!m_loading) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool withLabel = !m_loadingLabel.isEmpty();
    const int size = withLabel ? 18 : 22;
    const qreal stroke = withLabel ? 2.2 : 2.5;
    const int gap = 10;
    const QFontMetrics fm(font());
    // Keeps 24 free at the sides: a button 100 wide leaves 48, so a 60-wide label is elided.
    const int labelWidth = withLabel ? std::min(fm.horizontalAdvance(m_loadingLabel), width() - size - gap - 24) : 0;
    const int total = size + (withLabel ? gap + labelWidth : 0);
    const int left = (width() - total) / 2;
    const QRectF spinner(left + stroke, (height() - size) / 2.0 + stroke, size - 2 * stroke, size - 2 * stroke);
    painter.setPen(QPen(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree and count anticlockwise, so the negated start turns the
    // arc clockwise.
    painter.drawArc(spinner, -m_angle * 16, 270 * 16);
    if (withLabel) {
        painter.setPen(theme::AppTheme::current().filledButtonText);
        painter.drawText(QRect(left + size + gap, 0, labelWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         fm.elidedText(m_loadingLabel, Qt::ElideRight, labelWidth));
    }
}

} // namespace veltra::presentation
