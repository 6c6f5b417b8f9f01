#include "core/presentation/dialog_fit.h"

#include "core/presentation/form_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>

namespace veltra::presentation {

namespace {

// Room left between a fitted dialog and the screen's edges.
constexpr int kDialogFitMargin = 8;
// A dialog whose body was moved into a scroll area (or built with one) carries this mark.
constexpr char kDialogFitted[] = "veltraDialogBody";

QPointer<DialogFit> &dialogFitInstance()
{
    static QPointer<DialogFit> fit;
    return fit;
}

// True when the item is a row of buttons only (a button box, or a layout of buttons and spacing).
bool dialogFitButtonRow(QLayoutItem *item)
{
    if (QWidget *widget = item->widget()) {
        return qobject_cast<QDialogButtonBox *>(widget) != nullptr;
    }
    QLayout *layout = item->layout();
    if (!layout) {
        return false;
    }
    bool anyButton = false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *inner = layout->itemAt(i);
        if (inner->spacerItem()) {
            continue;
        }
        if (inner->widget() && qobject_cast<QAbstractButton *>(inner->widget())) {
            anyButton = true;
            continue;
        }
        if (inner->widget() && qobject_cast<QDialogButtonBox *>(inner->widget())) {
            anyButton = true;
            continue;
        }
        return false;
    }
    return anyButton;
}

// Moves the items of `box` from `begin` up to (not including) `end` into a scrolling body put in their place.
void dialogFitWrap(QDialog *dialog, QBoxLayout *box, int begin, int end)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("dialogBodyContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(box->spacing());
    for (int i = begin; i < end; ++i) {
        const int stretch = box->stretch(begin);
        QLayoutItem *item = box->takeAt(begin);
        if (QWidget *widget = item->widget()) {
            column->addWidget(widget, stretch, item->alignment());
            delete item;
        } else if (QLayout *layout = item->layout()) {
            layout->setParent(nullptr);
            column->addLayout(layout, stretch);
        } else {
            column->addItem(item);
        }
    }
    auto *body = new DialogBody(dialog);
    body->setWidget(content);
    box->insertWidget(begin, body, 1);
    // Made while the dialog is being shown: shown with it, so that its layout counts it.
    body->show();
}

void dialogFitRestructure(QDialog *dialog)
{
    auto *box = qobject_cast<QBoxLayout *>(dialog->layout());
    if (!box || box->direction() != QBoxLayout::TopToBottom) {
        return;
    }
    // The buttons: the last item that is not spacing, when it is a row of buttons.
    int end = box->count();
    while (end > 0 && box->itemAt(end - 1)->spacerItem()) {
        --end;
    }
    if (end == 0 || !dialogFitButtonRow(box->itemAt(end - 1))) {
        return;
    }
    --end;
    // The heading stays in view too.
    int begin = 0;
    if (QWidget *first = box->itemAt(0)->widget(); first && first->inherits("QLabel") && end > 1) {
        begin = 1;
    }
    if (end <= begin) {
        return;
    }
    if (box->sizeConstraint() == QLayout::SetFixedSize) {
        box->setSizeConstraint(QLayout::SetDefaultConstraint);
    }
    dialogFitWrap(dialog, box, begin, end);
    dialog->setProperty(kDialogFitted, true);
}

} // namespace

void DialogFit::install()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || dialogFitInstance()) {
        return;
    }
    auto *fit = new DialogFit(app);
    fit->setObjectName(QStringLiteral("dialogFit"));
    app->installEventFilter(fit);
    dialogFitInstance() = fit;
}

bool DialogFit::isInstalled()
{
    return !dialogFitInstance().isNull();
}

int DialogFit::availableHeight(const QDialog *dialog)
{
    const QWidget *anchor = dialog->parentWidget() ? dialog->parentWidget()->window() : dialog;
    QScreen *screen = anchor->screen();
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return QWIDGETSIZE_MAX;
    }
    int frame = 0;
    if (const QWindow *window = anchor->windowHandle()) {
        const QMargins margins = window->frameMargins();
        frame = margins.top() + margins.bottom();
    }
    const int onScreen = screen->availableGeometry().height() - frame - 2 * kDialogFitMargin;
    // Opened over a window, it stays within that window's height too (a window smaller than the screen).
    if (anchor != dialog && anchor->isVisible()) {
        return std::min(onScreen, anchor->height() - frame - 2 * kDialogFitMargin);
    }
    return onScreen;
}

void DialogFit::fit(QDialog *dialog)
{
    const int limit = availableHeight(dialog);
    if (!dialog->property(kDialogFitted).toBool() && dialog->findChild<DialogBody *>()) {
        dialog->setProperty(kDialogFitted, true);
    }
    const bool fitted = dialog->property(kDialogFitted).toBool();
    if (!fitted && dialog->sizeHint().height() <= limit && dialog->height() <= limit) {
        return;
    }
    if (!fitted) {
        // A form's fields scroll between its heading and its buttons; any other dialog's body likewise.
        bool forms = false;
        for (FormView *form : dialog->findChildren<FormView *>()) {
            if (form->window() == dialog) {
                form->setBodyScrolls();
                forms = true;
            }
        }
        if (forms) {
            dialog->setProperty(kDialogFitted, true);
        } else {
            dialogFitRestructure(dialog);
        }
    }
    // Sizes the layouts noted before the fit (a body filled after it was made, a body made just now) are
    // asked again, bottom to top.
    const QList<QWidget *> inside = dialog->findChildren<QWidget *>();
    for (auto it = inside.crbegin(); it != inside.crend(); ++it) {
        (*it)->updateGeometry();
    }
    for (QLayout *layout : dialog->findChildren<QLayout *>()) {
        layout->invalidate();
    }
    if (dialog->layout()) {
        dialog->layout()->invalidate();
        dialog->layout()->activate();
    }
    // A size the dialog was given on purpose stays, unless the screen is smaller.
    const bool chosen = dialog->testAttribute(Qt::WA_Resized);
    const int wanted = chosen ? dialog->height() : dialog->sizeHint().height();
    const int height = std::max(std::min(wanted, limit), std::min(dialog->minimumHeight(), limit));
    const int width = std::max(dialog->width(), dialog->minimumSizeHint().width());
    if (height != dialog->height() || width != dialog->width()) {
        dialog->resize(width, height);
        dialog->setAttribute(Qt::WA_Resized, chosen);
    }
}

bool DialogFit::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType()) {
        return false;
    }
    auto *dialog = qobject_cast<QDialog *>(watched);
    if (dialog && dialog->isWindow()) {
        fit(dialog);
    }
    return false;
}

DialogBody::DialogBody(QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("dialogBody"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

QSize DialogBody::sizeHint() const
{
    const QWidget *content = widget();
    if (!content) {
        return QScrollArea::sizeHint();
    }
    const int frame = 2 * frameWidth();
    return content->sizeHint() + QSize(frame, frame);
}

bool DialogBody::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

QSize DialogBody::minimumSizeHint() const
{
    const QWidget *content = widget();
    if (!content) {
        return QScrollArea::minimumSizeHint();
    }
    // Wide enough for the content and a vertical scroll bar; a few lines high.
    const int frame = 2 * frameWidth();
    const int width = content->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + frame;
    const int height = std::min(content->minimumSizeHint().height(), 4 * fontMetrics().height()) + frame;
    return {width, height};
}

} // namespace veltra::presentation
