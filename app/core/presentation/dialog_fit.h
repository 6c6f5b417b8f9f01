#pragma once

// Every dialog fits the screen it opens on and the window it opens over. A dialog taller than the screen's
// free height (or that window) opens as tall as they allow, and its body (everything between its heading and
// its row of buttons) scrolls, so that Save and Cancel stay in view. The fit is one filter on the
// application, so dialogs built by hand are covered as well as the kit's own.
//
//     DialogFit::install();   // once; the form dialog and the kit's small dialogs call it themselves

#include <QObject>
#include <QScrollArea>

class QDialog;

namespace veltra::presentation {

class DialogFit : public QObject
{
    Q_OBJECT
public:
    // Installs the filter on the running application (once; later calls do nothing).
    static void install();
    static bool isInstalled();
    // Fits `dialog` to its screen now (the filter does it as a dialog is shown).
    static void fit(QDialog *dialog);
    // The height a dialog may take on its screen: the free height less the window's frame, and no more than
    // the height of the window it opens over.
    static int availableHeight(const QDialog *dialog);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

// The scrolling body of a dialog: as tall as its content asks while the dialog has room, never wider than
// its content needs (no sideways scrolling).
class DialogBody : public QScrollArea
{
    Q_OBJECT
public:
    explicit DialogBody(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Fields added to the content later ask the dialog for room again.
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace veltra::presentation
