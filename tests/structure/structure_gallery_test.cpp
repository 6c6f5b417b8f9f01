/*
 * Feeds sample records through a document store and provider overrides into real screens, and
 * passes each screen to a saver under a picture name. The overrides fix the school, the signed-in
 * user and the teachers, so no login is involved. Order matters: the records and overrides must be
 * in place before the container is built, and the container before the screens that read from it.
 * The test body asserts nothing about the result.
 */
#include "structure_test_support.h"

#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "features/academics/presentation/academic_screens.h"
#include "core/session/app_user.h"
#include "features/events_calendar/presentation/events_calendar_screens.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/presentation/school_form_screen.h"
#include "features/structure/presentation/school_structure_hub_screen.h"
#include "features/structure/presentation/structure_form_screens.h"
#include "features/structure/presentation/structure_list_screens.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "features/timetable_calendar/data/timetable_calendar_repository_impl.h"
#include "features/timetable_calendar/presentation/timetable_builder_screen.h"
#include "features/timetable_calendar/presentation/timetable_calendar_providers.h"
#include "features/timetable_calendar/presentation/timetable_calendar_screens.h"
#include "support/gallery_themes.h"

#include <QComboBox>
#include <QDir>
#include <QTest>

namespace veltra::structure {
namespace {

// Renders the structure, calendar and timetable screens in both themes:
//     VELTRA_GALLERY_DIR=/tmp/gallery xvfb-run -a build/dev/bin/veltra_structure_tests --gtest_filter='*Gallery*'
class StructureGalleryTest : public test::StructureBackendTest
{
};

TEST_F(StructureGalleryTest, ScreensInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        // GTEST_SKIP returns from the test body, so an ordinary run creates no folder and builds
        // no screens.
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    QDir().mkpath(dir);
    // The sample records carry school s1, the same id the overrides below supply. One subject is
    // compulsory and one optional, so the list has both kinds to draw.
    put(QStringLiteral("subjects/m1"), R"({"schoolId":"s1","name":"Mathematics","code":"MATH","displayOrder":1,"optional":false})");
    put(QStringLiteral("subjects/m2"), R"({"schoolId":"s1","name":"Sanskrit","code":"SKT","displayOrder":2,"optional":true})");
    // This notification names user u1 and leaves isRead out, while the next names no user and is
    // already read.
    put(QStringLiteral("notifications/n1"), R"({"schoolId":"s1","userId":"u1","title":"Leave approved","body":"Your leave is approved","type":"Info","timestamp":"2027-05-14T09:30:00.000"})");
    put(QStringLiteral("notifications/n2"), R"({"schoolId":"s1","title":"Fee deadline","body":"Fees are due on Friday","type":"Alert","timestamp":"2027-05-13T08:05:00.000","isRead":true})");
    put(QStringLiteral("terms/t1"), R"({"schoolId":"s1","academicYearId":"ay","name":"Term 1","startDate":"2027-04-01T00:00:00.000","endDate":"2027-09-30T00:00:00.000"})");

    auto user = std::make_shared<auth::AppUser>();
    // Matches the userId of the first notification above.
    user->uid = QStringLiteral("u1");
    user->role = auth::UserRole::superAdmin;
    user->schoolId = QStringLiteral("s1");
    std::vector<providers::Override> overrides;
    // The cast gives the override a pointer to the general store type, in place of the fixture's
    // more specific one. The list of overrides is moved into the container further down, so later
    // additions would not reach it.
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
        std::static_pointer_cast<platform::DocumentStore>(store)));
    overrides.push_back(structureSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
    overrides.push_back(structureSignedInUserProvider.overrideWithValue(std::shared_ptr<const auth::AppUser>(user)));
    // The timetable builder takes its school from a provider of its own, so the override above
    // does not cover it.
    overrides.push_back(timetable_calendar::timetableBuilderSchoolIdProvider.overrideWithValue(
        std::optional<QString>(QStringLiteral("s1"))));
    std::vector<teachers::Teacher> staff(1);
    staff[0].id = QStringLiteral("t1");
    staff[0].firstName = QStringLiteral("Asha");
    staff[0].lastName = QStringLiteral("Rao");
    // The coroutine returns its captured copy of the staff, so the teacher list needs no documents
    // in the store.
    overrides.push_back(teachers::teacherListProvider.overrideWith(
        [staff](providers::Ref &) -> QCoro::Task<std::vector<teachers::Teacher>> { co_return staff; }));
    providers::ProviderContainer c(std::move(overrides));

    // The container and store live outside the callback and are shared by the screens, while the
    // widgets are built inside it.
    test::inBothThemes(dir, {QSize(1200, 760), 1500}, [&](const test::GallerySaver &save) {
        SchoolStructureHubScreen hub({});
        save(&hub, QStringLiteral("structure_hub"));
        ClassListScreen classes(c, {});
        save(&classes, QStringLiteral("class_list"));
        SubjectListScreen subjects(c, {});
        save(&subjects, QStringLiteral("subject_list"));
        ClassFormScreen classForm(c, {}, std::nullopt, QStringLiteral("/dashboard/structure/classes"));
        // Submitting the untouched form first makes the picture show how it responds to a save
        // with nothing typed in.
        classForm.save();
        save(&classForm, QStringLiteral("class_form"));
        SchoolFormScreen schoolForm(c, {}, std::nullopt);
        save(&schoolForm, QStringLiteral("school_form"));
        academics::AcademicDashboardScreen academicsHub({});
        save(&academicsHub, QStringLiteral("academics_hub"));
        academics::TermFormScreen termForm(c, {}, std::nullopt);
        save(&termForm, QStringLiteral("term_form"));
        events_calendar::NotificationCenterScreen centre(c);
        save(&centre, QStringLiteral("notification_centre"));
        timetable_calendar::TimetableCalendarDashboardScreen timetableHub({});
        save(&timetableHub, QStringLiteral("timetable_hub"));
        timetable_calendar::TimetableBuilderScreen builder(c, {});
        // The builder needs a running event loop before it can be operated. qWait keeps processing
        // events, where a plain sleep would block the loading it waits for.
        builder.show();
        QTest::qWait(1500);
        // Index 0 selects something only once the box has entries, hence the wait before. The
        // second wait lets the reaction to both choices finish before a week is generated.
        builder.teacherChoice()->setCurrentIndex(0);
        builder.classChoice()->setCurrentIndex(0);
        QTest::qWait(800);
        // Generation comes after the teacher and class are chosen, and the wait that follows gives
        // its result time to reach the screen before the picture.
        builder.generateWeek();
        QTest::qWait(1500);
        save(&builder, QStringLiteral("timetable_builder"));
        timetable_calendar::ClassTimetableScreen classView(c);
        save(&classView, QStringLiteral("class_timetable"));
    });
}

} // namespace
} // namespace veltra::structure
