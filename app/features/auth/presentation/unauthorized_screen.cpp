#include "features/auth/presentation/unauthorized_screen.h"

#include "features/auth/domain/landing_routes.h"
#include "features/auth/presentation/auth_providers.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::auth {

UnauthorizedScreen::UnauthorizedScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("UnauthorizedScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch();
    auto *icon = new QLabel(QStringLiteral("\u26D4"), this);
    QFont iconFont = icon->font();
    iconFont.setPixelSize(80);
    icon->setFont(iconFont);
    icon->setStyleSheet(QStringLiteral("color: #EF4444;"));
    icon->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(QStringLiteral("Access Denied"), this);
    title->setObjectName(QStringLiteral("unauthorizedTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    auto *text = new QLabel(QStringLiteral("You do not have the required permissions to view this page. If you "
                                           "believe this is a mistake, please contact your administrator."),
                            this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    auto *home = new QPushButton(QStringLiteral("Go Back Home"), this);
    home->setObjectName(QStringLiteral("goBackHome"));
    home->setDefault(true);
    column->addWidget(icon);
    column->addWidget(title);
    column->addWidget(text);
    column->addSpacing(16);
    column->addWidget(home, 0, Qt::AlignHCenter);
    column->addStretch();
    connect(home, &QPushButton::clicked, this, [this, &container] {
        const AuthState state = container.read(authProvider);
        const AppUser *user = state.userOrNull();
        emit navigateRequested(user ? homeForRole(*user) : QStringLiteral("/login"));
    });
}

} // namespace veltra::auth
