/*
 * Registers the factories for the ID card screens. The dashboard and the generator get a
 * navigation object whose second callback can carry data along with a location, while the preview
 * takes its list of cards from the extra in the router state.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/id_cards/presentation/id_card_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

namespace {

id_cards::IdCardNavigation idCardScreensNavigation(const router::ScreenRequest &r)
{
    auto pushWithExtra = r.pushWithExtra;
    // Without a pushWithExtra callback, plain push stands in for it and the extra is dropped. The
    // location still opens, but no data reaches it.
    if (!pushWithExtra) {
        pushWithExtra = [push = r.push](const QString &location, std::any) { push(location); };
    }
    return id_cards::IdCardNavigation {r.go, pushWithExtra};
}

} // namespace

void registerIdCardScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("IdCardDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new id_cards::IdCardDashboardScreen(idCardScreensNavigation(r));
    });
    registry.add(QStringLiteral("IdCardGeneratorScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new id_cards::IdCardGeneratorScreen(r.container, idCardScreensNavigation(r));
    });
    registry.add(QStringLiteral("IdCardPreviewScreen"), [](const ScreenRequest &r) -> QWidget * {
        // With no card list in the extra, the preview is built with an empty list; otherwise the
        // list is copied out of the router state.
        const auto *cards = r.state.extraAs<QList<id_cards::IdCardData>>();
        return new id_cards::IdCardPreviewScreen(r.container, cards ? *cards : QList<id_cards::IdCardData> {});
    });
    registry.add(QStringLiteral("QrVerificationScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new id_cards::QrVerificationScreen(r.container);
    });
}

} // namespace veltra::startup
