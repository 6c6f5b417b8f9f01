// The examination providers: signed out every list is empty, the analytics an empty map and a card "Not
// authenticated"; the school a list reads (a previewing operator's, none without a school); examination
// changes need a signed-in holder of examManage and update only the entry they are called on, and not a
// list still loading; publishing and generating from a card list.
#include "classroom_test_support.h"

#include "core/enterprise/audit_logger.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/providers/providers.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/examinations/presentation/examination_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/presentation/student_providers.h"
#include "support/school_user.h"

#include <qcoro/qcorotimer.h>

using namespace veltra;
using namespace veltra::examinations;
using test::waitUntil;

namespace {

// Queries of "examinations" wait while the gate is held.
class GatedStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;
    // Waits as a coroutine, so the event loop and the store's other operations go on while a
    // list's read is held back. The query is a by-value parameter and so outlives the waits.
    // Queries of other collections pass straight through.
    QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> runQuery(platform::Query query) override
    {
        // The flag is read again after each 5 ms sleep, so a test that sets it must also clear it,
        // or the query never ends.
        while (held && query.collectionPath() == QLatin1String("examinations")) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        co_return co_await FaultyDocumentStore::runQuery(std::move(query));
    }
    bool held = false;
};

// The active students of class 10 section A.
class SectionRoster : public test::ListedStudents
{
public:
    // Pages through three students, kid0 to kid2, by offset and limit alone; the query's other
    // fields are ignored.
    QCoro::Task<Result<std::vector<students::Student>>> getStudents(students::StudentQueryParams query) override
    {
        std::vector<students::Student> page;
        // Stops at the roster's end or the page's, whichever comes first: offset 0 with limit 2
        // gives kid0 and kid1, offset 2 with limit 2 gives kid2, and offset 3 gives an empty page.
        for (int i = query.offset; i < 3 && i < query.offset + query.limit; ++i) {
            students::Student s;
            s.id = QStringLiteral("kid%1").arg(i);
            s.schoolId = QStringLiteral("s1");
            s.classId = QStringLiteral("10");
            s.sectionId = QStringLiteral("A");
            page.push_back(s);
        }
        co_return page;
    }
};

// Reads the providers through a container over the gated store. A test stores documents, signs a
// user in, waits for a provider to settle and then checks both its state and the stored documents.
class ExaminationProvidersTest : public test::ClassroomTest
{
protected:
    // The base set-up comes first because the gated store is built over the platform's cloud
    // store.
    void SetUp() override
    {
        ClassroomTest::SetUp();
        gated = std::make_shared<GatedStore>(platform->cloud);
        makeContainer(std::nullopt);
    }
    // Takes things down in the reverse order of their dependence: the subscriptions into the
    // container, the container, and last the platform below the store its providers read.
    void TearDown() override
    {
        subscriptions.clear();
        container.reset();
        ClassroomTest::TearDown();
    }
    // The cloud repositories only, so that every read goes to the (gated) back end.
    void makeContainer(std::optional<QString> effective)
    {
        // Destroys the old container before the next is built; the assignment alone would keep
        // both alive during the construction. Subscriptions into the old one must be cleared by
        // the caller first.
        container.reset();
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::static_pointer_cast<platform::DocumentStore>(gated)),
            examinationOfflineBootstrapProvider.overrideWithValue(static_cast<hybrid::HybridOfflineBootstrap *>(nullptr)),
            enterprise::auditLoggerProvider.overrideWithValue(std::shared_ptr<enterprise::AuditLogger>()),
            students::studentRepositoryProvider.overrideWithValue(
                std::static_pointer_cast<students::StudentRepository>(std::make_shared<SectionRoster>())),
            auth::effectiveSchoolIdProvider.overrideWithValue(effective),
            auth::authProvider.overrideWith([](providers::Ref &) {
                // The notifier is built without collaborators, so the tests give it its user
                // through signIn. A container builds its own notifier, so a sign-in does not carry
                // over to the next container and has to follow makeContainer.
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
    }
    // Sets the authenticated state directly, with no sign-in call. An empty school makes a user
    // who belongs to none, which is separate from the effective school fixed in makeContainer.
    void signIn(auth::UserRole role, std::optional<QString> school, const QString &uid = QStringLiteral("u1"))
    {
        const auth::AppUser user = test::approvedUser(uid, role, std::move(school));
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }
    // Listens to the provider until its state is settled (data or error) and answers that state.
    template<typename P> auto settled(const P &provider)
    {
        // The callback does nothing; what counts is the subscription, which is kept so that the
        // provider stays listened to after this call returns.
        subscriptions.push_back(container->listen(provider, [](const auto &, const auto &) {}));
        // A timeout only records a failure and the state returned is then still loading, so
        // callers check for data or an error before they rely on it. The answer is a copy and does
        // not follow later changes.
        EXPECT_TRUE(waitUntil([&] { return !container->read(provider).isLoading(); }));
        return container->read(provider);
    }
    void putExamination(const QString &id, const QString &school, const QString &classId)
    {
        Examination e = examinationOf(QStringLiteral("Exam ") + id, 100);
        e.schoolId = school;
        e.classId = classId;
        Json doc = e.toJson();
        // The id is the last part of the document's path, so it is left out of the stored fields.
        doc.erase("id");
        putCloud(QStringLiteral("examinations/") + id, doc);
    }
    // Keeps the list's order, so a comparison also checks the order, and an index found in the ids
    // is valid in the list itself.
    static QStringList idsOf(const std::vector<Examination> &list)
    {
        QStringList ids;
        for (const Examination &e : list) {
            ids << e.id;
        }
        return ids;
    }

    // Shared with the container's override, so a test can hold queries or inject faults while the
    // providers are using the store.
    std::shared_ptr<GatedStore> gated;
    std::unique_ptr<providers::ProviderContainer> container;
    // Declared after the container, so it is also destroyed before it if the fixture goes away
    // without a full TearDown.
    std::vector<providers::ProviderSubscription> subscriptions;
};

} // namespace

TEST_F(ExaminationProvidersTest, SignedOutListsAreEmptyAndACardIsNotAuthenticated)
{
    putExamination(QStringLiteral("e1"), QStringLiteral("s1"), QStringLiteral("10"));
    putCloud(QStringLiteral("report_cards/c1"), Json {{"schoolId", "s1"}, {"examId", "e1"}, {"studentId", "kid0"}});
    // The documents exist and the store is out of reach, so a list that tried to read would meet a
    // failure; the empty answers must come from being signed out.
    gated->setUnreachable(true);
    EXPECT_TRUE(settled(examinationListProvider(ExaminationListArgs {})).valueOrPrevious()->empty());
    EXPECT_TRUE(settled(examMarksProvider(ExamMarksArgs {QStringLiteral("e1"), std::nullopt})).valueOrPrevious()->empty());
    EXPECT_TRUE(settled(examScheduleListProvider(QStringLiteral("e1"))).valueOrPrevious()->empty());
    EXPECT_TRUE(settled(studentMarksProvider(QStringLiteral("kid0"))).valueOrPrevious()->empty());
    EXPECT_TRUE(settled(reportCardListProvider(QStringLiteral("e1"))).valueOrPrevious()->empty());
    EXPECT_TRUE(settled(studentReportCardsProvider(QStringLiteral("kid0"))).valueOrPrevious()->empty());
    // An empty object, not a null value: the two compare unequal in this JSON library.
    EXPECT_EQ(*settled(resultAnalyticsProvider(QStringLiteral("e1"))).valueOrPrevious(), Json::object());
    // A single card has no empty form to fall back on, so here signed out is an error.
    const auto detail = settled(reportCardDetailProvider(QStringLiteral("c1")));
    ASSERT_TRUE(detail.hasError());
    ASSERT_TRUE(detail.error()->failure().has_value());
    EXPECT_EQ(detail.error()->failure()->message(), QStringLiteral("Not authenticated"));

    // Publishing and generating signed out do nothing: no loading, no error, nothing written.
    gated->setUnreachable(false);
    auto &cards = container->read(reportCardListProvider(QStringLiteral("e1")).notifier());
    wait(cards.publishReportCards());
    wait(cards.generateReportCards());
    // Being data rules out both loading and an error. The store is reachable again by now, so a
    // publish that was attempted would not have been stopped by the fault.
    const auto after = container->read(reportCardListProvider(QStringLiteral("e1")));
    EXPECT_TRUE(after.isData());
    // The card was stored without a status, so the key's absence shows that publishing never
    // touched it.
    EXPECT_FALSE(cloudDoc(QStringLiteral("report_cards/c1"))->contains("status"));

    // Examination changes refuse before anything is written: signed out, then without examManage.
    struct Case
    {
        const char *name;
        std::optional<auth::UserRole> role;
        const char *message;
    };
    // The signed-out case has to come first, because the container is kept between the passes and
    // the teacher's sign-in stays in it.
    for (const Case &c : {Case {"signed out", std::nullopt, "Not authenticated"},
                          Case {"teacher", auth::UserRole::teacher, "permission-denied: examManage is required"}}) {
        SCOPED_TRACE(c.name);
        if (c.role) {
            signIn(*c.role, QStringLiteral("s1"));
        }
        ASSERT_FALSE(settled(examinationListProvider(ExaminationListArgs {})).hasError());
        // Taken anew in each pass, once the list has settled for the present sign-in.
        auto &list = container->read(examinationListProvider(ExaminationListArgs {}).notifier());
        // Wrapped in functions so that each operation starts inside the try block below and not
        // while this list is built.
        const std::vector<std::function<QCoro::Task<void>()>> operations {
            [&] { return list.createExamination(examinationOf(QStringLiteral("New"), 100)); },
            [&] {
                Examination e = examinationOf(QStringLiteral("Renamed"), 100);
                e.id = QStringLiteral("e1");
                return list.updateExamination(e);
            },
            [&] { return list.deleteExamination(QStringLiteral("e1")); },
        };
        for (const auto &operation : operations) {
            try {
                wait(operation());
                // Records the failure without throwing, so the remaining operations are still
                // tried.
                ADD_FAILURE() << "an examination change went through";
            } catch (const std::exception &error) {
                // Looks for the message anywhere in the text, since the exception may add words
                // around it.
                EXPECT_NE(QString::fromUtf8(error.what()).indexOf(QString::fromLatin1(c.message)), -1) << error.what();
            }
        }
        const auto stored = cloudDoc(QStringLiteral("examinations/e1"));
        ASSERT_TRUE(stored.has_value());
        // The first name still being there shows that neither the renaming nor the deletion
        // reached the store.
        EXPECT_EQ((*stored)["name"], "Exam e1");
    }
}

TEST_F(ExaminationProvidersTest, TheSchoolAListReads)
{
    putExamination(QStringLiteral("e1"), QStringLiteral("s1"), QStringLiteral("10"));
    putExamination(QStringLiteral("e2"), QStringLiteral("s2"), QStringLiteral("10"));
    struct Case
    {
        const char *name;
        auth::UserRole role;
        std::optional<QString> userSchool;
        std::optional<QString> effective;
        QStringList ids;
    };
    const std::vector<Case> cases {
        {"a teacher of the school", auth::UserRole::teacher, QStringLiteral("s1"), std::nullopt, {QStringLiteral("e1")}},
        {"a previewing operator", auth::UserRole::superAdmin, std::nullopt, QStringLiteral("s2"), {QStringLiteral("e2")}},
        {"the previewed school before the user's", auth::UserRole::principal, QStringLiteral("s1"), QStringLiteral("s2"),
         {QStringLiteral("e2")}},
        {"a user without a school", auth::UserRole::principal, std::nullopt, std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The effective school is a fixed override, so each case needs its own container, and the
        // subscriptions into the old one must go before it does.
        subscriptions.clear();
        makeContainer(c.effective);
        signIn(c.role, c.userSchool);
        const auto state = settled(examinationListProvider(ExaminationListArgs {}));
        // Holds for the user without a school too: that case is an empty list, not an error.
        ASSERT_TRUE(state.isData());
        EXPECT_EQ(idsOf(*state.valueOrPrevious()), c.ids);
    }
}

TEST_F(ExaminationProvidersTest, ChangesUpdateOnlyTheEntryTheyAreCalledOn)
{
    signIn(auth::UserRole::schoolAdmin, QStringLiteral("s1"));
    putExamination(QStringLiteral("e1"), QStringLiteral("s1"), QStringLiteral("10"));
    // The two argument values select two separate entries of the provider, each with its own list,
    // though both cover class 10.
    const ExaminationListArgs everything;
    const ExaminationListArgs ofClass10 {QStringLiteral("10"), std::nullopt};

    // Created while the entry is still loading: not added by the operation; the build that follows reads it.
    gated->held = true;
    // Listening starts the build, whose query then stops at the gate. The subscription also keeps
    // the entry in use for the notifier reference below, which serves until the end of the test.
    subscriptions.push_back(container->listen(examinationListProvider(everything), [](const auto &, const auto &) {}));
    auto &all = container->read(examinationListProvider(everything).notifier());
    ASSERT_TRUE(container->read(examinationListProvider(everything)).isLoading());
    Examination created = examinationOf(QStringLiteral("Created while loading"), 100);
    // Completes although the gate is held, because the gate stops queries of the collection and
    // not writes.
    wait(all.createExamination(created));
    EXPECT_TRUE(container->read(examinationListProvider(everything)).isLoading());
    // The held query has not reached the store yet, so once released it finds both e1 and the new
    // examination, hence the two entries below.
    gated->held = false;
    ASSERT_TRUE(waitUntil([&] { return container->read(examinationListProvider(everything)).isData(); }));
    const auto loaded = *container->read(examinationListProvider(everything)).valueOrPrevious();
    ASSERT_EQ(loaded.size(), 2u);
    // The new examination's id is not known beforehand: taking e1 out of the two ids leaves it at
    // index 0.
    QStringList others = idsOf(loaded);
    ASSERT_TRUE(others.removeOne(QStringLiteral("e1")));
    const QString createdId = others.at(0);

    // Two loaded entries: a deletion through one leaves the other's list as it was.
    const auto classList = settled(examinationListProvider(ofClass10));
    ASSERT_EQ(classList.valueOrPrevious()->size(), 2u);
    wait(container->read(examinationListProvider(ofClass10).notifier()).deleteExamination(QStringLiteral("e1")));
    EXPECT_EQ(idsOf(*container->read(examinationListProvider(ofClass10)).valueOrPrevious()), QStringList {createdId});
    // Still two, with e1 among them, although the document itself is gone from the store.
    EXPECT_EQ(container->read(examinationListProvider(everything)).valueOrPrevious()->size(), 2u);
    EXPECT_FALSE(cloudDoc(QStringLiteral("examinations/e1")).has_value());

    // An update replaces the examination in the entry called, keeping its place; a creation appends.
    Examination renamed = loaded.at(idsOf(loaded).indexOf(createdId));
    renamed.name = QStringLiteral("Renamed");
    wait(all.updateExamination(renamed));
    wait(all.createExamination(examinationOf(QStringLiteral("Appended"), 100)));
    const auto now = *container->read(examinationListProvider(everything)).valueOrPrevious();
    // Three entries: e1, which this list still shows after the deletion through the other entry,
    // the renamed examination and the appended one.
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now.at(size_t(idsOf(now).indexOf(createdId))).name, QStringLiteral("Renamed"));
    EXPECT_EQ(now.back().name, QStringLiteral("Appended"));
    // Only the first created examination: the appended one was added through the other entry and
    // does not show up here.
    EXPECT_EQ(container->read(examinationListProvider(ofClass10)).valueOrPrevious()->size(), 1u);
}

TEST_F(ExaminationProvidersTest, PublishingAndGeneratingFromACardList)
{
    signIn(auth::UserRole::schoolAdmin, QStringLiteral("s1"));
    putExamination(QStringLiteral("e1"), QStringLiteral("s1"), QStringLiteral("10"));
    std::vector<StudentMark> marks;
    // Marks in both of the examination's subjects.
    for (int i = 0; i < 3; ++i) {
        for (const QString &subject : {QStringLiteral("Maths"), QStringLiteral("Science")}) {
            // Both subjects give kid0 50 marks, kid1 51 and kid2 52. The subject's first letter
            // keeps the ids apart, as in Mm0 and Sm0, so six documents are stored.
            StudentMark m = markOf(QStringLiteral("e1"), QStringLiteral("kid%1").arg(i), subject, 50 + i);
            m.id = subject.left(1) + QStringLiteral("m%1").arg(i);
            Json doc = m.toJson();
            doc.erase("id");
            putCloud(QStringLiteral("student_marks/") + m.id, doc);
        }
    }
    // Empty before generating, so the cards found later can only come from that step.
    ASSERT_TRUE(settled(reportCardListProvider(QStringLiteral("e1"))).valueOrPrevious()->empty());
    auto &cards = container->read(reportCardListProvider(QStringLiteral("e1")).notifier());

    // Generating grades the examination's own class and section; the entry reads the new cards.
    wait(cards.generateReportCards());
    // Looks the notifier up at each call, as the reference above was taken before the entry read
    // its new cards.
    const auto card = [&]() -> ReportCardList & { return container->read(reportCardListProvider(QStringLiteral("e1")).notifier()); };
    ASSERT_TRUE(waitUntil([&] { return container->read(reportCardListProvider(QStringLiteral("e1"))).isData(); }));
    const auto generated = *container->read(reportCardListProvider(QStringLiteral("e1"))).valueOrPrevious();
    // One card for each student, not for each mark: six marks make three cards.
    ASSERT_EQ(generated.size(), 3u);
    // Within this loop the name means the report card and hides the lambda above.
    for (const ReportCard &card : generated) {
        EXPECT_EQ(card.classId, QStringLiteral("10"));
        EXPECT_EQ(card.sectionId, QStringLiteral("A"));
        EXPECT_EQ(card.status, QStringLiteral("Generated"));
    }

    // A failed publish is the entry's error; publishing again finishes it.
    gated->setUnreachable(true);
    wait(card().publishReportCards());
    // The failed publish did not throw out of the wait, unlike a refused examination change; it is
    // found in the entry's state as soon as the call has ended.
    const auto failed = container->read(reportCardListProvider(QStringLiteral("e1")));
    ASSERT_TRUE(failed.hasError());
    // Only the start is compared, as the rest depends on the store's own error text.
    EXPECT_TRUE(failed.error()->failure()->message().startsWith(QStringLiteral("Failed to publish report cards: ")));
    gated->setUnreachable(false);
    wait(card().publishReportCards());
    ASSERT_TRUE(waitUntil([&] { return container->read(reportCardListProvider(QStringLiteral("e1"))).isData(); }));
    const auto published = container->read(reportCardListProvider(QStringLiteral("e1")));
    // The failed attempt followed by the successful one neither lost nor doubled a card.
    ASSERT_EQ(published.valueOrPrevious()->size(), 3u);
    for (const ReportCard &card : *published.valueOrPrevious()) {
        EXPECT_EQ(card.status, QStringLiteral("Published"));
    }
}
