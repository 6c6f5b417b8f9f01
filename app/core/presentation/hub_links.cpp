/*
 * Builds the two parts such pages are put together from. The scrolling column is handed back empty
 * and is filled after it already sits in the frame. In the row of buttons one title serves three
 * purposes: it is the label, the end of the object name and the key its route is looked up by, so
 * changing a title changes all three.
 */
#include "core/presentation/hub_links.h"

#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/shell/app_navigation.h"
#include "core/theme/app_theme.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::presentation {

QVBoxLayout *scrollingColumn(ScreenFrame *frame)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(theme::tokens::kSpaceL);
    frame->setBody(scrollArea(body));
    return column;
}

QWidget *routeButtons(std::initializer_list<const char *> titles, const QString &namePrefix,
                      const std::function<void(const QString &location)> &go, RouteButtonStyle style)
{
    const bool chips = style == RouteButtonStyle::chip;
    auto *row = new QWidget;
    auto *flow = new FlowLayout(row, chips ? 8 : 16, chips ? 8 : 16);
    for (const char *title : titles) {
        const QString text = QString::fromUtf8(title);
        auto *button = new QPushButton(text);
        if (chips) {
            button->setProperty("variant", QStringLiteral("chip"));
        }
        button->setObjectName(namePrefix + text);
        // The route is looked up while the row is built, not at the click. The button is also the
        // connection's context, so the connection ends with it.
        QObject::connect(button, &QPushButton::clicked, button, goTo(go, PremiumNavigation::resolveRoute(text)));
        flow->addWidget(button);
    }
    return row;
}

} // namespace veltra::presentation
