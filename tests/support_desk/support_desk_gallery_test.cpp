// The chat, helpdesk and support screens rendered in both themes, for looking at them: only when
// VELTRA_GALLERY_DIR names a folder.
#include "support_desk_test_support.h"

#include "core/presentation/desktop_services.h"
#include "core/presentation/form_view.h"
#include "core/providers/providers.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/chat/presentation/chat_providers.h"
#include "features/chat/presentation/chat_screens.h"
#include "features/helpdesk/presentation/helpdesk_screens.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/support/presentation/support_providers.h"
#include "features/support/presentation/support_screens.h"
#include "support/gallery_themes.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/package_info.h"

#include <QLineEdit>
#include <QTest>

using namespace veltra;

namespace {

class SupportDeskGalleryTest : public test::SupportDeskTest
{
};

TEST_F(SupportDeskGalleryTest, ScreensInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    qputenv("VELTRA_FEEDBACK_INBOX", "feedback@veltra.test");
    putUser("alice", "S1");
    putUser("bob", "S1");
    putCloud("chatRooms/r1", Json {{"participantIds", {"alice", "bob"}}, {"type", "direct"},
                                   {"lastMessageText", "See you at the staff meeting."}});
    putCloud("chatRooms/r2", Json {{"participantIds", {"alice", "kiran"}}, {"type", "direct"},
                                   {"lastMessageText", "The fee list is ready."}});
    putCloud("chatRooms/r3", Json {{"participantIds", {"alice", "bob", "kiran"}}, {"type", "group"},
                                   {"name", "Class 7 teachers"}});
    const char *lines[] = {"Good morning! Is the science lab free at 11?", "Yes, after period 3.",
                           "Great, I will bring class 7B for the practical on lenses. It may run a little over the "
                           "bell, so please tell the next teacher.",
                           "No problem. I will let Mrs Iyer know.", "Thanks!"};
    for (int i = 0; i < 5; ++i) {
        putCloud(QStringLiteral("chatRooms/r1/messages/m%1").arg(i),
                 Json {{"roomId", "r1"}, {"senderId", i % 2 ? "bob" : "alice"}, {"text", lines[i]}, {"isRead", true},
                       {"timestamp", platform::cloud::timestampValue(Timestamp::fromDateTime(
                                         QDateTime(QDate(2026, 3, 5), QTime(9, i))))}});
    }
    const Json complaint {{"complaintNumber", "CMP-1741"}, {"type", "parent"}, {"category", "Transport"},
                          {"priority", "High"}, {"submittedBy", "Ravi Kumar"}, {"title", "Bus arriving late"},
                          {"description", "Bus 4 is late."}, {"status", "Pending"}, {"createdDate", "2026-03-01"},
                          {"schoolId", "S1"}, {"userId", "alice"}};
    putCloud("helpdesk_complaints/c1", complaint);
    Json closed = complaint;
    closed["complaintNumber"] = "CMP-1702";
    closed["title"] = "Broken bench in 6A";
    closed["status"] = "Closed";
    closed["priority"] = "Low";
    putCloud("helpdesk_complaints/c2", closed);
    putCloud("helpdesk_suggestions/s1", Json {{"title", "Add more books to library"}, {"description", "d"},
                                              {"submittedBy", "Asha Rao"}, {"department", "Library"},
                                              {"date", "2026-03-02"}, {"schoolId", "S1"}, {"userId", "alice"}});
    putCloud("support_tickets/t1", Json {{"title", "Printer jams"}, {"description", "The office printer jams on A4."},
                                         {"status", "Open"}, {"priority", "High"}, {"schoolId", "S1"},
                                         {"userId", "alice"}, {"createdAt", "2026-03-04T10:00:00.000"}});
    putCloud("faqs/f1", Json {{"question", "How do I reset a parent's password?"},
                              {"answer", "Open Users, choose the parent and use Reset password."},
                              {"category", "Accounts"}, {"schoolId", "S1"}});
    putCloud("faqs/f2", Json {{"question", "Where are fee receipts kept?"}, {"answer", "Under Fees, Receipts."},
                              {"category", "Fees"}, {"schoolId", "S1"}});

    const auto repository = chatRepository();
    providers::ProviderContainer c(std::vector<providers::Override> {
        saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::shared_ptr<platform::DocumentStore>(store)),
        chat::chatRepositoryProvider.overrideWithValue(std::shared_ptr<chat::ChatRepository>(repository)),
        presentation::packageInfoProvider.overrideWithValue(std::shared_ptr<platform::PackageInfo>(
            std::make_shared<platform::FixedPackageInfo>(platform::PackageDetails {"Veltra", "1.4.0", "77"}))),
        support::supportMailboxProvider.overrideWithValue(QStringLiteral("help@veltra.test")),
        auth::authProvider.overrideWith([](providers::Ref &) {
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        })});
    auth::AppUser user;
    user.uid = "alice";
    user.email = "alice@school.in";
    user.firstName = "Alice";
    user.role = auth::UserRole::schoolAdmin;
    user.schoolId = QStringLiteral("S1");
    c.read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));

    test::inBothThemes(dir, {QSize(1200, 760), 1200}, [&](const test::GallerySaver &save) {
        const QString suffix = save.suffix();
        chat::ChatListScreen rooms(c, {});
        save(&rooms, QStringLiteral("chat_list"));
        chat::ChatRoomScreen room(c, QStringLiteral("r1"));
        room.input()->setText(QStringLiteral("See you there"));
        save(&room, QStringLiteral("chat_room"));
        helpdesk::HelpdeskDashboardScreen desk(c, {});
        save(&desk, QStringLiteral("helpdesk_dashboard"));
        helpdesk::ComplaintRegisterScreen complaints(c);
        save(&complaints, QStringLiteral("complaint_register"));
        helpdesk::SuggestionBoxScreen suggestions(c);
        save(&suggestions, QStringLiteral("suggestion_box"));
        helpdesk::ServiceRequestsScreen requests(c);
        save(&requests, QStringLiteral("service_requests"));
        helpdesk::HelpdeskReportsScreen reports;
        save(&reports, QStringLiteral("helpdesk_reports"));
        helpdesk::FeedbackBugsScreen feedback(c);
        feedback.takeScreenshot(QStringLiteral("fee-page.png"), QByteArray(1200, 'x'));
        save(&feedback, QStringLiteral("feedback_bugs"));
        support::SupportDashboardScreen supportHub(c, {});
        save(&supportHub, QStringLiteral("support_dashboard"));
        support::FaqListScreen faqs(c);
        save(&faqs, QStringLiteral("faq_list"));
        support::TicketListScreen tickets(c);
        save(&tickets, QStringLiteral("ticket_list"));
        auto *dialog = tickets.createTicketDialog();
        dialog->resize(520, 460);
        dialog->show();
        QTest::qWait(600);
        EXPECT_TRUE(dialog->grab().save(dir + QStringLiteral("/new_ticket_dialog_") + suffix + QStringLiteral(".png")));
        dialog->close();
        delete dialog;
    });
    qunsetenv("VELTRA_FEEDBACK_INBOX");
}

} // namespace
