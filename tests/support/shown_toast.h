#pragma once

#include "core/presentation/toast.h"

#include <QApplication>
#include <QString>
#include <QWidget>

namespace veltra::test {

// The text of the first visible toast; empty when none shows.
inline QString shownToast()
{
    for (QWidget *w : QApplication::allWidgets()) {
        if (auto *toast = qobject_cast<presentation::Toast *>(w); toast && toast->isVisible()) {
            return toast->text();
        }
    }
    return {};
}

} // namespace veltra::test
