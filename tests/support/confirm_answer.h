#pragma once

#include "core/presentation/confirm_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QTimer>

namespace veltra::test {

// Answers the next confirmation dialog (50 ms from now) with its confirm or cancel button; its title goes
// into `title`, which must outlive the answer.
inline void answerNextConfirmation(bool confirm, QString &title)
{
    QTimer::singleShot(50, [&title, confirm] {
        auto *dialog = qobject_cast<presentation::ConfirmDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
    });
}

} // namespace veltra::test
