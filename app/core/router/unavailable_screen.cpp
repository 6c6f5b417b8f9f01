#include "core/router/unavailable_screen.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace veltra::router {

UnavailableScreen::UnavailableScreen(const QString &screenClass, Arguments arguments, QWidget *parent)
    : QWidget(parent)
    , m_screenClass(screenClass)
    , m_arguments(std::move(arguments))
{
    setObjectName(screenClass);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto *title = new QLabel(titleFor(screenClass), this);
    title->setObjectName(QStringLiteral("screenTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *message = new QLabel(QStringLiteral("This screen is not available yet."), this);
    message->setObjectName(QStringLiteral("unavailableMessage"));
    layout->addWidget(title);
    layout->addWidget(message);
    if (!m_arguments.empty()) {
        auto *form = new QFormLayout;
        for (const auto &[name, value] : m_arguments) {
            auto *valueLabel = new QLabel(value.isNull() ? QStringLiteral("-") : value, this);
            valueLabel->setObjectName(QStringLiteral("argument_") + name);
            valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
            form->addRow(name + QLatin1Char(':'), valueLabel);
        }
        layout->addLayout(form);
    }
    layout->addStretch();
}

QString UnavailableScreen::titleFor(const QString &screenClass)
{
    QString name = screenClass;
    if (name.endsWith(QLatin1String("Screen"))) {
        name.chop(6);
    }
    static const QRegularExpression boundary(QStringLiteral("(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])"));
    return name.split(boundary).join(QLatin1Char(' '));
}

QString UnavailableScreen::argument(const QString &name) const
{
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
    auto *icon = new QLabel(QStringLiteral("\u26A0"), this);
    QFont iconFont = icon->font();
    iconFont.setPixelSize(48);
    icon->setFont(iconFont);
    icon->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(QStringLiteral("Page not found"), this);
    title->setObjectName(QStringLiteral("errorTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    auto *message = new QLabel(QStringLiteral("No screen matches \u201C") + location + QStringLiteral("\u201D."), this);
    message->setObjectName(QStringLiteral("errorMessage"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *home = new QPushButton(QStringLiteral("Home"), this);
    home->setObjectName(QStringLiteral("errorHome"));
    home->setDefault(true);
    auto *login = new QPushButton(QStringLiteral("Login"), this);
    login->setObjectName(QStringLiteral("errorLogin"));
    buttons->addStretch();
    buttons->addWidget(home);
    buttons->addWidget(login);
    buttons->addStretch();
    connect(home, &QPushButton::clicked, this, [this] { emit navigateRequested(QStringLiteral("/splash")); });
    connect(login, &QPushButton::clicked, this, [this] { emit navigateRequested(QStringLiteral("/login")); });
    outer->addWidget(icon);
    outer->addSpacing(16);
    outer->addWidget(title);
    outer->addSpacing(8);
    outer->addWidget(message);
    outer->addSpacing(16);
    outer->addLayout(buttons);
    outer->addStretch();
}

} // namespace veltra::router
