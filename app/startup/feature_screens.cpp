/*
 * Fills one screen registry with the screens of the whole application by handing it, area by area,
 * to the registration functions declared in the header. It creates no widget itself and passes the
 * same registry to each call in turn.
 */
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerFeatureScreens(router::ScreenRegistry &registry)
{
    // An area whose call is left out of this list still compiles, but its screens stay unknown to
    // a registry filled through this function.
    registerStudentScreens(registry);
    registerImportScreens(registry);
    registerTeacherScreens(registry);
    registerParentAndStaffScreens(registry);
    registerStructureScreens(registry);
    registerUserScreens(registry);
    registerSalaryScreens(registry);
    registerHrScreens(registry);
    registerHrPeripheryScreens(registry);
    registerReportScreens(registry);
    registerCertificateScreens(registry);
    registerIdCardScreens(registry);
    registerSupportDeskScreens(registry);
    registerCommunicationScreens(registry);
    registerCampusScreens(registry);
    registerClassroomScreens(registry);
    registerDashboardScreens(registry);
    registerFeeDeskScreens(registry);
    registerSaasConsoleScreens(registry);
    registerTaskAndSettingsScreens(registry);
    registerAiScreens(registry);
    registerSchoolSettingsScreens(registry);
    registerComplianceScreens(registry);
    registerTaskPlannerScreens(registry);
    registerDocumentScreens(registry);
}

} // namespace veltra::startup
