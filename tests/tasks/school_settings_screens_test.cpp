// The school profile and app settings screens: their states, the dialogs that store what they confirm
// (and stay open with the message when the store refuses), and read-only screens for those who do not
// manage settings.
#include "core/presentation/data_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/reports/presentation/report_providers.h"
#include "features/settings/data/school_settings_writer.h"
#include "features/settings/presentation/school_profile_screen.h"
#include "features/tasks/data/task_data_providers.h"
#include "support/test_env.h"
#include "gallery_snapshots.h"
#include "task_screens_support.h"
#include "tasks_test_support.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

using namespace veltra;

namespace {

// Gathers the text of each Toast widget that exists in the application, with no check on
// visibility. A toast left by an earlier step is listed too, so the tests ask whether the list
// contains a text instead of comparing the whole list.
QStringList shownToasts()
{
    QStringList texts;
    for (QWidget *w : QApplication::allWidgets()) {
        if (auto *toast = qobject_cast<presentation::Toast *>(w)) {
            texts << toast->text();
        }
    }
    return texts;
}

// Whether a label of the dialog shows that text (the form's error line).
bool dialogShows(QWidget *dialog, const QString &text)
{
    // findChildren searches the whole widget tree, so a label nested in the form is found too.
    // isVisibleTo(dialog) tells whether the label would show if the dialog did, which keeps a
    // hidden error line from counting as a match.
    const auto labels = dialog->findChildren<QLabel *>();
    return std::any_of(labels.begin(), labels.end(), [&](QLabel *l) { return l->isVisibleTo(dialog) && l->text().contains(text); });
}

// Each test drives real screens over the test store: it puts documents, builds a container for one
// role, waits for the screen to load and then compares both the widgets and the stored documents.
class SchoolSettingsScreensTest : public test::TasksTest
{
protected:
    // The screens' container for a user of that role in S1, reading and writing through `writes` (the
    // checked store, which the test can make refuse).
    std::unique_ptr<providers::ProviderContainer> container(auth::UserRole role, const QString &accessRole)
    {
        // Two separate inputs decide what a user may do: accessRole sets the sign-in that the
        // store's access rules check, while role goes into the member handed to the screens.
        // Callers must pass a matching pair, or the screen and the store would disagree.
        signInRole(accessRole);
        return test::screensContainer(writes, test::schoolMember(QStringLiteral("u_") + accessRole, role));
    }

    void putSchool()
    {
        // The name, email and phone sit under schoolName, primaryEmail and phone here, while a
        // save writes name, contactEmail and contactPhone. The phone is a number on purpose, so
        // the tests also cover its display as text.
        put(QStringLiteral("schools/S1"), Json {{"schoolName", "Green Valley"},
                                                {"address", "12 Lake Road"},
                                                {"primaryEmail", "owner@gv.test"},
                                                {"phone", 9876543210LL},
                                                {"schoolCode", "GV-01"},
                                                {"tenantStatus", "active"}});
    }
};

TEST_F(SchoolSettingsScreensTest, ProfileShowsItsRowsOrTheError)
{
    auto c = container(auth::UserRole::schoolAdmin, QStringLiteral("schooladmin"));
    {
        // No school document exists yet, so this screen must end in its error state.
        settings::SchoolProfileScreen missing(*c);
        ASSERT_TRUE(test::waitUntil([&] { return !missing.errorText().isEmpty(); }));
        EXPECT_EQ(missing.errorText(), QStringLiteral("Error: GenericFailure: School profile not found"));
        // The user is an admin here, so the null comes from the missing profile and not from the
        // role.
        EXPECT_EQ(missing.openEditDialog(), nullptr);
    }
    putSchool();
    // The container outlives the first screen and may still hold the failed load. Invalidating the
    // provider makes the next screen read the document just put.
    c->invalidate(settings::schoolProfileProvider);
    settings::SchoolProfileScreen screen(*c);
    // Loading is asynchronous. Waiting for a filled row first gives the empty Contact Email check
    // below its meaning, since before the load that row would be empty anyway.
    ASSERT_TRUE(test::waitUntil([&] { return !screen.rowValue(QStringLiteral("Institution Name")).isEmpty(); }));
    EXPECT_EQ(screen.rowValue(QStringLiteral("Institution Name")), QStringLiteral("Green Valley"));
    EXPECT_EQ(screen.rowValue(QStringLiteral("Registration Number")), QStringLiteral("GV-01"));
    EXPECT_EQ(screen.rowValue(QStringLiteral("Address")), QStringLiteral("12 Lake Road"));
    // The owner's sign-in address is not the school's contact: no contact was set.
    EXPECT_EQ(screen.rowValue(QStringLiteral("Contact Email")), QString());
    EXPECT_EQ(screen.rowValue(QStringLiteral("Contact Phone")), QStringLiteral("9876543210"));
    EXPECT_NE(screen.findChild<QPushButton *>(QStringLiteral("editProfileButton")), nullptr);
}

TEST_F(SchoolSettingsScreensTest, ProfileSaveStoresTheFieldsAndAFailureKeepsTheDialogOpen)
{
    putSchool();
    auto c = container(auth::UserRole::schoolAdmin, QStringLiteral("schooladmin"));
    settings::SchoolProfileScreen screen(*c);
    screen.show();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.rowValue(QStringLiteral("Institution Name")).isEmpty(); }));

    // The QPointer turns null when the dialog is destroyed, which is how the test later sees that
    // a successful save closed it.
    QPointer<presentation::FormDialog> dialog = screen.openEditDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit Profile"));
    auto *form = dialog->form();
    EXPECT_EQ(form->textField(QStringLiteral("name"))->text(), QStringLiteral("Green Valley"));
    EXPECT_EQ(form->textField(QStringLiteral("phone"))->text(), QStringLiteral("9876543210"));
    // Nothing the office did not type: the owner's sign-in address is not offered as the contact.
    EXPECT_EQ(form->textField(QStringLiteral("email"))->text(), QString());
    form->textField(QStringLiteral("name"))->setText(QStringLiteral("Green Valley School"));
    form->textField(QStringLiteral("address"))->setText(QStringLiteral("14 Hill Road"));

    writes->failWrites = true;
    form->submit();
    // The button's loading state marks a save in progress, so its end means the refusal has come
    // back and the form can be checked.
    ASSERT_TRUE(test::waitUntil([&] { return !form->saveButton()->isLoading(); }));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialogShows(dialog, QStringLiteral("write refused by the test")));
    EXPECT_EQ(form->textField(QStringLiteral("name"))->text(), QStringLiteral("Green Valley School"));
    // The refused save must leave no trace: the old schoolName is intact and the name field, which
    // only a save adds, is absent.
    EXPECT_EQ(doc(QStringLiteral("schools/S1"))->value("schoolName", ""), "Green Valley");
    EXPECT_FALSE(doc(QStringLiteral("schools/S1"))->contains("name"));

    writes->failWrites = false;
    // The same form is submitted again without retyping, so this also proves that the input kept
    // after the failure can be saved.
    form->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !dialog; }));
    const Json stored = *doc(QStringLiteral("schools/S1"));
    EXPECT_EQ(stored.value("name", ""), "Green Valley School");
    EXPECT_EQ(stored.value("address", ""), "14 Hill Road");
    // The phone was never edited: the form was filled from the numeric phone field, and the save
    // stores that text as contactPhone.
    EXPECT_EQ(stored.value("contactPhone", ""), "9876543210");
    EXPECT_EQ(stored.value("contactEmail", ""), "");
    // The form does not edit tenantStatus, so finding it unchanged shows that the save merges into
    // the document and does not replace it.
    EXPECT_EQ(stored.value("tenantStatus", ""), "active");
    EXPECT_TRUE(shownToasts().contains(QStringLiteral("Profile updated successfully.")));
    // The test does not invalidate anything here: the open screen has to pick up the saved name by
    // itself.
    ASSERT_TRUE(test::waitUntil(
        [&] { return screen.rowValue(QStringLiteral("Institution Name")) == QLatin1String("Green Valley School"); }));
}

TEST_F(SchoolSettingsScreensTest, WithoutSettingsManagementBothScreensAreReadOnly)
{
    putSchool();
    put(QStringLiteral("settings/g1"), Json {{"schoolId", "S1"}, {"category", "General"}, {"key", "term"}, {"value", "T1"}});
    auto c = container(auth::UserRole::teacher, QStringLiteral("teacher"));
    settings::SchoolProfileScreen profile(*c);
    ASSERT_TRUE(test::waitUntil([&] { return !profile.rowValue(QStringLiteral("Institution Name")).isEmpty(); }));
    EXPECT_EQ(profile.findChild<QPushButton *>(QStringLiteral("editProfileButton")), nullptr);
    EXPECT_EQ(profile.openEditDialog(), nullptr);

    settings::GeneralSettingsScreen general(*c);
    // The teacher may still read the list, so the one setting appears. Row 0 therefore exists, and
    // the null dialog below comes from the missing right to edit.
    ASSERT_TRUE(test::waitUntil([&] { return general.list()->sourceModel()->rowCount() == 1; }));
    EXPECT_EQ(general.list()->sourceModel()->columnCount(), 2);
    EXPECT_EQ(general.openEditDialog(0), nullptr);
}

TEST_F(SchoolSettingsScreensTest, SettingsListEmptyErrorAndSave)
{
    auto c = container(auth::UserRole::schoolAdmin, QStringLiteral("schooladmin"));
    {
        settings::GeneralSettingsScreen empty(*c);
        ASSERT_TRUE(test::waitUntil([&] { return !empty.stateText().isEmpty(); }));
        EXPECT_EQ(empty.stateText(), QStringLiteral("No settings available."));
    }
    {
        // A member of another school is refused by the access rules: the screen shows the error.
        auto other = container(auth::UserRole::schoolAdmin, QStringLiteral("schooladmin"));
        // This must follow container(), which signs in by itself. The member still belongs to S1
        // while the sign-in is now for S2, so the store refuses the read.
        signInRole(QStringLiteral("schooladmin"), QStringLiteral("S2"));
        settings::GeneralSettingsScreen refused(*other);
        ASSERT_TRUE(test::waitUntil([&] { return !refused.stateText().isEmpty(); }));
        EXPECT_TRUE(refused.stateText().startsWith(QStringLiteral("Error: ServerFailure: permission-denied")))
            << refused.stateText().toStdString();
        // Restores the first sign-in, because the rest of the test reads and writes through c as
        // an S1 admin.
        signInRole(QStringLiteral("schooladmin"));
    }
    put(QStringLiteral("settings/g1"), Json {{"schoolId", "S1"}, {"category", "General"}, {"key", "term"}, {"value", "T1"}});
    put(QStringLiteral("settings/currency"), Json {{"schoolId", "S1"}, {"category", "General"}, {"value", "INR"}});
    // Has the same key as g1 but belongs to S2. It must neither appear in the list nor change when
    // the S1 term is saved.
    put(QStringLiteral("settings/other"), Json {{"schoolId", "S2"}, {"category", "General"}, {"key", "term"}, {"value", "X"}});
    // c loaded the empty list for the first screen, so it has to read again to see the new
    // documents.
    c->invalidate(settings::settingsListProvider);
    settings::GeneralSettingsScreen screen(*c);
    screen.show();
    auto *model = screen.list()->sourceModel();
    ASSERT_TRUE(test::waitUntil([&] { return model->rowCount() == 2; }));
    // The row order is not assumed: with two rows, if currency is at 0 then term is at 1 - 0 = 1,
    // and the other way round.
    const int currency = model->index(0, 0).data().toString() == QLatin1String("currency") ? 0 : 1;
    EXPECT_EQ(model->index(currency, 1).data().toString(), QStringLiteral("INR"));
    const int term = 1 - currency;

    QPointer<presentation::FormDialog> dialog = screen.openEditDialog(term);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit term"));
    auto *value = dialog->form()->textField(QStringLiteral("value"));
    EXPECT_EQ(value->text(), QStringLiteral("T1"));
    value->setText(QStringLiteral("T2"));
    // Only writes to this collection are refused, unlike failWrites in the profile test.
    writes->refuseCollection = QStringLiteral("settings");
    dialog->form()->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !dialog->form()->saveButton()->isLoading(); }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialogShows(dialog, QStringLiteral("write refused by the test")));
    EXPECT_EQ(doc(QStringLiteral("settings/g1"))->value("value", ""), "T1");

    writes->refuseCollection.clear();
    dialog->form()->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !dialog; }));
    EXPECT_EQ(doc(QStringLiteral("settings/g1"))->value("value", ""), "T2");
    EXPECT_EQ(doc(QStringLiteral("settings/currency"))->value("value", ""), "INR");
    EXPECT_EQ(doc(QStringLiteral("settings/other"))->value("value", ""), "X");
    EXPECT_TRUE(shownToasts().contains(QStringLiteral("term updated to T2")));
    // The model pointer and the row number were taken before the save, so this also expects the
    // reload to keep both valid.
    ASSERT_TRUE(test::waitUntil([&] { return model->index(term, 1).data() == QStringLiteral("T2"); }));

    // The keyless setting is found by its document id.
    dialog = screen.openEditDialog(currency);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit currency"));
    dialog->form()->textField(QStringLiteral("value"))->setText(QStringLiteral("USD"));
    dialog->form()->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !dialog; }));
    EXPECT_EQ(doc(QStringLiteral("settings/currency"))->value("value", ""), "USD");

    // The value another desk saved while the dialog was open is not written over: the save is refused with it.
    dialog = screen.openEditDialog(term);
    ASSERT_NE(dialog, nullptr);
    // A second writer on the same store stands for the other desk. It bypasses the screen, so the
    // open dialog still holds T2 as the value it started from.
    settings::SchoolSettingsWriter otherDesk(writes, QStringLiteral("S1"));
    const settings::AppSetting before {QStringLiteral("term"), QStringLiteral("T2"), QStringLiteral("General"), {}};
    settings::AppSetting after = before;
    after.value = QStringLiteral("T3");
    // waitFor runs the event loop until the write is done, so T3 is stored before the dialog
    // submits.
    ASSERT_TRUE(QCoro::waitFor(otherDesk.updateSettingFrom(before, after)).has_value());
    dialog->form()->textField(QStringLiteral("value"))->setText(QStringLiteral("T4"));
    // The dialog tries to go from T2 to T4 but the store now holds T3. The starting value no
    // longer matches, so the save is refused.
    dialog->form()->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !dialog->form()->saveButton()->isLoading(); }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialogShows(dialog, QStringLiteral("\"T3\""))) << "the other desk's value is named";
    EXPECT_EQ(doc(QStringLiteral("settings/g1"))->value("value", ""), "T3");
}

// Both screens and the profile dialog, with their pictures in the light and the dark theme when
// VELTRA_SCREENSHOT_DIR names a folder.
TEST_F(SchoolSettingsScreensTest, GalleryInBothThemes)
{
    putSchool();
    const char *settings[][2] = {{"academicYear", "2026-27"}, {"currency", "INR"}, {"attendanceCutoff", "10:30"},
                                 {"feeReminderDays", "7"}, {"workingDays", "Mon-Sat"}};
    for (const auto &setting : settings) {
        put(QStringLiteral("settings/") + QString::fromLatin1(setting[0]),
            Json {{"schoolId", "S1"}, {"category", "General"}, {"key", setting[0]}, {"value", setting[1]}});
    }
    auto c = container(auth::UserRole::schoolAdmin, QStringLiteral("schooladmin"));
    test::GallerySnapshots gallery(*c);
    settings::SchoolProfileScreen profile(*c);
    settings::GeneralSettingsScreen general(*c);
    // Both loads are awaited before anything is shown, so the pictures contain the five settings
    // and the profile, not a loading state.
    ASSERT_TRUE(test::waitUntil([&] { return general.list()->sourceModel()->rowCount() == 5; }));
    ASSERT_TRUE(test::waitUntil([&] { return !profile.rowValue(QStringLiteral("Address")).isEmpty(); }));
    // The list holds plain pointers and owns nothing: the screens live on the stack, and the
    // dialog added later must stay open until the last picture.
    std::vector<std::pair<QString, QWidget *>> shots {{QStringLiteral("SchoolProfileScreen"), &profile},
                                                      {QStringLiteral("GeneralSettingsScreen"), &general}};
    for (auto &[name, screen] : shots) {
        screen->resize(1280, 720);
        screen->show();
    }
    QPointer<presentation::FormDialog> dialog = profile.openEditDialog();
    ASSERT_NE(dialog, nullptr);
    shots.emplace_back(QStringLiteral("EditProfileDialog"), dialog.data());
    // The condition is never true, so this runs events for the full time and lets the windows lay
    // out and paint. The result is ignored on purpose.
    test::waitUntil([] { return false; }, 300);
    // With no folder given the test ends here, having still checked that both screens load and the
    // dialog opens.
    if (gallery.dir.isEmpty()) {
        return;
    }
    ASSERT_TRUE(QDir().mkpath(gallery.dir));
    for (const auto mode : {theme::ThemeMode::light, theme::ThemeMode::dark}) {
        gallery.appearance.setThemeMode(mode);
        // The theme change needs time to reach the widgets that are already open, or the pictures
        // could show the previous colours.
        test::waitUntil([] { return false; }, 200);
        for (auto &[name, screen] : shots) {
            const QString path = gallery.dir + QLatin1Char('/') + name
                + (mode == theme::ThemeMode::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png"));
            // A failed save is reported with its path but does not stop the loop, so the other
            // pictures, three for each theme, are still written.
            EXPECT_TRUE(screen->grab().save(path)) << path.toStdString();
        }
    }
}

} // namespace
