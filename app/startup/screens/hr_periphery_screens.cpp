/*
 * Registers the factories for the HR masters, documents, recruitment, CRM, performance and reports
 * screens. Apart from the performance screen, they need just the request's provider container. The
 * performance screen is also given a function that gathers review candidates from the teacher and
 * staff providers, and subscriptions to both providers are held until the widget is destroyed.
 */
#include "core/router/screen_registry.h"
#include "features/hr/presentation/hr_crm_screen.h"
#include "features/hr/presentation/hr_documents_screen.h"
#include "features/hr/presentation/hr_masters_screen.h"
#include "features/hr/presentation/hr_performance_screen.h"
#include "features/hr/presentation/hr_recruitment_screen.h"
#include "features/staff/presentation/staff_providers.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "startup/feature_screens.h"

#include <memory>

namespace veltra::startup {

namespace {

// The teachers and staff members a review can be about, as loaded when asked; the screen keeps both lists
// loading while it is open.
hr::HrPerformanceScreen *hrPeripheryPerformance(providers::ProviderContainer &container)
{
    // The lambda holds the container by reference and may be called at any time while the screen
    // is open, so the container has to outlive the screen.
    auto *screen = new hr::HrPerformanceScreen(container, [&container] {
        std::vector<hr::ReviewCandidate> candidates;
        // A list with no current or previous value counts as empty. With teachers loaded and staff
        // still loading, the result holds teachers only, and a later call picks up the staff.
        for (const auto &teacher : container.read(teachers::teacherListProvider).valueOrPrevious().value_or(
                 std::vector<teachers::Teacher> {})) {
            candidates.push_back({teacher.id, QStringLiteral("Teacher"), teacher.fullName()});
        }
        // Staff follow the teachers with no check for duplicates, so a person in both lists
        // appears twice, told apart by the role text.
        for (const auto &member :
             container.read(staff::staffListProvider).valueOrPrevious().value_or(std::vector<staff::Staff> {})) {
            candidates.push_back({member.id, QStringLiteral("Staff"), member.fullName()});
        }
        return candidates;
    });
    // Shared ownership lets the destroyed handler keep the subscriptions alive after this function
    // returns; as a plain local vector they would end here.
    auto keep = std::make_shared<std::vector<providers::ProviderSubscription>>();
    // The change and error callbacks are empty on purpose: the candidates are read on demand, and
    // the subscription matters only for being held.
    keep->push_back(container.listen(teachers::teacherListProvider, [](const auto &, const auto &) {}, {},
                                     [](std::exception_ptr) {}));
    keep->push_back(container.listen(staff::staffListProvider, [](const auto &, const auto &) {}, {},
                                     [](std::exception_ptr) {}));
    // By the time destroyed is emitted, the HrPerformanceScreen part of the object is already
    // gone, so the handler touches nothing but the subscription list.
    QObject::connect(screen, &QObject::destroyed, [keep] { keep->clear(); });
    return screen;
}

} // namespace

void registerHrPeripheryScreens(router::ScreenRegistry &registry)
{
    registry.add(QStringLiteral("HrMastersScreen"),
                 [](const router::ScreenRequest &r) -> QWidget * { return new hr::HrMastersScreen(r.container); });
    registry.add(QStringLiteral("HrDocumentsScreen"),
                 [](const router::ScreenRequest &r) -> QWidget * { return new hr::HrDocumentsScreen(r.container); });
    registry.add(QStringLiteral("HrRecruitmentScreen"),
                 [](const router::ScreenRequest &r) -> QWidget * { return new hr::HrRecruitmentScreen(r.container); });
    registry.add(QStringLiteral("HrCrmScreen"),
                 [](const router::ScreenRequest &r) -> QWidget * { return new hr::HrCrmScreen(r.container); });
    registry.add(QStringLiteral("HrPerformanceScreen"),
                 [](const router::ScreenRequest &r) -> QWidget * { return hrPeripheryPerformance(r.container); });
    registry.add(QStringLiteral("HrReportsScreen"),
                 [](const router::ScreenRequest &r) -> QWidget * { return new hr::HrReportsScreen(r.container); });
}

} // namespace veltra::startup
