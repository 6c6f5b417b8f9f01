#pragma once

// Combo boxes, spin boxes and date fields take the mouse wheel only while they have the focus and the page
// around them does not scroll: over one that merely sits under the pointer, or on a page that scrolls, the
// wheel scrolls the page, so scrolling a form never changes a value. The guard is one filter on the application, so fields built by hand are covered as well as the
// kit's own.
//
//     WheelGuard::install();   // once; the screen frame, the form and the kit's fields call it themselves

#include <QObject>

namespace veltra::presentation {

class WheelGuard : public QObject
{
    Q_OBJECT
public:
    // Installs the filter on the running application (once; later calls do nothing).
    static void install();
    static bool isInstalled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace veltra::presentation
