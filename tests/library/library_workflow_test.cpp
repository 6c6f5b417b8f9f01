// The validated circulation over the embedded back end with recording doubles of the ledger, the notice
// board and the audit trail: fines and their postings, every refusal text, reminders, and what is awaited.
#include "library_test_support.h"

#include "features/accounting/data/accounting_posting_service.h"
#include "features/library/data/library_workflow_service.h"
#include "veltra/platform/authorized_services.h"

namespace veltra::library {
namespace {

using test::libraryBook;
using test::libraryLoan;
using test::libraryMorning;

// Runs the library circulation from issue to return, renewal, reservation, reminders and stock
// count, and compares four things: the returned value, the stored documents, the recorded fines
// and notices, and the audit lines. A test puts books into the store, moves the shared clock,
// awaits a service call and then reads what it left behind. Notices and fine postings may still be
// running when a return has ended, so they are polled for; audit lines can be read at once. One
// test swaps the recording ledger for the real posting service.
constexpr qint64 kFlowMinute = 60 * 1000;
constexpr qint64 kFlowHour = 60 * kFlowMinute;
// The 64-bit type matters: a day is 86,400,000 ms, so the 100 days used below come to
// 8,640,000,000 ms, more than a 32-bit int can hold.
constexpr qint64 kFlowDay = 24 * kFlowHour;

class LibraryWorkflowTest : public test::LibraryBackendTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, so that makeService reads the inherited repository and clock
        // after it.
        test::LibraryBackendTest::SetUp();
        service = makeService(ledger);
    }

    // The ledger is a parameter so that a test can pass a different one. Repository, notices,
    // audit list and signed-in flag are shared by every service made here, so two services behave
    // like two desks of one library.
    std::unique_ptr<LibraryWorkflowService> makeService(std::shared_ptr<accounting::LedgerPosting> posting)
    {
        LibraryWorkflowService::Collaborators c;
        c.repository = repository;
        c.ledger = std::move(posting);
        c.notices = notices;
        // Appends one "action|details" line per entry, but only after holdAudit has been cleared,
        // so the list shows nothing of an entry that is still held. The strings are taken by value
        // because the coroutine may be suspended while it still needs them.
        c.audit = [this](QString action, QString details) -> QCoro::Task<> {
            while (holdAudit) {
                // Waiting on a 5 ms timer returns control to the event loop. A plain loop would
                // block the very thread on which the test later clears the flag.
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(5);
                co_await qCoro(timer).waitForTimeout();
            }
            audits << action + QLatin1Char('|') + details;
        };
        // Reads the flag at the time of the call, so a test can sign the librarian out after the
        // service has been built.
        c.actor = [this]() -> std::optional<LibraryActor> {
            if (!signedIn) {
                return std::nullopt;
            }
            return LibraryActor {QStringLiteral("librarian"), QStringLiteral("s1"), QStringLiteral("lib1")};
        };
        // The engine takes its time from the fixture's clock, so a later clock->set decides due
        // dates and late days without building a new service.
        c.engine = LibraryEngine(clock);
        return std::make_unique<LibraryWorkflowService>(std::move(c));
    }

    // Issues to a student of school s1. A refusal is recorded as a failure, yet the test goes on
    // with a default loan, because a gtest ASSERT cannot be used in a function that returns a
    // value.
    BookTransaction issue(const QString &bookId, const QString &member)
    {
        auto loan = test::awaitTask(service->issueValidated(bookId, member, QStringLiteral("Student"), QStringLiteral("s1")));
        EXPECT_TRUE(loan.has_value()) << (loan ? "" : loan.error().message().toStdString());
        return loan.value_or(BookTransaction {});
    }

    std::shared_ptr<test::RecordingLedger> ledger = std::make_shared<test::RecordingLedger>();
    std::shared_ptr<test::RecordingNotices> notices = std::make_shared<test::RecordingNotices>();
    QStringList audits;
    // While true, each audit entry waits, and with it whoever awaits the entry.
    bool holdAudit = false;
    bool signedIn = true;
    // Declared last and so destroyed first: its audit and actor lambdas point into this fixture
    // and use the members above.
    std::unique_ptr<LibraryWorkflowService> service;
};

TEST_F(LibraryWorkflowTest, IssueBuildsTheLoanAndAuditsIt)
{
    putBook(libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 2));
    const BookTransaction loan = issue(QStringLiteral("b1"), QStringLiteral("m1"));
    // 36 characters is the length of a UUID written without braces: 32 hex digits and four
    // hyphens.
    EXPECT_EQ(loan.id.size(), 36);
    EXPECT_EQ(loan.bookTitle, "Atlas");
    EXPECT_EQ(loan.issueDate, libraryMorning());
    // The loan period is 14 days to the millisecond: issued on 2 March, due on 16 March at the
    // same time of day.
    EXPECT_EQ(loan.dueDate, libraryMorning().addMSecs(14 * kFlowDay));
    EXPECT_EQ(loan.issuedBy, "lib1");
    // A new loan owes nothing, and a zero fine counts as "Paid", not as "Unpaid".
    EXPECT_EQ(loan.fineStatus, "Paid");
    EXPECT_FALSE(loan.returnDate);
    EXPECT_EQ(copiesOf(QStringLiteral("b1")), 1);
    EXPECT_EQ(audits, QStringList {QStringLiteral("library.issue|") + loan.id + QStringLiteral(" book=b1 member=m1")});
    // Issuing sends no notice; in these tests the notices come from returns and reminders.
    EXPECT_TRUE(notices->notices.empty());

    // Nobody signed in: the loan says "system" and nothing is audited.
    signedIn = false;
    EXPECT_EQ(issue(QStringLiteral("b1"), QStringLiteral("m2")).issuedBy, "system");
    EXPECT_EQ(audits.size(), 1);
}

TEST_F(LibraryWorkflowTest, ReturnsChargeWholeLateDaysPostOnlyFinesAndNotifyEveryReturn)
{
    struct Case
    {
        // Milliseconds past the due time at which the book is handed back.
        qint64 afterDue;
        int days;
        qint64 finePaise;
        const char *fineStatus;
        const char *priority;
        const char *body;
        const char *audit;
    };
    // Only full 24-hour days count, at 500 paise each. 23 h 59 min gives 0 days and no fine; 2
    // days and 1 hour gives 2 days, 1000 paise, shown as ₹10.00; 100 days give 50000 paise, so no
    // cap applies up to there.
    const Case cases[] = {
        {23 * kFlowHour + 59 * kFlowMinute, 0, 0, "Paid", "Normal", "Atlas returned. Fine: ₹0.00 (Paid).", " fine=0.0 status=Returned"},
        {2 * kFlowDay + kFlowHour, 2, 1000, "Unpaid", "High", "Atlas returned. Fine: ₹10.00 (Unpaid).", " fine=10.0 status=Returned"},
        {100 * kFlowDay, 100, 50000, "Unpaid", "High", "Atlas returned. Fine: ₹500.00 (Unpaid).", " fine=500.0 status=Returned"},
    };
    putBook(libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 3));
    int postings = 0;
    for (const Case &c : cases) {
        // Each case starts on the same morning, however far the previous one moved the clock.
        clock->set(libraryMorning());
        const BookTransaction loan = issue(QStringLiteral("b1"), QStringLiteral("m1"));
        clock->set(loan.dueDate.addMSecs(c.afterDue));
        // Drops the entry written by the issue, so the comparison below sees the return's entry
        // alone.
        audits.clear();
        const auto returned = test::awaitTask(service->returnValidated(loan));
        ASSERT_TRUE(returned.has_value()) << returned.error().message().toStdString();
        EXPECT_EQ(returned->lateDays, c.days);
        EXPECT_EQ(returned->fineAmount.paise(), c.finePaise);
        EXPECT_EQ(returned->fineStatus, c.fineStatus);
        // The document stores rupees as a double while the object counts paise: 1000 paise are
        // stored as 10.0.
        EXPECT_EQ(doc(QStringLiteral("library_transactions/") + loan.id)->at("fineAmount"), double(c.finePaise) / 100);
        // The return does not wait for its notice. The check for an empty list is needed on the
        // first pass, where 0 finished of 0 notices would already count as equal.
        ASSERT_TRUE(test::waitUntil([&] { return !notices->notices.empty() && notices->finished == int(notices->notices.size()); }));
        const LibraryNotice &notice = notices->notices.back();
        EXPECT_EQ(notice.title, "Book returned");
        EXPECT_EQ(notice.content, QString::fromUtf8(c.body));
        EXPECT_EQ(notice.priority, c.priority);
        EXPECT_EQ(notice.schoolId, "s1");
        EXPECT_EQ(audits, QStringList {QStringLiteral("library.return|") + loan.id + QString::fromUtf8(c.audit)});
        if (c.finePaise > 0) {
            ++postings;
            // The posting also runs on after the return, so its end is awaited before the last
            // fine is read.
            ASSERT_TRUE(test::waitUntil([&] { return ledger->finished == postings; }));
            const auto &fine = ledger->fines.back();
            EXPECT_EQ(fine.sourceId, loan.id);
            EXPECT_EQ(fine.schoolId, "s1");
            EXPECT_EQ(fine.amount.paise(), c.finePaise);
            EXPECT_EQ(fine.narration, QStringLiteral("Library fine ") + loan.id);
        }
        // Checked for the case without a fine too: a return that costs nothing must not add a
        // posting.
        EXPECT_EQ(int(ledger->fines.size()), postings);
    }
    // Each round gave its copy back, so the shelf is full again.
    EXPECT_EQ(copiesOf(QStringLiteral("b1")), 3);
}

TEST_F(LibraryWorkflowTest, TheAuditIsAwaitedTheNoticeAndThePostingAreNot)
{
    putBook(libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 1));
    const BookTransaction loan = issue(QStringLiteral("b1"), QStringLiteral("m1"));
    // Three days late means a fine of 1500 paise, so this return has a posting to start as well as
    // a notice.
    clock->set(loan.dueDate.addMSecs(3 * kFlowDay));
    ledger->hold = true;
    notices->hold = true;
    holdAudit = true;
    bool done = false;
    // Starts the return without awaiting it, so the test can look at it halfway. Everything is
    // passed as a parameter and copied into the coroutine; captures would die with the temporary
    // lambda at the end of this statement.
    auto running = [](LibraryWorkflowService *s, BookTransaction l, bool *flag) -> QCoro::Task<> {
        co_await s->returnValidated(l);
        *flag = true;
    }(service.get(), loan, &done);
    // Held by the audit entry although posting and notice have not ended.
    EXPECT_FALSE(test::waitUntil([&] { return done; }, 150));
    // Both were started while the audit entry was still held, so neither waits for the audit to
    // end.
    EXPECT_EQ(ledger->fines.size(), 1U);
    EXPECT_EQ(notices->notices.size(), 1U);
    holdAudit = false;
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // The return has ended although both are still held, which shows that it does not await them.
    EXPECT_EQ(ledger->finished, 0);
    EXPECT_EQ(notices->finished, 0);
    // Released and waited for, so that no held task is left running when the fixture is torn down.
    ledger->hold = false;
    notices->hold = false;
    ASSERT_TRUE(test::waitUntil([&] { return ledger->finished == 1 && notices->finished == 1; }));
}

TEST_F(LibraryWorkflowTest, EveryRefusalTextAndNothingWrittenOnRefusal)
{
    putBook(libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 5));
    // Has two copies, so its refusal can only come from the status and not from an empty shelf.
    Book lost = libraryBook(QStringLiteral("b2"), QStringLiteral("Lost one"), 2);
    lost.status = QStringLiteral("lost");
    putBook(lost);
    Book empty = libraryBook(QStringLiteral("b3"), QStringLiteral("Empty"), 1);
    empty.availableCopies = 0;
    putBook(empty);
    // Belongs to school s2. A request from s1 gets the same answer as for a book that does not
    // exist.
    putBook(libraryBook(QStringLiteral("b4"), QStringLiteral("Theirs"), 1, QStringLiteral("s2")));
    // Brings the member "full" to the limit of three open loans and leaves two of the five copies.
    for (int i = 0; i < 3; ++i) {
        issue(QStringLiteral("b1"), QStringLiteral("full"));
    }
    const auto refusal = [this](const QString &book, const QString &member) {
        const auto outcome = test::awaitTask(service->issueValidated(book, member, QStringLiteral("Student"), QStringLiteral("s1")));
        // A request that wrongly goes through yields "issued", so the comparison fails with a
        // readable text.
        return outcome ? QStringLiteral("issued") : test::failureText(outcome);
    };
    EXPECT_EQ(refusal(QStringLiteral("none"), QStringLiteral("m1")), "Book not found");
    EXPECT_EQ(refusal(QStringLiteral("b4"), QStringLiteral("m1")), "Book not found");
    // A member id of spaces counts as missing.
    EXPECT_EQ(refusal(QStringLiteral("b1"), QStringLiteral("  ")), "Member required");
    EXPECT_EQ(refusal(QStringLiteral("b3"), QStringLiteral("m1")), "No copies available");
    EXPECT_EQ(refusal(QStringLiteral("b2"), QStringLiteral("m1")), "Book not issuable (lost)");
    // Two copies are still on the shelf, so the limit is what refuses here.
    EXPECT_EQ(refusal(QStringLiteral("b1"), QStringLiteral("full")), "Member has reached max active issues (3)");
    // Still the three loans of the preparation: no refusal wrote a loan or took a copy.
    EXPECT_EQ(countDocs(QStringLiteral("library_transactions")), 3);
    EXPECT_EQ(copiesOf(QStringLiteral("b1")), 2);
    EXPECT_EQ(test::failureText(test::awaitTask(service->reserve(QStringLiteral("none"), QStringLiteral("m1"), QStringLiteral("Student"), QStringLiteral("s1")))),
              "Book not found");

    // This loan is built in memory and not put into the store; its own status is "Returned", and
    // both calls below must refuse it.
    BookTransaction returned = libraryLoan(QStringLiteral("R"), libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas")), QStringLiteral("m1"));
    returned.status = QStringLiteral("Returned");
    EXPECT_EQ(test::failureText(test::awaitTask(service->returnValidated(returned))), "Transaction is not open for return");
    EXPECT_EQ(test::failureText(test::awaitTask(service->renew(returned))), "Only issued books can be renewed");
    EXPECT_TRUE(ledger->fines.empty());
}

TEST_F(LibraryWorkflowTest, RenewalsAndReservations)
{
    putBook(libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 1));
    BookTransaction loan = issue(QStringLiteral("b1"), QStringLiteral("m1"));
    // Three days before the due date, on 13 March.
    clock->set(loan.dueDate.addMSecs(-3 * kFlowDay));
    for (int round = 1; round <= 2; ++round) {
        audits.clear();
        const auto renewed = test::awaitTask(service->renew(loan));
        ASSERT_TRUE(renewed.has_value()) << renewed.error().message().toStdString();
        // The new period runs from the day of renewal, not from the old due date: 13 March plus 14
        // days is 27 March, not 30 March. The clock stands still, so both rounds give the same
        // date.
        EXPECT_EQ(renewed->dueDate, clock->now().addMSecs(14 * kFlowDay));
        EXPECT_EQ(audits, QStringList {QStringLiteral("library.renew|") + loan.id + QStringLiteral(" due=")
                                       + renewed->dueDate.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))});
        // The next round continues from the renewed loan, as a desk would that holds the latest
        // state.
        loan = *renewed;
    }
    // Each renewal adds its own mark to the remarks and its own document to the renewals.
    EXPECT_EQ(doc(QStringLiteral("library_transactions/") + loan.id)->at("remarks"), "[renewed] [renewed]");
    EXPECT_EQ(countDocs(QStringLiteral("library_renewals")), 2);
    // The loan is not overdue, so this refusal comes from the limit of two.
    EXPECT_EQ(test::failureText(test::awaitTask(service->renew(loan))), "Max renewals reached (2)");
    Book spare = libraryBook(QStringLiteral("b5"), QStringLiteral("Spare"), 1);
    putBook(spare);
    BookTransaction late = issue(QStringLiteral("b5"), QStringLiteral("m3"));
    // One day late and not renewed before, so the overdue rule alone can refuse.
    clock->set(late.dueDate.addMSecs(kFlowDay));
    EXPECT_EQ(test::failureText(test::awaitTask(service->renew(late))), "Clear overdue before renew");

    // The last copy of b5 is out: waiting; a title with a copy on the shelf: ready.
    const auto waiting = test::awaitTask(service->reserve(QStringLiteral("b5"), QStringLiteral("m4"), QStringLiteral("Teacher"), QStringLiteral("s1")));
    ASSERT_TRUE(waiting.has_value());
    EXPECT_EQ(waiting->status, "waiting");
    Book shelf = libraryBook(QStringLiteral("b6"), QStringLiteral("Shelf"), 1);
    putBook(shelf);
    const auto ready = test::awaitTask(service->reserve(QStringLiteral("b6"), QStringLiteral("m4"), QStringLiteral("Teacher"), QStringLiteral("s1")));
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(ready->status, "ready");
    const auto stored = doc(QStringLiteral("library_reservations/") + ready->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("memberType"), "Teacher");
    // Even a reservation that is ready at once starts without a notification time. The key is
    // present and holds null.
    EXPECT_TRUE(stored->at("notifiedAt").is_null());
}

TEST_F(LibraryWorkflowTest, RemindersStopAtFiftyAndSearchAndStockReadTheSchool)
{
    Book book = libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 100);
    putBook(book);
    audits.clear();
    // With nothing overdue the run still succeeds and still leaves an audit entry, with a count of
    // 0.
    EXPECT_EQ(test::awaitTask(service->sendOverdueReminders(QStringLiteral("s1"))).value(), 0);
    EXPECT_EQ(audits, QStringList {QStringLiteral("library.overdue.reminders|count=0")});
    for (int i = 0; i < 60; ++i) {
        // Written straight into the store, past the checks of issuing. The padded ids L00 to L59
        // sort as text in the order of their numbers, and the first notice is expected for L00.
        putLoan(libraryLoan(QStringLiteral("L%1").arg(i, 2, 10, QLatin1Char('0')), book, QStringLiteral("m%1").arg(i)));
    }
    BookTransaction returned = libraryLoan(QStringLiteral("R1"), book, QStringLiteral("x"));
    returned.status = QStringLiteral("Returned");
    returned.returnDate = libraryMorning();
    putLoan(returned);
    // One hour past the due time is enough for a reminder, although the same hour would not yet
    // cost a fine.
    clock->set(libraryMorning().addMSecs(14 * kFlowDay + kFlowHour));
    audits.clear();
    // The member by name, the day as every page shows it; a member no name is known for by her kind.
    const QMap<QString, QString> names {{QStringLiteral("m0"), QStringLiteral("Asha Rao")}};
    // Sixty loans are overdue, but one run stops at fifty, and the audit below counts the
    // reminders sent, not the loans found.
    EXPECT_EQ(test::awaitTask(service->sendOverdueReminders(QStringLiteral("s1"), names)).value(), 50);
    ASSERT_EQ(notices->notices.size(), 50U);
    EXPECT_EQ(notices->notices[0].title, "Library book overdue");
    EXPECT_EQ(notices->notices[0].content, "Atlas issued to Asha Rao was due 16/03/2026. Please return.");
    // m1 has no entry in the names, and the raw id must not show up in the text.
    EXPECT_FALSE(notices->notices[1].content.contains(QStringLiteral("m1"))) << notices->notices[1].content.toStdString();
    EXPECT_EQ(notices->notices[0].priority, "High");
    EXPECT_EQ(audits, QStringList {QStringLiteral("library.overdue.reminders|count=50")});

    putBook(libraryBook(QStringLiteral("b2"), QStringLiteral("Botany"), 2));
    // A blank search lists every title of the school; the next one shows that case does not
    // matter.
    EXPECT_EQ(test::awaitTask(service->search(QStringLiteral("  "), QStringLiteral("s1")))->size(), 2U);
    EXPECT_EQ(test::awaitTask(service->search(QStringLiteral("BOT"), QStringLiteral("s1")))->size(), 1U);
    const auto stock = test::awaitTask(service->inventory(QStringLiteral("s1")));
    ASSERT_TRUE(stock.has_value());
    EXPECT_EQ(stock->value(QStringLiteral("titles")), 2);
    // Adds up the quantities of the titles: 100 + 2 = 102.
    EXPECT_EQ(stock->value(QStringLiteral("copies")), 102);
    Book negative = libraryBook(QStringLiteral("b3"), QStringLiteral("Minus"), 1);
    negative.quantity = -2;
    putBook(negative);
    // The calls above have already read the books, so the new one is brought in by a refresh
    // before the stock is counted again.
    test::awaitTask(repository->refreshBooks(QStringLiteral("s1")));
    // One negative quantity refuses the whole count and names the title, rather than lowering the
    // total to 100.
    EXPECT_EQ(test::failureText(test::awaitTask(service->inventory(QStringLiteral("s1")))), "Invalid quantity for Minus");
}

// The fine reaches the general ledger once per loan, however often the return is tried.
TEST_F(LibraryWorkflowTest, AFineIsPostedToTheLedgerOnce)
{
    accounting::AccountingPostingService::Collaborators posting;
    // The real posting service writes into the same store that the queries below read.
    posting.documents = [this]() -> std::shared_ptr<platform::DocumentStore> { return platform->cloud; };
    auto realLedger = std::make_shared<accounting::AccountingPostingService>(posting);
    // Two services over one repository and one ledger stand for two desks handling the same loan.
    auto desk = makeService(realLedger);
    auto otherDesk = makeService(realLedger);
    putBook(libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 1));
    const BookTransaction loan = issue(QStringLiteral("b1"), QStringLiteral("m1"));
    clock->set(loan.dueDate.addMSecs(2 * kFlowDay + kFlowHour));
    const auto first = test::awaitTask(desk->returnValidated(loan));
    // The loan object is unchanged since its issue and still looks open, so the refusal must come
    // from what the first return left behind.
    const auto second = test::awaitTask(otherDesk->returnValidated(loan));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(test::failureText(second), "Transaction is not open for return");
    // A posting made twice for the same loan still leaves one entry.
    test::awaitTask(realLedger->postLibraryFine(QStringLiteral("s1"), loan.id, first->fineAmount, QStringLiteral("Library fine ") + loan.id));
    // The return does not await its posting, so the entry is polled for by the loan's id. A failed
    // query counts as "not yet" and is tried again.
    ASSERT_TRUE(test::waitUntil([&] {
        auto entries = QCoro::waitFor(platform->cloud->runQuery(platform::Query(QStringLiteral("fin_journal_entries"))
                                                                   .whereEqualTo(QStringLiteral("sourceId"), Json(loan.id.toStdString()))));
        return entries && entries->docs.size() == 1;
    }));
    // Leaves 200 ms for a second entry to turn up; counting at once could miss one that is still
    // being written.
    QTimer settle;
    settle.setSingleShot(true);
    settle.start(200);
    test::waitUntil([&] { return !settle.isActive(); });
    // Asks for the whole collection this time, so an extra entry under another source id would be
    // counted too.
    auto entries = QCoro::waitFor(platform->cloud->runQuery(platform::Query(QStringLiteral("fin_journal_entries"))));
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(entries->docs.size(), 1U);
    EXPECT_EQ(entries->docs[0].data.at("sourceModule"), "library");
}

} // namespace
} // namespace veltra::library
