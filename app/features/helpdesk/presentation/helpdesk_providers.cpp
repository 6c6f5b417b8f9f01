/*
 * Wires the helpdesk into the provider container: a repository bound to the signed-in viewer, the
 * feedback service and one notifier per register. The viewer and the Firestore instance are
 * watched, so a sign-in, sign-out or change of user builds a new repository. The notifiers watch
 * that repository while building, which makes their lists load again for the new viewer.
 */
#include "features/helpdesk/presentation/helpdesk_providers.h"

#include "core/presentation/desktop_services.h"
#include "core/session/auth_providers.h"
#include "features/helpdesk/data/feedback_service.h"
#include "features/helpdesk/data/helpdesk_repository_impl.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/deployment_settings.h"
#include "veltra/platform/package_info.h"

namespace veltra::helpdesk {

using providers::Ref;

namespace {

// Reduces the auth state to what the repository needs to choose between the whole register and the
// caller's own entries. With nobody signed in the viewer keeps its default fields, and a user
// without a school gets an empty school id.
HelpdeskViewer helpdeskViewerOf(Ref &ref)
{
    HelpdeskViewer viewer;
    const auth::AuthState state = ref.watch(auth::authProvider);
    if (const auth::AppUser *user = state.userOrNull()) {
        viewer.uid = user->uid;
        viewer.schoolId = user->schoolId.value_or(QString());
        viewer.seesAll = user->hasAdminAccess();
    }
    return viewer;
}

} // namespace

// Version "2.1.0" with build "45" gives "2.1.0+45". Without a version the build number is dropped
// too, so a text such as "+45" never appears.
QString installedVersionText(Ref &ref)
{
    const auto info = ref.watch(presentation::packageInfoProvider);
    if (!info) {
        return {};
    }
    const platform::PackageDetails details = info->details();
    return details.version.isEmpty() ? QString() : details.version + QLatin1Char('+') + details.buildNumber;
}

const providers::Provider<std::shared_ptr<HelpdeskRepository>> helpdeskRepositoryProvider {
    "helpdeskRepositoryProvider", [](Ref &ref) -> std::shared_ptr<HelpdeskRepository> {
        return std::make_shared<HelpdeskRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                        helpdeskViewerOf(ref));
    }};

const providers::Provider<std::shared_ptr<FeedbackService>> feedbackServiceProvider {
    "feedbackServiceProvider", [](Ref &ref) {
        const QString version = installedVersionText(ref);
        // The version text is worked out above and captured by value, because the service may ask
        // for it long after the Ref of this build is gone.
        return std::make_shared<FeedbackService>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                 DeploymentSettings::feedbackInbox(), [version] { return version; });
    }};

// The notifiers differ only in the getter and saver they hand to the base, which must both belong
// to the same record type.
ComplaintsNotifier::ComplaintsNotifier()
    : RegisterNotifier(&HelpdeskRepository::getComplaints, &HelpdeskRepository::saveComplaint)
{
}

SuggestionsNotifier::SuggestionsNotifier()
    : RegisterNotifier(&HelpdeskRepository::getSuggestions, &HelpdeskRepository::saveSuggestion)
{
}

ServiceRequestsNotifier::ServiceRequestsNotifier()
    : RegisterNotifier(&HelpdeskRepository::getServiceRequests, &HelpdeskRepository::saveServiceRequest)
{
}

// Being auto-disposed, a register lasts while something listens to it; a screen opened later loads
// it anew.
const providers::AsyncNotifierProvider<ComplaintsNotifier, QList<Complaint>> complaintsProvider
    = providers::AsyncNotifierProvider<ComplaintsNotifier, QList<Complaint>>::autoDispose(
        "complaintsProvider", [](Ref &) { return std::make_unique<ComplaintsNotifier>(); });

const providers::AsyncNotifierProvider<SuggestionsNotifier, QList<Suggestion>> suggestionsProvider
    = providers::AsyncNotifierProvider<SuggestionsNotifier, QList<Suggestion>>::autoDispose(
        "suggestionsProvider", [](Ref &) { return std::make_unique<SuggestionsNotifier>(); });

const providers::AsyncNotifierProvider<ServiceRequestsNotifier, QList<ServiceRequest>> serviceRequestsProvider
    = providers::AsyncNotifierProvider<ServiceRequestsNotifier, QList<ServiceRequest>>::autoDispose(
        "serviceRequestsProvider", [](Ref &) { return std::make_unique<ServiceRequestsNotifier>(); });

} // namespace veltra::helpdesk
