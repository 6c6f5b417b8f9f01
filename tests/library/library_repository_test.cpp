// The library repository on the embedded back end: issue and return in one transaction, the member's loan
// limit under concurrency, lists that survive a malformed document, and the offline road (circulation
// refused, book saves queued and uploaded).
#include "library_test_support.h"

#include "core/cache/app_cache.h"

namespace veltra::library {
namespace {

using test::libraryBook;
using test::libraryLoan;
using test::libraryMorning;

using LibraryRepositoryTest = test::LibraryBackendTest;

// Follows one copy out and back: 2, then 1 after the issue, then 2 again. After each step both the
// loan document and the book's count are read from the back end, as the two must change together.
TEST_F(LibraryRepositoryTest, IssueAndReturnMoveOneCopyInOneTransaction)
{
    const Book book = libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 2);
    putBook(book);
    const BookTransaction loan = libraryLoan(QStringLiteral("L1"), book, QStringLiteral("m1"));
    ASSERT_TRUE(test::awaitTask(repository->issueBook(loan)).has_value());
    EXPECT_EQ(copiesOf(QStringLiteral("b1")), 1);
    const auto stored = doc(QStringLiteral("library_transactions/L1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("status"), "Issued");
    EXPECT_EQ(stored->at("memberId"), "m1");
    // The local tables follow the transaction.
    const auto row = bootstrap->localDb()->store().rowNow(database::LocalEntityType::libraryBook, QStringLiteral("b1"));
    ASSERT_TRUE(row);
    // The local row carries the new count and is not dirty: the change is already in the back end,
    // so there is nothing to upload.
    EXPECT_EQ(row->at("payload").at("availableCopies"), 1);
    EXPECT_EQ(row->at("dirty"), false);

    // The caller closes the loan and the repository stores what it is given. Whether the loan may
    // still be returned is decided by the stored document, which is why sending the same closed
    // loan a second time is refused.
    BookTransaction closed = loan;
    closed.status = QStringLiteral("Returned");
    closed.returnDate = libraryMorning().addDays(3);
    ASSERT_TRUE(test::awaitTask(repository->returnBook(closed)).has_value());
    EXPECT_EQ(copiesOf(QStringLiteral("b1")), 2);
    EXPECT_EQ(doc(QStringLiteral("library_transactions/L1"))->at("status"), "Returned");

    // Returned again (a retry, or a second desk): refused, the copies stay.
    EXPECT_EQ(test::failureText(test::awaitTask(repository->returnBook(closed))), "Transaction is not open for return");
    // The cap at the quantity would also leave 2 here; it is the refusal text above that shows the
    // second return was turned away.
    EXPECT_EQ(copiesOf(QStringLiteral("b1")), 2);
}

// A member with open loans but no counter (imported or restored data): an issue with the default limits, as
// the quick desk makes it, starts the counter from the loans the member holds.
TEST_F(LibraryRepositoryTest, AMembersFirstCounterCountsTheLoansAlreadyOpen)
{
    // Five copies for four attempts, so the stock can never be the reason of a refusal.
    const Book book = libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 5);
    putBook(book);
    for (const char *id : {"old1", "old2"}) {
        // Written straight into the store, past issueBook, so no counter document comes into
        // being.
        putLoan(libraryLoan(QString::fromLatin1(id), book, QStringLiteral("m1")));
    }
    ASSERT_TRUE(test::awaitTask(repository->issueBook(libraryLoan(QStringLiteral("L3"), book, QStringLiteral("m1")))).has_value());
    // The counter is one document for each pair of school and member, and its id is built from
    // both.
    const auto counter = doc(QStringLiteral("library_member_loans/")
                             + LibraryRepositoryImpl::memberLoansId(QStringLiteral("s1"), QStringLiteral("m1")));
    ASSERT_TRUE(counter);
    // The counter keeps loan ids rather than a number: old1 and old2 found in the store, plus the
    // new L3.
    EXPECT_EQ(counter->at("openLoanIds").size(), 3u);
    LibraryIssueLimits limits;
    // The known loan ids stay empty, so the refusal of L4 must come from the three ids in the
    // stored counter.
    limits.maxOpenLoans = 3;
    EXPECT_EQ(test::failureText(test::awaitTask(repository->issueBook(libraryLoan(QStringLiteral("L4"), book, QStringLiteral("m1")), limits))),
              "Member has reached max active issues (3)");
}

TEST_F(LibraryRepositoryTest, NoLoanWithoutACopyAndNoCopyBeyondTheQuantity)
{
    Book empty = libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 1);
    // The quantity stays 1: what counts for an issue is the copies available, not the copies
    // owned.
    empty.availableCopies = 0;
    putBook(empty);
    EXPECT_EQ(test::failureText(test::awaitTask(repository->issueBook(libraryLoan(QStringLiteral("L1"), empty, QStringLiteral("m1"))))),
              "No copies available");
    // A refused issue leaves no trace: no loan document, and the count does not drop below zero.
    EXPECT_FALSE(doc(QStringLiteral("library_transactions/L1")));
    EXPECT_EQ(copiesOf(QStringLiteral("b1")), 0);

    // Never stored, so the issue has no book to take a copy from.
    const Book missing = libraryBook(QStringLiteral("gone"), QStringLiteral("Gone"));
    EXPECT_EQ(test::failureText(test::awaitTask(repository->issueBook(libraryLoan(QStringLiteral("L2"), missing, QStringLiteral("m1"))))),
              "Book not found");
    const Book theirs = libraryBook(QStringLiteral("b9"), QStringLiteral("Theirs"), 2, QStringLiteral("s2"));
    putBook(theirs);
    BookTransaction intoOurs = libraryLoan(QStringLiteral("L3"), theirs, QStringLiteral("m1"));
    // The loan claims school s1 while its book belongs to s2. The book is then treated as if it
    // did not exist, with the same message as for a missing one.
    intoOurs.schoolId = QStringLiteral("s1");
    EXPECT_EQ(test::failureText(test::awaitTask(repository->issueBook(intoOurs))), "Book not found");
    EXPECT_EQ(countDocs(QStringLiteral("library_transactions")), 0);

    // A full shelf: a return leaves the copies at the quantity.
    const Book full = libraryBook(QStringLiteral("b2"), QStringLiteral("Botany"), 2);
    putBook(full);
    // The loan is put in directly, so the shelf still shows 2 of 2 although one is lent. Returning
    // it would make 3, and the quantity holds it at 2.
    putLoan(libraryLoan(QStringLiteral("L4"), full, QStringLiteral("m1")));
    BookTransaction closed = libraryLoan(QStringLiteral("L4"), full, QStringLiteral("m1"));
    closed.status = QStringLiteral("Returned");
    closed.returnDate = libraryMorning();
    ASSERT_TRUE(test::awaitTask(repository->returnBook(closed)).has_value());
    EXPECT_EQ(copiesOf(QStringLiteral("b2")), 2);
}

TEST_F(LibraryRepositoryTest, ReturnOfADeletedBookOrAMissingLoan)
{
    const Book book = libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 2);
    putBook(book);
    // The loan's book was deleted: the loan is updated, no book is written.
    const Book deleted = libraryBook(QStringLiteral("gone"), QStringLiteral("Gone"));
    putLoan(libraryLoan(QStringLiteral("L1"), deleted, QStringLiteral("m1")));
    BookTransaction closed = libraryLoan(QStringLiteral("L1"), deleted, QStringLiteral("m1"));
    closed.status = QStringLiteral("Returned");
    // A deleted book must not block the return, or the loan could never be closed.
    ASSERT_TRUE(test::awaitTask(repository->returnBook(closed)).has_value());
    EXPECT_EQ(doc(QStringLiteral("library_transactions/L1"))->at("status"), "Returned");
    // The return must not bring the book back as a new document.
    EXPECT_FALSE(doc(QStringLiteral("library_books/gone")));

    // A loan that does not exist fails and gives no copy back.
    Book lent = book;
    // One of two copies is out on purpose: on a full shelf the cap at the quantity would hide a
    // copy given back by mistake.
    lent.availableCopies = 1;
    putBook(lent);
    BookTransaction ghost = libraryLoan(QStringLiteral("nope"), book, QStringLiteral("m1"));
    ghost.status = QStringLiteral("Returned");
    const auto failed = test::awaitTask(repository->returnBook(ghost));
    ASSERT_FALSE(failed.has_value());
    // The text begins with the error code of the store, so only the start is compared.
    EXPECT_TRUE(test::failureText(failed).startsWith(QStringLiteral("not-found"))) << test::failureText(failed).toStdString();
    EXPECT_EQ(copiesOf(QStringLiteral("b1")), 1);
    EXPECT_FALSE(doc(QStringLiteral("library_transactions/nope")));
}

TEST_F(LibraryRepositoryTest, TwoDesksCannotIssueAFourthLoan)
{
    // Ten copies keep the stock out of the way, so that only the member's limit can refuse.
    const Book book = libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 10);
    putBook(book);
    LibraryIssueLimits limits;
    limits.maxOpenLoans = 3;
    for (int i = 0; i < 2; ++i) {
        // L0 and L1 fill two of the three places and are recorded in the member's counter.
        ASSERT_TRUE(test::awaitTask(repository->issueBook(libraryLoan(QStringLiteral("L%1").arg(i), book, QStringLiteral("m1")), limits)));
    }
    // Two desks, each having counted two open loans, issue at once: one of them gets the third.
    auto otherDesk = std::make_shared<LibraryRepositoryImpl>(collaborators());
    // Both desks pass the same two loans, a picture that is out of date for whichever comes
    // second.
    LibraryIssueLimits seen = limits;
    seen.knownOpenLoanIds = {QStringLiteral("L0"), QStringLiteral("L1")};
    // Both issues are started before either is awaited, so they can overlap. The list each desk
    // passes would allow a third loan to both; the refusal has to come from the counter as read
    // inside the transaction.
    auto first = repository->issueBook(libraryLoan(QStringLiteral("A"), book, QStringLiteral("m1")), seen);
    auto second = otherDesk->issueBook(libraryLoan(QStringLiteral("B"), book, QStringLiteral("m1")), seen);
    const auto a = test::awaitTask(std::move(first));
    const auto b = test::awaitTask(std::move(second));
    // Exactly one succeeds. Which one is left open, so the checks that follow must hold for either
    // winner.
    EXPECT_NE(a.has_value(), b.has_value());
    const auto &refused = a ? b : a;
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(test::failureText(refused), "Member has reached max active issues (3)");
    // L0, L1 and the winner make three loans and 10 - 3 = 7 copies; the refused issue took none.
    EXPECT_EQ(countDocs(QStringLiteral("library_transactions")), 3);
    EXPECT_EQ(copiesOf(QStringLiteral("b1")), 7);

    // A return frees a place; another member is not limited by this one.
    BookTransaction closed = libraryLoan(QStringLiteral("L0"), book, QStringLiteral("m1"));
    closed.status = QStringLiteral("Returned");
    ASSERT_TRUE(test::awaitTask(repository->returnBook(closed)).has_value());
    // The return took L0 off the counter, leaving two ids, so C fits as the third. D is counted
    // for m2 and is not affected.
    EXPECT_TRUE(test::awaitTask(repository->issueBook(libraryLoan(QStringLiteral("C"), book, QStringLiteral("m1")), limits)).has_value());
    EXPECT_TRUE(test::awaitTask(repository->issueBook(libraryLoan(QStringLiteral("D"), book, QStringLiteral("m2")), limits)).has_value());
    // A member whose loans came before the loan document: the loans counted by query seed it.
    LibraryIssueLimits legacy = limits;
    // These ids exist only in the argument, with no loan documents behind them, and m3 has no
    // counter yet. The three ids passed in are therefore enough to reach the limit.
    legacy.knownOpenLoanIds = {QStringLiteral("x1"), QStringLiteral("x2"), QStringLiteral("x3")};
    EXPECT_EQ(test::failureText(test::awaitTask(repository->issueBook(libraryLoan(QStringLiteral("E"), book, QStringLiteral("m3")), legacy))),
              "Member has reached max active issues (3)");
}

TEST_F(LibraryRepositoryTest, AMalformedDocumentIsSkippedAndTheRestListed)
{
    putBook(libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas")));
    putBook(libraryBook(QStringLiteral("b2"), QStringLiteral("Botany")));
    Json broken = bookToJson(libraryBook(QStringLiteral("b3"), QStringLiteral("Broken")));
    // Price is a required field, so this document cannot be read as a book.
    broken.erase("price");
    putDoc(QStringLiteral("library_books/b3"), broken);
    // Another school's book and one stored without a school are never listed.
    putBook(libraryBook(QStringLiteral("b4"), QStringLiteral("Theirs"), 1, QStringLiteral("s2")));
    putBook(libraryBook(QStringLiteral("b5"), QStringLiteral("Nobody's"), 1, QString()));
    // Must exist before the list is read, as it is to catch the line logged during the reading.
    test::LogCapture console;
    const auto books = test::awaitTask(repository->getBooks(QStringLiteral("s1")));
    ASSERT_TRUE(books.has_value()) << books.error().message().toStdString();
    // Five books are stored and two are listed: b3 cannot be read, b4 belongs to s2 and b5 has no
    // school.
    ASSERT_EQ(books->size(), 2U);
    EXPECT_EQ((*books)[0].title, "Atlas");
    EXPECT_EQ((*books)[1].title, "Botany");
    // Counts malformed documents only; the books left out because of their school do not add to
    // it.
    EXPECT_EQ(repository->skippedDocuments(), 1);
    EXPECT_EQ(console.count(QStringLiteral("[LibraryRepository] skipping malformed library_books document b3")), 1);
    // A blank school is refused outright instead of being answered with an empty list.
    EXPECT_EQ(test::failureText(test::awaitTask(repository->getBooks(QStringLiteral(" ")))), "No school selected");

    // The single read stays strict.
    EXPECT_FALSE(test::awaitTask(repository->getBookById(QStringLiteral("b3"))).has_value());
    // A missing book is a success holding no value, while the malformed b3 above is a failure, so
    // callers can tell the two apart.
    EXPECT_FALSE(test::awaitTask(repository->getBookById(QStringLiteral("none"))).value().has_value());
}

TEST_F(LibraryRepositoryTest, OfflineCirculationIsRefusedAndBookSavesAreQueuedThenUploaded)
{
    const Book book = libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 2);
    putBook(book);
    // Listing once while online brings Atlas onto the device; the offline list further down
    // depends on it.
    ASSERT_EQ(test::awaitTask(repository->getBooks(QStringLiteral("s1")))->size(), 1U);
    setOnline(false);
    // Issue, return and renewal all have to run against the stored documents in a transaction, so
    // none of them is put off until later. The three calls run in the order written, all of them
    // offline.
    for (const auto &outcome : {test::awaitTask(repository->issueBook(libraryLoan(QStringLiteral("L1"), book, QStringLiteral("m1")))),
                                test::awaitTask(repository->returnBook(libraryLoan(QStringLiteral("L1"), book, QStringLiteral("m1")))),
                                test::awaitTask(repository->renewLoan(libraryLoan(QStringLiteral("L1"), book, QStringLiteral("m1")), 1))}) {
        EXPECT_EQ(test::failureText(outcome), "Library circulation needs a connection");
    }
    EXPECT_EQ(countDocs(QStringLiteral("library_transactions")), 0);
    EXPECT_EQ(copiesOf(QStringLiteral("b1")), 2);

    // The list answers from the device; a new book goes to the local table and the write queue.
    Book added = libraryBook(QStringLiteral("1767000000000"), QStringLiteral("Zoology"), 4);
    added.schoolId = QStringLiteral("s1");
    // Saving offline reports success although the back end has not seen the book yet.
    ASSERT_TRUE(test::awaitTask(repository->saveBook(added)).has_value());
    const auto offline = test::awaitTask(repository->getBooks(QStringLiteral("s1")));
    ASSERT_TRUE(offline.has_value());
    ASSERT_EQ(offline->size(), 2U);
    EXPECT_EQ((*offline)[0].title, "Zoology");
    // Nothing reaches the back end before the upload.
    EXPECT_FALSE(doc(QStringLiteral("library_books/1767000000000")));
    const auto items = QCoro::waitFor(bootstrap->syncQueue()->allItems());
    // One item, the saved book: the three refused circulation calls have queued nothing.
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].entityType, "library_book");
    EXPECT_EQ(items[0].operation, "INSERT");

    setOnline(true);
    // The upload is asked for again until the document shows up, so the test does not depend on
    // the first pass finding the connection ready.
    ASSERT_TRUE(test::waitUntil([&] {
        test::awaitTask(bootstrap->syncManager()->uploadPending());
        return doc(QStringLiteral("library_books/1767000000000")).has_value();
    }));
    const auto uploaded = doc(QStringLiteral("library_books/1767000000000"));
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->at("title"), "Zoology");
    EXPECT_EQ(uploaded->at("schoolId"), "s1");
    // What the upload made of it still reads as a book.
    const auto again = test::awaitTask(repository->refreshBooks(QStringLiteral("s1")));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->size(), 2U);
    // Books that cannot be read would be dropped and counted here, so 0 shows that the uploaded
    // form still has all required fields.
    EXPECT_EQ(repository->skippedDocuments(), 0);
    // The upload clears the mark that the local row was waiting with.
    EXPECT_EQ(bootstrap->localDb()->store().rowNow(database::LocalEntityType::libraryBook, QStringLiteral("1767000000000"))->at("dirty"), false);
}

// A book added on this desktop and not uploaded yet stays listed after the list was refreshed from the back
// end, which knows only the other books.
TEST_F(LibraryRepositoryTest, AListRefreshedFromTheBackEndKeepsTheBooksNotUploadedYet)
{
    // Stored in the back end only; this device has not listed it yet, so it can only arrive
    // through the refresh.
    putBook(libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 2));
    setOnline(false);
    Book added = libraryBook(QStringLiteral("1767000000000"), QStringLiteral("Zoology"), 4);
    added.schoolId = QStringLiteral("s1");
    ASSERT_TRUE(test::awaitTask(repository->saveBook(added)).has_value());
    // Paused before the connection returns. Otherwise Zoology might be uploaded first, and the
    // refresh would find it in the back end instead of having to keep the local row.
    bootstrap->syncManager()->pause();
    setOnline(true);
    // Sorted, as the order is not what is tested here. A failed result gives an empty list, so it
    // cannot match the two expected titles.
    const auto titles = [&](const Result<std::vector<Book>> &books) {
        QStringList out;
        for (const Book &book : books.value_or(std::vector<Book> {})) {
            out << book.title;
        }
        out.sort();
        return out;
    };
    const QStringList both {QStringLiteral("Atlas"), QStringLiteral("Zoology")};
    // Atlas comes from the back end, Zoology from the row not uploaded yet. A refresh that simply
    // replaced the local table would lose it.
    EXPECT_EQ(titles(test::awaitTask(repository->refreshBooks(QStringLiteral("s1")))), both);
    // Asked again through the normal road, to show that the refresh left both books in place and
    // did not merely return them once.
    EXPECT_EQ(titles(test::awaitTask(repository->getBooks(QStringLiteral("s1")))), both);
    ASSERT_TRUE(bootstrap->localDb()->store().rowNow(database::LocalEntityType::libraryBook, added.id).has_value());
}

TEST_F(LibraryRepositoryTest, ABookIdOfAnotherSchoolIsNotReplaced)
{
    // The id is already taken in the back end by a book of school s2.
    putBook(libraryBook(QStringLiteral("b1"), QStringLiteral("Theirs"), 1, QStringLiteral("s2")));
    Book forged = libraryBook(QStringLiteral("b1"), QStringLiteral("Ours"));
    // A save normally replaces the document with the same id, so the school of the stored one is
    // compared first. Without that, one school could overwrite the book of another by using its
    // id.
    EXPECT_EQ(test::failureText(test::awaitTask(repository->saveBook(forged))), "Record belongs to another school");
    EXPECT_EQ(doc(QStringLiteral("library_books/b1"))->at("title"), "Theirs");
}

} // namespace
} // namespace veltra::library
