/*
 * Shows a centred logo above a busy bar and prints a boot line whenever the widget is shown. The
 * constructor builds the whole layout; the show handler only logs.
 */
#include "features/auth/presentation/splash_screen.h"

#include "veltra/foundation/clock.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cstdio>

namespace veltra::auth {

SplashScreen::SplashScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SplashScreen"));
    // A QWidget subclass without its own paint code ignores a style sheet background unless this
    // attribute is set.
    setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(this);
    column->addStretch();
    auto *logo = new QLabel(QStringLiteral("\U0001F393"), this);
    logo->setObjectName(QStringLiteral("splashLogo"));
    QFont logoFont = logo->font();
    logoFont.setPixelSize(48);
    logo->setFont(logoFont);
    logo->setAlignment(Qt::AlignCenter);
    auto *progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("splashProgress"));
    // An equal minimum and maximum of 0 turns the bar into a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(160);
    column->addWidget(logo);
    column->addSpacing(16);
    column->addWidget(progress, 0, Qt::AlignHCenter);
    column->addStretch();
}

void SplashScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    const QString line = QStringLiteral("[BOOT ") + Clock::instance().now().toString(Qt::ISODateWithMs)
        + QStringLiteral("] SplashScreen.build() bg=AppColors.primary(gold) size=")
        + QStringLiteral("Size(%1, %2)").arg(width()).arg(height());
    std::puts(line.toUtf8().constData());
    // Flushed at once, since stdout may be buffered when it is not a terminal.
    std::fflush(stdout);
}

} // namespace veltra::auth
