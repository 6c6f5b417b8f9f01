// The library's and campus operations' notice publishers over the real notice service on the embedded back end.
#include "comms_test_support.h"

#include "core/enterprise/campus_notice_publisher.h"
#include "features/communications/data/communication_platform_service.h"
#include "features/communications/data/communication_repository_impl.h"
#include "features/inventory/data/campus_notice_adapter.h"
#include "features/library/data/library_notice_adapter.h"
#include "support/await_task.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::communications {
namespace {

// Runs the library and campus notice adapters against a real notice service and checks what lands
// in the store. Each adapter gets a provider that builds the service as librarian lib1 of S1, who
// has no right to manage notices. The checks then build fresh services as students of S1 and S2
// over the same documents, so what they see comes from the store and not from an object the
// publisher left behind. A publish has to finish before expectPublishedInS1 runs, and that helper
// expects exactly one notice in the store.
class NoticeAdaptersTest : public test::CommsBackendTest
{
protected:
    // The notice service as a member of `school` in `role` sees it.
    std::shared_ptr<CommunicationPlatformService> serviceFor(QString uid, QString role, QString school, bool manages)
    {
        const CommunicationActor actor {uid, role, school, manages, false};
        CommunicationPlatformDeps deps;
        deps.documents = documents;
        // The scope repeats the actor's school and uid, so the repository's reads and the
        // service's checks speak for the same person.
        deps.notices = std::make_shared<CommunicationRepositoryImpl>(documents, NoticeScope {school, false, uid});
        // The lambda holds its own copy of the actor because the service outlives this call; a
        // reference to the local would dangle.
        deps.actor = [actor] { return std::optional<CommunicationActor>(actor); };
        return std::make_shared<CommunicationPlatformService>(std::move(deps));
    }
    std::shared_ptr<CommunicationPlatformService> publisherService()
    {
        return serviceFor("lib1", "librarian", "S1", false);
    }

    // The one stored notice: a school-wide "Notice" for everybody with a published, school-scoped, unpinned
    // lifecycle of priority "Normal", visible to a student of S1 and to nobody of S2.
    void expectPublishedInS1(const QString &title, const QString &content, const QString &priority)
    {
        const auto notices = all("notices");
        // An assertion rather than an expectation, because front() on an empty list is undefined.
        ASSERT_EQ(notices.size(), 1u);
        const Json &stored = notices.front().data;
        EXPECT_EQ(stored.value("title", ""), title.toStdString());
        EXPECT_EQ(stored.value("content", ""), content.toStdString());
        EXPECT_EQ(stored.value("priority", ""), priority.toStdString());
        EXPECT_EQ(stored.value("audience", ""), "All");
        EXPECT_EQ(stored.value("type", ""), "Notice");
        EXPECT_EQ(stored.value("schoolId", ""), "S1");

        // Two layers come back: the call can fail, and a successful call can hold no lifecycle.
        // Both are checked before the double dereference below.
        const auto lifecycle = awaitTask(serviceFor("stu1", "student", "S1", false)->getLifecycle(notices.front().id));
        ASSERT_TRUE(lifecycle && *lifecycle) << "the notice has its lifecycle";
        const NoticeLifecycle &held = **lifecycle;
        EXPECT_EQ(held.schoolId.toStdString(), "S1");
        EXPECT_EQ(held.status, NoticeLifecycleStatus::published);
        EXPECT_EQ(held.scope.toStdString(), "school");
        EXPECT_TRUE(held.departmentIds.isEmpty() && held.classIds.isEmpty() && held.sectionIds.isEmpty()
                    && held.roleAudience.isEmpty());
        EXPECT_FALSE(held.expiresAt || held.scheduledAt || held.approvedBy);
        EXPECT_TRUE(held.publishedAt);
        EXPECT_FALSE(held.pinned);
        EXPECT_EQ(held.priority.toStdString(), "Normal") << "the lifecycle stays Normal whatever the notice's priority";

        const auto seen = awaitTask(serviceFor("stu1", "student", "S1", false)->listVisibleNotices());
        ASSERT_TRUE(seen) << seen.error().toString().toStdString();
        ASSERT_EQ(seen->size(), 1);
        EXPECT_EQ(seen->front().title, title);
        const auto elsewhere = awaitTask(serviceFor("stu2", "student", "S2", false)->listVisibleNotices());
        // Success is asserted first, so that a failed listing is not taken for an empty one.
        ASSERT_TRUE(elsewhere);
        EXPECT_TRUE(elsewhere->isEmpty()) << "another school does not see it";
    }

    template<typename T> static T awaitTask(QCoro::Task<T> task) { return test::awaitTask(std::move(task)); }
};

TEST_F(NoticeAdaptersTest, LibraryReturnNoticeArrivesOnTheSchoolBoard)
{
    library::LibraryNoticeAdapter adapter([this] { return publisherService(); });
    // The rupee sign makes the content check cover non-ASCII text too: the stored UTF-8 bytes must
    // equal those of the original string.
    library::LibraryNotice notice {QStringLiteral("3f2b8c1e-0000-4000-8000-000000000001"), "S1", "Book returned",
                                   QStringLiteral("Returned Dune. Fine: ₹10.00"), QDateTime::currentDateTimeUtc(),
                                   "High"};
    // Nothing is read from the call itself; the stored notice is the only evidence here, whereas
    // the campus adapter's result is checked as well.
    test::awaitTask(adapter.publish(notice));
    expectPublishedInS1("Book returned", QStringLiteral("Returned Dune. Fine: ₹10.00"), "High");
}

TEST_F(NoticeAdaptersTest, CampusNoticeArrivesOnTheSchoolBoardAndReportsItsOutcome)
{
    inventory::CampusNoticeAdapter adapter([this] { return publisherService(); });
    const auto published = awaitTask(adapter.publish({"S1", "Low stock alert", "Chalk (CH1) is low: 1 box (min 1).", "High"}));
    ASSERT_TRUE(published) << published.error().toString().toStdString();
    expectPublishedInS1("Low stock alert", "Chalk (CH1) is low: 1 box (min 1).", "High");

    // This provider hands out a null service, which the adapter has to turn into a failed result
    // instead of using it.
    inventory::CampusNoticeAdapter unwired([] { return std::shared_ptr<CommunicationPlatformService>(); });
    EXPECT_FALSE(awaitTask(unwired.publish({"S1", "Transport assigned", "Asha assigned to R1.", "Normal"})))
        << "without the notice service the caller hears of the failure";
}

} // namespace
} // namespace veltra::communications
