#include "features/hr/presentation/hr_screen_support.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/toast.h"
#include "features/hr/domain/leave_models.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QLocale>
#include <QWidget>

#include <memory>

namespace veltra::hr {

QLineEdit *hrLineEdit(const QString &objectName, const QString &text)
{
    auto *field = new QLineEdit(text);
    field->setObjectName(objectName);
    return field;
}

QString hrShortDate(const QDateTime &date)
{
    return SafeDate::shownDate(date.toLocalTime().date());
}

void hrToast(QWidget *screen, const QString &text, bool failure)
{
    presentation::Toast::show(screen, text, failure ? presentation::ToastKind::error : presentation::ToastKind::info, 4000);
}

bool hrUserCan(const std::optional<auth::AppUser> &user, auth::AppPermission permission)
{
    return user && user->hasPermission(permission);
}

QString hrNeedsPermissionText(auth::AppPermission permission)
{
    return QStringLiteral("Needs the ") + auth::AppPermissionX::name(permission) + QStringLiteral(" permission");
}

void hrGate(QWidget *control, const std::optional<auth::AppUser> &user, auth::AppPermission permission)
{
    const bool allowed = hrUserCan(user, permission);
    control->setEnabled(allowed);
    control->setToolTip(allowed ? QString() : hrNeedsPermissionText(permission));
}

void hrTieHalfDayTick(QComboBox *type, QCheckBox *halfDay)
{
    // What the tick said before the "Half Day" type ticked it: given back when another type is chosen.
    auto before = std::make_shared<std::optional<bool>>();
    QObject::connect(type, &QComboBox::currentIndexChanged, halfDay, [type, halfDay, before] {
        const bool half = type->currentData().toInt() == int(LeaveType::halfDay);
        if (half) {
            if (!*before) {
                *before = halfDay->isChecked();
            }
            halfDay->setChecked(true);
        } else if (*before) {
            halfDay->setChecked(**before);
            before->reset();
        }
        halfDay->setEnabled(!half);
    });
}

} // namespace veltra::hr

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>

namespace veltra::hr {

struct HrDialogFinished::State
{
    QPointer<QDialog> dialog;
    int result = 0;
    bool resumed = false;
};

HrDialogFinished::HrDialogFinished(QDialog *dialog)
    : m_state(std::make_shared<State>())
{
    m_state->dialog = dialog;
}

bool HrDialogFinished::await_ready() const noexcept
{
    return m_state->dialog.isNull();
}

void HrDialogFinished::await_suspend(std::coroutine_handle<> waiter)
{
    const auto state = m_state;
    const auto resume = [state, waiter](int result) {
        if (state->resumed) {
            return;
        }
        state->resumed = true;
        state->result = result;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    };
    QObject::connect(state->dialog.data(), &QDialog::finished, QCoreApplication::instance(), resume);
    QObject::connect(state->dialog.data(), &QObject::destroyed, QCoreApplication::instance(),
                     [resume] { resume(QDialog::Rejected); });
}

int HrDialogFinished::await_resume() const noexcept
{
    return m_state->result;
}

} // namespace veltra::hr
