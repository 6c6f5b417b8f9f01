/*
 * Builds a centred page that says access is refused and offers one button as the way out. The
 * screen does not change the page itself: a click reads the sign-in state and emits
 * navigateRequested with a location, which whoever holds the screen has to act on.
 */
#include "features/auth/presentation/unauthorized_screen.h"

#include "core/presentation/kit_icons.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "core/session/landing_routes.h"
#include "core/session/auth_providers.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::auth {

UnauthorizedScreen::UnauthorizedScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("UnauthorizedScreen"));
    setProperty("kitRole", QStringLiteral("page"));
    // A plain QWidget subclass does not paint the background its style sheet gives it unless this
    // attribute is set.
    setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // This stretch and the one added last share the spare height, which keeps the block in the
    // vertical middle.
    column->addStretch();
    // Material "block".
    constexpr presentation::IconGlyph kUnauthorizedGlyph = 0xe14b;
    column->addWidget(presentation::KitIcons::label(kUnauthorizedGlyph, 80, theme::Accent::red, this), 0,
                      Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Access Denied"), this);
    title->setObjectName(QStringLiteral("unauthorizedTitle"));
    title->setFont(theme::AppTheme::font(theme::TextStyle::headlineSmall, 800));
    title->setAlignment(Qt::AlignCenter);
    auto *text = new QLabel(QStringLiteral("You do not have the required permissions to view this page. If you "
                                           "believe this is a mistake, please contact your administrator."),
                            this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    // A wrapped label placed with an alignment is sized by its hint: give it its wrapped height.
    text->setFixedWidth(480);
    // The height is worked out for the same 480 as the fixed width above, so the two numbers have
    // to change together.
    text->setMinimumHeight(text->heightForWidth(480));
    text->setProperty("kitText", QStringLiteral("muted"));
    auto *home = new presentation::VeltraPrimaryButton(QStringLiteral("Go Back Home"), this);
    home->setObjectName(QStringLiteral("goBackHome"));
    column->addWidget(title);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(home, 0, Qt::AlignHCenter);
    column->addStretch();
    // The state is read at the click, not when the screen is built, so a sign-out in between leads
    // to "/login". The container is captured by reference and has to outlive the screen.
    connect(home, &QPushButton::clicked, this, [this, &container] {
        const AuthState state = container.read(authProvider);
        const AppUser *user = state.userOrNull();
        emit navigateRequested(user ? homeForRole(*user) : QStringLiteral("/login"));
    });
}

} // namespace veltra::auth
