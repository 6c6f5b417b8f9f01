/*
 * Shows one coloured message at a time in a label and hides it again after the given time.
 */
#include "features/auth/presentation/auth_snackbar.h"

#include <QPointer>
#include <QTimer>

namespace veltra::auth {

AuthSnackbar::AuthSnackbar(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("snackbar"));
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    hide();
}

void AuthSnackbar::showMessage(const QString &text, const char *colour, int milliseconds)
{
    setText(text);
    setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 8px; padding: 10px;")
                      .arg(QLatin1String(colour)));
    setProperty("colour", QString::fromLatin1(colour));
    show();
    // A newer message outdates earlier timers: if the first one's timer fires during the second,
    // it compares 1 with 2 and leaves the label visible.
    const int generation = ++m_generation;
    QTimer::singleShot(milliseconds, this, [this, generation] {
        if (generation == m_generation) {
            hide();
        }
    });
}

} // namespace veltra::auth
