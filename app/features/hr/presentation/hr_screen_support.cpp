#include "features/hr/presentation/hr_screen_support.h"

#include "core/presentation/toast.h"

#include <QDateTime>
#include <QLocale>
#include <QWidget>

namespace veltra::hr {

QString hrShortDate(const QDateTime &date)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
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

} // namespace veltra::hr
