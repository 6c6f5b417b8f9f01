#include "core/presentation/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace veltra::presentation {

namespace {

QPointer<WheelGuard> &wheelGuardInstance()
{
    static QPointer<WheelGuard> guard;
    return guard;
}

bool wheelGuardWatches(const QObject *object)
{
    return qobject_cast<const QComboBox *>(object) || qobject_cast<const QAbstractSpinBox *>(object);
}

bool wheelGuardFocused(const QWidget *widget)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == widget || widget->isAncestorOf(focus));
}

// The field sits on a page that scrolls (a form in a scroll area, a dialog's scrolled body, a list): there the
// wheel is the page's, focused field or not, since the office turning it means to scroll.
bool wheelGuardOnScrollingPage(const QWidget *widget)
{
    for (const QWidget *above = widget->parentWidget(); above; above = above->parentWidget()) {
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(above)) {
            const QScrollBar *bar = area->verticalScrollBar();
            if (bar && bar->maximum() > bar->minimum()) {
                return true;
            }
        }
        if (above->isWindow()) {
            break;
        }
    }
    return false;
}

} // namespace

void WheelGuard::install()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || wheelGuardInstance()) {
        return;
    }
    auto *guard = new WheelGuard(app);
    guard->setObjectName(QStringLiteral("wheelGuard"));
    app->installEventFilter(guard);
    wheelGuardInstance() = guard;
}

bool WheelGuard::isInstalled()
{
    return !wheelGuardInstance().isNull();
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Polish && type != QEvent::Wheel) || !wheelGuardWatches(watched)) {
        return false;
    }
    auto *widget = static_cast<QWidget *>(watched);
    // A field with wheel focus would take the focus from the wheel itself before it sees the event; the
    // click and Tab still focus it.
    if (widget->focusPolicy() == Qt::WheelFocus) {
        widget->setFocusPolicy(Qt::StrongFocus);
    }
    if (type == QEvent::Wheel && (!wheelGuardFocused(widget) || wheelGuardOnScrollingPage(widget))) {
        // Left ignored, the wheel goes on to the parents (the scroll area) without touching the value.
        event->ignore();
        return true;
    }
    return false;
}

} // namespace veltra::presentation
