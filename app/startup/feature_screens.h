/*
 * Declares the entry point that fills a screen registry and the per-area functions it calls in
 * turn. They take the registry by reference and return nothing, so what a function contributes
 * shows only in the registry the caller passed. The caller keeps ownership, and has to fill the
 * registry before a screen is looked up in it by name.
 */
#pragma once

namespace veltra::router {
// A forward declaration is enough because the registry is only passed by reference here; a source
// file that calls its members has to include the registry's own header.
class ScreenRegistry;
}

namespace veltra::startup {

// Every built screen of the application, by the class name the route table gives it.
void registerFeatureScreens(router::ScreenRegistry &registry);

// One registration function per area; each lives in startup/screens/<area>_screens.cpp.
void registerStudentScreens(router::ScreenRegistry &registry);
void registerImportScreens(router::ScreenRegistry &registry);
void registerTeacherScreens(router::ScreenRegistry &registry);
void registerParentAndStaffScreens(router::ScreenRegistry &registry);
void registerStructureScreens(router::ScreenRegistry &registry);
void registerUserScreens(router::ScreenRegistry &registry);
void registerSalaryScreens(router::ScreenRegistry &registry);
void registerHrScreens(router::ScreenRegistry &registry);
void registerHrPeripheryScreens(router::ScreenRegistry &registry);
void registerReportScreens(router::ScreenRegistry &registry);
void registerCertificateScreens(router::ScreenRegistry &registry);
void registerIdCardScreens(router::ScreenRegistry &registry);
void registerSupportDeskScreens(router::ScreenRegistry &registry);
void registerCommunicationScreens(router::ScreenRegistry &registry);
void registerCampusScreens(router::ScreenRegistry &registry);
void registerClassroomScreens(router::ScreenRegistry &registry);
void registerDashboardScreens(router::ScreenRegistry &registry);
void registerFeeDeskScreens(router::ScreenRegistry &registry);
void registerSaasConsoleScreens(router::ScreenRegistry &registry);
void registerTaskAndSettingsScreens(router::ScreenRegistry &registry);
void registerAiScreens(router::ScreenRegistry &registry);
void registerSchoolSettingsScreens(router::ScreenRegistry &registry);
void registerComplianceScreens(router::ScreenRegistry &registry);
void registerTaskPlannerScreens(router::ScreenRegistry &registry);
// A further area needs its declaration in this list, a definition and a call in
// registerFeatureScreens.
void registerDocumentScreens(router::ScreenRegistry &registry);

} // namespace veltra::startup
