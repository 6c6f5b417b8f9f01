#include "core/presentation/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <vector>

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

// The open list of a combo box: the window of its own that holds the combo's view.
QComboBox *wheelGuardPopupCombo(QObject *object)
{
    auto *container = qobject_cast<QWidget *>(object);
    if (!container || !container->isWindow()) {
        return nullptr;
    }
    auto *combo = qobject_cast<QComboBox *>(container->parentWidget());
    return combo && combo->view() && container->isAncestorOf(combo->view()) ? combo : nullptr;
}

// Fits the open list to whole rows: every row when they fit on the screen (or the rows the combo shows at
// once, when it shows fewer), else as many whole rows as fit, over a scroll bar. Qt sizes the list from the
// rows as they were before the list was first laid out with the style sheet, and can leave the last row cut.
void wheelGuardFitPopup(QComboBox *combo, QWidget *container)
{
    QAbstractItemView *view = combo->view();
    const QAbstractItemModel *model = view->model();
    if (!model || !container->isVisible()) {
        return;
    }
    const QModelIndex root = view->rootIndex();
    std::vector<int> heights;
    for (int row = 0; row < model->rowCount(root); ++row) {
        const int height = view->visualRect(model->index(row, combo->modelColumn(), root)).height();
        if (height > 0) {
            heights.push_back(height);
        }
    }
    if (heights.empty()) {
        return;
    }
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    const bool menuLike = combo->style()->styleHint(QStyle::SH_ComboBox_Popup, &option, combo);
    std::size_t rows = menuLike ? heights.size() : std::min(heights.size(), std::size_t(std::max(1, combo->maxVisibleItems())));
    const QScreen *screen = container->screen() ? container->screen() : combo->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(container->pos(), QSize(10000, 10000));
    const int chrome = container->height() - view->viewport()->height();
    int wanted = 0;
    std::size_t fit = 0;
    for (; fit < rows && wanted + heights[fit] + chrome <= area.height(); ++fit) {
        wanted += heights[fit];
    }
    if (fit == 0 || wanted == view->viewport()->height()) {
        return;
    }
    QRect geometry = container->geometry();
    geometry.setHeight(wanted + chrome);
    if (geometry.bottom() > area.bottom()) {
        geometry.moveBottom(area.bottom());
    }
    if (geometry.top() < area.top()) {
        geometry.moveTop(area.top());
    }
    container->setGeometry(geometry);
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
    if (type == QEvent::Show) {
        // Once as it opens, and again once Qt has placed the list's scroll arrows.
        if (QComboBox *combo = wheelGuardPopupCombo(watched)) {
            auto *container = static_cast<QWidget *>(watched);
            wheelGuardFitPopup(combo, container);
            QTimer::singleShot(0, container, [combo = QPointer<QComboBox>(combo), container] {
                if (combo) {
                    wheelGuardFitPopup(combo, container);
                }
            });
        }
        return false;
    }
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
