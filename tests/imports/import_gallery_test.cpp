/*
 * Takes the student import screen through its start, preview and summary states, then opens the
 * import history, and passes each state to a saver that writes images below a folder named by an
 * environment variable. The one test hands these steps to inBothModes as a callback, so they have
 * to work when run more than once in the same container.
 */
#include "imports_test_support.h"

#include "core/desktop/import/enterprise_import_engine.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "features/imports/presentation/import_history_screen.h"
#include "features/imports/presentation/student_import_screen.h"
#include "support/gallery_themes.h"

#include <QTest>

namespace veltra::imports {
namespace {

class ImportGalleryTest : public test::ImportsTest
{
};

// Renders the import screens in both themes:
//     VELTRA_GALLERY_DIR=/tmp/gallery xvfb-run -a build/dev/bin/veltra_imports_tests --gtest_filter='*Gallery*'
TEST_F(ImportGalleryTest, ImportScreensInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        // GTEST_SKIP returns from the test body, so with the variable unset or empty no folder is
        // made and no screen is built.
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    QDir().mkpath(dir);
    setOnline(true);
    auto &c = container();
    theme::ThemeBinding binding(c);
    const QByteArray csv = "Admission Register 2026\n\nAdmission Number,Student Name,Class,Section,Bus Route,Remarks\n"
                           "A-1,Asha Rao,5,A,R1,\nA-2,Ravi Das,6,B,R2,\n,,7,C,R3,late\nA-4,Kiran Nair,V,A,R4,\n";
    int shot = 0;
    test::inBothModes(c.read(theme::appearanceControllerProvider.notifier()), dir, QStringLiteral("import_"), 400,
                      [&](const test::ModeSaver &save) {
        StudentImportScreen empty(c, QStringLiteral("student"), [](const QString &) {});
        empty.resize(1280, 800);
        empty.show();
        save(&empty, QStringLiteral("start"));

        StudentImportScreen screen(c, QStringLiteral("student"), [](const QString &) {});
        screen.resize(1280, 1100);
        screen.show();
        // The counter gives a second pass its own name, register_2.csv after register_1.csv.
        // chooseFile() has to come before selectFile(), which takes the prepared choice.
        chooseFile(QStringLiteral("register_%1.csv").arg(++shot), csv);
        screen.selectFile();
        // A failed ASSERT here returns from the lambda alone, not from the test.
        ASSERT_TRUE(test::waitUntil([&] { return !screen.isBusy() && screen.preview(); }));
        save(&screen, QStringLiteral("preview"));
        screen.confirm();
        ASSERT_TRUE(test::waitUntil([&] { return !screen.isImporting(); }, 20000));
        save(&screen, QStringLiteral("summary"));

        ImportHistoryScreen history(c, [](const QString &) {});
        history.resize(1280, 800);
        history.show();
        ASSERT_TRUE(test::waitUntil([&] { return !history.isLoading(); }));
        save(&history, QStringLiteral("history"));
    });
}

} // namespace
} // namespace veltra::imports
