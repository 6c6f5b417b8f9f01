// The library's screens offscreen over the embedded back end: the dashboard's figures and cards, the
// catalogue's search, the book form's errors, the quick desk, the workflow screen's actions with their
// banners, and the reports' figures of a seeded school.
#include "campus_screens_support.h"

#include "core/presentation/form_view.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_text_field.h"
#include "features/library/presentation/library_screens.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace veltra::library {
namespace {

using test::libraryBook;
using test::libraryLoan;
using test::libraryMorning;

// The LL suffix makes the product 64-bit from its first factor. The value is 86,400,000, and
// dividing it by 24 gives the one hour added in the workflow test.
constexpr qint64 kScreenDayMs = 24LL * 60 * 60 * 1000;

// Adds the library's seed data to the shared screen fixture. Nothing is seeded on its own: each
// test calls the helpers it needs before it builds its screen, and the form test relies on
// starting with no books.
class LibraryScreensTest : public test::CampusScreensTest
{
protected:
    // Atlas (2 copies) and Botany (1 copy, by another author) in school s1, and a title of another school.
    void seedBooks()
    {
        // The helper derives the accession number from the id, so this title is ACC-b1, and it
        // puts all copies on the shelf.
        putBook(libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas of India"), 2));
        // The helper gives each title the same author and an ISBN built from its id. Both are
        // replaced here so that a search by author or by part of an ISBN can match Botany alone.
        Book botany = libraryBook(QStringLiteral("b2"), QStringLiteral("Botany Basics"), 1);
        botany.author = QStringLiteral("Meera Iyer");
        botany.isbn = QStringLiteral("978-81-7371-999-1");
        putBook(botany);
        // A title of school s2 must stay out of the figures and lists. If it leaked in, the
        // dashboard would count 3 titles instead of 2 and the stock line would show 4 copies
        // instead of 3.
        putBook(libraryBook(QStringLiteral("x1"), QStringLiteral("Elsewhere"), 1, QStringLiteral("s2")));
    }
    // Two open loans of Atlas (one past its due date) and two Botany loans returned late through the
    // circulation engine's return, each charged its late fine ("Unpaid", as a return leaves it).
    void seedLoans()
    {
        // These copies only lend the loans their id, title and school, so it does not matter that
        // Botany lacks the author and ISBN set in seedBooks.
        const Book atlas = libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas of India"), 2);
        const Book botany = libraryBook(QStringLiteral("b2"), QStringLiteral("Botany Basics"), 1);
        // A loan falls due 14 days after issue. With the clock at 2 March, L1 was issued on 10
        // February and due on 24 February, so it is overdue. L2 was issued on 27 February and is
        // due on 13 March, so it is not. Storing a loan leaves the book record alone, so Atlas
        // still shows both copies as available.
        putLoan(libraryLoan(QStringLiteral("L1"), atlas, QStringLiteral("m1"), libraryMorning().addDays(-20)));
        putLoan(libraryLoan(QStringLiteral("L2"), atlas, QStringLiteral("m2"), libraryMorning().addDays(-3)));
        const LibraryEngine engine;
        // Issued on 31 January, due on 14 February and returned on 25 February: 11 days late. The
        // engine hands back the changed loan as a value, and it reaches the back end only through
        // putLoan below.
        const BookTransaction late = engine.applyReturn(
            libraryLoan(QStringLiteral("L3"), botany, QStringLiteral("m3"), libraryMorning().addDays(-30)),
            libraryMorning().addDays(-5));
        // Issued on 5 February, due on 19 February and returned on 28 February: 9 days late.
        const BookTransaction later = engine.applyReturn(
            libraryLoan(QStringLiteral("L4"), botany, QStringLiteral("m4"), libraryMorning().addDays(-25)),
            libraryMorning().addDays(-2));
        EXPECT_EQ(late.fineStatus, kFineUnpaid);
        putLoan(late);
        putLoan(later);
        // The total is taken from the engine's own results rather than written as a number, so the
        // screens are compared with the engine whatever rate it applies.
        charged = late.fineAmount + later.fineAmount;
    }
    // Sum of the two late fines. It holds a meaningful value only after seedLoans has run.
    Money charged;
};

// Checks the figures against the seeded school, then that each card asks for its own route.
// Navigation is a callback, so the test records the paths and no other screen opens.
TEST_F(LibraryScreensTest, DashboardCountsTheSchoolAndOpensItsDesks)
{
    seedBooks();
    seedLoans();
    QStringList visited;
    auto screen = show(std::make_unique<LibraryDashboardScreen>(*container, [&](const QString &to) { visited << to; }));
    // The figures arrive after the screen is shown, so they are polled for. An ASSERT stops the
    // test here, as the later checks mean nothing without loaded data.
    ASSERT_TRUE(test::waitUntil([&] { return screen->countText(QStringLiteral("Total Books")) == QLatin1String("2"); }, 20000));
    // Two loans are open, L1 and L2; the returned L3 and L4 do not count. The seeded books have no
    // copies missing, so this 2 has to come from the loans.
    ASSERT_TRUE(test::waitUntil([&] { return screen->countText(QStringLiteral("Issued Books")) == QLatin1String("2"); }, 20000));
    // Guards the next comparison: with a zero total, a screen that never added up the fines could
    // still match.
    ASSERT_TRUE(charged.isPositive());
    // Read without a wait of its own, so it relies on the fines being shown by the time the issued
    // count is.
    EXPECT_EQ(screen->countText(QStringLiteral("Total Fines Charged")), libraryRupees(charged));
    for (const char *card : {"books", "issue-return", "workflow", "reports"}) {
        // Cards are found by object name, a fixed prefix plus the card's key. Renaming either side
        // makes the lookup return null, which the assertion reports with the key.
        auto *tile = screen->findChild<presentation::DashboardCard *>(QStringLiteral("libraryCard:") + QString::fromLatin1(card));
        ASSERT_NE(tile, nullptr) << card;
        // Emitting the signal directly tests the card's wiring without needing a mouse event or a
        // laid out position.
        emit tile->tapped();
    }
    // The paths must come in the order of the keys in the loop, one for each tap.
    EXPECT_EQ(visited, (QStringList {QStringLiteral("/dashboard/library/books"), QStringLiteral("/dashboard/library/issue-return"),
                                     QStringLiteral("/dashboard/library/workflow"), QStringLiteral("/dashboard/library/reports")}));
}

TEST_F(LibraryScreensTest, BooksListSearchesTitleIsbnPartAuthorAndAccession)
{
    seedBooks();
    QStringList pushed;
    auto screen = show(std::make_unique<LibraryBooksScreen>(*container, [&](const QString &to) { pushed << to; }));
    ASSERT_TRUE(test::waitUntil([&] { return screen->model()->rowCount() == 2; }, 20000));
    // Each row pairs a query with the titles it must leave, in display order. Together they cover
    // letter case, a fragment from the middle of an ISBN, part of an author's name, an accession
    // number, and an empty query that brings all titles back.
    const struct
    {
        const char *query;
        QStringList titles;
    } cases[] = {
        {"ATLAS", {QStringLiteral("Atlas of India")}},
        {"7371-999", {QStringLiteral("Botany Basics")}},
        {"iyer", {QStringLiteral("Botany Basics")}},
        {"acc-b1", {QStringLiteral("Atlas of India")}},
        {"", {QStringLiteral("Atlas of India"), QStringLiteral("Botany Basics")}},
        {"no such book", {}},
    };
    for (const auto &c : cases) {
        // The rows are read straight after this call, so the filter has to work on the loaded list
        // at once, without a new fetch.
        screen->setFilter(QString::fromLatin1(c.query));
        QStringList titles;
        for (int r = 0; r < screen->model()->rowCount(); ++r) {
            titles << screen->model()->row(r).at(0).toString();
        }
        EXPECT_EQ(titles, c.titles) << c.query;
    }
    // Depends on the last case of the table, which matches nothing. A case added after it with
    // matches would break this check.
    EXPECT_EQ(screen->list()->visiblePanel(), "empty");
    screen->setFilter(QStringLiteral("atlas"));
    ASSERT_EQ(screen->model()->rowCount(), 1);
    // Column 4 shows the copies as a pair; both the available and the total number are 2 for
    // Atlas.
    EXPECT_EQ(screen->model()->row(0).at(4).toString(), "2/2");
    auto *add = screen->findChild<QPushButton *>(QStringLiteral("libraryAddBook"));
    ASSERT_NE(add, nullptr);
    add->click();
    EXPECT_EQ(pushed, QStringList {QStringLiteral("/dashboard/library/books/new")});
}

// Walks one form through a missing title, a table of unreadable numbers and a good save. The same
// form is kept throughout, so each step also shows that earlier input and errors do not get in the
// way.
TEST_F(LibraryScreensTest, BookFormRefusesBadNumbersKeepsTheInputAndSavesReadableOnes)
{
    QStringList went;
    auto screen = show(std::make_unique<LibraryBookFormScreen>(*container, [&](const QString &to) { went << to; }));
    presentation::FormView *form = screen->form();
    const auto field = [&](const char *key) { return form->textField(QString::fromLatin1(key)); };
    // A new form starts with one copy and a zero price, so the first save below can fail on the
    // title alone.
    EXPECT_EQ(field("quantity")->text(), "1");
    EXPECT_EQ(field("price")->text(), "0.0");

    // Incomplete: the missing field is named, the typed values stay, nothing is stored.
    field("accessionNumber")->setText(QStringLiteral("ACC-77"));
    screen->save();
    EXPECT_EQ(field("title")->errorText(), "Book Title is required");
    EXPECT_EQ(field("accessionNumber")->text(), "ACC-77");

    // With the title filled in, the numbers are the only reason left for a refusal.
    field("title")->setText(QStringLiteral("Wings of Fire"));
    // Each row spoils one field and expects no error on the other. The step from "2.5" to the
    // quantity "3" also proves that an old quantity error is cleared. Zero is a whole number but
    // is still refused, because a book needs at least one copy.
    const struct
    {
        const char *quantity;
        const char *price;
        const char *quantityError;
        const char *priceError;
    } refused[] = {
        {"abc", "10", "Quantity must be a whole number", ""},
        {"0", "10", "Quantity must be a whole number", ""},
        {"2.5", "10", "Quantity must be a whole number", ""},
        {"3", "12x", "", "Invalid price"},
        {"3", "1,2,3", "", "Invalid price"},
    };
    for (const auto &c : refused) {
        field("quantity")->setText(QString::fromLatin1(c.quantity));
        field("price")->setText(QString::fromLatin1(c.price));
        screen->save();
        EXPECT_EQ(field("quantity")->errorText(), QString::fromLatin1(c.quantityError)) << c.quantity;
        EXPECT_EQ(field("price")->errorText(), QString::fromLatin1(c.priceError)) << c.price;
        // A refused save must not leave the form in its saving state.
        EXPECT_FALSE(screen->isSaving());
    }
    // Covers all the refused saves above at once. The helper returns -1 when the query fails, so 0
    // really means an empty collection.
    EXPECT_EQ(countDocs(QStringLiteral("library_books")), 0);

    // A decimal comma reads; ISBN and publisher are kept.
    field("quantity")->setText(QStringLiteral("3"));
    field("price")->setText(QStringLiteral("249,50"));
    field("isbn")->setText(QStringLiteral("978-81-7371-146-6"));
    field("publisher")->setText(QStringLiteral("Universities Press"));
    screen->save();
    // The route callback fires once the save has gone through, which makes it the signal that the
    // record can be read.
    ASSERT_TRUE(test::waitUntil([&] { return !went.isEmpty(); }, 20000));
    EXPECT_EQ(went, QStringList {QStringLiteral("/dashboard/library/books")});
    // The record's id is the clock's time in milliseconds. The test clock has not moved, so the id
    // can be worked out here.
    const QString id = QString::number(libraryMorning().toMSecsSinceEpoch());
    const auto stored = doc(QStringLiteral("library_books/") + id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("quantity"), 3);
    // A new book starts with every copy available, so this equals the quantity.
    EXPECT_EQ(stored->at("availableCopies"), 3);
    // The price is stored in rupees as a decimal number, not in paise: "249,50" becomes 249.5.
    EXPECT_EQ(stored->at("price"), 249.5);
    EXPECT_EQ(stored->at("isbn"), "978-81-7371-146-6");
    EXPECT_EQ(stored->at("publisher"), "Universities Press");
    EXPECT_EQ(stored->at("schoolId"), "s1");
}

TEST_F(LibraryScreensTest, QuickDeskIssuesReturnsAndRefusesABookWithoutCopies)
{
    seedBooks();
    // A title with no copies, reachable as ACC-b0, kept for the last refusal.
    putBook(libraryBook(QStringLiteral("b0"), QStringLiteral("Gone"), 0));
    // Students are numbered by admission number and teachers by employee id. The member field has
    // to find people in both collections.
    putDoc(QStringLiteral("students/m1"), Json {{"schoolId", "s1"}, {"firstName", "Asha"}, {"lastName", "Verma"},
                                                 {"admissionNumber", "ADM-1"}});
    putDoc(QStringLiteral("teachers/m2"), Json {{"schoolId", "s1"}, {"firstName", "Ravi"}, {"lastName", "Kumar"},
                                                 {"employeeId", "EMP-2"}});
    auto screen = show(std::make_unique<LibraryIssueReturnScreen>(*container));
    ASSERT_TRUE(listShows(screen->list(), "empty"));

    // Someone who is no member, or a book the library does not hold, is refused and nothing is written.
    const struct
    {
        const char *member;
        const char *book;
        const char *refusal;
    } refused[] = {{"001", "Botany Basics", "No member is named or numbered \u201c001\u201d"},
                   {"Asha Verma", "ACC-b9", "No book has the title or number \u201cACC-b9\u201d"}};
    // Each row gets one field right and the other wrong, so the message shows which lookup failed.
    // Waiting for the exact text also keeps the second row from passing on the first row's
    // message.
    for (const auto &r : refused) {
        screen->memberField()->setText(QString::fromUtf8(r.member));
        screen->bookField()->setText(QString::fromUtf8(r.book));
        screen->issueButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return screen->messageLabel()->text() == QString::fromUtf8(r.refusal); }, 20000))
            << r.member << ": " << screen->messageLabel()->text().toStdString();
        EXPECT_TRUE(screen->messageLabel()->isVisible());
        EXPECT_EQ(countDocs(QStringLiteral("library_transactions")), 0);
    }

    // The member by admission number, the book by its title; the loan is listed by name.
    screen->memberField()->setText(QStringLiteral(" ADM-1 "));
    screen->bookField()->setText(QStringLiteral("botany basics"));
    screen->issueButton()->click();
    ASSERT_TRUE(listShows(screen->list(), "rows"));
    ASSERT_TRUE(test::waitUntil([&] { return screen->memberField()->text().isEmpty(); }, 20000));
    EXPECT_TRUE(screen->bookField()->text().isEmpty());
    // Issued on 2 March, the loan is due 14 days later, on 16 March.
    EXPECT_EQ(rowsOf(screen->list()), QStringList {QStringLiteral("Botany Basics|Asha Verma|Issued|16/03/2026|\u20b90.00")});
    EXPECT_EQ(copiesOf(QStringLiteral("b2")), 0);

    QPushButton *markReturned = action(screen->list(), QStringLiteral("libraryDeskMarkReturned"), 0);
    ASSERT_NE(markReturned, nullptr);
    EXPECT_TRUE(markReturned->isEnabled());
    markReturned->click();
    ASSERT_TRUE(test::waitUntil([&] { return rowsOf(screen->list()).value(0).contains(QLatin1String("|Returned|")); }, 20000));
    // The button is looked up again instead of reusing the earlier pointer, since the row may have
    // been rebuilt when its status changed.
    EXPECT_FALSE(action(screen->list(), QStringLiteral("libraryDeskMarkReturned"), 0)->isEnabled());
    const auto loan = doc(QStringLiteral("library_transactions/") + QString::number(libraryMorning().toMSecsSinceEpoch()));
    ASSERT_TRUE(loan);
    EXPECT_EQ(loan->at("fineAmount"), 0.0);
    // A return on time charges nothing, yet the status still reads "Unpaid". The amount, not the
    // status, tells whether money is owed.
    EXPECT_EQ(loan->at("fineStatus"), "Unpaid");
    EXPECT_EQ(copiesOf(QStringLiteral("b2")), 1);

    // No free copy: refused with the repository's text, the inputs stay, nothing is written.
    clock->advanceMs(1000);
    screen->memberField()->setText(QStringLiteral("EMP-2"));
    screen->bookField()->setText(QStringLiteral("ACC-b0"));
    screen->issueButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->messageLabel()->text() == QLatin1String("No copies available"); }, 20000))
        << screen->messageLabel()->text().toStdString();
    EXPECT_EQ(screen->memberField()->text(), "EMP-2");
    EXPECT_EQ(screen->bookField()->text(), "ACC-b0");
    EXPECT_EQ(countDocs(QStringLiteral("library_transactions")), 1);
    EXPECT_EQ(screen->list()->visiblePanel(), "rows");
}

TEST_F(LibraryScreensTest, WorkflowActionsSayWhatTheyDid)
{
    seedBooks();
    putDoc(QStringLiteral("students/m1"), Json {{"schoolId", "s1"}, {"firstName", "Asha"}, {"lastName", "Verma"},
                                                 {"admissionNumber", "ADM-1"}});
    putDoc(QStringLiteral("teachers/m2"), Json {{"schoolId", "s1"}, {"firstName", "Ravi"}, {"lastName", "Kumar"},
                                                 {"employeeId", "EMP-2"}});
    auto screen = show(std::make_unique<LibraryWorkflowScreen>(*container));
    // The page is the office's: no note about the program's insides.
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("libraryWorkflowFooter")), nullptr);
    ASSERT_TRUE(listShows(screen->openLoans(), "empty"));
    // Actions run asynchronously and the screen is busy until they end. Each message is read only
    // after this wait, otherwise it could still be the previous action's.
    const auto settle = [&] { return test::waitUntil([&] { return !screen->isBusy(); }, 20000); };

    screen->inventory();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->stockLine().isEmpty(); }, 20000));
    // Atlas has 2 copies and Botany 1, which makes 3; the other school's title is left out.
    // Inventory reports on this line only and leaves the banner empty.
    EXPECT_EQ(screen->stockLine(), "Titles 2 \u00b7 Copies 3 \u00b7 Available 3 \u00b7 Issued 0");
    EXPECT_TRUE(screen->message().isEmpty());

    // The search field is still empty here, so both of the school's titles match.
    screen->searchCatalog();
    ASSERT_TRUE(settle());
    EXPECT_EQ(screen->message(), "2 matches");
    EXPECT_EQ(screen->results()->rowCount(), 2);
    screen->searchField()->setText(QStringLiteral("botany"));
    screen->searchCatalog();
    ASSERT_TRUE(settle());
    EXPECT_EQ(screen->message(), "1 match");
    action(screen->results(), QStringLiteral("libraryWorkflowUse"), 0)->click();
    // The book is named by its title and accession number, never by its record id.
    EXPECT_EQ(screen->bookField()->text(), "Botany Basics (ACC-b2)");

    // Refusals in the engine's and repository's words; someone who is no member is refused by the desk.
    const struct
    {
        const char *member;
        const char *book;
        const char *message;
    } refused[] = {{"", "Botany Basics", "Member required"},
                   {"001", "Botany Basics", "No member is named or numbered \u201c001\u201d"},
                   {"Asha Verma", "nope", "Book not found"}};
    for (const auto &r : refused) {
        screen->memberField()->setText(QString::fromUtf8(r.member));
        screen->bookField()->setText(QString::fromUtf8(r.book));
        screen->issue();
        ASSERT_TRUE(settle());
        EXPECT_EQ(screen->message(), QString::fromUtf8(r.message)) << r.member;
        EXPECT_EQ(countDocs(QStringLiteral("library_transactions")), 0) << r.member;
    }

    // A double press starts one call: the buttons are disabled while it runs. The member by admission
    // number, the book as the list offers it.
    screen->memberField()->setText(QStringLiteral("ADM-1"));
    screen->bookField()->setText(QStringLiteral("Botany Basics (ACC-b2)"));
    // Holding the audit keeps the issue from finishing, so the busy state lasts long enough to be
    // examined.
    holdAudit = true;
    screen->button(QStringLiteral("Issue"))->click();
    EXPECT_TRUE(screen->isBusy());
    for (const char *b : {"Issue", "Reserve", "Inventory", "Overdue reminders", "Search catalog"}) {
        EXPECT_FALSE(screen->button(QString::fromLatin1(b))->isEnabled()) << b;
    }
    // Qt ignores click() on a disabled button. The direct call after it goes round the button, so
    // the screen itself must also turn away a second issue while busy.
    screen->button(QStringLiteral("Issue"))->click();
    screen->issue();
    // Runs the event loop briefly, giving a wrongly started second call the chance to show itself.
    QTest::qWait(30);
    EXPECT_TRUE(screen->isBusy());
    // Must come before the wait, because the issue cannot finish while the audit is held.
    holdAudit = false;
    ASSERT_TRUE(settle());
    EXPECT_EQ(audits.count(QStringLiteral("library.issue")), 1);
    EXPECT_EQ(screen->message(), "Issued Botany Basics due 16/03/2026");
    EXPECT_EQ(countDocs(QStringLiteral("library_transactions")), 1);
    // The loan list is waited for separately, as it may refresh after the action itself has ended.
    ASSERT_TRUE(test::waitUntil([&] { return screen->openLoans()->rowCount() == 1; }, 20000));
    EXPECT_EQ(rowsOf(screen->openLoans()), QStringList {QStringLiteral("Botany Basics|Asha Verma (Student)|due 16/03/2026")});

    // Only the member is changed; the book field is not refilled after the issue. Botany's single
    // copy is with Asha, so the reservation has to wait.
    screen->memberField()->setText(QStringLiteral("Ravi Kumar"));
    screen->reserve();
    ASSERT_TRUE(settle());
    EXPECT_EQ(screen->message(), "Reservation waiting");

    // It is still 2 March and the loan is due on the 16th, so there is nobody to remind.
    screen->overdueReminders();
    ASSERT_TRUE(settle());
    EXPECT_EQ(screen->message(), "Sent 0 overdue notices");

    clock->advanceMs(kScreenDayMs);
    // Renewed on 3 March, the loan runs 14 days from that day, to 17 March. Counting from the old
    // due date would have given 30 March.
    screen->renew(0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(screen->message(), "Renewed until 17/03/2026");

    // Two days and an hour late: overdue reminders go out, renewal is refused, the return charges ₹10.00.
    clock->advanceMs(16 * kScreenDayMs + kScreenDayMs / 24);
    ASSERT_TRUE(test::waitUntil([&] { return screen->openLoans()->rowCount() == 1; }, 20000));
    screen->overdueReminders();
    ASSERT_TRUE(settle());
    EXPECT_EQ(screen->message(), "Sent 1 overdue notice");
    // Sending the reminder does not settle the delay, so renewal stays blocked until the book is
    // returned.
    screen->renew(0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(screen->message(), "Clear overdue before renew");
    screen->returnLoan(0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(screen->message(), "Returned. Fine \u20b910.00 (Unpaid)");
    ASSERT_TRUE(listShows(screen->openLoans(), "empty"));

    auto *ok = screen->findChild<QPushButton *>(QStringLiteral("libraryWorkflowOk"));
    ok->click();
    EXPECT_TRUE(screen->message().isEmpty());
}

TEST_F(LibraryScreensTest, ReportsShowTheSchoolsFiguresNotSamples)
{
    seedBooks();
    seedLoans();
    auto screen = show(std::make_unique<LibraryReportsScreen>(*container));
    // The subtitle starts with "Currently" only once the figures are in, so the prefix serves as
    // the sign that loading is done.
    ASSERT_TRUE(test::waitUntil([&] { return screen->subtitle(QStringLiteral("Books Issued")).startsWith(QLatin1String("Currently")); }, 20000));
    EXPECT_EQ(screen->subtitle(QStringLiteral("Books Issued")), "Currently 2 issued");
    // Only L1 counts, due on 24 February. L3 and L4 were late too, but they have been returned.
    EXPECT_EQ(screen->subtitle(QStringLiteral("Overdue Books")), "1 book overdue");
    EXPECT_EQ(screen->subtitle(QStringLiteral("Fines Charged")), QStringLiteral("Total ") + libraryRupees(charged) + QStringLiteral(" charged"));
    // This ranking counts returned loans as well as open ones: Botany's two are both closed. The
    // titles tie at 2, and Atlas is expected first.
    EXPECT_EQ(screen->subtitle(QStringLiteral("Most Issued Books")), "Atlas of India (2), Botany Basics (2)");
}

// Tests the two parsing functions directly, with no screen or back end, so it needs no fixture.
TEST(LibraryFormNumbers, QuantityAndPriceReadOnlyWhatTheySay)
{
    // The same text is read both ways. A quantity must be a whole number of at least 1, while a
    // price may be zero and takes a point or a comma. "2,5" is no quantity but is 250 paise, and
    // "1.234" is refused as a price because it has more than two decimals.
    const struct
    {
        const char *text;
        std::optional<int> quantity;
        std::optional<qint64> pricePaise;
    } cases[] = {
        {"1", 1, 100}, {" 12 ", 12, 1200}, {"0", std::nullopt, 0}, {"-2", std::nullopt, std::nullopt},
        {"2.5", std::nullopt, 250}, {"2,5", std::nullopt, 250}, {"249,50", std::nullopt, 24950},
        {"0.05", std::nullopt, 5}, {"1.234", std::nullopt, std::nullopt}, {"abc", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(libraryQuantityOf(QString::fromLatin1(c.text)), c.quantity) << c.text;
        const auto price = libraryPriceOf(QString::fromLatin1(c.text));
        // Turns the price into optional paise so that a refused text and a price of zero stay
        // distinct: "0" gives 0, "abc" gives no value.
        EXPECT_EQ(price ? std::optional<qint64>(price->paise()) : std::nullopt, c.pricePaise) << c.text;
    }
}

} // namespace
} // namespace veltra::library
