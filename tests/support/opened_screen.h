#pragma once

// The screen a test opens on its own, shown at a size of the test's choosing: its named children and the toast
// it shows last.
#include "core/presentation/toast.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace veltra::test {

class OpenedScreen
{
public:
    explicit OpenedScreen(QSize size = QSize(1200, 800))
        : m_size(size)
    {
    }

    // Shows `widget` in place of the screen open before it.
    template<typename W> W *open(W *widget)
    {
        screen.reset(widget);
        screen->resize(m_size);
        screen->show();
        return widget;
    }
    template<typename T> T *child(const char *name) { return screen->findChild<T *>(QString::fromLatin1(name)); }
    // The text of the newest toast of the screen's window; empty when none was shown.
    QString toast()
    {
        const auto toasts = screen->window()->findChildren<presentation::Toast *>();
        return toasts.isEmpty() ? QString() : toasts.last()->text();
    }

    std::unique_ptr<QWidget> screen;

private:
    QSize m_size;
};

} // namespace veltra::test
