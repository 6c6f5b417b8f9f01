/*
 * Shows a short message at the bottom centre of a window and removes it after a while or when its
 * action is pressed. Toast::show() is the way in: it clears older toasts, builds the new one, fits
 * and places it, then starts the timer. The toast is a child of the window and filters its events
 * to stay in place on a resize.
 */
#include "core/presentation/toast.h"

#include "core/presentation/kit_icons.h"
#include "core/theme/app_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace veltra::presentation {

Toast::Toast(QWidget *window, const QString &text, ToastKind kind)
    : QFrame(window)
    , m_text(new QLabel(text, this))
    , m_kind(kind)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("toast"));
    setProperty("kitRole", QStringLiteral("toast"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 12, 12);
    layout->setSpacing(10);
    const QColor accent = kind == ToastKind::success ? theme::AppTheme::current().extension.success
                          : kind == ToastKind::error ? QColor(0xEF, 0x44, 0x44)
                                                     : theme::gold::kLight;
    const IconGlyph glyph = kind == ToastKind::success ? icons::kCheckCircle
                            : kind == ToastKind::error ? icons::kErrorOutline
                                                       : icons::kInfo;
    layout->addWidget(KitIcons::label(glyph, 20, accent, this));
    m_text->setObjectName(QStringLiteral("toastText"));
    m_text->setWordWrap(true);
    m_text->setMaximumWidth(520);
    layout->addWidget(m_text, 1);
    m_timer->setSingleShot(true);
    // Deferred, because the timer that is emitting is itself a child of the toast.
    connect(m_timer, &QTimer::timeout, this, &QObject::deleteLater);
    window->installEventFilter(this);
}

Toast *Toast::show(QWidget *anchor, const QString &text, ToastKind kind, int durationMs, const QString &actionLabel,
                   std::function<void()> onAction)
{
    QWidget *window = anchor ? anchor->window() : nullptr;
    if (!window) {
        return nullptr;
    }
    // One toast at a time per window. The old one is hidden at once, as deleteLater() waits for
    // the event loop; direct children only, so toasts in dialogs below this window stay.
    for (Toast *old : window->findChildren<Toast *>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    auto *toast = new Toast(window, text, kind);
    if (!actionLabel.isEmpty()) {
        auto *action = new QPushButton(actionLabel, toast);
        action->setObjectName(QStringLiteral("toastAction"));
        action->setCursor(Qt::PointingHandCursor);
        // The callback may be empty, and the button then just dismisses the toast.
        connect(action, &QPushButton::clicked, toast, [toast, onAction = std::move(onAction)] {
            if (onAction) {
                onAction();
            }
            toast->deleteLater();
        });
        toast->layout()->addWidget(action);
    }
    // A word-wrapped label guesses its width and breaks even a short message; it takes the width its text
    // needs on one line, up to its limit and the window's room.
    toast->m_text->ensurePolished();
    const int oneLine = toast->m_text->fontMetrics().horizontalAdvance(text) + 2;
    // In a window 600 wide the limit is the smallest of the text's width, 520 and 440. The outer
    // max keeps the value from going negative in windows under 160.
    toast->m_text->setMinimumWidth(std::max(0, std::min({oneLine, toast->m_text->maximumWidth(), window->width() - 160})));
    toast->adjustSize();
    toast->place();
    toast->QWidget::show();
    toast->raise();
    // Stays at least one second, even for a zero or negative duration.
    toast->m_timer->start(std::max(1000, durationMs));
    return toast;
}

QString Toast::text() const
{
    return m_text->text();
}

// Keeps 16 pixels free on either side and 24 below. A 300 by 48 toast in an 800 by 600 window
// lands at x = 250, y = 528.
void Toast::place()
{
    QWidget *window = parentWidget();
    if (!window) {
        return;
    }
    const QSize size = sizeHint().boundedTo(QSize(window->width() - 32, 400));
    resize(size);
    move((window->width() - size.width()) / 2, window->height() - size.height() - 24);
}

// Only watches: the event goes on to the window, which still handles its own resize.
bool Toast::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace veltra::presentation
