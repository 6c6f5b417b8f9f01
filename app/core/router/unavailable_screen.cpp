/*
 * Builds three plain pages that stand in for a screen: one for a screen that is not built, one for
 * an unmatched location and one for a failed build. Each constructor lays out its whole page once,
 * and the child widgets belong to the page through Qt parenthood. Stretches above and below the
 * content keep it vertically centred. Object names are set on the main labels and buttons so that
 * other code can find them, and dynamic properties such as kitText or variant mark some widgets
 * for styling.
 */
#include "core/router/unavailable_screen.h"

#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace veltra::router {

// The argument list is moved into the member first, so the body must read m_arguments; the
// parameter has been emptied by then.
UnavailableScreen::UnavailableScreen(const QString &screenClass, Arguments arguments, QWidget *parent)
    : QWidget(parent)
    , m_screenClass(screenClass)
    , m_arguments(std::move(arguments))
{
    setObjectName(screenClass);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto *empty = new presentation::ErpEmptyState(presentation::icons::kHourglass, titleFor(screenClass),
                                                  QStringLiteral("This screen is not available yet."), this);
    // The label inside the empty state is renamed to this page's own name, so a search for
    // emptyStateTitle under this page no longer finds it. The null check leaves the page usable
    // when no such child exists.
    if (auto *title = empty->findChild<QLabel *>(QStringLiteral("emptyStateTitle"))) {
        title->setObjectName(QStringLiteral("screenTitle"));
    }
    if (auto *message = empty->findChild<QLabel *>(QStringLiteral("emptyStateMessage"))) {
        message->setObjectName(QStringLiteral("unavailableMessage"));
    }
    layout->addStretch();
    layout->addWidget(empty);
    // The card appears only when there is something to list; a route without arguments shows just
    // the message.
    if (!m_arguments.empty()) {
        // What the screen will be opened with, as the route parsed it.
        auto *card = new presentation::VeltraCard(this);
        card->setPadding(16);
        card->setMaximumWidth(480);
        auto *form = new QFormLayout(card->body());
        form->setContentsMargins(0, 0, 0, 0);
        for (const auto &[name, value] : m_arguments) {
            // A null value shows as "-", while an empty but non-null value gives a blank label, so
            // the two can be told apart.
            auto *valueLabel = new QLabel(value.isNull() ? QStringLiteral("-") : value, card->body());
            // An argument called id gets a value label named argument_id.
            valueLabel->setObjectName(QStringLiteral("argument_") + name);
            valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
            auto *key = new QLabel(name + QLatin1Char(':'), card->body());
            key->setProperty("kitText", QStringLiteral("muted"));
            form->addRow(key, valueLabel);
        }
        layout->addWidget(card, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
}

QString UnavailableScreen::titleFor(const QString &screenClass)
{
    QString name = screenClass;
    if (name.endsWith(QLatin1String("Screen"))) {
        // Six is the length of "Screen". A class called just "Screen" ends up with an empty title.
        name.chop(6);
    }
    static const QRegularExpression boundary(QStringLiteral("(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])"));
    return name.split(boundary).join(QLatin1Char(' '));
}

QString UnavailableScreen::argument(const QString &name) const
{
    // The first entry of a repeated name wins. A stored null value looks the same to the caller as
    // a missing name.
    for (const auto &[key, value] : m_arguments) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

RouteErrorPage::RouteErrorPage(const QString &location, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("routeErrorPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch();
    setProperty("kitRole", QStringLiteral("page"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground, true);
    auto *icon = presentation::KitIcons::label(presentation::icons::kSearchOff, 48,
                                               theme::AppTheme::current().onSurfaceVariant, this);
    auto *title = new QLabel(QStringLiteral("Page not found"), this);
    title->setObjectName(QStringLiteral("errorTitle"));
    title->setFont(theme::AppTheme::font(theme::TextStyle::titleLarge, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    auto *message = new QLabel(QStringLiteral("No screen matches \u201C") + location + QStringLiteral("\u201D."), this);
    message->setObjectName(QStringLiteral("errorMessage"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *home = new QPushButton(QStringLiteral("Home"), this);
    home->setObjectName(QStringLiteral("errorHome"));
    home->setProperty("variant", QStringLiteral("filled"));
    auto *login = new QPushButton(QStringLiteral("Login"), this);
    login->setObjectName(QStringLiteral("errorLogin"));
    buttons->addStretch();
    buttons->addWidget(home);
    buttons->addWidget(login);
    buttons->addStretch();
    // The buttons only emit the wanted location. The page does not navigate itself, so whoever
    // creates it has to connect navigateRequested.
    connect(home, &QPushButton::clicked, this, [this] { emit navigateRequested(QStringLiteral("/splash")); });
    connect(login, &QPushButton::clicked, this, [this] { emit navigateRequested(QStringLiteral("/login")); });
    outer->addWidget(icon, 0, Qt::AlignHCenter);
    outer->addSpacing(16);
    outer->addWidget(title);
    outer->addSpacing(8);
    outer->addWidget(message);
    outer->addSpacing(16);
    outer->addLayout(buttons);
    outer->addStretch();
}

ErrorWidgetPage::ErrorWidgetPage(const QString &error, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("errorWidgetPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->addStretch();
    outer->addWidget(presentation::KitIcons::label(presentation::icons::kWarning, 48, theme::Accent::yellow, this),
                     0, Qt::AlignHCenter);
    outer->addSpacing(16);
    auto *title = new QLabel(QStringLiteral("This component could not be loaded."), this);
    title->setObjectName(QStringLiteral("errorWidgetTitle"));
    QFont titleFont = theme::AppTheme::font(theme::TextStyle::bodyLarge, QFont::Bold);
    // The pixel size replaces the size that came with the theme font; its family and weight stay.
    titleFont.setPixelSize(16);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    outer->addWidget(title);
    outer->addSpacing(8);
    QFont detailFont = theme::AppTheme::font(theme::TextStyle::bodySmall);
    // Set before the metrics are taken, because the cut and the height limits below are measured
    // with this font.
    detailFont.setPixelSize(10);
    const QFontMetrics metrics(detailFont);
    // At most five lines of about 480 pixels, cut with an ellipsis.
    const QString shown = metrics.elidedText(error, Qt::ElideRight, 480 * 5);
    auto *detail = new QLabel(shown, this);
    detail->setObjectName(QStringLiteral("errorWidgetDetail"));
    detail->setFont(detailFont);
    detail->setProperty("kitAccent", theme::accentName(theme::Accent::grey));
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    detail->setFixedWidth(480);
    detail->setMaximumHeight(metrics.lineSpacing() * 5);
    // The font, word wrap and text must be set before this, since heightForWidth depends on them.
    // A two-line error gets the height of two lines, and a long one stops at five line spacings,
    // the same cap as the maximum height.
    detail->setMinimumHeight(std::min(detail->heightForWidth(480), metrics.lineSpacing() * 5));
    outer->addWidget(detail, 0, Qt::AlignHCenter);
    outer->addStretch();
}

} // namespace veltra::router
