/*
 * Fills a test back end with staff and parent records, builds six list, form and details screens
 * on it and saves a picture of each, once per theme. The theme is applied before the container and
 * the screens of a pass are made. Apart from whether each file could be saved, nothing is checked
 * by the test itself.
 */
#include "parents/people_screens_support.h"

#include "core/theme/app_theme.h"
#include "features/parents/presentation/parent_details_screen.h"
#include "features/parents/presentation/parent_form_screen.h"
#include "features/parents/presentation/parent_list_screens.h"
#include "features/staff/presentation/staff_details_screen.h"
#include "features/staff/presentation/staff_form_screen.h"
#include "features/staff/presentation/staff_list_screens.h"

#include <QDir>
#include <QTest>

namespace veltra::staff {
namespace {

using PeopleGalleryTest = test::PeopleScreensTest;

// Renders the parent and staff screens to PNG files for a look by eye, in the light and the dark theme. Runs
// only when VELTRA_GALLERY_DIR names a folder:
//     VELTRA_GALLERY_DIR=/tmp/gallery xvfb-run -a build/dev/bin/veltra_people_tests --gtest_filter='*Gallery*'
TEST_F(PeopleGalleryTest, Gallery)
{
    // An unset variable and an empty one both give an empty string, so both skip the test.
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    QDir().mkpath(dir);
    for (int i = 0; i < 6; ++i) {
        putStaff(QStringLiteral("s%1").arg(i), QStringLiteral("Anil%1").arg(i));
        putParent(QStringLiteral("p%1").arg(i), QStringLiteral("Ravi%1").arg(i));
    }
    // Written as a raw document because this parent needs two linked students for the details
    // screen. The id is taken out of the fields since the document path already carries it.
    Json data = parents::ParentDto::fromDomain(test::parentNamed(QStringLiteral("Arun"))).toJson();
    data.erase("id");
    data["schoolId"] = "s1";
    data["linkedStudentIds"] = Json::array({"stu-1", "stu-2"});
    putDoc(QStringLiteral("parents/fam"), data);
    for (const auto mode : {theme::ThemeMode::light, theme::ThemeMode::dark}) {
        theme::AppTheme::apply(theme::AppTheme::forMode(mode));
        const QString suffix = mode == theme::ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark");
        // Declared outside the blocks below, so it outlives every screen that refers to it.
        auto c = this->container();
        // Shows the widget, lets the event loop run for 800 ms so that data and layout can arrive,
        // then grabs it. The name and theme make the file name, such as staff_list_dark.png, and
        // its ending selects the format.
        const auto save = [&](QWidget *w, const char *name, QSize size) {
            w->resize(size);
            w->show();
            QTest::qWait(800);
            EXPECT_TRUE(w->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QLatin1Char('_') + suffix
                                       + QStringLiteral(".png")));
        };
        {
            StaffListScreen s(*c, navigation());
            s.list()->longPress(1);
            save(&s, "staff_list", {1100, 800});
            // The selection lives in the container and not in the screen, so it would otherwise
            // last into the later screens of this pass.
            c->read(selectedStaffsProvider.notifier()).clear();
        }
        {
            StaffFormScreen s(*c, navigation(), QStringLiteral("s1"));
            save(&s, "staff_form", {1100, 1400});
        }
        {
            StaffDetailsScreen s(*c, navigation(), QStringLiteral("s1"));
            save(&s, "staff_details", {1100, 900});
        }
        {
            parents::ParentListScreen s(*c, navigation());
            save(&s, "parent_list", {1100, 800});
        }
        {
            parents::ParentFormScreen s(*c, navigation());
            // Saving before anything is filled in makes the picture show the form after a failed
            // attempt, not an untouched one.
            s.save();
            save(&s, "parent_form", {1100, 1500});
        }
        {
            parents::ParentDetailsScreen s(*c, navigation(), QStringLiteral("fam"));
            save(&s, "parent_details", {650, 1300});
        }
    }
    // The theme is global and the last pass leaves it dark, so light is put back for the tests
    // that follow.
    theme::AppTheme::apply(theme::AppTheme::forMode(theme::ThemeMode::light));
}

} // namespace
} // namespace veltra::staff
