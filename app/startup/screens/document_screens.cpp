/*
 * Registers the factories that build the document screens. Each factory turns a ScreenRequest into
 * a new widget, reading string arguments through the local lookup helper and passing on the
 * navigation callbacks. A factory keeps no pointer to the widget it returns.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/documents/presentation/document_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

namespace {

// Scans the arguments in order and returns the value of the first exact, case-sensitive match. A
// key that is not there gives a null QString, for which isEmpty() is true.
QString argument(const router::ScreenRequest &r, const char *key)
{
    for (const auto &[name, value] : r.arguments) {
        if (name == QLatin1String(key)) {
            return value;
        }
    }
    return {};
}

// Turns an empty string into nullopt, so a missing argument and one given as "" look the same to
// the upload parameters.
std::optional<QString> present(const QString &value)
{
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

} // namespace

void registerDocumentScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("DocumentsDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new documents::DocumentsDashboardScreen(r.push);
    });
    registry.add(QStringLiteral("DocumentListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new documents::DocumentListScreen(r.container, r.push, argument(r, "category"),
                                                 argument(r, "favoritesOnly") == QLatin1String("true"));
    });
    registry.add(QStringLiteral("DocumentPreviewScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new documents::DocumentPreviewScreen(r.container, argument(r, "id"), r.go);
    });
    registry.add(QStringLiteral("DocumentUploadScreen"), [](const ScreenRequest &r) -> QWidget * {
        documents::DocumentUploadScreen::Params params;
        params.category = present(argument(r, "category"));
        params.kind = present(argument(r, "kind"));
        params.ownerId = present(argument(r, "ownerId"));
        // Just the exact text "true" locks the category; "True", "1" or a missing argument leave
        // it false.
        params.lockCategory = argument(r, "lockCategory") == QLatin1String("true");
        return new documents::DocumentUploadScreen(r.container, params, r.go);
    });
}

} // namespace veltra::startup
