// The chat, helpdesk and support screens, offscreen.
#include "support_desk_test_support.h"
#include "support/opened_screen.h"
#include "support/school_user.h"

#include "core/presentation/action_list.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/form_view.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/providers/providers.h"
#include "core/session/auth_providers.h"
#include "features/chat/presentation/chat_providers.h"
#include "features/chat/presentation/chat_screens.h"
#include "features/helpdesk/presentation/helpdesk_providers.h"
#include "features/helpdesk/presentation/helpdesk_screens.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/support/presentation/support_providers.h"
#include "features/support/presentation/support_screens.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/package_info.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace veltra;

namespace {

// Each test signs a user in, seeds records straight into the embedded cloud, opens a screen and
// drives it through its widgets, then checks both what the screen shows and what the cloud holds.
// Screens read their collaborators from the container, so replacing a provider there is enough to
// put a scripted dialog, a fixed version or the test store under any of them.
class SupportDeskScreensTest : public test::SupportDeskTest, public test::OpenedScreen
{
protected:
    // The offscreen window size the screens are laid out in.
    SupportDeskScreensTest()
        : OpenedScreen(QSize(1000, 700))
    {
    }

    // The base SetUp has to run first: putUser, putCloud and chatRepository all use the platform,
    // store and bootstrap it creates.
    void SetUp() override
    {
        SupportDeskTest::SetUp();
        // The feedback form's intro and success toast name this mailbox. The variable belongs to
        // the whole process, so TearDown removes it again.
        qputenv("VELTRA_FEEDBACK_INBOX", "feedback@veltra.test");
        putUser("alice", "S1");
        putUser("bob", "S1");
        putCloud("schools/S1", Json {{"schoolName", "Green Valley"}});
        dialogs = std::make_shared<platform::ScriptedFileDialogs>();
        const auto repository = chatRepository();
        // The store and the repository are shared with the fixture, so what a screen writes can be
        // read back with cloudDoc and cloudAll. The auth notifier is built without collaborators;
        // its state is put there by signIn.
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::shared_ptr<platform::DocumentStore>(store)),
            chat::chatRepositoryProvider.overrideWithValue(std::shared_ptr<chat::ChatRepository>(repository)),
            presentation::fileDialogsProvider.overrideWithValue(std::shared_ptr<platform::FileDialogs>(dialogs)),
            presentation::packageInfoProvider.overrideWithValue(std::shared_ptr<platform::PackageInfo>(
                std::make_shared<platform::FixedPackageInfo>(platform::PackageDetails {"Veltra", "1.4.0", "77"}))),
            support::supportMailboxProvider.overrideWithValue(QStringLiteral("help@veltra.test")),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
    }
    // The order matters: screens hold a reference to the container, so they go first, and the
    // container goes before the base fixture because its overrides share the store and a chat
    // repository built on the bootstrap's local database.
    void TearDown() override
    {
        screen.reset();
        container.reset();
        qunsetenv("VELTRA_FEEDBACK_INBOX");
        SupportDeskTest::TearDown();
    }

    // Sets the auth state directly, with no credentials involved. It may be called again in the
    // middle of a test to change who is using the desktop; passing nullopt as the school gives a
    // user who belongs to none.
    void signIn(const QString &uid, auth::UserRole role = auth::UserRole::teacher,
                std::optional<QString> school = QStringLiteral("S1"))
    {
        container->read(auth::authProvider.notifier())
            .setState(auth::AuthState::authenticated(test::schoolUser(uid, role, std::move(school), false)));
    }

    // One entry of each register, filed by the teacher "alice" and not yet answered, with the row action that
    // answers it and where its remark is stored.
    struct RegisterCase
    {
        const char *path;
        const char *action;
        const char *remarkField;
        // Opens the register on demand rather than when the case is built, so a test can sign in
        // first and can open the same register again for another user.
        std::function<helpdesk::HelpdeskRegisterScreen *()> open;
    };
    // Seeds all three entries before returning, so every register already has its row when a loop
    // over the cases reaches it. The complaint is stored with a status, while the suggestion and
    // the service request have none; the tests still expect their dialogs to start at Pending.
    std::vector<RegisterCase> oneEntryOfEachRegister()
    {
        putCloud("helpdesk_complaints/c1", Json {{"id", "c1"}, {"complaintNumber", "CMP-1"}, {"type", "teacher"},
                                                {"category", "Fees"}, {"priority", "High"}, {"submittedBy", "alice"},
                                                {"title", "Fan broken"}, {"description", "Room 4"}, {"status", "Pending"},
                                                {"createdDate", "2026-03-01"}, {"schoolId", "S1"}, {"userId", "alice"}});
        putCloud("helpdesk_suggestions/s1", Json {{"id", "s1"}, {"title", "More books"}, {"description", "Science"},
                                                 {"submittedBy", "alice"}, {"department", "Library"},
                                                 {"date", "2026-03-01"}, {"schoolId", "S1"}, {"userId", "alice"}});
        putCloud("helpdesk_service_requests/r1", Json {{"id", "r1"}, {"title", "Projector"}, {"category", "Electricity"},
                                                      {"description", "Room 102"}, {"submittedBy", "alice"},
                                                      {"date", "2026-03-01"}, {"schoolId", "S1"}, {"userId", "alice"}});
        return {
            {"helpdesk_complaints/c1", "View/Update", "resolutionNotes",
             [this] { return open(new helpdesk::ComplaintRegisterScreen(*container)); }},
            {"helpdesk_suggestions/s1", "Review", "remarks",
             [this] { return open(new helpdesk::SuggestionBoxScreen(*container)); }},
            {"helpdesk_service_requests/r1", "Update Status", "remarks",
             [this] { return open(new helpdesk::ServiceRequestsScreen(*container)); }},
        };
    }
    // Takes the status cell of the first row by counting back from the column count, so one helper
    // serves registers of different widths. It looks at row 0 alone, which fits the single entry
    // seeded for each register.
    QString lastColumn(helpdesk::HelpdeskRegisterScreen *screen)
    {
        const auto *model = screen->list()->model();
        return model->data(model->index(0, model->columnCount() - 1)).toString();
    }

    // Compares the whole text and asks isVisibleTo rather than isVisible, so a hidden label with
    // the same text does not count, while the answer does not depend on the form itself being on
    // display.
    bool formShowsError(QWidget *form, const QString &error)
    {
        for (QLabel *label : form->findChildren<QLabel *>()) {
            if (label->text() == error && label->isVisibleTo(form)) {
                return true;
            }
        }
        return false;
    }

    // Answers file pickers from a queue: a test queues the paths before it triggers the action
    // that asks for them.
    std::shared_ptr<platform::ScriptedFileDialogs> dialogs;
    std::unique_ptr<providers::ProviderContainer> container;
    // Routes the screens asked to navigate to, in order. The callback given to a screen only
    // records them, so no other screen opens.
    QStringList pushed;
};

} // namespace

TEST_F(SupportDeskScreensTest, ChatListStartsOrOpensRoomsAndTheRoomSendsTrimmedTextWithUniqueIds)
{
    // A direct room between alice and bob exists beforehand, so choosing Bob later has to lead to
    // r1 and not to a second room.
    putCloud("chatRooms/r1", Json {{"participantIds", {"alice", "bob"}}, {"type", "direct"},
                                   {"lastMessageText", "See you"}});
    signIn("alice");
    auto *list = open(new chat::ChatListScreen(*container, [this](const QString &to) { pushed << to; }));
    ASSERT_TRUE(test::waitUntil([&] { return list->list()->rowCount() == 1; }));
    EXPECT_EQ(list->list()->model()->data(list->list()->model()->index(0, 0)).toString(), "B");
    // At this point bob's profile has a school, a role and an approval but no name, so the row is
    // titled from his id.
    EXPECT_EQ(list->list()->model()->data(list->list()->model()->index(0, 1)).toString(), "User bob");
    EXPECT_EQ(list->list()->model()->data(list->list()->model()->index(0, 2)).toString(), "See you");

    // The person is picked by name from the school's people the rules let alice reach: typed text (an id, a
    // name that is no one's) starts nothing; the chosen name opens their room.
    putCloud("users/bob", Json {{"firstName", "Bob"}, {"lastName", "Mathew"}, {"role", "schooladmin"}, {"schoolId", "S1"},
                                {"email", "bob@school.in"}, {"approved", true}, {"approvalStatus", "approved"}, {"isActive", true}});
    // Carol belongs to the same school but is still pending, so she must be missing from the names
    // on offer.
    putCloud("users/carol", Json {{"firstName", "Carol"}, {"lastName", "Pending"}, {"role", "teacher"}, {"schoolId", "S1"},
                                  {"approved", false}, {"approvalStatus", "pending"}});
    bool stayedOpen = false;
    QStringList offered;
    // The hook runs before the list of people has arrived, so it only starts a timer and returns;
    // the checks happen once the combo box has entries. The timer is a child of the dialog and
    // cannot fire after the dialog is gone.
    list->setDialogHook([&](QWidget *dialog) {
        auto *person = dialog->findChild<QComboBox *>("newChatPerson");
        auto *start = dialog->findChild<QPushButton *>("newChatStart");
        ASSERT_NE(person, nullptr);
        EXPECT_EQ(dialog->findChild<QLineEdit *>("newChatUserId"), nullptr) << "no user id is typed";
        auto *poll = new QTimer(dialog);
        QObject::connect(poll, &QTimer::timeout, dialog, [=, &stayedOpen, &offered] {
            if (person->count() == 0) {
                return;
            }
            // Stopped before anything is clicked, so a further tick cannot repeat the steps while
            // the dialog is closing.
            poll->stop();
            for (int i = 0; i < person->count(); ++i) {
                offered << person->itemText(i);
            }
            // Bob's id with spaces around it is text and not a chosen entry, so Start stays
            // disabled and the click has no effect. The dialog being visible afterwards shows that
            // nothing was started.
            person->setEditText(" bob ");
            EXPECT_FALSE(start->isEnabled());
            start->click();
            stayedOpen = dialog->isVisible();
            person->setCurrentIndex(person->findText(QStringLiteral("Bob Mathew · School Admin")));
            EXPECT_TRUE(start->isEnabled());
            start->click();
        });
        poll->start(20);
    });
    // Returns after the dialog has closed, which is why the values gathered by the timer can be
    // checked on the next lines. stayedOpen begins as false, so it also fails the test if the
    // timer never got to its steps.
    list->openNewChat();
    EXPECT_TRUE(stayedOpen);
    // One name only: neither alice herself nor the pending Carol is offered.
    EXPECT_EQ(offered, QStringList {QStringLiteral("Bob Mathew · School Admin")});
    ASSERT_TRUE(test::waitUntil([&] { return !pushed.isEmpty(); }));
    EXPECT_EQ(pushed.last(), "/dashboard/chat/r1");
    // Calls the start directly with the user's own id, a choice the dialog does not offer, to
    // reach the check behind it.
    list->startChat("alice");
    ASSERT_TRUE(test::waitUntil([&] { return toast() == "Choose another user"; }));

    // In the room: whitespace is not sent and stays; two sends in one millisecond keep both messages.
    auto *room = open(new chat::ChatRoomScreen(*container, "r1"));
    // The room record has a last message text, but its messages collection holds nothing yet, and
    // the panel follows the collection.
    ASSERT_TRUE(test::waitUntil([&] { return room->visiblePanel() == "empty"; }));
    room->input()->setText("   ");
    room->send();
    EXPECT_EQ(room->input()->text(), "   ");
    room->input()->setText("  first  ");
    room->send();
    // The field is cleared as soon as send returns, without waiting for the cloud, so the next
    // text can be typed at once.
    EXPECT_TRUE(room->input()->text().isEmpty());
    room->input()->setText("second");
    room->send();
    // The messages reach the cloud in the background, hence the longer wait. The pinned clock does
    // not move between the two sends, so ids made from the time alone would collide and leave one
    // document instead of two.
    ASSERT_TRUE(test::waitUntil([&] { return cloudAll("chatRooms/r1/messages").size() == 2; }, 8000));
    QStringList sent;
    for (const auto &doc : cloudAll("chatRooms/r1/messages")) {
        sent << QString::fromStdString(doc.data["text"]);
    }
    // Both messages carry the same instant, so their order is not fixed; sorting compares the
    // texts alone. The rows shown are sorted below for the same reason.
    sent.sort();
    EXPECT_EQ(sent, (QStringList {"first", "second"}));
    // Drawn from the bottom up: the newest message is the last row.
    ASSERT_TRUE(test::waitUntil([&] { return room->model()->rowCount() == 2; }));
    EXPECT_EQ(room->visiblePanel(), "messages");
    QStringList shown {room->model()->data(room->model()->index(0), Qt::DisplayRole).toString(),
                       room->model()->data(room->model()->index(1), Qt::DisplayRole).toString()};
    shown.sort();
    EXPECT_EQ(shown, (QStringList {"first", "second"}));
    EXPECT_TRUE(room->model()->data(room->model()->index(1), chat::ChatMessageModel::MineRole).toBool());
}

// Goes through the form in the order a user would: rejected fields, the screenshot limits, a
// picked file, a successful submission, and then the waiting time, which depends on the moment of
// that success.
TEST_F(SupportDeskScreensTest, FeedbackFormValidatesTakesScreenshotsAndWaitsBetweenSubmissions)
{
    signIn("alice");
    auto *feedback = open(new helpdesk::FeedbackBugsScreen(*container));
    EXPECT_EQ(child<QLabel>("feedbackIntro")->text(),
              "Reports are validated, saved, and emailed to feedback@veltra.test. Success only after the email queue "
              "accepts the message.");
    auto *title = feedback->form()->textField("title");
    title->setText("abc");
    // Nineteen characters, one short of the minimum of 20, so the description fails by the
    // smallest possible margin.
    feedback->descriptionEdit()->setPlainText(QString(19, 'x'));
    feedback->submit();
    EXPECT_EQ(title->errorText(), "Required");
    EXPECT_TRUE(formShowsError(feedback->form(), "Min 20 characters"));
    // A rejected form must not leave a record behind.
    EXPECT_TRUE(cloudAll("helpdesk_complaints").empty());

    // Exactly the limit is taken; one byte more is refused.
    feedback->takeScreenshot("big.png", QByteArray(helpdesk::kMaxScreenshotBytes + 1, 'x'));
    EXPECT_EQ(toast(), "Screenshot too large (max ~1.5 MB).");
    // The refused file is not kept, not even by name.
    EXPECT_TRUE(feedback->screenshotName().isEmpty());
    feedback->takeScreenshot("fits.png", QByteArray(helpdesk::kMaxScreenshotBytes, 'x'));
    EXPECT_EQ(feedback->screenshotName(), "fits.png");
    EXPECT_EQ(child<QLabel>("feedbackScreenshot")->text(), "Screenshot: fits.png");
    feedback->removeScreenshot();
    // The earlier screenshot is removed first, so this call starts with none attached. A file
    // without bytes gets its own message, different from the one about size.
    feedback->takeScreenshot("empty.png", QByteArray());
    EXPECT_EQ(toast(), "Could not read image bytes.");

    // A picked file is read through the desktop's dialog.
    QTemporaryDir folder;
    QFile png(folder.filePath("shot.png"));
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write("\x89PNG-bytes");
    png.close();
    // The answer must be queued before attachScreenshot asks for it.
    dialogs->queueAnswer(QStringList {png.fileName()});
    feedback->attachScreenshot();
    // The name appears only after the file has been read, so it is waited for. The content is not
    // a decodable picture, which shows that attaching does not depend on decoding it.
    ASSERT_TRUE(test::waitUntil([&] { return feedback->screenshotName() == "shot.png"; }));

    title->setText("Fee page freezes");
    feedback->descriptionEdit()->setPlainText("The fee page stops responding after saving.");
    feedback->moduleBox()->setCurrentText("Fees");
    feedback->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !feedback->isSending(); }));
    // The ticket number is TKT- followed by the clock's milliseconds. The clock is pinned, so the
    // test can work out the same number, which is also the id of the stored document.
    const QString ticket = "TKT-" + QString::number(clock->now().toMSecsSinceEpoch());
    EXPECT_EQ(toast(), "Ticket " + ticket + " submitted and email queued to feedback@veltra.test.");
    // Success empties the form and puts the module back to General, so the next report starts
    // afresh.
    EXPECT_TRUE(title->text().isEmpty());
    EXPECT_EQ(feedback->moduleBox()->currentText(), "General");
    EXPECT_TRUE(feedback->screenshotName().isEmpty());
    const auto complaint = cloudDoc("helpdesk_complaints/" + ticket);
    ASSERT_TRUE(complaint);
    // Version 1.4.0 and build 77 from the fixed package details, joined with a plus sign.
    EXPECT_EQ((*complaint)["appVersion"], "1.4.0+77");
    EXPECT_EQ((*complaint)["hasScreenshot"], true);

    // A second submission within 60 seconds is refused before anything is written.
    clock->advanceSeconds(59);
    title->setText("Another issue here");
    feedback->descriptionEdit()->setPlainText("Something else is wrong on the page.");
    feedback->submit();
    EXPECT_EQ(toast(), "Please wait 60 seconds before submitting again.");
    EXPECT_EQ(cloudAll("helpdesk_complaints").size(), 1u);
    clock->advanceSeconds(1);
    feedback->submit();
    // The second ticket is numbered from a clock 60 seconds further on, so it is stored next to
    // the first and does not replace it.
    ASSERT_TRUE(test::waitUntil([&] { return cloudAll("helpdesk_complaints").size() == 2u; }));
}

TEST_F(SupportDeskScreensTest, RegisterButtonsSaveWhatIsTypedAndTheDashboardCountsOpenEntries)
{
    signIn("alice");
    // A number an earlier release made of the epoch milliseconds reads as the day and time it was logged.
    putCloud("helpdesk_complaints/c1", Json {{"id", "c1"}, {"complaintNumber", "CMP-1772359200000"}, {"type", "teacher"},
                                            {"category", "Fees"}, {"priority", "Low"}, {"submittedBy", "alice"},
                                            {"title", "Old"}, {"description", "d"}, {"status", "closed"},
                                            {"createdDate", "2026-03-01"}, {"schoolId", "S1"}, {"userId", "alice"}});
    auto *registerScreen = open(new helpdesk::ComplaintRegisterScreen(*container));
    ASSERT_TRUE(test::waitUntil([&] { return registerScreen->list()->rowCount() == 1; }));
    const QString oldRow = registerScreen->list()->model()->data(registerScreen->list()->model()->index(0, 1)).toString();
    // 1772359200000 is 10:00 UTC on 1 March 2026, giving 20260301. The six digits of the time are
    // left open because they depend on the time zone of the machine running the test.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[CMP-20260301-\\d{6}\\] Old$")).match(oldRow).hasMatch())
        << oldRow.toStdString();
    // The hook fills the form and submits it while the dialog is up; openForm alone would only
    // show it.
    registerScreen->setFormHook([](presentation::FormDialog *dialog) {
        dialog->form()->textField("title")->setText("Water cooler broken");
        dialog->findChild<QComboBox *>("registerCategory")->setCurrentText("Other");
        dialog->findChild<QPlainTextEdit *>("registerDescription")->setPlainText("The cooler on floor 2 leaks.");
        dialog->form()->submit();
    });
    registerScreen->openForm();
    ASSERT_TRUE(test::waitUntil([&] { return registerScreen->list()->rowCount() == 2; }));
    bool typed = false;
    for (const auto &doc : cloudAll("helpdesk_complaints")) {
        // Nobody types this title, so finding it would mean the register stored something other
        // than the form's content.
        EXPECT_NE(doc.data["title"], "Bus arriving late");
        if (doc.data["title"] == "Water cooler broken") {
            typed = true;
            EXPECT_EQ(doc.data["category"], "Other");
            EXPECT_EQ(doc.data["description"], "The cooler on floor 2 leaks.");
            // The form has no part in these two: they come from the signed-in user.
            EXPECT_EQ(doc.data["submittedBy"], "alice");
            EXPECT_EQ(doc.data["userId"], "alice");
            const QString number = QString::fromStdString(doc.data["complaintNumber"]);
            // New complaints are stored with the day and time already in the number, unlike the
            // seeded one, which is only converted for display.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^CMP-\\d{8}-\\d{6}$")).match(number).hasMatch())
                << number.toStdString();
        }
    }
    EXPECT_TRUE(typed);

    // "closed" in lower case is still open.
    auto *dashboard = open(new helpdesk::HelpdeskDashboardScreen(*container, [this](const QString &to) { pushed << to; }));
    // Two open entries: the seeded one with its lower-case status and the one just typed. The
    // comparison with the closing status is therefore exact about case.
    ASSERT_TRUE(test::waitUntil([&] { return dashboard->countText("Open Complaints") == "2"; }));
    EXPECT_EQ(dashboard->countText("New Suggestions"), "0");
}

TEST_F(SupportDeskScreensTest, TheOfficeAnswersEveryRegistersEntriesThroughTheRowAction)
{
    for (const RegisterCase &c : oneEntryOfEachRegister()) {
        SCOPED_TRACE(c.path);
        // A teacher reads her own entries but cannot answer them.
        signIn("alice");
        auto *mine = c.open();
        ASSERT_TRUE(test::waitUntil([&] { return mine->list()->rowCount() == 1; }));
        auto *action = mine->findChild<QPushButton *>("registerRowAction");
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), c.action);
        // The row is selected first, so the disabled button can only be put down to the teacher's
        // role and not to a missing selection.
        mine->list()->selectId(mine->list()->idAt(0));
        EXPECT_FALSE(action->isEnabled());

        // The register is opened anew for the principal, so the button's state is worked out for
        // the new role.
        signIn("principal", auth::UserRole::schoolAdmin);
        auto *screen = c.open();
        ASSERT_TRUE(test::waitUntil([&] { return screen->list()->rowCount() == 1; }));
        bool shown = false;
        screen->setFormHook([&](presentation::FormDialog *dialog) {
            auto *status = dialog->findChild<QComboBox *>("registerEntryStatus");
            ASSERT_NE(status, nullptr);
            // Also holds for the suggestion and the service request, which were seeded without a
            // status: a missing one is offered as Pending.
            EXPECT_EQ(status->currentText(), "Pending");
            shown = true;
            status->setCurrentText("Resolved");
            dialog->findChild<QPlainTextEdit *>("registerEntryRemark")->setPlainText("Replaced on Monday");
            dialog->form()->submit();
        });
        screen->list()->selectId(screen->list()->idAt(0));
        auto *answer = screen->findChild<QPushButton *>("registerRowAction");
        ASSERT_TRUE(answer->isEnabled());
        answer->click();
        EXPECT_TRUE(shown);
        // The fallback to an empty object lets the wait go on if the document cannot be read at
        // that moment.
        ASSERT_TRUE(test::waitUntil([&] { return cloudDoc(c.path).value_or(Json::object()).value("status", "") == "Resolved"; }));
        const Json stored = *cloudDoc(c.path);
        EXPECT_EQ(stored.value(c.remarkField, ""), "Replaced on Monday");
        // The entry stays the submitter's and keeps what it said.
        EXPECT_EQ(stored.value("userId", ""), "alice");
        EXPECT_EQ(stored.value("submittedBy", ""), "alice");
        EXPECT_EQ(stored.value("schoolId", ""), "S1");
        // The open register has to pick up the saved status by itself; nothing here reloads it.
        ASSERT_TRUE(test::waitUntil([&] { return lastColumn(screen) == "Resolved"; }));
        EXPECT_EQ(toast(), "Status saved: Resolved");
    }
    // The answered complaint no longer counts as open.
    auto *dashboard = open(new helpdesk::HelpdeskDashboardScreen(*container, [this](const QString &to) { pushed << to; }));
    // The resolved service request is still counted, whereas a resolved complaint is not: this
    // card counts requests, the other one open complaints. Waiting for the 1 first gives the
    // dashboard time to load before the 0 is checked.
    ASSERT_TRUE(test::waitUntil([&] { return dashboard->countText("Service Requests") == "1"; }));
    EXPECT_EQ(dashboard->countText("Open Complaints"), "0");
}

// Two administrators answer one entry. The later answer is based on a state that has since
// changed, so it must be refused without overwriting the first, and must then be possible from the
// fresh state.
TEST_F(SupportDeskScreensTest, AnAnswerToAnEntryAnotherAdministratorAnsweredMeanwhileIsRefusedAndShowsTheirs)
{
    for (const RegisterCase &c : oneEntryOfEachRegister()) {
        SCOPED_TRACE(c.path);
        signIn("principal", auth::UserRole::schoolAdmin);
        auto *screen = c.open();
        ASSERT_TRUE(test::waitUntil([&] { return screen->list()->rowCount() == 1; }));
        screen->list()->selectId(screen->list()->idAt(0));
        auto *answer = screen->findChild<QPushButton *>("registerRowAction");
        bool refused = false;
        screen->setFormHook([&](presentation::FormDialog *dialog) {
            // While this dialog is open, another administrator answers the entry.
            Json other = *cloudDoc(c.path);
            other["status"] = "In Progress";
            other[c.remarkField] = "Electrician called";
            // Written directly to the cloud, past the open screen, so the dialog still holds the
            // status and remark it was opened with.
            putCloud(c.path, other);
            dialog->findChild<QComboBox *>("registerEntryStatus")->setCurrentText("Resolved");
            dialog->findChild<QPlainTextEdit *>("registerEntryRemark")->setPlainText("Replaced on Monday");
            dialog->form()->submit();
            // The refusal comes only after the cloud has been consulted, so the wait takes place
            // inside the hook, while the dialog and its error label still exist.
            refused = test::waitUntil([&] { return formShowsError(dialog, helpdesk::kRegisterEntryChanged); });
        });
        answer->click();
        EXPECT_TRUE(refused);
        const Json kept = *cloudDoc(c.path);
        EXPECT_EQ(kept.value("status", ""), "In Progress");
        EXPECT_EQ(kept.value(c.remarkField, ""), "Electrician called");
        // The register is read again: the row and the next opening show the other administrator's answer,
        // and an answer given to it is saved.
        ASSERT_TRUE(test::waitUntil([&] { return lastColumn(screen) == "In Progress"; }));
        screen->setFormHook([&](presentation::FormDialog *dialog) {
            EXPECT_EQ(dialog->findChild<QComboBox *>("registerEntryStatus")->currentText(), "In Progress");
            EXPECT_EQ(dialog->findChild<QPlainTextEdit *>("registerEntryRemark")->toPlainText(), "Electrician called");
            dialog->findChild<QComboBox *>("registerEntryStatus")->setCurrentText("Resolved");
            // Only the status was changed, so the other administrator's remark goes back as it was
            // loaded and must survive the save.
            dialog->form()->submit();
        });
        screen->list()->selectId(screen->list()->idAt(0));
        answer->click();
        ASSERT_TRUE(test::waitUntil([&] { return cloudDoc(c.path)->value("status", "") == "Resolved"; }));
        EXPECT_EQ(cloudDoc(c.path)->value(c.remarkField, ""), "Electrician called");
    }
}

TEST_F(SupportDeskScreensTest, TicketDialogShowsTheFixedMailboxAndTheAboutBoxHasItsIcon)
{
    signIn("alice");
    auto *tickets = open(new support::TicketListScreen(*container));
    ASSERT_TRUE(test::waitUntil([&] { return tickets->list()->visiblePanel() != "loading"; }));
    tickets->setDialogHook([](presentation::FormDialog *dialog) {
        auto *to = dialog->form()->textField("toEmail");
        EXPECT_EQ(to->text(), "help@veltra.test");
        EXPECT_TRUE(to->lineEdit()->isReadOnly());
        EXPECT_EQ(dialog->findChild<QLabel *>("ticketDefaultEmail")->text(), "Default: help@veltra.test");
        dialog->form()->textField("problem")->setText("  Printer jams ");
        // Submitted without details on purpose. The dialog has to stay open for the second submit,
        // and the single ticket counted at the end shows that this first attempt stored nothing.
        dialog->form()->submit();
        dialog->findChild<QPlainTextEdit *>("ticketDetails")->setPlainText("Jams on A4.");
        dialog->form()->submit();
    });
    tickets->openNewTicket();
    ASSERT_TRUE(test::waitUntil([&] { return toast() == "Ticket submitted to help@veltra.test"; }));
    ASSERT_TRUE(test::waitUntil([&] { return tickets->list()->rowCount() == 1; }));
    // The spaces typed around the problem are gone from the saved ticket.
    EXPECT_EQ(tickets->list()->model()->data(tickets->list()->model()->index(0, 0)).toString(), "Problem: Printer jams");
    EXPECT_EQ(tickets->list()->model()->data(tickets->list()->model()->index(0, 2)).toString(), "help@veltra.test");
    EXPECT_EQ(cloudAll("support_tickets").size(), 1u);

    // The logo when it loads, a plain icon otherwise.
    QTemporaryDir folder;
    QImage logo(200, 100, QImage::Format_ARGB32);
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(folder.filePath("logo.png")));
    const QPixmap icon = support::supportAboutIcon(folder.filePath("logo.png"));
    EXPECT_EQ(icon.width(), 48);
    // A pixel well inside the icon: red proves that the logo's own picture was drawn, and the same
    // spot must not be red in the fallback.
    EXPECT_EQ(icon.toImage().pixelColor(24, 12), QColor(Qt::red));
    const QPixmap fallback = support::supportAboutIcon(folder.filePath("missing.png"));
    EXPECT_FALSE(fallback.isNull());
    EXPECT_NE(fallback.toImage().pixelColor(24, 12), QColor(Qt::red));

    auto *dashboard = open(new support::SupportDashboardScreen(*container, [this](const QString &to) { pushed << to; }));
    QPixmap shown;
    // The presenter takes the place of the about box and keeps the pixmap, so no dialog has to be
    // closed.
    dashboard->setAboutPresenter([&](QWidget *, const QString &, const QString &, const QPixmap &pixmap) { shown = pixmap; });
    dashboard->showAbout();
    EXPECT_FALSE(shown.isNull());
}

TEST_F(SupportDeskScreensTest, NoSchoolMeansNoTicketsNoQuestionsAndAnErrorForABrokenList)
{
    putCloud("faqs/f0", Json {{"question", "Q"}, {"answer", "A"}, {"category", "C"}, {"schoolId", ""}});
    signIn("op", auth::UserRole::teacher, std::nullopt);
    auto *faqs = open(new support::FaqListScreen(*container));
    // A question is stored, yet a user without a school gets the notice for an empty list and not
    // an error.
    ASSERT_TRUE(test::waitUntil([&] { return faqs->statusText() == "No FAQs available."; }));

    signIn("alice");
    putCloud("faqs/f1", Json {{"question", "How?"}, {"answer", "Like this."}, {"category", "Fees"}, {"schoolId", "S1"}});
    // The questions were written behind the provider's back, so it is told to read again. The
    // screen opened for the first user stays open and has to follow.
    container->invalidate(support::faqListProvider);
    ASSERT_TRUE(test::waitUntil([&] { return faqs->tree()->topLevelItemCount() == 1; }));
    EXPECT_EQ(faqs->tree()->topLevelItem(0)->text(0), "How?");
    EXPECT_EQ(faqs->tree()->topLevelItem(0)->text(1), "Category: Fees");
    EXPECT_EQ(faqs->tree()->topLevelItem(0)->child(0)->text(0), "Like this.");

    // This question has neither an answer nor a category. One such record turns the whole list
    // into an error, although the other question can still be read.
    putCloud("faqs/f2", Json {{"question", "Broken"}, {"schoolId", "S1"}});
    container->invalidate(support::faqListProvider);
    ASSERT_TRUE(test::waitUntil([&] { return faqs->statusText().startsWith("Error: "); }));
}

TEST(ChatMessageModelTest, TheListsFirstElementIsTheBottomRow)
{
    chat::ChatMessage newest {"m2", "r", "me", "newest", QDateTime(QDate(2026, 1, 1), QTime(9, 2)), false};
    chat::ChatMessage older {"m1", "r", "you", "older", QDateTime(QDate(2026, 1, 1), QTime(9, 1)), false};
    chat::ChatMessageModel model;
    // The list arrives newest first and the model turns it round: with two messages, element 0
    // becomes row 1 and element 1 becomes row 0. The id given here is compared with each sender to
    // decide whose message it is.
    model.setMessages({newest, older}, "me");
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), "older");
    EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), "newest");
    EXPECT_FALSE(model.data(model.index(0), chat::ChatMessageModel::MineRole).toBool());
    EXPECT_TRUE(model.data(model.index(1), chat::ChatMessageModel::MineRole).toBool());
    // Own messages sit on the right, the others' on the left.
    const QRect row(0, 0, 600, 60);
    // The row spans x 0 to 599, since QRect::right() is the left edge plus the width minus 1. A
    // margin of 8 puts the right edge of an own bubble at 591, and the left edge of another
    // person's at 8.
    EXPECT_EQ(chat::ChatBubbleDelegate::bubbleRect(row, "hi", QFont(), true).right(), 600 - 8 - 1);
    EXPECT_EQ(chat::ChatBubbleDelegate::bubbleRect(row, "hi", QFont(), false).left(), 8);
}
