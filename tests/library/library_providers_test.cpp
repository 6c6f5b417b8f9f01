// The library's and the visitor desk's providers: lists of the signed-in user's school, commands that need a
// user, the quick desk through the same transactions, and lists that follow a change of school.
#include "library_test_support.h"

#include "core/providers/provider_container.h"
#include "core/session/auth_providers.h"
#include "features/library/presentation/library_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/visitors/presentation/visitor_providers.h"

namespace veltra::library {
namespace {

using providers::ProviderContainer;

// Runs the real providers in a container whose outer dependencies are replaced by the embedded
// back end of the base fixture. A test stores documents, puts a user into the auth state with
// signIn, and then reads lists through loaded or calls commands on the notifiers.
class LibraryProvidersTest : public test::LibraryBackendTest
{
protected:
    void SetUp() override
    {
        // Must come first: the overrides below take the cloud store and the bootstrap that the
        // base fixture provides.
        test::LibraryBackendTest::SetUp();
        std::vector<providers::Override> overrides;
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(platform->cloud)));
        // A plain pointer: the fixture keeps ownership of the bootstrap, and the providers only
        // borrow it.
        overrides.push_back(libraryOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        overrides.push_back(visitors::visitorsOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        // No effective school is given, so the school the lists use has to come from the signed-in
        // user.
        overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>()));
        // The notifier gets no collaborators, since no test logs in for real; signIn sets its
        // state directly.
        overrides.push_back(auth::authProvider.overrideWith([](providers::Ref &) {
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        }));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    void TearDown() override
    {
        // The container goes before the back end, because its providers still hold the borrowed
        // bootstrap pointer.
        container.reset();
        test::LibraryBackendTest::TearDown();
    }

    // Replaces the auth state without a login. The uid is the same for every call, so a second
    // signIn with the same role and another school changes nothing but the school.
    void signIn(auth::UserRole role, const QString &school)
    {
        auth::AppUser user;
        user.uid = QStringLiteral("u1");
        user.role = role;
        user.approved = true;
        user.schoolId = school;
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }

    // Listens while waiting, so the provider stays in use until its first result, then returns the
    // state read last. Loading also ends with an error, which is why callers check isData before
    // they touch the value.
    template<typename P> auto loaded(const P &provider)
    {
        auto subscription = container->listen(provider, [](const auto &, const auto &) {});
        // EXPECT rather than ASSERT: the ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_TRUE(test::waitUntil([&] { return !container->read(provider).isLoading(); }, 20000));
        return container->read(provider);
    }

    std::unique_ptr<ProviderContainer> container;
};

TEST_F(LibraryProvidersTest, ListsAndCommandsNeedASignedInUser)
{
    // A book is in the store, so the empty list below comes from the missing user and not from an
    // empty library.
    putBook(test::libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas")));
    container->read(auth::authProvider.notifier()).setState(auth::AuthState::unauthenticated());
    const auto empty = loaded(booksProvider);
    ASSERT_TRUE(empty.isData());
    EXPECT_TRUE(empty.valueOrPrevious()->empty());
    // Without a user saveBook throws out of the awaited task; the flag stays false if it returns
    // normally or throws with another text.
    bool refused = false;
    try {
        test::awaitTask(container->read(booksProvider.notifier()).saveBook(test::libraryBook(QStringLiteral("b2"), QStringLiteral("X"))));
    } catch (const std::exception &error) {
        refused = QString::fromUtf8(error.what()) == QLatin1String("Not authenticated");
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(doc(QStringLiteral("library_books/b2")));
}

TEST_F(LibraryProvidersTest, TheQuickDeskIssuesThroughTheSameTransaction)
{
    // A single copy, so that the first issue empties the shelf and the second must be refused.
    Book last = test::libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 1);
    putBook(last);
    signIn(auth::UserRole::librarian, QStringLiteral("s1"));
    auto list = loaded(booksProvider);
    ASSERT_TRUE(list.isData());
    EXPECT_EQ(list.valueOrPrevious()->size(), 1U);

    // A book saved for another school goes to the user's school.
    Book added = test::libraryBook(QStringLiteral("b2"), QStringLiteral("Botany"), 1, QStringLiteral("elsewhere"));
    // The command replaces the school set on the book with that of the signed-in user before it
    // stores it.
    test::awaitTask(container->read(booksProvider.notifier()).saveBook(added));
    EXPECT_EQ(doc(QStringLiteral("library_books/b2"))->at("schoolId"), "s1");

    auto &desk = container->read(transactionsProvider.notifier());
    const auto loans = loaded(transactionsProvider);
    ASSERT_TRUE(loans.isData());
    test::awaitTask(desk.issueBook(test::libraryLoan(QStringLiteral("L1"), last, QStringLiteral("m1"))));
    // The issue also brings the loan list up to date; the test does not refresh it by hand.
    EXPECT_EQ(loaded(transactionsProvider).valueOrPrevious()->size(), 1U);
    EXPECT_EQ(copiesOf(QStringLiteral("b1")), 0);
    // The copy count of the books list follows.
    const auto books = loaded(booksProvider);
    ASSERT_TRUE(books.isData());
    // Two books are listed by now. Index 0 has to be Atlas, as Botany still has its one copy.
    EXPECT_EQ(books.valueOrPrevious()->at(0).availableCopies, 0);

    // No copy left: the plain issue is refused too and writes nothing.
    test::awaitTask(desk.issueBook(test::libraryLoan(QStringLiteral("L2"), last, QStringLiteral("m2"))));
    // Unlike saveBook without a user, a refused issue does not throw: the task ends normally and
    // the failure is found in the provider's state.
    const auto refused = container->read(transactionsProvider);
    ASSERT_TRUE(refused.error().has_value());
    EXPECT_EQ(refused.error()->failure(), ServerFailure(QStringLiteral("No copies available")));
    EXPECT_FALSE(doc(QStringLiteral("library_transactions/L2")));
}

TEST_F(LibraryProvidersTest, VisitorListsFollowTheSchool)
{
    // One visitor for each school, so a list of size 1 with the right name shows both that the own
    // guest is present and that the other school's is absent.
    for (const char *school : {"s1", "s2"}) {
        putDoc(QStringLiteral("visitor_entries/v_") + QString::fromLatin1(school),
               Json {{"schoolId", school}, {"name", std::string("Guest of ") + school}, {"mobile", "1"}, {"purpose", "x"},
                     {"personToMeet", "y"}, {"entryTime", "2026-03-02T10:00:00.000"}});
    }
    signIn(auth::UserRole::receptionist, QStringLiteral("s1"));
    auto first = loaded(visitors::visitorsProvider);
    ASSERT_TRUE(first.isData());
    ASSERT_EQ(first.valueOrPrevious()->size(), 1U);
    EXPECT_EQ(first.valueOrPrevious()->at(0).name, "Guest of s1");
    // Same container and same uid, and nothing is invalidated by hand: the change of school alone
    // must make the provider load again. A stale list would still name the guest of s1.
    signIn(auth::UserRole::receptionist, QStringLiteral("s2"));
    auto second = loaded(visitors::visitorsProvider);
    ASSERT_TRUE(second.isData());
    ASSERT_EQ(second.valueOrPrevious()->size(), 1U);
    EXPECT_EQ(second.valueOrPrevious()->at(0).name, "Guest of s2");
}

} // namespace
} // namespace veltra::library
