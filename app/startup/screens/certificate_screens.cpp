/*
 * Registers the certificate dashboard, generator and preview builders. All three turn the request
 * into a CertificateNavigation through one helper and so share its rule for a missing callback.
 * The generator gathers its options from the route's extra value and arguments; the preview has
 * its request rebuilt from the same two sources.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/certificates/presentation/certificate_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

namespace {

certificates::CertificateNavigation certificateScreensNavigation(const router::ScreenRequest &r)
{
    auto pushWithExtra = r.pushWithExtra;
    // When the request has no pushWithExtra, the substitute calls push and drops the extra: the
    // target opens, but receives only the location. push is copied into the lambda because the
    // lambda can run after r is gone.
    if (!pushWithExtra) {
        pushWithExtra = [push = r.push](const QString &location, std::any) { push(location); };
    }
    return certificates::CertificateNavigation {r.go, r.push, pushWithExtra};
}

} // namespace

void registerCertificateScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("CertificatesDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new certificates::CertificatesDashboardScreen(r.container, certificateScreensNavigation(r));
    });
    registry.add(QStringLiteral("CertificateGeneratorScreen"), [](const ScreenRequest &r) -> QWidget * {
        certificates::CertificateGeneratorOptions options;
        // A CertificateType carried as the extra wins; the text argument is parsed only when the
        // extra holds none.
        if (const auto *type = r.state.extraAs<certificates::CertificateType>()) {
            options.type = *type;
        } else {
            options.type = certificates::certificateTypeFromNameOrLabel(r.argument(QStringLiteral("type")));
        }
        // Only the exact text "true" switches this on; "True", "1" or a missing argument gives
        // false.
        options.bulk = r.argument(QStringLiteral("bulk")) == QLatin1String("true");
        options.studentId = r.argument(QStringLiteral("studentId"));
        options.studentName = r.argument(QStringLiteral("studentName"));
        options.autoArchive = r.argument(QStringLiteral("autoArchive")) == QLatin1String("true");
        return new certificates::CertificateGeneratorScreen(r.container, certificateScreensNavigation(r), options);
    });
    registry.add(QStringLiteral("CertificatePreviewScreen"), [](const ScreenRequest &r) -> QWidget * {
        // The lambda holds r by reference, so it is valid only while this builder runs and must
        // not be stored.
        auto request = certificates::certificateRequestFromNavigation(
            r.state.extra, [&r](const QString &name) { return r.argument(name); });
        return new certificates::CertificatePreviewScreen(r.container, certificateScreensNavigation(r), request);
    });
}

} // namespace veltra::startup
