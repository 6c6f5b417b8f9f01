/*
 * Registers the builders for the attendance, homework and examination screens. Each lambda creates
 * one widget from a ScreenRequest, combining the container, a go or push callback and route
 * arguments as the constructor requires. Arguments reach the screens in two ways: the two forms
 * get their id as an optional, so that a missing one can be told apart, while the examination
 * pages that need an exam, report card or student id get the plain string.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/attendance/presentation/attendance_screens.h"
#include "features/examinations/presentation/examination_screens.h"
#include "features/homework/presentation/homework_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

namespace {

// Turns the null string that stands for a missing argument into nullopt. The test is isNull and
// not isEmpty, so an argument that is present but empty comes back as an optional holding "", and
// callers have to treat that as a given value.
std::optional<QString> classroomArgument(const router::ScreenRequest &r, const QString &name)
{
    const QString value = r.argument(name);
    // The second branch names std::optional<QString> explicitly because nullopt and a bare QString
    // have no common type for the conditional expression.
    return value.isNull() ? std::nullopt : std::optional<QString>(value);
}

} // namespace

void registerClassroomScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("AttendanceDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new attendance::AttendanceDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("StudentAttendanceScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new attendance::StudentAttendanceScreen(r.container);
    });
    registry.add(QStringLiteral("TeacherAttendanceRosterScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new attendance::TeacherAttendanceRosterScreen(r.container);
    });
    registry.add(QStringLiteral("StaffAttendanceScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new attendance::StaffAttendanceScreen(r.container);
    });
    // The reports page gets go without the container, so the request gives it navigation but no
    // shared objects.
    registry.add(QStringLiteral("AttendanceReportsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new attendance::AttendanceReportsScreen(r.go);
    });
    // This screen and the four after it are built from nothing: the request is accepted, left
    // unnamed and ignored. Giving one of them data or navigation means changing its constructor
    // and its builder together.
    registry.add(QStringLiteral("QRAttendanceScreen"),
                 [](const ScreenRequest &) -> QWidget * { return new attendance::QRAttendanceScreen(); });
    registry.add(QStringLiteral("FaceRecognitionScreen"),
                 [](const ScreenRequest &) -> QWidget * { return new attendance::FaceRecognitionScreen(); });
    registry.add(QStringLiteral("RfidScanScreen"),
                 [](const ScreenRequest &) -> QWidget * { return new attendance::RfidScanScreen(); });
    registry.add(QStringLiteral("BiometricSyncScreen"),
                 [](const ScreenRequest &) -> QWidget * { return new attendance::BiometricSyncScreen(); });
    registry.add(QStringLiteral("GpsAttendanceScreen"),
                 [](const ScreenRequest &) -> QWidget * { return new attendance::GpsAttendanceScreen(); });

    registry.add(QStringLiteral("HomeworkDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new homework::HomeworkDashboardScreen(r.container, r.go);
    });
    // The homework list and the teacher's homework page get push, while the dashboard, the form
    // and the reports get go.
    registry.add(QStringLiteral("HomeworkListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new homework::HomeworkListScreen(r.container, r.push);
    });
    // Without an id in the route the form receives nullopt; with id "42" it receives an optional
    // holding "42". Passing r.argument directly would lose that distinction, as the optional would
    // then always hold a string.
    registry.add(QStringLiteral("HomeworkFormScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new homework::HomeworkFormScreen(r.container, r.go, classroomArgument(r, QStringLiteral("id")));
    });
    registry.add(QStringLiteral("TeacherHomeworkScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new homework::TeacherHomeworkScreen(r.container, r.push);
    });
    registry.add(QStringLiteral("StudentHomeworkScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new homework::StudentHomeworkScreen(r.container);
    });
    registry.add(QStringLiteral("ParentHomeworkScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new homework::ParentHomeworkScreen(r.container);
    });
    registry.add(QStringLiteral("HomeworkReportsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new homework::HomeworkReportsScreen(r.go);
    });

    registry.add(QStringLiteral("ExaminationDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new examinations::ExaminationDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("ExaminationListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new examinations::ExaminationListScreen(r.container, r.push);
    });
    // Follows the homework form: the same helper makes the id optional, and go is the callback for
    // leaving the form.
    registry.add(QStringLiteral("ExaminationFormScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new examinations::ExaminationFormScreen(r.container, r.go, classroomArgument(r, QStringLiteral("id")));
    });
    // The exam id is passed as a plain string with no test here, so a route without examId builds
    // the screen with whatever r.argument returns for a missing name. The same holds for the other
    // id arguments below.
    registry.add(QStringLiteral("ExamScheduleScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new examinations::ExamScheduleScreen(r.container, r.argument(QStringLiteral("examId")));
    });
    registry.add(QStringLiteral("MarksEntryScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new examinations::MarksEntryScreen(r.container);
    });
    registry.add(QStringLiteral("ExaminationResultHubScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new examinations::ExaminationResultHubScreen(r.container, r.push);
    });
    // The result list gets only push and no container, so the request lets it open further
    // locations but gives it no shared objects to load from.
    registry.add(QStringLiteral("ResultListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new examinations::ResultListScreen(r.push);
    });
    // The id stands between the container and push in this constructor; the student report cards
    // below use the same order with studentId.
    registry.add(QStringLiteral("ReportCardListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new examinations::ReportCardListScreen(r.container, r.argument(QStringLiteral("examId")), r.push);
    });
    // This page is keyed by reportCardId and not by examId, so a location that opens it has to
    // carry that argument name.
    registry.add(QStringLiteral("ReportCardDetailScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new examinations::ReportCardDetailScreen(r.container, r.argument(QStringLiteral("reportCardId")));
    });
    registry.add(QStringLiteral("ResultAnalyticsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new examinations::ResultAnalyticsScreen(r.container, r.argument(QStringLiteral("examId")));
    });
    registry.add(QStringLiteral("StudentReportCardsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new examinations::StudentReportCardsScreen(r.container, r.argument(QStringLiteral("studentId")), r.push);
    });
}

} // namespace veltra::startup
