#pragma once

#include "core/session/app_user.h"

#include <QString>

#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;

class QDate;
class QDateTime;
class QWidget;

// Small helpers the HR screens share.
namespace veltra::hr {

// A line edit holding `text`, named `objectName` (the fields of the HR forms).
QLineEdit *hrLineEdit(const QString &objectName, const QString &text = {});
// "Apr 5, 2025".
QString hrShortDate(const QDateTime &date);
// Shows a four-second message at the bottom of the screen's window.
void hrToast(QWidget *screen, const QString &text, bool failure = false);
// Whether the signed-in user holds the permission.
bool hrUserCan(const std::optional<auth::AppUser> &user, auth::AppPermission permission);
// Enables a control when the user holds the permission; a disabled control says why in its tool tip.
void hrGate(QWidget *control, const std::optional<auth::AppUser> &user, auth::AppPermission permission);
// "Needs the <permission> permission".
QString hrNeedsPermissionText(auth::AppPermission permission);
// The "Half Day" leave type is a half day: choosing it ticks `halfDay` and locks it; choosing another type
// again gives the tick back as it was before (`type` holds each LeaveType as its item data).
void hrTieHalfDayTick(QComboBox *type, QCheckBox *halfDay);

} // namespace veltra::hr

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::hr {

// Runs `call(*repository)` and keeps the repository alive until it ends.
template<typename Repo, typename Call>
auto hrHold(std::shared_ptr<Repo> repository, Call call) -> decltype(call(*repository))
{
    co_return co_await call(*repository);
}

// The same for work that answers nothing.
template<typename Repo, typename Call> QCoro::Task<> hrHoldVoid(std::shared_ptr<Repo> repository, Call call)
{
    co_await call(*repository);
}

} // namespace veltra::hr

#include <coroutine>

class QDialog;

namespace veltra::hr {

// Awaits the end of an open dialog: the dialog's result code, or QDialog::Rejected (0) when the dialog is
// destroyed first. The waiting coroutine goes on from the event loop.
class HrDialogFinished
{
public:
    explicit HrDialogFinished(QDialog *dialog);
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> waiter);
    int await_resume() const noexcept;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace veltra::hr
