// The circulation rules on a fixed clock: due dates, whole late days and fines, the checks of issue, return
// and renewal, search, the overdue list and the stock summary.
#include "library_test_support.h"

#include "features/library/domain/library_engine.h"

namespace veltra::library {
namespace {

using test::libraryBook;
using test::libraryLoan;
using test::libraryMorning;

// The offsets are 64-bit on purpose: the largest one used below, 100 * kDay, is 8,640,000,000 ms
// and would not fit a 32-bit int.
constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// Each test gets a fresh clock standing at libraryMorning(), 2 March 2026 10:00, and an engine
// that reads it. Instants are passed in where a rule takes one; the other rules ask the clock, so
// a test moves time with clock->set instead of waiting.
class LibraryEngineTest : public ::testing::Test
{
protected:
    // Shared with the engine, so a later clock->set changes the engine's now as well. It has to be
    // declared before the engine, because members are initialised in the order of their
    // declaration.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(libraryMorning());
    LibraryEngine engine {clock};
};

TEST_F(LibraryEngineTest, LoansAreDueFourteenTimesTwentyFourHoursLater)
{
    // These QDateTime values are in local time, so the zone must be fixed for the clock change to
    // fall inside the loan. In Berlin summer time starts on 29 March 2026.
    test::ScopedTimeZone zone("Europe/Berlin");
    EXPECT_EQ(engine.defaultDueDate(libraryMorning()), QDateTime(QDate(2026, 3, 16), QTime(10, 0)));
    // Across the change to summer time the loan still lasts 336 hours.
    const QDateTime beforeChange(QDate(2026, 3, 20), QTime(10, 0));
    EXPECT_EQ(beforeChange.msecsTo(engine.defaultDueDate(beforeChange)), 14 * kDay);
    // 20 March 10:00 plus 336 hours is 3 April 11:00 on the wall clock, since one hour was skipped
    // on the way. Adding 14 calendar days would give 10:00 and a loan of only 335 hours.
    EXPECT_EQ(engine.defaultDueDate(beforeChange).time(), QTime(11, 0));
}

TEST_F(LibraryEngineTest, LateDaysAndFinesCountWholeDaysWithoutCap)
{
    // applyReturn works from the due date inside the loan, so the loan built by libraryLoan has to
    // fall due at this same instant for afterDue to mean the same in both checks.
    const QDateTime due = engine.defaultDueDate(libraryMorning());
    struct Case
    {
        // Milliseconds from the due instant to the return; negative means returned early.
        qint64 afterDue;
        int days;
        qint64 finePaise;
        const char *fineStatus;
    };
    // A late day counts only once its 24 hours are complete: 23 h 59 min gives 0, two days and an
    // hour give 2. Each late day costs 500 paise, so 2 days make 1000 and 100 days make 50000. A
    // loan without a fine is closed as "Paid", so nothing is left to collect.
    const Case cases[] = {
        {-kHour, 0, 0, "Paid"},
        {0, 0, 0, "Paid"},
        {23 * kHour + 59 * kMinute, 0, 0, "Paid"},
        {kDay, 1, 500, "Unpaid"},
        {2 * kDay + kHour, 2, 1000, "Unpaid"},
        {100 * kDay, 100, 50000, "Unpaid"},
    };
    for (const Case &c : cases) {
        const QDateTime returned = due.addMSecs(c.afterDue);
        EXPECT_EQ(engine.lateDays(due, returned), c.days) << c.afterDue;
        const BookTransaction closed = engine.applyReturn(libraryLoan(QStringLiteral("L1"), libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas")), QStringLiteral("m1")), returned);
        EXPECT_EQ(closed.lateDays, c.days);
        EXPECT_EQ(closed.fineAmount.paise(), c.finePaise) << c.afterDue;
        EXPECT_EQ(closed.fineStatus, c.fineStatus);
        EXPECT_EQ(closed.status, "Returned");
        EXPECT_EQ(closed.returnDate, returned);
        EXPECT_EQ(closed.updatedAt, returned);
    }
    // Without a return instant the clock's now counts.
    clock->set(due.addMSecs(3 * kDay + 5));
    // Three days and 5 ms past due: the 5 ms are dropped.
    EXPECT_EQ(engine.lateDays(due), 3);
    EXPECT_EQ(LibraryEngine::rupeesText(Money::fromPaise(1000)), "10.00");
    // 50005 paise are 500 rupees and 5 paise; the paise are padded to two digits, otherwise this
    // would read 500.5.
    EXPECT_EQ(LibraryEngine::rupeesText(Money::fromPaise(50005)), "500.05");
    EXPECT_EQ(LibraryEngine::rupeesText(Money()), "0.00");
}

TEST_F(LibraryEngineTest, IssueChecksRunInOrderWithStatusesComparedLoosely)
{
    const Book book = libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"));
    Book empty = book;
    empty.availableCopies = 0;
    Book lost = book;
    lost.status = QStringLiteral("Lost");
    Book lostLower = book;
    lostLower.status = QStringLiteral(" lost ");
    Book damaged = book;
    damaged.status = QStringLiteral("DAMAGED");
    std::vector<BookTransaction> threeOpen;
    for (int i = 0; i < 3; ++i) {
        threeOpen.push_back(libraryLoan(QStringLiteral("L%1").arg(i), book, QStringLiteral("m1")));
    }
    // An overdue loan still occupies a place, even with a stray space and in lower case. Were it
    // not counted, the "three open loans" case would find two and let the issue through.
    threeOpen[2].status = QStringLiteral(" overdue");
    // Copied after the overdue edit, so this list holds one issued, one returned and one overdue
    // loan: two open, one below the limit.
    std::vector<BookTransaction> oneReturned = threeOpen;
    oneReturned[1].status = QStringLiteral("Returned");
    oneReturned[1].returnDate = libraryMorning();

    struct Case
    {
        const char *name;
        std::vector<BookTransaction> loans;
        QString member;
        Book book;
        // Empty when the issue is allowed.
        std::optional<QString> refusal;
    };
    // Two rows break two rules at once to pin the order. The blank member asks for a book without
    // copies and hears about the member; the member with three loans does so too and hears about
    // the copies. The status is compared trimmed and without case, but quoted in the message just
    // as it is stored.
    const Case cases[] = {
        {"blank member", {}, QStringLiteral("   "), empty, QStringLiteral("Member required")},
        {"no copies", threeOpen, QStringLiteral("m1"), empty, QStringLiteral("No copies available")},
        {"lost", {}, QStringLiteral("m1"), lost, QStringLiteral("Book not issuable (Lost)")},
        {"lost in lower case", {}, QStringLiteral("m1"), lostLower, QStringLiteral("Book not issuable ( lost )")},
        {"damaged", {}, QStringLiteral("m1"), damaged, QStringLiteral("Book not issuable (DAMAGED)")},
        {"three open loans", threeOpen, QStringLiteral("m1"), book, QStringLiteral("Member has reached max active issues (3)")},
        {"another member's loans", threeOpen, QStringLiteral("m2"), book, std::nullopt},
        {"one returned", oneReturned, QStringLiteral("m1"), book, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(engine.validateIssue(c.loans, c.member, c.book), c.refusal) << c.name;
    }
}

TEST_F(LibraryEngineTest, ReturnAndRenewalChecks)
{
    const Book book = libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"));
    BookTransaction loan = libraryLoan(QStringLiteral("L1"), book, QStringLiteral("m1"));
    EXPECT_EQ(engine.validateReturn(loan), std::nullopt);
    loan.status = QStringLiteral("issued ");
    EXPECT_EQ(engine.validateReturn(loan), std::nullopt);
    loan.status = QStringLiteral("Returned");
    EXPECT_EQ(engine.validateReturn(loan), "Transaction is not open for return");
    // No renewal has been used yet, so it is the status that refuses here.
    EXPECT_EQ(engine.validateRenew(loan, 0), "Only issued books can be renewed");
    loan.status = QStringLiteral("Issued");
    // The second argument is the number of renewals already used: 2 is refused, while 1 passes
    // below. The clock still stands at the issue morning, so lateness plays no part.
    EXPECT_EQ(engine.validateRenew(loan, 2), "Max renewals reached (2)");

    // 23 hours past due: no whole late day, still renewable; 24 hours: refused.
    clock->set(loan.dueDate.addMSecs(23 * kHour));
    EXPECT_EQ(engine.validateRenew(loan, 1), std::nullopt);
    clock->set(loan.dueDate.addMSecs(kDay));
    EXPECT_EQ(engine.validateRenew(loan, 1), "Clear overdue before renew");

    // Renewed three days before due: due now + 14 days, 11 days beyond the old due date.
    clock->set(loan.dueDate.addMSecs(-3 * kDay));
    // A leftover value, so that the 0 expected after the renewal proves a reset.
    loan.lateDays = 4;
    // The result is a new transaction; loan keeps its old due date, which the comparison below
    // relies on.
    const BookTransaction renewed = engine.applyRenew(loan);
    EXPECT_EQ(renewed.dueDate, clock->now().addMSecs(14 * kDay));
    EXPECT_EQ(loan.dueDate.msecsTo(renewed.dueDate), 11 * kDay);
    EXPECT_EQ(renewed.remarks, "[renewed]");
    EXPECT_EQ(renewed.lateDays, 0);
    EXPECT_EQ(renewed.status, "Issued");
    EXPECT_EQ(renewed.updatedAt, clock->now());
    // The marker is appended to the existing remarks, one for each renewal.
    EXPECT_EQ(engine.applyRenew(renewed).remarks, "[renewed] [renewed]");
}

TEST_F(LibraryEngineTest, SearchOverdueAndStock)
{
    std::vector<Book> books {libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas of India"), 3),
                             libraryBook(QStringLiteral("b2"), QStringLiteral("Chemistry"), 2)};
    books[1].isbn = QStringLiteral("978-xyz");
    // Both copies of Chemistry are out, which gives the stock summary its two issued copies.
    books[1].availableCopies = 0;
    EXPECT_EQ(engine.searchBooks(books, QStringLiteral("  ")).size(), 2U);
    // The search term is trimmed and compared without case, so it meets the stored "978-xyz".
    const auto byIsbn = engine.searchBooks(books, QStringLiteral(" 978-XYZ "));
    ASSERT_EQ(byIsbn.size(), 1U);
    EXPECT_EQ(byIsbn[0].id, "b2");
    EXPECT_EQ(engine.searchBooks(books, QStringLiteral("ACC-B1"))[0].id, "b1");
    EXPECT_TRUE(engine.searchBooks(books, QStringLiteral("poetry")).empty());

    // One hour past due the loan is overdue while its late days are still 0.
    BookTransaction late = libraryLoan(QStringLiteral("L1"), books[0], QStringLiteral("m1"));
    // Starts one day after L1 and so falls due a day later: at the instant checked below it still
    // has 23 hours left.
    BookTransaction notYet = libraryLoan(QStringLiteral("L2"), books[0], QStringLiteral("m1"), libraryMorning().addDays(1));
    // Only the return date is set and the status stays open, so the date alone must keep this loan
    // off the overdue list.
    BookTransaction returned = late;
    returned.id = QStringLiteral("L3");
    returned.returnDate = libraryMorning();
    clock->set(late.dueDate.addMSecs(kHour));
    const auto overdue = engine.overdue({notYet, late, returned});
    ASSERT_EQ(overdue.size(), 1U);
    EXPECT_EQ(overdue[0].id, "L1");
    EXPECT_EQ(engine.lateDays(late.dueDate), 0);

    // Copies are 3 + 2 = 5, available 3 + 0 = 3, and the difference of 2 is issued.
    const auto summary = engine.inventorySummary(books);
    EXPECT_EQ(summary.value(QStringLiteral("titles")), 2);
    EXPECT_EQ(summary.value(QStringLiteral("copies")), 5);
    EXPECT_EQ(summary.value(QStringLiteral("available")), 3);
    EXPECT_EQ(summary.value(QStringLiteral("issued")), 2);
    books[0].availableCopies = 7; // more on the shelf than owned: nothing counts as issued
    // The difference is floored at 0 for each book before summing: Atlas gives 3 - 7, counted as
    // 0, and Chemistry 2 - 0 = 2. Subtracting the totals instead would give 5 - 7 = -2.
    EXPECT_EQ(engine.inventorySummary(books).value(QStringLiteral("issued")), 2);
    books[1].quantity = -1;
    // Caught by hand rather than with EXPECT_THROW because the message is checked too: it must
    // name the title of the faulty book.
    try {
        engine.inventorySummary(books);
        ADD_FAILURE() << "a negative quantity was summed";
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "Invalid quantity for Chemistry");
    }
}

} // namespace
} // namespace veltra::library
